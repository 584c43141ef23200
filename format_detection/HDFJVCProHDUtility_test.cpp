/*
 * Tests the JVC utilities on built card trees: node types, timecodes and drop frame from the clip
 * descriptions, volumes and spans. The parameterised tests run in two letter cases; only the node
 * types are expected to differ between them. The plain tests cover a path that repeats layout
 * words, and the identity values set by the constructors.
 */
#include "format_detection/HDFJVCProHDUtility.h"

#include <gtest/gtest.h>

#include "testing/HDFCardTesting.h"
#include "format_detection/HDFJVCProHDProResUtility.h"
#include "format_detection/HDFJVCProHDXDCAMUtility.h"
#include "format_detection/HDFSonyXDCAMExUtility.h"
#include "media/time_imaging/time/AVMTimeCode.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

// One clip of each layout, relative to the card's root: the MP4 for the XDCAM utility, the MOV for
// the ProRes one.
const std::string kMp4 = "PRIVATE/JVC/BPAV/CLPR/JVC_0001_01/JVC_0001_01.MP4";
const std::string kMov = "PRIVATE/JVC/CQAV/CLIP/A001_0001.MOV";

class JVCCardTest : public ::testing::TestWithParam<bool> {
 protected:
  // Gives an expected name in the letter case of the current run, so one assertion serves both.
  std::string name(const std::string& n) const { return CardPath(n, GetParam()); }
};

TEST_P(JVCCardTest, NodeTypesFollowTheCaseKeptLayout) {
  Card card(JvcCard(), GetParam());
  // The layout text is compared with its case kept, as the cameras write it.
  const HDFFormatNodeType clip = GetParam() ? 0 : 137;
  EXPECT_EQ(NodeType(*HDFJVCProHDXDCAMUtility::sharedInstance(), card.path(kMp4)), clip);
  // The Sony utility must not claim the JVC clip in either letter case.
  EXPECT_EQ(NodeType(*HDFSonyXDCAMExUtility::sharedInstance(), card.path(kMp4)), 0u);
  EXPECT_EQ(NodeType(*HDFJVCProHDProResUtility::sharedInstance(), card.path(kMov)), clip);
  // The extension is not tested, but the platform engine must play the file.
  EXPECT_EQ(NodeType(*HDFJVCProHDProResUtility::sharedInstance(), card.path("PRIVATE/JVC/CQAV/CLIP/README.TXT")), 0u);
  // The MP4 does not lie in CQAV/CLIP, so the path test refuses it before the platform engine is
  // asked.
  EXPECT_EQ(NodeType(*HDFJVCProHDProResUtility::sharedInstance(), card.path(kMp4)), 0u);
}

TEST_P(JVCCardTest, ClipXmlTimecodeAndDropFrame) {
  Card card(JvcCard(), GetParam());
  HDFJVCProHDProResUtility jvc;
  // Expected in both runs, since the XML lookup ignores letter case where the node type does not.
  EXPECT_EQ(jvc.metadataFileCorrespondingToVideoFile(card.url(kMov)).lastPathComponent(), name("A001_0001.XML"));
  // startTc "T10203004 ": letters, then white space trimmed.
  EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(jvc.bcdStartTimecodeForVideoFileAtURL(card.url(kMov))),
            "10:20:30:04");
  EXPECT_TRUE(jvc.videoFileIsDropFrame(card.url(kMov)));
  // No start timecode can be read for this clip, so the methods give the invalid value and false.
  const auto other = card.url("PRIVATE/JVC/CQAV/CLIP/A001_0002.MOV");
  EXPECT_EQ(jvc.bcdStartTimecodeForVideoFileAtURL(other), kInvalidBCDTimecode);
  EXPECT_FALSE(jvc.videoFileIsDropFrame(other));
  const auto d = jvc.metadataDictionaryForFileAtURL(card.url(kMov), nullptr);
  // The value from the XML must reach the dictionary as text with separators, beside the entries
  // of the Apple AV utility.
  EXPECT_EQ(d.stringForKey("Start Timecode"), "10:20:30:04");
  EXPECT_EQ(d.stringForKey("Media Format"), "Apple");

  HDFJVCProHDXDCAMUtility xdcam;
  // This clip's last field is 12 where the MOV has 04, so reading the wrong description would
  // show.
  EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(xdcam.bcdStartTimecodeForVideoFileAtURL(card.url(kMp4))),
            "10:20:30:12");
}

TEST_P(JVCCardTest, VolumesAndSpans) {
  Card card(JvcCard(), GetParam());
  HDFJVCProHDProResUtility jvc;
  const std::vector<std::string> volume = {name("A001_0001.MOV"), name("A001_0002.MOV"), name("B002_0001.MOV")};
  EXPECT_EQ(Names(jvc.orderedVolumeURLsForVideoFile(card.url(kMov))), volume);
  // A001_0001 and A001_0002 share the part before "_". B002_0001 is the only clip with its prefix,
  // so its span is empty.
  EXPECT_EQ(Names(jvc.orderedSpanURLsForVideoFile(card.url(kMov))), (std::vector<std::string>{volume[0], volume[1]}));
  EXPECT_TRUE(jvc.orderedSpanURLsForVideoFile(card.url("PRIVATE/JVC/CQAV/CLIP/B002_0001.MOV")).empty());
  EXPECT_EQ(Names(HDFJVCProHDXDCAMUtility().orderedSpanURLsForVideoFile(card.url(kMp4))),
            (std::vector<std::string>{name("JVC_0001_01.MP4"), name("JVC_0001_02.MP4")}));
}

INSTANTIATE_TEST_SUITE_P(Case, JVCCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherCase" : "AsWritten"; });

TEST(JVCClipXml, OtherClipAndInfoTextsInThePathStay) {
  // A card copied below a folder whose name holds "CLIP" and the clip's name.
  TemporaryFolder folder;
  // The root comes first in the path, so replacing the first "CLIP" or ".MOV" in the whole text
  // would change the root instead of the clip's own folder and name.
  const std::string root = folder.path() + "/CLIPBOARD A001_0001.MOV";
  ASSERT_TRUE(BuildCardTree(root, JvcCard()));
  HDFJVCProHDProResUtility jvc;
  const auto clip = platform::URL::fileURLWithPath(root + "/" + kMov);
  EXPECT_EQ(jvc.metadataFileCorrespondingToVideoFile(clip).path(), root + "/PRIVATE/JVC/CQAV/INFO/A001_0001.XML");
  // The path test looks for the full layout text followed by the file name, which the root does
  // not disturb.
  EXPECT_EQ(NodeType(jvc, clip.path()), 137u);
}

TEST(JVCIdentity, MaskKeptFromTheBase) {
  // The mask comes from the protected base constructor, while each subclass passes its own name.
  EXPECT_EQ(HDFJVCProHDXDCAMUtility().displayMask(), "JVC ProHD");
  EXPECT_EQ(HDFJVCProHDXDCAMUtility().name(), "JVC XDCAM Utility");
  EXPECT_EQ(HDFJVCProHDProResUtility().mediaFileFormat(), 1u);
  // The manufacturer is set by that base constructor too, not by the subclass.
  EXPECT_EQ(HDFJVCProHDProResUtility().manufacturer(), 16u);
}

}  // namespace
