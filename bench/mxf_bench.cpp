// Indexing a 1 GB ARRI MXF clip on disk: the time to the first frame's
// picture span (open, then the span of frame 0) and the time to a full
// index, once from the written duration (offsets are arithmetic) and once
// by recovery of a clip whose duration was never written (every content
// package is checked with two 24-byte reads). The clips are written once
// per run by the test writer; reads go through pread as a clip reader's do.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "camera_raw/arri/mxf/arri_mxf_metadata.h"
#include "testing/media_fixtures.h"
#include "testing/mxf_test_writer.h"

namespace {

constexpr uint64_t kFrames = 152;  // 2880 × 1620 ARRIRAW frames of 7 MB: just over 1 GB

int64_t ReadFile(void* destination, uint64_t offset, uint64_t count, void* user) {
  const int fd = *static_cast<int*>(user);
  return pread(fd, destination, count, static_cast<off_t>(offset));
}

void Quiet(const char*, int) {}

const std::string& ClipPath(bool withDuration) {
  static vardelune_testing::TemporaryFolder folder;
  auto write = [](bool duration) {
    vardelune_testing::MxfTestClipOptions options;
    options.width = 2880;
    options.height = 1620;
    options.frameCount = kFrames;
    options.audioChannels = 2;
    options.writeDuration = duration;
    options.footer = duration;
    std::string path = folder.file(duration ? "clip.mxf" : "unfinished.mxf");
    if (!vardelune_testing::WriteBytesToFile(path, vardelune_testing::BuildMxfTestClip(options))) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
      path.clear();
    }
    return path;
  };
  static const std::string finished = write(true);
  static const std::string unfinished = write(false);
  return withDuration ? finished : unfinished;
}

struct OpenFile {
  int fd;
  explicit OpenFile(const std::string& path) : fd(open(path.c_str(), O_RDONLY)) {}
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

void BM_TimeToFirstFrame(benchmark::State& state) {
  mxf_log_init(0, Quiet);
  OpenFile file(ClipPath(true));
  if (file.fd < 0) return state.SkipWithError("no clip");
  for (auto _ : state) {
    int32_t status = 0;
    mxf_file_t* clip = mxf_open(ReadFile, &file.fd, &status);
    uint64_t offset = 0, size = 0;
    if (!clip || mxf_get_video_frame_span(clip, 0, &offset, &size) != MXF_OK) {
      mxf_close(clip);
      return state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(offset);
    mxf_close(clip);
  }
}
BENCHMARK(BM_TimeToFirstFrame)->Unit(benchmark::kMicrosecond);

void BM_FullIndexFromDuration(benchmark::State& state) {
  mxf_log_init(0, Quiet);
  OpenFile file(ClipPath(true));
  if (file.fd < 0) return state.SkipWithError("no clip");
  for (auto _ : state) {
    int32_t status = 0;
    mxf_file_t* clip = mxf_open(ReadFile, &file.fd, &status);
    uint64_t duration = 0;
    if (!clip || mxf_get_duration(clip, &duration) != MXF_OK) {
      mxf_close(clip);
      return state.SkipWithError("open failed");
    }
    for (uint64_t n = 0; n < duration; ++n) {
      uint64_t offset = 0, size = 0;
      mxf_get_video_frame_span(clip, n, &offset, &size);
      for (uint32_t channel = 0; channel < 2; ++channel) mxf_get_audio_frame_span(clip, n, channel, &offset, &size);
      benchmark::DoNotOptimize(offset);
    }
    mxf_close(clip);
  }
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_FullIndexFromDuration)->Unit(benchmark::kMicrosecond);

void BM_FullIndexByRecovery(benchmark::State& state) {
  mxf_log_init(0, Quiet);
  OpenFile file(ClipPath(false));
  if (file.fd < 0) return state.SkipWithError("no clip");
  for (auto _ : state) {
    int32_t status = 0;
    mxf_file_t* clip = mxf_open(ReadFile, &file.fd, &status);
    mxf_recovery_t record;
    if (!clip || status != 1 || mxf_attempt_recovery(clip, &record) != MXF_OK || record.frame_count != kFrames) {
      mxf_close(clip);
      return state.SkipWithError("recovery failed");
    }
    mxf_close(clip);
  }
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_FullIndexByRecovery)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
