/*
 * Runs a helper process that answers metadata requests over IPC and lives no longer than the
 * application that launched it. The launch step reads the parent's name and its own service name
 * from the arguments, registers a root object whose typed handlers call into the delegate, and
 * starts a watch that ends the process once the parent can't be looked up. Results travel back as
 * separate reply messages through one send path, which looks the parent up by name, so nothing is
 * sent until that name is set. One mutex covers the shared state and a second one keeps replies in
 * order. Queued work holds the delegate weakly until it runs.
 */
#include "services/metadata/AppDelegate.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "format_detection/HDFUtilityRegistry.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/ipc/proxy.h"
#include "tasks/ORVMetadataProtocols.h"

namespace {

// The process arguments: the value after the first occurrence of a marker.
std::optional<std::string> ValueAfterMarker(const std::vector<std::string>& arguments, const std::string& marker) {
  // Only the first occurrence of the marker counts, and a marker that comes last has no value.
  // With {"svc", "parent", "A", "broadcastName", "B"}, "parent" gives "A"; with {"svc", "parent"}
  // it gives nullopt.
  const auto found = std::find(arguments.begin(), arguments.end(), marker);
  if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
  return *(found + 1);
}

}  // namespace

// The parent queue is serial because a watch pass sleeps on it, while the two discovery queues are
// concurrent, so one long discovery does not hold up the next.
AppDelegate::AppDelegate()
    : parentApplicationSearchQueue_(platform::DispatchQueue::serial("parent queue")),
      decoderDiscoveryQueue_(platform::DispatchQueue::concurrent("decoder Discovery Queue")),
      hdFormatDiscoveryQueue_(platform::DispatchQueue::concurrent("hd format discovery queue")) {}

AppDelegate::~AppDelegate() {
  stopped_ = true;
  if (broadcastConnection_) broadcastConnection_->invalidate();
}

// ---- process frame

void AppDelegate::applicationDidFinishLaunching(const std::vector<std::string>& arguments) {
  // FFmpeg 5 registers its formats and codecs itself; the queues exist from
  // construction on.
  if (arguments.size() < 2) return;
  const auto parent = ValueAfterMarker(arguments, "parent");
  const auto broadcastName = ValueAfterMarker(arguments, "broadcastName");
  // Both names are required. With no termination handler set, terminate() does not come back; the
  // return matters when a handler leaves the process running.
  if (!parent || !broadcastName) {
    terminate();
    return;
  }
  // A name that is taken leaves the service unregistered; it still watches
  // its parent and ends with it.
  auto connection = platform::ipc::Connection::registerName(*broadcastName, makeRootObject(), nullptr, callExecutor_);
  {
    // Both fields are set under the lock because replies and terminate() may read them from other
    // threads.
    std::lock_guard lock(mutex_);
    broadcastConnection_ = connection;
    parentSignature_ = *parent;
  }
  ensureParentAppIsAlive(*parent);
}

// Queues one watch pass and returns at once. The block holds a weak pointer, so a waiting pass
// does not keep the delegate alive; a running pass does, through its sleep.
void AppDelegate::ensureParentAppIsAlive(const std::string& parent) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  parentApplicationSearchQueue_->async([weak, parent] {
    if (auto self = weak.lock()) self->parentWatchPass(parent);
  });
}

void AppDelegate::parentWatchPass(const std::string& parent) {
  // The flag is read only at the start of a pass, so a stop during the sleep takes effect up to
  // one interval later, when the next pass begins.
  if (stopped_) return;
  // Being able to look the parent up by name is the sign of life; a single failed lookup ends the
  // service.
  if (!platform::ipc::Proxy::lookup(parent, ORVMetadataRecipient())) {
    terminate();
    return;
  }
  if (logsParentWatchPasses_) platform::Log("Parent watch pass");
  // The pause blocks only this serial queue.
  std::this_thread::sleep_for(std::chrono::duration<double>(parentWatchInterval_.load()));
  // Queuing a new pass instead of looping drops the strong reference between passes, which gives
  // the delegate a chance to be destroyed.
  ensureParentAppIsAlive(parent);
}

// Returns at once and calls terminate() after the delay. The delay is copied first so that the
// sleep needs no delegate; if the delegate is gone by then, nothing happens.
void AppDelegate::beginSuicideTimer() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  const double delay = suicideDelay_;
  platform::DispatchQueue::global(platform::DispatchQueuePriority::Background)->async([weak, delay] {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    if (auto self = weak.lock()) self->terminate();
  });
}

// Never returns, and terminate() relies on that: falling through would call an empty
// std::function, which throws. SIGKILL can't be caught or ignored, and the pause keeps the loop
// from spinning until it takes effect.
void AppDelegate::commitSuicide() {
  const pid_t self = ::getpid();
  for (;;) {
    ::kill(self, SIGKILL);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

// The handler replaces the kill in terminate(), so ending the process becomes its task. Passing an
// empty function brings the kill back.
void AppDelegate::setTerminationHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  terminationHandler_ = std::move(handler);
}

// Can be reached from the launch step, the watch queue and the background timer, so a handler must
// cope with any of these threads and with repeated calls.
void AppDelegate::terminate() {
  std::function<void()> handler;
  {
    // The handler is copied under the lock and called after its release, so it can call methods of
    // this object that take the same mutex.
    std::lock_guard lock(mutex_);
    handler = terminationHandler_;
  }
  if (!handler) {
    // The name goes first: a killed process cannot remove its socket.
    std::shared_ptr<platform::ipc::Connection> connection;
    {
      std::lock_guard lock(mutex_);
      connection = broadcastConnection_;
    }
    if (connection) connection->invalidate();
    commitSuicide();
  }
  // Set before the handler runs, so that the parent watch stops even if the handler leaves the
  // process alive.
  stopped_ = true;
  handler();
}

// ---- state

std::string AppDelegate::parentSignature() const {
  // Returns a copy, so callers don't hold the lock while they use it. It stays empty until the
  // launch step or the setter fills it, and sendToParent() takes empty as having nobody to reply
  // to.
  std::lock_guard lock(mutex_);
  return parentSignature_;
}

void AppDelegate::setParentSignature(std::string signature) {
  std::lock_guard lock(mutex_);
  parentSignature_ = std::move(signature);
}

std::vector<std::string> AppDelegate::keysToOmit() const {
  std::lock_guard lock(mutex_);
  return keysToOmit_;
}

std::shared_ptr<platform::ipc::Connection> AppDelegate::broadcastConnection() const {
  std::lock_guard lock(mutex_);
  return broadcastConnection_;
}

// ---- replies

template <class Reply>
bool AppDelegate::sendToParent(const Reply& reply) {
  const std::string parent = parentSignature();
  if (parent.empty()) return false;
  // Held through lookup, sending and confirmation, so replies from concurrent discoveries go out
  // one at a time and the kept proxy is never swapped during a send. The parent's name was read
  // before this, so the two mutexes are not held together.
  std::lock_guard lock(replyMutex_);
  // Looked up afresh for every reply; dropped without notice when the parent
  // does not answer. The message itself goes over one connection kept while
  // it lasts, so the replies of a discovery arrive in the order they left.
  if (!platform::ipc::Proxy::lookup(parent, ORVMetadataRecipient())) return false;
  // A kept connection the parent has closed meanwhile takes a message
  // without a word: each reply is confirmed, and sent again over a new
  // connection when it did not arrive.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The name is compared too, because setParentSignature() can change the parent while a proxy
    // to the earlier one is still kept.
    if (!replyProxy_ || !replyProxy_->isValid() || replyProxy_->name() != parent) {
      replyProxy_ = platform::ipc::Proxy::lookup(parent, ORVMetadataRecipient());
      if (!replyProxy_) return false;
    }
    std::shared_ptr<platform::Error> error;
    platform::ipc::Send(*replyProxy_, reply, &error);
    // A send without an error is not enough; only a confirmed reply counts as delivered.
    if (!error && replyProxy_->confirmDelivery()) return true;
    platform::Log("A reply to the application did not arrive; %s", attempt == 0 ? "it is sent again" : "it is dropped");
    // Dropping the proxy forces a new lookup. If the parent closed the kept connection, attempt 0
    // fails on it and attempt 1 goes over a new one; after a second failure the next reply also
    // starts without a proxy.
    replyProxy_.reset();
  }
  return false;
}

void AppDelegate::sendGroupedInformationEntries(const platform::Array& entries, int64_t groupingType,
                                                const std::string& taskId) {
  // The omitted keys are removed from a local copy, and the key list is read once, so every entry
  // of a reply is stripped by the same list. Entries that aren't dictionaries go out unchanged.
  platform::Array outgoing = entries;
  const auto omitted = keysToOmit();
  for (auto& entry : outgoing) {
    if (auto* dictionary = entry.ifDictionary()) {
      for (const auto& key : omitted) dictionary->remove(key);
    }
  }
  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(outgoing));
  sendToParent(ORVGroupingsReply{archive, groupingType, taskId});
}

void AppDelegate::sendInformationDictionaryToParentApp(const platform::Dictionary& entry, const std::string& path,
                                                       const std::string& taskId) {
  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(entry));
  sendToParent(ORVRegistryReply{archive, path, taskId});
}

// Returns whether the total was confirmed. On failure the process ends through the delayed timer
// rather than at once, so the caller still gets its false and can finish what it is doing.
bool AppDelegate::sendFinalCount(const std::string& discoveryId, uint64_t count) {
  // The application ends this service once its total is there; a service
  // whose total cannot reach it ends itself, which the application sees.
  if (sendToParent(ORVDiscoveryTotalReply{discoveryId, count, uint64_t(::getpid())})) return true;
  beginSuicideTimer();
  return false;
}

void AppDelegate::sendImageCreated(const std::string& videoPath, const std::optional<std::string>& imagePath) {
  sendToParent(ORVImageCreatedReply{videoPath, imagePath});
}

// ---- the connection's root object

std::shared_ptr<platform::ipc::RootObject> AppDelegate::makeRootObject() {
  // Each request is decoded by its typed message and answered while the
  // delegate lives.
  using platform::ipc::Serve;
  auto root = std::make_shared<platform::ipc::RootObject>(ORVMetadataDelegate());
  // The delegate holds the connection that is registered with this root object, so a strong
  // pointer in the handlers could close an ownership cycle.
  const std::weak_ptr<AppDelegate> weak = weak_from_this();
  Serve<ORVCreateFFmpegSnapShotRequest>(*root, weak, [](AppDelegate& self, ORVCreateFFmpegSnapShotRequest request) {
    self.createFFmpegSnapShotForFileAtPath(request.videoPath, request.imagePath);
    return platform::ipc::NilObject{};
  });
  Serve<ORVCreateSynchronusFFmpegSnapShotRequest>(
      *root, weak, [](AppDelegate& self, ORVCreateSynchronusFFmpegSnapShotRequest request) {
        return self.createSynchronusFFmpegSnapShotForFileAtPath(request.videoPath, request.imagePath);
      });
  Serve<ORVCreateImageFileRequest>(*root, weak, [](AppDelegate& self, ORVCreateImageFileRequest request) {
    self.asynchronuslyCreateImageFileForHDVideoFileAtPath(request.videoPath, request.encodedDecoderUtilitiesList,
                                                          request.outputImageToDirectory);
  });
  Serve<ORVCreateDecodableFileRegistryRequest>(
      *root, weak, [](AppDelegate& self, ORVCreateDecodableFileRegistryRequest request) {
        self.asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(request.paths);
      });
  Serve<ORVCreateDecodableFileRegistryWithIdRequest>(
      *root, weak, [](AppDelegate& self, ORVCreateDecodableFileRegistryWithIdRequest request) {
        // Shares its method with the known-files request below; the empty last argument means that
        // no media files are skipped as already known.
        self.asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
            request.paths, request.discoveryId, request.extensionsToIgnore, request.createImagesForVideoFiles,
            request.imageOutputDirectory, {});
      });
  Serve<ORVCreateDecodableFileRegistryWithKnownFilesRequest>(
      *root, weak, [](AppDelegate& self, ORVCreateDecodableFileRegistryWithKnownFilesRequest request) {
        self.asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
            request.paths, request.discoveryId, request.extensionsToIgnore, request.createImagesForVideoFiles,
            request.imageOutputDirectory, request.knownMediaFilesToIgnore);
      });
  Serve<ORVListOfKnownVideoFileExtensionsRequest>(*root, weak,
                                                  [](AppDelegate& self, ORVListOfKnownVideoFileExtensionsRequest) {
                                                    return self.synchronusListOfKnownVideoFileExtensions();
                                                  });
  Serve<ORVDiscoverPresenceOfVideoFilesRequest>(
      *root, weak, [](AppDelegate& self, ORVDiscoverPresenceOfVideoFilesRequest request) {
        return self.synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(request.items,
                                                                                  request.extensionsToIgnore);
      });
  // Copies the message into the request type that discoverGroupings() works from. The message
  // arrives by value, so its strings and lists can be moved out.
  Serve<ORVDiscoverGroupingsRequest>(*root, weak, [](AppDelegate& self, ORVDiscoverGroupingsRequest message) {
    ORVGroupingDiscoveryRequest request;
    request.paths = std::move(message.paths);
    request.desiredGroupings = message.desiredMediaFileGroupings;
    request.discoveryId = std::move(message.discoveryId);
    request.extensionsToIgnore = std::move(message.extensionsToIgnore);
    request.knownMediaFilesToIgnore = std::move(message.knownMediaFilesToIgnore);
    request.createImagesForVideoFiles = message.createImagesForVideoFiles;
    request.imageOutputDirectory = std::move(message.imageOutputDirectory);
    // Without a size in the message the request's size is left as it was constructed, not set to
    // zero by zero.
    if (const auto& size = message.desiredImageSize) {
      request.desiredImageSize = std::make_pair(size->doubleForKey("width"), size->doubleForKey("height"));
    }
    // A missing list counts as empty, and items that aren't numbers are skipped: 0.25, "x", 0.5
    // gives 0.25 and 0.5.
    for (const auto& location : message.desiredImagePercentageLocations.value_or(platform::Array{})) {
      if (location.isNumber()) request.desiredImagePercentageLocations.push_back(location.doubleValue());
    }
    request.keysToIgnore = std::move(message.keysToIgnore);
    request.performDeepSearchOfSubDirectories = message.performDeepSearchOfSubDirectories;
    self.asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(std::move(request));
  });
  // The short form carries no image size, image locations or keys to ignore, so those keep the
  // request's defaults, and it always searches subdirectories deeply.
  Serve<ORVDiscoverGroupingsShortRequest>(*root, weak, [](AppDelegate& self, ORVDiscoverGroupingsShortRequest message) {
    ORVGroupingDiscoveryRequest request;
    request.paths = std::move(message.paths);
    request.desiredGroupings = message.desiredMediaFileGroupings;
    request.discoveryId = std::move(message.discoveryId);
    request.extensionsToIgnore = std::move(message.extensionsToIgnore);
    request.createImagesForVideoFiles = message.createImagesForVideoFiles;
    request.imageOutputDirectory = std::move(message.imageOutputDirectory);
    request.knownMediaFilesToIgnore = std::move(message.knownMediaFilesToIgnore);
    request.performDeepSearchOfSubDirectories = true;
    self.asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(std::move(request));
  });
  Serve<ORVDiscoverHDFormatsRequest>(*root, weak, [](AppDelegate& self, ORVDiscoverHDFormatsRequest request) {
    self.asynchronuslyDiscoverHDFormatsForFilePaths(request.filePaths, request.leafDirectories, request.discoveryId,
                                                    {});
  });
  Serve<ORVDiscoverHDFormatsIgnoringRequest>(
      *root, weak, [](AppDelegate& self, ORVDiscoverHDFormatsIgnoringRequest request) {
        self.asynchronuslyDiscoverHDFormatsForFilePaths(request.filePaths, request.leafDirectories, request.discoveryId,
                                                        request.extensionsToIgnore);
      });
  return root;
}

// ---- the grouping request

void AppDelegate::asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
    ORVGroupingDiscoveryRequest request) {
  // The request is moved into the block, so the caller returns immediately and needs to keep
  // nothing alive. Once the block starts, its strong pointer holds the delegate until the
  // discovery returns.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  decoderDiscoveryQueue_->async([weak, request = std::move(request)] {
    if (auto self = weak.lock()) self->discoverGroupings(request);
  });
}

// ---- the process

int ORVMetadataDaemonMain(int argc, char** argv, std::optional<double> parentWatchSeconds) {
  // Registered before the main queue runs, so the utilities are in place before a request can be
  // handled there.
  HDFRegisterFormatUtilities();
  // The copy includes argv[0], which is why the launch step treats fewer than two entries as
  // having no arguments.
  std::vector<std::string> arguments(argv, argv + argc);
  auto delegate = std::make_shared<AppDelegate>();
  // Giving an interval also turns on a log line for each watch pass; without one the delegate
  // keeps its defaults.
  if (parentWatchSeconds) {
    delegate->setParentWatchInterval(*parentWatchSeconds);
    delegate->setLogsParentWatchPasses(true);
  }
  // Requests arrive on the main thread, as the platform's connections deliver them.
  delegate->setCallExecutor(
      [](std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); });
  // Queued rather than called, so launching runs on the main queue like the requests, and a
  // request queued during registration waits until the launch step has stored the parent's name.
  platform::DispatchQueue::main()->async([delegate, arguments] { delegate->applicationDidFinishLaunching(arguments); });
  // Blocks while the main queue runs. No termination handler is installed here, so unless one is
  // set elsewhere terminate() kills the process and the lines below are not reached that way.
  platform::RunMainQueue();
  delegate->applicationWillTerminate();
  return 0;
}
