/*
 * Carries a converted file from a private scratch folder to the user's output folders. A delivery
 * first creates a placeholder under one common name in every folder, then copies or moves the file
 * over the placeholders, and removes those it could not fill. Names are claimed by exclusive
 * creation rather than by checking first, so two deliveries cannot pick the same free name.
 * Removing the scratch must come after delivery, because the converted file is normally read from
 * there.
 */
#include "app/control/CT5TranscodeOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/system/file_tree.h"
#include "utilities/ORVPathText.h"

namespace {

namespace fs = std::filesystem;

// Bounds the search for a free name, so that a folder full of clashes ends in a failure and not in
// an endless loop.
constexpr int kMaximumNameAttempts = 10000;

// Delivered files are readable by everyone, as the user's other files are.
constexpr mode_t kDeliveredFilePermissions = 0644;

// The targets of one name in every folder, each created exclusively; empty
// when the name is taken in some folder (the round's own reservations are
// released). `reserved` says which targets this round made: a target that
// could not be made is kept, and its copy fails later.
std::optional<std::vector<std::string>> ReserveInEveryFolder(const CT5DeliveryDestination& destination,
                                                             const std::string& name, std::vector<bool>& reserved) {
  std::vector<std::string> targets;
  reserved.clear();
  for (const auto& folder : destination.folders) {
    const std::string directory = destination.subFolder ? ORVPathText::Joined(folder, *destination.subFolder) : folder;
    std::error_code ignored;
    // The error is dropped here because a folder that could not be made shows up in the
    // reservation below.
    fs::create_directories(directory, ignored);
    std::string target = ORVPathText::Joined(directory, name);
    // errno is read straight after a failed reservation; a call placed in between could overwrite
    // it and hide a clash.
    const bool made = platform::ReserveNewFile(target, kDeliveredFilePermissions);
    if (!made && errno == EEXIST) {
      // Only files made in this round are removed. A target with a false flag was never created
      // here, so it must not be unlinked.
      for (size_t i = 0; i < targets.size(); ++i)
        if (reserved[i]) ::unlink(targets[i].c_str());
      reserved.clear();
      return std::nullopt;
    }
    // Both lists grow together, so index i means the same folder in `targets`, `reserved` and the
    // destination's folders.
    targets.push_back(std::move(target));
    reserved.push_back(made);
  }
  return targets;
}

}  // namespace

std::string CT5TranscodeOutput::makeScratchFolderInFolder(const std::string& base) {
  std::error_code ignored;
  fs::create_directories(base, ignored);
  for (int attempt = 0; attempt < kMaximumNameAttempts; ++attempt) {
    // The name is read from the clock again on each attempt, so a retry after a clash gets a new
    // one.
    std::string folder = ORVPathText::Joined(base, "CTCommDaemon-" + platform::CurrentReferenceSecondsText());
    // Only a clash is retried. Success and any other error both return the path, so a returned
    // path does not prove that the folder exists.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno != EEXIST) return folder;
  }
  return "";
}

std::string CT5TranscodeOutput::numberedFileName(const std::string& baseName, const std::string& extension,
                                                 int attempt) {
  // The suffix is the attempt plus one: "clip" gives "clip.mov" for attempt 0 and "clip-2.mov" for
  // attempt 1.
  const std::string base = attempt == 0 ? baseName : baseName + "-" + std::to_string(attempt + 1);
  return extension.empty() ? base : base + "." + extension;
}

std::optional<std::string> CT5TranscodeOutput::reserveNumberedNameBesideFile(const std::string& path,
                                                                             mode_t permissions) {
  const std::string folder = ORVPathText::DeletingLastPathComponent(path);
  const std::string name = ORVPathText::LastPathComponent(path);
  const std::string extension = ORVPathText::PathExtension(name);
  const std::string base = extension.empty() ? name : ORVPathText::DeletingPathExtension(name);
  // Starts at 1 because attempt 0 would rebuild the file's own name. An existing suffix is not
  // parsed, so "clip-2.mov" leads to "clip-2-2.mov".
  for (int attempt = 1; attempt < kMaximumNameAttempts; ++attempt) {
    std::string candidate = ORVPathText::Joined(folder, numberedFileName(base, extension, attempt));
    if (platform::ReserveNewFile(candidate, permissions)) return candidate;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

CT5TranscodeOutput::CT5TranscodeOutput(std::string scratchFolder) : scratchFolder_(std::move(scratchFolder)) {}

bool CT5TranscodeOutput::holdsFile(const std::string& path) const {
  return platform::IsStrictlyInside(path, scratchFolder_);
}

CT5Delivery CT5TranscodeOutput::deliverConvertedFile(const std::string& convertedFile,
                                                     const CT5DeliveryDestination& destination) {
  CT5Delivery delivery;
  std::vector<std::string> targets;
  std::vector<bool> reserved;
  // Each attempt tries one name in all folders. If "clip.mov" is free in the first folder but
  // taken in the second, both move on to "clip-2.mov".
  for (int attempt = 0; attempt < kMaximumNameAttempts; ++attempt) {
    if (auto round = ReserveInEveryFolder(
            destination, numberedFileName(destination.baseName, destination.extension, attempt), reserved)) {
      targets = std::move(*round);
      break;
    }
  }
  // When every attempt met a clash, `targets` is still empty and differs in size from the folder
  // list.
  if (targets.size() != destination.folders.size()) {
    delivery.failure = "Delivery failed: no free output name for " + destination.baseName;
    return delivery;
  }
  // The service's own scratch file is moved into the last folder when that
  // is on its file system; every other folder gets a copy.
  const bool movable = holdsFile(convertedFile);
  for (size_t i = 0; i < targets.size(); ++i) {
    // Only the last target may take the file itself, since a move would leave nothing for later
    // copies to read.
    const bool last = i + 1 == targets.size();
    // An unreserved target is refused before any copy or move, so a name this delivery does not
    // hold is not written to.
    const bool placed =
        reserved[i] &&
        (last && movable ? platform::MoveFileIntoPlace(convertedFile, targets[i], kDeliveredFilePermissions)
                         : platform::CopyFileIntoPlace(convertedFile, targets[i], kDeliveredFilePermissions));
    if (placed) {
      delivery.delivered.push_back(targets[i]);
      continue;
    }
    // Takes away the placeholder, so no empty file stays behind. The loop goes on: if the second
    // of three folders fails, the first and third can still be delivered, and the failure text
    // names the second. With several failures the last one is kept.
    if (reserved[i]) ::unlink(targets[i].c_str());
    delivery.failure = "Delivery failed: could not copy the converted file to " + targets[i];
  }
  return delivery;
}

void CT5TranscodeOutput::removeScratch() {
  {
    // The lock covers only the flag, not the removal, which may take long. The first caller sets
    // the flag and deletes; a later caller returns at once, possibly before the deletion has
    // finished.
    std::lock_guard lock(mutex_);
    if (removed_ || scratchFolder_.empty()) return;
    removed_ = true;
  }
  platform::RemoveItemNoFollow(scratchFolder_);
}
