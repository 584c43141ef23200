#include "camera_raw/arri/ARRMediaEssence.h"

#include <gtest/gtest.h>

#include "platform/foundation/boxed_value.h"
#include "platform/foundation/keyed_archive.h"

namespace {

std::shared_ptr<ARRVideoMediaEssence> Filled() {
  auto essence = ARRVideoMediaEssence::mediaEssence();
  essence->setPixelFormat(1647589490);
  essence->setScaleFactor(1);
  essence->setNativeDimensions(platform::SizeMake(3424, 2202));
  essence->setDimensions(platform::SizeMake(1712, 1101));
  essence->setFrameRate(AVMFramesPerSecondsMakeWithRealAndNominal(24000, 1000, 1001));
  return essence;
}

TEST(ARRVideoMediaEssenceTest, FreshEssenceIsUnset) {
  const auto essence = ARRVideoMediaEssence::mediaEssence();
  EXPECT_EQ(essence->pixelBitDepth(), 16);
  EXPECT_EQ(essence->dimensions(), platform::SizeMake(0, 0));
  EXPECT_EQ(essence->nativeDimensions(), platform::SizeMake(0, 0));
  EXPECT_EQ(essence->frameRate(), kInvalidFramesPerSeconds);
  EXPECT_EQ(essence->scaleFactor(), INT64_MAX);
  EXPECT_EQ(essence->pixelFormat(), INT64_MAX);
}

TEST(ARRVideoMediaEssenceTest, ArchivesAndCopiesEveryField) {
  const auto essence = Filled();
  const auto data = platform::KeyedArchiver::archivedDataWithRootObject(essence);
  const auto back = std::dynamic_pointer_cast<ARRVideoMediaEssence>(
      platform::KeyedUnarchiver::unarchiveObjectWithData(data).objectAs<AVMMediaEssence>());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->isEqual(*essence));
  EXPECT_EQ(back->frameRate().nominalSeconds, 1001u);
  EXPECT_EQ(back->scaleFactor(), 1);

  const auto copy = std::dynamic_pointer_cast<ARRVideoMediaEssence>(essence->copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy.get(), essence.get());
  EXPECT_TRUE(copy->isEqual(*essence));
  copy->setDimensions(platform::SizeMake(10, 10));
  EXPECT_EQ(essence->dimensions(), platform::SizeMake(1712, 1101));
}

// A short frame-rate entry leaves the rate unset; a missing pixel format reads as 0.
TEST(ARRVideoMediaEssenceTest, ReadsIncompleteArchives) {
  struct Partial : ARRVideoMediaEssence {
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
      AVMMediaEssence::encodeWithCoder(coder);
      coder.encodeInteger(2, kARRProxyFactorArchiveKey);
      coder.encodeObject(platform::Array{uint64_t(25000), uint64_t(1000)}, kARRFrameRateArchiveKey);
    }
  };
  ARRVideoMediaEssence::mediaEssence();  // registers the classes
  const auto data = platform::KeyedArchiver::archivedDataWithRootObject(std::make_shared<Partial>());
  const auto back = std::dynamic_pointer_cast<ARRVideoMediaEssence>(
      platform::KeyedUnarchiver::unarchiveObjectWithData(data).objectAs<AVMMediaEssence>());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->pixelFormat(), 0);
  EXPECT_EQ(back->scaleFactor(), 2);
  EXPECT_EQ(back->frameRate(), kInvalidFramesPerSeconds);
  EXPECT_EQ(back->dimensions(), platform::SizeMake(0, 0));
}

}  // namespace
