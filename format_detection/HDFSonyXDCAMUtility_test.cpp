/*
 * Checks the Sony card utilities against cards built from file lists: which clips each one claims,
 * which clips form a volume or a span, the timecode read from the sidecar, and the way from a
 * proxy to its full clip. The card tests run twice, with names as written and in the other case,
 * so expected names go through CardPath or the card's own path functions. XDCAM HD and XAVC are
 * checked side by side, since a clip claimed by one must be refused by the other.
 */
#include "format_detection/HDFSonyXDCAMUtility.h"

#include <gtest/gtest.h>

#include "testing/HDFCardTesting.h"
#include "format_detection/HDFSonyXAVCMXFUtility.h"
#include "format_detection/HDFSonyXDCAMExUtility.h"
#include "format_detection/HDFSonyXDCAMHDUtility.h"
#include "media/time_imaging/time/AVMTimeCode.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

class SonyCardTest : public ::testing::TestWithParam<bool> {};

TEST_P(SonyCardTest, XdcamExClipsAreClaimedOnlyInTheirClipFolder) {
  Card card(XdcamExCard(), GetParam());
  HDFSonyXDCAMExUtility ex;
  const std::string clip = "BPAV/CLPR/851_0001_01/851_0001_01.MP4";
  // The path text is compared with its case kept, as the cameras write it.
  // FFmpeg reports video files as 9 without the audio bit: 137.
  EXPECT_EQ(NodeType(ex, card.path(clip)), GetParam() ? 0u : 137u);
  // The sidecar and SMI files, a clip one folder too deep and the clip folder itself must answer 0
  // on both runs.
  EXPECT_EQ(NodeType(ex, card.path("BPAV/CLPR/851_0001_01/851_0001_01M01.XML")), 0u);
  EXPECT_EQ(NodeType(ex, card.path("BPAV/CLPR/851_0001_01/851_0001_01.SMI")), 0u);
  EXPECT_EQ(NodeType(ex, card.path("BPAV/CLPR/851_0002_01/DEEP/851_0002_01.MP4")), 0u);
  EXPECT_EQ(NodeType(ex, card.path("BPAV/CLPR/851_0001_01")), 0u);
  EXPECT_EQ(NodeType(ex, card.path(clip), true), 0u);
}

TEST_P(SonyCardTest, XdcamExVolumeSpanAndSidecarTimecode) {
  Card card(XdcamExCard(), GetParam());
  HDFSonyXDCAMExUtility ex;
  const auto first = card.url("BPAV/CLPR/851_0001_01/851_0001_01.MP4");
  // The volume runs across several clip folders in name order; its first two entries share
  // 851_0001 and are the span expected below.
  const std::vector<std::string> volume = {CardPath("851_0001_01.MP4", GetParam()),
                                           CardPath("851_0001_02.MP4", GetParam()),
                                           CardPath("851_0002_01.MP4", GetParam()), CardPath("ABC.MP4", GetParam())};
  EXPECT_EQ(Names(ex.orderedVolumeURLsForVideoFile(first)), volume);
  EXPECT_EQ(Names(ex.orderedSpanURLsForVideoFile(first)),
            (std::vector<std::string>(volume.begin(), volume.begin() + 2)));
  // Starting from the second part must give the whole span, not just what follows it.
  EXPECT_EQ(Names(ex.orderedSpanURLsForVideoFile(card.url("BPAV/CLPR/851_0001_01/851_0001_02.MP4"))).size(), 2u);
  // A clip without a second part has an empty span rather than a span of one.
  EXPECT_TRUE(ex.orderedSpanURLsForVideoFile(card.url("BPAV/CLPR/851_0002_01/851_0002_01.MP4")).empty());
  EXPECT_TRUE(ex.orderedSpanURLsForVideoFile(card.url("BPAV/CLPR/ABC/ABC.MP4")).empty());
  EXPECT_TRUE(ex.orderedVolumeURLsForVideoFile(card.url("BPAV/CLPR/851_0002_01/DEEP/851_0002_01.MP4")).empty());

  // Frames field 43 at 30 fps carries the drop flag: 01:00:00:03; at 25 fps it stays 43.
  EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(ex.bcdStartTimecodeForVideoFileAtURL(first)), "01:00:00:03");
  const auto second = card.url("BPAV/CLPR/851_0001_02/851_0001_02.MP4");
  EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(ex.bcdStartTimecodeForVideoFileAtURL(second)), "01:00:00:43");
  EXPECT_EQ(ex.bcdStartTimecodeForVideoFileAtURL(card.url("BPAV/CLPR/ABC/ABC.MP4")), kInvalidBCDTimecode);
  // The sidecar's name only has to contain the clip's name: 851_0001_01 is found in
  // 851_0001_01M01.XML.
  EXPECT_EQ(HDFSonyXDCAMUtility().metadataFileCorrespondingToVideoFile(first).lastPathComponent(),
            CardPath("851_0001_01M01.XML", GetParam()));

  const auto d = ex.metadataDictionaryForFileAtURL(first, nullptr);
  EXPECT_EQ(d.stringForKey("Start Timecode"), "01:00:00:03");
  EXPECT_EQ(d.unsignedIntegerForKey("Encoded Start Timecode"), ex.bcdStartTimecodeForVideoFileAtURL(first));
  EXPECT_EQ(d.stringForKey("Media Format"), "Playable Video");
  // Without a valid timecode the sidecar utility gives a truly empty dictionary, with no "Unknown"
  // entries in it.
  EXPECT_TRUE(HDFSonyXDCAMUtility().metadataDictionaryForFileAtURL(card.url("BPAV/CLPR/ABC/ABC.MP4"), nullptr).empty());
}

TEST_P(SonyCardTest, XdcamHdAndXavcFolders) {
  Card card(XdcamHdCard(), GetParam());
  HDFSonyXDCAMHDUtility hd;
  HDFSonyXAVCMXFUtility xavc;
  EXPECT_EQ(NodeType(hd, card.path("Clip/Clip0001.MXF")), 137u);
  EXPECT_EQ(NodeType(hd, card.path("Sub/Clip0001S01.MXF")), 273u);
  // An MXF file outside the Clip and Sub folders is not claimed.
  EXPECT_EQ(NodeType(hd, card.path("General/G0001.MXF")), 0u);
  EXPECT_EQ(NodeType(hd, card.path("XDROOT/Clip/Clip0001.MXF")), 0u);
  EXPECT_EQ(NodeType(xavc, card.path("XDROOT/Clip/Clip0001.MXF")), 137u);
  EXPECT_EQ(NodeType(xavc, card.path("Clip/Clip0001.MXF")), 0u);

  const std::vector<std::string> clips = {CardPath("Clip0001.MXF", GetParam()), CardPath("Clip0002.MXF", GetParam())};
  // C0001.MXF is asked about but missing from the result, since only names that hold "clip" are
  // listed.
  EXPECT_EQ(Names(hd.orderedVolumeURLsForVideoFile(card.url("Clip/C0001.MXF"))), clips);
  EXPECT_EQ(Names(xavc.orderedVolumeURLsForVideoFile(card.url("XDROOT/Clip/Clip0001.MXF"))), clips);
  EXPECT_TRUE(xavc.orderedVolumeURLsForVideoFile(card.url("Clip/Clip0001.MXF")).empty());
  // The text comes from the merged MXF and FFmpeg dictionaries; the base method would have given
  // the utility's own name, "Sony XDCAM HD".
  EXPECT_EQ(hd.metadataDictionaryForFileAtURL(card.url("Clip/Clip0001.MXF"), nullptr).stringForKey("Media Format"),
            "MXF");
}

// A Sub proxy names its full clip beside the Sub folder, only while that
// clip is on the card: outside XDROOT for XDCAM HD, inside it for XAVC.
TEST_P(SonyCardTest, XdcamHdProxiesNameTheirFullClip) {
  std::vector<CardEntry> entries = XdcamHdCard();
  entries.push_back({"Sub/Clip0003S01.MXF", CardMedia::Empty});  // its clip is missing
  entries.push_back({"Sub/Clip0002.MXF", CardMedia::Empty});     // no proxy name
  entries.push_back({"XDROOT/Sub/Clip0001S01.MXF", CardMedia::Empty});
  Card card(entries, GetParam());
  HDFSonyXDCAMHDUtility hd;
  EXPECT_EQ(hd.fullClipURLOfProxyFile(card.url("Sub/Clip0001S01.MXF")).path(), card.path("Clip/Clip0001.MXF"));
  // In order: the full clip is missing, the name does not end in S and two digits, the folder is
  // Clip rather than Sub, and the path is inside XDROOT.
  for (const char* none :
       {"Sub/Clip0003S01.MXF", "Sub/Clip0002.MXF", "Clip/Clip0001.MXF", "XDROOT/Sub/Clip0001S01.MXF"})
    EXPECT_FALSE(hd.fullClipURLOfProxyFile(card.url(none)).isValid()) << none;
  HDFSonyXAVCMXFUtility xavc;
  EXPECT_EQ(xavc.fullClipURLOfProxyFile(card.url("XDROOT/Sub/Clip0001S01.MXF")).path(),
            card.path("XDROOT/Clip/Clip0001.MXF"));
  EXPECT_FALSE(xavc.fullClipURLOfProxyFile(card.url("Sub/Clip0001S01.MXF")).isValid());
}

INSTANTIATE_TEST_SUITE_P(Case, SonyCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherCase" : "AsWritten"; });

TEST(SonyUtilityIdentity, NamesAndCodes) {
  // The sidecar utility passes no name of its own, so it keeps the base default "Format". The
  // format codes are also written to archives, so a changed number would no longer match stored
  // ones.
  EXPECT_EQ(HDFSonyXDCAMUtility().name(), "Format");
  EXPECT_EQ(HDFSonyXDCAMExUtility().mediaFileFormat(), 16u);
  EXPECT_EQ(HDFSonyXDCAMHDUtility().mediaFileFormat(), 24u);
  EXPECT_EQ(HDFSonyXAVCMXFUtility().volumeRootsList(), (std::vector<std::string>{"/XDROOT/", "/CINEROOT/"}));
}

}  // namespace
