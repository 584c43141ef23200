// Answers the proxy retrieval requests of older applications on a second
// registered connection, "Uhaemwxwm_2962": each source file is looked up by
// checksum in the log of finished transcodes of the built-in post preset,
// and the requests for which an existing proxy was found are sent back
// filled with its location. The bridge never makes proxies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeManagerEnvironment.h"
#include "app/control/TVQProxyRetrievalRequest.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/protocol.h"
#include "platform/ipc/typed_message.h"

inline constexpr const char* kCT5Castorane4BridgeConnectionName = "Uhaemwxwm_2962";
inline constexpr const char* kSubmitProxyRetrievalRequests =
    "submitProxyRetrievalRequestRequests:searchForPreviouslyCreatedProxies:writeCreatedProxiesToDirectory:"
    "replyToDistributedObjectWithSignature:";
inline constexpr const char* kReturnProxyRetrievalResults = "returnProxyRetrievalResults:";

// A list of packaged requests from an older application. The flag and the
// folder have no effect (the bridge never makes proxies); the folder may be
// nil. The reply goes to the connection named last.
struct CT5SubmitProxyRetrievalRequestsMessage {
  static constexpr const char* kSelector = kSubmitProxyRetrievalRequests;
  using Result = void;
  platform::Array packagedRequests;
  bool searchForPreviouslyCreatedProxies = false;
  std::optional<std::string> writeCreatedProxiesToDirectory;
  std::string replyToDistributedObjectWithSignature;
  VARDELUNE_IPC_FIELDS(packagedRequests, searchForPreviouslyCreatedProxies, writeCreatedProxiesToDirectory,
                       replyToDistributedObjectWithSignature)
};

// The reply: the packaged requests for which a proxy was found.
struct CT5ReturnProxyRetrievalResultsMessage {
  static constexpr const char* kSelector = kReturnProxyRetrievalResults;
  using Result = void;
  platform::Array packagedResults;
  VARDELUNE_IPC_FIELDS(packagedResults)
};

// The bridge's own protocol and the one its requesters answer.
const platform::ipc::Protocol& CT5Castorane4BridgeProtocol();
const platform::ipc::Protocol& CT5Castorane4RequesterProtocol();

// Legacy checksum type (1 to 7) → checksum-algorithm bit; 0 for any other.
uint64_t CT5NormalizedChecksumTypeForLegacyAlgorithm(uint64_t legacyType);

// How much reading one source file for its checksum may cost.
struct CT5ChecksumBudget {
  uint64_t maximumBytes = uint64_t{256} << 30;
  double maximumSeconds = 900;
};
// The checksums of a regular file the user can read, one per known bit of
// `algorithms` (1 MD5, 2 SHA-1, 4 SHA-256) in bit order; empty for anything
// else, or when the file is larger or slower to read than the budget.
std::vector<std::string> CT5ChecksumsOfFile(const std::string& path, int64_t algorithms,
                                            const CT5ChecksumBudget& budget);

struct CT5Castorane4BridgeEnvironment {
  std::shared_ptr<CT5TranscodePresetOperations> presets;  // the post preset
  // The database's enumerateOutputFilePathsForSourceFileAtPath.
  using PathBlock = std::function<void(const std::string& path, bool* stop)>;
  std::function<void(const std::string& sourcePath, const std::string& presetTitle,
                     const platform::Dictionary& registry, const PathBlock& block)>
      enumerateOutputFilePaths;
  std::string connectionName = kCT5Castorane4BridgeConnectionName;
  std::shared_ptr<platform::DispatchQueue> mainQueue;  // the main queue when null
  CT5ChecksumBudget checksumBudget;
};

class CT5Castorane4Bridge : public std::enable_shared_from_this<CT5Castorane4Bridge> {
 public:
  static std::shared_ptr<CT5Castorane4Bridge> sharedInstance(CT5Castorane4BridgeEnvironment environment = {});
  static std::shared_ptr<CT5Castorane4Bridge> create(CT5Castorane4BridgeEnvironment environment);
  ~CT5Castorane4Bridge();

  // Registers the connection, on the main queue; "Registration Error!" when
  // the name cannot be had.
  void configureBroadcastConnection();
  std::optional<std::string> connectionName() const;
  std::optional<std::string> broadcastSignature() const { return connectionName(); }
  std::shared_ptr<platform::ipc::Connection> broadcastConnection() const;
  const std::shared_ptr<platform::DispatchQueue>& distributedProxyRequestQueue() const { return requestQueue_; }

  // The remote operation: returns at once; the work runs on the retrieval
  // queue and the reply goes to `signature`.
  void submitProxyRetrievalRequestRequests(const platform::Array& packagedRequests, bool searchForPreviouslyCreated,
                                           const std::string& writeCreatedProxiesToDirectory,
                                           const std::string& signature);
  // Synchronous: the requests for which an existing logged proxy was found.
  std::vector<std::shared_ptr<TVQAbridgedProxyRetrievalRequest>> proxyRetrievalResultsForPackagedRequests(
      const platform::Array& packagedRequests);
  // Sends the packaged list to the requester; true when its connection answered.
  bool sendListOfProxyRetrievalRequests(const std::vector<std::shared_ptr<TVQAbridgedProxyRetrievalRequest>>& requests,
                                        const std::string& signature);

 private:
  explicit CT5Castorane4Bridge(CT5Castorane4BridgeEnvironment environment);
  CT5Castorane4BridgeEnvironment env_;
  std::shared_ptr<platform::DispatchQueue> requestQueue_;
  std::shared_ptr<platform::DispatchQueue> mainQueue_;
  mutable std::mutex mutex_;
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::optional<std::string> connectionName_;
};
