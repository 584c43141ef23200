#pragma once

#include <optional>
#include <string>
#include <vector>

// Folder listings and tree removal that never follow symbolic links.
namespace platform {

// The names in a folder (without "." and ".."), sorted by byte order of the
// UTF-8 name. nil when the folder cannot be listed.
std::optional<std::vector<std::string>> SortedDirectoryEntries(const std::string& folder);

// The entry of the folder whose name equals name ignoring ASCII case: an
// exact match first, else the first match in sorted order. Cards copied from a
// camera keep upper-case names but may sit on a case-sensitive file system
// with other casing. Returns the full path, nil when there is none.
std::optional<std::string> FindCaseInsensitive(const std::string& folder, const std::string& name);

// Removes the item at the path: a file or link is unlinked, a folder is
// emptied and removed, depth first. Symbolic links are removed themselves,
// never followed, and a folder swapped for a link while the walk runs is not
// entered. False when anything could not be removed.
bool RemoveItemNoFollow(const std::string& path);

// What this user cannot read at or under the paths, in walk order: folders
// that cannot be listed (not entered) and regular files that cannot be
// read. Links are not followed into folders, and files of other kinds (pipes,
// devices) are left alone, never opened. The walk stops after
// `maximumEntries` entries and once `maximumFound` items are listed.
std::vector<std::string> UnreadableItemsUnder(const std::vector<std::string>& paths, size_t maximumEntries = 100000,
                                              size_t maximumFound = 100);

}  // namespace platform
