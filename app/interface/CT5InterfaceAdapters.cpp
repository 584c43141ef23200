/*
 * Connects the interface's views to the application's managers by turning manager objects into
 * plain snapshots and turning the views' row numbers back into objects. Taking a snapshot also
 * stores the list behind it under a mutex, and later calls that name a row look it up in that
 * stored list, so they act on the object the view was showing even if the manager's list has
 * changed since. A view therefore has to take a snapshot before its row numbers mean anything. The
 * remaining calls pass to the manager with little more than a check for empty input or an adjusted
 * callback.
 */
#include "app/interface/CT5InterfaceAdapters.h"

#include "app/control/CT5TranscodeMediaInformation.h"

namespace {

// A missing moniker becomes an empty string, but a missing or empty format name leaves the field
// unset, so a view can tell an unknown format from a known one.
CT5ConfigurationFileSnapshot FileSnapshot(const std::optional<std::string>& moniker,
                                          const std::shared_ptr<CT5TranscodeMediaInformation>& information) {
  CT5ConfigurationFileSnapshot file;
  file.moniker = moniker.value_or("");
  if (information && !information->strings.formatName.empty()) file.formatName = information->strings.formatName;
  return file;
}

}  // namespace

// A null item gives a default snapshot instead of being dropped. This keeps the snapshot list as
// long as the stored list, so row n means the same item in both.
CT5QueueItemSnapshot CT5TranscodeQueueSourceAdapter::snapshotOfItem(const CT5RunnableTranscodeRef& item) {
  CT5QueueItemSnapshot snapshot;
  if (!item) return snapshot;
  snapshot.moniker = item->moniker().value_or("");
  snapshot.presetMoniker = item->presetMoniker();
  snapshot.status = item->status();
  // The reason is copied for failed items alone; for other states the field keeps its default.
  if (snapshot.status == kCT5ConversionStatusFailed) snapshot.failureReason = item->failureReason();
  return snapshot;
}

// Describes a waiting entry by the transcode it wraps. A null entry still yields a default
// snapshot, which keeps the indexes aligned with the stored list.
CT5ConfigurationItemSnapshot CT5TranscodeQueueSourceAdapter::snapshotOfEntry(
    const CT5TranscodeConfigurationRef& entry) {
  CT5ConfigurationItemSnapshot snapshot;
  if (!entry) return snapshot;
  snapshot.moniker = entry->moniker().value_or("");
  const CT5RunnableTranscodeRef item = entry->transcodeToConfigure();
  snapshot.posterPath = entry->imageFilePath();
  // The entry's own poster wins; the wrapped item's is used when the entry has none.
  if (!snapshot.posterPath && item) snapshot.posterPath = item->imageFilePath();
  if (!item) {
    snapshot.kind = CT5ConfigurationItemSnapshot::Kind::None;
  } else if (auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item)) {
    snapshot.kind = CT5ConfigurationItemSnapshot::Kind::IndependentFile;
    snapshot.files.push_back(FileSnapshot(single->moniker(), single->mediaInformation()));
  } else if (auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item)) {
    snapshot.kind = CT5ConfigurationItemSnapshot::Kind::Group;
    for (const auto& member : group->transcodeFileInterfaces()) {
      if (member) snapshot.files.push_back(FileSnapshot(member->moniker(), member->mediaInformation()));
    }
  } else {
    snapshot.kind = CT5ConfigurationItemSnapshot::Kind::Other;
  }
  return snapshot;
}

// The snapshots are made before the lock is taken, so no item is queried while the mutex is held.
// The list is moved into the member last, because the loop still needs it. Each call replaces the
// stored list, and from then on row numbers refer to the new one.
std::vector<CT5QueueItemSnapshot> CT5TranscodeQueueSourceAdapter::queuedTranscodes() {
  std::vector<CT5RunnableTranscodeRef> items = manager_->queuedTranscodes();
  std::vector<CT5QueueItemSnapshot> snapshots;
  snapshots.reserve(items.size());
  for (const auto& item : items) snapshots.push_back(snapshotOfItem(item));
  std::lock_guard lock(mutex_);
  lastQueued_ = std::move(items);
  return snapshots;
}

// Works as queuedTranscodes does but stores its own list, so refreshing one view leaves the row
// numbers of the other valid.
std::vector<CT5ConfigurationItemSnapshot> CT5TranscodeQueueSourceAdapter::itemsToConfigure() {
  std::vector<CT5TranscodeConfigurationRef> entries = manager_->itemsToConfigure();
  std::vector<CT5ConfigurationItemSnapshot> snapshots;
  snapshots.reserve(entries.size());
  for (const auto& entry : entries) snapshots.push_back(snapshotOfEntry(entry));
  std::lock_guard lock(mutex_);
  lastToConfigure_ = std::move(entries);
  return snapshots;
}

void CT5TranscodeQueueSourceAdapter::setIsIdleObserver(std::function<void()> observer) {
  // Wrapping an empty function would give the manager an observer that looks set and throws when
  // called, so clearing is passed on as null.
  if (!observer) {
    manager_->setIsIdleObserver(nullptr);
    return;
  }
  manager_->setIsIdleObserver([observer = std::move(observer)](bool) { observer(); });
}

void CT5TranscodeQueueSourceAdapter::asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(
    int64_t status, std::function<void(uint64_t)> handler) {
  manager_->asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(status, std::move(handler));
}

// The indexes go to the manager as they are, without the lookup in the stored list that
// removeTranscodes makes.
void CT5TranscodeQueueSourceAdapter::cancelTranscodesAtIndexes(const CT5IndexSet& indexes,
                                                               std::function<void()> completion) {
  manager_->cancelTranscodesAtIndexes(indexes, std::move(completion));
}

void CT5TranscodeQueueSourceAdapter::cancelAllTranscodesWithStatus(int64_t status, std::function<void()> completion) {
  manager_->cancelAllTranscodesWithStatus(status, std::move(completion));
}

// Returns shared references copied under the lock, so the caller can use them after it is
// released. Rows past the end are skipped: with three stored items, rows {1, 5} give one item.
// Before the first snapshot the result is empty.
std::vector<CT5RunnableTranscodeRef> CT5TranscodeQueueSourceAdapter::queuedAt(const CT5IndexSet& rows) const {
  std::lock_guard lock(mutex_);
  std::vector<CT5RunnableTranscodeRef> items;
  for (uint64_t row : rows) {
    if (row < lastQueued_.size()) items.push_back(lastQueued_[row]);
  }
  return items;
}

// Follows the same rules as queuedAt, applied to the configuration list.
std::vector<CT5TranscodeConfigurationRef> CT5TranscodeQueueSourceAdapter::entriesAt(const CT5IndexSet& entries) const {
  std::lock_guard lock(mutex_);
  std::vector<CT5TranscodeConfigurationRef> chosen;
  for (uint64_t entry : entries) {
    if (entry < lastToConfigure_.size()) chosen.push_back(lastToConfigure_[entry]);
  }
  return chosen;
}

void CT5TranscodeQueueSourceAdapter::removeTranscodes(const CT5IndexSet& rows) {
  // The lookup has released the mutex before the manager is called, so a manager that calls back
  // into this adapter does not deadlock.
  manager_->removeTranscodes(queuedAt(rows));
}

void CT5TranscodeQueueSourceAdapter::configurationInterfaceIsReadyForProcessing(uint64_t entry) {
  // The lookup yields one entry at most, so the loop runs once for a valid index and not at all
  // for one out of range.
  for (const auto& chosen : entriesAt({entry})) manager_->configurationInterfaceIsReadyForProcessing(chosen);
}

void CT5TranscodeQueueSourceAdapter::removeConfigurationInterfaces(const CT5IndexSet& entries) {
  manager_->removeConfigurationInterfaces(entriesAt(entries));
}

void CT5TranscodeQueueSourceAdapter::createMergeSeriesForListOfConfigurationInterfaces(const CT5IndexSet& entries) {
  manager_->createMergeSeriesForListOfConfigurationInterfaces(entriesAt(entries));
}

void CT5TranscodeQueueSourceAdapter::createMergeSeriesForAllRelatedConfigurationInterfaces(
    std::function<void(int64_t)> handler) {
  manager_->createMergeSeriesForAllRelatedConfigurationInterfacesWithCompletionHandler(
      [handler = std::move(handler)](uint64_t count) {
        if (handler) handler(int64_t(count));
      });
}

void CT5TranscodeQueueSourceAdapter::removeTranscodeFileInterfacesFromGroupConfigurationInterface(
    uint64_t entry, const CT5IndexSet& files, bool createIndependent) {
  for (const auto& chosen : entriesAt({entry})) {
    // Only the entry is resolved here; the file indexes are handed on unchanged for the manager to
    // apply within that group.
    manager_->removeTranscodeFileInterfacesFromGroupConfigurationInterface(chosen, files, createIndependent);
  }
}

// Gives null when the row is not in the last snapshot, so callers have to check the result.
std::shared_ptr<CT5TranscodeInterface> CT5TranscodeQueueSourceAdapter::queuedTranscodeAtRow(uint64_t row) {
  const auto items = queuedAt({row});
  return items.empty() ? nullptr : items.front();
}

std::shared_ptr<CT5TranscodeInterface> CT5TranscodeQueueSourceAdapter::configurationEntryAt(uint64_t entry) {
  const auto entries = entriesAt({entry});
  return entries.empty() ? nullptr : entries.front();
}

void CT5FormatAnalysisSinkAdapter::analyzeFilePathsForHDMediaFiles(const std::optional<std::vector<std::string>>& paths,
                                                                   int64_t discoveryType) {
  // Both an absent and an empty list stop here, so the manager is not started for nothing.
  if (paths && !paths->empty()) manager_->analyzeFilePathsForHDMediaFiles(*paths, discoveryType);
}

// Clears or wraps the observer as the queue adapter does; the manager's bool argument is dropped
// because the interface's observer takes none.
void CT5FormatAnalysisSinkAdapter::setIsIdleObserver(std::function<void()> observer) {
  if (!observer) {
    manager_->setIsIdleObserver(nullptr);
    return;
  }
  manager_->setIsIdleObserver([observer = std::move(observer)](bool) { observer(); });
}
