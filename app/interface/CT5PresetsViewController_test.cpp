/*
 * Drives the presets list from the outside and checks what comes back. The fixture builds a preset
 * manager over a settings path of its own under the temporary directory, and each test puts a view
 * controller on top of a fresh list model. Clicks, keys, drops and accessibility actions go in
 * through Qt or the view's own methods; results are read from the view, the manager, the defaults
 * and the callbacks in the fixture's host. Tests that must know what reached the settings open a
 * second manager on the same path, so the answer cannot come from the first manager's memory.
 */
#include "app/interface/CT5PresetsViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/control/CT5Preferences.h"
#include "app/interface/CT5EditPresetTopLevelViewController.h"

namespace fs = std::filesystem;

namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so all of them are
// static. Qt allows one application per process, hence every call returns the same object. It is
// never deleted, which leaves no question of destruction order at exit.
QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "Vardelune";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// GoogleTest makes a new fixture for each test, so the counter, the flag and the loaded preset
// start afresh. The host callbacks capture the fixture's address, so a model or view built from it
// must not be used after the test ends.
class PresetsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Widgets cannot be constructed before the application exists, so this comes ahead of
    // everything else.
    TestApplication();
    CT5Preset::registerArchiveClasses();
    // The process id and test name keep runs in parallel apart: process 4242 running
    // SpaceTicksTheFocusedPreset uses presets-list-4242-SpaceTicksTheFocusedPreset.
    root_ = fs::temp_directory_path() / ("presets-list-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an interrupted run could otherwise bring old
    // settings into this test.
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    defaults_ = std::make_shared<platform::UserDefaults>("Vardelune", (root_ / "settings").string());
    CT5RegisterDefaultCT5Preferences(*defaults_);
    manager_ = CT5PresetManager::managerWithDefaults(defaults_);
    // The three callbacks stand in for the preset editor: one counts close requests, one answers
    // with a flag the test can flip at any time, and one remembers the last preset handed over for
    // loading.
    host_.closePresetEditView = [this] { ++editorCloses_; };
    host_.presetIsBeingEdited = [this] { return editing_; };
    host_.saveCurrentPresetAndLoadNewPreset = [this](const std::shared_ptr<CT5Preset>& p) { loaded_ = p; };
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call gives a new model over the same manager and defaults. A second view therefore shares
  // stored state with the first, but none of its list state.
  std::shared_ptr<CT5PresetsListModel> model() {
    return std::make_shared<CT5PresetsListModel>(manager_, defaults_, host_);
  }
  // An index past the end throws from at() and fails the test, rather than reading beyond the
  // list.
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
    // The inner scope destroys this view and its model before the next ones are built, so the
    // hidden flags can reach the later view only through what the two share.
    CT5PresetsViewController view(model(), nullptr, nullptr);
    ASSERT_EQ(view.model().outlineRootDictionaries().size(), 2u);
    EXPECT_EQ(view.model().outlineRootDictionaries()[0].moniker, "Standard Presets");
    EXPECT_EQ(view.model().outlineRootDictionaries()[1].moniker, "User Presets");
    EXPECT_GT(view.model().outlineRootDictionaries()[0].children.size(), 0u);
    // An empty group reads "Show" whatever its flag.
    EXPECT_EQ(view.showHideButton(1)->text().toStdString(), "Show");
    // The user group goes from no children to one, so its button can now show the real state,
    // which is expanded.
    view.addNewPreset();
    EXPECT_EQ(view.showHideButton(1)->text().toStdString(), "Hide");
    // The user group is hidden by a real click and the standard group by a direct call with its
    // index; both ways must store their flag.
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
  // Loading the tree again must respect the stored flag and not open the group as a side effect.
  view.loadOutlineTree();
  EXPECT_FALSE(view.groupIsExpanded(1));
  // Adding to a hidden group clears its stored flag and expands it, otherwise the new row would be
  // invisible. The group then holds two presets, one from each view.
  view.addNewPreset();
  EXPECT_FALSE(defaults_->boolForKey(kCT5UserDefinedPresetsHidden));
  EXPECT_EQ(view.model().outlineRootDictionaries()[1].children.size(), 2u);
  EXPECT_TRUE(view.groupIsExpanded(1));
  EXPECT_NE(view.entryCell(manager_->userDefinedPresets().at(1)), nullptr);
  // The new row is shown but not selected.
  EXPECT_TRUE(view.selectedPresets().empty());
}

TEST_F(PresetsListTest, RemovalKeepsStandardPresetsAndNamesThemInTheAlert) {
  manager_->addNewUserDefinedPreset();
  manager_->addNewUserDefinedPreset();
  std::vector<std::string> alerts;
  CT5PresetsViewController view(
      model(),
      [&](const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
        // Title, message and first button are joined with bars so that one string comparison
        // covers the whole alert.
        alerts.push_back(title + "|" + message + "|" + buttons.at(0));
        return 0;
      },
      nullptr);
  auto* tree = view.outlineView();
  // This is a copy of the list, so the presets can still be named by position while the manager's
  // own list shrinks.
  const auto user = manager_->userDefinedPresets();
  // The index is signed and has a not-found value, which the cast would turn into an ordinary
  // looking row number. Use this only for presets whose rows are in the list.
  auto rowOf = [&](const std::shared_ptr<CT5Preset>& preset) { return uint64_t(tree->indexForPreset(preset)); };
  // A group row (row 0) is ignored.
  tree->selectRows({0, rowOf(standard(0)), rowOf(user.at(0)), rowOf(user.at(1))});
  // One standard and two user presets are selected. Both user presets go, the standard one stays
  // and is named in the alert, and the editor is closed once for the whole removal, not once per
  // preset.
  view.removeSelectedPresets();
  EXPECT_EQ(editorCloses_, 1);
  EXPECT_TRUE(manager_->userDefinedPresets().empty());
  EXPECT_TRUE(view.model().outlineRootDictionaries()[1].children.empty());
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0],
            "Removal of Standard Preset|The following preset is application-defined and cannot be "
            "removed:\n\n" +
                standard(0)->moniker() + "\n|OK");

  // With two standard presets the title becomes plural and the names follow one per line, in the
  // order of the list.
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
  // Exporting a standard preset supplies a genuine preset file, so the later drop can really be
  // imported.
  manager_->exportPresets({standard(0)}, platform::URL::fileURLWithPath((root_ / "files").string(), true));
  fs::path exported;
  // The folder holds nothing but the export at this point, so the loop finds its path without
  // relying on how the exporter names files.
  for (const auto& entry : fs::directory_iterator(root_ / "files")) exported = entry.path();
  ASSERT_FALSE(exported.empty());
  const fs::path capitals = root_ / "files" / "Shouting.VARDELUNEPRESET";
  fs::rename(exported, capitals);
  const fs::path movie = root_ / "files" / "clip.mov";
  std::ofstream(movie) << "not a preset";

  // One preset file among the paths is enough to accept the drop; a list without one, or an empty
  // list, is refused.
  EXPECT_TRUE(CT5PresetsListModel::dropIsAcceptable({movie.string(), capitals.string()}));
  EXPECT_FALSE(CT5PresetsListModel::dropIsAcceptable({movie.string()}));
  EXPECT_FALSE(CT5PresetsListModel::dropIsAcceptable({}));

  CT5PresetsViewController view(model(), nullptr, nullptr);
  // Plays a drag as Qt would deliver it: an enter event first, and a drop only if the enter was
  // accepted. The result is true only when both were accepted. The events hold just a pointer to
  // the mime data, so it has to outlive them both.
  auto send = [&](const std::vector<fs::path>& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto& file : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the accepted state can be read straight away; a
    // posted event would still be waiting.
    QCoreApplication::sendEvent(&view, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &drop);
    return drop.isAccepted();
  };
  EXPECT_FALSE(send({movie}));
  EXPECT_TRUE(view.model().outlineRootDictionaries()[1].children.empty());
  // The mixed drop is accepted, yet only the preset file becomes a row: two paths go in and the
  // user group has one child.
  EXPECT_TRUE(send({capitals, movie}));
  EXPECT_EQ(view.model().outlineRootDictionaries()[1].children.size(), 1u);
  EXPECT_NE(view.entryCell(manager_->userDefinedPresets().at(0)), nullptr);
}

TEST_F(PresetsListTest, WatchChangesMatchNamesIgnoringCaseAndSelectionFeedsTheEditor) {
  manager_->addNewUserDefinedPreset();
  auto user = manager_->userDefinedPresets().at(0);
  // Giving the user preset a standard preset's name lets one change notice match a row in each
  // group.
  user->setMoniker(standard(0)->moniker());
  // The model is built before the watch folders are set, so its rows still say inactive until
  // watchFolderChanged makes it look again.
  auto logic = model();
  for (const auto& preset : {standard(0), user}) {
    preset->setWatchFolderDictionaries({std::make_shared<platform::Dictionary>(platform::Dictionary{
        {kCT5EntryPathKey, platform::Value("/tmp")}, {kCT5EntryActiveKey, platform::Value(true)}})});
  }
  EXPECT_FALSE(logic->outlineRootDictionaries()[0].children[0].activeWatchFolders);
  std::string upper = standard(0)->moniker();
  // toupper is undefined for negative values other than EOF, and a plain char can be negative for
  // non-ASCII bytes, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  logic->watchFolderChanged(upper);
  EXPECT_TRUE(logic->outlineRootDictionaries()[0].children[0].activeWatchFolders);
  EXPECT_TRUE(logic->outlineRootDictionaries()[1].children[0].activeWatchFolders);
  EXPECT_FALSE(logic->outlineRootDictionaries()[0].children[1].activeWatchFolders);
  EXPECT_EQ(logic->watchImageName(), "Watch gray-1");

  CT5PresetsViewController view(logic, nullptr, nullptr);
  view.selectPreset(standard(1));
  EXPECT_EQ(loaded_, nullptr);  // not editing
  // The host is asked at the moment of selection, so flipping the flag affects the view that
  // already exists. The first selection loaded nothing; the next one hands its preset over.
  editing_ = true;
  view.selectPreset(user);
  EXPECT_EQ(loaded_, user);
  // Selecting a preset replaces the earlier selection of the other one instead of adding to it.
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
  // A second manager with its own defaults object has to read the settings path, so a tick kept
  // only in memory would fail here.
  const auto stored = CT5PresetManager::managerWithDefaults(
      std::make_shared<platform::UserDefaults>("Vardelune", (root_ / "settings").string()));
  EXPECT_TRUE(stored->standardPresets().at(0)->active()) << "written to the settings file";
  view.loadOutlineTree();
  // The cell is fetched anew because the reload may have replaced the row's widgets, leaving the
  // earlier pointer unusable.
  EXPECT_TRUE(view.entryCell(standard(0))->activeCheckBox()->isChecked());

  int toggles = 0;
  auto center = platform::NotificationCenter::defaultCenter();
  center->addObserver(
      this, [&](const platform::Notification&) { ++toggles; }, kCT5RequestWatchFolderToggle);
  view.watchButton()->click();
  // The centre is shared by the process and the observer captures a local counter by reference, so
  // it has to be removed before the test returns.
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
  // The list is built before the rename, so the row has to follow the change rather than pick up
  // the new name at construction.
  CT5PresetsViewController view(model(), nullptr, nullptr);
  ASSERT_NE(view.entryCell(user), nullptr);
  CT5EditPresetTopLevelViewController editor;
  editor.setPresetToEdit(user);
  editor.textPresetTitle()->setText("Dailies for the lab");
  // Setting the text from code does not count as finishing an edit, so the end of editing is
  // reported by hand; that is the step which renames the preset.
  editor.controlTextDidEndEditing(editor.textPresetTitle());
  EXPECT_EQ(user->moniker(), "Dailies for the lab");
  // Several rounds let queued updates arrive, along with further ones they may queue themselves,
  // before the row is read.
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
  CT5PresetEntryTableCellView* cell = view.entryCell(user);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->textField()->text().toStdString(), "Dailies for the lab");
}

// Each call builds new defaults and a new manager from the path, so the result is the stored state
// at that moment and can be compared before and after a toggle.
bool StoredActive(const fs::path& settings, size_t standardIndex) {
  const auto stored =
      CT5PresetManager::managerWithDefaults(std::make_shared<platform::UserDefaults>("Vardelune", settings.string()));
  return stored->standardPresets().at(standardIndex)->active();
}

// What an assistive technology sees of the list: its rows in order, each a
// tree item named for its preset or group; a preset's row is checkable,
// reports its check box's state and ticks it with its Toggle action, and the
// check box it holds is named for the preset.
TEST_F(PresetsListTest, AssistiveTechnologiesSeeCheckableRowsThatTickTheirPresets) {
  CT5PresetsViewController view(model(), nullptr, nullptr);
  // Qt creates and owns accessibility interfaces, so the test does not delete the ones it gets.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.outlineView());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::Tree);
  const int rows = view.outlineView()->model()->rowCount();
  // Group rows count as children too, which makes a child's position equal to its row number; the
  // lookups below depend on this.
  ASSERT_EQ(list->childCount(), rows);
  const int64_t row = view.outlineView()->indexForPreset(standard(0));
  ASSERT_NE(row, kCT5NotFound);

  QAccessibleInterface* banner = list->child(0);
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->text(QAccessible::Name), "Standard Presets");
  EXPECT_FALSE(banner->state().checkable);
  QAccessibleInterface* cell = list->child(int(row));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(list->indexOfChild(cell), int(row));
  EXPECT_EQ(cell->parent(), list);
  EXPECT_EQ(cell->role(), QAccessible::TreeItem);
  EXPECT_EQ(cell->text(QAccessible::Name).toStdString(), standard(0)->moniker());
  EXPECT_TRUE(cell->state().checkable);
  EXPECT_FALSE(cell->state().checked);
  QAccessibleInterface* box = nullptr;
  // The check box is found by its role, so the test does not depend on where it stands among the
  // row's children.
  for (int child = 0; child < cell->childCount(); ++child) {
    if (cell->child(child)->role() == QAccessible::CheckBox) box = cell->child(child);
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(QAccessible::Name).toStdString(), "Convert with " + standard(0)->moniker());

  ASSERT_NE(cell->actionInterface(), nullptr);
  ASSERT_TRUE(cell->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(standard(0)->active());
  // The interface obtained before the toggle is asked again, so its state must be worked out live
  // and not captured when it was created.
  EXPECT_TRUE(cell->state().checked);
  EXPECT_TRUE(StoredActive(root_ / "settings", 0)) << "written to the settings file";
  // Toggling the box itself undoes the row's toggle, showing that both actions reach the same
  // preset and both are stored.
  box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(standard(0)->active());
  EXPECT_FALSE(StoredActive(root_ / "settings", 0));

  view.outlineView()->selectRows({uint64_t(row)});
  EXPECT_TRUE(cell->state().selected);
  EXPECT_FALSE(list->child(int(row) + 1)->state().selected);

  // Press opens the row's preset in the editor, as Return on the focused
  // row does; a group row has no Press.
  std::vector<std::shared_ptr<CT5Preset>> opened;
  view.model().editor().openEditInterfaceForPreset = [&](const std::shared_ptr<CT5Preset>& p) { opened.push_back(p); };
  QAccessibleInterface* next = list->child(int(row) + 1);
  ASSERT_TRUE(next->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  next->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(opened, (std::vector<std::shared_ptr<CT5Preset>>{standard(1)}));
  // Press selects the row as well as opening it, replacing the selection made above.
  EXPECT_EQ(view.selectedPresets(), CT5PresetList{standard(1)});
  // A group row may have no action interface at all, or one without Press; either passes, and the
  // null test must come first.
  EXPECT_FALSE(banner->actionInterface() &&
               banner->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  CT5PresetsOutlineView* tree = view.outlineView();
  tree->setCurrentIndex(tree->model()->index(int(row), 0));
  QTest::keyClick(tree, Qt::Key_Return);
  // Qt reports the main Return key and the keypad's Enter as different keys. Each opens the
  // current row once, so the list grows from one entry to three.
  QTest::keyClick(tree, Qt::Key_Enter);
  EXPECT_EQ(opened, (std::vector<std::shared_ptr<CT5Preset>>{standard(1), standard(0), standard(0)}));
  tree->setCurrentIndex(tree->model()->index(0, 0));
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(opened.size(), 3u) << "a group row opens nothing";
}

// Space ticks and clears the check box of the row with the keyboard focus;
// on a group row it does nothing.
TEST_F(PresetsListTest, SpaceTicksTheFocusedPreset) {
  CT5PresetsViewController view(model(), nullptr, nullptr);
  CT5PresetsOutlineView* tree = view.outlineView();
  const int64_t row = tree->indexForPreset(standard(1));
  // The current row, not the selection, decides which preset the key acts on.
  tree->setCurrentIndex(tree->model()->index(int(row), 0));
  QTest::keyClick(tree, Qt::Key_Space);
  EXPECT_TRUE(standard(1)->active());
  EXPECT_TRUE(view.entryCell(standard(1))->activeCheckBox()->isChecked());
  EXPECT_TRUE(StoredActive(root_ / "settings", 1));
  QTest::keyClick(tree, Qt::Key_Space);
  EXPECT_FALSE(standard(1)->active());

  tree->setCurrentIndex(tree->model()->index(0, 0));
  QTest::keyClick(tree, Qt::Key_Space);
  // Looking through all presets also catches a key press on the group row that ticked its
  // children.
  for (const auto& preset : manager_->allPresets()) EXPECT_FALSE(preset->active()) << preset->moniker();
}

// With a removal prompt, the delete keys and "Remove Presets" hand it the
// chosen user presets (saying which control asked) and remove nothing
// themselves; standard presets are named in the alert and never offered.
TEST_F(PresetsListTest, ARemovalPromptGetsTheUserPresetsAndTheStandardOnesAreNamedApart) {
  manager_->addNewUserDefinedPreset();
  std::vector<std::string> alerts;
  CT5PresetsViewController view(
      model(),
      [&](const std::string& title, const std::string&, const std::vector<std::string>&) {
        alerts.push_back(title);
        return 0;
      },
      nullptr);
  std::vector<std::pair<CT5PresetList, bool>> asked;
  // The prompt only records what it is given and removes nothing, so any removal seen before
  // removePresets would be the view's own doing.
  view.setRemovalPrompt([&](const CT5PresetList& presets, bool deleteKey) { asked.emplace_back(presets, deleteKey); });
  CT5PresetsOutlineView* tree = view.outlineView();
  const auto user = manager_->userDefinedPresets().at(0);
  tree->selectRows({0, uint64_t(tree->indexForPreset(standard(0))), uint64_t(tree->indexForPreset(user))});
  // The key and the method call act on the same mixed selection. Both offer just the user preset;
  // the flag is true for the key and false for the call, and each raises the alert for the
  // standard preset.
  QTest::keyClick(tree, Qt::Key_Delete);
  view.removeSelectedPresets();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, CT5PresetList{user});
  EXPECT_TRUE(asked[0].second);
  EXPECT_EQ(asked[1].first, CT5PresetList{user});
  EXPECT_FALSE(asked[1].second);
  EXPECT_EQ(alerts, (std::vector<std::string>{"Removal of Standard Preset", "Removal of Standard Preset"}));
  EXPECT_EQ(manager_->userDefinedPresets().size(), 1u) << "nothing removed before the prompt answers";
  EXPECT_EQ(editorCloses_, 0);

  tree->selectRows({uint64_t(tree->indexForPreset(standard(1)))});
  QTest::keyClick(tree, Qt::Key_Backspace);
  EXPECT_EQ(asked.size(), 2u) << "only standard presets: no prompt";
  EXPECT_EQ(alerts.size(), 3u);

  // This is the step that really removes, as code behind the prompt would call it after a yes, and
  // only now is the editor closed.
  view.removePresets({user});
  EXPECT_TRUE(manager_->userDefinedPresets().empty());
  EXPECT_EQ(editorCloses_, 1);
}

}  // namespace
