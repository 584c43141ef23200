#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/control/ORVManagedObjectModel.h"
#include "platform/foundation/value.h"

class ORVManagedObjectContext;

// The identity of a stored object: its entity and its row. Objects not yet
// saved have row 0 (a temporary identity).
struct ORVManagedObjectID {
  std::string entityName;
  int64_t rowid = 0;

  bool isTemporaryID() const noexcept { return rowid <= 0; }
  // "entity/rowid", e.g. "CT5File/12"; "" for a temporary identity.
  std::string URIRepresentation() const;
  // The identity named by such a text; an invalid identity (empty entity)
  // for anything else.
  static ORVManagedObjectID fromURIRepresentation(const std::string& uri);

  friend bool operator==(const ORVManagedObjectID&, const ORVManagedObjectID&) = default;
  friend auto operator<=>(const ORVManagedObjectID&, const ORVManagedObjectID&) = default;
};

// One object of an entity, living in one context (and so on one thread).
// Attributes are values; to-one relationships are objects; to-many
// relationships are answered from the inverse side.
class ORVManagedObject : public std::enable_shared_from_this<ORVManagedObject> {
 public:
  virtual ~ORVManagedObject() = default;

  const ORVEntityDescription& entity() const { return *entity_; }
  const std::string& entityName() const { return entity_->name; }
  ORVManagedObjectID objectID() const { return {entity_->name, rowid_}; }
  std::shared_ptr<ORVManagedObjectContext> managedObjectContext() const { return context_.lock(); }
  bool isDeleted() const noexcept { return deleted_; }

  // Attribute values; null when unset or not an attribute of the entity.
  platform::Value valueForKey(const std::string& key) const;
  // False (nothing changes) for a key that is not an attribute.
  bool setValueForKey(platform::Value value, const std::string& key);

  // To-one relationships.
  std::shared_ptr<ORVManagedObject> objectForKey(const std::string& relationship) const;
  bool setObjectForKey(const std::shared_ptr<ORVManagedObject>& object, const std::string& relationship);
  // To-many relationships: every object of the destination whose inverse
  // points here, saved or not, in the store's order.
  std::vector<std::shared_ptr<ORVManagedObject>> objectsForKey(const std::string& relationship) const;

 private:
  friend class ORVManagedObjectContext;
  void markChanged();

  const ORVEntityDescription* entity_ = nullptr;
  std::weak_ptr<ORVManagedObjectContext> context_;
  int64_t rowid_ = 0;
  int64_t opt_ = 0;  // row version read, for conflict detection
  bool deleted_ = false;
  bool changed_ = false;
  std::map<std::string, platform::Value> values_;
  // To-one targets: the row when saved, the object while it is held.
  std::map<std::string, int64_t> targetRows_;
  std::map<std::string, std::shared_ptr<ORVManagedObject>> targetObjects_;
};

// The objects of the list that are of class T, in their order.
template <class T>
std::vector<std::shared_ptr<T>> ORVObjectsOfClass(const std::vector<std::shared_ptr<ORVManagedObject>>& objects) {
  std::vector<std::shared_ptr<T>> typed;
  for (const auto& object : objects) {
    if (auto cast = std::dynamic_pointer_cast<T>(object)) typed.push_back(std::move(cast));
  }
  return typed;
}
