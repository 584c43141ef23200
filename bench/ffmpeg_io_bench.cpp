// FFmpeg reading and writing against the ffmpeg command doing the same work
// in the same run:
//  - 10 s of 1080p H.264 decoded to '2vuy' platform buffers through the pull
//    reader, beside `ffmpeg` decoding the file to packed 4:2:2 (uyvy422);
//  - 250 gray 1080p pictures encoded to DNxHD in a .mov through the writer,
//    beside `ffmpeg` encoding 250 gray pictures of a colour source.
// Each item reports both times and their ratio (ours / ffmpeg); the command
// includes its start-up, which 250 pictures make small.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMMediaURLReader.h"
#include "ffmpeg_access/FFMMediaURLWriter.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/format_description.h"
#include "platform/media/four_char_code.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Puts the shared switches in front of `arguments`. With -nostdin the command leaves the
// terminal's input alone, and with -y it writes over an existing target, so later iterations can
// reuse a file name. Only an exit status of 0 gives true.
bool RunFFmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"-v", "error", "-nostdin", "-y"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return platform::RunAndCapture("/usr/bin/ffmpeg", all, std::nullopt, 600).terminationStatus == 0;
}

// Created at the first call and kept until the process exits, so the source clip and both encoded
// movies share one folder.
vardelune_testing::TemporaryFolder& Folder() {
  static vardelune_testing::TemporaryFolder folder;
  return folder;
}

// 10 s of 1080p25 H.264, made once by the ffmpeg command.
const std::string& H264Source() {
  // The lambda initialises a static, so the clip is encoded at the first call only and later calls
  // just return its path.
  static const std::string path = [] {
    const std::string file = Folder().file("source_1080p.mp4");
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10", "-c:v", "libx264", "-preset",
               "veryfast", "-pix_fmt", "yuv420p", file});
    return file;
  }();
  return path;
}

// Counts the platform buffers that the reader hands out until it returns null. A reader that
// cannot be set up gives 0, which the caller's check for 250 catches as well.
int64_t DecodeThroughPullReader(const std::string& path) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setPixelFormat(platform::FourCharCode("2vuy"));
  const platform::Dictionary options{{kAVMBufferSupplyParadigmKey, 1}};
  auto reader = FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(path), &options);
  const platform::Dictionary outputOptions{{kAVMOutputEssenceKey, essence}};
  auto outputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, &outputOptions);
  // The order matters: the empty test guards outputs[0], and the output is attached before reading
  // begins.
  if (outputs.empty() || !reader->addOutput(outputs[0]) || !reader->beginReading()) return 0;
  int64_t pictures = 0;
  // Buffers of another kind are pulled but not counted, so output in the wrong form shows as a
  // count below 250.
  while (auto buffer = outputs[0]->nextMediaBuffer())
    if (std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer)) ++pictures;
  return pictures;
}

void BM_DecodeH264To2vuyBesideFFmpeg(benchmark::State& state) {
  // Fetched before the loop, so making the clip is not part of either time.
  const std::string& source = H264Source();
  double ours = 0, theirs = 0;
  int64_t pictures = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    pictures = DecodeThroughPullReader(source);
    ours += SecondsSince(start);
    // The clock restarts here, so the two spans never overlap. The command's pictures go to
    // /dev/null, which keeps disk writing out of its time.
    start = Clock::now();
    RunFFmpeg({"-i", source, "-f", "rawvideo", "-pix_fmt", "uyvy422", "/dev/null"});
    theirs += SecondsSince(start);
  }
  // 10 s at 25 pictures per second make 250. `pictures` is assigned anew in each iteration, so
  // this is the count of the last one.
  if (pictures != 250) state.SkipWithError("the pull reader did not give 250 '2vuy' pictures");
  state.counters["ours_s"] = ours / double(state.iterations());
  state.counters["ffmpeg_s"] = theirs / double(state.iterations());
  // Ratio of the summed times: 6 s of ours against 4 s of the command's gives 1.5, meaning ours is
  // slower. The test avoids a division by zero.
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_DecodeH264To2vuyBesideFFmpeg)->Iterations(2)->Unit(benchmark::kSecond);

// Encodes 250 gray pictures and returns true if the writer holds no error after finishing. The
// input has to be added before writing begins and marked finished before the writer is.
bool EncodeDNxHDThroughWriter(const std::string& path) {
  const AVCodecID dnxhd = AV_CODEC_ID_DNXHD;
  const platform::Dictionary options{{kAVMVideoFormatKey, FFMNumberForCodecID(dnxhd)}};
  auto writer = FFMMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), &options);
  if (!writer) return false;
  auto output = FFMVideoMediaEssence::mediaEssence();
  FFMBase::populateOutputVideoEssence(output, dnxhd);
  const platform::Dictionary settings{{kAVMOutputEssenceKey, output}};
  auto input = std::static_pointer_cast<FFMMediaWriterInput>(
      writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings));
  if (!writer->addWriterInput(input) || !writer->beginWritingMedia()) return false;
  for (int i = 0; i < 250; ++i) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV422P;
    frame->width = 1920;
    frame->height = 1080;
    // Counted in the 1/25 s time base passed along with the frame below, so picture 50 stands at 2
    // s.
    frame->pts = i;
    // Allocates from the format and size set above, so those have to come first. It also chooses
    // the line sizes, which may exceed the picture width.
    av_frame_get_buffer(frame, 0);
    // 4:2:2 halves the chroma width but not its height, so all three planes have 1080 rows. The
    // value 128 is mid gray in luma and neutral in chroma.
    std::memset(frame->data[0], 128, size_t(frame->linesize[0]) * 1080);
    std::memset(frame->data[1], 128, size_t(frame->linesize[1]) * 1080);
    std::memset(frame->data[2], 128, size_t(frame->linesize[2]) * 1080);
    input->consumeMediaBuffer(FFMMediaBuffer::videoMediaBufferWithFrame(frame, AVRational{1, 25}, false));
  }
  input->markInputAsFinished();
  writer->finishMediaWritingWithCompletionHandler(nullptr);
  return !writer->error();
}

void BM_EncodeDNxHDBesideFFmpeg(benchmark::State& state) {
  double ours = 0, theirs = 0;
  bool written = true;
  for (auto _ : state) {
    auto start = Clock::now();
    // The call stands left of &&, so every iteration encodes even after a failure, while a single
    // failure keeps `written` false.
    written = EncodeDNxHDThroughWriter(Folder().file("ours.mov")) && written;
    ours += SecondsSince(start);
    start = Clock::now();
    // The colour source has no end of its own; -frames:v stops it at the 250 pictures our side
    // writes. FFmpeg's DNxHD encoder accepts only certain bit rates for a picture size, so size,
    // pixel format and -b:v have to be changed together.
    RunFFmpeg({"-f", "lavfi", "-i", "color=c=gray:size=1920x1080:rate=25", "-frames:v", "250", "-pix_fmt", "yuv422p",
               "-c:v", "dnxhd", "-b:v", "440M", Folder().file("theirs.mov")});
    theirs += SecondsSince(start);
  }
  if (!written) state.SkipWithError("the writer did not write the DNxHD file");
  state.counters["ours_s"] = ours / double(state.iterations());
  state.counters["ffmpeg_s"] = theirs / double(state.iterations());
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_EncodeDNxHDBesideFFmpeg)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
