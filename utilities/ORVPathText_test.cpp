/*
 * Checks that trailing slashes are ignored when the last path component is taken, while a lone
 * slash stays a slash and an empty path stays empty.
 */
#include "utilities/ORVPathText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ORVPathTextTest, LastPathComponents) {
  const struct {
    const char* path;
    const char* last;
  } cases[] = {
      {"/Volumes/CARD/clip.mov", "clip.mov"},
      {"clip.mov", "clip.mov"},
      {"/Volumes/CARD/", "CARD"},
      {"/Volumes/CARD//", "CARD"},
      {"/", "/"},
      {"", ""},
      {"relative/folder", "folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(ORVPathText::LastPathComponent(c.path), c.last) << c.path;
}

}  // namespace
