/*
 * Checks file URLs through their text alone: paths go in, and the parts, derived URLs and encoded
 * forms are compared with literal results. The named paths need not exist, since no test opens a
 * file; only the relative-path test depends on the process, through its current directory.
 */
#include "platform/foundation/url.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace platform {
namespace {

TEST(URLTest, PathPartsOfFileURLs) {
  struct Case {
    const char* input;
    const char* path;
    const char* last;
    const char* extension;
    const char* parent;
  };
  // The third row covers the clean-up and the hidden-file rule together: "c" and ".." cancel out,
  // and the leading dot of ".hidden" starts no extension. The root row expects the root to be its
  // own parent.
  const Case cases[] = {
      {"/a/b/clip.mov", "/a/b/clip.mov", "clip.mov", "mov", "/a/b"},
      {"/a/b/archive.tar.gz", "/a/b/archive.tar.gz", "archive.tar.gz", "gz", "/a/b"},
      {"/a//b/./c/../.hidden", "/a/b/.hidden", ".hidden", "", "/a/b"},
      {"/a/b/", "/a/b", "b", "", "/a"},
      {"/noext", "/noext", "noext", "", "/"},
      {"/", "/", "/", "", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const URL url = URL::fileURLWithPath(c.input);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.lastPathComponent(), c.last);
    EXPECT_EQ(url.pathExtension(), c.extension);
    EXPECT_EQ(url.URLByDeletingLastPathComponent().path(), c.parent);
  }
}

TEST(URLTest, AppendingAndDeleting) {
  const URL folder = URL::fileURLWithPath("/media/card");
  const URL clip = folder.URLByAppendingPathComponent("CLIP0001").URLByAppendingPathExtension("MXF");
  EXPECT_EQ(clip.path(), "/media/card/CLIP0001.MXF");
  EXPECT_EQ(clip.URLByDeletingPathExtension().path(), "/media/card/CLIP0001");
  EXPECT_EQ(clip.URLByAppendingPathExtension("").path(), clip.path());
  EXPECT_TRUE(clip.URLByDeletingLastPathComponent().hasDirectoryPath());
  EXPECT_EQ(folder.URLByAppendingPathComponent("sub/").absoluteString(), "file:///media/card/sub/");
  EXPECT_FALSE(URL().URLByAppendingPathComponent("x").isValid());
}

TEST(URLTest, AbsoluteStringPercentEncodesAndParsesBack) {
  const URL url = URL::fileURLWithPath("/Volumes/My Card/100%/caf\xC3\xA9#1.mov");
  EXPECT_EQ(url.absoluteString(), "file:///Volumes/My%20Card/100%25/caf%C3%A9%231.mov");
  // Equality covers the directory flag as well as the path, so both must survive the trip.
  EXPECT_EQ(URL::URLWithString(url.absoluteString()), url);
  EXPECT_EQ(URL::URLWithString("file://localhost/tmp/x").path(), "/tmp/x");
  EXPECT_EQ(URL::URLWithString("/plain/path").path(), "/plain/path");
  // The refusals differ in cause: no text, another scheme, a foreign host, a cut escape, an
  // encoded NUL and a path without a leading "/".
  for (const char* bad : {"", "http://host/x", "file://host/x", "file:///bad%2", "file:///a%00b", "relative"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(URL::URLWithString(bad).isValid());
  }
}

TEST(URLTest, RelativePathsAreTakenFromTheCurrentDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // When the tests run in "/", the prefix must be empty, or the expected text would start with
  // "//".
  EXPECT_EQ(URL::fileURLWithPath("x/y.txt").path(), (std::string(cwd) == "/" ? "" : std::string(cwd)) + "/x/y.txt");
  EXPECT_FALSE(URL::fileURLWithPath("").isValid());
  EXPECT_EQ(URL().absoluteString(), "");
}

}  // namespace
}  // namespace platform
