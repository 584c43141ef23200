#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/control/ORVCoreDataMigrationManager.h"
#include "app/control/ORVManagedObjectContext.h"
#include "app/control/ORVManagedObjectModel.h"
#include "platform/foundation/error.h"
#include "platform/foundation/not_found.h"
#include "platform/foundation/url.h"

// Database notifications, posted on the default notification centre.
inline constexpr const char* kORVCoreDataMigrationIsAboutToBeginNotification =
    "kORVCoreDataMigrationIsAboutToBeginNotification";
inline constexpr const char* kORVCoreDataMigratioHasBegunNotification = "kORVCoreDataMigratioHasBegunNotification";
inline constexpr const char* kORVCoreDataMigrationHasEndedNotification = "kORVCoreDataMigrationHasEndedNotification";
inline constexpr const char* kORVCoreDataMigrationHasProgressNotitification =
    "kORVCoreDataMigrationHasProgressNotitification";
inline constexpr const char* kORVCoreDataUiShouldRefreshNotfication = "kORVCoreDataUiShouldRefreshNotfication";

// How long a connection to the store waits for a lock another program (or
// another thread) holds before the read or write fails.
inline constexpr double kORVStoreBusyTimeoutSeconds = 10;
// How often a context without a store tries again to open its connection.
inline constexpr std::chrono::seconds kORVStoreReconnectInterval{2};

// Errors the stack presents.
inline constexpr const char* kORVCoreDataErrorDomain = "YOUR_ERROR_DOMAIN";
inline constexpr int64_t kORVStoreFolderIsAFileError = 101;
inline constexpr int64_t kORVStoreFailedToInitializeError = 9999;
// Platform codes the opening of the store reacts to.
inline constexpr int64_t kORVFileReadCorruptFileError = 259;
inline constexpr int64_t kORVFileReadNoSuchFileError = 260;
inline constexpr int64_t kORVFileWriteNoPermissionError = 513;
inline constexpr int64_t kORVPersistentStoreIncompatibleVersionHashError = 134100;

// The store coordinator: the model and the one store file every context
// of the manager opens its own connection to. A coordinator may have no
// store (adding it failed); its contexts then find nothing.
class ORVPersistentStoreCoordinator {
 public:
  ORVPersistentStoreCoordinator(std::shared_ptr<const ORVManagedObjectModel> model) : model_(std::move(model)) {}
  const std::shared_ptr<const ORVManagedObjectModel>& managedObjectModel() const noexcept { return model_; }
  bool hasStore() const noexcept { return !storePath_.empty(); }
  const std::string& storePath() const noexcept { return storePath_; }
  bool isReadOnly() const noexcept { return readOnly_; }
  // How long each connection waits for a lock another connection holds.
  void setBusyTimeout(double seconds) noexcept { busyTimeout_ = seconds; }
  // A new connection to the store, nullptr without a store.
  std::shared_ptr<platform::SQLiteDatabase> newConnection(std::shared_ptr<platform::Error>* error = nullptr) const;

  // Opens (and for a new file creates) the store: DELETE journal mode and
  // foreign keys on, or read-only. Errors: 513 when the file or its folder
  // is not writable, 259 when the file is not a database or fails SQLite's
  // quick check, 134100 when the store holds another model version, the
  // SQLite error otherwise.
  bool addSQLiteStore(const std::string& path, bool readOnly, std::shared_ptr<platform::Error>* error);

 private:
  std::shared_ptr<const ORVManagedObjectModel> model_;
  std::string storePath_;
  bool readOnly_ = false;
  double busyTimeout_ = kORVStoreBusyTimeoutSeconds;
};

// What the stack asks of the user interface. Each has a neutral default
// (log and answer the default button) until the application installs its
// own: alerts answer the index of the button chosen, 0 for the first.
struct ORVCoreDataUserInterface {
  std::function<void(const std::shared_ptr<platform::Error>&)> presentError;
  std::function<int(const std::string& title, const std::string& text, const std::vector<std::string>& buttons)>
      runAlert;
  std::function<void()> terminate;
  // Starts a new instance of the application (the caller then terminates).
  std::function<bool()> launchNewInstance;
};

// The generic database stack: one SQLite store, one context per thread,
// saves seen by the other threads, the store's folder checks and the
// upgrade flow. Specialised through the hook operations.
class ORVCoreDataManager : public ORVMigrationManagerDelegate, public std::enable_shared_from_this<ORVCoreDataManager> {
 public:
  // Makes a manager of class T and runs init() (which opens the store).
  template <class T, class... Arguments>
  static std::shared_ptr<T> create(Arguments&&... arguments) {
    auto manager = std::make_shared<T>(std::forward<Arguments>(arguments)...);
    manager->init();
    return manager;
  }
  // The process's one manager, made on the first request as an instance of
  // the class that asks first; later requests on any class answer it.
  template <class T = ORVCoreDataManager>
  static std::shared_ptr<ORVCoreDataManager> sharedInstance() {
    return sharedInstanceMadeBy([] { return std::static_pointer_cast<ORVCoreDataManager>(create<T>()); });
  }

  ORVCoreDataManager();
  ~ORVCoreDataManager() override;
  // The contexts one thread holds (opaque).
  struct ThreadContexts;
  ORVCoreDataManager(const ORVCoreDataManager&) = delete;
  ORVCoreDataManager& operator=(const ORVCoreDataManager&) = delete;

  // Class-level store location, shared by every manager made afterwards.
  static std::string locationToUse();
  // Changes nothing, the flag included, when the location is the one set.
  static void setLocationToUse(const std::string& location, bool isAbsolutePath);
  static std::string constantManagedObjectContextNameInNSThread() { return "coreManagedObjectContextInNSThread"; }

  // Hooks, with the generic database's answers.
  virtual bool useUndoManager() { return false; }
  virtual bool defaultReadOnly() { return false; }
  virtual std::vector<std::string> orderedModelNames() { return {}; }
  virtual bool allowForInferredMappingModel() { return true; }
  virtual bool informUserBeforeDatabaseUpgradeAttempt() { return false; }
  virtual bool shouldDeleteDatabaseAtLaunch() { return false; }
  virtual bool shouldDeletePersistantStoreInCaseOfUnrecoverableError() { return false; }
  virtual void runPreContextCreationRoutines() {}
  virtual void runIntialContextCreations() { contextForCurrentThread(); }
  virtual std::string managedObjectModelName() { return "GenericModel"; }
  virtual std::string centralIndexFileNameWithExtension() { return "OrvantaProducts.sqlite"; }
  virtual std::string cdLocationOfStore() { return "OrvantaProducts/Generic"; }
  virtual bool relativePathIsUserDirectory() { return true; }
  virtual platform::URL applicationFilesDirectory();
  // The compiled model: the bundle registered under the model's name (the
  // generic model when none is).
  virtual std::shared_ptr<const ORVModelBundle> modelBundle();
  virtual double storeBusyTimeoutSeconds() { return kORVStoreBusyTimeoutSeconds; }
  virtual bool isEntityManagedByThisManager(const std::string& entityName) {
    (void)entityName;
    return true;
  }

  void init();

  const std::string& locationOfStore() const noexcept { return locationOfStore_; }
  bool locationBeingUsedIsAbosolute() const noexcept { return locationBeingUsedIsAbosolute_; }
  std::string managedObjectContextNameInNSThread() const { return managedObjectContextNameInNSThread_; }
  platform::URL storeURL() {
    return applicationFilesDirectory().URLByAppendingPathComponent(centralIndexFileNameWithExtension());
  }
  void setUserInterface(ORVCoreDataUserInterface userInterface);

  std::shared_ptr<const ORVManagedObjectModel> managedObjectModel();
  std::shared_ptr<const ORVModelBundle> bundleOfModel();
  std::shared_ptr<ORVPersistentStoreCoordinator> persistentStoreCoordinator();
  std::shared_ptr<ORVPersistentStoreCoordinator> createOrRetrievePersistantStoreCordinatorFormFromLocation(
      const platform::URL& storeURL, bool readOnly = false, bool firstCallThrough = true);

  // nil on any thread but the main thread.
  std::shared_ptr<ORVManagedObjectContext> mainManagedObjectContext();
  std::shared_ptr<ORVManagedObjectContext> contextForCurrentThread();
  // How many threads hold a context of this manager, the main thread included.
  size_t threadsWithObjectContextsCount() const;

  std::vector<std::shared_ptr<ORVManagedObject>> allEntitiesWithDescription(const std::string& entityName);
  std::vector<std::shared_ptr<ORVManagedObject>> performPredicateOnStorage(const ORVFetchRequest* request);
  std::shared_ptr<ORVManagedObject> getObjectWithManagedObjectID(const ORVManagedObjectID* objectID);
  std::shared_ptr<ORVManagedObject> getObjectWithID(const ORVManagedObjectID* objectID) {
    return getObjectWithManagedObjectID(objectID);
  }
  std::shared_ptr<ORVManagedObject> getObjectWithURL(const std::string& uri);

  std::optional<platform::Dictionary> sourceMetadata(const platform::URL& storeURL,
                                                     std::shared_ptr<platform::Error>* error);
  bool isMigrationNeededForURL(const platform::URL& storeURL);

  void commitChangesToDisk();
  void commitChangesToDiskRefreshUI(bool refresh);

  void deleteManagedObject(const std::shared_ptr<ORVManagedObject>& object);
  virtual void deleteManagedObjectInManagedObjectContext(const std::shared_ptr<ORVManagedObject>& object,
                                                         const std::shared_ptr<ORVManagedObjectContext>& context);
  void deleteManagedObjectAndAllUnderIt(const std::shared_ptr<ORVManagedObject>& object);
  virtual void deleteManagedObjectAndAllUnderItWithContext(const std::shared_ptr<ORVManagedObject>& object,
                                                           const std::shared_ptr<ORVManagedObjectContext>& context) {
    (void)object;
    (void)context;
  }
  std::shared_ptr<ORVManagedObject> newBackupEntityInstanceForClass(
      const std::string& entityName, std::shared_ptr<ORVManagedObjectContext> context = nullptr);

  // Removes the store file and its companions ("-shm", "-wal", "-journal").
  virtual void deleteEntireDatabaseAtLocation(const platform::URL& storeURL);
  // Where a damaged store was moved aside while this manager opened it; empty
  // when the store opened as it was.
  std::string damagedStoreBackupPath() const;
  void restartApplicaiton();
  void migrationManagerMigrationProgress(ORVCoreDataMigrationManager* manager, float progress) override;

 protected:
  // The alert / error helpers go through the installed user interface.
  void presentError(const std::shared_ptr<platform::Error>& error);
  int runAlert(const std::string& title, const std::string& text, const std::vector<std::string>& buttons);
  void terminateApplication();
  // Moves the store and its companions aside under a dated name
  // ("<store>-<label>-20261226-101500", numbered when taken); the new path, or
  // empty with the error when the store could not be moved.
  static std::string moveStoreAside(const std::string& path, const std::string& label,
                                    std::shared_ptr<platform::Error>* error = nullptr);

 private:
  static std::shared_ptr<ORVCoreDataManager> sharedInstanceMadeBy(
      const std::function<std::shared_ptr<ORVCoreDataManager>()>& make);
  std::shared_ptr<ORVManagedObjectContext> makeContext(bool* failed);
  void contextHasBeenUpdated(const ORVManagedObjectContext* saver, const ORVContextDidSaveInfo& info);
  void threadWillExitSoon(uint64_t threadSerial);
  void runUpgradeFlow(const platform::URL& storeURL);
  bool checkStoreFolder(const platform::URL& folder);
  bool saveContext(const std::shared_ptr<ORVManagedObjectContext>& context, bool onMainThread);
  // A context made while the store could not be opened (it was locked) gets
  // its connection at a later use, once the store opens.
  void reconnectIfItHasNoStore(ORVManagedObjectContext& context);

  const uint64_t serial_;
  std::string locationOfStore_;
  bool locationBeingUsedIsAbosolute_ = false;
  std::string managedObjectContextNameInNSThread_;

  std::mutex modelMutex_;
  std::shared_ptr<const ORVManagedObjectModel> model_;
  std::shared_ptr<const ORVModelBundle> bundle_;
  bool modelChosen_ = false;

  std::mutex coordinatorMutex_;
  std::shared_ptr<ORVPersistentStoreCoordinator> coordinator_;

  std::mutex mainContextMutex_;
  std::shared_ptr<ORVManagedObjectContext> mainContext_;

  // Every thread holding a context, in the order they got one; a thread is
  // known by a serial number that is never reused.
  struct ThreadEntry {
    uint64_t threadSerial;
    std::weak_ptr<ORVManagedObjectContext> context;
  };
  mutable std::mutex threadsMutex_;
  std::vector<ThreadEntry> threadsWithObjectContexts_;

  std::mutex uiMutex_;
  ORVCoreDataUserInterface userInterface_;
  std::atomic<bool> upgradeFlowRan_{false};
  mutable std::mutex damagedStoreMutex_;
  std::string damagedStoreBackupPath_;
};

// The class-level operations every entity class gains: create, fetch and
// count through the shared manager. T names its entity with
// `static constexpr const char* kEntityName`.
template <class T>
struct ORVEntityGenerator {
  static std::shared_ptr<T> newBackupEntityGivenContext(const std::shared_ptr<ORVManagedObjectContext>& context) {
    return std::dynamic_pointer_cast<T>(
        ORVCoreDataManager::sharedInstance()->newBackupEntityInstanceForClass(T::kEntityName, context));
  }
  static std::shared_ptr<T> newBackupEntity() {
    return newBackupEntityGivenContext(ORVCoreDataManager::sharedInstance()->contextForCurrentThread());
  }
  static std::vector<std::shared_ptr<T>> allBackupEntitiesInContext(
      const std::shared_ptr<ORVManagedObjectContext>& context);
  static std::vector<std::shared_ptr<T>> allBackupEntities() {
    return allBackupEntitiesInContext(ORVCoreDataManager::sharedInstance()->contextForCurrentThread());
  }
  // kNSNotFound when the count fails.
  static int64_t countOfAllBackupEntities();
};

void ORVLogFetchError(const std::string& className, const std::shared_ptr<platform::Error>& error);

template <class T>
std::vector<std::shared_ptr<T>> ORVEntityGenerator<T>::allBackupEntitiesInContext(
    const std::shared_ptr<ORVManagedObjectContext>& context) {
  std::vector<std::shared_ptr<T>> objects;
  if (!context) return objects;
  std::shared_ptr<platform::Error> error;
  for (const auto& object :
       context->executeFetchRequest(ORVFetchRequest::fetchRequestWithEntityName(T::kEntityName), &error)) {
    if (auto typed = std::dynamic_pointer_cast<T>(object)) objects.push_back(std::move(typed));
  }
  if (error) ORVLogFetchError(T::kEntityName, error);
  return objects;
}

template <class T>
int64_t ORVEntityGenerator<T>::countOfAllBackupEntities() {
  auto context = ORVCoreDataManager::sharedInstance()->contextForCurrentThread();
  if (!context) return platform::kNSNotFound;
  return context->countForFetchRequest(ORVFetchRequest::fetchRequestWithEntityName(T::kEntityName));
}
