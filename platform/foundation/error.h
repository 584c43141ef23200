#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

// User-info keys with the platform's meaning.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char* kFilePathErrorKey = "NSFilePath";

// Domains used by the platform layer itself.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

// An error: a domain text, a code and a user-info dictionary. Held by
// std::shared_ptr where an error may be absent (nullptr is "no error"), and
// archived as the platform's error class.
class Error : public Archivable {
 public:
  Error() = default;
  Error(std::string domain, int64_t code, Dictionary userInfo = {})
      : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

  static std::shared_ptr<Error> errorWithDomain(std::string domain, int64_t code, Dictionary userInfo = {}) {
    return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
  }
  // An error in the POSIX domain for errno value `code`, with its text as
  // the description.
  static std::shared_ptr<Error> posixError(int code, const std::string& path = {});

  const std::string& domain() const noexcept { return domain_; }
  int64_t code() const noexcept { return code_; }
  const Dictionary& userInfo() const noexcept { return userInfo_; }

  // The user-info description when there is one, else
  // "The operation couldn’t be completed. (<domain> error <code>.)".
  std::string localizedDescription() const;
  std::string localizedFailureReason() const;

  std::vector<std::string> archiveClassNames() const override { return {"NSError", "NSObject"}; }
  bool isEqual(const Archivable& other) const override;

 private:
  std::string domain_;
  int64_t code_ = 0;
  Dictionary userInfo_;
};

// Stores `error` into `*out` when `out` is not null; the C++ form of an
// error out-parameter.
inline void SetError(std::shared_ptr<Error>* out, std::shared_ptr<Error> error) {
  if (out != nullptr) *out = std::move(error);
}

}  // namespace platform
