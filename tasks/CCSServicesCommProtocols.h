// The three protocols of the messages that cross a connection between the
// application, its transcode services and other applications that use the
// application as a transcoding server: both halves of the conversation in
// one place. Every message is a typed struct (platform/ipc/typed_message.h)
// whose fields are its arguments in wire order; the protocol tables are made
// from those structs, and both peers encode and decode with them, so they
// cannot disagree. The selectors are used letter for letter, misspellings
// included.
//
// Object arguments: where the system sends the message, the object travels
// as the value it is (the requester's task id as a string). Where nothing in
// the system sends the message, its object arguments are declared so that
// only nil fits: the connection refuses anything else on both sides, and no
// object ever crosses by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ipc/protocol.h"
#include "platform/ipc/typed_message.h"

// An object argument of a message nothing in the system sends.
inline constexpr platform::ipc::ArgKind kCCSUnsentObjectArgument = platform::ipc::ArgKind::kNone;
// Its field in a typed message: only nil fits.
using CCSUnsentObject = platform::ipc::NilObject;

// The selectors, as they cross the connection.
namespace ccs_selector {
// Server side (the application for other applications; the transcode service).
inline constexpr const char* kConnectCommServerToAppWithBroadcastSignature =
    "connectCommServerToAppWithBroadcastSignature:";
inline constexpr const char* kInvokeEncodedVideoVolumeDiscoveryTask = "invokeEncodedVideoVolumeDiscoveryTask:";
inline constexpr const char* kInvokeVideoConversionTaskForVuduPreset = "invokeVideoConversionTaskForVuduPreset:";
inline constexpr const char* kInvokeEncodedVideoConversionTaskForVuduPreset =
    "invokeEncodedVideoConversionTaskForVuduPreset:";
inline constexpr const char* kInvokeEncodedVideoConversionTaskForVuduPresetStartAtSecond =
    "invokeEncodedVideoConversionTaskForVuduPreset:startAtSecond:durationInSeconds:";
inline constexpr const char* kInvokeEncodeVideoConversionForTask =
    "invokeEncodeVideoConversionForTask:startAtSecond:durationInSeconds:";
inline constexpr const char* kCancelTask = "cancelTask";
inline constexpr const char* kNonNativeMergeFilesInList = "nonNativeMergeFilesInList:outputFile:tempFolder:";
inline constexpr const char* kMergeFilesInList = "mergeFilesInList:outputFile:";
inline constexpr const char* kUpdateSuggestedNumberOfSimultaneousConversions =
    "updateSuggestedNumberOfSimultaneousConversions:";
inline constexpr const char* kRequestSharedPresetTitles = "requestSharedPresetTitles";
inline constexpr const char* kInvokeShallowMediaFormatDiscoveryTask =
    "invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask:timeout:";
inline constexpr const char* kInvokeEncodedDistributedServiceProviderTask =
    "invokeEncodedDistributedServiceProviderTask:";
inline constexpr const char* kInvokeDistributedEncodingTaskForIndependentMediaFileDictionaries =
    "invokeDistributedEncodingTaskForIndependentMediaFileDictionaries:presetTitle:outputFolderURLs:"
    "conversionTimeRange:communicationSignature:encodingTaskId:";
inline constexpr const char* kInvokeDistributedEncodingTaskForMergedMediaFileDictionaries =
    "invokeDistributedEncodingTaskForMergedMediaFileDictionaries:presetTitle:outputFolderURLs:"
    "conversionTimeRange:communicationSignature:encodingTaskId:";
inline constexpr const char* kCanacelTranscodeTaskWithId = "canacelTranscodeTaskWithId:";
inline constexpr const char* kPidOfDistributedApp = "pidOfDistributedApp";
// Transcode service only.
inline constexpr const char* kForceDaemonTemporaryFolderToPath = "forceDaemonTemporaryFolderToPath:";
inline constexpr const char* kIssueKillMessage = "issueKillMessage";
// Client side (requesters), all one-way.
inline constexpr const char* kUpdateCompletionPercentageForTaskWithId =
    "updateCompletionPercentageForDistributedMediaFileConversionTaskWithId:updatedPercentage:";
inline constexpr const char* kUpdateCompletionPercentageForTask =
    "updateCompletionPercentageForDistributedMediaFileConversionTask:updatedPercentage:";
inline constexpr const char* kTranscodeStatusDidChangeForTaskWithId = "transcodeStatusDidChangeForTaskWithId:status:";
inline constexpr const char* kDistributedEncodedFileConversionTaskStatusHasChanged =
    "distributedEncodedFileConversionTaskStatusHasChanged:";
inline constexpr const char* kDistributedFileConversionTaskStatusHasChanged =
    "distributedFileConversionTaskStatusHasChanged:";
inline constexpr const char* kDistributedFileConversionTaskHasComeToAnEndOutputPaths =
    "distributedFileConversionTaskHasComeToAnEnd:conversionStatus:outputPaths:";
inline constexpr const char* kDistributedFileConversionTaskHasComeToAnEndSignature =
    "distributedFileConversionTaskHasComeToAnEnd:signatureOfDistributedApp:";
inline constexpr const char* kDistributedFileConversionTaskWithIDHasComeToAnEnd =
    "distributedFileConversionTaskWithIDHasComeToAnEnd:conversionStatus:convertedFilePath:daemonProcessId:";
inline constexpr const char* kVideoVolumeInspectionConcludedForFileAtURL =
    "videoVolumeInspectionConcludedForFileAtURL:isAVideoVolume:";
inline constexpr const char* kVideoVolumeInspectionConcludedForEncodedTask =
    "videoVolumeInspectionConcludedForEncodedTask:isAVideoVolue:";
inline constexpr const char* kPresetWithTitleDoesNotExist = "presetWithTitleDoesNotExist:";
inline constexpr const char* kFileAnalysisTaskHasEndedForTaskWithId =
    "fileAnalysisTaskHasEndedForTaskWithId:mediaURLDictionaries:nonMediaURLs:";
}  // namespace ccs_selector

// --- Server side: what the application (for other applications) and the
// transcode service answer, in declaration order.

struct CCSConnectCommServerRequest {
  static constexpr const char* kSelector = ccs_selector::kConnectCommServerToAppWithBroadcastSignature;
  using Result = bool;
  std::string broadcastSignature;
  VARDELUNE_IPC_FIELDS(broadcastSignature)
};

struct CCSInvokeEncodedVideoVolumeDiscoveryRequest {
  static constexpr const char* kSelector = ccs_selector::kInvokeEncodedVideoVolumeDiscoveryTask;
  using Result = void;
  CCSUnsentObject task;
  VARDELUNE_IPC_FIELDS(task)
};

struct CCSInvokeVideoConversionRequest {
  static constexpr const char* kSelector = ccs_selector::kInvokeVideoConversionTaskForVuduPreset;
  using Result = void;
  CCSUnsentObject task;
  VARDELUNE_IPC_FIELDS(task)
};

// A keyed archive of a CCSInternalDistributedMediaFileConversionTask (from
// the application to a transcode service) or of a
// CCSInternalDistributedFileTask (from another application).
struct CCSInvokeEncodedVideoConversionRequest {
  static constexpr const char* kSelector = ccs_selector::kInvokeEncodedVideoConversionTaskForVuduPreset;
  using Result = void;
  platform::Data archivedTask;
  VARDELUNE_IPC_FIELDS(archivedTask)
};

struct CCSInvokeEncodedVideoConversionStartAtSecondRequest {
  static constexpr const char* kSelector = ccs_selector::kInvokeEncodedVideoConversionTaskForVuduPresetStartAtSecond;
  using Result = void;
  platform::Data archivedTask;
  uint64_t startAtSecond = 0;
  uint64_t durationInSeconds = 0;
  VARDELUNE_IPC_FIELDS(archivedTask, startAtSecond, durationInSeconds)
};

// A keyed archive of a CCSInternalDistributedMediaListConversionTask.
struct CCSInvokeEncodeVideoConversionForTaskRequest {
  static constexpr const char* kSelector = ccs_selector::kInvokeEncodeVideoConversionForTask;
  using Result = void;
  platform::Data archivedTask;
  uint64_t startAtSecond = 0;
  uint64_t durationInSeconds = 0;
  VARDELUNE_IPC_FIELDS(archivedTask, startAtSecond, durationInSeconds)
};

struct CCSCancelTaskRequest {
  static constexpr const char* kSelector = ccs_selector::kCancelTask;
  using Result = void;
  VARDELUNE_IPC_FIELDS()
};

struct CCSNonNativeMergeFilesRequest {
  static constexpr const char* kSelector = ccs_selector::kNonNativeMergeFilesInList;
  using Result = bool;
  std::vector<std::string> inputs;
  std::string outputFile;
  std::string tempFolder;
  VARDELUNE_IPC_FIELDS(inputs, outputFile, tempFolder)
};

struct CCSMergeFilesRequest {
  static constexpr const char* kSelector = ccs_selector::kMergeFilesInList;
  using Result = bool;
  std::vector<std::string> inputs;
  std::string outputFile;
  VARDELUNE_IPC_FIELDS(inputs, outputFile)
};

struct CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest {
  static constexpr const char* kSelector = ccs_selector::kUpdateSuggestedNumberOfSimultaneousConversions;
  using Result = void;
  uint64_t count = 0;
  VARDELUNE_IPC_FIELDS(count)
};

// nil from a root object that offers no presets.
struct CCSRequestSharedPresetTitlesRequest {
  static constexpr const char* kSelector = ccs_selector::kRequestSharedPresetTitles;
  using Result = std::optional<std::vector<std::string>>;
  VARDELUNE_IPC_FIELDS()
};

// A keyed archive of a CCSSInternalDistributedServiceProviderFileAnalysisTask.
struct CCSInvokeShallowMediaFormatDiscoveryRequest {
  static constexpr const char* kSelector = ccs_selector::kInvokeShallowMediaFormatDiscoveryTask;
  using Result = void;
  platform::Data archivedTask;
  int64_t timeout = 0;
  VARDELUNE_IPC_FIELDS(archivedTask, timeout)
};

// A keyed archive of a CCSInternalDistributedServiceProviderTranscodeTask.
struct CCSInvokeEncodedDistributedServiceProviderRequest {
  static constexpr const char* kSelector = ccs_selector::kInvokeEncodedDistributedServiceProviderTask;
  using Result = void;
  platform::Data archivedTask;
  VARDELUNE_IPC_FIELDS(archivedTask)
};

struct CCSInvokeDistributedEncodingForIndependentFilesRequest {
  static constexpr const char* kSelector =
      ccs_selector::kInvokeDistributedEncodingTaskForIndependentMediaFileDictionaries;
  using Result = void;
  platform::Array mediaFileDictionaries;
  std::string presetTitle;
  platform::Array outputFolderURLs;
  platform::ipc::TimeRangeArgument conversionTimeRange;
  std::string communicationSignature;
  std::string encodingTaskId;
  VARDELUNE_IPC_FIELDS(mediaFileDictionaries, presetTitle, outputFolderURLs, conversionTimeRange,
                       communicationSignature, encodingTaskId)
};

struct CCSInvokeDistributedEncodingForMergedFilesRequest {
  static constexpr const char* kSelector = ccs_selector::kInvokeDistributedEncodingTaskForMergedMediaFileDictionaries;
  using Result = void;
  platform::Array mediaFileDictionaries;
  std::string presetTitle;
  platform::Array outputFolderURLs;
  platform::ipc::TimeRangeArgument conversionTimeRange;
  std::string communicationSignature;
  std::string encodingTaskId;
  VARDELUNE_IPC_FIELDS(mediaFileDictionaries, presetTitle, outputFolderURLs, conversionTimeRange,
                       communicationSignature, encodingTaskId)
};

struct CCSCancelTranscodeTaskWithIdRequest {
  static constexpr const char* kSelector = ccs_selector::kCanacelTranscodeTaskWithId;
  using Result = void;
  std::string taskId;
  VARDELUNE_IPC_FIELDS(taskId)
};

struct CCSPidOfDistributedAppRequest {
  static constexpr const char* kSelector = ccs_selector::kPidOfDistributedApp;
  using Result = int32_t;
  VARDELUNE_IPC_FIELDS()
};

// --- The transcode service adds these two.

struct CCSForceDaemonTemporaryFolderRequest {
  static constexpr const char* kSelector = ccs_selector::kForceDaemonTemporaryFolderToPath;
  using Result = bool;
  std::string path;
  VARDELUNE_IPC_FIELDS(path)
};

struct CCSIssueKillMessageRequest {
  static constexpr const char* kSelector = ccs_selector::kIssueKillMessage;
  using Result = void;
  VARDELUNE_IPC_FIELDS()
};

// --- Client side: the reports requesters answer, all one-way, in
// declaration order.

struct CCSCompletionPercentageReport {
  static constexpr const char* kSelector = ccs_selector::kUpdateCompletionPercentageForTaskWithId;
  using Result = void;
  std::string taskId;
  double updatedPercentage = 0;  // 0.0 to 1.0
  VARDELUNE_IPC_FIELDS(taskId, updatedPercentage)
};

struct CCSCompletionPercentageForTaskObjectReport {
  static constexpr const char* kSelector = ccs_selector::kUpdateCompletionPercentageForTask;
  using Result = void;
  CCSUnsentObject task;
  double updatedPercentage = 0;
  VARDELUNE_IPC_FIELDS(task, updatedPercentage)
};

struct CCSTranscodeStatusReport {
  static constexpr const char* kSelector = ccs_selector::kTranscodeStatusDidChangeForTaskWithId;
  using Result = void;
  std::string taskId;
  int64_t status = 0;
  VARDELUNE_IPC_FIELDS(taskId, status)
};

struct CCSEncodedTaskStatusReport {
  static constexpr const char* kSelector = ccs_selector::kDistributedEncodedFileConversionTaskStatusHasChanged;
  using Result = void;
  CCSUnsentObject task;
  VARDELUNE_IPC_FIELDS(task)
};

struct CCSTaskStatusReport {
  static constexpr const char* kSelector = ccs_selector::kDistributedFileConversionTaskStatusHasChanged;
  using Result = void;
  CCSUnsentObject task;
  VARDELUNE_IPC_FIELDS(task)
};

// The application reports the requester's own task id here; no outputs
// travel as nil.
struct CCSTaskEndWithOutputPathsReport {
  static constexpr const char* kSelector = ccs_selector::kDistributedFileConversionTaskHasComeToAnEndOutputPaths;
  using Result = void;
  std::string taskId;
  int64_t conversionStatus = 0;
  std::optional<std::vector<std::string>> outputPaths;
  VARDELUNE_IPC_FIELDS(taskId, conversionStatus, outputPaths)
};

struct CCSTaskEndWithSignatureReport {
  static constexpr const char* kSelector = ccs_selector::kDistributedFileConversionTaskHasComeToAnEndSignature;
  using Result = void;
  CCSUnsentObject task;
  std::string signatureOfDistributedApp;
  VARDELUNE_IPC_FIELDS(task, signatureOfDistributedApp)
};

struct CCSTaskWithIdEndReport {
  static constexpr const char* kSelector = ccs_selector::kDistributedFileConversionTaskWithIDHasComeToAnEnd;
  using Result = void;
  std::string taskId;
  int64_t conversionStatus = 0;
  std::optional<std::string> convertedFilePath;
  uint64_t daemonProcessId = 0;
  VARDELUNE_IPC_FIELDS(taskId, conversionStatus, convertedFilePath, daemonProcessId)
};

struct CCSVideoVolumeInspectionForFileReport {
  static constexpr const char* kSelector = ccs_selector::kVideoVolumeInspectionConcludedForFileAtURL;
  using Result = void;
  CCSUnsentObject fileURL;
  bool isAVideoVolume = false;
  VARDELUNE_IPC_FIELDS(fileURL, isAVideoVolume)
};

struct CCSVideoVolumeInspectionForEncodedTaskReport {
  static constexpr const char* kSelector = ccs_selector::kVideoVolumeInspectionConcludedForEncodedTask;
  using Result = void;
  CCSUnsentObject task;
  bool isAVideoVolue = false;
  VARDELUNE_IPC_FIELDS(task, isAVideoVolue)
};

struct CCSPresetDoesNotExistReport {
  static constexpr const char* kSelector = ccs_selector::kPresetWithTitleDoesNotExist;
  using Result = void;
  std::string presetTitle;
  VARDELUNE_IPC_FIELDS(presetTitle)
};

// A request without an id is answered with a nil id; one that was not taken
// with nil lists.
struct CCSFileAnalysisEndReport {
  static constexpr const char* kSelector = ccs_selector::kFileAnalysisTaskHasEndedForTaskWithId;
  using Result = void;
  std::optional<std::string> taskId;
  std::optional<platform::Array> mediaURLDictionaries;
  std::optional<platform::Array> nonMediaURLs;
  VARDELUNE_IPC_FIELDS(taskId, mediaURLDictionaries, nonMediaURLs)
};

// --- The receiving ends. A receiver answers every message of its protocol;
// what it does not act on is answered neutrally (NO, nil), as the defaults
// here do. CCSServe... makes a root object hand each message, decoded, to
// its method while the receiver lives.

// The server side as the application answers other applications.
class CCSServicesCommServerSideReceiver {
 public:
  virtual ~CCSServicesCommServerSideReceiver() = default;
  virtual bool onConnectCommServer(const CCSConnectCommServerRequest&) { return false; }
  virtual void onInvokeEncodedVideoVolumeDiscovery(const CCSInvokeEncodedVideoVolumeDiscoveryRequest&) {}
  virtual void onInvokeVideoConversion(const CCSInvokeVideoConversionRequest&) {}
  virtual void onInvokeEncodedVideoConversion(const CCSInvokeEncodedVideoConversionRequest&) {}
  virtual void onInvokeEncodedVideoConversionStartAtSecond(const CCSInvokeEncodedVideoConversionStartAtSecondRequest&) {
  }
  virtual void onInvokeEncodeVideoConversionForTask(const CCSInvokeEncodeVideoConversionForTaskRequest&) {}
  virtual void onCancelTask(const CCSCancelTaskRequest&) {}
  virtual bool onNonNativeMergeFiles(const CCSNonNativeMergeFilesRequest&) { return false; }
  virtual bool onMergeFiles(const CCSMergeFilesRequest&) { return false; }
  virtual void onUpdateSuggestedNumberOfSimultaneousConversions(
      const CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest&) {}
  virtual std::optional<std::vector<std::string>> onRequestSharedPresetTitles(
      const CCSRequestSharedPresetTitlesRequest&) {
    return std::nullopt;
  }
  virtual void onInvokeShallowMediaFormatDiscovery(const CCSInvokeShallowMediaFormatDiscoveryRequest&) {}
  virtual void onInvokeEncodedDistributedServiceProvider(const CCSInvokeEncodedDistributedServiceProviderRequest&) {}
  virtual void onInvokeDistributedEncodingForIndependentFiles(
      const CCSInvokeDistributedEncodingForIndependentFilesRequest&) {}
  virtual void onInvokeDistributedEncodingForMergedFiles(const CCSInvokeDistributedEncodingForMergedFilesRequest&) {}
  virtual void onCancelTranscodeTaskWithId(const CCSCancelTranscodeTaskWithIdRequest&) {}
  virtual int32_t onPidOfDistributedApp(const CCSPidOfDistributedAppRequest&) { return 0; }
};
void CCSServeServerSide(platform::ipc::RootObject& root, std::weak_ptr<CCSServicesCommServerSideReceiver> receiver);

// The client side: the reports a requester receives.
class CCSServicesCommClientSideReceiver {
 public:
  virtual ~CCSServicesCommClientSideReceiver() = default;
  virtual void onCompletionPercentage(const CCSCompletionPercentageReport&) {}
  virtual void onCompletionPercentageForTaskObject(const CCSCompletionPercentageForTaskObjectReport&) {}
  virtual void onTranscodeStatus(const CCSTranscodeStatusReport&) {}
  virtual void onEncodedTaskStatus(const CCSEncodedTaskStatusReport&) {}
  virtual void onTaskStatus(const CCSTaskStatusReport&) {}
  virtual void onTaskEndWithOutputPaths(const CCSTaskEndWithOutputPathsReport&) {}
  virtual void onTaskEndWithSignature(const CCSTaskEndWithSignatureReport&) {}
  virtual void onTaskWithIdEnd(const CCSTaskWithIdEndReport&) {}
  virtual void onVideoVolumeInspectionForFile(const CCSVideoVolumeInspectionForFileReport&) {}
  virtual void onVideoVolumeInspectionForEncodedTask(const CCSVideoVolumeInspectionForEncodedTaskReport&) {}
  virtual void onPresetDoesNotExist(const CCSPresetDoesNotExistReport&) {}
  virtual void onFileAnalysisEnd(const CCSFileAnalysisEndReport&) {}
};
void CCSServeClientSide(platform::ipc::RootObject& root, std::weak_ptr<CCSServicesCommClientSideReceiver> receiver);

// Root objects of the application's communication manager (for other
// applications) conform to this one.
const platform::ipc::Protocol& CCSServicesCommServerSideProtocolInternal();
// The transcode service's root object: all of the server side, then
// forceDaemonTemporaryFolderToPath: and issueKillMessage.
const platform::ipc::Protocol& CCSServicesCommDaemonProtocolInternal();
// Requesters: the application's communication manager and the application
// delegate.
const platform::ipc::Protocol& CCSServicesCommClientSideProtocolInternal();

// Why a transcode service failed, beside its end report (which has no room
// for it): the service writes its own first error as one line into
// kCCSServiceFailureReasonFileName of the folder the application gave it,
// and the application reads it there before it removes the folder.
inline constexpr const char* kCCSServiceFailureReasonFileName = "Failure Reason.txt";
// At most this many bytes of the reason are kept.
inline constexpr size_t kCCSMaximumServiceFailureReasonBytes = 1000;
bool CCSWriteServiceFailureReason(const std::string& serviceFolder, const std::string& reason);
// The reason a service left in its folder; nothing for none, for a file
// that is not a regular one (a link is not followed) or an empty one.
std::optional<std::string> CCSReadServiceFailureReason(const std::string& serviceFolder);
