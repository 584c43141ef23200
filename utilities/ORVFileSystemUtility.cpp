/*
 * Answers questions about paths, names, sizes and attributes through direct system calls, and
 * builds free path names and size texts. File tests and reads report failure as nil, false or 0.
 * Names for new items come from one numbered list of candidates, which one method only tests for
 * existence while another claims a name by creating the item. Both sorters compute a key for each
 * path first and then sort stably, so equal keys keep the caller's order. An instance holds only a
 * lock, taken while an extended attribute is read.
 */
#include "utilities/ORVFileSystemUtility.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/system/file_tree.h"
#include "utilities/ORVPathText.h"

namespace {

std::string WithoutCharacters(const std::string& text, const std::string& characters) {
  std::string out;
  for (const char c : text) {
    if (characters.find(c) == std::string::npos) {
      out.push_back(c);
    }
  }
  return out;
}

// The candidates of a unique path: the first one, then "-2", "-3", ...
struct UniquePathCandidates {
  std::string folder;
  std::string baseName;
  std::string suffix;

  explicit UniquePathCandidates(const std::string& path) {
    folder = ORVPathText::DeletingLastPathComponent(path);
    const std::string name = ORVPathText::LastPathComponent(path);
    baseName = ORVPathText::DeletingPathExtension(name);
    // A folder keeps no extension; a file without one gets a lone ".".
    suffix = platform::IsFolder(path) ? "" : "." + ORVPathText::PathExtension(name);
  }

  // Numbers below 2 give the plain name, so for "a.txt" the sequence is "a.txt", "a-2.txt",
  // "a-3.txt". The number goes before the extension so that the file type survives.
  std::string candidate(long number) const {
    const std::string name = number < 2 ? baseName + suffix : baseName + "-" + std::to_string(number) + suffix;
    return ORVPathText::Joined(folder, name);
  }
};

// The two arrays are read with the same index, so a new unit needs an entry in both and a new
// limit in SizeUnitIndex.
const char* kSizeUnits[] = {"KB", "MB", "GB", "TB"};
const double kSizeDivisors[] = {1000.0, 1000000.0, 1000000000.0, 1000000000000.0};

// Everything below 1,000,000 is shown in KB, as there is no unit for plain bytes: 500 becomes
// "0.50 KB". Each limit belongs to the larger unit, so exactly 1,000,000 is "1.00 MB".
size_t SizeUnitIndex(double value) {
  if (value < 1000000.0) {
    return 0;
  }
  if (value < 1000000000.0) {
    return 1;
  }
  return value < 1000000000000.0 ? 2 : 3;
}

// For 2,500,000 the unit index is 1, the divisor 1,000,000 and the text "2.50 MB" plus the tail.
// The tail lets sizes and speeds share the same limits and rounding.
std::string SizeText(double value, const char* tail) {
  const size_t unit = SizeUnitIndex(value);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.2f %s%s", value / kSizeDivisors[unit], kSizeUnits[unit], tail);
  return buffer;
}

// The search is anchored at position 0, so only a real prefix counts and a name that already has
// it is not prefixed twice. Linux refuses attribute names without a namespace.
std::string AttributeName(const std::string& name) { return name.rfind("user.", 0) == 0 ? name : "user." + name; }

}  // namespace

// Every call makes a new object with its own attribute lock; callers that should share one lock
// need sharedInstance.
std::shared_ptr<ORVFileSystemUtility> ORVFileSystemUtility::fileSystemUtility() {
  return std::make_shared<ORVFileSystemUtility>();
}

std::shared_ptr<ORVFileSystemUtility> ORVFileSystemUtility::sharedInstance() {
  // A function-level static is built once, on first use, even when several threads arrive
  // together.
  static const std::shared_ptr<ORVFileSystemUtility> instance = std::make_shared<ORVFileSystemUtility>();
  return instance;
}

// --- Paths and names ---

std::string ORVFileSystemUtility::uniqueFileSystemPathForPath(const std::string& path) const {
  if (!platform::ExistsNoFollow(path)) {
    return path;
  }
  const UniquePathCandidates candidates(path);
  // Number 1 is tried first because it can differ from the given path, for instance when a
  // folder's extension is dropped. Nothing is created here, so the answer holds only for the
  // moment of the check.
  for (long number = 1;; ++number) {
    const std::string candidate = candidates.candidate(number);
    if (!platform::ExistsNoFollow(candidate)) {
      return candidate;
    }
  }
}

std::optional<std::string> ORVFileSystemUtility::reserveUniqueFileSystemPathForPath(const std::string& path,
                                                                                    bool asDirectory) const {
  if (path.empty()) {
    return std::nullopt;
  }
  // Gives 0 on success and the errno value otherwise, so that the code below can tell a taken name
  // (EEXIST), which means try the next one, from an error that another name would not cure.
  const auto tryCreate = [asDirectory](const std::string& candidate) -> int {
    if (asDirectory) {
      return mkdir(candidate.c_str(), 0755) == 0 ? 0 : errno;
    }
    return platform::ReserveNewFile(candidate, 0644) ? 0 : errno;
  };
  // The exact path is tried before any candidate is built, as the candidates may not include it: a
  // file without an extension gets a trailing ".".
  int result = tryCreate(path);
  if (result == 0) {
    return path;
  }
  if (result != EEXIST) {
    return std::nullopt;
  }
  const UniquePathCandidates candidates(path);
  // The bound ends the search with nil if every number up to 999,999 is taken.
  for (long number = 1; number < 1000000; ++number) {
    const std::string candidate = candidates.candidate(number);
    result = tryCreate(candidate);
    if (result == 0) {
      return candidate;
    }
    // A missing parent folder or denied access would fail for each further number too, so the
    // search stops at once.
    if (result != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string ORVFileSystemUtility::createUniqueDirectoryPathForPath(const std::string& path) const {
  const std::string unique = uniqueFileSystemPathForPath(path);
  std::error_code ignored;
  // Missing parent folders are created as well. The error is dropped and the path is returned
  // either way, so a caller that depends on the folder has to check that it exists.
  std::filesystem::create_directories(unique, ignored);
  return unique;
}

std::string ORVFileSystemUtility::directoryPathThatDoesNotYetExistsForPath(const std::string& path) const {
  if (!platform::ExistsNoFollow(path)) {
    return path;
  }
  // The number goes after the whole path, extension included: "a.b" becomes "a.b-2", where
  // uniqueFileSystemPathForPath would put it before an extension.
  for (long number = 2;; ++number) {
    const std::string candidate = path + "-" + std::to_string(number);
    if (!platform::ExistsNoFollow(candidate)) {
      return candidate;
    }
  }
}

std::string ORVFileSystemUtility::removeInvalidPathCharactersFromPath(const std::string& text) const {
  return WithoutCharacters(text, invalidFilePathCharacters());
}

bool ORVFileSystemUtility::directoryNameIsValid(const std::string& text) const {
  // A name is valid when filtering removes nothing. An empty name therefore passes, and so does
  // one with "/", which is not in the filtered set.
  return removeInvalidPathCharactersFromPath(text) == text;
}

std::string ORVFileSystemUtility::removeInvalidFileNameCharactersFromFile(const std::string& text) const {
  // Differs from invalidFilePathCharacters in two places: the space is removed here and the
  // backslash is kept.
  return WithoutCharacters(text, " '*?[]^{}:~$&|<>;()");
}

std::string ORVFileSystemUtility::escapeFilePathCharacters(const std::string& text) const {
  const std::string escaped = terminalEscapeCharacters();
  std::string out;
  for (const char c : text) {
    if (escaped.find(c) != std::string::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

std::string ORVFileSystemUtility::escapeFilePathCharachters(const std::string& path) const {
  const bool folder = platform::IsFolder(path);
  const std::string folderPart = folder ? path : ORVPathText::DeletingLastPathComponent(path);
  const std::string escaped = escapeFilePathCharacters(folderPart);
  if (folder) {
    return escaped;
  }
  std::string colonForm = escaped;
  std::replace(colonForm.begin(), colonForm.end(), '/', ':');
  return escaped + "/" + colonForm;
}

std::string ORVFileSystemUtility::removeNonNumericsFromString(const std::string& text, bool keepDecimal) const {
  std::string out;
  for (const char c : text) {
    // With keepDecimal every dot stays, so "v1.2.3" gives "1.2.3", which is not a single number. A
    // minus sign is dropped.
    if ((c >= '0' && c <= '9') || (keepDecimal && c == '.')) {
      out.push_back(c);
    }
  }
  return out;
}

std::string ORVFileSystemUtility::resolvePath(const std::string& path) const { return path; }

bool ORVFileSystemUtility::filePathIsHidden(const std::string& path) const {
  const std::string name = ORVPathText::LastPathComponent(path);
  // The start of the path counts as well as the name, so the relative path ".cache/a" is hidden
  // although "a" is not.
  return (!name.empty() && name[0] == '.') || (!path.empty() && path[0] == '.');
}

std::optional<std::string> ORVFileSystemUtility::firstFileMatchingPattern(const std::string& pattern,
                                                                          const std::string& directory) const {
  const auto names = platform::SortedDirectoryEntries(directory);
  if (!names) {
    return std::nullopt;
  }
  for (const auto& name : *names) {
    // The pattern is a plain substring, not a wildcard expression. Entries come sorted, so the
    // same folder contents give the same match; an empty pattern matches the first entry.
    if (name.find(pattern) != std::string::npos) {
      return directory + "/" + name;
    }
  }
  return std::nullopt;
}

// --- Ordering ---

std::vector<std::string> ORVFileSystemUtility::orderFilePathsByAscendingNumericValue(
    const std::vector<std::string>& paths) const {
  // The key is the first run of digits in the file name: "A12B3" gives 12. Folder names do not
  // count, and a name without digits gets 0 and sorts to the front.
  const auto key = [](const std::string& path) {
    const std::string name = ORVPathText::LastPathComponent(path);
    const size_t first = name.find_first_of("0123456789");
    long long value = 0;
    for (size_t i = first; first != std::string::npos && i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') {
        break;
      }
      // Capping at every step keeps the product far inside 64 bits however long the run is; longer
      // numbers all share the key INT32_MAX and keep their given order.
      value = std::min<long long>(value * 10 + (name[i] - '0'), INT32_MAX);
    }
    return static_cast<int32_t>(value);
  };
  std::vector<std::pair<int32_t, std::string>> keyed;
  for (const auto& path : paths) {
    keyed.emplace_back(key(path), path);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ordered;
  for (auto& [ignored, path] : keyed) {
    ordered.push_back(std::move(path));
  }
  return ordered;
}

std::vector<std::string> ORVFileSystemUtility::orderFilePathsByCreationDate(
    const std::vector<std::string>& paths) const {
  const auto creationDate = [](const std::string& path) -> std::optional<std::pair<int64_t, uint32_t>> {
    struct statx info {};
    // Flags of 0 follow symbolic links, so a link is dated by its target.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) {
      return std::nullopt;
    }
    // The mask tells which times the file system really supplied; without this test a missing
    // birth time would be read as the zeroed field and sort as 1970.
    if (info.stx_mask & STATX_BTIME) {
      return std::make_pair(static_cast<int64_t>(info.stx_btime.tv_sec), info.stx_btime.tv_nsec);
    }
    if (info.stx_mask & STATX_MTIME) {
      return std::make_pair(static_cast<int64_t>(info.stx_mtime.tv_sec), info.stx_mtime.tv_nsec);
    }
    return std::nullopt;
  };
  std::vector<std::pair<std::optional<std::pair<int64_t, uint32_t>>, std::string>> keyed;
  for (const auto& path : paths) {
    keyed.emplace_back(creationDate(path), path);
  }
  // Paths without a date go after all dated ones.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first && b.first) {
      return *a.first < *b.first;
    }
    // Two undated paths must compare false both ways, or the ordering would be invalid for the
    // sort; they then count as equal and keep their order.
    return a.first.has_value() && !b.first.has_value();
  });
  std::vector<std::string> ordered;
  for (auto& [ignored, path] : keyed) {
    ordered.push_back(std::move(path));
  }
  return ordered;
}

// --- Files ---

bool ORVFileSystemUtility::removeContentsAtPath(const std::string& path) const {
  return platform::RemoveItemNoFollow(path);
}

bool ORVFileSystemUtility::filePathIsASymbolicLink(const std::string& path) const {
  struct stat info {};
  // lstat looks at the link itself; stat would follow it and never report a link.
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool ORVFileSystemUtility::isSymbolicLinkAtLocationAbsolute(const std::string& path) const {
  // Only the first character of the target matters, so a cut-off result is fine. readlink fails on
  // anything that is not a link, which gives false.
  char target[2];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length > 0 && target[0] == '/';
}

std::optional<platform::Data> ORVFileSystemUtility::lastBytesinFile(const std::string& path, uint64_t byteRun) const {
  // Opened without waiting; only a regular file has a size to read back from.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat info {};
  std::optional<platform::Data> bytes;
  // A file shorter than the requested run gives nil, not a partial result. For 10 bytes and a run
  // of 4, reading starts at offset 6.
  if (fstat(fd, &info) == 0 && info.st_size >= 0 && static_cast<uint64_t>(info.st_size) >= byteRun) {
    platform::Data buffer(byteRun);
    const off_t start = info.st_size - static_cast<off_t>(byteRun);
    size_t done = 0;
    // pread may return fewer bytes than asked or be interrupted by a signal, so reading goes on
    // from where it stopped. A result of 0 means the file shrank after the size was taken, and the
    // incomplete buffer is then discarded.
    while (done < byteRun) {
      const ssize_t n = pread(fd, buffer.data() + done, byteRun - done, start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (done == byteRun) {
      bytes = std::move(buffer);
    }
  }
  close(fd);
  return bytes;
}

uint64_t ORVFileSystemUtility::sizeOfFileAtPath(const std::string& path) const {
  struct stat info {};
  // 0 stands for an empty file as well as for one that cannot be examined.
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool ORVFileSystemUtility::sizeOfFileAtPath(const std::string& path, const std::string& equalsSizeAtPath) const {
  struct stat first {
  }, second{};
  // Both lookups must succeed, so two missing files do not count as equal in size. Only sizes are
  // compared, not contents.
  return stat(path.c_str(), &first) == 0 && stat(equalsSizeAtPath.c_str(), &second) == 0 &&
         first.st_size == second.st_size;
}

uint64_t ORVFileSystemUtility::directoryPosixPermissionsForPath(const std::string& path) const {
  struct stat info {};
  // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky. The result is a plain number: mode 0755 comes back as 493.
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool ORVFileSystemUtility::filePathHasWritePermissions(const std::string& path) const {
  // access tests the real user and group IDs, not the effective ones.
  return access(path.c_str(), W_OK) == 0;
}

bool ORVFileSystemUtility::filePathHasReadPermissions(const std::string& path) {
  return access(path.c_str(), R_OK) == 0;
}

std::optional<platform::Data> ORVFileSystemUtility::valueForExtendedAttribute(const std::string& name,
                                                                              const std::string& forItemAtPath) const {
  const std::string attribute = AttributeName(name);
  std::lock_guard<std::mutex> guard(attributeLock_);
  // A call with no buffer only asks for the size. A negative result covers a missing attribute and
  // a missing file alike; an attribute with an empty value gives empty data instead of nil.
  const ssize_t length = getxattr(forItemAtPath.c_str(), attribute.c_str(), nullptr, 0);
  if (length < 0) {
    return std::nullopt;
  }
  platform::Data value(static_cast<size_t>(length));
  const ssize_t read = getxattr(forItemAtPath.c_str(), attribute.c_str(), value.data(), value.size());
  if (read < 0) {
    return std::nullopt;
  }
  // Another process can change the attribute between the two calls, which the lock does not
  // prevent. A shorter value is trimmed here; one that outgrew a non-empty buffer fails the second
  // call and gives nil.
  value.resize(static_cast<size_t>(read));
  return value;
}

std::string ORVFileSystemUtility::generateUUID() const {
  uint8_t bytes[16] = {};
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than requested, so the next call fills only the rest.
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      break;
    }
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4 (random)
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 32 hex digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// --- Size texts ---

std::string ORVFileSystemUtility::fileSizeDescriptionFromRawSize(int64_t rawSize) {
  return SizeText(static_cast<double>(rawSize), "");
}

std::string ORVFileSystemUtility::fileCopySpeedDescriptionFromPerSecondSpeed(double bytesPerSecond) {
  return SizeText(bytesPerSecond, "/s");
}

// --- Character sets ---

std::string ORVFileSystemUtility::invalidFilePathCharacters() { return ":'*?[]^{}~$&|<>\\;()"; }

// "/" separates the parts of a path, so it is allowed in a path but not inside a single name.
std::string ORVFileSystemUtility::invalidFileNameCharacters() { return invalidFilePathCharacters() + "/"; }

std::string ORVFileSystemUtility::terminalEscapeCharacters() { return " !#$%&*()=[]|;'\"<>?"; }

std::string ORVFileSystemUtility::illegalLTFSFileCharacterSet() { return "<>:\"\\|?*%"; }

std::string ORVFileSystemUtility::illegalMacFileCharacterSet() { return ":"; }
