/*
 * Builds errors from errno values and turns an error into text, preferring what its user info says
 * over a sentence made from domain and code.
 */
#include "platform/foundation/error.h"

#include <cstring>

namespace platform {

std::shared_ptr<Error> Error::posixError(int code, const std::string& path) {
  Dictionary info;
  info.set(kLocalizedDescriptionKey, std::string(std::strerror(code)));
  if (!path.empty()) info.set(kFilePathErrorKey, path);
  return errorWithDomain(kPOSIXErrorDomain, code, std::move(info));
}

std::string Error::localizedDescription() const {
  const Value* description = userInfo_.find(kLocalizedDescriptionKey);
  // A description that is not a string counts as absent, so the generic sentence is used.
  if (description != nullptr && description->isString()) return description->stringValue();
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::localizedFailureReason() const { return userInfo_.stringForKey(kLocalizedFailureReasonErrorKey); }

bool Error::isEqual(const Archivable& other) const {
  const auto* error = dynamic_cast<const Error*>(&other);
  // User info counts too: the same errno for two paths gives unequal errors.
  return error != nullptr && error->domain_ == domain_ && error->code_ == code_ && error->userInfo_ == userInfo_;
}

}  // namespace platform
