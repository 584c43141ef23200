// One transcode's output on its way from its service to the user's folders,
// with one owner for each stage of its life: the private scratch folder the
// service is given and converts into, the one name reserved free in every
// output folder, the delivery of the converted file under that name and the
// removal of the scratch once the transcode has ended.
//
// The transcode manager makes one when a service answers, gives its folder
// to the service (which writes only there), delivers through it what the
// service reports and removes it at the end, whatever the end was.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Where the converted file goes: into each folder, inside the same
// sub-folder of each, under one name made of the base name and extension.
struct CT5DeliveryDestination {
  std::vector<std::string> folders;
  std::optional<std::string> subFolder;  // a relative path already checked
  std::string baseName;
  std::string extension;  // "" for a name without one
};

// What a delivery placed: the targets that received the file, in folder
// order, and why it failed (then some or all targets are missing).
struct CT5Delivery {
  std::vector<std::string> delivered;
  std::optional<std::string> failure;
};

class CT5TranscodeOutput {
 public:
  // A new scratch folder "CTCommDaemon-<seconds since the reference date,
  // six decimals>" inside `base` (made when missing), created exclusively
  // with mode 0700, so that two transcodes never share one. Its path, also
  // when it could not be made for another reason than a clash (the service
  // makes it then, inside its private base); "" when every name was taken.
  static std::string makeScratchFolderInFolder(const std::string& base);

  // The names outputs are numbered by when their first name is taken:
  // "<base>.<extension>" for attempt 0, "<base>-2.<extension>" for attempt
  // 1, … (no dot for an empty extension).
  static std::string numberedFileName(const std::string& baseName, const std::string& extension, int attempt);
  // Creates, exclusively and with `permissions`, the first free numbered
  // name beside the file for another copy of it ("<base>-2.<extension>",
  // …), so that no one else can take it; nothing when every name is taken
  // or the folder refuses a new file.
  static std::optional<std::string> reserveNumberedNameBesideFile(const std::string& path, mode_t permissions);

  // The output converted in `scratchFolder`; "" for an output without a
  // scratch of its own, whose deliveries are copies.
  explicit CT5TranscodeOutput(std::string scratchFolder);
  CT5TranscodeOutput(const CT5TranscodeOutput&) = delete;
  CT5TranscodeOutput& operator=(const CT5TranscodeOutput&) = delete;

  const std::string& scratchFolder() const { return scratchFolder_; }
  // The path lies strictly inside the scratch folder (links and ".."
  // resolved): a file the service converted there.
  bool holdsFile(const std::string& path) const;

  // Reserves the first name "<base>.<extension>", "<base>-2.<extension>", …
  // that is free in every folder (each target is created exclusively; a
  // clash anywhere releases the round and tries the next counter), then
  // places the converted file at every target: the last gets the file itself
  // moved when it lies in the scratch folder, every other one a copy.
  // Placed files are readable by everyone, as the user's other files are.
  CT5Delivery deliverConvertedFile(const std::string& convertedFile, const CT5DeliveryDestination& destination);

  // Removes the scratch folder with everything in it, never following a
  // link; once: later calls do nothing.
  void removeScratch();

 private:
  const std::string scratchFolder_;
  std::mutex mutex_;
  bool removed_ = false;  // under mutex_
};
