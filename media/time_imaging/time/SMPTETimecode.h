// Conversions between frame numbers and SMPTE time records, with SMPTE
// drop-frame counting: at 29.97 frame numbers 0 and 1 of every minute except
// each tenth are skipped, at 59.94 numbers 0 to 3 (2 × quanta ÷ 30).
#pragma once

#include <cstdint>

#include "platform/media/timecode_sample.h"

// Frame numbers skipped at the start of each minute that is not a tenth:
// 2 × quanta ÷ 30, and 2 at quanta below 30.
constexpr uint64_t AVMDropFramesPerMinute(uint64_t frameQuanta) noexcept {
  return 2 * (frameQuanta >= 60 ? frameQuanta / 30 : 1);
}

// The record of a frame number: hours are not wrapped; flags are 1 with
// dropFrame, else 0. An all-zero record for a quanta of 0.
platform::SMPTETime smpteTimecodeStructureFromFrameNumber(uint64_t frameNumber, uint32_t frameQuanta,
                                                          bool dropFrame) noexcept;

// The frame number of a record (fields read as signed 16 bits, bit 7 of the
// minutes marking a negative time). With kTimeCodeFlag_DropFrame a label
// that drop-frame counting skips gives the frame before it. 0 for a quanta of 0.
int64_t frameNumberForTimecodeUsingFrameQuanta(platform::SMPTETime timecode, uint32_t frameQuanta,
                                               uint32_t flags) noexcept;

// The record of a signed frame number with the timecode flags (drop frame,
// 24-hour maximum, negative times allowed); flags 1. A quanta of 0 or below
// gives an all-zero record.
platform::SMPTETime timecodeForFrameNumberUsingFrameQuanta(int64_t frameNumber, int16_t frameQuanta,
                                                           uint32_t flags) noexcept;
