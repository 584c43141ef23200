/*
 * Checks how media frames derive their times, when they count as empty, and how an audio frame
 * hands out its samples. The audio tests build on a ten-byte frame in which byte i holds the value
 * i, so a copied byte tells the offset it came from. The supply point lives in the frame and moves
 * with each read, so the calls within a test depend on their order.
 */
#include "media/assets_io/model/AVMMediaFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "media/time_imaging/image/AVMImage.h"

namespace {

std::shared_ptr<AVMAudioMediaFrame> TenByteFrame() {
  auto* memory = static_cast<uint8_t*>(std::malloc(10));
  for (uint8_t i = 0; i < 10; ++i) memory[i] = i;
  // Entries of one byte make entry counts and byte counts the same here: 10 entries of 1 byte are
  // 10 bytes.
  return AVMAudioMediaFrame::audioMediaFrameWithTimeRange({}, memory, 1, 10);
}

}  // namespace

TEST(AVMMediaFrame, NaturalTimesFromTheRange) {
  // At 1/600 second per tick the start is 1200 / 600 = 2.0 seconds, and the 20 ticks of duration
  // add about 0.033 to the out time.
  auto frame = AVMMediaFrame::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 1200, 20));
  EXPECT_DOUBLE_EQ(frame->naturalInTime(), 2.0);
  EXPECT_DOUBLE_EQ(frame->naturalOutTime(), 2.0 + 20.0 / 600.0);
  auto unscaled = AVMMediaFrame::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 0), 1200, 20));
  EXPECT_EQ(unscaled->naturalInTime(), 0.0);
  EXPECT_EQ(unscaled->naturalOutTime(), 0.0);
}

TEST(AVMMediaFrame, EmptyFrames) {
  EXPECT_TRUE(AVMMediaFrame::sharedEmptyFrame()->isEmpty());
  EXPECT_EQ(AVMMediaFrame::sharedEmptyFrame(), AVMMediaFrame::sharedEmptyFrame());
  auto video = AVMVideoMediaFrame::mediaObjectWithTimeRange({});
  EXPECT_EQ(video->mediaType(), kAVMMediaTypeVideo);
  EXPECT_TRUE(video->isEmpty());
  // Emptiness goes by whether an image is held: a default-made one is enough to make the frame
  // count as filled.
  video->setCoreVideoCapableImage(std::make_shared<AVMImage>());
  EXPECT_FALSE(video->isEmpty());
  EXPECT_TRUE(AVMAudioMediaFrame::audioMediaFrameWithTimeRange({}, nullptr, 4, 0)->isEmpty());
  EXPECT_FALSE(TenByteFrame()->isEmpty());
}

TEST(AVMAudioMediaFrame, FreshFrameCountsAreUnknown) {
  AVMAudioMediaFrame frame;
  EXPECT_EQ(frame.bytesLeftUntilOverflow(), kAVMAudioFrameUnknownCount);
  EXPECT_EQ(frame.sampleRate(), kAVMAudioFrameUnknownCount);
  EXPECT_EQ(frame.numberOfUnderlyingFrames(), 1u);
  uint8_t out[4];
  // No memory: nothing to supply, whatever the counters say.
  EXPECT_EQ(frame.supplyAudioDataToBuffer(out, 4, true), 0u);
}

TEST(AVMAudioMediaFrame, SupplyInPiecesThenRestart) {
  auto frame = TenByteFrame();
  uint8_t out[4] = {};
  // NO starts at byte 0 and leaves the supply point at 4; the next two reads continue with bytes 4
  // to 7 and then 8 and 9.
  EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 4, false), 4u);
  EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 4, true), 4u);
  EXPECT_EQ(out[0], 4);
  // Only 10 - 8 = 2 bytes are left, so a request for 4 is cut short, not refused.
  EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 4, true), 2u);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 4, true), 0u);
  EXPECT_EQ(frame->supplyAudioDataToBuffer(nullptr, 4, true), 0u);
  // A frame that has run dry can be read again, because NO goes back to byte 0 first.
  EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 4, false), 4u);
  EXPECT_EQ(out[0], 0);
}

TEST(AVMAudioMediaFrame, OffsetWithinAndPastTheEnd) {
  auto frame = TenByteFrame();
  ASSERT_TRUE(frame->offsetAudioBufferToByteNumber(6));
  // 10 - 6 = 4 bytes remain, which also caps the request for 8 below.
  EXPECT_EQ(frame->bytesLeftUntilOverflow(), 4u);
  uint8_t out[8] = {};
  EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 8, true), 4u);
  EXPECT_EQ(out[0], 6);
  // Past the end is refused and leaves the supply point where it was.
  EXPECT_FALSE(frame->offsetAudioBufferToByteNumber(11));
  EXPECT_EQ(frame->bytesLeftUntilOverflow(), 0u);
  // Offset 10 equals the memory size and is still accepted: it is the end position, with nothing
  // left to supply.
  EXPECT_TRUE(frame->offsetAudioBufferToByteNumber(10));
  EXPECT_EQ(frame->supplyAudioDataToBuffer(out, 8, true), 0u);
}

TEST(AVMAudioMediaFrame, PayloadKeepsTheMemoryAlive) {
  auto frame = TenByteFrame();
  auto payload = frame->framePayload();
  ASSERT_TRUE(payload);
  const uint8_t* bytes = static_cast<const uint8_t*>(payload.get());
  // The payload is now the only owner, so the raw pointer stays valid just as long as `payload`
  // does.
  frame.reset();
  EXPECT_EQ(bytes[9], 9);
}
