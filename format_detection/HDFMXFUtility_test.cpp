/*
 * Checks the MXF utility against sample card media and against small synthetic files whose
 * properties, offsets and sizes are chosen per test. The fixture writes the bytes to a temporary
 * folder and hands the path to the utility, so nearly all tests go through real file reads; the
 * byte reader is also called directly on data in memory. Expected numbers follow from the
 * properties written, and several files are sized around the 1,000,000-byte search window.
 */
#include "format_detection/HDFMXFUtility.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/HDFCardTesting.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMTimeCode.h"

using namespace vardelune_testing;

namespace {

class MXFUtilityTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder_.file(name);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
  }
  platform::URL url(const std::string& path) { return platform::URL::fileURLWithPath(path); }
  TemporaryFolder folder_;
  HDFMXFUtility utility_;
};

TEST_F(MXFUtilityTest, IdentityAndKeySets) {
  EXPECT_EQ(utility_.name(), "MXF");
  EXPECT_EQ(utility_.mediaFileFormat(), 8u);
  // Both names lack a row in the utility's tag table, although the first is declared as a key in
  // the header.
  EXPECT_FALSE(HDFMXFUtility::mxfHexadecimalKeysForAttribute("MXF Version"));
  EXPECT_FALSE(HDFMXFUtility::mxfHexadecimalKeysForAttribute("Date Last Modified"));
  const auto trackRate = HDFMXFUtility::mxfHexadecimalKeysForAttribute("Track Edit Rate");
  ASSERT_TRUE(trackRate);
  EXPECT_EQ(*trackRate->dataForKey("localHex"), (platform::Data{0x4B, 0x01}));
  EXPECT_EQ(*trackRate->dataForKey("hexLength"), (platform::Data{0x00, 0x08}));
}

TEST_F(MXFUtilityTest, PartitionKeyMustFitInTheFirstHundredBytes) {
  // MPEG-2 + PCM: video, decodable, with audio; PCM alone: audio only.
  const std::string real = CardMediaFile(CardMedia::Mxf);
  ASSERT_FALSE(real.empty());
  // The mask 0x9 compares just the video and decodable bits, so the audio bit may be set as well.
  EXPECT_EQ(hdf_testing::NodeType(utility_, real) & 0x9u, 0x9u);
  // Compared whole, without a mask: an audio-only file must not gain the decodable bit.
  EXPECT_EQ(hdf_testing::NodeType(utility_, CardMediaFile(CardMedia::AudioMxf)), 2u);
  EXPECT_EQ(hdf_testing::NodeType(utility_, CardMediaFile(CardMedia::Mp4)), 0u);
  EXPECT_EQ(hdf_testing::NodeType(utility_, folder_.path()), 0u);
  EXPECT_EQ(hdf_testing::NodeType(utility_, folder_.file("missing.mxf")), 0u);
  // A run-in before the header partition: at offset 89 the 11 key bytes end
  // at byte 100 and the file is an MXF file; at offset 90 they do not fit.
  std::ifstream in(real, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const size_t offset : {size_t{89}, size_t{90}}) {
    std::vector<uint8_t> shifted(offset, 0);
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    const std::string path = write("runin" + std::to_string(offset) + ".mxf", shifted);
    EXPECT_EQ(hdf_testing::NodeType(utility_, path) & 0x9u, offset == 89 ? 0x9u : 0u) << offset;
  }
}

TEST_F(MXFUtilityTest, TimecodeRateAndDurationFromProperties) {
  // One row holds the properties written to the file, then the timecode, rate code and seconds
  // expected from them.
  struct Case {
    uint16_t base;
    bool drop;
    uint64_t startFrames;
    uint32_t rateNumerator, rateDenominator;
    uint64_t duration;
    const char* timecode;
    uint64_t rateCode;
    double seconds;
  };
  // The 24 row keeps the two rates apart: the rate code comes from the base of 24, while the
  // duration uses the edit rate, 24 units of 1001/24000 making 1.001 seconds.
  const Case cases[] = {
      {30, true, 107892, 30000, 1001, 300, "01:00:00;00", 0x4501E | 0x2000, 10.01},
      {25, false, 90000, 25, 1, 250, "01:00:00:00", 0x70019, 10.0},
      {24, false, 0, 24000, 1001, 24, "00:00:00:00", 0x40018, 1.001},
  };
  for (const auto& c : cases) {
    // Each row overwrites the same clip.mxf and reuses utility_, so a value kept from the row
    // before would show up as a failure.
    const std::string path =
        write("clip.mxf", SyntheticMxfBytes(0, MxfClipProperties(c.base, c.drop, c.startFrames, c.rateNumerator,
                                                                 c.rateDenominator, c.duration)));
    SCOPED_TRACE(c.timecode);
    EXPECT_EQ(utility_.videoFrameRateForFileAtURL(url(path)), c.rateCode);
    const uint64_t tc = utility_.bcdStartTimecodeForVideoFileAtURL(url(path));
    EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(tc, c.rateCode), c.timecode);
    const AVMRatio unit = utility_.editUnitForVideoFile(url(path));
    // Numerator and denominator are swapped on purpose: the file stores units per second, the
    // utility answers seconds per unit.
    EXPECT_EQ(unit.numerator, c.rateDenominator);
    EXPECT_EQ(unit.denominator, c.rateNumerator);
    EXPECT_EQ(utility_.durationInEditUnitsForVideoFile(url(path)), static_cast<int64_t>(c.duration));
    const auto d = utility_.metadataDictionaryForFileAtURL(url(path), nullptr);
    EXPECT_EQ(d.stringForKey("Start Timecode"), c.timecode);
    EXPECT_NEAR(d.doubleForKey("Duration"), c.seconds, 1e-9);
    EXPECT_EQ(d.unsignedIntegerForKey("Frame Rate"), c.rateCode);
    EXPECT_EQ(d.boolForKey("Drop Frame"), c.drop);
    EXPECT_EQ(d.stringForKey("Media Format"), "MXF");
  }
}

TEST_F(MXFUtilityTest, MissingPropertiesGiveEmptyAnswers) {
  const std::string path = write("bare.mxf", SyntheticMxfBytes(0, {}));
  EXPECT_EQ(utility_.videoFrameRateForFileAtURL(url(path)), 0u);
  // With no frame count in the file there is no timecode, which is told apart from a real
  // 00:00:00:00 by the invalid value.
  EXPECT_EQ(utility_.bcdStartTimecodeForVideoFileAtURL(url(path)), kInvalidBCDTimecode);
  EXPECT_EQ(utility_.editUnitForVideoFile(url(path)), (AVMRatio{0, 0}));
  EXPECT_EQ(utility_.durationInEditUnitsForVideoFile(url(path)), 0);
  const auto d = utility_.metadataDictionaryForFileAtURL(url(path), nullptr);
  EXPECT_EQ(d.stringForKey("Duration"), "Unknown");
  // A file that does not exist has no size, so the search ends early and the duration falls back
  // to 0.
  EXPECT_EQ(utility_.durationInEditUnitsForVideoFile(url(folder_.file("none.mxf"))), 0);
}

TEST_F(MXFUtilityTest, FirstWindowWinsAndValuesStayInsideTheirWindow) {
  const uint64_t size = 3000000;
  // Duration 100 early, 200 in the last window: the first window wins.
  std::string path =
      write("two.mxf",
            SyntheticMxfBytes(0, {{0x0202, BigEndian(100, 8), 64}, {0x0202, BigEndian(200, 8), size - 500}}, size));
  EXPECT_EQ(utility_.durationInEditUnitsForVideoFile(url(path)), 100);
  // Only in the middle of a large file: not found.
  path = write("middle.mxf", SyntheticMxfBytes(0, {{0x0202, BigEndian(300, 8), 1500000}}, size));
  // The windows cover the bytes below 1,000,000 and those from 2,000,000 on; 1,500,000 lies in
  // neither, and an absent duration reads as 0.
  EXPECT_EQ(utility_.durationInEditUnitsForVideoFile(url(path)), 0);
  // Only in the last window.
  path = write("late.mxf", SyntheticMxfBytes(0, {{0x0202, BigEndian(400, 8), size - 100}}, size));
  EXPECT_EQ(utility_.durationInEditUnitsForVideoFile(url(path)), 400);
  // A pattern whose value would run past the first window's end gives
  // nothing from it; the last window then holds it whole.
  path = write("edge.mxf", SyntheticMxfBytes(0, {{0x0202, BigEndian(500, 8), 1000000 - 8}}, 1500000));
  // With the tag at 999,992 the value starts at 999,996, and 4 of its 8 bytes fall outside the
  // first window. The last window of this 1,500,000-byte file starts at 500,000 and takes in all
  // of them.
  EXPECT_EQ(utility_.durationInEditUnitsForVideoFile(url(path)), 500);
  // One reading of the metadata takes each value from whichever window holds it.
  path = write(
      "split.mxf",
      SyntheticMxfBytes(0, {{0x3F0B, {0, 0, 0, 25, 0, 0, 0, 1}, 64}, {0x0202, BigEndian(50, 8), size - 100}}, size));
  // The edit rate 25/1 is near the start and the 50 units near the end: 50 times 1/25 is 2
  // seconds. Were both taken from one window, the duration could not be computed.
  EXPECT_DOUBLE_EQ(utility_.metadataDictionaryForFileAtURL(url(path), nullptr).doubleForKey("Duration"), 2.0);
  auto bytes = SyntheticMxfBytes(0, {}, 0);
  // The length announces 8 bytes but 2 follow, so the reader has to give nothing instead of
  // reading past the end.
  bytes.insert(bytes.end(), {0x02, 0x02, 0x00, 0x08, 0x00, 0x00});
  EXPECT_FALSE(
      HDFMXFUtility::valueForHexKeySetInData(*HDFMXFUtility::mxfHexadecimalKeysForAttribute("Duration"), bytes, true));
}

TEST_F(MXFUtilityTest, ByteReaderConvertsAsAsked) {
  const auto keySet = *HDFMXFUtility::mxfHexadecimalKeysForAttribute("Video Bit Rate");
  const platform::Data data = {0xFF, 0x3D, 0x09, 0x00, 0x04, 0x00, 0x01, 0x00, 0x0A};
  // 00 01 00 0A read big-endian is 65536 + 10.
  EXPECT_EQ(HDFMXFUtility::valueForHexKeySetInData(keySet, data, true), "65546");
  EXPECT_EQ(HDFMXFUtility::valueForHexKeySetInData(keySet, data, false), "0001000a");
  EXPECT_EQ(HDFMXFUtility::byteSequenceLocation({0x3D, 0x09}, data), 1u);
  // The byte 3D is present but 09 follows it, so a match on part of the pattern must not count.
  EXPECT_EQ(HDFMXFUtility::byteSequenceLocation({0x3D, 0x0A}, data), static_cast<uint64_t>(platform::kNSNotFound));
}

}  // namespace
