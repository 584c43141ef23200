/*
 * Takes a list of packaged requests from a requester, finds an existing proxy for each source by
 * checksum, and sends the matches to the requester's own connection. A submission arrives through
 * the registered root object, moves to a serial retrieval queue, and is looked up and answered
 * there in one block. Registration runs on the main queue, while a mutex guards the connection and
 * its name for readers on other threads. The bridge must be owned by a shared pointer, as its
 * blocks and handlers rely on shared and weak references to it.
 */
#include "app/control/CT5Castorane4Bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>

#include "platform/crypto/digest.h"
#include "platform/foundation/log.h"
#include "platform/ipc/proxy.h"

namespace {

struct LegacyChecksumType {
  uint64_t legacy;
  uint64_t bit;
};
// The legacy numbers are not bit positions: type 2 becomes bit 4, while 6 and 7 both become bit 2.
constexpr std::array<LegacyChecksumType, 7> kLegacyChecksumTypes = {{
    {1, 1},
    {2, 4},
    {3, 16},
    {4, 32},
    {5, 64},
    {6, 2},
    {7, 2},
}};

struct KnownDigest {
  int64_t bit;
  platform::DigestAlgorithm algorithm;
};
// The order here is the order of the digests CT5ChecksumsOfFile returns, so it must stay ascending
// by bit. Callers that take the first result get the lowest requested bit: algorithms 5 yields
// MD5, then SHA-256.
constexpr std::array<KnownDigest, 3> kKnownDigests = {{
    {1, platform::DigestAlgorithm::MD5},
    {2, platform::DigestAlgorithm::SHA1},
    {4, platform::DigestAlgorithm::SHA256},
}};

}  // namespace

const platform::ipc::Protocol& CT5Castorane4BridgeProtocol() {
  // Built once, on first use, and kept until the program ends, so callers may hold the returned
  // reference.
  static const platform::ipc::Protocol protocol("CT5Castorane4BridgeProtocol",
                                                {platform::ipc::Declaration<CT5SubmitProxyRetrievalRequestsMessage>()});
  return protocol;
}

const platform::ipc::Protocol& CT5Castorane4RequesterProtocol() {
  static const platform::ipc::Protocol protocol("CT5Castorane4RequesterProtocol",
                                                {platform::ipc::Declaration<CT5ReturnProxyRetrievalResultsMessage>()});
  return protocol;
}

uint64_t CT5NormalizedChecksumTypeForLegacyAlgorithm(uint64_t legacyType) {
  for (const auto& entry : kLegacyChecksumTypes) {
    if (entry.legacy == legacyType) return entry.bit;
  }
  // No entry has bit 0, so callers can read 0 as "no known type".
  return 0;
}

// Opens the file once and feeds all requested digests from a single pass, so asking for several
// algorithms costs no further reading. Any failure gives an empty list, never a partial one.
std::vector<std::string> CT5ChecksumsOfFile(const std::string& path, int64_t algorithms,
                                            const CT5ChecksumBudget& budget) {
  if (path.empty() || access(path.c_str(), R_OK) != 0) return {};
  // Without O_NONBLOCK, opening a fifo that has no writer would hang here, before its kind can be
  // checked.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat info {};
  // The checks use the open descriptor rather than the path, so they describe the very file that
  // is read even if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > budget.maximumBytes) {
    close(fd);
    return {};
  }
  std::vector<std::unique_ptr<platform::Digest>> digests;
  for (const auto& known : kKnownDigests) {
    if (algorithms & known.bit) digests.push_back(std::make_unique<platform::Digest>(known.algorithm));
  }
  if (digests.empty()) {
    close(fd);
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(budget.maximumSeconds);
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so the same read is simply tried
      // again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    // The size is counted again here because a file can grow after fstat. The clock is steady, so
    // a change of the system time cannot stretch or cut the budget.
    if (total > budget.maximumBytes || std::chrono::steady_clock::now() > deadline) {
      platform::Log("Checksum of " + path + " given up: over its size or time budget");
      ok = false;
      break;
    }
    for (auto& digest : digests) digest->update(buffer.data(), static_cast<size_t>(got));
  }
  close(fd);
  // After a failed or abandoned read the digests cover only part of the file and would match
  // nothing meaningful, so they are dropped.
  if (!ok) return {};
  std::vector<std::string> results;
  for (auto& digest : digests) results.push_back(digest->finalHex());
  return results;
}

std::shared_ptr<CT5Castorane4Bridge> CT5Castorane4Bridge::sharedInstance(CT5Castorane4BridgeEnvironment environment) {
  // Only the first call's environment takes effect; later calls return the same bridge and their
  // argument is ignored.
  static std::shared_ptr<CT5Castorane4Bridge> instance = create(std::move(environment));
  return instance;
}

std::shared_ptr<CT5Castorane4Bridge> CT5Castorane4Bridge::create(CT5Castorane4BridgeEnvironment environment) {
  // Done before a bridge exists, so the request classes are registered before any submission can
  // be decoded.
  TVQProxyRetrievalRequest::registerArchivableClasses();
  // The constructor is private, which rules out make_shared. It also cannot hand out weak
  // references to itself, so registering the connection is left to configureBroadcastConnection.
  return std::shared_ptr<CT5Castorane4Bridge>(new CT5Castorane4Bridge(std::move(environment)));
}

CT5Castorane4Bridge::CT5Castorane4Bridge(CT5Castorane4BridgeEnvironment environment) : env_(std::move(environment)) {
  requestQueue_ = platform::DispatchQueue::serial("legacy proxy retrieval queue");
  mainQueue_ = env_.mainQueue ? env_.mainQueue : platform::DispatchQueue::main();
}

CT5Castorane4Bridge::~CT5Castorane4Bridge() {
  if (connection_) connection_->invalidate();
}

std::optional<std::string> CT5Castorane4Bridge::connectionName() const {
  std::lock_guard lock(mutex_);
  return connectionName_;
}

std::shared_ptr<platform::ipc::Connection> CT5Castorane4Bridge::broadcastConnection() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

void CT5Castorane4Bridge::configureBroadcastConnection() {
  // Both the queued block and the message handler hold the bridge weakly: a bridge released before
  // the block runs is not registered, and the served root does not keep it alive.
  std::weak_ptr<CT5Castorane4Bridge> weak = weak_from_this();
  mainQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto root = std::make_shared<platform::ipc::RootObject>(CT5Castorane4BridgeProtocol());
    platform::ipc::Serve<CT5SubmitProxyRetrievalRequestsMessage>(
        *root, weak, [](CT5Castorane4Bridge& bridge, CT5SubmitProxyRetrievalRequestsMessage message) {
          bridge.submitProxyRetrievalRequestRequests(
              message.packagedRequests, message.searchForPreviouslyCreatedProxies,
              message.writeCreatedProxiesToDirectory.value_or(""), message.replyToDistributedObjectWithSignature);
        });
    // The connection layer serves peers of this user only.
    auto connection = platform::ipc::Connection::registerName(self->env_.connectionName, root);
    if (!connection) platform::Log("Registration Error!");
    // Taken only after registration, so readers of the name or the connection are not held up
    // while the name is being registered.
    std::lock_guard lock(self->mutex_);
    self->connection_ = connection;
    self->connectionName_ = self->env_.connectionName;
  });
}

void CT5Castorane4Bridge::submitProxyRetrievalRequestRequests(const platform::Array& packagedRequests, bool,
                                                              const std::string&, const std::string& signature) {
  // The strong reference keeps the bridge alive until the reply has gone out. As the queue is
  // serial, submissions are answered in the order they came.
  auto self = shared_from_this();
  requestQueue_->async([self, packagedRequests, signature] {
    auto results = self->proxyRetrievalResultsForPackagedRequests(packagedRequests);
    self->sendListOfProxyRetrievalRequests(results, signature);
    platform::Log("Finished");
  });
}

std::vector<std::shared_ptr<TVQAbridgedProxyRetrievalRequest>>
CT5Castorane4Bridge::proxyRetrievalResultsForPackagedRequests(const platform::Array& packagedRequests) {
  std::vector<std::shared_ptr<TVQAbridgedProxyRetrievalRequest>> results;
  auto preset = env_.presets ? env_.presets->dunmerrowPostPreset() : nullptr;
  // Without a preset or a look-up function the result is empty, and the requester still receives a
  // reply.
  if (!preset || !env_.enumerateOutputFilePaths) return results;
  const int64_t presetTypes = preset->logSourceChecksumTypes();
  for (const auto& packaged : packagedRequests) {
    if (!packaged.isDictionary()) continue;
    auto request = TVQProxyRetrievalRequest::proxyRetrievalRequestFromPackagedRequest<TVQAbridgedProxyRetrievalRequest>(
        packaged.dictionaryValue());
    // A package that cannot be turned into a request is skipped and the rest of the list goes on.
    if (!request) continue;
    const uint64_t bit = CT5NormalizedChecksumTypeForLegacyAlgorithm(request->checksumTypeForSource());
    platform::Dictionary registry;
    auto given = request->checksumValueForSource();
    auto source = request->sourceForProxyURL();
    // The given value is trusted only if the preset logs that kind of checksum. With preset types
    // 2, type 6 becomes bit 2 and its value is used without touching the file; type 1 becomes bit
    // 1, 2 & 1 is 0, and the file is read instead.
    if (bit != 0 && given && (static_cast<uint64_t>(presetTypes) & bit)) {
      registry.set(std::to_string(bit), platform::Value(*given));
    } else if (source) {
      auto checksums = CT5ChecksumsOfFile(source->path(), presetTypes, env_.checksumBudget);
      if (!checksums.empty() && !checksums.front().empty()) {
        registry.set(std::to_string(bit), platform::Value(checksums.front()));
      }
    }
    // Without a checksum there is nothing to look up by: the source is missing, unreadable or over
    // budget, or the request names none.
    if (registry.empty()) continue;
    env_.enumerateOutputFilePaths(
        source ? source->path() : std::string(), preset->moniker(), registry, [&](const std::string& path, bool* stop) {
          struct stat info {};
          // The log may name outputs that have since been deleted. Returning without setting stop
          // lets the enumeration offer the next path.
          if (path.empty() || stat(path.c_str(), &info) != 0) return;
          // The result is a copy, so the decoded request stays as it was sent and the answer still
          // carries its checksum and type.
          auto found = std::static_pointer_cast<TVQAbridgedProxyRetrievalRequest>(request->copy());
          found->setProxyFileURL(platform::URL::fileURLWithPath(path));
          results.push_back(found);
          *stop = true;
        });
  }
  return results;
}

bool CT5Castorane4Bridge::sendListOfProxyRetrievalRequests(
    const std::vector<std::shared_ptr<TVQAbridgedProxyRetrievalRequest>>& requests, const std::string& signature) {
  platform::Array packaged;
  for (const auto& request : requests) packaged.push_back(platform::Value(request->packagedProxyRetrievalRequest()));
  // On the caller's queue, never the main queue: the look-up waits for the
  // requester's answer, and a requester that does not answer would hold
  // the interface for the whole wait.
  auto proxy = platform::ipc::Proxy::lookup(signature, CT5Castorane4RequesterProtocol());
  if (!proxy) {
    platform::Log("The requester %s does not answer; its proxy retrieval results are dropped", signature.c_str());
    return false;
  }
  std::shared_ptr<platform::Error> error;
  // The send reports failure through the error alone, as the message has no result.
  platform::ipc::Send(*proxy, CT5ReturnProxyRetrievalResultsMessage{std::move(packaged)}, &error);
  return !error;
}
