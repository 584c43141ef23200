// BCD timecode ↔ frame-number conversion and time-range rescaling rates.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "media/time_imaging/time/AVMTimeBase.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "media/time_imaging/time/SMPTETimecode.h"

namespace {

// The low twelve bits of these codes hold the nominal frames per second: 0x01E is 30, 0x03C is 60
// and 0x019 is 25.
constexpr AVMVideoFrameRate kDropFrame2997 = 0x4301E;
constexpr AVMVideoFrameRate kDropFrame5994 = 0x14303C;
constexpr AVMVideoFrameRate kNonDrop25 = 0x70019;

void FrameNumberToBCD(benchmark::State& state, AVMVideoFrameRate code) {
  // For the 25-frame code this is 25 × 86,400 = 2,160,000.
  const uint64_t framesPerDay = (code & 0xFFF) * 86400;
  uint64_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(frame, code));
    // The step is a prime that does not divide the day's length, so every frame number comes up
    // before one repeats. At 25 frames, 2,155,000 is followed by 2,919.
    frame = (frame + 7919) % framesPerDay;  // labels across the whole day
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(FrameNumberToBCD, df2997, kDropFrame2997);
BENCHMARK_CAPTURE(FrameNumberToBCD, df5994, kDropFrame5994);
BENCHMARK_CAPTURE(FrameNumberToBCD, ndf25, kNonDrop25);

void BCDToFrameNumber(benchmark::State& state) {
  const AVMBCDTimecode word = AVMTimeCode::bcdTimecodeFromHours(13, 37, 42, 17);
  for (auto _ : state) {
    benchmark::DoNotOptimize(AVMTimeCode::timecodeFrameNumberForBCDTimecode(word, kDropFrame2997));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BCDToFrameNumber);

// The drop-frame round trip through SMPTE records: label of a frame number and back.
void SMPTERoundTrip(benchmark::State& state) {
  int64_t frame = 0;
  for (auto _ : state) {
    const platform::SMPTETime label = timecodeForFrameNumberUsingFrameQuanta(frame, 30, 0x1);
    benchmark::DoNotOptimize(frameNumberForTimecodeUsingFrameQuanta(label, 30, 0x1));
    // A drop-frame day has 30 × 86,400 = 2,592,000 nominal frames less 2 labels in 54 minutes of
    // each of 24 hours, 2,592 in all, which leaves 2,589,408.
    frame = (frame + 7919) % 2589408;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SMPTERoundTrip);

void AddFramesToBCD(benchmark::State& state) {
  const AVMBCDTimecode start = AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0);
  const auto count = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(count, start, kDropFrame2997));
  }
  state.SetItemsProcessed(state.iterations());
}
// The counts are one frame, 60 × 30 and 3,600 × 30, so a cost that grows with the count would
// show.
BENCHMARK(AddFramesToBCD)->Arg(1)->Arg(1800)->Arg(108000);

void RescaleTimeRange(benchmark::State& state) {
  // The values rarely divide evenly: in 1/600 s units the start is 123,456 × 20.02 = 2,471,589.12,
  // so rounding is part of the work.
  const AVMTimeRange range = AVMTimeRangeMake(AVMTimeBaseMake(1001, 30000), 123456, 7890123);
  const AVMSecondsPerClockTicks targets[] = {kAVMUniversalTimeBase, AVMTimeBaseMake(1, 600), AVMTimeBaseMake(1, 90000),
                                             AVMTimeBaseMake(1001, 24000)};
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AVMTimeRangeScaledToTimeBase(range, targets[next]));
    // The 4 is the number of targets above and must change with them.
    next = (next + 1) % 4;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RescaleTimeRange);

}  // namespace

BENCHMARK_MAIN();
