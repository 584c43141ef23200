#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"

// Conversions between numbers, bytes and their text forms, and the duration
// and size texts shown to users. Texts are UTF-8; where a conversion works on
// characters it works on UTF-16 code units, as stored files expect.
class ORVConversionUtility {
 public:
  static std::shared_ptr<ORVConversionUtility> conversionUtility();

  // The decimal digits of the text, in order, as one number (signs and every
  // other character are dropped, so the result is never negative; it stops
  // growing at the largest signed 64-bit value).
  int64_t decimalValueForText(const std::string& text) const;

  static std::string stringToHex(const std::string& text);
  static std::string stringFromHex(const std::string& text);
  // Binary digits of a hexadecimal text, leading zero digits dropped; nil for
  // a character that is not a hexadecimal digit.
  static std::optional<std::string> hexToBinary(const std::string& text);
  static std::string validHexCharacters();
  // nil for a character other than 0 and 1, and for a 1 beyond the 64th
  // digit from the end (the value would not fit in 64 bits).
  static std::optional<uint64_t> binaryToNumber(const std::string& text);
  static std::optional<uint64_t> binaryToNumber(const std::optional<std::string>& text);
  // The bytes as one big-endian unsigned number; nil when it needs more than
  // 64 bits.
  static std::optional<uint64_t> dataToNumber(const platform::Data& data);
  static std::string dataToString(const platform::Data& data);
  static std::string textFromAsciiData(const platform::Data& data);
  static std::string textFromAsciiHexString(const std::string& text);
  static std::string stringToAscii(const std::string& text);
  static std::string numberToBinary(int64_t number, int32_t minimumLength);
  static std::string numberToBinary(int64_t number);
  static std::string secondsToHoursMinutesSeconds(double seconds);
  static double rawSizeToMB(int64_t rawSize);
  static double rawSizeToGB(int64_t rawSize);
  // Seconds since the reference date, moved forward by the local time zone's
  // offset so that reading it as GMT shows the local wall-clock time.
  static double currentDateConvertedToLocalTimezone();
  static std::string fileSizeDescriptionFromRawSize(int64_t rawSize);
};
