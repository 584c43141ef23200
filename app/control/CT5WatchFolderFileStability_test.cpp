#include "app/control/CT5WatchFolderFileStability.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/media_fixtures.h"

namespace {

using vardelune_testing::TemporaryFolder;

constexpr double kStart = 1.8e9;  // seconds since 1970

// Sets the file's modification time, as a writer does when it writes.
void Touch(const std::string& path, double when) {
  const auto seconds = static_cast<time_t>(when);
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, static_cast<long>((when - double(seconds)) * 1e9)}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Searches 20 s apart; before each, the file may be written to (and its
// modification time moves to the moment of writing).
TEST(CT5WatchFolderFileStability, AFileIsTakenOnceItHasStoodStillForASearchInterval) {
  struct Search {
    double at;                    // seconds after the start
    std::optional<double> write;  // written at this time before the search
    bool taken;
  };
  const struct {
    const char* what;
    double firstWrite;
    std::vector<Search> searches;
  } cases[] = {
      {"untouched for longer than an interval: taken at once", -60, {{0, std::nullopt, true}}},
      {"just written: taken when a search finds it as the one before", -1, {{0, {}, false}, {20, {}, true}}},
      {"written on: taken an interval after the writing stopped",
       -1,
       {{0, {}, false}, {20, 19, false}, {40, 39, false}, {60, {}, true}}},
      {"written until just before a search: waits for the next", -1, {{0, {}, false}, {20, 5, false}, {40, {}, true}}},
      // The file's clock is a minute ahead of ours: only the searches count.
      {"a modification time in the future", 60, {{0, {}, false}, {10, {}, false}, {20, {}, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder folder;
    const std::string path = folder.file("clip.mov");
    std::ofstream(path) << "index first";
    Touch(path, kStart + c.firstWrite);
    CT5WatchFolderFileStability stability;
    for (const auto& search : c.searches) {
      if (search.write) {
        std::ofstream(path, std::ios::app) << "more media data";
        Touch(path, kStart + *search.write);
      }
      EXPECT_EQ(stability.standsStill({path}, 20, kStart + search.at), search.taken) << "at " << search.at;
    }
  }
}

TEST(CT5WatchFolderFileStability, AGroupWaitsForItsLastFileAndGoneFilesAreLeftToTheConversion) {
  TemporaryFolder folder;
  const std::string old = folder.file("old.mov");
  const std::string fresh = folder.file("fresh.mov");
  for (const auto& path : {old, fresh}) std::ofstream(path) << "data";
  Touch(old, kStart - 600);
  Touch(fresh, kStart - 1);
  CT5WatchFolderFileStability stability;
  EXPECT_FALSE(stability.standsStill({old, fresh}, 20, kStart));
  EXPECT_TRUE(stability.standsStill({old}, 20, kStart));
  EXPECT_TRUE(stability.standsStill({old, fresh}, 20, kStart + 20));
  EXPECT_TRUE(stability.standsStill({folder.file("gone.mov")}, 20, kStart));
}

}  // namespace
