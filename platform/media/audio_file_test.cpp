/*
 * Two tests of AudioFile against real files on disk. The first writes three small sound files out
 * of order, closes them, and checks the result twice: byte for byte against the data, and through
 * FFmpeg, which has to find the same codec, rate, channels and payload from the header alone. The
 * second asks for files that must be refused and checks that create answers with nothing.
 */
#include "platform/media/audio_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/ffmpeg_support.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

// A file that cannot be opened reads as an empty vector, so a missing file shows up as a size
// mismatch in the caller.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

AudioStreamBasicDescription Format(double rate, uint32_t flags, uint32_t channels, uint32_t bits) {
  AudioStreamBasicDescription format;
  format.mSampleRate = rate;
  format.mFormatID = 0x6C70636D;  // 'lpcm'
  format.mFormatFlags = flags;
  format.mChannelsPerFrame = channels;
  format.mBitsPerChannel = bits;
  // Packed interleaved frames: 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes, and so does 1
  // channel of 32 bits.
  format.mBytesPerFrame = channels * bits / 8;
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mFramesPerPacket = 1;
  return format;
}

}  // namespace

TEST(AudioFile, WritesHeadersThatFFmpegReadsWithTheSizesPatched) {
  struct Case {
    const char* name;
    uint32_t type;
    AudioStreamBasicDescription format;
    AVCodecID codec;
  } cases[] = {
      {"pcm.wav", kAudioFileWAVEType, Format(48000, 4 | 8, 2, 16), AV_CODEC_ID_PCM_S16LE},
      {"float.wav", kAudioFileWAVEType, Format(44100, 1 | 8, 1, 32), AV_CODEC_ID_PCM_F32LE},
      {"pcm.aiff", kAudioFileAIFFType, Format(48000, 2 | 4 | 8, 2, 16), AV_CODEC_ID_PCM_S16BE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vardelune_testing::TemporaryFolder folder;
    const std::string path = folder.file(c.name);
    auto file = AudioFile::create(URL::fileURLWithPath(path), c.type, c.format);
    ASSERT_TRUE(file);
    // 1000 frames of counting bytes, the second half written first.
    const size_t bytes = 1000 * c.format.mBytesPerFrame;
    // Each of the three formats has 4-byte frames, so this is 4000 bytes. The pattern i * 7 wraps
    // at 256 and repeats only after 256 bytes, so a shifted or swapped half does not compare
    // equal.
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Bytes 2000 to 3999 go in while 0 to 1999 are still unwritten; the offset counts from the
    // start of the sound data, not of the file.
    ASSERT_TRUE(file->writeBytes(bytes / 2, data.data() + bytes / 2, bytes - bytes / 2));
    ASSERT_TRUE(file->writeBytes(0, data.data(), bytes / 2));
    EXPECT_EQ(file->dataByteCount(), bytes);
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(file->writeBytes(bytes, data.data(), 4)) << "closed";

    const std::vector<uint8_t> written = ReadAll(path);
    // Header plus data is the whole file: nothing may follow the samples.
    ASSERT_EQ(written.size(), file->headerSize() + bytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin() + static_cast<long>(file->headerSize())));
    auto input = ffmpeg::OpenInputFile(path, nullptr);
    ASSERT_TRUE(input);
    ASSERT_EQ(input->nb_streams, 1u);
    const AVCodecParameters* parameters = input->streams[0]->codecpar;
    EXPECT_EQ(parameters->codec_id, c.codec);
    EXPECT_EQ(parameters->sample_rate, static_cast<int>(c.format.mSampleRate));
    EXPECT_EQ(parameters->ch_layout.nb_channels, static_cast<int>(c.format.mChannelsPerFrame));
    EXPECT_EQ(vardelune_testing::ReadPacketsDirectly(path, "audio").empty(), false);
    size_t payload = 0;
    // Adds up what the demuxer hands out, which is bounded by the size field in the header. A size
    // left at its value from before the writes would give another sum.
    for (const auto& packet : vardelune_testing::ReadPacketsDirectly(path, "audio")) payload += packet.size();
    EXPECT_EQ(payload, bytes) << "the data size in the header is the data written";
  }
}

TEST(AudioFile, RefusesWhatItCannotWrite) {
  vardelune_testing::TemporaryFolder folder;
  const URL url = URL::fileURLWithPath(folder.file("a.wav"));
  EXPECT_FALSE(AudioFile::create(url, 0x63616666 /* 'caff' */, Format(48000, 8, 2, 16)));
  EXPECT_FALSE(AudioFile::create(url, kAudioFileWAVEType, Format(48000, 8, 0, 16)));
  EXPECT_FALSE(AudioFile::create(url, kAudioFileWAVEType, Format(0, 8, 2, 16)));
  // The folder "missing" is never created, so the file cannot be opened.
  EXPECT_FALSE(AudioFile::create(URL::fileURLWithPath(folder.file("missing/a.wav")), kAudioFileWAVEType,
                                 Format(48000, 8, 2, 16)));
  // A link in place of the file is not followed.
  ASSERT_EQ(::symlink(folder.file("target.wav").c_str(), folder.file("link.wav").c_str()), 0);
  // The link dangles, so opening through it would create target.wav; the check after this one
  // proves that did not happen.
  EXPECT_FALSE(
      AudioFile::create(URL::fileURLWithPath(folder.file("link.wav")), kAudioFileWAVEType, Format(48000, 8, 2, 16)));
  EXPECT_FALSE(std::filesystem::exists(folder.file("target.wav")));
}
