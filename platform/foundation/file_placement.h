#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// Files written, copied or moved into place so that readers see the old file
// or the whole new one, never a part. Every new file is first written under a
// temporary name beside its target, flushed, then renamed (or linked) to its
// name, and the folder is flushed after. On failure nothing is left behind
// and errno tells why.
namespace platform {

// Writes the bytes to "<path>.XXXXXX" (see mkstemp) and renames that over the
// path. The file gets `permissions`; without them it keeps the permissions of
// the file it replaces, and a new file is readable by its owner only.
bool WriteFileIntoPlace(const std::string& path, const void* bytes, size_t length,
                        std::optional<mode_t> permissions = std::nullopt);

// Writes the bytes under the first name of `nameForAttempt(0)`,
// `nameForAttempt(1)`, … that the folder does not hold yet, trying at most
// `attempts` names. The file is linked to its name, which fails rather than
// replace an entry that appeared meanwhile, so nothing is ever overwritten.
// The file is readable by its owner only. Returns the path written.
std::optional<std::string> WriteNewFileExclusively(const std::string& folder,
                                                   const std::function<std::string(int)>& nameForAttempt,
                                                   const void* bytes, size_t length, int attempts = 100000);

// Copies the file at `source` over `target`. The copy gets `permissions`;
// without them those of the source.
bool CopyFileIntoPlace(const std::string& source, const std::string& target,
                       std::optional<mode_t> permissions = std::nullopt);

// Renames `source` over `target`; across file systems copies it into place
// (see CopyFileIntoPlace) and removes the source. The source stays where it
// is when the move fails. The placed file gets `permissions`; without them
// it keeps those of the source.
bool MoveFileIntoPlace(const std::string& source, const std::string& target,
                       std::optional<mode_t> permissions = std::nullopt);

// As MoveFileIntoPlace, but the source never stays behind: when it cannot
// be placed it is removed (a finished scratch file with nowhere to go).
// errno tells why the move failed.
bool MoveFileIntoPlaceOrDiscard(const std::string& source, const std::string& target,
                                std::optional<mode_t> permissions = std::nullopt);

// Creates an empty file at the path only when nothing is there, not even a
// link, so that the name is the caller's: two callers never get one name.
// False with errno EEXIST when the name is taken, another errno when the
// file cannot be made.
bool ReserveNewFile(const std::string& path, mode_t permissions = 0600);

// Makes the folder, and the missing folders above it, so that only its owner
// may enter it (mode 0700); a folder already there is tightened to 0700.
// False, with errno set, when it cannot be made or is not a real folder of
// this user (a link or someone else's folder is left as it is).
bool MakePrivateFolder(const std::string& path);

// Makes a new folder "<prefix>XXXXXX" (six random characters, see mkdtemp)
// inside `parent`, which must exist, so that only its owner may enter it:
// the folder is the caller's alone, never one that was there before.
// Returns its path; nullopt with errno set when it cannot be made (EINVAL
// for a prefix that holds '/').
std::optional<std::string> MakeNewPrivateFolder(const std::string& parent, const std::string& prefix);

}  // namespace platform
