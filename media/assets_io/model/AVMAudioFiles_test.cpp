/*
 * Checks the blank-file and combining methods of AVMAudioConversions on real files in a temporary
 * folder, and its format tables without any file. The file tests write or combine WAVE files and
 * mostly read the result back through ReadAudio, which keeps the stored format next to samples
 * decoded to 48 kHz floats, so a test can check both what the file declares and what it holds.
 * ReadAudio reports no error: a file that cannot be read comes back with no frames, and the frame
 * and channel counts are what reveal it. The six-channel test parses the header bytes itself,
 * because ReadAudio keeps no channel layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/assets_io/model/AVMAudioConversions.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

using platform::FourCharCode;

namespace {

// fileFormat describes the track as stored, while channels and samples describe the decoded
// output, so the two can differ: a 44.1 kHz file keeps its own rate in fileFormat, yet its frames
// are counted at 48 kHz.
struct DecodedAudio {
  platform::AudioStreamBasicDescription fileFormat{};
  int64_t channels = 0;
  std::vector<float> samples;  // interleaved
  // Channels stay 0 until a buffer has been decoded, so a failed read gives 0 frames here instead
  // of a division by zero.
  int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

// The first audio track of a file as stored and decoded to 48 kHz floats.
DecodedAudio ReadAudio(const std::string& path) {
  DecodedAudio audio;
  auto asset = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(path));
  if (!asset) return audio;
  auto tracks = asset->tracksWithMediaType(platform::kAVMediaTypeAudio);
  if (tracks.empty() || tracks[0]->formatDescriptions().empty()) return audio;
  // Taken before the reader starts, so a file whose decoding fails to start still reports its
  // stored format, with no samples.
  audio.fileFormat = *tracks[0]->formatDescriptions()[0]->streamBasicDescription();
  auto reader = platform::AssetReader::assetReaderWithAsset(asset);
  auto output = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
      tracks[0], platform::Dictionary{{platform::kAVFormatIDKey, platform::kAudioFormatLinearPCM},
                                      {platform::kAVLinearPCMIsFloatKey, true},
                                      {platform::kAVLinearPCMBitDepthKey, 32},
                                      {platform::kAVSampleRateKey, 48000.0}});
  // The output has to be attached before startReading, since a reader accepts no outputs once it
  // is running.
  reader->addOutput(output);
  if (!reader->startReading()) return audio;
  while (auto sample = output->copyNextSampleBuffer()) {
    audio.channels = sample->formatDescription()->streamBasicDescription()->mChannelsPerFrame;
    const auto& bytes = sample->dataBuffer();
    const size_t before = audio.samples.size();
    // Appends the buffer as 4-byte floats. The division drops a trailing partial float, and the
    // copy below uses the same rounded size, so it cannot run past the resized vector.
    audio.samples.resize(before + bytes.size() / 4);
    std::memcpy(audio.samples.data() + before, bytes.data(), bytes.size() / 4 * 4);
  }
  return audio;
}

// Writes an audio-only 16-bit WAVE file and returns its path. The rate is the caller's choice, so
// that a test can mix files that need resampling with files that do not.
std::string StereoTone(vardelune_testing::TemporaryFolder& folder, const std::string& name, int sampleRate) {
  vardelune_testing::TestMovieOptions options;
  options.videoEncoder.clear();
  options.timecode.clear();
  options.audioEncoder = "pcm_s16le";
  options.container = "wav";
  options.sampleRate = sampleRate;
  options.frameCount = 25;  // one second
  const std::string path = folder.file(name);
  std::string error;
  // EXPECT rather than ASSERT, because the fatal macros only compile in functions returning void.
  // After a failure the path is still returned, and the caller goes on with it.
  EXPECT_TRUE(vardelune_testing::WriteTestMovie(path, options, &error)) << error;
  return path;
}

platform::MediaTimeRange Seconds(int64_t start, int64_t duration) {
  return {platform::MediaTimeMake(start, 1), platform::MediaTimeMake(duration, 1)};
}

}  // namespace

TEST(AVMAudioConversions, FileTypesAndEncoderInformation) {
  // ALAC maps to the WAVE type here, not to M4A as AAC does.
  EXPECT_EQ(AVMAudioConversions::avAudioFileTypeForAVFormatId(FourCharCode("alac")), platform::kAVFileTypeWAVE);
  EXPECT_EQ(AVMAudioConversions::avAudioFileTypeForAVFormatId(FourCharCode("aac ")), platform::kAVFileTypeAppleM4A);
  EXPECT_NE(AVMAudioConversions::avAudioFileTypeForAVFormatId(FourCharCode("ac-3")), platform::kAVFileTypeWAVE);
  const platform::Dictionary information = AVMAudioConversions::encodingInformationForAudioFormat(FourCharCode("aac "));
  EXPECT_EQ(information.unsignedIntegerForKey(kAVMFormatIdKey), FourCharCode("aac "));
  EXPECT_FALSE(information.stringForKey(kAVMFormatDescriptionKey).empty());
  const platform::Array* rates = information.arrayForKey(kAVMSampleRateRangesKey);
  // Fatal on purpose: the next line dereferences the pointer and takes the first element.
  ASSERT_TRUE(rates && !rates->empty());
  const platform::Dictionary& range = rates->front().dictionaryValue();
  EXPECT_GT(range.floatForKey(kAVMHighValueKey), 0.0f);
  EXPECT_LE(range.floatForKey(kAVMLowValueKey), range.floatForKey(kAVMHighValueKey));
  const platform::Array* channels = information.arrayForKey(kAVMEncodableChannelsListKey);
  ASSERT_TRUE(channels && !channels->empty());

  // A format nothing encodes: only the format ID.
  const platform::Dictionary unknown = AVMAudioConversions::encodingInformationForAudioFormat(FourCharCode("zzzz"));
  EXPECT_EQ(unknown.size(), 1u);

  const auto encoders = AVMAudioConversions::availableSystemAudioEncoders();
  ASSERT_TRUE(encoders);
  bool hasAAC = false;
  // Scans the whole list, so the test depends neither on the order of the encoders nor on which
  // others the system offers.
  for (const auto& id : *encoders) hasAAC = hasAAC || id.unsignedIntegerValue() == FourCharCode("aac ");
  EXPECT_TRUE(hasAAC);
}

TEST(AVMAudioConversions, BlankFileOfTenSeconds) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("blank.wav");
  ASSERT_TRUE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(platform::URL::fileURLWithPath(path), Seconds(0, 10),
                                                                48000, 2, 24));
  const DecodedAudio audio = ReadAudio(path);
  EXPECT_EQ(audio.channels, 2);
  // The length is rounded down to whole buffers: 10 s are 480000 frames, half of that is 240000,
  // which holds 234 full runs of 1024, so 479232 frames are expected and the last 768 are missing.
  EXPECT_EQ(audio.frames(), 2 * 234 * 1024);
  // 24 bits were requested, but the stored file is expected to hold 32-bit floats.
  EXPECT_TRUE(audio.fileFormat.mFormatFlags & platform::kAudioFormatFlagIsFloat);
  EXPECT_EQ(audio.fileFormat.mBitsPerChannel, 32u);
  // ASSERT stops at the first sample that is not silent; EXPECT could print a failure for each of
  // more than 900000 samples.
  for (float sample : audio.samples) ASSERT_EQ(sample, 0.0f);
}

// A blank six-channel file carries the hexagonal layout in its WAVE header
// (the extensible format's channel mask: L R C Ls Rs Cs = 0x137), not 5.1.
TEST(AVMAudioConversions, BlankSixChannelFileIsHexagonal) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("blank6.wav");
  ASSERT_TRUE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(platform::URL::fileURLWithPath(path), Seconds(0, 1),
                                                                48000, 6, 16));
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Reads n bytes as a little-endian number, starting from the highest address so that the last
  // byte read ends up lowest. at() throws past the end of the file, which fails the test instead
  // of reading stray memory.
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes.at(at + size_t(i));
    return v;
  };
  // Each chunk is a 4-byte name, a 4-byte size and its data, so the loop steps by 8 plus the size
  // until it meets the format chunk. If there is none, it stops near the end of the file and the
  // assertion below fails.
  size_t at = 12;  // after "RIFF", size, "WAVE"
  while (at + 8 <= bytes.size() && std::memcmp(&bytes[at], "fmt ", 4) != 0) at += 8 + le(at + 4, 4);
  // The 24 bytes reach exactly to the end of the channel mask, which starts 20 bytes into the
  // chunk's data and is 4 bytes long.
  ASSERT_LE(at + 8 + 24, bytes.size()) << "no extensible format chunk";
  EXPECT_EQ(le(at + 8, 2), 0xFFFEu);      // WAVE_FORMAT_EXTENSIBLE
  EXPECT_EQ(le(at + 10, 2), 6u);          // channels
  // 0x137 is 0x1 + 0x2 + 0x4 + 0x10 + 0x20 + 0x100. The low-frequency bit 0x8, which a 5.1 mask
  // would set, is clear.
  EXPECT_EQ(le(at + 8 + 20, 4), 0x137u);  // channel mask
}

// The length written is the range's duration minus its start, so the duration acts as an end time:
// start 2 and duration 10 give 8 s. The same path is used throughout, so the later writes also
// have to replace an existing file.
TEST(AVMAudioConversions, BlankFileCoversDurationMinusStart) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("blank.wav");
  // Unset arguments: 48 kHz, two channels, 32 bits.
  ASSERT_TRUE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(platform::URL::fileURLWithPath(path), Seconds(2, 10),
                                                                kAVMAudioUnsetArgument, kAVMAudioUnsetArgument,
                                                                kAVMAudioUnsetArgument));
  // 8 s: 384000 frames, 192000 per channel, 187 buffers of 1024 per channel.
  EXPECT_EQ(ReadAudio(path).frames(), 2 * 187 * 1024);
  // The asset-writer method: 16-bit integers.
  ASSERT_TRUE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(platform::URL::fileURLWithPath(path), Seconds(0, 1),
                                                                44100, 1, 16));
  const DecodedAudio mono = ReadAudio(path);
  EXPECT_EQ(mono.fileFormat.mBitsPerChannel, 16u);
  EXPECT_EQ(mono.fileFormat.mChannelsPerFrame, 1u);
  // Shorter than one buffer per channel: the asset-writer method writes the
  // exact length; an empty range gives no file and says so.
  ASSERT_TRUE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(
      platform::URL::fileURLWithPath(path), {platform::MediaTimeMake(0, 100), platform::MediaTimeMake(1, 100)}, 48000,
      2, 24));
  // A hundredth of a second at 48 kHz is 480 frames. Rounding down to whole buffers, as in the 8 s
  // case, would leave 0.
  EXPECT_EQ(ReadAudio(path).frames(), 480);
  // Start 3 and duration 3 leave a length of 0, although the duration itself is not 0.
  EXPECT_FALSE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(platform::URL::fileURLWithPath(path), Seconds(3, 3),
                                                                 48000, 2, 24));
  // A folder that does not exist: failure, not success.
  EXPECT_FALSE(AVMAudioConversions::writeBlankLPCMAudioFileToURL(
      platform::URL::fileURLWithPath(folder.file("missing/blank.wav")), Seconds(0, 1), 48000, 2, 24));
}

// The mix is expected to be a plain sum without gain: the stereo sources add up in the first two
// of six channels, the other four stay silent, and a source that has ended adds nothing.
TEST(AVMAudioConversions, CombiningMixesFilesFromTimeZero) {
  vardelune_testing::TemporaryFolder folder;
  const std::string first = StereoTone(folder, "first.wav", 48000);
  const std::string second = StereoTone(folder, "second.wav", 44100);
  const std::string combined = folder.file("combined.wav");
  ASSERT_TRUE(AVMAudioConversions::combineAudioFileURLs(
      {platform::URL::fileURLWithPath(first), platform::URL::fileURLWithPath(second)},
      platform::URL::fileURLWithPath(combined), platform::kAudioFormatLinearPCM, kAVMAudioUnsetArgument, 44100, 6));
  // Decoding all three files to 48 kHz makes one frame index mean the same moment in each, even
  // though the second source is stored at 44.1 kHz.
  const DecodedAudio a = ReadAudio(first), b = ReadAudio(second), mix = ReadAudio(combined);
  // Fatal because the loop below indexes with a stride of 6. A mix that could not be read has 0
  // channels and stops here too.
  ASSERT_EQ(mix.channels, 6);
  EXPECT_EQ(mix.fileFormat.mSampleRate, 48000);  // any given rate means 48 kHz
  EXPECT_EQ(mix.fileFormat.mBitsPerChannel, 32u);
  EXPECT_EQ(mix.frames(), std::max(a.frames(), b.frames()));
  // Keeps only the largest deviation, so a bad mix gives one failure message and not one for each
  // sample. The tolerance of 1e-4 leaves room for rounding and resampling differences.
  double worst = 0;
  for (int64_t f = 0; f < mix.frames(); ++f) {
    for (int64_t c = 0; c < 6; ++c) {
      double expected = 0;
      if (c < 2) {
        if (f < a.frames()) expected += a.samples[size_t(f * 2 + c)];
        if (f < b.frames()) expected += b.samples[size_t(f * 2 + c)];
      }
      worst = std::max(worst, std::fabs(mix.samples[size_t(f * 6 + c)] - expected));
    }
  }
  EXPECT_LT(worst, 1e-4);
}

// A request for three channels is expected to yield one channel, not three and not an error.
TEST(AVMAudioConversions, CombiningIntoThreeChannelsGivesMono) {
  vardelune_testing::TemporaryFolder folder;
  const std::string first = StereoTone(folder, "first.wav", 48000);
  const std::string combined = folder.file("combined.wav");
  ASSERT_TRUE(AVMAudioConversions::combineAudioFileURLs(
      {platform::URL::fileURLWithPath(first)}, platform::URL::fileURLWithPath(combined),
      platform::kAudioFormatLinearPCM, kAVMAudioUnsetArgument, kAVMAudioUnsetArgument, 3));
  EXPECT_EQ(ReadAudio(combined).channels, 1);
  // A file that cannot be opened is a failure.
  EXPECT_FALSE(AVMAudioConversions::combineAudioFileURLs({platform::URL::fileURLWithPath(folder.file("none.wav"))},
                                                         platform::URL::fileURLWithPath(folder.file("out.wav"))));
}
