/*
 * Crashes a forked child on purpose and inspects what it leaves behind. The fork keeps the signal
 * handlers and the shared reporter's state out of the test process, which waits for the child and
 * then reads the report from disk.
 */
#include "platform/system/crash_reporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string TemporaryFolder() {
  char name[] = "/tmp/vardelune-system.XXXXXX";
  const char* made = mkdtemp(name);
  return made ? made : "";
}

TEST(CrashReporter, AFatalSignalLeavesAReport) {
  const std::string folder = TemporaryFolder();
  ASSERT_FALSE(folder.empty());
  // Not created here, so startManager has to make it.
  const std::string reports = folder + "/Crash Reports";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto reporter = platform::CrashReporter::sharedManager();
    reporter->configureWithIdentifier("e8d05a61f4c29b7730de1c68ab5f9402", reports);
    // _exit skips the test framework's cleanup in the child. Codes 3 and 4 mark a failed start and
    // a survived signal; both are normal exits, which WIFSIGNALED rejects.
    if (!reporter->startManager()) _exit(3);
    raise(SIGABRT);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the process still ends with the signal";
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(reports)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  // rfind with position 0 tests whether the name starts with the identifier.
  EXPECT_EQ(files[0].filename().string().rfind("e8d05a61f4c29b7730de1c68ab5f9402-", 0), 0u);
  std::ifstream in(files[0]);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Application identifier: e8d05a61f4c29b7730de1c68ab5f9402"), std::string::npos);
  EXPECT_NE(text.find("SIGABRT"), std::string::npos);
  EXPECT_NE(text.find("Backtrace:"), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
