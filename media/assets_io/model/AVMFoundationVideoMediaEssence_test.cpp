/*
 * Checks how a video essence gets its attributes: from defaults, from another essence, from an
 * archive, from a media buffer and from the track of a movie written for the test. Codec, codec
 * type, pixel format and colour description depend on one another, so the tests look at them
 * together. Where colour is checked after filling, "2vuy" comes with the Rec. 709 description and
 * "420v" with none. Two small subclasses override only the encoding and keep the inherited archive
 * class names, so their incomplete archives are read back as the ordinary class.
 */
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"

#include <gtest/gtest.h>

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

using platform::FourCharCode;

namespace {

// The tests compare whole dictionaries with this one, so a missing or extra key fails just as a
// wrong value does.
const platform::Dictionary kRec709{
    {platform::kAVVideoColorPrimariesKey, platform::kAVVideoColorPrimaries_ITU_R_709_2},
    {platform::kAVVideoTransferFunctionKey, platform::kAVVideoTransferFunction_ITU_R_709_2},
    {platform::kAVVideoYCbCrMatrixKey, platform::kAVVideoYCbCrMatrix_ITU_R_709_2}};

// The pointer to the base is enough here, because encodeWithCoder is virtual and the object's own
// class decides what is written. Callers assert the result before they use it.
template <class T>
std::shared_ptr<T> RoundTrip(const std::shared_ptr<AVMMediaEssence>& essence) {
  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(essence));
  return platform::KeyedUnarchiver::unarchiveObjectWithData(archive).objectAs<T>();
}

// Writes a frame-rate entry of two numbers over the real one.
class ShortFrameRateEssence : public AVMFoundationVideoMediaEssence {
 public:
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    // The complete encoding runs first, so the entry written next under the same key is the only
    // thing that differs from an ordinary archive.
    AVMFoundationVideoMediaEssence::encodeWithCoder(coder);
    coder.encodeObject(platform::Array{25, 1}, "foundationVideoMediaEssenceFrameRate");
  }
};

// Writes only the base keys, as an archive without the video entries.
class BareVideoEssence : public AVMFoundationVideoMediaEssence {
 public:
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    // Calls the encoder one level further up, which skips the entries for pixel format, codec type
    // and dimensions. The class names are still those of the video essence, so decoding goes
    // through its initWithCoder.
    AVMFoundationMediaEssence::encodeWithCoder(coder);
  }
};

// Writes a ten-frame movie with the given encoder and reads its essences back. The encoder name is
// part of the file name, so several movies can share one folder. The result may be null, so
// callers must assert it.
std::shared_ptr<AVMFoundationVideoMediaEssence> FirstVideoEssenceOf(const std::string& encoder,
                                                                    vardelune_testing::TemporaryFolder& folder) {
  vardelune_testing::TestMovieOptions options;
  options.videoEncoder = encoder;
  // Sound and timecode are switched off so that the video track alone should yield an essence.
  options.audioEncoder.clear();
  options.timecode.clear();
  options.frameCount = 10;
  const std::string path = folder.file(encoder + ".mov");
  std::string error;
  if (!vardelune_testing::WriteTestMovie(path, options, &error)) {
    // ADD_FAILURE records the failure and goes on, hence the explicit return. The ASSERT macros
    // return without a value and can't be used in a function that returns a pointer.
    ADD_FAILURE() << error;
    return nullptr;
  }
  // Audio is asked for as well, so an audio track left in the movie would show up as a second
  // essence and fail the count below.
  auto essences = AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(
      platform::URL::fileURLWithPath(path), {platform::kAVMediaTypeVideo, platform::kAVMediaTypeAudio});
  if (essences.size() != 1) {
    ADD_FAILURE() << essences.size() << " essences";
    return nullptr;
  }
  // An essence of another class becomes null here without a message; the caller's ASSERT_TRUE
  // reports it.
  return std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(essences[0]);
}

}  // namespace

TEST(AVMFoundationVideoMediaEssence, PopulatingAFreshEssence) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->populateUninitializedAttributes();
  EXPECT_EQ(essence->videoCodec(), platform::kAVVideoCodecH264);
  EXPECT_EQ(essence->videoCodecType(), FourCharCode("avc1"));
  EXPECT_EQ(essence->pixelFormat(), FourCharCode("420v"));
  EXPECT_FALSE(essence->colorProperties());

  auto preferring = AVMFoundationVideoMediaEssence::mediaEssence();
  // The unset value stands for no preference and is passed over, so the second entry decides. The
  // colour description then follows the chosen format: "420v" above left it absent, "2vuy" fills
  // it.
  preferring->populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats(
      {kAVMUnsetEssenceValue, FourCharCode("2vuy")});
  EXPECT_EQ(preferring->pixelFormat(), FourCharCode("2vuy"));
  EXPECT_EQ(preferring->colorProperties(), kRec709);
}

TEST(AVMFoundationVideoMediaEssence, PreferredFormatReplacesASetOne) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  // "v210" is a 10-bit format and "2vuy" an 8-bit one, so the bit depth of 8 expected below shows
  // that the depth follows the replaced format.
  essence->setPixelFormat(FourCharCode("v210"));
  essence->populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats({FourCharCode("2vuy")});
  EXPECT_EQ(essence->pixelFormat(), FourCharCode("2vuy"));
  EXPECT_EQ(essence->colorProperties(), kRec709);
  EXPECT_EQ(essence->videoCodecType(), FourCharCode("apch"));
  EXPECT_EQ(essence->pixelBitDepth(), 8);

  // A codec no table knows changes nothing but the colour description.
  auto unknown = AVMFoundationVideoMediaEssence::mediaEssence();
  unknown->setVideoCodec("hvc1");
  unknown->populateUninitializedAttributes();
  EXPECT_EQ(unknown->videoCodecType(), kAVMUnsetVideoCodecType);
  EXPECT_EQ(unknown->pixelFormat(), kAVMUnsetEssenceValue);
}

TEST(AVMFoundationVideoMediaEssence, UpdatingFromASource) {
  auto source = AVMFoundationVideoMediaEssence::mediaEssence();
  source->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  // This type does not belong to the ProRes codec set just before it. The mismatch is deliberate,
  // so that a plain copy of the source's attributes would fail the test.
  source->setVideoCodecType(FourCharCode("avc1"));
  source->setColorProperties(kRec709);
  source->setDimensions(platform::SizeMake(1280, 720));
  source->setFrameRate(AVMFramesPerSecondsMake(25, 1));
  source->setPixelFormat(FourCharCode("2vuy"));

  auto output = AVMFoundationVideoMediaEssence::mediaEssence();
  // The codec is the one attribute the output already has; the others still hold their sentinels
  // and are open to the update.
  output->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  output->updateUninitializedAttributesToMatchEssence(source);
  // "avc1" is no ProRes 422 type: the codec type stays unset until populating fills "apch".
  EXPECT_EQ(output->videoCodecType(), FourCharCode("apch"));
  EXPECT_EQ(output->colorProperties(), kRec709);
  EXPECT_EQ(output->dimensions(), platform::SizeMake(1280, 720));
  EXPECT_EQ(output->frameRate(), AVMFramesPerSecondsMake(25, 1));
  EXPECT_EQ(output->pixelFormat(), FourCharCode("2vuy"));
}

TEST(AVMFoundationVideoMediaEssence, ArchiveRoundTrip) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats({FourCharCode("2vuy")});
  essence->setDimensions(platform::SizeMake(1920, 1080));
  // The rate is a fraction, about 29.97 frames a second, and both of its numbers have to survive
  // the archive for the essences to be equal.
  essence->setFrameRate(AVMFramesPerSecondsMake(30000, 1001));
  essence->setCompressionSettings(platform::Dictionary{{"AverageBitRate", 5000000}});
  essence->setBitRate(5000000);
  auto back = RoundTrip<AVMFoundationVideoMediaEssence>(essence);
  ASSERT_TRUE(back);
  // This single comparison stands for all the attributes set above; one that isEqual ignored would
  // go unnoticed here.
  EXPECT_TRUE(back->isEqual(*essence));

  // Fresh: every sentinel survives, the unset codec type as 0xFFFFFFFF.
  auto fresh = RoundTrip<AVMFoundationVideoMediaEssence>(AVMFoundationVideoMediaEssence::mediaEssence());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->videoCodecType(), kAVMUnsetVideoCodecType);
  EXPECT_EQ(fresh->pixelFormat(), kAVMUnsetEssenceValue);
  EXPECT_FALSE(fresh->colorProperties());
  EXPECT_EQ(fresh->videoCodec(), "");
}

TEST(AVMFoundationVideoMediaEssence, ArchivesLackingEntries) {
  auto shortRate = std::make_shared<ShortFrameRateEssence>();
  // A valid rate is set first, so the invalid one expected after decoding can only come from the
  // two-number entry, which is rejected as a whole and not read as 25/1.
  shortRate->setFrameRate(AVMFramesPerSecondsMake(25, 1));
  auto back = RoundTrip<AVMFoundationVideoMediaEssence>(shortRate);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frameRate(), kInvalidFramesPerSeconds);

  auto bare = RoundTrip<AVMFoundationVideoMediaEssence>(std::make_shared<BareVideoEssence>());
  ASSERT_TRUE(bare);
  // Numbers without an entry are read as 0, not as the unset sentinel that a fresh essence keeps
  // through its archive. Dimensions without an entry do come back as the invalid size.
  EXPECT_EQ(bare->pixelFormat(), 0);
  EXPECT_EQ(bare->videoCodecType(), 0u);
  EXPECT_EQ(bare->dimensions(), kInvalidFrameDimensions);
}

TEST(AVMFoundationVideoMediaEssence, EssenceOfAMediaBuffer) {
  auto pixels = platform::PixelBuffer::create(64, 32, FourCharCode("2vuy"));
  // The timing record holds duration, presentation time and decode time, in that order. The frame
  // rate is the inverse of the duration: 1001/30000 of a second per frame gives 30000/1001.
  auto sample = platform::SampleBuffer::createForImageBuffer(
      pixels, {platform::MediaTimeMake(1001, 30000), platform::MediaTimeMake(0, 30000), platform::kMediaTimeInvalid});
  auto essence = AVMFoundationVideoMediaEssence::mediaEssenceFromMediaBuffer(
      AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true));
  ASSERT_TRUE(essence);
  EXPECT_EQ(essence->pixelFormat(), FourCharCode("2vuy"));
  EXPECT_EQ(essence->dimensions(), platform::SizeMake(64, 32));
  EXPECT_EQ(essence->frameRate(), AVMFramesPerSecondsMake(30000, 1001));
  // A plain media buffer wraps no sample buffer, so there is no image to describe and the result
  // is null.
  EXPECT_FALSE(AVMFoundationVideoMediaEssence::mediaEssenceFromMediaBuffer(AVMMediaBuffer::mediaBuffer()));
}

TEST(AVMFoundationVideoMediaEssence, TracksGiveCodecAndPixelFormat) {
  vardelune_testing::TemporaryFolder folder;
  auto h264 = FirstVideoEssenceOf("libx264", folder);
  ASSERT_TRUE(h264);
  EXPECT_EQ(h264->videoCodecType(), FourCharCode("avc1"));
  EXPECT_EQ(h264->formatId(), FourCharCode("avc1"));
  EXPECT_EQ(h264->pixelFormat(), FourCharCode("420v"));
  EXPECT_EQ(h264->dimensions(), platform::SizeMake(320, 180));
  EXPECT_EQ(h264->frameRate(),
            AVMFrameRate::fpsForVideoFrameRate(AVMFrameRate::videoFrameRateFromFloatingPointRate(25)));
  EXPECT_EQ(platform::MediaTimeCompare(h264->timeBase(), platform::MediaTimeMake(1, 25)), 0);
  // MediaTimeCompare looks at the value alone and would take 240/600 as equal to 10/25, so the
  // timescale needs a check of its own.
  EXPECT_EQ(h264->timeRange().duration.timescale, h264->timeBase().timescale);
  // Ten frames of 1/25 second each last 10/25, or 0.4 seconds.
  EXPECT_EQ(platform::MediaTimeCompare(h264->timeRange().duration, platform::MediaTimeMake(10, 25)), 0);

  // Any codec but the ProRes family is read as H.264 with "420v".
  auto mpeg4 = FirstVideoEssenceOf("mpeg4", folder);
  ASSERT_TRUE(mpeg4);
  EXPECT_EQ(mpeg4->pixelFormat(), FourCharCode("420v"));
  EXPECT_EQ(mpeg4->videoCodec(), platform::kAVVideoCodecH264);
  EXPECT_FALSE(mpeg4->colorProperties());

  auto prores = FirstVideoEssenceOf("prores_ks", folder);
  ASSERT_TRUE(prores);
  // Any member of the ProRes 422 family will do, since the encoder's profile decides which one is
  // written. The type found is printed when the check fails.
  EXPECT_TRUE(AVMMediaFormat::videoCodecTypeIsProRes422(prores->videoCodecType()))
      << AVMMediaFormat::descriptionOfFourCharCode(prores->videoCodecType());
  EXPECT_EQ(prores->pixelFormat(), FourCharCode("2vuy"));
  EXPECT_EQ(prores->videoCodec(), platform::kAVVideoCodecAppleProRes422);
  EXPECT_EQ(prores->colorProperties(), kRec709);
}
