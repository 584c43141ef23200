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

std::vector<std::string> StringsOf(const platform::Value& list) {
  std::vector<std::string> out;
  if (const auto* items = list.ifArray()) {
    for (const auto& item : *items) {
      if (item.isString()) out.push_back(item.stringValue());
    }
  }
  return out;
}

// The process arguments: the value after the first occurrence of a marker.
std::optional<std::string> ValueAfterMarker(const std::vector<std::string>& arguments, const std::string& marker) {
  const auto found = std::find(arguments.begin(), arguments.end(), marker);
  if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
  return *(found + 1);
}

}  // namespace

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
  if (!parent || !broadcastName) {
    terminate();
    return;
  }
  // A name that is taken leaves the service unregistered; it still watches
  // its parent and ends with it.
  auto connection = platform::ipc::Connection::registerName(*broadcastName, makeRootObject(), nullptr, callExecutor_);
  {
    std::lock_guard lock(mutex_);
    broadcastConnection_ = connection;
    parentSignature_ = *parent;
  }
  ensureParentAppIsAlive(*parent);
}

void AppDelegate::ensureParentAppIsAlive(const std::string& parent) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  parentApplicationSearchQueue_->async([weak, parent] {
    if (auto self = weak.lock()) self->parentWatchPass(parent);
  });
}

void AppDelegate::parentWatchPass(const std::string& parent) {
  if (stopped_) return;
  if (!platform::ipc::Proxy::lookup(parent, ORVMetadataRecipient())) {
    terminate();
    return;
  }
  if (logsParentWatchPasses_) platform::Log("Parent watch pass");
  // The pause blocks only this serial queue.
  std::this_thread::sleep_for(std::chrono::duration<double>(parentWatchInterval_.load()));
  ensureParentAppIsAlive(parent);
}

void AppDelegate::beginSuicideTimer() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  const double delay = suicideDelay_;
  platform::DispatchQueue::global(platform::DispatchQueuePriority::Background)->async([weak, delay] {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    if (auto self = weak.lock()) self->terminate();
  });
}

void AppDelegate::commitSuicide() {
  const pid_t self = ::getpid();
  for (;;) {
    ::kill(self, SIGKILL);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

void AppDelegate::setTerminationHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  terminationHandler_ = std::move(handler);
}

void AppDelegate::terminate() {
  std::function<void()> handler;
  {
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
  stopped_ = true;
  handler();
}

// ---- state

std::string AppDelegate::parentSignature() const {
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

bool AppDelegate::sendToParent(const std::string& selector, const platform::Array& arguments) {
  const std::string parent = parentSignature();
  if (parent.empty()) return false;
  std::lock_guard lock(replyMutex_);
  // Looked up afresh for every reply; dropped without notice when the parent
  // does not answer. The message itself goes over one connection kept while
  // it lasts, so the replies of a discovery arrive in the order they left.
  if (!platform::ipc::Proxy::lookup(parent, ORVMetadataRecipient())) return false;
  if (!replyProxy_ || !replyProxy_->isValid() || replyProxy_->name() != parent) {
    replyProxy_ = platform::ipc::Proxy::lookup(parent, ORVMetadataRecipient());
    if (!replyProxy_) return false;
  }
  replyProxy_->call(selector, arguments);
  return true;
}

void AppDelegate::sendGroupedInformationEntries(const platform::Array& entries, int64_t groupingType,
                                                const std::string& taskId) {
  platform::Array outgoing = entries;
  const auto omitted = keysToOmit();
  for (auto& entry : outgoing) {
    if (auto* dictionary = entry.ifDictionary()) {
      for (const auto& key : omitted) dictionary->remove(key);
    }
  }
  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(outgoing));
  sendToParent(orv_selector::kEncodedHDInformationFileRegistryGroupings,
               {platform::Value(archive), platform::Value(groupingType), platform::Value(taskId)});
}

void AppDelegate::sendInformationDictionaryToParentApp(const platform::Dictionary& entry, const std::string& path,
                                                       const std::string& taskId) {
  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(entry));
  sendToParent(orv_selector::kEncodedHDInformationRegistry,
               {platform::Value(archive), platform::Value(path), platform::Value(taskId)});
}

bool AppDelegate::sendFinalCount(const std::string& discoveryId, uint64_t count) {
  if (sendToParent(orv_selector::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine,
                   {platform::Value(discoveryId), platform::Value(count), platform::Value(uint64_t(::getpid()))})) {
    return true;
  }
  beginSuicideTimer();
  return false;
}

// ---- the connection's root object

std::shared_ptr<platform::ipc::RootObject> AppDelegate::makeRootObject() {
  namespace sel = orv_selector;
  auto root = std::make_shared<platform::ipc::RootObject>(ORVMetadataDelegate());
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  const auto on = [&](const char* selector, std::function<platform::Value(AppDelegate&, const platform::Array&)> body) {
    root->setHandler(selector, [weak, body](const platform::Array& arguments) -> platform::Value {
      auto self = weak.lock();
      return self ? body(*self, arguments) : platform::Value();
    });
  };
  on(sel::kCreateFFmpegSnapShot, [](AppDelegate& self, const platform::Array& a) {
    self.createFFmpegSnapShotForFileAtPath(a[0].stringValue(), a[1].stringValue());
    return platform::Value();
  });
  on(sel::kCreateSynchronusFFmpegSnapShot, [](AppDelegate& self, const platform::Array& a) {
    return platform::Value(self.createSynchronusFFmpegSnapShotForFileAtPath(a[0].stringValue(), a[1].stringValue()));
  });
  on(sel::kCreateImageFileForHDVideoFile, [](AppDelegate& self, const platform::Array& a) {
    self.asynchronuslyCreateImageFileForHDVideoFileAtPath(a[0].stringValue(), a[1].dataValue(), a[2].stringValue());
    return platform::Value();
  });
  on(sel::kCreateDecodableFileRegistry, [](AppDelegate& self, const platform::Array& a) {
    self.asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(a[0].arrayValue());
    return platform::Value();
  });
  on(sel::kCreateDecodableFileRegistryWithId, [](AppDelegate& self, const platform::Array& a) {
    self.asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
        StringsOf(a[0]), a[1].stringValue(), StringsOf(a[2]), a[3].boolValue(), a[4].stringValue(), {});
    return platform::Value();
  });
  on(sel::kCreateDecodableFileRegistryWithKnownFiles, [](AppDelegate& self, const platform::Array& a) {
    self.asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
        StringsOf(a[0]), a[1].stringValue(), StringsOf(a[2]), a[3].boolValue(), a[4].stringValue(), StringsOf(a[5]));
    return platform::Value();
  });
  on(sel::kListOfKnownVideoFileExtensions, [](AppDelegate& self, const platform::Array&) {
    return platform::Value(self.synchronusListOfKnownVideoFileExtensions());
  });
  on(sel::kDiscoverPresenceOfVideoFiles, [](AppDelegate& self, const platform::Array& a) {
    return platform::Value(
        self.synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(a[0].arrayValue(), StringsOf(a[1])));
  });
  on(sel::kDiscoverGroupings, [](AppDelegate& self, const platform::Array& a) {
    ORVGroupingDiscoveryRequest request;
    request.paths = a[0].arrayValue();
    request.desiredGroupings = a[1].integerValue();
    request.discoveryId = a[2].stringValue();
    request.extensionsToIgnore = StringsOf(a[3]);
    request.knownMediaFilesToIgnore = StringsOf(a[4]);
    request.createImagesForVideoFiles = a[5].boolValue();
    request.imageOutputDirectory = a[6].stringValue();
    if (const auto* size = a[7].ifDictionary()) {
      request.desiredImageSize = std::make_pair(size->doubleForKey("width"), size->doubleForKey("height"));
    }
    for (const auto& location : a[8].arrayValue()) {
      if (location.isNumber()) request.desiredImagePercentageLocations.push_back(location.doubleValue());
    }
    if (a[9].isArray()) request.keysToIgnore = StringsOf(a[9]);
    request.performDeepSearchOfSubDirectories = a[10].boolValue();
    self.asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(std::move(request));
    return platform::Value();
  });
  on(sel::kDiscoverGroupingsShort, [](AppDelegate& self, const platform::Array& a) {
    ORVGroupingDiscoveryRequest request;
    request.paths = a[0].arrayValue();
    request.desiredGroupings = a[1].integerValue();
    request.discoveryId = a[2].stringValue();
    request.extensionsToIgnore = StringsOf(a[3]);
    request.createImagesForVideoFiles = a[4].boolValue();
    request.imageOutputDirectory = a[5].stringValue();
    request.knownMediaFilesToIgnore = StringsOf(a[6]);
    request.performDeepSearchOfSubDirectories = true;
    self.asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(std::move(request));
    return platform::Value();
  });
  on(sel::kDiscoverHDFormats, [](AppDelegate& self, const platform::Array& a) {
    self.asynchronuslyDiscoverHDFormatsForFilePaths(StringsOf(a[0]), StringsOf(a[1]), a[2].stringValue(), {});
    return platform::Value();
  });
  on(sel::kDiscoverHDFormatsIgnoring, [](AppDelegate& self, const platform::Array& a) {
    self.asynchronuslyDiscoverHDFormatsForFilePaths(StringsOf(a[0]), StringsOf(a[1]), a[2].stringValue(),
                                                    StringsOf(a[3]));
    return platform::Value();
  });
  return root;
}

// ---- the grouping request

void AppDelegate::asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
    ORVGroupingDiscoveryRequest request) {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  decoderDiscoveryQueue_->async([weak, request = std::move(request)] {
    if (auto self = weak.lock()) self->discoverGroupings(request);
  });
}

// ---- the process

int ORVMetadataDaemonMain(int argc, char** argv, std::optional<double> parentWatchSeconds) {
  HDFRegisterFormatUtilities();
  std::vector<std::string> arguments(argv, argv + argc);
  auto delegate = std::make_shared<AppDelegate>();
  if (parentWatchSeconds) {
    delegate->setParentWatchInterval(*parentWatchSeconds);
    delegate->setLogsParentWatchPasses(true);
  }
  // Requests arrive on the main thread, as the platform's connections deliver them.
  delegate->setCallExecutor(
      [](std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); });
  platform::DispatchQueue::main()->async([delegate, arguments] { delegate->applicationDidFinishLaunching(arguments); });
  platform::RunMainQueue();
  delegate->applicationWillTerminate();
  return 0;
}
