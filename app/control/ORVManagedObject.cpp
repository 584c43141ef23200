/*
 * Turns object identities into text and back, and carries out an object's reads and writes of
 * attributes and relationships. Writes are checked against the context's model and end in
 * markChanged, which reports the object to its context for the next save. To-many relationships
 * are not stored here but asked of the context.
 */
#include "app/control/ORVManagedObject.h"

#include <algorithm>
#include <charconv>

#include "app/control/ORVManagedObjectContext.h"

std::string ORVManagedObjectID::URIRepresentation() const {
  if (entityName.empty() || rowid <= 0) return {};
  return entityName + "/" + std::to_string(rowid);
}

ORVManagedObjectID ORVManagedObjectID::fromURIRepresentation(const std::string& uri) {
  size_t slash = uri.rfind('/');
  // For "CT5File/12" the slash is at 7; "/12" and "CT5File/" lack a part and give the invalid
  // identity.
  if (slash == std::string::npos || slash == 0 || slash + 1 >= uri.size()) return {};
  std::string entity = uri.substr(0, slash);
  if (entity.find('/') != std::string::npos) return {};
  int64_t row = 0;
  const char* begin = uri.data() + slash + 1;
  const char* end = uri.data() + uri.size();
  auto [last, status] = std::from_chars(begin, end, row);
  // The number must use up the whole rest: "CT5File/12x" stops at the x and is refused, as are 0
  // and a number too large for 64 bits.
  if (status != std::errc() || last != end || row <= 0) return {};
  return {entity, row};
}

platform::Value ORVManagedObject::valueForKey(const std::string& key) const {
  auto found = values_.find(key);
  return found == values_.end() ? platform::Value() : found->second;
}

bool ORVManagedObject::setValueForKey(platform::Value value, const std::string& key) {
  auto context = context_.lock();
  if (!context || deleted_) return false;
  bool known = false;
  // Relationship names are not attributes, so they are refused here and have to go through
  // setObjectForKey.
  for (const auto& attribute : context->model()->allAttributes(*entity_)) {
    if (attribute.name == key) known = true;
  }
  if (!known) return false;
  values_[key] = std::move(value);
  markChanged();
  return true;
}

std::shared_ptr<ORVManagedObject> ORVManagedObject::objectForKey(const std::string& relationship) const {
  auto held = targetObjects_.find(relationship);
  // A pointer is held only for a target that had no row when it was set; it comes before the row
  // number and needs no context.
  if (held != targetObjects_.end()) return held->second->isDeleted() ? nullptr : held->second;
  auto row = targetRows_.find(relationship);
  auto context = context_.lock();
  if (row == targetRows_.end() || row->second <= 0 || !context) return nullptr;
  for (const auto& description : context->model()->allRelationships(*entity_)) {
    if (description.name == relationship && !description.toMany) {
      return context->objectForRow(description.destinationEntity, row->second);
    }
  }
  return nullptr;
}

bool ORVManagedObject::setObjectForKey(const std::shared_ptr<ORVManagedObject>& object,
                                       const std::string& relationship) {
  auto context = context_.lock();
  if (!context || deleted_) return false;
  for (const auto& description : context->model()->allRelationships(*entity_)) {
    if (description.name != relationship || description.toMany) continue;
    if (object) {
      // An object of another context is refused, since each object belongs to one context.
      if (object->managedObjectContext() != context) return false;
      auto names = context->model()->entityAndSubentityNames(description.destinationEntity);
      if (std::find(names.begin(), names.end(), object->entityName()) == names.end()) return false;
    }
    // Both entries go first, so at most one of the maps names the target; a null object simply
    // leaves both empty.
    targetObjects_.erase(relationship);
    targetRows_.erase(relationship);
    if (object) {
      if (object->rowid_ > 0) {
        targetRows_[relationship] = object->rowid_;
      } else {
        // An unsaved target has no row number to store yet, so the pointer is kept until a save
        // turns it into one.
        targetObjects_[relationship] = object;
      }
    }
    markChanged();
    return true;
  }
  return false;
}

std::vector<std::shared_ptr<ORVManagedObject>> ORVManagedObject::objectsForKey(const std::string& relationship) const {
  auto context = context_.lock();
  if (!context) return {};
  for (const auto& description : context->model()->allRelationships(*entity_)) {
    if (description.name == relationship && description.toMany) {
      return context->objectsPointingTo(*this, description);
    }
  }
  return {};
}

void ORVManagedObject::markChanged() {
  if (auto context = context_.lock()) context->noteChanged(*this);
}
