#include "format_detection/HDFRawImageSequenceUtility.h"

#include <gtest/gtest.h>

#include "testing/HDFCardTesting.h"
#include "format_detection/HDFDPXUtility.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/boxed_value.h"

using hdf_testing::Card;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

std::vector<CardEntry> Join(std::vector<CardEntry> a, const std::vector<CardEntry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<CardEntry> Others(const std::string& folder, int count) {
  std::vector<CardEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back({folder + "/note" + std::to_string(i) + ".txt"});
  return entries;
}

TEST(ImageSequence, NinetyPercentOfAtLeastNinetyOneEntries) {
  struct Case {
    std::vector<CardEntry> entries;
    HDFFormatNodeType nodeType;
  };
  const Case cases[] = {
      {FrameFolder("S", 91, "JPG"), 65544},
      {FrameFolder("S", 90, "JPG"), 0},
      {Join(FrameFolder("S", 90, "jpg"), Others("S", 1)), 65544},
      {Join(FrameFolder("S", 90, "JPG"), Others("S", 11)), 0},
      {Join(FrameFolder("S", 50, "jpg"), FrameFolder("S", 50, "jpeg")), 0},
  };
  HDFRawImageSequenceUtility utility;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Card card(cases[i].entries, false);
    EXPECT_EQ(NodeType(utility, card.path("S")), cases[i].nodeType) << i;
    EXPECT_EQ(NodeType(utility, card.path("S/S_0000001.JPG")), 0u) << i;
  }
}

TEST(ImageSequence, DpxFramesByName) {
  Card card({{"SCAN/SCAN_0000001.dpx"},
             {"SCAN/SCAN_0000002.DPX"},
             {"SCAN/SCAN_000001.dpx"},
             {"SCAN/OTHER_0000001.dpx"},
             {"ONE/ONE_0000001.dpx"}},
            false);
  HDFDPXUtility dpx;
  EXPECT_EQ(NodeType(dpx, card.path("SCAN")), 65544u);
  EXPECT_EQ(NodeType(dpx, card.path("ONE")), 0u);
  EXPECT_EQ(NodeType(dpx, card.path("SCAN/SCAN_0000001.dpx")), 0u);
  const auto frames = dpx.orderedRawImageSequenceFilesAtURL(card.url("SCAN"));
  ASSERT_TRUE(frames);
  EXPECT_EQ(*frames, (HDFFrameList{card.path("SCAN/SCAN_0000001.dpx"), card.path("SCAN/SCAN_0000002.DPX")}));
  EXPECT_EQ(dpx.orderedRawImageSequenceFilesAtURL(card.url("SCAN"), 1)->size(), 1u);
  EXPECT_TRUE(dpx.orderedRawImageSequenceFilesAtURL(card.url("missing"))->empty());
  // DPX gets no posters and no dimensions.
  std::vector<platform::Data> tiff = {platform::Data{1}};
  dpx.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(card.url("SCAN"), {0.0}, 100,
                                                              [&](const auto& list) { tiff = list; });
  EXPECT_TRUE(tiff.empty());
  EXPECT_EQ(dpx.metadataDictionaryForFileAtURL(card.url("SCAN"), nullptr).stringForKey("Dimensions"), "Unknown");
}

TEST(ImageSequence, SidecarRateAndTimecode) {
  struct Case {
    const char* xml;
    uint64_t rate;
    const char* timecode;
  };
  const Case cases[] = {
      {"<clip><input_rate>25</input_rate><start_tc>01:00:00:00</start_tc></clip>", 0x70019, "01:00:00:00"},
      {"<clip><input_rate> 29.97\n</input_rate></clip>", 0x4501E, nullptr},
      {"<clip><project_rate>24000</project_rate><start_tc>10:00:00:05</start_tc></clip>", 0x40018, "10:00:00:05"},
      {"<clip><start_tc>10:00:00:05</start_tc></clip>", 0, "10:00:00:05"},
  };
  HDFRawImageSequenceUtility utility;
  for (const bool otherCase : {false, true}) {
    for (const auto& c : cases) {
      Card card(FrameFolder("A001C003", 2, "dpx", CardMedia::Empty, c.xml), otherCase);
      const auto folder = card.url("A001C003");
      EXPECT_EQ(utility.videoFrameRateForFileAtURL(folder), c.rate) << c.xml;
      const uint64_t tc = utility.bcdStartTimecodeForVideoFileAtURL(folder);
      if (c.timecode) {
        EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(tc), c.timecode);
      } else {
        EXPECT_EQ(tc, kInvalidBCDTimecode);
      }
    }
  }
  Card bare(FrameFolder("B", 2, "dpx"), false);
  EXPECT_EQ(utility.videoFrameRateForFileAtURL(bare.url("B")), 0u);
  EXPECT_FALSE(utility.metadataFileCorrespondingToVideoFile(bare.url("B")).isValid());
}

TEST(ImageSequence, PostersAndDimensionsOfStills) {
  Card card(FrameFolder("P", 91, "png", CardMedia::Png), false);
  HDFRawImageSequenceUtility utility;
  const auto d = utility.metadataDictionaryForFileAtURL(card.url("P"), nullptr);
  const auto size = d.find("Dimensions")->objectAs<platform::BoxedValue>();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->sizeValue(), (platform::Size{64, 32}));
  // The rate the sequence is written at: the default without a sidecar, else the sidecar's.
  EXPECT_EQ(d.unsignedIntegerForKey("Frame Rate"), kHDFImageSequenceDefaultFrameRate);
  Card rated(FrameFolder("R", 91, "png", CardMedia::Png, "<clip><input_rate>25</input_rate></clip>"), false);
  EXPECT_EQ(utility.metadataDictionaryForFileAtURL(rated.url("R"), nullptr).unsignedIntegerForKey("Frame Rate"),
            0x70019u);
  std::vector<platform::Data> tiff;
  utility.asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(card.url("P"), {0.0, 1.0}, 32,
                                                                  [&](const auto& list) { tiff = list; });
  EXPECT_EQ(tiff.size(), 2u);
  platform::ImageRef poster;
  utility.asynchronuslyCreatePosterImageForVideoFileAtURL(card.url("P"), 32,
                                                          [&](const platform::ImageRef& image) { poster = image; });
  ASSERT_TRUE(poster);
  EXPECT_EQ(poster->width(), 32u);
  EXPECT_EQ(HDFRawImageSequenceUtility::frameIndexForLocation(1.0, 91), 90u);
  EXPECT_EQ(HDFRawImageSequenceUtility::frameIndexForLocation(0.5, 91), 45u);
}

}  // namespace
