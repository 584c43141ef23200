/*
 * Tests audio essences through loading, archiving and the buffer and track factories. Most cases
 * build a small PCM stream description with Lpcm, wrap it in a format description and check what
 * the essence derives from it. The archive cases go through RoundTrip, with two helper subclasses
 * that look at or replace raw entries. The last case also writes a real audio file and reads its
 * essence back.
 */
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"

#include <gtest/gtest.h>

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

namespace {

// Packed signed PCM at 48 kHz; only the channel count and the sample width vary between tests.
platform::AudioStreamBasicDescription Lpcm(uint32_t channels, uint32_t bits) {
  platform::AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = 48000;
  asbd.mFormatID = platform::kAudioFormatLinearPCM;
  asbd.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  asbd.mBitsPerChannel = bits;
  asbd.mChannelsPerFrame = channels;
  // With packed samples a frame is channels * bits / 8 bytes: 2 channels of 24 bits give 6. A
  // packet holds one frame, so both sizes are equal.
  asbd.mBytesPerFrame = asbd.mBytesPerPacket = channels * bits / 8;
  asbd.mFramesPerPacket = 1;
  return asbd;
}

// Archives the essence and reads it back as T. Callers check the result for null before using it.
template <class T>
std::shared_ptr<T> RoundTrip(const std::shared_ptr<AVMMediaEssence>& essence) {
  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(essence));
  return platform::KeyedUnarchiver::unarchiveObjectWithData(archive).objectAs<T>();
}

// Reads the raw entries of an audio essence archive.
struct ArchiveProbe : AVMFoundationAudioMediaEssence {
  // Static because the unarchiver creates the probe itself; the test reads what it saw after the
  // object has been returned as a plain audio essence.
  static inline platform::Data reference;
  static inline bool hadReference = false;
  // Records the raw entry first, then reads on as usual, so the object that comes back is
  // complete.
  bool initWithCoder(platform::KeyedUnarchiver& coder) override {
    hadReference = coder.containsValueForKey("avmoundationAudioMediaEssenceAudioFormatDescriptionRef");
    reference = coder.decodeBytesForKey("avmoundationAudioMediaEssenceAudioFormatDescriptionRef");
    return AVMFoundationAudioMediaEssence::initWithCoder(coder);
  }
};

// Writes a stream description entry of 41 bytes.
struct LongStreamDescriptionEssence : AVMFoundationAudioMediaEssence {
  // The base class writes the proper 40 bytes, and the second write under the same key puts the
  // longer entry in their place.
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    AVMFoundationAudioMediaEssence::encodeWithCoder(coder);
    platform::Data bytes = AVMAudioStreamDescriptionArchiveBytes(Lpcm(2, 16));
    bytes.push_back(0);
    coder.encodeBytes(bytes, "testASBD");
  }
};

}  // namespace

TEST(AVMFoundationAudioMediaEssence, LoadsFromADescription) {
  auto essence = AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
      platform::FormatDescription::createAudio(Lpcm(2, 24)));
  EXPECT_EQ(essence->sampleRate(), 48000);
  // Lpcm sets kAudioFormatLinearPCM; the literal pins its numeric value as the essence reports it.
  EXPECT_EQ(essence->sampleFormat(), 0x6C70636D);
  EXPECT_EQ(essence->channels(), 2);
  EXPECT_EQ(essence->bitDepth(), 24);
  EXPECT_EQ(essence->avAudioSettings().integerForKey(platform::kAVLinearPCMBitDepthKey), 24);
  // The stream description stays the source of truth.
  essence->setSampleRate(44100);
  // Neither setter changes what the getters report, since those read the stream description.
  essence->setSampleFormat(1);
  EXPECT_EQ(essence->sampleRate(), 48000);
  EXPECT_EQ(essence->sampleFormat(), 0x6C70636D);
}

// Both descriptions have six channels per frame, so any other count must come from the layout.
TEST(AVMFoundationAudioMediaEssence, LayoutTagDecidesTheChannelCount) {
  // The low 16 bits of 0x650002 are 2, and this count wins over the stream's 6.
  const platform::AudioChannelLayout stereo = platform::AudioChannelLayoutWithTag(0x650002);
  // A tag of 0 has no count in its low bits, so the essence reports 0 and does not fall back to
  // the stream's 6.
  const platform::AudioChannelLayout described = platform::AudioChannelLayoutWithTag(0);
  auto fromStereo = AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
      platform::FormatDescription::createAudio(Lpcm(6, 16), &stereo));
  EXPECT_EQ(fromStereo->channels(), 2);
  auto fromDescriptions = AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
      platform::FormatDescription::createAudio(Lpcm(6, 16), &described));
  EXPECT_EQ(fromDescriptions->channels(), 0);
  // No description: nothing is read, nothing changes.
  auto none = AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(nullptr);
  EXPECT_EQ(none->bitDepth(), kAVMUnsetEssenceValue);
  EXPECT_FALSE(none->audioFormatDescription());
}

TEST(AVMFoundationAudioMediaEssence, ArchiveCarriesOnlyTheStreamDescription) {
  auto essence = AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
      platform::FormatDescription::createAudio(Lpcm(2, 24)));
  // Set by hand and not archived: the count comes back as the stream description's 2. The bit rate
  // below does survive.
  essence->setChannels(6);
  essence->setBitRate(1536000);
  // Registers the probe under the real class name, so the unarchiver creates it for this archive.
  platform::RegisterArchivableClass<ArchiveProbe>("AVMFoundationAudioMediaEssence",
                                                  {"AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"});
  auto back = RoundTrip<AVMFoundationAudioMediaEssence>(essence);
  // Puts the real class back before the first assertion, since a failed ASSERT leaves the test at
  // once and later tests would meet the probe.
  platform::RegisterArchivableClass<AVMFoundationAudioMediaEssence>(
      "AVMFoundationAudioMediaEssence", {"AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channels(), 2);
  EXPECT_EQ(back->bitDepth(), 24);
  EXPECT_EQ(back->bitRate(), 1536000);
  EXPECT_EQ(back->streamDescription(), Lpcm(2, 24));
  ASSERT_TRUE(back->audioFormatDescription());
  // The reference entry is present but holds no address.
  EXPECT_TRUE(ArchiveProbe::hadReference);
  // Eight zero bytes, the size the writer uses for the entry.
  EXPECT_EQ(ArchiveProbe::reference, platform::Data(8, 0));

  // A fresh essence writes no reference entry and reads back with init values.
  auto fresh = RoundTrip<AVMFoundationAudioMediaEssence>(AVMFoundationAudioMediaEssence::mediaEssence());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->streamDescription(), platform::AudioStreamBasicDescription{});
  EXPECT_EQ(fresh->bitDepth(), kAVMUnsetEssenceValue);
}

// The extra byte must make the reader drop the whole entry, not cut it to 40 bytes, and the
// essence must still be read.
TEST(AVMFoundationAudioMediaEssence, StreamDescriptionOfAnotherLengthIsIgnored) {
  auto back = RoundTrip<AVMFoundationAudioMediaEssence>(std::make_shared<LongStreamDescriptionEssence>());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->streamDescription(), platform::AudioStreamBasicDescription{});
  EXPECT_FALSE(back->audioFormatDescription());
}

TEST(AVMFoundationAudioMediaEssence, EssencesOfBuffersAndTracks) {
  auto description = platform::FormatDescription::createAudio(Lpcm(2, 16));
  // Ten frames of 2 channels at 16 bits take 4 bytes each, hence 4 * 10 bytes of data.
  auto sample = platform::SampleBuffer::createWithData(
      description, platform::Data(4 * 10), 10,
      {{platform::MediaTimeMake(1, 48000), platform::MediaTimeMake(0, 48000), platform::kMediaTimeInvalid}});
  auto fromBuffer = AVMFoundationAudioMediaEssence::mediaEssenceFromMediaBuffer(
      AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true));
  ASSERT_TRUE(fromBuffer);
  // The essence holds the buffer's own description, not one rebuilt from the stream description.
  EXPECT_EQ(fromBuffer->audioFormatDescription(), description);
  // A generic media buffer has no platform sample buffer, so there is nothing to describe.
  EXPECT_FALSE(AVMFoundationAudioMediaEssence::mediaEssenceFromMediaBuffer(AVMMediaBuffer::mediaBuffer()));

  vardelune_testing::TemporaryFolder folder;
  vardelune_testing::TestMovieOptions options;
  // Without video and timecode the file has a single audio track, which the size check below
  // relies on.
  options.videoEncoder.clear();
  options.timecode.clear();
  options.audioEncoder = "pcm_s24le";
  options.container = "wav";
  options.frameCount = 25;  // one second of audio
  const std::string path = folder.file("tone.wav");
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(path, options, &error)) << error;
  auto essences = AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(platform::URL::fileURLWithPath(path),
                                                                          {platform::kAVMediaTypeAudio});
  ASSERT_EQ(essences.size(), 1u);
  auto audio = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(essences[0]);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->sampleRate(), 48000);
  EXPECT_EQ(audio->channels(), 2);
  EXPECT_EQ(audio->bitDepth(), 24);
  // Filled by the track factory from the sample format, as loading a description leaves it alone.
  EXPECT_EQ(audio->formatId(), platform::kAudioFormatLinearPCM);
  EXPECT_EQ(audio->timeBase(), platform::MediaTimeMake(1, 48000));
  // The range must be counted in samples, like the time base.
  EXPECT_EQ(audio->timeRange().duration.timescale, 48000);
  EXPECT_GT(audio->bitRate(), 0);
}
