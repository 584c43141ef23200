// FFmpeg's own log lines go through the system's log instead of straight to
// standard error. Only errors and worse are kept, so a normal run stays quiet;
// each line is marked with the FFmpeg component that wrote it.
#pragma once

namespace platform {

// Installs the routing once per process (later calls do nothing). Called by
// the code that drives FFmpeg before its first use, never from a static
// initialiser.
void RouteFFmpegLogToSystemLog();

}  // namespace platform
