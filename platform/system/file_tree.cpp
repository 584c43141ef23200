/*
 * Lists, searches, removes and checks folder contents through one shared listing routine that
 * returns sorted names. Removal works relative to open folder descriptors, so a path changed
 * during the walk does not redirect it. The search for unreadable items instead keeps full paths
 * on an explicit stack, which lets it stop at a limit and report in a fixed order.
 */
#include "platform/system/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <strings.h>

namespace platform {
namespace {

// Takes over folderFd and closes it on both outcomes: closedir does so after a listing, and close
// when fdopendir fails.
std::optional<std::vector<std::string>> EntriesOfOpenFolder(int folderFd) {
  DIR* folder = fdopendir(folderFd);
  if (folder == nullptr) {
    close(folderFd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the entry name of the folder open as parentFd.
bool RemoveAt(int parentFd, const std::string& name) {
  // Tried before anything is known about the type: files and links go at once, and a link is
  // removed without touching its target.
  if (unlinkat(parentFd, name.c_str(), 0) == 0) {
    return true;
  }
  // Linux answers EISDIR for a folder and POSIX names EPERM, so only these two go on to the folder
  // case. An entry that has vanished meanwhile counts as removed.
  if (errno != EISDIR && errno != EPERM) {
    return errno == ENOENT;
  }
  const int folderFd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    return false;
  }
  // Listing closes the descriptor it is given, so it gets a duplicate, and folderFd stays open for
  // removing the children.
  const int listFd = dup(folderFd);
  const auto names = listFd >= 0 ? EntriesOfOpenFolder(listFd) : std::nullopt;
  bool removed = names.has_value();
  if (names) {
    for (const auto& child : *names) {
      // The call stands before &&, so the remaining children are still tried after one has failed.
      removed = RemoveAt(folderFd, child) && removed;
    }
  }
  close(folderFd);
  if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    removed = false;
  }
  return removed;
}

// Splits off the last component, ignoring trailing slashes: "/a/b//" gives "/a" and "b", "/a"
// gives "/" and "a", and "file" gives "." and "file". For "/" the name comes out empty, which
// RemoveItemNoFollow refuses.
std::string ParentOf(const std::string& path, std::string& name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') {
    trimmed.pop_back();
  }
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) {
    name = trimmed;
    return ".";
  }
  name = trimmed.substr(slash + 1);
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

}  // namespace

std::optional<std::vector<std::string>> SortedDirectoryEntries(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  return EntriesOfOpenFolder(fd);
}

std::optional<std::string> FindCaseInsensitive(const std::string& folder, const std::string& name) {
  // A slash would let the name reach outside the folder.
  if (name.empty() || name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  const auto names = SortedDirectoryEntries(folder);
  if (!names) {
    return std::nullopt;
  }
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  // Needs its own pass: "CLIP" sorts before "Clip", so a single loop would return it even when
  // "Clip" was asked for.
  if (std::find(names->begin(), names->end(), name) != names->end()) {
    return prefix + name;
  }
  for (const auto& entry : *names) {
    if (strcasecmp(entry.c_str(), name.c_str()) == 0) {
      return prefix + entry;
    }
  }
  return std::nullopt;
}

bool RemoveItemNoFollow(const std::string& path) {
  std::string name;
  const std::string parent = ParentOf(path, name);
  if (name.empty() || name == "." || name == ".." || name == "/") {
    return false;
  }
  const int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    return false;
  }
  struct stat info {};
  bool removed = false;
  // Makes an item that is missing from the start a failure, although RemoveAt accepts one that
  // disappears later.
  if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    removed = RemoveAt(parentFd, name);
  }
  close(parentFd);
  return removed;
}

std::vector<std::string> UnreadableItemsUnder(const std::vector<std::string>& paths, size_t maximumEntries,
                                              size_t maximumFound) {
  std::vector<std::string> unreadable;
  // The stack is popped from its end, so paths go in reversed to come out in the caller's order;
  // the children below are pushed the same way.
  std::vector<std::string> pending(paths.rbegin(), paths.rend());
  size_t walked = 0;
  while (!pending.empty() && walked < maximumEntries && unreadable.size() < maximumFound) {
    const std::string path = std::move(pending.back());
    pending.pop_back();
    ++walked;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;  // gone meanwhile
    if (S_ISLNK(info.st_mode)) {
      // A link counts as the file it names; a link to a folder is not entered.
      if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    }
    if (S_ISREG(info.st_mode)) {
      // For a link, info now describes its target and access follows it too, but the link's own
      // path is listed.
      if (access(path.c_str(), R_OK) != 0) unreadable.push_back(path);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) continue;
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    auto names = folder >= 0 ? EntriesOfOpenFolder(folder) : std::nullopt;
    // A folder needs search permission as well: with read permission alone its names can be
    // listed, but the items in it cannot be reached.
    if (!names || access(path.c_str(), R_OK | X_OK) != 0) {
      unreadable.push_back(path);
      continue;
    }
    const std::string prefix = path.back() == '/' ? path : path + "/";
    for (auto name = names->rbegin(); name != names->rend(); ++name) pending.push_back(prefix + *name);
  }
  return unreadable;
}

}  // namespace platform
