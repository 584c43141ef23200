/*
 * Runs the launcher against a real stub process and checks the connection name, a late
 * registration, a service that never registers and programs that cannot start. The fixture hands
 * the delay to the stub through the environment, so a test must set it before launching.
 */
#include "tasks/CCSInternalAppLauncher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/foundation/log.h"
#include "platform/ipc/connection.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "testing/seams/log_capture.h"

namespace {

std::string StubDaemon() {
  // The stub is looked for beside the test binary itself, so the working directory doesn't matter.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ccs_stub_processing_daemon").string();
}

// The stub reads its registration delay from the environment it inherits.
class LauncherTest : public ::testing::Test {
 protected:
  void SetRegistrationDelay(const char* delay) { setenv("VARDELUNE_STUB_DAEMON_REGISTER_AFTER_MS", delay, 1); }
  // Cleared after each test, or the delay would leak into stubs launched later by the same
  // process.
  void TearDown() override { unsetenv("VARDELUNE_STUB_DAEMON_REGISTER_AFTER_MS"); }
};

TEST_F(LauncherTest, ConnectionNameIsThePrefixAndTheDecimalProcessId) {
  EXPECT_EQ(CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(4711),
            "8617kqwo29pz05_4711");
}

TEST_F(LauncherTest, ASlowServiceIsReachedOnALaterLookup) {
  // With 100 ms between lookups, 1500 ms falls around the 15th pause, within the 21 pauses (2100
  // ms) allowed.
  SetRegistrationDelay("1500");
  // No process has the id -7, so a changed value shows that the launcher wrote it.
  int32_t pid = -7;
  auto proxy = CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(StubDaemon(), &pid);
  ASSERT_TRUE(proxy);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(proxy->name(), CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(pid));
  EXPECT_EQ(proxy->call(ccs_selector::kPidOfDistributedApp).integerValue(), pid);
  EXPECT_TRUE(proxy->call(ccs_selector::kForceDaemonTemporaryFolderToPath, {platform::Value("/tmp/x")}).boolValue());

  // A two-way message the service does not implement fails at the caller.
  std::shared_ptr<platform::Error> error;
  EXPECT_TRUE(proxy->call(ccs_selector::kRequestSharedPresetTitles, {}, &error).isNull());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), platform::ipc::kConnectionErrorUnrecognizedSelector);

  auto child = CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(pid);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->isRunning());
  // The stub is asked to end by message, so it must exit by itself with status 0, unlike the
  // SIGTERM case below.
  proxy->call(ccs_selector::kIssueKillMessage);
  ASSERT_TRUE(child->waitUntilExit(10));
  EXPECT_EQ(child->terminationReason(), platform::ProcessTerminationReason::Exit);
  EXPECT_EQ(child->terminationStatus(), 0);
}

TEST_F(LauncherTest, AServiceThatNeverRegistersGetsSigtermAfterTheLastLookup) {
  SetRegistrationDelay("never");
  int32_t pid = -7;
  platform::ScopedLogCapture capture;
  auto proxy = CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(StubDaemon(), &pid);
  EXPECT_FALSE(proxy);
  ASSERT_GT(pid, 0) << "the caller still receives the process id";
  EXPECT_TRUE(capture.contains("Could not connect"));
  auto child = CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(pid);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->waitUntilExit(10));
  EXPECT_EQ(child->terminationReason(), platform::ProcessTerminationReason::UncaughtSignal);
  // After an uncaught signal the termination status holds the signal number.
  EXPECT_EQ(child->terminationStatus(), SIGTERM);
}

TEST_F(LauncherTest, AProgramThatCannotStartIsALaunchErrorAndReportsNoProcessId) {
  const std::string notAProgram = std::filesystem::temp_directory_path().string();
  // Three ways to fail: a directory, a bare relative name and a path with no file behind it.
  for (const std::string& path : {notAProgram, std::string("ORVTranscodeDaemon.app"), StubDaemon() + ".missing"}) {
    int32_t pid = -7;
    platform::ScopedLogCapture capture;
    EXPECT_FALSE(CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(path, &pid)) << path;
    EXPECT_EQ(pid, -7) << path;
    EXPECT_TRUE(capture.contains("Launch error occured")) << path;
  }
  EXPECT_FALSE(CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(notAProgram));
  // Process id 1 was not started by this launcher, so the lookup finds nothing.
  EXPECT_FALSE(CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(1));
}

}  // namespace
