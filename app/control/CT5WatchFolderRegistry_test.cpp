#include "app/control/CT5WatchFolderRegistry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/log.h"
#include "testing/app_control_fakes.h"
#include "testing/media_fixtures.h"
#include "testing/seams/log_capture.h"

namespace {

namespace fs = std::filesystem;

// A preset that watches one folder.
std::shared_ptr<app_control_fakes::FakePreset> WatchingPreset(const std::string& id, const std::string& folder) {
  auto preset = std::make_shared<app_control_fakes::FakePreset>(id);
  preset->id = id;
  preset->watchFolder = folder;
  return preset;
}

class WatchFolderRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_.file("W")); }
  std::string clip(const std::string& name, const std::string& bytes = "clip") {
    const std::string path = folder_.file("W/" + name);
    std::ofstream(path) << bytes;
    return path;
  }
  std::string store() const { return folder_.file("data/" + std::string(CT5WatchFolderRegistry::kStoreFileName)); }
  vardelune_testing::TemporaryFolder folder_;
};

// What a preset queued is known at the next start, as long as the file stays
// as it was: a file that grew, or was written again, is new.
TEST_F(WatchFolderRegistryTest, QueuedFilesAreRememberedAcrossStartsUntilTheyChange) {
  const std::string a = clip("a.mov"), b = clip("b.mov"), c = clip("c.mov"), gone = clip("gone.mov");
  {
    CT5WatchFolderRegistry first(store());
    first.noteQueued("preset-1", {a, b, c, gone});
    EXPECT_TRUE(first.wasQueued("preset-1", a));
    EXPECT_FALSE(first.wasQueued("preset-2", a)) << "each preset on its own";
  }
  std::ofstream(b, std::ios::app) << " and more";
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, c.c_str(), times, 0), 0);
  fs::remove(gone);

  CT5WatchFolderRegistry second(store());
  EXPECT_TRUE(second.wasQueued("preset-1", a));
  EXPECT_FALSE(second.wasQueued("preset-1", b)) << "grew";
  EXPECT_FALSE(second.wasQueued("preset-1", c)) << "touched";
  EXPECT_EQ(second.queuedPaths().at("preset-1"), (std::vector<std::string>{a, b, c}))
      << "in the order they were queued; a file that is gone is forgotten";
}

// A store that cannot be read is told and replaced at the next change.
TEST_F(WatchFolderRegistryTest, ADamagedStoreStartsAfresh) {
  const std::string a = clip("a.mov");
  fs::create_directories(fs::path(store()).parent_path());
  const std::vector<std::string> damaged = {"not a property list", std::string("bplist00\xd1\x01\x02", 11)};
  for (const auto& bytes : damaged) {
    std::ofstream(store(), std::ios::binary | std::ios::trunc) << bytes;
    platform::ScopedLogCapture log;
    CT5WatchFolderRegistry registry(store());
    EXPECT_FALSE(registry.wasQueued("preset-1", a));
    EXPECT_TRUE(log.contains("cannot be read")) << ::testing::PrintToString(log.lines());
    registry.noteQueued("preset-1", {a});
    EXPECT_TRUE(CT5WatchFolderRegistry(store()).wasQueued("preset-1", a));
  }
}

// A search passes over a file only once every preset watching it has taken
// it or turned it down; what was turned down is forgotten at the next start.
TEST_F(WatchFolderRegistryTest, ASearchPassesOverWhatEveryWatchingPresetDecided) {
  const std::string a = clip("a.mov"), b = clip("b.mov");
  const std::string elsewhere = folder_.file("elsewhere.mov");
  std::ofstream(elsewhere) << "x";
  const auto first = WatchingPreset("preset-1", folder_.file("W"));
  const auto second = WatchingPreset("preset-2", folder_.file("W"));
  CT5WatchFolderRegistry registry(store());
  registry.noteQueued("preset-1", {a, b, elsewhere});
  EXPECT_EQ(registry.filesDecidedForEveryWatchingPreset({first}), (std::vector<std::string>{a, b}))
      << "a file no preset watches is not searched for";
  EXPECT_TRUE(registry.filesDecidedForEveryWatchingPreset({first, second}).empty());
  registry.noteDeclined("preset-2", a);
  EXPECT_EQ(registry.filesDecidedForEveryWatchingPreset({first, second}), std::vector<std::string>{a});
  std::ofstream(a, std::ios::app) << "!";
  EXPECT_TRUE(registry.filesDecidedForEveryWatchingPreset({first, second}).empty()) << "changed since";
  EXPECT_TRUE(CT5WatchFolderRegistry(store()).filesDecidedForEveryWatchingPreset({first, second}).empty());
}

}  // namespace
