/*
 * Checks the cadence arithmetic without media: the bounds derived from a ratio, the keep and skip
 * pattern of a reducer, the repeat counts of an extender and the subclass the factory picks. The
 * reducer is driven by a small loop that makes the calls in the order its counters need, and the
 * result is compared as a string of letters.
 */
#include "conversion/AVCFrameRateConverter.h"

#include <gtest/gtest.h>

#include <string>

#include "conversion/AVCMediaConversionOptions.h"

namespace {

// Runs a reducer the way the track converters do over `sourceFrames` frames
// and answers the pattern of kept (K) and skipped (S) frames.
std::string ReductionPattern(AVMRatio ratio, int sourceFrames) {
  AVCFrameRateReducer reducer;
  reducer.setFrameRetentionRatio(ratio);
  std::string pattern;
  // Index of the next source frame, advanced by both the loop and the skip function.
  int next = 0;
  auto skip = [&](int64_t count) {
    // Stops at the end of the source, even when the reducer asks for more.
    for (int64_t i = 0; i < count && next < sourceFrames; ++i, ++next) pattern += 'S';
  };
  while (next < sourceFrames) {
    // It is 0 at the start of a run, so each run begins with a kept frame.
    skip(static_cast<int64_t>(reducer.framesToByPass()));
    if (next >= sourceFrames) break;
    pattern += 'K';
    ++next;
    // Has to come before the update, which reads the count raised here.
    reducer.frameWillBeReturned();
    // The same function takes the frames left at the end of a run, so both kinds of skip land in
    // one pattern.
    reducer.updateTheFramesAccountedForWithFramesToBypassCompletionBlock(skip);
  }
  return pattern;
}

}  // namespace

TEST(AVCFrameRateConverter, BoundsOfTheRatio) {
  struct Case {
    AVMRatio ratio;
    double inverse;
    uint64_t lower, upper;
    double lowerRate, upperRate;
    uint64_t perLower;
  };
  const Case cases[] = {
      {{1, 1}, 1.0, 1, 1, 1.0, 0.0, 1}, {{4, 5}, 1.25, 1, 2, 0.75, 0.25, 4}, {{1, 2}, 2.0, 2, 2, 1.0, 0.0, 1},
      {{2, 1}, 0.5, 0, 1, 0.5, 0.5, 2}, {{0, 5}, 1.0, 1, 1, 1.0, 0.0, 1},  // a 0 term has no cadence
  };
  for (const auto& c : cases) {
    AVCFrameRateConverter converter;
    converter.setFrameRetentionRatio(c.ratio);
    SCOPED_TRACE(std::to_string(c.ratio.numerator) + "/" + std::to_string(c.ratio.denominator));
    // Exact comparison of doubles works because 1.25, 0.75, 0.25 and 0.5 have exact binary forms.
    EXPECT_EQ(converter.inverseRatio(), c.inverse);
    EXPECT_EQ(converter.lowerBound(), c.lower);
    EXPECT_EQ(converter.upperBound(), c.upper);
    EXPECT_EQ(converter.lowerBoundUsageRate(), c.lowerRate);
    EXPECT_EQ(converter.upperBoundUsageRate(), c.upperRate);
    EXPECT_EQ(converter.framesPerLowerBound(), c.perLower);
  }
}

TEST(AVCFrameRateConverter, ReducerKeepsNOfEveryDSourceFrames) {
  struct Case {
    AVMRatio ratio;
    int frames;
    const char* pattern;
  };
  // In 5/12 the lower bound is 2, so one frame is skipped between kept ones; 5 kept and 4 skipped
  // leave 3 for the end of the run. In 24/25 the lower bound is 1, so the single skip comes at the
  // end.
  const Case cases[] = {
      {{1, 2}, 4, "KSKS"},
      {{4, 5}, 12, "KKKKSKKKKSKK"},
      {{2, 5}, 10, "KSKSSKSKSS"},
      {{5, 12}, 12, "KSKSKSKSKSSS"},
      {{24, 25}, 25, "KKKKKKKKKKKKKKKKKKKKKKKKS"},
      {{1, 1}, 3, "KKK"},
      // A source that ends inside a run simply stops.
      {{2, 5}, 4, "KSKS"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReductionPattern(c.ratio, c.frames), c.pattern) << c.ratio.numerator << "/" << c.ratio.denominator;
  }
}

TEST(AVCFrameRateConverter, ExtenderRepeatsAndFactoryChoosesByDirection) {
  AVCFrameRateExtender extender;
  extender.setFrameRetentionRatio({2, 1});
  EXPECT_EQ(extender.framesPerLowerBound(), 2u);
  EXPECT_TRUE(extender.shouldDecodeTheNextFrame());
  extender.frameWillBeReturned();
  // The second output frame of the run reuses the picture decoded for the first.
  EXPECT_FALSE(extender.shouldDecodeTheNextFrame());
  extender.frameWillBeReturned();  // the run of two is complete
  EXPECT_EQ(extender.framesReturnedThisRun(), 0u);

  struct Case {
    AVMRatio ratio;
    std::vector<uint64_t> repeats;
  };
  // The lists are longer than d, so they also cover the return to the start of the cadence. For
  // 5/2 the totals due are 2 and 5, which gives 2 and then 3.
  const Case cases[] = {{{2, 1}, {2, 2, 2}}, {{5, 4}, {1, 1, 1, 2, 1, 1, 1, 2}}, {{5, 2}, {2, 3, 2, 3}}};
  for (const auto& c : cases) {
    AVCFrameRateExtender cadence;
    cadence.setFrameRetentionRatio(c.ratio);
    std::vector<uint64_t> repeats;
    for (size_t i = 0; i < c.repeats.size(); ++i) repeats.push_back(cadence.repeatCountForNextDecodedFrame());
    EXPECT_EQ(repeats, c.repeats) << c.ratio.numerator << "/" << c.ratio.denominator;
  }

  auto options = std::make_shared<AVCVideoConversionOptions>();
  options->inputFPS = {50000, 1000, 1000};
  options->outputFPS = {25000, 1000, 1000};
  auto reducer = AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(options);
  EXPECT_TRUE(std::dynamic_pointer_cast<AVCFrameRateReducer>(reducer));
  EXPECT_EQ(reducer->frameRetentionRatio(), (AVMRatio{1, 2}));
  // The options object is reused, and the factory reads it anew at each call.
  options->outputFPS = {100000, 1000, 1000};
  EXPECT_TRUE(std::dynamic_pointer_cast<AVCFrameRateExtender>(
      AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(options)));
  auto plain = AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(nullptr);
  EXPECT_FALSE(std::dynamic_pointer_cast<AVCFrameRateReducer>(plain));
  EXPECT_EQ(plain->frameRetentionRatio(), kOneToOneRatio);
  // The options ask for a higher rate by now, yet the ratio is 1/1: this factory does not read
  // them.
  EXPECT_EQ(AVCFrameRateReducer::frameRateReducerFromVideoConversionOptions(options)->frameRetentionRatio(),
            kOneToOneRatio);
}
