/*
 * Runs real /bin/sh children through the launch, wait, signal and capture calls and checks what
 * comes back: output bytes, status, timeouts and log lines. Tests that need a live child get it
 * from a small helper and then steer it with signals and bounded waits; the others let one call
 * launch, wait and collect. The last test checks folder paths instead, and it depends on the test
 * program lying in the tests folder of the build directory.
 */
#include "platform/process/process.h"

#include "platform/foundation/error.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

// Returns without waiting for the script. No error pointer is passed, so a failed launch shows
// only as nullptr, which callers must check before use.
std::shared_ptr<ChildProcess> Shell(const std::string& script, ProcessOutputMode output = ProcessOutputMode::Capture) {
  return ChildProcess::launch("/bin/sh", {"-c", script}, std::nullopt, output);
}

TEST(ChildProcess, ChildWritingMegabytesGivesAllItsOutputAndStatus) {
  // 5242880 is 5 MiB and 3145728 is 3 MiB, both far more than a pipe holds. The child reaches
  // "exit 3" only if the parent drains both pipes while it still runs. The two sizes differ so
  // that swapped streams would show.
  auto result = RunAndCapture("/bin/sh", {"-c", "head -c 5242880 /dev/zero; head -c 3145728 /dev/zero >&2; exit 3"},
                              std::nullopt, 60);
  ASSERT_TRUE(result.launched);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.terminationReason, ProcessTerminationReason::Exit);
  EXPECT_EQ(result.terminationStatus, 3);
  EXPECT_EQ(result.standardOutput.size(), 5242880u);
  EXPECT_EQ(result.standardError.size(), 3145728u);
  EXPECT_EQ(result.standardOutput.find_first_not_of('\0'), std::string::npos);
}

TEST(ChildProcess, CapturedOutputIsCappedWithAMark) {
  // The echo runs only after head has ended. A reader that merely stopped reading at the cap would
  // leave head blocked on a full pipe, and "done" would never arrive.
  auto result = RunAndCapture("/bin/sh", {"-c", "head -c 70000000 /dev/zero; echo done >&2"}, std::nullopt, 60);
  ASSERT_TRUE(result.launched);
  EXPECT_EQ(result.terminationStatus, 0);
  // The mark comes on top of the cap, so the kept output is the full cap followed by the mark.
  ASSERT_EQ(result.standardOutput.size(), kMaximumCapturedBytes + std::string(kCapturedOutputTruncationMark).size());
  EXPECT_TRUE(result.standardOutput.ends_with(kCapturedOutputTruncationMark));
  EXPECT_EQ(result.standardError, "done\n");
}

TEST(ChildProcess, WaitEndsWithTheChildWhileAGrandchildHoldsItsPipes) {
  // The grandchild inherits the pipes and writes to them without end.
  auto child = Shell("echo child; yes grandchild &");
  ASSERT_NE(child, nullptr);
  // The shell exits at once, but the background process keeps the write ends open, so the pipes
  // never reach end of file. The wait must therefore end on the child's exit. It runs on another
  // thread so that the test can see when it takes too long.
  auto waiting = std::async(std::launch::async, [&] { return child->waitUntilExit(); });
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the wait hangs";
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(child->terminationStatus(), 0);
  EXPECT_TRUE(child->standardOutput().starts_with("child\n"));
  // How much the grandchild writes before reading stops depends on timing, so only an upper bound
  // can be checked.
  EXPECT_LE(child->standardOutput().size(), kMaximumCapturedBytes + std::string(kCapturedOutputTruncationMark).size());
}

TEST(ChildProcess, ArgumentsAndEnvironmentArePassedWithoutAShell) {
  // With "sh -c", the argument after the script becomes $0 and the next one $1. The space, the
  // semicolon and the $(...) must arrive as plain text within one argument.
  auto result = RunAndCapture(
      "/bin/sh", {"-c", "printf '%s|%s|%s' \"$1\" \"$GREETING\" \"$HOME\"", "name", "two words; $(rm -rf /)"},
      ProcessEnvironment{{"GREETING", "hello"}}, 30);
  ASSERT_TRUE(result.launched);
  // Nothing follows the last bar: the given environment replaces the parent's instead of adding to
  // it, so HOME is unset in the child.
  EXPECT_EQ(result.standardOutput, "two words; $(rm -rf /)|hello|");
}

TEST(ChildProcess, DeadChildIsReportedGoneAtTheFirstCheck) {
  // With exec, sleep takes the place of the shell under the same pid, so the signal hits the
  // sleeping process itself.
  auto child = Shell("exec sleep 60", ProcessOutputMode::Discard);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(child->isRunning());
  ASSERT_TRUE(child->sendSignal(SIGKILL));
  // Wait until the kernel has it as a zombie, without reaping it.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT), 0);
  // No wait on the child object came before, so this call must notice the death by itself and also
  // fill in the reason and status read next.
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->terminationReason(), ProcessTerminationReason::UncaughtSignal);
  // For a child ended by a signal the status is the signal's number, not an exit code.
  EXPECT_EQ(child->terminationStatus(), SIGKILL);

  ScopedLogCapture log;
  // Once a child is reaped the kernel may give its pid to another process, so both ways of
  // signalling must refuse it.
  EXPECT_FALSE(child->sendSignal(SIGTERM));
  EXPECT_FALSE(SendSignalToChild(child->pid(), SIGTERM));
  EXPECT_TRUE(log.contains("has ended"));
}

TEST(ChildProcess, SignalsReachOnlyChildrenThisProcessStarted) {
  ScopedLogCapture log;
  // Signal 0 delivers nothing. This process and pid 1 both exist, so the refusal must come from
  // the check that the pid is a child.
  EXPECT_FALSE(SendSignalToChild(getpid(), 0));
  EXPECT_FALSE(SendSignalToChild(1, 0));
  EXPECT_TRUE(log.contains("not a running child of this process"));

  auto child = Shell("exec sleep 60", ProcessOutputMode::Discard);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(SendSignalToChild(child->pid(), SIGTERM));
  ASSERT_TRUE(child->waitUntilExit(30));
  EXPECT_EQ(child->terminationReason(), ProcessTerminationReason::UncaughtSignal);
  EXPECT_EQ(child->terminationStatus(), SIGTERM);
}

TEST(ChildProcess, WaitTimesOutAndRunAndCaptureKillsOnTimeout) {
  auto child = Shell("exec sleep 60", ProcessOutputMode::Discard);
  ASSERT_NE(child, nullptr);
  // Running out of time only ends the wait; the child lives on until the test kills it.
  EXPECT_FALSE(child->waitUntilExit(0.05));
  EXPECT_TRUE(child->isRunning());
  child->sendSignal(SIGKILL);
  EXPECT_TRUE(child->waitUntilExit(30));

  // Here the timeout does end the child, and the line it wrote before the deadline is still
  // returned.
  auto result = RunAndCapture("/bin/sh", {"-c", "echo started; exec sleep 60"}, std::nullopt, 0.2);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.terminationReason, ProcessTerminationReason::UncaughtSignal);
  EXPECT_EQ(result.standardOutput, "started\n");
}

TEST(ChildProcess, BadLaunchesAreRefusedWithAnError) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<ProcessEnvironment> environment;
  };
  // A bare "sh" is not looked up in PATH. A name holding "=" would be ambiguous: "A=B=c" reads as
  // variable A with the value "B=c".
  const Case cases[] = {
      {"relative path", "sh", std::nullopt},
      {"missing program", "/nonexistent/program", std::nullopt},
      {"bad variable name", "/bin/true", ProcessEnvironment{{"A=B", "c"}}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ScopedLogCapture log;
    std::shared_ptr<Error> error;
    EXPECT_EQ(ChildProcess::launch(testCase.path, {}, testCase.environment, ProcessOutputMode::Discard, &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), kPOSIXErrorDomain);
    EXPECT_TRUE(log.contains("Could not start"));
  }
}

TEST(BundleFolders, RootIsDerivedFromTheExecutableFolder) {
  struct Case {
    const char* folder;
    const char* root;
  };
  // Most folders lose one level, while libexec/vardelune loses two. A trailing slash makes no
  // difference, and the parent of "/bin" is "/", not an empty string.
  const Case cases[] = {
      {"/opt/vardelune/bin", "/opt/vardelune"},
      {"/opt/vardelune/libexec/vardelune", "/opt/vardelune"},
      {"/work/build/tests", "/work/build"},
      {"/work/build/tests/", "/work/build"},
      {"/bin", "/"},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(BundleRootForExecutableFolder(testCase.folder), testCase.root) << testCase.folder;
  }
  EXPECT_EQ(ExecutableFolder(), std::string(VARDELUNE_BUILD_DIR) + "/tests");
  EXPECT_EQ(BundleRootFolder(), VARDELUNE_BUILD_DIR);
  EXPECT_EQ(BundleLibexecFolder(), std::string(VARDELUNE_BUILD_DIR) + "/libexec/vardelune");
  EXPECT_EQ(BundleShareFolder(), std::string(VARDELUNE_BUILD_DIR) + "/share/vardelune");
  EXPECT_EQ(BundleLibFolder(), std::string(VARDELUNE_BUILD_DIR) + "/lib");
  EXPECT_EQ(BundleBinFolder(), std::string(VARDELUNE_BUILD_DIR) + "/bin");
}

}  // namespace
}  // namespace platform
