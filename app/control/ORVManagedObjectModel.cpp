/*
 * Turns entity descriptions into SQLite statements that create a store or migrate one between
 * model versions. A root entity and the entities below it share one table, so columns and indexes
 * are gathered by walking the whole family. Creation, comparison and migration use the same
 * gathering functions and therefore agree on names, declarations and order. The lookups return
 * pointers into the model's entity list, so the model has to outlive them. Bundles hold models
 * with their mappings and are found through a mutex-guarded, process-wide registry, where a bundle
 * must be registered before it can be looked up.
 */
#include "app/control/ORVManagedObjectModel.h"

#include <map>
#include <mutex>
#include <set>

// For example, a"b comes out as "a""b", and an empty identifier as a bare pair of quotes.
std::string ORVQuotedIdentifier(const std::string& identifier) {
  std::string quoted = "\"";
  for (char c : identifier) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

namespace {

// Boolean shares INTEGER with Integer64, and Date shares REAL with Double. The inferred mapping
// compares these words, so a change within such a pair needs no migration there.
const char* ColumnType(ORVAttributeType type) {
  switch (type) {
    case ORVAttributeType::Integer64:
    case ORVAttributeType::Boolean:
      return "INTEGER";
    case ORVAttributeType::Double:
    case ORVAttributeType::Date:
      return "REAL";
    case ORVAttributeType::String:
      return "TEXT";
    case ORVAttributeType::Transformable:
      return "BLOB";
  }
  // Reached for a value outside the enumerators. Leaving out a default label lets the compiler
  // warn when a new kind has no case.
  return "BLOB";
}

// Column name → its declaration, in model order.
using ColumnList = std::vector<std::pair<std::string, std::string>>;

// The root must belong to the model, because the entity lookups are dereferenced unchecked.
// Parents are visited before children and the first declaration of a name wins: if the root
// declares x as Integer64 and a sub-entity declares x as String, the table gets one INTEGER column
// x.
ColumnList TableColumnDeclarations(const ORVManagedObjectModel& model, const ORVEntityDescription& root) {
  ColumnList columns;
  std::set<std::string> seen;
  for (const std::string& name : model.entityAndSubentityNames(root.name)) {
    const ORVEntityDescription* entity = model.entityNamed(name);
    for (const auto& attribute : entity->attributes) {
      if (seen.insert(attribute.name).second) columns.emplace_back(attribute.name, ColumnType(attribute.type));
    }
    for (const auto& relationship : entity->relationships) {
      // A to-many relationship has no column, and testing it first keeps its name out of the seen
      // set.
      if (relationship.toMany || !seen.insert(relationship.name).second) continue;
      const ORVEntityDescription* destination = model.entityNamed(relationship.destinationEntity);
      // The foreign key has to name the root's table, since a sub-entity has none of its own. An
      // unknown destination leaves a plain INTEGER column without a constraint.
      const ORVEntityDescription* destinationRoot = destination ? model.rootEntity(*destination) : nullptr;
      std::string declaration = "INTEGER";
      if (destinationRoot) {
        declaration += " REFERENCES " + ORVQuotedIdentifier(destinationRoot->name) + "(Z_PK) ON DELETE " +
                       (relationship.onDestinationDelete == ORVDeleteRule::Cascade ? "CASCADE" : "SET NULL");
      }
      columns.emplace_back(relationship.name, declaration);
    }
  }
  return columns;
}

// Explicitly indexed keys and to-one relationships share one seen set, so a relationship that is
// also listed as a key gets a single index. Indexing the relationship columns lets SQLite find the
// referring rows without a table scan when a destination row is deleted.
std::vector<std::string> TableIndexes(const ORVManagedObjectModel& model, const ORVEntityDescription& root) {
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const std::string& name : model.entityAndSubentityNames(root.name)) {
    const ORVEntityDescription* entity = model.entityNamed(name);
    for (const auto& key : entity->indexedKeys) {
      if (seen.insert(key).second) keys.push_back(key);
    }
    for (const auto& relationship : entity->relationships) {
      if (!relationship.toMany && seen.insert(relationship.name).second) keys.push_back(relationship.name);
    }
  }
  return keys;
}

// SQLite index names are shared by the whole database, so the table name is part of them: table
// Note and column title give Z_Note_title. The migration rebuilds this name to drop an index, so
// changing the pattern would leave it looking for the wrong index in existing stores.
std::string IndexName(const std::string& table, const std::string& column) { return "Z_" + table + "_" + column; }

// There is no IF NOT EXISTS, so running this against a store that already has the table fails.
// AUTOINCREMENT keeps SQLite from giving a deleted row's key to a new row.
std::string CreateTableSQL(const ORVManagedObjectModel& model, const ORVEntityDescription& root) {
  std::string sql = "CREATE TABLE " + ORVQuotedIdentifier(root.name) +
                    " (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT, Z_ENT TEXT NOT NULL, Z_OPT INTEGER NOT NULL DEFAULT 1";
  for (const auto& [name, declaration] : TableColumnDeclarations(model, root)) {
    sql += ", " + ORVQuotedIdentifier(name) + " " + declaration;
  }
  sql += ");\n";
  return sql;
}

// IF NOT EXISTS lets the migration run these statements over tables that kept some of their
// indexes.
std::string CreateIndexesSQL(const ORVManagedObjectModel& model, const ORVEntityDescription& root) {
  std::string sql;
  for (const auto& key : TableIndexes(model, root)) {
    sql += "CREATE INDEX IF NOT EXISTS " + ORVQuotedIdentifier(IndexName(root.name, key)) + " ON " +
           ORVQuotedIdentifier(root.name) + " (" + ORVQuotedIdentifier(key) + ");\n";
  }
  return sql;
}

std::vector<const ORVEntityDescription*> Roots(const ORVManagedObjectModel& model) {
  std::vector<const ORVEntityDescription*> roots;
  for (const auto& entity : model.entities()) {
    if (entity.parentName.empty()) roots.push_back(&entity);
  }
  return roots;
}

}  // namespace

ORVManagedObjectModel::ORVManagedObjectModel(std::string name, int64_t version,
                                             std::vector<ORVEntityDescription> entities)
    : name_(std::move(name)), version_(version), entities_(std::move(entities)) {}

// The first match wins, and an unknown name gives nullptr.
const ORVEntityDescription* ORVManagedObjectModel::entityNamed(const std::string& name) const {
  for (const auto& entity : entities_) {
    if (entity.name == name) return &entity;
  }
  return nullptr;
}

const ORVEntityDescription* ORVManagedObjectModel::rootEntity(const ORVEntityDescription& entity) const {
  const ORVEntityDescription* current = &entity;
  // A chain of n entities has at most n - 1 steps upward, so the bound cuts nothing short and
  // still ends the walk if the parent names form a loop. An unknown parent also ends it, and the
  // last entity reached counts as the root, so the result isn't null.
  for (size_t depth = 0; depth < entities_.size() && !current->parentName.empty(); ++depth) {
    const ORVEntityDescription* parent = entityNamed(current->parentName);
    if (!parent) break;
    current = parent;
  }
  return current;
}

std::vector<std::string> ORVManagedObjectModel::entityAndSubentityNames(const std::string& name) const {
  std::vector<std::string> names{name};
  // The list grows while it is read, which makes the walk breadth first: A with children B and C,
  // and D under B, gives A, B, C, D. Names are read by index because push_back may move the
  // storage. The size limit stops the growth if parent names form a loop.
  for (size_t i = 0; i < names.size() && names.size() <= entities_.size(); ++i) {
    for (const auto& entity : entities_) {
      if (entity.parentName == names[i]) names.push_back(entity.name);
    }
  }
  return names;
}

// Climbs from the entity to its root, then appends the attributes in reverse, so the root's come
// first. Unlike the table's columns, attributes repeated along the chain aren't merged.
std::vector<ORVAttributeDescription> ORVManagedObjectModel::allAttributes(const ORVEntityDescription& entity) const {
  std::vector<const ORVEntityDescription*> chain{&entity};
  while (!chain.back()->parentName.empty() && chain.size() <= entities_.size()) {
    const ORVEntityDescription* parent = entityNamed(chain.back()->parentName);
    if (!parent) break;
    chain.push_back(parent);
  }
  std::vector<ORVAttributeDescription> all;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    all.insert(all.end(), (*it)->attributes.begin(), (*it)->attributes.end());
  return all;
}

// Climbs in the same way as allAttributes. To-many relationships are included here, although they
// have no column.
std::vector<ORVRelationshipDescription> ORVManagedObjectModel::allRelationships(
    const ORVEntityDescription& entity) const {
  std::vector<const ORVEntityDescription*> chain{&entity};
  while (!chain.back()->parentName.empty() && chain.size() <= entities_.size()) {
    const ORVEntityDescription* parent = entityNamed(chain.back()->parentName);
    if (!parent) break;
    chain.push_back(parent);
  }
  std::vector<ORVRelationshipDescription> all;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    all.insert(all.end(), (*it)->relationships.begin(), (*it)->relationships.end());
  return all;
}

// Gives the names in the order of the created table, without the fixed Z_PK, Z_ENT and Z_OPT
// columns.
std::vector<std::string> ORVManagedObjectModel::tableColumns(const ORVEntityDescription& root) const {
  std::vector<std::string> names;
  for (const auto& column : TableColumnDeclarations(*this, root)) names.push_back(column.first);
  return names;
}

std::string ORVManagedObjectModel::schemaSQL() const {
  std::string sql;
  // SQLite accepts a REFERENCES clause to a table that doesn't exist yet, so roots can refer to
  // each other in any order. Indexes follow in a second pass, when their tables exist.
  for (const ORVEntityDescription* root : Roots(*this)) sql += CreateTableSQL(*this, *root);
  for (const ORVEntityDescription* root : Roots(*this)) sql += CreateIndexesSQL(*this, *root);
  return sql;
}

bool ORVManagedObjectModel::isEqual(const ORVManagedObjectModel& other) const {
  // Compares the generated text, so the order of entities and attributes counts, while the model
  // name and whatever produces no SQL, such as to-many relationships, do not.
  return version_ == other.version_ && schemaSQL() == other.schemaSQL();
}

// ---- bundle ----

ORVModelBundle::ORVModelBundle(std::string path, std::vector<std::shared_ptr<const ORVManagedObjectModel>> models,
                               std::vector<ORVMappingModel> mappings)
    : path_(std::move(path)), models_(std::move(models)), mappings_(std::move(mappings)) {}

std::shared_ptr<const ORVManagedObjectModel> ORVModelBundle::modelNamed(const std::string& name) const {
  for (const auto& model : models_) {
    if (model->name() == name) return model;
  }
  return nullptr;
}

// Finds a direct mapping only: with A to B and B to C listed, asking for A to C gives nullptr. The
// pointer lives as long as the bundle.
const ORVMappingModel* ORVModelBundle::mappingFrom(const std::string& source, const std::string& destination) const {
  for (const auto& mapping : mappings_) {
    if (mapping.sourceModelName == source && mapping.destinationModelName == destination) return &mapping;
  }
  return nullptr;
}

namespace {

struct BundleRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const ORVModelBundle>> bundles;
};

BundleRegistry& Registry() {
  // Built on first use, and C++ makes that initialisation thread-safe.
  static BundleRegistry registry;
  return registry;
}

}  // namespace

void ORVModelBundle::registerBundle(const std::string& modelName, std::shared_ptr<const ORVModelBundle> bundle) {
  std::lock_guard<std::mutex> lock(Registry().mutex);
  // A second registration under the same name replaces the first; callers that hold the earlier
  // bundle keep it alive through their shared pointer.
  Registry().bundles[modelName] = std::move(bundle);
}

std::shared_ptr<const ORVModelBundle> ORVModelBundle::bundleNamed(const std::string& modelName) {
  std::lock_guard<std::mutex> lock(Registry().mutex);
  auto found = Registry().bundles.find(modelName);
  // The shared pointer is copied while the lock is held, so a later replacement can't invalidate
  // the result.
  return found == Registry().bundles.end() ? nullptr : found->second;
}

// ---- inferred mapping ----

std::unique_ptr<ORVMappingModel> ORVInferredMappingModel(const ORVManagedObjectModel& source,
                                                         const ORVManagedObjectModel& destination,
                                                         std::shared_ptr<platform::Error>* error) {
  auto mapping = std::make_unique<ORVMappingModel>();
  mapping->sourceModelName = source.name();
  mapping->destinationModelName = destination.name();
  std::string& sql = mapping->migrationSQL;
  std::map<std::string, const ORVEntityDescription*> sourceRoots;
  // Roots are matched by name alone, so a renamed root becomes a new table plus a dropped one, and
  // its rows are not carried over.
  for (const ORVEntityDescription* root : Roots(source)) sourceRoots[root->name] = root;
  for (const ORVEntityDescription* root : Roots(destination)) {
    auto found = sourceRoots.find(root->name);
    if (found == sourceRoots.end()) {
      sql += CreateTableSQL(destination, *root);
      continue;
    }
    ColumnList before = TableColumnDeclarations(source, *found->second);
    ColumnList after = TableColumnDeclarations(destination, *root);
    // The maps serve the lookups, while the lists keep the statements in model order.
    std::map<std::string, std::string> beforeByName(before.begin(), before.end());
    std::map<std::string, std::string> afterByName(after.begin(), after.end());
    for (const auto& [name, declaration] : before) {
      auto kept = afterByName.find(name);
      if (kept == afterByName.end()) {
        // SQLite refuses to drop a column that is still indexed, so the index goes first. IF
        // EXISTS covers columns that never had one.
        sql += "DROP INDEX IF EXISTS " + ORVQuotedIdentifier(IndexName(root->name, name)) + ";\n";
        sql += "ALTER TABLE " + ORVQuotedIdentifier(root->name) + " DROP COLUMN " + ORVQuotedIdentifier(name) + ";\n";
      } else if (kept->second != declaration) {
        // The full declaration is compared, so a changed delete rule or destination table is
        // refused just like TEXT turning into REAL. The statements collected so far are discarded
        // with the mapping, and the caller may pass a null error pointer.
        if (error) {
          *error = platform::Error::errorWithDomain(
              platform::kCocoaErrorDomain, kORVInferredMappingModelError,
              {{platform::kLocalizedDescriptionKey,
                platform::Value("Can't infer a mapping: " + root->name + "." + name + " changed its kind")}});
        }
        return nullptr;
      }
    }
    for (const auto& [name, declaration] : after) {
      if (!beforeByName.count(name)) {
        sql += "ALTER TABLE " + ORVQuotedIdentifier(root->name) + " ADD COLUMN " + ORVQuotedIdentifier(name) + " " +
               declaration + ";\n";
      }
    }
    // Matched roots are taken out, so what remains after the loop are the tables missing from the
    // destination.
    sourceRoots.erase(found);
  }
  for (const auto& [name, root] : sourceRoots) sql += "DROP TABLE " + ORVQuotedIdentifier(name) + ";\n";
  // Runs last because an index may cover a column or table added above.
  for (const ORVEntityDescription* root : Roots(destination)) sql += CreateIndexesSQL(destination, *root);
  return mapping;
}
