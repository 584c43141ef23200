#include "platform/foundation/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace platform {
namespace {

bool StatFollowing(const std::string& path, struct stat& info) {
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool StatNoFollow(const std::string& path, struct stat& info) {
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat info {};
  return StatFollowing(path, info);
}

bool ExistsNoFollow(const std::string& path) {
  struct stat info {};
  return StatNoFollow(path, info);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return StatFollowing(path, info) && S_ISDIR(info.st_mode);
}

bool IsFolderNoFollow(const std::string& path) {
  struct stat info {};
  return StatNoFollow(path, info) && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return StatFollowing(path, info) && S_ISREG(info.st_mode);
}

bool IsRegularFileOrFolder(const std::string& path) {
  struct stat info {};
  return StatFollowing(path, info) && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

bool IsAccessible(const std::string& path, int mode) { return !path.empty() && ::access(path.c_str(), mode) == 0; }

bool IsStrictlyInside(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
  if (error || base.empty()) return false;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return false;
  auto baseIt = base.begin();
  auto pathIt = resolved.begin();
  for (; baseIt != base.end(); ++baseIt, ++pathIt) {
    if (pathIt == resolved.end() || *pathIt != *baseIt) return false;
  }
  return pathIt != resolved.end() && !pathIt->empty();
}

}  // namespace platform
