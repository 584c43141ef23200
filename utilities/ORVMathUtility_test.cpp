/*
 * Checks the integer helpers against tables of inputs and expected answers, including zero and the
 * top of the 64-bit range, where roots and shifts could lose exactness.
 */
#include "utilities/ORVMathUtility.h"

#include <gtest/gtest.h>

namespace {

// number is two to the power exponent, except that an exponent of 64 pairs with 0, as 2^64 does
// not fit.
struct PowerCase {
  uint64_t n;
  uint64_t exponent;
  uint64_t number;
};

TEST(ORVMathUtility, PowersOfTwoRoundUpInclusively) {
  const PowerCase cases[] = {
      {0, 0, 1},
      {1, 0, 1},
      {2, 1, 2},
      {3, 2, 4},
      {4, 2, 4},
      {5, 3, 8},
      {1000, 10, 1024},
      {(uint64_t{1} << 40) + 1, 41, uint64_t{1} << 41},
      {uint64_t{1} << 63, 63, uint64_t{1} << 63},
      // Above 2^63 no 64-bit power of two is reachable.
      {(uint64_t{1} << 63) + 1, 64, 0},
      {UINT64_MAX, 64, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ORVMathUtility::nearestInclusiveBaseTwoPowerForInteger(c.n), c.exponent) << c.n;
    EXPECT_EQ(ORVMathUtility::nearestInclusiveBaseTwoNumberForInteger(c.n), c.number) << c.n;
  }
}

TEST(ORVMathUtility, PowerOfTwoTest) {
  EXPECT_FALSE(ORVMathUtility::integerIsPowerOfTwo(0));
  EXPECT_TRUE(ORVMathUtility::integerIsPowerOfTwo(1));
  EXPECT_TRUE(ORVMathUtility::integerIsPowerOfTwo(uint64_t{1} << 63));
  EXPECT_FALSE(ORVMathUtility::integerIsPowerOfTwo(6));
  EXPECT_FALSE(ORVMathUtility::integerIsPowerOfTwo(UINT64_MAX));
}

TEST(ORVMathUtility, CubesAndSquares) {
  struct Case {
    uint64_t n;
    bool cube;
    bool square;
  };
  // The uint64_t on the first factor makes the whole product 64-bit; 4294967295 squared is the
  // largest square that fits.
  const Case cases[] = {
      {0, false, true},
      {1, true, true},
      {8, true, false},
      {9, false, true},
      {27, true, false},
      {4913, true, false},
      {35937, true, false},
      {65 * 65 * 65, true, false},
      // Large values stay exact: 2642245^3 is just below 2^64.
      {uint64_t{2642245} * 2642245 * 2642245, true, false},
      {uint64_t{2642245} * 2642245 * 2642245 - 1, false, false},
      {uint64_t{4294967295} * 4294967295, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ORVMathUtility::integerIsPerfectCube(c.n), c.cube) << c.n;
    EXPECT_EQ(ORVMathUtility::integerIsPerfectSquare(c.n), c.square) << c.n;
  }
  // The root is rounded, not truncated: 26 has a root of about 2.96 and gives 3, so the result
  // cubed can exceed the input.
  EXPECT_EQ(ORVMathUtility::cubeRootOfInteger(9), 2u);
  EXPECT_EQ(ORVMathUtility::cubeRootOfInteger(26), 3u);
  EXPECT_EQ(ORVMathUtility::cubeRootOfInteger(0), 0u);
}

}  // namespace
