/*
 * Generates short clips with ffmpeg, sends them through the two audio extraction bridges and
 * checks the names, formats and samples of the files that come out. Decode turns source and
 * written files alike into doubles per channel, so ExpectSameSamples can compare them whatever
 * their stored formats. Clips go into a TemporaryFolder, while the diagnostic makes a folder of
 * its own that its test deletes. One channel extraction runs on a dispatch queue, and its test
 * waits on a group before reading the results.
 */
#include "conversion/AVCMediaBridge.h"

#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libswresample/swresample.h>
}

#include "platform/dispatch/dispatch.h"
#include "platform/media/ffmpeg_support.h"
#include "testing/media_fixtures.h"

using vardelune_testing::RunFFmpeg;
using vardelune_testing::TemporaryFolder;

namespace {

struct DecodedAudio {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int sampleRate = 0;
  std::vector<std::vector<double>> channels;
};

// The audio stream (the n-th audio stream, from 0) of a file decoded to doubles per channel.
DecodedAudio Decode(const std::string& path, int audioStream = 0) {
  // Failure shows in what stays at its default: an unopened file or a missing stream leaves the
  // codec at NONE, while a decoder that fails to open leaves codec and rate set but no channels.
  DecodedAudio out;
  auto input = platform::ffmpeg::OpenInputFile(path, nullptr);
  if (!input) return out;
  int index = -1;
  // n advances only on audio streams, because the type test short-circuits the count. With video,
  // audio, audio and audioStream 1, stream 1 sees n = 0 and stream 2 sees n = 1, so index becomes
  // 2.
  for (unsigned i = 0, n = 0; i < input->nb_streams; ++i)
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && static_cast<int>(n++) == audioStream)
      index = static_cast<int>(i);
  if (index < 0) return out;
  AVCodecParameters* parameters = input->streams[index]->codecpar;
  out.codec = parameters->codec_id;
  out.sampleRate = parameters->sample_rate;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  platform::ffmpeg::CodecContextPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), parameters);
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return out;
  int channels = decoder->ch_layout.nb_channels;
  out.channels.resize(channels);
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  platform::ffmpeg::FramePtr frame(av_frame_alloc());
  // Takes frames until the decoder returns a negative code, which means either that it wants more
  // input or that it has reached the end.
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      // Rate and layout are the same on both sides, so the converter changes only the sample
      // format and holds back no samples. That is why one can be made and freed for each frame
      // without losing any at the joins.
      SwrContext* swr = nullptr;
      swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_DBLP, frame->sample_rate, &frame->ch_layout,
                          static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      swr_init(swr);
      std::vector<std::vector<double>> planes(channels, std::vector<double>(frame->nb_samples));
      std::vector<uint8_t*> pointers;
      for (auto& plane : planes) pointers.push_back(reinterpret_cast<uint8_t*>(plane.data()));
      // extended_data also covers planar audio with more channels than the fixed data array has
      // room for.
      int got = swr_convert(swr, pointers.data(), frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                            frame->nb_samples);
      swr_free(&swr);
      // A negative result from the conversion appends nothing; the gap then shows up as a size
      // mismatch in ExpectSameSamples.
      for (int c = 0; c < channels; ++c)
        out.channels[c].insert(out.channels[c].end(), planes[c].begin(), planes[c].begin() + std::max(got, 0));
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // Packets of other streams are skipped but still unreferenced. Draining after each packet
    // leaves the decoder ready to accept the next one.
    if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    drain();
  }
  // A null packet puts the decoder into flush mode, so the frames it still holds come out in the
  // last drain.
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return out;
}

// The size check comes first because the loop indexes both vectors by the source's length. An
// empty source is refused since two failed decodes would otherwise count as equal. Only the
// largest deviation is tested, which gives one failure instead of one per sample.
void ExpectSameSamples(const std::vector<double>& written, const std::vector<double>& source, double tolerance) {
  ASSERT_EQ(written.size(), source.size());
  ASSERT_FALSE(source.empty());
  double worst = 0;
  for (size_t i = 0; i < source.size(); ++i) worst = std::max(worst, std::abs(written[i] - source[i]));
  EXPECT_LE(worst, tolerance);
}

std::string Name(const platform::URL& url) { return url.lastPathComponent(); }

}  // namespace

TEST(AVCFFAudioToAVAudioFileBridge, EverySampleFormatBecomesAnAiffOrFloatWavFileOfTheSameSamples) {
  struct Case {
    const char* codec;  // decoder output: u8, s16, s16p, s32, flt, fltp, dbl
    const char* container;
    const char* extension;
    AVCodecID written;
    // Zero where the written format holds each decoded value exactly: an 8-bit sample of 192
    // decodes to (192 - 128) / 128 = 0.5, and so does 16384 / 32768 in 16 bits. 32-bit integers
    // and doubles carry more digits than a float keeps, so those two rows allow for rounding.
    double tolerance;
  } cases[] = {
      {"pcm_u8", "mov", "aiff", AV_CODEC_ID_PCM_S16BE, 0},
      {"pcm_s16le", "mov", "aiff", AV_CODEC_ID_PCM_S16BE, 0},
      {"pcm_s16le_planar", "nut", "aiff", AV_CODEC_ID_PCM_S16BE, 0},
      {"pcm_s32le", "mov", "wav", AV_CODEC_ID_PCM_F32LE, 1e-7},
      {"pcm_f32le", "mov", "wav", AV_CODEC_ID_PCM_F32LE, 0},
      {"aac", "mov", "wav", AV_CODEC_ID_PCM_F32LE, 0},
      {"pcm_f64le", "mov", "wav", AV_CODEC_ID_PCM_F32LE, 1e-7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    TemporaryFolder folder;
    std::string source = folder.file(std::string("clip.") + c.container);
    // Video in stream 0, a stereo tone of two frequencies in stream 1.
    ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=25:duration=0.5", "-f", "lavfi", "-i",
                           "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=44100:d=0.5", "-map", "0", "-map", "1",
                           "-c:v", "mjpeg", "-c:a", c.codec, source}));
    auto urls = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
        platform::URL::fileURLWithPath(source), folder.file("out"), nullptr);
    ASSERT_EQ(urls.size(), 1u);
    // The 1 is the stream's index in the file, where the video takes 0.
    EXPECT_EQ(Name(urls[0]), std::string("clip-1.") + c.extension);
    DecodedAudio written = Decode(urls[0].path());
    // The source is decoded again rather than compared with the tone formula, so the loss of the
    // AAC encoder does not count against the bridge.
    DecodedAudio original = Decode(source);
    EXPECT_EQ(written.codec, c.written);
    EXPECT_EQ(written.sampleRate, 44100);
    ASSERT_EQ(written.channels.size(), 2u);
    for (int ch = 0; ch < 2; ++ch) ExpectSameSamples(written.channels[ch], original.channels[ch], c.tolerance);
  }
}

TEST(AVCFFAudioToAVAudioFileBridge, OmittedTracksAndIma4AndBadSources) {
  TemporaryFolder folder;
  std::string source = folder.file("two.mov");
  ASSERT_TRUE(RunFFmpeg({"-f",   "lavfi", "-i",   "testsrc=size=64x64:rate=25:duration=0.5",
                         "-f",   "lavfi", "-i",   "sine=sample_rate=48000:d=0.5",
                         "-f",   "lavfi", "-i",   "sine=frequency=300:sample_rate=48000:d=0.5",
                         "-map", "0",     "-map", "1",
                         "-map", "2",     "-c:v", "mjpeg",
                         "-c:a", "aac",   source}));
  // With 2 in the omission list, the file that the call below names two-2.wav is left out, and the
  // remaining one keeps its number.
  auto urls = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
      platform::URL::fileURLWithPath(source), folder.path(), {2}, nullptr);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(Name(urls[0]), "two-1.wav");
  // The folder already holds two-1.wav from the first call, so this also shows that an existing
  // file of that name does not stop the extraction.
  auto both = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
      platform::URL::fileURLWithPath(source), folder.path(), nullptr);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(Name(both[1]), "two-2.wav");

  // IMA4 samples come from the side file: the bridge's file holds none.
  std::string ima = folder.file("ima.mov");
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100:d=0.5", "-ac", "2", "-c:a", "adpcm_ima_qt", ima}));
  auto imaUrls = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
      platform::URL::fileURLWithPath(ima), folder.path(), nullptr);
  ASSERT_EQ(imaUrls.size(), 1u);
  EXPECT_EQ(Name(imaUrls[0]), "ima-0.aiff");
  // The size of an AIFF file without samples: 12 bytes of FORM header, 26 of COMM chunk and 16 of
  // SSND chunk header make 54.
  EXPECT_EQ(std::filesystem::file_size(imaUrls[0].path()), 54u);

  std::string garbage = folder.file("garbage.mov");
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(garbage, 2048));
  EXPECT_TRUE(AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
                  platform::URL::fileURLWithPath(garbage), folder.path(), nullptr)
                  .empty());
}

TEST(AVCFFAudioToAVAudioChannelFilesBridge, WritesOneFloatFilePerChannelNumberedFromTheLastStream) {
  TemporaryFolder folder;
  std::string source = folder.file("two.mov");
  // Stream 1: 16-bit stereo with full-scale samples; stream 2: planar float stereo.
  ASSERT_TRUE(RunFFmpeg({"-f",     "lavfi",     "-i",     "aevalsrc=1|-1:s=48000:d=0.2",
                         "-f",     "lavfi",     "-i",     "aevalsrc=0.5*sin(2*PI*440*t)|0.25:s=48000:d=0.2",
                         "-f",     "lavfi",     "-i",     "testsrc=size=64x64:rate=25:duration=0.2",
                         "-map",   "2",         "-map",   "0",
                         "-map",   "1",         "-c:v",   "mjpeg",
                         "-c:a:0", "pcm_s16le", "-c:a:1", "aac",
                         source}));
  // The test owns this context and passes a raw pointer, so the context has to outlive the queued
  // work; the wait below sees to that.
  auto input = platform::ffmpeg::OpenInputFile(source, nullptr);
  ASSERT_NE(input, nullptr);
  auto queue = platform::DispatchQueue::serial("channel extraction");
  platform::DispatchGroup done;
  std::vector<platform::URL> urls;
  int calls = 0;
  // Entered before the work starts, so that the wait cannot find an empty group and return at
  // once.
  done.enter();
  AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromAVFormatContext(
      input.get(), folder.path(), queue, [&](const std::vector<platform::URL>& list, bool failed) {
        // The results are stored before leave(), which releases the waiting thread that reads
        // them.
        urls = list;
        ++calls;
        EXPECT_FALSE(failed);
        done.leave();
      });
  ASSERT_TRUE(done.wait(30.0));
  EXPECT_EQ(calls, 1);
  std::vector<std::string> names;
  for (auto& url : urls) names.push_back(Name(url));
  // Names carry a running file number and then the stream index. Numbering starts at the last
  // stream, so stream 2 gets 0 and 1 and stream 1 gets 2 and 3, yet the list itself runs in stream
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"audioFile-2-1.wav", "audioFile-3-1.wav", "audioFile-0-2.wav",
                                             "audioFile-1-2.wav"}));
  DecodedAudio left = Decode(urls[0].path());
  DecodedAudio right = Decode(urls[1].path());
  EXPECT_EQ(left.codec, AV_CODEC_ID_PCM_F32LE);
  ASSERT_EQ(left.channels.size(), 1u);
  // 0.2 seconds at 48000 samples per second.
  ASSERT_EQ(left.channels[0].size(), 9600u);
  // The 16-bit stream is checked against constants because the bridge divides by 32767 while
  // Decode's converter divides by 32768, so a comparison with the decoded source would be slightly
  // off.
  EXPECT_EQ(left.channels[0][100], 1.0);                          // 32767 / 32767
  EXPECT_NEAR(right.channels[0][100], -32768.0 / 32767.0, 1e-7);  // about -1.00003
  // Counted among audio streams only, so 1 is the AAC stream at index 2 of the file.
  DecodedAudio original = Decode(source, 1);
  ExpectSameSamples(Decode(urls[2].path()).channels[0], original.channels[0], 0);
  ExpectSameSamples(Decode(urls[3].path()).channels[0], original.channels[1], 0);

  // The URL form names the files by the source and reports an unreadable one with an empty list.
  std::vector<platform::URL> missing{platform::URL::fileURLWithPath("/x")};
  AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromMultipMediaFileAtURL(
      platform::URL::fileURLWithPath(folder.file("none.mov")), folder.path(), nullptr,
      [&](const std::vector<platform::URL>& list, bool) { missing = list; });
  EXPECT_TRUE(missing.empty());
}

TEST(AVCFFAudioToAVAudioChannelFilesBridge, DiagnosticWritesFloatAndSixteenBitChannelFilesOfTheSameSamples) {
  TemporaryFolder folder;
  std::string source = folder.file("tone.wav");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=48000:d=0.3", "-c:a",
                         "pcm_s16le", source}));
  auto result = AVCFFAudioToAVAudioChannelFilesBridge::temp(platform::URL::fileURLWithPath(source), 30.0);
  ASSERT_FALSE(result.folder.empty());
  EXPECT_TRUE(std::filesystem::is_directory(result.folder));
  EXPECT_EQ(std::filesystem::path(result.folder).parent_path(), std::filesystem::temp_directory_path());
  EXPECT_TRUE(result.extracted);
  std::vector<std::string> names;
  for (auto& url : result.floatFiles) names.push_back(Name(url));
  for (auto& url : result.aiffFiles) names.push_back(Name(url));
  // Here the first number is the channel and the second the stream index, which is 0 for a plain
  // WAV file.
  EXPECT_EQ(names, (std::vector<std::string>{"tone-0-0.wav", "tone-1-0.wav", "tone-0-0.aiff", "tone-1-0.aiff"}));
  DecodedAudio original = Decode(source);
  ASSERT_EQ(original.channels.size(), 2u);
  ASSERT_EQ(result.aiffFiles.size(), 2u);
  ASSERT_EQ(result.floatFiles.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    DecodedAudio aiff = Decode(result.aiffFiles[c].path());
    EXPECT_EQ(aiff.codec, AV_CODEC_ID_PCM_S16BE);
    EXPECT_EQ(aiff.sampleRate, 48000);
    ASSERT_EQ(aiff.channels.size(), 1u);
    ExpectSameSamples(aiff.channels[0], original.channels[c], 0);
    DecodedAudio floats = Decode(result.floatFiles[c].path());
    ASSERT_EQ(floats.channels.size(), 1u);
    // Looser than the 16-bit comparison because of the scale of 32767: a sample of 16384 becomes
    // 0.500015 instead of 0.5, a difference of about 1.5e-5.
    ExpectSameSamples(floats.channels[0], original.channels[c], 1e-4);
  }
  // The folder lies in the system's temporary directory, outside the TemporaryFolder, so the test
  // has to delete it itself.
  std::filesystem::remove_all(result.folder);

  // An unreadable source leaves an empty folder and no files.
  auto missing = AVCFFAudioToAVAudioChannelFilesBridge::temp(platform::URL::fileURLWithPath(folder.file("no.wav")));
  // extracted is true even though nothing was read, so a caller has to look at the file lists to
  // learn whether there is any output.
  EXPECT_TRUE(missing.extracted);
  EXPECT_TRUE(missing.floatFiles.empty());
  EXPECT_TRUE(missing.aiffFiles.empty());
  EXPECT_TRUE(std::filesystem::is_empty(missing.folder));
  std::filesystem::remove_all(missing.folder);
}
