// The communication manager's requests of other applications: shared
// presets, shallow analyses with their time-outs, transcode requests checked,
// analysed and queued, cancels, and the number of transcodes at once.
#include "app/control/CT5AppCommunicationManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>

#include "app/control/CT5AppCommunicationManagerInternal.h"
#include "app/control/CT5Preferences.h"
#include "app/control/CT5TranscodeInterface.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/ipc/proxy.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSNestedRecords.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "utilities/ORVPathText.h"

namespace {

using ct5_communication::Lower;
using ct5_communication::StringFor;

// kMediaFilePathKey is read from a request's groupings and also written into the answer of an
// analysis; kMetadataDictionaryKey is only written, into that same answer.
constexpr const char* kMediaFilePathKey = kCCSMediaFilePathKey;
constexpr const char* kAdditionalAudioFilePathsKey = kCCSAdditionaAudioFilePathsKey;
constexpr const char* kInSecondKey = kCCSInSecondKey;
constexpr const char* kDurationKey = kCCSDurationInSecondsKey;
constexpr const char* kMetadataDictionaryKey = kCCSMetadataDictionaryKey;
// Single-file requests waiting for their queue items, all requesters.
constexpr size_t kMaximumWaitingSingleFileRequests = 256;

// Compares byte by byte through std::tolower, so in the plain C locale letters outside ASCII have
// to match exactly.
bool EqualIgnoringCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// The empty path is ruled out first, since front() may not be called on an empty string.
bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool IsReadablePath(const std::string& path) { return platform::Exists(path) && platform::IsAccessible(path, R_OK); }

// Making a file in a folder takes both write and search permission, hence W_OK with X_OK. stat
// follows links, so a link to a folder counts as that folder.
bool IsWritableFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

platform::Array Strings(const std::vector<std::string>& texts) {
  platform::Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

}  // namespace

// --- requests of other applications ---

bool CT5AppCommunicationManager::connectCommServerToAppWithBroadcastSignature(const std::string& signature) {
  // Tells only whether the name answers at this moment. The proxy is not kept; each later message
  // looks the requester up again.
  return !signature.empty() &&
         platform::ipc::Proxy::lookup(signature, CCSServicesCommClientSideProtocolInternal()) != nullptr;
}

// Starts a discovery for one source file and files the request under that source.
// transcodeQueuedForSourcePaths later ties it to a queue item, and transcodeFinishedWithId answers
// it.
void CT5AppCommunicationManager::invokeEncodedVideoConversionTaskForVuduPreset(const platform::Data& data) {
  auto task = platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSInternalDistributedFileTask>(
      "CCSInternalDistributedFileTask", data);
  if (!task || !task->taskSourceFile() || !env_.formatAnalysis) return;
  requesterIsAsking(task->signatureOfRequestingApp());
  auto self = shared_from_this();
  // The first callback does nothing, because this request waits for its queue item and not for the
  // details of the file.
  env_.formatAnalysis->analyzeFilePathsForHDMediaFiles(
      {*task->taskSourceFile()}, kCT5DiscoveryTypeUser, [](const std::map<std::string, CT5MediaFileDetailRef>&) {},
      [self, task](const std::optional<std::string>& discoveryId) {
        if (!discoveryId) return;
        std::lock_guard lock(self->externalAnalysisMutex_);
        // Kept by discovery id until endDiscovery removes it. The map by source below lives on
        // past that, until the queue item appears.
        self->externalAnalysisRegistry_[*discoveryId] = task;
        if (self->singleFileRequestsBySource_.size() >= kMaximumWaitingSingleFileRequests) {
          platform::Log("Too many single-file requests wait for their items; this one is not followed");
          return;
        }
        self->singleFileRequestsBySource_[*task->taskSourceFile()] = task;
      });
}

void CT5AppCommunicationManager::updateSuggestedNumberOfSimultaneousConversions(uint64_t count) {
  // Held between 1 and 30: 0 is stored as 1, 8 as 8 and 64 as 30. Clamping before the cast also
  // keeps a huge unsigned count from turning negative.
  const uint64_t stored = std::clamp<uint64_t>(count, 1, 30);
  env_.defaults->setInteger(static_cast<int64_t>(stored), kCT5MaximumConcurrentTranscodesKey);
}

// Without a preset store the answer is an empty list, not an error.
std::vector<std::string> CT5AppCommunicationManager::requestSharedPresetTitles() {
  return env_.presets ? env_.presets->requestSharedPresetTitles() : std::vector<std::string>{};
}

int32_t CT5AppCommunicationManager::pidOfDistributedApp() const { return static_cast<int32_t>(::getpid()); }

// Builds the record that follows one analysis from request to answer. Paths come as texts or URLs;
// values of other kinds are passed over, so the list can end up shorter than the request or empty.
CT5AnalysisEntryRef CT5AppCommunicationManager::fileAnalysisDictionaryForFilePaths(
    const platform::Array& paths, const std::optional<std::string>& analysisId,
    const std::optional<std::string>& appSignature) {
  auto entry = std::make_shared<CT5AnalysisEntry>();
  entry->analysisId = analysisId;
  entry->appId = appSignature;
  for (const auto& path : paths) {
    std::string text;
    if (path.isString()) {
      text = path.stringValue();
    } else if (path.isURL()) {
      text = path.urlValue().path();
    } else {
      continue;
    }
    // Never resolved against this application's working folder.
    if (!IsAbsolutePath(text)) {
      platform::Log("A relative path in a request is refused: %s", text.c_str());
      continue;
    }
    // A null detail means not analysed yet. The path is the key, so a file named twice is listed
    // once.
    entry->fileList[text] = nullptr;
  }
  return entry;
}

// Takes an analysis request of another program through its budget. The start given to admitRequest
// may run at once or much later, and it only queues the work, so nothing is analysed on the
// caller's thread.
void CT5AppCommunicationManager::invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(
    const platform::Data& data, int64_t timeout) {
  if (data.empty()) return;
  auto task =
      platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSSInternalDistributedServiceProviderFileAnalysisTask>(
          "CCSSInternalDistributedServiceProviderFileAnalysisTask", data);
  if (!task) return;
  requesterIsAsking(task->signatureOfRequestingApp());
  auto self = shared_from_this();
  // A time-out counts from the request's arrival, also while it waits its turn.
  const auto arrival = std::chrono::steady_clock::now();
  const bool taken =
      admitRequest(task->signatureOfRequestingApp(), [self, task, timeout, arrival](std::shared_ptr<void> budget) {
        self->incomingQueue_->async([self, task, timeout, arrival, budget = std::move(budget)] {
          const auto analysisId = task->taskId();
          auto entry = self->fileAnalysisDictionaryForFilePaths(
              Strings(task->filePathsToAnalyze().value_or(std::vector<std::string>{})), analysisId,
              task->signatureOfRequestingApp());
          // The entry now holds the place in the budget, which analysisForTaskRegistryDidComplete
          // gives back.
          entry->budget = budget;
          // A time-out of 600 or more sets no timer. Neither does a request without an id, as the
          // timer finds its analysis by that id.
          if (timeout < 600 && analysisId) {
            {
              std::lock_guard lock(self->formatAnalysisMutex_);
              // Listed before the timer is set and before a discovery exists, so a time-out that
              // strikes while the analysis is still starting finds the entry.
              self->shallowAnalyses_[*analysisId] = entry;
            }
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - arrival).count();
            // The time spent waiting is taken off: a time-out of 30 after 12 seconds in the queue
            // leaves 18, after 40 seconds it leaves 0 and fires at once. A negative time-out
            // counts as 0.
            self->timeoutQueue_->after(std::max(0.0, static_cast<double>(std::max<int64_t>(timeout, 0)) - waited),
                                       [self, id = *analysisId] { self->fileAnalysisTaskDidTimeOut(id); });
          }
          self->analyzeFileAnalysisRegistryEntry(entry);
        });
      });
  if (!taken) {
    // Not the two empty sets of an analysis that found nothing.
    informApplicationWithSignature(task->signatureOfRequestingApp(),
                                   CCSFileAnalysisEndReport{task->taskId(), std::nullopt, std::nullopt});
  }
}

// Answers an analysis with what is known so far. If it has already been answered it is in neither
// map, and nothing happens.
void CT5AppCommunicationManager::fileAnalysisTaskDidTimeOut(const std::string& analysisId) {
  CT5AnalysisEntryRef entry;
  std::optional<std::string> discoveryId;
  {
    std::lock_guard lock(formatAnalysisMutex_);
    auto found = shallowAnalyses_.find(analysisId);
    if (found != shallowAnalyses_.end()) {
      entry = found->second;
      shallowAnalyses_.erase(found);
    }
    // This registry is keyed by discovery id, so the analysis id has to be searched for. Taking
    // the entry out here means that a later endDiscovery no longer finds it; the key is kept to
    // stop the walk.
    for (auto it = externalFormatAnalysisRegistry_.begin(); it != externalFormatAnalysisRegistry_.end(); ++it) {
      if (it->second->analysisId == analysisId) {
        entry = it->second;
        discoveryId = it->first;
        externalFormatAnalysisRegistry_.erase(it);
        break;
      }
    }
  }
  if (entry) {
    // The files the discovery has not reached by now are not known to hold
    // no media: they are left out of the answer, never listed as non-media.
    {
      std::lock_guard lock(entry->mutex);
      // Has to be set before the completion below, which copies the flag and then treats the entry
      // as closed.
      if (!entry->completed) entry->unanalysedPathsAreUnknown = true;
    }
    platform::Log("The analysis %s ran out of time; what it had not reached is left out of its answer",
                  analysisId.c_str());
    // Called after formatAnalysisMutex_ is released, because the completion locks it again to take
    // the entry off shallowAnalyses_.
    analysisForTaskRegistryDidComplete(entry);
  }
  // Nobody waits for the rest of that walk.
  if (discoveryId) stopMetadataServiceOfDiscovery(*discoveryId);
}

// Ends the service that walks for a discovery nobody waits for any more, provided this discovery
// is all it has to do. Open posters or a second discovery keep it running.
void CT5AppCommunicationManager::stopMetadataServiceOfDiscovery(const std::string& discoveryId) {
  std::optional<pid_t> toStop;
  {
    std::lock_guard lock(metadataMutex_);
    for (const auto& [pid, service] : metadataServices_) {
      if (!service.openDiscoveries.count(discoveryId)) continue;
      // A service that works for someone else as well goes on. It stays
      // listed: the watchdog then ends its discovery as for any service that
      // went away.
      if (service.openDiscoveries.size() == 1 && service.pendingPosters.empty()) toStop = pid;
      break;
    }
  }
  if (!toStop || !metadataLauncher_.isRunning(*toStop)) return;
  {
    std::lock_guard lock(metadataMutex_);
    // Noted before the service is ended, so the mark is already there when its disappearance is
    // noticed.
    stoppedDiscoveries_.insert(discoveryId);
  }
  platform::Log("The metadata service of an answered analysis is stopped: %s", discoveryId.c_str());
  // No slot is handed over here: the service stays listed in metadataServices_ and its slot with
  // it.
  endMetadataService(toStop);
}

// Puts a transcode request through the same budget as analyses, so both kinds count against one
// limit per requester. The checks follow on the incoming queue, once the request has its place.
void CT5AppCommunicationManager::invokeEncodedDistributedServiceProviderTask(const platform::Data& data) {
  if (data.empty()) return;
  auto task = platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSInternalDistributedServiceProviderTranscodeTask>(
      "CCSInternalDistributedServiceProviderTranscodeTask", data);
  if (!task) return;
  requesterIsAsking(task->signatureOfRequestingApp());
  auto self = shared_from_this();
  const bool taken = admitRequest(task->signatureOfRequestingApp(), [self, task](std::shared_ptr<void> budget) {
    self->incomingQueue_->async([self, task, budget = std::move(budget)] { self->takeTranscodeRequest(task, budget); });
  });
  if (!taken && task->taskId()) {
    const auto signature = task->signatureOfRequestingApp();
    // A status of its own sets a request turned away for lack of room apart from one refused for
    // its content, which is reported as failed. Without a task id there is nothing the requester
    // could match a report to.
    informApplicationWithSignature(signature, CCSTranscodeStatusReport{*task->taskId(), kCT5RequestNotTakenStatus});
    informApplicationWithSignature(signature,
                                   CCSTaskEndWithOutputPathsReport{*task->taskId(), kCT5RequestNotTakenStatus, {}});
  }
}

// Checks a request completely before it stores or queues anything, so a refusal leaves nothing to
// undo. On a refusal no entry takes the budget share, and it is given back when the queued block
// that holds it is gone.
void CT5AppCommunicationManager::takeTranscodeRequest(
    const std::shared_ptr<CCSInternalDistributedServiceProviderTranscodeTask>& task,
    const std::shared_ptr<void>& budget) {
  const std::string title = task->presetTitle().value_or("");
  const auto signature = task->signatureOfRequestingApp();
  // A preset that is not offered to other programs is, for them, no preset.
  auto preset = preparedPresetWithTitle(title, task->outputDirectories().value_or(std::vector<std::string>{}));
  if (!preset) {
    // This report names the preset title and not the task, so it goes out even for a request
    // without an id.
    informApplicationWithSignature(signature, CCSPresetDoesNotExistReport{title});
    return;
  }
  // Captures by reference, which holds because it is used only while this call runs.
  const auto refuse = [&](const std::string& reason) { refuseTranscodeRequest(signature, task->taskId(), reason); };
  // What another program names as a folder or a file name is checked
  // before anything is queued.
  const auto outputs = task->outputDirectories();
  // One unusable folder refuses the whole request, so no transcode is made for just some of the
  // places asked for.
  if (outputs) {
    for (const auto& folder : *outputs) {
      if (!IsAbsolutePath(folder) || !IsWritableFolder(folder)) {
        refuse("the output folder " + folder + " is not an absolute path to a folder this user can write to");
        return;
      }
    }
  }
  // An empty list counts like a missing one: the preset's own active output paths then have to
  // serve.
  if ((!outputs || outputs->empty()) && preset->activeOutputPaths().empty()) {
    refuse("it names no output folder and the preset has none");
    return;
  }
  const auto preferred = task->preferredFileName();
  if (preferred && !ORVPathText::IsSafeFileName(*preferred)) {
    refuse("the preferred file name is not a plain file name");
    return;
  }
  const auto groupings = task->mediaFileGroupings().value_or(std::vector<platform::Dictionary>{});
  platform::Array groupValues;
  platform::Array paths;
  for (const auto& grouping : groupings) {
    // Each grouping is kept, also one without a path, which is skipped here and again when the
    // analysis is complete. Only the paths collected below are analysed.
    groupValues.emplace_back(grouping);
    const auto path = StringFor(grouping, kMediaFilePathKey);
    if (!path) continue;
    // Paths of another program are never resolved against this one's
    // working folder, and a source must be there for this user to read.
    if (!IsAbsolutePath(*path) || !IsReadablePath(*path)) {
      refuse("the source " + *path + " is not an absolute path to a file this user can read");
      return;
    }
    paths.emplace_back(*path);
  }
  if (paths.empty()) {
    refuse("it names no source file");
    return;
  }
  // One grouping gives relationship 0, any other number gives 2. On completion, 0 makes a watch
  // item for each file, while 2 makes a single watch item that names all the files, so three
  // groupings lead to one item with three paths.
  platform::Dictionary transcode{{kCT5AppIdKey, signature ? platform::Value(*signature) : platform::Value()},
                                 // The preset's own moniker, so that its queue items, which
                                 // carry it, find their watch items.
                                 {kCT5PresetKey, platform::Value(preset->moniker())},
                                 {kCT5GroupDictionariesKey, platform::Value(groupValues)},
                                 {kCT5GroupRelationshipKey, platform::Value(int64_t{groupings.size() == 1 ? 0 : 2})}};
  if (outputs) transcode.set(kCT5OutputPathsKey, platform::Value(Strings(*outputs)));
  if (preferred) transcode.set(kCT5PreferredFileNameKey, platform::Value(*preferred));
  if (auto id = task->taskId()) transcode.set(kCT5AnalysisIdKey, platform::Value(*id));
  // The entry carries this application's own signature, so its completion sends no analysis
  // report. The real requester and its task id travel in the transcode dictionary.
  auto entry = fileAnalysisDictionaryForFilePaths(paths, "FileAnalysisId-" + platform::CurrentReferenceSecondsText(),
                                                  broadcastSignature());
  entry->values.set(kCT5TranscodeDictionaryKey, platform::Value(std::move(transcode)));
  entry->budget = budget;
  analyzeFileAnalysisRegistryEntry(entry);
}

// Starts the discovery for an entry and makes sure that the entry is completed even when no
// discovery comes of it. Where a discovery does start, its end or a time-out completes the entry.
void CT5AppCommunicationManager::analyzeFileAnalysisRegistryEntry(const CT5AnalysisEntryRef& entry) {
  if (!entry) return;
  auto self = shared_from_this();
  activityQueue_->async([self, entry] {
    std::vector<std::string> paths;
    {
      // The paths are copied under the lock, so the analysis is called without holding it; its
      // callbacks lock the entry themselves.
      std::lock_guard lock(entry->mutex);
      for (const auto& [path, detail] : entry->fileList) paths.push_back(path);
    }
    if (!self->env_.formatAnalysis) {
      self->analysisForTaskRegistryDidComplete(entry);
      return;
    }
    // Two signals to wait for: the details already known, and the answer whether a discovery has
    // begun.
    auto hooks = std::make_shared<std::array<std::shared_ptr<platform::CallbackAnswer<>>, 2>>();
    for (auto& hook : *hooks) hook = platform::CallbackAnswer<>::create();
    auto started = std::make_shared<std::atomic<bool>>(false);
    self->env_.formatAnalysis->analyzeFilePathsForHDMediaFiles(
        paths, kCT5DiscoveryTypeOtherApplication,
        [entry, knownArrived = (*hooks)[0]->reply()](const std::map<std::string, CT5MediaFileDetailRef>& known) {
          {
            std::lock_guard lock(entry->mutex);
            for (const auto& [path, detail] : known) {
              auto slot = entry->fileList.find(path);
              // Only files the request named are filled in; a detail for another path is ignored.
              if (slot != entry->fileList.end()) slot->second = detail;
            }
          }
          knownArrived();
        },
        [self, entry, idArrived = (*hooks)[1]->reply(), started](const std::optional<std::string>& discoveryId) {
          if (discoveryId) {
            std::lock_guard lock(self->formatAnalysisMutex_);
            self->externalFormatAnalysisRegistry_[*discoveryId] = entry;
            // Set before idArrived is called. The waiting block reads it as soon as it wakes and
            // would otherwise complete an entry whose discovery is just beginning.
            started->store(true);
          }
          // Signalled without a discovery id too. started then stays false, and the entry is
          // completed with the details that were already known.
          idArrived();
        });
    // Both hooks, within a time limit: each waits out what is left of it.
    // The wait lasts as long as a metadata service takes to register, so it
    // runs beside the activity queue, which goes on with the next request.
    platform::DispatchQueue::global()->async([self, entry, hooks, started] {
      // One deadline serves both hooks. With a limit of 10 seconds, a first hook that takes 4
      // leaves 6 for the second.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::duration<double>(self->env_.hookWaitSeconds);
      for (const auto& hook : *hooks) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (!hook->wait(std::max(0.0, left))) {
          platform::Log("The analysis of a request did not start in time");
          break;
        }
      }
      // No discovery will end this entry, so it is completed here. Should an id still arrive
      // later, the completed flag makes the second completion do nothing.
      if (!started->load())
        self->activityQueue_->async([self, entry] { self->analysisForTaskRegistryDidComplete(entry); });
    });
  });
}

// Closes an entry once: answers an analysis request of another program, or carries a transcode
// request on to the queue. It must be called without the entry's mutex or formatAnalysisMutex_
// held, as it takes both.
void CT5AppCommunicationManager::analysisForTaskRegistryDidComplete(const CT5AnalysisEntryRef& entry) {
  if (!entry) return;
  std::map<std::string, CT5MediaFileDetailRef> fileList;
  bool unanalysedAreUnknown = false;
  std::optional<std::string> analysisId;
  std::optional<std::string> appId;
  std::optional<platform::Dictionary> transcode;
  {
    std::lock_guard lock(entry->mutex);
    // The end of a discovery, a time-out and a failed start can all arrive for one entry; the
    // first one wins.
    if (entry->completed) return;
    entry->completed = true;
    // Given back now and not when the entry dies, since callbacks may still hold the entry. This
    // can let the next waiting request start.
    entry->budget.reset();
    // Everything needed is copied out, so the file checks and messages below run without the lock.
    fileList = entry->fileList;
    unanalysedAreUnknown = entry->unanalysedPathsAreUnknown;
    analysisId = entry->analysisId;
    appId = entry->appId;
    if (const platform::Dictionary* stored = entry->values.dictionaryForKey(kCT5TranscodeDictionaryKey)) {
      transcode = *stored;
    }
  }
  if (analysisId) {
    std::lock_guard lock(formatAnalysisMutex_);
    auto found = shallowAnalyses_.find(*analysisId);
    // The entry itself is compared, not just its id: a newer request with the same analysis id may
    // have taken the place and must keep it for its time-out.
    if (found != shallowAnalyses_.end() && found->second == entry) shallowAnalyses_.erase(found);
  }

  // True only for requests made for another program's analysis. An entry made for a transcode
  // carries this application's signature and goes straight on to the part below.
  if (appId && *appId != broadcastSignature()) {
    platform::Array media;
    platform::Array nonMedia;
    for (const auto& [path, detail] : fileList) {
      // Only what the user may read is described to another program.
      if (!IsReadablePath(path)) continue;
      if (!detail) {
        // A file the services never reached is neither media nor not.
        if (!unanalysedAreUnknown) nonMedia.emplace_back(platform::URL::fileURLWithPath(path));
        continue;
      }
      platform::Dictionary described{{kMediaFilePathKey, platform::Value(path)}};
      // Metadata is added only where there is some; a media file without it is still listed by its
      // path.
      if (auto metadata = detail->metadata()) described.set(kMetadataDictionaryKey, platform::Value(*metadata));
      media.emplace_back(std::move(described));
    }
    // Two sets are sent even if both are empty, which tells an analysis that found nothing from
    // one that was not taken, whose sets are missing.
    informApplicationWithSignature(appId, CCSFileAnalysisEndReport{analysisId, std::move(media), std::move(nonMedia)});
    // The posters made for the answer are of no further use: only the
    // metadata travels to the other program.
    if (!transcode && env_.formatAnalysis) {
      CT5MediaFileDetailList details;
      for (const auto& [path, detail] : fileList)
        if (detail) details.push_back(detail);
      env_.formatAnalysis->removePostersOfAnsweredDetails(details);
    }
  }

  if (!transcode) return;
  const auto* groups = transcode->arrayForKey(kCT5GroupDictionariesKey);
  if (!groups || groups->empty()) return;
  const int64_t relationship = transcode->integerForKey(kCT5GroupRelationshipKey, 0);
  CT5MediaFileDetailList details;
  for (const auto& value : *groups) {
    if (!value.isDictionary()) continue;
    const auto& grouping = value.dictionaryValue();
    const auto path = StringFor(grouping, kMediaFilePathKey);
    if (!path) continue;
    auto found = fileList.find(*path);
    // Sources without a detail are dropped and the request goes on with the others; it is refused
    // only when none is left.
    if (found == fileList.end() || !found->second) continue;
    auto detail = found->second;
    if (auto information = detail->additionalInformation()) {
      // Only values the grouping has are set, so a missing one leaves what the detail already
      // holds.
      if (const auto* in = grouping.find(kInSecondKey)) information->set(kInSecondKey, *in);
      if (const auto* duration = grouping.find(kDurationKey)) information->set(kDurationKey, *duration);
    }
    const auto* audio = grouping.arrayForKey(kAdditionalAudioFilePathsKey);
    if (audio && !audio->empty()) {
      // Starts from the audio files the detail already lists, so the request adds to them and does
      // not replace them.
      platform::Array list = detail->externalAudioDictionaries().value_or(platform::Array{});
      for (const auto& item : *audio) {
        if (!item.isString() || !IsAbsolutePath(item.stringValue()) || !platform::IsRegularFile(item.stringValue()))
          continue;
        // The comparison ignores case and also sees files added in this loop, so "/a/Mix.wav"
        // followed by "/a/mix.wav" is listed once.
        const bool listed = std::any_of(list.begin(), list.end(), [&](const platform::Value& existing) {
          return existing.isDictionary() &&
                 EqualIgnoringCase(existing.dictionaryValue().stringForKey("path"), item.stringValue());
        });
        if (!listed) list.emplace_back(platform::Dictionary{{"path", item}, {"active", platform::Value(true)}});
      }
      detail->setExternalAudioDictionaries(list);
    }
    details.push_back(detail);
  }
  if (details.empty()) {
    // The requester is read from the transcode dictionary, because the entry's own application id
    // is this application's.
    refuseTranscodeRequest(StringFor(*transcode, kCT5AppIdKey), StringFor(*transcode, kCT5AnalysisIdKey),
                           "none of its sources is a media file this application can read");
    return;
  }

  platform::Dictionary base;
  for (const char* key :
       {kCT5PresetKey, kCT5AppIdKey, kCT5PreferredFileNameKey, kCT5OutputPathsKey, kCT5AnalysisIdKey}) {
    // A request without a signature stored a null there; leaving nulls out means the watch item
    // has no such key at all.
    if (const auto* value = transcode->find(key); value && !value->isNull()) base.set(key, *value);
  }
  std::vector<platform::Dictionary> watchItems;
  // The shape has to match the queue items to come, since
  // makeTranscodeObservationEntryForTranscodeWithId compares the number of files: one item for all
  // files together, or one for each file.
  if (relationship != 0) {
    platform::Array all;
    for (const auto& detail : details) all.emplace_back(detail->filePath().value_or(""));
    platform::Dictionary item = base;
    item.set(kCT5WatchMediaFilePathKey, platform::Value(all));
    watchItems.push_back(std::move(item));
  } else {
    for (const auto& detail : details) {
      platform::Dictionary item = base;
      item.set(kCT5WatchMediaFilePathKey,
               platform::Value(platform::Array{platform::Value(detail->filePath().value_or(""))}));
      watchItems.push_back(std::move(item));
    }
  }
  const std::string title = transcode->stringForKey(kCT5PresetKey);
  std::vector<std::string> outputFolders;
  if (const platform::Array* folders = transcode->arrayForKey(kCT5OutputPathsKey)) {
    for (const auto& folder : *folders) {
      if (folder.isString()) outputFolders.push_back(folder.stringValue());
    }
  }
  // Looked up a second time because the analysis took a while and the preset may have gone or
  // stopped being shared since the request was accepted.
  auto preset = preparedPresetWithTitle(title, outputFolders);
  if (!preset) {
    refuseTranscodeRequest(StringFor(*transcode, kCT5AppIdKey), StringFor(*transcode, kCT5AnalysisIdKey),
                           "its preset " + title + " is no longer shared");
    return;
  }
  {
    // The watch items have to be in place before the queue gets the files: a queue item looks for
    // its watch item when its observation entry is made, and without one its requester would hear
    // nothing of it. The lock is released before the queue is called.
    std::lock_guard lock(watchItemsMutex_);
    itemsThatWillBeWatched_.insert(itemsThatWillBeWatched_.end(), watchItems.begin(), watchItems.end());
  }
  if (env_.transcodeQueue) {
    env_.transcodeQueue->receiveListOfMediaFileDetailsWithPresets(details, relationship,
                                                                  kCT5DiscoveryTypeOtherApplication, false, {preset});
  }
}

// Null for an unknown title as well as for a preset that is not shared, so another program cannot
// tell the two apart.
CT5TranscodePresetRef CT5AppCommunicationManager::preparedPresetWithTitle(
    const std::string& title, const std::vector<std::string>& /*forDistriubtedConversionWithOutputFolderPaths*/) {
  auto preset = env_.presets ? env_.presets->presetWithTitle(title) : nullptr;
  return preset && preset->sharePreset() ? preset : nullptr;
}

// Logs the reason here and sends the requester only the failed status and the end. Without a task
// id the log is all there is, as the reports could not be matched to a request.
void CT5AppCommunicationManager::refuseTranscodeRequest(const std::optional<std::string>& signature,
                                                        const std::optional<std::string>& taskId,
                                                        const std::string& reason) {
  platform::Log("Transcode request refused: %s", reason.c_str());
  if (!taskId) return;
  // Failed, and an end without output, as a transcode that failed would say.
  informApplicationWithSignature(signature, CCSTranscodeStatusReport{*taskId, kCCSConversionStatusFailed});
  informApplicationWithSignature(signature, CCSTaskEndWithOutputPathsReport{*taskId, kCCSConversionStatusFailed, {}});
}

// Accepts either the id a transcode runs under or the id its requester gave it, and cancels the
// queue item that belongs to it. An id that matches no entry is ignored.
void CT5AppCommunicationManager::canacelTranscodeTaskWithId(const std::string& taskId) {
  if (taskId.empty()) return;
  auto self = shared_from_this();
  activityQueue_->async([self, taskId] {
    std::optional<std::string> transcodeId;
    {
      std::lock_guard lock(self->observationMutex_);
      auto found = self->externalTranscodeObservationRegistry_.find(taskId);
      if (found == self->externalTranscodeObservationRegistry_.end()) {
        // The requester's own id is not a key of the registry, so the entries are searched for it
        // when the direct look-up fails.
        found = std::find_if(self->externalTranscodeObservationRegistry_.begin(),
                             self->externalTranscodeObservationRegistry_.end(),
                             [&](const auto& item) { return StringFor(item.second, kCT5AnalysisIdKey) == taskId; });
      }
      if (found != self->externalTranscodeObservationRegistry_.end())
        transcodeId = StringFor(found->second, kCT5TranscodeIdKey);
    }
    // The observation lock is released by now, so whatever the cancel sets off can take it.
    if (transcodeId && self->env_.transcodeQueue) self->env_.transcodeQueue->cancelTranscodeWithId(*transcodeId);
  });
}
