/*
 * Keeps one process-wide bridge behind a mutex. The getter hands out a shared reference of its
 * own, so a bridge in use stays alive when the setter replaces it.
 */
#include "app/control/CT5ConversionOptionsBridge.h"

#include <mutex>

namespace {

std::mutex& BridgeMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<CT5ConversionOptionsBridge>& Bridge() {
  static std::shared_ptr<CT5ConversionOptionsBridge> bridge;
  return bridge;
}

}  // namespace

std::shared_ptr<CT5ConversionOptionsBridge> CT5ConversionOptionsBridge::shared() {
  std::lock_guard lock(BridgeMutex());
  return Bridge();
}

void CT5ConversionOptionsBridge::setShared(std::shared_ptr<CT5ConversionOptionsBridge> bridge) {
  std::lock_guard lock(BridgeMutex());
  Bridge() = std::move(bridge);
}
