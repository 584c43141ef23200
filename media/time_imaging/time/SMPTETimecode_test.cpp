/*
 * Checks the conversions in two ways: tables of chosen frame numbers and records with fixed
 * results, and a sweep over a whole drop-frame day. The sweep keeps its own hour, minute, second
 * and frame counters, which use none of the division formulas. It compares them with both record
 * conversions, the BCD word of AVMTimeCode and the conversion back, so an error made alike in both
 * directions still shows.
 */
#include "media/time_imaging/time/SMPTETimecode.h"

#include <gtest/gtest.h>

#include "media/time_imaging/time/AVMTimeCode.h"

namespace {

// The minutes may carry the sign bit, as they are stored unchanged.
platform::SMPTETime record(int16_t h, int16_t m, int16_t s, int16_t f, uint32_t flags) {
  platform::SMPTETime t;
  t.hours = h;
  t.minutes = m;
  t.seconds = s;
  t.frames = f;
  t.flags = flags;
  return t;
}

TEST(SMPTETimecode, RecordsOfFrameNumbers) {
  struct Case {
    int64_t frameNumber;
    int16_t quanta;
    uint32_t flags;
    platform::SMPTETime expected;
  };
  const int16_t negativeMinutes = platform::kSMPTETimeNegativeMinutesBit;
  // Without 0x2 a negative frame number keeps its sign bit even when 0x4 is absent, as in the row
  // for -1800; 0x2 without 0x4 mirrors the hours instead. Several drop-frame rows sit on edges:
  // 3598 is the first frame of minute 2, and 17982 the first of minute 10, which skips nothing.
  const Case cases[] = {
      {1800, 30, 0x1, record(0, 1, 0, 2, 1)},
      {3598, 30, 0x1, record(0, 2, 0, 2, 1)},
      {17982, 30, 0x1, record(0, 10, 0, 0, 1)},
      {107892, 30, 0x1, record(1, 0, 0, 0, 1)},
      {3596, 60, 0x1, record(0, 0, 59, 56, 1)},
      {3600, 60, 0x1, record(0, 1, 0, 4, 1)},
      {215784, 60, 0x1, record(1, 0, 0, 0, 1)},
      {-30, 30, 0x2, record(23, 0, 1, 0, 1)},  // only the hours are mirrored
      {-30, 30, 0x6, record(0, negativeMinutes, 1, 0, 1)},
      {-1800, 30, 0x0, record(0, negativeMinutes | 1, 0, 0, 1)},
      {30 * 3600 * 25, 30, 0x2, record(1, 0, 0, 0, 1)},
      {30 * 3600 * 25, 30, 0x0, record(25, 0, 0, 0, 1)},
      {5, 0, 0x1, platform::SMPTETime{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timecodeForFrameNumberUsingFrameQuanta(c.frameNumber, c.quanta, c.flags), c.expected)
        << c.frameNumber << " at " << c.quanta << " flags " << c.flags;
  }
  // Only the frames are compared, because the hours of 2^63 frames do not fit their 16 bits.
  EXPECT_EQ(timecodeForFrameNumberUsingFrameQuanta(INT64_MIN, 30, 0x4).frames,
            8);  // 2^63 mod 30, without overflow on negation

  // 1801 gains the two labels skipped at minute 1 and is split as 1803, three past the minute.
  EXPECT_EQ(smpteTimecodeStructureFromFrameNumber(1801, 30, true), record(0, 1, 0, 3, 1));
  EXPECT_EQ(smpteTimecodeStructureFromFrameNumber(90, 30, false), record(0, 0, 3, 0, 0));
  EXPECT_EQ(smpteTimecodeStructureFromFrameNumber(3598, 30, true), record(0, 2, 0, 2, 1));
  EXPECT_EQ(smpteTimecodeStructureFromFrameNumber(30 * 3600 * 30, 30, false), record(30, 0, 0, 0, 0));
  EXPECT_EQ(smpteTimecodeStructureFromFrameNumber(7, 0, true), platform::SMPTETime{});
}

TEST(SMPTETimecode, FrameNumbersOfRecords) {
  struct Case {
    platform::SMPTETime timecode;
    uint32_t quanta, flags;
    int64_t expected;
  };
  // The records carry flags 0 throughout, because the conversion takes drop-frame from its own
  // flags argument and does not read that field.
  const Case cases[] = {
      {record(1, 0, 0, 0, 0), 30, 0x1, 107892},
      {record(1, 0, 0, 0, 0), 30, 0x0, 108000},
      {record(0, 0x80 | 1, 0, 0, 0), 30, 0x0, -1800},
      {record(0, 1, 0, 2, 0), 30, 0x1, 1800},
      {record(0, 10, 0, 0, 0), 30, 0x1, 17982},
      {record(0, 1, 0, 4, 0), 60, 0x1, 3600},
      {record(1, 0, 0, 0, 0), 60, 0x1, 215784},
      // Labels that drop-frame counting skips give the frame before them.
      {record(0, 1, 0, 0, 0), 30, 0x1, 1799},
      {record(0, 1, 0, 1, 0), 30, 0x1, 1799},
      {record(0, 1, 0, 3, 0), 60, 0x1, 3599},
      {record(0, 0, 0, 0, 0), 0, 0x1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frameNumberForTimecodeUsingFrameQuanta(c.timecode, c.quanta, c.flags), c.expected)
        << c.timecode.hours << ":" << c.timecode.minutes << ":" << c.timecode.seconds << ":" << c.timecode.frames;
  }
}

// Every frame of 24 hours at 29.97 and 59.94 drop frame against labels
// counted one frame at a time, skipping the first numbers of every minute
// that is not a tenth.
TEST(SMPTETimecode, DropFrameLabelsOverTwentyFourHours) {
  struct Rate {
    int16_t quanta;
    int skipped;
    AVMVideoFrameRate code;
  };
  for (const Rate rate : {Rate{30, 2, 0x4301E}, Rate{60, 4, 0x14303C}}) {
    // 24 hours of labels: 107892 frames an hour at 29.97, twice that at 59.94.
    const int64_t framesPerDay = 24 * 107892 * (rate.quanta / 30);
    int h = 0, m = 0, s = 0, f = 0;
    int64_t frameNumber = 0;
    // Ends when the label counters reach hour 24, so frameNumber then holds the number of frames
    // in the day.
    for (; h < 24; ++frameNumber) {
      const platform::SMPTETime expected =
          record(static_cast<int16_t>(h), static_cast<int16_t>(m), static_cast<int16_t>(s), static_cast<int16_t>(f), 1);
      const platform::SMPTETime fromSigned = timecodeForFrameNumberUsingFrameQuanta(frameNumber, rate.quanta, 0x1);
      const platform::SMPTETime fromUnsigned = smpteTimecodeStructureFromFrameNumber(
          static_cast<uint64_t>(frameNumber), static_cast<uint32_t>(rate.quanta), true);
      const AVMBCDTimecode word =
          AVMTimeCode::bcdTimecodeFromVideoFrameNumber(static_cast<uint64_t>(frameNumber), rate.code);
      // FAIL returns from the test, so the first wrong frame ends the sweep instead of being
      // followed by a message for each later one.
      if (fromSigned != expected || fromUnsigned != expected || word != AVMTimeCode::bcdTimecodeFromHours(h, m, s, f) ||
          frameNumberForTimecodeUsingFrameQuanta(expected, static_cast<uint32_t>(rate.quanta), 0x1) != frameNumber) {
        FAIL() << "frame " << frameNumber << " at quanta " << rate.quanta << " should be " << h << ":" << m << ":" << s
               << ";" << f << " but gives " << fromSigned.hours << ":" << fromSigned.minutes << ":"
               << fromSigned.seconds << ";" << fromSigned.frames << " / " << fromUnsigned.hours << ":"
               << fromUnsigned.minutes << ":" << fromUnsigned.seconds << ";" << fromUnsigned.frames << " / "
               << AVMTimeCode::textualTimecodeFromBCDTimecode(word, rate.code);
      }
      if (++f < rate.quanta) continue;
      f = 0;
      if (++s < 60) continue;
      s = 0;
      // This runs before minute 60 is wrapped, and 60 % 10 is 0, so the top of the hour also
      // starts at frame 0.
      if (++m % 10 != 0) f = rate.skipped;
      if (m == 60) {
        m = 0;
        ++h;
      }
    }
    EXPECT_EQ(frameNumber, framesPerDay) << rate.quanta;
    // frameNumber is now one past the last frame of the day; the 24-hour flag brings it back to
    // zero, where the hours would otherwise read 24.
    EXPECT_EQ(timecodeForFrameNumberUsingFrameQuanta(frameNumber, rate.quanta, 0x3), record(0, 0, 0, 0, 1));
  }
}

}  // namespace
