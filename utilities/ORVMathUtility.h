#pragma once

#include <cstdint>

// Small integer questions about table sizes: powers of two and perfect cubes.
class ORVMathUtility {
 public:
  // The smallest exponent e with 2^e >= n; 0 for 0 and 1. Above 2^63 no
  // power of two fits in 64 bits, and the answer is 64.
  static uint64_t nearestInclusiveBaseTwoPowerForInteger(uint64_t n) noexcept;
  // n when it is a power of two, else the next power of two; 1 for 0.
  // Above 2^63 there is no such power in 64 bits and the answer is 0.
  static uint64_t nearestInclusiveBaseTwoNumberForInteger(uint64_t n) noexcept;
  static bool integerIsPowerOfTwo(uint64_t n) noexcept;
  // 0 is a perfect square but not a perfect cube.
  static bool integerIsPerfectSquare(uint64_t n) noexcept;
  static bool integerIsPerfectCube(uint64_t n) noexcept;
  // The real cube root rounded to the nearest integer, halves away from zero.
  static uint64_t cubeRootOfInteger(uint64_t n) noexcept;
};
