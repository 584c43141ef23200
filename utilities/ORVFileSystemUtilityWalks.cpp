// Directory walks, copy checks, volumes, disk images, locks and command-line
// tools of ORVFileSystemUtility.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/foundation/url.h"
#include "platform/process/process.h"
#include "platform/system/file_tree.h"
#include "platform/system/volumes.h"
#include "utilities/ORVFileSystemUtility.h"
#include "utilities/ORVPathText.h"

namespace {

// One entry found by WalkBelow. The path is kept relative to the walked folder so that callers can
// test its first character for a hidden top-level item and then build the full path themselves.
struct WalkItem {
  std::string relativePath;
  bool isFolder = false;  // a real folder; a link to one is not
  // Comes from lstat, so for a link it is the length of the stored target text, not the size of
  // what it points to.
  int64_t size = 0;
};

// Existence test that does not follow links: a link whose target is gone still counts as present.
// An empty path is turned down before lstat is called.
bool LstatItem(const std::string& path, struct stat& info) { return !path.empty() && lstat(path.c_str(), &info) == 0; }

// Every item below the folder at any depth, hidden ones included, each
// folder's entries in name order before the next sibling (pre-order). Links
// are listed but never entered.
std::vector<WalkItem> WalkBelow(const std::string& folder) {
  // The walk uses its own stack instead of recursion, so deep trees do not use up the call stack.
  // A missing or unreadable start folder gives an empty list, not an error.
  std::vector<WalkItem> items;
  std::vector<WalkItem> pending;
  const auto pushEntries = [&folder, &pending](const std::string& relative) {
    const std::string listed = relative.empty() ? folder : folder + "/" + relative;
    const auto names = platform::SortedDirectoryEntries(listed);
    // A folder that cannot be listed adds nothing, and the walk goes on with the rest of the
    // stack.
    if (!names) {
      return;
    }
    // Pushed in reverse because the stack hands back the last entry first. With entries a and b, b
    // goes in before a, so a comes out first, and the children of a are then pushed above b and
    // come out before it.
    for (auto name = names->rbegin(); name != names->rend(); ++name) {
      WalkItem item;
      item.relativePath = relative.empty() ? *name : relative + "/" + *name;
      struct stat info {};
      // The entry may have vanished between the listing and this call, in which case it is left
      // out.
      if (!LstatItem(folder + "/" + item.relativePath, info)) {
        continue;
      }
      item.isFolder = S_ISDIR(info.st_mode);
      item.size = info.st_size;
      pending.push_back(std::move(item));
    }
  };
  pushEntries("");
  while (!pending.empty()) {
    WalkItem item = std::move(pending.back());
    pending.pop_back();
    items.push_back(item);
    // The folder is tested again just before it is listed, because it may have been replaced by a
    // link while it waited on the stack.
    if (item.isFolder && platform::IsFolderNoFollow(folder + "/" + item.relativePath)) {
      pushEntries(item.relativePath);
    }
  }
  return items;
}

// A text shorter than the prefix compares as unequal, so no length check is needed here.
bool BeginsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The length check has to come first: with a longer suffix the unsigned subtraction would wrap and
// compare would throw.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Works byte by byte. The lambda takes unsigned char because tolower is undefined for negative
// char values, which bytes above 127 can be.
std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Uppered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Lowers both sides, so neither argument needs to be prepared by the caller. An empty part is
// found in every text.
bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  return Lowered(text).find(Lowered(part)) != std::string::npos;
}

// Gives two spellings of one folder the same text for comparison. Absolute paths are normalised,
// while relative ones just lose their trailing slashes.
std::string StandardisedPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    return platform::NormalisePath(path);
  }
  return ORVPathText::TrimmedOfTrailingSlashes(path);
}

// Used in two ways: pathIsPartOfSpotlightFolder takes these as prefixes, while
// removeSpotlightFilesFromDriveAtPath takes them as exact names at the top of a drive.
const char* const kSpotlightNames[] = {".Trashes", "._.Trashes", ".fseventsd", ".Spotlight-V100"};

// Sets or clears the immutable flag of one item (links are skipped). An item
// whose file system keeps no flags counts as unlocked; setting the flag there
// fails.
bool SetImmutableFlag(const std::string& path, bool locked, int& failure) {
  struct stat info {};
  if (!LstatItem(path, info)) {
    failure = errno;
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    return true;
  }
  // O_NOFOLLOW makes the open fail if a link took the item's place after the lstat above, and
  // O_NONBLOCK keeps a named pipe without a writer from blocking the call.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = errno;
    return false;
  }
  int flags = 0;
  bool done = false;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    failure = errno;
    // These three errors are taken to mean that flags are not kept here, so an unlock has nothing
    // to do and succeeds. The failure variable is still filled in then, so it means something only
    // when the result is false.
    done = !locked && (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL);
  } else if (((flags & FS_IMMUTABLE_FL) != 0) == locked) {
    done = true;
  } else {
    // The call below replaces the whole set of flags, so the other bits read above are carried
    // over and just this one changes.
    flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (!done) {
      failure = errno;
    }
  }
  // The error number was saved before this point because close may overwrite errno.
  close(fd);
  return done;
}

// Handles the item itself first and then, for a real folder, everything WalkBelow finds. The first
// refusal ends the work, and items changed before it keep their new state.
bool SetImmutableFlagBelow(const std::string& path, bool locked, int& failure) {
  if (!SetImmutableFlag(path, locked, failure)) {
    return false;
  }
  if (!platform::IsFolderNoFollow(path)) {
    return true;
  }
  for (const auto& item : WalkBelow(path)) {
    if (!SetImmutableFlag(path + "/" + item.relativePath, locked, failure)) {
      return false;
    }
  }
  return true;
}

// Removes every newline, not just the last one, so the lines run together: "a\nb\n" becomes "ab".
std::string WithoutNewlines(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

}  // namespace

// --- Command-line tools ---

bool ORVFileSystemUtility::terminalCommandPathIsAvailable(const std::string& path) const {
  struct stat info {};
  return LstatItem(path, info);
}

std::optional<std::string> ORVFileSystemUtility::executeTerminalCommand(
    const std::string& path, const std::vector<std::string>& arguments) const {
  return executeTerminalCommand(path, arguments, true);
}

std::optional<std::string> ORVFileSystemUtility::executeTerminalCommand(const std::string& path,
                                                                        const std::vector<std::string>& arguments,
                                                                        bool ensureTerminalCommandIsValid) const {
  // Same run as the delimited variant, with the lines of the output joined afterwards. Callers who
  // need to tell lines apart have to use that variant directly.
  const auto output = executeTerminalCommandWithDelimitedArguments(path, arguments, ensureTerminalCommandIsValid);
  if (!output) {
    return std::nullopt;
  }
  return WithoutNewlines(*output);
}

std::optional<std::string> ORVFileSystemUtility::executeTerminalCommandWithDelimitedArguments(
    const std::string& path, const std::vector<std::string>& arguments, bool ensureTerminalCommandIsValid) const {
  // With the check turned off a missing tool still gives no value, because the launch itself then
  // fails below.
  if (ensureTerminalCommandIsValid && !terminalCommandPathIsAvailable(path)) {
    return std::nullopt;
  }
  // The output is read while the tool runs, so any amount of it is taken.
  platform::ProcessResult result = platform::RunAndCapture(path, arguments);
  // Launching is the one condition tested. A tool that ran and ended with an error status still
  // has its output returned, so an empty text and no value mean different things.
  if (!result.launched) {
    return std::nullopt;
  }
  return std::move(result.standardOutput);
}

std::optional<std::string> ORVFileSystemUtility::pathForTerminalCommand(const std::string& name) const {
  // The name is joined to each search folder, so one containing a slash, such as "../printf",
  // could lead out of that folder.
  if (!ORVPathText::IsSafeFileName(name)) {
    return std::nullopt;
  }
  const char* variable = std::getenv("PATH");
  // An unset and an empty PATH are treated alike and replaced by a fixed list.
  const std::string searchPath = variable != nullptr && variable[0] != '\0' ? variable : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Runs up to and including the end position. For "/a:/b", length 5, the first round takes "/a"
  // and sets start to 3, the second takes "/b" and sets start to 6, which ends the loop.
  while (start <= searchPath.size()) {
    size_t colon = searchPath.find(':', start);
    if (colon == std::string::npos) {
      colon = searchPath.size();
    }
    const std::string folder = searchPath.substr(start, colon - start);
    start = colon + 1;
    // Only absolute folders: a relative entry would depend on the current folder.
    if (folder.empty() || folder[0] != '/') {
      continue;
    }
    const std::string candidate = ORVPathText::Joined(folder, name);
    struct stat info {};
    // stat is used here instead of lstat because tools are often installed as links. The
    // regular-file test is needed since folders also pass X_OK, where it means the right to enter
    // them.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Compares two files by running cmp, which ends with 0 for equal contents. False therefore covers
// a difference, an unreadable file and a missing cmp alike, and does not prove that the contents
// differ.
bool ORVFileSystemUtility::bytesForFileAtPath(const std::string& path, const std::string& equalBytesAtPath) const {
  const auto tool = pathForTerminalCommand("cmp");
  if (!tool) {
    return false;
  }
  // "--" keeps a path that begins with "-" from being read as an option.
  const platform::ProcessResult result = platform::RunAndCapture(*tool, {"--", path, equalBytesAtPath});
  // The status is trusted just for a normal exit, so a run that was stopped or timed out does not
  // count as a match.
  return result.launched && !result.timedOut && result.terminationReason == platform::ProcessTerminationReason::Exit &&
         result.terminationStatus == 0;
}

// --- Directory walks ---

std::vector<std::string> ORVFileSystemUtility::sourceFilesAtDirectory(const std::string& directory) const {
  return sourceFilesAtDirectory(directory, true);
}

std::vector<std::string> ORVFileSystemUtility::sourceFilesAtDirectory(const std::string& directory,
                                                                      bool recursiveSearch) const {
  return sourceFilesAtDirectory(directory, recursiveSearch, true);
}

std::vector<std::string> ORVFileSystemUtility::sourceFilesAtDirectory(const std::string& directory,
                                                                      bool recursiveSearch,
                                                                      bool ignoreHiddenFiles) const {
  return sourceFilesAtDirectory(directory, recursiveSearch, ignoreHiddenFiles, true);
}

std::vector<std::string> ORVFileSystemUtility::sourceFilesAtDirectory(const std::string& directory,
                                                                      bool recursiveSearch, bool ignoreHiddenFiles,
                                                                      bool ignoreSpotlightFiles) const {
  // The recursive list is built by the counting overload, which applies its own rule for hidden
  // names. The two ignore switches take effect in the flat listing below.
  if (recursiveSearch) {
    uint64_t files = 0;
    uint64_t bytes = 0;
    // The uint64_t variables are needed to select the reference overload. Literal numbers would
    // convert to bool and select the overload with two switches instead.
    return sourceFilesAtDirectory(directory, files, bytes);
  }
  std::vector<std::string> list;
  const auto names = platform::SortedDirectoryEntries(directory);
  if (!names) {
    return list;
  }
  // The flat listing takes folders and links as well as files, in name order.
  for (const auto& name : *names) {
    if ((ignoreHiddenFiles && name[0] == '.') || (ignoreSpotlightFiles && pathIsPartOfSpotlightFolder(name))) {
      continue;
    }
    const std::string full = directory + "/" + name;
    if (terminalCommandPathIsAvailable(full)) {
      list.push_back(full);
    }
  }
  return list;
}

// A plain prefix test from the start of the text, so it suits a bare name or a path relative to
// the drive. ".Trashes/501" matches and so does ".TrashesOld", while an absolute path cannot match
// because it starts with a slash.
bool ORVFileSystemUtility::pathIsPartOfSpotlightFolder(const std::string& path) const {
  return std::any_of(std::begin(kSpotlightNames), std::end(kSpotlightNames),
                     [&path](const char* name) { return BeginsWith(path, name); });
}

std::vector<std::string> ORVFileSystemUtility::sourceFilesAtDirectory(const std::string& directory,
                                                                      uint64_t& numberOfFiles,
                                                                      uint64_t& sizeOfFiles) const {
  return sourceFilesAtDirectoryCountDirectories(directory, false, numberOfFiles, sizeOfFiles);
}

std::vector<std::string> ORVFileSystemUtility::sourceFilesAtDirectoryCountDirectories(const std::string& directory,
                                                                                      bool countDirectories,
                                                                                      uint64_t& numberOfFiles,
                                                                                      uint64_t& sizeOfFiles) const {
  // The totals are reset here, so what the caller's variables held before has no influence, even
  // when the directory is missing.
  numberOfFiles = 0;
  sizeOfFiles = 0;
  std::vector<std::string> list;
  for (const auto& item : WalkBelow(directory)) {
    if (item.isFolder && !countDirectories) {
      continue;
    }
    // A top-level hidden item, or anything inside one, stays out; hidden
    // items deeper down are kept unless their own name is hidden.
    const std::string name = ORVPathText::LastPathComponent(item.relativePath);
    // For example "Clip/.deep/d.mov" is kept, since neither "Clip" nor "d.mov" starts with a dot,
    // while "Clip/.c.mov" and ".hiddenFolder/x.mov" are dropped.
    if (name[0] == '.' || item.relativePath[0] == '.') {
      continue;
    }
    list.push_back(directory + "/" + item.relativePath);
    // Folders may appear in the list but are neither counted nor added to the size, so with
    // countDirectories set the list can be longer than numberOfFiles.
    if (!item.isFolder) {
      sizeOfFiles += static_cast<uint64_t>(item.size);
      ++numberOfFiles;
    }
  }
  return list;
}

// Leaves out what the source lists leave out, so it can be smaller than fastFolderSizeAtFSRef for
// the same folder, which counts hidden files too.
uint64_t ORVFileSystemUtility::numberOfBytesAtDirectory(const std::string& directory) const {
  uint64_t files = 0;
  uint64_t bytes = 0;
  sourceFilesAtDirectoryCountDirectories(directory, false, files, bytes);
  return bytes;
}

// Counts hidden files and links as well, so the result can exceed the numberOfFiles reported by
// the source lists. A plain file or a missing path gives 0.
int32_t ORVFileSystemUtility::numberOfFilesAtDirectory(const std::string& directory) const {
  if (!platform::IsFolder(directory)) {
    return 0;
  }
  const auto items = WalkBelow(directory);
  return static_cast<int32_t>(
      std::count_if(items.begin(), items.end(), [](const WalkItem& item) { return !item.isFolder; }));
}

std::vector<std::string> ORVFileSystemUtility::subDirectoriesAtDirectory(const std::string& directory) const {
  std::vector<std::string> list;
  for (const auto& item : WalkBelow(directory)) {
    // Same rule for hidden names as in the source lists: the top-level name and the folder's own
    // name are tested, not the ones between.
    if (item.isFolder && item.relativePath[0] != '.' && ORVPathText::LastPathComponent(item.relativePath)[0] != '.') {
      list.push_back(directory + "/" + item.relativePath);
    }
  }
  return list;
}

std::vector<std::string> ORVFileSystemUtility::fullFileSystemPathsForContentsOfDirectoryAtPath(
    const std::string& directory, bool ignoreHiddenFiles) const {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  uncoverFileSystemPathsForContentsOfDirectoryAtPath(directory, ignoreHiddenFiles, &files, &folders);
  // Files come first and folders after them, each group in name order, so the result as a whole is
  // not sorted.
  files.insert(files.end(), folders.begin(), folders.end());
  return files;
}

// Looks at one level and adds to the lists without clearing them. Either pointer may be null when
// the caller does not want that kind of item.
void ORVFileSystemUtility::uncoverFileSystemPathsForContentsOfDirectoryAtPath(
    const std::string& directory, bool ignoreHiddenFiles, std::vector<std::string>* placeFilesInList,
    std::vector<std::string>* andDirectoriesInList) const {
  if (!platform::IsFolder(directory)) {
    return;
  }
  const auto names = platform::SortedDirectoryEntries(directory);
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    if (ignoreHiddenFiles && name[0] == '.') {
      continue;
    }
    const std::string full = directory + "/" + name;
    struct stat info {};
    if (!LstatItem(full, info)) {
      continue;
    }
    // The type comes from lstat, so a link to a folder goes into the file list.
    auto* list = S_ISDIR(info.st_mode) ? andDirectoriesInList : placeFilesInList;
    if (list != nullptr) {
      list->push_back(full);
    }
  }
}

// Deletes files and links at every depth but keeps the emptied folders. A folder that cannot be
// listed is treated as empty and gives true, while the first item that cannot be removed stops the
// work with the rest left in place.
bool ORVFileSystemUtility::clearDirectoryContents(const std::string& directory) const {
  const auto names = platform::SortedDirectoryEntries(directory);
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    const std::string full = directory + "/" + name;
    struct stat info {};
    if (!LstatItem(full, info)) {
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      if (!clearDirectoryContents(full)) {
        return false;
      }
      continue;
    }
    // A locked file is unlocked by itself, not together with its whole tree.
    if (!S_ISLNK(info.st_mode) && !filePathHasWritePermissions(full)) {
      int ignored = 0;
      // The result is not needed: if the lock could not be removed, the unlink below fails and
      // reports it.
      SetImmutableFlag(full, false, ignored);
    }
    if (unlink(full.c_str()) != 0) {
      return false;
    }
  }
  return true;
}

// Files at the top level stay and so do links, since lstat does not report a link as a folder.
// There is no return value, and the first failure silently ends the work at that level.
void ORVFileSystemUtility::removeDirectoriesAtPath(const std::string& directory) const {
  const auto names = platform::SortedDirectoryEntries(directory);
  for (const auto& name : names.value_or(std::vector<std::string>{})) {
    const std::string full = directory + "/" + name;
    struct stat info {};
    if (!LstatItem(full, info)) {
      return;
    }
    // The search for "CONTENTS" is case-sensitive and matches anywhere in the folder's own name,
    // so "XDCAM_CONTENTS" is spared.
    if (S_ISDIR(info.st_mode) && name.find("CONTENTS") == std::string::npos) {
      removeDirectoriesAtPath(full);
      if (!platform::RemoveItemNoFollow(full)) {
        return;
      }
    }
  }
}

// --- Sub-path searches ---

bool ORVFileSystemUtility::fileSystemPathContainingSubPathSequence(const std::string& sequence,
                                                                   const std::optional<std::string>& andFileExtension,
                                                                   const std::string& existsBeneathDirectory,
                                                                   bool sequenceRepresentsAnIntermediateDirectory,
                                                                   bool ignoreHiddenPaths) const {
  std::string padded = sequence;
  // Slashes on both sides force the sequence to match whole folder names with something below
  // them. "DCIM" becomes "/DCIM/", which is found in "/card/DCIM/x.jpg" but not in "/card/DCIM"
  // itself.
  if (sequenceRepresentsAnIntermediateDirectory) {
    if (!BeginsWith(padded, "/")) {
      padded = "/" + padded;
    }
    if (!EndsWith(padded, "/")) {
      padded += "/";
    }
  }
  std::optional<std::string> extension = andFileExtension;
  // Both "mts" and ".mts" are accepted. A lone dot is left as it is.
  if (extension && extension->size() > 1 && (*extension)[0] == '.') {
    extension = extension->substr(1);
  }
  for (const auto& item : WalkBelow(existsBeneathDirectory)) {
    // Looks at the first character of the relative path, so this skips top-level hidden items and
    // all they contain, but not hidden items deeper down.
    if (ignoreHiddenPaths && item.relativePath[0] == '.') {
      continue;
    }
    const std::string full = ORVPathText::Joined(existsBeneathDirectory, item.relativePath);
    // The full path is searched, with the base directory included, and letter case is ignored.
    if (!ContainsIgnoringCase(full, sequence)) {
      continue;
    }
    if (extension && Lowered(ORVPathText::PathExtension(item.relativePath)) != Lowered(*extension)) {
      continue;
    }
    if (!sequenceRepresentsAnIntermediateDirectory || ContainsIgnoringCase(full, padded)) {
      return true;
    }
  }
  return false;
}

// Unlike the search above, letter case matters for subPath. Without an extension one matching path
// is enough; with one, the match must be a folder that directly holds an entry with that ending.
bool ORVFileSystemUtility::directoryPathHasFilesContainingSubPath(
    const std::string& directory, const std::string& subPath, bool subPathIsSuffix,
    const std::optional<std::string>& andExtension) const {
  for (const auto& item : WalkBelow(directory)) {
    if (item.relativePath[0] == '.') {
      continue;
    }
    std::string full = directory + "/" + item.relativePath;
    // Walked paths carry no trailing slash, so one is added to let a subPath such as
    // "BDMV/STREAM/" match the folder STREAM itself.
    if (item.isFolder && EndsWith(subPath, "/")) {
      full += "/";
    }
    const bool matches = subPathIsSuffix ? EndsWith(full, subPath) : full.find(subPath) != std::string::npos;
    if (!matches) {
      continue;
    }
    if (!andExtension) {
      return true;
    }
    // The extension is looked for among a folder's entries, so a matching file or link is passed
    // over here.
    if (!item.isFolder) {
      continue;
    }
    const auto names = platform::SortedDirectoryEntries(directory + "/" + item.relativePath);
    const std::string wanted = Uppered(*andExtension);
    for (const auto& name : names.value_or(std::vector<std::string>{})) {
      // Compared as an upper-case ending, so ".mts" finds "00000.MTS". The dot counts just when
      // the caller supplies it.
      if (EndsWith(Uppered(name), wanted)) {
        return true;
      }
    }
  }
  return false;
}

bool ORVFileSystemUtility::removableDriveHasFilesContainingSubPath(
    const std::string& drivePath, const std::string& subPath, bool subPathIsSuffix,
    const std::optional<std::string>& andExtension) const {
  // The path must be the mount point of a removable drive, which keeps the search away from
  // ordinary folders.
  if (!driveIsRemovable(drivePath)) {
    return false;
  }
  return fileSystemPathContainingSubPathSequence(subPath, andExtension, drivePath, subPathIsSuffix, true);
}

// --- Copy checks ---

bool ORVFileSystemUtility::pathToReplicateIsClearOfNoneConventionNamingConfilictsForSources(
    const std::vector<std::string>& sources, const std::string& forLocation) const {
  if (sources.empty()) {
    return false;
  }
  // A single source goes through the method below, which treats a volume root differently. In a
  // longer list every source is judged by its own last path component.
  if (sources.size() == 1) {
    return pathToReplicateIsClearOfNoneConventionNamingConfilictsForSource(sources.front(), forLocation);
  }
  std::set<std::string> names;
  bool distinct = true;
  for (const auto& source : sources) {
    const std::string name = ORVPathText::LastPathComponent(source);
    if (terminalCommandPathIsAvailable(forLocation + "/" + name)) {
      return false;
    }
    // Two sources with the same last component would land on one target. For "/x/a.mov" and
    // "/y/a.mov" the second insert reports no new element and distinct turns false.
    distinct = names.insert(name).second && distinct;
  }
  return distinct;
}

bool ORVFileSystemUtility::pathToReplicateIsClearOfNoneConventionNamingConfilictsForSource(
    const std::string& source, const std::string& forLocation) const {
  // A volume root is judged by its visible top-level entries instead of its own name, so each of
  // those must be free at the destination.
  if (!directoryIsRootOfAMountedVolume(source)) {
    return !terminalCommandPathIsAvailable(forLocation + "/" + ORVPathText::LastPathComponent(source));
  }
  const auto names = platform::SortedDirectoryEntries(source);
  // Without a listing the absence of conflicts cannot be shown, so the answer is no.
  if (!names) {
    return false;
  }
  for (const auto& name : *names) {
    if (!filePathIsHidden(name) && terminalCommandPathIsAvailable(forLocation + "/" + name)) {
      return false;
    }
  }
  return true;
}

// --- Volumes and drives ---

std::vector<std::string> ORVFileSystemUtility::removableDrives() const {
  // The set drops repeated mount points and puts the result in name order.
  std::set<std::string> drives;
  for (const auto& entry : platform::MountedFileSystems()) {
    if (platform::BlockDeviceIsRemovable(entry.device)) {
      drives.insert(entry.mountPoint);
    }
  }
  return {drives.begin(), drives.end()};
}

std::vector<std::string> ORVFileSystemUtility::localVolumes() const {
  std::set<std::string> volumes;
  for (const auto& entry : platform::MountedFileSystems()) {
    // The prefix keeps file systems backed by a device node and leaves out entries such as proc or
    // tmpfs.
    if (BeginsWith(entry.device, "/dev/")) {
      volumes.insert(entry.mountPoint);
    }
  }
  return {volumes.begin(), volumes.end()};
}

// Compares the text exactly with the mount points, so a trailing slash or a folder inside the
// drive gives false.
bool ORVFileSystemUtility::driveIsRemovable(const std::string& path) const {
  const auto drives = removableDrives();
  return std::find(drives.begin(), drives.end(), path) != drives.end();
}

std::vector<platform::URL> ORVFileSystemUtility::allMountedVolumeURLs() const {
  std::vector<platform::URL> urls;
  std::set<std::string> seen;
  for (const auto& entry : platform::MountedFileSystems()) {
    // Same choice as localVolumes, but the order of the mount table is kept and the set serves
    // just to skip repeats.
    if (BeginsWith(entry.device, "/dev/") && seen.insert(entry.mountPoint).second) {
      urls.push_back(platform::URL::fileURLWithPath(entry.mountPoint, true));
    }
  }
  return urls;
}

// Unfiltered: virtual file systems and repeated mount points are included.
std::vector<std::string> ORVFileSystemUtility::allMountedVolumes() const {
  std::vector<std::string> points;
  for (const auto& entry : platform::MountedFileSystems()) {
    points.push_back(entry.mountPoint);
  }
  return points;
}

bool ORVFileSystemUtility::volumeMountedAtPath(const std::optional<std::string>& path) const {
  if (!path) {
    return false;
  }
  // Both sides are brought to the same form, so a trailing slash on the asked path makes no
  // difference.
  const std::string wanted = StandardisedPath(*path);
  for (const auto& point : allMountedVolumes()) {
    if (StandardisedPath(point) == wanted) {
      return true;
    }
  }
  return false;
}

// Judges the text of the path and does not consult the mount table. "/Volumes/CARD" splits into
// "/", "Volumes" and "CARD", which makes three, while "/Volumes/CARD/DCIM" makes four and fails.
bool ORVFileSystemUtility::directoryIsRootOfAMountedVolume(const std::string& path) const {
  const auto components = ORVPathText::PathComponents(path);
  return components.size() == 3 && components[1] == "Volumes";
}

std::optional<platform::Dictionary> ORVFileSystemUtility::diskArbitrationAttributesForURL(
    const platform::URL& volumeURL) const {
  if (!volumeURL.isValid()) {
    return std::nullopt;
  }
  // Looks up the mount that holds the path, so the URL may point to any item on the volume and not
  // just to its root.
  const auto mount = platform::MountHoldingPath(volumeURL.path());
  if (!mount || !BeginsWith(mount->device, "/dev/")) {
    return std::nullopt;
  }
  platform::Dictionary description;
  description.set("DAVolumePath", platform::Value(platform::URL::fileURLWithPath(mount->mountPoint, true)));
  // Drops the five characters of "/dev/", so "/dev/sdb1" becomes "sdb1". The prefix check above
  // guarantees that they are there.
  description.set("DAMediaBSDName", platform::Value(mount->device.substr(5)));
  description.set("DAVolumeKind", platform::Value(mount->type));
  // The key is left out when no identifier is found, and uuidForDiskRepresentingURL relies on its
  // absence.
  if (const auto uuid = platform::VolumeUUIDForDevice(mount->device)) {
    description.set("DAVolumeUUID", platform::Value(*uuid));
  }
  return description;
}

std::optional<std::string> ORVFileSystemUtility::uuidForDiskRepresentingURL(const platform::URL& volumeURL) const {
  const auto description = diskArbitrationAttributesForURL(volumeURL);
  if (!description || !description->contains("DAVolumeUUID")) {
    return std::nullopt;
  }
  return description->stringForKey("DAVolumeUUID");
}

uint64_t ORVFileSystemUtility::diskNumberForPath(const std::string& path) const {
  platform::Log("diskNumberForPath: disk numbers are not available on this platform (%s)", path.c_str());
  return 0;
}

bool ORVFileSystemUtility::ejectDrive(const std::string& volumeName) const {
  platform::Log("ejectDrive: ejecting drives is not supported on this platform (%s)", volumeName.c_str());
  return false;
}

std::optional<std::string> ORVFileSystemUtility::renameDrive(const std::string& newName,
                                                             const std::string& andOldName) const {
  // An invalid name is turned down before the log line, so the log tells an unsupported rename
  // apart from a bad name. The caller gets no value in both cases.
  if (!directoryNameIsValid(newName)) {
    return std::nullopt;
  }
  platform::Log("renameDrive: renaming disks is not supported on this platform (%s)", andOldName.c_str());
  return std::nullopt;
}

bool ORVFileSystemUtility::removeSpotlightFilesFromDriveAtPath(const std::string& drivePath) const {
  if (!driveIsRemovable(drivePath)) {
    return false;
  }
  bool removed = true;
  for (const char* name : kSpotlightNames) {
    const std::string full = drivePath + "/" + name;
    if (terminalCommandPathIsAvailable(full)) {
      // The removal stands before "&& removed" so that it still runs after an earlier failure.
      // Names that are not on the drive do not count as failures.
      removed = platform::RemoveItemNoFollow(full) && removed;
    }
  }
  return removed;
}

uint64_t ORVFileSystemUtility::freeSpaceAtPath(const std::string& path) const {
  // A failed query also gives 0, so this cannot tell a full disk from a missing path.
  // spaceRemainingAtDirectory keeps the two apart.
  return platform::FreeSpaceAtPath(path).value_or(0);
}

std::optional<uint64_t> ORVFileSystemUtility::spaceRemainingAtDirectory(const std::string& path) const {
  if (!platform::IsFolder(path)) {
    return std::nullopt;
  }
  return platform::FreeSpaceAtPath(path);
}

// Adds up files and links at any depth, hidden ones included. The folders' own sizes are left out,
// and a missing folder gives 0.
uint64_t ORVFileSystemUtility::fastFolderSizeAtFSRef(const std::string& folder) const {
  uint64_t total = 0;
  for (const auto& item : WalkBelow(folder)) {
    if (!item.isFolder) {
      total += static_cast<uint64_t>(item.size);
    }
  }
  return total;
}

std::optional<double> ORVFileSystemUtility::systemOffloadRateForPathInMegaBytesPerSecond(
    const std::string& path) const {
  platform::Log("systemOffloadRateForPathInMegaBytesPerSecond: disk throughput is not available on this platform (%s)",
                path.c_str());
  return std::nullopt;
}

// --- Disk images ---

std::optional<std::string> ORVFileSystemUtility::createDiskImageForDirectoryAtPath(const std::string& directory) const {
  // For "/a/Clip" the image name is "Clip" and the output directory is "/a", which puts the image
  // beside the folder.
  return createDiskImageForDirectoryAtPath(directory, ORVPathText::LastPathComponent(directory),
                                           ORVPathText::DeletingLastPathComponent(directory));
}

std::optional<std::string> ORVFileSystemUtility::createDiskImageForDirectoryAtPath(
    const std::string& directory, const std::string& dmgName, const std::string& outputToDirectory) const {
  return createDiskImageForDirectoryAtPath(directory, dmgName, outputToDirectory,
                                           ORVPathText::LastPathComponent(dmgName));
}

std::optional<std::string> ORVFileSystemUtility::createDiskImageForDirectoryAtPath(
    const std::string& directory, const std::string& dmgName, const std::string& outputToDirectory,
    const std::string& volumeName) const {
  // A path that is not a folder is turned down without a log line.
  if (!platform::IsFolder(directory)) {
    return std::nullopt;
  }
  platform::Log("createDiskImageForDirectoryAtPath: disk images are not supported on this platform (%s/%s, %s)",
                outputToDirectory.c_str(), dmgName.c_str(), volumeName.c_str());
  return std::nullopt;
}

std::optional<std::string> ORVFileSystemUtility::createDiskImageAtDirectory(const std::string& directory,
                                                                            const std::string& withDmgName,
                                                                            uint64_t withDmgSize) const {
  platform::Log("createDiskImageAtDirectory: disk images are not supported on this platform (%s/%s, %llu bytes)",
                directory.c_str(), withDmgName.c_str(),
                static_cast<unsigned long long>(std::max<uint64_t>(withDmgSize, 1048576)));
  return std::nullopt;
}

bool ORVFileSystemUtility::mountDMGLocatatedAt(const std::string& imagePath,
                                               const std::optional<std::string>& toMountPoint) const {
  (void)toMountPoint;
  platform::Log("mountDMGLocatatedAt: disk images are not supported on this platform (%s)", imagePath.c_str());
  return false;
}

// --- Locking ---

bool ORVFileSystemUtility::lockItemAtPath(const std::string& path) const {
  int failure = 0;
  // Covers the whole tree when the path is a folder. On failure the log gives the error of the
  // first item that refused, and items locked before it stay locked.
  if (SetImmutableFlagBelow(path, true, failure)) {
    return true;
  }
  platform::Log("lockItemAtPath: the file system refused the immutable flag for %s (errno %d)", path.c_str(), failure);
  return false;
}

bool ORVFileSystemUtility::unlockFile(const std::string& path) const {
  int failure = 0;
  // Passes for items that carry no lock, and on file systems without flags. A missing path fails
  // with the error from lstat.
  if (SetImmutableFlagBelow(path, false, failure)) {
    return true;
  }
  platform::Log("Message: %d", failure);
  return false;
}

bool ORVFileSystemUtility::unlockDirectory(const std::string& path) const {
  if (!filePathHasWritePermissions(path)) {
    return false;
  }
  return unlockFile(path);
}
