/*
 * Exercises the path checks, the reader and the containment test on real files. Each test builds
 * its own temporary folder with links, pipes or subfolders as needed, runs a table of cases over
 * it, and removes it at the end.
 */
#include "platform/foundation/file_checks.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

// Each check over a file, a folder, links to both, a dangling link and
// nothing at all: the answers tell the meanings apart.
TEST(FileChecks, EachCheckHasItsOwnMeaning) {
  // mkdtemp replaces the X's in place, so from the next line on `base` names the folder really
  // created.
  std::string base = std::filesystem::temp_directory_path().string() + "/file_checks-XXXXXX";
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  std::ofstream(base + "/file") << "x";
  std::filesystem::create_directory(base + "/folder");
  // A relative link target is resolved from the folder holding the link, not from the working
  // directory.
  ASSERT_EQ(::symlink("file", (base + "/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (base + "/link-to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (base + "/dangling").c_str()), 0);

  struct Case {
    const char* name;
    bool exists, existsNoFollow, isFolder, isFolderNoFollow, isRegularFile;
  };
  // The links are what separate the checks: "link-to-folder" is a folder only when followed, and
  // "dangling" exists only when not followed.
  const Case cases[] = {
      {"file", true, true, false, false, true},         {"folder", true, true, true, true, false},
      {"link-to-file", true, true, false, false, true}, {"link-to-folder", true, true, true, false, false},
      {"dangling", false, true, false, false, false},   {"missing", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = base + "/" + c.name;
    EXPECT_EQ(Exists(path), c.exists);
    EXPECT_EQ(ExistsNoFollow(path), c.existsNoFollow);
    EXPECT_EQ(IsFolder(path), c.isFolder);
    EXPECT_EQ(IsFolderNoFollow(path), c.isFolderNoFollow);
    EXPECT_EQ(IsRegularFile(path), c.isRegularFile);
    // access follows links as stat does, so a dangling link is not accessible either.
    EXPECT_EQ(IsAccessible(path, F_OK), c.exists);
  }
  EXPECT_TRUE(IsAccessible(base + "/file", R_OK | W_OK));
  // A stream creates its file without execute permission.
  EXPECT_FALSE(IsAccessible(base + "/file", X_OK));
  for (const std::string& empty : {std::string()}) {
    EXPECT_FALSE(Exists(empty) || ExistsNoFollow(empty) || IsFolder(empty) || IsFolderNoFollow(empty) ||
                 IsRegularFile(empty) || IsAccessible(empty, F_OK));
  }
  std::filesystem::remove_all(base);
}

// A regular file (also through a link) opens and reads; a pipe put where a
// file was expected is refused at once, without waiting for a writer, and
// so is anything else that is not a regular file.
TEST(FileChecks, OpeningForReadingTakesOnlyARegularFileAndNeverWaits) {
  std::string base = std::filesystem::temp_directory_path().string() + "/file_checks-XXXXXX";
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  std::ofstream(base + "/file") << "bytes";
  ASSERT_EQ(::symlink("file", (base + "/link-to-file").c_str()), 0);
  // Nobody ever opens the writing end, so a plain blocking open for reading would hang the test
  // here.
  ASSERT_EQ(::mkfifo((base + "/pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(base + "/folder");
  for (const char* name : {"file", "link-to-file"}) {
    const int fd = OpenRegularFileForReading(base + "/" + name);
    ASSERT_GE(fd, 0) << name;
    char read[8] = {};
    // The file has 5 bytes and the buffer 8 zeroed ones, so the text is terminated for the
    // comparison that follows.
    EXPECT_EQ(::read(fd, read, sizeof read), 5) << name;
    EXPECT_EQ(std::string(read), "bytes");
    ::close(fd);
  }
  // Gives a failed read a text of its own, so that it cannot be mistaken for an empty result.
  const auto text = [](const std::optional<std::vector<uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
  };
  EXPECT_EQ(text(ReadRegularFile(base + "/file")), "bytes");
  // Offset 1 skips the 'b' and the limit of 3 stops before the 's'.
  EXPECT_EQ(text(ReadRegularFile(base + "/link-to-file", 1, 3)), "yte");
  EXPECT_EQ(text(ReadRegularFile(base + "/file", 3, 100)), "es");
  // Starting past the end is a successful read of nothing, not a failure.
  EXPECT_EQ(text(ReadRegularFile(base + "/file", 9, 100)), "");
  EXPECT_EQ(text(ReadRegularFile(base + "/pipe")), "(none)");
  const struct {
    const char* name;
    int error;
  } refused[] = {{"pipe", EINVAL}, {"folder", EINVAL}, {"missing", ENOENT}, {"", ENOENT}};
  for (const auto& c : refused) {
    // Cleared so that a value left by the previous case cannot satisfy the check.
    errno = 0;
    // The empty name is passed as an empty path; joined to `base` it would name the folder and
    // answer EINVAL instead of ENOENT.
    EXPECT_EQ(OpenRegularFileForReading(*c.name ? base + "/" + c.name : std::string()), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
  std::filesystem::remove_all(base);
}

// Inside means inside on disk: neither a link nor ".." leads out, and the
// folder is not inside itself.
TEST(FileChecks, StrictlyInsideResolvesLinksAndDots) {
  std::string base = std::filesystem::temp_directory_path().string() + "/file_checks-XXXXXX";
  ASSERT_NE(mkdtemp(base.data()), nullptr);
  const std::string folder = base + "/folder";
  std::filesystem::create_directories(folder + "/sub");
  std::ofstream(base + "/outside") << "x";
  // By its text this path is inside the folder, but it resolves to the file beside it.
  ASSERT_EQ(::symlink("../outside", (folder + "/link-out").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (base + "/link-to-folder").c_str()), 0);
  // The paths cover parts not yet on disk, a folder reached through a link, and ".." that climbs
  // out: "/sub/../.." from the folder ends at `base`. "folder-other" shares only leading text with
  // "folder".
  const struct {
    std::string path;
    bool inside;
  } cases[] = {
      {folder + "/sub", true},
      {folder + "/sub/not-yet-there", true},
      {base + "/link-to-folder/sub", true},
      {folder, false},
      {folder + "/", false},
      {folder + "/sub/../..", false},
      {folder + "/../outside", false},
      {folder + "/link-out", false},
      {base + "/folder-other/file", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStrictlyInside(c.path, folder), c.inside) << c.path;
  EXPECT_FALSE(IsStrictlyInside(folder + "/sub", ""));
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace platform
