/*
 * Checks how mutable compositions hand out tracks, channels and ids, and how an asset works out
 * its universal time range. The fixture registers hooks that make recording channels, so tracks
 * can be built and fed without the read side. Two plain tests run without the fixture: one needs
 * the hooks to be absent, the other uses only ordinary asset tracks.
 */
#include "media/assets_io/model/AVMMediaObject.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/assets_io/model/AVMMediaFrame.h"

namespace {

// Stands in for the read side's mutable track channel: remembers its frames.
class RecordingChannel : public AVMPlayableMediaObject {
 public:
  std::vector<std::shared_ptr<AVMMediaFrame>> frames;
};

class CompositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AVMRegisterMutableTrackChannelHooks(
        {[](const std::shared_ptr<AVMAssetTrack>&) { return std::make_shared<RecordingChannel>(); },
         [](const std::shared_ptr<AVMPlayableMediaObject>& channel, const std::shared_ptr<AVMMediaFrame>& frame) {
           std::static_pointer_cast<RecordingChannel>(channel)->frames.push_back(frame);
         }});
  }
  // The hooks outlive a test, so an empty set replaces them here; the test of a track without
  // channels depends on it.
  void TearDown() override { AVMRegisterMutableTrackChannelHooks({}); }

  // 250 units of 1/25 second, which is 10 seconds.
  const AVMTimeRange range_ = AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 250);
};

}  // namespace

TEST_F(CompositionTest, CompositionFromTimeBaseUnits) {
  // The explicit uint64_t picks the overload that counts time base units; a bare 250 would be
  // ambiguous with the one taking seconds as a double.
  auto composition = AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(1, 25), uint64_t{250});
  ASSERT_TRUE(composition);
  EXPECT_EQ(composition->naturalTimeRange(), range_);
  EXPECT_TRUE(composition->tracks().empty());
}

TEST_F(CompositionTest, UniqueTrackIdsSkipTakenIds) {
  auto composition = AVMMutableComposition::mutableCompositionWithTimeRange(range_);
  for (int32_t id : {1, 2, 4}) composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo, range_, id);
  // 1 and 2 are taken, so the search stops at 3, the first gap, and never gets to 4.
  EXPECT_EQ(composition->uniqueTrackIdFromPreferredTrackId(1), 3);
  EXPECT_EQ(composition->uniqueTrackIdFromPreferredTrackId(3), 3);
  EXPECT_EQ(composition->uniqueTrackIdFromPreferredTrackId(5), 5);
}

TEST_F(CompositionTest, PreferredTrackIdIsTakenAsGiven) {
  auto composition = AVMMutableComposition::mutableCompositionWithTimeRange(range_);
  auto first = composition->addMutableTrackOfMediaType(kAVMMediaTypeAudio, range_, 7);
  auto second = composition->addMutableTrackOfMediaType(kAVMMediaTypeAudio, range_, 7);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(composition->tracks().size(), 2u);
  EXPECT_EQ(first->trackId(), 7);
  EXPECT_EQ(second->trackId(), 7);
  // A track holds its asset weakly, so this works only while the local composition keeps it alive.
  EXPECT_EQ(first->asset(), composition);
  EXPECT_EQ(first->playbackTimeRange(), range_);
}

TEST_F(CompositionTest, NewTrackStartsWithChannelZero) {
  auto composition = AVMMutableComposition::mutableCompositionWithTimeRange(range_);
  auto track = composition->addMutableTrackOfMediaType(kAVMMediaTypeAudio, range_, 1);
  ASSERT_TRUE(track);
  auto registry = track->channelRegistry();
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_TRUE(registry.count(0));
  // Channel 0 came with the track, so asking for 0 again gives the new channel id 1.
  EXPECT_TRUE(track->addMutableTrackChannelWithPreferredChannelId(0));
  EXPECT_EQ(track->currentTrackIds(), (std::set<int64_t>{0, 1}));
}

TEST_F(CompositionTest, FramesGoOnlyToKnownChannelsOfTheTracksType) {
  auto composition = AVMMutableComposition::mutableCompositionWithTimeRange(range_);
  auto track = composition->addMutableTrackOfMediaType(kAVMMediaTypeAudio, range_, 1);
  auto video = AVMVideoMediaFrame::mediaObjectWithTimeRange(range_);
  auto audio = AVMAudioMediaFrame::audioMediaFrameWithTimeRange(range_, nullptr, 4, 0);
  audio->setMediaType(kAVMMediaTypeAudio);
  // Each refused call breaks one condition only: first the media type with a known channel, then
  // the channel id with the right type.
  EXPECT_FALSE(track->addMediaFrame(video, 0));
  EXPECT_FALSE(track->addMediaFrame(audio, 7));
  EXPECT_TRUE(track->addMediaFrame(audio, 0));
  auto channel = std::static_pointer_cast<RecordingChannel>(track->channelRegistry().at(0));
  // A count of one also shows that the refused frames never reached the channel.
  ASSERT_EQ(channel->frames.size(), 1u);
  EXPECT_EQ(channel->frames[0], audio);
}

TEST(AVMMutableCompositionTrack, WithoutChannelClassTheTrackHasNoChannel) {
  auto track = AVMMutableCompositionTrack::trackForAsset(nullptr, kAVMMediaTypeVideo, {}, 1);
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->channelRegistry().empty());
}

TEST(AVMAsset, UniversalTimeRangeUsesTheCommonTimeBase) {
  auto asset = AVMAsset::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 0, 6000));
  auto a = AVMAssetTrack::trackForAsset(asset, kAVMMediaTypeVideo, AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 250), 1);
  auto b = AVMAssetTrack::trackForAsset(asset, kAVMMediaTypeVideo, AVMTimeRangeMake(AVMTimeBaseMake(1, 24), 0, 240), 2);
  asset->setTracks({a, b});
  asset->updateUniversalTimeRange();
  const AVMTimeRange universal = asset->universalTimeRange();
  // 600 is a multiple of both 25 and 24, so 1/600 second already fits all three ranges, and the 10
  // seconds stay 6000 units.
  EXPECT_EQ(universal.timeBase.seconds, 1u);
  EXPECT_EQ(universal.timeBase.clockTicks, 600u);
  EXPECT_EQ(universal.duration, 6000u);
}
