// The receiving ends of the three protocols that arrive on the application's
// connection, one relay a protocol. Each hands every decoded message it acts
// on to the communication manager's method for it; the rest are answered
// neutrally (NO, nil), as the protocols' receivers do. A relay is part of its
// manager and is served to the connection under the manager's ownership, so
// a message is relayed only while the manager lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tasks/CCSServicesCommProtocols.h"
#include "tasks/ORVMetadataProtocols.h"

class CT5AppCommunicationManager;

// Requests of other applications (the server side).
class CT5ServerSideRelay : public CCSServicesCommServerSideReceiver {
 public:
  explicit CT5ServerSideRelay(CT5AppCommunicationManager& manager) : manager_(manager) {}

  bool onConnectCommServer(const CCSConnectCommServerRequest& request) override;
  void onInvokeEncodedVideoConversion(const CCSInvokeEncodedVideoConversionRequest& request) override;
  void onUpdateSuggestedNumberOfSimultaneousConversions(
      const CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest& request) override;
  std::optional<std::vector<std::string>> onRequestSharedPresetTitles(
      const CCSRequestSharedPresetTitlesRequest& request) override;
  void onInvokeShallowMediaFormatDiscovery(const CCSInvokeShallowMediaFormatDiscoveryRequest& request) override;
  void onInvokeEncodedDistributedServiceProvider(
      const CCSInvokeEncodedDistributedServiceProviderRequest& request) override;
  void onCancelTranscodeTaskWithId(const CCSCancelTranscodeTaskWithIdRequest& request) override;
  int32_t onPidOfDistributedApp(const CCSPidOfDistributedAppRequest& request) override;

 private:
  CT5AppCommunicationManager& manager_;
};

// Reports of transcode services (the client side).
class CT5ClientSideRelay : public CCSServicesCommClientSideReceiver {
 public:
  explicit CT5ClientSideRelay(CT5AppCommunicationManager& manager) : manager_(manager) {}

  void onCompletionPercentage(const CCSCompletionPercentageReport& report) override;
  void onCompletionPercentageForTaskObject(const CCSCompletionPercentageForTaskObjectReport& report) override;
  void onTaskStatus(const CCSTaskStatusReport& report) override;
  void onTaskEndWithSignature(const CCSTaskEndWithSignatureReport& report) override;
  void onTaskWithIdEnd(const CCSTaskWithIdEndReport& report) override;

 private:
  CT5AppCommunicationManager& manager_;
};

// Replies of metadata services.
class CT5MetadataRecipientRelay : public ORVMetadataRecipientReceiver {
 public:
  explicit CT5MetadataRecipientRelay(CT5AppCommunicationManager& manager) : manager_(manager) {}

  void onGroupings(const ORVGroupingsReply& reply) override;
  void onRegistry(const ORVRegistryReply& reply) override;
  void onTotalAtPath(const ORVTotalAtPathReply& reply) override;
  void onDiscoveryTotal(const ORVDiscoveryTotalReply& reply) override;
  void onImageCreated(const ORVImageCreatedReply& reply) override;

 private:
  CT5AppCommunicationManager& manager_;
};
