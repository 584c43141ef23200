/*
 * Checks the Canon XF, EOS Cinema and EOS Consumer utilities against card trees built for each
 * test. The card tests run twice, once with names as written and once in another casing, so both
 * path tests and folder look-ups must ignore case. Fixed properties such as roots and masks are
 * tested once, without a card.
 */
#include "format_detection/HDFCanonXFUtility.h"

#include <gtest/gtest.h>

#include "format_detection/HDFCanonEOSCinemaUtility.h"
#include "format_detection/HDFCanonEOSConsumerUtility.h"
#include "testing/HDFCardTesting.h"

using hdf_testing::Card;
using hdf_testing::Names;
using hdf_testing::NodeType;
using namespace vardelune_testing;

namespace {

// The parameter is the casing switch: it goes to the card builder and to the expected names, so
// the two must be given the same value.
class CanonCardTest : public ::testing::TestWithParam<bool> {
 protected:
  std::string name(const std::string& n) const { return CardPath(n, GetParam()); }
};

TEST_P(CanonCardTest, XfAndCinemaSplitClipsByTheirOwnName) {
  Card card(CanonXfCard(), GetParam());
  HDFCanonXFUtility xf;
  HDFCanonEOSCinemaUtility cinema;
  const std::string xfClip = "CONTENTS/CLIPS001/AA0001/AA0001XF01.MXF";
  // "XF" in the folder name only does not count.
  const std::string cinemaClip = "CONTENTS/CLIPS001/XF0003/AB000301.MXF";
  EXPECT_EQ(NodeType(xf, card.path(xfClip)), 137u);
  // Each clip is put to both utilities, so the test fails if the two name rules ever overlap or
  // leave a gap.
  EXPECT_EQ(NodeType(cinema, card.path(xfClip)), 0u);
  EXPECT_EQ(NodeType(xf, card.path(cinemaClip)), 0u);
  EXPECT_EQ(NodeType(cinema, card.path(cinemaClip)), 137u);

  const auto volume = Names(xf.orderedVolumeURLsForVideoFile(card.url(xfClip)));
  // The volume spans clip folders, but AB000301.MXF is absent because its name lacks "XF0003".
  EXPECT_EQ(volume, (std::vector<std::string>{name("AA0001XF01.MXF"), name("AA0001XF02.MXF"), name("AA0002XF01.MXF")}));
  const std::vector<std::string> span = {name("AA0001XF01.MXF"), name("AA0001XF02.MXF")};
  EXPECT_EQ(Names(xf.orderedSpanURLsForVideoFile(card.url(xfClip))), span);
  // Asked from the second file and through the other utility, the span must still be the same.
  EXPECT_EQ(Names(cinema.orderedSpanURLsForVideoFile(card.url("CONTENTS/CLIPS001/AA0001/AA0001XF02.MXF"))), span);
  // AA0002 holds a single file of the volume, and one file makes no span.
  EXPECT_TRUE(xf.orderedSpanURLsForVideoFile(card.url("CONTENTS/CLIPS001/AA0002/AA0002XF01.MXF")).empty());
  // Not in the volume (its name lacks its folder's name): no span.
  EXPECT_TRUE(xf.orderedSpanURLsForVideoFile(card.url(cinemaClip)).empty());
  EXPECT_EQ(xf.metadataDictionaryForFileAtURL(card.url(xfClip), nullptr).stringForKey("Media Format"), "MXF");
}

TEST_P(CanonCardTest, EosConsumerMoviesInEosFolders) {
  Card card(CanonEosCard(), GetParam());
  HDFCanonEOSConsumerUtility eos;
  EXPECT_EQ(NodeType(eos, card.path("DCIM/100EOS5D/MVI_0001.MOV")), 137u);
  EXPECT_EQ(NodeType(eos, card.path("DCIM/100CANON/MVI_0100.MOV")), 0u);
  // The folder tests accept this path, so the 0 has to come from a later or earlier check than
  // those.
  EXPECT_EQ(NodeType(eos, card.path("DCIM/100EOS5D/MVI_0001.THM")), 0u);
  // Two movies are the fewest that still give a list.
  EXPECT_EQ(Names(eos.orderedVolumeURLsForVideoFile(card.url("DCIM/100EOS5D/MVI_0001.MOV"))),
            (std::vector<std::string>{name("MVI_0001.MOV"), name("MVI_0002.MOV")}));
  EXPECT_TRUE(eos.orderedVolumeURLsForVideoFile(card.url("DCIM/100CANON/MVI_0100.MOV")).empty());
  EXPECT_EQ(
      eos.metadataDictionaryForFileAtURL(card.url("DCIM/100EOS5D/MVI_0001.MOV"), nullptr).stringForKey("Media Format"),
      "Apple");
}

INSTANTIATE_TEST_SUITE_P(Case, CanonCardTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherCase" : "AsWritten"; });

TEST(CanonIdentity, RootsAndMasks) {
  // The order matters in this comparison: the Cinema roots come before those inherited from the
  // EOS base.
  EXPECT_EQ(HDFCanonEOSCinemaUtility().volumeRootsList(),
            (std::vector<std::string>{"/CONTENTS/", "CLIPS", "/DCIM/", "EOS"}));
  EXPECT_EQ(HDFCanonEOSConsumerUtility().displayMask(), "Canon EOS Digital SLR");
  EXPECT_EQ(HDFCanonEOSConsumerUtility().volumeRootsList(), (std::vector<std::string>{"/DCIM/", "EOS"}));
  EXPECT_EQ(HDFCanonEOSUtility().name(), "Canon EOS");
}

}  // namespace
