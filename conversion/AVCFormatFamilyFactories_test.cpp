/*
 * Checks the table of format families row by row, and then through the utility classes that lead
 * to a row. The expected rows are listed by class name; the test takes the shared instance of each
 * registered class, looks up its row and compares the two, with the movie row expected for a class
 * that is not listed. The last test goes further and calls two reader factories on a folder of DNG
 * frames.
 */
#include "conversion/AVCFormatFamilyFactories.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "conversion/AVCMediaAssetConverter.h"
#include "conversion/AVCMediaAssetConverter2.h"
#include "conversion/AVCVolumeMediaAssetConverter.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "testing/dng_test_writer.h"
#include "testing/read_fixtures.h"

namespace {

enum class Converter2 { Plain, ARRIRaw, CinemaDNG, ImageSequence, Red };

// Tells the converters apart by dynamic type, because the factories return the base class. A cast
// of a null pointer gives null, so nullptr falls through to Plain too: a row without a factory and
// a row that makes the base class compare as equal.
Converter2 KindOf(const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
  if (std::dynamic_pointer_cast<AVCARRIRawMediaAssetConverter>(converter)) return Converter2::ARRIRaw;
  if (std::dynamic_pointer_cast<AVCCinemaDNGMediaAssetConverter>(converter)) return Converter2::CinemaDNG;
  if (std::dynamic_pointer_cast<AVCImageSequenceMediaAssetConverter>(converter)) return Converter2::ImageSequence;
  if (std::dynamic_pointer_cast<AVCRedMediaAssetConverter>(converter)) return Converter2::Red;
  return Converter2::Plain;
}

// One expected row. ownReader says only that the row holds a reader factory, not that the factory
// yields a reader: URSA has true here, while its factory answers nullptr in the last test.
struct ClassCase {
  const char* utilityClass;
  HDFFormatFamily family;
  // Compared by address, so families that share a function, as CinemaDNG and URSA do, list the
  // same pointer.
  AVCFormatFamilyFactories::AssetConverterFactory assetConverter;
  Converter2 assetConverter2;
  bool ownReader;
  AVCFamilyExternalAudio externalAudio;
};

// The utility classes with a family of their own. A subclass takes its
// base's family (DPX frames are an image sequence, RED ONE clips are RED
// clips) unless it has its own (URSA folders, a kind of CinemaDNG).
const ClassCase kFamilyClasses[] = {
    {"HDFRawImageSequenceUtility", HDFFormatFamily::ImageSequence,
     &AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL, Converter2::ImageSequence, true,
     AVCFamilyExternalAudio::VolumeAudioFile},
    {"HDFDPXUtility", HDFFormatFamily::ImageSequence,
     &AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL, Converter2::ImageSequence, true,
     AVCFamilyExternalAudio::VolumeAudioFile},
    {"HDFARRIRawUtility", HDFFormatFamily::ARRIRaw,
     &AVCMediaAssetConverter::arriRawMediaAssetConverterForMultiMediaFileAtURL, Converter2::ARRIRaw, true,
     AVCFamilyExternalAudio::VolumeAudioFile},
    {"HDFArriMXFUtility", HDFFormatFamily::ArriMXF, nullptr, Converter2::Plain, true, AVCFamilyExternalAudio::None},
    {"HDFAdobeCinemaDNGUtility", HDFFormatFamily::CinemaDNG,
     &AVCMediaAssetConverter::cinemanDNGMediaAssetConverterForMultiMediaFileAtURL, Converter2::CinemaDNG, true,
     AVCFamilyExternalAudio::None},
    // URSA folders are converted as CinemaDNG and have no reader of the list road.
    {"HDFBlackMagicURSAUtility", HDFFormatFamily::BlackMagicURSA,
     &AVCMediaAssetConverter::cinemanDNGMediaAssetConverterForMultiMediaFileAtURL, Converter2::CinemaDNG, true,
     AVCFamilyExternalAudio::None},
    {"HDFRedUtility", HDFFormatFamily::Red, &AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL,
     Converter2::Red, true, AVCFamilyExternalAudio::ClipAudio},
    {"HDFRedONEUtility", HDFFormatFamily::Red, &AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL,
     Converter2::Red, true, AVCFamilyExternalAudio::ClipAudio},
    {"HDFPanasonicP2Utility", HDFFormatFamily::PanasonicP2, nullptr, Converter2::Plain, false,
     AVCFamilyExternalAudio::CardAudioFiles},
};

// Stands in for each class that is not listed above. Its empty class name is never looked up.
const ClassCase kMovie = {"", HDFFormatFamily::Movie, nullptr, Converter2::Plain, false, AVCFamilyExternalAudio::None};

TEST(AVCFormatFamilyFactories, TheTableHoldsOneRowPerFamily) {
  std::map<HDFFormatFamily, int> rows;
  // A new key starts at 0, so a family with two rows ends at 2 and fails the check for exactly 1.
  for (const auto& row : AVCFormatFamilyFactoriesTable()) ++rows[row.family];
  // Walks the families by number, which relies on Movie and PanasonicP2 being the two ends of a
  // gapless enum. A family added after PanasonicP2 needs the upper end moved.
  for (auto family = uint8_t(HDFFormatFamily::Movie); family <= uint8_t(HDFFormatFamily::PanasonicP2); ++family) {
    EXPECT_EQ(rows[HDFFormatFamily(family)], 1) << "family " << int(family);
    EXPECT_EQ(AVCFormatFamilyFactoriesFor(HDFFormatFamily(family)).family, HDFFormatFamily(family));
  }
  // Two rows of one family make the map smaller than the table. A family without a row makes it
  // larger, because the lookup in the loop has inserted it with a count of 0.
  EXPECT_EQ(rows.size(), AVCFormatFamilyFactoriesTable().size());
  EXPECT_EQ(AVCFormatFamilyFactoriesOf(nullptr).family, HDFFormatFamily::Movie);
}

// Every registered utility class, through its shared instance as the roads
// get it: the family classes above, every other class a movie's.
TEST(AVCFormatFamilyFactories, EveryRegisteredUtilityFindsItsFamilysFactories) {
  // Holds pointers into kFamilyClasses, which lives as long as the program.
  std::map<std::string, const ClassCase*> expected;
  for (const auto& entry : kFamilyClasses) expected[entry.utilityClass] = &entry;
  std::set<std::string> seen;
  for (const std::string& name : HDFRegisteredUtilityClassNames()) {
    SCOPED_TRACE(name);
    const auto utility = HDFSharedUtilityOfClass(name);
    // Has to stop the test, as the utility is dereferenced below.
    ASSERT_NE(utility, nullptr);
    const auto found = expected.find(name);
    const ClassCase& want = found == expected.end() ? kMovie : *found->second;
    if (found != expected.end()) seen.insert(name);
    const AVCFormatFamilyFactories& row = AVCFormatFamilyFactoriesOf(utility.get());
    EXPECT_EQ(utility->formatFamily(), want.family);
    EXPECT_EQ(row.family, want.family);
    EXPECT_EQ(row.assetConverter, want.assetConverter);
    // The factory pointer may be null and must not be called then; KindOf turns the nullptr into
    // Plain.
    EXPECT_EQ(KindOf(row.assetConverter2 ? row.assetConverter2() : nullptr), want.assetConverter2);
    EXPECT_EQ(row.mediaReader != nullptr, want.ownReader);
    EXPECT_EQ(row.externalAudio, want.externalAudio);
  }
  // Guards the other direction: the loop visits registered names only, so a listed class that is
  // missing from the registry would otherwise go unchecked. Each match adds one name, and all
  // entries of the list have to be matched.
  EXPECT_EQ(seen.size(), std::size(kFamilyClasses)) << "a family class is not registered";
}

// One folder of DNG frames: the CinemaDNG family reads it, the URSA family
// (a kind of CinemaDNG) has no reader of the list road.
TEST(AVCFormatFamilyFactories, ACinemaDNGFolderIsReadByTheCinemaDNGFamilyAlone) {
  read_fixtures::TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // Both families are asked about the same two frames, so the different answers come from the
  // family and not from the folder.
  ASSERT_TRUE(vardelune_testing::WriteDNGTestClip(folder.path(), 2));
  const auto url = platform::URL::fileURLWithPath(folder.path(), true);
  const auto cinemaDNG = HDFSharedUtilityOfClass("HDFAdobeCinemaDNGUtility");
  const auto ursa = HDFSharedUtilityOfClass("HDFBlackMagicURSAUtility");
  ASSERT_NE(cinemaDNG, nullptr);
  ASSERT_NE(ursa, nullptr);
  EXPECT_NE(AVCFormatFamilyFactoriesOf(cinemaDNG.get()).mediaReader(url, *cinemaDNG, {}), nullptr);
  // The row has a function to call, yet it answers nullptr. A caller therefore has to check the
  // returned reader as well as the pointer in the row.
  EXPECT_EQ(AVCFormatFamilyFactoriesOf(ursa.get()).mediaReader(url, *ursa, {}), nullptr);
}

}  // namespace
