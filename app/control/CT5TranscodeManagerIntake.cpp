// The transcode manager's intake: analysed media become queue items or
// configuration entries, in steps (admitted, held until its poster came,
// given its presets, queued), with the posters that services make for them.
#include "app/control/CT5TranscodeManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/control/CT5Preferences.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/system/recent_documents.h"
#include "utilities/ORVPathText.h"

namespace {

using ORVPathText::LastPathComponent;

// How long, in seconds, the preset manager waits between watch-folder searches.
constexpr const char* kWatchFolderSearchIntervalKey = "secondsBetweenWatchFolderSearches";

// Poster copies are readable by everyone, as the user's other files are.
constexpr mode_t kDeliveredFilePermissions = 0644;

// The result has one entry for each detail, in the same order. A detail without a path gives an
// empty string instead of being left out.
std::vector<std::string> SourcePathsOf(const CT5RunnableTranscodeInterface& item) {
  std::vector<std::string> paths;
  for (const auto& detail : item.sourceMediaFileDetails()) paths.push_back(detail->filePath().value_or(""));
  return paths;
}

}  // namespace

// Wraps one detail into a list and ignores a null one. The false for an organic merge has no
// effect here, because queueIntake builds a group only from two details or more.
void CT5TranscodeManager::receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t discoveryType) {
  if (!detail) return;
  receiveListOfMediaFileDetails({detail}, kCT5GroupingIndependent, discoveryType, false);
}

// The presets are those active at the time of the call, or an empty list without a preset manager.
// The last argument turns round on the way: an organic merge here is a merge that is not forced in
// the overload that does the work.
void CT5TranscodeManager::receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping,
                                                        int64_t discoveryType, bool mergeIsOrganic) {
  CT5TranscodePresetList presets = env_.presets ? env_.presets->activePresets() : CT5TranscodePresetList{};
  receiveListOfMediaFileDetails(std::move(details), grouping, discoveryType, false, std::move(presets),
                                !mergeIsOrganic);
}

void CT5TranscodeManager::receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping,
                                                        int64_t discoveryType, bool mergeIsOrganic,
                                                        CT5TranscodePresetList presets) {
  receiveListOfMediaFileDetails(std::move(details), grouping, discoveryType, false, std::move(presets),
                                !mergeIsOrganic);
}

// Both other list overloads end here. The call returns before anything is checked, as the request
// is worked on in configurationQueue_; the captured self keeps the manager alive until then.
void CT5TranscodeManager::receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping,
                                                        int64_t discoveryType, bool allowNilQueueImage,
                                                        CT5TranscodePresetList presets, bool mergeIsForced) {
  auto self = shared_from_this();
  IntakeRequest request{std::move(details), grouping,           discoveryType,
                        allowNilQueueImage, std::move(presets), mergeIsForced};
  configurationQueue_->async([self, request = std::move(request)]() mutable { self->intake(std::move(request)); });
}

// One request can pass through here twice: when it is held for a poster, a copy is kept and later
// starts again from the top with allowNilQueueImage set. Each step must therefore bear being
// repeated. The order matters too: presetsOfIntake notes watch-folder files as queued, so it must
// not run for a request that is still to be held.
void CT5TranscodeManager::intake(IntakeRequest request) {
  if (!admitIntake(request) || waitForPosterOfIntake(request)) return;
  const auto chosen = presetsOfIntake(request);
  // No value means the request is dropped. An empty list is a value: a user's files go on to
  // queueIntake even when no preset came with them.
  if (!chosen) {
    removeUnusedPosters(request.details);
    return;
  }
  queueIntake(request, *chosen);
}

// Returns true when the request should go on as it stands. False means that it was dropped, or
// that its files were already passed on one by one. It changes the request: null details are
// removed and the recent-documents mark is set.
bool CT5TranscodeManager::admitIntake(IntakeRequest& request) {
  // Done first, since everything after this reads the details without a null test and takes the
  // front one as given.
  std::erase(request.details, nullptr);
  if (request.details.empty()) return false;
  // The files the user gave are the application's recent documents; the
  // whole list is noted at once, before it is split.
  if (request.discoveryType == kCT5FileDiscoveryTypeUser && !request.notedAsRecent) {
    std::vector<std::string> paths;
    for (const auto& detail : request.details)
      if (const auto path = detail->filePath()) paths.push_back(*path);
    platform::NoteNewRecentDocuments(paths, "Vardelune");
    // Set before the split below, so the single requests copied from this one carry it, as does a
    // request that comes back from a poster wait. Three files given together are noted once, with
    // three paths, and not again by their three single intakes.
    request.notedAsRecent = true;
  }
  // Unrelated files each run through the whole intake, so one that is refused or waits for its
  // poster does not hold up the others. A single request has one detail and cannot enter this
  // branch again, so the recursion is one level deep.
  if (request.details.size() >= 2 && request.grouping == kCT5GroupingIndependent) {
    for (const auto& detail : request.details) {
      IntakeRequest single = request;
      single.details = {detail};
      intake(std::move(single));
    }
    return false;
  }
  const auto first = request.details.front();
  // Only the first detail is looked at, also for a group. With neither kind of utility listed for
  // it, the whole list is dropped.
  if (first->hdUtilities().empty() && first->decoderUtilities().empty()) {
    removeUnusedPosters(request.details);
    return false;
  }
  // A file still being written into a watch folder is taken at a later
  // search, once it has stood still for a whole search interval.
  if (request.discoveryType == kCT5FileDiscoveryTypeWatchFolder) {
    std::vector<std::string> paths;
    for (const auto& detail : request.details)
      if (const auto path = detail->filePath()) paths.push_back(*path);
    // A negative setting counts as 0: a stored -5 gives an interval of 0 seconds.
    const double interval = double(std::max<int64_t>(env_.defaults->integerForKey(kWatchFolderSearchIntervalKey), 0));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!watchFolderFiles_.standsStill(paths, interval, now)) {
      removeUnusedPosters(request.details);
      return false;
    }
  }
  return true;
}

// Returns true when the request was put aside, so the caller must stop there. The first detail's
// poster stands for the whole list; posters of the others are not waited for.
bool CT5TranscodeManager::waitForPosterOfIntake(const IntakeRequest& request) {
  const auto first = request.details.front();
  if (!first->imageFile() && !request.allowNilQueueImage) {
    const auto path = first->filePath();
    // Stays 0 unless a wait is added below, so 0 must never be handed out as the id of a wait.
    uint64_t waitId = 0;
    {
      std::lock_guard lock(listsMutex_);
      bool waiting = std::any_of(posterWaits_.begin(), posterWaits_.end(), [&](const PosterWait& wait) {
        const auto& other = wait.request.details.front();
        return other == first || (path && other->filePath() == path);
      });
      if (!waiting) {
        waitId = nextPosterWaitId_++;
        posterWaits_.push_back({waitId, request});
      }
    }
    if (waitId != 0) {
      // Asked for only after the wait is in the list, so that even an immediate answer finds it,
      // and after the lock has been given up.
      requestPoster(first);
      // A poster that never comes must not hide the file for ever.
      auto self = shared_from_this();
      // The timer is not called off when the poster comes. It then finds no wait with its id and
      // does nothing.
      processingQueue_->after(env_.posterWaitSeconds, [self, waitId] { self->releasePosterWait(waitId); });
      return true;
    }
  }
  return false;
}

// For a user or a requesting application the given presets are taken unchecked. Watch-folder files
// are matched against each preset, and no value is returned when none fits or watch-folder
// analysis is off.
std::optional<CT5TranscodePresetList> CT5TranscodeManager::presetsOfIntake(const IntakeRequest& request) {
  CT5TranscodePresetList chosen;
  const int64_t type = request.discoveryType;
  if (type == kCT5FileDiscoveryTypeUser || type == kCT5FileDiscoveryTypeRequestingApplication) {
    chosen = request.presets;
  } else if (type == kCT5FileDiscoveryTypeWatchFolder) {
    if (!env_.presets || !env_.presets->activeWatchFolderAnalysis()) {
      return std::nullopt;
    }
    for (const auto& preset : request.presets) {
      if (!preset) continue;
      const std::string id = preset->presetId();
      bool wanted = false;
      // One fitting file is enough to choose the preset for the whole list. The loop still runs to
      // the end, so that each file that does not fit is noted as declined.
      for (const auto& d : request.details) {
        const std::string path = d->filePath().value_or("");
        if (preset->activeWatchFoldersContainingMediaFilePath(path).empty() || watchFolders_->wasQueued(id, path))
          continue;
        HDFUtilityList utilities = d->hdUtilities();
        auto decoders = d->decoderUtilities();
        utilities.insert(utilities.end(), decoders.begin(), decoders.end());
        if (preset->atLeastOneActiveFormatMatchesUtilitiesInList(utilities)) {
          wanted = true;
        } else {
          // Not a format the preset converts: later searches pass it over.
          watchFolders_->noteDeclined(id, path);
        }
      }
      if (wanted) chosen.push_back(preset);
    }
    if (chosen.empty()) {
      return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const auto& d : request.details) paths.push_back(d->filePath().value_or(""));
    // Every path of the list is noted for every chosen preset, also those that did not fit by
    // themselves. If a group holds A, which fits preset P, and B, which does not, B is first noted
    // as declined for P and then both are noted as queued for P.
    for (const auto& preset : chosen) watchFolders_->noteQueued(preset->presetId(), paths);
  }
  return chosen;
}

// Two choices set the way. Straight items go to the processing queue, others become configuration
// entries. A single file or a forced merge stays one item, while an organic group is handed to a
// helper that calls back with each item to be queued or listed.
void CT5TranscodeManager::queueIntake(const IntakeRequest& request, const CT5TranscodePresetList& chosen) {
  const auto first = request.details.front();
  const int64_t type = request.discoveryType;
  const size_t before = itemsToConfigure().size();
  const bool straight = CT5BypassConfigurationForMediaFilesDiscoveredWithType(*env_.defaults, type) ||
                        type == kCT5FileDiscoveryTypeRequestingApplication;
  CT5RunnableTranscodeRef item;
  CT5GroupTranscodeRef group;
  if (request.details.size() == 1) {
    item = CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(
        LastPathComponent(first->filePath().value_or("")), first, nullptr);
  } else {
    group = CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker(
        request.grouping == kCT5GroupingSpan ? "Span Series" : "Merge Series", request.details, nullptr,
        !request.forced);
    item = group;
  }
  giveDefaultTimecodeSettings(item);
  const bool organicGroup = group && !request.forced;
  auto self = shared_from_this();
  if (straight) {
    // Requesting applications and watch folders keep the presets chosen for them. For other types
    // the active presets are read again now, which may be later than the request if it waited for
    // a poster.
    CT5TranscodePresetList presets =
        type == kCT5FileDiscoveryTypeRequestingApplication || type == kCT5FileDiscoveryTypeWatchFolder
            ? chosen
            : (env_.presets ? env_.presets->activePresets() : CT5TranscodePresetList{});
    if (!organicGroup) {
      addConfiguredTranscodeTaskToProcessingQueue(item, type, presets, nullptr);
    } else {
      createTranscodeControllersForGroupTranscode(
          group, presets, request.grouping,
          [self, type](const CT5RunnableTranscodeRef& each, const CT5TranscodePresetRef& preset, bool*) {
            // The helper names the preset that belongs to each item, so just that one is passed
            // on. With the whole list, each item would be queued once more for every other preset.
            self->addConfiguredTranscodeTaskToProcessingQueue(each, type, {preset}, nullptr);
          });
    }
  } else if (!organicGroup) {
    appendConfigurationEntry(item, chosen);
  } else {
    createConfigurationInterfacesForGroupTranscode(
        group, request.grouping,
        [self, chosen](const CT5RunnableTranscodeRef& each, bool*) { self->appendConfigurationEntry(each, chosen); });
  }
  // One notification covers all entries added above: going from 0 to 3 posts only that the list is
  // no longer empty, from 2 to 3 only that its count changed. Straight items leave this list alone
  // and are announced by appendToProcessingList.
  const size_t after = itemsToConfigure().size();
  if (before == 0 && after > 0) {
    post(kCT5ListNotEmptyNotification);
  } else if (after != before) {
    post(kCT5ListCountChangedNotification);
  }
}

// A group gets its settings member by member, not as a whole. Settings already present are kept,
// and a separate newTimecodeInterface call is made for each information that lacks them.
void CT5TranscodeManager::giveDefaultTimecodeSettings(const CT5RunnableTranscodeRef& item) {
  if (!env_.presets) return;
  std::vector<std::shared_ptr<CT5TranscodeMediaInformation>> informations;
  if (auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item)) {
    informations.push_back(single->mediaInformation());
  } else if (auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item)) {
    for (const auto& member : group->transcodeFileInterfaces()) informations.push_back(member->mediaInformation());
  }
  for (const auto& information : informations) {
    if (information && !information->customTimecodeInterface) {
      information->customTimecodeInterface = env_.presets->newTimecodeInterface();
    }
  }
}

// Posts nothing itself: queueIntake compares the size of the list before and after its calls. The
// entry is built before the lock is taken, which then covers just the append.
void CT5TranscodeManager::appendConfigurationEntry(const CT5RunnableTranscodeRef& item,
                                                   const CT5TranscodePresetList& presets) {
  auto entry = CT5TranscodeConfigurationInterface::transcodeInterfaceWithMoniker(item->moniker(), presets, item);
  std::lock_guard lock(listsMutex_);
  itemsToConfigure_.push_back(entry);
}

// Does not wait for the poster. Without a communication manager nothing is asked for, and the
// timer set in waitForPosterOfIntake lets the held request go on.
void CT5TranscodeManager::requestPoster(const CT5MediaFileDetailRef& detail) {
  if (!env_.communication) return;
  const std::string path = detail->filePath().value_or("");
  platform::Array utilities;
  for (const auto& utility : detail->decoderUtilities()) utilities.push_back(platform::Value(utility));
  platform::Data encoded = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(std::move(utilities)));
  // Copied so that the callback, which may run later, holds all it needs by value and does not
  // touch the manager.
  const std::string folder = imageFolder_;
  // The service is started off the main queue; the one-way request is sent
  // from where the launcher answers.
  env_.communication->createConnectionToExternalMetadataApplication(
      [path, encoded, folder](std::shared_ptr<CT5MetadataServiceProxy> proxy) {
        if (proxy) proxy->asynchronuslyCreateImageFileForHDVideoFileAtPath(path, encoded, folder);
      });
}

void CT5TranscodeManager::releasePosterWait(uint64_t id) {
  std::optional<IntakeRequest> released;
  {
    std::lock_guard lock(listsMutex_);
    auto it = std::find_if(posterWaits_.begin(), posterWaits_.end(), [&](const PosterWait& w) { return w.id == id; });
    // The wait was already released by an arriving image. Finding and erasing happen under one
    // lock, so a request cannot be released twice.
    if (it == posterWaits_.end()) return;
    released = std::move(it->request);
    posterWaits_.erase(it);
  }
  platform::Log("No poster image arrived in time for " + released->details.front()->filePath().value_or("") +
                "; queued without one");
  // Without this the intake would find no image again and hold the request for another round.
  released->allowNilQueueImage = true;
  auto self = shared_from_this();
  configurationQueue_->async([self, request = std::move(*released)]() mutable { self->intake(std::move(request)); });
}

void CT5TranscodeManager::imageFileCreatedForHDVideoFile(const std::string& videoPath,
                                                         const std::optional<std::string>& imagePath) {
  auto self = shared_from_this();
  processingQueue_->async([self, videoPath, imagePath] {
    // A reported path counts only if something exists there; otherwise the details go on without
    // an image, as if none had been reported.
    const bool imageExists = imagePath && platform::ExistsNoFollow(*imagePath);
    if (!imageExists) platform::Log("No image");
    std::vector<PosterWait> released;
    {
      // The lock is held just for the swap, so the file copies below do not block other users of
      // the lists.
      std::lock_guard lock(self->listsMutex_);
      released.swap(self->posterWaits_);
    }
    bool firstTaken = false;
    for (auto& wait : released) {
      const auto& detail = wait.request.details.front();
      if (!imageExists || detail->filePath() != videoPath || detail->imageFile()) continue;
      if (!firstTaken) {
        detail->setImageFile(imagePath);
        firstTaken = true;
        continue;
      }
      // Each further detail gets its own copy, under a name reserved for it.
      const auto copyPath = CT5TranscodeOutput::reserveNumberedNameBesideFile(*imagePath, kDeliveredFilePermissions);
      if (!copyPath) {
        platform::Log("No name could be reserved for another copy of the poster " + *imagePath);
      } else if (platform::CopyFileIntoPlace(*imagePath, *copyPath, kDeliveredFilePermissions)) {
        detail->setImageFile(copyPath);
      } else {
        // The reservation has to go when the copy fails, or it would stay behind under a name that
        // no detail refers to. The detail goes on without a poster.
        unlink(copyPath->c_str());
      }
    }
    // Each released list goes on as it came: its group, its discovery type
    // and its presets, now without waiting for a poster.
    for (auto& wait : released) {
      wait.request.allowNilQueueImage = true;
      self->configurationQueue_->async(
          [self, request = std::move(wait.request)]() mutable { self->intake(std::move(request)); });
    }
  });
}

// Queues one copy of the item for each preset that is not null: three presets, one of them null,
// give two queue entries. The handler gets false at once, on the caller's thread, when the item is
// refused, and otherwise true later on processingQueue_. True means accepted, not that a copy was
// queued: an empty preset list also ends in true.
void CT5TranscodeManager::addConfiguredTranscodeTaskToProcessingQueue(const CT5RunnableTranscodeRef& item,
                                                                      int64_t discoveryType,
                                                                      CT5TranscodePresetList presets,
                                                                      std::function<void(bool)> completionHandler) {
  // Only the user's own items need this check, and without a preset manager they are refused. A
  // null item passes over it and is refused just below, whatever its type.
  if (discoveryType == kCT5FileDiscoveryTypeUser && item &&
      !(env_.presets && env_.presets->managedPresetsAreFreeOfProblemsForFiles(3, SourcePathsOf(*item)))) {
    if (completionHandler) completionHandler(false);
    return;
  }
  if (!item) {
    if (completionHandler) completionHandler(false);
    return;
  }
  auto self = shared_from_this();
  processingQueue_->async([self, item, discoveryType, presets = std::move(presets), completionHandler] {
    for (const auto& preset : presets) {
      if (!preset) continue;
      // Each preset works on its own copy, so id, preset and status are set there and the caller's
      // item keeps its own.
      auto copy = std::dynamic_pointer_cast<CT5RunnableTranscodeInterface>(item->copy());
      if (!copy) continue;
      // Must come before the observation calls below, which read the id without testing that there
      // is one.
      copy->setTranscodeId(randomTaskId());
      copy->setPresetInterface(CT5TranscodePresetInterface::presetInterfaceWithPreset(preset));
      bool duplicate = false;
      for (const auto& queued : self->queuedTranscodes()) {
        auto wrapper = queued->presetInterface();
        auto other = wrapper ? wrapper->preset() : nullptr;
        if (queued->transcodeId() == copy->transcodeId() && other && other->moniker() == preset->moniker()) {
          duplicate = true;
          break;
        }
      }
      if (duplicate) continue;
      // The communication manager accepts only requests for shared presets;
      // every item it asked for is observed, so its requester hears of it.
      // The entry is made before the item's first status, which it relays.
      if (discoveryType == kCT5FileDiscoveryTypeRequestingApplication) {
        copy->setDiscoveryType(kCT5FileDiscoveryTypeRequestingApplication);
        if (self->env_.communication) {
          std::vector<std::string> paths;
          for (const auto& detail : copy->sourceMediaFileDetails()) paths.push_back(detail->filePath().value_or(""));
          self->env_.communication->makeTranscodeObservationEntryForTranscodeWithId(*copy->transcodeId(), paths,
                                                                                    preset->moniker());
        }
      } else if (discoveryType == kCT5FileDiscoveryTypeUser && self->env_.communication) {
        self->env_.communication->transcodeQueuedForSourcePaths(*copy->transcodeId(), SourcePathsOf(*copy));
      }
      // Ready before it joins the list, because appendToProcessingList looks for the next task
      // straight away.
      copy->updateStatus(kCT5ConversionStatusReady);
      self->appendToProcessingList(copy);
    }
    if (completionHandler) completionHandler(true);
  });
}

// The lock ends before the notification and the search for the next task, so code run by either
// can take listsMutex_ itself. Both happen for each item, so an item queued with three presets
// posts three times.
void CT5TranscodeManager::appendToProcessingList(const CT5RunnableTranscodeRef& item) {
  {
    std::lock_guard lock(listsMutex_);
    queuedTranscodes_.push_back(item);
  }
  ++enqueuedTranscodes_;
  post(kCT5ListCountChangedNotification);
  findNextTaskToProcess();
}

// Treated as the user's own files, so the check for preset problems applies. The presets used are
// those active now, not the ones stored in the entry.
void CT5TranscodeManager::configurationInterfaceIsReadyForProcessing(const CT5TranscodeConfigurationRef& entry) {
  if (!entry) return;
  auto item = entry->transcodeToConfigure();
  if (!item) return;
  auto self = shared_from_this();
  CT5TranscodePresetList presets = env_.presets ? env_.presets->activePresets() : CT5TranscodePresetList{};
  addConfiguredTranscodeTaskToProcessingQueue(item, kCT5FileDiscoveryTypeUser, presets, [self, entry](bool queued) {
    // The entry leaves the list only after its copies were queued. If the item is refused, it
    // stays there and can be submitted again.
    if (queued) self->removeConfigurationInterfaces({entry});
  });
}
