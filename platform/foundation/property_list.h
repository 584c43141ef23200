#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace platform {

// Plain binary property lists (no keyed archive): dictionaries, arrays,
// strings, integers, reals, booleans, data and dates.

// True when `value` and everything inside it is one of those kinds.
bool IsPropertyListValue(const Value& value);

// The binary property list of `value`; empty when the value holds a kind a
// property list cannot carry (null, URL, object).
Data BinaryPropertyListWithValue(const Value& value);

// Reads a binary property list. Damaged or oversized input answers null and
// sets `reason` when given.
Value ValueWithBinaryPropertyList(const Data& data, std::string* reason = nullptr);

}  // namespace platform
