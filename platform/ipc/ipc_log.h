#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/error.h"

namespace platform::ipc::detail {

// One console line about connection trouble.
void LogLine(const std::string& line);

// Fills `error` (when given) with the connection domain, `code` and `text`.
void SetError(std::shared_ptr<platform::Error>* error, int64_t code, const std::string& text);

}  // namespace platform::ipc::detail
