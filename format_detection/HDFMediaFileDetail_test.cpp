/*
 * Checks that a media file detail comes back whole from an archive, that a copy shares some parts
 * and duplicates others, and that a malformed archive yields no object. RoundTrip writes a detail
 * to data and reads it back, so decoded fields can be compared with those that went in. The
 * accessors hand out the dictionaries by reference, which lets the copy test change them in place
 * and compare pointers to tell sharing from copying.
 */
#include "format_detection/HDFMediaFileDetail.h"

#include <gtest/gtest.h>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "format_detection/HDFUtilityRegistry.h"

namespace {

// Gives nullptr when decoding fails, so callers assert on the result before they use it.
std::shared_ptr<HDFMediaFileDetail> RoundTrip(const std::shared_ptr<HDFMediaFileDetail>& detail) {
  const platform::Data data = platform::KeyedArchiver::archivedDataWithRootObject(
      platform::Value(std::static_pointer_cast<platform::Archivable>(detail)));
  return platform::KeyedUnarchiver::unarchivedObjectOfClass<HDFMediaFileDetail>("HDFMediaFileDetail", data);
}

TEST(HDFMediaFileDetail, ArchivesKeepEveryFieldAndUtilitiesCompareEqual) {
  // Registration comes before any decoding, because the archive holds utilities that have to be
  // rebuilt as objects of their own classes.
  HDFRegisterFormatUtilities();
  auto metadata = std::make_shared<platform::Dictionary>(
      platform::Dictionary{{kHDFMediaMetadataDuration, 12.5}, {kHDFMediaMetadataTextualStartTimecode, "01:00:00:00"}});
  const auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(
      "/cards/A001.mov", {HDFFFmpegUtility::sharedInstance()}, {HDFAppleAVUtility::sharedInstance()}, metadata);
  ASSERT_NE(detail->additionalInformation(), nullptr);
  // A new detail starts with an empty dictionary, not with none; the archive has to keep these two
  // states apart.
  EXPECT_TRUE(detail->additionalInformation()->empty());

  const auto plain = RoundTrip(detail);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->filePath(), "/cards/A001.mov");
  EXPECT_EQ(plain->imageFile(), std::nullopt);
  EXPECT_EQ(plain->externalAudioDictionaries(), std::nullopt);
  ASSERT_EQ(plain->hdUtilities().size(), 1u);
  EXPECT_TRUE(plain->hdUtilities()[0]->isEqualToUtility(HDFAppleAVUtility::sharedInstance().get()));
  // Decoding builds a new utility object instead of returning the shared one. Code that handles
  // decoded details must therefore use isEqualToUtility, as a pointer comparison would fail.
  EXPECT_NE(plain->hdUtilities()[0], HDFAppleAVUtility::sharedInstance());
  EXPECT_EQ(plain->hdUtilities()[0]->displayMask(), "Apple QuickTime");
  ASSERT_EQ(plain->decoderUtilities().size(), 1u);
  EXPECT_EQ(*plain->metadata(), *metadata);
  ASSERT_NE(plain->additionalInformation(), nullptr);

  detail->setImageFile("/tmp/poster.tiff");
  detail->setExternalAudioDictionaries(platform::Array{platform::Dictionary{{"path", "/a.wav"}, {"active", true}}});
  // The second round trip covers the opposite states: image and audio are now set, and the
  // additional information is absent, which must come back as nullptr and not as an empty
  // dictionary.
  detail->setAdditionalInformation(nullptr);
  const auto full = RoundTrip(detail);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->imageFile(), "/tmp/poster.tiff");
  ASSERT_TRUE(full->externalAudioDictionaries());
  EXPECT_EQ(full->externalAudioDictionaries()->size(), 1u);
  EXPECT_EQ(full->additionalInformation(), nullptr);
}

TEST(HDFMediaFileDetail, CopiesShareMetadataButNotAdditionalInformation) {
  auto metadata = std::make_shared<platform::Dictionary>();
  const auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath("/a.mov", {}, {}, metadata);
  // Writes through the returned pointer into the dictionary the detail itself holds, so the copy
  // made next must contain the entry.
  detail->additionalInformation()->set("root", "/cards");
  const auto copy = detail->copy();
  // Compares pointers: both details refer to one metadata object, so a change made through either
  // is seen by both.
  EXPECT_EQ(copy->metadata(), detail->metadata());
  ASSERT_NE(copy->additionalInformation(), detail->additionalInformation());
  EXPECT_EQ(*copy->additionalInformation(), *detail->additionalInformation());
  // The new entry goes into the copy's own dictionary and must not show up in the source.
  copy->additionalInformation()->set("more", true);
  EXPECT_FALSE(detail->additionalInformation()->contains("more"));
  detail->setAdditionalInformation(nullptr);
  // A copy turns absent information into an empty dictionary, unlike the archive round trip, which
  // keeps nullptr.
  EXPECT_TRUE(detail->copy()->additionalInformation()->empty());
}

TEST(HDFMediaFileDetail, DamagedArchivesAreRefused) {
  // A detail whose utility list holds a text instead of a utility.
  class Impostor : public platform::Archivable {
   public:
    // Claims the class name of the real detail, so that the unarchiver hands these contents to
    // HDFMediaFileDetail for decoding.
    std::vector<std::string> archiveClassNames() const override { return {"HDFMediaFileDetail", "NSObject"}; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
      coder.encodeObject(platform::Value("/a.mov"), "filePath");
      // The element spells the name of a real utility class but is plain text, so a decoder that
      // checks just the list and not its elements would let it through.
      coder.encodeObject(platform::Array{platform::Value("HDFAppleAVUtility")}, "hdUtilities");
    }
  };
  HDFRegisterFormatUtilities();
  const platform::Data data = platform::KeyedArchiver::archivedDataWithRootObject(
      platform::Value(std::static_pointer_cast<platform::Archivable>(std::make_shared<Impostor>())));
  // One bad element refuses the whole detail; it is not dropped to leave a shorter list.
  EXPECT_EQ(platform::KeyedUnarchiver::unarchivedObjectOfClass<HDFMediaFileDetail>("HDFMediaFileDetail", data),
            nullptr);
}

}  // namespace
