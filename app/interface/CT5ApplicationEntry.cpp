#include "app/interface/CT5ApplicationEntry.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <mutex>

#include "app/control/CT5Preferences.h"
#include "app/interface/CT5InterfaceManager.h"
#include "app/interface/CT5MainWindow.h"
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

MainQueueTarget& mainQueueTarget() {
  static MainQueueTarget* target = new MainQueueTarget();
  return *target;
}

void postDrain(QCoreApplication* application) {
  QMetaObject::invokeMethod(
      application, [] { platform::DrainMainQueue(); }, Qt::QueuedConnection);
}

}  // namespace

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

void CT5RemoveMainQueueFromQtEventLoop() {
  platform::SetMainQueueWakeupHook(nullptr);
  std::lock_guard lock(mainQueueTarget().mutex);
  mainQueueTarget().application = nullptr;
}

namespace {

class ApplicationModalPresenter : public CT5ModalPresenter {
 public:
  int runModal(QDialog& dialog) override { return dialog.exec(); }
  int runAlert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) override {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(title));
    box.setText(QString::fromStdString(title));
    box.setInformativeText(QString::fromStdString(message));
    std::vector<QAbstractButton*> added;
    for (const auto& button : buttons) {
      added.push_back(box.addButton(QString::fromStdString(button), QMessageBox::AcceptRole));
    }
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
  std::shared_ptr<void> object_ = std::make_shared<int>(0);
};

class UnconnectedAnalysis : public CT5FormatAnalysisSink {
 public:
  void analyzeFilePathsForHDMediaFiles(const std::optional<std::vector<std::string>>& paths, int64_t) override {
    platform::Log("Format analysis is not connected; %zu dropped paths were not analysed",
                  paths ? paths->size() : size_t(0));
  }
  bool isIdle() override { return true; }
  void setIsIdleObserver(std::function<void()>) override {}
};

// Writes a picture of the window once it is on screen, then quits; gives up
// (exit status 1) when the window is not shown within ten seconds.
void scheduleScreenshot(QWidget* window, const QString& path) {
  auto* timer = new QTimer(window);
  auto attempts = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, window, [window, path, timer, attempts] {
    QWindow* handle = window->windowHandle();
    if (handle != nullptr && handle->isExposed() && ++*attempts > 2) {
      timer->stop();
      QScreen* screen = handle->screen();
      QPixmap picture = screen != nullptr ? screen->grabWindow(window->winId()) : QPixmap();
      if (picture.isNull() || picture.width() < 2) {
        picture = window->grab();
      }
      const bool saved = picture.save(path, "PNG");
      platform::Log("Main window picture %s", saved ? "written" : "could not be written");
      QCoreApplication::exit(saved ? 0 : 1);
    } else if (*attempts < 0 || timer->property("ticks").toInt() > 200) {
      timer->stop();
      platform::Log("The main window was not shown");
      QCoreApplication::exit(1);
    }
    timer->setProperty("ticks", timer->property("ticks").toInt() + 1);
  });
  timer->start(50);
}

}  // namespace

std::shared_ptr<CT5ModalPresenter> CT5MakeApplicationModalPresenter() {
  return std::make_shared<ApplicationModalPresenter>();
}

int CT5ApplicationMain(int argc, char** argv, CT5InterfaceServices services) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Vardelune");
  CT5InstallMainQueueOnQtEventLoop();

  std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard();
  CT5RegisterDefaultCT5Preferences(*defaults);

  if (!services.transcodes) {
    services.transcodes = std::make_shared<UnconnectedTranscodeQueue>();
  }
  if (!services.analysis) {
    services.analysis = std::make_shared<UnconnectedAnalysis>();
  }
  if (!services.presenter) {
    services.presenter = CT5MakeApplicationModalPresenter();
  }
  CT5InterfaceManager& manager = CT5InterfaceManager::sharedInstance();
  manager.setPresetStore(services.presets);

  int status = 0;
  {
    CT5MainWindow window(services.transcodes, services.analysis, services.presenter, defaults);
    window.show();
    if (const char* screenshot = std::getenv("VARDELUNE_SCREENSHOT"); screenshot != nullptr && *screenshot != 0) {
      scheduleScreenshot(&window, QString::fromLocal8Bit(screenshot));
    }
    status = QApplication::exec();
  }
  CT5RemoveMainQueueFromQtEventLoop();
  return status;
}
