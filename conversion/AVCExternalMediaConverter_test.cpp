/*
 * Runs the converter and its output class on short clips that FFmpeg synthesises in a temporary
 * folder, then judges the written files by decoding them again, so the expected numbers follow
 * from rate times duration. Extraction tests go through Extract, which also checks how the
 * completion is called, and ReadAudio, which counts what a decoder gets back. Packet sizes are
 * measured by PacketDurations, which drives one audio group by hand into a checksum text file. The
 * last test takes the option-driven road with video and audio in one output.
 */
#include "conversion/AVCExternalMediaConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/media/ffmpeg_support.h"
#include "testing/media_fixtures.h"

using vardelune_testing::RunFFmpeg;
using vardelune_testing::TemporaryFolder;

namespace {

// What decoding found; the defaults stay when a file does not open or has no audio, so a failed
// read shows up as a mismatch in the test's expectations.
struct StreamFacts {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int64_t samples = 0;
  int channels = 0;
  int sampleRate = 0;
  int64_t frames = 0;
};

// Codec and decoded sample count of the only audio stream of a file.
StreamFacts ReadAudio(const std::string& path) {
  // Facts are filled as far as the read gets: an unopened decoder still leaves codec, channels and
  // rate set, with samples and frames at 0.
  StreamFacts facts;
  auto input = platform::ffmpeg::OpenInputFile(path, nullptr);
  if (!input) return facts;
  int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return facts;
  AVCodecParameters* parameters = input->streams[index]->codecpar;
  facts.codec = parameters->codec_id;
  facts.channels = parameters->ch_layout.nb_channels;
  facts.sampleRate = parameters->sample_rate;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  platform::ffmpeg::CodecContextPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), parameters);
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return facts;
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  platform::ffmpeg::FramePtr frame(av_frame_alloc());
  // Takes frames until the decoder reports an error, which covers both "needs more input" and "end
  // of stream". Samples are counted per channel, so one second of 48 kHz stereo adds 48000.
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      facts.samples += frame->nb_samples;
      ++facts.frames;
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // Packets of other streams are skipped but still unreferenced below, as the one packet is
    // reused for each read.
    if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    drain();
  }
  // A null packet starts the flush; without it, frames the decoder still holds back would be
  // missing from the count.
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return facts;
}

// Extracts with no PCM options and no queue. The lambda writes to locals by reference, which holds
// only because the completion has run before the call returns; the count of 1 checks exactly that,
// and a null error is expected even for sources that give no files.
std::vector<std::string> Extract(const std::string& source, const std::string& folder) {
  std::vector<std::string> paths;
  int calls = 0;
  AVCExternalMediaConverter::asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
      source, folder, nullptr, nullptr, [&](const std::vector<std::string>& list, const auto& error) {
        ++calls;
        paths = list;
        EXPECT_EQ(error, nullptr);
      });
  EXPECT_EQ(calls, 1);
  return paths;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

TEST(AVCExternalMediaConverter, ExtractsEveryAudioStreamByStreamIndexWithTheFirstStreamsCodec) {
  TemporaryFolder folder;
  std::string source = folder.file("two.mov");
  // Video in stream 0, 16-bit audio in 1 and float audio (mono, 3 s) in 2.
  ASSERT_TRUE(RunFFmpeg({"-f",     "lavfi",     "-i",     "testsrc=size=160x90:rate=25:duration=2",
                         "-f",     "lavfi",     "-i",     "sine=frequency=440:sample_rate=48000:duration=2",
                         "-f",     "lavfi",     "-i",     "sine=frequency=880:sample_rate=44100:duration=3",
                         "-map",   "0",         "-map",   "1",
                         "-map",   "2",         "-c:v",   "mjpeg",
                         "-c:a:0", "pcm_s16le", "-c:a:1", "pcm_f32le",
                         source}));
  auto paths = Extract(source, folder.path());
  ASSERT_EQ(paths.size(), 2u);
  // Text order equals stream order here because both indices have one digit.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  // The number after the prefix is the stream index in the source, not a count of audio streams,
  // so with video in stream 0 the first file is number 1.
  EXPECT_TRUE(std::regex_match(FileName(paths[0]), std::regex(R"(AudioFile-1-\d+\.\d{6}\.wav)"))) << paths[0];
  EXPECT_TRUE(std::regex_match(FileName(paths[1]), std::regex(R"(AudioFile-2-\d+\.\d{6}\.wav)"))) << paths[1];
  StreamFacts first = ReadAudio(paths[0]);
  StreamFacts second = ReadAudio(paths[1]);
  EXPECT_EQ(first.codec, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(second.codec, AV_CODEC_ID_PCM_S16LE);  // chosen once, from stream 1
  // 48000 Hz for 2 s gives 96000 samples, and 44100 Hz for 3 s gives 132300; the second stream
  // keeps its own rate although its codec came from the first.
  EXPECT_EQ(first.samples, 96000);                 // nothing left in decoder or FIFO
  EXPECT_EQ(second.samples, 132300);
  EXPECT_EQ(second.sampleRate, 44100);
}

// The choice goes by sample width and not by sample kind: 32-bit integers are written as 32-bit
// float, as is AAC. Each case gets its own folder, so one run's files cannot mix with another's.
TEST(AVCExternalMediaConverter, WavCodecFollowsTheSourceSampleWidth) {
  struct Case {
    const char* sourceCodec;
    AVCodecID written;
  } cases[] = {
      {"pcm_u8", AV_CODEC_ID_PCM_U8},       {"pcm_s16le", AV_CODEC_ID_PCM_S16LE}, {"pcm_s24le", AV_CODEC_ID_PCM_S24LE},
      {"pcm_s32le", AV_CODEC_ID_PCM_F32LE}, {"pcm_f64le", AV_CODEC_ID_PCM_F64LE}, {"aac", AV_CODEC_ID_PCM_F32LE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sourceCodec);
    TemporaryFolder folder;
    std::string source = folder.file("tone.mov");
    ASSERT_TRUE(RunFFmpeg(
        {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-ac", "2", "-c:a", c.sourceCodec, source}));
    auto paths = Extract(source, folder.path());
    ASSERT_EQ(paths.size(), 1u);
    StreamFacts facts = ReadAudio(paths[0]);
    EXPECT_EQ(facts.codec, c.written);
    EXPECT_EQ(facts.channels, 2);
    // A lower bound, since AAC works in blocks of 1024: 48000 samples need 47 blocks, which hold
    // 48128, and the padding may be decoded too.
    EXPECT_GE(facts.samples, 48000);
  }
}

// Three different causes, no audio stream, unreadable bytes and a missing file, give the same
// result: one completion call with an empty list and no error.
TEST(AVCExternalMediaConverter, SourcesWithoutAudioOrUnreadableGiveAnEmptyList) {
  TemporaryFolder folder;
  std::string video = folder.file("video.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:duration=1", "-c:v", "mjpeg", video}));
  EXPECT_TRUE(Extract(video, folder.path()).empty());
  std::string garbage = folder.file("garbage.mov");
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(garbage, 4096));
  EXPECT_TRUE(Extract(garbage, folder.path()).empty());
  EXPECT_TRUE(Extract(folder.file("missing.mov"), folder.path()).empty());
  // Only the file protocol is opened, so a network address gives no converter.
  EXPECT_EQ(AVCExternalMediaConverter::externalMediaConverterForMediaFile("http://example.com/a.mov"), nullptr);
}

TEST(AVCExternalMediaFileOutput, CodecOutputTakesTheNextFreeName) {
  TemporaryFolder folder;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // Each output is destroyed at the end of its pass, but its file stays on disk and keeps the
    // name taken for the next pass.
    auto output = AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(
        AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE, folder.path(), "clip", "wav");
    ASSERT_NE(output, nullptr);
    names.push_back(FileName(output->outputFile()));
    EXPECT_EQ(output->audioCodec(), AV_CODEC_ID_PCM_S16LE);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"clip.wav", "clip-2.wav", "clip-3.wav"}));
  // With neither codec given there is nothing to choose a container by.
  EXPECT_EQ(AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(AV_CODEC_ID_NONE, AV_CODEC_ID_NONE,
                                                                              folder.path(), "clip", "wav"),
            nullptr);
  // Names that are empty, mean a folder or contain a slash are refused, so the file cannot land
  // outside the given folder.
  for (const char* bad : {"", ".", "..", "a/b"})
    EXPECT_EQ(AVCExternalMediaFileOutput::externalMediaFileOutputForVideoFormat(AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE,
                                                                                folder.path(), bad, "wav"),
              nullptr)
        << bad;
}

namespace {

// Per-packet sample counts of the audio written through one group into a
// frame checksum file (one line per packet: stream, dts, pts, duration, size).
std::vector<int64_t> PacketDurations(const std::string& source, AVCodecID codec, const TemporaryFolder& folder) {
  auto converter = AVCExternalMediaConverter::externalMediaConverterForMediaFile(source);
  if (!converter || !converter->createDecodersForStreamsOfMediaTypes({kAVCExternalMediaTypeAudio})) return {};
  // The source needs an audio stream, as front() of an empty list is undefined.
  auto group = converter->audioConversionGroups().front();
  std::string path = folder.file("packets.txt");
  auto output = AVCExternalMediaFileOutput::externalMediaFileOutputForFile(
      path, av_guess_format("framecrc", nullptr, nullptr), AV_CODEC_ID_NONE, codec);
  if (!output) return {};
  // The order matters: the output stream is made first, then the resampler and the FIFO, and only
  // then does the conversion run. An empty result means that one of these steps failed.
  group->setOutputStream(group->createOutputStreamFromInputStream(group->inputStream(), *output, nullptr));
  if (!group->outputStream() || !group->buildAudioResamplerWithOptions(nullptr) || !group->buildFIFOQueue()) return {};
  if (!converter->convertWithMediaOutput(output)) return {};
  // The output object is still alive here, so the conversion itself must have finished writing the
  // file before it returned.
  std::ifstream in(path);
  std::vector<int64_t> durations;
  std::string line;
  while (std::getline(in, line)) {
    // Lines starting with '#' are the checksum file's header and carry no packet.
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    std::string stream, dts, pts, duration;
    std::getline(fields, stream, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, pts, ',');
    std::getline(fields, duration, ',');
    // The fourth field is the duration; stoll skips the padding spaces before it.
    durations.push_back(std::stoll(duration));
  }
  return durations;
}

}  // namespace

// 10000 samples are no multiple of 1024, so AAC needs nine full frames (9216 samples) and a tail
// of 784, hence at least 10 packets.
TEST(AVCExternalAudioMediaConversionGroup, PcmWritesAPacketPerFrameAndAacWhole1024SampleFramesAndTheTail) {
  TemporaryFolder folder;
  std::string source = folder.file("tone.wav");
  // 10000 samples in frames of 1000 (the WAV demuxer's packets hold 1000 here).
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000:samples_per_frame=1000", "-t", "0.2083333",
                         "-c:a", "pcm_f32le", "-fflags", "+bitexact", source}));
  auto pcm = PacketDurations(source, AV_CODEC_ID_PCM_S16LE, folder);
  ASSERT_FALSE(pcm.empty());
  int64_t pcmTotal = 0;
  for (auto d : pcm) pcmTotal += d;
  EXPECT_EQ(pcmTotal, 10000);
  // Each decoded frame goes out at once as one packet of its own size.
  StreamFacts facts = ReadAudio(source);
  EXPECT_EQ(facts.samples, 10000);
  EXPECT_EQ(static_cast<int64_t>(pcm.size()), facts.frames);

  auto aac = PacketDurations(source, AV_CODEC_ID_AAC, folder);
  ASSERT_GE(aac.size(), 10u);
  // The last packet is left out of the check, as it may be shorter.
  for (size_t i = 0; i + 1 < aac.size(); ++i) EXPECT_EQ(aac[i], 1024) << i;
  int64_t aacTotal = 0;
  for (auto d : aac) aacTotal += d;
  // The tail shorter than one frame is written, and the encoder drained.
  EXPECT_GE(aacTotal, 10000);
}

TEST(AVCExternalMediaConverter, ConvertsVideoIntoOneOutputWithConsecutiveTimestamps) {
  TemporaryFolder folder;
  std::string source = folder.file("clip.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000:duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", source}));
  platform::Dictionary options;
  // Codec ids travel as 64-bit integers in the options.
  options.setObject(platform::Value(static_cast<int64_t>(AV_CODEC_ID_MPEG4)), "videoCodec");
  options.setObject(platform::Value(static_cast<int64_t>(AV_CODEC_ID_PCM_S16LE)), "audioCodec");
  options.setObject(platform::Value(folder.path()), "outputDirectory");
  options.setObject(platform::Value(std::string("out")), "preferredName");
  options.setObject(platform::Value(std::string("mov")), "preferredExtension");
  auto converter = AVCExternalMediaConverter::externalMediaConverterForMediaFile(source);
  ASSERT_NE(converter, nullptr);
  ASSERT_TRUE(
      converter->createDecodersForStreamsOfMediaTypes({kAVCExternalMediaTypeVideo, kAVCExternalMediaTypeAudio}));
  ASSERT_EQ(converter->allConversionGroups().size(), 2u);
  // Video groups come first in the combined list, whatever the stream order of the source.
  EXPECT_EQ(converter->allConversionGroups().front(), converter->videoConversionGroups().front());
  auto output = converter->mediaOutputMechanismsForConversionWithOptions(options);
  ASSERT_NE(output, nullptr);
  std::string path = output->outputFile();
  EXPECT_EQ(FileName(path), "out.mov");
  ASSERT_TRUE(converter->convertWithMediaOutput(output));
  auto video = converter->videoConversionGroups().front();
  // 25 frames per second for 1 s; picture i is then expected at i / 25 s, for example 0.04 s for
  // the second.
  EXPECT_EQ(video->framesWritten(), 25u);
  EXPECT_NE(video->resizeContext(), nullptr);  // 4:2:2 JPEG pictures into 4:2:0
  auto pictures = vardelune_testing::DecodeVideoDirectly(path);
  ASSERT_EQ(pictures.size(), 25u);
  for (size_t i = 0; i < pictures.size(); ++i) EXPECT_NEAR(pictures[i].seconds, i / 25.0, 1e-6) << i;
  EXPECT_EQ(ReadAudio(path).samples, 48000);
}
