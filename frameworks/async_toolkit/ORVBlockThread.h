#pragma once

// The application's own names for the thread block helpers; the same
// behaviour as the ASY forms, which they call.

#include "frameworks/async_toolkit/ASYBlockThread.h"

inline void ORVRunBlock(const ASYBlock& block) { ASYRunBlock(block); }

inline bool ORVPerformBlock(const std::shared_ptr<platform::Thread>& thread, ASYBlock block) {
  return ASYPerformBlock(thread, std::move(block));
}

inline bool ORVPerformBlockWaitUntilDone(const std::shared_ptr<platform::Thread>& thread, ASYBlock block,
                                         bool waitUntilDone) {
  return ASYPerformBlockWaitUntilDone(thread, std::move(block), waitUntilDone);
}

inline bool ORVPerformBlockAfterDelay(const std::shared_ptr<platform::Thread>& thread, ASYBlock block, double delay) {
  return ASYPerformBlockAfterDelay(thread, std::move(block), delay);
}

inline bool ORVPerformBlockOnMainThread(ASYBlock block) { return ASYPerformBlockOnMainThread(std::move(block)); }

inline void ORVPerformBlockInBackground(ASYBlock block) { ASYPerformBlockInBackground(std::move(block)); }
