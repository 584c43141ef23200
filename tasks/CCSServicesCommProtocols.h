// The three protocols of the messages that cross a connection between the
// application, its transcode services and other applications that use the
// application as a transcoding server. Each is declared once, as a table of
// full selectors with their argument kinds and one-way flag; both peers use
// the selectors letter for letter, misspellings included.
//
// Object arguments: where the system sends the message, the object travels
// as the value it is (the requester's task id as a string). Where nothing in
// the system sends the message, its object arguments are declared so that
// only nil fits: the connection refuses anything else on both sides, and no
// object ever crosses by reference.
#pragma once

#include "platform/ipc/protocol.h"

// An object argument of a message nothing in the system sends.
inline constexpr platform::ipc::ArgKind kCCSUnsentObjectArgument = platform::ipc::ArgKind::kNone;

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

// Root objects of the application's communication manager (for other
// applications) conform to this one.
const platform::ipc::Protocol& CCSServicesCommServerSideProtocolInternal();
// The transcode service's root object: all of the server side, then
// forceDaemonTemporaryFolderToPath: and issueKillMessage.
const platform::ipc::Protocol& CCSServicesCommDaemonProtocolInternal();
// Requesters: the application's communication manager and the application
// delegate.
const platform::ipc::Protocol& CCSServicesCommClientSideProtocolInternal();
