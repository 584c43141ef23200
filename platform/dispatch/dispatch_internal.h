#pragma once

// Pieces shared by the dispatch and run-loop code; not for other folders.

#include "platform/dispatch/dispatch.h"

#include <condition_variable>
#include <map>
#include <unordered_map>

namespace platform::detail {

// Now plus the given seconds; far-off and infinite waits give the end of time,
// zero, negative and NaN give now.
std::chrono::steady_clock::time_point DeadlineAfter(double seconds);

// Runs a block; an exception it throws is logged rather than ending the thread.
void RunBlockCatching(const DispatchBlock& block, const std::string& where);

// One thread that runs short blocks at given times (timer firings, delayed
// blocks); each block only hands work on.
class Scheduler {
 public:
  static Scheduler& shared();
  uint64_t add(std::chrono::steady_clock::time_point when, DispatchBlock fire);
  void remove(uint64_t id);

 private:
  Scheduler();
  void loop();

  struct Entry {
    uint64_t id;
    DispatchBlock fire;
  };
  using Entries = std::multimap<std::chrono::steady_clock::time_point, Entry>;
  std::mutex mutex_;
  std::condition_variable wake_;
  Entries entries_;
  std::unordered_map<uint64_t, Entries::iterator> byId_;
  uint64_t nextId_ = 1;
};

}  // namespace platform::detail
