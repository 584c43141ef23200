#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

// Plain binary property lists (no keyed archive): dictionaries, arrays,
// strings, integers, reals, booleans, data and dates.

// What a reader or writer accepts beyond the defaults.
struct PropertyListOptions {
  // Plain property lists have no null. When set, null is written as the
  // UID 0 and a UID 0 reads back as null; any other UID is still refused.
  bool nullAsUID = false;
  // Containers nest at most this deep below the top value.
  size_t maximumDepth = 512;
  // Reading only: at most this many values (dictionary keys included) once
  // a value stored once and used in several places is counted each time.
  uint64_t maximumValues = uint64_t{1} << 22;
  // Reading only: at most this many bytes of parsed nodes, counted the same
  // way; 0 allows 64 MB or 64 times the input, whichever is more.
  uint64_t maximumExpandedBytes = 0;
};

// True when `value` and everything inside it is one of those kinds.
bool IsPropertyListValue(const Value& value);

// The binary property list of `value`; empty when the value holds a kind a
// property list cannot carry (null unless `nullAsUID`, URL, object) or nests
// deeper than `maximumDepth`.
Data BinaryPropertyListWithValue(const Value& value);
Data BinaryPropertyListWithValue(const Value& value, const PropertyListOptions& options);

// Reads a binary property list. Damaged or oversized input answers null and
// sets `reason` when given.
Value ValueWithBinaryPropertyList(const Data& data, std::string* reason = nullptr);
Value ValueWithBinaryPropertyList(const Data& data, const PropertyListOptions& options, std::string* reason = nullptr);

}  // namespace platform
