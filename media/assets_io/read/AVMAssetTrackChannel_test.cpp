/*
 * Checks the channel's buffer from outside, comparing the frames, links, counts and last enqueued
 * start after each operation. Operations that answer through a block go through Await, which turns
 * the block into a returned value, so the state can be read on the test thread once the queued
 * work has reported. Most tests build a fresh channel and either insert frames in time order or
 * place them straight into slots, because the two uses keep different bookkeeping. The last two
 * tests cover mutable channels, made from a track or by a composition track after registration.
 */
#include "media/assets_io/read/AVMAssetTrackChannel.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// Upper bound for one queued block to run; a passing run goes on as soon as the block reports.
constexpr auto kWait = std::chrono::seconds(10);

// Start and duration count units of 1/25 s, so FrameAt(2) runs from 0.08 s to 0.12 s.
std::shared_ptr<AVMMediaFrame> FrameAt(uint64_t start, uint64_t duration = 1) {
  return AVMMediaFrame::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 25), start, duration));
}

// Reduces frames to their starts for readable comparisons. Two frames with equal starts look the
// same here, so tests that care which one is where compare pointers instead.
std::vector<uint64_t> Starts(const AVMMediaFrameList& frames) {
  std::vector<uint64_t> starts;
  for (const auto& frame : frames) starts.push_back(frame->naturalTimeRange().start);
  return starts;
}

// Runs an asynchronous channel operation and waits for its block.
template <class Result, class Operation>
Result Await(Operation operation) {
  // The promise lives on this stack and the block refers to it. A timeout is recorded as a
  // failure, but get() still waits for the value, so the function does not return before the block
  // has delivered it.
  std::promise<Result> promise;
  auto future = promise.get_future();
  // The continuation takes exactly one value; callers whose block has two arguments wrap it and
  // pass on one of them or a pair.
  operation([&promise](Result result) { promise.set_value(std::move(result)); });
  EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
  return future.get();
}

uint64_t InsertAsync(AVMAssetTrackChannel& channel, const std::shared_ptr<AVMMediaFrame>& frame) {
  return Await<uint64_t>([&](auto done) {
    // The block copies done, since the operation returns before the block runs and a reference to
    // the parameter would dangle by then.
    channel.asynchronuslyInsertFrameIntoTheFrameBuffer(
        frame, [done](uint64_t count, const std::shared_ptr<AVMMediaFrame>&) { done(count); });
  });
}

// One insertion scenario. The size of expected doubles as the count the insertion must report.
struct InsertionCase {
  const char* name;
  std::vector<uint64_t> buffered;  // inserted first, in this order
  // Compared with the new start to choose the scan: a smaller value scans from the end, a larger
  // one from the front.
  uint64_t lastPTS;                // set before the new frame
  uint64_t inserted;
  std::vector<uint64_t> expected;
};

class ChannelInsertion : public testing::TestWithParam<InsertionCase> {};

TEST_P(ChannelInsertion, PlacesFrameByScanDirection) {
  const InsertionCase& c = GetParam();
  // Both entry points must give the same order, count and last start, so each case runs twice on a
  // new channel.
  for (bool synchronous : {true, false}) {
    auto channel = std::make_shared<AVMAssetTrackChannel>();
    for (uint64_t start : c.buffered) channel->simpleInsertionOfFrameIntoTheBuffer(FrameAt(start), nullptr);
    // Every insertion above moved this value to its own start, so it can only be forced after the
    // buffer is filled.
    channel->setLastPTSEnqueued(c.lastPTS);
    auto frame = FrameAt(c.inserted);
    uint64_t count = 0;
    if (synchronous) {
      channel->simpleInsertionOfFrameIntoTheBuffer(frame, &count);
    } else {
      count = InsertAsync(*channel, frame);
    }
    EXPECT_EQ(count, c.expected.size());
    EXPECT_EQ(Starts(channel->frames()), c.expected) << c.name << (synchronous ? " sync" : " async");
    // The value follows the latest insertion, not the greatest start: putting 1 into {0, 2} leaves
    // 1.
    EXPECT_EQ(channel->lastPTSEnqueued(), c.inserted);
  }
}

// With last start 3, inserting 4 into {5, 7} scans backward past both frames and lands at the
// front. With last start 2, inserting 1 into {0, 2} scans forward and stops before 2.
INSTANTIATE_TEST_SUITE_P(Orders, ChannelInsertion,
                         testing::Values(InsertionCase{"in order", {0, 1}, 1, 2, {0, 1, 2}},
                                         InsertionCase{"out of order", {0, 2}, 2, 1, {0, 1, 2}},
                                         InsertionCase{"backward finds nothing", {5, 7}, 3, 4, {4, 5, 7}},
                                         InsertionCase{"tie after backward scan", {0, 10, 20}, 5, 10, {0, 10, 10, 20}},
                                         InsertionCase{"tie after forward scan", {0, 10, 20}, 20, 10, {0, 10, 10, 20}},
                                         InsertionCase{"empty", {}, kAVMNotFound, 3, {3}}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so the spaces have to go.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

TEST(AVMAssetTrackChannel, TieLandsBeforeOrAfterEqualStarts) {
  // Backward scan (L 5 < 10): directly after 0, before the buffered 10.
  // Forward scan (L 20): after the buffered 10.
  for (uint64_t last : {5ull, 20ull}) {
    auto channel = std::make_shared<AVMAssetTrackChannel>();
    std::vector<std::shared_ptr<AVMMediaFrame>> frames{FrameAt(0), FrameAt(10), FrameAt(20)};
    for (const auto& frame : frames) channel->simpleInsertionOfFrameIntoTheBuffer(frame, nullptr);
    channel->setLastPTSEnqueued(last);
    auto tie = FrameAt(10);
    channel->simpleInsertionOfFrameIntoTheBuffer(tie, nullptr);
    const auto held = channel->frames();
    // Scanning backward from 20 passes the buffered 10 and stops at 0, giving index 1; scanning
    // forward passes 0 and 10, giving index 2. Only the pointer tells the two tens apart.
    const size_t expectedIndex = last == 5 ? 1 : 2;
    EXPECT_EQ(held[expectedIndex], tie) << "L " << last;
  }
}

TEST(AVMAssetTrackChannel, InOrderInsertionLinksNeighbours) {
  auto channel = std::make_shared<AVMAssetTrackChannel>();
  EXPECT_EQ(channel->lastPTSEnqueued(), kAVMNotFound);
  std::vector<std::shared_ptr<AVMMediaFrame>> frames{FrameAt(0), FrameAt(1), FrameAt(2)};
  uint64_t count = 0;
  channel->simpleInsertionOfFrameIntoTheBuffer(frames[0], &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(frames[0]->previousFrame(), nullptr);
  EXPECT_EQ(frames[0]->nextFrame(), nullptr);
  // Inserting 2 before 1 makes the last insertion land between two linked frames, so links on both
  // sides must be rewritten.
  channel->simpleInsertionOfFrameIntoTheBuffer(frames[2], nullptr);
  channel->simpleInsertionOfFrameIntoTheBuffer(frames[1], nullptr);
  EXPECT_EQ(channel->frames(), frames);
  EXPECT_EQ(frames[0]->nextFrame(), frames[1]);
  EXPECT_EQ(frames[1]->previousFrame(), frames[0]);
  EXPECT_EQ(frames[1]->nextFrame(), frames[2]);
  EXPECT_EQ(frames[2]->previousFrame(), frames[1]);
  EXPECT_EQ(channel->lastPTSEnqueued(), 1u);
  // Time-ordered use leaves the slot bookkeeping alone.
  EXPECT_EQ(channel->totalFrameSlots(), 0u);
  EXPECT_EQ(channel->totalEnqueuedMediaFrames(), 0u);
}

TEST(AVMAssetTrackChannel, RemovalsUnlinkAndReportCounts) {
  auto channel = std::make_shared<AVMAssetTrackChannel>();
  std::vector<std::shared_ptr<AVMMediaFrame>> frames{FrameAt(0), FrameAt(1), FrameAt(2)};
  for (const auto& frame : frames) channel->simpleInsertionOfFrameIntoTheBuffer(frame, nullptr);

  // A start value no result can equal, so the check fails if the count is not written.
  uint64_t left = 99;
  channel->simpleDeletionOfFrameFromTheBuffer(frames[1], &left);
  EXPECT_EQ(left, 2u);
  // Taking out the middle frame joins its neighbours to each other and clears its own links.
  EXPECT_EQ(frames[0]->nextFrame(), frames[2]);
  EXPECT_EQ(frames[2]->previousFrame(), frames[0]);
  EXPECT_EQ(frames[1]->nextFrame(), nullptr);

  // A frame that is not buffered leaves the buffer unchanged.
  channel->simpleDeletionOfFrameFromTheBuffer(FrameAt(7), &left);
  EXPECT_EQ(left, 2u);

  // Both block arguments are packed into a pair because Await carries a single value.
  const auto [count, frame] = Await<std::pair<uint64_t, std::shared_ptr<AVMMediaFrame>>>([&](auto done) {
    channel->asynchronuslyRemoveAllFramesFromTheFrameBufferWithCompletionHandler(
        [done](uint64_t n, const std::shared_ptr<AVMMediaFrame>& f) { done(std::make_pair(n, f)); });
  });
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(frame, nullptr);
  EXPECT_TRUE(channel->frames().empty());
  // This link pointed to frames[2] after the earlier deletion, so nullptr shows that emptying the
  // buffer also unlinks the frames.
  EXPECT_EQ(frames[0]->nextFrame(), nullptr);
  EXPECT_EQ(frames[2]->previousFrame(), nullptr);
  // Removal does not reset the last start; it keeps the value of the last insertion even when the
  // buffer is empty.
  EXPECT_EQ(channel->lastPTSEnqueued(), 2u);
}

TEST(AVMAssetTrackChannel, RemovingAFrameRemovesEverySlotHoldingIt) {
  auto channel = std::make_shared<AVMAssetTrackChannel>();
  const auto empty = AVMMediaFrame::sharedEmptyFrame();
  auto real = FrameAt(3);
  // The same shared object sits in slots 0 and 2, so removing it takes out two of the three slots
  // and shortens the buffer to one.
  channel->setFrames({empty, real, empty});
  const uint64_t left = Await<uint64_t>([&](auto done) {
    channel->asynchronuslyRemoveFrameFromTheFrameBuffer(
        empty, [done](uint64_t n, const std::shared_ptr<AVMMediaFrame>&) { done(n); });
  });
  EXPECT_EQ(left, 1u);
  EXPECT_EQ(channel->frames(), AVMMediaFrameList{real});
}

TEST(AVMAssetTrackChannel, SlotAppendReplaceAndPlaceholders) {
  auto channel = std::make_shared<AVMAssetTrackChannel>();
  const auto empty = AVMMediaFrame::sharedEmptyFrame();
  auto waitReplace = [&](uint64_t index, std::shared_ptr<AVMMediaFrame> frame, bool expand) {
    return Await<uint64_t>([&](auto done) {
      channel->replaceFrameAtIndex(index, frame, expand,
                                   [done](uint64_t n, const std::shared_ptr<AVMMediaFrame>&) { done(n); });
    });
  };
  auto waitAppend = [&](std::shared_ptr<AVMMediaFrame> frame) {
    return Await<uint64_t>([&](auto done) {
      channel->asynchronuslyAppendFrameToTheFrameBuffer(
          frame, [done](uint64_t n, const std::shared_ptr<AVMMediaFrame>&) { done(n); });
    });
  };

  // Expansion fills the gap with placeholders; a placeholder is not a real slot.
  EXPECT_EQ(waitReplace(2, empty, true), 0u);
  // Writing slot 2 of an empty buffer creates slots 0 and 1 as well, while the reported count of
  // real frames stays 0.
  EXPECT_EQ(channel->totalFrameSlots(), 3u);
  // Without expansion nothing is stored past the end and no slot is recorded.
  EXPECT_EQ(waitReplace(5, FrameAt(9), false), 0u);
  EXPECT_EQ(channel->frames().size(), 3u);
  EXPECT_TRUE(channel->indexesContainingRealFrames().empty());

  // With no real slot the append goes to slot 0, replacing the placeholder.
  auto first = FrameAt(0);
  // The append block reports the buffer length, here 3 with one real frame, whereas the replace
  // block reports real frames only.
  EXPECT_EQ(waitAppend(first), 3u);
  EXPECT_EQ(channel->frames()[0], first);
  auto second = FrameAt(1);
  waitAppend(second);
  // The last real slot is 0, so the second append takes over the placeholder in slot 1 and is
  // linked to the first frame. Slot 2 stays a placeholder.
  EXPECT_EQ(channel->frames()[1], second);
  EXPECT_EQ(second->previousFrame(), first);
  EXPECT_EQ(first->nextFrame(), second);
  EXPECT_EQ(channel->totalEnqueuedMediaFrames(), 2u);
  EXPECT_EQ(channel->indexesContainingRealFrames(), (std::set<uint64_t>{0, 1}));

  // Replacing a real frame hands its links over.
  auto replacement = FrameAt(5);
  // One real frame gives way to another, so the count stays at 2.
  EXPECT_EQ(waitReplace(1, replacement, false), 2u);
  EXPECT_EQ(first->nextFrame(), replacement);
  EXPECT_EQ(replacement->previousFrame(), first);
  EXPECT_EQ(second->previousFrame(), nullptr);

  // All non-empty frames become placeholders; the length stays.
  std::promise<void> done;
  channel->removeFramesAllNonEmptyFramesWithCompletionHandler([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(channel->frames(), (AVMMediaFrameList{empty, empty, empty}));
  EXPECT_EQ(channel->totalEnqueuedMediaFrames(), 0u);
  EXPECT_EQ(channel->totalFrameSlots(), 3u);
}

TEST(AVMAssetTrackChannel, RangeLookupsClipToTheBuffer) {
  auto channel = std::make_shared<AVMAssetTrackChannel>();
  auto range = [&](uint64_t location, uint64_t length) {
    return Await<std::optional<AVMMediaFrameList>>(
        [&](auto done) { channel->mediaFramesForRange(platform::RangeMake(location, length), done); });
  };
  EXPECT_FALSE(range(0, 3).has_value());
  for (uint64_t i = 0; i < 10; ++i) channel->simpleInsertionOfFrameIntoTheBuffer(FrameAt(i), nullptr);
  // The range 5 to 9 ends exactly at the buffer's end; the next one asks for 8 to 17 and is cut to
  // 8 and 9.
  EXPECT_EQ(Starts(*range(5, 5)), (std::vector<uint64_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(Starts(*range(8, 10)), (std::vector<uint64_t>{8, 9}));
  EXPECT_FALSE(range(10, 1).has_value());

  const auto found = Await<std::map<uint64_t, std::shared_ptr<AVMMediaFrame>>>([&](auto done) {
    channel->asynchronuslyFindMediaFramesAtIndexes({1, 9, 12}, done);
  });
  // Index 12 lies past the ten frames and is left out without losing 1 and 9.
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at(9)->naturalTimeRange().start, 9u);

  EXPECT_EQ(Await<std::shared_ptr<AVMMediaFrame>>([&](auto done) { channel->mediaFrameAtIndex(10, done); }), nullptr);
}

TEST(AVMAssetTrackChannel, LocatesFrameEnclosingATime) {
  auto channel = std::make_shared<AVMAssetTrackChannel>();
  // 0-0.04 s and 0.08-0.12 s, with a gap between them.
  channel->simpleInsertionOfFrameIntoTheBuffer(FrameAt(0), nullptr);
  channel->simpleInsertionOfFrameIntoTheBuffer(FrameAt(2), nullptr);
  using Hit = std::pair<std::shared_ptr<AVMMediaFrame>, uint64_t>;
  auto locate = [&](double t) {
    return Await<Hit>([&](auto done) {
      channel->locateQueuedMediaFrameEncompassingTimeStamp(t,
                                                           [done](const std::shared_ptr<AVMMediaFrame>& f, uint64_t i) {
                                                             done(Hit{f, i});
                                                           });
    });
  };
  // Taking the out time from the frame itself tests the inclusive end with the exact double, free
  // of rounding in a literal.
  const auto atOut = locate(channel->frames()[0]->naturalOutTime());
  EXPECT_EQ(atOut.second, 0u);
  const auto between = locate(0.06);
  EXPECT_EQ(between.first, nullptr);
  EXPECT_EQ(between.second, kAVMNotFound);
}

// Adds nothing but a distinct type for the class test to recognise.
class MarkedFrame : public AVMMediaFrame {};

TEST(AVMAssetTrackChannel, NearestFrameOfClassPrefersTheLaterSlot) {
  auto isMarked = [](const AVMMediaFrame& frame) { return dynamic_cast<const MarkedFrame*>(&frame) != nullptr; };
  using Hit = std::pair<std::shared_ptr<AVMMediaFrame>, uint64_t>;
  auto nearest = [&](const AVMMediaFrameList& frames, uint64_t k, uint64_t tolerance) {
    auto channel = std::make_shared<AVMAssetTrackChannel>();
    // Slots are set directly because all plain frames start at 0 and only their position matters
    // here.
    channel->setFrames(frames);
    return Await<Hit>([&](auto done) {
      channel->mediaFrameOfClass(isMarked, k, tolerance, [done](const std::shared_ptr<AVMMediaFrame>& f, uint64_t i) {
        done(Hit{f, i});
      });
    });
  };
  auto plain = [] { return FrameAt(0); };
  auto marked = [] { return std::make_shared<MarkedFrame>(); };
  // From index 2, slots 0 and 4 are both two away and the later one wins; with slot 4 plain, slot
  // 0 is found. A tolerance of 1 reaches only slots 1 to 3.
  EXPECT_EQ(nearest({marked(), plain(), plain(), plain(), marked()}, 2, 2).second, 4u);
  EXPECT_EQ(nearest({marked(), plain(), plain(), plain(), plain()}, 2, 2).second, 0u);
  EXPECT_EQ(nearest({marked(), plain(), plain(), plain(), plain()}, 2, 1).second, kAVMNotFound);
  // Index 1 is past the end of a one-slot buffer, so nothing is found although slot 0 is within
  // the tolerance.
  EXPECT_EQ(nearest({marked()}, 1, 5).second, kAVMNotFound);
}

TEST(AVMAssetTrackChannel, BoundsLookupNeverCallsItsHandler) {
  auto channel = std::make_shared<AVMAssetTrackChannel>();
  bool called = false;
  channel->asynchronuslyLocateMediaFrameThatBoundsTimeStamp(0, [&](const auto&) { called = true; });
  // The gatekeeper is serial, so this returns only after the task queued before it has run;
  // without it the check could pass too early.
  channel->bufferGatekeeper()->sync([] {});
  EXPECT_FALSE(called);
}

TEST(AVMMutableAssetTrackChannel, AddAndRemoveWithoutBookkeeping) {
  auto track = AVMAssetTrack::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 50));
  auto channel = AVMMutableAssetTrackChannel::channelForTrack(track);
  EXPECT_EQ(channel->assetTrack(), track);
  EXPECT_EQ(channel->naturalTimeRange(), track->naturalTimeRange());
  auto frame = FrameAt(1);
  channel->addFrame(frame);
  channel->addFrame(nullptr);
  EXPECT_EQ(channel->frames().size(), 1u);
  channel->removeFrame(frame);
  // Removal here keeps the slot and leaves a placeholder, unlike the asynchronous removals, which
  // shorten the buffer.
  EXPECT_EQ(channel->frames(), AVMMediaFrameList{AVMMediaFrame::sharedEmptyFrame()});
  EXPECT_EQ(channel->totalEnqueuedMediaFrames(), 0u);
}

TEST(AVMMutableAssetTrackChannel, CompositionTracksMakeChannelsOnceRegistered) {
  // Must come before the track is added, since registration is what lets composition tracks make
  // mutable channels.
  AVMRegisterTrackChannelClasses();
  auto composition = AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(1, 25), uint64_t{50});
  auto track =
      composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo, AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 50), 1);
  ASSERT_TRUE(track);
  const auto registry = track->channelRegistry();
  // Stops the test when channel 0 is absent, because at(0) below would throw.
  ASSERT_EQ(registry.count(0), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<AVMMutableAssetTrackChannel>(registry.at(0)));
}

}  // namespace
