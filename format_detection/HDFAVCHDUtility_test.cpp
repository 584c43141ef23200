/*
 * Checks which maker's utility claims an AVCHD clip, and how the start timecode is read from it.
 * The card tests build a synthetic card, then ask the generic, NXCAM, AVCCAM and Canon utilities
 * about the same clip; a level of 9 claims it and 0 declines it. They run once for each spelling
 * of the card's paths. The reader tests need no card: they pass hand-built bytes straight to the
 * MDPM readers and compare the resulting timecode.
 */
#include "format_detection/HDFAVCHDUtility.h"

#include <gtest/gtest.h>

#include "format_detection/HDFCanonAVCHDUtility.h"
#include "testing/HDFCardTesting.h"
#include "format_detection/HDFPanasonicAVCCAMUtility.h"
#include "format_detection/HDFSonyNXCAMUtility.h"
#include "media/time_imaging/time/AVMTimeCode.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

// Expected names go through CardPath with the test parameter, so that they follow the spelling the
// card was built with.
const std::string kClip = "PRIVATE/AVCHD/BDMV/STREAM/00000.MTS";

std::string Text(uint64_t bcd) { return AVMTimeCode::textualTimecodeFromBCDTimecode(bcd); }

class AVCHDCardTest : public ::testing::TestWithParam<bool> {};

TEST_P(AVCHDCardTest, MakersShareTheCardByDatabaseAndCanonFolder) {
  struct Case {
    bool avfInfo, canon;
    HDFFormatNodeType nxcam, avccam, canonAnswer;
  };
  // Exactly one maker claims each card: NXCAM with an AVF_INFO folder, Canon with a CANON folder
  // and AVCCAM with neither. The generic utility answers 9 for all three, so it cannot tell the
  // makers apart.
  const Case cases[] = {{true, false, 9, 0, 0}, {false, false, 0, 9, 0}, {false, true, 0, 0, 9}};
  HDFSonyNXCAMUtility nxcam;
  HDFPanasonicAVCCAMUtility avccam;
  HDFCanonAVCHDUtility canon;
  HDFAVCHDUtility generic;
  for (const auto& c : cases) {
    Card card(AvchdCard(c.avfInfo, c.canon), GetParam());
    SCOPED_TRACE(std::to_string(c.avfInfo) + std::to_string(c.canon));
    EXPECT_EQ(NodeType(nxcam, card.path(kClip)), c.nxcam);
    EXPECT_EQ(NodeType(avccam, card.path(kClip)), c.avccam);
    EXPECT_EQ(NodeType(canon, card.path(kClip)), c.canonAnswer);
    EXPECT_EQ(NodeType(generic, card.path(kClip)), 9u);
    // The STREAM folder itself is not a clip, so AVCCAM declines it even on the card whose clips
    // it claims.
    EXPECT_EQ(NodeType(avccam, card.path("PRIVATE/AVCHD/BDMV/STREAM"), true), 0u);
  }
}

TEST_P(AVCHDCardTest, MissingDatabaseFileAndPlainStreams) {
  auto entries = AvchdCard(true, false);
  // The entry is removed by position, so this depends on the order in which AvchdCard lists its
  // files; a new entry before it would make the test drop another file.
  entries.erase(entries.begin() + 6);  // AVIN0001.INT
  Card card(entries, GetParam());
  // With one of the three AVIN0001 files gone the folder no longer counts as intact. NXCAM then
  // gives up the clip and AVCCAM takes it, so the clip still has one owner.
  EXPECT_EQ(NodeType(*HDFSonyNXCAMUtility::sharedInstance(), card.path(kClip)), 0u);
  EXPECT_EQ(NodeType(*HDFPanasonicAVCCAMUtility::sharedInstance(), card.path(kClip)), 9u);
  // A transport stream without the registration tag is no AVCHD clip.
  TemporaryFolder folder;
  TestMovieOptions options;
  options.container = "mpegts";
  options.audioEncoder.clear();
  options.frameCount = 3;
  ASSERT_TRUE(WriteTestMovie(folder.file("plain.mts"), options));
  EXPECT_EQ(NodeType(*HDFAVCHDUtility::sharedInstance(), folder.file("plain.mts")), 0u);
}

TEST_P(AVCHDCardTest, ClipInformationVolumeAndTimecode) {
  Card card(AvchdCard(true, false), GetParam());
  HDFAVCHDUtility generic;
  EXPECT_EQ(generic.metadataFileCorrespondingToVideoFile(card.url(kClip)).lastPathComponent(),
            CardPath("00000.CPI", GetParam()));
  EXPECT_EQ(Names(generic.orderedVolumeURLsForVideoFile(card.url(kClip))),
            (std::vector<std::string>{CardPath("00000.MTS", GetParam()), CardPath("00001.MTS", GetParam())}));
  // The fixture stream carries 01:02:03:04 in its MDPM message.
  EXPECT_EQ(Text(generic.bcdStartTimecodeForVideoFileAtURL(card.url(kClip))), "01:02:03:04");
  EXPECT_EQ(Text(HDFSonyNXCAMUtility().bcdStartTimecodeForVideoFileAtURL(card.url(kClip))), "01:02:03:04");
  EXPECT_EQ(Text(HDFCanonAVCHDUtility().bcdStartTimecodeForVideoFileAtURL(card.url(kClip))), "01:02:03:04");
  // The dictionary holds the start timecode twice, as a packed BCD number and as text, and the two
  // must agree.
  const auto d = HDFSonyNXCAMUtility().metadataDictionaryForFileAtURL(card.url(kClip), nullptr);
  EXPECT_EQ(d.unsignedIntegerForKey("Encoded Start Timecode"), AVMTimeCode::bcdTimecodeFromHours(1, 2, 3, 4));
  EXPECT_EQ(d.stringForKey("Start Timecode"), "01:02:03:04");
}

INSTANTIATE_TEST_SUITE_P(Case, AVCHDCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherCase" : "AsWritten"; });

// A lone clip gives an empty list, not a list of one, so callers must not take an empty result for
// a missing clip.
TEST(AVCHDVolume, OneClipIsNoVolume) {
  Card card({{"AVCHD/BDMV/STREAM/00000.MTS", CardMedia::Mts}}, false);
  EXPECT_TRUE(HDFAVCHDUtility().orderedVolumeURLsForVideoFile(card.url("AVCHD/BDMV/STREAM/00000.MTS")).empty());
  // No PRIVATE folder: NXCAM's suffix matches, AVCCAM's does not.
  EXPECT_EQ(NodeType(*HDFPanasonicAVCCAMUtility::sharedInstance(), card.path("AVCHD/BDMV/STREAM/00000.MTS")), 0u);
  // Canon declines as well: the card's single entry leaves it without the PRIVATE/AVCHD/CANON
  // folder.
  EXPECT_EQ(NodeType(*HDFCanonAVCHDUtility::sharedInstance(), card.path("AVCHD/BDMV/STREAM/00000.MTS")), 0u);
}

platform::Data Bytes(std::initializer_list<platform::Data> parts) {
  platform::Data joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TEST(MDPMReaders, GenericReaderSkipsForeignSeiAndStopsNearTheEnd) {
  // An SEI message of the same payload type without the MDPM identifier. It declares 16 payload
  // bytes but only three follow, so the declared size reaches into the real message. A reader that
  // skipped ahead by that size would jump over the next start code and find nothing.
  const platform::Data foreign = {0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x10, 0xAA, 0xBB, 0xCC};
  const auto message = MdpmSei(0x1F, 2, {0x04, 0x03, 0x02, 0x01});
  const auto value =
      HDFGenericMDPMTimecodeBytes(Bytes({platform::Data(40, 0), foreign, message, platform::Data(40, 0)}));
  ASSERT_TRUE(value);
  // The bytes come back in stream order, frames first, so 04 03 02 01 stands for 01:02:03:04.
  EXPECT_EQ(*value, (platform::Data{0x04, 0x03, 0x02, 0x01}));
  // A message that starts less than 30 bytes before the end is not read.
  const platform::Data cut(message.begin(), message.begin() + 29);
  EXPECT_FALSE(HDFGenericMDPMTimecodeBytes(Bytes({platform::Data(40, 0), cut})));
  EXPECT_FALSE(HDFGenericMDPMTimecodeBytes({}));
}

TEST(MDPMReaders, MakerReaders) {
  struct Case {
    HDFMDPMReader reader;
    platform::Data bytes;
    const char* timecode;  // nullptr: invalid
  };
  const auto nx = [](platform::Data tc) { return MdpmSei(0x1F, 2, tc); };
  // The 0xC4 or 0x55 lies three bytes before the message and decides how the frames byte is read.
  // After 0xC4, frames 10 become 08 and 00 becomes 02, while 01 stays 01; after 0x55, 10 stays 10.
  const auto avccam = [](platform::Data tc, bool overage) {
    const auto sei = MdpmSei(0x47, 0x0A, tc);
    const platform::Data before = {0x01, static_cast<uint8_t>(overage ? 0xC4 : 0x55), 0x80, 0x00};
    return Bytes({before, platform::Data(sei.begin() + 1, sei.end())});  // three-byte start code
  };
  // A bare message without start code or identifier, which the Canon reader still accepts. Two
  // bytes follow "MDPM", then 05 04 03 02 gives 02:03:04:05. Without its last byte the hours are
  // missing and the read fails.
  platform::Data fmdpm = {0x11, 0x66, 'M', 'D', 'P', 'M', 0x03, 0x13, 0x05, 0x04, 0x03, 0x02};
  // NXCAM and Canon use only the low six bits of the frames byte: 0xE9 gives 29, 0x42 gives 02 and
  // 0x80 gives 00. AVCCAM keeps the upper bits, so 0xC4 is invalid there instead of 04. A Canon
  // message given to the NXCAM reader is refused, since its header differs.
  const Case cases[] = {
      {HDFMDPMReader::NXCAM, nx({0x45, 0x30, 0x59, 0x10}), "10:59:30:05"},
      {HDFMDPMReader::NXCAM, nx({0x42, 0x30, 0x59, 0x10}), "10:59:30:02"},
      {HDFMDPMReader::NXCAM, nx({0x80, 0x30, 0x59, 0x10}), "10:59:30:00"},
      {HDFMDPMReader::Canon, MdpmSei(0x4C, 0x0B, {0x42, 0x21, 0x45, 0x12}), "12:45:21:02"},
      {HDFMDPMReader::Canon, MdpmSei(0x4C, 0x0B, {0xE9, 0x21, 0x45, 0x12}), "12:45:21:29"},
      {HDFMDPMReader::NXCAM, MdpmSei(0x4C, 0x0B, {0x01, 0x02, 0x03, 0x04}), nullptr},
      {HDFMDPMReader::AVCCAM, avccam({0x10, 0x00, 0x00, 0x01}, true), "01:00:00:08"},
      {HDFMDPMReader::AVCCAM, avccam({0x01, 0x00, 0x00, 0x01}, true), "01:00:00:01"},
      {HDFMDPMReader::AVCCAM, avccam({0x00, 0x00, 0x00, 0x01}, true), "01:00:00:02"},
      {HDFMDPMReader::AVCCAM, avccam({0x10, 0x00, 0x00, 0x01}, false), "01:00:00:10"},
      {HDFMDPMReader::AVCCAM, avccam({0xC4, 0x00, 0x00, 0x01}, false), nullptr},
      {HDFMDPMReader::Canon, MdpmSei(0x4C, 0x0B, {0x41, 0x02, 0x03, 0x04}), "04:03:02:01"},
      {HDFMDPMReader::Canon, fmdpm, "02:03:04:05"},
      {HDFMDPMReader::Canon, platform::Data(100, 0x22), nullptr},
      {HDFMDPMReader::Canon, platform::Data(fmdpm.begin(), fmdpm.end() - 1), nullptr},
  };
  // Each maker's header: its start bytes, the identifier, "MDPM", count and tag.
  EXPECT_EQ(HDFPanasonicAVCCAMUtility::mtsTimecodeHeader().size(), 28u);
  // Start code 4, unit, type and size 3, identifier 16, "MDPM" 4, count and tag 2: 29 bytes.
  // AVCCAM has one less because its start code is three bytes long.
  EXPECT_EQ(HDFSonyNXCAMUtility::mtsTimecodeHeader().size(), 29u);
  const auto canon = MdpmSei(0x4C, 0x0B, {});
  EXPECT_EQ(HDFCanonAVCHDUtility::mtsTimecodeHeader(), platform::Data(canon.begin(), canon.begin() + 29));
  for (const auto& c : cases) {
    const uint64_t bcd = HDFMakerMDPMTimecode(c.reader, c.bytes);
    if (c.timecode) {
      EXPECT_EQ(Text(bcd), c.timecode);
    } else {
      EXPECT_EQ(bcd, kInvalidBCDTimecode);
    }
  }
}

}  // namespace
