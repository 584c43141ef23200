/*
 * Reads the system clock to the microsecond, shifts it to the reference date, and prints such
 * dates as decimal seconds or as UTC text.
 */
#include "platform/foundation/date.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

TimeInterval TimeIntervalSinceReferenceDate() {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch());
  return DateFromUnixTime(static_cast<double>(sinceEpoch.count()) / 1e6);
}

std::string ReferenceSecondsText(TimeInterval date) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", date);
  return text;
}

std::string CurrentReferenceSecondsText() { return ReferenceSecondsText(TimeIntervalSinceReferenceDate()); }

std::string DateDescription(TimeInterval date) {
  // Floor, not truncation, keeps times before 1970 in their own second: Unix time -0.5 becomes -1,
  // which prints as 23:59:59.
  const double unixSeconds = std::floor(UnixTimeFromDate(date));
  // Tested before the cast, which is undefined for NaN and for values time_t cannot hold.
  if (!std::isfinite(unixSeconds) || std::fabs(unixSeconds) > 1e15) return "(invalid date)";
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return "(invalid date)";
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

}  // namespace platform
