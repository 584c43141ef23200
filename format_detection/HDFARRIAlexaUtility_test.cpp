/*
 * Tests the grouping of movies by name on a temporary card, and that the two utilities kept out of
 * discovery survive archiving with their identity. The second test registers all format utilities
 * before it looks these two up by name.
 */
#include "format_detection/HDFARRIAlexaUtility.h"

#include <gtest/gtest.h>

#include "format_detection/HDFARRIUDFUtility.h"
#include "testing/HDFCardTesting.h"
#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "platform/foundation/keyed_archive.h"

using hdf_testing::Card;
using hdf_testing::Names;
using namespace vardelune_testing;

namespace {

TEST(ARRIAlexaUtility, RecordingsShareTheNameAfterTheFirstPart) {
  // The folder entry contains the shared key, so only the file check can exclude it. The clip_one
  // and take_one pair shares an ending but has two name parts.
  Card card({{"A/A001C003_140101_R1AB.MOV", CardMedia::Mov},
             {"A/A001C004_140101_R1AB.mov", CardMedia::Mov},
             {"A/X_140101_R1AB.mov.d", CardMedia::Folder},
             {"A/clip_one.mov"},
             {"A/take_one.mov"},
             {"B/A001C003_140101_R1AB.mov"}},
            false);
  HDFARRIAlexaUtility alexa;
  // The key ends in ".MOV" here, yet the ".mov" sibling is found, as case is ignored.
  EXPECT_EQ(Names(alexa.orderedVolumeURLsForVideoFile(card.url("A/A001C003_140101_R1AB.MOV"))),
            (std::vector<std::string>{"A001C003_140101_R1AB.MOV", "A001C004_140101_R1AB.mov"}));
  // The same name alone in its folder forms no group.
  EXPECT_TRUE(alexa.orderedVolumeURLsForVideoFile(card.url("B/A001C003_140101_R1AB.mov")).empty());
  EXPECT_TRUE(alexa.orderedVolumeURLsForVideoFile(card.url("A/clip_one.mov")).empty());
  EXPECT_EQ(alexa.metadataDictionaryForFileAtURL(card.url("A/A001C003_140101_R1AB.MOV"), nullptr)
                .stringForKey("Media Format"),
            "Apple");
}

TEST(ARRIAlexaUtility, ArchivesKeepIdentityAndDiscoveryLeavesThemOut) {
  // Done first, so that a null lookup below means left out and not merely unregistered.
  HDFRegisterFormatUtilities();
  for (const HDFUtilityRef& utility : {std::static_pointer_cast<HDFUtility>(HDFARRIAlexaUtility::sharedInstance()),
                                       std::static_pointer_cast<HDFUtility>(HDFARRIUDFUtility::sharedInstance())}) {
    const auto data = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(utility));
    const auto decoded = platform::KeyedUnarchiver::unarchiveObjectWithData(data).objectAs<HDFUtility>();
    // Stops the test before the checks below dereference a failed decode.
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqualToUtility(utility.get()));
    EXPECT_EQ(decoded->name(), utility->name());
    EXPECT_EQ(decoded->displayMask(), utility->displayMask());
    EXPECT_EQ(decoded->nativePlaybackEngine(), utility->nativePlaybackEngine());
    EXPECT_EQ(decoded->manufacturer(), utility->manufacturer());
    EXPECT_EQ(decoded->mediaFileFormat(), utility->mediaFileFormat());
    EXPECT_EQ(HDFFormatAggregate::sharedInstance()->utilityWithName(utility->name()), nullptr);
  }
  // Pinned as a number, so a renumbered engine constant fails here.
  EXPECT_EQ(HDFARRIAlexaUtility().nativePlaybackEngine(), 5u);
  EXPECT_EQ(HDFARRIUDFUtility().name(), "Arri UDF");
}

}  // namespace
