#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/error.h"

class ORVManagedObject;

// An SQL identifier in double quotes, inner quotes doubled. Identifiers come
// from the model, never from input; quoting keeps names such as "type" or
// "file" from meeting SQL keywords.
std::string ORVQuotedIdentifier(const std::string& identifier);

// Kinds of stored attributes. Transformable values (arrays, dictionaries)
// are stored as keyed-archive blobs; dates as seconds since the reference
// date.
enum class ORVAttributeType { Integer64, Double, Boolean, String, Date, Transformable };

struct ORVAttributeDescription {
  std::string name;
  ORVAttributeType type = ORVAttributeType::String;
};

// What becomes of the objects of a to-one relationship when its
// destination is deleted.
enum class ORVDeleteRule { Nullify, Cascade };

// A to-one relationship is a column of the entity's table holding the
// destination's primary key; a to-many relationship is the inverse of a
// to-one relationship of its destination entity.
struct ORVRelationshipDescription {
  std::string name;
  std::string destinationEntity;
  std::string inverseName;
  bool toMany = false;
  // For to-one relationships: the rule applied when the destination goes.
  ORVDeleteRule onDestinationDelete = ORVDeleteRule::Nullify;
};

// One entity. A sub-entity shares its root entity's table; the column
// "Z_ENT" names the entity of each row.
struct ORVEntityDescription {
  std::string name;
  std::string parentName;  // "" for a root entity
  std::vector<ORVAttributeDescription> attributes;
  std::vector<ORVRelationshipDescription> relationships;
  // Attributes looked up often enough to be indexed.
  std::vector<std::string> indexedKeys;
  // Makes the object class of the entity; plain ORVManagedObject when empty.
  std::function<std::shared_ptr<ORVManagedObject>()> makeObject;
};

// One version of the data model. The store records the version in its
// header (PRAGMA user_version); a store is compatible with the model whose
// version equals it.
class ORVManagedObjectModel {
 public:
  ORVManagedObjectModel(std::string name, int64_t version, std::vector<ORVEntityDescription> entities);

  const std::string& name() const noexcept { return name_; }
  int64_t version() const noexcept { return version_; }
  // The version identifiers as text; a model version answers its number.
  std::vector<std::string> versionIdentifiers() const { return {std::to_string(version_)}; }
  const std::vector<ORVEntityDescription>& entities() const noexcept { return entities_; }

  const ORVEntityDescription* entityNamed(const std::string& name) const;
  // The entity whose table holds the entity's rows (itself for a root).
  const ORVEntityDescription* rootEntity(const ORVEntityDescription& entity) const;
  // The entity and every entity below it, the entity first.
  std::vector<std::string> entityAndSubentityNames(const std::string& name) const;
  // Every attribute and relationship of the entity, inherited ones first.
  std::vector<ORVAttributeDescription> allAttributes(const ORVEntityDescription& entity) const;
  std::vector<ORVRelationshipDescription> allRelationships(const ORVEntityDescription& entity) const;
  // The attributes and to-one relationships of every entity sharing the root's table.
  std::vector<std::string> tableColumns(const ORVEntityDescription& root) const;

  // The statements that create the model's tables and indexes in an empty
  // store. Names come from the model alone.
  std::string schemaSQL() const;
  // Same entities, attributes and relationships: equal models.
  bool isEqual(const ORVManagedObjectModel& other) const;

 private:
  std::string name_;
  int64_t version_;
  std::vector<ORVEntityDescription> entities_;
};

// A migration from one model version to a later one: fixed statements run
// over a copy of the store.
struct ORVMappingModel {
  std::string sourceModelName;
  std::string destinationModelName;
  std::string migrationSQL;
};

// The compiled model of an application: its versions (by name, in listing
// order) and the mapping models between them. The stand-in for a compiled
// model folder with its ".mom" version files.
class ORVModelBundle {
 public:
  ORVModelBundle(std::string path, std::vector<std::shared_ptr<const ORVManagedObjectModel>> models,
                 std::vector<ORVMappingModel> mappings = {});

  const std::string& path() const noexcept { return path_; }
  const std::vector<std::shared_ptr<const ORVManagedObjectModel>>& models() const noexcept { return models_; }
  const std::vector<ORVMappingModel>& mappings() const noexcept { return mappings_; }
  std::shared_ptr<const ORVManagedObjectModel> modelNamed(const std::string& name) const;
  const ORVMappingModel* mappingFrom(const std::string& source, const std::string& destination) const;

  // Bundles are registered by model name from the application's set-up
  // (never from static initialisers); nullptr when none is registered.
  static void registerBundle(const std::string& modelName, std::shared_ptr<const ORVModelBundle> bundle);
  static std::shared_ptr<const ORVModelBundle> bundleNamed(const std::string& modelName);

 private:
  std::string path_;
  std::vector<std::shared_ptr<const ORVManagedObjectModel>> models_;
  std::vector<ORVMappingModel> mappings_;
};

// The migration that the platform would infer from one version to the
// next: new tables and columns are added, removed ones dropped. A column
// whose kind changed cannot be inferred (nullptr and the error).
std::unique_ptr<ORVMappingModel> ORVInferredMappingModel(const ORVManagedObjectModel& source,
                                                         const ORVManagedObjectModel& destination,
                                                         std::shared_ptr<platform::Error>* error);

// The platform's code of an inferred mapping that cannot be made.
inline constexpr int64_t kORVInferredMappingModelError = 134190;
