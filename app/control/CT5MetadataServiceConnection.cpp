/*
 * Turns each call of the application into a typed one-way request on the service's proxy and
 * reports its course to the observer. The requests share one pattern: the observer hears of the
 * request, the request is delivered, and a failed delivery is reported under the same process id
 * and key. A request that fails is therefore announced twice, first as sent and then as not
 * delivered, and the observer has to undo what it noted the first time.
 */
#include "app/control/CT5MetadataServiceConnection.h"

#include "platform/ipc/proxy.h"
#include "platform/ipc/typed_message.h"
#include "tasks/ORVMetadataProtocols.h"

namespace {

platform::Array Strings(const std::vector<std::string>& texts) {
  platform::Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

}  // namespace

// Defined in this source file because only the three requests below instantiate it. A send error
// settles the result at once; confirmation is asked for only after a send without one. The proxy
// is dereferenced unchecked, so the connection must be built with a non-null one.
template <class Request>
bool CT5MetadataServiceConnection::deliver(const Request& request) {
  std::shared_ptr<platform::Error> error;
  platform::ipc::Send(*proxy_, request, &error);
  return !error && proxy_->confirmDelivery();
}

// The observer's functions are all optional. Each is tested before its call, since calling an
// empty std::function throws.
CT5MetadataServiceConnection::CT5MetadataServiceConnection(std::shared_ptr<platform::ipc::Proxy> proxy, pid_t pid,
                                                           Observer observer)
    : proxy_(std::move(proxy)), pid_(pid), observer_(std::move(observer)) {}

void CT5MetadataServiceConnection::asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
    const std::vector<std::string>& paths, int64_t desiredMediaFileGroupings, const std::string& discoveryId,
    const std::vector<std::string>& extensionsToIgnore, const std::vector<std::string>& knownMediaFilesToIgnore,
    bool createImagesForVideoFiles, const std::string& imageOutputDirectory,
    const std::optional<platform::Dictionary>& desiredImageSize, bool performDeepSearchOfSubDirectories) {
  // Noted before sending, so a reply can never come before its request is known.
  if (observer_.discoverySent) observer_.discoverySent(pid_, discoveryId);
  // The application asks for no poster locations and leaves no entry keys out.
  const bool delivered = deliver(ORVDiscoverGroupingsRequest{
      .paths = Strings(paths),
      .desiredMediaFileGroupings = desiredMediaFileGroupings,
      .discoveryId = discoveryId,
      .extensionsToIgnore = extensionsToIgnore,
      .knownMediaFilesToIgnore = knownMediaFilesToIgnore,
      .createImagesForVideoFiles = createImagesForVideoFiles,
      .imageOutputDirectory = imageOutputDirectory,
      .desiredImageSize = desiredImageSize,
      .desiredImagePercentageLocations = std::nullopt,
      .keysToIgnore = std::nullopt,
      .performDeepSearchOfSubDirectories = performDeepSearchOfSubDirectories,
  });
  // Without this report the discovery id would stay noted as pending, as no reply can arrive for
  // it.
  if (!delivered && observer_.discoveryNotDelivered) observer_.discoveryNotDelivered(pid_, discoveryId);
}

void CT5MetadataServiceConnection::asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
    const std::vector<std::string>& paths, const std::string& discoveryId,
    const std::vector<std::string>& extensionsToIgnore, bool createImagesForVideoFiles,
    const std::string& imageOutputDirectory, const std::vector<std::string>& knownMediaFilesToIgnore) {
  // Same order as in the grouped discovery: the id is announced before the request leaves.
  if (observer_.discoverySent) observer_.discoverySent(pid_, discoveryId);
  const bool delivered = deliver(ORVCreateDecodableFileRegistryWithKnownFilesRequest{
      .paths = paths,
      .discoveryId = discoveryId,
      .extensionsToIgnore = extensionsToIgnore,
      .createImagesForVideoFiles = createImagesForVideoFiles,
      .imageOutputDirectory = imageOutputDirectory,
      .knownMediaFilesToIgnore = knownMediaFilesToIgnore,
  });
  if (!delivered && observer_.discoveryNotDelivered) observer_.discoveryNotDelivered(pid_, discoveryId);
}

void CT5MetadataServiceConnection::asynchronuslyCreateImageFileForHDVideoFileAtPath(
    const std::string& path, const platform::Data& encodedDecoderUtilitiesList,
    const std::string& outputImageToDirectory) {
  // A poster request carries no discovery id, so the video's path is the key that ties this note
  // to a later failure.
  if (observer_.posterRequested) observer_.posterRequested(pid_, path);
  if (!deliver(ORVCreateImageFileRequest{path, encodedDecoderUtilitiesList, outputImageToDirectory}) &&
      observer_.posterNotDelivered) {
    observer_.posterNotDelivered(pid_, path);
  }
}

// Sends nothing to the service. Ending the process is left to the observer, and without a
// dismissed function the call has no effect.
void CT5MetadataServiceConnection::dismiss() {
  if (observer_.dismissed) observer_.dismissed(pid_);
}
