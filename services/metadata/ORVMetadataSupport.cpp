/*
 * Compares and takes apart path text, creates folders and lists a folder's whole tree. The path
 * tests work on the text alone, so neither links nor ".." are resolved. SubpathsOfFolder starts
 * the recursive ListInto, which appends to one shared result, so the budget covers the whole tree
 * and not each folder. Paths too long for the system are counted on the way and logged once at the
 * end.
 */
#include "services/metadata/ORVMetadataSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/system/file_tree.h"
#include "utilities/ORVPathText.h"

namespace orv_metadata {

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

// The folder, without trailing slashes, must be a prefix that a slash follows in the path: /A/b/
// becomes /a/b, and /a/b/c matches because its fifth character is a slash. An empty folder
// contains nothing.
bool PathIsAtOrBelow(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string lowerPath = LowerAscii(path);
  std::string lowerFolder = LowerAscii(folder);
  while (lowerFolder.size() > 1 && lowerFolder.back() == '/') lowerFolder.pop_back();
  if (lowerPath == lowerFolder) return true;
  // The root already ends in its slash; the prefix test below would look for a second one and turn
  // /a away.
  if (lowerFolder == "/") return !lowerPath.empty() && lowerPath.front() == '/';
  return lowerPath.size() > lowerFolder.size() && lowerPath.compare(0, lowerFolder.size(), lowerFolder) == 0 &&
         lowerPath[lowerFolder.size()] == '/';
}

// Trailing slashes do not count: /a/b/ gives /a, /a gives / and the root gives itself.
std::string ParentPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::string StemOfLastComponent(const std::string& path) {
  return ORVPathText::DeletingPathExtension(ORVPathText::LastPathComponent(path));
}

bool CreateFolderWithIntermediates(const std::string& path) {
  if (path.empty()) return false;
  if (platform::IsFolder(path)) return true;
  const std::string parent = ParentPath(path);
  // The climb stops at the first folder that exists, at the root, which is its own parent, or at
  // ".".
  if (parent != path && parent != "." && !platform::IsFolder(parent) && !CreateFolderWithIntermediates(parent))
    return false;
  // Another process may make the folder after the test above; that is success too, provided it is
  // a folder.
  return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && platform::IsFolder(path));
}

namespace {

// What a listing left out: items whose path is longer than the system lets
// a path be, and the first of them.
struct TooDeep {
  size_t count = 0;
  std::string first;
};

bool ListInto(const std::string& root, const std::string& relative, std::vector<std::string>& out, size_t budget,
              bool& overBudget, TooDeep& tooDeep) {
  const std::string folder = relative.empty() ? root : ORVPathText::Joined(root, relative);
  const auto names = platform::SortedDirectoryEntries(folder);
  if (!names) {
    if (errno == ENAMETOOLONG && tooDeep.count++ == 0) tooDeep.first = folder;
    return false;
  }
  for (const auto& name : *names) {
    // Tested before each name, so a tree of exactly the budget's size does not count as over it.
    if (out.size() >= budget) {
      overBudget = true;
      return true;
    }
    const std::string child = relative.empty() ? name : relative + "/" + name;
    const std::string path = ORVPathText::Joined(root, child);
    // Zeroed, so an item whose lstat fails for another reason is still listed but not taken for a
    // folder.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      // Not even the system can name it: nothing below it can be read.
      if (errno == ENAMETOOLONG) {
        if (tooDeep.count++ == 0) tooDeep.first = path;
        continue;
      }
    }
    out.push_back(child);
    // The result is ignored on purpose of the listing: a subfolder that cannot be read stays in
    // the list without contents, and only the top folder's failure reaches the caller.
    if (S_ISDIR(info.st_mode)) ListInto(root, child, out, budget, overBudget, tooDeep);
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> SubpathsOfFolder(const std::string& folder, size_t budget) {
  std::vector<std::string> out;
  bool overBudget = false;
  TooDeep tooDeep;
  if (!ListInto(folder, "", out, budget, overBudget, tooDeep)) return std::nullopt;
  if (overBudget) platform::Log("Listing of %s stopped after %zu paths", folder.c_str(), budget);
  if (tooDeep.count != 0) {
    // Shown from its end, where it differs from its folder.
    const std::string shown =
        tooDeep.first.size() > 160 ? "..." + tooDeep.first.substr(tooDeep.first.size() - 160) : tooDeep.first;
    platform::Log(
        "%zu items of %s lie deeper than the longest path the system allows (%d bytes) and were not "
        "searched, the first at %s",
        tooDeep.count, folder.c_str(), PATH_MAX, shown.c_str());
  }
  return out;
}

void SortByLength(std::vector<std::string>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
}

std::string ReferenceSecondsNow() {
  char text[64];
  std::snprintf(text, sizeof text, "%f", platform::TimeIntervalSinceReferenceDate());
  return text;
}

}  // namespace orv_metadata
