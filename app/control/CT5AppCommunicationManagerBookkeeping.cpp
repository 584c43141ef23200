// The communication manager's bookkeeping of requested transcodes: watch
// items, observation entries and status relays tie a request to its queue
// items; messages to requesters and each requester's budget of requests.
#include "app/control/CT5AppCommunicationManager.h"

#include <algorithm>

#include "app/control/CT5AppCommunicationManagerInternal.h"
#include "platform/foundation/log.h"
#include "platform/ipc/proxy.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"

namespace {

using ct5_communication::kNoProcessId;
using ct5_communication::Lower;
using ct5_communication::StringFor;

// How long an observation entry outlives the end of its transcode, so that
// status changes that follow the end still find it.
constexpr double kEndedObservationLifetimeSeconds = 10;

// Sends one message to a requester. false when no connection answers the
// name; a message the connection refuses or cannot carry is logged.
bool SendToRequester(const std::string& signature, const std::string& selector, const platform::Array& arguments) {
  auto proxy = platform::ipc::Proxy::lookup(signature, CCSServicesCommClientSideProtocolInternal());
  if (!proxy) return false;
  std::shared_ptr<platform::Error> error;
  proxy->call(selector, arguments, &error);
  // A message that fails after the look-up still returns true: the requester answered its name, so
  // sendToRequester does not put it among the dropped ones.
  if (error) {
    platform::Log("Could not send %s to %s: %s", selector.c_str(), signature.c_str(),
                  error->localizedDescription().c_str());
  }
  return true;
}

}  // namespace

// --- bookkeeping of requested transcodes ---

void CT5AppCommunicationManager::transcodingAboutToBeginForTranscodeGUIItemWithId(const std::string& transcodeId,
                                                                                  const std::string& taskId) {
  if (!taskId.empty()) {
    std::lock_guard lock(sentTasksMutex_);
    // Stored in lower case, so a look-up in sentTaskIds_ must lower its id too. The id is noted
    // even when no transcode id came with it.
    sentTaskIds_.insert(Lower(taskId));
  }
  if (transcodeId.empty() || taskId.empty()) return;
  {
    // From here on the transcode is known by its task id. A single-file request is moved from the
    // queue item's id to that id, because transcodeFinishedWithId looks it up by task id alone.
    std::lock_guard lock(externalAnalysisMutex_);
    auto single = singleFileRequestsByItem_.find(transcodeId);
    if (single != singleFileRequestsByItem_.end()) {
      auto request = std::move(single->second);
      singleFileRequestsByItem_.erase(single);
      singleFileRequestsByItem_[taskId] = std::move(request);
    }
  }
  std::lock_guard lock(observationMutex_);
  auto found = externalTranscodeObservationRegistry_.find(transcodeId);
  if (found == externalTranscodeObservationRegistry_.end()) return;
  // Moved out before the erase, which destroys the stored entry and leaves the iterator unusable.
  platform::Dictionary entry = std::move(found->second);
  externalTranscodeObservationRegistry_.erase(found);
  // The old key stays inside the entry. An entry under "T1" that begins as task "J9" is then found
  // under "J9" and holds "T1", which is how relayStatus still finds it by transcode id and how a
  // cancel gets from the task back to the queue item.
  entry.set(kCT5TranscodeIdKey, platform::Value(transcodeId));
  externalTranscodeObservationRegistry_[taskId] = std::move(entry);
}

// Turns a watch item into the observation entry of a queue item. The first watch item with the
// same preset and the same files is taken and removed, so two equal requests each get an entry of
// their own.
void CT5AppCommunicationManager::makeTranscodeObservationEntryForTranscodeWithId(
    const std::string& transcodeId, const std::vector<std::string>& sourcePaths, const std::string& titleOfPreset) {
  std::optional<platform::Dictionary> chosen;
  {
    std::lock_guard lock(watchItemsMutex_);
    for (auto it = itemsThatWillBeWatched_.begin(); it != itemsThatWillBeWatched_.end(); ++it) {
      if (StringFor(*it, kCT5PresetKey) != titleOfPreset) continue;
      const auto* paths = it->arrayForKey(kCT5WatchMediaFilePathKey);
      // The order of the files does not matter, their number does: a watch item for [b, a] fits
      // the sources [a, b], one for [a] alone does not.
      if (!paths || paths->size() != sourcePaths.size()) continue;
      const bool allAmong = std::all_of(paths->begin(), paths->end(), [&](const platform::Value& path) {
        return path.isString() &&
               std::find(sourcePaths.begin(), sourcePaths.end(), path.stringValue()) != sourcePaths.end();
      });
      if (!allAmong) continue;
      chosen = *it;
      itemsThatWillBeWatched_.erase(it);
      break;
    }
  }
  if (!chosen) return;
  // The watch items' lock is released by now, so the two mutexes are not held together. An entry
  // already stored under this id is replaced.
  std::lock_guard lock(observationMutex_);
  externalTranscodeObservationRegistry_[transcodeId] = std::move(*chosen);
}

void CT5AppCommunicationManager::transcodeQueuedForSourcePaths(const std::string& transcodeId,
                                                               const std::vector<std::string>& sourcePaths) {
  // Ties a waiting single-file request to the queue item made for its source. Leaving
  // singleFileRequestsBySource_ also frees a place under the limit on waiting requests, which
  // counts that map only.
  std::lock_guard lock(externalAnalysisMutex_);
  for (const auto& path : sourcePaths) {
    auto found = singleFileRequestsBySource_.find(path);
    if (found == singleFileRequestsBySource_.end()) continue;
    // The request's first item answers it; the file's other items are the user's.
    singleFileRequestsByItem_[transcodeId] = std::move(found->second);
    singleFileRequestsBySource_.erase(found);
    return;
  }
}

// The key is the queue item's id until the transcode begins and the task id afterwards. The caller
// gets a shared reference, so the request outlives its removal from the map; null means that no
// single-file request belongs to the id.
std::shared_ptr<CCSInternalDistributedTask> CT5AppCommunicationManager::singleFileRequestForTask(
    const std::string& taskId) {
  std::lock_guard lock(externalAnalysisMutex_);
  auto found = singleFileRequestsByItem_.find(taskId);
  return found == singleFileRequestsByItem_.end() ? nullptr : found->second;
}

std::optional<std::vector<std::string>> CT5AppCommunicationManager::outputPathsForTranscodeWithId(
    const std::string& transcodeId) {
  const auto entry = observationEntryForKey(transcodeId);
  // The list points into the local copy of the entry, which therefore has to live until the loop
  // is done. No entry or no list gives nullopt, a list without any text gives an empty vector.
  const platform::Array* list = entry ? entry->arrayForKey(kCT5OutputPathsKey) : nullptr;
  if (!list) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& item : *list)
    if (item.isString()) paths.push_back(item.stringValue());
  return paths;
}

// Reports an end to two kinds of requester, one after the other: the single-file request tied to
// the task, then the program whose transcode is observed. Having no single-file request does not
// stop the second part.
void CT5AppCommunicationManager::transcodeFinishedWithId(const std::string& taskId, int64_t status,
                                                         const std::vector<std::string>& outputFilePaths) {
  if (auto request = singleFileRequestForTask(taskId)) {
    {
      std::lock_guard lock(externalAnalysisMutex_);
      // Removed before the messages go out, so a later end with the same id finds no request and
      // sends nothing more.
      singleFileRequestsByItem_.erase(taskId);
    }
    const auto signature = request->signatureOfRequestingApp();
    const std::string requestId = request->taskId().value_or("");
    if (status == kCCSConversionStatusCompleted)
      informApplicationWithSignature(signature, CCSCompletionPercentageReport{requestId, 1.0});
    informApplicationWithSignature(
        signature, CCSTaskWithIdEndReport{
                       requestId, status,
                       outputFilePaths.empty() ? std::nullopt : std::optional<std::string>(outputFilePaths.front()),
                       kNoProcessId});
  }
  std::optional<platform::Dictionary> entry;
  {
    // Look-up, check and copy happen under one lock, so of two ends arriving together only one
    // gets past the insert into endedObservations_.
    std::lock_guard lock(observationMutex_);
    auto found = externalTranscodeObservationRegistry_.find(taskId);
    if (found == externalTranscodeObservationRegistry_.end()) return;
    // A transcode ends once for its requester.
    if (!endedObservations_.insert(taskId).second) return;
    entry = found->second;
  }
  auto self = shared_from_this();
  std::weak_ptr<CT5AppCommunicationManager> weak = self;
  // Entry and end mark go together, which leaves the id free for use again. The weak pointer keeps
  // a pending timer from holding the manager alive.
  timeoutQueue_->after(kEndedObservationLifetimeSeconds, [weak, taskId] {
    auto owner = weak.lock();
    if (!owner) return;
    std::lock_guard lock(owner->observationMutex_);
    owner->externalTranscodeObservationRegistry_.erase(taskId);
    owner->endedObservations_.erase(taskId);
  });
  // Works on its own copy of the entry, so it does not matter whether the timer has removed the
  // stored one by the time this runs.
  activityQueue_->async([self, entry = *entry, status, outputFilePaths] {
    const auto appId = StringFor(entry, kCT5AppIdKey);
    const auto analysisId = StringFor(entry, kCT5AnalysisIdKey);
    if (!appId || !analysisId) return;
    // A successful end is preceded by 1.0.
    if (status == kCCSConversionStatusCompleted)
      self->informApplicationWithSignature(appId, CCSCompletionPercentageReport{*analysisId, 1.0});
    // No outputs travel as nil.
    self->informApplicationWithSignature(
        appId, CCSTaskEndWithOutputPathsReport{
                   *analysisId, status,
                   outputFilePaths.empty() ? std::nullopt : std::optional<std::vector<std::string>>(outputFilePaths)});
  });
}

// Passes a status change of a queue item on to the program that asked for it. A change without an
// integer status or without a transcode id is ignored, as is one whose item has no observation
// entry.
void CT5AppCommunicationManager::relayStatus(const platform::Dictionary& change) {
  const auto* status = change.find("status");
  const auto transcodeId = StringFor(change, kCT5TranscodeIdKey);
  if (!status || !status->isInteger() || !transcodeId) return;
  auto self = shared_from_this();
  activityQueue_->async([self, value = status->integerValue(), transcodeId = *transcodeId] {
    std::optional<platform::Dictionary> entry;
    bool neverStarted = false;
    {
      std::lock_guard lock(self->observationMutex_);
      auto& registry = self->externalTranscodeObservationRegistry_;
      // An entry still under the transcode id has not begun. One that has begun is keyed by its
      // task id and is found through the transcode id stored in it.
      auto found = registry.find(transcodeId);
      if (found == registry.end()) {
        found = std::find_if(registry.begin(), registry.end(), [&](const auto& item) {
          return StringFor(item.second, kCT5TranscodeIdKey) == transcodeId;
        });
      }
      // Copy and neverStarted are both taken before the erase below, which may destroy the entry
      // that found points to.
      if (found != registry.end()) entry = found->second;
      neverStarted = found != registry.end() && found->first == transcodeId;
      // This removes only an entry that never began. One already moved to its task id is not
      // touched and stays until the timer of transcodeFinishedWithId takes it out.
      if (value == 3 || value == 4 || value == 5) registry.erase(transcodeId);
    }
    if (!entry) return;
    const auto analysisId = StringFor(*entry, kCT5AnalysisIdKey);
    if (!analysisId) return;
    const auto appId = StringFor(*entry, kCT5AppIdKey);
    self->informApplicationWithSignature(appId, CCSTranscodeStatusReport{*analysisId, value});
    // A transcode that ends before it started (its service could not be
    // reached, it was cancelled while waiting) has no end report of its own.
    if (neverStarted && (value == 3 || value == 4)) {
      // Sent after the status and without output paths. A transcode that had begun gets its end
      // from transcodeFinishedWithId instead, so the requester does not hear of it twice.
      self->informApplicationWithSignature(appId, CCSTaskEndWithOutputPathsReport{*analysisId, value, {}});
    }
  });
}

// Hands out a copy made under the lock, so the caller can walk it while queue items go on taking
// watch items away.
std::vector<platform::Dictionary> CT5AppCommunicationManager::itemsThatWillBeWatched() const {
  std::lock_guard lock(watchItemsMutex_);
  return itemsThatWillBeWatched_;
}

// The entry is copied under the lock. Changing the result does not change the registry.
std::optional<platform::Dictionary> CT5AppCommunicationManager::observationEntryForKey(const std::string& key) const {
  std::lock_guard lock(observationMutex_);
  auto found = externalTranscodeObservationRegistry_.find(key);
  if (found == externalTranscodeObservationRegistry_.end()) return std::nullopt;
  return found->second;
}

// --- messages to requesters and their budgets ---

void CT5AppCommunicationManager::informApplicationWithSignature(const std::optional<std::string>& signature,
                                                                const std::string& selector,
                                                                platform::Array arguments) {
  // A request that named no requester has nobody to tell, so callers may pass its signature on
  // unchecked.
  if (!signature || signature->empty()) return;
  // Never from the main queue: a requester that has stopped reading would
  // hold it for the whole look-up.
  auto self = shared_from_this();
  activityQueue_->async([self, signature = *signature, selector, arguments = std::move(arguments)] {
    self->sendToRequester(signature, selector, arguments);
  });
}

void CT5AppCommunicationManager::sendToRequester(const std::string& signature, const std::string& selector,
                                                 const platform::Array& arguments) {
  {
    // The lock covers only the check. Held through the look-up, it would keep admitRequest and
    // requesterIsAsking waiting for a silent requester.
    std::lock_guard lock(requestersMutex_);
    if (droppedRequesters_.count(signature)) return;
  }
  // The look-up waits a bounded time for the requester's answer.
  if (SendToRequester(signature, selector, arguments)) return;
  platform::Log("The requester %s does not answer: it is told nothing more until it asks again", signature.c_str());
  std::lock_guard lock(requestersMutex_);
  // Without this mark, each further message to a requester that has gone would wait out a look-up
  // of its own.
  droppedRequesters_.insert(signature);
}

// True means taken, which includes waiting for a place; false means that start will not run and
// the caller has to tell the requester. Requests without a signature share the budget of the empty
// name.
bool CT5AppCommunicationManager::admitRequest(const std::optional<std::string>& signature, BudgetedStart start) {
  const std::string name = signature.value_or("");
  {
    std::lock_guard lock(requestersMutex_);
    RequesterBudget& budget = budgets_[name];
    if (budget.underWay >= kMaximumRequestsUnderWay) {
      if (budget.waiting.size() >= kMaximumWaitingRequests) {
        platform::Log("A request of %s is not taken: it has %zu under way and %zu waiting", name.c_str(),
                      budget.underWay, budget.waiting.size());
        return false;
      }
      budget.waiting.push_back(std::move(start));
      return true;
    }
    // Counted under the lock and before start runs, so two requests arriving together cannot both
    // take the last place.
    ++budget.underWay;
  }
  // Run without the lock, because the share's deleter takes requestersMutex_ itself: a start that
  // let its share go at once would come back to the same mutex.
  start(budgetShare(name));
  return true;
}

// Makes the token for one place in a requester's budget. The place is given back when the last
// copy of the pointer goes, whichever way the request ends; the char carries no meaning.
std::shared_ptr<void> CT5AppCommunicationManager::budgetShare(const std::string& requester) {
  std::weak_ptr<CT5AppCommunicationManager> weak = weak_from_this();
  return std::shared_ptr<void>(new char(0), [weak, requester](void* share) {
    delete static_cast<char*>(share);
    auto self = weak.lock();
    if (!self) return;
    BudgetedStart next;
    {
      std::lock_guard lock(self->requestersMutex_);
      auto found = self->budgets_.find(requester);
      if (found == self->budgets_.end()) return;
      // With nobody waiting the count falls, and at zero the budget is removed so that budgets_
      // does not keep old names. With three waiting, the count stays as it is and two remain,
      // since the freed place is used again at once.
      if (found->second.waiting.empty()) {
        if (--found->second.underWay == 0) self->budgets_.erase(found);
        return;
      }
      // The share passes to the first request waiting.
      next = std::move(found->second.waiting.front());
      found->second.waiting.pop_front();
    }
    // Given back under the locks of the request that ended: the next one
    // starts from a queue of its own.
    self->incomingQueue_->async([self, requester, next = std::move(next)] { next(self->budgetShare(requester)); });
  });
}

// Has to come before the request's work: a requester dropped earlier would otherwise get no answer
// to its new request.
void CT5AppCommunicationManager::requesterIsAsking(const std::optional<std::string>& signature) {
  if (!signature) return;
  std::lock_guard lock(requestersMutex_);
  droppedRequesters_.erase(*signature);
}
