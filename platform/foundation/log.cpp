#include "platform/foundation/log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

namespace platform {

namespace {

using Sink = std::function<void(const std::string&)>;

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Sink>& CurrentSink() {
  static std::shared_ptr<Sink> sink;
  return sink;
}

std::mutex& StderrMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteLine(std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();

  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = CurrentSink();
  }
  if (sink) {
    (*sink)(message);
    return;
  }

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
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (length > 0) {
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

void SetLogSinkForTesting(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  CurrentSink() = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

ScopedLogCapture::ScopedLogCapture() : state_(std::make_shared<State>()) {
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    state_->previousSink = CurrentSink();
  }
  std::weak_ptr<State> weak = state_;
  SetLogSinkForTesting([weak](const std::string& line) {
    if (auto state = weak.lock()) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->lines.push_back(line);
    }
  });
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard<std::mutex> lock(SinkMutex());
  CurrentSink() = std::static_pointer_cast<Sink>(state_->previousSink);
}

std::vector<std::string> ScopedLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines;
}

bool ScopedLogCapture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  for (const auto& line : state_->lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

size_t ScopedLogCapture::count() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->lines.size();
}

void ScopedLogCapture::clear() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace platform
