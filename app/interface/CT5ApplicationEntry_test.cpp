#include "app/interface/CT5ApplicationEntry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/interface/CT5InterfaceTestSupport.h"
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

// Runs the application with a fresh settings folder until it has written a
// picture of its main window; answers the picture.
QImage RunApplicationForPicture(const QStringList& launcher, const QString& platform) {
  QTemporaryDir scratch;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    environment.insert(name, scratch.path() + "/" + name);
  }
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

}  // namespace
