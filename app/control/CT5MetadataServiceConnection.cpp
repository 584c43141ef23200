#include "app/control/CT5MetadataServiceConnection.h"

#include <csignal>
#include <thread>

#include "platform/foundation/log.h"
#include "platform/ipc/proxy.h"
#include "platform/ipc/socket_directory.h"
#include "tasks/ORVMetadataProtocols.h"
#include "platform/process/process.h"

namespace {

platform::Array Strings(const std::vector<std::string>& texts) {
  platform::Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

}  // namespace

std::shared_ptr<platform::ipc::Proxy> CT5MetadataServiceConnection::waitForRegistration(
    const std::string& name, const std::shared_ptr<platform::ChildProcess>& child, int lookups) {
  constexpr auto kInterval = std::chrono::milliseconds(100);
  for (int lookup = 0; child && lookup < lookups; ++lookup) {
    // Tried again when the name appears, at the latest after the interval.
    if (lookup > 0) {
      if (platform::ipc::WaitForRegisteredName(name, std::chrono::milliseconds(0))) {
        std::this_thread::sleep_for(kInterval);
      } else {
        platform::ipc::WaitForRegisteredName(name, kInterval);
      }
    }
    if (auto proxy = platform::ipc::Proxy::lookup(name, ORVMetadataDelegate())) return proxy;
    if (!child->isRunning()) {
      platform::Log("The metadata service %d ended before it registered", static_cast<int>(child->pid()));
      return nullptr;
    }
  }
  if (!child) return nullptr;
  platform::Log("The metadata service %d did not register within %.1f s; it is ended", static_cast<int>(child->pid()),
                lookups * 0.1);
  if (child->isRunning()) child->sendSignal(SIGKILL);
  child->waitUntilExit(5);
  return nullptr;
}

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
  proxy_->call(
      orv_selector::kDiscoverGroupings,
      {Strings(paths), platform::Value(desiredMediaFileGroupings), platform::Value(discoveryId),
       Strings(extensionsToIgnore), Strings(knownMediaFilesToIgnore), platform::Value(createImagesForVideoFiles),
       platform::Value(imageOutputDirectory), desiredImageSize ? platform::Value(*desiredImageSize) : platform::Value(),
       platform::Value(), platform::Value(), platform::Value(performDeepSearchOfSubDirectories)});
}

void CT5MetadataServiceConnection::asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
    const std::vector<std::string>& paths, const std::string& discoveryId,
    const std::vector<std::string>& extensionsToIgnore, bool createImagesForVideoFiles,
    const std::string& imageOutputDirectory, const std::vector<std::string>& knownMediaFilesToIgnore) {
  if (observer_.discoverySent) observer_.discoverySent(pid_, discoveryId);
  proxy_->call(orv_selector::kCreateDecodableFileRegistryWithKnownFiles,
               {Strings(paths), platform::Value(discoveryId), Strings(extensionsToIgnore),
                platform::Value(createImagesForVideoFiles), platform::Value(imageOutputDirectory),
                Strings(knownMediaFilesToIgnore)});
}

void CT5MetadataServiceConnection::asynchronuslyCreateImageFileForHDVideoFileAtPath(
    const std::string& path, const platform::Data& encodedDecoderUtilitiesList,
    const std::string& outputImageToDirectory) {
  if (observer_.posterRequested) observer_.posterRequested(pid_, path);
  proxy_->call(
      orv_selector::kCreateImageFileForHDVideoFile,
      {platform::Value(path), platform::Value(encodedDecoderUtilitiesList), platform::Value(outputImageToDirectory)});
}
