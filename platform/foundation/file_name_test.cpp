/*
 * Runs the file name check over a table of accepted and refused names, printing the name of a case
 * that fails.
 */
#include "platform/foundation/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

using namespace std::string_literals;

TEST(IsSafeFileName, RefusesNamesThatLeaveTheirFolderOrBreakLists) {
  // The `s` suffix keeps the NUL inside its string, which a plain literal would end there. The
  // accented name covers bytes above 0x7f, which would look like control characters if compared as
  // signed values.
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"clip", true},
      {"clip.mov", true},
      {"clip..v2", true},  // another program's preferred name: dots inside are part of it
      {"..clip", true},
      {"clip..", true},
      {".hidden", true},
      {"...", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../clip", false},
      {"a/b", false},
      {"/", false},
      {"clip/", false},
      {"cl\0ip"s, false},
      {"two\nlines", false},
      {"tab\there", false},
      {"esc\x1b[2J", false},
      {"del\x7f", false},
      {"caf\xc3\xa9 \xe2\x80\x94 take 2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeFileName(c.name), c.safe) << '"' << c.name << '"';
}

}  // namespace
}  // namespace platform
