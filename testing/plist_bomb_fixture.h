#pragma once

// Test fixture: hostile binary property lists built by hand.

#include <cstddef>
#include <cstdint>

#include "platform/foundation/value.h"

namespace platform::testing {

// About `bytes` long: one array whose entries all refer to a second array
// whose entries all refer to one integer. Every reference is a copy once
// parsed, so an 8 KB file expands to 16 million values.
inline Data TwoLevelReferenceBomb(size_t bytes) {
  const size_t entries = bytes > 120 ? (bytes - 53) / 2 : 32;
  Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  uint64_t offsets[3];
  for (uint8_t level = 0; level < 2; ++level) {
    offsets[level] = out.size();
    out.insert(out.end(), {0xAF, 0x11, static_cast<uint8_t>(entries >> 8), static_cast<uint8_t>(entries)});
    out.insert(out.end(), entries, static_cast<uint8_t>(level + 1));
  }
  offsets[2] = out.size();
  out.insert(out.end(), {0x10, 7});
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) {
    for (int shift = 16; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(offset >> shift));
  }
  out.insert(out.end(), 6, 0);
  out.insert(out.end(), {3, 1});  // 3-byte offsets, 1-byte references
  for (uint64_t value : {uint64_t{3}, uint64_t{0}, table}) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
  }
  return out;
}

}  // namespace platform::testing
