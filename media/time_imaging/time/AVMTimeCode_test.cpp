/*
 * Checks the timecode conversions against hand-worked values: words to text and back, frame
 * arithmetic with drop-frame counting, timecode samples and file dates. Nearly all expected words
 * are built with the encoder under test, so the literal hex words of the first test are what
 * anchors the rest. Frame addition is checked twice, by a table of boundary cases and against a
 * plain one-by-one counter run from random starts. The tests share only the rate codes and two
 * small helpers, so they can run in any order; only the file date test touches the disk.
 */
#include "media/time_imaging/time/AVMTimeCode.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

#include "media/time_imaging/time/SMPTETimecode.h"

namespace {

// The tests below read the low 12 bits of a code as whole frames per second and bit 0x2000 as
// drop-frame. 0x4301E therefore counts 0x01E = 30 labels a second with skipping, and 0x4501E the
// same 30 without.
constexpr AVMVideoFrameRate k2997DF = 0x4301E;
constexpr AVMVideoFrameRate k2997NDF = 0x4501E;
constexpr AVMVideoFrameRate k5994DF = 0x14303C;
constexpr AVMVideoFrameRate k30 = 0x4001E;
constexpr AVMVideoFrameRate k25 = 0x70019;

AVMBCDTimecode bcd(uint64_t h, uint64_t m, uint64_t s, uint64_t f) {
  return AVMTimeCode::bcdTimecodeFromHours(h, m, s, f);
}

// The code is passed on because it picks the separator before the frames, so a comparison through
// this helper also checks ";" against ":".
std::string text(AVMBCDTimecode word, AVMVideoFrameRate code) {
  return AVMTimeCode::textualTimecodeFromBCDTimecode(word, code);
}

TEST(AVMTimeCode, EncodeAndDecode) {
  struct Case {
    uint64_t h, m, s, f;
    AVMBCDTimecode word;
  };
  // Each decimal digit takes four bits, so the hex form reads like the label: 123 hours, 45
  // minutes, 6 seconds and 7 frames give 0x123450600007. The last row fills all digits of every
  // field, which shows that neighbouring fields do not overlap.
  const Case cases[] = {
      {1, 2, 3, 4, 0x1020300004},
      {123, 45, 6, 7, 0x123450600007},
      {23, 59, 59, 29, 0x23595900029},
      {0, 0, 0, 0, 0},
      {99999, 99, 99, 99999, 0x99999999999999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bcd(c.h, c.m, c.s, c.f), c.word) << std::hex << c.word;
    // Starting from 9 makes an output that decoding leaves unwritten show up, even in the all-zero
    // row.
    uint64_t h = 9, m = 9, s = 9, f = 9;
    AVMTimeCode::decodeBCDTimecode(c.word, &h, &m, &s, &f);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(f, c.f);
  }
  // A field above its range spills into the next field's digits.
  EXPECT_EQ(bcd(0, 0, 0, 100000), 0xA0000u);
}

TEST(AVMTimeCode, TextForms) {
  EXPECT_EQ(text(0x1020300004, k2997NDF), "01:02:03:04");
  EXPECT_EQ(text(0x1020300004, k2997DF), "01:02:03;04");
  EXPECT_EQ(text(0x1020300004, k5994DF), "01:02:03;04");
  EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(0x1020300004, k2997DF, false), "01:02:03");
  EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(0x1020300004), "01:02:03:04");
  EXPECT_EQ(text(bcd(123, 4, 5, 120), k30), "123:04:05:120");

  struct Form {
    const char* text;
    bool proper;
  };
  // A ";" is accepted only before the frames, and every field must have exactly two digits.
  const Form forms[] = {
      {"10:00:00:00", true},  {"10:00:00;00", true},  {"10:00:00.00", false},  {"1:00:00:00", false},
      {"10:00:00:0a", false}, {"10;00:00:00", false}, {"10:00:00:000", false}, {"", false},
  };
  for (const auto& form : forms)
    EXPECT_EQ(AVMTimeCode::textualTimecodeHasProperForm(form.text), form.proper) << form.text;

  EXPECT_EQ(AVMTimeCode::removeFramesFromTextualTimecode("10:20:30:12"), "10:20:30");
  EXPECT_EQ(AVMTimeCode::removeFramesFromTextualTimecode("abc"), "abc");

  // Pairs of characters swap places, not single digits. Text without separators gets ":", while
  // existing separators are mirrored too, so the ";" before the last pair ends up after the first.
  EXPECT_EQ(AVMTimeCode::reverseTimecodeString("01020304"), "04:03:02:01");
  EXPECT_EQ(AVMTimeCode::reverseTimecodeString("55:11:21;01"), "01;21:11:55");
  EXPECT_EQ(AVMTimeCode::reverseTimecodeString("0102030"), std::nullopt);
  EXPECT_EQ(AVMTimeCode::reverseTimecodeString("010203040"), std::nullopt);

  // 3725.5 is 1 × 3600 + 2 × 60 + 5.5 seconds.
  EXPECT_EQ(AVMTimeCode::textualTimeRepresentationFromTimeStamp(3725.5), "01:02:05.50");
  EXPECT_EQ(AVMTimeCode::textualTimeRepresentationFromTimeStamp(36000.25), "10:00:00.25");
  EXPECT_EQ(AVMTimeCode::textualTimeRepresentationFromTimeStamp(-5.0), "00:00:00.00");
  EXPECT_EQ(AVMTimeCode::textualTimeRepresentationFromTimeStamp(std::nan("")), "00:00:00.00");
}

TEST(AVMTimeCode, SplittingText) {
  struct Case {
    const char* text;
    bool written;
    uint64_t h, m, s, f;
  };
  // " 7:8x:9" shows that a leading space is skipped and that a number ends at the first non-digit.
  // With five colon parts the frames are 0, not 4.
  const Case cases[] = {
      {"01:02:03;04", true, 1, 2, 3, 4}, {"01:02:03", true, 1, 2, 3, 0}, {"01:02", false, 0, 0, 0, 0},
      {"01:02:03:04", true, 1, 2, 3, 4}, {" 7:8x:9", true, 7, 8, 9, 0},  {"1:2:3:4:5", true, 1, 2, 3, 0},
  };
  for (const auto& c : cases) {
    // 77 occurs in no row, so it tells an output left alone from one set to 0. Text with too few
    // parts must leave it in place, while a missing frames part must overwrite it.
    uint64_t h = 77, m = 77, s = 77, f = 77;
    AVMTimeCode::breakTextualTimecodeIntoComponents(c.text, &h, &m, &s, &f);
    if (!c.written) {
      EXPECT_EQ(h, 77u) << c.text;
      EXPECT_EQ(f, 77u) << c.text;
      // Text that cannot be split gives the same word as 00:00:00:00, so a caller cannot tell the
      // two apart by the result.
      EXPECT_EQ(AVMTimeCode::bcdTimecodeFromTextualTimecode(c.text), 0u) << c.text;
      continue;
    }
    EXPECT_EQ(h, c.h) << c.text;
    EXPECT_EQ(m, c.m) << c.text;
    EXPECT_EQ(s, c.s) << c.text;
    EXPECT_EQ(f, c.f) << c.text;
    EXPECT_EQ(AVMTimeCode::bcdTimecodeFromTextualTimecode(c.text, k25), bcd(c.h, c.m, c.s, c.f)) << c.text;
  }
  bool drop = false;
  const platform::SMPTETime record = AVMTimeCode::smpteTimecodeStructureFromTextualTimecode("01:02:03;04", &drop);
  EXPECT_TRUE(drop);
  EXPECT_EQ(record, (platform::SMPTETime{0, 0, 0, 0, 0, 1, 2, 3, 4}));
  // drop is still true from the call before, so this also proves that the function writes false
  // rather than leaving the flag alone.
  AVMTimeCode::smpteTimecodeStructureFromTextualTimecode("01:02:03:04", &drop);
  EXPECT_FALSE(drop);
}

TEST(AVMTimeCode, AddingFrames) {
  struct Case {
    AVMBCDTimecode start;
    uint64_t count;
    AVMVideoFrameRate code;
    AVMBCDTimecode expected;
  };
  // Ten drop-frame minutes hold 10 × 1800 − 9 × 2 = 17982 frames, because the tenth minute skips
  // nothing. The row starting at 23:59:59 expects hour 24, since adding does not wrap at midnight.
  const Case cases[] = {
      {bcd(0, 0, 59, 29), 1, k2997DF, bcd(0, 1, 0, 2)},
      {bcd(0, 9, 59, 29), 1, k2997DF, bcd(0, 10, 0, 0)},
      {bcd(23, 59, 59, 29), 1, k2997DF, bcd(24, 0, 0, 0)},
      {bcd(0, 59, 59, 24), 1, k25, bcd(1, 0, 0, 0)},
      {bcd(0, 0, 59, 29), 1, k2997NDF, bcd(0, 1, 0, 0)},
      {bcd(0, 0, 59, 59), 1, k5994DF, bcd(0, 1, 0, 4)},  // four frame numbers skipped at 59.94
      {bcd(0, 0, 0, 0), 17982, k2997DF, bcd(0, 10, 0, 0)},
      {bcd(1, 2, 3, 4), 0, k2997DF, bcd(1, 2, 3, 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(c.count, c.start, c.code), c.expected)
        << text(c.start, c.code) << " + " << c.count << " gives "
        << text(AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(c.count, c.start, c.code), c.code);
  }
  EXPECT_EQ(AVMTimeCode::bcdTimecodeByAddingNumberOfHours(1, 1, 1, 1, bcd(0, 0, 0, 0), k25), bcd(1, 1, 1, 1));
}

// The adder skips whole seconds at once; it must land where counting one frame
// at a time lands, from any start within the rate and for any count.
TEST(AVMTimeCode, AddingFramesMatchesCountingOneByOne) {
  // The fixed seed draws the same starts and counts on each run, so a failure can be repeated.
  std::mt19937_64 random(12);
  for (AVMVideoFrameRate code : {k2997DF, k5994DF, k25, k30, AVMVideoFrameRate{0x40018}}) {
    const uint64_t rate = code & 0xFFF;
    const uint64_t skipped = (code & 0x2000) ? AVMDropFramesPerMinute(rate) : 0;
    for (int trial = 0; trial < 300; ++trial) {
      uint64_t h = random() % 30, m = random() % 60, s = random() % 60, f = random() % rate;
      // Every third trial may add up to 499999 frames, over four hours at 30 labels a second, to
      // cross hour boundaries. The others stay below 5000, close to single minute changes.
      const uint64_t count = random() % (trial % 3 == 0 ? 500000 : 5000);
      // This has to come before the loop, which advances h, m, s and f in place.
      const AVMBCDTimecode fast = AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(count, code, h, m, s, f);
      for (uint64_t i = 0; i < count; ++i) {
        if (++f != rate) continue;
        if (++s != 60) {
          f = 0;
          continue;
        }
        ++m;
        s = 0;
        // A minute that is not a tenth starts at the first label counted, 2 or 4. When m has just
        // reached 60 the remainder is 0, so a new hour starts at frame 0.
        f = (m % 10 != 0) ? skipped : 0;
        if (m == 60) {
          m = 0;
          ++h;
        }
      }
      ASSERT_EQ(fast, bcd(h, m, s, f)) << std::hex << code << std::dec << " count " << count;
    }
  }
}

TEST(AVMTimeCode, LabelsCountedAtAnotherRate) {
  struct Case {
    AVMBCDTimecode start;
    AVMVideoFrameRate from, to;
    std::string label;
  };
  // Frames scale by new rate ÷ old rate, rounded down: 12 × 30 ÷ 25 = 14.4 gives 14, and 20 × 25 ÷
  // 30 = 16.7 gives 16. Frame 40 would scale to 33, beyond 25 frames a second, so it is held at
  // 24.
  const Case cases[] = {
      {bcd(10, 0, 0, 12), k25, k30, "10:00:00:14"},
      {bcd(10, 0, 0, 29), k30, k25, "10:00:00:24"},
      {bcd(0, 0, 59, 20), k2997DF, k2997DF, "00:00:59;20"},
      {bcd(0, 0, 59, 20), k2997DF, k25, "00:00:59:16"},
      // Labels drop-frame counting skips become the first one it counts.
      {bcd(0, 1, 0, 0), k30, k2997DF, "00:01:00;02"},
      {bcd(0, 1, 0, 0), k30, k5994DF, "00:01:00;04"},
      {bcd(0, 10, 0, 0), k30, k2997DF, "00:10:00;00"},
      // A label past its own rate gets the last frame of the new one.
      {bcd(1, 0, 0, 40), k30, k25, "01:00:00:24"},
      {bcd(1, 2, 3, 4), 0, k25, "01:02:03:04"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(AVMTimeCode::bcdTimecodeCountedAtVideoFrameRate(c.start, c.from, c.to), c.to), c.label)
        << text(c.start, c.from);
  }
  EXPECT_EQ(AVMTimeCode::bcdTimecodeCountedAtVideoFrameRate(kInvalidBCDTimecode, k25, k30), kInvalidBCDTimecode);

  EXPECT_EQ(AVMTimeCode::bcdTimecodeWrappedAtMidnight(bcd(24, 0, 0, 0)), bcd(0, 0, 0, 0));
  // 49 hours are two whole days and one hour, so only the hour changes.
  EXPECT_EQ(AVMTimeCode::bcdTimecodeWrappedAtMidnight(bcd(49, 1, 2, 3)), bcd(1, 1, 2, 3));
  EXPECT_EQ(AVMTimeCode::bcdTimecodeWrappedAtMidnight(bcd(23, 59, 59, 23)), bcd(23, 59, 59, 23));
  EXPECT_EQ(AVMTimeCode::bcdTimecodeWrappedAtMidnight(kInvalidBCDTimecode), kInvalidBCDTimecode);
}

TEST(AVMTimeCode, FrameNumbersAndOffsets) {
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(1800, k30), bcd(0, 1, 0, 0));
  // Minute 0 uses up labels 0 to 1799, so frame 1800 is the first of minute 1 and is labelled ;02.
  // Minute 1 has only 1798 labels, which puts the next minute at 1800 + 1798 = 3598.
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(1800, k2997DF), bcd(0, 1, 0, 2));
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(3598, k2997DF), bcd(0, 2, 0, 2));
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(17982, k2997DF), bcd(0, 10, 0, 0));
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(107892, k2997DF), bcd(1, 0, 0, 0));
  // Halving applies to the label's frames only: 59 becomes 29, and the seconds stay.
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(59, 0x14003C, true), bcd(0, 0, 0, 29));
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(215784, k5994DF, true), bcd(1, 0, 0, 0));
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromVideoFrameNumber(5, 0), kInvalidBCDTimecode);

  // The nominal count: drop-frame labels are not corrected.
  EXPECT_EQ(AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd(0, 1, 0, 2), k2997DF), 1802u);
  EXPECT_EQ(AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd(1, 0, 0, 0), k2997DF), 108000u);
  EXPECT_EQ(AVMTimeCode::timecodeFrameNumberForBCDTimecode(bcd(0, 0, 4, 0), k5994DF), 240u);

  // One frame at 25 covers 600 ÷ 25 = 24 grid steps, so 100 frames cover 2400.
  EXPECT_EQ(AVMTimeCode::globalFrameOffsetForTimecodeFrames(100, k25), 2400u);
  EXPECT_EQ(AVMTimeCode::globalFrameOffsetForTimecodeFrames(100, k2997DF), 2000u);
  EXPECT_EQ(AVMTimeCode::globalFrameOffsetForTimecodeFrames(100, 0x45018), 2500u);
  EXPECT_EQ(AVMTimeCode::globalFrameOffsetForTimecodeFrames(100, 0), 0u);
  EXPECT_EQ(AVMTimeCode::globalFrameOffsetForBcdTimecode(bcd(0, 0, 1, 0), k25), 600u);
}

TEST(AVMTimeCode, TimecodeSampleBuffer) {
  const auto sample = AVMTimeCode::createTimecodeSampleBuffer(bcd(1, 0, 0, 0), k2997DF, 0);
  ASSERT_TRUE(sample);
  // The bytes are 107892 with the highest first: 108000 nominal frames less 2 for each of the 54
  // skipping minutes in an hour. The sample thus carries the drop-frame count, not the nominal
  // one.
  EXPECT_EQ(sample->data, (std::array<uint8_t, 4>{0x00, 0x01, 0xA5, 0x74}));
  ASSERT_TRUE(sample->formatDescription);
  EXPECT_EQ(sample->formatDescription->mediaSubType, platform::FourCharCode("tmcd"));
  EXPECT_EQ(sample->formatDescription->frameQuanta, 30u);
  EXPECT_EQ(sample->formatDescription->timeCodeFlags, 0x3u);
  EXPECT_EQ(sample->formatDescription->frameDuration, platform::MediaTimeMake(1001, 30000));
  EXPECT_EQ(sample->timing.duration, platform::MediaTimeMake(1, 30));
  EXPECT_TRUE(platform::MediaTimeIsInvalid(sample->timing.decodeTimeStamp));
  EXPECT_EQ(sample->numSamples, 1);

  // The invalid duration has no effect; the time comes from the code, 10 × 1001/30000.
  const auto later =
      AVMTimeCode::timecodeSampleBufferForEncodedTimecode(bcd(1, 0, 0, 0), k2997DF, platform::kMediaTimeInvalid, 10);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->timing.presentationTimeStamp, platform::MediaTimeMake(10010, 30000));

  struct Case {
    AVMVideoFrameRate code;
    platform::MediaTime frameDuration;
    uint32_t quanta, flags;
    int32_t frameNumber;
  };
  // Bit 0 of the flags is set only for the drop-frame code. Its hour is 216000 − 54 × 4 = 215784
  // frames, while the other two are plain products such as 3600 × 24 = 86400.
  const Case cases[] = {
      {0x45018, platform::MediaTimeMake(1001, 24000), 24, 0x2, 86400},  // 23.976 non-drop
      {k25, platform::MediaTimeMake(1000, 25000), 25, 0x2, 90000},
      {k5994DF, platform::MediaTimeMake(1001, 60000), 60, 0x3, 215784},
  };
  for (const auto& c : cases) {
    const auto made = AVMTimeCode::createTimecodeSampleBuffer(bcd(1, 0, 0, 0), c.code, 3);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->formatDescription->frameDuration, c.frameDuration);
    EXPECT_EQ(made->formatDescription->frameQuanta, c.quanta);
    EXPECT_EQ(made->formatDescription->timeCodeFlags, c.flags);
    EXPECT_EQ(platform::TimeCodeSampleBufferFrameNumber(*made), c.frameNumber);
    EXPECT_EQ(made->timing.presentationTimeStamp,
              platform::MediaTimeMake(3 * c.frameDuration.value, c.frameDuration.timescale));
  }
  // A code without a rate gives no sample.
  EXPECT_FALSE(AVMTimeCode::createTimecodeSampleBuffer(bcd(1, 0, 0, 0), 0x40000, 0));
  // Only 'tmcd' descriptions give frame numbers.
  platform::TimeCodeFormatDescription other;
  other.mediaSubType = platform::kTimeCodeFormatType_TimeCode64;
  // With a usable quanta and a record of one hour, the zeros expected below can only come from the
  // subtype.
  other.frameQuanta = 30;
  EXPECT_EQ(AVMTimeCode::frameNumber32ForTimecodeUsingFormatDescription({0, 0, 0, 0, 0, 1, 0, 0, 0}, &other),
            (std::array<uint8_t, 4>{}));
  EXPECT_EQ(AVMTimeCode::frameNumber32ForTimecodeUsingFormatDescription({0, 0, 0, 0, 0, 1, 0, 0, 0}, nullptr),
            (std::array<uint8_t, 4>{}));
}

TEST(AVMTimeCode, DateOfFile) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char folder[] = "/tmp/avmtimecode-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/clip.mov";
  // The temporary stream closes at the end of this statement, so no later write can replace the
  // time set below.
  std::ofstream(path) << "x";
  const time_t when = 1700000000;  // a fixed instant, read back in local time
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct tm local {};
  localtime_r(&when, &local);
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromModificationDateOfFile(path),
            bcd(static_cast<uint64_t>(local.tm_hour), static_cast<uint64_t>(local.tm_min),
                static_cast<uint64_t>(local.tm_sec), 0));
  // A folder does have a modification date, so the 0 shows that folders are turned away on
  // purpose.
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromModificationDateOfFile(folder), 0u);
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromCreationDateOfFile(std::string(folder) + "/missing"), 0u);
  EXPECT_EQ(AVMTimeCode::bcdTimecodeFromDateAttributeOfFile(path, "NSFileOwnerAccountName"), 0u);
  // The file goes first, because rmdir removes only an empty folder.
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
