/*
 * Reads one environment variable and accepts it only after a strict check of its characters and
 * then its range; a rejected value is logged.
 */
#include "testing/seams/test_setting.h"

#include <cstdlib>
#include <cstring>

#include "platform/foundation/log.h"

namespace platform {

std::optional<double> TestSecondsSetting(const char* variable, double minimum, double maximum) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  // Digits with at most one point: no sign, exponent, hexadecimal, "inf" or unit.
  const size_t length = std::strlen(text);
  // For "5s" strspn counts 1 of 2 characters, so it fails. Equal first and last points mean at
  // most one point, or none.
  const bool plain = length > 0 && length < 16 && std::strspn(text, "0123456789.") == length &&
                     std::strchr(text, '.') == std::strrchr(text, '.') && std::strcmp(text, ".") != 0;
  const double seconds = plain ? std::strtod(text, nullptr) : 0;
  if (!plain || seconds < minimum || seconds > maximum) {
    Log("Test setting %s=\"%s\" is not a number of seconds from %g to %g; ignored", variable, text, minimum, maximum);
    return std::nullopt;
  }
  return seconds;
}

}  // namespace platform
