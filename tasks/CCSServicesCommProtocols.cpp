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

void CCSServeServerSide(platform::ipc::RootObject& root, std::weak_ptr<CCSServicesCommServerSideReceiver> receiver) {
  using platform::ipc::Serve;
  using R = CCSServicesCommServerSideReceiver;
  Serve(root, receiver, &R::onConnectCommServer);
  Serve(root, receiver, &R::onInvokeEncodedVideoVolumeDiscovery);
  Serve(root, receiver, &R::onInvokeVideoConversion);
  Serve(root, receiver, &R::onInvokeEncodedVideoConversion);
  Serve(root, receiver, &R::onInvokeEncodedVideoConversionStartAtSecond);
  Serve(root, receiver, &R::onInvokeEncodeVideoConversionForTask);
  Serve(root, receiver, &R::onCancelTask);
  Serve(root, receiver, &R::onNonNativeMergeFiles);
  Serve(root, receiver, &R::onMergeFiles);
  Serve(root, receiver, &R::onUpdateSuggestedNumberOfSimultaneousConversions);
  Serve(root, receiver, &R::onRequestSharedPresetTitles);
  Serve(root, receiver, &R::onInvokeShallowMediaFormatDiscovery);
  Serve(root, receiver, &R::onInvokeEncodedDistributedServiceProvider);
  Serve(root, receiver, &R::onInvokeDistributedEncodingForIndependentFiles);
  Serve(root, receiver, &R::onInvokeDistributedEncodingForMergedFiles);
  Serve(root, receiver, &R::onCancelTranscodeTaskWithId);
  Serve(root, receiver, &R::onPidOfDistributedApp);
}

void CCSServeClientSide(platform::ipc::RootObject& root, std::weak_ptr<CCSServicesCommClientSideReceiver> receiver) {
  using platform::ipc::Serve;
  using R = CCSServicesCommClientSideReceiver;
  Serve(root, receiver, &R::onCompletionPercentage);
  Serve(root, receiver, &R::onCompletionPercentageForTaskObject);
  Serve(root, receiver, &R::onTranscodeStatus);
  Serve(root, receiver, &R::onEncodedTaskStatus);
  Serve(root, receiver, &R::onTaskStatus);
  Serve(root, receiver, &R::onTaskEndWithOutputPaths);
  Serve(root, receiver, &R::onTaskEndWithSignature);
  Serve(root, receiver, &R::onTaskWithIdEnd);
  Serve(root, receiver, &R::onVideoVolumeInspectionForFile);
  Serve(root, receiver, &R::onVideoVolumeInspectionForEncodedTask);
  Serve(root, receiver, &R::onPresetDoesNotExist);
  Serve(root, receiver, &R::onFileAnalysisEnd);
}
