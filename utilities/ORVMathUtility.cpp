/*
 * Answers integer questions with bit operations and long double roots; a rounded root only
 * proposes a candidate, and multiplying it back in 64-bit arithmetic decides.
 */
#include "utilities/ORVMathUtility.h"

#include <bit>
#include <cmath>

uint64_t ORVMathUtility::nearestInclusiveBaseTwoPowerForInteger(uint64_t n) noexcept {
  if (n <= 1) {
    return 0;
  }
  // Exact integer form of "first e whose 2^e is not below n".
  return 64 - static_cast<uint64_t>(std::countl_zero(n - 1));
}

uint64_t ORVMathUtility::nearestInclusiveBaseTwoNumberForInteger(uint64_t n) noexcept {
  if (integerIsPowerOfTwo(n)) {
    return n;
  }
  const uint64_t exponent = nearestInclusiveBaseTwoPowerForInteger(n);
  // Shifting by 64 would be undefined, so that exponent is caught first.
  return exponent >= 64 ? 0 : (uint64_t{1} << exponent);
}

// n & (~n + 1) isolates the lowest set bit: 6 gives 2, so it fails; zero needs its own check.
bool ORVMathUtility::integerIsPowerOfTwo(uint64_t n) noexcept { return n != 0 && n == (n & (~n + 1)); }

bool ORVMathUtility::integerIsPerfectSquare(uint64_t n) noexcept {
  // long double holds every 64-bit integer exactly on x86-64.
  const long double root = std::roundl(std::sqrt(static_cast<long double>(n)));
  const uint64_t r = static_cast<uint64_t>(root);
  return r * r == n;
}

bool ORVMathUtility::integerIsPerfectCube(uint64_t n) noexcept {
  // Zero would otherwise pass, as 0 * 0 * 0 equals it.
  if (n == 0) {
    return false;
  }
  const uint64_t r = cubeRootOfInteger(n);
  return r * r * r == n;
}

uint64_t ORVMathUtility::cubeRootOfInteger(uint64_t n) noexcept {
  return static_cast<uint64_t>(std::roundl(std::cbrt(static_cast<long double>(n))));
}
