/*
 * Puts files in place so that a reader of the target sees a complete file. Content goes to a
 * temporary file in the target's folder, is flushed, and only then gets its final name, by rename
 * where replacing is allowed and by link where it is not. Moves try a plain rename first and copy
 * only between file systems. Failures are reported through errno, which is saved around cleanup
 * calls that could overwrite it. The folder functions create directories open to their owner
 * alone.
 */
#include "platform/foundation/file_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// "clip.mov" gives ".", "/clip.mov" gives "/", and "/a/clip.mov" gives "/a".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes all bytes; false with errno set when the file takes fewer.
bool WriteAll(int fd, const void* bytes, size_t length) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  size_t written = 0;
  while (written < length) {
    // A write may take only part of the data, so the next round goes on from what was accepted.
    const ssize_t n = ::write(fd, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the caller.
      if (n == 0) errno = EIO;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

bool CopyAll(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(got))) return false;
  }
}

// Flushes the folder so that a rename or link in it outlasts a crash. A
// folder that cannot be flushed does not undo the placement.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A temporary file made from `pattern` (see mkstemp), written by `fill`,
// given `mode`, flushed and closed. False with errno set, and nothing left
// behind, when any step fails.
template <typename Fill>
bool WriteTemporary(std::string& pattern, mode_t mode, const Fill& fill) {
  // The name is filled into `pattern`, which the caller then uses for the rename or link. The file
  // starts readable by its owner only and gets `mode` once the content is in.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // Flushed before it gets its final name, so that after a crash the name does not stand for
  // content that never reached the disk.
  bool ok = fill(fd) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  int saved = errno;
  // A failing close can report a lost write, so it fails the whole step, but it does not replace
  // an earlier error.
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(pattern.c_str());
    errno = saved;
  }
  return ok;
}

// Renames the written temporary over the target and flushes the folder; the
// temporary goes when the rename fails.
bool RenameIntoPlace(const std::string& temporary, const std::string& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  SyncFolder(FolderOf(target));
  return true;
}

}  // namespace

bool WriteFileIntoPlace(const std::string& path, const void* bytes, size_t length, std::optional<mode_t> permissions) {
  // Permissions given by the caller win, then those of the file being replaced; a new file is
  // private.
  mode_t mode = 0600;
  if (permissions) {
    mode = *permissions;
  } else if (struct stat existing{}; ::stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  }
  // Beside the target, since rename cannot cross file systems.
  std::string temporary = path + ".XXXXXX";
  return WriteTemporary(temporary, mode, [&](int fd) { return WriteAll(fd, bytes, length); }) &&
         RenameIntoPlace(temporary, path);
}

std::optional<std::string> WriteNewFileExclusively(const std::string& folder,
                                                   const std::function<std::string(int)>& nameForAttempt,
                                                   const void* bytes, size_t length, int attempts) {
  std::string temporary = folder + "/.new-XXXXXX";
  if (!WriteTemporary(temporary, 0600, [&](int fd) { return WriteAll(fd, bytes, length); })) return std::nullopt;
  std::optional<std::string> placed;
  // The answer when every name is taken, and also when `attempts` is zero.
  int saved = EEXIST;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string target = folder + "/" + nameForAttempt(attempt);
    // link refuses an existing name where rename would replace it, so another file is never
    // overwritten. On success both names refer to the same file, and removing the temporary one
    // leaves the target.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
      placed = std::move(target);
      break;
    }
    saved = errno;
    // Only a taken name is worth another attempt; a full disk or a missing permission would fail
    // again.
    if (saved != EEXIST) break;
  }
  ::unlink(temporary.c_str());
  if (!placed) {
    errno = saved;
    return std::nullopt;
  }
  SyncFolder(folder);
  return placed;
}

bool CopyFileIntoPlace(const std::string& source, const std::string& target, std::optional<mode_t> permissions) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    const int saved = errno;
    ::close(in);
    errno = saved;
    return false;
  }
  std::string temporary = FolderOf(target) + "/.partial-XXXXXX";
  const bool written =
      WriteTemporary(temporary, permissions.value_or(info.st_mode & 07777), [in](int out) { return CopyAll(in, out); });
  // Closing the source may change errno, which must still tell why the copy failed.
  const int saved = errno;
  ::close(in);
  errno = saved;
  return written && RenameIntoPlace(temporary, target);
}

bool MoveFileIntoPlace(const std::string& source, const std::string& target, std::optional<mode_t> permissions) {
  if (::rename(source.c_str(), target.c_str()) == 0) {
    // The move itself succeeded: permissions that cannot be set do not undo it.
    if (permissions) ::chmod(target.c_str(), *permissions);
    SyncFolder(FolderOf(target));
    return true;
  }
  // Only a move between file systems falls back to copying. The source is removed after the copy
  // is in place, so a failed copy leaves it untouched.
  if (errno != EXDEV || !CopyFileIntoPlace(source, target, permissions)) return false;
  ::unlink(source.c_str());
  return true;
}

// The source is gone from its place either way: moved on success, deleted on failure, with errno
// still telling why the move failed.
bool MoveFileIntoPlaceOrDiscard(const std::string& source, const std::string& target,
                                std::optional<mode_t> permissions) {
  if (MoveFileIntoPlace(source, target, permissions)) return true;
  const int saved = errno;
  ::unlink(source.c_str());
  errno = saved;
  return false;
}

bool ReserveNewFile(const std::string& path, mode_t permissions) {
  // O_EXCL makes the check and the creation one step, so of two callers racing for a name only one
  // succeeds. The empty file holds the name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool MakePrivateFolder(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Creates each level in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 to skip the
  // root's slash, and levels that already exist are accepted.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  // lstat, so a link in the last place is refused with ENOTDIR even when it leads to a folder.
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    errno = S_ISDIR(info.st_mode) ? EPERM : ENOTDIR;
    return false;
  }
  // An existing folder loses its group and other bits: 0755 becomes 0700.
  return (info.st_mode & 077) == 0 || ::chmod(path.c_str(), info.st_mode & 0700) == 0;
}

std::optional<std::string> MakeNewPrivateFolder(const std::string& parent, const std::string& prefix) {
  // A slash in the prefix would put the new folder somewhere other than directly in `parent`.
  if (parent.empty() || prefix.find('/') != std::string::npos) {
    errno = parent.empty() ? ENOENT : EINVAL;
    return std::nullopt;
  }
  std::string pattern = (parent.back() == '/' ? parent : parent + "/") + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return pattern;
}

}  // namespace platform
