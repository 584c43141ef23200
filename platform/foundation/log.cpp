/*
 * Turns a message into one prefixed line on standard error, unless a linked sink takes it first.
 * Both Log overloads end in WriteLine and put errno back afterwards, so a caller may log between a
 * failing call and its errno check. One mutex serves all threads and covers the write and flush.
 */
#include "platform/foundation/log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {

namespace {

std::mutex& StderrMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteLine(std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();

  if (detail::LogSinkTakes && detail::LogSinkTakes(message)) return;

  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%s.%03d %s[%d:%ld] ", stamp, static_cast<int>(now.tv_usec / 1000),
                program_invocation_short_name, static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
  std::string line = prefix + message + "\n";
  std::lock_guard<std::mutex> lock(StderrMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Log(const char* format, ...) {
  if (format == nullptr) return;
  const int savedErrno = errno;
  va_list args;
  va_start(args, format);
  va_list copy;
  // A va_list cannot be read twice, so the measuring pass uses a copy and the writing pass the
  // original.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (length > 0) {
    // Leaves room for the terminating NUL, which the second resize drops: "abc" needs 4, then 3.
    message.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    message.resize(static_cast<size_t>(length));
  }
  va_end(args);
  WriteLine(std::move(message));
  errno = savedErrno;
}

void Log(const std::string& message) {
  const int savedErrno = errno;
  WriteLine(message);
  errno = savedErrno;
}

}  // namespace platform
