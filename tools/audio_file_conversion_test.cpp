/*
 * Checks sound-file conversion to WAVE, both by direct calls and through the afconvert program.
 * The fixture writes a one-second source file into a temporary folder, and the tests read the
 * converted file back as raw bytes to compare header fields, sizes and samples. The expected
 * numbers rest on that source having 48000 frames of two channels.
 */
#include "tools/audio_file_conversion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/process/process.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Assembles width bytes (at most 4) from offset at, lowest byte first, as WAVE stores its numbers:
// 80 BB 00 00 gives 48000. The caller must make sure the bytes exist.
uint32_t LE(const std::vector<uint8_t>& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value |= uint32_t(bytes[at + size_t(i)]) << (8 * i);
  return value;
}

class AudioConverterTest : public ::testing::Test {
 protected:
  std::string sound(const std::string& name, const std::string& encoder, const std::string& container) {
    TestMovieOptions options;
    options.videoEncoder = "";
    options.audioEncoder = encoder;
    options.container = container;
    options.timecode = "";
    options.frameCount = 25;  // one second
    const std::string path = folder.file(name);
    std::string error;
    EXPECT_TRUE(WriteTestMovie(path, options, &error)) << error;
    return path;
  }
  TemporaryFolder folder;
};

TEST_F(AudioConverterTest, WritesWaveFilesOfEachSampleSize) {
  const std::string source = sound("tone.wav", "pcm_s16le", "wav");
  const std::vector<uint8_t> original = ReadAll(source);
  for (const int bits : {16, 24, 32}) {
    const std::string out = folder.file("out" + std::to_string(bits) + ".wav");
    std::string error;
    ASSERT_TRUE(ConvertAudioFileToWave(source, out, bits, &error)) << error;
    const std::vector<uint8_t> wave = ReadAll(out);
    ASSERT_GT(wave.size(), 44u);
    EXPECT_EQ(std::string(wave.begin(), wave.begin() + 4), "RIFF");
    EXPECT_EQ(LE(wave, 22, 2), 2u) << "channels";
    EXPECT_EQ(LE(wave, 24, 4), 48000u) << "rate";
    EXPECT_EQ(LE(wave, 34, 2), uint32_t(bits));
    // Holds only if the header takes exactly 44 bytes and nothing follows the sound data.
    EXPECT_EQ(LE(wave, 40, 4), wave.size() - 44);
    EXPECT_EQ(wave.size() - 44, 48000u * 2 * uint32_t(bits / 8));
    // The 16-bit source samples come through unchanged in the top bits.
    const size_t sample = 1000;
    // Counted back from the end, so the length of the source header doesn't matter: the data takes
    // 48000 * 4 = 192000 bytes, and interleaved sample 1000 starts 2000 bytes into it.
    const uint32_t source16 = LE(original, original.size() - 48000 * 4 + sample * 2, 2);
    const uint32_t converted = LE(wave, 44 + sample * size_t(bits / 8), bits / 8);
    EXPECT_EQ(converted >> (bits - 16), source16) << bits;
  }
}

TEST_F(AudioConverterTest, FloatSoundAndTheCommandLine) {
  // The blank and the apostrophe check that such a path reaches the program as one argument.
  const std::string source = sound("float tone's copy.mov", "pcm_f32le", "mov");
  const std::string out = folder.file("converted.wav");
  const platform::ProcessResult run = platform::RunAndCapture(
      platform::BundleLibexecFolder() + "/afconvert", {"-f", "WAVE", "-d", "I16", source, out}, std::nullopt, 60);
  EXPECT_EQ(run.terminationStatus, 0) << run.standardError;
  EXPECT_EQ(ReadAll(out).size(), 44u + 48000u * 2 * 2);

  const platform::ProcessResult bad = platform::RunAndCapture(
      platform::BundleLibexecFolder() + "/afconvert", {"-f", "WAVE", "-d", "F32", source, out}, std::nullopt, 60);
  EXPECT_EQ(bad.terminationStatus, 2);
  std::string error;
  // Status 1 stands for a failed conversion, 2 for unusable arguments.
  EXPECT_EQ(RunAudioConverterCommand({"-f", "WAVE", "-d", "I16", folder.file("missing.wav"), out}, &error), 1);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(RunAudioConverterCommand({"-f", "WAVE"}, &error), 2);
  const std::string text = folder.file("notes.txt");
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the conversion reads it.
  std::ofstream(text) << "not sound";
  EXPECT_FALSE(ConvertAudioFileToWave(text, folder.file("never.wav"), 16, &error));
  EXPECT_FALSE(std::ifstream(folder.file("never.wav")).good());
}

}  // namespace
