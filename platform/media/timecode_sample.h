// Timecode records of the platform media layer: the SMPTE time record, the
// timecode format description of a QuickTime timecode track and the
// one-sample timecode sample buffer (a big-endian 32-bit frame number).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "platform/media/four_char_code.h"
#include "platform/media/media_time.h"

namespace platform {

inline constexpr uint32_t kMediaType_TimeCode = FourCharCode("tmcd");
// Timecode samples holding one big-endian signed 32-bit frame number.
inline constexpr uint32_t kTimeCodeFormatType_TimeCode32 = FourCharCode("tmcd");
// Timecode samples holding one big-endian signed 64-bit frame number.
inline constexpr uint32_t kTimeCodeFormatType_TimeCode64 = FourCharCode("tc64");

enum TimeCodeFlags : uint32_t {
  kTimeCodeFlag_DropFrame = 0x1,
  kTimeCodeFlag_24HourMax = 0x2,
  kTimeCodeFlag_NegTimesOK = 0x4,
};

// SMPTE time. A negative timecode has bit 7 (0x80) of minutes set.
struct SMPTETime {
  int16_t subframes = 0;
  int16_t subframeDivisor = 0;
  uint32_t counter = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  int16_t hours = 0;
  int16_t minutes = 0;
  int16_t seconds = 0;
  int16_t frames = 0;

  friend constexpr bool operator==(const SMPTETime&, const SMPTETime&) = default;
};

enum SMPTETimeFlags : uint32_t {
  kSMPTETimeValid = 0x1,
  kSMPTETimeRunning = 0x2,
};

inline constexpr int16_t kSMPTETimeNegativeMinutesBit = 0x80;

struct TimeCodeFormatDescription {
  uint32_t mediaType = kMediaType_TimeCode;
  uint32_t mediaSubType = kTimeCodeFormatType_TimeCode32;
  MediaTime frameDuration = kMediaTimeInvalid;
  uint32_t frameQuanta = 0;
  uint32_t timeCodeFlags = 0;
};

// A description of the given subtype; nullptr when the frame duration is not
// a numeric time of positive value or the frame quanta is 0.
std::shared_ptr<const TimeCodeFormatDescription> TimeCodeFormatDescriptionCreate(uint32_t mediaSubType,
                                                                                 MediaTime frameDuration,
                                                                                 uint32_t frameQuanta,
                                                                                 uint32_t timeCodeFlags);

struct SampleTimingInfo {
  MediaTime duration = kMediaTimeInvalid;
  MediaTime presentationTimeStamp = kMediaTimeInvalid;
  MediaTime decodeTimeStamp = kMediaTimeInvalid;

  friend constexpr bool operator==(const SampleTimingInfo&, const SampleTimingInfo&) = default;
};

// One ready timecode sample: four bytes with one timing entry.
struct TimeCodeSampleBuffer {
  std::shared_ptr<const TimeCodeFormatDescription> formatDescription;
  std::array<uint8_t, 4> data{};
  SampleTimingInfo timing;
  int64_t numSamples = 1;
  bool dataReady = true;
};

// A block of sample bytes whose memory is allocated when it is made.
struct BlockBuffer {
  std::vector<uint8_t> bytes;
};
// A block of `length` zero bytes; nullptr for a length of 0 or one above
// kBlockBufferMaximumLength.
inline constexpr size_t kBlockBufferMaximumLength = size_t{1} << 30;
std::shared_ptr<BlockBuffer> BlockBufferCreateWithMemoryBlock(size_t length);
// Copies `length` bytes from `source` into the block at `offset`; false
// without a block or source, or when the bytes do not fit in the block.
bool BlockBufferReplaceDataBytes(const void* source, BlockBuffer* destination, size_t offset, size_t length);

// A sample buffer holding frameNumberBigEndianBytes as they are; nullptr
// without a description.
std::shared_ptr<TimeCodeSampleBuffer> TimeCodeSampleBufferCreate(
    std::shared_ptr<const TimeCodeFormatDescription> formatDescription, const std::array<uint8_t, 4>& data,
    const SampleTimingInfo& timing);

// The same over the four bytes of a block; nullptr when the block holds
// another number of bytes.
std::shared_ptr<TimeCodeSampleBuffer> TimeCodeSampleBufferCreateWithBlockBuffer(
    std::shared_ptr<const TimeCodeFormatDescription> formatDescription, const BlockBuffer& block,
    const SampleTimingInfo& timing);

// The sample's frame number, read back from its big-endian bytes.
int32_t TimeCodeSampleBufferFrameNumber(const TimeCodeSampleBuffer& sample) noexcept;

// The four big-endian bytes of a signed 32-bit frame number.
constexpr std::array<uint8_t, 4> TimeCodeBigEndianBytes(int32_t frameNumber) noexcept {
  const auto bits = static_cast<uint32_t>(frameNumber);
  return {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits)};
}

// Readable test output: hh:mm:ss:ff with the flags.
void PrintTo(const SMPTETime& t, std::ostream* out);

}  // namespace platform
