#pragma once

// libplist helpers shared by the property-list, keyed-archive and settings
// code of this folder. Not for use outside platform/foundation.

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

namespace platform::plist_detail {

struct NodeFree {
  void operator()(plist_t node) const noexcept {
    if (node != nullptr) plist_free(node);
  }
};
// Owns a root node.
using Node = std::unique_ptr<void, NodeFree>;

// Archives and settings files beyond this size are refused unread.
inline constexpr size_t kMaximumPropertyListBytes = 256u << 20;

// An integer node. libplist keeps every integer as 64 bits and writes the
// 16-byte form only for nodes it parsed that way, so values from 2^63 on
// are made through that route to keep them unsigned in the file.
plist_t NewSignedInteger(int64_t value);
plist_t NewUnsignedInteger(uint64_t value);

// Reads an integer node: a value that fits int64 answers Integer, a 16-byte
// unsigned value at or above 2^63 answers UnsignedInteger.
Value IntegerNodeValue(plist_t node);

plist_t NewString(const std::string& text);
plist_t NewData(const Data& data);

// The items of an array node, in order. libplist finds the n-th item of a
// parsed array by walking from the first, so arrays are read this way.
std::vector<plist_t> ArrayItems(plist_t array);

std::string StringOf(plist_t node);  // "" unless a string node
Data DataOf(plist_t node);           // empty unless a data node

// How deep containers may nest below the top object unless a reader asks
// for less.
inline constexpr size_t kMaximumPropertyListDepth = 512;

// Checks the structure of binary plist bytes before libplist sees them.
// Containers nest at most `maximumDepth` below the top object and the tree
// holds at most `maximumValues` values (dictionary keys included) once each
// shared object is counted every time it is used.
bool IsSoundBinaryPropertyList(const uint8_t* bytes, size_t length, size_t maximumDepth = kMaximumPropertyListDepth,
                               uint64_t maximumValues = UINT64_MAX);

// Parses binary plist bytes; nullptr when damaged or too large.
Node Parse(const uint8_t* bytes, size_t length, size_t maximumDepth = kMaximumPropertyListDepth,
           uint64_t maximumValues = UINT64_MAX);
Data ToBinary(plist_t root);

}  // namespace platform::plist_detail
