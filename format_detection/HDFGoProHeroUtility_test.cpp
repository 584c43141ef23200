#include "format_detection/HDFGoProHeroUtility.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/HDFCardTesting.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

class GoProCardTest : public ::testing::TestWithParam<bool> {};

TEST_P(GoProCardTest, MoviesDirectlyInADcimFolder) {
  Card card(GoProCard(), GetParam());
  HDFGoProHeroUtility gopro;
  struct Case {
    const char* path;
    HDFFormatNodeType nodeType;
  };
  const Case cases[] = {
      {"DCIM/100GOPRO/GOPR0001.MP4", 9},   {"DCIM/100GOPRO/GP010001.MP4", 9}, {"DCIM/100GOPRO/CLIP0001.MP4", 0},
      {"MOVIES/100GOPRO/GOPR0001.MP4", 0}, {"DCIM/100GOPRO/GOPR0001.THM", 0}, {"DCIM/100GOPRO", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeType(gopro, card.path(c.path)), c.nodeType) << c.path;
    EXPECT_EQ(NodeType(gopro, card.path(c.path), true), c.nodeType) << c.path;
  }
}

TEST_P(GoProCardTest, VolumeListsOnlyNamesHoldingGoPro) {
  Card card(GoProCard(), GetParam());
  HDFGoProHeroUtility gopro;
  EXPECT_TRUE(gopro.orderedVolumeURLsForVideoFile(card.url("DCIM/100GOPRO/GOPR0001.MP4")).empty());
  // In byte order of the names as they lie on the card.
  std::vector<std::string> expected = {CardPath("GOPRO_0004.MP4", GetParam()), CardPath("GoPro_0003.MP4", GetParam())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(gopro.orderedVolumeURLsForVideoFile(card.url("DCIM/100GOPRO/GoPro_0003.MP4"))), expected);
  EXPECT_EQ(gopro.metadataDictionaryForFileAtURL(card.url("DCIM/100GOPRO/GOPR0001.MP4"), nullptr)
                .stringForKey("Media Format"),
            "Apple");
}

INSTANTIATE_TEST_SUITE_P(Case, GoProCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherCase" : "AsWritten"; });

}  // namespace
