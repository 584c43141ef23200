#pragma once

#include <cstdint>

// Sizes, points and rectangles are the drawing space's own types (one
// definition for the whole system); ranges are added here.
#include "platform/graphics/geometry.h"

namespace platform {

struct Range {
  uint64_t location = 0;
  uint64_t length = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

constexpr Range RangeMake(uint64_t location, uint64_t length) noexcept { return {location, length}; }

}  // namespace platform
