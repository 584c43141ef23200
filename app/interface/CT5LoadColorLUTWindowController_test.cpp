/*
 * Drives the LUT library window with temporary files and settings, checking which files are
 * accepted, what is recorded about them, and how rows are renamed, deleted and revealed. Each test
 * has its own directory, so one test's stored list does not reach the next. Additions and
 * deletions land through queued calls, so the tests run Qt's event loop before they look at the
 * result.
 */
#include "app/interface/CT5LoadColorLUTWindowController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTableWidget>
#include <chrono>
#include <filesystem>

#include "testing/CT5InterfaceTestSupport.h"
#include "platform/foundation/notification_center.h"
#include "testing/lut_fixtures.h"

namespace fs = std::filesystem;
using namespace vardelune_testing;

// GoogleTest finds this through argument-dependent lookup, so it must stay in the record's own
// namespace, here the global one, and not move into the unnamed namespace below.
void PrintTo(const CT5ColorLUTRecord& record, std::ostream* out) {
  *out << "{" << record.path << ", " << record.name << ", " << record.dimensions << "}";
}

namespace {

// A table of that many red, green and blue rows.
std::string Ramp(int entries) {
  // Ramp(26) runs from "0 0 0" to "1000 500 250". One row makes one table entry, so 25 and 26 rows
  // fall on either side of the limit.
  std::string text;
  for (int i = 0; i < entries; ++i) {
    text += std::to_string(i * 40) + " " + std::to_string(i * 20) + " " + std::to_string(i * 10) + "\n";
  }
  return text;
}

class ColorLUTLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CT5TestApplication();
    root_ = fs::temp_directory_path() / ("lut-library-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run with the same process id would bring its settings along.
    fs::remove_all(root_);
    fs::create_directories(root_ / "luts");
    defaults_ = std::make_shared<platform::UserDefaults>("Vardelune", (root_ / "settings").string());
    defaults_->registerDefaults({{kCT5ColorLUTDictionariesKey, platform::Value(platform::Array{})}});
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (root_ / "luts" / name).string();
    EXPECT_TRUE(WriteTextFile(path, text));
    return path;
  }
  // Adds the files and runs the main queue until nothing more lands.
  void add(CT5LoadColorLUTWindowController& window, const std::vector<std::string>& paths) {
    window.addColorCorrectionFilesToSelectedPreset(paths);
    // A fixed number of passes, because a call that should add nothing offers no condition to wait
    // for.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  fs::path root_;
  std::shared_ptr<platform::UserDefaults> defaults_;
};

TEST_F(ColorLUTLibraryTest, OnlyTablesOfMoreThanTwentyFiveEntriesJoin) {
  CT5LoadColorLUTWindowController window(defaults_, nullptr, nullptr);
  CubeLUTTextOptions small;
  small.face = 2;  // 8 entries
  CubeLUTTextOptions large;
  large.face = 3;  // 27 entries
  const std::string accepted = file("grade.v2.lut", Ramp(26));
  const std::string cube = file("look.cube", CubeLUTText(large));
  // Two of the seven paths qualify, the 26-row table and the 27-entry cube. The others are a table
  // one row short, a cube of 8 entries, a folder, a missing file and a text that is no table.
  add(window, {file("short.lut", Ramp(25)), accepted, file("tiny.cube", CubeLUTText(small)), cube,
               (root_ / "luts").string(), (root_ / "missing.lut").string(), file("text.lut", "not a table\n")});
  ASSERT_TRUE(CT5RunEventsUntil([&] { return window.library().records().size() >= 2; }));
  EXPECT_EQ(window.library().records(),
            (std::vector<CT5ColorLUTRecord>{{accepted, "grade.v2", kCT5LUTDimensionsOneDimensional},
                                            {cube, "look", kCT5LUTDimensionsCubic}}));
  EXPECT_EQ(window.tableColorCorrection()->rowCount(), 2);
  EXPECT_EQ(window.tableColorCorrection()->item(0, 0)->text().toStdString(), "grade.v2");

  // A path already in the library adds nothing.
  add(window, {accepted});
  EXPECT_EQ(window.library().records().size(), 2u);
}

TEST_F(ColorLUTLibraryTest, DeletingTwoRecordsPostsOnceWithBothPathsAndRenamesAreStored) {
  CT5LoadColorLUTWindowController window(defaults_, nullptr, nullptr);
  const std::string a = file("a.lut", Ramp(30)), b = file("b.lut", Ramp(40)), c = file("c.lut", Ramp(50));
  add(window, {a, b, c});
  ASSERT_TRUE(CT5RunEventsUntil([&] { return window.library().records().size() == 3; }));

  // setText raises itemChanged just as a user's edit does. The rename is stored within that call,
  // so no events are run before the check.
  window.tableColorCorrection()->item(1, 0)->setText("Renamed");
  EXPECT_EQ(defaults_->arrayForKey(kCT5ColorLUTDictionariesKey).at(1).dictionaryValue().stringForKey("name"),
            "Renamed");

  std::vector<std::vector<std::string>> posted;
  auto center = platform::NotificationCenter::defaultCenter();
  const auto token = center->addObserverForName(
      kCT5LutFilesRemovedNotification, nullptr, nullptr, [&](const platform::Notification& n) {
        // The cast is unchecked, so its type must match the vector that deleteRows posts.
        posted.push_back(*std::static_pointer_cast<std::vector<std::string>>(n.object));
      });
  QTableWidget other;
  // Neither this call nor the next may delete: the first names another table, the second gives no
  // rows.
  window.deleteKeyPressedOnSelectedRows({0}, &other);
  window.deleteKeyPressedOnSelectedRows({}, window.tableColorCorrection());
  // The rows are out of order and 7 is past the end; only c and a should go.
  window.deleteKeyPressedOnSelectedRows({2, 0, 7}, window.tableColorCorrection());
  EXPECT_TRUE(posted.empty());  // deletions happen later on the main queue
  ASSERT_TRUE(CT5RunEventsUntil([&] { return !posted.empty(); }));
  // Gives a second notification, if one were posted, the chance to arrive before the observer is
  // removed.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  center->removeObserver(token);
  EXPECT_EQ(posted, (std::vector<std::vector<std::string>>{{a, c}}));
  EXPECT_EQ(window.library().records(),
            (std::vector<CT5ColorLUTRecord>{{b, "Renamed", kCT5LUTDimensionsOneDimensional}}));
  EXPECT_EQ(window.tableColorCorrection()->rowCount(), 1);

  std::string revealed;
  // A second window on the same defaults shows that the list is read from storage. With no row
  // selected, the revealer must not be called.
  CT5LoadColorLUTWindowController reopened(defaults_, nullptr, [&](const std::string& path) { revealed = path; });
  reopened.openColorLUTFileInFinder();
  EXPECT_TRUE(revealed.empty());
  reopened.tableColorCorrection()->selectRow(0);
  reopened.openColorLUTFileInFinder();
  EXPECT_EQ(revealed, b);
}

}  // namespace
