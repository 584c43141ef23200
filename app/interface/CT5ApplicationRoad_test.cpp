// The running application on empty settings, driven the way a newcomer
// drives it: through its windows, menus, buttons, check boxes and open
// panels alone. The test runs the application's own main function with its
// real managers and services (offscreen), and a script that only clicks,
// types and reads widgets; it never calls a model and never writes settings.
// With VARDELUNE_SCREENSHOT_DIR set, pictures of the presets list and of the
// preferences window are written there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/control/CT5CoreDataManager.h"
#include "app/control/CT5PresetManager.h"
#include "app/interface/CT5ApplicationEntry.h"
#include "app/interface/CT5EditPresetGeneralViewController.h"
#include "app/interface/CT5EditPresetTimecodeViewController.h"
#include "app/interface/CT5EditPresetVideoViewController.h"
#include "app/interface/CT5EditPresetTopLevelViewController.h"
#include "app/interface/CT5LogsWindowController.h"
#include "app/interface/CT5MainWindow.h"
#include "app/interface/CT5PolyPromptWindowController.h"
#include "app/interface/CT5PreferencesWindowController.h"
#include "app/interface/CT5PresetsViewController.h"
#include "platform/foundation/log.h"
#include "platform/ipc/connection.h"
#include "platform/process/process.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "utilities/ORVApplication.h"
#include "testing/CT5AccessibilityClient.h"
#include "testing/media_fixtures.h"
#include "testing/permission_fixtures.h"
#include "testing/seams/log_capture.h"

namespace {

namespace fs = std::filesystem;

// The widgets of a class under a parent. The interface's classes carry no
// meta-object of their own, so they are told apart by their C++ type.
template <typename T>
std::vector<T*> All(const QObject* parent) {
  std::vector<T*> found;
  for (QObject* child : parent->findChildren<QObject*>()) {
    if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
  }
  return found;
}

template <typename T>
T* First(const QObject* parent) {
  const auto found = All<T>(parent);
  return found.empty() ? nullptr : found.front();
}

// The script the running application performs once its event loop runs.
std::function<void()>& Script() {
  static std::function<void()> script;
  return script;
}

void StartScriptWithTheEventLoop() {
  QTimer::singleShot(0, [] {
    if (Script()) Script()();
  });
}

// The private folders of a run in the scratch folder, for the environment.
void UseScratchFolders(const vardelune_testing::TemporaryFolder& scratch) {
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string folder = scratch.file(name);
    mkdir(folder.c_str(), 0700);
    setenv(name, folder.c_str(), 1);
  }
  unsetenv("VARDELUNE_SCREENSHOT");
}

// Runs the application's main function on the settings of a scratch folder
// (no settings at all at the start) with `script` as the user; answers its
// exit status. The script ends the application through File › Quit. Paths
// in `documents` are given on the command line; a presenter given takes the
// alerts (the open panels still run modally).
int RunApplication(const vardelune_testing::TemporaryFolder& scratch, std::function<void()> script,
                   std::vector<std::string> documents = {}, std::shared_ptr<CT5ModalPresenter> presenter = nullptr) {
  UseScratchFolders(scratch);
  Script() = [script = std::move(script)] {
    // A script that waits on a window that never comes ends the run.
    QTimer::singleShot(std::chrono::minutes(5), [] {
      ADD_FAILURE() << "the script did not end in time";
      QCoreApplication::exit(3);
    });
    script();
  };
  qAddPreRoutine(StartScriptWithTheEventLoop);
  static std::vector<std::string> words;
  static std::vector<char*> argv;
  static int argc = 0;
  words = {"Vardelune"};
  words.insert(words.end(), documents.begin(), documents.end());
  argv.clear();
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  argc = int(words.size());
  CT5InterfaceServices services;
  services.presenter = std::move(presenter);
  return CT5ApplicationMain(argc, argv.data(), services);
}

// Runs open panels modally as the application does, and records every alert
// (title and message) instead of showing it.
class RecordingPresenter : public CT5ModalPresenter {
 public:
  int runModal(QDialog& dialog) override { return dialog.exec(); }
  int runAlert(const std::string& title, const std::string& message, const std::vector<std::string>&) override {
    std::lock_guard lock(mutex_);
    alerts_.push_back(title + ": " + message);
    return 0;
  }
  std::vector<std::string> alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> alerts_;
};

bool RunEventsUntil(const std::function<bool()>& condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

CT5MainWindow* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = dynamic_cast<CT5MainWindow*>(widget)) return window;
  }
  return nullptr;
}

QAction* MenuItem(const QString& menuTitle, const QString& itemTitle) {
  CT5MainWindow* window = MainWindow();
  if (!window) return nullptr;
  for (QAction* menu : window->menuBar()->actions()) {
    if (menu->text() != menuTitle || !menu->menu()) continue;
    for (QAction* item : menu->menu()->actions()) {
      if (item->text() == itemTitle) return item;
    }
  }
  return nullptr;
}

void Quit() {
  if (QAction* quit = MenuItem("File", "Quit")) {
    quit->trigger();
  } else {
    QCoreApplication::exit(2);
  }
}

// Answers the next open panel as a user would: pastes the path into its name
// field and presses its confirming button. A panel that does not take the
// path exactly fails the test instead of choosing something else.
void AnswerNextOpenPanelWith(const std::string& path) {
  // Owned by the application, so a poll for a window that never comes ends with it.
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [poll, path] {
    auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!panel || !panel->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // Pasted whole: typed a letter at a time, the panel's own completion
    // rewrites the field while its folder loads.
    name->setText(QString::fromStdString(path));
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (panel->selectedFiles() != QStringList{QString::fromStdString(path)}) {
      ADD_FAILURE() << "the panel would choose " << panel->selectedFiles().join(", ").toStdString();
      panel->reject();
      return;
    }
    auto* buttons = panel->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    for (QAbstractButton* button : buttons->buttons()) {
      if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
    }
    ADD_FAILURE() << "the open panel has no confirming button";
    panel->reject();
  });
  poll->start(20);
}

// Answers the next prompt window as a user would: reads its message into
// `message`, ticks its "Do not ask again" box when asked to, and presses the
// button with that title.
void AnswerNextPromptWith(const QString& buttonTitle, std::string* message, bool doNotAskAgain = false) {
  // Owned by the application, so a poll for a window that never comes ends with it.
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [poll, buttonTitle, message, doNotAskAgain] {
    auto* prompt = dynamic_cast<CT5PolyPromptWindowController*>(QApplication::activeModalWidget());
    if (!prompt || !prompt->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    if (message) *message = prompt->labelText();
    if (doNotAskAgain) QTest::mouseClick(prompt->doNotAskAgainBox(), Qt::LeftButton);
    for (QPushButton* button : {prompt->primaryButton(), prompt->secondaryButton(), prompt->tertiaryButton()}) {
      if (button->isVisible() && button->text() == buttonTitle) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
    }
    ADD_FAILURE() << "the prompt has no button " << buttonTitle.toStdString();
    prompt->primaryOptionSelected();
  });
  poll->start(20);
}

// Answers the next alert as a user would: reads its title and text into
// `shown` and presses the button with that title.
void AnswerNextAlertWith(const QString& buttonTitle, std::string* shown) {
  // Owned by the application, so a poll for a window that never comes ends with it.
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [poll, buttonTitle, shown] {
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!alert || !alert->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    if (shown) *shown = alert->text().toStdString() + ": " + alert->informativeText().toStdString();
    for (QAbstractButton* button : alert->buttons()) {
      if (button->text() == buttonTitle) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
      }
    }
    ADD_FAILURE() << "the alert has no button " << buttonTitle.toStdString();
    alert->reject();
  });
  poll->start(20);
}

// The cells of the list's rows, top to bottom.
std::vector<QWidget*> RowCells(CT5PresetsViewController& list) {
  std::vector<QWidget*> cells;
  QAbstractItemModel* rows = list.outlineView()->model();
  for (int row = 0; row < rows->rowCount(); ++row)
    cells.push_back(list.outlineView()->indexWidget(rows->index(row, 0)));
  return cells;
}

// A row of the presets list by the name its cell shows, scrolled into view
// as a user would.
CT5PresetEntryTableCellView* PresetCell(CT5PresetsViewController& list, const QString& name) {
  const std::vector<QWidget*> cells = RowCells(list);
  for (size_t row = 0; row < cells.size(); ++row) {
    auto* cell = dynamic_cast<CT5PresetEntryTableCellView*>(cells[row]);
    if (!cell || cell->textField()->text() != name) continue;
    list.outlineView()->scrollTo(list.outlineView()->model()->index(int(row), 0));
    RunEventsUntil([&] { return cell->isVisible(); }, 2);
    return cell;
  }
  return nullptr;
}

// The names the list shows in a group, top to bottom (0 standard, 1 user).
std::vector<std::string> ShownPresetNames(CT5PresetsViewController& list, int group) {
  std::vector<std::string> names;
  int banners = 0;
  for (QWidget* cell : RowCells(list)) {
    if (dynamic_cast<CT5PresetBannerTableCellView*>(cell)) ++banners;
    auto* entry = dynamic_cast<CT5PresetEntryTableCellView*>(cell);
    if (entry && banners == group + 1) names.push_back(entry->textField()->text().toStdString());
  }
  return names;
}

void ClickRow(CT5PresetsViewController& list, QWidget* cell, bool extend = false) {
  QWidget* viewport = list.outlineView()->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, extend ? Qt::ControlModifier : Qt::NoModifier,
                    cell->mapTo(viewport, QPoint(cell->width() - 30, cell->height() / 2)));
}

// Right-clicks the row and picks the item of the context menu that opens.
void ChooseFromRowMenu(CT5PresetsViewController& list, QWidget* cell, const QString& item) {
  QWidget* viewport = list.outlineView()->viewport();
  const QPoint at = cell->mapTo(viewport, QPoint(cell->width() - 30, cell->height() / 2));
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport, &click);
  QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr) << "no context menu";
  for (QAction* action : menu->actions()) {
    if (action->text() == item) {
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return;
    }
  }
  menu->close();
  FAIL() << "the context menu has no item " << item.toStdString();
}

// Picks the item of a menu that a button popped up.
void ChooseFromPoppedMenu(const QString& item) {
  QMenu* menu = nullptr;
  ASSERT_TRUE(RunEventsUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }, 5));
  for (QAction* action : menu->actions()) {
    if (action->text() == item) {
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return;
    }
  }
  menu->close();
  FAIL() << "the menu has no item " << item.toStdString();
}

void Picture(QWidget& widget, const std::string& name) {
  const QPixmap picture = widget.grab();
  EXPECT_FALSE(picture.isNull()) << name;
  if (const char* folder = std::getenv("VARDELUNE_SCREENSHOT_DIR"); folder && *folder) {
    EXPECT_TRUE(picture.save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()))) << name;
  }
}

// Every name the list shows is whole: its label has the room its text needs.
void ExpectNamesWhole(CT5PresetsViewController& list) {
  for (auto* cell : All<CT5PresetEntryTableCellView>(&list)) {
    if (!cell->isVisible()) continue;
    QLabel* label = cell->textField();
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    EXPECT_LE(cell->mapTo(&list, QPoint(cell->width(), 0)).x(), list.width()) << label->text().toStdString();
  }
  for (auto* banner : All<CT5PresetBannerTableCellView>(&list)) {
    if (!banner->isVisible()) continue;
    EXPECT_GE(banner->textField()->width(), banner->textField()->sizeHint().width())
        << banner->textField()->text().toStdString();
    EXPECT_TRUE(banner->showHideButton()->isVisible());
  }
}

std::vector<std::string> ProcessingStatuses(CT5MainWindow& window) {
  std::vector<std::string> statuses;
  QAbstractItemModel* rows = window.controller()->rightPaneController()->tableProcessingQueue()->model();
  int statusColumn = -1;
  for (int column = 0; column < rows->columnCount(); ++column) {
    if (rows->headerData(column, Qt::Horizontal).toString() == "Status") statusColumn = column;
  }
  for (int row = 0; row < rows->rowCount() && statusColumn >= 0; ++row) {
    statuses.push_back(rows->index(row, statusColumn).data().toString().toStdString());
  }
  return statuses;
}

size_t FilesIn(const std::string& folder) {
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file();
  return files;
}

// What the settings store holds now: its file is read through a copy, so the
// running application's store is never touched.
CT5PresetList StoredPresets(const std::string& scratch) {
  const auto standard = platform::UserDefaults::standard();
  const fs::path copy = fs::path(scratch) / "stored" / (standard->domain() + ".plist");
  std::error_code ignored;
  fs::remove_all(copy.parent_path(), ignored);
  fs::create_directories(copy.parent_path());
  fs::copy_file(standard->filePath(), copy, ignored);
  auto stored = std::make_shared<platform::UserDefaults>(standard->domain(), copy.parent_path().string());
  return CT5PresetManager::managerWithDefaults(stored)->allPresets();
}

bool StoredAsActive(const std::string& scratch, const std::string& moniker) {
  for (const auto& preset : StoredPresets(scratch)) {
    if (preset->moniker() == moniker) return preset->active();
  }
  return false;
}

// Clips the `ffmpeg` command makes, in a folder it makes: `seconds` long
// and `size` large.
void WriteClips(const std::string& folder, const std::vector<std::string>& names, double seconds = 1,
                const std::string& size = "160x90") {
  fs::create_directories(folder);
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = seconds;
  options.extraArguments = {"-s", size};
  for (const auto& name : names) {
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(folder + "/" + name, options, &error)) << error;
  }
}

// Adds a folder to a group of the editor's General tab ("Output Locations",
// "Watch Folders") through its Add… button and the open panel.
void AddFolderInGeneralTab(CT5EditPresetGeneralViewController& general, const QString& group, CT5TableView* table,
                           const std::string& folder) {
  QPushButton* add = nullptr;
  for (auto* box : general.findChildren<QGroupBox*>()) {
    if (box->title() != group) continue;
    for (auto* button : box->findChildren<QPushButton*>()) {
      if (button->text() == "Add\u2026") add = button;
    }
  }
  ASSERT_NE(add, nullptr) << group.toStdString();
  AnswerNextOpenPanelWith(folder);
  QTest::mouseClick(add, Qt::LeftButton);
  QAbstractItemModel* rows = table->model();
  std::vector<std::string> folders;
  for (int row = 0; row < rows->rowCount(); ++row) {
    folders.push_back(rows->index(row, 1).data().toString().toStdString());
  }
  ASSERT_NE(std::find(folders.begin(), folders.end(), folder), folders.end()) << ::testing::PrintToString(folders);
}

// Opens the preset's row in the editor with a double click, on its General
// tab.
void OpenTheGeneralTabOf(CT5PresetsViewController& list, CT5PresetEntryTableCellView& cell,
                         CT5EditPresetGeneralViewController** general) {
  CT5MainWindow* window = MainWindow();
  ASSERT_NE(window, nullptr);
  QWidget* viewport = list.outlineView()->viewport();
  const QPoint onName = cell.mapTo(viewport, QPoint(cell.width() - 30, 10));
  // A double click: press and release, then the second press.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, onName);
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, onName);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, onName);
  auto* editor = First<CT5EditPresetTopLevelViewController>(window);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return editor->isVisible(); }, 5)) << "the editor did not open";
  EXPECT_EQ(editor->textPresetTitle()->text(), cell.textField()->text());
  QTest::mouseClick(editor->tabButton(0), Qt::LeftButton);
  *general = First<CT5EditPresetGeneralViewController>(editor);
  ASSERT_NE(*general, nullptr);
}

void GiveThePresetAnOutputFolder(CT5PresetsViewController& list, CT5PresetEntryTableCellView& cell,
                                 const std::string& output) {
  CT5EditPresetGeneralViewController* general = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTheGeneralTabOf(list, cell, &general));
  ASSERT_NO_FATAL_FAILURE(AddFolderInGeneralTab(*general, "Output Locations", general->tableOutputLocations(), output));
}
void OpenThroughTheFileMenu(const std::string& path) {
  QAction* open = MenuItem("File", "Add Files and Folders\u2026");
  ASSERT_NE(open, nullptr);
  AnswerNextOpenPanelWith(path);
  open->trigger();
}

CT5LogsWindowController* LogsWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* logs = First<CT5LogsWindowController>(widget)) return logs;
  }
  return nullptr;
}

// The main window once it is on screen, and its presets list.
void ShownMainWindowAndPresetsList(CT5MainWindow** window, CT5PresetsViewController** list) {
  *window = MainWindow();
  ASSERT_NE(*window, nullptr);
  ASSERT_TRUE(RunEventsUntil([&] { return (*window)->isVisible(); }, 10));
  *list = First<CT5PresetsViewController>(*window);
  ASSERT_NE(*list, nullptr);
}

// Ticks the standard H.264 preset and, in its editor, gives it an output
// folder (and a watch folder when one is named).
void TickH264WithFolders(const std::string& output, const std::string& watch = {}) {
  CT5MainWindow* window = nullptr;
  CT5PresetsViewController* list = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShownMainWindowAndPresetsList(&window, &list));
  CT5PresetEntryTableCellView* cell = PresetCell(*list, "H.264");
  ASSERT_NE(cell, nullptr) << ::testing::PrintToString(ShownPresetNames(*list, 0));
  ASSERT_FALSE(cell->activeCheckBox()->isChecked()) << "no preset is active on empty settings";
  QTest::mouseClick(cell->activeCheckBox(), Qt::LeftButton);
  ASSERT_TRUE(cell->activeCheckBox()->isChecked());
  CT5EditPresetGeneralViewController* general = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTheGeneralTabOf(*list, *cell, &general));
  ASSERT_NO_FATAL_FAILURE(AddFolderInGeneralTab(*general, "Output Locations", general->tableOutputLocations(), output));
  if (!watch.empty()) {
    ASSERT_NO_FATAL_FAILURE(AddFolderInGeneralTab(*general, "Watch Folders", general->tableWatchFolders(), watch));
  }
}

// Window › Logs opens the logs window.
void OpenTheLogs(CT5LogsWindowController** logs) {
  QAction* item = MenuItem("Window", "Logs");
  ASSERT_NE(item, nullptr);
  item->trigger();
  *logs = LogsWindow();
  ASSERT_NE(*logs, nullptr);
}

// Ticks a standard preset, gives it an output folder in the editor, opens a
// folder of clips the `ffmpeg` command made through File › Open, and waits
// until every row reads Complete with its file in the folder; the logs
// window then lists the records without a filter being touched.
void ConvertAFolderOfClips(const std::string& clips, const std::string& output, size_t clipCount) {
  CT5MainWindow* window = nullptr;
  CT5PresetsViewController* list = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShownMainWindowAndPresetsList(&window, &list));
  ExpectNamesWhole(*list);
  CT5PresetEntryTableCellView* cell = PresetCell(*list, "H.264");
  ASSERT_NE(cell, nullptr) << ::testing::PrintToString(ShownPresetNames(*list, 0));
  ASSERT_FALSE(cell->activeCheckBox()->isChecked()) << "no preset is active on empty settings";
  QTest::mouseClick(cell->activeCheckBox(), Qt::LeftButton);
  ASSERT_TRUE(cell->activeCheckBox()->isChecked());
  EXPECT_TRUE(StoredAsActive(fs::path(output).parent_path().string(), "H.264")) << "written to the store at once";
  Picture(*list, "presets-list");

  ASSERT_NO_FATAL_FAILURE(GiveThePresetAnOutputFolder(*list, *cell, output));
  ASSERT_NO_FATAL_FAILURE(OpenThroughTheFileMenu(clips));

  const bool complete = RunEventsUntil(
      [&] {
        const auto statuses = ProcessingStatuses(*window);
        if (statuses.size() > clipCount) return true;
        return statuses.size() == clipCount &&
               std::all_of(statuses.begin(), statuses.end(), [](const std::string& s) { return s == "Complete"; });
      },
      180);
  ASSERT_TRUE(complete) << ::testing::PrintToString(ProcessingStatuses(*window));
  EXPECT_EQ(FilesIn(output), clipCount);

  CT5LogsWindowController* records = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTheLogs(&records));
  EXPECT_TRUE(RunEventsUntil([&] { return records->resultsTable()->rowCount() == int(clipCount); }, 20))
      << records->resultsTable()->rowCount() << " records";

  QAction* preferences = MenuItem("Window", "Preferences\u2026");
  ASSERT_NE(preferences, nullptr);
  preferences->trigger();
  QWidget* shown = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && dynamic_cast<CT5PreferencesWindowController*>(widget)) shown = widget;
  }
  ASSERT_NE(shown, nullptr);
  QCoreApplication::processEvents();
  Picture(*shown, "preferences");
}

TEST(CT5ApplicationRoad, NewcomerConvertsAFolderOfClipsWithTheWidgetsAlone) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const std::string clips = scratch.file("Clips");
  const std::string output = scratch.file("Output");
  fs::create_directories(clips);
  fs::create_directories(output);
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 1;
  options.extraArguments = {"-s", "160x90"};
  for (const char* clip : {"A001.mov", "A002.mov"}) {
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(clips + "/" + clip, options, &error)) << error;
  }
  const int status = RunApplication(scratch, [&] {
    ConvertAFolderOfClips(clips, output, 2);
    Quit();
  });
  EXPECT_EQ(status, 0);
}

// The list's own menus and buttons: a preset is copied and exported from
// its row's menu, the copy removed with the delete key and imported again
// through the add button's menu, a new preset added, and the user presets
// sorted both ways through the sort popover and the list's menu.
void ManagePresetsThroughTheMenus(const std::string& scratch) {
  CT5MainWindow* window = nullptr;
  CT5PresetsViewController* list = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShownMainWindowAndPresetsList(&window, &list));
  auto userNames = [&] { return ShownPresetNames(*list, 1); };

  CT5PresetEntryTableCellView* original = PresetCell(*list, "H.264");
  ASSERT_NE(original, nullptr);
  ClickRow(*list, original);
  ASSERT_NO_FATAL_FAILURE(ChooseFromRowMenu(*list, original, "Copy Presets"));
  ASSERT_EQ(userNames().size(), 1u);
  const std::string copyName = userNames().front();
  EXPECT_EQ(copyName.rfind("H.264-", 0), 0u) << copyName;

  const std::string exports = scratch + "/Exports";
  fs::create_directories(exports);
  CT5PresetEntryTableCellView* copy = PresetCell(*list, QString::fromStdString(copyName));
  ASSERT_NE(copy, nullptr);
  ClickRow(*list, copy);
  AnswerNextOpenPanelWith(exports);
  ASSERT_NO_FATAL_FAILURE(ChooseFromRowMenu(*list, copy, "Export Presets\u2026"));
  const std::string exported = exports + "/" + copyName + ".vardelunePreset";
  ASSERT_TRUE(fs::exists(exported));

  // The delete key asks first, naming the preset.
  std::string asked;
  AnswerNextPromptWith("Delete", &asked);
  QTest::keyClick(list->outlineView(), Qt::Key_Delete);
  EXPECT_TRUE(RunEventsUntil([&] { return userNames().empty(); }, 10)) << ::testing::PrintToString(userNames());
  EXPECT_EQ(asked, "The following preset will be deleted:\n\n" + copyName + "\n\nAre you sure you want to delete?");

  AnswerNextOpenPanelWith(exported);
  QTest::mouseClick(list->addPresetsButton(), Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(ChooseFromPoppedMenu("Import Presets\u2026"));
  ASSERT_EQ(userNames(), (std::vector<std::string>{copyName}));
  QTest::mouseClick(list->addPresetsButton(), Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(ChooseFromPoppedMenu("New Preset"));
  ASSERT_EQ(userNames().size(), 2u);

  // The popover's alphabetical sort: again, and the order turns round.
  auto sortFromPopover = [&](const char* name) {
    QTest::mouseClick(list->sortPresetsButton(), Qt::LeftButton);
    ASSERT_TRUE(RunEventsUntil([&] { return list->sortPresetsPopover()->isVisible(); }, 5));
    QPushButton* choice = nullptr;
    for (auto* button : list->sortPresetsPopover()->findChildren<QPushButton*>()) {
      if (button->text() == name) choice = button;
    }
    ASSERT_NE(choice, nullptr) << name;
    QTest::mouseClick(choice, Qt::LeftButton);
    EXPECT_FALSE(list->sortPresetsPopover()->isVisible());
  };
  ASSERT_NO_FATAL_FAILURE(sortFromPopover("Sort Alphabetically"));
  const std::vector<std::string> once = userNames();
  ASSERT_NO_FATAL_FAILURE(sortFromPopover("Sort Alphabetically"));
  const std::vector<std::string> twice = userNames();
  const std::vector<std::string> alphabetical = {copyName, "Preset"};
  EXPECT_TRUE(once == alphabetical || twice == alphabetical) << ::testing::PrintToString(once);
  EXPECT_EQ(twice, std::vector<std::string>(once.rbegin(), once.rend()));

  // Sorted by enabled from the menu of the list (no preset selected): the
  // ticked preset comes first, then last.
  CT5PresetEntryTableCellView* ticked = PresetCell(*list, QString::fromStdString(copyName));
  ASSERT_NE(ticked, nullptr);
  QTest::mouseClick(ticked->activeCheckBox(), Qt::LeftButton);
  list->outlineView()->clearSelection();
  QWidget* banner = list->bannerCell(1);
  ASSERT_NE(banner, nullptr);
  ASSERT_NO_FATAL_FAILURE(ChooseFromRowMenu(*list, banner, "Sort by Enabled"));
  EXPECT_EQ(userNames(), (std::vector<std::string>{copyName, "Preset"}));
  ASSERT_NO_FATAL_FAILURE(ChooseFromRowMenu(*list, banner, "Sort by Enabled"));
  EXPECT_EQ(userNames(), (std::vector<std::string>{"Preset", copyName})) << "the enabled preset last";
  EXPECT_TRUE(StoredAsActive(scratch, copyName));

  // The group's button hides it, and the choice is remembered.
  QTest::mouseClick(list->showHideButton(1), Qt::LeftButton);
  EXPECT_TRUE(userNames().empty());
  EXPECT_EQ(list->showHideButton(1)->text(), "Show");
}

TEST(CT5ApplicationRoad, PresetsAreCopiedExportedImportedAndSortedThroughTheListsMenus) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const int status = RunApplication(scratch, [&] {
    ManagePresetsThroughTheMenus(scratch.path());
    Quit();
  });
  EXPECT_EQ(status, 0);
}

// Presets go after the delete prompt, from their row's menu and with the
// delete key; the logs list the conversions with their status, and their
// own controls remove and clear the records; Help › FAQ opens the FAQ
// document.
void DeletePromptLogsAndTheFAQ(const std::string& scratch, const std::string& clips, size_t clipCount) {
  CT5MainWindow* window = nullptr;
  CT5PresetsViewController* list = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShownMainWindowAndPresetsList(&window, &list));
  auto userNames = [&] { return ShownPresetNames(*list, 1); };
  for (int added = 0; added < 2; ++added) {
    QTest::mouseClick(list->addPresetsButton(), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ChooseFromPoppedMenu("New Preset"));
  }
  ASSERT_EQ(userNames(), (std::vector<std::string>{"Preset", "Preset-2"}));

  // Remove Presets asks first: Cancel keeps the preset.
  CT5PresetEntryTableCellView* first = PresetCell(*list, "Preset");
  ASSERT_NE(first, nullptr);
  ClickRow(*list, first);
  std::string asked;
  AnswerNextPromptWith("Cancel", &asked);
  ASSERT_NO_FATAL_FAILURE(ChooseFromRowMenu(*list, first, "Remove Presets"));
  ASSERT_TRUE(RunEventsUntil([&] { return !asked.empty(); }, 10)) << "no prompt";
  EXPECT_EQ(asked, "The following preset will be deleted:\n\nPreset\n\nAre you sure you want to delete?");
  RunEventsUntil([] { return false; }, 0.3);
  EXPECT_EQ(userNames().size(), 2u) << "Cancel deletes nothing";

  // Delete with "Do not ask again" ticked; the next delete key goes at once.
  asked.clear();
  AnswerNextPromptWith("Delete", &asked, true);
  ASSERT_NO_FATAL_FAILURE(ChooseFromRowMenu(*list, first, "Remove Presets"));
  ASSERT_TRUE(RunEventsUntil([&] { return userNames() == std::vector<std::string>{"Preset-2"}; }, 10))
      << ::testing::PrintToString(userNames());
  CT5PresetEntryTableCellView* second = PresetCell(*list, "Preset-2");
  ASSERT_NE(second, nullptr);
  ClickRow(*list, second);
  asked.clear();
  AnswerNextPromptWith("Cancel", &asked);
  QTest::keyClick(list->outlineView(), Qt::Key_Delete);
  EXPECT_TRUE(RunEventsUntil([&] { return userNames().empty(); }, 10)) << ::testing::PrintToString(userNames());
  EXPECT_TRUE(asked.empty()) << "asked again: " << asked;

  // A standard preset stays, named in the alert, with no prompt.
  CT5PresetEntryTableCellView* standard = PresetCell(*list, "H.264");
  ASSERT_NE(standard, nullptr);
  ClickRow(*list, standard);
  std::string alert;
  AnswerNextAlertWith("OK", &alert);
  QTest::keyClick(list->outlineView(), Qt::Key_Delete);
  EXPECT_EQ(alert.rfind("Removal of Standard Preset: ", 0), 0u) << alert;
  EXPECT_NE(PresetCell(*list, "H.264"), nullptr);

  // Three clips converted: the logs list each with its status.
  const std::string output = scratch + "/Output";
  fs::create_directories(output);
  standard = PresetCell(*list, "H.264");
  QTest::mouseClick(standard->activeCheckBox(), Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(GiveThePresetAnOutputFolder(*list, *standard, output));
  ASSERT_NO_FATAL_FAILURE(OpenThroughTheFileMenu(clips));
  ASSERT_TRUE(RunEventsUntil(
      [&] {
        const auto statuses = ProcessingStatuses(*window);
        return statuses.size() >= clipCount &&
               std::all_of(statuses.begin(), statuses.end(), [](const std::string& s) { return s == "Complete"; });
      },
      180))
      << ::testing::PrintToString(ProcessingStatuses(*window));

  CT5LogsWindowController* logs = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTheLogs(&logs));
  QTableWidget* records = logs->resultsTable();
  ASSERT_TRUE(RunEventsUntil([&] { return records->rowCount() == int(clipCount); }, 20)) << records->rowCount();
  int statusColumn = -1;
  for (int column = 0; column < records->columnCount(); ++column) {
    if (records->horizontalHeaderItem(column)->text() == "Status") statusColumn = column;
  }
  ASSERT_GE(statusColumn, 0);
  for (int row = 0; row < records->rowCount(); ++row) {
    EXPECT_EQ(records->item(row, statusColumn)->text(), "Complete") << row;
  }

  // The Remove button takes the chosen record.
  QWidget* viewport = records->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, {}, records->visualItemRect(records->item(0, 0)).center());
  QTest::mouseClick(logs->removeSelectedLogsButton(), Qt::LeftButton);
  ASSERT_EQ(records->rowCount(), int(clipCount) - 1);
  // A right-click on a row: "Mouse Down", then its menu removes it.
  const QPoint onRow = records->visualItemRect(records->item(0, 0)).center();
  testing::internal::CaptureStdout();
  QTest::mousePress(viewport, Qt::RightButton, {}, onRow);
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, onRow, viewport->mapToGlobal(onRow));
  QCoreApplication::sendEvent(viewport, &rightClick);
  QTest::mouseRelease(viewport, Qt::RightButton, {}, onRow);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Mouse Down"), std::string::npos) << console;
  ASSERT_NO_FATAL_FAILURE(ChooseFromPoppedMenu("Remove Selected Logs"));
  ASSERT_EQ(records->rowCount(), int(clipCount) - 2);

  // Clear Logs… asks: NO keeps the history, YES clears it.
  std::string clearAlert;
  AnswerNextAlertWith("NO", &clearAlert);
  QTest::mouseClick(logs->clearLogsButton(), Qt::LeftButton);
  EXPECT_EQ(clearAlert.rfind("About to Clear Logs: ", 0), 0u) << clearAlert;
  RunEventsUntil([] { return false; }, 0.3);
  EXPECT_EQ(records->rowCount(), int(clipCount) - 2);
  AnswerNextAlertWith("YES", &clearAlert);
  QTest::mouseClick(logs->clearLogsButton(), Qt::LeftButton);
  EXPECT_TRUE(RunEventsUntil([&] { return records->rowCount() == 0; }, 10)) << records->rowCount();

  // Help › FAQ opens the FAQ document with the desktop's file handler.
  QTextBrowser opened;
  QDesktopServices::setUrlHandler("file", &opened, "setSource");
  QAction* faq = MenuItem("Help", "FAQ");
  ASSERT_NE(faq, nullptr);
  faq->trigger();
  QDesktopServices::unsetUrlHandler("file");
  const std::string document = opened.source().toLocalFile().toStdString();
  EXPECT_EQ(fs::path(document).filename(), "Vardelune-FAQ.pdf");
  EXPECT_TRUE(fs::is_regular_file(document)) << document;
}

TEST(CT5ApplicationRoad, PresetsGoAfterThePromptLogsAreRemovedAndClearedAndTheFAQOpens) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const std::string clips = scratch.file("Clips");
  fs::create_directories(clips);
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 1;
  options.extraArguments = {"-s", "160x90"};
  for (const char* clip : {"B001.mov", "B002.mov", "B003.mov"}) {
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(clips + "/" + clip, options, &error)) << error;
  }
  const int status = RunApplication(scratch, [&] {
    DeletePromptLogsAndTheFAQ(scratch.path(), clips, 3);
    Quit();
  });
  EXPECT_EQ(status, 0);
}

// Runs the job on a thread of its own while this thread's event loop
// answers the application's side; false when it has not ended in time.
bool RunOffTheEventLoop(const std::function<void()>& job, double seconds) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    job();
    done = true;
  });
  const bool ended = RunEventsUntil([&] { return done.load(); }, seconds);
  worker.join();
  return ended;
}

// What the running application looks like to a screen reader: it ticks a
// preset through the check box's Toggle action, opens the preset with its
// row's Press, switches the editor's page tabs with theirs, toggles a
// switch and picks a radio button of the editor; the widgets and the
// presets follow.
void TickAndToggleThroughAssistiveTechnology(const std::string& scratch, bool* spanSearchBefore) {
  CT5MainWindow* window = nullptr;
  CT5PresetsViewController* list = nullptr;
  ASSERT_NO_FATAL_FAILURE(ShownMainWindowAndPresetsList(&window, &list));
  CT5PresetEntryTableCellView* cell = PresetCell(*list, "H.264");
  ASSERT_NE(cell, nullptr);
  ASSERT_FALSE(cell->activeCheckBox()->isChecked());

  CT5AccessibilityClient client;
  std::string error;
  bool found = false, acted = false, reportedChecked = false;
  ASSERT_TRUE(RunOffTheEventLoop(
      [&] {
        if (!client.connectToApplicationOfProcess(::getpid(), 60, &error)) return;
        const auto box = client.find(kCT5AtspiRoleCheckBox, "Convert with H.264");
        found = box.has_value();
        if (!box) return;
        acted = client.doAction(*box, "Toggle");
        reportedChecked = client.hasState(*box, kCT5AtspiStateChecked);
      },
      120));
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_TRUE(found) << "no check box named for the preset";
  EXPECT_TRUE(acted);
  EXPECT_TRUE(reportedChecked);
  EXPECT_TRUE(cell->activeCheckBox()->isChecked());
  EXPECT_TRUE(StoredAsActive(scratch, "H.264")) << "written to the store at once";

  // The row's Press opens its preset in the editor.
  auto* editor = First<CT5EditPresetTopLevelViewController>(window);
  ASSERT_NE(editor, nullptr);
  ASSERT_FALSE(editor->isVisible());
  found = acted = false;
  ASSERT_TRUE(RunOffTheEventLoop(
      [&] {
        const auto row = client.findWithAction("H.264", "Press");
        found = row.has_value();
        if (row) acted = client.doAction(*row, "Press");
      },
      120));
  ASSERT_TRUE(found) << "no row of the preset that opens it";
  EXPECT_TRUE(acted);
  ASSERT_TRUE(RunEventsUntil([&] { return editor->isVisible(); }, 10)) << "the editor did not open";
  EXPECT_EQ(editor->textPresetTitle()->text(), "H.264");

  // The tabs are a page tab list; a tab's Press shows its page.
  bool listed = false, selected = false;
  found = acted = false;
  ASSERT_TRUE(RunOffTheEventLoop(
      [&] {
        const auto tabs = client.find(kCT5AtspiRolePageTabList, "Preset editor tabs");
        listed = tabs.has_value();
        const auto tab = tabs ? client.findIn(*tabs, kCT5AtspiRolePageTab, "General") : std::nullopt;
        found = tab.has_value();
        if (!tab) return;
        acted = client.doAction(*tab, "Press");
      },
      120));
  EXPECT_TRUE(listed);
  ASSERT_TRUE(found) << "no page tab General";
  EXPECT_TRUE(acted);
  ASSERT_TRUE(RunEventsUntil([&] { return editor->activeViewController() == editor->generalViewController(); }, 5));
  // The action runs after its call has been answered: the state follows.
  ASSERT_TRUE(RunOffTheEventLoop(
      [&] {
        const auto tabs = client.find(kCT5AtspiRolePageTabList, "Preset editor tabs");
        if (const auto tab = tabs ? client.findIn(*tabs, kCT5AtspiRolePageTab, "General") : std::nullopt)
          selected = client.hasState(*tab, kCT5AtspiStateSelected);
      },
      120));
  EXPECT_TRUE(selected);
  CT5EditPresetGeneralViewController* general = editor->generalViewController();
  QCheckBox* spanSearch = nullptr;
  for (auto* box : general->findChildren<QCheckBox*>()) {
    if (box->text() == "Look for span series") spanSearch = box;
  }
  ASSERT_NE(spanSearch, nullptr);
  *spanSearchBefore = spanSearch->isChecked();
  found = acted = false;
  ASSERT_TRUE(RunOffTheEventLoop(
      [&] {
        const auto box = client.find(kCT5AtspiRoleCheckBox, "Look for span series");
        found = box.has_value();
        if (box) acted = client.doAction(*box, "Toggle");
      },
      120));
  ASSERT_TRUE(found) << "no editor switch of that name";
  EXPECT_TRUE(acted);
  EXPECT_EQ(spanSearch->isChecked(), !*spanSearchBefore);

  // On the Timecode tab: its choices are radio buttons, and its colour
  // wells are named for what they colour.
  bool radio = false, radioAsCheckBox = true, boxWell = false, textWell = false, wellNamedForTheGroup = true;
  found = acted = false;
  ASSERT_TRUE(RunOffTheEventLoop(
      [&] {
        const auto tabs = client.find(kCT5AtspiRolePageTabList, "Preset editor tabs");
        const auto tab = tabs ? client.findIn(*tabs, kCT5AtspiRolePageTab, "Timecode") : std::nullopt;
        found = tab.has_value();
        if (tab) acted = client.doAction(*tab, "Press");
      },
      120));
  ASSERT_TRUE(found) << "no page tab Timecode";
  EXPECT_TRUE(acted);
  ASSERT_TRUE(RunEventsUntil([&] { return editor->activeViewController() == editor->timecodeViewController(); }, 5));
  ASSERT_TRUE(RunOffTheEventLoop(
      [&] {
        const auto choice = client.find(kCT5AtspiRoleRadioButton, "Non-drop frame");
        radio = choice.has_value();
        if (choice) client.doAction(*choice, "Toggle");
        radioAsCheckBox = client.find(kCT5AtspiRoleCheckBox, "Non-drop frame").has_value();
        boxWell = client.find(kCT5AtspiRolePushButton, "Timecode box colour").has_value();
        textWell = client.find(kCT5AtspiRolePushButton, "Timecode text colour").has_value();
        wellNamedForTheGroup = client.find(kCT5AtspiRolePushButton, "Timecode Overlay").has_value();
      },
      120));
  EXPECT_TRUE(radio);
  EXPECT_FALSE(radioAsCheckBox);
  EXPECT_TRUE(boxWell);
  EXPECT_TRUE(textWell);
  EXPECT_FALSE(wellNamedForTheGroup);
  EXPECT_TRUE(RunEventsUntil([&] { return editor->timecodeViewController()->dropFrameButton(2)->isChecked(); }, 5));
}

// Run by the test below in a session of its own: a private D-Bus session with
// the accessibility bus, and an X server.
TEST(CT5ApplicationRoad, DISABLED_AssistiveTechnologyInItsOwnSession) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  bool spanSearchBefore = false;
  const int status = RunApplication(scratch, [&] {
    TickAndToggleThroughAssistiveTechnology(scratch.path(), &spanSearchBefore);
    Quit();
  });
  EXPECT_EQ(status, 0);
  // The settings store shows both changes once the application has quit.
  bool stored = false;
  for (const auto& preset : StoredPresets(scratch.path())) {
    if (preset->moniker() != "H.264") continue;
    stored = true;
    EXPECT_TRUE(preset->active());
    EXPECT_EQ(preset->searchForSpanPartners(), !spanSearchBefore);
    EXPECT_EQ(preset->customDropFrameIndex(), 2);
  }
  EXPECT_TRUE(stored);
}

// A screen reader ticks a preset and toggles an editor switch over AT-SPI:
// this test program runs the test above under a private D-Bus session (the
// accessibility bus is started on demand) and an X server, where Qt's
// AT-SPI bridge runs.
TEST(CT5ApplicationRoad, AssistiveTechnologyTicksAPresetAndTogglesAnEditorSwitch) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/xvfb-run", "/usr/libexec/at-spi-bus-launcher"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";
  }
  vardelune_testing::TemporaryFolder scratch;
  platform::ProcessEnvironment environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // The session's own services keep their files in the scratch folder.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const std::string folder = scratch.file(std::string("session-") + name);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    environment[name] = folder;
  }
  environment["QT_QPA_PLATFORM"] = "xcb";
  environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  environment.erase("DBUS_SESSION_BUS_ADDRESS");
  environment.erase("AT_SPI_BUS_ADDRESS");
  // libdbus keeps buffers for the life of the process, which the leak
  // checker of sanitizer builds would report; the suppressions the tests
  // already have are kept.
  const std::string suppressions = scratch.file("lsan.supp");
  {
    std::ofstream file(suppressions);
    file << "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libQt6DBus.so\n";
    const std::string options = environment.count("LSAN_OPTIONS") ? environment["LSAN_OPTIONS"] : "";
    const size_t named = options.find("suppressions=");
    if (named != std::string::npos) {
      const size_t start = named + std::string("suppressions=").size();
      std::ifstream earlier(options.substr(start, options.find(':', start) - start));
      file << earlier.rdbuf();
    }
  }
  environment["LSAN_OPTIONS"] = "suppressions=" + suppressions;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto child =
      platform::ChildProcess::launch("/usr/bin/dbus-run-session",
                                     {"--", "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24", self,
                                      "--gtest_filter=CT5ApplicationRoad.DISABLED_AssistiveTechnologyInItsOwnSession",
                                      "--gtest_also_run_disabled_tests"},
                                     environment);
  ASSERT_NE(child, nullptr);
  if (!child->waitUntilExit(240)) {
    child->sendSignal(SIGKILL);
    child->waitUntilExit(10);
    FAIL() << "the session did not end in time";
  }
  EXPECT_EQ(child->terminationReason(), platform::ProcessTerminationReason::Exit);
  EXPECT_EQ(child->terminationStatus(), 0) << "the test in its own session failed (its output is above)";
}

// --- the queue, quitting, what could not be read, a second start, watch folders ---

std::string TranscodeFolder() { return std::string(std::getenv("XDG_CACHE_HOME")) + "/Vardelune/Transcode"; }

// The folders the transcode services convert in, and whether one of them
// holds a file: a service is writing its output.
std::vector<fs::path> ScratchFolders() {
  std::vector<fs::path> folders;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(TranscodeFolder(), ignored)) {
    if (entry.path().filename().string().rfind("CTCommDaemon-", 0) == 0) folders.push_back(entry.path());
  }
  return folders;
}

bool AServiceWritesItsOutput() {
  for (const auto& folder : ScratchFolders()) {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
      if (entry.is_regular_file(ignored) && entry.file_size(ignored) > 0) return true;
    }
  }
  return false;
}

// The registered names left in the socket folder.
std::vector<std::string> Sockets() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry :
       fs::directory_iterator(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/vardelune", ignored)) {
    if (entry.is_socket(ignored)) names.push_back(entry.path().filename().string());
  }
  return names;
}

std::vector<std::string> ServiceSockets() {
  std::vector<std::string> names;
  for (const auto& name : Sockets()) {
    if (name.rfind(CCSInternalAppLauncher::kProcessingDaemonSignaturePrefix, 0) == 0 ||
        name.find('-') != std::string::npos)
      names.push_back(name);
  }
  return names;
}

QString StatusLabelText() {
  CT5MainWindow* window = MainWindow();
  return window ? window->controller()->rightPaneController()->labelCurrentStatus()->text() : QString();
}

CT5PreferencesWindowController* OpenPreferences() {
  QAction* preferences = MenuItem("Window", "Preferences\u2026");
  if (!preferences) return nullptr;
  preferences->trigger();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* shown = dynamic_cast<CT5PreferencesWindowController*>(widget); shown && shown->isVisible()) return shown;
  }
  return nullptr;
}

// Types a whole new value into a field of the preferences, as a user does.
template <typename Field>
void TypeIntoPreference(const char* name, const QString& text) {
  CT5PreferencesWindowController* preferences = OpenPreferences();
  ASSERT_NE(preferences, nullptr);
  auto* field = preferences->findChild<Field*>(name);
  ASSERT_NE(field, nullptr) << name;
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
  preferences->hide();
}

// Clips long enough to be converting when the user acts.
void WriteLongClips(const std::string& folder, const std::vector<std::string>& names) {
  WriteClips(folder, names, 120, "320x180");
}

std::vector<std::shared_ptr<CT5FinishedTranscode>> FinishedTranscodeRecords() {
  auto database = ORVCoreDataManager::sharedInstance<CT5CoreDataManager>();
  ORVFetchRequest request = CT5FinishedTranscode::fetchRequest();
  std::vector<std::shared_ptr<CT5FinishedTranscode>> found;
  for (auto& object : database->performPredicateOnStorage(&request)) {
    if (auto record = std::dynamic_pointer_cast<CT5FinishedTranscode>(object)) found.push_back(record);
  }
  return found;
}

// Clear Queue while a clip converts: the row goes, its service ends, its
// scratch is removed and the status reads Idle again.
TEST(CT5ApplicationRoad, ClearQueueDuringAConversionEndsItAndLeavesNothing) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const std::string clips = scratch.file("Clips");
  ASSERT_NO_FATAL_FAILURE(WriteLongClips(clips, {"long.mov"}));
  const std::string output = scratch.file("Output");
  fs::create_directories(output);
  const int status = RunApplication(scratch, [&] {
    ASSERT_NO_FATAL_FAILURE(TickH264WithFolders(output));
    ASSERT_NO_FATAL_FAILURE(OpenThroughTheFileMenu(clips + "/long.mov"));
    ASSERT_TRUE(RunEventsUntil([&] { return AServiceWritesItsOutput(); }, 120)) << "the conversion did not start";
    EXPECT_EQ(ProcessingStatuses(*MainWindow()), std::vector<std::string>{"Processing"});
    EXPECT_EQ(StatusLabelText(), "Processing");
    auto* clear = MainWindow()->findChild<QPushButton*>("Clear Queue");
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    const bool ended = RunEventsUntil(
        [&] {
          return ProcessingStatuses(*MainWindow()).empty() && StatusLabelText() == "Idle" &&
                 CCSInternalAppLauncher::runningProcessingDaemons().empty() && ScratchFolders().empty() &&
                 ServiceSockets().empty();
        },
        60);
    EXPECT_TRUE(ended) << StatusLabelText().toStdString() << ", "
                       << CCSInternalAppLauncher::runningProcessingDaemons().size() << " services, "
                       << ScratchFolders().size() << " scratch folders, sockets "
                       << ::testing::PrintToString(ServiceSockets());
    EXPECT_EQ(FilesIn(output), 0u) << "nothing was delivered";
    Quit();
  });
  EXPECT_EQ(status, 0);
}

// Quit while one clip converts and another waits: the services end, nothing
// is left in the scratch, posters or socket folders, and the logs hold both
// items as Canceled.
TEST(CT5ApplicationRoad, QuitDuringAConversionRecordsWhatItInterruptedAndLeavesNothing) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const std::string clips = scratch.file("Clips");
  ASSERT_NO_FATAL_FAILURE(WriteLongClips(clips, {"A001.mov", "A002.mov"}));
  const std::string output = scratch.file("Output");
  fs::create_directories(output);
  const int status = RunApplication(scratch, [&] {
    ASSERT_NO_FATAL_FAILURE(TypeIntoPreference<QLineEdit>("numericOnlyTextBox", "1"));
    ASSERT_NO_FATAL_FAILURE(TickH264WithFolders(output));
    ASSERT_NO_FATAL_FAILURE(OpenThroughTheFileMenu(clips));
    ASSERT_TRUE(RunEventsUntil([&] { return AServiceWritesItsOutput(); }, 120)) << "the conversion did not start";
    EXPECT_EQ(ProcessingStatuses(*MainWindow()), (std::vector<std::string>{"Processing", "Ready to Process"}));
    Quit();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(CCSInternalAppLauncher::runningProcessingDaemons().empty()) << "no service runs on";
  EXPECT_FALSE(fs::exists(TranscodeFolder())) << "scratch and posters are removed";
  EXPECT_TRUE(Sockets().empty()) << ::testing::PrintToString(Sockets());
  EXPECT_EQ(FilesIn(output), 0u);
  const auto records = FinishedTranscodeRecords();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) EXPECT_EQ(record->status(), 3);
}

// A folder with a clip this user cannot read: the readable clip converts and
// one alert names the other.
TEST(CT5ApplicationRoad, AnUnreadableClipInAnOpenedFolderIsNamedInOneAlert) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  if (!vardelune_testing::DropFileAccessOverride()) GTEST_SKIP() << "file modes cannot be made to apply here";
  vardelune_testing::TemporaryFolder scratch;
  const std::string clips = scratch.file("Clips");
  ASSERT_NO_FATAL_FAILURE(WriteClips(clips, {"A001.mov", "A002.mov"}));
  const std::string locked = clips + "/A002.mov";
  ASSERT_EQ(chmod(locked.c_str(), 0000), 0);
  const std::string output = scratch.file("Output");
  fs::create_directories(output);
  auto presenter = std::make_shared<RecordingPresenter>();
  const int status = RunApplication(
      scratch,
      [&] {
        ASSERT_NO_FATAL_FAILURE(TickH264WithFolders(output));
        ASSERT_NO_FATAL_FAILURE(OpenThroughTheFileMenu(clips));
        ASSERT_TRUE(RunEventsUntil(
            [&] {
              return ProcessingStatuses(*MainWindow()) == std::vector<std::string>{"Complete"} &&
                     !presenter->alerts().empty();
            },
            180))
            << ::testing::PrintToString(ProcessingStatuses(*MainWindow()))
            << ::testing::PrintToString(presenter->alerts());
        RunEventsUntil([] { return false; }, 1);  // a second alert would come now
        const auto alerts = presenter->alerts();
        ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
        EXPECT_NE(alerts[0].find(locked), std::string::npos) << alerts[0];
        EXPECT_EQ(FilesIn(output), 1u);
        Quit();
      },
      {}, presenter);
  EXPECT_EQ(status, 0);
  chmod(locked.c_str(), 0600);
}

// The records' column of a name in the logs window.
int LogsColumn(QTableWidget* records, const QString& title) {
  for (int column = 0; column < records->columnCount(); ++column) {
    if (records->horizontalHeaderItem(column)->text() == title) return column;
  }
  return -1;
}

// A clip cut short after its header: the service's own first error becomes
// the item's reason, which the logs show whole, in the Reason cell and in
// the record's details.
TEST(CT5ApplicationRoad, AClipCutShortFailsWithTheServicesOwnReasonShownWhole) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const std::string whole = scratch.file("whole.mov");
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 8;
  options.extraArguments = {"-s", "320x180", "-movflags", "+faststart"};
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(whole, options, &error)) << error;
  const std::string clips = scratch.file("Clips");
  fs::create_directories(clips);
  const std::string cut = clips + "/C001.mov";
  ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(whole, cut, fs::file_size(whole) * 2 / 5));
  const std::string output = scratch.file("Output");
  fs::create_directories(output);
  const int status = RunApplication(scratch, [&] {
    ASSERT_NO_FATAL_FAILURE(TickH264WithFolders(output));
    ASSERT_NO_FATAL_FAILURE(OpenThroughTheFileMenu(cut));
    ASSERT_TRUE(
        RunEventsUntil([&] { return ProcessingStatuses(*MainWindow()) == std::vector<std::string>{"Failed"}; }, 180))
        << ::testing::PrintToString(ProcessingStatuses(*MainWindow()));
    CT5LogsWindowController* logs = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTheLogs(&logs));
    QTableWidget* records = logs->resultsTable();
    ASSERT_TRUE(RunEventsUntil([&] { return records->rowCount() == 1; }, 20));
    const int reasonColumn = LogsColumn(records, "Reason");
    ASSERT_GE(reasonColumn, 0);
    const QTableWidgetItem* reason = records->item(0, reasonColumn);
    const std::string text = reason->text().toStdString();
    const std::string prefix = "The transcode service could not convert the sources: ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), prefix.size() + 10) << "the service says what went wrong";
    EXPECT_EQ(text.find("see its log lines"), std::string::npos) << text;
    // Whole: wrapped in a row tall enough for it, and as the cell's tooltip.
    EXPECT_EQ(reason->toolTip(), reason->text());
    const QRect room = records->visualItemRect(reason);
    const QRect needed = QFontMetrics(records->font())
                             .boundingRect(QRect(0, 0, room.width() - 8, 100000), Qt::TextWordWrap, reason->text());
    EXPECT_GE(room.height(), needed.height()) << text;
    QTest::mouseClick(records->viewport(), Qt::LeftButton, {}, records->visualItemRect(records->item(0, 0)).center());
    ASSERT_TRUE(RunEventsUntil([&] { return logs->showsRecordDetails(); }, 5));
    EXPECT_EQ(logs->selectedLogReasonLabel()->text().toStdString(), "Failed: " + text);
    EXPECT_EQ(FilesIn(output), 0u);
    Quit();
  });
  EXPECT_EQ(status, 0);
}

// Files added while the ticked preset has a problem (no output folder):
// one alert says what to fix and names the files that were not queued.
TEST(CT5ApplicationRoad, APresetProblemIsNamedOnceWithTheFilesNotQueued) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const std::string clips = scratch.file("Clips");
  ASSERT_NO_FATAL_FAILURE(WriteClips(clips, {"P001.mov", "P002.mov"}));
  auto presenter = std::make_shared<RecordingPresenter>();
  const int status = RunApplication(
      scratch,
      [&] {
        CT5MainWindow* window = nullptr;
        CT5PresetsViewController* list = nullptr;
        ASSERT_NO_FATAL_FAILURE(ShownMainWindowAndPresetsList(&window, &list));
        CT5PresetEntryTableCellView* cell = PresetCell(*list, "H.264");
        ASSERT_NE(cell, nullptr);
        QTest::mouseClick(cell->activeCheckBox(), Qt::LeftButton);
        ASSERT_NO_FATAL_FAILURE(OpenThroughTheFileMenu(clips));
        ASSERT_TRUE(RunEventsUntil([&] { return !presenter->alerts().empty(); }, 120)) << "no alert";
        RunEventsUntil([] { return false; }, 3);  // a second alert would come now
        const auto alerts = presenter->alerts();
        ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
        EXPECT_EQ(alerts[0].rfind("Problem with a Preset: ", 0), 0u) << alerts[0];
        for (const char* clip : {"P001.mov", "P002.mov"}) {
          EXPECT_NE(alerts[0].find(clips + "/" + clip), std::string::npos) << alerts[0];
        }
        EXPECT_TRUE(ProcessingStatuses(*MainWindow()).empty());
        Quit();
      },
      {}, presenter);
  EXPECT_EQ(status, 0);
}

// Help › Vardelune Manual and Help › FAQ on a desktop that has no
// application for PDF documents: each says so in an alert naming where its
// document is.
TEST(CT5ApplicationRoad, HelpDocumentsWithoutAViewerSayWhereTheyAre) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  // No launcher to be found: an empty search path and no desktop session.
  const std::string noPrograms = scratch.file("no-programs");
  fs::create_directories(noPrograms);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", noPrograms.c_str(), 1);
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "DEFAULT_BROWSER", "BROWSER"}) {
    unsetenv(name);
  }
  auto presenter = std::make_shared<RecordingPresenter>();
  const int status = RunApplication(
      scratch,
      [&] {
        for (const char* item : {"Vardelune Manual", "FAQ"}) {
          QAction* help = MenuItem("Help", item);
          ASSERT_NE(help, nullptr) << item;
          help->trigger();
        }
        ASSERT_TRUE(RunEventsUntil([&] { return presenter->alerts().size() >= 2; }, 10))
            << ::testing::PrintToString(presenter->alerts());
        const auto alerts = presenter->alerts();
        ASSERT_EQ(alerts.size(), 2u);
        for (const auto& [alert, document] :
             {std::pair{alerts[0], "Vardelune-Manual_final_v1.1.pdf"}, std::pair{alerts[1], "Vardelune-FAQ.pdf"}}) {
          EXPECT_EQ(alert.rfind("The document cannot be opened: ", 0), 0u) << alert;
          const size_t at = alert.rfind("\n\n");
          ASSERT_NE(at, std::string::npos) << alert;
          const std::string named = alert.substr(at + 2);
          EXPECT_EQ(fs::path(named).filename(), document) << alert;
          EXPECT_TRUE(fs::is_regular_file(named)) << named;
        }
        Quit();
      },
      {}, presenter);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(status, 0);
}

// Picks the item of that title from a menu button as a user does: a click
// opens its list, the arrow keys reach the item and Return chooses it.
void ChooseFromComboBox(QComboBox* menu, const QString& title) {
  ASSERT_NE(menu, nullptr);
  const int index = menu->findText(title);
  ASSERT_GE(index, 0) << title.toStdString();
  QTest::mouseClick(menu, Qt::LeftButton);
  QAbstractItemView* list = menu->view();
  ASSERT_TRUE(RunEventsUntil([&] { return list->isVisible(); }, 5)) << "the list did not open";
  for (int step = 0; step < menu->count() && list->currentIndex().row() != index; ++step) {
    QTest::keyClick(list, list->currentIndex().row() < index ? Qt::Key_Down : Qt::Key_Up);
  }
  ASSERT_EQ(list->currentIndex().row(), index) << title.toStdString();
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(RunEventsUntil([&] { return !list->isVisible(); }, 5));
  ASSERT_EQ(menu->currentText(), title);
}

// Answers the next colour panel with the colour, as a user would pick it.
void AnswerNextColorPanelWith(const QColor& color) {
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [poll, color] {
    auto* panel = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    if (!panel || !panel->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    panel->setCurrentColor(color);
    auto* buttons = panel->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
  });
  poll->start(20);
}

// Whether the picture holds pixels near `ink` that stand out from `paper`.
bool DrawnInColour(const QImage& picture, const QColor& ink, const QColor& paper) {
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor pixel = picture.pixelColor(x, y);
      const int fromInk = std::abs(pixel.red() - ink.red()) + std::abs(pixel.green() - ink.green()) +
                          std::abs(pixel.blue() - ink.blue());
      const int fromPaper = std::abs(pixel.red() - paper.red()) + std::abs(pixel.green() - paper.green()) +
                            std::abs(pixel.blue() - paper.blue());
      if (fromInk < 90 && fromPaper > 300) return true;
    }
  }
  return false;
}

// What the editor and the logs show, through their own controls: ProRes
// 422's Bit Depth offers only what ProRes writes, the Text size stays
// readable on a dark box colour, and the logs' preset filter lists the
// presets and follows a new one.
TEST(CT5ApplicationRoad, TheEditorOffersWhatTheCodecWritesAndTheLogsListThePresets) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const int status = RunApplication(scratch, [&] {
    CT5MainWindow* window = nullptr;
    CT5PresetsViewController* list = nullptr;
    ASSERT_NO_FATAL_FAILURE(ShownMainWindowAndPresetsList(&window, &list));
    CT5PresetEntryTableCellView* cell = PresetCell(*list, "H.264");
    ASSERT_NE(cell, nullptr);
    CT5EditPresetGeneralViewController* general = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTheGeneralTabOf(*list, *cell, &general));
    auto* editor = First<CT5EditPresetTopLevelViewController>(window);
    ASSERT_NE(editor, nullptr);

    // Video: ProRes 422 lists 8, 10 and 16 bits, 16 disabled with its reason.
    QTest::mouseClick(editor->tabButton(1), Qt::LeftButton);
    auto* video = editor->videoViewController();
    ASSERT_NO_FATAL_FAILURE(ChooseFromComboBox(video->findChild<QComboBox*>("popupVideoCodecs"), "ProRes 422"));
    QComboBox* depths = video->findChild<QComboBox*>("popupVideoBitDepths");
    ASSERT_NE(depths, nullptr);
    const auto* items = qobject_cast<const QStandardItemModel*>(depths->model());
    ASSERT_NE(items, nullptr);
    std::vector<std::string> enabled, disabled;
    for (int row = 0; row < depths->count(); ++row) {
      (items->item(row)->isEnabled() ? enabled : disabled).push_back(depths->itemText(row).toStdString());
    }
    EXPECT_EQ(enabled, (std::vector<std::string>{"Automatic", "8", "10"}));
    EXPECT_EQ(disabled, std::vector<std::string>{"16"});
    EXPECT_EQ(depths->itemData(depths->findText("16"), Qt::ToolTipRole).toString().toStdString(),
              "Not available: ProRes 422 is written with 8 or 10 bits");

    // Timecode: a box behind the timecode in a dark colour; the size's
    // digits are drawn light on it.
    QTest::mouseClick(editor->tabButton(3), Qt::LeftButton);
    auto* timecode = editor->timecodeViewController();
    QCheckBox* box = nullptr;
    for (auto* check : timecode->findChildren<QCheckBox*>()) {
      if (check->text() == "Draw a box behind the timecode") box = check;
    }
    ASSERT_NE(box, nullptr);
    if (!box->isChecked()) QTest::mouseClick(box, Qt::LeftButton);
    const QColor dark(12, 16, 40);
    AnswerNextColorPanelWith(dark);
    QTest::mouseClick(timecode->findChild<QPushButton*>("colorWellTimecodeBoxColor"), Qt::LeftButton);
    QLineEdit* size = timecode->textTimecodeFontSize();
    ASSERT_TRUE(RunEventsUntil([&] { return size->property("backgroundColor").value<QColor>() == dark; }, 10));
    EXPECT_EQ(size->text(), "50");
    EXPECT_TRUE(DrawnInColour(size->grab().toImage(), Qt::white, dark)) << "the digits read on the box colour";

    // Logs › By Preset: the standard presets, and a new preset once added.
    CT5LogsWindowController* logs = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTheLogs(&logs));
    ASSERT_NO_FATAL_FAILURE(ChooseFromComboBox(logs->findChild<QComboBox*>("logsFilterChooser"), "By Preset"));
    auto presetNames = [&] {
      std::vector<std::string> names;
      for (int row = 0; row < logs->presetTable()->count(); ++row)
        names.push_back(logs->presetTable()->item(row)->text().toStdString());
      return names;
    };
    ASSERT_TRUE(logs->presetTable()->isVisible());
    const auto before = presetNames();
    EXPECT_NE(std::find(before.begin(), before.end(), "H.264"), before.end()) << ::testing::PrintToString(before);
    EXPECT_NE(std::find(before.begin(), before.end(), "ProRes 422"), before.end());
    EXPECT_TRUE(std::is_sorted(before.begin(), before.end()));
    QTest::mouseClick(list->addPresetsButton(), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(ChooseFromPoppedMenu("New Preset"));
    // Window › Logs closes the window and opens it again.
    MenuItem("Window", "Logs")->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return !logs->isVisible(); }, 5));
    MenuItem("Window", "Logs")->trigger();
    EXPECT_TRUE(RunEventsUntil(
        [&] {
          const auto now = presetNames();
          return std::find(now.begin(), now.end(), "Preset") != now.end();
        },
        10))
        << ::testing::PrintToString(presetNames());
    Quit();
  });
  EXPECT_EQ(status, 0);
}

// A second start, given a file, finds the application running: it says so,
// names the file it did not open, and ends.
TEST(CT5ApplicationRoad, ASecondStartNamesTheFilesItDidNotOpen) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  UseScratchFolders(scratch);
  // The first copy, as far as a second one can tell: its name answers.
  auto root = std::make_shared<platform::ipc::RootObject>(CCSServicesCommServerSideProtocolInternal());
  auto running = platform::ipc::Connection::registerName(CT5Application::sharedInstance()->distributedId(), root);
  ASSERT_TRUE(running);
  const std::string given = scratch.file("Take 7.mov");
  auto presenter = std::make_shared<RecordingPresenter>();
  const int status = RunApplication(
      scratch, [] { ADD_FAILURE() << "the second copy ran its interface"; }, {given}, presenter);
  EXPECT_EQ(status, 1);
  const auto alerts = presenter->alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].rfind(std::string(kCT5AlreadyRunningTitle) + ": ", 0), 0u) << alerts[0];
  EXPECT_NE(alerts[0].find(given), std::string::npos) << alerts[0];
  EXPECT_EQ(alerts[0].find(CT5Application::sharedInstance()->distributedId()), std::string::npos) << alerts[0];
}

// Runs `start` as a process of its own, as a new start of the application
// is: answers its exit status (1 when a check in it failed).
int InAProcessOfItsOwn(const std::function<void()>& start) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    start();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t Posters() { return fs::exists(TranscodeFolder() + "/Images") ? FilesIn(TranscodeFolder() + "/Images") : 0; }

// The ends of watch-folder searches logged since `log` began.
size_t SearchesEnded(const platform::ScopedLogCapture& log) {
  const auto lines = log.lines();
  return size_t(std::count(lines.begin(), lines.end(), "See"));
}

// A watch folder over two starts: each clip is converted once; searches give
// no clip a second poster; the second start converts nothing again.
TEST(CT5ApplicationRoad, AWatchFolderIsConvertedOnceOverTwoStarts) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const std::string watch = scratch.file("Watch");
  const std::string output = scratch.file("Output");
  fs::create_directories(watch);
  fs::create_directories(output);
  const auto startWatching = [] {
    QAction* start = MenuItem("Queue", "Start Processing and Watching");
    ASSERT_NE(start, nullptr);
    start->trigger();
  };
  const int first = InAProcessOfItsOwn([&] {
    ASSERT_NO_FATAL_FAILURE(WriteClips(watch, {"W001.mov", "W002.mov"}));
    platform::ScopedLogCapture log;
    const int status = RunApplication(scratch, [&] {
      ASSERT_NO_FATAL_FAILURE(TypeIntoPreference<QSpinBox>("secondsBetweenWatchFolderSearches", "1"));
      ASSERT_NO_FATAL_FAILURE(TickH264WithFolders(output, watch));
      ASSERT_NO_FATAL_FAILURE(startWatching());
      ASSERT_TRUE(RunEventsUntil(
          [&] {
            const auto statuses = ProcessingStatuses(*MainWindow());
            return statuses == std::vector<std::string>{"Complete", "Complete"} && FilesIn(output) == 2;
          },
          180))
          << ::testing::PrintToString(ProcessingStatuses(*MainWindow()));
      const size_t searched = SearchesEnded(log);
      ASSERT_TRUE(RunEventsUntil([&] { return SearchesEnded(log) >= searched + 3; }, 60));
      EXPECT_EQ(ProcessingStatuses(*MainWindow()).size(), 2u) << "converted once";
      EXPECT_LE(Posters(), 2u) << "at most one poster per item";
      Quit();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Posters(), 0u) << "the posters go with the application";
  });
  ASSERT_EQ(first, 0);
  const int second = InAProcessOfItsOwn([&] {
    platform::ScopedLogCapture log;
    const int status = RunApplication(scratch, [&] {
      ASSERT_NO_FATAL_FAILURE(startWatching());
      ASSERT_TRUE(RunEventsUntil([&] { return SearchesEnded(log) >= 3; }, 60));
      EXPECT_TRUE(ProcessingStatuses(*MainWindow()).empty()) << "nothing is converted again";
      EXPECT_EQ(Posters(), 0u) << "and nothing analysed again";
      Quit();
    });
    EXPECT_EQ(status, 0);
  });
  EXPECT_EQ(second, 0);
  EXPECT_EQ(FilesIn(output), 2u);
}

// New items wait in the grid: a clip's tile shows the TIFF poster the
// metadata service wrote for it, not the generic icon.
TEST(CT5ApplicationRoad, AGridTileShowsThePosterTheMetadataServiceWrote) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "runs the application's own main function in a process of its own";
  vardelune_testing::TemporaryFolder scratch;
  const std::string clip = scratch.file("G001.mov");
  ASSERT_NO_FATAL_FAILURE(WriteClips(scratch.path(), {"G001.mov"}, 1, "320x180"));
  const int status = RunApplication(scratch, [&] {
    CT5PreferencesWindowController* preferences = OpenPreferences();
    ASSERT_NE(preferences, nullptr);
    auto* newItems = preferences->findChild<QComboBox*>("automaticProcessingSelectionIndex");
    ASSERT_NE(newItems, nullptr);
    newItems->setFocus();
    QTest::keyClick(newItems, Qt::Key_Home);
    ASSERT_EQ(newItems->currentIndex(), 0);
    preferences->hide();
    ASSERT_NO_FATAL_FAILURE(OpenThroughTheFileMenu(clip));
    auto* grid = MainWindow()->controller()->rightPaneController()->collectionView();
    ASSERT_TRUE(RunEventsUntil([&] { return grid->queueModel()->rowCount() == 1; }, 120));
    std::vector<fs::path> posters;
    for (const auto& entry : fs::directory_iterator(TranscodeFolder() + "/Images")) posters.push_back(entry.path());
    ASSERT_EQ(posters.size(), 1u);
    EXPECT_EQ(posters[0].extension(), ".tiff");
    std::ifstream poster(posters[0], std::ios::binary);
    std::string magic(4, '\0');
    poster.read(magic.data(), 4);
    EXPECT_TRUE(magic == std::string("II*\0", 4) || magic == std::string("MM\0*", 4)) << "a TIFF file";
    const QIcon shown = grid->queueModel()->data(grid->queueModel()->index(0), Qt::DecorationRole).value<QIcon>();
    const QImage drawn = shown.pixmap(QSize(64, 36)).toImage();
    const QImage generic = QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(QSize(64, 36)).toImage();
    ASSERT_FALSE(drawn.isNull());
    EXPECT_NE(drawn, generic) << "the tile shows the poster";
    EXPECT_GE(QImage(QString::fromStdString(posters[0].string())).width(), 100) << "Qt reads the TIFF";
    Quit();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
