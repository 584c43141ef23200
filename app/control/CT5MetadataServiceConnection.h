// One metadata service as the application speaks to it: the three requests
// it sends (grouped discovery, per-file registry, poster image) over the
// service's root proxy, each as the typed request of the service's protocol.
// The communication manager makes these for the services it starts and is
// told of every discovery and poster request sent, so it can end the
// service once the request is answered.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeManagerEnvironment.h"
#include "platform/foundation/value.h"

namespace platform::ipc {
class Proxy;
}

// The discovery requests of a metadata service (one-way; the replies come
// back to the application's connection).
class CT5MetadataDiscoveryProxy : public CT5MetadataServiceProxy {
 public:
  // `desiredImageSize` is {"width", "height"} or absent.
  virtual void asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
      const std::vector<std::string>& paths, int64_t desiredMediaFileGroupings, const std::string& discoveryId,
      const std::vector<std::string>& extensionsToIgnore, const std::vector<std::string>& knownMediaFilesToIgnore,
      bool createImagesForVideoFiles, const std::string& imageOutputDirectory,
      const std::optional<platform::Dictionary>& desiredImageSize, bool performDeepSearchOfSubDirectories) = 0;
  virtual void asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
      const std::vector<std::string>& paths, const std::string& discoveryId,
      const std::vector<std::string>& extensionsToIgnore, bool createImagesForVideoFiles,
      const std::string& imageOutputDirectory, const std::vector<std::string>& knownMediaFilesToIgnore) = 0;
  // The service is not needed after all (nothing was asked of it): it is ended.
  virtual void dismiss() {}
};

// Starts metadata services; the completion runs once, on the main queue,
// with the service's proxy or nullptr.
class CT5MetadataServiceLauncher {
 public:
  virtual ~CT5MetadataServiceLauncher() = default;
  virtual void createConnectionToExternalMetadataApplicationWithCompletionHandler(
      std::function<void(std::shared_ptr<CT5MetadataDiscoveryProxy>)> completion) = 0;
};

// The proxy of one service this process started, with the process id of
// that child.
class CT5MetadataServiceConnection : public CT5MetadataDiscoveryProxy {
 public:
  struct Observer {
    std::function<void(pid_t pid, const std::string& discoveryId)> discoverySent;
    std::function<void(pid_t pid, const std::string& videoPath)> posterRequested;
    // A request that did not reach the service (it was not confirmed); the
    // service will never answer it.
    std::function<void(pid_t pid, const std::string& discoveryId)> discoveryNotDelivered;
    std::function<void(pid_t pid, const std::string& videoPath)> posterNotDelivered;
    std::function<void(pid_t pid)> dismissed;
  };
  CT5MetadataServiceConnection(std::shared_ptr<platform::ipc::Proxy> proxy, pid_t pid, Observer observer);

  pid_t processIdentifier() const { return pid_; }

  void asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
      const std::vector<std::string>& paths, int64_t desiredMediaFileGroupings, const std::string& discoveryId,
      const std::vector<std::string>& extensionsToIgnore, const std::vector<std::string>& knownMediaFilesToIgnore,
      bool createImagesForVideoFiles, const std::string& imageOutputDirectory,
      const std::optional<platform::Dictionary>& desiredImageSize, bool performDeepSearchOfSubDirectories) override;
  void asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
      const std::vector<std::string>& paths, const std::string& discoveryId,
      const std::vector<std::string>& extensionsToIgnore, bool createImagesForVideoFiles,
      const std::string& imageOutputDirectory, const std::vector<std::string>& knownMediaFilesToIgnore) override;
  void asynchronuslyCreateImageFileForHDVideoFileAtPath(const std::string& path,
                                                        const platform::Data& encodedDecoderUtilitiesList,
                                                        const std::string& outputImageToDirectory) override;
  void dismiss() override;

 private:
  // Sends a one-way request and confirms that the service read it.
  template <class Request>
  bool deliver(const Request& request);

  std::shared_ptr<platform::ipc::Proxy> proxy_;
  pid_t pid_;
  Observer observer_;
};
