/*
 * Keeps the objects of a model in step with the rows of an SQLite database. A fetch compiles its
 * request to SQL, turns each row into the one object registered for that identity, and then adds
 * unsaved objects that match in memory. Changes gather in lists of inserted, updated and deleted
 * objects until save writes them in one transaction and hands the identities to the did-save
 * handler. Reports from other contexts are only queued under a mutex; processPendingChanges
 * applies them at the start of a fetch, an identity lookup or a save.
 */
#include "app/control/ORVManagedObjectContext.h"

#include <algorithm>

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"

using platform::Error;
using platform::Value;

namespace {

void Fail(std::shared_ptr<Error>* error, int64_t code, const std::string& description) {
  if (error)
    *error = Error::errorWithDomain(platform::kCocoaErrorDomain, code,
                                    {{platform::kLocalizedDescriptionKey, Value(description)}});
}

constexpr int64_t kInvalidRequestError = 134070;

// A count of 3 gives "?, ?, ?" and 0 gives an empty text.
std::string Placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i ? ", ?" : "?";
  return text;
}

std::vector<Value> NameValues(const std::vector<std::string>& names) {
  std::vector<Value> values;
  for (const auto& name : names) values.emplace_back(name);
  return values;
}

// Compiles a predicate for rows of `entity`'s table. Column names come from
// the model; every compared value becomes a bound parameter.
bool CompilePredicate(const ORVPredicate& predicate, const ORVManagedObjectModel& model,
                      const ORVEntityDescription& entity, std::string& sql, std::vector<Value>& values,
                      std::shared_ptr<Error>* error);

// Handles one key of the path per call and recurses for the rest; the predicate travels along only
// for its operator and value. "file.filePath" equal to a text becomes, quoting aside, file IN
// (SELECT Z_PK FROM the root table WHERE Z_ENT IN (?) AND (filePath = ?)). After a false result
// the text may be half written and must be dropped.
bool CompileComparison(const ORVPredicate& predicate, const std::string& keyPath, const ORVManagedObjectModel& model,
                       const ORVEntityDescription& entity, std::string& sql, std::vector<Value>& values,
                       std::shared_ptr<Error>* error) {
  size_t dot = keyPath.find('.');
  std::string key = keyPath.substr(0, dot);
  std::string rest = dot == std::string::npos ? std::string() : keyPath.substr(dot + 1);
  if (rest.empty()) {
    std::string column;
    // "self" stands for the row number, also at the end of a longer path such as "file.self".
    if (key == "self") {
      column = "Z_PK";
    } else {
      bool found = false;
      for (const auto& attribute : model.allAttributes(entity)) {
        if (attribute.name != key) continue;
        // The column holds an archive of the value, and comparing its bytes would not compare the
        // value.
        if (attribute.type == ORVAttributeType::Transformable) {
          Fail(error, kInvalidRequestError, "transformable attribute " + key + " cannot be compared");
          return false;
        }
        found = true;
      }
      // A to-one relationship has a column with the target's row number, so it can be compared
      // like a number. A to-many one has no column here and counts as not found.
      for (const auto& relationship : model.allRelationships(entity)) {
        if (relationship.name == key && !relationship.toMany) found = true;
      }
      if (!found) {
        Fail(error, kInvalidRequestError, "keypath " + keyPath + " not found in entity " + entity.name);
        return false;
      }
      column = ORVQuotedIdentifier(key);
    }
    const Value& value = predicate.value();
    switch (predicate.op()) {
      case ORVPredicate::Operator::Equal:
      case ORVPredicate::Operator::NotEqual: {
        bool equal = predicate.op() == ORVPredicate::Operator::Equal;
        // In SQL "= NULL" is never true, so a test for absence needs its own operator and binds
        // nothing.
        if (value.isNull()) {
          sql += column + (equal ? " IS NULL" : " IS NOT NULL");
        } else {
          // IS NOT also accepts rows whose column is NULL, which "<>" would drop. ComparisonHolds
          // treats a missing value the same way for unsaved objects.
          sql += column + (equal ? " = ?" : " IS NOT ?");
          values.push_back(value);
        }
        return true;
      }
      case ORVPredicate::Operator::In: {
        if (!value.isArray()) {
          Fail(error, kInvalidRequestError, "IN needs a list of values");
          return false;
        }
        const auto& list = value.arrayValue();
        // No value can be in an empty list, so the condition is the constant 0, false for each
        // row.
        if (list.empty()) {
          sql += "0";
          return true;
        }
        sql += column + " IN (" + Placeholders(list.size()) + ")";
        values.insert(values.end(), list.begin(), list.end());
        return true;
      }
      default: {
        // Indexed by the operator's enum value: Less is 2 and GreaterOrEqual is 5. The first two
        // places belong to Equal and NotEqual, handled above, so reordering the enum would pick
        // the wrong text.
        static constexpr const char* kOperators[] = {"", "", " < ?", " <= ?", " > ?", " >= ?"};
        sql += column + kOperators[static_cast<int>(predicate.op())];
        values.push_back(value);
        return true;
      }
    }
  }
  for (const auto& relationship : model.allRelationships(entity)) {
    if (relationship.name != key) continue;
    const ORVEntityDescription* destination = model.entityNamed(relationship.destinationEntity);
    if (!destination) break;
    // An entity's rows lie in the table of its root entity, so the subquery reads that table and
    // narrows it by Z_ENT to the destination and its sub-entities.
    const ORVEntityDescription* root = model.rootEntity(*destination);
    auto names = model.entityAndSubentityNames(destination->name);
    std::string inner;
    std::vector<Value> innerValues;
    if (!CompileComparison(predicate, rest, model, *destination, inner, innerValues, error)) return false;
    // The entity names come first in the text, so they are bound first.
    for (const auto& name : names) values.emplace_back(name);
    values.insert(values.end(), innerValues.begin(), innerValues.end());
    std::string where = "Z_ENT IN (" + Placeholders(names.size()) + ") AND (" + inner + ")";
    // The link is stored on the other side: the destination's inverse column holds the row of this
    // object. The subquery collects those rows, so one matching destination is enough.
    if (relationship.toMany) {
      sql += "Z_PK IN (SELECT " + ORVQuotedIdentifier(relationship.inverseName) + " FROM " +
             ORVQuotedIdentifier(root->name) + " WHERE " + where + ")";
    } else {
      sql += ORVQuotedIdentifier(key) + " IN (SELECT Z_PK FROM " + ORVQuotedIdentifier(root->name) + " WHERE " + where +
             ")";
    }
    return true;
  }
  // Also reached when the relationship exists but its destination entity is not in the model.
  Fail(error, kInvalidRequestError, "keypath " + keyPath + " not found in entity " + entity.name);
  return false;
}

// Each node puts itself in parentheses, giving for example ((a) OR (b)). Without them an OR would
// escape the Z_ENT condition that the fetch puts in front with AND. The parts can be dereferenced
// because andPredicate and orPredicate drop null ones.
bool CompilePredicate(const ORVPredicate& predicate, const ORVManagedObjectModel& model,
                      const ORVEntityDescription& entity, std::string& sql, std::vector<Value>& values,
                      std::shared_ptr<Error>* error) {
  switch (predicate.kind()) {
    case ORVPredicate::Kind::Comparison:
      sql += "(";
      if (!CompileComparison(predicate, predicate.keyPath(), model, entity, sql, values, error)) return false;
      sql += ")";
      return true;
    case ORVPredicate::Kind::And:
    case ORVPredicate::Kind::Or: {
      sql += "(";
      bool first = true;
      for (const auto& part : predicate.parts()) {
        if (!first) sql += predicate.kind() == ORVPredicate::Kind::And ? " AND " : " OR ";
        first = false;
        if (!CompilePredicate(*part, model, entity, sql, values, error)) return false;
      }
      sql += ")";
      return true;
    }
  }
  return false;
}

int CompareValues(const Value& a, const Value& b) {
  // Numbers and dates share one scale, as date columns are stored as plain doubles; the integer 3
  // and the double 3.0 compare as equal.
  if ((a.isNumber() || a.isDate()) && (b.isNumber() || b.isDate())) {
    double x = a.isDate() ? a.dateValue() : a.doubleValue();
    double y = b.isDate() ? b.dateValue() : b.doubleValue();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.isString() && b.isString()) return a.stringValue().compare(b.stringValue());
  // Values that cannot be ordered, such as a text and a number, give 2, which in ComparisonHolds
  // satisfies NotEqual alone.
  return a == b ? 0 : 2;  // 2: not ordered
}

bool ComparisonHolds(ORVPredicate::Operator op, const Value& left, const Value& right) {
  // The fetch compiles the predicate before it matches anything in memory, so an In without a list
  // has already been refused there.
  if (op == ORVPredicate::Operator::In) {
    for (const auto& candidate : right.arrayValue()) {
      if (CompareValues(left, candidate) == 0) return true;
    }
    return false;
  }
  // With a null on either side only Equal and NotEqual can hold: null against "x" is NotEqual,
  // while Less or Greater are false, as in SQL.
  if (right.isNull() || left.isNull()) {
    bool same = left.isNull() && right.isNull();
    return op == ORVPredicate::Operator::Equal ? same : (op == ORVPredicate::Operator::NotEqual ? !same : false);
  }
  int order = CompareValues(left, right);
  switch (op) {
    case ORVPredicate::Operator::Equal:
      return order == 0;
    case ORVPredicate::Operator::NotEqual:
      return order != 0;
    case ORVPredicate::Operator::Less:
      return order == -1;
    case ORVPredicate::Operator::LessOrEqual:
      return order == -1 || order == 0;
    case ORVPredicate::Operator::Greater:
      return order == 1;
    case ORVPredicate::Operator::GreaterOrEqual:
      return order == 1 || order == 0;
    default:
      return false;
  }
}

// The counterpart of CompileComparison for objects without a row: it follows the path through the
// objects instead of through subqueries. A change to the meaning of an operator or key has to be
// made in both, or saved and unsaved objects would answer differently.
bool KeyPathHolds(const ORVManagedObject& object, const std::string& keyPath, const ORVPredicate& predicate,
                  const ORVManagedObjectModel& model) {
  size_t dot = keyPath.find('.');
  std::string key = keyPath.substr(0, dot);
  std::string rest = dot == std::string::npos ? std::string() : keyPath.substr(dot + 1);
  if (key == "self" && rest.empty()) {
    return ComparisonHolds(predicate.op(), Value(object.objectID().rowid), predicate.value());
  }
  for (const auto& relationship : model.allRelationships(object.entity())) {
    if (relationship.name != key) continue;
    if (relationship.toMany) {
      // One matching target is enough. Without targets the answer is false for each operator,
      // NotEqual included, just as IN over an empty subquery finds nothing.
      for (const auto& target : object.objectsForKey(key)) {
        if (!rest.empty() && KeyPathHolds(*target, rest, predicate, model)) return true;
      }
      return false;
    }
    auto target = object.objectForKey(key);
    if (rest.empty()) {
      Value row = target ? Value(target->objectID().rowid) : Value();
      return ComparisonHolds(predicate.op(), row, predicate.value());
    }
    // A path through a missing target does not hold, even for a test against null: an object
    // without a file does not meet "file.filePath" equal to null.
    return target && KeyPathHolds(*target, rest, predicate, model);
  }
  return ComparisonHolds(predicate.op(), object.valueForKey(key), predicate.value());
}

}  // namespace

// ---- context ----

std::shared_ptr<ORVManagedObjectContext> ORVManagedObjectContext::create(
    std::shared_ptr<const ORVManagedObjectModel> model, std::shared_ptr<platform::SQLiteDatabase> database) {
  // The model is required but the database is not. Without one, fetches find only unsaved objects
  // and save fails until attachStore supplies it.
  if (!model) return nullptr;
  return std::shared_ptr<ORVManagedObjectContext>(new ORVManagedObjectContext(std::move(model), std::move(database)));
}

ORVManagedObjectContext::ORVManagedObjectContext(std::shared_ptr<const ORVManagedObjectModel> model,
                                                 std::shared_ptr<platform::SQLiteDatabase> database)
    : model_(std::move(model)), database_(std::move(database)) {}

ORVManagedObjectContext::~ORVManagedObjectContext() = default;

std::shared_ptr<ORVManagedObject> ORVManagedObjectContext::makeObject(const ORVEntityDescription& entity) {
  // The entity may supply its own class; without a factory, or when it returns null, the plain
  // object class is used.
  std::shared_ptr<ORVManagedObject> object = entity.makeObject ? entity.makeObject() : nullptr;
  if (!object) object = std::make_shared<ORVManagedObject>();
  // A plain pointer into the model: the object does not keep the model alive and must not be used
  // after it is gone.
  object->entity_ = &entity;
  object->context_ = weak_from_this();
  return object;
}

std::shared_ptr<ORVManagedObject> ORVManagedObjectContext::insertNewObjectForEntityForName(
    const std::string& entityName) {
  const ORVEntityDescription* entity = model_->entityNamed(entityName);
  if (!entity) {
    platform::Log("Entity %s is not part of the model", entityName.c_str());
    return nullptr;
  }
  auto object = makeObject(*entity);
  // The list owns the object until the next save, so an insertion is not lost when the caller lets
  // go of it.
  inserted_.push_back(object);
  return object;
}

// A store can be attached once and not replaced, because row numbers held by objects mean
// something only in the store they came from. Objects inserted before stay in the list and are
// written by the next save.
bool ORVManagedObjectContext::attachStore(std::shared_ptr<platform::SQLiteDatabase> database) {
  if (database_ || !database) return false;
  database_ = std::move(database);
  return true;
}

// The mark is an earlier length of the list: with 5 insertions and a mark of 3, the objects at 3
// and 4 go. It stops fitting once an earlier insertion has left the list through deleteObject or a
// save.
void ORVManagedObjectContext::discardInsertionsFrom(size_t mark) {
  if (mark >= inserted_.size()) return;
  // Never saved: they go as if deleted before a save.
  for (size_t index = mark; index < inserted_.size(); ++index) inserted_[index]->deleted_ = true;
  inserted_.resize(mark);
}

void ORVManagedObjectContext::noteChanged(ORVManagedObject& object) {
  // The flag keeps an object from being listed twice, however many of its values change before the
  // save.
  if (object.changed_) return;
  object.changed_ = true;
  // An unsaved object is flagged but not listed, since its insertion writes the current values
  // anyway. The list holds a strong reference, so edits survive even if nobody else keeps the
  // object.
  if (object.rowid_ > 0) updated_.push_back(object.shared_from_this());
}

void ORVManagedObjectContext::deleteObject(const std::shared_ptr<ORVManagedObject>& object) {
  // Null, an object already deleted and an object of another context are ignored without a
  // message.
  if (!object || object->deleted_ || object->context_.lock().get() != this) return;
  object->deleted_ = true;
  if (object->rowid_ <= 0) {
    // It has no row to delete, so leaving the list of insertions is all that is needed.
    inserted_.erase(std::remove(inserted_.begin(), inserted_.end(), object), inserted_.end());
    return;
  }
  // The row stays until save. An earlier entry in the updated list may remain, as save skips
  // deleted objects there.
  deleted_.push_back(object);
}

void ORVManagedObjectContext::setDidSaveHandler(std::function<void(const ORVContextDidSaveInfo&)> handler) {
  didSaveHandler_ = std::move(handler);
}

// Only copies the report into the queue; no object is touched, so the mutex is all that a call
// from another thread needs.
void ORVManagedObjectContext::mergeChangesFromContextDidSave(const ORVContextDidSaveInfo& info) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  pendingMerges_.push_back(info);
}

void ORVManagedObjectContext::processPendingChanges() {
  std::vector<ORVContextDidSaveInfo> merges;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // The swap empties the queue under the lock, and the reloads below, which read the database,
    // run without it. Reports that arrive meanwhile wait for the next call.
    merges.swap(pendingMerges_);
  }
  for (const auto& info : merges) {
    for (const auto& id : info.deletedObjects) {
      auto found = registered_.find(id);
      if (found == registered_.end()) continue;
      // Someone may still hold the object, so it is marked as deleted; dropping the table entry
      // alone would not tell them.
      if (auto object = found->second.lock()) object->deleted_ = true;
      registered_.erase(found);
    }
    for (const auto& id : info.updatedObjects) {
      auto found = registered_.find(id);
      if (found == registered_.end()) continue;
      // An expired entry gives null here and is left for the sweep in registerRow.
      auto object = found->second.lock();
      // Unsaved changes of this context are kept; the save decides.
      if (object && !object->changed_ && !reloadObject(*object)) {
        // An unchanged object whose row can no longer be read is treated as deleted.
        object->deleted_ = true;
        registered_.erase(found);
      }
    }
  }
}

// Expects the columns Z_PK, Z_ENT, Z_OPT and then those of tableColumns in that order, as
// reloadObject and executeFetchRequest select them. A SELECT with another order would put values
// under the wrong names.
void ORVManagedObjectContext::loadRow(ORVManagedObject& object, platform::SQLiteStatement& row,
                                      const ORVEntityDescription& root) {
  object.rowid_ = row.columnInteger(0);
  object.opt_ = row.columnInteger(2);
  // NULL columns are skipped below, so without this clearing a value that became NULL in the store
  // would live on in the object.
  object.values_.clear();
  object.targetRows_.clear();
  object.targetObjects_.clear();
  auto attributes = model_->allAttributes(object.entity());
  auto relationships = model_->allRelationships(object.entity());
  auto columns = model_->tableColumns(root);
  for (size_t i = 0; i < columns.size(); ++i) {
    // Three fixed columns come first, so the model's column 0 is column 3 of the row.
    int column = static_cast<int>(i) + 3;
    if (row.columnIsNull(column)) continue;
    // A column that matches neither an attribute nor a to-one relationship of this object's entity
    // is passed over.
    for (const auto& attribute : attributes) {
      if (attribute.name != columns[i]) continue;
      switch (attribute.type) {
        case ORVAttributeType::Integer64:
          object.values_[attribute.name] = Value(row.columnInteger(column));
          break;
        case ORVAttributeType::Boolean:
          object.values_[attribute.name] = Value(row.columnInteger(column) != 0);
          break;
        case ORVAttributeType::Double:
          object.values_[attribute.name] = Value(row.columnDouble(column));
          break;
        case ORVAttributeType::Date:
          object.values_[attribute.name] = Value::date(row.columnDouble(column));
          break;
        case ORVAttributeType::String:
          object.values_[attribute.name] = Value(row.columnText(column));
          break;
        case ORVAttributeType::Transformable: {
          // A damaged archive reads as absent (the unarchiver logs why).
          Value decoded = platform::KeyedUnarchiver::unarchiveObjectWithData(row.columnBlob(column));
          if (!decoded.isNull()) object.values_[attribute.name] = std::move(decoded);
          break;
        }
      }
    }
    for (const auto& relationship : relationships) {
      if (!relationship.toMany && relationship.name == columns[i]) {
        object.targetRows_[relationship.name] = row.columnInteger(column);
      }
    }
  }
  object.changed_ = false;
}

// Gives each identity one object per context, so two fetches of a row share it. The entity is
// taken from the row, so a fetch for a parent entity yields objects of the sub-entity. The answer
// is null for an entity the model does not know and for an object deleted here but not yet saved.
std::shared_ptr<ORVManagedObject> ORVManagedObjectContext::registerRow(platform::SQLiteStatement& row,
                                                                       const ORVEntityDescription& root) {
  ORVManagedObjectID id{row.columnText(1), row.columnInteger(0)};
  const ORVEntityDescription* entity = model_->entityNamed(id.entityName);
  if (!entity) return nullptr;
  auto found = registered_.find(id);
  if (found != registered_.end()) {
    if (auto object = found->second.lock()) {
      if (object->deleted_) return nullptr;
      // Unsaved changes win over the row just read; only an unchanged object takes the new values.
      if (!object->changed_) loadRow(*object, row, root);
      return object;
    }
  }
  auto object = makeObject(*entity);
  loadRow(*object, row, root);
  // Also replaces an entry whose object has expired. The table holds weak references, so it keeps
  // no object alive.
  registered_[id] = object;
  // Objects nobody holds any more leave the table now and then.
  if (++registrationsSinceSweep_ >= 4096) {
    registrationsSinceSweep_ = 0;
    std::erase_if(registered_, [](const auto& entry) { return entry.second.expired(); });
  }
  return object;
}

// False covers a missing database, a failed query and a missing row alike; the object is left
// untouched in each of these cases.
bool ORVManagedObjectContext::reloadObject(ORVManagedObject& object) {
  if (!database_) return false;
  const ORVEntityDescription* root = model_->rootEntity(object.entity());
  std::string sql = "SELECT Z_PK, Z_ENT, Z_OPT";
  for (const auto& column : model_->tableColumns(*root)) sql += ", " + ORVQuotedIdentifier(column);
  sql += " FROM " + ORVQuotedIdentifier(root->name) + " WHERE Z_PK = ?";
  auto statement = database_->prepare(sql);
  if (!statement || !statement->bind(1, Value(object.rowid_)) || !statement->step()) return false;
  loadRow(object, *statement, *root);
  return true;
}

std::vector<std::shared_ptr<ORVManagedObject>> ORVManagedObjectContext::executeFetchRequest(
    const ORVFetchRequest& request, std::shared_ptr<Error>* error) {
  // Waiting merges go first, so the rows read below are not followed by a reload from an older
  // report.
  processPendingChanges();
  const ORVEntityDescription* entity = model_->entityNamed(request.entityName);
  if (!entity) {
    Fail(error, kInvalidRequestError, "entity " + request.entityName + " is not part of the model");
    return {};
  }
  const ORVEntityDescription* root = model_->rootEntity(*entity);
  // Entities of one family share a table, so the Z_ENT filter is needed even when sub-entities are
  // left out.
  auto names = request.includesSubentities ? model_->entityAndSubentityNames(entity->name)
                                           : std::vector<std::string>{entity->name};
  std::string sql = "SELECT Z_PK, Z_ENT, Z_OPT";
  for (const auto& column : model_->tableColumns(*root)) sql += ", " + ORVQuotedIdentifier(column);
  sql += " FROM " + ORVQuotedIdentifier(root->name) + " WHERE Z_ENT IN (" + Placeholders(names.size()) + ")";
  // Values are bound by position, so they are gathered in the order of their marks: entity names,
  // then the predicate's values, then the limit.
  std::vector<Value> values = NameValues(names);
  if (request.predicate) {
    sql += " AND ";
    // An empty list comes back both for a failure and for no match; the error alone tells them
    // apart.
    if (!CompilePredicate(*request.predicate, *model_, *entity, sql, values, error)) return {};
  }
  std::string order;
  for (const auto& sort : request.sortDescriptors) {
    const auto attributes = model_->allAttributes(*entity);
    bool known = std::any_of(attributes.begin(), attributes.end(),
                             [&](const ORVAttributeDescription& a) { return a.name == sort.key; });
    // A column name cannot be bound as a value and goes into the text, so it has to be an
    // attribute known to the model.
    if (!known) {
      Fail(error, kInvalidRequestError, "sort key " + sort.key + " not found in entity " + entity->name);
      return {};
    }
    order +=
        (order.empty() ? " ORDER BY " : ", ") + ORVQuotedIdentifier(sort.key) + (sort.ascending ? " ASC" : " DESC");
  }
  // The row number comes last and settles ties, so equal keys come back in the same order each
  // time. Sorting by title gives ORDER BY title ASC, Z_PK.
  sql += order.empty() ? " ORDER BY Z_PK" : order + ", Z_PK";
  if (request.fetchLimit > 0) {
    sql += " LIMIT ?";
    values.emplace_back(request.fetchLimit);
  }

  std::vector<std::shared_ptr<ORVManagedObject>> results;
  // The predicate and the sort keys are checked above even without a database, so a bad request
  // fails in either case.
  if (database_) {
    auto statement = database_->prepare(sql, error);
    if (!statement) return {};
    if (!statement->bindAll(values)) {
      if (error) *error = statement->error();
      return {};
    }
    while (statement->step()) {
      if (auto object = registerRow(*statement, *root)) results.push_back(std::move(object));
    }
    // step() returns false at the end and on an error; done() tells which. After an error the rows
    // read so far are thrown away.
    if (!statement->done()) {
      if (error) *error = statement->error();
      return {};
    }
  }
  // Unsaved objects follow the stored ones in the order of their insertion, whatever the sort
  // keys. They only fill what the limit leaves: with a limit of 10 and 8 stored results, at most 2
  // are added.
  for (const auto& object : inserted_) {
    if (request.fetchLimit > 0 && static_cast<int64_t>(results.size()) >= request.fetchLimit) break;
    if (std::find(names.begin(), names.end(), object->entityName()) == names.end()) continue;
    if (matchesInMemory(*object, request.predicate.get())) results.push_back(object);
  }
  return results;
}

// No predicate matches each object. An And stops at the first part that fails and an Or at the
// first that holds.
bool ORVManagedObjectContext::matchesInMemory(const ORVManagedObject& object, const ORVPredicate* predicate) const {
  if (!predicate) return true;
  switch (predicate->kind()) {
    case ORVPredicate::Kind::Comparison:
      return KeyPathHolds(object, predicate->keyPath(), *predicate, *model_);
    case ORVPredicate::Kind::And:
      for (const auto& part : predicate->parts()) {
        if (!matchesInMemory(object, part.get())) return false;
      }
      return true;
    case ORVPredicate::Kind::Or:
      for (const auto& part : predicate->parts()) {
        if (matchesInMemory(object, part.get())) return true;
      }
      return false;
  }
  return false;
}

int64_t ORVManagedObjectContext::countForFetchRequest(const ORVFetchRequest& request, std::shared_ptr<Error>* error) {
  std::shared_ptr<Error> failure;
  // Runs the whole fetch, so unsaved objects count, the fetch limit caps the result and the rows
  // found are loaded as objects.
  auto results = executeFetchRequest(request, &failure);
  if (failure) {
    if (error) *error = failure;
    // Zero is a valid count, so a failure needs a value of its own.
    return platform::kNSNotFound;
  }
  return static_cast<int64_t>(results.size());
}

std::shared_ptr<ORVManagedObject> ORVManagedObjectContext::objectForRow(const std::string& entityName, int64_t rowid) {
  const ORVEntityDescription* entity = model_->entityNamed(entityName);
  if (!entity || rowid <= 0) return nullptr;
  // A relationship column stores only the row, and the object there may belong to a sub-entity, so
  // each possible name is tried. A held object is returned without a query, and one deleted here
  // gives null without asking the store.
  for (const auto& name : model_->entityAndSubentityNames(entityName)) {
    auto found = registered_.find({name, rowid});
    if (found == registered_.end()) continue;
    if (auto object = found->second.lock()) return object->deleted_ ? nullptr : object;
  }
  ORVFetchRequest request = ORVFetchRequest::fetchRequestWithEntityName(entityName);
  request.predicate = ORVPredicate::equal("self", Value(rowid));
  auto results = executeFetchRequest(request);
  return results.empty() ? nullptr : results.front();
}

std::shared_ptr<ORVManagedObject> ORVManagedObjectContext::existingObjectWithID(const ORVManagedObjectID& objectID) {
  processPendingChanges();
  if (objectID.isTemporaryID()) return nullptr;
  auto found = registered_.find(objectID);
  if (found != registered_.end()) {
    auto object = found->second.lock();
    if (object && !object->deleted_) return object;
  }
  // Not held here: the store decides whether it still exists.
  auto object = objectForRow(objectID.entityName, objectID.rowid);
  // objectForRow may find a sub-entity's object at that row; an identity has to match the entity
  // exactly, so that one is refused.
  return object && object->entityName() == objectID.entityName ? object : nullptr;
}

std::shared_ptr<ORVManagedObject> ORVManagedObjectContext::objectWithURI(const std::string& uri) {
  ORVManagedObjectID id = ORVManagedObjectID::fromURIRepresentation(uri);
  // Text that is not an identity, or that names an entity the model does not have, gives null
  // without a query.
  if (id.entityName.empty() || !model_->entityNamed(id.entityName)) return nullptr;
  return existingObjectWithID(id);
}

std::vector<std::shared_ptr<ORVManagedObject>> ORVManagedObjectContext::objectsPointingTo(
    const ORVManagedObject& destination, const ORVRelationshipDescription& relationship) {
  std::vector<std::shared_ptr<ORVManagedObject>> results;
  if (destination.rowid_ > 0) {
    ORVFetchRequest request = ORVFetchRequest::fetchRequestWithEntityName(relationship.destinationEntity);
    // The query tests the stored column and also matches unsaved objects in memory, so each result
    // is checked again below.
    request.predicate = ORVPredicate::equal(relationship.inverseName, Value(destination.rowid_));
    for (auto& object : executeFetchRequest(request)) {
      // A changed inverse in this context wins over the stored one.
      auto held = object->targetObjects_.find(relationship.inverseName);
      // The object now points at another, unsaved target although its stored row still names this
      // one.
      if (held != object->targetObjects_.end() && held->second.get() != &destination) continue;
      auto row = object->targetRows_.find(relationship.inverseName);
      // With no pointer held, the object's current row number decides; a relationship cleared or
      // moved since the last save drops out here.
      if (held == object->targetObjects_.end() &&
          (row == object->targetRows_.end() || row->second != destination.rowid_))
        continue;
      results.push_back(std::move(object));
    }
  } else {
    // A destination without a row cannot be named by a column, so the link is the pointer an
    // inserted object holds to it.
    auto names = model_->entityAndSubentityNames(relationship.destinationEntity);
    for (const auto& object : inserted_) {
      if (std::find(names.begin(), names.end(), object->entityName()) == names.end()) continue;
      auto held = object->targetObjects_.find(relationship.inverseName);
      if (held != object->targetObjects_.end() && held->second.get() == &destination) results.push_back(object);
    }
  }
  return results;
}

// Gives one value per column in the order of tableColumns, which both the INSERT and the UPDATE
// rely on. A failure returns an empty list, but so does a table without model columns, so callers
// check the error instead of the size.
std::vector<Value> ORVManagedObjectContext::rowValues(const ORVManagedObject& object, const ORVEntityDescription& root,
                                                      std::shared_ptr<Error>* error) {
  std::vector<Value> values;
  auto attributes = model_->allAttributes(object.entity());
  auto relationships = model_->allRelationships(object.entity());
  for (const auto& column : model_->tableColumns(root)) {
    // Stays null when the value is unset or the column belongs to another entity of the table.
    Value value;
    for (const auto& attribute : attributes) {
      if (attribute.name != column) continue;
      value = object.valueForKey(column);
      // Archives and plain doubles are the stored forms that loadRow turns back into values and
      // dates; the two have to change together.
      if (attribute.type == ORVAttributeType::Transformable && !value.isNull()) {
        value = Value(platform::KeyedArchiver::archivedDataWithRootObject(value));
      } else if (attribute.type == ORVAttributeType::Date && value.isDate()) {
        value = Value(value.dateValue());
      }
    }
    for (const auto& relationship : relationships) {
      if (relationship.toMany || relationship.name != column) continue;
      auto held = object.targetObjects_.find(column);
      if (held != object.targetObjects_.end()) {
        // A reference to a deleted target is written as null.
        if (held->second->deleted_) continue;
        // insertObject writes targets before the object itself, and save does its insertions
        // before its updates, so a held target normally has its row by now.
        if (held->second->rowid_ <= 0) {
          Fail(error, kInvalidRequestError, "relationship " + column + " points at an object that is not saved");
          return {};
        }
        value = Value(held->second->rowid_);
      } else if (auto row = object.targetRows_.find(column); row != object.targetRows_.end()) {
        value = Value(row->second);
      }
    }
    values.push_back(std::move(value));
  }
  return values;
}

bool ORVManagedObjectContext::insertObject(ORVManagedObject& object, std::set<ORVManagedObject*>& inProgress,
                                           std::shared_ptr<Error>* error) {
  // An object written earlier as the target of another comes up again in save's loop and is done
  // already.
  if (object.rowid_ > 0 || object.deleted_) return true;
  // If A points at B and B at A, writing A starts B, which comes back to A while A still has no
  // row. Neither can go first, so the save fails instead of recursing without end.
  if (!inProgress.insert(&object).second) {
    Fail(error, kInvalidRequestError, "objects point at each other before either is saved");
    return false;
  }
  // Objects this one points at are written first, so their rows exist.
  for (const auto& [name, target] : object.targetObjects_) {
    if (target->rowid_ <= 0 && !target->deleted_ && !insertObject(*target, inProgress, error)) return false;
  }
  const ORVEntityDescription* root = model_->rootEntity(object.entity());
  auto columns = model_->tableColumns(*root);
  std::string sql = "INSERT INTO " + ORVQuotedIdentifier(root->name) + " (Z_ENT, Z_OPT";
  for (const auto& column : columns) sql += ", " + ORVQuotedIdentifier(column);
  // Two columns give (?, 1, ?, ?) and none give (?, 1). The fixed 1 is the first row version,
  // matched by opt_ below.
  sql += ") VALUES (?, 1" + std::string(columns.empty() ? "" : ", ") + Placeholders(columns.size()) + ")";
  std::shared_ptr<Error> failure;
  std::vector<Value> values = rowValues(object, *root, &failure);
  if (failure) {
    if (error) *error = failure;
    return false;
  }
  // The entity name belongs to the first mark, ahead of the column values.
  values.insert(values.begin(), Value(object.entityName()));
  if (!database_->execute(sql, values, error)) return false;
  // Set before the commit, so objects written later in the same save can refer to this row; save
  // resets it if the transaction fails.
  object.rowid_ = database_->lastInsertRowId();
  object.opt_ = 1;
  return true;
}

bool ORVManagedObjectContext::updateObject(ORVManagedObject& object, std::shared_ptr<Error>* error) {
  const ORVEntityDescription* root = model_->rootEntity(object.entity());
  std::string sql = "UPDATE " + ORVQuotedIdentifier(root->name) + " SET Z_OPT = Z_OPT + 1";
  // Writes all columns, not just the changed ones, so under a policy that skips the version check
  // the whole row is replaced.
  for (const auto& column : model_->tableColumns(*root)) sql += ", " + ORVQuotedIdentifier(column) + " = ?";
  sql += " WHERE Z_PK = ?";
  std::shared_ptr<Error> failure;
  std::vector<Value> values = rowValues(object, *root, &failure);
  if (failure) {
    if (error) *error = failure;
    return false;
  }
  values.emplace_back(object.rowid_);
  // The update applies only to the version this object was read at. If it was read at 3 and
  // another writer has raised the row to 4, the condition matches nothing and no change is
  // counted.
  if (mergePolicy_ == ORVMergePolicy::Error) {
    sql += " AND Z_OPT = ?";
    values.emplace_back(object.opt_);
  }
  if (!database_->execute(sql, values, error)) return false;
  if (database_->changes() == 0 && mergePolicy_ == ORVMergePolicy::Error) {
    Fail(error, kORVManagedObjectMergeError,
         "Could not merge changes: " + object.objectID().URIRepresentation() + " was changed or removed meanwhile");
    return false;
  }
  return true;
}

// Only collects identities, so that save can report and mark the children that go along with a
// deleted row. It runs before the DELETE, while the child rows can still be found by their
// reference.
void ORVManagedObjectContext::collectCascadedDeletions(const ORVEntityDescription& root, int64_t rowid,
                                                       std::set<ORVManagedObjectID>& out) {
  for (const auto& entity : model_->entities()) {
    for (const auto& relationship : entity.relationships) {
      // The rule is declared on the child's to-one relationship, so all entities are searched for
      // those that point at the deleted object's family.
      if (relationship.toMany || relationship.onDestinationDelete != ORVDeleteRule::Cascade) continue;
      const ORVEntityDescription* destination = model_->entityNamed(relationship.destinationEntity);
      // Row numbers belong to the root's table, so roots are compared; both pointers come from the
      // same model, which makes comparing addresses enough.
      if (!destination || model_->rootEntity(*destination) != &root) continue;
      const ORVEntityDescription* childRoot = model_->rootEntity(entity);
      auto names = model_->entityAndSubentityNames(entity.name);
      std::vector<Value> values = NameValues(names);
      values.emplace_back(rowid);
      auto statement =
          database_->prepare("SELECT Z_PK, Z_ENT FROM " + ORVQuotedIdentifier(childRoot->name) + " WHERE Z_ENT IN (" +
                             Placeholders(names.size()) + ") AND " + ORVQuotedIdentifier(relationship.name) + " = ?");
      if (!statement || !statement->bindAll(values)) continue;
      std::vector<ORVManagedObjectID> children;
      while (statement->step()) children.push_back({statement->columnText(1), statement->columnInteger(0)});
      for (const auto& child : children) {
        // Recursing only for identities not seen before ends the walk when objects refer to each
        // other in a circle.
        if (out.insert(child).second) collectCascadedDeletions(*childRoot, child.rowid, out);
      }
    }
  }
}

bool ORVManagedObjectContext::save(std::shared_ptr<Error>* error) {
  // Merges come first, so objects that another context deleted are already marked and their
  // updates are skipped below.
  processPendingChanges();
  if (!database_) {
    Fail(error, kORVPersistentStoreMissingError, "This context has no persistent store to save to.");
    return false;
  }
  if (!database_->beginTransaction(error)) return false;
  ORVContextDidSaveInfo info;
  // Every inserted object is unsaved when the save starts; a failure puts
  // them all back to their temporary identity.
  auto fail = [&]() {
    database_->rollbackTransaction();
    for (const auto& object : inserted_) object->rowid_ = 0;
    return false;
  };
  std::set<ORVManagedObject*> inProgress;
  // New rows are written before the updates, because a changed object may point at an object
  // inserted in this same save.
  for (const auto& object : inserted_) {
    if (!insertObject(*object, inProgress, error)) return fail();
  }
  // Version and flag in memory are left alone until the commit has succeeded, so after a rollback
  // these objects are still listed with their changes.
  for (const auto& object : updated_) {
    if (!object->changed_ || object->deleted_) continue;
    if (!updateObject(*object, error)) return fail();
  }
  std::set<ORVManagedObjectID> removed;
  for (const auto& object : deleted_) {
    const ORVEntityDescription* root = model_->rootEntity(object->entity());
    // The object itself goes in before its children are collected, so a circle back to it ends
    // there.
    removed.insert(object->objectID());
    collectCascadedDeletions(*root, object->rowid_, removed);
    // A row that is already gone matches nothing, which is not an error.
    if (!database_->execute("DELETE FROM " + ORVQuotedIdentifier(root->name) + " WHERE Z_PK = ?",
                            {Value(object->rowid_)}, error)) {
      return fail();
    }
  }
  if (!database_->commitTransaction(error)) return fail();

  // The rows are final from here on, and what follows only brings the objects in memory up to
  // date. Registering the new objects makes later fetches return these same ones.
  for (const auto& object : inserted_) {
    info.insertedObjects.insert(object->objectID());
    registered_[object->objectID()] = object;
    object->changed_ = false;
    // Saved targets have rows now, so pointers turn into row numbers and the strong references are
    // let go. A deleted target leaves neither, and the relationship reads as null.
    for (const auto& [name, target] : object->targetObjects_) {
      if (!target->deleted_) object->targetRows_[name] = target->rowid_;
    }
    object->targetObjects_.clear();
  }
  for (const auto& object : updated_) {
    if (!object->changed_ || object->deleted_) continue;
    info.updatedObjects.insert(object->objectID());
    object->changed_ = false;
    // Follows the Z_OPT + 1 of the UPDATE. Without it the next save of this object would fail its
    // own version check under the Error policy.
    object->opt_ += 1;
    for (const auto& [name, target] : object->targetObjects_) {
      if (!target->deleted_) object->targetRows_[name] = target->rowid_;
    }
    object->targetObjects_.clear();
  }
  // Covers the cascaded children too, so those still held here are marked as deleted along with
  // the object that was removed.
  for (const auto& id : removed) {
    info.deletedObjects.insert(id);
    auto found = registered_.find(id);
    if (found == registered_.end()) continue;
    if (auto object = found->second.lock()) object->deleted_ = true;
    registered_.erase(found);
  }
  // The lists are emptied before the handler runs, so a fetch or save made from it does not meet
  // these objects as unsaved again.
  inserted_.clear();
  updated_.clear();
  deleted_.clear();
  if (didSaveHandler_) didSaveHandler_(info);
  return true;
}
