#include "tasks/CCSServicesCommProtocols.h"

namespace {

using platform::ipc::Declaration;
using platform::ipc::Protocol;

}  // namespace

const Protocol& CCSServicesCommServerSideProtocolInternal() {
  static const Protocol protocol("CCSServicesCommServerSideProtocolInternal",
                                 {
                                     Declaration<CCSConnectCommServerRequest>(),
                                     Declaration<CCSInvokeEncodedVideoVolumeDiscoveryRequest>(),
                                     Declaration<CCSInvokeVideoConversionRequest>(),
                                     Declaration<CCSInvokeEncodedVideoConversionRequest>(),
                                     Declaration<CCSInvokeEncodedVideoConversionStartAtSecondRequest>(),
                                     Declaration<CCSInvokeEncodeVideoConversionForTaskRequest>(),
                                     Declaration<CCSCancelTaskRequest>(),
                                     Declaration<CCSNonNativeMergeFilesRequest>(),
                                     Declaration<CCSMergeFilesRequest>(),
                                     Declaration<CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest>(),
                                     Declaration<CCSRequestSharedPresetTitlesRequest>(),
                                     Declaration<CCSInvokeShallowMediaFormatDiscoveryRequest>(),
                                     Declaration<CCSInvokeEncodedDistributedServiceProviderRequest>(),
                                     Declaration<CCSInvokeDistributedEncodingForIndependentFilesRequest>(),
                                     Declaration<CCSInvokeDistributedEncodingForMergedFilesRequest>(),
                                     Declaration<CCSCancelTranscodeTaskWithIdRequest>(),
                                     Declaration<CCSPidOfDistributedAppRequest>(),
                                 });
  return protocol;
}

const Protocol& CCSServicesCommDaemonProtocolInternal() {
  static const Protocol protocol("CCSServicesCommDaemonProtocolInternal",
                                 {&CCSServicesCommServerSideProtocolInternal()},
                                 {
                                     Declaration<CCSForceDaemonTemporaryFolderRequest>(),
                                     Declaration<CCSIssueKillMessageRequest>(),
                                 });
  return protocol;
}

const Protocol& CCSServicesCommClientSideProtocolInternal() {
  static const Protocol protocol("CCSServicesCommClientSideProtocolInternal",
                                 {
                                     Declaration<CCSCompletionPercentageReport>(),
                                     Declaration<CCSCompletionPercentageForTaskObjectReport>(),
                                     Declaration<CCSTranscodeStatusReport>(),
                                     Declaration<CCSEncodedTaskStatusReport>(),
                                     Declaration<CCSTaskStatusReport>(),
                                     Declaration<CCSTaskEndWithOutputPathsReport>(),
                                     Declaration<CCSTaskEndWithSignatureReport>(),
                                     Declaration<CCSTaskWithIdEndReport>(),
                                     Declaration<CCSVideoVolumeInspectionForFileReport>(),
                                     Declaration<CCSVideoVolumeInspectionForEncodedTaskReport>(),
                                     Declaration<CCSPresetDoesNotExistReport>(),
                                     Declaration<CCSFileAnalysisEndReport>(),
                                 });
  return protocol;
}
