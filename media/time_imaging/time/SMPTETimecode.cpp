/*
 * Converts between running frame counts and hours, minutes, seconds and frames. On the way to a
 * record, a drop-frame count is first enlarged by the labels skipped so far, and plain division
 * then splits it into fields. On the way back, the fields are summed as if nothing were skipped,
 * and the skipped labels are subtracted afterwards. The functions share no state, and a quanta of
 * zero is answered before any division.
 */
#include "media/time_imaging/time/SMPTETimecode.h"

namespace {

// The frame count including the numbers drop-frame counting skips.
uint64_t labelCountOfFrameNumber(uint64_t frameNumber, uint64_t quanta) {
  const uint64_t drop = AVMDropFramesPerMinute(quanta);
  const uint64_t framesPerMinute = quanta * 60;
  // Nine of every ten minutes lose labels, so at quanta 30 ten minutes hold 18000 - 18 = 17982
  // frames.
  const uint64_t framesPerTenMinutes = quanta * 600 - 9 * drop;
  const uint64_t tens = frameNumber / framesPerTenMinutes;
  const uint64_t rest = frameNumber % framesPerTenMinutes;
  uint64_t added = 9 * drop * tens;
  // The first minute of the ten keeps all its labels and the others are shorter by drop, hence the
  // separate first step. At quanta 30, frame 3598 gives 2 × (1798 / 1798) + 2 = 4, so the count
  // 3602, which splits into 0:02:00:02.
  if (rest >= framesPerMinute) added += drop * ((rest - framesPerMinute) / (framesPerMinute - drop)) + drop;
  return frameNumber + added;
}

}  // namespace

platform::SMPTETime smpteTimecodeStructureFromFrameNumber(uint64_t frameNumber, uint32_t frameQuanta,
                                                          bool dropFrame) noexcept {
  platform::SMPTETime record;
  if (frameQuanta == 0) return record;
  const uint64_t q = frameQuanta;
  const uint64_t count = dropFrame ? labelCountOfFrameNumber(frameNumber, q) : frameNumber;
  record.hours = static_cast<int16_t>(count / (q * 3600));
  uint64_t rest = count % (q * 3600);
  record.minutes = static_cast<int16_t>(rest / (q * 60));
  rest %= q * 60;
  record.seconds = static_cast<int16_t>(rest / q);
  record.frames = static_cast<int16_t>(rest % q);
  record.flags = dropFrame ? uint32_t{platform::kSMPTETimeValid} : 0u;
  return record;
}

int64_t frameNumberForTimecodeUsingFrameQuanta(platform::SMPTETime timecode, uint32_t frameQuanta,
                                               uint32_t flags) noexcept {
  if (frameQuanta == 0) return 0;
  const int64_t q = frameQuanta;
  // Left in, the sign bit would count as 128 minutes; the sign is applied to the finished sum
  // instead.
  const int64_t minutes = timecode.minutes & ~platform::kSMPTETimeNegativeMinutesBit;
  int64_t n = timecode.frames + timecode.seconds * q + minutes * q * 60 + timecode.hours * q * 3600;
  if (flags & platform::kTimeCodeFlag_DropFrame) {
    const auto drop = static_cast<int64_t>(AVMDropFramesPerMinute(frameQuanta));
    const int64_t framesPerMinute = q * 60;
    const int64_t tens = n / (q * 600);
    const int64_t rest = n % (q * 600);
    int64_t adjust = -9 * drop * tens;
    if (rest >= drop) {
      const int64_t minutesIntoTen = rest / framesPerMinute;
      if (minutesIntoTen >= 1) {
        adjust -= drop * minutesIntoTen;
        // At quanta 30, 0:01:00:00 sums to 1800, and 1800 - 2 + 1 gives 1799, the same as
        // 0:01:00:01 with 1801 - 2 + 0.
        const int64_t intoMinute = rest % framesPerMinute;
        // A skipped label counts as the frame before it.
        if (intoMinute < drop) adjust += drop - 1 - intoMinute;
      }
    }
    n += adjust;
  }
  return (timecode.minutes & platform::kSMPTETimeNegativeMinutesBit) ? -n : n;
}

platform::SMPTETime timecodeForFrameNumberUsingFrameQuanta(int64_t frameNumber, int16_t frameQuanta,
                                                           uint32_t flags) noexcept {
  platform::SMPTETime record;
  if (frameQuanta <= 0) return record;
  const auto q = static_cast<uint64_t>(frameQuanta);
  bool negative = frameNumber < 0;
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude int64_t cannot hold.
  uint64_t n = negative ? 0 - static_cast<uint64_t>(frameNumber) : static_cast<uint64_t>(frameNumber);
  if (flags & platform::kTimeCodeFlag_DropFrame) n = labelCountOfFrameNumber(n, q);
  record.frames = static_cast<int16_t>(n % q);
  const uint64_t totalSeconds = n / q;
  record.seconds = static_cast<int16_t>(totalSeconds % 60);
  record.minutes = static_cast<int16_t>((totalSeconds / 60) % 60);
  uint64_t hours = totalSeconds / 3600;
  if (flags & platform::kTimeCodeFlag_24HourMax) {
    hours %= 24;
    // Without negative times a negative frame number mirrors the hours
    // only, as stored timecode tracks expect.
    if (negative && !(flags & platform::kTimeCodeFlag_NegTimesOK)) {
      // At quanta 30, frame -30 has hours 0 and becomes 23:00:01:00; clearing negative keeps the
      // sign bit off the minutes.
      hours = 23 - hours;
      negative = false;
    }
  }
  record.hours = static_cast<int16_t>(hours);
  if (negative) record.minutes = static_cast<int16_t>(record.minutes | platform::kSMPTETimeNegativeMinutesBit);
  record.flags = platform::kSMPTETimeValid;
  return record;
}
