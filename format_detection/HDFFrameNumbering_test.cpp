/*
 * Checks how names are read as numbers, how a folder's sequence is chosen and filled, and how
 * missing runs are worded. The first two tests walk tables whose rows are traced on failure; the
 * others state their inputs inline.
 */
#include "format_detection/HDFFrameNumbering.h"

#include <gtest/gtest.h>

namespace {

TEST(HDFFrameNumbering, NamesGiveTheirPrefixAndNumber) {
  struct Case {
    const char* name;
    std::optional<std::string> prefix;
    uint64_t number;
    size_t digits;
  };
  // Only the digits at the very end count: "take2_v3" keeps its 2 in the prefix.
  const Case cases[] = {
      {"A001_0000051.dpx", "A001_", 51, 7},
      {"NAME.0000007.dpx", "NAME.", 7, 7},
      {"shot0010.dpx", "shot", 10, 4},
      {"0042.png", "", 42, 4},
      {"f9.tif", "f", 9, 1},
      {"take2_v3.dpx", "take2_v", 3, 1},
      {"notes.dpx", std::nullopt, 0, 0},
      {"1234567890123456.dpx", std::nullopt, 0, 0},  // more digits than a frame count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto numbered = HDFNumberedNameOf(c.name);
    // A mismatch ends the test here, so neither optional is read while empty.
    ASSERT_EQ(numbered.has_value(), c.prefix.has_value());
    if (!numbered) continue;
    EXPECT_EQ(numbered->prefix, *c.prefix);
    EXPECT_EQ(numbered->number, c.number);
    EXPECT_EQ(numbered->digits, c.digits);
  }
}

// Frames in number order, the folder's own numbering first, one frame per
// number, and a missing number holding the frame before it.
TEST(HDFFrameNumbering, TheFoldersSequenceInNumberOrderWithItsGapsHeld) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> frames;
    std::vector<HDFMissingFrames> missing;
  };
  // In the first row six frames have five missing numbers, 4 to 6 and 8 to 9, so the gaps are
  // filled and eleven names come out. In the fourth row the width 7 occurs twice and 6 once, so
  // the second name takes number 1 from the first.
  const Case cases[] = {
      {"unpadded numbers",
       {"f1.dpx", "f10.dpx", "f11.dpx", "f2.dpx", "f3.dpx", "f7.dpx"},
       {"f1.dpx", "f2.dpx", "f3.dpx", "f3.dpx", "f3.dpx", "f3.dpx", "f7.dpx", "f7.dpx", "f7.dpx", "f10.dpx", "f11.dpx"},
       {{4, 6}, {8, 9}}},
      {"the folder's numbering before a larger other one",
       {"OTHER_0000001.dpx", "OTHER_0000002.dpx", "OTHER_0000003.dpx", "SCAN_0000001.dpx", "SCAN_0000002.dpx"},
       {"SCAN_0000001.dpx", "SCAN_0000002.dpx"},
       {}},
      {"the largest numbering without the folder's",
       {"a.0001.dpx", "b.0001.dpx", "b.0002.dpx"},
       {"b.0001.dpx", "b.0002.dpx"},
       {}},
      {"one frame per number, written with the usual digits",
       {"SCAN_000001.dpx", "SCAN_0000001.dpx", "SCAN_0000002.dpx"},
       {"SCAN_0000001.dpx", "SCAN_0000002.dpx"},
       {}},
      {"one missing frame",
       {"SCAN_0049.dpx", "SCAN_0050.dpx", "SCAN_0052.dpx"},
       {"SCAN_0049.dpx", "SCAN_0050.dpx", "SCAN_0050.dpx", "SCAN_0052.dpx"},
       {{51, 51}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row is read as the content of folder "SCAN"; rows without that prefix fall back to the
    // largest group.
    const auto sequence = HDFFolderSequenceOfNames(c.names, "SCAN");
    ASSERT_TRUE(sequence);
    EXPECT_EQ(sequence->names, c.frames);
    EXPECT_EQ(sequence->missing, c.missing);
    EXPECT_TRUE(sequence->gapsHeld);
  }
  // Names without a number form no group, so the result is nullopt and not a sequence without
  // frames.
  EXPECT_FALSE(HDFFolderSequenceOfNames({"notes.dpx", "readme.dpx"}, "SCAN"));
}

// A sequence missing more frames than it holds is not padded out: its
// frames stay as they are, and the gap is reported as not held.
TEST(HDFFrameNumbering, GapsLargerThanTheSequenceAreNotHeld) {
  // Three frames stand against 9999996 missing ones. The prefix "s_" matches the folder "s" once
  // its separator is dropped.
  const auto sequence = HDFFolderSequenceOfNames({"s_0001.dpx", "s_0002.dpx", "s_9999999.dpx"}, "s");
  ASSERT_TRUE(sequence);
  EXPECT_FALSE(sequence->gapsHeld);
  EXPECT_EQ(sequence->names, (std::vector<std::string>{"s_0001.dpx", "s_0002.dpx", "s_9999999.dpx"}));
  EXPECT_EQ(sequence->missing, (std::vector<HDFMissingFrames>{{3, 9999998}}));
  EXPECT_EQ(sequence->framesPresent, 3u);
}

TEST(HDFFrameNumbering, MissingFramesAsTheLogNamesThem) {
  EXPECT_EQ(HDFMissingFramesText({{51, 51}}), "51");
  EXPECT_EQ(HDFMissingFramesText({{3, 8}, {75, 75}}), "3-8, 75");
  std::vector<HDFMissingFrames> many;
  // Ten runs of one number each, two past the eight that are named; the first also checks that 0
  // is printed.
  for (uint64_t i = 0; i < 10; ++i) many.push_back({i * 10, i * 10});
  EXPECT_EQ(HDFMissingFramesText(many), "0, 10, 20, 30, 40, 50, 60, 70 and 2 more runs");
}

}  // namespace
