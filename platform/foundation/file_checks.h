#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Questions about a path, each named for the one meaning it has. Links are
// followed unless the name says NoFollow; an empty path answers false.
namespace platform {

// Something is there: a file, a folder, or a link to either (stat). A link
// to nothing does not exist.
bool Exists(const std::string& path);

// The folder holds an entry of that name, a dangling link included (lstat).
bool ExistsNoFollow(const std::string& path);

// A folder, or a link to one (stat).
bool IsFolder(const std::string& path);

// A folder itself, never a link to one (lstat).
bool IsFolderNoFollow(const std::string& path);

// A regular file, or a link to one (stat).
bool IsRegularFile(const std::string& path);

// A regular file or a folder, or a link to either (stat): what can hold
// media. Pipes, sockets and devices are neither: opening or reading one may
// wait for ever, so no walk or reader opens them.
bool IsRegularFileOrFolder(const std::string& path);

// Opens a regular file (or a link to one) for reading, checking the file
// that was opened rather than the path: the open does not wait (a pipe put
// in the file's place between a check and the open would block it), and the
// opened descriptor must be a regular file. The descriptor (close-on-exec,
// blocking reads) of that very file, or -1 with errno (EINVAL when what was
// opened is not a regular file).
int OpenRegularFileForReading(const std::string& path);

// At most `limit` bytes from `offset` of a regular file opened as above
// (fewer when the file ends first); nullopt when it cannot be opened or read.
std::optional<std::vector<uint8_t>> ReadRegularFile(const std::string& path, uint64_t offset = 0,
                                                    uint64_t limit = UINT64_MAX);

// The real user may use the path as `mode` says: F_OK, or any of R_OK,
// W_OK and X_OK (access).
bool IsAccessible(const std::string& path, int mode);

// The path lies strictly inside the folder (not the folder itself), both
// taken as they are on disk: links and ".." of the parts that exist are
// resolved, so neither can lead out of the folder.
bool IsStrictlyInside(const std::string& path, const std::string& folder);

}  // namespace platform
