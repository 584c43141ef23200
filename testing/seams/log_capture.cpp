/*
 * Keeps one process-wide sink behind a mutex and lets scoped captures stack on it. A capture
 * remembers the sink it replaces and puts it back on destruction, so nested captures must end in
 * reverse order.
 */
#include "testing/seams/log_capture.h"

#include "platform/foundation/log.h"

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

}  // namespace

namespace detail {

bool LogSinkTakes(const std::string& message) {
  std::shared_ptr<Sink> sink;
  {
    // The lock covers only the copy of the pointer. The call runs unlocked, so a sink can log
    // again without deadlock, and the copy keeps it alive if another thread replaces it meanwhile.
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = CurrentSink();
  }
  if (!sink) return false;
  (*sink)(message);
  return true;
}

}  // namespace detail

void SetLogSinkForTesting(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  CurrentSink() = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}

ScopedLogCapture::ScopedLogCapture() : state_(std::make_shared<State>()) {
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    state_->previousSink = CurrentSink();
  }
  // A message already on its way when the capture ends finds the state gone and is dropped.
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
  // The cast is valid because previousSink was filled from a shared_ptr to this same Sink type.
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
