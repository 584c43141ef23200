// Four-character codes of media, pixel-format and codec types.
#pragma once

#include <cstdint>

namespace platform {

// The first character goes into the most significant byte, as the codes are
// written: FourCharCode("2vuy") == 0x32767579.
constexpr uint32_t FourCharCode(const char (&code)[5]) noexcept {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
         uint32_t(uint8_t(code[3]));
}

}  // namespace platform
