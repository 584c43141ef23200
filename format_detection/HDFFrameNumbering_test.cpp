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
    ASSERT_EQ(numbered.has_value(), c.prefix.has_value());
    if (!numbered) continue;
    EXPECT_EQ(numbered->prefix, *c.prefix);
    EXPECT_EQ(numbered->number, c.number);
    EXPECT_EQ(numbered->digits, c.digits);
  }
}

// Frames in number order, the folder's own numbering first, and one frame
// per number.
TEST(HDFFrameNumbering, TheFoldersSequenceInNumberOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"unpadded numbers",
       {"f1.dpx", "f10.dpx", "f11.dpx", "f2.dpx", "f9.dpx"},
       {"f1.dpx", "f2.dpx", "f9.dpx", "f10.dpx", "f11.dpx"}},
      {"the folder's numbering before a larger other one",
       {"OTHER_0000001.dpx", "OTHER_0000002.dpx", "OTHER_0000003.dpx", "SCAN_0000001.dpx", "SCAN_0000002.dpx"},
       {"SCAN_0000001.dpx", "SCAN_0000002.dpx"}},
      {"the largest numbering without the folder's",
       {"a.0001.dpx", "b.0001.dpx", "b.0002.dpx"},
       {"b.0001.dpx", "b.0002.dpx"}},
      {"one frame per number, written with the usual digits",
       {"SCAN_000001.dpx", "SCAN_0000001.dpx", "SCAN_0000002.dpx"},
       {"SCAN_0000001.dpx", "SCAN_0000002.dpx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HDFFolderSequenceOfNames(c.names, "SCAN"), c.frames);
  }
  EXPECT_FALSE(HDFFolderSequenceOfNames({"notes.dpx", "readme.dpx"}, "SCAN"));
}

}  // namespace
