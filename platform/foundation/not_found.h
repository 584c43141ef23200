// The largest signed 64-bit value: "not found" for indexes and the stored
// marker of every absent location, track number, timecode or setting.
#pragma once

#include <cstdint>
#include <limits>

namespace platform {

inline constexpr int64_t kNSNotFound = std::numeric_limits<int64_t>::max();

}  // namespace platform
