/*
 * Builds the two message tables that both peers encode and decode with, and binds the
 * application's end to a receiver. Each table is a function-local static made from the typed
 * structs, so the selector and argument kinds come from the struct and aren't repeated here.
 * ORVServeMetadataRecipient then registers one handler on a root object for each reply in the
 * second table.
 */
#include "tasks/ORVMetadataProtocols.h"

namespace {

using platform::ipc::Declaration;
using platform::ipc::Protocol;

}  // namespace

const Protocol& ORVMetadataDelegate() {
  // Built on the first call; later calls return the same object, so callers may keep its address.
  // Entries stand in protocol order, which the test compares index by index.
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

// The member function's parameter type tells which reply a line serves. A new reply therefore
// needs a struct, a Declaration above, a receiver method and a line here; without the last, the
// root has no handler for it.
void ORVServeMetadataRecipient(platform::ipc::RootObject& root, std::weak_ptr<ORVMetadataRecipientReceiver> receiver) {
  using platform::ipc::Serve;
  using R = ORVMetadataRecipientReceiver;
  Serve(root, receiver, &R::onDecodableFileRegistry);
  Serve(root, receiver, &R::onGroupings);
  Serve(root, receiver, &R::onRegistry);
  Serve(root, receiver, &R::onTotalAtPath);
  Serve(root, receiver, &R::onDiscoveryTotal);
  Serve(root, receiver, &R::onImageCreated);
}
