// What the communication manager's files share: the "no process" value as
// it travels, and the reading of the entries' texts.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace ct5_communication {

// "No process": the largest signed 64-bit value, as it travels.
inline constexpr uint64_t kNoProcessId = std::numeric_limits<int64_t>::max();

inline std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

inline std::optional<std::string> StringFor(const platform::Dictionary& dictionary, const char* key) {
  const auto* value = dictionary.find(key);
  if (!value || !value->isString()) return std::nullopt;
  return value->stringValue();
}

}  // namespace ct5_communication
