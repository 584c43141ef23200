#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// One console line on standard error:
//   "2026-12-21 16:46:37.123 Vardelune[4242:4243] message"
// (local time, process name, process and thread id). Messages are passed
// through as given; a trailing newline is not doubled.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const std::string& message);

// While a sink is set, each message (without the time/process prefix) goes
// to it instead of standard error. Pass nullptr to restore. Thread-safe; the
// sink may be called from any thread and may itself call Log.
void SetLogSinkForTesting(std::function<void(const std::string&)> sink);

// Collects the log messages of its lifetime, for tests. Captures nest: the
// sink in place before is restored at the end.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<std::string> lines() const;
  // True when some captured message contains `text`.
  bool contains(const std::string& text) const;
  size_t count() const;
  void clear();

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    std::shared_ptr<void> previousSink;
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform
