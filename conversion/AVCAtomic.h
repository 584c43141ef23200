// One object-valued property read and written indivisibly: every get answers
// a copy taken under the lock, every set replaces the value under it.
#pragma once

#include <mutex>
#include <utility>

template <class T>
class AVCAtomic {
 public:
  AVCAtomic() = default;
  explicit AVCAtomic(T value) : value_(std::move(value)) {}
  AVCAtomic(const AVCAtomic&) = delete;
  AVCAtomic& operator=(const AVCAtomic&) = delete;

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
