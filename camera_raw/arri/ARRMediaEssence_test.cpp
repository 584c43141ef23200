/*
 * Checks what an ARRI video essence reports before anything is set and after reading an archive
 * that lacks some of its entries. The second test archives a subclass that writes only part of the
 * fields and reads it back as a plain video essence.
 */
#include "camera_raw/arri/ARRMediaEssence.h"

#include <gtest/gtest.h>

#include "platform/foundation/boxed_value.h"
#include "platform/foundation/keyed_archive.h"

namespace {

TEST(ARRVideoMediaEssenceTest, FreshEssenceIsUnset) {
  const auto essence = ARRVideoMediaEssence::mediaEssence();
  EXPECT_EQ(essence->pixelBitDepth(), 16);
  EXPECT_EQ(essence->dimensions(), platform::SizeMake(0, 0));
  EXPECT_EQ(essence->nativeDimensions(), platform::SizeMake(0, 0));
  EXPECT_EQ(essence->frameRate(), kInvalidFramesPerSeconds);
  EXPECT_EQ(essence->scaleFactor(), INT64_MAX);
  EXPECT_EQ(essence->pixelFormat(), INT64_MAX);
}

// A short frame-rate entry leaves the rate unset; a missing pixel format reads as 0.
TEST(ARRVideoMediaEssenceTest, ReadsIncompleteArchives) {
  // Inherits archiveClassNames(), so the archive names ARRVideoMediaEssence and is read back as
  // that class.
  struct Partial : ARRVideoMediaEssence {
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
      // Goes straight to the root essence's encoding, so no ARRI field is written except the two
      // entries below.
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
