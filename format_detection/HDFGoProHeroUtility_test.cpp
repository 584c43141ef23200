/*
 * Tests GoPro recognition, volumes and spans on card trees, and the chapter parser on bare names.
 * The parameterised tests run twice, with the card's paths as written and in another letter case,
 * and their expected names pass through CardPath with the same flag so that they follow the tree.
 */
#include "format_detection/HDFGoProHeroUtility.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/HDFCardTesting.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

// The parameter chooses the letter case of the card: false for the names as written, true for the
// other case.
class GoProCardTest : public ::testing::TestWithParam<bool> {};

TEST_P(GoProCardTest, MoviesDirectlyInADcimFolder) {
  Card card(GoProCard(), GetParam());
  HDFGoProHeroUtility gopro;
  struct Case {
    const char* path;
    HDFFormatNodeType nodeType;
  };
  // CLIP0001 holds neither "GO" nor "GP", the MOVIES row is not under DCIM, and the last row is a
  // folder. GOPR0001.THM fits the utility's name and folder tests, which do not look at the
  // extension.
  const Case cases[] = {
      {"DCIM/100GOPRO/GOPR0001.MP4", 9},   {"DCIM/100GOPRO/GP010001.MP4", 9}, {"DCIM/100GOPRO/CLIP0001.MP4", 0},
      {"MOVIES/100GOPRO/GOPR0001.MP4", 0}, {"DCIM/100GOPRO/GOPR0001.THM", 0}, {"DCIM/100GOPRO", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeType(gopro, card.path(c.path)), c.nodeType) << c.path;
    EXPECT_EQ(NodeType(gopro, card.path(c.path), true), c.nodeType) << c.path;
  }
}

// The camera's own chapter names make the volume and the spans: GOPRnnnn is
// the first chapter of clip nnnn, GPccnnnn its chapter cc.
TEST_P(GoProCardTest, ChapterNamesMakeTheVolumeAndEachRecordingsSpan) {
  Card card(GoProCard(), GetParam());
  HDFGoProHeroUtility gopro;
  const auto path = [&](const char* name) { return CardPath(name, GetParam()); };
  // In byte order of the names as they lie on the card.
  std::vector<std::string> volume = {path("GOPR0001.MP4"), path("GP010001.MP4"), path("GOPR0002.MP4"),
                                     path("GoPro_0003.MP4"), path("GOPRO_0004.MP4")};
  // Byte order depends on letter case: "GOPRO_0004" sorts before "GoPro_0003" although its number
  // is higher. Sorting here gives the right expectation for both runs.
  std::sort(volume.begin(), volume.end());
  // Each of these members must lead to the same volume, also the one without a chapter number.
  for (const char* member :
       {"DCIM/100GOPRO/GOPR0001.MP4", "DCIM/100GOPRO/GP010001.MP4", "DCIM/100GOPRO/GoPro_0003.MP4"})
    EXPECT_EQ(Names(gopro.orderedVolumeURLsForVideoFile(card.url(member))), volume) << member;
  // It lies in the camera folder, but its name is neither a chapter name nor holds "gopro".
  EXPECT_TRUE(gopro.orderedVolumeURLsForVideoFile(card.url("DCIM/100GOPRO/CLIP0001.MP4")).empty());
  EXPECT_TRUE(gopro.orderedVolumeURLsForVideoFile(card.url("MOVIES/100GOPRO/GOPR0001.MP4")).empty());

  const std::vector<std::string> span = {path("GOPR0001.MP4"), path("GP010001.MP4")};
  EXPECT_EQ(Names(gopro.orderedSpanURLsForVideoFile(card.url("DCIM/100GOPRO/GOPR0001.MP4"))), span);
  EXPECT_EQ(Names(gopro.orderedSpanURLsForVideoFile(card.url("DCIM/100GOPRO/GP010001.MP4"))), span);
  // GOPR0002 has no further chapter and GoPro_0003 has no chapter number, so neither makes a span.
  for (const char* alone : {"DCIM/100GOPRO/GOPR0002.MP4", "DCIM/100GOPRO/GoPro_0003.MP4"})
    EXPECT_TRUE(gopro.orderedSpanURLsForVideoFile(card.url(alone)).empty()) << alone;
  // The metadata comes from the Apple AV utility, hence this format text and not a GoPro one.
  EXPECT_EQ(gopro.metadataDictionaryForFileAtURL(card.url("DCIM/100GOPRO/GOPR0001.MP4"), nullptr)
                .stringForKey("Media Format"),
            "Apple");
}

TEST(GoProChapters, NamesAndTheirPlaceInTheRecording) {
  struct Case {
    const char* name;
    bool chapter;
    unsigned long clip;
    unsigned number;
  };
  // GP000001 fails because chapter 0 belongs to the GOPR name. GOPR001 has seven characters and
  // GOPRO_0004 has ten instead of eight, and GPAB0001 has letters where the chapter digits belong.
  const Case cases[] = {
      {"GOPR0001.MP4", true, 1, 0},    {"GP010001.MP4", true, 1, 1},    {"gp020001.mp4", true, 1, 2},
      {"GP120347.MP4", true, 347, 12}, {"GP000001.MP4", false, 0, 0},   {"GOPR001.MP4", false, 0, 0},
      {"GOPR0001.THM", false, 0, 0},   {"GOPRO_0004.MP4", false, 0, 0}, {"GPAB0001.MP4", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto chapter = HDFGoProHeroUtility::chapterOfMovieNamed(c.name);
    ASSERT_EQ(chapter.has_value(), c.chapter) << c.name;
    // For rows that are no chapter, the clip and number columns are not compared.
    if (!chapter) continue;
    EXPECT_EQ(chapter->clip, c.clip) << c.name;
    EXPECT_EQ(chapter->chapter, c.number) << c.name;
  }
}

// A recording of three chapters is joined in chapter order, whatever the
// names' byte order says.
TEST(GoProChapters, ThreeChaptersInChapterOrder) {
  Card card({{"DCIM/100GOPRO/GP020007.MP4"},
             {"DCIM/100GOPRO/GOPR0007.MP4"},
             {"DCIM/100GOPRO/GP010007.MP4"},
             {"DCIM/100GOPRO/GOPR0008.MP4"}},
            false);
  HDFGoProHeroUtility gopro;
  // Asked from the last chapter, the span still starts at chapter 0. GOPR0008 is clip 8 and stays
  // out.
  EXPECT_EQ(Names(gopro.orderedSpanURLsForVideoFile(card.url("DCIM/100GOPRO/GP020007.MP4"))),
            (std::vector<std::string>{"GOPR0007.MP4", "GP010007.MP4", "GP020007.MP4"}));
}

INSTANTIATE_TEST_SUITE_P(Case, GoProCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherCase" : "AsWritten"; });

}  // namespace
