#include "ffmpeg_access/FFMMediaURLWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMMediaURLReader.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/format_description.h"
#include "platform/media/sample_buffer.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"

namespace {

using vardelune_testing::TemporaryFolder;

platform::URL Source() {
  return platform::URL::fileURLWithPath(std::string(VARDELUNE_SOURCE_DIR) +
                                        "/testing/fixtures/ffmpeg_access/mpeg4_pcm_2s.mov");
}

AVCodecID Codec(const char* name) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name);
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

void Touch(const std::string& path) { std::ofstream(path) << "taken"; }

std::string Probe(const std::string& path, const std::string& entries) {
  return platform::RunAndCapture("/usr/bin/ffprobe", {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", path},
                                 std::nullopt, 60)
      .standardOutput;
}

TEST(FFMMediaURLWriterTest, FreeNamesAreNumberedFromTwoAndReserved) {
  TemporaryFolder folder;
  Touch(folder.file("clip.mov"));
  const platform::Dictionary mov{{kAVMPreferredExtensionKey, "mov"}};
  auto second = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &mov);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->lastPathComponent(), "clip-2.mov");
  // The name is reserved at once: the next search does not hand it out again.
  auto third = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &mov);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->lastPathComponent(), "clip-3.mov");

  const platform::Dictionary noExtension{{kAVMVideoFormatKey, 13}};
  EXPECT_FALSE(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &noExtension));
  for (const char* name : {"../clip", "a/b", ".."})
    EXPECT_FALSE(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), name, &mov)) << name;
  const platform::Dictionary badExtension{{kAVMPreferredExtensionKey, "mov/../../x"}};
  EXPECT_FALSE(FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &badExtension));
}

TEST(FFMMediaURLWriterTest, MuxersComeFromTheExtensionAndTheCodec) {
  TemporaryFolder folder;
  const int32_t mpeg4 = FFMNumberForCodecID(AV_CODEC_ID_MPEG4);
  const platform::Dictionary xyz{{kAVMPreferredExtensionKey, "xyz"}, {kAVMVideoFormatKey, mpeg4}};
  auto url = FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(folder.path(), "clip", &xyz);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->lastPathComponent(), "clip.xyz");
  EXPECT_FALSE(FFMMediaURLWriter::mediaWriterWithURL(*url, &xyz));

  const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
  const AVCodecID sharedDefault = mp4->video_codec;
  const platform::Dictionary options{{kAVMVideoFormatKey, mpeg4}};
  auto writer =
      FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("clip.mp4")), &options);
  ASSERT_TRUE(writer);
  EXPECT_STREQ(writer->formatContext()->oformat->name, "mp4");
  EXPECT_EQ(writer->videoCodec(), AV_CODEC_ID_MPEG4);
  // FFmpeg's own muxer description is left as it was.
  EXPECT_EQ(mp4->video_codec, sharedDefault);

  // A muxer without video takes no video input.
  auto wav = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("sound.wav")), nullptr);
  ASSERT_TRUE(wav);
  auto input = wav->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, nullptr);
  EXPECT_FALSE(wav->addWriterInput(input));
}

struct WriteResult {
  bool inputsAdded = false;
  bool headerWritten = false;
  std::shared_ptr<platform::Error> error;
  int completions = 0;
};

// Reads the 2 s test movie with the pull reader and writes it with the codecs.
WriteResult Transcode(const std::string& path, AVCodecID video, AVCodecID audio, int sampleRate = 0) {
  WriteResult result;
  auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(Source(), nullptr);
  const AVStream* videoStream = FFMBase::firstVideoStreamInContext(reader->formatContext());
  const AVStream* audioStream = FFMBase::firstAudioStreamInContext(reader->formatContext());
  platform::Dictionary options;
  if (video != AV_CODEC_ID_NONE) options.set(kAVMVideoFormatKey, FFMNumberForCodecID(video));
  if (audio != AV_CODEC_ID_NONE) options.set(kAVMAudioFormatKey, FFMNumberForCodecID(audio));
  auto writer = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), &options);
  if (!writer) return result;

  std::shared_ptr<FFMMediaWriterInput> videoInput, audioInput;
  bool added = true;
  if (video != AV_CODEC_ID_NONE) {
    platform::Dictionary settings{
        {kAVMOutputEssenceKey, FFMBase::outputMediaEssenceBasedOnVideoInputStream(videoStream, video)},
        {kAVMInputEssenceKey, FFMMediaEssence::mediaEssenceFromStream(videoStream)}};
    videoInput = std::static_pointer_cast<FFMMediaWriterInput>(
        writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
    added = added && writer->addWriterInput(videoInput);
  }
  if (audio != AV_CODEC_ID_NONE) {
    auto essence = FFMBase::outputMediaEssenceBasedOnAudioInputStream(audioStream, audio);
    if (sampleRate) essence->setSampleRate(sampleRate);
    FFMBase::ensureAudioMediaEssenceIsValid(essence);
    platform::Dictionary settings{{kAVMOutputEssenceKey, essence}};
    audioInput = std::static_pointer_cast<FFMMediaWriterInput>(
        writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, &settings));
    added = added && writer->addWriterInput(audioInput);
  }
  result.inputsAdded = added;
  result.headerWritten = writer->beginWritingMedia();

  const platform::Dictionary pull{{kAVMBufferSupplyParadigmKey, 1}};
  auto pullReader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(Source(), &pull);
  auto videoOutputs = pullReader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, nullptr);
  auto audioOutputs = pullReader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeAudio, nullptr);
  pullReader->addOutput(videoOutputs[0]);
  pullReader->addOutput(audioOutputs[0]);
  pullReader->beginReading();
  while (auto buffer = videoOutputs[0]->nextMediaBuffer()) {
    if (videoInput) videoInput->consumeMediaBuffer(buffer);
    if (audioInput)
      while (auto sound = audioOutputs[0]->nextMediaBuffer()) audioInput->consumeMediaBuffer(sound);
  }
  if (audioInput)
    while (auto sound = audioOutputs[0]->nextMediaBuffer()) audioInput->consumeMediaBuffer(sound);
  if (videoInput) videoInput->markInputAsFinished();
  if (audioInput) audioInput->markInputAsFinished();
  writer->finishMediaWritingWithCompletionHandler([&] { ++result.completions; });
  writer->finishMediaWritingWithCompletionHandler([&] { ++result.completions; });
  result.error = writer->error();
  return result;
}

TEST(FFMMediaURLWriterTest, AnMP4OfFiftyFramesAndTheSoundReopensWhole) {
  TemporaryFolder folder;
  const std::string path = folder.file("clip.mp4");
  // The 8000 Hz source is resampled for the 48000 Hz encoder.
  const WriteResult result = Transcode(path, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 48000);
  ASSERT_TRUE(result.inputsAdded && result.headerWritten);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.completions, 2);

  auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(path), nullptr);
  ASSERT_TRUE(reader->formatContext());
  const AVStream* video = FFMBase::firstVideoStreamInContext(reader->formatContext());
  const AVStream* audio = FFMBase::firstAudioStreamInContext(reader->formatContext());
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(audio->codecpar->sample_rate, 48000);
  std::vector<int64_t> frameNumbers;
  int64_t audioEnd = 0;
  AVPacket* packet = av_packet_alloc();
  const int64_t frameTicks = av_rescale_q(1, AVRational{1, 25}, video->time_base);
  while (av_read_frame(reader->formatContext(), packet) >= 0) {
    if (packet->stream_index == video->index) frameNumbers.push_back(packet->pts / frameTicks);
    if (packet->stream_index == audio->index) audioEnd = std::max(audioEnd, packet->pts + packet->duration);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  std::sort(frameNumbers.begin(), frameNumbers.end());
  ASSERT_EQ(frameNumbers.size(), 50u);
  for (int64_t i = 0; i < 50; ++i) EXPECT_EQ(frameNumbers[size_t(i)], i);
  // All 2 s of sound, the last partial frame included.
  EXPECT_GE(double(audioEnd) * av_q2d(audio->time_base), 2.0);
}

TEST(FFMMediaURLWriterTest, EveryOfferedEncoderWritesAFileFFprobeAccepts) {
  struct Case {
    const char* codec;
    bool video;
    const char* extension;
  };
  const Case cases[] = {{"mpeg4", true, "mov"}, {"dnxhd", true, "mov"},      {"mpeg2video", true, "mov"},
                        {"mjpeg", true, "mov"}, {"h264", true, "mov"},       {"prores", true, "mov"},
                        {"aac", false, "mov"},  {"pcm_s16le", false, "mov"}, {"alac", false, "mov"},
                        {"ac3", false, "mov"}};
  TemporaryFolder folder;
  for (const Case& c : cases) {
    const AVCodecID id = Codec(c.codec);
    if (!avcodec_find_encoder(id)) continue;
    const std::string path = folder.file(std::string(c.codec) + "." + c.extension);
    const WriteResult result = c.video ? Transcode(path, id, AV_CODEC_ID_NONE) : Transcode(path, AV_CODEC_ID_NONE, id);
    EXPECT_TRUE(result.inputsAdded && result.headerWritten) << c.codec;
    EXPECT_FALSE(result.error) << c.codec;
    const std::string probed = Probe(path, "stream=codec_name,nb_read_packets -count_packets");
    EXPECT_NE(probed.find(c.codec), std::string::npos) << c.codec << ": " << probed;
  }
}

// A platform audio buffer of 16-bit interleaved PCM at 8000 Hz.
std::shared_ptr<AVMMediaBuffer> PlatformSound(uint32_t channelsPerFrame, std::optional<uint32_t> layoutTag,
                                              int64_t samples, int64_t start) {
  platform::AudioStreamBasicDescription asbd;
  asbd.mSampleRate = 8000;
  asbd.mFormatID = platform::kAudioFormatLinearPCM;
  asbd.mFormatFlags = 0xC;
  asbd.mBitsPerChannel = 16;
  asbd.mChannelsPerFrame = channelsPerFrame;
  asbd.mBytesPerFrame = asbd.mBytesPerPacket = 2 * channelsPerFrame;
  asbd.mFramesPerPacket = 1;
  platform::AudioChannelLayout layout;
  if (layoutTag) layout.mChannelLayoutTag = *layoutTag;
  auto description = platform::FormatDescription::createAudio(asbd, layoutTag ? &layout : nullptr);
  const size_t channels = layoutTag ? (*layoutTag & 0xFFFF) : channelsPerFrame;
  platform::Data bytes(size_t(samples) * channels * 2, uint8_t(0));
  platform::SampleTimingInfo timing;
  timing.presentationTimeStamp = platform::MediaTimeMake(start, 8000);
  timing.duration = platform::MediaTimeMake(1, 8000);
  auto sample = platform::SampleBuffer::createWithData(description, bytes, samples, {timing});
  return AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true);
}

TEST(FFMMediaURLWriterTest, PlatformSoundTakesItsChannelsFromTheLayoutTag) {
  struct Case {
    uint32_t channelsPerFrame;
    std::optional<uint32_t> tag;
    const char* expected;
  };
  // The stereo tag (101 << 16 | 2) gives 2 channels; without a layout the
  // channels per frame count.
  for (const Case& c : {Case{2, (101u << 16) | 2u, "2"}, Case{1, std::nullopt, "1"}}) {
    TemporaryFolder folder;
    const std::string path = folder.file("sound.wav");
    auto writer = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
    ASSERT_TRUE(writer);
    auto essence = FFMAudioMediaEssence::mediaEssence();
    essence->setFFCodecId(writer->audioCodec());
    essence->setChannels(std::stoi(c.expected));
    essence->setSampleRate(8000);
    essence->setSampleFormat(AV_SAMPLE_FMT_S16);
    const platform::Dictionary settings{{kAVMOutputEssenceKey, essence}};
    auto input = std::static_pointer_cast<FFMMediaWriterInput>(
        writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeAudio, &settings));
    ASSERT_TRUE(writer->addWriterInput(input));
    ASSERT_TRUE(writer->beginWritingMedia());
    input->consumeMediaBuffer(PlatformSound(c.channelsPerFrame, c.tag, 4000, 0));
    input->consumeMediaBuffer(PlatformSound(c.channelsPerFrame, c.tag, 4000, 4000));
    writer->finishMediaWritingWithCompletionHandler(nullptr);
    EXPECT_FALSE(writer->error());
    // Both buffers, 8000 samples: one second.
    const std::string probed = Probe(path, "stream=channels:format=duration");
    EXPECT_EQ(probed, std::string(c.expected) + "\n1.000000\n") << probed;
  }
}

TEST(FFMMediaURLWriterTest, AFileWithoutItsHeaderIsReportedAsFailed) {
  TemporaryFolder folder;
  const platform::Dictionary options{{kAVMVideoFormatKey, FFMNumberForCodecID(AV_CODEC_ID_MPEG4)}};
  auto writer =
      FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(folder.file("clip.mp4")), &options);
  ASSERT_TRUE(writer);
  int completions = 0;
  writer->finishMediaWritingWithCompletionHandler([&] { ++completions; });
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(writer->error());
}

}  // namespace
