#include "app/control/CT5WatchFolderFileStability.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vardelune_testing::TemporaryFolder;

// Writes more to the file and moves its modification time on, as a copy in
// progress does.
void Grow(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  struct stat info {};
  ::stat(path.c_str(), &info);
  const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Searches 20 s apart, each seeing the file after what was done to it.
TEST(CT5WatchFolderFileStability, AFileIsTakenOnceItHasStoodStillForASearchInterval) {
  struct Search {
    double at;
    bool grows;  // the file is written to before this search
    bool taken;
  };
  const struct {
    const char* what;
    std::vector<Search> searches;
  } cases[] = {
      {"a still file: taken at the second search", {{0, false, false}, {20, false, true}, {40, false, true}}},
      {"written until after the second search",
       {{0, false, false}, {20, true, false}, {40, true, false}, {60, false, true}}},
      {"still, but not yet for a whole interval", {{0, false, false}, {10, false, false}, {20, false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    const std::string path = folder.file("clip.mov");
    std::ofstream(path) << "index first";
    CT5WatchFolderFileStability stability;
    for (const auto& search : c.searches) {
      if (search.grows) Grow(path, "more media data");
      EXPECT_EQ(stability.standsStill({path}, 20, search.at), search.taken) << "at " << search.at;
    }
  }
}

TEST(CT5WatchFolderFileStability, OnlyTakenFilesThatChangedAreOfferedAgainAndMustStandStillAnew) {
  TemporaryFolder folder;
  const std::string changed = folder.file("changed.mov");
  const std::string kept = folder.file("kept.mov");
  const std::string neverTaken = folder.file("never taken.mov");
  for (const auto& path : {changed, kept, neverTaken}) std::ofstream(path) << "data";
  CT5WatchFolderFileStability stability;
  ASSERT_FALSE(stability.standsStill({changed, kept}, 20, 0));
  ASSERT_TRUE(stability.standsStill({changed, kept}, 20, 20));
  EXPECT_FALSE(stability.standsStill({changed, neverTaken}, 20, 20)) << "a group waits for its last file";

  Grow(changed, "written on after it was taken");
  Grow(neverTaken, "written");
  EXPECT_EQ(stability.changedSinceTaken({changed, kept, neverTaken}, 30), std::vector<std::string>{changed});
  EXPECT_TRUE(stability.changedSinceTaken({changed}, 31).empty()) << "offered again once";
  EXPECT_FALSE(stability.standsStill({changed}, 20, 40));
  EXPECT_TRUE(stability.standsStill({changed}, 20, 50));
  // A path that cannot be looked at is left to the conversion.
  EXPECT_TRUE(stability.standsStill({folder.file("gone.mov")}, 20, 0));
}

}  // namespace
