// Path and folder helpers the card utilities share: text tests on paths,
// sorted folder listings and the case-insensitive look-up of card folders and
// sidecar files. Cards copied from a camera keep upper-case names but may sit
// on a case-sensitive file system with other casing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"

namespace hdf_card {

std::string Upper(std::string text);
std::string Lower(std::string text);
bool Contains(const std::string& text, const std::string& part);
bool ContainsNoCase(const std::string& text, const std::string& part);
bool EndsWith(const std::string& text, const std::string& suffix);
bool StartsWith(const std::string& text, const std::string& prefix);
bool EqualsNoCase(const std::string& a, const std::string& b);
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// Path parts: the folder ("" for a bare name), the last component, the name
// without its last extension, the extension without the dot.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);
std::string StemOf(const std::string& path);
std::string ExtensionOf(const std::string& path);

// A regular file, or a link to one (stat). Pipes, sockets and devices, whose
// reader may wait for ever, are not card files. Existence and folders are
// asked with platform::Exists and platform::IsFolder.
bool IsFile(const std::string& path);

// Names in a folder sorted by byte order; empty when it cannot be listed.
std::vector<std::string> SortedEntries(const std::string& folder);
// The full path of the entry named `name` ignoring case; nullopt when none.
std::optional<std::string> FindNoCase(const std::string& folder, const std::string& name);
// A path whose components are looked up one by one ignoring case, below an
// existing folder; nullopt when a component is missing.
std::optional<std::string> ResolveNoCase(const std::string& folder, const std::vector<std::string>& components);

HDFURLList FileURLs(const std::vector<std::string>& paths);
// A list of fewer than two files means no grouping.
HDFURLList AtLeastTwo(HDFURLList list);

// The card clip answer from an engine's node type: 137 with video, plus the
// audio bit when the engine reported audio.
inline HDFFormatNodeType CameraClipNodeType(HDFFormatNodeType engineAnswer) {
  return ((engineAnswer & kHDFFormatNodeTypeVideo) ? 137 : 0) | (engineAnswer & kHDFFormatNodeTypeAudio);
}

// Reads at most `limit` bytes from `offset` of a regular file; empty when the
// file cannot be read.
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, uint64_t limit);
std::optional<uint64_t> FileSize(const std::string& path);
// The offset of the first occurrence of `pattern` in `data` at or after `from`; nullopt when absent.
std::optional<size_t> Find(const std::vector<uint8_t>& data, const std::vector<uint8_t>& pattern, size_t from = 0);
std::optional<std::string> ReadText(const std::string& path, uint64_t limit);

}  // namespace hdf_card
