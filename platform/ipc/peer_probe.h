#pragma once

#include <chrono>
#include <string>

#include "platform/ipc/frame.h"

namespace platform::ipc::detail {

// Connects to the socket at `path`, checks that its owner is this user and
// that it answers a ping within `timeout`. The connected descriptor, or -1.
// Bytes read past the ping's reply stay in `reader`.
int OpenAnsweringSocket(const std::string& path, std::chrono::milliseconds timeout, FrameReader& reader);

}  // namespace platform::ipc::detail
