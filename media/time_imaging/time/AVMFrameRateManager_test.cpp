/*
 * Checks the usage counts that turn one frame rate into another, first as literal cycles for
 * common pairs of rates, then as a running total over many frames. Managers come from the factory,
 * which returns null when no conversion is needed, so a test asserts the pointer before it steps.
 * Stepping changes the manager, so the order of the calls within a test matters.
 */
#include "media/time_imaging/time/AVMFrameRateManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr AVMFramesPerSeconds k23976{24000, 1000, 1001};
constexpr AVMFramesPerSeconds k24{24000, 1000, 1000};
constexpr AVMFramesPerSeconds k25{25000, 1000, 1000};
constexpr AVMFramesPerSeconds k2997{30000, 1000, 1001};
constexpr AVMFramesPerSeconds k30{30000, 1000, 1000};
constexpr AVMFramesPerSeconds k50{50000, 1000, 1000};
constexpr AVMFramesPerSeconds k5994{60000, 1000, 1001};
constexpr AVMFramesPerSeconds k60{60000, 1000, 1000};

// Advances the manager by one full cycle. It has to start at block index 0 for the counts to line
// up with the positions, and it leaves the index at 0 again.
std::vector<int64_t> cycleOf(AVMFrameRateManager& manager) {
  std::vector<int64_t> counts;
  const uint64_t length = manager.framesReadToSuppliedRatio().denominator;
  for (uint64_t i = 0; i < length; ++i) counts.push_back(manager.usageRateForNewlyReadFrame());
  return counts;
}

TEST(AVMFrameRateManager, CyclesOfTheCommonConversions) {
  struct Case {
    AVMFramesPerSeconds in, out;
    AVMRatio ratio;
    std::vector<int64_t> counts;
  };
  // 24 to 25 needs one extra frame in 24. floor((i + 1) × 25 / 24) first gains a second frame at i
  // = 23, so the repeat falls on the last position.
  std::vector<int64_t> oneRepeatIn24(23, 1);
  oneRepeatIn24.push_back(2);
  const Case cases[] = {
      {k24, k30, {5, 4}, {1, 1, 1, 2}},
      {k23976, k2997, {5, 4}, {1, 1, 1, 2}},
      {k25, k30, {6, 5}, {1, 1, 1, 1, 2}},
      {k24, k25, {25, 24}, oneRepeatIn24},
      {k30, k60, {2, 1}, {2}},
      {k25, k50, {2, 1}, {2}},
      {k24, k60, {5, 2}, {2, 3}},
      {k2997, k25, {5, 6}, {0, 1, 1, 1, 1, 1}},
      {k30, k25, {5, 6}, {0, 1, 1, 1, 1, 1}},
      {k30, k24, {4, 5}, {0, 1, 1, 1, 1}},
      {k50, k25, {1, 2}, {0, 1}},
      {k60, k30, {1, 2}, {0, 1}},
      {k60, k24, {2, 5}, {0, 0, 1, 0, 1}},
      {k50, k30, {3, 5}, {0, 1, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    auto manager = AVMFrameRateManager::frameRateConverterWithInputFrameRate(c.in, c.out);
    ASSERT_TRUE(manager) << c.in.frames << "→" << c.out.frames;
    EXPECT_EQ(manager->framesReadToSuppliedRatio(), c.ratio);
    EXPECT_EQ(cycleOf(*manager), c.counts) << c.in.frames << "→" << c.out.frames;
    EXPECT_EQ(manager->blockIndex(), 0u);
  }
}

TEST(AVMFrameRateManager, NoConversionBetweenEqualIntegralRates) {
  EXPECT_FALSE(AVMFrameRateManager::frameRateConverterWithInputFrameRate(k25, k25));
  // Both records hold 30000 frames in 1000 real seconds and differ only in nominal seconds, which
  // the ratio leaves out.
  EXPECT_FALSE(AVMFrameRateManager::frameRateConverterWithInputFrameRate(k2997, k30));
  EXPECT_FALSE(AVMFrameRateManager::frameRateConverterWithInputFrameRate(kInvalidFramesPerSeconds, k30));
}

TEST(AVMFrameRateManager, SteppingThroughTheCycle) {
  auto manager = AVMFrameRateManager::frameRateConverterWithInputFrameRate(k24, k30);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->framesYetToBeAccountedForThisCycle(), 5);
  std::vector<int64_t> counts;
  for (int i = 0; i < 8; ++i) {
    // One frame has been read by now, so the counts 1, 1 and 2 remain.
    if (i == 1) {
      EXPECT_EQ(manager->framesYetToBeAccountedForThisCycle(), 4);
    }
    // Two peeks in a row must agree, because only the call for a newly read frame moves the index.
    EXPECT_EQ(manager->usageRateForCurrentFrame(), manager->usageRateForCurrentFrame());
    counts.push_back(manager->usageRateForNewlyReadFrame());
  }
  EXPECT_EQ(counts, (std::vector<int64_t>{1, 1, 1, 2, 1, 1, 1, 2}));
  // Eight frames are two cycles of four: the index has wrapped to 0 while the total of frames read
  // keeps growing.
  EXPECT_EQ(manager->blockIndex(), 0u);
  EXPECT_EQ(manager->framesRead(), 8u);
  // Index 7 lies past the last position, 3, so the sum has nothing to add.
  manager->setBlockIndex(7);
  EXPECT_EQ(manager->framesYetToBeAccountedForThisCycle(), 0);

  AVMFrameRateManager plain;
  EXPECT_EQ(plain.usageRateForNewlyReadFrame(), 0);
  EXPECT_EQ(plain.usageRateForCurrentFrame(), 0);
  EXPECT_EQ(plain.framesReadToSuppliedRatio(), kOneToOneRatio);
  EXPECT_EQ(plain.frameUsageRegistry(), nullptr);
}

// Over 10,000 input frames the frames supplied never stray a whole frame from
// the exact ratio, and every cycle supplies exactly n frames with no negative
// count (drops are 0, passes 1).
TEST(AVMFrameRateManager, SuppliedCountFollowsTheExactRatio) {
  struct Case {
    AVMFramesPerSeconds in, out;
  };
  const Case cases[] = {
      {k24, k25},
      {k25, k24},
      {k30, k25},
      {k60, k24},
      {k50, k30},
      {k5994, k2997},
      {k23976, k2997},
      {k23976, k5994},
      {k5994, k23976},
      {k24, k60},
      {{120000, 1000, 1000}, k25},
      {k25, {997000, 1000, 1000}},
  };
  for (const auto& c : cases) {
    auto manager = AVMFrameRateManager::frameRateConverterWithInputFrameRate(c.in, c.out);
    ASSERT_TRUE(manager);
    const AVMRatio ratio = manager->framesReadToSuppliedRatio();
    // Frames alone give the rate ratio here because the records in the table all have 1000 real
    // seconds.
    const double exact = static_cast<double>(c.out.frames) / static_cast<double>(c.in.frames);
    EXPECT_DOUBLE_EQ(static_cast<double>(ratio.numerator) / static_cast<double>(ratio.denominator), exact);
    int64_t supplied = 0, suppliedThisCycle = 0;
    for (uint64_t frame = 1; frame <= 10000; ++frame) {
      const int64_t usage = manager->usageRateForNewlyReadFrame();
      ASSERT_GE(usage, 0);
      if (ratio.numerator < ratio.denominator) {
        ASSERT_LE(usage, 1);
      }
      supplied += usage;
      suppliedThisCycle += usage;
      // The total is floor(frame × n / d), so it trails the exact value by less than one frame. At
      // 5/6, four frames supply 3 against 3.33.
      ASSERT_LT(std::fabs(static_cast<double>(supplied) - static_cast<double>(frame) * exact), 1.0)
          << c.in.frames << "→" << c.out.frames << " after " << frame << " frames";
      if (frame % ratio.denominator == 0) {
        ASSERT_EQ(suppliedThisCycle, static_cast<int64_t>(ratio.numerator));
        suppliedThisCycle = 0;
      }
    }
  }
}

}  // namespace
