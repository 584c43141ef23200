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

// Texts travel through libplist as UTF-8, which cuts a text short at the
// first byte that is not UTF-8 (a file name written on another system). A
// text that is not UTF-8 is carried losslessly: each such byte b becomes the
// private character U+F700+b, and a private character of U+F700…U+F7FF that
// the text itself holds is preceded by U+F700. Every UTF-8 text without
// those characters is carried as it is.
std::string PlistTextOf(const std::string& text);
std::string TextOfPlistText(const std::string& carried);

// A string node of the text (carried as above).
plist_t NewString(const std::string& text);
plist_t NewData(const Data& data);

// The items of an array node, in order. libplist finds the n-th item of a
// parsed array by walking from the first, so arrays are read this way.
std::vector<plist_t> ArrayItems(plist_t array);

// A date node holding exactly `seconds` since the reference date, any
// double included. libplist's own date calls pass whole 32-bit seconds and
// a separate fraction, which moves negative fractional dates and dates
// outside 1933–2069; the node is made from its binary form instead.
plist_t NewDate(double seconds);
// The exact seconds of a date node (0 unless a date node).
double DateOf(plist_t node);

std::string StringOf(plist_t node);  // "" unless a string node; the text it carries
Data DataOf(plist_t node);           // empty unless a data node

// How deep containers may nest below the top object unless a reader asks
// for less.
inline constexpr size_t kMaximumPropertyListDepth = 512;

// libplist builds every reference to a shared object as a copy of its own,
// at about this many bytes per value (measured: 96 for an integer, 128 for
// a short string, 117 per value of a small dictionary) plus the text and
// data bytes it holds.
inline constexpr uint64_t kEstimatedBytesPerValue = 128;
// What reading may cost unless a reader asks for more: 64 MB, or 64 times
// the input when that is more, so a small hostile file cannot make the
// parser build a large tree while a large honest one still reads.
inline constexpr uint64_t kDefaultMaximumExpandedBytes = uint64_t{64} << 20;
inline constexpr uint64_t kExpandedBytesPerInputByte = 64;
uint64_t DefaultMaximumExpandedBytes(size_t length);
// Values a document may hold unless a reader asks for more.
inline constexpr uint64_t kDefaultMaximumValues = uint64_t{1} << 22;

// Checks the structure of binary plist bytes before libplist sees them.
// Containers nest at most `maximumDepth` below the top object, and once
// each shared object is counted every time it is used the tree holds at
// most `maximumValues` values (dictionary keys included) and would take at
// most `maximumExpandedBytes` in libplist's nodes (0: the default for the
// input's length).
bool IsSoundBinaryPropertyList(const uint8_t* bytes, size_t length, size_t maximumDepth = kMaximumPropertyListDepth,
                               uint64_t maximumValues = kDefaultMaximumValues, uint64_t maximumExpandedBytes = 0);

// Parses binary plist bytes; nullptr when damaged or too large.
Node Parse(const uint8_t* bytes, size_t length, size_t maximumDepth = kMaximumPropertyListDepth,
           uint64_t maximumValues = kDefaultMaximumValues, uint64_t maximumExpandedBytes = 0);
Data ToBinary(plist_t root);

}  // namespace platform::plist_detail
