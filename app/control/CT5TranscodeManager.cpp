#include "app/control/CT5TranscodeManager.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/control/CT5Preferences.h"
#include "app/control/CT5TranscodeOutput.h"
#include "platform/crypto/digest.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"
#include "platform/system/file_tree.h"
#include "platform/system/recent_documents.h"
#include "platform/system/temporary_folder.h"
#include "utilities/ORVPathText.h"

namespace {

namespace fs = std::filesystem;

using ORVPathText::IsSafeFileName;
using ORVPathText::Joined;
using ORVPathText::LastPathComponent;
using ORVPathText::PathExtension;

std::string DeletingLastPathComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string DeletingPathExtension(const std::string& name) {
  auto dot = name.find_last_of('.');
  auto slash = name.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return name;
  return name.substr(0, dot);
}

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

// Microseconds since the reference date, strictly rising within the process,
// so that ids and folder names made in a loop never repeat.
std::string UniqueReferenceSecondsText() {
  static std::mutex mutex;
  static int64_t last = 0;
  int64_t now = static_cast<int64_t>(platform::TimeIntervalSinceReferenceDate() * 1e6);
  std::lock_guard lock(mutex);
  if (now <= last) now = last + 1;
  last = now;
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, now / 1000000, now % 1000000);
  return text;
}

// How long, in seconds, the preset manager waits between watch-folder searches.
constexpr const char* kWatchFolderSearchIntervalKey = "secondsBetweenWatchFolderSearches";

// Delivered files and poster copies are readable by everyone, as the user's
// other files are.
constexpr mode_t kDeliveredFilePermissions = 0644;

// A folder the transcode can write its output into, made when missing.
bool IsWritableFolder(const std::string& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

constexpr int kMaximumNameAttempts = 10000;

}  // namespace

// --- making ---

std::shared_ptr<CT5TranscodeManager> CT5TranscodeManager::sharedInstance(CT5TranscodeManagerEnvironment environment) {
  static std::shared_ptr<CT5TranscodeManager> instance = create(std::move(environment));
  return instance;
}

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
  processingQueue_ = platform::DispatchQueue::serial("processing queue");
  launchQueue_ = platform::DispatchQueue::serial("app launch queue");
  communicationReceiptQueue_ = platform::DispatchQueue::serial("comm recipt queue");
}

CT5TranscodeManager::~CT5TranscodeManager() { env_.notificationCenter->removeObserver(this); }

void CT5TranscodeManager::start() {
  clearAndConfigureTempDirectory();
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
  if (tempFolder_.empty()) return;
  imageFolder_ = Joined(tempFolder_, "Images");
  if (platform::ExistsNoFollow(tempFolder_)) platform::RemoveItemNoFollow(tempFolder_);
  // Made again with its private mode.
  if (shared) platform::TranscodeScratchBase();
  // Posters show which files the user has: private like the scratch base.
  if (!platform::MakePrivateFolder(imageFolder_))
    platform::Log("The poster folder %s cannot be made private: %s", imageFolder_.c_str(), std::strerror(errno));
}

void CT5TranscodeManager::cancelUnfinishedItemsBecauseTheApplicationQuits(double seconds) {
  auto self = shared_from_this();
  auto done = platform::CallbackAnswer<>::create();
  processingQueue_->async([self, done = done->reply()] {
    for (const auto& item : self->queuedTranscodes()) {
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
      abandoned.swap(self->abandonedItems_);
      self->runningItems_.clear();
    }
    for (const auto& item : abandoned) self->removeScratchOfItem(item);
    done();
  });
  if (!done->wait(seconds)) platform::Log("The queue could not be ended in time; the logs may lack its last items");
}

void CT5TranscodeManager::removeTemporaryFolders() {
  if (tempFolder_.empty()) return;
  platform::RemoveItemNoFollow(tempFolder_);
}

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

void CT5TranscodeManager::recordFailure(const CT5RunnableTranscodeRef& item, const std::string& reason) {
  item->setFailureReason(reason);
  if (!item->endDateValue()) item->setEndDate(platform::TimeIntervalSinceReferenceDate());
  auto wrapper = item->presetInterface();
  auto preset = wrapper ? wrapper->preset() : nullptr;
  if (!preset || !env_.logWriter) return;
  auto postPreset = env_.presets ? env_.presets->dunmerrowPostPreset() : nullptr;
  const bool isPost = postPreset && postPreset->moniker() == preset->moniker();
  // No checksums: nothing was delivered, and the sources may be what failed.
  if (isPost || !preset->forgoLogEntries()) env_.logWriter(item, {}, 0, 0);
}

void CT5TranscodeManager::post(const std::string& name) {
  env_.notificationCenter->postNotificationName(name, shared_from_this());
}

bool CT5TranscodeManager::setting(const char* key) const { return env_.defaults->boolForKey(key); }

void CT5TranscodeManager::removeUnusedPosters(const CT5MediaFileDetailList& details) {
  if (imageFolder_.empty()) return;
  std::set<std::string> unused;
  for (const auto& detail : details) {
    const auto image = detail ? detail->imageFile() : std::nullopt;
    if (image && platform::IsStrictlyInside(*image, imageFolder_)) unused.insert(*image);
  }
  if (unused.empty()) return;
  std::vector<std::shared_ptr<CT5TranscodeInterface>> shown;
  CT5MediaFileDetailList waiting;
  {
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

void CT5TranscodeManager::setIsIdleObserver(std::function<void(bool)> observer) {
  std::lock_guard lock(observerMutex_);
  isIdleObserver_ = std::move(observer);
}

// --- scheduling ---

std::vector<CT5RunnableTranscodeRef> CT5TranscodeManager::transcodesWithStatus(int64_t status) const {
  std::vector<CT5RunnableTranscodeRef> items;
  for (const auto& item : queuedTranscodes()) {
    if (item->status() == status) items.push_back(item);
  }
  return items;
}

uint64_t CT5TranscodeManager::countOfCurrentlyProcessingTasks() const {
  return transcodesWithStatus(kCT5ConversionStatusProcessing).size();
}

void CT5TranscodeManager::asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(
    int64_t status, std::function<void(uint64_t)> completionHandler) {
  if (!completionHandler) return;
  auto self = shared_from_this();
  processingQueue_->async(
      [self, status, completionHandler] { completionHandler(self->transcodesWithStatus(status).size()); });
}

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
    while (next < candidates.size() && self->countOfCurrentlyProcessingTasks() < maximum) {
      self->beginTranscode(candidates[next++]);
    }
  });
}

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
      item->updateStatus(kCT5ConversionStatusReady);
      self->beginTranscode(item);
    }
  });
}

void CT5TranscodeManager::reprocessFinishedItemsAtIndexes(std::vector<uint64_t> indexes) {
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
  enqueuedTranscodes_ = current > count ? current - count : 0;
  for (const auto& item : running) cancelTranscode(item);
  CT5MediaFileDetailList shownNoMore;
  for (const auto& item : removed) {
    auto details = item->sourceMediaFileDetails();
    shownNoMore.insert(shownNoMore.end(), details.begin(), details.end());
  }
  removeUnusedPosters(shownNoMore);
  post(kCT5ListEmptyNotification);
}

bool CT5TranscodeManager::isAbandoned(const CT5RunnableTranscodeInterface* item) const {
  std::lock_guard lock(listsMutex_);
  return std::any_of(abandonedItems_.begin(), abandonedItems_.end(),
                     [item](const CT5RunnableTranscodeRef& abandoned) { return abandoned.get() == item; });
}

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
      ended.push_back(std::move(entry->second));
      entry = outputs_.erase(entry);
    }
  }
  for (const auto& output : ended) output->removeScratch();
}

void CT5TranscodeManager::removeAllTranscodes() {
  auto self = shared_from_this();
  processingQueue_->async([self] { self->removeTranscodes(self->queuedTranscodes()); });
}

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
    int64_t active = static_cast<int64_t>(self->activeTranscodes_.load()) + amount;
    self->activeTranscodes_ = static_cast<uint64_t>(std::max<int64_t>(active, 0));
    bool idle = self->activeTranscodes_ == 0;
    bool changed = self->isIdle_.exchange(idle) != idle;
    std::function<void(bool)> observer;
    {
      std::lock_guard lock(self->observerMutex_);
      observer = self->isIdleObserver_;
    }
    if (changed && observer) observer(idle);
  });
}

// --- task assembly ---

bool CT5TranscodeManager::configureTranscodeForProcessing(const CT5RunnableTranscodeRef& item,
                                                          const std::optional<std::string>& taskId,
                                                          const CCSConversionOptionsObject& givenOptions) {
  if (!item || !env_.presets) return false;
  auto wrapper = item->presetInterface();
  auto original = wrapper ? wrapper->preset() : nullptr;
  auto preset = original ? original->copy() : nullptr;
  if (!preset) return false;

  std::vector<CT5TranscodeSourceFile> files;
  if (auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item)) {
    for (const auto& member : group->transcodeFileInterfaces()) {
      files.push_back({member->mediaFileDetail(), member->mediaInformation()});
    }
  } else if (auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item)) {
    files.push_back({single->mediaFileDetail(), single->mediaInformation()});
  }

  CCSConversionOptionsObject options = givenOptions;
  if (!options) {
    auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item);
    if (auto information = single ? single->mediaInformation() : nullptr) {
      if (!information->timecodeMatchesPreset) preset->setTcInterface(information->customTimecodeInterface);
      if (!information->colorCorrectionMatchesPreset) {
        const auto& lut = information->customColorLUTFile;
        bool usable =
            information->customActiveColorCorrection && lut && !lut->empty() && platform::ExistsNoFollow(*lut);
        preset->setColorLUTPath(usable ? lut : std::nullopt);
      }
    }
    options = env_.presets->conversionOptionsForPreset(preset, item->sourceMediaFileDetails());
  }
  if (!options) return false;

  const std::string id = taskId ? *taskId : "taskId-" + UniqueReferenceSecondsText();
  std::string signature = env_.communication ? env_.communication->broadcastSignature() : std::string();

  std::vector<CCSFileConversionSourceList> groups;
  platform::Dictionary registry;
  constructTranscodeGroupsAndAudioOmissionRegistryForListOfTranscodeFileInterfaces(
      files, preset, [&](const std::vector<CCSFileConversionSourceList>& g, const platform::Dictionary& r) {
        groups = g;
        registry = r;
      });
  env_.presets->setAudioTrackOmissionRegistry(options, registry);
  auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      id, signature, groups, std::nullopt, options);

  platform::Array ranges;
  bool anyRange = false;
  for (const auto& detail : item->sourceMediaFileDetails()) {
    auto information = detail ? detail->additionalInformation() : nullptr;
    const platform::Value* in = information ? information->find("inSecondKey") : nullptr;
    if (!in) {
      ranges.push_back(platform::Value());
      continue;
    }
    const platform::Value* duration = information->find("durationKey");
    ranges.push_back(platform::Value(platform::Dictionary{
        {"inTime", platform::Value(in->integerValue() * 600)},
        {"duration", platform::Value(duration ? duration->integerValue() * 600 : platform::kNSNotFound)},
        {"scale", platform::Value(static_cast<int32_t>(600))}}));
    anyRange = true;
  }
  if (anyRange) env_.presets->setTimeRangeDictionaries(options, ranges);
  item->setDistributedTask(task);
  return true;
}

void CT5TranscodeManager::constructTranscodeGroupsAndAudioOmissionRegistryForListOfTranscodeFileInterfaces(
    const std::vector<CT5TranscodeSourceFile>& files, const CT5TranscodePresetRef& preset,
    const SourceGroupsBlock& block) const {
  if (!block) return;
  std::vector<CCSFileConversionSourceList> groups;
  platform::Dictionary registry;
  for (const auto& file : files) {
    if (!file.mediaFileDetail) continue;
    const std::string ownPath = file.mediaFileDetail->filePath().value_or("");
    CCSFileConversionSourceList group{
        CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(file.mediaFileDetail, nullptr, nullptr)};
    CT5AudioSourceList sources =
        file.mediaInformation ? file.mediaInformation->audioSourceDictionaries : CT5AudioSourceList{};
    for (const auto& source : sources) {
      if (!source) continue;
      const std::string path = source->stringForKey("filePath");
      bool include = source->contains("inUse");
      try {
        const platform::Array* tracks = source->arrayForKey("tracks");
        if (file.mediaInformation->customAudioTrackOmission) {
          platform::Array omitted;
          size_t entries = tracks ? tracks->size() : 0;
          bool sourceInUse = source->boolForKey("inUse");
          for (size_t i = 0; i < entries; ++i) {
            if (!(*tracks)[i].isDictionary()) continue;
            const auto& track = (*tracks)[i].dictionaryValue();
            const platform::Value* number = track.find("trackNum");
            if (!number) continue;
            if (!sourceInUse || !track.boolForKey("inUse")) {
              int64_t value = number->isString() ? std::strtoll(number->stringValue().c_str(), nullptr, 10)
                                                 : number->integerValue();
              omitted.push_back(platform::Value(value));
            }
          }
          if (!omitted.empty()) registry.set(path, platform::Value(omitted));
          include = omitted.size() < entries && source->contains("inUse");
        } else if (preset && preset->excludeCertainAudioTracks()) {
          auto externals = file.mediaFileDetail->externalAudioDictionaries().value_or(platform::Array{});
          std::optional<uint64_t> position;
          for (size_t i = 0; i < externals.size(); ++i) {
            if (externals[i].isDictionary() && externals[i].dictionaryValue().stringForKey("path") == path) {
              position = i + 1;
              break;
            }
          }
          platform::Array excluded;
          for (const auto& entry : preset->excludedAudioTrackDictionaries()) {
            if (!entry.isDictionary()) continue;
            const platform::Value* number = entry.dictionaryValue().find("trackNumber");
            if (!number) continue;
            if (position && number->unsignedIntegerValue() == *position) include = false;
            excluded.push_back(*number);
          }
          if (!position && !excluded.empty()) registry.set(path, platform::Value(excluded));
        }
      } catch (const std::exception&) {
        platform::Log("Audio source omission attempt failed");
        include = true;
      }
      if (path != ownPath && include) {
        group.push_back(CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
            HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, nullptr), nullptr, nullptr));
      }
    }
    groups.push_back(std::move(group));
  }
  block(groups, registry);
}

// --- launch, progress, end reports, cancel ---

void CT5TranscodeManager::beginTranscode(const CT5RunnableTranscodeRef& item) {
  if (!item) return;
  item->setFailureReason(std::nullopt);
  item->setEndDate(std::nullopt);
  if (!configureTranscodeForProcessing(item)) {
    item->updateStatus(kCT5ConversionStatusProcessing);
    failItem(item, "Transcode task could not be assembled (no preset or conversion options)");
    return;
  }
  item->updateStatus(kCT5ConversionStatusProcessing);
  if (!env_.communication) {
    failItem(item, kCT5ServiceNotEstablishedMessage);
    return;
  }
  if (tempFolder_.empty()) {
    failItem(item, "No scratch folder could be made for the transcode");
    return;
  }
  // Checked before converting: a movie that cannot be delivered is not made.
  if (const auto unwritable = unwritableOutputFolderOfItem(item)) {
    failItem(item, "The output folder is not writable: " + *unwritable);
    return;
  }
  auto self = shared_from_this();
  launchQueue_->async([self, item] {
    // One launch at a time, each waited for within a time limit: a launcher
    // that never calls back fails the item instead of holding its slot.
    auto answer = platform::CallbackAnswer<std::shared_ptr<CT5TranscodeServiceProxy>, int64_t>::create(
        [](std::shared_ptr<CT5TranscodeServiceProxy> proxy, int64_t) {
          // Its item has already failed: the late service gets no task.
          if (proxy) {
            platform::Log("A transcode service answered after its time limit; it is told to stop");
            proxy->cancelTask();
          }
        });
    self->env_.communication->launchAndConnectToExternalTranscodingApp(answer->reply());
    const auto launched = answer->wait(self->env_.launchTimeoutSeconds);
    const auto proxy = launched ? std::get<0>(*launched) : nullptr;
    const int64_t pid = launched ? std::get<1>(*launched) : platform::kNSNotFound;
    if (!proxy) {
      self->processingQueue_->async([self, item] { self->failItem(item, kCT5ServiceNotEstablishedMessage); });
      return;
    }
    // Here, not on the main queue: the hand-over waits for the service's
    // answer and makes its folder, which a loaded machine makes slow.
    self->serviceAnswered(item, proxy, pid);
  });
}

void CT5TranscodeManager::serviceAnswered(const CT5RunnableTranscodeRef& item,
                                          const std::shared_ptr<CT5TranscodeServiceProxy>& proxy, int64_t pid) {
  auto task = item->distributedTask();
  if (!task) return;
  if (isAbandoned(item.get()) || item->status() != kCT5ConversionStatusProcessing) {
    // Removed from the queue, or ended by the quit, while its service started.
    env_.communication->endTranscodeServiceWithProcessId(pid);
    auto self = shared_from_this();
    processingQueue_->async([self, item] {
      std::lock_guard lock(self->listsMutex_);
      std::erase(self->abandonedItems_, item);
    });
    return;
  }
  const std::string taskId = task->taskId().value_or("");
  env_.communication->transcodingAboutToBeginForTranscodeGUIItemWithId(item->transcodeId().value_or(""), taskId);
  std::string folder = uniqueTempFolderForProcessingDaemon();
  if (folder.empty()) {
    proxy->cancelTask();
    auto self = shared_from_this();
    processingQueue_->async(
        [self, item] { self->failItem(item, "No scratch folder could be made for the transcode"); });
    return;
  }
  {
    // The item's output from here to its end: its scratch goes with it.
    std::lock_guard lock(listsMutex_);
    outputs_[item] = std::make_shared<CT5TranscodeOutput>(folder);
  }
  task->setConversionFolder(folder);
  task->setTaskPid(pid);
  auto sent = CCSCopyOfTask(task);
  if (sent) sent->setSignatureOfRequestingApp(env_.communication->broadcastSignature());
  proxy->forceDaemonTemporaryFolderToPath(folder);
  item->setBeginDate(platform::TimeIntervalSinceReferenceDate());
  platform::Data archive =
      sent ? platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(sent)) : platform::Data{};
  if (archive.empty()) {
    proxy->cancelTask();
    auto self = shared_from_this();
    processingQueue_->async([self, item] { self->failItem(item, "Transcode task could not be archived"); });
    return;
  }
  {
    std::lock_guard lock(listsMutex_);
    runningItems_.insert(item.get());
  }
  augmentActiveTranscodesByAmount(1);
  env_.communication->beginObservingProcessWithId(pid);
  proxy->invokeEncodeVideoConversionForTask(archive, platform::kNSNotFound, platform::kNSNotFound);
}

void CT5TranscodeManager::failItem(const CT5RunnableTranscodeRef& item, const std::string& reason) {
  platform::Log(reason);
  bool removed = false;
  {
    // A removed item that failed before its service ran has nothing left to wait for.
    std::lock_guard lock(listsMutex_);
    removed = std::erase(abandonedItems_, item) > 0;
  }
  if (removed) removeUnusedPosters(item->sourceMediaFileDetails());
  const bool fails = item->status() != kCT5ConversionStatusComplete;
  if (fails) {
    // Set before the status is announced, so whoever looks sees why.
    item->setFailureReason(reason);
    item->updateStatus(kCT5ConversionStatusFailed);
  }
  auto task = item->distributedTask();
  if (task) task->setConversionStatus(kCCSConversionStatusFailed);
  if (fails) recordFailure(item, reason);
  removeScratchOfItem(item);
  if (task && env_.communication) env_.communication->transcodeFinishedWithId(task->taskId().value_or(""), 4, {});
  findNextTaskToProcess();
}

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

std::string CT5TranscodeManager::uniqueTempFolderForProcessingDaemon() {
  return CT5TranscodeOutput::makeScratchFolderInFolder(tempFolder_);
}

void CT5TranscodeManager::updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId,
                                                                         double newPercentage) {
  auto self = shared_from_this();
  processingQueue_->async([self, taskId, newPercentage] {
    CT5RunnableTranscodeRef item;
    if (auto cached = self->percentCompleteLookup_.find(taskId); cached != self->percentCompleteLookup_.end()) {
      item = cached->second;
    } else {
      for (const auto& candidate : self->queuedTranscodes()) {
        auto task = candidate->distributedTask();
        if (task && task->taskId() == taskId) {
          item = candidate;
          self->percentCompleteLookup_[taskId] = item;
          break;
        }
      }
    }
    if (!item) return;
    self->mainQueue_->async([item, newPercentage] { item->setPercentComplete(newPercentage); });
  });
}

void CT5TranscodeManager::transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status) {
  transcodedTaskWithIdDidComeToAnEnd(taskId, status, "");
}

void CT5TranscodeManager::transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status,
                                                             const std::string& reason) {
  transcodedTaskWithIdDidComeToAnEnd(std::optional<std::string>(taskId), platform::kNSNotFound, status, reason);
  if ((status == 3 || status == 4) && env_.communication) {
    env_.communication->transcodeFinishedWithId(taskId, status, {});
  }
}

void CT5TranscodeManager::transcodedTaskWithIdDidComeToAnEnd(const std::optional<std::string>& taskId,
                                                             int64_t processId, int64_t status,
                                                             const std::string& reason) {
  auto self = shared_from_this();
  processingQueue_->async([self, taskId, processId, status, reason] {
    CT5RunnableTranscodeRef item = self->itemForEndReport(taskId, processId);
    if (!item) return;
    if (self->isAbandoned(item.get())) {
      // Its row was removed: whatever the service reports, its transcode
      // ends here, as a cancel, with nothing delivered.
      item->updateStatus(kCT5ConversionStatusCanceled);
      if (auto task = item->distributedTask()) {
        task->setConversionStatus(kCCSConversionStatusCancelled);
        if (self->env_.communication && (!taskId || status == kCT5ConversionStatusComplete))
          self->env_.communication->transcodeFinishedWithId(task->taskId().value_or(""), kCT5ConversionStatusCanceled,
                                                            {});
      }
      self->removeScratchOfItem(item);
      bool wasRunning = false;
      {
        std::lock_guard lock(self->listsMutex_);
        std::erase(self->abandonedItems_, item);
        wasRunning = self->runningItems_.erase(item.get()) > 0;
      }
      if (wasRunning) self->augmentActiveTranscodesByAmount(-1);
      self->removeUnusedPosters(item->sourceMediaFileDetails());
      self->findNextTaskToProcess();
      return;
    }
    bool ends = status == kCT5ConversionStatusCanceled || status == kCT5ConversionStatusFailed;
    if (item->status() != kCT5ConversionStatusComplete && ends) {
      const bool firstEnd = item->status() != status;
      const std::string why = reason.empty() ? "The transcode service reported a failure" : reason;
      if (status == kCT5ConversionStatusFailed && firstEnd) item->setFailureReason(why);
      item->updateStatus(status);
      if (auto task = item->distributedTask()) task->setConversionStatus(status);
      if (status == kCT5ConversionStatusFailed && firstEnd) self->recordFailure(item, why);
    }
    // A service that vanished sent no end of its own: another program that
    // asked for this transcode is told here.
    if (!taskId && ends && self->env_.communication) {
      if (auto task = item->distributedTask())
        self->env_.communication->transcodeFinishedWithId(task->taskId().value_or(""), status, {});
    }
    if (ends) self->removeScratchOfItem(item);
    bool wasRunning = false;
    {
      std::lock_guard lock(self->listsMutex_);
      wasRunning = self->runningItems_.erase(item.get()) > 0;
    }
    // Only a service that was counted when it started is counted off.
    if (wasRunning) self->augmentActiveTranscodesByAmount(-1);
    if (ends) self->findNextTaskToProcess();
  });
}

CT5RunnableTranscodeRef CT5TranscodeManager::itemForEndReport(const std::optional<std::string>& taskId,
                                                              int64_t processId) const {
  std::vector<CT5RunnableTranscodeRef> candidates = queuedTranscodes();
  {
    std::lock_guard lock(listsMutex_);
    candidates.insert(candidates.end(), abandonedItems_.begin(), abandonedItems_.end());
  }
  for (const auto& candidate : candidates) {
    auto task = candidate->distributedTask();
    if (!task) continue;
    auto id = task->taskId();
    // Ended items keep their pid, which the system may have given to a
    // new process since: a pid names only an item that is running.
    if ((taskId && id && strcasecmp(id->c_str(), taskId->c_str()) == 0) ||
        (processId != platform::kNSNotFound && processId == task->taskPid() &&
         candidate->status() == kCT5ConversionStatusProcessing)) {
      return candidate;
    }
  }
  return nullptr;
}

void CT5TranscodeManager::observedDaemonDidDie(const platform::Notification& notification) {
  const platform::Value* pid = notification.userInfo.find(kCT5ObservedDaemonProcessIdKey);
  if (!pid || !pid->isInteger()) return;
  const std::string reason = notification.userInfo.stringForKey(kCT5ObservedDaemonProcessReasonKey);
  transcodedTaskWithIdDidComeToAnEnd(std::nullopt, pid->integerValue(), kCT5ConversionStatusFailed,
                                     reason.empty() ? "The transcode service ended before it reported an end" : reason);
}

void CT5TranscodeManager::cancelTranscode(const CT5RunnableTranscodeRef& item) {
  if (!item) return;
  auto task = item->distributedTask();
  if (!task || !env_.communication) return;
  int64_t pid = task->taskPid();
  if (pid == kCCSNoAssignedProcess || pid <= 0 || pid > INT32_MAX) return;
  // Asked here, on the processing queue, not on the main queue: the look-up
  // waits for the service to answer, and a loaded machine answers slowly.
  try {
    if (auto proxy = env_.communication->proxyForProcessingDaemon(static_cast<int32_t>(pid))) proxy->cancelTask();
  } catch (const std::exception&) {
  }
}

void CT5TranscodeManager::cancelTranscodesAtIndexes(std::vector<uint64_t> indexes,
                                                    std::function<void()> completionBlock) {
  auto self = shared_from_this();
  processingQueue_->async([self, indexes = std::move(indexes), completionBlock] {
    for (const auto& item : self->itemsAtIndexes(indexes)) self->cancelTranscode(item);
    if (completionBlock) completionBlock();
  });
}

void CT5TranscodeManager::cancelAllTranscodesWithStatus(int64_t status, std::function<void()> completionBlock) {
  auto self = shared_from_this();
  processingQueue_->async([self, status, completionBlock] {
    for (const auto& item : self->transcodesWithStatus(status)) self->cancelTranscode(item);
    if (completionBlock) completionBlock();
  });
}

void CT5TranscodeManager::cancelTranscodeWithId(const std::optional<std::string>& transcodeId) {
  if (!transcodeId) return;
  auto self = shared_from_this();
  processingQueue_->async([self, transcodeId] {
    for (const auto& item : self->queuedTranscodes()) {
      if (item->transcodeId() == transcodeId) {
        self->cancelTranscode(item);
        break;
      }
    }
  });
}

// --- delivery ---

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

namespace {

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

// --- intake ---

std::string CT5TranscodeManager::md5ValueForStrings(const std::vector<std::string>& strings) {
  std::string joined;
  for (const auto& text : strings) joined += text;
  return platform::MD5Hex(std::string_view(joined));
}

std::string CT5TranscodeManager::randomTaskId() { return md5ValueForStrings({UniqueReferenceSecondsText()}); }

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

void CT5TranscodeManager::receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t discoveryType) {
  if (!detail) return;
  receiveListOfMediaFileDetails({detail}, kCT5GroupingIndependent, discoveryType, false);
}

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

void CT5TranscodeManager::receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping,
                                                        int64_t discoveryType, bool allowNilQueueImage,
                                                        CT5TranscodePresetList presets, bool mergeIsForced) {
  auto self = shared_from_this();
  IntakeRequest request{std::move(details), grouping,           discoveryType,
                        allowNilQueueImage, std::move(presets), mergeIsForced};
  configurationQueue_->async([self, request = std::move(request)]() mutable { self->intake(std::move(request)); });
}

void CT5TranscodeManager::intake(IntakeRequest request) {
  if (!admitIntake(request) || waitForPosterOfIntake(request)) return;
  const auto chosen = presetsOfIntake(request);
  if (!chosen) {
    removeUnusedPosters(request.details);
    return;
  }
  queueIntake(request, *chosen);
}

bool CT5TranscodeManager::admitIntake(IntakeRequest& request) {
  std::erase(request.details, nullptr);
  if (request.details.empty()) return false;
  // The files the user gave are the application's recent documents; the
  // whole list is noted at once, before it is split.
  if (request.discoveryType == kCT5FileDiscoveryTypeUser && !request.notedAsRecent) {
    std::vector<std::string> paths;
    for (const auto& detail : request.details)
      if (const auto path = detail->filePath()) paths.push_back(*path);
    platform::NoteNewRecentDocuments(paths, "Vardelune");
    request.notedAsRecent = true;
  }
  if (request.details.size() >= 2 && request.grouping == kCT5GroupingIndependent) {
    for (const auto& detail : request.details) {
      IntakeRequest single = request;
      single.details = {detail};
      intake(std::move(single));
    }
    return false;
  }
  const auto first = request.details.front();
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
    const double interval = double(std::max<int64_t>(env_.defaults->integerForKey(kWatchFolderSearchIntervalKey), 0));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!watchFolderFiles_.standsStill(paths, interval, now)) {
      removeUnusedPosters(request.details);
      return false;
    }
  }
  return true;
}

bool CT5TranscodeManager::waitForPosterOfIntake(const IntakeRequest& request) {
  const auto first = request.details.front();
  if (!first->imageFile() && !request.allowNilQueueImage) {
    const auto path = first->filePath();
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
      requestPoster(first);
      // A poster that never comes must not hide the file for ever.
      auto self = shared_from_this();
      processingQueue_->after(env_.posterWaitSeconds, [self, waitId] { self->releasePosterWait(waitId); });
      return true;
    }
  }
  return false;
}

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
    for (const auto& preset : chosen) watchFolders_->noteQueued(preset->presetId(), paths);
  }
  return chosen;
}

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
  const size_t after = itemsToConfigure().size();
  if (before == 0 && after > 0) {
    post(kCT5ListNotEmptyNotification);
  } else if (after != before) {
    post(kCT5ListCountChangedNotification);
  }
}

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

void CT5TranscodeManager::appendConfigurationEntry(const CT5RunnableTranscodeRef& item,
                                                   const CT5TranscodePresetList& presets) {
  auto entry = CT5TranscodeConfigurationInterface::transcodeInterfaceWithMoniker(item->moniker(), presets, item);
  std::lock_guard lock(listsMutex_);
  itemsToConfigure_.push_back(entry);
}

void CT5TranscodeManager::requestPoster(const CT5MediaFileDetailRef& detail) {
  if (!env_.communication) return;
  const std::string path = detail->filePath().value_or("");
  platform::Array utilities;
  for (const auto& utility : detail->decoderUtilities()) utilities.push_back(platform::Value(utility));
  platform::Data encoded = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(std::move(utilities)));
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
    if (it == posterWaits_.end()) return;
    released = std::move(it->request);
    posterWaits_.erase(it);
  }
  platform::Log("No poster image arrived in time for " + released->details.front()->filePath().value_or("") +
                "; queued without one");
  released->allowNilQueueImage = true;
  auto self = shared_from_this();
  configurationQueue_->async([self, request = std::move(*released)]() mutable { self->intake(std::move(request)); });
}

void CT5TranscodeManager::imageFileCreatedForHDVideoFile(const std::string& videoPath,
                                                         const std::optional<std::string>& imagePath) {
  auto self = shared_from_this();
  processingQueue_->async([self, videoPath, imagePath] {
    const bool imageExists = imagePath && platform::ExistsNoFollow(*imagePath);
    if (!imageExists) platform::Log("No image");
    std::vector<PosterWait> released;
    {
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

namespace {

std::vector<std::string> SourcePathsOf(const CT5RunnableTranscodeInterface& item) {
  std::vector<std::string> paths;
  for (const auto& detail : item.sourceMediaFileDetails()) paths.push_back(detail->filePath().value_or(""));
  return paths;
}

}  // namespace

void CT5TranscodeManager::addConfiguredTranscodeTaskToProcessingQueue(const CT5RunnableTranscodeRef& item,
                                                                      int64_t discoveryType,
                                                                      CT5TranscodePresetList presets,
                                                                      std::function<void(bool)> completionHandler) {
  if (discoveryType == kCT5FileDiscoveryTypeUser &&
      !(env_.presets && env_.presets->managedPresetsAreFreeOfProblems(3, true))) {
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
      auto copy = std::dynamic_pointer_cast<CT5RunnableTranscodeInterface>(item->copy());
      if (!copy) continue;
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
      copy->updateStatus(kCT5ConversionStatusReady);
      self->appendToProcessingList(copy);
    }
    if (completionHandler) completionHandler(true);
  });
}

void CT5TranscodeManager::appendToProcessingList(const CT5RunnableTranscodeRef& item) {
  {
    std::lock_guard lock(listsMutex_);
    queuedTranscodes_.push_back(item);
  }
  ++enqueuedTranscodes_;
  post(kCT5ListCountChangedNotification);
  findNextTaskToProcess();
}

void CT5TranscodeManager::configurationInterfaceIsReadyForProcessing(const CT5TranscodeConfigurationRef& entry) {
  if (!entry) return;
  auto item = entry->transcodeToConfigure();
  if (!item) return;
  auto self = shared_from_this();
  CT5TranscodePresetList presets = env_.presets ? env_.presets->activePresets() : CT5TranscodePresetList{};
  addConfiguredTranscodeTaskToProcessingQueue(item, kCT5FileDiscoveryTypeUser, presets, [self, entry](bool queued) {
    if (queued) self->removeConfigurationInterfaces({entry});
  });
}

// --- merge and span groups ---

namespace {

// The members of a merge series that make up a span of its own files (a
// card volume holding a spanned recording): analysis sends that span as a
// span series of its own, so they are converted through it and not also as
// single files of the merge.
std::set<std::string> SpannedMembersOfMergeSeries(const CT5GroupTranscodeRef& group, int64_t grouping) {
  std::set<std::string> spanned;
  if (grouping != kCT5GroupingMerge) return spanned;
  std::set<std::string> members;
  for (const auto& member : group->transcodeFileInterfaces()) {
    const auto detail = member->mediaFileDetail();
    if (detail && detail->filePath()) members.insert(*detail->filePath());
  }
  for (const auto& member : group->transcodeFileInterfaces()) {
    const auto detail = member->mediaFileDetail();
    const HDFUtilityList utilities = detail ? detail->hdUtilities() : HDFUtilityList{};
    if (utilities.empty() || !utilities.front() || !detail->filePath()) continue;
    const HDFURLList span =
        utilities.front()->orderedSpanURLsForVideoFile(platform::URL::fileURLWithPath(*detail->filePath()));
    const bool ownSpan = span.size() >= 2 && std::all_of(span.begin(), span.end(), [&](const platform::URL& part) {
                           return members.count(part.path()) != 0;
                         });
    if (!ownSpan) continue;
    for (const auto& part : span) spanned.insert(part.path());
  }
  return spanned;
}

bool IsSpannedMember(const std::set<std::string>& spanned, const CT5TranscodeFileRef& member) {
  const auto detail = member ? member->mediaFileDetail() : nullptr;
  return detail && detail->filePath() && spanned.count(*detail->filePath()) != 0;
}

}  // namespace

void CT5TranscodeManager::createConfigurationInterfacesForGroupTranscode(const CT5GroupTranscodeRef& group,
                                                                         int64_t grouping,
                                                                         const ConfigurationBlock& block) {
  if (!block || !group) return;
  const bool wanted = (grouping != kCT5GroupingSpan || setting("mergeSpanPref")) &&
                      (grouping != kCT5GroupingMerge || setting("mergeVolumesPref"));
  bool stop = false;
  if (wanted) {
    block(group, &stop);
    if (setting("outputMergeOnlyPref")) return;
  }
  const std::set<std::string> spanned = SpannedMembersOfMergeSeries(group, grouping);
  for (const auto& member : group->transcodeFileInterfaces()) {
    if (stop) break;
    if (IsSpannedMember(spanned, member)) continue;
    auto detail = member->mediaFileDetail();
    block(CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(
              LastPathComponent(detail ? detail->filePath().value_or("") : ""), detail, nullptr),
          &stop);
  }
}

void CT5TranscodeManager::createTranscodeControllersForGroupTranscode(const CT5GroupTranscodeRef& group,
                                                                      const CT5TranscodePresetList& presets,
                                                                      int64_t grouping, const ControllerBlock& block) {
  if (!block || !group) return;
  const std::set<std::string> spanned = SpannedMembersOfMergeSeries(group, grouping);
  for (const auto& preset : presets) {
    if (!preset) continue;
    bool wanted = true;
    bool only = false;
    if (preset->customMergeAndSpanPreferences()) {
      if (grouping == kCT5GroupingMerge) wanted = preset->searchForMergePartners();
      if (grouping == kCT5GroupingSpan) wanted = preset->searchForSpanPartners();
      only = preset->outputMergedOrSpannedFileOnly();
    } else {
      if (grouping == kCT5GroupingMerge) wanted = setting("mergeVolumesPref");
      if (grouping == kCT5GroupingSpan) wanted = setting("mergeSpanPref");
      only = setting("outputMergeOnlyPref");
    }
    bool stop = false;
    if (wanted) {
      block(group, preset, &stop);
      if (only) continue;
    }
    for (const auto& member : group->transcodeFileInterfaces()) {
      if (stop) break;
      if (IsSpannedMember(spanned, member)) continue;
      auto detail = member->mediaFileDetail();
      block(CT5IndependentFileTranscodeInterface::transcodeInterfaceWithMoniker(
                LastPathComponent(detail ? detail->filePath().value_or("") : ""), detail, preset),
            preset, &stop);
    }
  }
}

void CT5TranscodeManager::createMergeSeriesForAllRelatedConfigurationInterfacesWithCompletionHandler(
    std::function<void(uint64_t)> completionHandler) {
  if (!completionHandler) return;
  auto self = shared_from_this();
  configurationQueue_->async([self, completionHandler] {
    auto groups = self->env_.formatAnalysis
                      ? self->env_.formatAnalysis->knownGroupsOfFilePathsConformingToGroupingParadigm(kCT5GroupingMerge)
                      : std::vector<std::set<std::string>>{};
    std::vector<std::vector<CT5TranscodeConfigurationRef>> assigned(groups.size());
    for (const auto& entry : self->itemsToConfigure()) {
      auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(entry->transcodeToConfigure());
      auto detail = single ? single->mediaFileDetail() : nullptr;
      if (!detail || !detail->filePath()) continue;
      for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].count(*detail->filePath())) {
          assigned[g].push_back(entry);
          break;
        }
      }
    }
    uint64_t count = 0;
    std::vector<CT5TranscodeConfigurationRef> toRemove;
    std::vector<CT5MediaFileDetailList> lists;
    for (const auto& entries : assigned) {
      if (entries.size() < 2) continue;
      CT5MediaFileDetailList details;
      for (const auto& entry : entries) {
        details.push_back(std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(entry->transcodeToConfigure())
                              ->mediaFileDetail());
        toRemove.push_back(entry);
      }
      lists.push_back(std::move(details));
      ++count;
    }
    if (self->setting("outputMergeOnlyPref") && !toRemove.empty()) self->removeConfigurationInterfaces(toRemove);
    for (auto& details : lists) {
      self->intake({std::move(details), kCT5GroupingMerge, kCT5FileDiscoveryTypeUser, false, {}, true});
    }
    completionHandler(count);
  });
}

void CT5TranscodeManager::createMergeSeriesForListOfConfigurationInterfaces(
    std::vector<CT5TranscodeConfigurationRef> entries) {
  std::erase(entries, nullptr);
  if (entries.empty()) return;
  auto self = shared_from_this();
  configurationQueue_->async([self, entries = std::move(entries)] {
    CT5TranscodeConfigurationRef target;
    for (const auto& entry : entries) {
      if (std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(entry->transcodeToConfigure())) {
        target = entry;
        break;
      }
    }
    std::vector<CT5TranscodeConfigurationRef> rest;
    for (const auto& entry : entries) {
      if (entry != target) rest.push_back(entry);
    }
    if (target) {
      auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(target->transcodeToConfigure());
      CT5MediaFileDetailList details;
      for (const auto& entry : rest) {
        auto item = entry->transcodeToConfigure();
        if (auto other = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item)) {
          for (const auto& member : other->transcodeFileInterfaces()) details.push_back(member->mediaFileDetail());
        } else if (auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item)) {
          details.push_back(single->mediaFileDetail());
        }
      }
      group->addTranscodeFileInterfaces(details);
    } else {
      CT5MediaFileDetailList details;
      for (const auto& entry : entries) {
        auto item = entry->transcodeToConfigure();
        for (const auto& detail : item ? item->sourceMediaFileDetails() : CT5MediaFileDetailList{}) {
          details.push_back(detail);
        }
      }
      self->intake({std::move(details), kCT5GroupingMerge, kCT5FileDiscoveryTypeUser, false, {}, true});
    }
    if (!self->setting("outputMergeOnlyPref")) {
      std::erase_if(rest, [](const CT5TranscodeConfigurationRef& entry) {
        return std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(entry->transcodeToConfigure()) !=
               nullptr;
      });
    }
    if (!rest.empty()) self->removeConfigurationInterfaces(rest);
  });
}

void CT5TranscodeManager::removeTranscodeFileInterfacesFromGroupConfigurationInterface(
    const CT5TranscodeConfigurationRef& entry, std::vector<uint64_t> indexesToRemove, bool createIndependent) {
  if (!entry) return;
  auto self = shared_from_this();
  configurationQueue_->async([self, entry, indexes = std::move(indexesToRemove), createIndependent]() mutable {
    auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(entry->transcodeToConfigure());
    if (!group) return;
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    auto members = group->transcodeFileInterfaces();
    std::vector<CT5TranscodeFileRef> removed;
    for (uint64_t index : indexes) {
      if (index < members.size()) removed.push_back(members[index]);
    }
    const bool firstRemoved = !members.empty() && !removed.empty() && removed.front() == members.front();
    group->removeTranscodeFileInterfaces(removed);
    if (firstRemoved) entry->updateInterfaceRepresentation();
    auto remaining = group->transcodeFileInterfaces();
    if (remaining.size() == 1) {
      self->intake({{remaining.front()->mediaFileDetail()},
                    0,
                    kCT5FileDiscoveryTypeUser,
                    false,
                    self->env_.presets ? self->env_.presets->activePresets() : CT5TranscodePresetList{},
                    true});
    }
    if (createIndependent) {
      CT5MediaFileDetailList details;
      for (const auto& member : removed) details.push_back(member->mediaFileDetail());
      self->intake({std::move(details), kCT5GroupingIndependent, kCT5FileDiscoveryTypeUser, false,
                    self->env_.presets ? self->env_.presets->activePresets() : CT5TranscodePresetList{}, true});
    }
    if (remaining.size() < 2) {
      std::lock_guard lock(self->listsMutex_);
      std::erase(self->itemsToConfigure_, entry);
    }
    self->post(kCT5ConfigListCountChangedNotification);
  });
}

void CT5TranscodeManager::orderOfGroupInterfacedidChange() {
  auto self = shared_from_this();
  configurationQueue_->async([self] {
    for (const auto& entry : self->itemsToConfigure()) {
      if (auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(entry->transcodeToConfigure())) {
        entry->setImageFilePath(group->imageFilePath());
      }
    }
  });
}
