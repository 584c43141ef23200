#pragma once

#include <cstdint>

namespace platform {

// Sizes, points and rectangles in doubles, as the platform's graphics types.
struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  Point origin;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Range {
  uint64_t location = 0;
  uint64_t length = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

constexpr Size SizeMake(double width, double height) noexcept { return {width, height}; }
constexpr Point PointMake(double x, double y) noexcept { return {x, y}; }
constexpr Rect RectMake(double x, double y, double width, double height) noexcept {
  return {{x, y}, {width, height}};
}
constexpr Range RangeMake(uint64_t location, uint64_t length) noexcept { return {location, length}; }

}  // namespace platform
