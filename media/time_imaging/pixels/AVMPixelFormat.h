// The 64-bit pixel-format code and the table of the 32 layouts the media
// layers know. The low 32 bits are the layout's four-character code (the
// platform's pixel format type); the high bits describe the layout:
//   bits 32-35 component family, 36 alpha/padding flag, 38 platform layout,
//   39 platform-native flag, 40-42 plane count, 43-47 bits per component,
//   51-54 / 55-58 bytes per pixel as numerator / denominator.
// Codes are compared as whole values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

using AVMPixelFormat = uint64_t;

// The largest signed 64-bit value: an unset pixel format.
inline constexpr AVMPixelFormat kAVMPixelFormatUnset = INT64_MAX;

// Bytes per pixel as a ratio (4/2 is two bytes per pixel).
struct AVMPixelFormatBytesPerPixel {
  int64_t numerator = 0;
  int64_t denominator = 0;
};

struct AVMPixelFormatDescriptor {
  const char* name;     // four-character code, or "24" / "32" for the plain numbers
  AVMPixelFormat code;  // the whole 64-bit value
};

// The known layouts in table order.
inline constexpr AVMPixelFormatDescriptor kAVMPixelFormatTable[] = {
    {"2vuy", 0x012041C132767579ull}, {"p442", 0x0120430170343432ull}, {"y420", 0x0120034179343230ull},
    {"py48", 0x0000010170793438ull}, {"pyv8", 0x0000000070797638ull}, {"p411", 0x0230430170343131ull},
    {"v210", 0x0140514176323130ull}, {"P210", 0x0140530150323130ull}, {"v216", 0x0140814176323136ull},
    {"v40>", 0x000000807634303Eull}, {"y416", 0x00C0814179343136ull}, {"p444", 0x00C0840170343434ull},
    {"v410", 0x0098514176343130ull}, {"P410", 0x0098530150343130ull}, {"P412", 0x0098630150343132ull},
    {"r55p", 0x0090830272353570ull}, {"L555", 0x009029024C353535ull}, {"24", 0x0098414200000018ull},
    {"r24p", 0x0098430272323470ull}, {"24BG", 0x0098414832344247ull}, {"b24p", 0x0098430862323470ull},
    {"R10k", 0x00B081525231306Bull}, {"p30g", 0x00B0831470333067ull}, {"32", 0x00A041D200000020ull},
    {"p32a", 0x00A0441270333261ull}, {"b48r", 0x00B0814262343872ull}, {"r48p", 0x00B0830272343870ull},
    {"b64a", 0x00C081D262363461ull}, {"p64a", 0x00C0845270363461ull}, {"420v", 0x0120024134323076ull},
    {"420f", 0x0120024134323066ull}, {"BGRA", 0x00A041D242475241ull},
};
inline constexpr size_t kAVMPixelFormatCount = std::size(kAVMPixelFormatTable);
static_assert(kAVMPixelFormatCount == 32);

// Named codes, for callers that use the codes as constants.
inline constexpr AVMPixelFormat kAVMPixelFormat_2vuy = kAVMPixelFormatTable[0].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_p442 = kAVMPixelFormatTable[1].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_y420 = kAVMPixelFormatTable[2].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_py48 = kAVMPixelFormatTable[3].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_pyv8 = kAVMPixelFormatTable[4].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_p411 = kAVMPixelFormatTable[5].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_v210 = kAVMPixelFormatTable[6].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_P210 = kAVMPixelFormatTable[7].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_v216 = kAVMPixelFormatTable[8].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_v40g = kAVMPixelFormatTable[9].code;  // "v40>"
inline constexpr AVMPixelFormat kAVMPixelFormat_y416 = kAVMPixelFormatTable[10].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_p444 = kAVMPixelFormatTable[11].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_v410 = kAVMPixelFormatTable[12].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_P410 = kAVMPixelFormatTable[13].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_P412 = kAVMPixelFormatTable[14].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_r55p = kAVMPixelFormatTable[15].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_L555 = kAVMPixelFormatTable[16].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_24RGB = kAVMPixelFormatTable[17].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_r24p = kAVMPixelFormatTable[18].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_24BG = kAVMPixelFormatTable[19].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_b24p = kAVMPixelFormatTable[20].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_R10k = kAVMPixelFormatTable[21].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_p30g = kAVMPixelFormatTable[22].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_32ARGB = kAVMPixelFormatTable[23].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_p32a = kAVMPixelFormatTable[24].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_b48r = kAVMPixelFormatTable[25].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_r48p = kAVMPixelFormatTable[26].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_b64a = kAVMPixelFormatTable[27].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_p64a = kAVMPixelFormatTable[28].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_420v = kAVMPixelFormatTable[29].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_420f = kAVMPixelFormatTable[30].code;
inline constexpr AVMPixelFormat kAVMPixelFormat_BGRA = kAVMPixelFormatTable[31].code;

// Field readers.
constexpr uint32_t AVMPixelFormatDefinition(AVMPixelFormat code) { return uint32_t(code & 0xFFFFFFFFu); }
constexpr bool AVMPixelFormatIsCoreVideoLayout(AVMPixelFormat code) { return (code >> 38) & 1; }
constexpr uint64_t AVMPixelFormatPlaneCount(AVMPixelFormat code) { return (code >> 40) & 7; }
constexpr AVMPixelFormatBytesPerPixel AVMPixelFormatBytesPerPixelOf(AVMPixelFormat code) {
  return {int64_t((code >> 51) & 15), int64_t((code >> 55) & 15)};
}

// The first known code whose low 32 bits equal the four-character code; 0
// when none does.
constexpr AVMPixelFormat AVMPixelFormatFromFourCharCode(uint32_t fourCharCode) {
  for (const AVMPixelFormatDescriptor& entry : kAVMPixelFormatTable) {
    if (AVMPixelFormatDefinition(entry.code) == fourCharCode) return entry.code;
  }
  return 0;
}

// The table row of a whole code, or nullptr.
const AVMPixelFormatDescriptor* AVMPixelFormatDescriptorFor(AVMPixelFormat code);

// The platform pixel format type of a code, or 0xFFFFFFFF when the layout is
// not a platform layout.
constexpr uint32_t AVMPixelFormatCoreVideoType(AVMPixelFormat code) {
  return AVMPixelFormatIsCoreVideoLayout(code) ? AVMPixelFormatDefinition(code) : 0xFFFFFFFFu;
}

// width × numerator ÷ denominator, multiplication first, truncating; 0 for
// layouts without a bytes-per-pixel ratio ("py48", "pyv8", "v40>", unknown).
constexpr uint64_t AVMPixelFormatBytesPerImageRow(AVMPixelFormat code, uint64_t width) {
  const AVMPixelFormatBytesPerPixel ratio = AVMPixelFormatBytesPerPixelOf(code);
  if (ratio.denominator == 0) return 0;
  return width * uint64_t(ratio.numerator) / uint64_t(ratio.denominator);
}
