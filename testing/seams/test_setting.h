// Settings that tests give the tests' builds of the services (the programs
// of testing/programs), through their environment. Each variable is named
// VARDELUNE_TEST_*, read once when the program starts and ignored, with a
// log line, unless it holds a number within its bounds: a stray value never
// leaves a service with an interval nobody meant. The shipped programs read
// none of them.
#pragma once

#include <optional>

namespace platform {

// The interval of the services' parent watch, in seconds (0.01 to 60). While
// it is set, each service also logs one "Parent watch pass" line per pass,
// so a test can count passes instead of timing them.
inline constexpr const char* kParentWatchSecondsTestSetting = "VARDELUNE_TEST_PARENT_WATCH_SECONDS";
inline constexpr double kMinimumTestIntervalSeconds = 0.01;
inline constexpr double kMaximumTestIntervalSeconds = 60;

// The value of the variable in seconds; nullopt when it is unset, or (with a
// log line) not a plain decimal number within [minimum, maximum].
std::optional<double> TestSecondsSetting(const char* variable, double minimum = kMinimumTestIntervalSeconds,
                                         double maximum = kMaximumTestIntervalSeconds);

}  // namespace platform
