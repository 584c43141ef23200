/*
 * Tests the RED utilities on a card built from RedMagazine(): node types, volume and span lists,
 * metadata and posters. The path tests run once per parameter value, which goes to both the card
 * and the expected names. Poster results come back through promises, since completions may run on
 * another thread.
 */
#include "format_detection/HDFRedUtility.h"

#include <gtest/gtest.h>

#include <future>

#include "testing/HDFCardTesting.h"
#include "format_detection/HDFRedONEUtility.h"
#include "platform/foundation/boxed_value.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

// The first of two files of one shot, so it has both a volume and a span.
const std::string kClip = "A001.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_001.R3D";

class REDCardTest : public ::testing::TestWithParam<bool> {
 protected:
  // Passes an expected name through the same parameter as the card, so the comparisons hold in
  // both runs.
  std::string name(const std::string& n) const { return CardPath(n, GetParam()); }
};

TEST_P(REDCardTest, NodeTypes) {
  Card card(RedMagazine(), GetParam());
  HDFRedUtility red;
  HDFRedONEUtility one;
  EXPECT_EQ(NodeType(red, card.path(kClip)), 1u);
  EXPECT_TRUE(red.fileAtURLHasVideoTrack(card.url(kClip)));
  EXPECT_FALSE(red.fileAtURLHasAudioTrack(card.url(kClip)));
  // RED ONE looks at the name only.
  EXPECT_EQ(NodeType(red, card.path("clip.r3d")), 0u);
  // The same file gets 0 from the RED utility, which needs the decoder to load it.
  EXPECT_EQ(NodeType(one, card.path("clip.r3d")), 137u);
  EXPECT_EQ(NodeType(one, card.path("A001.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_F.mov")), 513u);
  EXPECT_EQ(NodeType(one, card.path("A001.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_M.txt")), 0u);
  // The movie's parent is the .RDM folder, not a .RDC folder, so the folder test answers 0.
  EXPECT_EQ(NodeType(one, card.path("A001.RDM/loose.mov"), true), 0u);
  EXPECT_EQ(NodeType(red, card.path("A001.RDM")), 0u);
}

TEST_P(REDCardTest, MagazineVolumeAndSpans) {
  Card card(RedMagazine(), GetParam());
  HDFRedUtility red;
  // Three files from two clip folders, in folder order and then name order.
  const std::vector<std::string> volume = {name("A001_C001_0101AB_001.R3D"), name("A001_C001_0101AB_002.R3D"),
                                           name("A001_C002_0101CD_001.R3D")};
  EXPECT_EQ(Names(red.orderedVolumeURLsForVideoFile(card.url(kClip))), volume);
  EXPECT_EQ(Names(red.orderedSpanURLsForVideoFile(card.url(kClip))), (std::vector<std::string>{volume[0], volume[1]}));
  // Only one file of the volume starts with A001_C002_0101CD_, and a span needs two.
  EXPECT_TRUE(
      red.orderedSpanURLsForVideoFile(card.url("A001.RDM/A001_C002_0101CD.RDC/A001_C002_0101CD_001.R3D")).empty());
  // A magazine of one clip file.
  const std::string single = "B001.RDM/B001_C001_0202EF.RDC/B001_C001_0202EF_001.R3D";
  EXPECT_TRUE(red.orderedVolumeURLsForVideoFile(card.url(single)).empty());
  EXPECT_TRUE(red.orderedSpanURLsForVideoFile(card.url(single)).empty());
}

INSTANTIATE_TEST_SUITE_P(Case, REDCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherCase" : "AsWritten"; });

TEST(REDUtility, MetadataOfALoadableAndAnUnloadableClip) {
  Card card(RedMagazine(), false);
  HDFRedUtility red;
  const auto d = red.metadataDictionaryForFileAtURL(card.url(kClip), nullptr);
  EXPECT_EQ(d.stringForKey("Total Frames"), "10");
  EXPECT_EQ(d.unsignedIntegerForKey("Frame Rate"), 0x70019u);
  // 10 frames at 25 per second last 0.4 seconds.
  EXPECT_FLOAT_EQ(d.floatForKey("Duration"), 0.4f);
  EXPECT_EQ(d.stringForKey("Start Timecode"), "01:00:00:00");
  EXPECT_EQ(d.find("Dimensions")->objectAs<platform::BoxedValue>()->sizeValue(), (platform::Size{64, 32}));
  EXPECT_EQ(d.stringForKey("Manufacturer"), "RED");
  EXPECT_EQ(d.dictionaryForKey("Additional Metadata")->stringForKey("UUID"), "00000000-TEST-CLIP-0000-000000000000");
  EXPECT_FALSE(d.contains("Media Format"));

  const auto bad = red.metadataDictionaryForFileAtURL(card.url("clip.r3d"), nullptr);
  EXPECT_FALSE(bad.contains("Total Frames"));
  EXPECT_FALSE(bad.contains("Start Timecode"));
  // The dictionary must be present although empty; a missing one would make this dereference
  // invalid.
  EXPECT_TRUE(bad.dictionaryForKey("Additional Metadata")->empty());
  EXPECT_EQ(bad.stringForKey("Manufacturer"), "RED");
}

TEST(REDUtility, PosterLocationsMapToFrames) {
  // Covers both ends and beyond: 1.0 and 2.0 stop at the last frame, 9, and -1.0 at frame 0.
  EXPECT_EQ(HDFRedUtility::frameIndexesForLocations({0.0, 0.0001, 0.5, 1.0, 2.0, -1.0}, 10),
            (std::vector<uint64_t>{0, 0, 5, 9, 9, 0}));
  // A clip of no frames never gives the index total − 1.
  EXPECT_TRUE(HDFRedUtility::frameIndexesForLocations({0.0, 1.0}, 0).empty());

  Card card(RedMagazine(), false);
  HDFRedUtility red;
  // The completion captures this promise by reference, so it has to live until the completion has
  // run.
  std::promise<size_t> pictures;
  red.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
      card.url(kClip), {0.0, 0.0001, 1.0}, 32,
      [&](const std::vector<platform::Data>& tiff) { pictures.set_value(tiff.size()); });
  auto count = pictures.get_future();
  // The bounded wait turns a completion that never comes into a failure instead of a hang.
  ASSERT_EQ(count.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Three locations give two pictures, because 0.0 and 0.0001 both fall on frame 0.
  EXPECT_EQ(count.get(), 2u);  // frames 0 and 9

  std::promise<bool> none;
  red.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
      card.url("clip.r3d"), {0.5}, 32, [&](const std::vector<platform::Data>& tiff) { none.set_value(tiff.empty()); });
  // A clip that can't be decoded must still get its completion, with an empty list.
  EXPECT_TRUE(none.get_future().get());

  std::promise<platform::ImageRef> poster;
  red.asynchronuslyCreatePosterImageForVideoFileAtURL(
      card.url(kClip), 32, [&](const platform::ImageRef& image) { poster.set_value(image); });
  auto image = poster.get_future();
  ASSERT_EQ(image.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto picture = image.get();
  ASSERT_TRUE(picture);
  // The clip is 64 pixels wide, as the metadata test shows, so this passes only if the poster was
  // scaled down.
  EXPECT_LE(picture->width(), 32u);
}

}  // namespace
