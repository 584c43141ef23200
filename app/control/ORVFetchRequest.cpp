/*
 * Builds predicate trees: a comparison is a leaf with key path, operator and value, and the and/or
 * nodes hold the parts left once null ones are dropped. Nothing is checked here, so a bad key path
 * shows up only when a request runs.
 */
#include "app/control/ORVFetchRequest.h"

std::shared_ptr<ORVPredicate> ORVPredicate::compare(std::string keyPath, Operator op, platform::Value value) {
  auto predicate = std::make_shared<ORVPredicate>();
  predicate->kind_ = Kind::Comparison;
  predicate->keyPath_ = std::move(keyPath);
  predicate->op_ = op;
  predicate->value_ = std::move(value);
  return predicate;
}

namespace {

// `into` is the parts list of `predicate` itself, which this free function could not reach, so
// filling it fills the result. A single remaining part still gets its compound node.
std::shared_ptr<ORVPredicate> Compound(ORVPredicate::Kind kind, std::vector<std::shared_ptr<ORVPredicate>> parts,
                                       std::shared_ptr<ORVPredicate> predicate,
                                       std::vector<std::shared_ptr<ORVPredicate>>& into) {
  for (auto& part : parts) {
    if (part) into.push_back(std::move(part));
  }
  if (into.empty()) return nullptr;
  (void)kind;
  return predicate;
}

}  // namespace

std::shared_ptr<ORVPredicate> ORVPredicate::andPredicate(std::vector<std::shared_ptr<ORVPredicate>> parts) {
  auto predicate = std::make_shared<ORVPredicate>();
  predicate->kind_ = Kind::And;
  return Compound(Kind::And, std::move(parts), predicate, predicate->parts_);
}

std::shared_ptr<ORVPredicate> ORVPredicate::orPredicate(std::vector<std::shared_ptr<ORVPredicate>> parts) {
  auto predicate = std::make_shared<ORVPredicate>();
  predicate->kind_ = Kind::Or;
  return Compound(Kind::Or, std::move(parts), predicate, predicate->parts_);
}
