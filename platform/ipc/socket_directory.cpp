/*
 * Turns a registered name into the path of a Unix socket inside a folder that only this user can
 * enter, and waits for such a socket to appear. Each path request checks the name, then picks the
 * folder from the environment, creates it if missing and verifies its type, owner and mode again,
 * so nothing is cached between calls. Failures are logged where they are found and reach the
 * caller as an empty optional. The wait combines a look at the path with inotify events on its
 * folder.
 */
#include "platform/ipc/socket_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ipc/ipc_log.h"

namespace platform::ipc {
namespace {

// Counts the terminating NUL as well, so the longest usable path is one byte shorter.
constexpr size_t kSocketPathCapacity = sizeof(sockaddr_un{}.sun_path);

bool IsUsableBase(const char* base) {
  if (base == nullptr || base[0] != '/') return false;
  struct stat info {};
  return ::stat(base, &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the folder when missing and checks that nobody else can reach into it.
bool EnsurePrivateFolder(const std::string& path) {
  // An existing entry is not an error here; the checks below decide whether it is acceptable.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    detail::LogLine("Could not create the connection folder " + path + ": " + std::strerror(errno));
    return false;
  }
  // lstat does not follow links, so a link to a folder fails S_ISDIR even when its target would
  // pass.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    detail::LogLine("The connection folder " + path + " is not a folder");
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    detail::LogLine("The connection folder " + path + " belongs to another user");
    return false;
  }
  // Group and other bits only: 0755 & 077 leaves 055 and leads to the chmod, while 0700 leaves 0
  // and skips it.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    detail::LogLine("The connection folder " + path + " cannot be made private");
    return false;
  }
  return true;
}

// $XDG_CACHE_HOME when absolute, else the home folder's ".cache".
std::optional<std::string> UserCacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') return std::string(cache);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* entry = ::getpwuid(::geteuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::string(home) + "/.cache";
}

// Makes the folder and the missing folders above it, each of mode 0700.
bool MakeOwnFolders(const std::string& path) {
  // Starting at index 1 skips the root slash: "/a/b" makes "/a", then "/a/b". The last round has
  // no slash left and returns before the step could add 1 to npos.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      detail::LogLine("Could not create the folder " + prefix + ": " + std::strerror(errno));
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// A folder of this user, not a link to one.
bool IsOwnRealFolder(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    detail::LogLine("The folder " + path + " is not a folder of this user");
    return false;
  }
  return true;
}

}  // namespace

bool IsValidRegisteredName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // Bounds the name alone; SocketPathForName checks the length again once the folder is in front
  // of it.
  return name.size() < kSocketPathCapacity;
}

std::optional<std::string> SocketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsUsableBase(runtime)) {
    const std::string folder = std::string(runtime) + "/vardelune";
    if (!EnsurePrivateFolder(folder)) return std::nullopt;
    return folder;
  }
  // Without a runtime folder the sockets go into the user's own cache
  // folder: a fixed name in /tmp could be made first by another user, who
  // would then keep the application from starting.
  const auto cache = UserCacheFolder();
  if (!cache) {
    detail::LogLine("No folder for the connections: neither XDG_RUNTIME_DIR nor a home folder is set");
    return std::nullopt;
  }
  const std::string application = *cache + "/Vardelune";
  const std::string folder = application + "/Connections";
  // The order matters: the parent must be proven a real folder of this user before anything is
  // made inside it. Only the inner folder has its mode tightened.
  if (!MakeOwnFolders(application) || !IsOwnRealFolder(application) || !EnsurePrivateFolder(folder))
    return std::nullopt;
  // exchange returns the previous value, so exactly one caller logs even when several threads
  // arrive together.
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) detail::LogLine("XDG_RUNTIME_DIR is not set: the connections are made in " + folder);
  return folder;
}

std::optional<std::string> SocketPathForName(std::string_view name) {
  if (!IsValidRegisteredName(name)) {
    detail::LogLine("Refused the connection name \"" + std::string(name) + "\"");
    return std::nullopt;
  }
  auto folder = SocketDirectory();
  if (!folder) return std::nullopt;
  std::string path = *folder + "/" + std::string(name);
  if (path.size() >= kSocketPathCapacity) {
    detail::LogLine("The connection name \"" + std::string(name) + "\" is too long");
    return std::nullopt;
  }
  return path;
}

bool WaitForRegisteredName(std::string_view name, std::chrono::milliseconds timeout) {
  const auto path = SocketPathForName(name);
  if (!path) return false;
  const auto folder = path->substr(0, path->rfind('/'));
  const auto present = [&] {
    struct stat info {};
    return ::lstat(path->c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  };
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Without inotify there is nothing to wait on, so the answer is a single look.
  if (watch < 0) return present();
  // Watched before the first look, so a socket made in between is not missed.
  const bool watching = ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  bool found = present();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!found && watching) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // A zero timeout ends here, after the one look already taken.
    if (left <= 0) break;
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) {
      if (errno == EINTR) continue;
      break;
    }
    alignas(inotify_event) char events[4096];
    // Empties the non-blocking descriptor, as unread events would make the next poll return at
    // once. Their content is ignored because any file in the folder triggers them; the path itself
    // is looked at again.
    while (::read(watch, events, sizeof events) > 0) {
    }
    found = present();
  }
  ::close(watch);
  return found;
}

}  // namespace platform::ipc
