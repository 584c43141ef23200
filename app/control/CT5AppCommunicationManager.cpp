// The communication manager's life and its registered connection: the root
// object that serves the three protocols through their relays. Its other
// work is in the files named after it (services and watchdog, transcode
// reports, metadata replies, requests of other applications, bookkeeping).
#include "app/control/CT5AppCommunicationManager.h"

#include "platform/foundation/log.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "platform/process/process.h"
#include "tasks/CCSHDFMediaFileDetailOperations.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "tasks/ORVMetadataProtocols.h"
#include "utilities/ORVApplication.h"

namespace {

// Every message that reaches the application's connection.
const platform::ipc::Protocol& ApplicationProtocol() {
  // Built once, on the first call, and shared from then on. makeRootObject() serves this protocol
  // and anotherApplicationAnswersConnectionName() looks a name up with it, so a message list added
  // here reaches both sides.
  static const platform::ipc::Protocol protocol("CT5AppCommunicationManager",
                                                {&CCSServicesCommServerSideProtocolInternal(),
                                                 &CCSServicesCommClientSideProtocolInternal(), &ORVMetadataRecipient()},
                                                {});
  return protocol;
}

}  // namespace

// --- life ---

CT5AppCommunicationManager::CT5AppCommunicationManager(CT5AppCommunicationEnvironment environment)
    : env_(std::move(environment)),
      outgoingQueue_(platform::DispatchQueue::serial("outgoing comm queue")),
      incomingQueue_(platform::DispatchQueue::serial("incoming comm queue")),
      observationQueue_(platform::DispatchQueue::serial("daemon observation queue")),
      activityQueue_(platform::DispatchQueue::serial("comm activity queue")),
      timeoutQueue_(platform::DispatchQueue::serial("timeout queue")),
      metadataLauncher_(env_.metadataLookups) {
  // Null services are replaced here so that the other methods can use these three without a check.
  // The transcode queue, format analysis and presets get no such default and may stay null.
  if (!env_.mainQueue) env_.mainQueue = platform::DispatchQueue::main();
  if (!env_.notificationCenter) env_.notificationCenter = platform::NotificationCenter::defaultCenter();
  if (!env_.defaults) env_.defaults = platform::UserDefaults::standard();
  if (env_.connectionName.empty()) env_.connectionName = CT5Application::sharedInstance()->distributedId();
  // Set after the name has its default, so broadcastSignature() gives a usable name even before
  // anything is registered.
  broadcastSignature_ = env_.connectionName;
}

// The observer is registered under this object's address, so it is removed first. The connection
// is then moved out under the lock and invalidated after the lock is released: the mutex is not
// recursive, and anything the invalidation runs could need it.
CT5AppCommunicationManager::~CT5AppCommunicationManager() {
  env_.notificationCenter->removeObserver(this);
  std::shared_ptr<platform::ipc::Connection> connection;
  {
    std::lock_guard lock(connectionMutex_);
    connection = std::move(broadcastConnection_);
  }
  if (connection) connection->invalidate();
}

// Builds the manager in an order that matters: process-wide set-up first, then the object, then
// the steps that need a shared pointer to it. Handing it to the format analysis or calling
// shared_from_this() cannot work from the constructor, where no shared pointer owns it yet.
std::shared_ptr<CT5AppCommunicationManager> CT5AppCommunicationManager::create(
    CT5AppCommunicationEnvironment environment) {
  CCSInternalDistributedTask::registerArchivableClasses();
  // The records of other programs name their source file through its detail.
  if (!CCSCurrentMediaFileDetailOperations().filePath) {
    // Installed only when no file path operation is set, so operations put in place earlier are
    // kept.
    CCSSetHDFMediaFileDetailOperations();
  }
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  auto manager = std::shared_ptr<CT5AppCommunicationManager>(new CT5AppCommunicationManager(std::move(environment)));
  if (manager->env_.formatAnalysis) manager->env_.formatAnalysis->setMetadataServiceLauncher(manager);
  manager->startWatchdog();
  return manager;
}

// The environment counts only on the first call; a later caller gets the existing manager and its
// argument is ignored. The static keeps a reference, so this manager lives until the process
// exits.
std::shared_ptr<CT5AppCommunicationManager> CT5AppCommunicationManager::sharedInstance(
    CT5AppCommunicationEnvironment environment) {
  static const auto instance = create(std::move(environment));
  return instance;
}

void CT5AppCommunicationManager::runOnMain(std::function<void()> work) { env_.mainQueue->async(std::move(work)); }

// --- registration ---

bool CT5AppCommunicationManager::registerBroadcastConnection(std::string* message) {
  std::shared_ptr<platform::Error> error;
  // The executor below captures the queue rather than the manager, so the connection can deliver
  // work without holding or touching this object.
  auto main = env_.mainQueue;
  auto connection =
      platform::ipc::Connection::registerName(env_.connectionName, makeRootObject(), &error,
                                              [main](std::function<void()> work) { main->async(std::move(work)); });
  {
    std::lock_guard lock(connectionMutex_);
    broadcastSignature_ = env_.connectionName;
    // Stored even when registration failed, in which case it is null and broadcastConnection()
    // returns null.
    broadcastConnection_ = connection;
    // Registering again must not add a second observer, or each status change would be relayed
    // twice. The observer is added even if this registration failed.
    if (!observingStatus_) {
      observingStatus_ = true;
      // A strong pointer here would let the notification centre keep the manager alive, and the
      // destructor that removes the observer would not run.
      std::weak_ptr<CT5AppCommunicationManager> weak = weak_from_this();
      env_.notificationCenter->addObserver(
          this,
          [weak](const platform::Notification& notification) {
            auto self = weak.lock();
            // The cast is unchecked: whoever posts this notification must pass a Dictionary as its
            // object, or null, which is skipped.
            auto change = std::static_pointer_cast<platform::Dictionary>(notification.object);
            if (self && change) self->relayStatus(*change);
          },
          kCT5TranscodeStatusDidChangeNotification);
    }
  }
  if (connection) return true;
  platform::Log(kCT5RegistrationErrorMessage);
  const std::string text = "The connection \"" + env_.connectionName +
                           "\" could not be registered: another copy of the application is running or the socket "
                           "folder cannot be used (" +
                           (error ? error->domain() : std::string("unknown")) + ")";
  platform::Log(text);
  if (message) *message = text;
  return false;
}

// Static, so start-up can ask before any manager exists. A look-up that yields no proxy counts as
// a free name, and `message` is then left untouched.
bool CT5AppCommunicationManager::anotherApplicationAnswersConnectionName(const std::string& name,
                                                                         std::string* message) {
  const std::string connection = name.empty() ? CT5Application::sharedInstance()->distributedId() : name;
  if (!platform::ipc::Proxy::lookup(connection, ApplicationProtocol())) return false;
  if (message) *message = "Vardelune is already running for this user";
  return true;
}

// Unlike the destructor, this copies the pointer and leaves it stored, so broadcastConnection()
// still returns the invalidated connection. The call itself is made outside the lock.
void CT5AppCommunicationManager::invalidateBroadcastConnection() {
  std::shared_ptr<platform::ipc::Connection> connection;
  {
    std::lock_guard lock(connectionMutex_);
    connection = broadcastConnection_;
  }
  if (connection) connection->invalidate();
}

// Returns a copy made under the lock, because registerBroadcastConnection() may write the string
// from another thread.
std::string CT5AppCommunicationManager::broadcastSignature() {
  std::lock_guard lock(connectionMutex_);
  return broadcastSignature_;
}

std::string CT5AppCommunicationManager::connectionName() { return broadcastSignature(); }

std::shared_ptr<platform::ipc::Connection> CT5AppCommunicationManager::broadcastConnection() {
  std::lock_guard lock(connectionMutex_);
  return broadcastConnection_;
}

std::string CT5AppCommunicationManager::pathToCastoraneDaemonApp() const {
  if (!env_.transcodeServicePath.empty()) return env_.transcodeServicePath;
  return platform::BundleLibexecFolder() + "/ORVTranscodeDaemon";
}

std::string CT5AppCommunicationManager::pathToMetadataDaemonApp() const {
  if (!env_.metadataServicePath.empty()) return env_.metadataServicePath;
  return platform::BundleLibexecFolder() + "/ORVMetadataDaemon";
}

std::shared_ptr<platform::ipc::RootObject> CT5AppCommunicationManager::makeRootObject() {
  // Every message of the three protocols is answered: the requests of other
  // applications, the transcode services' reports and the metadata services'
  // replies, each decoded by its protocol and relayed while the manager lives:
  // a relay is served under the manager's own ownership, so it keeps the
  // manager alive while it answers.
  auto root = std::make_shared<platform::ipc::RootObject>(ApplicationProtocol());
  // Throws std::bad_weak_ptr unless a shared pointer already owns the manager, so a root object
  // can be made only after create() has built it.
  const std::shared_ptr<CT5AppCommunicationManager> self = shared_from_this();
  // Each pointer addresses a relay member but shares the manager's reference count. The relay is
  // therefore never deleted by itself, and holding the pointer holds the whole manager.
  CCSServeServerSide(*root, std::shared_ptr<CCSServicesCommServerSideReceiver>(self, &serverSideRelay_));
  CCSServeClientSide(*root, std::shared_ptr<CCSServicesCommClientSideReceiver>(self, &clientSideRelay_));
  ORVServeMetadataRecipient(*root, std::shared_ptr<ORVMetadataRecipientReceiver>(self, &metadataRecipientRelay_));
  // Its answer is a look-up of the name the requester gives, which waits for
  // that name's process: never on the main queue.
  root->setRunsBesideExecutor(ccs_selector::kConnectCommServerToAppWithBroadcastSignature);
  return root;
}
