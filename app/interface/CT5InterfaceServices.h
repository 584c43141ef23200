// What the interface needs of the application control, as small interfaces
// of its own: the transcode manager's two lists (as snapshots) and their
// operations, the format analysis manager's intake, the preset manager's
// writes and one presenter for every modal panel and alert. The application
// hands the real managers in through adapters; tests hand in fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class CT5TranscodeInterface;

// Queue item status of the processing list.
enum : int64_t {
  kCT5StatusReadyToProcess = 1,
  kCT5StatusProcessing = 2,
  kCT5StatusCanceled = 3,
  kCT5StatusFailed = 4,
  kCT5StatusComplete = 5,
};

// Discovery type of files the user dropped on the main window.
inline constexpr int64_t kCT5DiscoveryTypeAddedByUser = 1;

// One row of the processing list.
struct CT5QueueItemSnapshot {
  std::string moniker;
  std::string presetMoniker;
  int64_t status = kCT5StatusReadyToProcess;
  // Why the item failed, for a Failed row.
  std::optional<std::string> failureReason = std::nullopt;
};

// One file of an entry of the configuration list.
struct CT5ConfigurationFileSnapshot {
  std::string moniker;
  // The media information's format name; may be absent.
  std::optional<std::string> formatName;
};

// One entry of the configuration list.
struct CT5ConfigurationItemSnapshot {
  enum class Kind { None, IndependentFile, Group, Other };
  std::string moniker;
  // What the entry starts: nothing, one file, a merge/span group, or another
  // kind of item.
  Kind kind = Kind::None;
  // One file for an independent item, the members in group order for a group.
  std::vector<CT5ConfigurationFileSnapshot> files;
  // The stored poster picture of the entry (a group shows its first
  // member's); absent when none was made.
  std::optional<std::string> posterPath;
};

using CT5IndexSet = std::vector<uint64_t>;

// The transcode manager as the queue views use it. Every operation is
// asynchronous on the manager's own queues; the views learn of changes from
// the list notifications posted on the default notification centre with
// `notificationObject()` as object.
class CT5TranscodeQueueSource {
 public:
  virtual ~CT5TranscodeQueueSource() = default;

  virtual std::shared_ptr<void> notificationObject() = 0;
  virtual std::vector<CT5QueueItemSnapshot> queuedTranscodes() = 0;
  virtual std::vector<CT5ConfigurationItemSnapshot> itemsToConfigure() = 0;
  virtual bool isIdle() = 0;
  // The observer is called (on any thread) after each change of isIdle.
  virtual void setIsIdleObserver(std::function<void()> observer) = 0;
  // Calls the handler once, on the manager's processing queue.
  virtual void asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(int64_t status,
                                                                          std::function<void(uint64_t)> handler) = 0;

  // Processing list.
  virtual void removeAllTranscodes() = 0;
  virtual void cancelTranscodesAtIndexes(const CT5IndexSet& indexes, std::function<void()> completion) = 0;
  virtual void cancelAllTranscodesWithStatus(int64_t status, std::function<void()> completion) = 0;
  virtual void removeAllTranscodesWithStatuses(const std::vector<int64_t>& statuses) = 0;
  virtual void removeAllTranscodesAtIndexes(const CT5IndexSet& indexes) = 0;
  // The items of those rows of the snapshot last taken.
  virtual void removeTranscodes(const CT5IndexSet& rows) = 0;
  virtual void forceProcessingOfPendingTranscodesAtIndexes(const CT5IndexSet& indexes, bool restartCompleted) = 0;
  virtual void reprocessFinishedItemsAtIndexes(const CT5IndexSet& indexes) = 0;
  virtual void reprocessSuccessfulItemsAtIndexes(const CT5IndexSet& indexes) = 0;
  virtual void reprocessPrematurelyFinishedItemsAtIndexes(const CT5IndexSet& indexes) = 0;

  // Configuration list; entries are named by their index in the snapshot
  // last taken.
  virtual void configurationInterfaceIsReadyForProcessing(uint64_t entry) = 0;
  virtual void removeConfigurationInterfaces(const CT5IndexSet& entries) = 0;
  virtual void createMergeSeriesForListOfConfigurationInterfaces(const CT5IndexSet& entries) = 0;
  // The handler gets the number of merge series made.
  virtual void createMergeSeriesForAllRelatedConfigurationInterfaces(std::function<void(int64_t)> handler) = 0;
  virtual void removeTranscodeFileInterfacesFromGroupConfigurationInterface(uint64_t entry, const CT5IndexSet& files,
                                                                            bool createIndependent) = 0;

  // The manager's own objects behind a row of the processing list and an
  // entry of the configuration list, as of the snapshots last taken (none
  // outside them). The details popover loads and edits these.
  virtual std::shared_ptr<CT5TranscodeInterface> queuedTranscodeAtRow(uint64_t) { return nullptr; }
  virtual std::shared_ptr<CT5TranscodeInterface> configurationEntryAt(uint64_t) { return nullptr; }
};

// The format analysis manager's intake of added paths.
class CT5FormatAnalysisSink {
 public:
  virtual ~CT5FormatAnalysisSink() = default;
  // An absent list stands for a drag that carried no file names.
  virtual void analyzeFilePathsForHDMediaFiles(const std::optional<std::vector<std::string>>& paths,
                                               int64_t discoveryType) = 0;
  virtual bool isIdle() = 0;
  virtual void setIsIdleObserver(std::function<void()> observer) = 0;
  // Audio files dropped on the details popover.
  virtual void analyzeFilePathsForAudioContent(const std::vector<std::string>&) {}
};

// The preset manager's operations that the interface manager calls.
class CT5PresetStore {
 public:
  virtual ~CT5PresetStore() = default;
  virtual void writeAllPresetsToDisk() = 0;
  virtual void ceaseWatchFolderObservation() = 0;
};

// Runs every modal panel and alert, so that tests never block on one.
class CT5ModalPresenter {
 public:
  virtual ~CT5ModalPresenter() = default;
  // Runs the dialog modally; answers the code it ended with.
  virtual int runModal(QDialog& dialog) = 0;
  // An alert with the given buttons; answers the index of the button chosen.
  virtual int runAlert(const std::string& title, const std::string& message,
                       const std::vector<std::string>& buttons) = 0;
};

// The presenter of the running application: QDialog::exec and QMessageBox.
std::shared_ptr<CT5ModalPresenter> CT5MakeApplicationModalPresenter();
