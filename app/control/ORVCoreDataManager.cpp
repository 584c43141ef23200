/*
 * Opens a manager's SQLite store and gives a thread that asks its own object context on it. The
 * first request builds the coordinator under a lock: the model is chosen, the folder checked and
 * the store opened, while an outdated store goes through an upgrade and a damaged one is moved
 * aside. The manager owns the main thread's context, and thread-local storage owns the others.
 * Weak entries for both kinds let one context's save be merged into the rest. init() must run
 * before contexts are asked for, once a shared_ptr owns the manager.
 */
#include "app/control/ORVCoreDataManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/store/store_location.h"

using platform::Error;
using platform::Value;

namespace {

// Serials are handed out once and not reused, unlike addresses, so a new manager or thread cannot
// be taken for one that is gone.
std::atomic<uint64_t> gNextManagerSerial{1};
std::atomic<uint64_t> gNextThreadSerial{1};

// The store location shared by all managers. init() copies it into the manager, so a later change
// reaches only managers initialised after it.
struct ClassLevelState {
  std::mutex mutex;
  std::string location;
  bool isAbsolute = false;
};

ClassLevelState& ClassLevel() {
  // Built at the first call, so it is ready even when used while other static objects are still
  // being constructed.
  static ClassLevelState state;
  return state;
}

// Managers by serial, so that a thread that ends can reach the managers it
// holds contexts of, if they still exist.
struct ManagerRegistry {
  std::mutex mutex;
  std::map<uint64_t, std::weak_ptr<ORVCoreDataManager>> managers;
};

// Never destroyed: managers that outlive static destruction (the shared
// instance) still unregister themselves.
ManagerRegistry& Managers() {
  static auto* registry = new ManagerRegistry;
  return *registry;
}

bool ManagerExists(uint64_t serial) {
  std::lock_guard<std::mutex> lock(Managers().mutex);
  auto found = Managers().managers.find(serial);
  // An entry can outlive its manager for a moment, since the destructor has to wait for this mutex
  // before it erases it. An expired pointer therefore counts as gone too.
  return found != Managers().managers.end() && !found->second.expired();
}

// A stand-alone bundle with one model, version 1 and without entities, for managers that name no
// model of their own. It is built once and shared.
std::shared_ptr<const ORVModelBundle> GenericModelBundle() {
  static const auto bundle = std::make_shared<const ORVModelBundle>(
      "GenericModel.momd",
      std::vector<std::shared_ptr<const ORVManagedObjectModel>>{
          std::make_shared<const ORVManagedObjectModel>("GenericModel", 1, std::vector<ORVEntityDescription>{})});
  return bundle;
}

void PostNotification(const std::string& name, std::shared_ptr<void> object = nullptr) {
  platform::NotificationCenter::defaultCenter()->postNotificationName(name, std::move(object));
}

// SQLite's answers for a file that is damaged or not a database at all.
bool IsDamagedStoreError(const std::shared_ptr<Error>& error) {
  constexpr int64_t kSQLiteCorrupt = 11;
  constexpr int64_t kSQLiteNotADatabase = 26;
  return error && error->domain() == platform::kSQLiteErrorDomain &&
         (error->code() == kSQLiteCorrupt || error->code() == kSQLiteNotADatabase);
}

// Always returns false, so that a failing caller can fill in the error and return in one
// statement. The error pointer may be null.
bool DamagedStoreError(const std::string& path, std::shared_ptr<Error>* error) {
  if (error) {
    *error = Error::errorWithDomain(platform::kCocoaErrorDomain, kORVFileReadCorruptFileError,
                                    {{platform::kLocalizedDescriptionKey,
                                      Value("The file couldn’t be opened because it isn’t in the correct format.")},
                                     {platform::kFilePathErrorKey, Value(path)}});
  }
  return false;
}

std::string LocalTimestamp() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[32];
  // Gives year, month and day, a hyphen, then hours, minutes and seconds: 15 characters, which
  // sort by time as plain text. It is only as fine as a second, so moveStoreAside has to tell
  // apart names made within the same one.
  strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

// The contexts the calling thread holds, by manager. Its destructor runs as
// the thread ends and tells each manager that the thread is going.
struct ORVCoreDataManager::ThreadContexts {
  const uint64_t serial = gNextThreadSerial++;
  std::map<uint64_t, std::shared_ptr<ORVManagedObjectContext>> contexts;

  // The body runs before the map of contexts is destroyed, so the managers drop their entries for
  // this thread while its contexts still exist.
  ~ThreadContexts() {
    for (const auto& [managerSerial, context] : contexts) {
      std::shared_ptr<ORVCoreDataManager> manager;
      {
        // The lock covers only the lookup. The manager is called, and perhaps destroyed with this
        // last reference, after the lock is released; its destructor takes the same mutex and
        // would otherwise block on it.
        std::lock_guard<std::mutex> lock(Managers().mutex);
        auto found = Managers().managers.find(managerSerial);
        if (found != Managers().managers.end()) manager = found->second.lock();
      }
      if (manager) manager->threadWillExitSoon(serial);
    }
  }
};

void ORVLogFetchError(const std::string& className, const std::shared_ptr<Error>& error) {
  platform::Log("%s: Error with description as follows: %s", className.c_str(),
                error ? error->localizedDescription().c_str() : "(null)");
}

// ---- coordinator ----

std::shared_ptr<platform::SQLiteDatabase> ORVPersistentStoreCoordinator::newConnection(
    std::shared_ptr<Error>* error) const {
  // No store has been added. The error is left untouched, as this is a state contexts can live
  // with and not a failure to open.
  if (storePath_.empty()) return nullptr;
  // Each call opens a connection of its own, so two contexts do not share one.
  auto database = platform::SQLiteDatabase::open(
      storePath_,
      readOnly_ ? platform::SQLiteDatabase::OpenMode::ReadOnly : platform::SQLiteDatabase::OpenMode::ReadWrite, error,
      busyTimeout_);
  return database;
}

bool ORVPersistentStoreCoordinator::addSQLiteStore(const std::string& path, bool readOnly,
                                                   std::shared_ptr<Error>* error) {
  // Fills in the error if the caller wants it and returns false, for use directly in a return
  // statement.
  auto permissionError = [&]() {
    if (error) {
      *error = Error::errorWithDomain(
          platform::kCocoaErrorDomain, kORVFileWriteNoPermissionError,
          {{platform::kLocalizedDescriptionKey, Value("You don’t have permission to save the file in the folder.")},
           {platform::kFilePathErrorKey, Value(path)}});
    }
    return false;
  };
  // A file that is not a database, or whose pages fail the quick check,
  // would open and then fail every later read and save.
  std::shared_ptr<Error> failure;
  // Turns SQLite's two answers for a damaged file into the one error the manager recovers from by
  // moving the store aside; any other failure is passed on unchanged.
  const auto failed = [&]() {
    if (IsDamagedStoreError(failure)) return DamagedStoreError(path, error);
    if (error) *error = failure;
    return false;
  };
  std::shared_ptr<platform::SQLiteDatabase> database;
  if (readOnly) {
    database = platform::SQLiteDatabase::open(path, platform::SQLiteDatabase::OpenMode::ReadOnly, &failure);
    if (!database) return failed();
  } else {
    std::string folder = std::filesystem::path(path).parent_path().string();
    bool exists = ::access(path.c_str(), F_OK) == 0;
    // The folder has to be writable as well as the file, because SQLite creates its rollback
    // journal beside the database. If there is no file yet, only the folder counts.
    if ((exists && ::access(path.c_str(), W_OK) != 0) || ::access(folder.c_str(), W_OK) != 0) return permissionError();
    database = platform::SQLiteDatabase::open(path, platform::SQLiteDatabase::OpenMode::ReadWriteCreate, &failure);
    if (!database) return failed();
    // One file and a rollback journal beside it: a migration renames a
    // single file, and a crash mid-save rolls back on the next open.
    if (!database->setJournalMode(platform::SQLiteDatabase::JournalMode::Delete, &failure)) return failed();
  }
  // Opening a database does not read all its pages, so damage further in shows only here. It is
  // reported in the same way as a file that is no database.
  if (!database->quickCheck()) return DamagedStoreError(path, error);
  Value tables = database->queryValue("SELECT count(*) FROM sqlite_master");
  int64_t version = database->userVersion();
  // No tables and version 0 mean a database that has just been created. A file with tables but
  // version 0 goes to the branch below and is refused unless the model's version is 0 too.
  if (tables.integerValue() == 0 && version == 0) {
    if (!readOnly) {
      // Schema and version go in as one transaction. If they were separate, a crash between them
      // could leave tables with version 0, which the next start would take for a store of another
      // model.
      if (!database->beginTransaction(error) || !database->executeScript(model_->schemaSQL(), error) ||
          !database->setUserVersion(model_->version(), error) || !database->commitTransaction(error)) {
        database->rollbackTransaction();
        return false;
      }
    }
  } else if (version != model_->version()) {
    if (error) {
      *error = Error::errorWithDomain(
          platform::kCocoaErrorDomain, kORVPersistentStoreIncompatibleVersionHashError,
          {{platform::kLocalizedDescriptionKey,
            Value("The model used to open the store is incompatible with the one used to create the store.")},
           {platform::kFilePathErrorKey, Value(path)}});
    }
    return false;
  }
  // Set only after every check has passed: a coordinator whose store was refused keeps its empty
  // path, and newConnection gives no connection for it.
  storePath_ = path;
  readOnly_ = readOnly;
  return true;
}

// ---- manager ----

std::shared_ptr<ORVCoreDataManager> ORVCoreDataManager::sharedInstanceMadeBy(
    const std::function<std::shared_ptr<ORVCoreDataManager>()>& make) {
  static std::once_flag once;
  static std::shared_ptr<ORVCoreDataManager> instance;
  // Only the first caller's function is run; later callers get the same instance and their
  // function is ignored. Callers arriving at the same time wait until the instance is made.
  std::call_once(once, [&] { instance = make(); });
  return instance;
}

ORVCoreDataManager::ORVCoreDataManager() : serial_(gNextManagerSerial++) {}

ORVCoreDataManager::~ORVCoreDataManager() {
  // Removes the entry that init() made; for a manager that was never initialised this does
  // nothing.
  std::lock_guard<std::mutex> lock(Managers().mutex);
  Managers().managers.erase(serial_);
}

std::string ORVCoreDataManager::locationToUse() {
  std::lock_guard<std::mutex> lock(ClassLevel().mutex);
  return ClassLevel().location;
}

void ORVCoreDataManager::setLocationToUse(const std::string& location, bool isAbsolutePath) {
  std::lock_guard<std::mutex> lock(ClassLevel().mutex);
  if (ClassLevel().location == location) return;
  ClassLevel().location = location;
  ClassLevel().isAbsolute = isAbsolutePath;
}

void ORVCoreDataManager::setUserInterface(ORVCoreDataUserInterface userInterface) {
  std::lock_guard<std::mutex> lock(uiMutex_);
  userInterface_ = std::move(userInterface);
}

void ORVCoreDataManager::init() {
  {
    std::lock_guard<std::mutex> lock(Managers().mutex);
    // weak_from_this() is empty until a shared_ptr owns the manager, so this cannot be done in the
    // constructor. With an empty pointer, a thread that ends could not find the manager to report
    // to.
    Managers().managers[serial_] = weak_from_this();
  }
  {
    std::lock_guard<std::mutex> lock(ClassLevel().mutex);
    // The first manager to get here settles the default for the whole process: a location already
    // set wins over this manager's own.
    if (ClassLevel().location.empty()) ClassLevel().location = cdLocationOfStore();
    locationOfStore_ = ClassLevel().location;
    locationBeingUsedIsAbosolute_ = ClassLevel().isAbsolute;
  }
  managedObjectContextNameInNSThread_ = constantManagedObjectContextNameInNSThread();
  // Comes after the location has been copied, because making a context asks for the store and so
  // for its folder.
  runPreContextCreationRoutines();
  runIntialContextCreations();
}

platform::URL ORVCoreDataManager::applicationFilesDirectory() {
  // An absolute location is used as it stands. A relative one is appended to the user's
  // application support folder or to a shared folder under /usr/local/share, depending on
  // relativePathIsUserDirectory().
  if (locationBeingUsedIsAbosolute_) return platform::URL::fileURLWithPath(locationOfStore_, true);
  std::string base =
      relativePathIsUserDirectory() ? platform::ApplicationSupportFolder() : std::string("/usr/local/share/Vardelune");
  return platform::URL::fileURLWithPath(base, true).URLByAppendingPathComponent(locationOfStore_, true);
}

std::shared_ptr<const ORVModelBundle> ORVCoreDataManager::modelBundle() {
  auto bundle = ORVModelBundle::bundleNamed(managedObjectModelName());
  // A bundle found under that name has precedence; the built-in one only fills the gap.
  if (!bundle && managedObjectModelName() == "GenericModel") bundle = GenericModelBundle();
  return bundle;
}

std::shared_ptr<const ORVModelBundle> ORVCoreDataManager::bundleOfModel() {
  // Called for its effect: it fills bundle_. It takes modelMutex_ itself and has released it again
  // by the time the next line locks it, so the two must stay in this order.
  managedObjectModel();
  std::lock_guard<std::mutex> lock(modelMutex_);
  return bundle_;
}

std::shared_ptr<const ORVManagedObjectModel> ORVCoreDataManager::managedObjectModel() {
  std::lock_guard<std::mutex> lock(modelMutex_);
  if (modelChosen_) return model_;
  // Set before the search, so that a search without result is not repeated: later calls return the
  // empty model_ straight away.
  modelChosen_ = true;
  bundle_ = modelBundle();
  if (!bundle_ || bundle_->models().empty()) return nullptr;
  // The version in use is the one with the largest version number; among
  // equal numbers the first listed stays; without any, the last listed.
  std::shared_ptr<const ORVManagedObjectModel> chosen;
  for (const auto& model : bundle_->models()) {
    // With versions 2, 3, 3 the first 3 is chosen, as the second is not larger. A version of 0
    // never wins here and can only come in through the fallback below.
    if (model->version() > 0 && (!chosen || model->version() > chosen->version())) chosen = model;
  }
  model_ = chosen ? chosen : bundle_->models().back();
  return model_;
}

std::optional<platform::Dictionary> ORVCoreDataManager::sourceMetadata(const platform::URL& storeURL,
                                                                       std::shared_ptr<Error>* error) {
  return ORVCoreDataMigrationManager::metadataForPersistentStoreOfType(kORVSQLiteStoreType, storeURL, error);
}

bool ORVCoreDataManager::isMigrationNeededForURL(const platform::URL& storeURL) {
  bool needed = false;
  // A store that does not exist yet needs no migration; it is created with the current model.
  // Metadata that cannot be read also gives false, which leaves it to the opening of the store to
  // find out what is wrong.
  if (::access(storeURL.path().c_str(), F_OK) == 0) {
    auto metadata = sourceMetadata(storeURL, nullptr);
    auto model = managedObjectModel();
    needed = metadata && model && !ORVCoreDataMigrationManager::isModelCompatibleWithMetadata(*model, *metadata);
  }
  platform::Log("isMigrationNeeded: %d", needed ? 1 : 0);
  return needed;
}

std::shared_ptr<ORVPersistentStoreCoordinator> ORVCoreDataManager::persistentStoreCoordinator() {
  // Held during the whole creation, so that threads arriving together get one coordinator and one
  // set of alerts. The creation itself must therefore not call this method.
  std::lock_guard<std::mutex> lock(coordinatorMutex_);
  // An empty result is not kept: after a missing model or an unusable folder, the next call tries
  // again. A coordinator without a store is kept.
  if (!coordinator_)
    coordinator_ = createOrRetrievePersistantStoreCordinatorFormFromLocation(storeURL(), defaultReadOnly(), true);
  return coordinator_;
}

bool ORVCoreDataManager::checkStoreFolder(const platform::URL& folder) {
  struct stat info {};
  if (::stat(folder.path().c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    presentError(Error::errorWithDomain(
        kORVCoreDataErrorDomain, kORVStoreFolderIsAFileError,
        {{platform::kLocalizedDescriptionKey,
          Value("Expected a folder to store application data, found a file (" + folder.path() + ").")}}));
    return false;
  }
  // Only a missing folder can be put right by creating it. Other answers, such as a denied
  // permission, are shown to the user.
  if (errno != ENOENT) {
    presentError(Error::posixError(errno, folder.path()));
    return false;
  }
  std::error_code failure;
  // Creates missing parent folders too.
  std::filesystem::create_directories(folder.path(), failure);
  if (failure) {
    presentError(Error::posixError(failure.value(), folder.path()));
    return false;
  }
  return true;
}

std::shared_ptr<ORVPersistentStoreCoordinator>
ORVCoreDataManager::createOrRetrievePersistantStoreCordinatorFormFromLocation(const platform::URL& storeURL,
                                                                              bool readOnly, bool firstCallThrough) {
  auto model = managedObjectModel();
  if (!model) {
    platform::Log("ORVCoreDataManager:persistentStoreCoordinator No model to generate a store from");
    return nullptr;
  }
  isMigrationNeededForURL(storeURL);
  if (!checkStoreFolder(storeURL.URLByDeletingLastPathComponent())) return nullptr;
  // Only on the first pass: the second pass is a retry within the same launch.
  if (firstCallThrough && shouldDeleteDatabaseAtLaunch()) deleteEntireDatabaseAtLocation(storeURL);

  auto coordinator = std::make_shared<ORVPersistentStoreCoordinator>(model);
  coordinator->setBusyTimeout(storeBusyTimeoutSeconds());
  std::shared_ptr<Error> error;
  if (coordinator->addSQLiteStore(storeURL.path(), readOnly, &error)) return coordinator;
  // The second pass ends here without alerts or recovery, which limits the recursion to one retry.
  if (!firstCallThrough) return nullptr;
  int64_t code = error ? error->code() : 0;
  bool cocoa = error && error->domain() == platform::kCocoaErrorDomain;
  if (cocoa && code == kORVFileWriteNoPermissionError) {
    // The alert may run after this method has returned, so it holds a reference that keeps the
    // manager alive until then.
    auto self = shared_from_this();
    auto alert = [self] {
      self->runAlert("Coredata Unable To Be Written",
                     "Attempt to restart the application, if this problem persists refrence the documentation "
                     "included in this product.",
                     {"Ok"});
    };
    // This may be running on any thread. If something serves the main queue, the alert goes there;
    // otherwise a block put on the queue might never run, so the alert is run here.
    if (platform::IsMainQueueDriven()) {
      platform::DispatchQueue::main()->async(alert);
    } else {
      alert();
    }
    // The coordinator is returned although it has no store: it still carries the model, so
    // contexts can be made and work without a connection.
    return coordinator;
  }
  if (cocoa && code == kORVPersistentStoreIncompatibleVersionHashError) {
    // Usually ends in a relaunch or in termination. If it does return, the coordinator has no
    // store, since the upgraded file is not opened again here.
    runUpgradeFlow(storeURL);
    return coordinator;
  }
  // A store opened read-only is left where it is, damaged or not.
  if (cocoa && code == kORVFileReadCorruptFileError && !readOnly) {
    // The damaged store is kept for the user under a dated name and a new
    // one takes its place, so the history is recorded again from now on.
    std::shared_ptr<Error> moveError;
    const std::string backup = moveStoreAside(storeURL.path(), "damaged", &moveError);
    if (backup.empty()) {
      platform::Log("Unable to move the damaged database %s aside: %s", storeURL.path().c_str(),
                    moveError ? moveError->localizedDescription().c_str() : "(unknown error)");
      // The damaged file still has its place, so a new store cannot be made there; the application
      // goes on without one.
      return coordinator;
    }
    platform::Log("The database %s was damaged; it was moved to %s and a new one is made", storeURL.path().c_str(),
                  backup.c_str());
    auto replacement = createOrRetrievePersistantStoreCordinatorFormFromLocation(storeURL, readOnly, false);
    // The move cannot be undone here, so without a replacement the coordinator without a store has
    // to do. The backup path is then not recorded, and no alert claims that a new database was
    // made.
    if (!replacement) return coordinator;
    {
      // A mutex of its own, because coordinatorMutex_ may be held all through the creation and
      // damagedStoreBackupPath() should not have to wait for it.
      std::lock_guard<std::mutex> lock(damagedStoreMutex_);
      damagedStoreBackupPath_ = backup;
    }
    auto self = shared_from_this();
    auto alert = [self, backup] {
      self->runAlert("Database Damaged",
                     "The application's database was damaged and could not be read. It was moved to\n" + backup +
                         "\nand a new database was made.",
                     {"Ok"});
    };
    if (platform::IsMainQueueDriven()) {
      platform::DispatchQueue::main()->async(alert);
    } else {
      alert();
    }
    return replacement;
  }
  platform::Log("Unable to add the store %s: %s", storeURL.path().c_str(),
                error ? error->localizedDescription().c_str() : "(unknown error)");
  // Reached for errors not handled above and, when readOnly is set, for a damaged store too.
  // Deleting the file loses its contents, so it is done only if the manager allows it, and the
  // retry then starts from an empty place.
  if (shouldDeletePersistantStoreInCaseOfUnrecoverableError()) {
    std::error_code ignored;
    std::filesystem::remove(storeURL.path(), ignored);
    return createOrRetrievePersistantStoreCordinatorFormFromLocation(storeURL, readOnly, false);
  }
  return coordinator;
}

void ORVCoreDataManager::runUpgradeFlow(const platform::URL& storeURL) {
  if (informUserBeforeDatabaseUpgradeAttempt()) {
    int answer = runAlert(
        "Database Upgrade",
        "The application needs to upgrade its database, this make take some time and the application may appear "
        "unresponsive as it progresses, do not cancel once started.  Your database will be backed up before "
        "begining.  The application may restart several times during the upgrade, this is normal",
        {"Ok", "Close Application"});
    // runAlert returns the index of the button: 0 is "Ok", 1 is "Close Application". Without a
    // user interface it returns 0, so the upgrade then goes ahead unasked.
    if (answer != 0) {
      terminateApplication();
      return;
    }
  }
  PostNotification(kORVCoreDataMigrationIsAboutToBeginNotification);
  PostNotification(kORVCoreDataMigratioHasBegunNotification);
  std::shared_ptr<Error> error;
  bool migrated = ORVCoreDataMigrationManager::iterativeMigrateURL(storeURL, kORVSQLiteStoreType, managedObjectModel(),
                                                                   orderedModelNames(), bundleOfModel(), &error,
                                                                   allowForInferredMappingModel());
  PostNotification(kORVCoreDataMigrationHasEndedNotification);
  if (migrated && isMigrationNeededForURL(storeURL)) {
    // No migration path reached the model: relaunching would meet the same
    // store again, so this counts as a failed upgrade.
    platform::Log("The database still does not match its model after the upgrade; not relaunching");
    migrated = false;
  }
  // Set whether the upgrade worked or not, but not if the user chose to close the application
  // above, and before the relaunch or termination that may end the process.
  upgradeFlowRan_ = true;
  if (migrated) {
    // The migrated file is opened by the new process, not by this one.
    restartApplicaiton();
    return;
  }
  if (shouldDeletePersistantStoreInCaseOfUnrecoverableError()) {
    int answer = runAlert("Upgrade failed",
                          "The database model was unable to be upgraded.  You may delete the database now to start "
                          "fresh.  Warning: if the database is deleted the log history will be purged.",
                          {"Quit Application", "Delete Database"});
    // "Delete Database" is button 1 on purpose of order: the answer 0 that runAlert gives without
    // a user interface means quitting, so nothing is deleted unasked.
    if (answer == 1) {
      std::error_code ignored;
      std::filesystem::remove(storeURL.path(), ignored);
      restartApplicaiton();
    } else {
      terminateApplication();
    }
    return;
  }
  runAlert("Invalid Data Upgrade", "The database model was unable to be upgraded please contact support", {"Ok"});
  terminateApplication();
}

void ORVCoreDataManager::restartApplicaiton() {
  std::function<bool()> launch;
  {
    std::lock_guard<std::mutex> lock(uiMutex_);
    // The callback is copied under the lock and called after it is released, so that it may itself
    // use the manager's user interface methods. presentError, runAlert and terminateApplication do
    // the same.
    launch = userInterface_.launchNewInstance;
  }
  if (!launch) {
    platform::Log("No application to relaunch");
    return;
  }
  // This instance ends only if the new one was started; otherwise the user would be left with
  // none.
  if (launch()) terminateApplication();
}

void ORVCoreDataManager::migrationManagerMigrationProgress(ORVCoreDataMigrationManager* manager, float progress) {
  (void)manager;
  PostNotification(kORVCoreDataMigrationHasProgressNotitification, std::make_shared<Value>(progress));
}

void ORVCoreDataManager::deleteEntireDatabaseAtLocation(const platform::URL& storeURL) {
  const std::string path = storeURL.path();
  if (::access(path.c_str(), F_OK) != 0) return;
  std::error_code ignored;
  // These go before the database: a journal left behind would lie beside the next store of the
  // same name, and SQLite could apply it to that one. Most of them will not exist, so errors are
  // ignored.
  for (const char* companion : {"-shm", "-wal", "-journal"}) std::filesystem::remove(path + companion, ignored);
  std::error_code failure;
  if (!std::filesystem::remove(path, failure) || failure) {
    runAlert("Unable to delete database", Error::posixError(failure.value(), path)->localizedDescription(), {"Ok"});
  }
}

std::string ORVCoreDataManager::damagedStoreBackupPath() const {
  std::lock_guard<std::mutex> lock(damagedStoreMutex_);
  return damagedStoreBackupPath_;
}

std::string ORVCoreDataManager::moveStoreAside(const std::string& path, const std::string& label,
                                               std::shared_ptr<Error>* error) {
  const std::string stamp = path + "-" + label + "-" + LocalTimestamp();
  std::string backup = stamp;
  // If the dated name is taken, "-2", "-3" and so on up to "-999" are tried.
  for (int n = 2; platform::ExistsNoFollow(backup) && n < 1000; ++n) backup = stamp + "-" + std::to_string(n);
  // Checked once more, since the loop may have run out of numbers, and rename would replace an
  // existing file without a word. The new name is in the same folder, so the store is renamed and
  // not copied, however large it is.
  if (platform::ExistsNoFollow(backup) || std::rename(path.c_str(), backup.c_str()) != 0) {
    if (error) *error = Error::posixError(platform::ExistsNoFollow(backup) ? EEXIST : errno, path);
    return {};
  }
  // A journal left by a crash belongs to the moved store.
  for (const char* companion : {"-journal", "-wal", "-shm"}) {
    // Each companion keeps its suffix behind the new name, where SQLite looks for it if the backup
    // is opened. Left in place, it would be found beside the new store.
    if (platform::ExistsNoFollow(path + companion))
      std::rename((path + companion).c_str(), (backup + companion).c_str());
  }
  return backup;
}

void ORVCoreDataManager::presentError(const std::shared_ptr<Error>& error) {
  std::function<void(const std::shared_ptr<Error>&)> present;
  {
    std::lock_guard<std::mutex> lock(uiMutex_);
    present = userInterface_.presentError;
  }
  if (present) {
    present(error);
  } else {
    platform::Log("%s", error ? error->localizedDescription().c_str() : "(null error)");
  }
}

int ORVCoreDataManager::runAlert(const std::string& title, const std::string& text,
                                 const std::vector<std::string>& buttons) {
  std::function<int(const std::string&, const std::string&, const std::vector<std::string>&)> alert;
  {
    std::lock_guard<std::mutex> lock(uiMutex_);
    alert = userInterface_.runAlert;
  }
  // The answer is the index into buttons. Callers put the harmless or expected choice first,
  // because 0 is also the answer when nobody can be asked.
  if (alert) return alert(title, text, buttons);
  platform::Log("%s: %s", title.c_str(), text.c_str());
  return 0;
}

void ORVCoreDataManager::terminateApplication() {
  std::function<void()> terminate;
  {
    std::lock_guard<std::mutex> lock(uiMutex_);
    terminate = userInterface_.terminate;
  }
  if (terminate) {
    terminate();
  } else {
    platform::Log("The application should terminate now");
  }
}

// ---- contexts ----

std::shared_ptr<ORVManagedObjectContext> ORVCoreDataManager::makeContext(bool* failed) {
  auto coordinator = persistentStoreCoordinator();
  // The only case that counts as failed. A store that cannot be opened now still gives a context,
  // without a connection, and reconnectIfItHasNoStore tries again later.
  if (!coordinator) {
    *failed = true;
    return nullptr;
  }
  std::shared_ptr<platform::SQLiteDatabase> connection;
  if (coordinator->hasStore()) {
    std::shared_ptr<Error> error;
    connection = coordinator->newConnection(&error);
    if (!connection) platform::Log("Unable to open the store: %s", error ? error->localizedDescription().c_str() : "");
  }
  auto context = ORVManagedObjectContext::create(coordinator->managedObjectModel(), connection);
  context->setUndoManagerEnabled(useUndoManager());
  std::weak_ptr<ORVCoreDataManager> weakSelf = weak_from_this();
  const ORVManagedObjectContext* raw = context.get();
  // The handler holds the manager weakly: the manager owns the main context, and a strong
  // reference back would keep both alive for good. The raw pointer serves only to recognise the
  // saver and is not followed.
  context->setDidSaveHandler([weakSelf, raw](const ORVContextDidSaveInfo& info) {
    if (auto self = weakSelf.lock()) self->contextHasBeenUpdated(raw, info);
  });
  return context;
}

void ORVCoreDataManager::reconnectIfItHasNoStore(ORVManagedObjectContext& context) {
  if (context.hasStore()) return;
  auto coordinator = persistentStoreCoordinator();
  // A coordinator whose store was refused has nothing to connect to, so only contexts of a store
  // that was once opened get past here.
  if (!coordinator || !coordinator->hasStore()) return;
  // A store that was locked when the context was made may be free now; a
  // context tries again at most this often (each try may wait out the
  // store's busy time-out).
  const auto now = std::chrono::steady_clock::now();
  const auto last = context.lastStoreAttempt();
  // A context that has not tried yet has no last attempt and goes straight on.
  if (last && now - *last < kORVStoreReconnectInterval) return;
  // Noted before the attempt, so a failed one counts as well and the interval runs from its start.
  context.setLastStoreAttempt(now);
  std::shared_ptr<Error> error;
  if (auto connection = coordinator->newConnection(&error)) {
    context.attachStore(std::move(connection));
    platform::Log("The store could be opened again");
  } else {
    platform::Log("Unable to open the store: %s", error ? error->localizedDescription().c_str() : "");
  }
}

namespace {
ORVCoreDataManager::ThreadContexts& CurrentThreadContexts();
}

std::shared_ptr<ORVManagedObjectContext> ORVCoreDataManager::mainManagedObjectContext() {
  // Other threads get nothing here; they have contexts of their own through
  // contextForCurrentThread().
  if (!platform::IsMainThread()) return nullptr;
  std::shared_ptr<ORVManagedObjectContext> context;
  {
    // Covers only the making of the context. The save below runs without it, since saving calls
    // back into the manager through the did-save handler.
    std::lock_guard<std::mutex> lock(mainContextMutex_);
    if (!mainContext_) {
      bool failed = false;
      auto made = makeContext(&failed);
      if (!made) {
        presentError(Error::errorWithDomain(
            kORVCoreDataErrorDomain, kORVStoreFailedToInitializeError,
            {{platform::kLocalizedDescriptionKey, Value("Failed to initialize the store")},
             {platform::kLocalizedFailureReasonErrorKey, Value("There was an error building up the data file.")}}));
        return nullptr;
      }
      mainContext_ = made;
      // Taken while mainContextMutex_ is held. Code that needs both has to lock them in this
      // order, or two threads could wait for each other.
      std::lock_guard<std::mutex> threadsLock(threadsMutex_);
      threadsWithObjectContexts_.push_back({CurrentThreadContexts().serial, mainContext_});
    }
    context = mainContext_;
  }
  reconnectIfItHasNoStore(*context);
  context->processPendingChanges();
  // Carries out a commit that another thread asked for in commitChangesToDisk. The context is
  // saved by its own thread, the next time that thread asks for it.
  if (context->takeCommitRequest()) saveContext(context, true);
  return context;
}

std::shared_ptr<ORVManagedObjectContext> ORVCoreDataManager::contextForCurrentThread() {
  if (platform::IsMainThread()) return mainManagedObjectContext();
  ThreadContexts& mine = CurrentThreadContexts();
  // The map belongs to this thread alone and needs no lock. It is keyed by manager, as one thread
  // may work with several.
  auto found = mine.contexts.find(serial_);
  std::shared_ptr<ORVManagedObjectContext> context;
  if (found != mine.contexts.end()) {
    context = found->second;
  } else {
    // Contexts of managers that are gone go with them.
    for (auto it = mine.contexts.begin(); it != mine.contexts.end();) {
      // erase() returns the next entry, so the iterator stays valid. Clearing up happens only when
      // this thread makes a new context, which keeps the usual path short.
      it = ManagerExists(it->first) ? std::next(it) : mine.contexts.erase(it);
    }
    bool failed = false;
    context = makeContext(&failed);
    if (!context) return nullptr;
    // This is the owning reference: the context lives until the thread ends or its manager is
    // found to be gone. The entry added below is weak and only lets other saves reach it.
    mine.contexts[serial_] = context;
    std::lock_guard<std::mutex> lock(threadsMutex_);
    threadsWithObjectContexts_.push_back({mine.serial, context});
  }
  reconnectIfItHasNoStore(*context);
  context->processPendingChanges();
  if (context->takeCommitRequest()) saveContext(context, false);
  return context;
}

size_t ORVCoreDataManager::threadsWithObjectContextsCount() const {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  return threadsWithObjectContexts_.size();
}

void ORVCoreDataManager::threadWillExitSoon(uint64_t threadSerial) {
  if (platform::IsMainThread()) platform::Log("STOP");
  // Called from the destructor of the thread's ThreadContexts. It drops the entries of that thread
  // from this manager's list, so later saves are no longer merged into its context.
  std::lock_guard<std::mutex> lock(threadsMutex_);
  auto& list = threadsWithObjectContexts_;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const ThreadEntry& entry) { return entry.threadSerial == threadSerial; }),
             list.end());
}

void ORVCoreDataManager::contextHasBeenUpdated(const ORVManagedObjectContext* saver,
                                               const ORVContextDidSaveInfo& info) {
  std::vector<ThreadEntry> snapshot;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    // Merging runs on a copy, without threadsMutex_, so threads can come and go meanwhile. That is
    // why a context may already be gone when its entry is reached.
    snapshot = threadsWithObjectContexts_;
  }
  for (const auto& entry : snapshot) {
    auto context = entry.context.lock();
    if (!context) {
      platform::Log("Thread soon exit received a thread with no context");
      continue;
    }
    // The saver already has its own changes; the other contexts take them over from the save
    // information.
    if (context.get() != saver) context->mergeChangesFromContextDidSave(info);
  }
}

bool ORVCoreDataManager::saveContext(const std::shared_ptr<ORVManagedObjectContext>& context, bool onMainThread) {
  std::shared_ptr<Error> error;
  if (context->save(&error)) return true;
  if (onMainThread) {
    if (error && error->domain() == platform::kSQLiteErrorDomain && error->code() == 14) {
      runAlert("Database Error",
               "The application does not have permissions to write to its database file, please make sure the "
               "directory\n" +
                   applicationFilesDirectory().path() + "\nhas read and write permissions for the current user",
               {"Ok"});
    } else {
      presentError(error);
    }
  } else {
    auto self = shared_from_this();
    if (platform::IsMainQueueDriven()) {
      // Errors are shown on the main thread, so this one is passed on and the calling thread does
      // not wait. The captured reference keeps the manager alive until then.
      platform::DispatchQueue::main()->async([self, error] { self->presentError(error); });
    } else {
      presentError(error);
    }
  }
  return false;
}

void ORVCoreDataManager::commitChangesToDisk() {
  if (platform::IsMainThread()) {
    if (auto context = mainManagedObjectContext()) saveContext(context, true);
    return;
  }
  ThreadContexts& mine = CurrentThreadContexts();
  auto found = mine.contexts.find(serial_);
  if (found != mine.contexts.end()) {
    // Saves this thread's context only; the others learn of the changes through the did-save
    // handler.
    saveContext(found->second, false);
    return;
  }
  platform::Log(
      "Object Context For This Thead was nil, if you want to save the whole context please invoke save from the main "
      "thread, saving all threads to save data that was invoked from different thread");
  // A thread without a context has nothing of its own to save, so it asks the others to save
  // theirs. Nothing has been written when this returns: each context is saved when its thread next
  // asks for it.
  std::vector<ThreadEntry> others;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    auto& list = threadsWithObjectContexts_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ThreadEntry& entry) { return entry.threadSerial == mine.serial; }),
               list.end());
    others = list;
  }
  for (const auto& entry : others) {
    if (auto context = entry.context.lock()) context->requestCommit();
  }
}

void ORVCoreDataManager::commitChangesToDiskRefreshUI(bool refresh) {
  // The commit comes first, so that whoever refreshes on the notification finds the saved data.
  commitChangesToDisk();
  if (!refresh) return;
  if (platform::IsMainThread()) {
    PostNotification(kORVCoreDataUiShouldRefreshNotfication);
  } else {
    // Observers of this notification update the interface and so are told on the main queue. Off
    // the main thread it is posted later, possibly after this method has returned.
    platform::DispatchQueue::main()->async([] { PostNotification(kORVCoreDataUiShouldRefreshNotfication); });
  }
}

// ---- objects ----

std::vector<std::shared_ptr<ORVManagedObject>> ORVCoreDataManager::allEntitiesWithDescription(
    const std::string& entityName) {
  auto context = contextForCurrentThread();
  // An empty list can mean that there are no such objects, that there is no context or that the
  // fetch failed; only the log tells them apart.
  if (!context) return {};
  std::shared_ptr<Error> error;
  auto results = context->executeFetchRequest(ORVFetchRequest::fetchRequestWithEntityName(entityName), &error);
  if (error) ORVLogFetchError("ORVCoreDataManager", error);
  return results;
}

std::vector<std::shared_ptr<ORVManagedObject>> ORVCoreDataManager::performPredicateOnStorage(
    const ORVFetchRequest* request) {
  if (!request) return {};
  auto context = contextForCurrentThread();
  if (!context) return {};
  std::shared_ptr<Error> error;
  auto results = context->executeFetchRequest(*request, &error);
  if (error) {
    platform::Log("Error on attempting to perform fetchrequest: %s", error->localizedDescription().c_str());
  }
  return results;
}

std::shared_ptr<ORVManagedObject> ORVCoreDataManager::getObjectWithManagedObjectID(const ORVManagedObjectID* objectID) {
  if (!objectID) return nullptr;
  // The lookup goes through the calling thread's own context, so the same ID asked for on two
  // threads is looked up in two contexts.
  auto context = contextForCurrentThread();
  return context ? context->existingObjectWithID(*objectID) : nullptr;
}

std::shared_ptr<ORVManagedObject> ORVCoreDataManager::getObjectWithURL(const std::string& uri) {
  auto context = contextForCurrentThread();
  return context ? context->objectWithURI(uri) : nullptr;
}

void ORVCoreDataManager::deleteManagedObject(const std::shared_ptr<ORVManagedObject>& object) {
  if (!object) return;
  // Uses the calling thread's context, so an object should be deleted on the thread whose context
  // it came from. For another context there is the variant that takes one.
  deleteManagedObjectInManagedObjectContext(object, contextForCurrentThread());
}

void ORVCoreDataManager::deleteManagedObjectInManagedObjectContext(
    const std::shared_ptr<ORVManagedObject>& object, const std::shared_ptr<ORVManagedObjectContext>& context) {
  if (context) context->deleteObject(object);
}

void ORVCoreDataManager::deleteManagedObjectAndAllUnderIt(const std::shared_ptr<ORVManagedObject>& object) {
  deleteManagedObjectAndAllUnderItWithContext(object, contextForCurrentThread());
}

std::shared_ptr<ORVManagedObject> ORVCoreDataManager::newBackupEntityInstanceForClass(
    const std::string& entityName, std::shared_ptr<ORVManagedObjectContext> context) {
  // Without a context given, the new object goes into that of the calling thread.
  if (!context) context = contextForCurrentThread();
  return context ? context->insertNewObjectForEntityForName(entityName) : nullptr;
}

namespace {

ORVCoreDataManager::ThreadContexts& CurrentThreadContexts() {
  // Built when a thread first asks and destroyed as that thread ends, which is what runs
  // ~ThreadContexts and reports the end to the managers.
  thread_local ORVCoreDataManager::ThreadContexts contexts;
  return contexts;
}

}  // namespace
