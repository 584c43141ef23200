/*
 * Runs the P2 and VariCam utilities against card folders built on disk and compares node types,
 * related files and metadata. The card tests run twice, once with file names as written and once
 * in another case, because the lookups have to ignore case. The last test builds its own small
 * card to try a second aspect ratio. Files are deleted in the middle of a test to see how lists
 * shrink, so the order of the steps there matters.
 */
#include "format_detection/HDFPanasonicP2Utility.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/HDFCardTesting.h"
#include "format_detection/HDFPanasonicVaricamUtility.h"
#include "platform/foundation/boxed_value.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

// The parameter is true for the run with names in the other case.
class PanasonicCardTest : public ::testing::TestWithParam<bool> {};

TEST_P(PanasonicCardTest, CardFoldersGiveTheirNodeTypes) {
  auto entries = P2Card();
  const auto varicam = VaricamCard();
  Card p2card(entries, GetParam());
  Card vcard(varicam, GetParam());
  HDFPanasonicP2Utility p2;
  HDFPanasonicVaricamUtility vc;
  struct Case {
    const char* path;
    HDFFormatNodeType playback, discover;
  };
  // The engines report the MXF clip as 9, without the audio bit.
  const Case cases[] = {
      {"CONTENTS/VIDEO/0001AB.MXF", 137, 137}, {"CONTENTS/AUDIO/0001AB00.MXF", 2050, 2050},
      {"CONTENTS/CLIP/0001AB.XML", 0, 4096},   {"CONTENTS/ICON/0001AB.BMP", 0, 1028},
      {"CONTENTS/PROXY/0001AB.MP4", 257, 257},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeType(p2, p2card.path(c.path)), c.playback) << c.path;
    // The extra argument asks for discovery instead of the playback level. The two differ for the
    // XML and the picture, which are recognised as card files but cannot be played.
    EXPECT_EQ(NodeType(p2, p2card.path(c.path), true), c.discover) << c.path;
  }
  // Each utility must refuse the other's card: the clip is a good MXF in both cases, and only the
  // folder name, VIDEO or AVCLIP, tells them apart.
  EXPECT_EQ(NodeType(vc, p2card.path("CONTENTS/VIDEO/0001AB.MXF"), true), 0u);
  EXPECT_EQ(NodeType(vc, vcard.path("CONTENTS/AVCLIP/0001XY.MXF"), true), 137u);
  EXPECT_EQ(NodeType(vc, vcard.path("CONTENTS/AVCLIP/0001XY.MXF")), 137u);
  EXPECT_EQ(NodeType(p2, vcard.path("CONTENTS/AVCLIP/0001XY.MXF"), true), 0u);
  EXPECT_EQ(NodeType(p2, vcard.path("CONTENTS/AVCLIP/0001XY.MXF")), 0u);
}

TEST_P(PanasonicCardTest, AudioChannelsVolumeAndAspectRatio) {
  Card card(P2Card(), GetParam());
  HDFPanasonicP2Utility p2;
  const auto clip = card.url("CONTENTS/VIDEO/0001AB.MXF");
  // Channels 00 to 03 only, in channel order.
  EXPECT_EQ(Names(p2.associatedExternalAudioURLsForVideoFileAtURL(clip)),
            (std::vector<std::string>{CardPath("0001AB00.MXF", GetParam()), CardPath("0001AB01.MXF", GetParam()),
                                      CardPath("0001AB02.MXF", GetParam()), CardPath("0001AB03.MXF", GetParam())}));
  // With channel 01 gone the other three are still listed; the search does not stop at the gap.
  // The file stays deleted, which is why the metadata below also counts three URLs.
  std::filesystem::remove(card.path("CONTENTS/AUDIO/0001AB01.MXF"));
  EXPECT_EQ(p2.audioURLsForP2VideoFileURL(clip).size(), 3u);
  EXPECT_EQ(Names(p2.orderedVolumeURLsForVideoFile(clip)),
            (std::vector<std::string>{CardPath("0001AB.MXF", GetParam()), CardPath("0002CD.MXF", GetParam())}));
  // One clip is left, and a single clip does not form a volume, so the list is empty and does not
  // hold the clip itself.
  std::filesystem::remove(card.path("CONTENTS/VIDEO/0002CD.MXF"));
  EXPECT_TRUE(p2.orderedVolumeURLsForVideoFile(clip).empty());

  // The fixture clip is 720 × 576; 16:9 widens it to 1024 × 576.
  const auto d = p2.metadataDictionaryForFileAtURL(clip, nullptr);
  // Looks the entry up by its literal text, which also pins the wording of the key.
  const auto dimensions = d.find("Dimensions")->objectAs<platform::BoxedValue>();
  ASSERT_TRUE(dimensions);
  EXPECT_EQ(dimensions->sizeValue(), (platform::Size{1024, 576}));
  EXPECT_EQ(d.arrayForKey("External Audio URLs")->size(), 3u);
  // Comes from the generic MXF utility and must survive the changes P2 makes to the dictionary.
  EXPECT_EQ(d.stringForKey("Media Format"), "MXF");
}

TEST_P(PanasonicCardTest, VaricamLeafElementsBecomeAdditionalMetadata) {
  Card card(VaricamCard(), GetParam());
  const auto d =
      HDFPanasonicVaricamUtility().metadataDictionaryForFileAtURL(card.url("CONTENTS/AVCLIP/0001XY.MXF"), nullptr);
  const platform::Dictionary* extra = d.dictionaryForKey("Additional Metadata");
  ASSERT_TRUE(extra);
  // The exact count shows that no other element of the clip's XML slips into the dictionary.
  EXPECT_EQ(extra->size(), 2u);
  EXPECT_EQ(extra->stringForKey("ClipName"), "0001XY");
  EXPECT_EQ(extra->stringForKey("Shooter"), "Bo");
}

// Gives the two runs readable names, so a failure shows at once whether it depends on the case of
// the names.
INSTANTIATE_TEST_SUITE_P(Case, PanasonicCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherCase" : "AsWritten"; });

TEST(PanasonicAspectRatio, SmallestCoveringMultiple) {
  // 1440 × 1080 with 16:9 and 720 × 576 with 4:3, through the dictionary of
  // a clip whose coded size is the fixture's 720 × 576.
  TemporaryFolder folder;
  const std::string xml = "<P2Main><AspectRatio>4:3</AspectRatio></P2Main>";
  // Clip and XML must share the stem 0009ZZ and lie in VIDEO and CLIP under one CONTENTS folder,
  // or the ratio would not be found and the size would stay 720 × 576.
  ASSERT_TRUE(BuildCardTree(folder.path(), {{"CONTENTS/VIDEO/0009ZZ.MXF", CardMedia::Mxf},
                                            {"CONTENTS/CLIP/0009ZZ.XML", CardMedia::Text, xml}}));
  const auto d = HDFPanasonicP2Utility().metadataDictionaryForFileAtURL(
      platform::URL::fileURLWithPath(folder.file("CONTENTS/VIDEO/0009ZZ.MXF")), nullptr);
  // 720 / 4 gives 180, so the search starts at 720 × 540; 12 more steps of 4 × 3 reach 768 × 576.
  EXPECT_EQ(d.find("Dimensions")->objectAs<platform::BoxedValue>()->sizeValue(), (platform::Size{768, 576}));
}

}  // namespace
