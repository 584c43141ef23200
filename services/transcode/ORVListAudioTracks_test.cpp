/*
 * Checks the two WAVE writers against ffmpeg instead of against the code under test. Inputs and
 * outputs live in a TemporaryFolder, and the tones to be joined come from the ffmpeg command.
 * Stream properties are then read back by probing, and samples by decoding, so the header and the
 * sound are verified separately. Both tests end with inputs that must be refused.
 */
#include "services/transcode/ORVListAudioTracks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testing/media_fixtures.h"

namespace {

using vardelune_testing::DecodeSoundWithFFmpeg;
using vardelune_testing::ProbeFlat;
using vardelune_testing::RunFFmpeg;
using vardelune_testing::TemporaryFolder;

// The selector `a:0` limits the answer to the first audio stream, hence the `streams.stream.0.`
// prefix of the keys looked up below.
std::map<std::string, std::string> ProbedAudio(const std::string& path) {
  return ProbeFlat(path, {"-select_streams", "a:0", "-count_packets", "-show_streams"});
}

// A sine the `ffmpeg` command makes, as a WAVE file of 16-bit samples.
void WriteTone(const std::string& path, int frequency, int channels, double seconds) {
  // ASSERT_TRUE needs a function returning void; when it fails it leaves this helper, not the
  // calling test.
  ASSERT_TRUE(RunFFmpeg(
      {"-f", "lavfi", "-i",
       "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" + std::to_string(seconds), "-ac",
       std::to_string(channels), "-c:a", "pcm_s16le", path}));
}

// Silence of exactly the frames asked, in 16-bit samples, readable by ffmpeg
// and private to its owner; what cannot be stated is refused.
TEST(ORVWriteSilentWave, WritesExactlyTheFramesAsked) {
  TemporaryFolder folder;
  const std::string path = folder.file("silence.wav");
  ASSERT_TRUE(ORVWriteSilentWave(path, 12345, 44100, 3));
  const auto probed = ProbedAudio(path);
  EXPECT_EQ(probed.at("streams.stream.0.codec_name"), "pcm_s16le");
  EXPECT_EQ(probed.at("streams.stream.0.sample_rate"), "44100");
  EXPECT_EQ(probed.at("streams.stream.0.channels"), "3");
  EXPECT_EQ(probed.at("streams.stream.0.duration_ts"), "12345");
  const auto samples = DecodeSoundWithFFmpeg(path, 0, 1);
  // Samples come interleaved, one value per channel: 12345 frames of 3 channels give 37035 values.
  EXPECT_EQ(samples.size(), 12345u * 3);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0; }));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_FALSE(ORVWriteSilentWave(folder.file("none.wav"), 0, 48000, 2));
  // 2^31 frames of two 16-bit channels take 4 bytes each, 8 GiB in all, more than the 32-bit sizes
  // of a WAVE header can state.
  EXPECT_FALSE(ORVWriteSilentWave(folder.file("huge.wav"), int64_t(1) << 31, 48000, 2));
  EXPECT_FALSE(ORVWriteSilentWave(folder.file("missing/silence.wav"), 10, 48000, 2));
}

// Each file's channels in turn, samples as they are, as long as the longest
// input; a file that cannot be read leaves nothing behind.
TEST(ORVWriteChannelsOfFilesIntoWave, LaysTheFilesChannelsSideBySide) {
  TemporaryFolder folder;
  const std::string mono = folder.file("mono.wav"), stereo = folder.file("stereo.wav");
  WriteTone(mono, 440, 1, 1.0);
  // Half the length of the mono tone, so the second half of the output has to show the silent
  // fill.
  WriteTone(stereo, 1000, 2, 0.5);
  const std::string path = folder.file("channels.wav");
  ASSERT_TRUE(ORVWriteChannelsOfFilesIntoWave(
      {platform::URL::fileURLWithPath(mono), platform::URL::fileURLWithPath(stereo)}, path, 48000));
  const auto probed = ProbedAudio(path);
  EXPECT_EQ(probed.at("streams.stream.0.codec_name"), "pcm_f32le");
  EXPECT_EQ(probed.at("streams.stream.0.channels"), "3");
  EXPECT_EQ(probed.at("streams.stream.0.duration_ts"), ProbedAudio(mono).at("streams.stream.0.duration_ts"));

  const auto written = DecodeSoundWithFFmpeg(path, 0, 2);
  const auto first = DecodeSoundWithFFmpeg(mono, 0, 2), second = DecodeSoundWithFFmpeg(stereo, 0, 2);
  // Guards the indexing below, which reads up to `frame * 3 + 2`.
  ASSERT_EQ(written.size(), first.size() * 3);
  for (size_t frame = 0; frame < first.size(); ++frame) {
    // The stereo file has two values a frame: its 24000 frames give 48000 values, so frame 23999
    // is still inside and frame 24000 expects silence.
    const bool inSecond = frame * 2 < second.size();
    // Exact comparison works because a 32-bit float holds every 16-bit sample value without
    // rounding.
    ASSERT_EQ(written[frame * 3], first[frame]) << frame;
    ASSERT_EQ(written[frame * 3 + 1], inSecond ? second[frame * 2] : 0.0f) << frame;
    ASSERT_EQ(written[frame * 3 + 2], inSecond ? second[frame * 2 + 1] : 0.0f) << frame;
  }

  const std::string refused = folder.file("refused.wav");
  EXPECT_FALSE(ORVWriteChannelsOfFilesIntoWave(
      {platform::URL::fileURLWithPath(mono), platform::URL::fileURLWithPath(folder.file("missing.wav"))}, refused,
      48000));
  struct stat info {};
  EXPECT_NE(::stat(refused.c_str(), &info), 0);
}

}  // namespace
