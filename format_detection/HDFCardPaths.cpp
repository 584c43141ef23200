/*
 * Supplies the text tests, path splitting, folder look-ups and bounded reads that the card
 * utilities build on. Failures are returned as false, an empty value or nullopt, so callers can
 * chain the calls and test only the result. Look-ups that ignore case hand back the path of the
 * entry found, which later file calls can use on a case-sensitive file system.
 */
#include "format_detection/HDFCardPaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/foundation/file_checks.h"
#include "platform/system/file_tree.h"
#include "utilities/ORVPathText.h"

namespace hdf_card {

std::string Upper(std::string text) {
  // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
  // above 127 have where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool ContainsNoCase(const std::string& text, const std::string& part) { return Contains(Upper(text), Upper(part)); }
bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap for a suffix longer than the
  // text.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool EqualsNoCase(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position, and the loop below might never end.
  if (from.empty()) return text;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skips the inserted text, so replacing "a" with "aa" ends instead of matching its own output.
    at += to.size();
  }
  return text;
}

std::string FolderOf(const std::string& path) { return ORVPathText::DeletingLastPathComponent(path); }

// The file system's root has no name here: no card is named "/".
std::string NameOf(const std::string& path) {
  const std::string name = ORVPathText::LastPathComponent(path);
  return name == "/" ? std::string() : name;
}

std::string StemOf(const std::string& path) { return ORVPathText::DeletingPathExtension(NameOf(path)); }

std::string ExtensionOf(const std::string& path) { return ORVPathText::PathExtension(path); }

bool IsFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> SortedEntries(const std::string& folder) {
  auto entries = platform::SortedDirectoryEntries(folder);
  return entries ? std::move(*entries) : std::vector<std::string>();
}

std::optional<std::string> FindNoCase(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return std::nullopt;
  return platform::FindCaseInsensitive(folder, name);
}

// Each step searches inside the path found by the step before, so the casing on disk carries down.
// An empty component fails the look-up, and an empty list returns the folder unchecked.
std::optional<std::string> ResolveNoCase(const std::string& folder, const std::vector<std::string>& components) {
  std::string path = folder;
  for (const auto& component : components) {
    auto found = FindNoCase(path, component);
    if (!found) return std::nullopt;
    path = std::move(*found);
  }
  return path;
}

HDFURLList FileURLs(const std::vector<std::string>& paths) {
  HDFURLList urls;
  urls.reserve(paths.size());
  for (const auto& path : paths) urls.push_back(platform::URL::fileURLWithPath(path));
  return urls;
}

HDFURLList AtLeastTwo(HDFURLList list) { return list.size() < 2 ? HDFURLList() : list; }

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat info {};
  // An empty regular file gives 0, which differs from the nullopt for a missing or non-regular
  // one.
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, uint64_t limit) {
  // Opened without waiting and checked as opened: a pipe put in the file's
  // place would otherwise hold the open.
  return platform::ReadRegularFile(path, offset, limit).value_or(std::vector<uint8_t>{});
}

std::optional<size_t> Find(const std::vector<uint8_t>& data, const std::vector<uint8_t>& pattern, size_t from) {
  // The start is checked before the subtraction, which would otherwise wrap. With 10 bytes, a
  // start of 8 and a pattern of 3, only 2 bytes remain, so there is no match.
  if (pattern.empty() || from > data.size() || data.size() - from < pattern.size()) return std::nullopt;
  const auto found =
      std::search(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), pattern.begin(), pattern.end());
  if (found == data.end()) return std::nullopt;
  // Counted from the beginning of the data, not from the start position.
  return static_cast<size_t>(found - data.begin());
}

std::optional<std::string> ReadText(const std::string& path, uint64_t limit) {
  // Separates a missing file, which gives nullopt, from one that exists but yields no bytes, which
  // gives an empty string.
  if (!IsFile(path)) return std::nullopt;
  const auto bytes = ReadBytes(path, 0, limit);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace hdf_card
