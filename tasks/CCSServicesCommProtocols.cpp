#include "tasks/CCSServicesCommProtocols.h"

namespace {

using platform::ipc::ArgKind;
using platform::ipc::OneWay;
using platform::ipc::Protocol;
using platform::ipc::TwoWay;
namespace sel = ccs_selector;

constexpr ArgKind kString = ArgKind::kString;
constexpr ArgKind kData = ArgKind::kData;
constexpr ArgKind kList = ArgKind::kList;
constexpr ArgKind kBool = ArgKind::kBool;
constexpr ArgKind kInt32 = ArgKind::kInt32;
constexpr ArgKind kInt64 = ArgKind::kInt64;
constexpr ArgKind kUInt64 = ArgKind::kUInt64;
constexpr ArgKind kDouble = ArgKind::kDouble;
constexpr ArgKind kTimeRange = ArgKind::kTimeRange;
constexpr ArgKind kUnsentObject = kCCSUnsentObjectArgument;

}  // namespace

const Protocol& CCSServicesCommServerSideProtocolInternal() {
  static const Protocol protocol(
      "CCSServicesCommServerSideProtocolInternal",
      {
          TwoWay(sel::kConnectCommServerToAppWithBroadcastSignature, {kString}, kBool),
          OneWay(sel::kInvokeEncodedVideoVolumeDiscoveryTask, {kUnsentObject}),
          OneWay(sel::kInvokeVideoConversionTaskForVuduPreset, {kUnsentObject}),
          OneWay(sel::kInvokeEncodedVideoConversionTaskForVuduPreset, {kData}),
          OneWay(sel::kInvokeEncodedVideoConversionTaskForVuduPresetStartAtSecond, {kData, kUInt64, kUInt64}),
          OneWay(sel::kInvokeEncodeVideoConversionForTask, {kData, kUInt64, kUInt64}),
          OneWay(sel::kCancelTask, {}),
          TwoWay(sel::kNonNativeMergeFilesInList, {kList, kString, kString}, kBool),
          TwoWay(sel::kMergeFilesInList, {kList, kString}, kBool),
          OneWay(sel::kUpdateSuggestedNumberOfSimultaneousConversions, {kUInt64}),
          TwoWay(sel::kRequestSharedPresetTitles, {}, kList),
          OneWay(sel::kInvokeShallowMediaFormatDiscoveryTask, {kData, kInt64}),
          OneWay(sel::kInvokeEncodedDistributedServiceProviderTask, {kData}),
          OneWay(sel::kInvokeDistributedEncodingTaskForIndependentMediaFileDictionaries,
                 {kList, kString, kList, kTimeRange, kString, kString}),
          OneWay(sel::kInvokeDistributedEncodingTaskForMergedMediaFileDictionaries,
                 {kList, kString, kList, kTimeRange, kString, kString}),
          OneWay(sel::kCanacelTranscodeTaskWithId, {kString}),
          TwoWay(sel::kPidOfDistributedApp, {}, kInt32),
      });
  return protocol;
}

const Protocol& CCSServicesCommDaemonProtocolInternal() {
  static const Protocol protocol("CCSServicesCommDaemonProtocolInternal",
                                 {&CCSServicesCommServerSideProtocolInternal()},
                                 {
                                     TwoWay(sel::kForceDaemonTemporaryFolderToPath, {kString}, kBool),
                                     OneWay(sel::kIssueKillMessage, {}),
                                 });
  return protocol;
}

const Protocol& CCSServicesCommClientSideProtocolInternal() {
  static const Protocol protocol(
      "CCSServicesCommClientSideProtocolInternal",
      {
          OneWay(sel::kUpdateCompletionPercentageForTaskWithId, {kString, kDouble}),
          OneWay(sel::kUpdateCompletionPercentageForTask, {kUnsentObject, kDouble}),
          OneWay(sel::kTranscodeStatusDidChangeForTaskWithId, {kString, kInt64}),
          OneWay(sel::kDistributedEncodedFileConversionTaskStatusHasChanged, {kUnsentObject}),
          OneWay(sel::kDistributedFileConversionTaskStatusHasChanged, {kUnsentObject}),
          // The application sends the requester's own task id here.
          OneWay(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths, {kString, kInt64, kList}),
          OneWay(sel::kDistributedFileConversionTaskHasComeToAnEndSignature, {kUnsentObject, kString}),
          OneWay(sel::kDistributedFileConversionTaskWithIDHasComeToAnEnd, {kString, kInt64, kString, kUInt64}),
          OneWay(sel::kVideoVolumeInspectionConcludedForFileAtURL, {kUnsentObject, kBool}),
          OneWay(sel::kVideoVolumeInspectionConcludedForEncodedTask, {kUnsentObject, kBool}),
          OneWay(sel::kPresetWithTitleDoesNotExist, {kString}),
          OneWay(sel::kFileAnalysisTaskHasEndedForTaskWithId, {kString, kList, kList}),
      });
  return protocol;
}
