/*
 * Pins the number, byte and text conversions to exact expected results. Some tests walk a table of
 * cases through one assertion and print the input on failure, since the assertion alone would not
 * show which row broke; the others state one expectation per line. No test leaves state behind for
 * another, so they can run in any order.
 */
#include "utilities/ORVConversionUtility.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ORVConversionUtility, HexToBinaryDropsLeadingZerosAndRejectsNonHex) {
  struct Case {
    const char* text;
    std::optional<std::string> binary;
  };
  // Only whole zero digits at the front are dropped; each kept digit still gives four bits. So
  // "00A1" becomes 1010 0001, while "10" becomes 0001 0000. A text of zeros alone ends up empty,
  // not nil.
  const Case cases[] = {
      {"", ""},
      {"0", ""},
      {"000", ""},
      {"00A1", "10100001"},
      {"10", "00010000"},
      {"fF", "11111111"},
      {"0x10", std::nullopt},
      {"1g", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ORVConversionUtility::hexToBinary(c.text), c.binary) << c.text;
  }
}

TEST(ORVConversionUtility, BinaryToNumberStaysWithin64Bits) {
  struct Case {
    std::string text;
    std::optional<uint64_t> number;
  };
  // The limit is on the value, not on the text length: 64 ones is the largest number that fits. An
  // empty text counts as 0.
  const Case cases[] = {
      {"", 0},
      {"0101", 5},
      {"2", std::nullopt},
      {"10a", std::nullopt},
      {std::string(64, '1'), UINT64_MAX},
      {"1" + std::string(63, '0'), uint64_t{1} << 63},
      // Leading zeros beyond 64 digits change nothing.
      {std::string(80, '0') + "11", 3},
      // A 1 in the 65th digit does not fit.
      {"1" + std::string(64, '0'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ORVConversionUtility::binaryToNumber(c.text), c.number) << c.text;
  }
}

TEST(ORVConversionUtility, BytesAsBigEndianNumbersAndHexText) {
  EXPECT_EQ(ORVConversionUtility::dataToNumber(Bytes{0, 0, 1, 0}), 256u);
  EXPECT_EQ(ORVConversionUtility::dataToNumber(Bytes{}), 0u);
  EXPECT_EQ(ORVConversionUtility::dataToNumber(Bytes{0, 0}), 0u);
  // The upper four bytes 0x61A8 are 25000 and the lower four 0x03E9 are 1001.
  EXPECT_EQ(ORVConversionUtility::dataToNumber(Bytes{0x00, 0x00, 0x61, 0xA8, 0x00, 0x00, 0x03, 0xE9}),
            (uint64_t{25000} << 32) | 1001);
  EXPECT_EQ(ORVConversionUtility::dataToNumber(Bytes(8, 0xFF)), UINT64_MAX);
  // Nine bytes still fit because the first is zero; with a 1 there, as in the next case, the value
  // is 2^64 and the result is nil.
  EXPECT_EQ(ORVConversionUtility::dataToNumber(Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}), 0x0102030405060708u);
  EXPECT_EQ(ORVConversionUtility::dataToNumber(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}), std::nullopt);
  EXPECT_EQ(ORVConversionUtility::dataToString(Bytes{0x0A, 0xFF}), "0aff");
  EXPECT_EQ(ORVConversionUtility::textFromAsciiData(Bytes{'S', 'o', 'n', 'y'}), "Sony");
}

TEST(ORVConversionUtility, CharacterCodeTexts) {
  // Codes are not padded to two digits: the newline gives a single "a", so such a text cannot be
  // split back into pairs.
  EXPECT_EQ(ORVConversionUtility::stringToHex("AZ\n"), "415aa");
  EXPECT_EQ(ORVConversionUtility::stringToHex("\xC3\xA9"), "e9");  // é is one code unit
  EXPECT_EQ(ORVConversionUtility::stringToAscii("AB"), "6566");
  EXPECT_EQ(ORVConversionUtility::stringToAscii("\xF0\x9F\x98\x80"), "5535756832");  // surrogate pair
  EXPECT_EQ(ORVConversionUtility::stringFromHex("414243"), "ABC");
  EXPECT_EQ(ORVConversionUtility::stringFromHex("4142x"), "AB");  // odd character ignored
  EXPECT_EQ(ORVConversionUtility::stringFromHex("4g"), "\x04");   // strtol stops at g
  // An odd length returns the text unchanged. In the last case below, the pairs 00 and 4x add
  // nothing, whereas stringFromHex keeps the part strtol could read.
  EXPECT_EQ(ORVConversionUtility::textFromAsciiHexString("414"), "414");
  EXPECT_EQ(ORVConversionUtility::textFromAsciiHexString("4142"), "AB");
  EXPECT_EQ(ORVConversionUtility::textFromAsciiHexString("41004x42"), "AB");
}

TEST(ORVConversionUtility, NumberToBinaryPadsToMinimumLength) {
  struct Case {
    int64_t number;
    int32_t minimum;
    const char* text;
  };
  // The minimum pads but does not cut: 9 with a minimum of 1 stays 1001. A negative number gives
  // padding alone.
  const Case cases[] = {
      {0, 4, "0000"}, {9, 4, "1001"}, {9, 1, "1001"},
      {1, 4, "0001"}, {0, 1, "0"},    {5, 1, "101"},
      {-3, 2, "00"},  {0, 0, ""},     {INT64_MAX, 1, "111111111111111111111111111111111111111111111111111111111111111"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ORVConversionUtility::numberToBinary(c.number, c.minimum), c.text) << c.number;
  }
  EXPECT_EQ(ORVConversionUtility::numberToBinary(6), "110");
}

TEST(ORVConversionUtility, DurationTexts) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 3725.25 splits into 1 hour, 2 minutes and 5.25 seconds; hours and minutes get two digits,
  // seconds do not. The split comes before rounding, so 59.999 shows as 60.00. Negative durations
  // stay in plain seconds.
  const Case cases[] = {
      {5.5, "5.50"},        {65, "01:5.00"},   {3725.25, "01:02:5.25"}, {36000, "10:00:0.00"},
      {3600, "01:00:0.00"}, {59.999, "60.00"}, {119.999, "01:60.00"},   {-3, "-3.00"},
      {-3700, "-3700.00"},  {0, "0.00"},       {std::nan(""), "0.00"},  {3599.5, "59:59.50"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ORVConversionUtility::secondsToHoursMinutesSeconds(c.seconds), c.text) << c.seconds;
  }
}

TEST(ORVConversionUtility, DecimalValueKeepsDigitsOnly) {
  const auto utility = ORVConversionUtility::conversionUtility();
  EXPECT_EQ(utility->decimalValueForText("12:34"), 1234);
  EXPECT_EQ(utility->decimalValueForText("-5 frames"), 5);
  EXPECT_EQ(utility->decimalValueForText("none"), 0);
  // Thirty nines exceed 64 bits and must stop at the maximum instead of wrapping.
  EXPECT_EQ(utility->decimalValueForText(std::string(30, '9')), INT64_MAX);
}

TEST(ORVConversionUtility, SizesInDecimalUnits) {
  // Units step by 1000; with steps of 1024 this would be about 2.38.
  EXPECT_DOUBLE_EQ(ORVConversionUtility::rawSizeToMB(2500000), 2.5);
  EXPECT_DOUBLE_EQ(ORVConversionUtility::rawSizeToGB(2500000000), 2.5);
  EXPECT_EQ(ORVConversionUtility::fileSizeDescriptionFromRawSize(1500), "1.50 KB");
}

}  // namespace
