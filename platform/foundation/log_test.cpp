/*
 * Checks logging on both of its ways out. Two tests take messages through ScopedLogCapture, which
 * sees them without prefix or trailing newline; the third makes no capture and points standard
 * error at a temporary file to see the full line.
 */
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

namespace platform {
namespace {

TEST(LogTest, CaptureReceivesFormattedMessagesFromAnyThread) {
  ScopedLogCapture capture;
  Log("Could not connect to %s (%d)", "peer", 7);
  Log(std::string("100% literal\n"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) Log("thread %d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = capture.lines();
  // Two messages plus 4 threads times 50 lines. Only the first two have a fixed position, since
  // they were logged before the threads started.
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_EQ(lines[0], "Could not connect to peer (7)");
  EXPECT_EQ(lines[1], "100% literal");
  EXPECT_TRUE(capture.contains("thread 3 line 49"));
}

TEST(LogTest, CapturesNest) {
  ScopedLogCapture outer;
  Log("one");
  {
    ScopedLogCapture inner;
    Log("two");
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"two"});
  }
  Log("three");
  // "two" went to the inner capture alone, and the outer one resumed when that ended.
  EXPECT_EQ(outer.lines(), (std::vector<std::string>{"one", "three"}));
}

TEST(LogTest, ConsoleLineHasTimeProcessAndPid) {
  char path[] = "/tmp/vardelune-log-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  Log("hello %s", "console");
  std::fflush(stderr);
  // Restored before the first check, so failure messages reach the console and not the file.
  dup2(saved, STDERR_FILENO);
  close(saved);

  std::string text(4096, '\0');
  // Reads from offset 0 explicitly, because the log write moved the position both descriptors
  // share.
  const ssize_t n = pread(file, text.data(), text.size(), 0);
  close(file);
  unlink(path);
  ASSERT_GT(n, 0);
  text.resize(static_cast<size_t>(n));
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\S+)\[(\d+):\d+\] hello console\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, line)) << text;
  EXPECT_EQ(match[1].str(), program_invocation_short_name);
  EXPECT_EQ(std::stoi(match[2].str()), getpid());
}

}  // namespace
}  // namespace platform
