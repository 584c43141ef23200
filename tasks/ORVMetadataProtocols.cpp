#include "tasks/ORVMetadataProtocols.h"

namespace {

using platform::ipc::Declaration;
using platform::ipc::Protocol;

}  // namespace

const Protocol& ORVMetadataDelegate() {
  static const Protocol protocol("ORVMetadataDelegate",
                                 {
                                     Declaration<ORVCreateFFmpegSnapShotRequest>(),
                                     Declaration<ORVCreateSynchronusFFmpegSnapShotRequest>(),
                                     Declaration<ORVCreateImageFileRequest>(),
                                     Declaration<ORVCreateDecodableFileRegistryRequest>(),
                                     Declaration<ORVCreateDecodableFileRegistryWithIdRequest>(),
                                     Declaration<ORVListOfKnownVideoFileExtensionsRequest>(),
                                     Declaration<ORVDiscoverPresenceOfVideoFilesRequest>(),
                                     Declaration<ORVDiscoverGroupingsRequest>(),
                                     Declaration<ORVDiscoverGroupingsShortRequest>(),
                                     Declaration<ORVCreateDecodableFileRegistryWithKnownFilesRequest>(),
                                     Declaration<ORVDiscoverHDFormatsRequest>(),
                                     Declaration<ORVDiscoverHDFormatsIgnoringRequest>(),
                                 });
  return protocol;
}

const Protocol& ORVMetadataRecipient() {
  static const Protocol protocol("ORVMetadataRecipient", {
                                                             Declaration<ORVDecodableFileRegistryReply>(),
                                                             Declaration<ORVGroupingsReply>(),
                                                             Declaration<ORVRegistryReply>(),
                                                             Declaration<ORVTotalAtPathReply>(),
                                                             Declaration<ORVDiscoveryTotalReply>(),
                                                             Declaration<ORVImageCreatedReply>(),
                                                         });
  return protocol;
}
