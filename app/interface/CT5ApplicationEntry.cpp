/*
 * Starts the Qt application and joins its parts: the platform layer's main queue, the application
 * delegate, the interface manager and the main window. CT5ApplicationMain sets the order: the Qt
 * application, the queue's wake-up hook, the delegate, the window and then the event loop, with
 * the teardown running in reverse. Alerts and file panels go through one shared CT5ModalPresenter,
 * so a caller can replace it in one place. The callbacks between window, lists and delegate mostly
 * hold weak references, so that none of them keeps the delegate alive past the explicit reset at
 * the end.
 */
#include "app/interface/CT5ApplicationEntry.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <QTreeWidget>
#include <algorithm>
#include <map>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "app/control/CT5CoreDataManager.h"
#include "app/control/CT5Preferences.h"
#include "app/interface/CT5FileSystemBrowserViewController.h"
#include "app/interface/CT5InterfaceAdapters.h"
#include "app/interface/CT5LoadColorLUTWindowController.h"
#include "app/interface/CT5InterfaceManager.h"
#include "app/interface/CT5LogsWindowController.h"
#include "app/interface/CT5MainWindow.h"
#include "app/interface/CT5PolyPromptWindowController.h"
#include "app/interface/CT5PreferencesWindowController.h"
#include "app/interface/CT5PresetsViewController.h"
#include "app/interface/CT5SmallViews.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"

namespace {

// The application the main queue's blocks are posted to. The dispatch layer
// may call a wake-up hook it copied just before the hook was removed, so the
// hook posts under this lock and removal clears the target under it: once
// removal has returned, nothing is posted to the application any more.
struct MainQueueTarget {
  std::mutex mutex;
  QCoreApplication* application = nullptr;
};

// The target is allocated once and never deleted, so a wake-up from another thread late in the
// process still finds a valid mutex. A plain static object would be destroyed at exit, while such
// a thread might still be running.
MainQueueTarget& mainQueueTarget() {
  static MainQueueTarget* target = new MainQueueTarget();
  return *target;
}

// The connection is queued, so this returns at once and the drain runs later on the application's
// thread. The hook calls it with the target's mutex held: draining directly here would run blocks
// under that lock, and a block that wakes the queue again would then lock the same mutex twice.
void postDrain(QCoreApplication* application) {
  QMetaObject::invokeMethod(
      application, [] { platform::DrainMainQueue(); }, Qt::QueuedConnection);
}

}  // namespace

// Must run after the QApplication is constructed; without an application object it logs, installs
// nothing and returns. The target is set before the hook, so that the hook's first call already
// finds the application. The last drain is posted unconditionally and costs nothing if the queue
// is empty.
void CT5InstallMainQueueOnQtEventLoop() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) {
    platform::Log("The main queue needs the application object first");
    return;
  }
  {
    std::lock_guard lock(mainQueueTarget().mutex);
    mainQueueTarget().application = application;
  }
  platform::SetMainQueueWakeupHook([] {
    // Posting an event is safe from any thread; the drain runs on the
    // application's thread.
    std::lock_guard lock(mainQueueTarget().mutex);
    if (mainQueueTarget().application != nullptr) {
      postDrain(mainQueueTarget().application);
    }
  });
  // Blocks added before the hook existed.
  postDrain(application);
}

// Call this while the application object still exists. The hook goes first, to stop new wake-ups;
// taking the mutex then waits for a copied hook that is just posting, and one that comes later
// reads null and does nothing.
void CT5RemoveMainQueueFromQtEventLoop() {
  platform::SetMainQueueWakeupHook(nullptr);
  std::lock_guard lock(mainQueueTarget().mutex);
  mainQueueTarget().application = nullptr;
}

namespace {

class ApplicationModalPresenter : public CT5ModalPresenter {
 public:
  int runModal(QDialog& dialog) override { return dialog.exec(); }
  // Returns the position of the clicked button in the given list, or -1 when the box ends without
  // one of them being clicked. With the buttons {"Delete", "Cancel"}, a click on the second
  // returns 1. Callers must therefore treat -1 as its own case and not as the first button.
  int runAlert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) override {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    std::vector<QAbstractButton*> added;
    for (const auto& button : buttons) {
      added.push_back(box.addButton(QString::fromStdString(button), QMessageBox::AcceptRole));
    }
    // The return value of exec() is opaque for custom buttons, so the answer is found by comparing
    // clickedButton() with the pointers kept in the order they were added.
    box.exec();
    for (size_t index = 0; index < added.size(); ++index) {
      if (box.clickedButton() == added[index]) {
        return int(index);
      }
    }
    return -1;
  }
};

// Stand-ins while the application control's managers are not connected.
class UnconnectedTranscodeQueue : public CT5TranscodeQueueSource {
 public:
  std::shared_ptr<void> notificationObject() override { return object_; }
  std::vector<CT5QueueItemSnapshot> queuedTranscodes() override { return {}; }
  std::vector<CT5ConfigurationItemSnapshot> itemsToConfigure() override { return {}; }
  bool isIdle() override { return true; }
  void setIsIdleObserver(std::function<void()>) override {}
  // The handlers of this class are called before the method returns, with a count of 0 where one
  // is expected. A caller that waits for its completion therefore goes on instead of hanging, but
  // it must be ready for the call to come back inside its own.
  void asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(int64_t,
                                                                  std::function<void(uint64_t)> handler) override {
    if (handler) {
      handler(0);
    }
  }
  void removeAllTranscodes() override {}
  void cancelTranscodesAtIndexes(const CT5IndexSet&, std::function<void()> completion) override {
    if (completion) {
      completion();
    }
  }
  void cancelAllTranscodesWithStatus(int64_t, std::function<void()> completion) override {
    if (completion) {
      completion();
    }
  }
  void removeAllTranscodesWithStatuses(const std::vector<int64_t>&) override {}
  void removeAllTranscodesAtIndexes(const CT5IndexSet&) override {}
  void removeTranscodes(const CT5IndexSet&) override {}
  void forceProcessingOfPendingTranscodesAtIndexes(const CT5IndexSet&, bool) override {}
  void reprocessFinishedItemsAtIndexes(const CT5IndexSet&) override {}
  void reprocessSuccessfulItemsAtIndexes(const CT5IndexSet&) override {}
  void reprocessPrematurelyFinishedItemsAtIndexes(const CT5IndexSet&) override {}
  void configurationInterfaceIsReadyForProcessing(uint64_t) override {}
  void removeConfigurationInterfaces(const CT5IndexSet&) override {}
  void createMergeSeriesForListOfConfigurationInterfaces(const CT5IndexSet&) override {}
  void createMergeSeriesForAllRelatedConfigurationInterfaces(std::function<void(int64_t)> handler) override {
    if (handler) {
      handler(0);
    }
  }
  void removeTranscodeFileInterfacesFromGroupConfigurationInterface(uint64_t, const CT5IndexSet&, bool) override {}

 private:
  // Gives observers a non-null object to identify this queue by; the integer in it carries no
  // meaning. It is distinct for each queue and stays the same for the queue's lifetime.
  std::shared_ptr<void> object_ = std::make_shared<int>(0);
};

class UnconnectedAnalysis : public CT5FormatAnalysisSink {
 public:
  // Absent paths are logged as 0, the same as an empty list.
  void analyzeFilePathsForHDMediaFiles(const std::optional<std::vector<std::string>>& paths, int64_t) override {
    platform::Log("Format analysis is not connected; %zu dropped paths were not analysed",
                  paths ? paths->size() : size_t(0));
  }
  bool isIdle() override { return true; }
  // The observer can be dropped because isIdle() is constant here, so there is no change to
  // report.
  void setIsIdleObserver(std::function<void()>) override {}
};

// Writes a picture of the window once it is on screen, then quits; gives up
// (exit status 1) when the window is not shown within ten seconds.
void scheduleScreenshot(QWidget* window, const QString& path) {
  // The timer is a child of the window and the window is also the connection's context, so closing
  // the window early ends the polling and the captured pointers are not used after it.
  auto* timer = new QTimer(window);
  auto attempts = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, window, [window, path, timer, attempts] {
    QWindow* handle = window->windowHandle();
    // The count goes up only on ticks that find the window exposed, because the && stops before
    // the increment otherwise. The picture is taken on the third such tick (1, 2, then 3 > 2),
    // about 100 ms after the first, which leaves time for the content to be painted.
    if (handle != nullptr && handle->isExposed() && ++*attempts > 2) {
      timer->stop();
      QScreen* screen = handle->screen();
      QPixmap picture = screen != nullptr ? screen->grabWindow(window->winId()) : QPixmap();
      // Some platforms do not let a program read the screen and give back an empty picture. The
      // widget then renders itself, which works without the screen but leaves out the window
      // frame.
      if (picture.isNull() || picture.width() < 2) {
        picture = window->grab();
      }
      const bool saved = picture.save(path, "PNG");
      platform::Log("Main window picture %s", saved ? "written" : "could not be written");
      // The exit code becomes the return value of exec() and so the status of the process, which
      // lets a script tell whether the picture was written.
      QCoreApplication::exit(saved ? 0 : 1);
    } else if (*attempts < 0 || timer->property("ticks").toInt() > 200) {
      timer->stop();
      platform::Log("The main window was not shown");
      QCoreApplication::exit(1);
    }
    // Counts each firing, exposed or not. The test above reads the value before this step, so it
    // first holds 201 on the 202nd firing, which at 50 ms a tick is a little over ten seconds.
    timer->setProperty("ticks", timer->property("ticks").toInt() + 1);
  });
  timer->start(50);
}

// SIGTERM, SIGINT and SIGHUP end the application the way its Quit item
// does, so the presets are written on the way out: the handler only writes
// a byte into a socket, and the event loop quits when it reads it.
class TerminationSignalRelay : public QObject {
 public:
  explicit TerminationSignalRelay(QObject* parent) : QObject(parent) {
    // Both ends are non-blocking for a reason: the handler's write can never stall the interrupted
    // thread, and the read loop ends when the socket is empty instead of freezing the event loop.
    // On failure no handler is installed, so the signals keep the effect they had before.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets()) != 0) {
      platform::Log("Termination signals cannot be relayed: %s", std::strerror(errno));
      return;
    }
    notifier_ = new QSocketNotifier(sockets()[1], QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [] {
      char signal = 0;
      // Reads everything that has gathered, so several signals that arrive together are each
      // logged but lead to one quit. The byte is the signal's number, for example 15 for SIGTERM
      // on Linux.
      while (::read(sockets()[1], &signal, 1) == 1) {
        platform::Log("Ending on signal %d", int(signal));
      }
      QCoreApplication::quit();
    });
    // The handlers are installed last, once the socket pair and its notifier exist; a signal that
    // arrived earlier would have nowhere to write. SA_RESTART lets system calls that a signal
    // interrupts carry on, where the system supports it, instead of failing with EINTR.
    struct sigaction action {};
    action.sa_handler = &TerminationSignalRelay::relay;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }

 private:
  // The pair is static because a signal handler receives no object. End 0 is written by the
  // handler and end 1 is read by the notifier. The constructor calls this before any handler is
  // installed, so the static is already initialised when a signal arrives.
  static int* sockets() {
    static int pair[2] = {-1, -1};
    return pair;
  }
  // Runs in signal context, where only async-signal-safe calls are allowed: no logging, no
  // allocation and no Qt. write() is one of the allowed calls, and errno is put back so that the
  // interrupted code does not see a value from here.
  static void relay(int signal) {
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(sockets()[0], &byte, 1);
    errno = saved;
  }

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

// Builds the text for a start that was refused because a copy already runs. Each path goes on its
// own line after the sentence, so the single path "/a.mov" gives "This was not opened; ..."
// followed by a line break and "/a.mov". Without paths, the text only points to the running copy.
std::string CT5FilesNotOpenedText(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    return "Use the copy of Vardelune that is already running.";
  }
  std::string list;
  for (const auto& path : paths) {
    list += "\n" + path;
  }
  return std::string(paths.size() == 1 ? "This was" : "These were") +
         " not opened; add it in the copy of Vardelune that is already running:" + list;
}

std::shared_ptr<CT5ModalPresenter> CT5MakeApplicationModalPresenter() {
  return std::make_shared<ApplicationModalPresenter>();
}

namespace {

// The delete prompt of the presets table over the prompt window, run
// through the presenter.
class PresetDeletePromptWindow : public Vardelune::PresetDeletePrompt {
 public:
  explicit PresetDeletePromptWindow(std::shared_ptr<CT5ModalPresenter> presenter) : presenter_(std::move(presenter)) {
    window_.setObjectName("CT5PromptWindow");
  }
  // The calls of one prompt belong together: prepare the window for a type, run it, then hand the
  // response back with the same type to learn whether it means cancel. They all address the one
  // window held here, so the answer to not asking again is read from the window the user saw.
  bool userSpecifiedNotToAskAgainForPromptType(int64_t type) override {
    return window_.userSpecifiedNotToAskAgainForPromptType(type);
  }
  void prepareForModalSessionForPromptType(int64_t type, const std::string& message) override {
    window_.prepareForModalSessionForPromptType(type, message);
  }
  int64_t runModal() override { return presenter_->runModal(window_); }
  bool responseTranslatesToCanceled(int64_t response, int64_t type) override {
    return CT5PolyPromptWindowController::responseTranslatesToCanceled(response, type);
  }

 private:
  std::shared_ptr<CT5ModalPresenter> presenter_;
  CT5PolyPromptWindowController window_;
};

// The open panel: files and folders alike. Qt's own dialog walks into a
// chosen folder on confirmation; this one takes it as chosen.
class FilesAndFoldersDialog : public QFileDialog {
 public:
  FilesAndFoldersDialog() {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
  }

 protected:
  // Calling QDialog::accept() skips QFileDialog's own handling, which would open a chosen folder
  // instead of returning it. This happens only when something is chosen and all of it exists;
  // otherwise, as with a mistyped name, QFileDialog decides and can keep the dialog open.
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() &&
        std::all_of(chosen.begin(), chosen.end(), [](const QString& path) { return QFileInfo::exists(path); })) {
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }
};

// show() alone does nothing for a window that is already visible behind others, so it is also
// raised and given the focus.
void ShowWindow(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

// Closing the main window tells the delegate, which ends the application.
class MainWindowCloseFilter : public QObject {
 public:
  MainWindowCloseFilter(std::weak_ptr<Vardelune::AppDelegate> delegate, QObject* parent)
      : QObject(parent), delegate_(std::move(delegate)) {}

 protected:
  // Returning false lets the close event go on to the window, so the filter observes the close and
  // cannot prevent it. The delegate is held weakly, and a close after its end is passed on without
  // a call.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      if (auto delegate = delegate_.lock()) delegate->windowWillClose(watched);
    }
    return false;
  }

 private:
  std::weak_ptr<Vardelune::AppDelegate> delegate_;
};

// The presets list as the interface manager drives it.
class PresetsListBridge : public QObject, public CT5PresetsListController {
 public:
  // The view is the bridge's QObject parent and deletes it, so nobody else may. The guarded
  // pointer turns null when the view goes, which makes late calls from the interface manager do
  // nothing.
  explicit PresetsListBridge(CT5PresetsViewController* view) : QObject(view), view_(view) {}
  void selectPreset(const std::shared_ptr<CT5Preset>& preset) override {
    if (view_) {
      view_->selectPreset(preset);
    }
  }
  void deselectAll() override {
    if (view_) {
      view_->outlineView()->clearSelection();
    }
  }

 private:
  QPointer<CT5PresetsViewController> view_;
};

// The delegate's presets controller over the preset manager; an added
// preset also refreshes the presets list, and removals go through the list,
// which closes the editor first.
class RefreshingPresetsController : public Vardelune::PresetArrayController {
 public:
  // The list is passed as a shared slot because the delegate needs this controller before the main
  // window and its list exist. The slot is null until CT5ApplicationMain fills it, and turns null
  // again when the view is destroyed, so it has to be tested on each use.
  RefreshingPresetsController(std::shared_ptr<Vardelune::PresetArrayController> inner,
                              std::shared_ptr<QPointer<CT5PresetsViewController>> list)
      : inner_(std::move(inner)), list_(std::move(list)) {}
  CT5PresetList arrangedObjects() override { return inner_->arrangedObjects(); }
  void addObject(const std::shared_ptr<CT5Preset>& preset) override {
    inner_->addObject(preset);
    if (*list_) (*list_)->loadOutlineTree();
  }
  // The indexes count into arrangedObjects() as it is now, while the list removes by preset, so
  // they are translated first. With the presets A, B and C, the indexes {2, 5} choose only C, as 5
  // is out of range and skipped. Without a list the indexes go unchanged to the inner controller.
  void removeObjectsAtArrangedObjectIndexes(const std::vector<uint64_t>& indexes) override {
    if (!*list_) {
      inner_->removeObjectsAtArrangedObjectIndexes(indexes);
      return;
    }
    const CT5PresetList arranged = arrangedObjects();
    CT5PresetList chosen;
    for (uint64_t index : indexes) {
      if (index < arranged.size()) chosen.push_back(arranged[index]);
    }
    (*list_)->removePresets(chosen);
  }

 private:
  std::shared_ptr<Vardelune::PresetArrayController> inner_;
  std::shared_ptr<QPointer<CT5PresetsViewController>> list_;
};

// Runs a panel made for this one request and returns the chosen paths; a cancelled panel gives an
// empty list, so callers need no separate test for it.
std::vector<std::string> ChoosePaths(CT5ModalPresenter& presenter, const CT5OpenPanelRequest& request) {
  QFileDialog panel;
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setWindowTitle(QString::fromStdString(request.title));
  // The panel's message heads the dialog, where a native panel shows it.
  panel.setLabelText(QFileDialog::LookIn, QString::fromStdString(request.message));
  panel.setToolTip(QString::fromStdString(request.message));
  if (request.chooseFolders) {
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
  } else {
    panel.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  // Qt's read-only option is what takes away the creation of folders, so the request's flag is
  // inverted here.
  panel.setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
  // The type is given without its dot: "abc" becomes the filter "Presets (*.abc)". An empty type
  // sets no filter, so files of all kinds are shown.
  if (!request.allowedFileType.empty()) {
    panel.setNameFilter(QString::fromStdString("Presets (*." + request.allowedFileType + ")"));
  }
  std::vector<std::string> paths;
  if (presenter.runModal(panel) == QDialog::Accepted) {
    for (const QString& path : panel.selectedFiles()) {
      paths.push_back(path.toStdString());
    }
  }
  return paths;
}

// The interface manager's window shows the view as its whole content.
void HostInWindow(QWidget* window, QWidget* content) {
  // Takes over the content in either case. Without a window nobody would own it, so it is deleted
  // here; otherwise adding it to the layout makes it a child of the window.
  if (window == nullptr) {
    delete content;
    return;
  }
  if (window->layout() == nullptr) {
    new QVBoxLayout(window);
    window->layout()->setContentsMargins(0, 0, 0, 0);
  }
  window->layout()->addWidget(content);
  // The hint is raised to at least 640 by 420, each side on its own: a content that asks for 500
  // by 600 gets a window of 640 by 600.
  window->resize(content->sizeHint().expandedTo(QSize(640, 420)));
}

}  // namespace

// Builds the presets list and places it in the left pane. The editor callbacks look up the
// interface manager when they are called, not now, and the panel and alert callbacks share
// ownership of the presenter, so it lasts as long as they do. The returned pointer carries no
// ownership; a caller that keeps it should use a QPointer.
CT5PresetsViewController* CT5InstallPresetsList(CT5MainWindow& window, std::shared_ptr<CT5PresetManager> presets,
                                                std::shared_ptr<platform::UserDefaults> defaults,
                                                std::shared_ptr<CT5ModalPresenter> presenter) {
  CT5PresetEditorHost editor;
  editor.closePresetEditView = [] { CT5InterfaceManager::sharedInstance().closePresetEditView(); };
  editor.presetIsBeingEdited = [] { return CT5InterfaceManager::sharedInstance().presetIsBeingEdited(); };
  editor.openEditInterfaceForPreset = [](const std::shared_ptr<CT5Preset>& preset) {
    CT5InterfaceManager::sharedInstance().openEditInterfaceForPreset(preset);
  };
  editor.saveCurrentPresetAndLoadNewPreset = [](const std::shared_ptr<CT5Preset>& preset) {
    CT5InterfaceManager::sharedInstance().saveCurrentPresetAndLoadNewPreset(preset);
  };
  auto model = std::make_shared<CT5PresetsListModel>(std::move(presets), std::move(defaults), std::move(editor));
  auto* view = new CT5PresetsViewController(
      model,
      [presenter](const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
        return presenter->runAlert(title, message, buttons);
      },
      [presenter](const CT5OpenPanelRequest& request) { return ChoosePaths(*presenter, request); });
  // The bridge lives as long as the list.
  window.controller()->leftPaneController()->setPresetsListView(view, new PresetsListBridge(view));
  return view;
}

// Sends removals asked for in the list to the delegate. The delegate knows the list only by the
// address of its outline view, which is never dereferenced through this pointer; the same address
// must be registered and passed with the delete key for the two to match.
void CT5ConnectPresetsTable(CT5PresetsViewController& list, const std::shared_ptr<Vardelune::AppDelegate>& delegate) {
  const void* table = list.outlineView();
  delegate->setTablePresets(table);
  std::weak_ptr<Vardelune::AppDelegate> weak = delegate;
  list.setRemovalPrompt([weak, table](const CT5PresetList& presets, bool deleteKey) {
    const auto self = weak.lock();
    if (!self || !self->controllerPredefinedPresets()) return;
    // The delegate names presets by their index among the arranged ones.
    const CT5PresetList arranged = self->controllerPredefinedPresets()->arrangedObjects();
    std::vector<uint64_t> indexes;
    for (const auto& preset : presets) {
      // Presets are compared by pointer, so two with equal content stay distinct. One that is no
      // longer among the arranged presets is left out instead of being given a wrong index.
      const auto found = std::find(arranged.begin(), arranged.end(), preset);
      if (found != arranged.end()) indexes.push_back(uint64_t(found - arranged.begin()));
    }
    if (deleteKey) {
      self->deleteKeyPressedOnSelectedRows(indexes, table);
    } else {
      self->removePresetsAtIndexes(indexes);
    }
  });
}

// Gives the delegate its user interface as a set of functions, so that it needs no widgets of its
// own. The window controllers are fetched from the interface manager on each call because they may
// not exist, in which case the request does nothing.
Vardelune::AppDelegateInterface CT5MakeAppDelegateInterface(std::shared_ptr<CT5ModalPresenter> presenter) {
  Vardelune::AppDelegateInterface interface;
  interface.openPreferences = [] {
    if (auto* controller = CT5InterfaceManager::sharedInstance().preferencesWindowController()) {
      ShowWindow(controller->window());
    }
  };
  interface.toggleLogs = [] {
    if (auto* controller = CT5InterfaceManager::sharedInstance().logsWindowController()) {
      QWidget* window = controller->window();
      if (window->isVisible()) {
        window->hide();
      } else {
        ShowWindow(window);
      }
    }
  };
  interface.openColorLUTWindow = [] { CT5InterfaceManager::sharedInstance().openColorLUTWindow(); };
  // The preset at fault after a problem alert opens in the editor.
  interface.openPresetEditor = [](const std::shared_ptr<CT5Preset>& preset) {
    if (preset) {
      CT5InterfaceManager::sharedInstance().openEditInterfaceForPreset(preset);
    }
  };
  // The panel is made once, at its first use, and shown again after: making
  // it (its folder model, icons and views) costs the interface's thread far
  // more than showing it. It opens where it was last left.
  auto openPanel = std::make_shared<std::unique_ptr<FilesAndFoldersDialog>>();
  interface.runOpenPanel = [presenter, openPanel](const std::string& message,
                                                  const std::string& title) -> std::optional<std::vector<std::string>> {
    // The panel is held by a unique_ptr inside a shared_ptr because std::function needs a closure
    // that can be copied, and the copies must share one panel. It is a widget, so the interface
    // holding it must be gone before the QApplication is.
    if (!*openPanel) *openPanel = std::make_unique<FilesAndFoldersDialog>();
    FilesAndFoldersDialog& panel = **openPanel;
    panel.setWindowTitle(QString::fromStdString(title));
    panel.setLabelText(QFileDialog::LookIn, QString::fromStdString(message));
    panel.selectFile(QString());
    if (presenter->runModal(panel) != QDialog::Accepted) {
      // A cancelled panel gives no value, which keeps it apart from a confirmed panel with an
      // empty list.
      return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const QString& path : panel.selectedFiles()) {
      paths.push_back(path.toStdString());
    }
    return paths;
  };
  // A desktop without an application for the document says so only on the
  // console: the user is told where the document is instead.
  interface.openFile = [presenter](const std::string& path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)))) return;
    presenter->runAlert("The document cannot be opened",
                        "No application of this desktop opens " + std::filesystem::path(path).filename().string() +
                            ". Open it with an application of your choice; it is at:\n\n" + path,
                        {"OK"});
  };
  interface.openAddress = [](const std::string& address) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
  };
  interface.makePromptWindowController = [presenter]() -> std::shared_ptr<Vardelune::PresetDeletePrompt> {
    return std::make_shared<PresetDeletePromptWindow>(presenter);
  };
  interface.showAlert = [presenter](const std::string& title, const std::string& message) {
    presenter->runAlert(title, message, {"OK"});
  };
  interface.terminate = [] { QCoreApplication::quit(); };
  return interface;
}

void CT5BuildMainMenu(QMenuBar& menuBar, const std::shared_ptr<Vardelune::AppDelegate>& delegate) {
  std::weak_ptr<Vardelune::AppDelegate> weak = delegate;
  // Adds an item that calls one of the delegate's methods. It holds the delegate weakly, so an
  // item triggered after the delegate has gone does nothing; an empty key sequence means no
  // shortcut.
  const auto add = [weak](QMenu* menu, const char* title, void (Vardelune::AppDelegate::*action)(),
                          QKeySequence shortcut = {}) {
    QAction* item = menu->addAction(title);
    item->setShortcut(shortcut);
    QObject::connect(item, &QAction::triggered, [weak, action] {
      if (auto self = weak.lock()) ((*self).*action)();
    });
  };
  QMenu* file = menuBar.addMenu("File");
  add(file, "Add Files and Folders…", &Vardelune::AppDelegate::addPathsToTranscode, QKeySequence::Open);
  add(file, "New Preset", &Vardelune::AppDelegate::addNewPreset, QKeySequence::New);
  file->addSeparator();
  QAction* quit = file->addAction("Quit");
  quit->setShortcut(QKeySequence::Quit);
  // Quit does not go through the delegate: it ends the event loop, and CT5ApplicationMain calls
  // the delegate's termination step after that. The relayed signals take the same way out.
  QObject::connect(quit, &QAction::triggered, [] { QCoreApplication::quit(); });

  QMenu* queue = menuBar.addMenu("Queue");
  add(queue, "Start Processing and Watching", &Vardelune::AppDelegate::beginTranscodeRoutines);
  add(queue, "Stop Watching", &Vardelune::AppDelegate::stopTranscodeRoutines);
  add(queue, "Toggle Watch Folders", &Vardelune::AppDelegate::toggleWatchState);

  QMenu* window = menuBar.addMenu("Window");
  add(window, "Preferences…", &Vardelune::AppDelegate::openPreferences, QKeySequence::Preferences);
  add(window, "Logs", &Vardelune::AppDelegate::toggleLogs);
  add(window, "Color LUT Library", &Vardelune::AppDelegate::openColorLUTWindow);

  QMenu* help = menuBar.addMenu("Help");
  add(help, "Vardelune Manual", &Vardelune::AppDelegate::openHelp, QKeySequence::HelpContents);
  add(help, "FFmpeg Acknowledgements", &Vardelune::AppDelegate::openFFmpegAcknowledgments);
  add(help, "FAQ", &Vardelune::AppDelegate::openFAQ);
}

// The database keeps the callback and with it a share of the presenter, so the caller may drop its
// own reference. The alert's button index is passed back as runAlert gives it, including -1.
void CT5ConnectDatabaseAlerts(ORVCoreDataManager& database, std::shared_ptr<CT5ModalPresenter> presenter) {
  ORVCoreDataUserInterface userInterface;
  userInterface.runAlert = [presenter = std::move(presenter)](const std::string& title, const std::string& text,
                                                              const std::vector<std::string>& buttons) {
    return presenter->runAlert(title, text, buttons);
  };
  database.setUserInterface(std::move(userInterface));
}

// Runs the application from start to exit status. It returns 1 when another copy runs or the
// launch fails, and otherwise the event loop's status. The QApplication is the first local, so it
// is destroyed last, after the widgets and the delegate.
int CT5ApplicationMain(int argc, char** argv, CT5InterfaceServices services) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vardelune");
  CT5InstallMainQueueOnQtEventLoop();

  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard();
  // A presenter the caller gives is always shown to; the application's own
  // alert is not run offscreen, where nobody could answer it.
  const bool presenterGiven = services.presenter != nullptr;
  if (!services.presenter) {
    services.presenter = CT5MakeApplicationModalPresenter();
  }
  // Paths given on the command line are documents to open.
  std::vector<std::string> documents;
  {
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype index = 1; index < arguments.size(); ++index) {
      // Index 0 is the program itself. Arguments that start with a dash are passed over, so "app
      // -x a.mov b.mov" yields two documents. Such an option cannot take a separate value here, as
      // that value would count as a document.
      if (!arguments[index].startsWith('-')) {
        documents.push_back(arguments[index].toStdString());
      }
    }
  }
  // Given services run the interface alone; otherwise the application
  // control starts and the interface runs on its managers.
  const bool interfaceOnly = services.transcodes || services.analysis || services.presets;
  std::shared_ptr<Vardelune::AppDelegate> delegate;
  std::shared_ptr<CT5PresetManager> presetManager;
  auto presetsView = std::make_shared<QPointer<CT5PresetsViewController>>();
  if (interfaceOnly) {
    CT5RegisterDefaultCT5Preferences(*defaults);
  } else {
    Vardelune::AppDelegate::initialize(*defaults);
    presetManager = CT5PresetManager::sharedInstance();
    Vardelune::AppDelegateEnvironment environment;
    environment.defaults = defaults;
    environment.presetManager = presetManager;
    // Hands over the still empty slot for the presets list. The controller shares it, so filling
    // it later, once the window exists, redirects removals through the list without touching the
    // delegate.
    environment.presetsController = std::make_shared<RefreshingPresetsController>(
        Vardelune::PresetArrayControllerForPresetManager(presetManager), presetsView);
    environment.interface = CT5MakeAppDelegateInterface(services.presenter);
    delegate = Vardelune::AppDelegate::create(std::move(environment));
  }

  CT5InterfaceManager& manager = CT5InterfaceManager::sharedInstance();
  if (delegate) {
    // A second copy stops before it opens the database or empties the
    // transcode folder of the copy that runs.
    std::string failure;
    const bool anotherCopy = delegate->anotherCopyIsRunning(&failure);
    bool started = !anotherCopy;
    if (started) {
      // Before the launch, so that a signal that comes while it runs ends
      // the application in order once the event loop reads it.
      new TerminationSignalRelay(&application);
      delegate->awakeFromNib();
      // The database's alerts come from the main queue once the event loop
      // runs, so they find the application's own alert in place.
      if (const auto database = delegate->database()) {
        CT5ConnectDatabaseAlerts(*database, services.presenter);
      }
      started = delegate->applicationDidFinishLaunching(&failure);
    }
    // Both kinds of failure end here. For a second copy the failure text is replaced by the list
    // of documents; for a failed launch it is the one the delegate reported.
    if (!started) {
      // The copy that runs is the one to use; what this start was given is
      // named, so nothing is dropped without a word.
      const std::string title = anotherCopy ? kCT5AlreadyRunningTitle : "Vardelune cannot start";
      if (anotherCopy) failure = CT5FilesNotOpenedText(documents);
      platform::Log("%s: %s", title.c_str(), failure.c_str());
      if (presenterGiven || QGuiApplication::platformName() != "offscreen") {
        services.presenter->runAlert(title, failure, {"Quit"});
      }
      // An early return has to repeat the teardown at the end of the function: first the delegate,
      // then the hook, while the application object still exists.
      delegate.reset();
      CT5RemoveMainQueueFromQtEventLoop();
      return 1;
    }
    // No service from the caller is overwritten: a delegate exists only when the queue, the
    // analysis and the presets were all absent.
    services.transcodes = std::make_shared<CT5TranscodeQueueSourceAdapter>(delegate->transcodeManager());
    services.analysis = std::make_shared<CT5FormatAnalysisSinkAdapter>(delegate->formatAnalysisManager());
    services.presets = std::make_shared<CT5PresetStoreAdapter>(delegate->presetManager());
  }
  if (!services.transcodes) {
    services.transcodes = std::make_shared<UnconnectedTranscodeQueue>();
  }
  if (!services.analysis) {
    services.analysis = std::make_shared<UnconnectedAnalysis>();
  }
  manager.setPresetStore(services.presets);
  manager.setModalPresenter(services.presenter);

  // Kept outside the block below, because the window must be destroyed at the block's end, before
  // the delegate and the hook are taken down, while the status is returned after that.
  int status = 0;
  {
    CT5MainWindow window(services.transcodes, services.analysis, services.presenter, defaults);
    if (delegate) {
      // The desktop session's end may be followed by nothing but a kill:
      // the presets are written when the session asks for the data.
      std::weak_ptr<CT5PresetManager> presetsToWrite = delegate->presetManager();
      // The window is the connection's context, so the connection ends with it, and the weak
      // reference does not keep the presets alive.
      QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [presetsToWrite] {
        if (auto presets = presetsToWrite.lock()) presets->writeAllPresetsToDisk();
      });
      delegate->setWindow(&window);
      window.installEventFilter(new MainWindowCloseFilter(delegate, &window));
      CT5BuildMainMenu(*window.menuBar(), delegate);

      std::shared_ptr<CT5ModalPresenter> presenter = services.presenter;
      *presetsView = CT5InstallPresetsList(window, presetManager, defaults, presenter);
      // Needs the list installed just above, as the slot is dereferenced here. From this point a
      // removal asked for in the list goes to the delegate as indexes, and the delegate's
      // controller brings removals back to the list.
      CT5ConnectPresetsTable(**presetsView, delegate);

      // The file-system browser, the logs of finished transcodes and the
      // colour LUT library.
      window.controller()->leftPaneController()->setFileSystemBrowserView(
          new CT5FileSystemBrowserViewController(std::make_shared<CT5FileSystemBrowserModel>(defaults), [presenter] {
            CT5OpenPanelRequest request;
            request.message = "Please a folder to add to Favorties";
            request.title = "Select a folder";
            request.chooseFolders = true;
            request.allowsMultipleSelection = true;
            request.canCreateDirectories = true;
            return ChoosePaths(*presenter, request);
          }));
      auto alert = [presenter](const std::string& title, const std::string& message,
                               const std::vector<std::string>& buttons) {
        return presenter->runAlert(title, message, buttons);
      };
      // The preset filter offers the standard presets and the user's.
      auto logs = std::make_shared<CT5LogsModel>(delegate->database(), defaults, CT5LogsFormatGroupsOfPresets());
      // A function and not a fixed list, so each call sees the presets as they are then, with
      // those added since. It gives an empty list once the preset manager is gone.
      logs->setPresetSource([presets = std::weak_ptr<CT5PresetManager>(presetManager)] {
        std::vector<std::string> monikers;
        if (const auto manager = presets.lock()) {
          for (const auto& preset : manager->allPresets()) monikers.push_back(preset->moniker());
        }
        return monikers;
      });
      // The interface manager's windows may be null, in which case HostInWindow deletes the new
      // view.
      HostInWindow(manager.logsWindowController(), new CT5LogsWindowController(logs, alert));
      HostInWindow(manager.loadColorLUTWindowController(),
                   new CT5LoadColorLUTWindowController(
                       defaults,
                       [presenter] {
                         // One LUT file.
                         CT5OpenPanelRequest request;
                         request.message = "Please select a color LUT file";
                         return ChoosePaths(*presenter, request);
                       },
                       [](const std::string& path) { CT5ShowInFileManager(path); }));
    }
    window.show();
    // The documents wait until the window is shown and connected, so that what they bring in has a
    // place to appear. Without a delegate they are not opened.
    if (delegate) {
      for (const auto& document : documents) {
        delegate->applicationOpenFile(document);
      }
    }
    // An empty value counts as not set. The path is decoded in the local 8-bit encoding, as
    // environment variables are bytes and not Unicode text.
    if (const char* screenshot = std::getenv("VARDELUNE_SCREENSHOT"); screenshot != nullptr && *screenshot != 0) {
      scheduleScreenshot(&window, QString::fromLocal8Bit(screenshot));
    }
    status = QApplication::exec();
    // Reached however the loop ended: by the menu, a signal, the closed window or a finished
    // screenshot. It runs inside the block on purpose, while the window and its views still exist.
    if (delegate) {
      delegate->applicationWillTerminate();
    }
  }
  delegate.reset();
  CT5RemoveMainQueueFromQtEventLoop();
  return status;
}
