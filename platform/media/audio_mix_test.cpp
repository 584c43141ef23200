/*
 * Tests the mixer with constant-valued sound files, where each expected sum can be worked out by
 * hand, and the encoder queries with formats FFmpeg provides. WriteConstantWave makes the input
 * through AssetWriter, so the mixing test runs the whole way from writing through decoding to the
 * mixed samples. The remaining tests cover an empty composition and the answers for known, unknown
 * and malformed format queries.
 */
#include "platform/media/audio_mix.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/media/asset_writer.h"
#include "platform/media/audio_format.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

// A mono 16-bit 48 kHz WAVE file holding one constant value.
void WriteConstantWave(const std::string& path, double seconds, int16_t value) {
  // The ASSERT macros in this helper end only the helper; the calling test goes on and then fails
  // when it opens the file or checks the samples.
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(path), kAVFileTypeWAVE);
  auto input = AssetWriterInput::assetWriterInputWithMediaType(kAVMediaTypeAudio, std::nullopt);
  writer->addInput(input);
  ASSERT_TRUE(writer->startWriting());
  AudioStreamBasicDescription asbd;
  asbd.mSampleRate = 48000;
  asbd.mFormatID = kAudioFormatLinearPCM;
  asbd.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
  asbd.mBitsPerChannel = 16;
  asbd.mChannelsPerFrame = 1;
  asbd.mBytesPerFrame = asbd.mBytesPerPacket = 2;
  asbd.mFramesPerPacket = 1;
  // 0.5 s gives 24000 frames, which at 2 bytes each is 48000 bytes.
  const auto frames = static_cast<int64_t>(seconds * 48000);
  Data bytes(static_cast<size_t>(frames * 2));
  for (int64_t i = 0; i < frames; ++i) {
    // Low byte first: 8192 is 0x2000 and is stored as 00 20.
    bytes[static_cast<size_t>(i * 2)] = static_cast<uint8_t>(value & 0xFF);
    bytes[static_cast<size_t>(i * 2 + 1)] = static_cast<uint8_t>((value >> 8) & 0xFF);
  }
  // The whole sound goes in as one buffer; the single timing and the single size of 2 bytes stand
  // for all of its frames.
  ASSERT_TRUE(input->appendSampleBuffer(
      SampleBuffer::createWithData(FormatDescription::createAudio(asbd), std::move(bytes), frames,
                                   {{MediaTimeMake(1, 48000), kMediaTimeZero, kMediaTimeInvalid}}, {2})));
  // The file is read back right after this, so it has to be finished here.
  ASSERT_TRUE(writer->finishWriting());
}

TEST(AudioMixTest, TracksStartTogetherAndAreSummed) {
  vardelune_testing::TemporaryFolder folder;
  WriteConstantWave(folder.file("a.wav"), 1.0, 8192);  // 0.25
  WriteConstantWave(folder.file("b.wav"), 0.5, 4096);  // 0.125
  auto a = Asset::assetWithURL(URL::fileURLWithPath(folder.file("a.wav")));
  auto b = Asset::assetWithURL(URL::fileURLWithPath(folder.file("b.wav")));
  ASSERT_TRUE(a && b);
  auto composition = AudioMixComposition::create();
  ASSERT_TRUE(
      composition->insertAudioTracksOfAsset(a, MediaTimeRangeMake(kMediaTimeZero, a->duration()), kMediaTimeZero));
  // The second file starts at a quarter second, which is frame 12000, and its 24000 frames end at
  // frame 36000.
  ASSERT_TRUE(
      composition->insertAudioTracksOfAsset(b, MediaTimeRangeMake(kMediaTimeZero, b->duration()), MediaTimeMake(1, 4)));
  EXPECT_EQ(composition->audioTrackCount(), 2u);
  // The later end wins: the first file ends at 1.0 s, the second at 0.25 + 0.5 = 0.75 s.
  EXPECT_NEAR(MediaTimeGetSeconds(composition->duration()), 1.0, 1e-6);

  // Integer words make the sums exact to compare: 0.25 + 0.125 = 0.375, times 32768 is 12288, or
  // 8192 + 4096.
  auto reader = AudioMixReader::readerWithComposition(
      composition, Dictionary{{kAVLinearPCMBitDepthKey, Value(16)}, {kAVLinearPCMIsFloatKey, Value(false)}});
  reader->setAudioTimePitchAlgorithm(kAVAudioTimePitchAlgorithmSpectral);
  ASSERT_TRUE(reader->startReading());
  std::vector<int16_t> mixed;
  while (auto sample = reader->copyNextSampleBuffer()) {
    // The mix is mono, so the number of values gathered so far is also the frame at which the next
    // buffer must start.
    EXPECT_EQ(
        MediaTimeCompare(sample->presentationTimeStamp(), MediaTimeMake(static_cast<int64_t>(mixed.size()), 48000)), 0);
    const auto* words = reinterpret_cast<const int16_t*>(sample->dataBuffer().data());
    mixed.insert(mixed.end(), words, words + sample->numSamples());
  }
  // The loop also ends on a failure, so the status has to be checked before the samples.
  EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
  ASSERT_EQ(mixed.size(), 48000u);
  EXPECT_EQ(mixed[0], 8192);
  // From here on the checks sit on both sides of each edge, so a shift by a single frame in either
  // direction fails.
  EXPECT_EQ(mixed[11999], 8192);
  EXPECT_EQ(mixed[12000], 8192 + 4096);
  EXPECT_EQ(mixed[35999], 8192 + 4096);
  EXPECT_EQ(mixed[36000], 8192);
  EXPECT_EQ(mixed[47999], 8192);
}

// Creating the reader succeeds even with no tracks; the refusal comes at startReading and leaves
// the reader failed for good.
TEST(AudioMixTest, EmptyCompositionDoesNotRead) {
  auto reader = AudioMixReader::readerWithComposition(AudioMixComposition::create(), std::nullopt);
  EXPECT_FALSE(reader->startReading());
  EXPECT_EQ(reader->status(), AssetReaderStatus::Failed);
  EXPECT_FALSE(reader->copyNextSampleBuffer());
}

TEST(AudioFormatTest, EncodersAnswerTheirAbilities) {
  const auto ids = AudioFormatEncoderFormatIDs();
  for (uint32_t id : {kAudioFormatLinearPCM, kAudioFormatMPEG4AAC, kAudioFormatAppleLossless})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << FourCharCodeString(id);

  // The byte-level query: ranges of two doubles, found by the format ID.
  const uint32_t aac = kAudioFormatMPEG4AAC;
  uint32_t size = 0;
  // The usual two steps: ask for the size, make room for that many ranges, then fetch the value
  // with the same size.
  ASSERT_EQ(AudioFormatGetPropertyInfo(kAudioFormatProperty_AvailableEncodeSampleRates, sizeof aac, &aac, &size), 0);
  ASSERT_GT(size, 0u);
  ASSERT_EQ(size % sizeof(AudioValueRange), 0u);
  std::vector<AudioValueRange> rates(size / sizeof(AudioValueRange));
  ASSERT_EQ(
      AudioFormatGetProperty(kAudioFormatProperty_AvailableEncodeSampleRates, sizeof aac, &aac, &size, rates.data()),
      0);
  // The ranges are single rates, so this looks for 48000 itself.
  EXPECT_TRUE(std::any_of(rates.begin(), rates.end(),
                          [](const AudioValueRange& r) { return r.mMinimum <= 48000 && r.mMaximum >= 48000; }));

  AudioStreamBasicDescription asbd;
  // The format ID is the one field the typed queries read.
  asbd.mFormatID = kAudioFormatMPEG4AAC;
  auto tags = AudioFormatEncodeChannelLayoutTags(asbd);
  ASSERT_TRUE(tags);
  EXPECT_NE(std::find(tags->begin(), tags->end(), kAudioChannelLayoutTag_Stereo), tags->end());
  EXPECT_EQ(AudioFormatEncodeNumberChannels(asbd)->front(), 1u);
  ASSERT_TRUE(AudioFormatEncodeBitRates(kAudioFormatMPEG4AAC));
  EXPECT_FALSE(AudioFormatEncodeBitRates(kAudioFormatMPEG4AAC)->empty());
  // Present but empty: linear PCM can be encoded but has no bit rate to choose.
  EXPECT_TRUE(AudioFormatEncodeBitRates(kAudioFormatLinearPCM)->empty());
  EXPECT_EQ(AudioFormatName(kAudioFormatAppleLossless), "Apple Lossless");

  // Unknown formats and malformed specifiers are errors.
  const uint32_t unknown = FourCharCode("zzzz");
  EXPECT_NE(AudioFormatGetPropertyInfo(kAudioFormatProperty_AvailableEncodeBitRates, sizeof unknown, &unknown, &size),
            0);
  // Three bytes is neither a format ID nor a stream description, so the size is refused before the
  // format is looked up.
  EXPECT_NE(AudioFormatGetPropertyInfo(kAudioFormatProperty_AvailableEncodeBitRates, 3, &unknown, &size), 0);
  EXPECT_FALSE(AudioFormatName(unknown));
}

}  // namespace
