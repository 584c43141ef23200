/*
 * Passes messages from three protocols on to the communication manager as direct calls, or writes
 * a log line where a message is not acted on. The relays hold nothing but a reference to the
 * manager, so what they do depends on its state alone. Calls run where the message arrives, except
 * the change of the suggested number of conversions, which moves to the manager's activity queue.
 * Where a request has a result, the manager's return value goes back as the answer.
 */
#include "app/control/CT5AppCommunicationRelays.h"

#include "app/control/CT5AppCommunicationManager.h"
#include "platform/foundation/log.h"

// --- requests of other applications ---

bool CT5ServerSideRelay::onConnectCommServer(const CCSConnectCommServerRequest& request) {
  return manager_.connectCommServerToAppWithBroadcastSignature(request.broadcastSignature);
}

void CT5ServerSideRelay::onInvokeEncodedVideoConversion(const CCSInvokeEncodedVideoConversionRequest& request) {
  manager_.invokeEncodedVideoConversionTaskForVuduPreset(request.archivedTask);
}

void CT5ServerSideRelay::onUpdateSuggestedNumberOfSimultaneousConversions(
    const CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest& request) {
  // The settings file is written and flushed to disk: never on the main
  // queue, where the request arrives.
  manager_.activityQueue()->async([manager = manager_.shared_from_this(), count = request.count] {
    // The block holds a shared reference to the manager and its own copy of the count, because it
    // runs after this method has returned. The request, and the relay that lives inside the
    // manager, could otherwise be gone by then.
    manager->updateSuggestedNumberOfSimultaneousConversions(count);
  });
}

std::optional<std::vector<std::string>> CT5ServerSideRelay::onRequestSharedPresetTitles(
    const CCSRequestSharedPresetTitlesRequest&) {
  return manager_.requestSharedPresetTitles();
}

void CT5ServerSideRelay::onInvokeShallowMediaFormatDiscovery(
    const CCSInvokeShallowMediaFormatDiscoveryRequest& request) {
  manager_.invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(request.archivedTask, request.timeout);
}

void CT5ServerSideRelay::onInvokeEncodedDistributedServiceProvider(
    const CCSInvokeEncodedDistributedServiceProviderRequest& request) {
  manager_.invokeEncodedDistributedServiceProviderTask(request.archivedTask);
}

void CT5ServerSideRelay::onCancelTranscodeTaskWithId(const CCSCancelTranscodeTaskWithIdRequest& request) {
  manager_.canacelTranscodeTaskWithId(request.taskId);
}

int32_t CT5ServerSideRelay::onPidOfDistributedApp(const CCSPidOfDistributedAppRequest&) {
  return manager_.pidOfDistributedApp();
}

// --- reports of transcode services ---

void CT5ClientSideRelay::onCompletionPercentage(const CCSCompletionPercentageReport& report) {
  manager_.updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(report.taskId,
                                                                                 report.updatedPercentage);
}

// Only logged. The manager's progress for a task changes through onCompletionPercentage, which
// names the task by id.
void CT5ClientSideRelay::onCompletionPercentageForTaskObject(const CCSCompletionPercentageForTaskObjectReport& report) {
  platform::Log("Update 2 %f", report.updatedPercentage);
}

void CT5ClientSideRelay::onTaskStatus(const CCSTaskStatusReport&) { platform::Log("Status Changed"); }

// An end reported by signature changes nothing in the manager; onTaskWithIdEnd is the report that
// closes a task, since it carries the id, the final status and the converted file's path.
void CT5ClientSideRelay::onTaskEndWithSignature(const CCSTaskEndWithSignatureReport&) {
  platform::Log("Came to an end 1");
}

void CT5ClientSideRelay::onTaskWithIdEnd(const CCSTaskWithIdEndReport& report) {
  manager_.distributedFileConversionTaskWithIDHasComeToAnEnd(report.taskId, report.conversionStatus,
                                                             report.convertedFilePath, report.daemonProcessId);
}

// --- replies of metadata services ---

void CT5MetadataRecipientRelay::onGroupings(const ORVGroupingsReply& reply) {
  manager_.encodedHDInformationFileRegistryGroupings(reply.encodedEntries, reply.groupingParadigm, reply.identifier);
}

void CT5MetadataRecipientRelay::onRegistry(const ORVRegistryReply& reply) {
  manager_.encodedHDInformationRegistry(reply.encodedEntry, reply.path, reply.identifier);
}

// The total for a path is logged without its value, unlike onDiscoveryTotal, whose count reaches
// the manager with the discovery it belongs to.
void CT5MetadataRecipientRelay::onTotalAtPath(const ORVTotalAtPathReply&) { platform::Log("Response 3"); }

void CT5MetadataRecipientRelay::onDiscoveryTotal(const ORVDiscoveryTotalReply& reply) {
  manager_.totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(reply.discoveryId, reply.numberOfDecodableFiles,
                                                                       reply.daemonProcessId);
}

// The manager's method takes a plain string, so an absent image path reaches it as an empty one.
void CT5MetadataRecipientRelay::onImageCreated(const ORVImageCreatedReply& reply) {
  // A poster that could not be made comes back as nil: that answer ends its
  // service as an image does.
  manager_.imageCreatedForVideoFile(reply.videoPath, reply.imagePath.value_or(""));
}
