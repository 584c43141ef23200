// The test programs' peer time-outs: how long a server of platform::ipc
// waits for a new peer's first message and for the rest of a message a peer
// has begun (10 s and 30 s until a test changes them). Linking this file is
// what lets a program change them; the shipped programs do not link it.
#pragma once

#include <chrono>

namespace platform::ipc::detail {

void SetPeerTimeoutsForTesting(std::chrono::milliseconds silent, std::chrono::milliseconds halfSent);

}  // namespace platform::ipc::detail
