/*
 * Exercises the timecode choices end to end: defaults, archiving and copying, the sources of the
 * start timecode, the frame rate rules and the final normalization. Media files are simulated by
 * details built in memory from a metadata dictionary, so only the creation date test touches the
 * disk. Expected timecodes and several rates come from the AVM helper classes, which makes these
 * tests of selection and order rather than of the conversions themselves.
 */
#include "app/control/CT5PresetTimecodeInterface.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"

namespace {

using platform::Dictionary;
using platform::Value;

// The path is only recorded for most tests and need not exist; the metadata dictionary decides
// what the resolvers find.
std::shared_ptr<HDFMediaFileDetail> File(Dictionary metadata, const std::string& path = "/tmp/clip.mov") {
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {},
                                                          std::make_shared<Dictionary>(std::move(metadata)));
}

AVMBCDTimecode TC(uint64_t h, uint64_t m, uint64_t s, uint64_t f) {
  return AVMTimeCode::bcdTimecodeFromHours(h, m, s, f);
}

// Encoded rates written as literals, so a change to the encoding in AVMFrameRate has to be
// repeated here.
constexpr AVMVideoFrameRate k25 = 0x70019;
constexpr AVMVideoFrameRate k23976 = 0x45018;
constexpr AVMVideoFrameRate k2997 = 0x4501E;
constexpr AVMVideoFrameRate k5994 = 0x14503C;

TEST(CT5PresetTimecodeInterface, DefaultsAndArchiveRoundTripKeepSixValuesAndTheCustomRateBytes) {
  // Must come before unarchiving, which looks the class up by its registered name.
  CT5PresetTimecodeInterface::registerArchiveClass();
  const auto fresh = CT5PresetTimecodeInterface::timecodeInterface();
  EXPECT_EQ(fresh->tcValueSource(), 0);
  EXPECT_EQ(fresh->frameRateOutputType(), 1);
  EXPECT_FALSE(fresh->forceDropFrame());
  EXPECT_EQ(fresh->bcdTimecode(), kInvalidBCDTimecode);
  EXPECT_EQ(fresh->customFPS(), kInvalidFramesPerSeconds);

  // Each of the six values set here differs from its default, so a field forgotten in either coder
  // method shows up as a default after the round trip.
  auto tc = CT5PresetTimecodeInterface::timecodeInterface();
  tc->setBcdTimecode(TC(10, 20, 30, 4));
  tc->setTcValueSource(3);
  tc->setForceFrameRate(true);
  tc->setForceDropFrame(true);
  tc->setFrameRateOutputType(32);
  // Three different numbers, so swapped words in the byte record would be noticed.
  tc->setCustomFPS({30000, 1000, 1001});
  const auto data = platform::KeyedArchiver::archivedDataWithRootObject(Value(tc));
  const auto back = platform::KeyedUnarchiver::unarchivedObjectOfClass<CT5PresetTimecodeInterface>(
      "CT5PresetTimecodeInterface", data);
  // The lines below dereference the result, so a failed decode must stop the test.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bcdTimecode(), TC(10, 20, 30, 4));
  EXPECT_EQ(back->tcValueSource(), 3);
  EXPECT_TRUE(back->forceFrameRate());
  EXPECT_TRUE(back->forceDropFrame());
  EXPECT_EQ(back->frameRateOutputType(), 32);
  EXPECT_EQ(back->customFPS(), (AVMFramesPerSeconds{30000, 1000, 1001}));

  const auto copy = tc->copy();
  // The copy has to be a separate object, not another reference to the same one.
  EXPECT_NE(copy.get(), tc.get());
  EXPECT_EQ(copy->customFPS(), tc->customFPS());
  EXPECT_EQ(copy->bcdTimecode(), tc->bcdTimecode());
}

TEST(CT5PresetTimecodeInterface, StartTimecodeFromMetadataTakesTheFirstFileThatHasOne) {
  auto tc = CT5PresetTimecodeInterface::timecodeInterface();
  const auto none = File({{kHDFMediaMetadataTextualStartTimecode, Value(kHDFMetadataValueUnknown)}});
  const auto textual = File({{kHDFMediaMetadataTextualStartTimecode, Value("01:00:00:00")}});
  const auto both = File({{kHDFMediaMetadataTextualStartTimecode, Value("01:00:00:00")},
                          {kHDFMediaMetadataEncodedStartTimecode, Value(TC(2, 0, 0, 0))}});
  // The first file's text is the unknown marker, so the search moves on to the second file.
  EXPECT_EQ(tc->bcdTimecodeFromListOfMediaFiles({none, textual}), TC(1, 0, 0, 0));
  // The file holds 01:00:00:00 as text and 2 hours as an encoded number; the number wins.
  EXPECT_EQ(tc->bcdTimecodeFromListOfMediaFiles({none, both}), TC(2, 0, 0, 0));
  // The text in the first file is enough to end the search, although the second file has an
  // encoded value.
  EXPECT_EQ(tc->bcdTimecodeFromListOfMediaFiles({textual, both}), TC(1, 0, 0, 0));
  EXPECT_EQ(tc->bcdTimecodeFromListOfMediaFiles({none}), kInvalidBCDTimecode);

  tc->setBcdTimecode(TC(5, 0, 0, 0));
  tc->setTcValueSource(3);
  // With the stored source, the file's own timecodes are ignored.
  EXPECT_EQ(tc->bcdTimecodeFromListOfMediaFiles({both}), TC(5, 0, 0, 0));
  // 1 is not among the named sources, so the result is invalid even though both a file value and a
  // stored value exist.
  tc->setTcValueSource(1);
  EXPECT_EQ(tc->bcdTimecodeFromListOfMediaFiles({both}), kInvalidBCDTimecode);
}

TEST(CT5PresetTimecodeInterface, CreationDateSourceUsesTheFirstFileOrTheStoredTimecode) {
  // Creates a real, empty file so that there is a creation date to read.
  const std::string path = testing::TempDir() + "tc_creation.mov";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  auto tc = CT5PresetTimecodeInterface::timecodeInterface();
  tc->setTcValueSource(2);
  tc->setBcdTimecode(TC(7, 0, 0, 0));
  // Comes from the same helper the class uses, so the check below shows which file was chosen, not
  // that the date was converted correctly.
  const AVMBCDTimecode expected = AVMTimeCode::bcdTimecodeFromCreationDateOfFile(path);
  EXPECT_EQ(tc->bcdTimecodeFromListOfMediaFiles({File({}, path), File({}, "/nowhere")}), expected);
  // Starts at 99 so that the 0 checked below must have been written by the decoder.
  uint64_t h, m, s, frames = 99;
  AVMTimeCode::decodeBCDTimecode(expected, &h, &m, &s, &frames);
  EXPECT_EQ(frames, 0u);
  // With no files, the stored 7 hours are returned.
  EXPECT_EQ(tc->bcdTimecodeFromListOfMediaFiles({}), TC(7, 0, 0, 0));
}

TEST(CT5PresetTimecodeInterface, RateFromSourcesTakesTheLastFileAndCarriesTheDropFlag) {
  auto tc = CT5PresetTimecodeInterface::timecodeInterface();
  const auto at25 = File({{kHDFMediaMetadataFrameRate, Value(k25)}});
  const auto at23976 = File({{kHDFMediaMetadataFrameRate, Value(k23976)}});
  const auto dropping = File({{kHDFMediaMetadataFrameRate, Value(k2997)}, {kHDFMediaMetadataDropFrame, Value(true)}});
  // The rate is a string here, so the file is skipped. Placed last in the list below, it must not
  // reset the rate found before it.
  const auto unknownRate = File({{kHDFMediaMetadataFrameRate, Value(kHDFMetadataValueUnknown)}});
  EXPECT_EQ(tc->videoFrameRateFromListOfMediaFiles({at25, at23976, unknownRate}), k23976);
  // The drop flag of the first file carries over to the next one.
  EXPECT_EQ(tc->videoFrameRateFromListOfMediaFiles({dropping, at23976}), k23976 | kAVMFrameRateDropFrame);
  EXPECT_EQ(tc->videoFrameRateFromListOfMediaFiles({unknownRate}), 0u);

  tc->setFrameRateOutputType(4);
  EXPECT_EQ(tc->videoFrameRateFromListOfMediaFiles({File({{kHDFMediaMetadataFrameRate, Value(k5994)}})}),
            AVMFrameRate::halfStepVideoFrameRateForFrame(k5994));
  tc->setFrameRateOutputType(16);
  // Type 16 matches no branch, so the file's valid rate is ignored and the result is 0.
  EXPECT_EQ(tc->videoFrameRateFromListOfMediaFiles({at25}), 0u);
  tc->setFrameRateOutputType(8);
  tc->setCustomFPS({25000, 1000, 1000});
  // An empty list is enough, because type 8 takes its rate from the custom record alone.
  EXPECT_EQ(tc->videoFrameRateFromListOfMediaFiles({}),
            AVMFrameRate::videoFrameRateFromFramesPerSeconds({25000, 1000, 1000}, false));
}

TEST(CT5PresetTimecodeInterface, NormalisationHalvesFramesUntilTheyFitTheRate) {
  struct Case {
    uint64_t frames;
    int64_t outputType;
    uint64_t expectedFrames;
  };
  // At 25 frames per second, 50 is halved once to 25 and 26 once to 13, while 24 stays. Type 16
  // gives no rate, so the limit is 0 and 24 runs through 12, 6, 3 and 1 to 0.
  const Case cases[] = {{50, 1, 25}, {24, 1, 24}, {25, 1, 25}, {26, 1, 13}, {24, 16, 0}};
  for (const Case& c : cases) {
    auto tc = CT5PresetTimecodeInterface::timecodeInterface();
    // The stored source lets each case set its own frames count; the file supplies only the rate.
    tc->setTcValueSource(3);
    tc->setBcdTimecode(TC(1, 2, 3, c.frames));
    tc->setFrameRateOutputType(c.outputType);
    AVMBCDTimecode bcd = 0;
    // 1 matches neither expected rate, so a handler that never ran cannot pass unnoticed.
    AVMVideoFrameRate rate = 1;
    int calls = 0;
    tc->normalizedFrameRateAndBCDStartTimecodeForListOfFiles({File({{kHDFMediaMetadataFrameRate, Value(k25)}})},
                                                             [&](AVMBCDTimecode b, AVMVideoFrameRate r) {
                                                               bcd = b;
                                                               rate = r;
                                                               ++calls;
                                                             });
    // Checked right after the call, so this also requires the handler to have run before the
    // method returned.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(bcd, TC(1, 2, 3, c.expectedFrames)) << c.frames << " type " << c.outputType;
    EXPECT_EQ(rate, c.outputType == 1 ? k25 : 0u);
  }
}

}  // namespace
