/*
 * Tests the preset editor's general tab with real folders on disk, a fake presenter in place of
 * modal panels and a log in place of the editor's services. The fixture builds a tab on an edited
 * preset and records each watch-folder notification in posted_. The tests act through the tab's
 * methods, lists and switches, then compare the preset, the tables, posted_ and the log. Work the
 * tab defers to the main queue shows up only after CT5DrainEvents.
 */
#include "app/interface/CT5EditPresetGeneralViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "testing/CT5EditPresetTestSupport.h"
#include "app/interface/CT5PresetsViewController.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a new tab, preset and folder tree, so counts start at zero and rows or posts from
// one test don't reach the next.
class GeneralTab : public ::testing::Test {
 protected:
  void SetUp() override {
    CT5TestApplication();
    // The process id keeps test programs running side by side out of each other's folders. Tests
    // in one process share the path, so SetUp clears it before filling it.
    root_ = fs::temp_directory_path() / ("general-tab-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "Out");
    fs::create_directories(root_ / "Watch");
    std::ofstream(root_ / "clip.mov") << "x";
    presenter_ = std::make_shared<CT5FakePresenter>();
    log_ = std::make_shared<CT5EditorServiceLog>();
    tab_ = std::make_unique<CT5EditPresetGeneralViewController>();
    tab_->setServices(CT5MakeLoggingEditorServices(log_, presenter_));
    preset_ = CT5MakeEditedPreset();
    // Starts with no output locations, so the sizes checked later count only what a test adds.
    preset_->setOutputLocationDictionaries({});
    tab_->setPresetToEdit(preset_);
    CT5DrainEvents();
    // Registered last, after the queue is drained, so nothing posted during set-up gets into
    // posted_.
    platform::NotificationCenter::defaultCenter()->addObserver(
        this,
        [this](const platform::Notification& note) {
          // A note without an object is recorded as an empty string, so it still counts. The cast
          // is unchecked and relies on the object being a std::string.
          posted_.push_back(note.object ? *std::static_pointer_cast<std::string>(note.object) : "");
        },
        kCT5PresetWatchFoldersDidChange);
  }
  void TearDown() override {
    // The handler captures this, so it must be gone before the fixture is destroyed.
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
    tab_.reset();
    fs::remove_all(root_);
  }
  // The caller owns the returned data; the tests put it straight into a unique_ptr.
  static QMimeData* Drag(const std::vector<QUrl>& urls) {
    auto* data = new QMimeData();
    data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    return data;
  }
  QUrl local(const char* name) const { return QUrl::fromLocalFile(QString::fromStdString((root_ / name).string())); }
  static void selectRows(CT5TableView* table, std::initializer_list<int> rows) {
    for (int row : rows) {
      // Select adds to the current selection without clearing it, so several rows can be built up
      // one by one.
      table->selectionModel()->select(table->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  fs::path root_;
  std::shared_ptr<CT5FakePresenter> presenter_;
  std::shared_ptr<CT5EditorServiceLog> log_;
  std::unique_ptr<CT5EditPresetGeneralViewController> tab_;
  std::shared_ptr<CT5Preset> preset_;
  // Holds one entry per notification, in the order of arrival.
  std::vector<std::string> posted_;
};

TEST_F(GeneralTab, DroppedFoldersAreAddedOnceAndFilesAreRefused) {
  std::unique_ptr<QMimeData> folder(Drag({local("Watch")}));
  EXPECT_TRUE(tab_->acceptDrop(*folder, tab_->tableWatchFolders()));
  EXPECT_TRUE(tab_->acceptDrop(*folder, tab_->tableWatchFolders())) << "an already listed folder is taken";
  // The second drop returned true as well, yet the list still has one entry: acceptance doesn't
  // mean something was added.
  EXPECT_EQ(preset_->watchFolderDictionaries().size(), 1u);
  EXPECT_EQ(tab_->tableWatchFolders()->model()->rowCount(), 1);
  EXPECT_TRUE(posted_.empty()) << "drops post no watch-folder change";

  std::unique_ptr<QMimeData> file(Drag({local("clip.mov")}));
  // clip.mov exists on disk, so the refusal comes from its being a file and not from a missing
  // path.
  EXPECT_FALSE(tab_->acceptDrop(*file, tab_->tableOutputLocations()));
  std::unique_ptr<QMimeData> web(Drag({QUrl("https://example.com/folder")}));
  EXPECT_FALSE(tab_->acceptDrop(*web, tab_->tableOutputLocations()));
  EXPECT_TRUE(preset_->outputLocationDictionaries().empty());
  std::unique_ptr<QMimeData> out(Drag({local("Out")}));
  EXPECT_TRUE(tab_->acceptDrop(*out, tab_->tableOutputLocations()));
  // The same folder was accepted a line earlier; without a target table it is refused, and the
  // count below stays at 1.
  EXPECT_FALSE(tab_->acceptDrop(*out, nullptr));
  EXPECT_EQ(preset_->outputLocationDictionaries().size(), 1u);
}

TEST_F(GeneralTab, BrowsingAddsChosenFoldersAndACancelledPanelStillPosts) {
  // onModal plays the user: it sets the dialog's result where a real panel would wait for a click.
  presenter_->onModal = [](QDialog& dialog) { dialog.setResult(QDialog::Rejected); };
  tab_->browseForWatchFolderToAdd();
  EXPECT_EQ(posted_, (std::vector<std::string>{"Edited"}));
  EXPECT_TRUE(preset_->watchFolderDictionaries().empty());

  const std::string out = (root_ / "Out").string();
  presenter_->onModal = [&](QDialog& dialog) {
    // The unchecked cast holds only while browsing hands the presenter a QFileDialog.
    auto& panel = static_cast<QFileDialog&>(dialog);
    EXPECT_EQ(panel.windowTitle(), "Select a folder");
    EXPECT_EQ(panel.labelText(QFileDialog::LookIn), "Please select a folder") << "the message is in the panel";
    EXPECT_EQ(panel.fileMode(), QFileDialog::Directory);
    panel.selectFile(QString::fromStdString(out));
    dialog.setResult(QDialog::Accepted);
  };
  tab_->browseForOutputLocationToAdd();
  ASSERT_EQ(preset_->outputLocationDictionaries().size(), 1u);
  EXPECT_EQ(preset_->outputLocationDictionaries()[0]->stringForKey(kCT5EntryPathKey), out);
  // The one post is left over from the cancelled watch-folder panel above.
  EXPECT_EQ(posted_.size(), 1u) << "output locations post nothing";
}

TEST_F(GeneralTab, DeletingRowsRemovesEntriesAndWatchFoldersPost) {
  preset_->addWatchFolders({(root_ / "Watch").string(), (root_ / "Out").string()});
  // The folders were added on the preset directly, so it is handed to the tab again before table
  // rows are selected.
  tab_->setPresetToEdit(preset_);
  tab_->deleteKeyPressedOnSelectedRows({}, tab_->tableOutputLocations());
  tab_->removeSelectedWatchFolders();
  EXPECT_TRUE(posted_.empty()) << "nothing selected, nothing posted";
  // Row 1 is Out, the second folder added, so Watch must be the one that remains at index 0.
  selectRows(tab_->tableWatchFolders(), {1});
  tab_->removeSelectedWatchFolders();
  ASSERT_EQ(preset_->watchFolderDictionaries().size(), 1u);
  EXPECT_EQ(preset_->watchFolderDictionaries()[0]->stringForKey(kCT5EntryPathKey), (root_ / "Watch").string());
  EXPECT_EQ(posted_.size(), 1u);
  // Switching a watch folder off writes its entry and posts.
  auto* model = tab_->tableWatchFolders()->model();
  model->setData(model->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_FALSE(preset_->watchFolderDictionaries()[0]->boolForKey(kCT5EntryActiveKey));
  EXPECT_EQ(posted_.size(), 2u);
}

TEST_F(GeneralTab, ShowingAMissingFolderCreatesItFirst) {
  preset_->addListOfPathsToOutputLocations({(root_ / "Out").string()});
  tab_->setPresetToEdit(preset_);
  tab_->openSelectedOutputDirectoryInFinder();
  EXPECT_TRUE(log_->revealed.empty()) << "no row selected";
  // The folder vanishes after it was listed, so the entry now points to a path that doesn't exist.
  fs::remove_all(root_ / "Out");
  selectRows(tab_->tableOutputLocations(), {0});
  tab_->openSelectedOutputDirectoryInFinder();
  EXPECT_TRUE(fs::is_directory(root_ / "Out"));
  EXPECT_EQ(log_->revealed, (std::vector<std::string>{(root_ / "Out").string()}));
  tab_->openPathForDictionaryInFinder(nullptr);
  // A null entry is ignored: the log still holds only the earlier reveal.
  EXPECT_EQ(log_->revealed.size(), 1u);
}

TEST_F(GeneralTab, MergeOptionsFollowSpanAndMergeSearchAndFormatsSelectAll) {
  EXPECT_FALSE(tab_->mergeOptionsEnabled());
  preset_->setSearchForSpanPartners(true);
  tab_->mergeOrSpanOptionDidChange();
  EXPECT_FALSE(tab_->mergeOptionsEnabled()) << "deferred to the main queue";
  CT5DrainEvents();
  EXPECT_TRUE(tab_->mergeOptionsEnabled());
  // Swaps one option for the other, which shows that either alone enables the merge options. Only
  // with both off, further down, are they disabled.
  preset_->setSearchForSpanPartners(false);
  preset_->setSearchForMergePartners(true);
  tab_->mergeOrSpanOptionDidChange();
  CT5DrainEvents();
  EXPECT_TRUE(tab_->mergeOptionsEnabled());
  preset_->setSearchForMergePartners(false);
  tab_->mergeOrSpanOptionDidChange();
  CT5DrainEvents();
  EXPECT_FALSE(tab_->mergeOptionsEnabled());

  tab_->clearAllSelectedMediaFormats();
  for (const auto& entry : preset_->formatsToTranscodeDictionaries())
    EXPECT_FALSE(entry->boolForKey(kCT5EntryActiveKey));
  tab_->selectAllMediaFormats();
  // Stops the test on an empty list, since item(0) would be null below.
  ASSERT_GT(tab_->mediaFormatsList()->count(), 0);
  EXPECT_EQ(tab_->mediaFormatsList()->item(0)->checkState(), Qt::Checked);
  // Unchecking an item writes through to the preset entry at the same index.
  tab_->mediaFormatsList()->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(preset_->formatsToTranscodeDictionaries()[0]->boolForKey(kCT5EntryActiveKey));
}

// Offering a preset to other programs has its own switch: a click shares
// the edited preset, and another preset shows its own choice.
TEST_F(GeneralTab, SharingWithOtherProgramsIsTheEditedPresetsSwitch) {
  QCheckBox* share = tab_->sharePresetSwitch();
  ASSERT_NE(share, nullptr);
  EXPECT_FALSE(share->isChecked());
  share->click();
  EXPECT_TRUE(preset_->sharePreset());
  auto other = CT5MakeEditedPreset();
  tab_->setPresetToEdit(other);
  EXPECT_FALSE(share->isChecked());
  other->setSharePreset(true);
  // The value was set on the preset itself, so the preset is handed over again for the switch to
  // read it.
  tab_->setPresetToEdit(other);
  EXPECT_TRUE(share->isChecked());
}

}  // namespace
