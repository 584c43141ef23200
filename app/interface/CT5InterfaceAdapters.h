// The application control's managers behind the interface's own small
// interfaces: the transcode manager as the queue views' source, the format
// analysis manager as the drop target's sink and the preset manager as the
// interface manager's preset store. The views name rows and entries by their
// index in the snapshot they last took; the source keeps the objects of the
// snapshots it handed out and maps indexes back to them.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5TranscodeManager.h"
#include "app/interface/CT5InterfaceServices.h"

class CT5TranscodeQueueSourceAdapter : public CT5TranscodeQueueSource {
 public:
  explicit CT5TranscodeQueueSourceAdapter(std::shared_ptr<CT5TranscodeManager> manager)
      : manager_(std::move(manager)) {}

  // The manager posts its list notifications with itself as object.
  std::shared_ptr<void> notificationObject() override { return manager_; }
  std::vector<CT5QueueItemSnapshot> queuedTranscodes() override;
  std::vector<CT5ConfigurationItemSnapshot> itemsToConfigure() override;
  bool isIdle() override { return manager_->isIdle(); }
  void setIsIdleObserver(std::function<void()> observer) override;
  void asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(int64_t status,
                                                                  std::function<void(uint64_t)> handler) override;

  void removeAllTranscodes() override { manager_->removeAllTranscodes(); }
  void cancelTranscodesAtIndexes(const CT5IndexSet& indexes, std::function<void()> completion) override;
  void cancelAllTranscodesWithStatus(int64_t status, std::function<void()> completion) override;
  void removeAllTranscodesWithStatuses(const std::vector<int64_t>& statuses) override {
    manager_->removeAllTranscodesWithStatuses(statuses);
  }
  void removeAllTranscodesAtIndexes(const CT5IndexSet& indexes) override {
    manager_->removeAllTranscodesAtIndexes(indexes);
  }
  void removeTranscodes(const CT5IndexSet& rows) override;
  void forceProcessingOfPendingTranscodesAtIndexes(const CT5IndexSet& indexes, bool restartCompleted) override {
    manager_->forceProcessingOfPendingTranscodesAtIndexes(indexes, restartCompleted);
  }
  void reprocessFinishedItemsAtIndexes(const CT5IndexSet& indexes) override {
    manager_->reprocessFinishedItemsAtIndexes(indexes);
  }
  void reprocessSuccessfulItemsAtIndexes(const CT5IndexSet& indexes) override {
    manager_->reprocessSuccessfulItemsAtIndexes(indexes);
  }
  void reprocessPrematurelyFinishedItemsAtIndexes(const CT5IndexSet& indexes) override {
    manager_->reprocessPrematurelyFinishedItemsAtIndexes(indexes);
  }

  void configurationInterfaceIsReadyForProcessing(uint64_t entry) override;
  void removeConfigurationInterfaces(const CT5IndexSet& entries) override;
  void createMergeSeriesForListOfConfigurationInterfaces(const CT5IndexSet& entries) override;
  void createMergeSeriesForAllRelatedConfigurationInterfaces(std::function<void(int64_t)> handler) override;
  void removeTranscodeFileInterfacesFromGroupConfigurationInterface(uint64_t entry, const CT5IndexSet& files,
                                                                    bool createIndependent) override;
  std::shared_ptr<CT5TranscodeInterface> queuedTranscodeAtRow(uint64_t row) override;
  std::shared_ptr<CT5TranscodeInterface> configurationEntryAt(uint64_t entry) override;

  // What a snapshot shows of the manager's objects.
  static CT5QueueItemSnapshot snapshotOfItem(const CT5RunnableTranscodeRef& item);
  static CT5ConfigurationItemSnapshot snapshotOfEntry(const CT5TranscodeConfigurationRef& entry);

 private:
  std::vector<CT5RunnableTranscodeRef> queuedAt(const CT5IndexSet& rows) const;
  std::vector<CT5TranscodeConfigurationRef> entriesAt(const CT5IndexSet& entries) const;

  std::shared_ptr<CT5TranscodeManager> manager_;
  mutable std::mutex mutex_;
  std::vector<CT5RunnableTranscodeRef> lastQueued_;
  std::vector<CT5TranscodeConfigurationRef> lastToConfigure_;
};

class CT5FormatAnalysisSinkAdapter : public CT5FormatAnalysisSink {
 public:
  explicit CT5FormatAnalysisSinkAdapter(std::shared_ptr<CT5FormatAnalysisManager> manager)
      : manager_(std::move(manager)) {}
  // An absent list (a drag of URLs only) analyses nothing.
  void analyzeFilePathsForHDMediaFiles(const std::optional<std::vector<std::string>>& paths,
                                       int64_t discoveryType) override;
  bool isIdle() override { return manager_->isIdle(); }
  void setIsIdleObserver(std::function<void()> observer) override;
  void analyzeFilePathsForAudioContent(const std::vector<std::string>& paths) override {
    manager_->analyzeFilePathsForAudioContent(paths);
  }

 private:
  std::shared_ptr<CT5FormatAnalysisManager> manager_;
};

class CT5PresetStoreAdapter : public CT5PresetStore {
 public:
  explicit CT5PresetStoreAdapter(std::shared_ptr<CT5PresetManager> manager) : manager_(std::move(manager)) {}
  void writeAllPresetsToDisk() override { manager_->writeAllPresetsToDisk(); }
  void ceaseWatchFolderObservation() override { manager_->ceaseWatchFolderObservation(); }

 private:
  std::shared_ptr<CT5PresetManager> manager_;
};
