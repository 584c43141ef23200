#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/ipc/frame.h"

namespace platform::ipc::detail {

using Clock = std::chrono::steady_clock;

// Non-blocking, close-on-exec stream socket connected to `path`; -1 on failure
// (errno kept).
int ConnectToSocket(const std::string& path);

// Whether the process at the other end runs under this process's uid.
bool PeerIsSameUser(int fd, pid_t* peerPid = nullptr);

// Whether the process `pid` was started by this process (its parent is this
// process now). False when it cannot be told, or for this process itself.
bool IsChildOfThisProcess(pid_t pid);

enum class IoStatus { kDone, kTimeout, kClosed, kMalformed };

// Writes every byte before the deadline (the socket is non-blocking).
IoStatus WriteAll(int fd, const uint8_t* bytes, size_t count, Clock::time_point deadline);

// Reads until `reader` yields one frame, the peer closes or the deadline passes.
IoStatus ReadFrame(int fd, FrameReader& reader, std::vector<uint8_t>& payload, Clock::time_point deadline);

// Whether the peer has hung up (checked without waiting or consuming data).
bool PeerHungUp(int fd);

}  // namespace platform::ipc::detail
