#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// One console line on standard error:
//   "2026-12-21 16:46:37.123 Vardelune[4242:4243] message"
// (local time, process name, process and thread id). Messages are passed
// through as given; a trailing newline is not doubled.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const std::string& message);

namespace detail {

// A program may link a log sink: a function that takes each message (without
// the time and process prefix) instead of standard error and answers whether
// it took it. The test programs link one (testing/seams/log_capture.h); the
// shipped programs link none, so there the reference is null.
bool LogSinkTakes(const std::string& message) __attribute__((weak));

}  // namespace detail

}  // namespace platform
