// One property read and written indivisibly: every get answers a copy taken
// under the property's own lock, every set replaces the value under it. For
// the many properties that are read and written whole; a class whose
// operations touch several fields at once keeps one lock over them instead.
#pragma once

#include <mutex>
#include <utility>

namespace platform {

template <class T>
class AtomicProperty {
 public:
  AtomicProperty() = default;
  explicit AtomicProperty(T value) : value_(std::move(value)) {}
  AtomicProperty(const AtomicProperty&) = delete;
  AtomicProperty& operator=(const AtomicProperty&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace platform
