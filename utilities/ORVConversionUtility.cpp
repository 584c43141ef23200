/*
 * Converts between text, hexadecimal, binary digits, numbers and raw bytes, and words durations
 * and file sizes. The number conversions are chained: bytes become hexadecimal text, then binary
 * digits, then a 64-bit value, and an empty optional passes through the chain when a step meets a
 * character it can't read. Text is taken as UTF-8 and broken into UTF-16 units where character
 * codes are needed. The methods here keep no state in the object.
 */
#include "utilities/ORVConversionUtility.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/foundation/date.h"
#include "utilities/ORVFileSystemUtility.h"

namespace {

// UTF-16 code units of a UTF-8 text; a malformed sequence gives U+FFFD.
std::vector<uint16_t> Utf16Units(const std::string& text) {
  std::vector<uint16_t> units;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    // These defaults describe a malformed byte: one replacement character, one byte consumed.
    uint32_t code = 0xFFFD;
    size_t length = 1;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead < 0xF5) {
      // Leads C0, C1 and those from F5 up never reach this point, as they can't begin valid UTF-8.
      // The mask in the next line keeps the payload bits of the lead: 1F, 0F or 07 for two, three
      // or four bytes.
      length = lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4);
      uint32_t value = lead & (0x3F >> (length - 1));
      bool valid = i + length <= size;
      for (size_t k = 1; valid && k < length; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) {
          valid = false;
        } else {
          value = (value << 6) | (bytes[i + k] & 0x3F);
        }
      }
      // Indexed by sequence length. A value below its entry was written with more bytes than it
      // needs, such as E0 80 80 for 0, and is refused, as are surrogates.
      const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
      if (valid && value >= smallest[length] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
        code = value;
      } else {
        // Moves on by one byte only, so that a valid character after a broken sequence isn't
        // swallowed: E2 82 41 gives two replacement characters and then "A".
        length = 1;
      }
    }
    if (code >= 0x10000) {
      // Splits the code into a surrogate pair: U+1F600 leaves F600, which gives D83D and DE00.
      code -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(code));
    }
    i += length;
  }
  return units;
}

// A character code below 256 written as UTF-8 (codes of 128 and above are
// read as Latin-1).
void AppendByteCharacter(std::string& out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else {
    // Two bytes suffice for codes up to 255: E9 becomes C3 A9.
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The null result for a character that isn't hexadecimal is what lets hexToBinary reject its
// input.
const char* BinaryDigitsOf(char c) {
  switch (c) {
    case '0':
      return "0000";
    case '1':
      return "0001";
    case '2':
      return "0010";
    case '3':
      return "0011";
    case '4':
      return "0100";
    case '5':
      return "0101";
    case '6':
      return "0110";
    case '7':
      return "0111";
    case '8':
      return "1000";
    case '9':
      return "1001";
    case 'A':
    case 'a':
      return "1010";
    case 'B':
    case 'b':
      return "1011";
    case 'C':
    case 'c':
      return "1100";
    case 'D':
    case 'd':
      return "1101";
    case 'E':
    case 'e':
      return "1110";
    case 'F':
    case 'f':
      return "1111";
    default:
      return nullptr;
  }
}

}  // namespace

std::shared_ptr<ORVConversionUtility> ORVConversionUtility::conversionUtility() {
  return std::make_shared<ORVConversionUtility>();
}

// Picks out the digits and skips everything else, signs and separators included: "-1,250" gives
// 1250, and text without digits gives 0.
int64_t ORVConversionUtility::decimalValueForText(const std::string& text) const {
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      continue;
    }
    const int digit = c - '0';
    // Tested before multiplying, because signed overflow is undefined; a number that is too large
    // stays at INT64_MAX.
    if (value > (INT64_MAX - digit) / 10) {
      return INT64_MAX;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::string ORVConversionUtility::stringToHex(const std::string& text) {
  std::string out;
  char buffer[8];
  for (const uint16_t unit : Utf16Units(text)) {
    // Units aren't padded, so their widths vary: "A" followed by a line feed gives "41a", which
    // stringFromHex can't split back correctly.
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(unit));
    out += buffer;
  }
  return out;
}

std::string ORVConversionUtility::stringFromHex(const std::string& text) {
  std::string out;
  // Reads whole pairs; a last single digit is ignored, so "414" gives "A".
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
    // strtol stops at the first character it can't use: "4g" counts as 4, and "zz" as 0, which
    // adds a NUL character.
    const long value = std::strtol(pair.c_str(), nullptr, 16);
    AppendByteCharacter(out, static_cast<unsigned>(value) & 0xFFu);
  }
  return out;
}

std::optional<std::string> ORVConversionUtility::hexToBinary(const std::string& text) {
  std::string out;
  bool significant = false;
  for (const char c : text) {
    const char* digits = BinaryDigitsOf(c);
    if (digits == nullptr) {
      return std::nullopt;
    }
    // Drops leading zero digits, but not the zeros inside the first digit kept: "0F" gives "1111"
    // and "10" gives "00010000". Input of zeros alone gives an empty text.
    if (c == '0' && !significant) {
      continue;
    }
    significant = true;
    out += digits;
  }
  return out;
}

std::string ORVConversionUtility::validHexCharacters() { return "0123456789ABCDEFabcdef"; }

std::optional<uint64_t> ORVConversionUtility::binaryToNumber(const std::string& text) {
  uint64_t value = 0;
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    // Runs from the last character, so i is the weight of the bit. Zeros may stand beyond 64
    // places, a 1 may not; an empty text gives 0.
    const char c = text[size - 1 - i];
    if (c == '0') {
      continue;
    }
    if (c != '1' || i >= 64) {
      return std::nullopt;
    }
    value |= uint64_t{1} << i;
  }
  return value;
}

// Takes the result of hexToBinary directly, so a failed step there stays a failure here.
std::optional<uint64_t> ORVConversionUtility::binaryToNumber(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return binaryToNumber(*text);
}

std::optional<uint64_t> ORVConversionUtility::dataToNumber(const platform::Data& data) {
  // The first byte is the most significant: 01 02 gives 258. Empty data gives 0, and more than
  // eight bytes work as long as the value fits 64 bits.
  return binaryToNumber(hexToBinary(dataToString(data)));
}

std::string ORVConversionUtility::dataToString(const platform::Data& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const uint8_t byte : data) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

std::string ORVConversionUtility::textFromAsciiData(const platform::Data& data) {
  return textFromAsciiHexString(dataToString(data));
}

std::string ORVConversionUtility::textFromAsciiHexString(const std::string& text) {
  // Text that can't be split into pairs comes back unchanged, so a caller can't tell it from a
  // decoded result.
  if (text.size() % 2 != 0) {
    return text;
  }
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto code = binaryToNumber(hexToBinary(text.substr(i, 2)));
    // A pair worth 0, or one that is not hexadecimal, adds no character.
    if (code && *code != 0) {
      AppendByteCharacter(out, static_cast<unsigned>(*code));
    }
  }
  return out;
}

std::string ORVConversionUtility::stringToAscii(const std::string& text) {
  std::string out;
  for (const uint16_t unit : Utf16Units(text)) {
    // Decimal codes are joined without a separator: "AB" gives "6566".
    out += std::to_string(unit);
  }
  return out;
}

std::string ORVConversionUtility::numberToBinary(int64_t number, int32_t minimumLength) {
  std::string digits;
  // Zero and negative numbers produce no digits of their own, only the padding: 5 with length 8
  // gives "00000101", -5 with length 4 gives "0000", and 0 with length 0 gives an empty text.
  if (number > 0) {
    auto value = static_cast<uint64_t>(number);
    while (value != 0) {
      digits.insert(digits.begin(), (value & 1) ? '1' : '0');
      value >>= 1;
    }
  }
  if (minimumLength > 0 && digits.size() < static_cast<size_t>(minimumLength)) {
    digits.insert(0, static_cast<size_t>(minimumLength) - digits.size(), '0');
  }
  return digits;
}

std::string ORVConversionUtility::numberToBinary(int64_t number) { return numberToBinary(number, 1); }

std::string ORVConversionUtility::secondsToHoursMinutesSeconds(double seconds) {
  // A duration that is not a finite number has no meaningful text.
  if (!std::isfinite(seconds)) {
    seconds = 0.0;
  }
  // Whole hours and minutes are counted only in a positive duration, so a
  // negative one shows just its seconds.
  double hours = seconds >= 3600.0 ? std::floor(seconds / 3600.0) : 0.0;
  // The division may round up to the next whole number; stepping back keeps the remainder from
  // turning negative.
  while (hours > 0.0 && 3600.0 * hours > seconds) {
    hours -= 1.0;
  }
  const double afterHours = seconds - 3600.0 * hours;
  double minutes = afterHours >= 60.0 ? std::floor(afterHours / 60.0) : 0.0;
  while (minutes > 0.0 && 60.0 * minutes > afterHours) {
    minutes -= 1.0;
  }
  // For 3725.5 seconds, one hour leaves 125.5, two minutes leave 5.5, and the text is
  // "01:02:5.50"; the seconds aren't padded.
  const double rest = afterHours - 60.0 * minutes;

  const auto twoDigits = [](double count) {
    const auto whole = static_cast<long long>(count);
    return (whole < 10 ? "0" : "") + std::to_string(whole);
  };
  std::string out;
  if (hours > 0.0) {
    out += twoDigits(hours) + ":";
  }
  // Once hours are shown, the minutes must be too, even as "00", or the hours would read as
  // minutes.
  if (hours > 0.0 || minutes > 0.0) {
    out += twoDigits(minutes) + ":";
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2lf", rest);
  return out + buffer;
}

double ORVConversionUtility::rawSizeToMB(int64_t rawSize) { return static_cast<double>(rawSize) / 1000000.0; }

double ORVConversionUtility::rawSizeToGB(int64_t rawSize) { return static_cast<double>(rawSize) / 1000000000.0; }

double ORVConversionUtility::currentDateConvertedToLocalTimezone() {
  const platform::TimeInterval now = platform::TimeIntervalSinceReferenceDate();
  const auto wholeSeconds = static_cast<std::time_t>(platform::UnixTimeFromDate(now));
  std::tm local{};
  localtime_r(&wholeSeconds, &local);
  // Shifts the moment itself by the UTC offset in force now, so the result shows local clock time
  // when read as UTC. It is no longer a true point in time and shouldn't be compared with
  // unshifted dates.
  return now + static_cast<double>(local.tm_gmtoff);
}

std::string ORVConversionUtility::fileSizeDescriptionFromRawSize(int64_t rawSize) {
  return ORVFileSystemUtility::fileSizeDescriptionFromRawSize(rawSize);
}
