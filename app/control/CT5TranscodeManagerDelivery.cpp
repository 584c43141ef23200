// The transcode manager's delivery of a finished output: the output folders
// checked before a transcode begins, where the converted file goes (name,
// extension, the sub-folder of its card volume or watch folder), its placing
// through the item's output, and the outcome recorded, logged and reported.
#include "app/control/CT5TranscodeManager.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "utilities/ORVPathText.h"

namespace {

namespace fs = std::filesystem;

using ORVPathText::DeletingLastPathComponent;
using ORVPathText::DeletingPathExtension;
using ORVPathText::IsSafeFileName;
using ORVPathText::Joined;
using ORVPathText::LastPathComponent;
using ORVPathText::PathExtension;

bool IsSafeRelativeFolder(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return false;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    std::string component = folder.substr(start, end - start);
    if (component == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string TrimSlashes(std::string path) {
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Case-insensitive search from the start; npos when absent.
size_t FindIgnoringCase(const std::string& haystack, const std::string& needle) {
  if (needle.empty() || needle.size() > haystack.size()) return std::string::npos;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (strncasecmp(haystack.c_str() + i, needle.c_str(), needle.size()) == 0) return i;
  }
  return std::string::npos;
}

// A folder the transcode can write its output into, made when missing.
bool IsWritableFolder(const std::string& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

constexpr int kMaximumNameAttempts = 10000;

// The folder a card volume's output goes into: the last component of the
// source's path cut just before its first utility's first volume root that
// occurs in it (searched from the end), else the folder holding the file.
std::string VolumeFolderOfSource(const CT5MediaFileDetailRef& first, const std::string& firstPath) {
  auto utilities = first->hdUtilities();
  if (!utilities.empty() && utilities.front()) {
    for (const auto& root : utilities.front()->volumeRootsList().value_or(std::vector<std::string>{})) {
      if (root.empty()) continue;
      auto at = firstPath.rfind(root);
      if (at != std::string::npos) return LastPathComponent(firstPath.substr(0, at));
    }
  }
  return LastPathComponent(DeletingLastPathComponent(firstPath));
}

// The source's place inside the watch folder it was found in: the folders
// between the watch folder and the file; none outside one.
std::optional<std::string> WatchFolderPlaceOfSource(const CT5MediaFileDetailRef& first, const std::string& firstPath) {
  auto information = first->additionalInformation();
  std::string root = information ? information->stringForKey("discoveryRoot") : "";
  size_t at = FindIgnoringCase(firstPath, root);
  if (root.empty() || at == std::string::npos) return std::nullopt;
  std::string relative = TrimSlashes(DeletingLastPathComponent(firstPath.substr(at + root.size())));
  if (relative.empty()) return std::nullopt;
  return relative;
}

// Where an item's converted file goes: the base name (the preferred one
// when it is a plain file name, else the first source's name without its
// extension), the converted file's extension and the sub-folder that repeats
// the source's card volume or its place in a watch folder.
CT5DeliveryDestination DestinationOfDelivery(const CT5RunnableTranscodeInterface& item,
                                             const CT5TranscodePreset& preset, std::vector<std::string> folders,
                                             const std::string& transcodedFilePath,
                                             const std::optional<std::string>& preferredFileName) {
  CT5DeliveryDestination destination;
  destination.folders = std::move(folders);
  auto sources = item.sourceMediaFileDetails();
  auto first = sources.empty() ? nullptr : sources.front();
  const std::string firstPath = first ? first->filePath().value_or("") : "";
  destination.baseName = DeletingPathExtension(LastPathComponent(firstPath));
  if (preferredFileName) {
    if (IsSafeFileName(*preferredFileName)) {
      destination.baseName = *preferredFileName;
    } else {
      platform::Log("Refused preferred file name that is not a plain file name: " + *preferredFileName);
    }
  }
  destination.extension = PathExtension(transcodedFilePath);

  std::optional<std::string> volume;
  if (preset.outputPathMaintainsVolumeStructure() && !firstPath.empty())
    volume = VolumeFolderOfSource(first, firstPath);
  const bool watchStructure = preset.outputPathMaintainsWatchFolderStructure();
  const std::optional<std::string> relative =
      watchStructure && first ? WatchFolderPlaceOfSource(first, firstPath) : std::nullopt;
  std::optional<std::string> subFolder;
  if (watchStructure) {
    if (volume && relative) {
      subFolder = FindIgnoringCase(*relative, *volume) != std::string::npos ? relative : volume;
    } else {
      subFolder = relative ? relative : volume;
    }
  } else {
    subFolder = volume;
  }
  // A volume on the file system's root names no sub-folder.
  if (subFolder && (TrimSlashes(*subFolder).empty() || !IsSafeRelativeFolder(*subFolder))) {
    platform::Log("Refused output sub-folder: " + *subFolder);
    subFolder.reset();
  }
  destination.subFolder = subFolder;
  return destination;
}

}  // namespace

std::optional<std::string> CT5TranscodeManager::unwritableOutputFolderOfItem(const CT5RunnableTranscodeRef& item) {
  auto wrapper = item->presetInterface();
  auto preset = wrapper ? wrapper->preset() : nullptr;
  if (!preset) return std::nullopt;  // delivery reports a missing preset
  std::vector<std::string> folders;
  if (env_.communication) {
    if (auto forced = env_.communication->outputPathsForTranscodeWithId(item->transcodeId().value_or("")))
      folders = *forced;
  }
  if (folders.empty()) folders = preset->activeOutputPaths();
  for (const auto& folder : folders)
    if (!IsWritableFolder(folder)) return folder;
  return std::nullopt;
}

void CT5TranscodeManager::transcodeTaskSuccededForTaskWithId(
    const std::string& taskId, const std::string& transcodedFilePath,
    const std::optional<std::string>& preferredFileName,
    const std::optional<std::vector<std::string>>& forceToOutputPaths, std::function<void()> completionHandler) {
  auto self = shared_from_this();
  asynchronuslyLocateTranscodeWithId(taskId, [self, taskId, transcodedFilePath, preferredFileName, forceToOutputPaths,
                                              completionHandler](CT5RunnableTranscodeRef item) {
    // The locate handler already runs on the processing queue. An item that
    // has already ended (failed or cancelled meanwhile) keeps its end.
    if (item && item->status() == kCT5ConversionStatusProcessing) {
      self->deliver(item, taskId, transcodedFilePath, preferredFileName, forceToOutputPaths);
    } else if (item) {
      platform::Log("A converted file arrived for a transcode that has already ended: " + transcodedFilePath);
    }
    self->findNextTaskToProcess();
    if (completionHandler) {
      // After the scheduling step just queued.
      self->processingQueue_->async(completionHandler);
    }
  });
}

void CT5TranscodeManager::deliver(const CT5RunnableTranscodeRef& item, const std::string& taskId,
                                  const std::string& transcodedFilePath,
                                  const std::optional<std::string>& preferredFileName,
                                  const std::optional<std::vector<std::string>>& forceToOutputPaths) {
  item->setEndDate(platform::TimeIntervalSinceReferenceDate());
  auto wrapper = item->presetInterface();
  auto preset = wrapper ? wrapper->preset() : nullptr;
  if (!preset) {
    failItem(item, "Delivery failed: the transcode has no preset");
    return;
  }
  std::vector<std::string> folders =
      forceToOutputPaths && !forceToOutputPaths->empty() ? *forceToOutputPaths : preset->activeOutputPaths();
  CT5Delivery delivery;
  if (folders.empty()) {
    delivery.failure = "Delivery failed: the preset has no active output folder";
  } else if (!(platform::IsRegularFile(transcodedFilePath) && platform::IsAccessible(transcodedFilePath, R_OK))) {
    delivery.failure = "Delivery failed: the converted file does not exist: " + transcodedFilePath;
  } else {
    const auto destination =
        DestinationOfDelivery(*item, *preset, std::move(folders), transcodedFilePath, preferredFileName);
    // An item run without an output of its own (none is known) gets copies.
    auto output = outputOfItem(item);
    if (!output) output = std::make_shared<CT5TranscodeOutput>("");
    delivery = output->deliverConvertedFile(transcodedFilePath, destination);
    for (const auto& path : delivery.delivered) item->addCompletedFilePath(path);
  }
  recordDelivery(item, taskId, *preset, delivery);
}

void CT5TranscodeManager::recordDelivery(const CT5RunnableTranscodeRef& item, const std::string& taskId,
                                         const CT5TranscodePreset& preset, const CT5Delivery& delivery) {
  auto task = item->distributedTask();
  const bool failed = delivery.failure.has_value();
  if (failed) {
    platform::Log(*delivery.failure);
    if (item->status() != kCT5ConversionStatusComplete) {
      item->setFailureReason(*delivery.failure);
      item->updateStatus(kCT5ConversionStatusFailed);
    }
    if (task) task->setConversionStatus(kCCSConversionStatusFailed);
  } else {
    item->setPercentComplete(1.0);
    if (task) task->setConversionStatus(kCCSConversionStatusCompleted);
    if (item->status() != kCT5ConversionStatusComplete) {
      item->updateStatus(kCT5ConversionStatusComplete);
      post(kCT5TranscodeCompletedNotification);
    }
  }
  auto postPreset = env_.presets ? env_.presets->dunmerrowPostPreset() : nullptr;
  const bool isPost = postPreset && postPreset->moniker() == preset.moniker();
  if ((isPost || !preset.forgoLogEntries()) && env_.logWriter) {
    env_.logWriter(item, delivery.delivered, preset.logSourceChecksumTypes(), preset.logOutputChecksumTypes());
  }
  if (!delivery.delivered.empty() && env_.formatAnalysis) {
    env_.formatAnalysis->analyzeFilePathsForHDMediaFiles({delivery.delivered.front()},
                                                         kCT5FileDiscoveryTypeTranscodedOutput);
  }
  removeScratchOfItem(item);
  if (env_.communication) {
    env_.communication->transcodeFinishedWithId(taskId, failed ? 4 : 5, delivery.delivered);
  }
}

void CT5TranscodeManager::analysisOfTranscodeFileHasCompletedWithMediaFileDetail(const CT5MediaFileDetailRef& detail) {
  if (!detail || !detail->filePath()) return;
  auto self = shared_from_this();
  processingQueue_->async([self, detail] {
    const std::string path = *detail->filePath();
    for (const auto& item : self->transcodesWithStatus(kCT5ConversionStatusComplete)) {
      if (item->hasTranscodedFileAtPath(path)) item->addCompletedMediaFileDetails({detail});
    }
  });
}

std::string CT5TranscodeManager::uniqueOutputNameForFilePath(const std::string& path) {
  if (!platform::ExistsNoFollow(path)) return path;
  const std::string folder = DeletingLastPathComponent(path);
  const std::string name = LastPathComponent(path);
  const std::string base = DeletingPathExtension(name);
  const std::string extension = PathExtension(name);
  for (int attempt = 1; attempt < kMaximumNameAttempts; ++attempt) {
    std::string candidate = Joined(folder, CT5TranscodeOutput::numberedFileName(base, extension, attempt));
    if (!platform::ExistsNoFollow(candidate)) return candidate;
  }
  return path;
}
