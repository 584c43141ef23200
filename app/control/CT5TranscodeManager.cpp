// The transcode manager's making and temporary folders, its two lists, the
// scheduling and the list operations (the other steps: see the header).
#include "app/control/CT5TranscodeManager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/control/CT5Preferences.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/system/file_tree.h"
#include "platform/system/temporary_folder.h"
#include "utilities/ORVPathText.h"

namespace {

using ORVPathText::Joined;

}  // namespace

// --- making ---

std::shared_ptr<CT5TranscodeManager> CT5TranscodeManager::sharedInstance(CT5TranscodeManagerEnvironment environment) {
  // The environment counts on the first call alone; later calls get the existing manager and their
  // argument is ignored.
  static std::shared_ptr<CT5TranscodeManager> instance = create(std::move(environment));
  return instance;
}

// Construction has two steps because start() calls weak_from_this(), which yields an empty pointer
// until a shared_ptr owns the manager.
std::shared_ptr<CT5TranscodeManager> CT5TranscodeManager::create(CT5TranscodeManagerEnvironment environment) {
  std::shared_ptr<CT5TranscodeManager> manager(new CT5TranscodeManager(std::move(environment)));
  manager->start();
  return manager;
}

CT5TranscodeManager::CT5TranscodeManager(CT5TranscodeManagerEnvironment environment) : env_(std::move(environment)) {
  if (!env_.defaults) env_.defaults = platform::UserDefaults::standard();
  if (!env_.notificationCenter) env_.notificationCenter = platform::NotificationCenter::defaultCenter();
  mainQueue_ = env_.mainQueue ? env_.mainQueue : platform::DispatchQueue::main();
  watchFolders_ = std::make_shared<CT5WatchFolderRegistry>(env_.watchFolderStorePath);
  configurationQueue_ = platform::DispatchQueue::serial("config queue");
  // A serial queue runs one block at a time, so a block here can check an item's status and act on
  // it without another block of this queue coming between.
  processingQueue_ = platform::DispatchQueue::serial("processing queue");
  launchQueue_ = platform::DispatchQueue::serial("app launch queue");
  communicationReceiptQueue_ = platform::DispatchQueue::serial("comm recipt queue");
}

CT5TranscodeManager::~CT5TranscodeManager() { env_.notificationCenter->removeObserver(this); }

void CT5TranscodeManager::start() {
  clearAndConfigureTempDirectory();
  // The observers hold a weak pointer: a strong one would let the notification center keep the
  // manager alive and its destructor, which removes them, would not run.
  std::weak_ptr<CT5TranscodeManager> weak = weak_from_this();
  env_.notificationCenter->addObserver(
      this,
      [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->orderOfGroupInterfacedidChange();
      },
      kCT5GroupTranscodeOrderingDidChangeNotification);
  env_.notificationCenter->addObserver(
      this,
      [weak](const platform::Notification& notification) {
        if (auto self = weak.lock()) self->observedDaemonDidDie(notification);
      },
      kCT5ObservedDaemonProcessNoLongerExistsNotification);
}

// Settles the temporary folder, deletes what an earlier run left in it and makes the poster folder
// inside it. It has to run before anything is written there, since the whole tree is removed.
void CT5TranscodeManager::clearAndConfigureTempDirectory() {
  const bool shared = env_.tempFolder.empty();
  if (!shared) {
    tempFolder_ = env_.tempFolder;
  } else {
    // The scratch base the services share, on a disk: converted movies are
    // written whole before they are moved into place.
    const auto base = platform::TranscodeScratchBase();
    if (!base) platform::Log("No private transcode scratch folder can be had in the cache folder");
    tempFolder_ = base.value_or("");
  }
  // With no folder to be had, `imageFolder_` stays empty too; removeUnusedPosters and
  // removeTemporaryFolders take the empty path as nothing to do.
  if (tempFolder_.empty()) return;
  imageFolder_ = Joined(tempFolder_, "Images");
  if (platform::ExistsNoFollow(tempFolder_)) platform::RemoveItemNoFollow(tempFolder_);
  // Made again with its private mode.
  if (shared) platform::TranscodeScratchBase();
  // Posters show which files the user has: private like the scratch base.
  if (!platform::MakePrivateFolder(imageFolder_))
    platform::Log("The poster folder %s cannot be made private: %s", imageFolder_.c_str(), std::strerror(errno));
}

// Ends the waiting and running items on the processing queue while the caller blocks for at most
// `seconds`. Called from the processing queue itself, it would wait for a block that cannot start
// until it returns. The block holds `self`, so it can still finish after the wait has given up.
void CT5TranscodeManager::cancelUnfinishedItemsBecauseTheApplicationQuits(double seconds) {
  auto self = shared_from_this();
  auto done = platform::CallbackAnswer<>::create();
  processingQueue_->async([self, done = done->reply()] {
    for (const auto& item : self->queuedTranscodes()) {
      // Read once before the update below, because the recorded reason depends on whether the item
      // was running or still waiting.
      const int64_t status = item->status();
      if (status != kCT5ConversionStatusReady && status != kCT5ConversionStatusProcessing) continue;
      item->updateStatus(kCT5ConversionStatusCanceled);
      if (auto task = item->distributedTask()) task->setConversionStatus(kCCSConversionStatusCancelled);
      self->recordFailure(item, status == kCT5ConversionStatusProcessing
                                    ? "The application quit during the conversion"
                                    : "The application quit before the conversion began");
      self->removeScratchOfItem(item);
    }
    std::vector<CT5RunnableTranscodeRef> abandoned;
    {
      std::lock_guard lock(self->listsMutex_);
      // The list is swapped out so that the scratch can be removed after the lock is released;
      // removeScratchOfItem locks `listsMutex_` itself.
      abandoned.swap(self->abandonedItems_);
      self->runningItems_.clear();
    }
    for (const auto& item : abandoned) self->removeScratchOfItem(item);
    // Answering last means that a wait that succeeds has seen the failures recorded and the
    // scratch removal done.
    done();
  });
  if (!done->wait(seconds)) platform::Log("The queue could not be ended in time; the logs may lack its last items");
}

void CT5TranscodeManager::removeTemporaryFolders() {
  if (tempFolder_.empty()) return;
  platform::RemoveItemNoFollow(tempFolder_);
}

// The entry leaves `outputs_` under the lock and its files are removed outside it, so slow disk
// work does not hold up readers of the lists. A second call for the same item finds no entry and
// returns.
void CT5TranscodeManager::removeScratchOfItem(const CT5RunnableTranscodeRef& item) {
  std::shared_ptr<CT5TranscodeOutput> output;
  {
    std::lock_guard lock(listsMutex_);
    auto found = outputs_.find(item);
    if (found == outputs_.end()) return;
    output = std::move(found->second);
    outputs_.erase(found);
  }
  output->removeScratch();
}

std::shared_ptr<CT5TranscodeOutput> CT5TranscodeManager::outputOfItem(const CT5RunnableTranscodeRef& item) const {
  std::lock_guard lock(listsMutex_);
  auto found = outputs_.find(item);
  return found == outputs_.end() ? nullptr : found->second;
}

void CT5TranscodeManager::post(const std::string& name) {
  env_.notificationCenter->postNotificationName(name, shared_from_this());
}

bool CT5TranscodeManager::setting(const char* key) const { return env_.defaults->boolForKey(key); }

// Deletes the posters of `details` that nothing else still shows. The candidates are collected
// first, then those in use are struck out, and the rest are unlinked. If a.jpg and b.jpg are
// candidates and a queued item still shows b.jpg, a.jpg alone goes. Callers must take their items
// out of the lists first, or those items would keep their own posters.
void CT5TranscodeManager::removeUnusedPosters(const CT5MediaFileDetailList& details) {
  if (imageFolder_.empty()) return;
  std::set<std::string> unused;
  for (const auto& detail : details) {
    const auto image = detail ? detail->imageFile() : std::nullopt;
    // An image outside the poster folder is not a candidate, so a picture kept elsewhere is left
    // in place.
    if (image && platform::IsStrictlyInside(*image, imageFolder_)) unused.insert(*image);
  }
  if (unused.empty()) return;
  std::vector<std::shared_ptr<CT5TranscodeInterface>> shown;
  CT5MediaFileDetailList waiting;
  {
    // The references are gathered under the lock, and the shared pointers keep the objects alive
    // while their images are read after it is released.
    std::lock_guard lock(listsMutex_);
    shown.insert(shown.end(), queuedTranscodes_.begin(), queuedTranscodes_.end());
    shown.insert(shown.end(), abandonedItems_.begin(), abandonedItems_.end());
    for (const auto& entry : itemsToConfigure_) {
      shown.push_back(entry);
      if (auto item = entry->transcodeToConfigure()) shown.push_back(item);
    }
    for (const auto& wait : posterWaits_)
      waiting.insert(waiting.end(), wait.request.details.begin(), wait.request.details.end());
  }
  const auto keep = [&](const std::optional<std::string>& image) {
    if (image) unused.erase(*image);
  };
  for (const auto& item : shown) {
    // An item's own image is kept apart from its sources' images, because a group can go on
    // showing a poster whose member has left.
    keep(item->imageFilePath());
    if (auto runnable = std::dynamic_pointer_cast<CT5RunnableTranscodeInterface>(item)) {
      for (const auto& detail : runnable->sourceMediaFileDetails()) keep(detail->imageFile());
    }
  }
  for (const auto& detail : waiting) keep(detail->imageFile());
  for (const auto& image : unused) ::unlink(image.c_str());
}

std::vector<CT5RunnableTranscodeRef> CT5TranscodeManager::queuedTranscodes() const {
  std::lock_guard lock(listsMutex_);
  return queuedTranscodes_;
}

std::vector<CT5TranscodeConfigurationRef> CT5TranscodeManager::itemsToConfigure() const {
  std::lock_guard lock(listsMutex_);
  return itemsToConfigure_;
}

CT5MediaFileDetailList CT5TranscodeManager::fileDetailsWaitingForAnImage() const {
  std::lock_guard lock(listsMutex_);
  CT5MediaFileDetailList details;
  // Gives the first detail of a request for each wait, which requires that no waiting request has
  // an empty detail list.
  for (const auto& wait : posterWaits_) details.push_back(wait.request.details.front());
  return details;
}

std::map<std::string, std::vector<std::string>> CT5TranscodeManager::watchFolderItemsProcessedRegistry() const {
  return watchFolders_->queuedPaths();
}

std::vector<std::string> CT5TranscodeManager::watchFolderFilesToPassOver() const {
  if (!env_.presets) return {};
  return watchFolders_->filesDecidedForEveryWatchingPreset(env_.presets->activePresets());
}

// Setting the observer does not call it; it hears of the next change between idle and busy, on the
// main queue.
void CT5TranscodeManager::setIsIdleObserver(std::function<void(bool)> observer) {
  std::lock_guard lock(observerMutex_);
  isIdleObserver_ = std::move(observer);
}

// --- scheduling ---

std::vector<CT5RunnableTranscodeRef> CT5TranscodeManager::transcodesWithStatus(int64_t status) const {
  std::vector<CT5RunnableTranscodeRef> items;
  // queuedTranscodes() returns a copy, so the walk needs no lock and is not disturbed by changes
  // to the list; statuses are read live.
  for (const auto& item : queuedTranscodes()) {
    if (item->status() == status) items.push_back(item);
  }
  return items;
}

uint64_t CT5TranscodeManager::countOfCurrentlyProcessingTasks() const {
  return transcodesWithStatus(kCT5ConversionStatusProcessing).size();
}

// The count is taken and the handler called on the processing queue, after the blocks already
// waiting there. A handler that blocks holds up scheduling.
void CT5TranscodeManager::asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(
    int64_t status, std::function<void(uint64_t)> completionHandler) {
  if (!completionHandler) return;
  auto self = shared_from_this();
  processingQueue_->async(
      [self, status, completionHandler] { completionHandler(self->transcodesWithStatus(status).size()); });
}

// Looks in `percentCompleteLookup_` first and searches the queue by the task's id only on a miss.
// The handler runs on the processing queue and gets null when nothing matches.
void CT5TranscodeManager::asynchronuslyLocateTranscodeWithId(
    const std::string& taskId, std::function<void(CT5RunnableTranscodeRef)> completionHandler) {
  auto self = shared_from_this();
  processingQueue_->async([self, taskId, completionHandler] {
    CT5RunnableTranscodeRef found;
    if (auto cached = self->percentCompleteLookup_.find(taskId); cached != self->percentCompleteLookup_.end()) {
      found = cached->second;
    } else {
      for (const auto& item : self->queuedTranscodes()) {
        auto task = item->distributedTask();
        if (task && task->taskId() == taskId) {
          found = item;
          break;
        }
      }
    }
    if (completionHandler) completionHandler(found);
  });
}

void CT5TranscodeManager::findNextTaskToProcess() {
  auto self = shared_from_this();
  processingQueue_->async([self] {
    const uint64_t maximum =
        static_cast<uint64_t>(self->env_.defaults->integerForKey(kCT5MaximumConcurrentTranscodesKey));
    auto candidates = self->transcodesWithStatus(kCT5ConversionStatusReady);
    size_t next = 0;
    // The running items are counted again before each start, since a start can change an item's
    // status. With a maximum of 2, one item running and three ready, a start that leaves its item
    // processing ends the loop; one that ends at once leaves the slot to the next candidate. A
    // maximum of 0 starts nothing.
    while (next < candidates.size() && self->countOfCurrentlyProcessingTasks() < maximum) {
      self->beginTranscode(candidates[next++]);
    }
  });
}

// Returns items in list order, one per distinct index, and drops indexes past the end. For a list
// of four, {3, 1, 1, 9} gives the items at 1 and 3.
std::vector<CT5RunnableTranscodeRef> CT5TranscodeManager::itemsAtIndexes(std::vector<uint64_t> indexes) const {
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  auto list = queuedTranscodes();
  std::vector<CT5RunnableTranscodeRef> items;
  for (uint64_t index : indexes) {
    if (index < list.size()) items.push_back(list[index]);
  }
  return items;
}

// Starts the chosen items without looking at the concurrency maximum. Ready items start in either
// case and ended ones only with `restart`; a processing item is passed over, so it is not begun
// twice. The indexes are applied to the list as it stands when the block runs.
void CT5TranscodeManager::forceProcessingOfPendingTranscodesAtIndexes(std::vector<uint64_t> indexes, bool restart) {
  auto self = shared_from_this();
  processingQueue_->async([self, indexes = std::move(indexes), restart] {
    for (const auto& item : self->itemsAtIndexes(indexes)) {
      int64_t status = item->status();
      if (status == kCT5ConversionStatusReady ||
          (restart && (status == kCT5ConversionStatusCanceled || status == kCT5ConversionStatusFailed ||
                       status == kCT5ConversionStatusComplete))) {
        self->beginTranscode(item);
      }
    }
  });
}

void CT5TranscodeManager::reprocessFinishedItemsAtIndexes(std::vector<uint64_t> indexes,
                                                          std::vector<int64_t> statuses) {
  auto self = shared_from_this();
  processingQueue_->async([self, indexes = std::move(indexes), statuses = std::move(statuses)] {
    for (const auto& item : self->itemsAtIndexes(indexes)) {
      if (std::find(statuses.begin(), statuses.end(), item->status()) == statuses.end()) continue;
      // The item goes back to ready, which is announced to observers, before it is begun, so the
      // new run does not start from an end state.
      item->updateStatus(kCT5ConversionStatusReady);
      self->beginTranscode(item);
    }
  });
}

void CT5TranscodeManager::reprocessFinishedItemsAtIndexes(std::vector<uint64_t> indexes) {
  // The numbers are the end states complete, failed and canceled; the two variants below split
  // them into success and the other two.
  reprocessFinishedItemsAtIndexes(std::move(indexes), {5, 4, 3});
}
void CT5TranscodeManager::reprocessSuccessfulItemsAtIndexes(std::vector<uint64_t> indexes) {
  reprocessFinishedItemsAtIndexes(std::move(indexes), {5});
}
void CT5TranscodeManager::reprocessPrematurelyFinishedItemsAtIndexes(std::vector<uint64_t> indexes) {
  reprocessFinishedItemsAtIndexes(std::move(indexes), {4, 3});
}

void CT5TranscodeManager::removeTranscodes(std::vector<CT5RunnableTranscodeRef> items) {
  auto self = shared_from_this();
  processingQueue_->async([self, items = std::move(items)] {
    std::vector<CT5RunnableTranscodeRef> removed;
    // Matches by object identity against the current queue, so items that have already left it are
    // not handled again.
    for (const auto& item : self->queuedTranscodes())
      if (std::find(items.begin(), items.end(), item) != items.end()) removed.push_back(item);
    self->takeOutOfProcessingList(removed, items.size());
  });
}

void CT5TranscodeManager::removeAllTranscodesAtIndexes(std::vector<uint64_t> indexes) {
  auto self = shared_from_this();
  processingQueue_->async([self, indexes = std::move(indexes)] {
    auto items = self->itemsAtIndexes(indexes);
    self->takeOutOfProcessingList(items, items.size());
  });
}

void CT5TranscodeManager::removeAllTranscodesWithStatuses(std::vector<int64_t> statuses) {
  auto self = shared_from_this();
  processingQueue_->async([self, statuses = std::move(statuses)] {
    std::vector<CT5RunnableTranscodeRef> removed;
    for (const auto& item : self->queuedTranscodes())
      if (std::find(statuses.begin(), statuses.end(), item->status()) != statuses.end()) removed.push_back(item);
    self->takeOutOfProcessingList(removed, removed.size());
  });
}

// Takes items off the list, then cancels those that were running and cleans up after them. It runs
// on the processing queue, and the order matters: a running item has to be in `abandonedItems_`
// before forgetRemovedItems runs, or its output would be dropped and its scratch deleted while its
// service still works.
void CT5TranscodeManager::takeOutOfProcessingList(const std::vector<CT5RunnableTranscodeRef>& removed, uint64_t count) {
  std::vector<CT5RunnableTranscodeRef> running;
  {
    std::lock_guard lock(listsMutex_);
    std::erase_if(queuedTranscodes_, [&](const CT5RunnableTranscodeRef& item) {
      return std::find(removed.begin(), removed.end(), item) != removed.end();
    });
    // A running item is not dropped with its row: its service would convert
    // on into scratch nobody removes, and hold its slot for ever.
    for (const auto& item : removed) {
      if (item->status() != kCT5ConversionStatusProcessing) continue;
      if (std::find(abandonedItems_.begin(), abandonedItems_.end(), item) != abandonedItems_.end()) continue;
      abandonedItems_.push_back(item);
      running.push_back(item);
    }
  }
  forgetRemovedItems();
  uint64_t current = enqueuedTranscodes_;
  // Held at zero because the counter is unsigned: 2 less 3 would otherwise wrap to a huge number.
  enqueuedTranscodes_ = current > count ? current - count : 0;
  // Cancelling waits until the lock is released and the items are marked as abandoned, so
  // isAbandoned already answers true for them.
  for (const auto& item : running) cancelTranscode(item);
  CT5MediaFileDetailList shownNoMore;
  for (const auto& item : removed) {
    auto details = item->sourceMediaFileDetails();
    shownNoMore.insert(shownNoMore.end(), details.begin(), details.end());
  }
  // Comes after the items have left the queue, so their own rows no longer protect the posters. A
  // poster shown by an item still in `abandonedItems_` is kept.
  removeUnusedPosters(shownNoMore);
  post(kCT5ListEmptyNotification);
}

bool CT5TranscodeManager::isAbandoned(const CT5RunnableTranscodeInterface* item) const {
  std::lock_guard lock(listsMutex_);
  return std::any_of(abandonedItems_.begin(), abandonedItems_.end(),
                     [item](const CT5RunnableTranscodeRef& abandoned) { return abandoned.get() == item; });
}

// Brings the lookup and the outputs in line with the current queue. An abandoned item loses its
// place in the lookup but keeps its output, since its service may still be using the scratch.
void CT5TranscodeManager::forgetRemovedItems() {
  auto list = queuedTranscodes();
  std::erase_if(percentCompleteLookup_,
                [&](const auto& entry) { return std::find(list.begin(), list.end(), entry.second) == list.end(); });
  // An item that left the list and does not run any more gets no delivery:
  // what its output still holds goes.
  std::vector<std::shared_ptr<CT5TranscodeOutput>> ended;
  {
    std::lock_guard lock(listsMutex_);
    for (auto entry = outputs_.begin(); entry != outputs_.end();) {
      const bool kept =
          std::find(list.begin(), list.end(), entry->first) != list.end() ||
          std::find(abandonedItems_.begin(), abandonedItems_.end(), entry->first) != abandonedItems_.end();
      if (kept) {
        ++entry;
        continue;
      }
      // The output is moved out before its entry is erased, so that its scratch can be removed
      // below, once the lock is free.
      ended.push_back(std::move(entry->second));
      entry = outputs_.erase(entry);
    }
  }
  for (const auto& output : ended) output->removeScratch();
}

void CT5TranscodeManager::removeAllTranscodes() {
  auto self = shared_from_this();
  // The list is read on the processing queue, and removeTranscodes then queues a second block for
  // the removal. Items added between the two blocks are not in that list and stay.
  processingQueue_->async([self] { self->removeTranscodes(self->queuedTranscodes()); });
}

// Works on the configuration queue. The entries leave the list before the posters are checked,
// because removeUnusedPosters keeps the images of entries still listed. The entries must not be
// null, though one without an item is accepted and has no sources to clean up.
void CT5TranscodeManager::removeConfigurationInterfaces(std::vector<CT5TranscodeConfigurationRef> entries) {
  auto self = shared_from_this();
  configurationQueue_->async([self, entries = std::move(entries)] {
    {
      std::lock_guard lock(self->listsMutex_);
      std::erase_if(self->itemsToConfigure_, [&](const CT5TranscodeConfigurationRef& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
      });
    }
    CT5MediaFileDetailList shownNoMore;
    for (const auto& entry : entries) {
      auto item = entry->transcodeToConfigure();
      if (!item) continue;
      auto details = item->sourceMediaFileDetails();
      shownNoMore.insert(shownNoMore.end(), details.begin(), details.end());
    }
    self->removeUnusedPosters(shownNoMore);
    self->post(kCT5ConfigListCountChangedNotification);
  });
}

void CT5TranscodeManager::augmentActiveTranscodesByAmount(int64_t amount) {
  auto self = shared_from_this();
  mainQueue_->async([self, amount] {
    // Signed arithmetic lets a negative amount pass below zero before it is clamped: 1 active with
    // an amount of -3 gives -2, stored as 0. Running on the main queue keeps these read-and-write
    // steps from overlapping.
    int64_t active = static_cast<int64_t>(self->activeTranscodes_.load()) + amount;
    self->activeTranscodes_ = static_cast<uint64_t>(std::max<int64_t>(active, 0));
    bool idle = self->activeTranscodes_ == 0;
    // The exchange returns the former state, so the observer is told of a switch only: going from
    // 1 to 2 active items is silent, while going from 1 to 0 reports idle.
    bool changed = self->isIdle_.exchange(idle) != idle;
    std::function<void(bool)> observer;
    {
      std::lock_guard lock(self->observerMutex_);
      // The observer is copied and called without the mutex, so it may itself call
      // setIsIdleObserver without deadlock.
      observer = self->isIdleObserver_;
    }
    if (changed && observer) observer(idle);
  });
}
