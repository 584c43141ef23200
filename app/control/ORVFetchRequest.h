#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

// A condition on objects. Key paths ("file.filePath",
// "sourceFiles.file.representiveFormat") are checked against the model when
// the request runs; values are always bound to the query, never written
// into its text.
class ORVPredicate {
 public:
  enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, In };
  enum class Kind { Comparison, And, Or };

  // "keyPath op value". Equal/NotEqual with null test for absence; In takes
  // an array value. Across a to-many relationship the condition holds when
  // any destination object meets it.
  static std::shared_ptr<ORVPredicate> compare(std::string keyPath, Operator op, platform::Value value);
  static std::shared_ptr<ORVPredicate> equal(std::string keyPath, platform::Value value) {
    return compare(std::move(keyPath), Operator::Equal, std::move(value));
  }
  // nullptr parts are left out; nullptr when none is left.
  static std::shared_ptr<ORVPredicate> andPredicate(std::vector<std::shared_ptr<ORVPredicate>> parts);
  static std::shared_ptr<ORVPredicate> orPredicate(std::vector<std::shared_ptr<ORVPredicate>> parts);

  Kind kind() const noexcept { return kind_; }
  const std::string& keyPath() const noexcept { return keyPath_; }
  Operator op() const noexcept { return op_; }
  const platform::Value& value() const noexcept { return value_; }
  const std::vector<std::shared_ptr<ORVPredicate>>& parts() const noexcept { return parts_; }

 private:
  Kind kind_ = Kind::Comparison;
  std::string keyPath_;
  Operator op_ = Operator::Equal;
  platform::Value value_;
  std::vector<std::shared_ptr<ORVPredicate>> parts_;
};

struct ORVSortDescriptor {
  std::string key;  // an attribute of the entity
  bool ascending = true;
};

// Which objects of one entity (and its sub-entities) to fetch.
struct ORVFetchRequest {
  std::string entityName;
  std::shared_ptr<ORVPredicate> predicate;
  std::vector<ORVSortDescriptor> sortDescriptors;
  int64_t fetchLimit = 0;  // 0: no limit
  bool includesSubentities = true;

  static ORVFetchRequest fetchRequestWithEntityName(std::string name) {
    ORVFetchRequest request;
    request.entityName = std::move(name);
    return request;
  }
};
