// Sizes, points and rectangles of the platform's drawing space, in doubles,
// and ranges of indexes.
#pragma once

#include <cstdint>

namespace platform {

struct Size {
  double width = 0;
  double height = 0;
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  Point origin;
  Size size;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

constexpr Size SizeMake(double width, double height) { return {width, height}; }
constexpr Point PointMake(double x, double y) { return {x, y}; }
constexpr Rect RectMake(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }

// Whether `outer` contains `inner` entirely; an empty inner rectangle is
// contained nowhere.
constexpr bool RectContainsRect(const Rect& outer, const Rect& inner) {
  return inner.size.width > 0 && inner.size.height > 0 && inner.origin.x >= outer.origin.x &&
         inner.origin.y >= outer.origin.y && inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

}  // namespace platform

namespace platform {

struct Range {
  uint64_t location = 0;
  uint64_t length = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

constexpr Range RangeMake(uint64_t location, uint64_t length) noexcept { return {location, length}; }

}  // namespace platform
