#include "app/interface/CT5PresetsViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/control/CT5Preferences.h"
#include "app/interface/CT5EditPresetTopLevelViewController.h"

namespace fs = std::filesystem;

namespace {

QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "Vardelune";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

class PresetsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    CT5Preset::registerArchiveClasses();
    root_ = fs::temp_directory_path() / ("presets-list-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    defaults_ = std::make_shared<platform::UserDefaults>("Vardelune", (root_ / "settings").string());
    CT5RegisterDefaultCT5Preferences(*defaults_);
    manager_ = CT5PresetManager::managerWithDefaults(defaults_);
    host_.closePresetEditView = [this] { ++editorCloses_; };
    host_.presetIsBeingEdited = [this] { return editing_; };
    host_.saveCurrentPresetAndLoadNewPreset = [this](const std::shared_ptr<CT5Preset>& p) { loaded_ = p; };
  }
  void TearDown() override { fs::remove_all(root_); }

  std::shared_ptr<CT5PresetsListModel> model() {
    return std::make_shared<CT5PresetsListModel>(manager_, defaults_, host_);
  }
  std::shared_ptr<CT5Preset> standard(size_t index) { return manager_->standardPresets().at(index); }

  fs::path root_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<CT5PresetManager> manager_;
  CT5PresetEditorHost host_;
  int editorCloses_ = 0;
  bool editing_ = false;
  std::shared_ptr<CT5Preset> loaded_;
};

TEST_F(PresetsListTest, HiddenGroupsPersistAcrossRebuildsAndANewPresetShowsItsGroup) {
  {
    CT5PresetsViewController view(model(), nullptr, nullptr);
    ASSERT_EQ(view.model().outlineRootDictionaries().size(), 2u);
    EXPECT_EQ(view.model().outlineRootDictionaries()[0].moniker, "Standard Presets");
    EXPECT_EQ(view.model().outlineRootDictionaries()[1].moniker, "User Presets");
    EXPECT_GT(view.model().outlineRootDictionaries()[0].children.size(), 0u);
    // An empty group reads "Show" whatever its flag.
    EXPECT_EQ(view.showHideButton(1)->text().toStdString(), "Show");
    view.addNewPreset();
    EXPECT_EQ(view.showHideButton(1)->text().toStdString(), "Hide");
    view.showHideButton(1)->click();
    EXPECT_TRUE(defaults_->boolForKey(kCT5UserDefinedPresetsHidden));
    view.showHideButtonPressed(0);
    EXPECT_TRUE(defaults_->boolForKey(kCT5PredefinedPresetsHidden));
  }
  // A new start reads the stored flags.
  CT5PresetsViewController view(model(), nullptr, nullptr);
  EXPECT_TRUE(view.model().outlineRootDictionaries()[1].hidden);
  EXPECT_EQ(view.showHideButton(1)->text().toStdString(), "Show");
  EXPECT_FALSE(view.groupIsExpanded(1));
  EXPECT_EQ(view.entryCell(manager_->userDefinedPresets().at(0)), nullptr) << "a hidden group shows no rows";
  view.loadOutlineTree();
  EXPECT_FALSE(view.groupIsExpanded(1));
  view.addNewPreset();
  EXPECT_FALSE(defaults_->boolForKey(kCT5UserDefinedPresetsHidden));
  EXPECT_EQ(view.model().outlineRootDictionaries()[1].children.size(), 2u);
  EXPECT_TRUE(view.groupIsExpanded(1));
  EXPECT_NE(view.entryCell(manager_->userDefinedPresets().at(1)), nullptr);
  EXPECT_TRUE(view.selectedPresets().empty());
}

TEST_F(PresetsListTest, RemovalKeepsStandardPresetsAndNamesThemInTheAlert) {
  manager_->addNewUserDefinedPreset();
  manager_->addNewUserDefinedPreset();
  std::vector<std::string> alerts;
  CT5PresetsViewController view(
      model(),
      [&](const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
        alerts.push_back(title + "|" + message + "|" + buttons.at(0));
        return 0;
      },
      nullptr);
  auto* tree = view.outlineView();
  const auto user = manager_->userDefinedPresets();
  auto rowOf = [&](const std::shared_ptr<CT5Preset>& preset) { return uint64_t(tree->indexForPreset(preset)); };
  // A group row (row 0) is ignored.
  tree->selectRows({0, rowOf(standard(0)), rowOf(user.at(0)), rowOf(user.at(1))});
  view.removeSelectedPresets();
  EXPECT_EQ(editorCloses_, 1);
  EXPECT_TRUE(manager_->userDefinedPresets().empty());
  EXPECT_TRUE(view.model().outlineRootDictionaries()[1].children.empty());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0],
            "Removal of Standard Preset|The following preset is application-defined and cannot be "
            "removed:\n\n" +
                standard(0)->moniker() + "\n|OK");

  tree->selectRows({rowOf(standard(0)), rowOf(standard(1))});
  view.removeSelectedPresets();
  EXPECT_EQ(editorCloses_, 1);  // nothing removed: the editor stays open
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[1],
            "Removal of Standard Presets|The following presets is application-defined and cannot be "
            "removed:\n\n" +
                standard(0)->moniker() + "\n" + standard(1)->moniker() + "\n|OK");
}

TEST_F(PresetsListTest, DropsTakeThePresetExtensionInAnyCase) {
  manager_->exportPresets({standard(0)}, platform::URL::fileURLWithPath((root_ / "files").string(), true));
  fs::path exported;
  for (const auto& entry : fs::directory_iterator(root_ / "files")) exported = entry.path();
  ASSERT_FALSE(exported.empty());
  const fs::path capitals = root_ / "files" / "Shouting.VARDELUNEPRESET";
  fs::rename(exported, capitals);
  const fs::path movie = root_ / "files" / "clip.mov";
  std::ofstream(movie) << "not a preset";

  EXPECT_TRUE(CT5PresetsListModel::dropIsAcceptable({movie.string(), capitals.string()}));
  EXPECT_FALSE(CT5PresetsListModel::dropIsAcceptable({movie.string()}));
  EXPECT_FALSE(CT5PresetsListModel::dropIsAcceptable({}));

  CT5PresetsViewController view(model(), nullptr, nullptr);
  auto send = [&](const std::vector<fs::path>& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    return drop.isAccepted();
  };
  EXPECT_FALSE(send({movie}));
  EXPECT_TRUE(view.model().outlineRootDictionaries()[1].children.empty());
  EXPECT_TRUE(send({capitals, movie}));
  EXPECT_EQ(view.model().outlineRootDictionaries()[1].children.size(), 1u);
  EXPECT_NE(view.entryCell(manager_->userDefinedPresets().at(0)), nullptr);
}

TEST_F(PresetsListTest, WatchChangesMatchNamesIgnoringCaseAndSelectionFeedsTheEditor) {
  manager_->addNewUserDefinedPreset();
  auto user = manager_->userDefinedPresets().at(0);
  user->setMoniker(standard(0)->moniker());
  auto logic = model();
  for (const auto& preset : {standard(0), user}) {
    preset->setWatchFolderDictionaries({std::make_shared<platform::Dictionary>(platform::Dictionary{
        {kCT5EntryPathKey, platform::Value("/tmp")}, {kCT5EntryActiveKey, platform::Value(true)}})});
  }
  EXPECT_FALSE(logic->outlineRootDictionaries()[0].children[0].activeWatchFolders);
  std::string upper = standard(0)->moniker();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  logic->watchFolderChanged(upper);
  EXPECT_TRUE(logic->outlineRootDictionaries()[0].children[0].activeWatchFolders);
  EXPECT_TRUE(logic->outlineRootDictionaries()[1].children[0].activeWatchFolders);
  EXPECT_FALSE(logic->outlineRootDictionaries()[0].children[1].activeWatchFolders);
  EXPECT_EQ(logic->watchImageName(), "Watch gray-1");

  CT5PresetsViewController view(logic, nullptr, nullptr);
  view.selectPreset(standard(1));
  EXPECT_EQ(loaded_, nullptr);  // not editing
  editing_ = true;
  view.selectPreset(user);
  EXPECT_EQ(loaded_, user);
  EXPECT_EQ(view.selectedPresets(), CT5PresetList{user});
}

// A row's check box makes its preset active and writes the presets at once;
// the watch button asks for the watch toggle and shows the watch state.
TEST_F(PresetsListTest, CheckBoxWritesActiveAtOnceAndWatchButtonAsksForTheToggle) {
  CT5PresetsViewController view(model(), nullptr, nullptr);
  CT5PresetEntryTableCellView* cell = view.entryCell(standard(0));
  ASSERT_NE(cell, nullptr);
  EXPECT_FALSE(cell->activeCheckBox()->isChecked());
  cell->activeCheckBox()->click();
  EXPECT_TRUE(standard(0)->active());
  const auto stored = CT5PresetManager::managerWithDefaults(
      std::make_shared<platform::UserDefaults>("Vardelune", (root_ / "settings").string()));
  EXPECT_TRUE(stored->standardPresets().at(0)->active()) << "written to the settings file";
  view.loadOutlineTree();
  EXPECT_TRUE(view.entryCell(standard(0))->activeCheckBox()->isChecked());

  int toggles = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  center->addObserver(
      this, [&](const platform::Notification&) { ++toggles; }, kCT5RequestWatchFolderToggle);
  view.watchButton()->click();
  center->removeObserver(this);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(view.watchImage(), "Watch gray-1");
  EXPECT_EQ(view.watchButton()->property("watchImage").toString(), "Watch gray-1");
}

// A preset renamed in the editor's title field shows the new name in its
// row of the list, as the queue does.
TEST_F(PresetsListTest, APresetRenamedInTheEditorShowsItsNewNameInItsRow) {
  manager_->addNewUserDefinedPreset();
  auto user = manager_->userDefinedPresets().at(0);
  CT5PresetsViewController view(model(), nullptr, nullptr);
  ASSERT_NE(view.entryCell(user), nullptr);
  CT5EditPresetTopLevelViewController editor;
  editor.setPresetToEdit(user);
  editor.textPresetTitle()->setText("Dailies for the lab");
  editor.controlTextDidEndEditing(editor.textPresetTitle());
  EXPECT_EQ(user->moniker(), "Dailies for the lab");
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
  CT5PresetEntryTableCellView* cell = view.entryCell(user);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->textField()->text().toStdString(), "Dailies for the lab");
}

}  // namespace
