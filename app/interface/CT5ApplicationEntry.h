// The application's entry: makes the Qt application, drives the dispatch
// layer's main queue from Qt's event loop, registers the default settings,
// builds the interface and shows the main window, then runs the event loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/control/AppDelegate.h"
#include "app/interface/CT5InterfaceServices.h"

class ORVCoreDataManager;
class QMenuBar;
class CT5MainWindow;
class CT5PresetManager;
class CT5PresetsViewController;
namespace platform {
class UserDefaults;
}

// Makes the dispatch layer's main queue run on Qt's event loop: every block
// added to it (from any thread) schedules a drain on the QApplication's
// thread. Needs the QApplication. Once the removal has returned nothing is
// posted to the application any more (call it before the application ends).
void CT5InstallMainQueueOnQtEventLoop();
void CT5RemoveMainQueueFromQtEventLoop();

// The services the interface runs on. Members left empty are replaced by
// stand-ins that hold no items and analyse nothing (with a log line).
struct CT5InterfaceServices {
  std::shared_ptr<CT5TranscodeQueueSource> transcodes;
  std::shared_ptr<CT5FormatAnalysisSink> analysis;
  std::shared_ptr<CT5PresetStore> presets;
  std::shared_ptr<CT5ModalPresenter> presenter;
};

// The application delegate's hooks into the windows: the interface
// manager's preferences, logs and colour LUT windows and preset editor, the
// open panel and the
// delete prompt (both run through the presenter), the desktop's default
// applications, alerts and quitting.
Vardelune::AppDelegateInterface CT5MakeAppDelegateInterface(std::shared_ptr<CT5ModalPresenter> presenter);
// The presets list of the running application over the preset manager, put
// into the main window's left pane: opening a preset there opens the
// interface manager's editor on that preset, and the manager selects it.
CT5PresetsViewController* CT5InstallPresetsList(CT5MainWindow& window, std::shared_ptr<CT5PresetManager> presets,
                                                std::shared_ptr<platform::UserDefaults> defaults,
                                                std::shared_ptr<CT5ModalPresenter> presenter);
// The presets list is the delegate's presets table: its delete keys and its
// "Remove Presets" item go through the delegate's delete prompt, and the
// deletion the user confirms removes through the list (closing the editor).
void CT5ConnectPresetsTable(CT5PresetsViewController& list, const std::shared_ptr<Vardelune::AppDelegate>& delegate);
// What the database must tell the user (where a damaged store it moved aside
// went) is shown in the presenter's alert, from the main queue.
void CT5ConnectDatabaseAlerts(ORVCoreDataManager& database, std::shared_ptr<CT5ModalPresenter> presenter);
// The main menu: each item sends one of the delegate's actions. There is no
// item for software updates: the package manager updates the application.
void CT5BuildMainMenu(QMenuBar& menuBar, const std::shared_ptr<Vardelune::AppDelegate>& delegate);

// The title of the alert a second start shows, and its text: the paths it
// was given, which it did not open (the copy that runs is the one to use).
inline constexpr const char* kCT5AlreadyRunningTitle = "Vardelune is already running";
std::string CT5FilesNotOpenedText(const std::vector<std::string>& paths);

// The platform's application main function: runs the application and
// answers its exit status. Without services it starts the application
// control through the application delegate and runs the interface on its
// managers (paths on the command line are opened as documents); with
// services given it runs the interface alone on them; a presenter given
// alone only takes the alerts, also offscreen. Start-up stops (exit status
// 1) when another copy runs, naming the paths it did not open, and when the
// application's connection cannot be registered. With VARDELUNE_SCREENSHOT set to a file path the
// application writes a picture of its main window there once the window is
// on screen, and quits.
int CT5ApplicationMain(int argc, char** argv, CT5InterfaceServices services = {});
