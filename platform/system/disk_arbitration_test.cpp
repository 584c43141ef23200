/*
 * Drives the arbiter by hand on a table file that the test rewrites, so the changes are known
 * exactly, then runs the watch thread briefly on the system's own table. The handmade part calls
 * checkForChanges directly and needs no waiting.
 */
#include "platform/system/disk_arbitration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/notification_center.h"

namespace {

std::string TemporaryFolder() {
  char name[] = "/tmp/vardelune-system.XXXXXX";
  const char* made = mkdtemp(name);
  return made ? made : "";
}

TEST(DiskArbiter, PostsTheMountsThatCameAndWent) {
  const std::string folder = TemporaryFolder();
  const std::string table = folder + "/mountinfo";
  const auto writeTable = [&](const std::vector<std::string>& points) {
    std::ofstream out(table, std::ios::trunc);
    int id = 20;
    // The point is placed as the fifth field, the one the parser takes.
    for (const auto& point : points) out << id++ << " 1 8:1 / " << point << " rw,relatime - ext4 /dev/sda1 rw\n";
  };
  // The file receives a backslash followed by 040, which has to be read back as a space.
  writeTable({"/", "/media/user/CARD\\040A"});
  platform::DiskArbiter arbiter(table);
  // Compared with the empty set this counts as a change and is posted, so the observer is added
  // only afterwards.
  arbiter.checkForChanges();  // the first reading is the baseline
  EXPECT_EQ(arbiter.mountPoints(), (std::set<std::string>{"/", "/media/user/CARD A"}));

  platform::Dictionary changes;
  int posts = 0;
  const auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
      platform::kDiskArbiterMountsChangedNotification, nullptr, nullptr, [&](const platform::Notification& note) {
        changes = note.userInfo;
        ++posts;
      });
  writeTable({"/", "/mnt/backup"});
  EXPECT_TRUE(arbiter.checkForChanges());
  EXPECT_FALSE(arbiter.checkForChanges()) << "nothing changed since";
  // Removed before the second arbiter runs, as the callback writes to local variables.
  platform::NotificationCenter::defaultCenter()->removeObserver(token);
  EXPECT_EQ(posts, 1);
  ASSERT_NE(changes.arrayForKey("mounted"), nullptr);
  EXPECT_EQ(*changes.arrayForKey("mounted"), (platform::Array{"/mnt/backup"}));
  EXPECT_EQ(*changes.arrayForKey("unmounted"), (platform::Array{"/media/user/CARD A"}));

  // The watch thread starts and stops cleanly on the real table.
  platform::DiskArbiter real;
  real.startArbiter();
  // Holds without waiting, because startArbiter reads the table before it starts the thread.
  EXPECT_TRUE(real.mountPoints().count("/"));
  real.stopArbiter();
  std::filesystem::remove_all(folder);
}

}  // namespace
