#include "format_detection/HDFDecoderInput.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "format_detection/HDFURLDecoder.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// Passes for a raw-format utility through its class names alone: the constructor's name comes
// first in the chain, followed by the two base names.
class TestRawUtility : public HDFUtility {
 public:
  explicit TestRawUtility(std::string chain = "HDFRedUtility") : chain_(std::move(chain)) {}
  std::vector<std::string> archiveClassNames() const override { return {chain_, "HDFUtility", "NSObject"}; }

 private:
  std::string chain_;
};

class HDFDecoderInputTest : public ::testing::Test {
 protected:
  // Gives the URL of a fresh movie with the wanted encoders. It uses EXPECT because a fatal gtest
  // assertion can return only from a void function; after a failed write the test goes on with the
  // URL and stops at its own ASSERT.
  platform::URL movie(const std::string& name, const std::string& videoEncoder, const std::string& audioEncoder) {
    TestMovieOptions options;
    options.videoEncoder = videoEncoder;
    options.audioEncoder = audioEncoder;
    options.timecode = "";
    options.frameCount = 5;
    const std::string path = folder.file(name);
    std::string error;
    EXPECT_TRUE(WriteTestMovie(path, options, &error)) << error;
    return platform::URL::fileURLWithPath(path);
  }
  // A fixture object is built anew for each test, so movies of the same name in two tests cannot
  // meet.
  TemporaryFolder folder;
};

TEST_F(HDFDecoderInputTest, H264VideoComesFromFFmpegAloneAndSoundFromBothSides) {
  const auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(movie("h264.mov", "libx264", "pcm_s16le"));
  ASSERT_TRUE(inputs);
  // The size must be asserted before the fixed indexes below are used: video is expected at 0,
  // sound at 1.
  ASSERT_EQ(inputs->size(), 2u);
  const auto video = std::dynamic_pointer_cast<HDFDecoderVideoInput>((*inputs)[0]);
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->avMediaType().empty()) << "'avc1' platform tracks are left out";
  // INT64_MAX stands for "no track" on the platform side, while FFmpeg's stream index 0 is a real
  // number.
  EXPECT_EQ(video->avTrackNumber(), uint64_t(INT64_MAX));
  EXPECT_EQ(video->ffTrackNumber(), 0u);
  EXPECT_TRUE(video->ffPlayable());
  EXPECT_FALSE(video->avPlayable());
  EXPECT_EQ(video->ffDimensions(), platform::SizeMake(320, 180));
  const auto audio = std::dynamic_pointer_cast<HDFDecoderAudioInput>((*inputs)[1]);
  ASSERT_NE(audio, nullptr);
  EXPECT_TRUE(audio->avPlayable());
  EXPECT_TRUE(audio->ffPlayable());
  EXPECT_EQ(audio->avNumberOfChannels(), 2u);
  EXPECT_EQ(audio->ffSampleRate(), 48000u);
  // pcm_s16le has 16 bits a sample, hence 16 / 8 = 2 bytes.
  EXPECT_EQ(audio->ffBytesPerSample(), 2u);
  EXPECT_FALSE(audio->isIMA4Audio());
}

TEST_F(HDFDecoderInputTest, AudioInputDescribesItsPlatformFormat) {
  const auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(movie("pcm.mov", "mpeg4", "pcm_s16le"));
  ASSERT_TRUE(inputs);
  std::shared_ptr<HDFDecoderAudioInput> audio;
  // Searches by type, so this test does not depend on where the audio input stands in the list.
  for (const auto& input : *inputs)
    if (auto candidate = std::dynamic_pointer_cast<HDFDecoderAudioInput>(input)) audio = candidate;
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(audio->avAudioFormatDescription(), nullptr);
  const auto asbd = audio->avAudioStreamBasicDescription();
  ASSERT_TRUE(asbd);
  EXPECT_EQ(asbd->mSampleRate, 48000.0);
  EXPECT_EQ(asbd->mChannelsPerFrame, 2u);
  EXPECT_EQ(asbd->mFormatID, platform::kAudioFormatLinearPCM);
  const auto layout = audio->avAudioChannelLayout();
  ASSERT_TRUE(layout);
  // The low 16 bits of a Core Audio layout tag hold the channel count: a tag of 0x650002 masked
  // with 0xFFFF gives 2.
  EXPECT_EQ(layout->mChannelLayoutTag & 0xFFFF, 2u) << "a stereo track's layout counts two channels";

  // Without a platform track there is nothing to describe; the FFmpeg
  // description is only stored.
  HDFDecoderAudioInput bare;
  EXPECT_FALSE(bare.avAudioStreamBasicDescription());
  EXPECT_FALSE(bare.avAudioChannelLayout());
  EXPECT_EQ(bare.ffAudioStreamBasicDescription(), platform::AudioStreamBasicDescription{});
  platform::AudioStreamBasicDescription stored;
  stored.mSampleRate = 44100;
  stored.mChannelsPerFrame = 6;
  bare.setFfAudioStreamBasicDescription(stored);
  EXPECT_EQ(bare.ffAudioStreamBasicDescription(), stored);
}

TEST_F(HDFDecoderInputTest, TertiaryInputsAndUrlDecoders) {
  const platform::URL url = movie("mpeg4.mov", "mpeg4", "pcm_s16le");
  const HDFUtilityList utilities = {std::make_shared<TestRawUtility>("HDFRedUtility"),
                                    std::make_shared<TestRawUtility>("HDFARRIRawUtility")};
  const auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(url, utilities);
  ASSERT_TRUE(inputs);
  size_t tertiary = 0;
  for (const auto& input : *inputs) {
    if (input->playbackCapability() == kHDFPlaybackCapabilityARRIRaw) ++tertiary;
    EXPECT_NE(input->playbackCapability(), kHDFPlaybackCapabilityRED) << "only the last matching utility counts";
  }
  EXPECT_EQ(tertiary, 1u);

  const auto decoder = HDFURLDecoder::urlDecoder(url);
  EXPECT_EQ(decoder->totalFFVideoTracks(), 1u);
  EXPECT_EQ(decoder->totalFFAudioTracks(), 1u);
  EXPECT_EQ(decoder->totalAVAudioTracks(), 1u);
  const auto all = decoder->allDecoders();
  ASSERT_FALSE(all.empty());
  EXPECT_NE(std::dynamic_pointer_cast<HDFDecoderAudioInput>(all.front()), nullptr) << "audio inputs come first";

  // A folder neither side reads gets its video input from the raw decoder alone.
  const std::string frames = folder.file("frames");
  mkdir(frames.c_str(), 0700);
  const auto sequence = HDFURLDecoder::urlDecoder(platform::URL::fileURLWithPath(frames, true));
  EXPECT_FALSE(sequence->videoDecoders());
  EXPECT_FALSE(sequence->audioDecoders());
  // The list was absent until now, so this call has to create it as well as add to it.
  sequence->addTertiaryVideoInputWithPlaybackCapability(kHDFPlaybackCapabilityImageSequence);
  ASSERT_TRUE(sequence->videoDecoders());
  ASSERT_EQ(sequence->videoDecoders()->size(), 1u);
  EXPECT_EQ(sequence->videoDecoders()->front()->playbackCapability(), kHDFPlaybackCapabilityImageSequence);
}

TEST(HDFDecoderInputTables, CapabilityTests) {
  // 0x13 is 16 + 3: the two low bits must not hide a higher one, while 3 alone has just the low
  // bits and is refused.
  for (const uint64_t yes : {4, 8, 16, 32, 0x13}) EXPECT_TRUE(HDFURLDecoder::playbackHasTertiaryCapability(yes)) << yes;
  for (const uint64_t no : {0, 1, 2, 3}) EXPECT_FALSE(HDFURLDecoder::playbackHasTertiaryCapability(no)) << no;
  HDFDecoderVideoInput input;
  input.initWithAVAssetTrack(nullptr, nullptr);
  // An insisted capability of 1 makes the input report a tertiary one, although the bare number 1
  // is refused above.
  input.insistDecoderHasPlaybackCapability(1);
  EXPECT_TRUE(input.decoderHasTertiaryPlaybackCapability());
  // The two lists are separate and differ in length, so a codec added to one does not show up in
  // the other.
  EXPECT_EQ(HDFDecoderInputExcludedVideoCodecs().size(), 13u);
  EXPECT_EQ(HDFURLDecoder::excludedVideoCodecs().size(), 12u);
  EXPECT_FALSE(HDFDecoderInput::decoderInputsFromAVAssetTrack(nullptr, nullptr));
}

}  // namespace
