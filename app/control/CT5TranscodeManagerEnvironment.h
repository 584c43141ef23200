// What the transcode manager needs of its neighbours, as narrow interfaces:
// a preset as the queue reads it, the preset manager and the preset class
// operations, the communication manager (service launch, reports to
// requesting applications, metadata services), the format analysis manager
// and the database. The application plugs the real objects in; tests use
// fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "format_detection/HDFMediaFileDetail.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/value.h"
#include "tasks/CCSNestedRecords.h"

class CT5TranscodeController;

// Per-file timecode settings of a preset (`CT5PresetTimecodeInterface`),
// held as the archivable record the preset layer makes.
using CT5TimecodeSettingsRef = std::shared_ptr<platform::Archivable>;

// A preset as the transcode queue reads and overrides it.
class CT5TranscodePreset {
 public:
  virtual ~CT5TranscodePreset() = default;
  virtual std::shared_ptr<CT5TranscodePreset> copy() const = 0;
  virtual std::string presetId() const = 0;
  virtual std::string moniker() const = 0;
  virtual std::vector<std::string> activeOutputPaths() const = 0;
  virtual bool outputPathMaintainsVolumeStructure() const = 0;
  virtual bool outputPathMaintainsWatchFolderStructure() const = 0;
  virtual bool forgoLogEntries() const = 0;
  virtual int64_t logSourceChecksumTypes() const = 0;
  virtual int64_t logOutputChecksumTypes() const = 0;
  virtual bool sharePreset() const = 0;
  virtual bool excludeCertainAudioTracks() const = 0;
  // Dictionaries with "trackNumber".
  virtual platform::Array excludedAudioTrackDictionaries() const = 0;
  virtual bool atLeastOneActiveFormatMatchesUtilitiesInList(const HDFUtilityList& utilities) const = 0;
  virtual std::vector<std::string> activeWatchFoldersContainingMediaFilePath(const std::string& path) const = 0;
  virtual bool customMergeAndSpanPreferences() const = 0;
  virtual bool searchForSpanPartners() const = 0;
  virtual bool searchForMergePartners() const = 0;
  virtual bool outputMergedOrSpannedFileOnly() const = 0;
  // Per-item overrides, set on a copy.
  virtual void setTcInterface(CT5TimecodeSettingsRef timecode) = 0;
  virtual void setColorLUTPath(std::optional<std::string> path) = 0;
};
using CT5TranscodePresetRef = std::shared_ptr<CT5TranscodePreset>;
using CT5TranscodePresetList = std::vector<CT5TranscodePresetRef>;

// The preset manager and the preset class operations the queue calls.
class CT5TranscodePresetOperations {
 public:
  virtual ~CT5TranscodePresetOperations() = default;
  virtual CT5TranscodePresetList activePresets() = 0;
  // A new instance of the built-in post preset.
  virtual CT5TranscodePresetRef dunmerrowPostPreset() = 0;
  virtual bool activeWatchFolderAnalysis() = 0;
  // `checks` 3: at least one active preset, each with an existing active
  // output folder; `inform` tells the user what is wrong.
  virtual bool managedPresetsAreFreeOfProblems(int64_t checks, bool inform) = 0;
  // The same, telling the user which of the files given were not queued.
  virtual bool managedPresetsAreFreeOfProblemsForFiles(int64_t checks, const std::vector<std::string>& filesNotQueued) {
    (void)filesNotQueued;
    return managedPresetsAreFreeOfProblems(checks, true);
  }
  // The options record for converting the files with the preset; nullptr
  // when the preset cannot give one.
  virtual CCSConversionOptionsObject conversionOptionsForPreset(
      const CT5TranscodePresetRef& preset, const std::vector<std::shared_ptr<HDFMediaFileDetail>>& details) = 0;
  // The options' audio `audioTrackOmissionRegistry` (path → track numbers).
  virtual void setAudioTrackOmissionRegistry(const CCSConversionOptionsObject& options,
                                             const platform::Dictionary& registry) = 0;
  // The options' `otherConversionOptions` entry "timeRangeDictionaries".
  virtual void setTimeRangeDictionaries(const CCSConversionOptionsObject& options, const platform::Array& ranges) = 0;
  // A new default `CT5PresetTimecodeInterface`; nullptr without one.
  virtual CT5TimecodeSettingsRef newTimecodeInterface() = 0;
};

// The remote interface of one transcode service, as the queue speaks to it.
class CT5TranscodeServiceProxy {
 public:
  virtual ~CT5TranscodeServiceProxy() = default;
  virtual bool forceDaemonTemporaryFolderToPath(const std::string& path) = 0;
  virtual void invokeEncodeVideoConversionForTask(const platform::Data& archivedTask, int64_t startAtSecond,
                                                  int64_t durationInSeconds) = 0;
  virtual void cancelTask() = 0;
};

// The remote interface of a metadata service, for poster images.
class CT5MetadataServiceProxy {
 public:
  virtual ~CT5MetadataServiceProxy() = default;
  virtual void asynchronuslyCreateImageFileForHDVideoFileAtPath(const std::string& path,
                                                                const platform::Data& encodedDecoderUtilitiesList,
                                                                const std::string& outputImageToDirectory) = 0;
};

// The communication manager as the queue uses it.
class CT5TranscodeCommunication {
 public:
  virtual ~CT5TranscodeCommunication() = default;
  // The application's own connection name.
  virtual std::string broadcastSignature() = 0;
  // Launches a transcode service and calls back once, with its proxy (nullptr
  // when it did not answer) and its process id.
  using LaunchCompletion = std::function<void(std::shared_ptr<CT5TranscodeServiceProxy> proxy, int64_t pid)>;
  virtual void launchAndConnectToExternalTranscodingApp(LaunchCompletion completion) = 0;
  // The running service's proxy by process id, nullptr when it does not answer.
  virtual std::shared_ptr<CT5TranscodeServiceProxy> proxyForProcessingDaemon(int32_t pid) = 0;
  virtual void transcodingAboutToBeginForTranscodeGUIItemWithId(const std::string& transcodeId,
                                                                const std::string& taskId) = 0;
  virtual void beginObservingProcessWithId(int64_t pid) = 0;
  // Ends a service that was launched for an item that no longer needs it
  // (the item was removed while its service started).
  virtual void endTranscodeServiceWithProcessId(int64_t /*pid*/) {}
  virtual void transcodeFinishedWithId(const std::string& taskId, int64_t status,
                                       const std::vector<std::string>& outputFilePaths) = 0;
  virtual void makeTranscodeObservationEntryForTranscodeWithId(const std::string& transcodeId,
                                                               const std::vector<std::string>& sourcePaths,
                                                               const std::string& titleOfPreset) = 0;
  // A queue item was made for files the user (or a single-file request of
  // another program) added, with its sources' paths; the communication
  // manager ties a single-file request to its item so its requester hears
  // of progress and end.
  virtual void transcodeQueuedForSourcePaths(const std::string& /*transcodeId*/,
                                             const std::vector<std::string>& /*sourcePaths*/) {}
  // The output folders another application asked for this transcode, when
  // it asked for any.
  virtual std::optional<std::vector<std::string>> outputPathsForTranscodeWithId(const std::string&) {
    return std::nullopt;
  }
  // Calls back once with a metadata service's proxy, or nullptr.
  virtual void createConnectionToExternalMetadataApplication(
      std::function<void(std::shared_ptr<CT5MetadataServiceProxy>)> completion) = 0;
};

// The format analysis manager as the queue uses it.
class CT5TranscodeFormatAnalysis {
 public:
  virtual ~CT5TranscodeFormatAnalysis() = default;
  virtual void analyzeFilePathsForHDMediaFiles(const std::vector<std::string>& paths, int64_t discoveryType) = 0;
  // 1 span, 2 merge: groups of file paths that belong together.
  virtual std::vector<std::set<std::string>> knownGroupsOfFilePathsConformingToGroupingParadigm(int64_t grouping) = 0;
};

// Records one finished transcode (the database's createLogEntryForTranscodeTask).
using CT5TranscodeLogWriter =
    std::function<void(const std::shared_ptr<CT5TranscodeController>& item, const std::vector<std::string>& delivered,
                       int64_t sourceChecksumType, int64_t outputChecksumType)>;

struct CT5TranscodeManagerEnvironment {
  std::shared_ptr<platform::UserDefaults> defaults;                  // standard() when null
  std::shared_ptr<platform::NotificationCenter> notificationCenter;  // defaultCenter() when null
  std::shared_ptr<platform::DispatchQueue> mainQueue;                // the main queue when null
  std::shared_ptr<CT5TranscodePresetOperations> presets;
  std::shared_ptr<CT5TranscodeCommunication> communication;
  std::shared_ptr<CT5TranscodeFormatAnalysis> formatAnalysis;
  CT5TranscodeLogWriter logWriter;
  // The transcode temporary folder; the transcode scratch base the services
  // share ($XDG_CACHE_HOME/Vardelune/Transcode) when empty.
  std::string tempFolder;
  // How long a launched service may take to answer before its item fails.
  double launchTimeoutSeconds = 30;
  // How long a detail waits for its poster before it goes on without one.
  double posterWaitSeconds = 20;
  // Where the files queued from watch folders are remembered across starts;
  // in memory only when empty.
  std::string watchFolderStorePath;
};
