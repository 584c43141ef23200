#include "media/assets_io/read/AVMFrameVolumeIOPipeline.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/assets_io/model/AVMMediaFrame.h"

namespace {

TEST(AVMFrameVolumeIOPipeline, CameraRatesBecomeWholeFramesOverRealAndNominalSeconds) {
  const struct {
    float rate;
    AVMFramesPerSeconds natural;
  } cases[] = {
      {23.976f, {24000, 1000, 1001}}, {25.0f, {25000, 1000, 1000}}, {29.97f, {30000, 1000, 1001}},
      {12.5f, {13000, 1000, 1001}},   {60.0f, {60000, 1000, 1000}},
  };
  for (const auto& c : cases) EXPECT_EQ(AVMFrameVolumeNaturalRate(c.rate), c.natural) << c.rate;

  // One tick per frame, one video track at the rate.
  const auto composition = AVMFrameVolumeComposition({24000, 1000, 1001}, 100);
  ASSERT_NE(composition, nullptr);
  EXPECT_EQ(composition->naturalTimeRange().timeBase, AVMTimeBaseMake(1001, 24000));
  EXPECT_EQ(composition->naturalTimeRange().duration, 100u);
  ASSERT_EQ(composition->tracks().size(), 1u);
  EXPECT_EQ(composition->tracks().front()->mediaType(), kAVMMediaTypeVideo);
  EXPECT_EQ(composition->tracks().front()->naturalFrameRate(), (AVMFramesPerSeconds{24000, 1000, 1001}));
}

// A reader of `count` frames, each read as a frame of its own range.
class CountingTrackReader : public AVMFrameVolumeVideoTrackReader<AVMAssetTrackReader> {
 public:
  explicit CountingTrackReader(uint64_t count) : count_(count) {}
  std::optional<AVMMediaFrameList> passOver(uint64_t n) { return framesAfterPassingOver(n); }

 protected:
  uint64_t frameCount() const override { return count_; }
  std::optional<AVMMediaFrameList> framesAtIndex(uint64_t index) override {
    return AVMMediaFrameList{AVMVideoMediaFrame::videoMediaFrameWithImage(nullptr, AVMFrameVolumeFrameRange(index))};
  }
  void scheduleFrameAtIndex(uint64_t) override {}

 private:
  uint64_t count_;
};

// Pulls go 0, 1, 2 … up to the end; passing over n frames reads the frame
// n places on, and past the end moves the read head beyond it.
TEST(AVMFrameVolumeIOPipeline, PullsAndPassesOverMoveTheReadHead) {
  CountingTrackReader reader(5);
  const auto startOf = [](const std::optional<AVMMediaFrameList>& frames) -> int64_t {
    if (!frames) return -1;
    return frames->empty() ? -2 : int64_t(frames->front()->naturalTimeRange().start);
  };
  EXPECT_EQ(startOf(reader.nextDecodedAndTransformedFrames()), 0);
  EXPECT_EQ(startOf(reader.passOver(0)), 1);
  EXPECT_EQ(startOf(reader.passOver(2)), 4);
  EXPECT_EQ(reader.nextIndexToDecode(), 5u);
  EXPECT_EQ(startOf(reader.nextDecodedAndTransformedFrames()), -1);
  reader.setNextIndexToDecode(3);
  EXPECT_EQ(startOf(reader.passOver(2)), -1);
  EXPECT_EQ(reader.nextIndexToDecode(), 6u);
  EXPECT_EQ(startOf(reader.passOver(UINT64_MAX)), -1);  // no wrap to the start
  EXPECT_EQ(reader.nextIndexToDecode(), 7u);
}

}  // namespace
