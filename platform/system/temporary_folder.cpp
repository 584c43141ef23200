/*
 * Chooses base folders for scratch files and returns a path only after checking what is on disk.
 * Folders are made with mkdir, an entry that already exists is let through, and lstat then decides
 * whether it is acceptable. The temporary base tries the runtime folder first and otherwise shares
 * one static fallback between threads; transcode scratch has no fallback and ends in nullopt.
 */
#include "platform/system/temporary_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/foundation/file_placement.h"

namespace platform {
namespace {

// A folder that this user alone can enter, and not a link to one.
bool IsPrivateFolder(const std::string& path) {
  // lstat does not follow a link in the last component, so a link fails S_ISDIR. The mask 077
  // covers group and others: 0700 leaves 0 and passes, 0755 leaves 055 and fails.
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

// The mode is not tested, so an application folder of 0755 passes; only the Transcode folder
// inside it must be closed to others.
bool IsOwnRealFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

std::optional<std::string> CacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    return std::string(cache);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    // An unset or relative HOME falls back to the password database, which may have no entry for
    // the user.
    const passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') {
    return std::nullopt;
  }
  return std::string(home) + "/.cache";
}

}  // namespace

std::optional<std::string> TranscodeScratchBase() {
  const auto cache = CacheFolder();
  if (!cache) {
    return std::nullopt;
  }
  // A failure needs no handling here: without the cache folder the first mkdir below fails and
  // ends the call.
  std::error_code ignored;
  std::filesystem::create_directories(*cache, ignored);
  const std::string application = *cache + "/Vardelune";
  const std::string base = application + "/Transcode";
  // The parent comes first because mkdir makes one level at a time.
  for (const std::string& folder : {application, base}) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::nullopt;
    }
  }
  if (!IsOwnRealFolder(application) || !IsPrivateFolder(base)) {
    return std::nullopt;
  }
  return base;
}

std::optional<std::string> PrivateTemporaryBase() {
  if (auto base = RuntimeBase()) {
    return base;
  }
  static std::mutex mutex;
  static std::optional<std::string> fallback;
  // Held over both the check and the creation, so two threads cannot each make a fallback.
  std::lock_guard<std::mutex> guard(mutex);
  // Checked again on each use: a fallback that was deleted or opened to others is replaced, so the
  // path can change while the process runs.
  if (!fallback || !IsPrivateFolder(*fallback)) {
    fallback = MakeNewPrivateFolder("/tmp", "vardelune-");
    if (!fallback) {
      return std::nullopt;
    }
  }
  return fallback;
}

}  // namespace platform
