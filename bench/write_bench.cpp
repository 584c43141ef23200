// Encoding 250 frames of 1080p '2vuy' into a QuickTime movie through the
// platform writer input (compression-session encoder), in ProRes 422 HQ and
// H.264, beside the ffmpeg command doing the same encode from the same
// pictures in the same run. Prints our time over ffmpeg's for each codec.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/write/AVMFoundationMediaURLWriter.h"
#include "media/assets_io/write/AVMFoundationMediaWriterInput.h"
#include "platform/process/process.h"

namespace {

// Two benchmarks, one for the writer input and one for the ffmpeg command, run once per codec and
// leave their mean seconds in two maps keyed by the codec string. After the runs, main joins the
// maps on that key, prints the ratios and deletes the scratch files. Both sides draw on one set of
// generated pictures, built on first use and called for before timing starts. kFrames must stay a
// multiple of kDistinctPictures, because ffmpeg repeats the raw file a whole number of times.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 250, kDistinctPictures = 25;

std::map<std::string, double> ourSeconds, ffmpegSeconds;

std::string scratchFolder() {
  static const std::string folder = [] {
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/write_bench.XXXXXX";
    // mkdtemp fills in the X characters in place, so it needs a writable buffer. The static makes
    // this happen once, and later calls return the same folder.
    const char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

// Moving gradients, so that the encoders have real work.
const std::vector<platform::PixelBufferRef>& pictures() {
  static const std::vector<platform::PixelBufferRef> all = [] {
    std::vector<platform::PixelBufferRef> made;
    for (int n = 0; n < kDistinctPictures; ++n) {
      auto picture = platform::PixelBuffer::create(kWidth, kHeight, platform::FourCharCode("2vuy"));
      picture->lockBaseAddress(0);
      auto* bytes = static_cast<uint8_t*>(picture->baseAddress());
      for (int y = 0; y < kHeight; ++y) {
        // Rows are stepped by the buffer's own stride, which may be wider than the 3840 bytes of
        // pixels.
        uint8_t* row = bytes + y * picture->bytesPerRow();
        for (int x = 0; x < kWidth; ++x) {
          // In '2vuy' the even bytes are chroma and the odd ones luma. Chroma stays within 64 to
          // 191 and luma within 16 to 234, inside video range. At x=1919, y=1079, n=24 they are 64
          // + 551 % 128 = 103 and 16 + 3190 % 219 = 140.
          row[2 * x] = static_cast<uint8_t>(64 + (x / 4 + n * 3) % 128);
          row[2 * x + 1] = static_cast<uint8_t>(16 + (x + y + n * 8) % 219);
        }
      }
      picture->unlockBaseAddress(0);
      made.push_back(picture);
    }
    return made;
  }();
  return all;
}

// The same pictures as one raw uyvy422 file for ffmpeg, looped to 250 frames.
const std::string& rawPictures() {
  static const std::string path = [] {
    const std::string file = scratchFolder() + "/pictures.uyvy";
    std::ofstream out(file, std::ios::binary);
    for (const auto& picture : pictures()) {
      picture->lockBaseAddress(platform::kPixelBufferLockReadOnly);
      const auto* bytes = static_cast<const char*>(picture->baseAddress());
      // Raw video has no row padding, so only the 3840 pixel bytes of each row are written. The
      // file comes to 25 * 3840 * 1080 = 103,680,000 bytes.
      for (int y = 0; y < kHeight; ++y) out.write(bytes + y * picture->bytesPerRow(), kWidth * 2);
      picture->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
    }
    return file;
  }();
  return path;
}

bool encodeThroughWriterInput(const std::string& codec, const std::string& path) {
  // Each iteration writes to the same path, so the movie left by the one before goes first.
  std::remove(path.c_str());
  auto writer = AVMFoundationMediaURLWriter::mediaWriterWithURL(platform::URL::fileURLWithPath(path), nullptr);
  if (!writer) return false;
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setVideoCodec(codec);
  essence->setVideoCodecType(platform::FourCharCodeFromString(codec));
  essence->setDimensions(platform::Size{kWidth, kHeight});
  essence->setFrameRate(AVMFramesPerSeconds{25000, 1000, 1000});
  platform::Dictionary settings{{kAVMOutputEssenceKey, platform::Value(essence)}};
  auto input = writer->unattachedWriterInputsForMediaType(platform::kAVMediaTypeVideo, &settings);
  if (!input || !writer->addWriterInput(input) || !writer->beginWritingMedia()) return false;
  int next = 0;
  // Both start at zero, so each wait below blocks until its callback signals, which turns the
  // asynchronous writing into one call that can be timed.
  platform::DispatchSemaphore pulled(0), finished(0);
  input->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(
      [&]() -> AVMMediaBufferRef {
        // A null buffer tells the puller that the frames have run out.
        if (next == kFrames) return nullptr;
        const int i = next++;
        // Frame i starts at i/25 s and lasts 1/25 s, so the last one, 249, starts at 9.96 s and
        // the movie ends at 10 s.
        platform::SampleTimingInfo timing{platform::MediaTimeMake(1, 25), platform::MediaTimeMake(i, 25),
                                          platform::kMediaTimeInvalid};
        return AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(
            platform::SampleBuffer::createForImageBuffer(pictures()[i % kDistinctPictures], timing), true);
      },
      [&] { pulled.signal(); });
  if (!pulled.wait(600)) return false;
  // The input is closed only after the last frame has been pulled, and the movie is finished after
  // that.
  input->markInputAsFinished();
  writer->finishMediaWritingWithCompletionHandler([&] { finished.signal(); });
  if (!finished.wait(600)) return false;
  // The completion handler only says that finishing ended; the writer's error decides whether it
  // worked.
  return !writer->error();
}

// Options before -i describe the input, since a raw file has no header to give its size, format or
// rate; those after it apply to the output. The loop count is of extra passes: 250 / 25 - 1 = 9
// repeats after the first.
std::vector<std::string> ffmpegArguments(const std::string& codec, const std::string& out) {
  std::vector<std::string> arguments = {"-y",
                                        "-v",
                                        "error",
                                        "-f",
                                        "rawvideo",
                                        "-pix_fmt",
                                        "uyvy422",
                                        "-s",
                                        "1920x1080",
                                        "-r",
                                        "25",
                                        "-stream_loop",
                                        std::to_string(kFrames / kDistinctPictures - 1),
                                        "-i",
                                        rawPictures()};
  if (codec == "apch") {
    arguments.insert(arguments.end(),
                     {"-c:v", "prores_ks", "-profile:v", "3", "-vendor", "apl0", "-pix_fmt", "yuv422p10le"});
  } else {
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
  }
  arguments.insert(arguments.end(), {"-frames:v", std::to_string(kFrames), out});
  return arguments;
}

const char* codecOf(const benchmark::State& state) { return state.range(0) == 0 ? "apch" : "avc1"; }

void WriterInputEncode(benchmark::State& state) {
  const std::string codec = codecOf(state);
  // Builds the pictures before the clock starts, so that the first iteration does not pay for
  // them.
  pictures();
  const std::string out = scratchFolder() + "/ours_" + codec + ".mov";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!encodeThroughWriterInput(codec, out)) state.SkipWithError("writing failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ourSeconds[codec] = total / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(codec);
}
// Wall time is what counts, as encoding may run outside the benchmark's own thread.
BENCHMARK(WriterInputEncode)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void FFmpegCommandEncode(benchmark::State& state) {
  const std::string codec = codecOf(state);
  // Writes the raw file ahead of the timed loop; ffmpegArguments then just reuses its path.
  rawPictures();
  const std::string out = scratchFolder() + "/ffmpeg_" + codec + ".mov";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The time taken includes starting the ffmpeg process as well as the encode.
    const auto result = platform::RunAndCapture("/usr/bin/ffmpeg", ffmpegArguments(codec, out));
    if (!result.launched || result.terminationStatus != 0) state.SkipWithError("ffmpeg failed");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ffmpegSeconds[codec] = total / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(codec);
}
BENCHMARK(FFmpegCommandEncode)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [codec, ours] : ourSeconds) {
    auto theirs = ffmpegSeconds.find(codec);
    // A benchmark filter can leave a codec with only one side measured, and then there is no ratio
    // to print.
    if (theirs == ffmpegSeconds.end() || theirs->second <= 0) continue;
    std::printf("%s: writer input %.3f s, ffmpeg command %.3f s, ratio %.2f (below 1 is faster)\n", codec.c_str(), ours,
                theirs->second, ours / theirs->second);
  }
  std::remove((scratchFolder() + "/pictures.uyvy").c_str());
  for (const char* name : {"/ours_apch.mov", "/ours_avc1.mov", "/ffmpeg_apch.mov", "/ffmpeg_avc1.mov"})
    std::remove((scratchFolder() + name).c_str());
  // rmdir removes only an empty folder, so the files have to go first.
  rmdir(scratchFolder().c_str());
  return 0;
}
