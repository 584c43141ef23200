#include "app/interface/CT5ApplicationEntry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "testing/CT5InterfaceTestSupport.h"
#include "app/control/ORVCoreDataManager.h"
#include "app/control/CT5Preferences.h"
#include "app/interface/CT5PolyPromptWindowController.h"
#include "platform/dispatch/dispatch.h"

namespace {

TEST(CT5ApplicationEntryTest, MainQueueRunsOnQtsEventLoop) {
  CT5TestApplication();
  std::atomic<bool> ran{false};
  std::atomic<bool> onMainThread{false};
  std::thread([&] {
    platform::DispatchQueue::main()->async([&] {
      onMainThread = platform::IsMainThread();
      ran = true;
    });
  }).join();
  EXPECT_TRUE(platform::IsMainQueueDriven());
  // Only Qt's event loop runs here; the block reaches it through the hook.
  QEventLoop loop;
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (ran) {
      loop.quit();
    }
  });
  poll.start(5);
  loop.exec();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onMainThread);
}

QString PrivateRuntimeFolder(const QTemporaryDir& scratch) {
  const QString folder = scratch.path() + "/XDG_RUNTIME_DIR";
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return folder;
}

// Runs the application with a fresh settings folder until it has written a
// picture of its main window; answers the picture.
QImage RunApplicationForPicture(const QStringList& launcher, const QString& platform) {
  QTemporaryDir scratch;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    environment.insert(name, scratch.path() + "/" + name);
  }
  // A runtime folder of its own: the application registers its connection there.
  environment.insert("XDG_RUNTIME_DIR", PrivateRuntimeFolder(scratch));
  environment.insert("QT_QPA_PLATFORM", platform);
  if (platform == "xcb") {
    // Under X, Qt talks to the session bus; libdbus keeps a buffer for the
    // life of the process, which the leak checker of sanitizer builds reports.
    QFile suppressions(scratch.path() + "/lsan.supp");
    if (suppressions.open(QIODevice::WriteOnly)) {
      suppressions.write("leak:libdbus-1.so\nleak:libfontconfig.so\n");
      suppressions.close();
      environment.insert("LSAN_OPTIONS", "suppressions=" + suppressions.fileName());
    }
  }
  const QString picture = scratch.path() + "/main-window.png";
  environment.insert("VARDELUNE_SCREENSHOT", picture);
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList arguments = launcher;
  arguments << VARDELUNE_APPLICATION;
  const QString program = arguments.takeFirst();
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished(5000);
    ADD_FAILURE() << "the application did not quit";
    return {};
  }
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  return QImage(picture);
}

// The picture shows the main window: its size, a light background, and dark
// text in the toolbar row and the status row at the bottom.
void ExpectMainWindowPicture(const QImage& image) {
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(1100, 700));
  auto darkPixelsIn = [&](QRect area) {
    int dark = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        dark += qGray(image.pixel(x, y)) < 100;
      }
    }
    return dark;
  };
  EXPECT_GT(qGray(image.pixel(image.width() / 2, image.height() - 100)), 150);
  EXPECT_GT(darkPixelsIn(QRect(0, 0, 200, 24)), 20);                                      // toolbar buttons
  EXPECT_GT(darkPixelsIn(QRect(image.width() - 200, image.height() - 30, 200, 30)), 20);  // "Completed 0 / 0"
}

TEST(CT5ApplicationEntryTest, ApplicationStartsAndShowsItsMainWindowOffscreen) {
  CT5TestApplication();
  ExpectMainWindowPicture(RunApplicationForPicture({}, "offscreen"));
}

TEST(CT5ApplicationEntryTest, ApplicationShowsItsMainWindowOnAnXServer) {
  CT5TestApplication();
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) {
    GTEST_SKIP() << "xvfb-run is not installed";
  }
  ExpectMainWindowPicture(RunApplicationForPicture({xvfb, "-a", "-s", "-screen 0 1280x800x24"}, "xcb"));
}

// The main menu: every item sends the delegate's action; there is no
// software-update item. A missing help document opens nothing.
TEST(CT5ApplicationEntryTest, MainMenuSendsTheDelegatesActions) {
  CT5TestApplication();
  QTemporaryDir scratch;
  const std::string folder = scratch.path().toStdString();
  QFile manual(scratch.path() + "/Vardelune-Manual_final_v1.1.pdf");
  ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
  manual.close();
  Vardelune::AppDelegateEnvironment environment;
  environment.defaults = std::make_shared<platform::UserDefaults>("com.test.menu", folder);
  environment.presetManager = CT5PresetManager::managerWithDefaults(environment.defaults);
  environment.resourcesFolder = folder;
  std::vector<std::string> calls;
  environment.interface.openPreferences = [&] { calls.push_back("preferences"); };
  environment.interface.toggleLogs = [&] { calls.push_back("logs"); };
  environment.interface.openColorLUTWindow = [&] { calls.push_back("luts"); };
  environment.interface.openFile = [&](const std::string& path) { calls.push_back("open " + path); };
  environment.interface.openAddress = [&](const std::string& address) { calls.push_back("address " + address); };
  auto manager = environment.presetManager;
  auto delegateDefaults = environment.defaults;
  auto delegate = Vardelune::AppDelegate::create(std::move(environment));

  QMenuBar bar;
  CT5BuildMainMenu(bar, delegate);
  std::map<std::string, QAction*> items;
  for (QAction* menu : bar.actions()) {
    for (QAction* item : menu->menu()->actions()) {
      if (!item->isSeparator()) items[item->text().toStdString()] = item;
    }
  }
  for (const auto& [title, item] : items) {
    EXPECT_EQ(title.find("Update"), std::string::npos) << title;
  }
  for (const char* title :
       {"Preferences…", "Logs", "Color LUT Library", "Vardelune Manual", "FFmpeg Acknowledgements"}) {
    ASSERT_TRUE(items.count(title)) << title;
    items[title]->trigger();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"preferences", "logs", "luts",
                                             "open " + folder + "/Vardelune-Manual_final_v1.1.pdf"}));
  // The FAQ is a document beside the manual; a page address set in the
  // settings opens in its place.
  calls.clear();
  ASSERT_TRUE(items.count("FAQ"));
  items["FAQ"]->trigger();
  EXPECT_TRUE(calls.empty()) << "no FAQ document in the resources";
  QFile faq(scratch.path() + "/Vardelune-FAQ.pdf");
  ASSERT_TRUE(faq.open(QIODevice::WriteOnly));
  faq.close();
  items["FAQ"]->trigger();
  delegateDefaults->setString("https://faq.example/", Vardelune::kAppDelegateFAQAddressKey);
  items["FAQ"]->trigger();
  EXPECT_EQ(calls, (std::vector<std::string>{"open " + folder + "/Vardelune-FAQ.pdf", "address https://faq.example/"}));
  ASSERT_TRUE(items.count("New Preset"));
  items["New Preset"]->trigger();
  ASSERT_EQ(manager->userDefinedPresets().size(), 1u);
  EXPECT_EQ(manager->userDefinedPresets()[0]->moniker().rfind("Preset", 0), 0u);
}

// The delegate's delete prompt is the prompt window run through the
// presenter: Delete with the box ticked is not a cancel and is remembered.
TEST(CT5ApplicationEntryTest, DeletePromptRunsThroughThePresenter) {
  CT5TestApplication();
  auto presenter = std::make_shared<CT5FakePresenter>();
  presenter->onModal = [](QDialog& dialog) {
    auto& prompt = dynamic_cast<CT5PolyPromptWindowController&>(dialog);
    EXPECT_EQ(prompt.labelText(), "Delete them?");
    prompt.setDoNotAskAgain(true);
    prompt.secondaryOptionSelected();
  };
  auto prompt = CT5MakeAppDelegateInterface(presenter).makePromptWindowController();
  ASSERT_TRUE(prompt);
  EXPECT_FALSE(prompt->userSpecifiedNotToAskAgainForPromptType(Vardelune::kDeletePresetsPromptType));
  prompt->prepareForModalSessionForPromptType(Vardelune::kDeletePresetsPromptType, "Delete them?");
  const int64_t response = prompt->runModal();
  EXPECT_EQ(presenter->modalRuns, 1);
  EXPECT_FALSE(prompt->responseTranslatesToCanceled(response, Vardelune::kDeletePresetsPromptType));
  EXPECT_TRUE(prompt->userSpecifiedNotToAskAgainForPromptType(Vardelune::kDeletePresetsPromptType));
}

// A store that was damaged is moved aside when it is opened, and the user is
// told once, in the application's alert, where it went.
TEST(CT5ApplicationEntryTest, ADamagedDatabaseIsToldOnceInTheApplicationsAlert) {
  CT5TestApplication();
  QTemporaryDir scratch;
  const std::string folder = scratch.path().toStdString() + "/Store";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  {
    QFile damaged(QString::fromStdString(folder + "/OrvantaProducts.sqlite"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(4096, 'x'));
  }
  const std::string previousLocation = ORVCoreDataManager::locationToUse();
  ORVCoreDataManager::setLocationToUse(folder, true);
  auto presenter = std::make_shared<CT5FakePresenter>();
  auto database = ORVCoreDataManager::create<ORVCoreDataManager>();
  CT5ConnectDatabaseAlerts(*database, presenter);
  ASSERT_TRUE(CT5RunEventsUntil([&] { return !presenter->alerts.empty(); }));
  for (int round = 0; round < 20; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(presenter->alerts.size(), 1u);
  const std::string backup = database->damagedStoreBackupPath();
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(presenter->alerts[0].rfind("Database Damaged: ", 0), 0u) << presenter->alerts[0];
  EXPECT_NE(presenter->alerts[0].find(backup), std::string::npos) << presenter->alerts[0];
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(backup)));
  EXPECT_TRUE(database->persistentStoreCoordinator()->hasStore());
  ORVCoreDataManager::setLocationToUse(previousLocation, false);
}

// The running application over a store damaged between two of its runs: the
// second run moves the store aside under a dated name, opens a new one and
// says so.
TEST(CT5ApplicationEntryTest, TheRunningApplicationRecoversADamagedDatabase) {
  CT5TestApplication();
  QTemporaryDir scratch;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    environment.insert(name, scratch.path() + "/" + name);
  }
  environment.insert("XDG_RUNTIME_DIR", PrivateRuntimeFolder(scratch));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.remove("VARDELUNE_SCREENSHOT");
  const QByteArray last = Vardelune::kAppDelegateBridgeConfigured;
  const auto run = [&](const std::function<bool(const QByteArray&)>& done) {
    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(VARDELUNE_APPLICATION, {});
    EXPECT_TRUE(application.waitForStarted(10000));
    QByteArray log;
    for (int attempt = 0; attempt < 600 && !done(log) && application.state() == QProcess::Running; ++attempt) {
      application.waitForReadyRead(100);
      log += application.readAllStandardError();
    }
    application.kill();
    application.waitForFinished(30000);
    return log;
  };

  const QByteArray first = run([&](const QByteArray& log) { return log.contains(last); });
  ASSERT_TRUE(first.contains(Vardelune::kAppDelegateDatabaseOpened)) << first.toStdString();
  const QString folder = scratch.path() + "/XDG_DATA_HOME/Vardelune/OrvantaProducts/Vardelune";
  QFile store(folder + "/Vardelune.sqlite");
  ASSERT_TRUE(store.exists());
  ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
  store.write(QByteArray(8192, 'g'));
  store.close();

  const QByteArray second = run([&](const QByteArray& log) { return log.contains(last); });
  EXPECT_TRUE(second.contains("was damaged; it was moved to")) << second.toStdString();
  EXPECT_TRUE(second.contains(Vardelune::kAppDelegateDatabaseOpened)) << second.toStdString();
  EXPECT_FALSE(second.contains(Vardelune::kAppDelegateDatabaseNotOpened));
  const QStringList moved = QDir(folder).entryList({"Vardelune.sqlite-damaged-*"}, QDir::Files);
  ASSERT_EQ(moved.size(), 1) << moved.join(", ").toStdString();
  EXPECT_EQ(QFileInfo(folder + "/" + moved[0]).size(), 8192);
}

// The running application: its start-up steps in their order, a second copy
// that stops with a clear message because the first holds the application's
// connection, and a crash that leaves a report in the data folder.
TEST(CT5ApplicationEntryTest, StartsInOrderRefusesASecondCopyAndLeavesACrashReport) {
  CT5TestApplication();
  QTemporaryDir scratch;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    environment.insert(name, scratch.path() + "/" + name);
  }
  environment.insert("XDG_RUNTIME_DIR", PrivateRuntimeFolder(scratch));
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.remove("VARDELUNE_SCREENSHOT");
  // What a killed service of an earlier run left: a socket nobody serves.
  const QString sockets = PrivateRuntimeFolder(scratch) + "/vardelune";
  ASSERT_TRUE(QDir().mkpath(sockets));
  QFile::setPermissions(sockets, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const std::string stale = (sockets + "/8617kqwo29pz05_1").toStdString();
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }

  QProcess first;
  first.setProcessEnvironment(environment);
  first.start(VARDELUNE_APPLICATION, {});
  ASSERT_TRUE(first.waitForStarted(10000));
  QByteArray log;
  const QByteArray last = Vardelune::kAppDelegateBridgeConfigured;
  for (int attempt = 0; attempt < 600 && !log.contains(last) && first.state() == QProcess::Running; ++attempt) {
    first.waitForReadyRead(100);
    log += first.readAllStandardError();
  }
  ASSERT_TRUE(log.contains(last)) << log.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(stale))) << "removed at start";

  // Each step's line, up to its first placeholder, after the one before.
  qsizetype previous = -1;
  for (const char* line : {Vardelune::kAppDelegateCodecsRegistered, Vardelune::kAppDelegateDefaultsRegistered,
                           Vardelune::kAppDelegateDatabaseOpened, Vardelune::kAppDelegateObservingWatchState,
                           Vardelune::kAppDelegateConversionsSet, Vardelune::kAppDelegateTempFolderReady,
                           Vardelune::kAppDelegateInterfaceStateEstablished,
                           Vardelune::kAppDelegateCrashReporterStarted, Vardelune::kAppDelegateDiskArbiterStarted,
                           Vardelune::kAppDelegateConnectionRegistered, Vardelune::kAppDelegateBridgeConfigured}) {
    const QByteArray whole(line);
    const QByteArray text = whole.contains('%') ? whole.left(whole.indexOf('%')) : whole;
    const qsizetype at = log.indexOf(text);
    EXPECT_GT(at, previous) << line;
    previous = at;
  }
  EXPECT_TRUE(log.contains("Application connection registered as QpTzwLmoxa5710"));

  // What the first copy is converting must survive the second's start.
  // Transcode scratch lives in the cache folder, on a disk.
  const QString transcodeFolder = scratch.path() + "/XDG_CACHE_HOME/Vardelune/Transcode";
  ASSERT_TRUE(QDir(transcodeFolder).exists());
  QFile working(transcodeFolder + "/CTCommDaemon-1.000000/outFile.mov");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(working).path()));
  ASSERT_TRUE(working.open(QIODevice::WriteOnly));
  working.close();

  // The second copy is given a file: it says the application runs already
  // and names the file it did not open, not an internal connection name.
  const QString given = scratch.path() + "/given clip.mov";
  QProcess second;
  second.setProcessEnvironment(environment);
  second.start(VARDELUNE_APPLICATION, {given});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 1);
  const QByteArray refused = second.readAllStandardError();
  EXPECT_TRUE(refused.contains(kCT5AlreadyRunningTitle)) << refused.toStdString();
  EXPECT_TRUE(refused.contains(given.toUtf8())) << refused.toStdString();
  EXPECT_FALSE(refused.contains("QpTzwLmoxa5710")) << refused.toStdString();
  EXPECT_FALSE(refused.contains(Vardelune::kAppDelegateDatabaseOpened)) << "stopped before the database";
  EXPECT_TRUE(working.exists()) << "the first copy's transcode folder is left alone";

  ASSERT_EQ(::kill(pid_t(first.processId()), SIGSEGV), 0);
  ASSERT_TRUE(first.waitForFinished(30000));
  EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
  const QDir reports(scratch.path() + "/XDG_DATA_HOME/Vardelune/CrashReports");
  const QStringList files = reports.entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1) << reports.path().toStdString();
  EXPECT_TRUE(files[0].startsWith(Vardelune::kAppDelegateCrashReporterIdentifier)) << files[0].toStdString();
  QFile report(reports.filePath(files[0]));
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  EXPECT_TRUE(report.readAll().contains("SIGSEGV"));
}

// Ended by a signal or by the desktop session, the application ends as it
// does from its menu: the presets are written to the settings store.
TEST(CT5ApplicationEntryTest, TerminationSignalsWriteThePresets) {
  CT5TestApplication();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    QTemporaryDir scratch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      environment.insert(name, scratch.path() + "/" + name);
    }
    environment.insert("XDG_RUNTIME_DIR", PrivateRuntimeFolder(scratch));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("VARDELUNE_SCREENSHOT");
    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(VARDELUNE_APPLICATION, {});
    ASSERT_TRUE(application.waitForStarted(10000));
    QByteArray log;
    for (int attempt = 0; attempt < 600 && !log.contains(Vardelune::kAppDelegateBridgeConfigured) &&
                          application.state() == QProcess::Running;
         ++attempt) {
      application.waitForReadyRead(100);
      log += application.readAllStandardError();
    }
    ASSERT_TRUE(log.contains(Vardelune::kAppDelegateBridgeConfigured)) << log.toStdString();
    const std::string settings = (scratch.path() + "/XDG_CONFIG_HOME/Vardelune").toStdString();
    EXPECT_TRUE(platform::UserDefaults("Vardelune", settings)
                    .persistentDomain()
                    .objectForKey(kCT5UserDefinedPresetsDataKey)
                    .isNull())
        << "nothing has written the presets yet";

    ASSERT_EQ(::kill(pid_t(application.processId()), signal), 0);
    ASSERT_TRUE(application.waitForFinished(30000)) << signal;
    EXPECT_EQ(application.exitStatus(), QProcess::NormalExit) << signal;
    EXPECT_EQ(application.exitCode(), 0) << signal;
    const platform::UserDefaults written("Vardelune", settings);
    EXPECT_FALSE(written.persistentDomain().objectForKey(kCT5UserDefinedPresetsDataKey).isNull()) << signal;
    EXPECT_FALSE(written.persistentDomain().objectForKey(kCT5PredefinedPresetsDataKey).isNull()) << signal;
    // Its sockets went with it.
    const QDir sockets(PrivateRuntimeFolder(scratch) + "/vardelune");
    EXPECT_TRUE(sockets.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).isEmpty())
        << sockets.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).join(", ").toStdString();
  }
}

// The Help menu's documents are in the bundle's resources, as PDF files the
// desktop's default application opens: the manual, the FAQ and the
// acknowledgements with the licence texts, many pages long.
TEST(CT5ApplicationEntryTest, HelpDocumentsAreInTheBundle) {
  const QString resources = QFileInfo(VARDELUNE_APPLICATION).absolutePath() + "/../share/vardelune/";
  struct Document {
    const char* name;
    int minimumPages;
  };
  for (const Document& document : {Document{"Vardelune-Manual_final_v1.1.pdf", 2}, Document{"Vardelune-FAQ.pdf", 1},
                                   Document{"FFmpeg-LAME-Acknowledgements.pdf", 50}}) {
    QFile file(resources + document.name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << document.name;
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF-")) << document.name;
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF")) << document.name;
    // The page tree's count of pages.
    const QRegularExpressionMatch pages = QRegularExpression("/Count (\\d+)").match(QString::fromLatin1(bytes));
    ASSERT_TRUE(pages.hasMatch()) << document.name;
    EXPECT_GE(pages.captured(1).toInt(), document.minimumPages) << document.name;
  }
}

}  // namespace
