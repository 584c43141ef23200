/*
 * Passes log lines on to the platform log and builds connection errors, which carry the connection
 * domain, the caller's code and the text as their localized description.
 */
#include "platform/ipc/ipc_log.h"

#include "platform/foundation/log.h"
#include "platform/ipc/connection.h"

namespace platform::ipc::detail {

void LogLine(const std::string& line) { platform::Log(line); }

void SetError(std::shared_ptr<platform::Error>* error, int64_t code, const std::string& text) {
  platform::SetError(error, platform::Error::errorWithDomain(
                                std::string(kConnectionErrorDomain), code,
                                platform::Dictionary{{platform::kLocalizedDescriptionKey, platform::Value(text)}}));
}

}  // namespace platform::ipc::detail
