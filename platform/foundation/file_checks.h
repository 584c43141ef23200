#pragma once

#include <string>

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

// The real user may use the path as `mode` says: F_OK, or any of R_OK,
// W_OK and X_OK (access).
bool IsAccessible(const std::string& path, int mode);

// The path lies strictly inside the folder (not the folder itself), both
// taken as they are on disk: links and ".." of the parts that exist are
// resolved, so neither can lead out of the folder.
bool IsStrictlyInside(const std::string& path, const std::string& folder);

}  // namespace platform
