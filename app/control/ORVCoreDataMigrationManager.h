#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/ORVManagedObjectModel.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

class ORVCoreDataMigrationManager;

// Told about a migration's progress; the migration operations themselves
// report none.
class ORVMigrationManagerDelegate {
 public:
  virtual ~ORVMigrationManagerDelegate() = default;
  virtual void migrationManagerMigrationProgress(ORVCoreDataMigrationManager* manager, float progress) {
    (void)manager;
    (void)progress;
  }
};

// The one store type.
inline constexpr const char* kORVSQLiteStoreType = "SQLite";
// Metadata keys of a store.
inline constexpr const char* kORVStoreTypeKey = "NSStoreType";
inline constexpr const char* kORVStoreModelVersionKey = "NSStoreModelVersion";
inline constexpr const char* kORVStoreModelVersionIdentifiersKey = "NSStoreModelVersionIdentifiersKey";

// Brings a store made with an older model version up to the model in use,
// one step at a time through the ordered model versions. Each step migrates
// a copy made with SQLite's backup (the store's path plus ".tmp"), moves the
// store to its path plus ".bak", puts the copy in its place and removes the
// backup. A failed step leaves the store as it was before that step.
class ORVCoreDataMigrationManager {
 public:
  static bool iterativeMigrateURL(const platform::URL& storeURL, const std::string& storeType,
                                  const std::shared_ptr<const ORVManagedObjectModel>& destinationModel,
                                  const std::vector<std::string>& orderedModelNames,
                                  const std::shared_ptr<const ORVModelBundle>& primaryBundle,
                                  std::shared_ptr<platform::Error>* error, bool allowInferredMappingModel);
  static bool migrateURL(const platform::URL& storeURL, const std::string& storeType,
                         const ORVManagedObjectModel& sourceModel, const ORVManagedObjectModel& destinationModel,
                         const ORVMappingModel& mappingModel, std::shared_ptr<platform::Error>* error);

  // "com.orvantaproducts.coredatamanger": not the domain the errors carry.
  static std::string errorDomain();
  // An error of the domain "com.orvantaproducts.coreData" with the code and
  // the description, nothing else.
  static std::shared_ptr<platform::Error> errorWithCode(int64_t code, const std::string& description);

  // The store's type and model version; nil (error 102) when the file is
  // not a readable store.
  static std::optional<platform::Dictionary> metadataForPersistentStoreOfType(const std::string& storeType,
                                                                              const platform::URL& storeURL,
                                                                              std::shared_ptr<platform::Error>* error);
  // The bundle's model compatible with the metadata; nil (error 100) when none is.
  static std::shared_ptr<const ORVManagedObjectModel> modelForStoreMetadata(
      const platform::Dictionary& metadata, const std::shared_ptr<const ORVModelBundle>& primaryBundle,
      std::shared_ptr<platform::Error>* error);
  // The models of the names in order; nil (error 110) at the first name
  // without a model.
  static std::optional<std::vector<std::shared_ptr<const ORVManagedObjectModel>>> modelsNamed(
      const std::vector<std::string>& names, const std::shared_ptr<const ORVModelBundle>& primaryBundle,
      std::shared_ptr<platform::Error>* error);
  // "<bundle>/<name>.mom" when the bundle holds a version of that name, "" otherwise.
  static std::string urlForModelName(const std::string& name, const std::shared_ptr<const ORVModelBundle>& bundle);
  // The version files of the bundle, in listing order.
  static std::vector<std::string> modelPathsWithBundle(const std::shared_ptr<const ORVModelBundle>& bundle);
  // The version files that lie in `directory`: first those right in it, then
  // those of a compiled model folder (".momd") in it. A model bundle is its
  // own compiled model folder, and the application keeps no version files
  // outside one, so the primary bundle stands for the main bundle too.
  static std::vector<std::string> modelPathsInDirectory(const std::string& directory,
                                                        const std::shared_ptr<const ORVModelBundle>& primaryBundle);

  static bool isModelCompatibleWithMetadata(const ORVManagedObjectModel& model, const platform::Dictionary& metadata);

  std::shared_ptr<ORVMigrationManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ORVMigrationManagerDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  std::weak_ptr<ORVMigrationManagerDelegate> delegate_;
};

// Error codes of the migration.
inline constexpr int64_t kORVMigrationSourceModelNotFound = 100;
inline constexpr int64_t kORVMigrationSourceMetadataNotFound = 102;
inline constexpr int64_t kORVMigrationModelNotFound = 110;
