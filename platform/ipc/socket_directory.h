#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ipc {

// Registered names live as Unix-domain sockets in one private folder per user:
// $XDG_RUNTIME_DIR/vardelune, else "Vardelune/Connections" in the user's cache
// folder ($XDG_CACHE_HOME, else ~/.cache), where no other user can make it
// first. The folder is made with mode 0700 and refused when it is not a real
// folder owned by this user; the fallback is named once in the log.

// Whether a registered name can become a socket file name: not empty, no "/",
// no NUL, no leading "." (keeps the folder's own lock file out of reach) and
// short enough for a socket address.
bool IsValidRegisteredName(std::string_view name);

// The socket folder, created when missing. nullopt (with a log line) when it
// cannot be made or is not private to this user.
std::optional<std::string> SocketDirectory();

// Full socket path for a name; nullopt when the name is invalid or the folder
// is unusable.
std::optional<std::string> SocketPathForName(std::string_view name);

// Waits until a socket of that name is in the folder, at most `timeout`:
// true as soon as it is (at once when it already is), false when the time
// ran out or the folder cannot be watched. A process that was just started
// registers its name within tens of milliseconds; who waits for it tries
// the name when it appears rather than at the next fixed interval.
bool WaitForRegisteredName(std::string_view name, std::chrono::milliseconds timeout);

}  // namespace platform::ipc
