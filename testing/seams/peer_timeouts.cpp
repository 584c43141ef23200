/*
 * Holds the two time-outs as atomic millisecond counts, starting from the PeerTimeouts defaults,
 * so tests can change them while other threads read.
 */
#include "testing/seams/peer_timeouts.h"

#include <atomic>
#include <cstdint>

#include "platform/ipc/connection.h"

namespace platform::ipc::detail {

namespace {

std::atomic<int64_t> silentMilliseconds{PeerTimeouts{}.silent.count()};
std::atomic<int64_t> halfSentMilliseconds{PeerTimeouts{}.halfSent.count()};

}  // namespace

PeerTimeouts LinkedPeerTimeouts() {
  // The loads are separate, so a concurrent change can yield one new and one old value.
  return {std::chrono::milliseconds(silentMilliseconds.load()), std::chrono::milliseconds(halfSentMilliseconds.load())};
}

void SetPeerTimeoutsForTesting(std::chrono::milliseconds silent, std::chrono::milliseconds halfSent) {
  silentMilliseconds = silent.count();
  halfSentMilliseconds = halfSent.count();
}

}  // namespace platform::ipc::detail
