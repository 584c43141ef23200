/*
 * Brings an SQLite store file to the version of a destination model, in one or several steps, and
 * offers the lookups this needs. The store's version is SQLite's user_version; it is read into a
 * metadata dictionary and compared with the models' version numbers. iterativeMigrateURL picks a
 * path through the caller's ordered model names, and migrateURL carries out each step on a copy
 * that then replaces the store by renaming. No state is kept between calls. Not every failure sets
 * the error, so callers have to go by the return value.
 */
#include "app/control/ORVCoreDataMigrationManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/file_checks.h"
#include "platform/store/sqlite_database.h"

using platform::Error;
using platform::Value;

namespace {

constexpr const char* kErrorsDomain = "com.orvantaproducts.coreData";

// Has to be called straight after the failed rename, and reads errno first, because later library
// calls may overwrite it.
std::shared_ptr<Error> RenameError(const std::string& from, const std::string& to) {
  int code = errno;
  auto error = Error::posixError(code, from);
  (void)to;
  return error;
}

}  // namespace

std::string ORVCoreDataMigrationManager::errorDomain() { return "com.orvantaproducts.coredatamanger"; }

std::shared_ptr<Error> ORVCoreDataMigrationManager::errorWithCode(int64_t code, const std::string& description) {
  return Error::errorWithDomain(kErrorsDomain, code, {{platform::kLocalizedDescriptionKey, Value(description)}});
}

// Only the version numbers are compared, not the entities, so a schema change needs a new version
// to be noticed. A missing or non-integer version matches no model.
bool ORVCoreDataMigrationManager::isModelCompatibleWithMetadata(const ORVManagedObjectModel& model,
                                                                const platform::Dictionary& metadata) {
  const Value* version = metadata.find(kORVStoreModelVersionKey);
  return version && version->isInteger() && version->integerValue() == model.version();
}

std::optional<platform::Dictionary> ORVCoreDataMigrationManager::metadataForPersistentStoreOfType(
    const std::string& storeType, const platform::URL& storeURL, std::shared_ptr<Error>* error) {
  // The cause of a failed open stays in this local; the caller gets the same "metadata not found"
  // error for each kind of failure.
  std::shared_ptr<Error> failure;
  std::shared_ptr<platform::SQLiteDatabase> database;
  if (storeType == kORVSQLiteStoreType && platform::SQLiteDatabase::isDatabaseFile(storeURL.path())) {
    database = platform::SQLiteDatabase::open(storeURL.path(), platform::SQLiteDatabase::OpenMode::ReadOnly, &failure);
  }
  // -1 covers a different store type, a file that is no database and a failed open. Version 0,
  // which SQLite reports when none was ever set, passes as valid.
  int64_t version = database ? database->userVersion() : -1;
  if (version < 0) {
    if (error) {
      *error = errorWithCode(kORVMigrationSourceMetadataNotFound,
                             "Failed to find source metadata for store: " + storeURL.absoluteString());
    }
    return std::nullopt;
  }
  return platform::Dictionary{
      {kORVStoreTypeKey, Value(storeType)},
      {kORVStoreModelVersionKey, Value(version)},
      {kORVStoreModelVersionIdentifiersKey, Value(platform::Array{Value(std::to_string(version))})},
  };
}

// Takes the first match in the bundle's order, so the earlier of two models with the same version
// wins. A null bundle counts as no match.
std::shared_ptr<const ORVManagedObjectModel> ORVCoreDataMigrationManager::modelForStoreMetadata(
    const platform::Dictionary& metadata, const std::shared_ptr<const ORVModelBundle>& primaryBundle,
    std::shared_ptr<Error>* error) {
  if (primaryBundle) {
    for (const auto& model : primaryBundle->models()) {
      if (isModelCompatibleWithMetadata(*model, metadata)) return model;
    }
  }
  if (error) {
    *error = errorWithCode(kORVMigrationSourceModelNotFound,
                           "Failed to find source model for metadata: " + Value(metadata).description());
  }
  return nullptr;
}

std::string ORVCoreDataMigrationManager::urlForModelName(const std::string& name,
                                                         const std::shared_ptr<const ORVModelBundle>& bundle) {
  // An empty string means the bundle has no such model; the path is put together without looking
  // at the disk.
  if (!bundle || !bundle->modelNamed(name)) return {};
  return bundle->path() + "/" + name + ".mom";
}

std::vector<std::string> ORVCoreDataMigrationManager::modelPathsWithBundle(
    const std::shared_ptr<const ORVModelBundle>& bundle) {
  std::vector<std::string> paths;
  if (!bundle) return paths;
  for (const auto& model : bundle->models()) paths.push_back(bundle->path() + "/" + model->name() + ".mom");
  return paths;
}

// Compares path text and reads no directory. For a bundle at "/bundle/Notes.momd", both
// "/bundle/Notes.momd" and "/bundle" find its models: the first as their direct parent, the second
// through the .momd folder.
std::vector<std::string> ORVCoreDataMigrationManager::modelPathsInDirectory(
    const std::string& directory, const std::shared_ptr<const ORVModelBundle>& primaryBundle) {
  std::filesystem::path folder = std::filesystem::path(directory).lexically_normal();
  // The root "/" has no file name either, but also no relative part, so it is kept as it is.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "a/b/" is "a/b"
  std::vector<std::string> inFolder, inModelFolders;
  for (const auto& path : modelPathsWithBundle(primaryBundle)) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent == folder) {
      inFolder.push_back(path);
    } else if (parent.parent_path() == folder && parent.extension() == ".momd") {
      inModelFolders.push_back(path);
    }
  }
  // Models directly in the folder come before those in .momd folders.
  inFolder.insert(inFolder.end(), inModelFolders.begin(), inModelFolders.end());
  return inFolder;
}

// All or nothing: one unknown name fails the call. Otherwise the result keeps the order of the
// names, on which the migration path depends.
std::optional<std::vector<std::shared_ptr<const ORVManagedObjectModel>>> ORVCoreDataMigrationManager::modelsNamed(
    const std::vector<std::string>& names, const std::shared_ptr<const ORVModelBundle>& primaryBundle,
    std::shared_ptr<Error>* error) {
  std::vector<std::shared_ptr<const ORVManagedObjectModel>> models;
  for (const auto& name : names) {
    auto model = primaryBundle ? primaryBundle->modelNamed(name) : nullptr;
    if (!model) {
      std::string tried = (primaryBundle ? primaryBundle->path() : std::string()) + "/" + name + ".mom";
      if (error) *error = errorWithCode(kORVMigrationModelNotFound, "No model found for " + name + " at URL " + tried);
      return std::nullopt;
    }
    models.push_back(std::move(model));
  }
  return models;
}

bool ORVCoreDataMigrationManager::iterativeMigrateURL(
    const platform::URL& storeURL, const std::string& storeType,
    const std::shared_ptr<const ORVManagedObjectModel>& destinationModel,
    const std::vector<std::string>& orderedModelNames, const std::shared_ptr<const ORVModelBundle>& primaryBundle,
    std::shared_ptr<Error>* error, bool allowInferredMappingModel) {
  // Without a store there is nothing to migrate, which counts as success.
  if (!platform::ExistsNoFollow(storeURL.path())) return true;
  auto metadata = metadataForPersistentStoreOfType(storeType, storeURL, error);
  if (!metadata) return false;
  if (!destinationModel) return false;
  if (isModelCompatibleWithMetadata(*destinationModel, *metadata)) return true;
  auto sourceModel = modelForStoreMetadata(*metadata, primaryBundle, error);
  if (!sourceModel) return false;
  auto models = modelsNamed(orderedModelNames, primaryBundle, error);
  if (!models) return false;

  // The path runs from the first model that matches the store or the
  // destination to the second one; reversed when the destination comes first.
  std::vector<std::shared_ptr<const ORVManagedObjectModel>> path;
  // With names 1, 2, 3, 4, a store at 2 and destination 4, model 1 is skipped, 2 starts the path,
  // 3 joins it and 4 ends it. With a store at 4 and destination 2 the same walk gives 2, 3, 4, and
  // since the last is the source it is reversed to 4, 3, 2.
  for (const auto& model : *models) {
    bool matches = isModelCompatibleWithMetadata(*model, *metadata) || model->isEqual(*destinationModel);
    if (path.empty()) {
      if (matches) path.push_back(model);
      continue;
    }
    path.push_back(model);
    if (matches) {
      if (model->isEqual(*sourceModel)) std::reverse(path.begin(), path.end());
      break;
    }
  }
  // Fewer than two models make no step, so the result is true with the file left unchanged.
  if (path.size() < 2) return true;

  size_t current = 0;
  while (current + 1 < path.size()) {
    // The mapping that reaches furthest along the path wins, so that a step
    // may skip versions.
    size_t destination = 0;
    std::unique_ptr<ORVMappingModel> mapping;
    for (size_t candidate = path.size() - 1; candidate > current; --candidate) {
      // primaryBundle can't be null here, because the source model was found in it above. For the
      // path 1, 2, 3 a mapping from 1 to 3 is tried before one from 1 to 2.
      if (const ORVMappingModel* found = primaryBundle->mappingFrom(path[current]->name(), path[candidate]->name())) {
        mapping = std::make_unique<ORVMappingModel>(*found);
        destination = candidate;
        break;
      }
    }
    if (!mapping) {
      if (!allowInferredMappingModel) return false;
      // An inferred mapping covers just the next model on the path, so it skips no version.
      mapping = ORVInferredMappingModel(*path[current], *path[current + 1], error);
      if (!mapping) return false;
      destination = current + 1;
    }
    // Each step is finished on disk before the next begins. If a later one fails, the store stays
    // at the version reached, and a new call reads that version and goes on from there.
    if (!migrateURL(storeURL, storeType, *path[current], *path[destination], *mapping, error)) return false;
    current = destination;
  }
  return true;
}

// Changes a copy and swaps it in, so the original is untouched until the new version is complete.
// The store should have no open connection, since one would keep following the old file after the
// rename.
bool ORVCoreDataMigrationManager::migrateURL(const platform::URL& storeURL, const std::string& storeType,
                                             const ORVManagedObjectModel& sourceModel,
                                             const ORVManagedObjectModel& destinationModel,
                                             const ORVMappingModel& mappingModel, std::shared_ptr<Error>* error) {
  (void)sourceModel;
  (void)storeType;
  const std::string storePath = storeURL.path();
  // Both extra files sit beside the store, so the renames stay within one file system and move no
  // data.
  const std::string temporaryPath = storePath + ".tmp";
  const std::string backupPath = storePath + ".bak";
  {
    // A copy left by an earlier failed attempt is replaced here.
    if (!platform::SQLiteDatabase::backupDatabase(storePath, temporaryPath, error)) return false;
    auto copy = platform::SQLiteDatabase::open(temporaryPath, platform::SQLiteDatabase::OpenMode::ReadWrite, error);
    if (!copy) return false;
    // Without a write-ahead log, the migrated content is all in the one file that gets renamed.
    // The enclosing block closes the connection before that happens.
    if (!copy->setJournalMode(platform::SQLiteDatabase::JournalMode::Delete, error)) return false;
    if (!copy->beginTransaction(error)) return false;
    // The schema change and the new version number are in one transaction, so the copy can't end
    // up with one and not the other.
    if (!copy->executeScript(mappingModel.migrationSQL, error) ||
        !copy->setUserVersion(destinationModel.version(), error) || !copy->commitTransaction(error)) {
      copy->rollbackTransaction();
      return false;
    }
  }
  std::error_code ignored;
  std::filesystem::remove(backupPath, ignored);
  // The old store is set aside rather than overwritten, so that it can be put back if the second
  // rename fails.
  if (std::rename(storePath.c_str(), backupPath.c_str()) != 0) {
    if (error) *error = RenameError(storePath, backupPath);
    // Only when nothing is at the store's path can the copy go there.
    if (!platform::ExistsNoFollow(storePath)) std::rename(temporaryPath.c_str(), storePath.c_str());
    return false;
  }
  if (std::rename(temporaryPath.c_str(), storePath.c_str()) != 0) {
    if (error) *error = RenameError(temporaryPath, storePath);
    // Puts the old store back; the error was built before this, while errno still belonged to the
    // failed rename.
    std::rename(backupPath.c_str(), storePath.c_str());
    return false;
  }
  // The backup goes only once the new store is in place, and failing to remove it does not undo
  // the migration.
  std::filesystem::remove(backupPath, ignored);
  return true;
}
