/*
 * Keeps a shared dispatch group behind a mutex, so it can be read and replaced from different
 * threads; a reader's copy keeps its group alive after a replacement.
 */
#pragma once

#include "platform/dispatch/dispatch.h"

#include <memory>
#include <mutex>

// Holds a dispatch group; nothing more.
class ASYDispatchGroupWrapper {
 public:
  ASYDispatchGroupWrapper() = default;
  virtual ~ASYDispatchGroupWrapper() = default;

  std::shared_ptr<platform::DispatchGroup> group() const {
    std::lock_guard lock(mutex_);
    return group_;
  }
  void setGroup(std::shared_ptr<platform::DispatchGroup> group) {
    std::lock_guard lock(mutex_);
    group_ = std::move(group);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::DispatchGroup> group_;
};
