#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/control/ORVFetchRequest.h"
#include "app/control/ORVManagedObject.h"
#include "app/control/ORVManagedObjectModel.h"
#include "platform/foundation/error.h"
#include "platform/store/sqlite_database.h"

// What one save wrote, handed to the other contexts of the store.
struct ORVContextDidSaveInfo {
  std::set<ORVManagedObjectID> insertedObjects;
  std::set<ORVManagedObjectID> updatedObjects;
  std::set<ORVManagedObjectID> deletedObjects;
};

// Error policy: a save fails when another context changed a row since this
// one read it. Overwrite: this context's values win.
enum class ORVMergePolicy { Error, Overwrite };

// The platform's code of a save that met a changed row.
inline constexpr int64_t kORVManagedObjectMergeError = 133020;
// The platform's code of a context without a store.
inline constexpr int64_t kORVPersistentStoreMissingError = 134060;

// A scratch pad of objects over its own connection to the store. A context
// belongs to one thread; only mergeChangesFromContextDidSave may be called
// from another (the changes are taken in at the context's next use on its
// own thread).
class ORVManagedObjectContext : public std::enable_shared_from_this<ORVManagedObjectContext> {
 public:
  // `database` may be nullptr: a context of a coordinator without a store,
  // whose fetches find nothing and whose saves fail.
  static std::shared_ptr<ORVManagedObjectContext> create(std::shared_ptr<const ORVManagedObjectModel> model,
                                                         std::shared_ptr<platform::SQLiteDatabase> database);
  ~ORVManagedObjectContext();
  ORVManagedObjectContext(const ORVManagedObjectContext&) = delete;
  ORVManagedObjectContext& operator=(const ORVManagedObjectContext&) = delete;

  const std::shared_ptr<const ORVManagedObjectModel>& model() const noexcept { return model_; }
  bool hasStore() const noexcept { return database_ != nullptr; }
  // Gives a context made without a store (its connection could not be
  // opened then, the store being locked) the connection it lacked; false
  // when it has one already or none is given.
  bool attachStore(std::shared_ptr<platform::SQLiteDatabase> database);
  // When a connection for a context without a store was last tried.
  std::optional<std::chrono::steady_clock::time_point> lastStoreAttempt() const noexcept { return lastStoreAttempt_; }
  void setLastStoreAttempt(std::chrono::steady_clock::time_point when) noexcept { lastStoreAttempt_ = when; }
  void setMergePolicy(ORVMergePolicy policy) noexcept { mergePolicy_ = policy; }
  ORVMergePolicy mergePolicy() const noexcept { return mergePolicy_; }
  void setUndoManagerEnabled(bool enabled) noexcept { undoEnabled_ = enabled; }
  bool undoManagerEnabled() const noexcept { return undoEnabled_; }

  // nullptr when the model has no such entity.
  std::shared_ptr<ORVManagedObject> insertNewObjectForEntityForName(const std::string& entityName);
  void deleteObject(const std::shared_ptr<ORVManagedObject>& object);

  // The objects that meet the request, including unsaved ones of this
  // context; an empty list and the error when the request is not valid for
  // the model or the store fails.
  std::vector<std::shared_ptr<ORVManagedObject>> executeFetchRequest(const ORVFetchRequest& request,
                                                                     std::shared_ptr<platform::Error>* error = nullptr);
  // kNSNotFound on an error.
  int64_t countForFetchRequest(const ORVFetchRequest& request, std::shared_ptr<platform::Error>* error = nullptr);

  // The object of that identity when it is registered here or still in the
  // store; nullptr otherwise.
  std::shared_ptr<ORVManagedObject> existingObjectWithID(const ORVManagedObjectID& objectID);
  // The object named by an "entity/rowid" text, nullptr when the text names
  // no identity or the object no longer exists in the store.
  std::shared_ptr<ORVManagedObject> objectWithURI(const std::string& uri);

  // Writes every insertion, change and deletion in one transaction; on
  // failure nothing is written and the changes stay in the context. Every
  // call saves, whether or not there are changes; the did-save handler runs
  // after a successful save.
  bool save(std::shared_ptr<platform::Error>* error = nullptr);
  // How many inserted objects wait to be saved. After a failed save a caller
  // takes back what it inserted since it read the count (discardInsertionsFrom
  // with that count), leaving the context's other changes as they are.
  size_t unsavedInsertionCount() const noexcept { return inserted_.size(); }
  void discardInsertionsFrom(size_t mark);
  void setDidSaveHandler(std::function<void(const ORVContextDidSaveInfo&)> handler);

  // Thread-safe: queues the changes of another context's save; they are
  // taken in (changed objects re-read, deleted ones dropped) before this
  // context's next fetch or look-up.
  void mergeChangesFromContextDidSave(const ORVContextDidSaveInfo& info);
  // Takes in the queued changes now (on the context's own thread).
  void processPendingChanges();

  // Another thread asks this context's thread to save its own context; the
  // owner takes the request at its next look-up of the context.
  void requestCommit() noexcept { commitRequested_ = true; }
  bool takeCommitRequest() noexcept { return commitRequested_.exchange(false); }

  // Used by ORVManagedObject for to-many relationships.
  std::vector<std::shared_ptr<ORVManagedObject>> objectsPointingTo(const ORVManagedObject& destination,
                                                                   const ORVRelationshipDescription& relationship);
  std::shared_ptr<ORVManagedObject> objectForRow(const std::string& entityName, int64_t rowid);

 private:
  friend class ORVManagedObject;
  ORVManagedObjectContext(std::shared_ptr<const ORVManagedObjectModel> model,
                          std::shared_ptr<platform::SQLiteDatabase> database);
  std::shared_ptr<ORVManagedObject> makeObject(const ORVEntityDescription& entity);
  std::shared_ptr<ORVManagedObject> registerRow(platform::SQLiteStatement& row, const ORVEntityDescription& root);
  void loadRow(ORVManagedObject& object, platform::SQLiteStatement& row, const ORVEntityDescription& root);
  bool reloadObject(ORVManagedObject& object);
  bool insertObject(ORVManagedObject& object, std::set<ORVManagedObject*>& inProgress,
                    std::shared_ptr<platform::Error>* error);
  bool updateObject(ORVManagedObject& object, std::shared_ptr<platform::Error>* error);
  std::vector<platform::Value> rowValues(const ORVManagedObject& object, const ORVEntityDescription& root,
                                         std::shared_ptr<platform::Error>* error);
  bool matchesInMemory(const ORVManagedObject& object, const ORVPredicate* predicate) const;
  void collectCascadedDeletions(const ORVEntityDescription& root, int64_t rowid, std::set<ORVManagedObjectID>& out);
  void noteChanged(ORVManagedObject& object);

  std::shared_ptr<const ORVManagedObjectModel> model_;
  std::shared_ptr<platform::SQLiteDatabase> database_;
  ORVMergePolicy mergePolicy_ = ORVMergePolicy::Error;
  bool undoEnabled_ = false;
  std::map<ORVManagedObjectID, std::weak_ptr<ORVManagedObject>> registered_;
  size_t registrationsSinceSweep_ = 0;
  std::vector<std::shared_ptr<ORVManagedObject>> inserted_;
  std::vector<std::shared_ptr<ORVManagedObject>> updated_;
  std::vector<std::shared_ptr<ORVManagedObject>> deleted_;
  std::function<void(const ORVContextDidSaveInfo&)> didSaveHandler_;
  std::mutex pendingMutex_;
  std::vector<ORVContextDidSaveInfo> pendingMerges_;
  std::atomic<bool> commitRequested_{false};
  std::optional<std::chrono::steady_clock::time_point> lastStoreAttempt_;
};
