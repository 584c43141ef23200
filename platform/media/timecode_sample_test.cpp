/*
 * Exercises the timecode functions from creation to reading back. Frame numbers are encoded,
 * stored in a sample directly or through a block, and decoded again, with a negative number
 * covering the sign. The refusal cases check that bad arguments give nullptr or false and leave an
 * existing block unchanged.
 */
#include "platform/media/timecode_sample.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TimeCodeSample, BytesAreBigEndianAndReadBack) {
  EXPECT_EQ(TimeCodeBigEndianBytes(107892), (std::array<uint8_t, 4>{0x00, 0x01, 0xA5, 0x74}));
  // In two's complement -2 is 0xFFFFFFFE, so the sign travels in the top byte.
  EXPECT_EQ(TimeCodeBigEndianBytes(-2), (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFE}));
  auto description = TimeCodeFormatDescriptionCreate(kTimeCodeFormatType_TimeCode32, MediaTimeMake(1001, 30000), 30,
                                                     kTimeCodeFlag_DropFrame | kTimeCodeFlag_24HourMax);
  ASSERT_TRUE(description);
  auto sample = TimeCodeSampleBufferCreate(description, TimeCodeBigEndianBytes(-2), SampleTimingInfo{});
  ASSERT_TRUE(sample);
  EXPECT_EQ(TimeCodeSampleBufferFrameNumber(*sample), -2);
  EXPECT_EQ(sample->formatDescription->frameQuanta, 30u);
}

TEST(TimeCodeSample, RefusesDescriptionsItCannotUse) {
  // Each of these three calls spoils one argument: the quanta, then the duration as a whole, then
  // only its value.
  EXPECT_FALSE(TimeCodeFormatDescriptionCreate(kTimeCodeFormatType_TimeCode32, MediaTimeMake(1, 25), 0, 0));
  EXPECT_FALSE(TimeCodeFormatDescriptionCreate(kTimeCodeFormatType_TimeCode32, kMediaTimeInvalid, 25, 0));
  EXPECT_FALSE(TimeCodeFormatDescriptionCreate(kTimeCodeFormatType_TimeCode32, MediaTimeMake(0, 25), 25, 0));
  EXPECT_FALSE(TimeCodeSampleBufferCreate(nullptr, {}, SampleTimingInfo{}));
  // The first character lands in the highest byte: 't' is 0x74, 'm' 0x6D, 'c' 0x63 and 'd' 0x64.
  EXPECT_EQ(FourCharCode("tmcd"), 0x746D6364u);
}

TEST(TimeCodeSample, BlockBuffersTakeOnlyTheBytesThatFit) {
  EXPECT_FALSE(BlockBufferCreateWithMemoryBlock(0));
  // One byte past the limit is refused before anything is allocated, so this needs no gigabyte of
  // memory.
  EXPECT_FALSE(BlockBufferCreateWithMemoryBlock(kBlockBufferMaximumLength + 1));
  auto block = BlockBufferCreateWithMemoryBlock(4);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  const std::array<uint8_t, 4> bytes = TimeCodeBigEndianBytes(107892);
  // The length alone would fit; offset 1 leaves room for only 3 bytes.
  EXPECT_FALSE(BlockBufferReplaceDataBytes(bytes.data(), block.get(), 1, 4));
  EXPECT_FALSE(BlockBufferReplaceDataBytes(bytes.data(), nullptr, 0, 4));
  EXPECT_FALSE(BlockBufferReplaceDataBytes(nullptr, block.get(), 0, 4));
  EXPECT_EQ(block->bytes, (std::vector<uint8_t>{0, 0, 0, 0})) << "a refused write changes nothing";
  ASSERT_TRUE(BlockBufferReplaceDataBytes(bytes.data(), block.get(), 0, 4));

  auto description = TimeCodeFormatDescriptionCreate(kTimeCodeFormatType_TimeCode32, MediaTimeMake(1, 25), 25,
                                                     kTimeCodeFlag_24HourMax);
  auto sample = TimeCodeSampleBufferCreateWithBlockBuffer(description, *block, SampleTimingInfo{});
  ASSERT_TRUE(sample);
  EXPECT_EQ(TimeCodeSampleBufferFrameNumber(*sample), 107892);
  // The temporary block lives until the end of the full expression, so the reference stays valid
  // during the call.
  EXPECT_FALSE(
      TimeCodeSampleBufferCreateWithBlockBuffer(description, *BlockBufferCreateWithMemoryBlock(8), SampleTimingInfo{}));
}

}  // namespace
}  // namespace platform
