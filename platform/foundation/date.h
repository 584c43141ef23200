#pragma once

#include <string>

namespace platform {

// Dates are seconds since the reference date, 2001-01-01 00:00:00 UTC.
using TimeInterval = double;

// Seconds between the Unix epoch and the reference date.
inline constexpr TimeInterval kTimeIntervalBetween1970AndReferenceDate = 978307200.0;

// The current time as seconds since the reference date.
TimeInterval TimeIntervalSinceReferenceDate();

constexpr TimeInterval DateFromUnixTime(double unixSeconds) noexcept {
  return unixSeconds - kTimeIntervalBetween1970AndReferenceDate;
}
constexpr double UnixTimeFromDate(TimeInterval date) noexcept {
  return date + kTimeIntervalBetween1970AndReferenceDate;
}

// The seconds since the reference date as "%f" prints them (six decimals),
// the text that identifiers and folder names carry ("taskId-%f").
std::string ReferenceSecondsText(TimeInterval date);

// Shorthand for ReferenceSecondsText(TimeIntervalSinceReferenceDate()).
std::string CurrentReferenceSecondsText();

// "2001-01-01 00:00:00 +0000": the date in UTC, whole seconds.
std::string DateDescription(TimeInterval date);

}  // namespace platform
