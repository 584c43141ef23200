/*
 * Exercises two failing launches: a child that starts but does not register its name, and a
 * program path that is refused before a process exists. Both check the answered pid and proxy, the
 * `started` callback and the captured log.
 */
#include "tasks/ORVMetadataServiceLauncher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

namespace {

// A program that never registers the name it is given.
std::string SilentService() {
  // The stub must be built into the same folder as this test binary, which is found through
  // Linux's /proc.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ccs_stub_processing_daemon").string();
}

TEST(MetadataServiceLauncherTest, AServiceThatNeverRegistersIsKilledAndReapedAfterItsLookups) {
  // Set before the launch, so that the child can inherit it.
  setenv("VARDELUNE_STUB_DAEMON_REGISTER_AFTER_MS", "never", 1);
  ORVMetadataServiceLauncher launcher(3);
  pid_t started = 0;
  platform::ScopedLogCapture capture;
  const auto launched = launcher.launchForParent(SilentService(), "QpTzwLmoxa5710", [&](pid_t pid) { started = pid; });
  unsetenv("VARDELUNE_STUB_DAEMON_REGISTER_AFTER_MS");
  EXPECT_FALSE(launched.proxy);
  // An assertion, since the checks below look the child up by this pid.
  ASSERT_GT(launched.pid, 0);
  EXPECT_EQ(started, launched.pid) << "the caller hears of the process before the wait";
  EXPECT_TRUE(capture.contains("did not register"));
  auto child = launcher.child(launched.pid);
  // The child's record stays available after reaping, which is how its end can be examined.
  ASSERT_TRUE(child);
  EXPECT_FALSE(launcher.isRunning(launched.pid)) << "reaped before the launch returns";
  EXPECT_EQ(child->terminationReason(), platform::ProcessTerminationReason::UncaughtSignal);
  EXPECT_EQ(child->terminationStatus(), SIGKILL);
  EXPECT_TRUE(launcher.running().empty());
}

TEST(MetadataServiceLauncherTest, OnlyAnAbsolutePathIsStarted) {
  ORVMetadataServiceLauncher launcher(1);
  platform::ScopedLogCapture capture;
  bool started = false;
  const auto launched = launcher.launchForParent("ORVMetadataDaemon", "QpTzwLmoxa5710", [&](pid_t) { started = true; });
  EXPECT_EQ(launched.pid, 0);
  EXPECT_FALSE(launched.proxy);
  EXPECT_FALSE(started);
  EXPECT_TRUE(capture.contains("Launch error occured"));
}

}  // namespace
