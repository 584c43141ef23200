// Decode-and-convert and encode throughput of the platform media layer over
// 250 frames of 1080p, each beside the ffmpeg command doing the same work on
// the same file (enough frames that its start-up hardly counts) and, for
// decoding, beside libavcodec + libswscale doing it in this process. The
// ratios are printed at the end (below 1 means the media layer is faster).
// This program links the platform layer alone: no pixel converter of the
// system is registered, so pictures go through libswscale (read_bench
// measures the reader with the system's converter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/media/asset_reader.h"
#include "platform/media/compression_session.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

// The frame count is relied on beyond this line: the source movie gets this many frames, each
// in-process benchmark checks that it got them all, and the throughput is worked out from it. It
// must stay a multiple of kDistinctPictures, since ffmpeg replays the raw file a whole number of
// times. The size and count are also written out in the ffmpeg encoder's "1920x1080" and in the
// titles of the ratios, which must be changed along with them.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 250;
// The encoders get kFrames frames cycling through this many distinct pictures
// (250 pictures of 1080p '2vuy' would take a gigabyte).
constexpr int kDistinctPictures = 25;

// The folder has to be declared first, because the initializers of both paths call it and members
// are built in order of declaration.
struct Files {
  vardelune_testing::TemporaryFolder folder;
  std::string movie = folder.file("source-1080p.mov");
  std::string raw = folder.file("source-1080p.uyvy");
  bool ready = false;

  Files() {
    vardelune_testing::TestMovieOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.frameCount = kFrames;
    options.audioEncoder.clear();
    std::string error;
    if (!vardelune_testing::WriteTestMovie(movie, options, &error)) {
      std::fprintf(stderr, "cannot make the benchmark movie: %s\n", error.c_str());
      return;
    }
    // The same pictures as raw '2vuy' for the encoders.
    auto result = RunAndCapture("/usr/bin/ffmpeg",
                                {"-v", "error", "-y", "-i", movie, "-frames:v", std::to_string(kDistinctPictures), "-f",
                                 "rawvideo", "-pix_fmt", "uyvy422", raw});
    // Set only once both the movie and the raw pictures exist. Each benchmark checks it and skips
    // itself with an error otherwise, even a decoder that needs only the movie.
    ready = result.terminationStatus == 0;
  }
};

// The files are made on the first call and shared from then on. Benchmarks call this before their
// timed loop, so making the media is in nobody's time.
Files& SharedFiles() {
  static Files files;
  return files;
}

// Times the whole command, process start and file reading included, and hands that to the library
// as the iteration's time. A failed run ends the benchmark with an error, so it yields no ratio.
void RunFfmpeg(benchmark::State& state, const std::vector<std::string>& arguments) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = RunAndCapture("/usr/bin/ffmpeg", arguments);
    const auto end = std::chrono::steady_clock::now();
    if (result.terminationStatus != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  // Each iteration handles kFrames frames, so three iterations count 750 items and the library's
  // rate reads as frames per second.
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_DecodeH264To2vuy(benchmark::State& state) {
  Files& files = SharedFiles();
  if (!files.ready) return state.SkipWithError("no movie");
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(files.movie));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The reader and its output are made anew in each iteration and their set-up is timed; the
    // asset object is created once, outside the loop.
    auto reader = AssetReader::assetReaderWithAsset(asset);
    auto output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(
        asset->tracksWithMediaType(kAVMediaTypeVideo)[0],
        Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}});
    reader->addOutput(output);
    reader->startReading();
    int frames = 0;
    while (auto sample = output->copyNextSampleBuffer()) {
      benchmark::DoNotOptimize(sample->imageBuffer()->baseAddress());
      ++frames;
    }
    // A null sample ends the loop above whatever the cause, so the count is what tells a full
    // decode from one that stopped early and would look fast.
    if (frames != kFrames) return state.SkipWithError("wrong frame count");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_FfmpegDecodeH264To2vuy(benchmark::State& state) {
  Files& files = SharedFiles();
  if (!files.ready) return state.SkipWithError("no movie");
  // The explicit pixel format makes ffmpeg convert as the media layer does, and writing to
  // /dev/null keeps the disk's writing speed out of the result.
  RunFfmpeg(state,
            {"-v", "error", "-nostdin", "-i", files.movie, "-f", "rawvideo", "-pix_fmt", "uyvy422", "-y", "/dev/null"});
}

void BM_LibavcodecAndSwscaleTo2vuy(benchmark::State& state) {
  Files& files = SharedFiles();
  if (!files.ready) return state.SkipWithError("no movie");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (vardelune_testing::DecodeTo2vuyDirectly(files.movie) != kFrames)
      return state.SkipWithError("wrong frame count");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_EncodeProRes422HQFrom2vuy(benchmark::State& state) {
  Files& files = SharedFiles();
  if (!files.ready) return state.SkipWithError("no movie");
  std::ifstream in(files.raw, std::ios::binary);
  // '2vuy' takes two bytes per pixel: 1920 x 1080 x 2 = 4,147,200 bytes a picture, or about 104 MB
  // for the 25 held in memory. They are loaded before the timed loop, so reading them is not
  // counted here.
  const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 2;
  std::vector<PixelBufferRef> pictures;
  for (int i = 0; i < kDistinctPictures; ++i) {
    auto buffer = PixelBuffer::create(kWidth, kHeight, FourCharCode("2vuy"));
    std::vector<char> bytes(frameBytes);
    in.read(bytes.data(), static_cast<std::streamsize>(frameBytes));
    buffer->lockBaseAddress(0);
    // Copied row by row because the buffer's rows may be padded, while the file's are packed at
    // 3,840 bytes. Row 2, for example, starts at byte 7,680 of the file's picture but at twice
    // bytesPerRow() in the buffer.
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(static_cast<char*>(buffer->baseAddress()) + static_cast<size_t>(y) * buffer->bytesPerRow(),
                  bytes.data() + static_cast<size_t>(y) * kWidth * 2, static_cast<size_t>(kWidth) * 2);
    buffer->unlockBaseAddress(0);
    pictures.push_back(buffer);
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    int frames = 0;
    // The callback holds references to this iteration's two counters, so they are declared before
    // the session and outlive it. The count rises on each call, the bytes only when a sample came.
    auto session = CompressionSession::create(kWidth, kHeight, FourCharCode("apch"), {},
                                              [&](void*, int, uint32_t, SampleBufferRef sample) {
                                                if (sample) bytes += sample->dataBuffer().size();
                                                ++frames;
                                              });
    // Frame 27 reuses picture 2 and is stamped 27/25, or 1.08 seconds.
    for (int i = 0; i < kFrames; ++i)
      session->encodeFrame(pictures[static_cast<size_t>(i % kDistinctPictures)], MediaTimeMake(i, 25),
                           MediaTimeMake(1, 25), nullptr);
    // Has to come before the count and the clock are read, so that frames still inside the encoder
    // are finished and timed too.
    session->completeFrames();
    benchmark::DoNotOptimize(bytes);
    if (frames != kFrames) return state.SkipWithError("frames lost");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_FfmpegEncodeProRes422HQFrom2vuy(benchmark::State& state) {
  Files& files = SharedFiles();
  if (!files.ready) return state.SkipWithError("no movie");
  // The loop option counts extra plays: 250 / 25 - 1 = 9, so the 25 pictures are read ten times.
  // Format, size and rate stand before the input because raw video has no header to give them.
  // Profile 3 is ProRes 422 HQ, matching 'apch' above, and the null output discards the result.
  RunFfmpeg(state, {"-v",
                    "error",
                    "-nostdin",
                    "-stream_loop",
                    std::to_string(kFrames / kDistinctPictures - 1),
                    "-f",
                    "rawvideo",
                    "-pix_fmt",
                    "uyvy422",
                    "-s",
                    "1920x1080",
                    "-r",
                    "25",
                    "-i",
                    files.raw,
                    "-c:v",
                    "prores_ks",
                    "-profile:v",
                    "3",
                    "-f",
                    "null",
                    "-"});
}

// Manual time makes the library use what SetIterationTime was given. Both this and the three
// iterations become part of the benchmark's reported name, which RatioReporter looks up literally;
// change either here and the ratio silently disappears unless the names there follow.
BENCHMARK(BM_DecodeH264To2vuy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegDecodeH264To2vuy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LibavcodecAndSwscaleTo2vuy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EncodeProRes422HQFrom2vuy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegEncodeProRes422HQFrom2vuy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Called as results come in, so the times build up in the map until Finalize. Failed runs are
  // left out, and the base class still prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("decode 250 frames of H.264 1080p to 2vuy", "BM_DecodeH264To2vuy/iterations:3/manual_time",
          "BM_FfmpegDecodeH264To2vuy/iterations:3/manual_time", "ffmpeg command");
    Ratio("decode 250 frames of H.264 1080p to 2vuy", "BM_DecodeH264To2vuy/iterations:3/manual_time",
          "BM_LibavcodecAndSwscaleTo2vuy/iterations:3/manual_time", "libavcodec + libswscale in process");
    Ratio("encode 250 frames of 1080p 2vuy to ProRes 422 HQ", "BM_EncodeProRes422HQFrom2vuy/iterations:3/manual_time",
          "BM_FfmpegEncodeProRes422HQFrom2vuy/iterations:3/manual_time", "ffmpeg command");
  }

 private:
  // Prints nothing when either time is missing, as after an error or when a filter left one
  // benchmark out. All the benchmarks report in milliseconds, so the unit cancels: 500 against 625
  // gives 0.80, the media layer being faster.
  void Ratio(const char* what, const std::string& ours, const std::string& theirs, const char* baseline) {
    if (!times_.count(ours) || !times_.count(theirs) || times_[theirs] <= 0) return;
    std::printf("%s: media layer / %s = %.2f\n", what, baseline, times_[ours] / times_[theirs]);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // Passing the reporter puts it in place of the default console output; the ratios follow once
  // the last benchmark has run.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
