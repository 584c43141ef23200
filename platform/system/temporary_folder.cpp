#include "platform/system/temporary_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// A folder that this user alone can enter, and not a link to one.
bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

std::optional<std::string> RuntimeBase() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    return std::nullopt;
  }
  const std::string base = std::string(runtime) + "/vardelune";
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  return IsPrivateFolder(base) ? std::optional<std::string>(base) : std::nullopt;
}

}  // namespace

std::optional<std::string> PrivateTemporaryBase() {
  if (auto base = RuntimeBase()) {
    return base;
  }
  static std::mutex mutex;
  static std::optional<std::string> fallback;
  std::lock_guard<std::mutex> guard(mutex);
  if (!fallback || !IsPrivateFolder(*fallback)) {
    std::string pattern = "/tmp/vardelune-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      return std::nullopt;
    }
    fallback = pattern;
  }
  return fallback;
}

}  // namespace platform
