// The test programs' log sink: while one is set, each message of
// platform::Log (without the time and process prefix) goes to it instead of
// standard error. Linking this file is what gives a program the sink; the
// shipped programs do not link it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Pass nullptr to restore standard error. Thread-safe; the sink may be
// called from any thread and may itself call Log.
void SetLogSinkForTesting(std::function<void(const std::string&)> sink);

// Collects the log messages of its lifetime. Captures nest: the sink in
// place before is restored at the end.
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
