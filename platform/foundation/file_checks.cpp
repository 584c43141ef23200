/*
 * Answers questions about paths with stat, lstat and access, and reads regular files without being
 * held up by pipes. The yes-or-no checks describe the path at the moment of the call, while the
 * opening function judges the descriptor it got, so its answer stays true of the file being read.
 * ReadRegularFile builds on that descriptor and closes it on every way out.
 */
#include "platform/foundation/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

int OpenRegularFileForReading(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    // O_NONBLOCK lets the open of a pipe without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // Set after the close, which may change errno itself.
    errno = EINVAL;
    return -1;
  }
  // Regular files never block; the flag goes so that readers that test it
  // see an ordinary descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& path, uint64_t offset, uint64_t limit) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::vector<uint8_t> bytes;
  bool failed = ::fstat(fd, &info) != 0;
  // Sized by what the file holds now; a file that grows meanwhile is read
  // on to the limit.
  if (!failed && static_cast<uint64_t>(info.st_size) > offset)
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(limit, static_cast<uint64_t>(info.st_size) - offset)));
  constexpr size_t kChunk = size_t{1} << 20;
  // Each round grows the buffer, reads into the new part and cuts it back to what arrived. A
  // 5-byte file read from offset 3 with limit 100 asks for 100 and gets 2, then asks for 98, gets
  // 0 and stops.
  while (!failed && bytes.size() < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, limit - bytes.size()));
    const size_t done = bytes.size();
    bytes.resize(done + want);
    const ssize_t got = ::pread(fd, bytes.data() + done, want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      // Drops the part just added, or the retry would leave a gap of zero bytes in the result.
      bytes.resize(done);
      continue;
    }
    if (got < 0) failed = true;
    bytes.resize(done + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got <= 0) break;
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return bytes;
}

bool IsRegularFileOrFolder(const std::string& path) {
  struct stat info {};
  return StatFollowing(path, info) && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

bool IsAccessible(const std::string& path, int mode) { return !path.empty() && ::access(path.c_str(), mode) == 0; }

bool IsStrictlyInside(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  std::error_code error;
  // Unlike canonical, this accepts a path whose last parts do not exist yet.
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
  if (error || base.empty()) return false;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return false;
  auto baseIt = base.begin();
  auto pathIt = resolved.begin();
  // Whole components are compared, not text, so "/a/folder-other" does not pass as inside
  // "/a/folder".
  for (; baseIt != base.end(); ++baseIt, ++pathIt) {
    if (pathIt == resolved.end() || *pathIt != *baseIt) return false;
  }
  // Something must remain after the folder's own components; an empty one comes from a trailing
  // slash and still names the folder.
  return pathIt != resolved.end() && !pathIt->empty();
}

}  // namespace platform
