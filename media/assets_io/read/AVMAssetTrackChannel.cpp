/*
 * Keeps the buffered frames of one track in a list of slots, links neighbouring frames to each
 * other, and answers lookups by index, time or class. Queued operations run one after another on
 * the serial gatekeeper queue, take framesMutex_ while they touch the state, and call their
 * completion blocks after letting it go. Plain accessors and the direct add and placeholder calls
 * take the mutex without going through the queue. A slot may hold the shared empty frame as a
 * placeholder; append and replace also record which slots hold real frames.
 */
#include "media/assets_io/read/AVMAssetTrackChannel.h"

#include <algorithm>

namespace {

// A null frame counts as starting at 0, so the time comparisons need no special case for it.
uint64_t StartOf(const std::shared_ptr<AVMMediaFrame>& frame) { return frame ? frame->naturalTimeRange().start : 0; }

// Joins the two neighbours and clears the frame's own links: from A, B, C, unlinking B leaves A
// and C pointing at each other. Both neighbours are fetched first, because the links they come
// from are wiped at the end.
void Unlink(const std::shared_ptr<AVMMediaFrame>& frame) {
  if (!frame) return;
  auto previous = frame->previousFrame();
  auto next = frame->nextFrame();
  if (previous) previous->setNextFrame(next);
  if (next) next->setPreviousFrame(previous);
  frame->setPreviousFrame(nullptr);
  frame->setNextFrame(nullptr);
}

}  // namespace

// The queue is serial, so inserts, removals and lookups take effect in the order they were queued.
AVMAssetTrackChannel::AVMAssetTrackChannel()
    : bufferGatekeeper_(platform::DispatchQueue::serial("channel buffer gatekeeper")) {}

AVMAssetTrackChannel::~AVMAssetTrackChannel() = default;

std::shared_ptr<AVMAssetTrackChannel> AVMAssetTrackChannel::assetTrackChannelWithTimebase(platform::MediaTime,
                                                                                          platform::MediaTimeRange) {
  return nullptr;
}

void AVMAssetTrackChannel::replaceBufferedFrameWithPlaceHolder(const std::shared_ptr<AVMMediaFrame>&,
                                                               const AVMPlainBlock&) {}

// Empties the slots but keeps their number, so slot indexes stay usable. With the set of real
// slots cleared, the next append starts again at slot 0.
void AVMAssetTrackChannel::removeFramesAllNonEmptyFramesWithCompletionHandler(AVMPlainBlock completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, completionHandler = std::move(completionHandler)] {
    {
      // The inner scope ends before the handler runs, so the handler can call back into the
      // channel without this lock being held.
      std::lock_guard lock(self->framesMutex_);
      const auto empty = AVMMediaFrame::sharedEmptyFrame();
      std::fill(self->frames_.begin(), self->frames_.end(), empty);
      self->indexesContainingRealFrames_.clear();
      self->realFramesEnqueud_ = 0;
    }
    if (completionHandler) completionHandler();
  });
}

void AVMAssetTrackChannel::cutFrameOutOfFrameReferenceChain(const std::shared_ptr<AVMMediaFrame>& frame) {
  Unlink(frame);
}

// Puts newFrame into the chain where oldFrame was: with A, B, C and a new D, A and C now point at
// D. A null newFrame leaves a gap, with A and C pointing at nothing, whereas Unlink would join
// them.
void AVMAssetTrackChannel::replaceFrameLinksForFrame(const std::shared_ptr<AVMMediaFrame>& oldFrame,
                                                     const std::shared_ptr<AVMMediaFrame>& newFrame) {
  if (!oldFrame) return;
  auto previous = oldFrame->previousFrame();
  auto next = oldFrame->nextFrame();
  if (previous) previous->setNextFrame(newFrame);
  if (next) next->setPreviousFrame(newFrame);
  if (newFrame) {
    newFrame->setPreviousFrame(previous);
    newFrame->setNextFrame(next);
  }
  // Cleared last, after both neighbours have been read and passed on, so the old frame no longer
  // leads into the chain.
  oldFrame->setPreviousFrame(nullptr);
  oldFrame->setNextFrame(nullptr);
}

void AVMAssetTrackChannel::asynchronuslyLocateMediaFrameThatBoundsTimeStamp(
    double, std::function<void(const std::shared_ptr<AVMMediaFrame>&)>) {
  bufferGatekeeper()->async([] {});
}

// Removes the given frames by pointer, not by time, and returns how many slots remain. Later slots
// move down, so indexes change, unlike with a placeholder. It takes framesMutex_ itself, so it is
// called without the lock held.
uint64_t AVMAssetTrackChannel::removeFrames(const AVMMediaFrameList& frames) {
  std::lock_guard lock(framesMutex_);
  // The links are mended before the slots go, so the remaining neighbours already point past the
  // removed frames. Frames that are not in the list are unlinked from their chain too.
  for (const auto& frame : frames) Unlink(frame);
  std::erase_if(frames_, [&](const std::shared_ptr<AVMMediaFrame>& held) {
    return std::find(frames.begin(), frames.end(), held) != frames.end();
  });
  return frames_.size();
}

void AVMAssetTrackChannel::asynchronuslyRemoveAllFramesFromTheFrameBufferWithCompletionHandler(
    AVMFrameCountBlock completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, completionHandler = std::move(completionHandler)] {
    self->asynchronuslyRemoveFramesFromTheFrameBuffer(
        self->frames(), [completionHandler](uint64_t, const std::shared_ptr<AVMMediaFrame>&) {
          if (completionHandler) completionHandler(0, nullptr);
        });
  });
}

void AVMAssetTrackChannel::asynchronuslyRemoveFramesFromTheFrameBuffer(AVMMediaFrameList frames,
                                                                       AVMFrameCountBlock completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, frames = std::move(frames), completionHandler = std::move(completionHandler)] {
    // The count is taken from the same locked step that removes the frames, so it fits the list as
    // it was at that moment.
    const uint64_t left = self->removeFrames(frames);
    if (completionHandler) completionHandler(left, nullptr);
  });
}

void AVMAssetTrackChannel::asynchronuslyRemoveFrameFromTheFrameBuffer(std::shared_ptr<AVMMediaFrame> frame,
                                                                      AVMFrameCountBlock completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, frame = std::move(frame), completionHandler = std::move(completionHandler)] {
    const uint64_t left = self->removeFrames({frame});
    if (completionHandler) completionHandler(left, nullptr);
  });
}

// Inserts a frame by its start time, links it to its neighbours and returns the new number of
// slots. Starting from 0, 40, 80, a frame at 120 goes to the end on the first backward comparison.
// A frame at 60 after that is scanned forward, stops at 80 and lands in slot 2, giving 0, 40, 60,
// 80, 120.
uint64_t AVMAssetTrackChannel::insertInTimeOrder(const std::shared_ptr<AVMMediaFrame>& frame) {
  std::lock_guard lock(framesMutex_);
  const uint64_t start = StartOf(frame);
  const size_t count = frames_.size();
  std::optional<size_t> place;

  // Placed after the last frame that starts earlier.
  auto backward = [&]() -> bool {
    // Testing before the decrement lets the unsigned index reach 0 and stop without wrapping
    // round.
    for (size_t i = count; i-- > 0;) {
      if (StartOf(frames_[i]) < start) {
        if (frame && frames_[i]) {
          frame->setPreviousFrame(frames_[i]);
          // The neighbour's old next frame has to be read before the following line overwrites it,
          // or the rest of the chain would be lost.
          frame->setNextFrame(frames_[i]->nextFrame());
          frames_[i]->setNextFrame(frame);
          if (auto next = frame->nextFrame()) next->setPreviousFrame(frame);
        }
        // The slot after the earlier frame. Frames with an equal start are scanned past, so the
        // new one goes in front of them.
        place = i + 1;
        return true;
      }
    }
    return false;
  };
  // Placed before the first frame that starts later.
  auto forward = [&]() -> bool {
    for (size_t i = 0; i < count; ++i) {
      // The comparison is strict, so frames with an equal start are passed and the new one goes
      // behind them.
      if (start < StartOf(frames_[i])) {
        if (frame && frames_[i]) {
          frame->setNextFrame(frames_[i]);
          // As in the backward case, the old link is read before it is replaced.
          frame->setPreviousFrame(frames_[i]->previousFrame());
          frames_[i]->setPreviousFrame(frame);
          if (auto previous = frame->previousFrame()) previous->setNextFrame(frame);
        }
        place = i;
        return true;
      }
    }
    return false;
  };

  // Frames decoded in order are placed by the first comparison of the backward scan.
  if (lastPTSEnqueued_ < start) {
    // The forward scan helps when nothing starts earlier. If 100 and 40 were inserted and 40 was
    // removed again, 50 is later than the last insert but belongs before 100.
    if (!backward()) forward();
  } else {
    // A frame no later than the last one is sought from the front. If nothing starts later, the
    // backward scan places it: with 0 and 40 held, another 40 ends up between them.
    if (!forward()) backward();
  }
  // Remembers the most recent insert, not the highest start, so a late frame also changes which
  // scan the next insert tries first.
  lastPTSEnqueued_ = start;
  // A place equal to the count means the end. No place at all, as in an empty buffer, leads to the
  // same push and leaves the frame's links as they were.
  if (place && *place < count) {
    frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(*place), frame);
  } else {
    frames_.push_back(frame);
  }
  return frames_.size();
}

// Waits for the queue, so inserts and removals queued earlier are done first and the count
// includes them. The count pointer may be null.
void AVMAssetTrackChannel::simpleInsertionOfFrameIntoTheBuffer(const std::shared_ptr<AVMMediaFrame>& frame,
                                                               uint64_t* bufferedFramesAfterInsertion) {
  uint64_t count = 0;
  bufferGatekeeper()->sync([&] { count = insertInTimeOrder(frame); });
  if (bufferedFramesAfterInsertion) *bufferedFramesAfterInsertion = count;
}

// The waiting counterpart for one frame; a frame that is not in the list leaves the slots as they
// are, and the count is still written.
void AVMAssetTrackChannel::simpleDeletionOfFrameFromTheBuffer(const std::shared_ptr<AVMMediaFrame>& frame,
                                                              uint64_t* bufferedFramesAfterDeletion) {
  uint64_t count = 0;
  bufferGatekeeper()->sync([&] { count = removeFrames({frame}); });
  if (bufferedFramesAfterDeletion) *bufferedFramesAfterDeletion = count;
}

void AVMAssetTrackChannel::asynchronuslyInsertFrameIntoTheFrameBuffer(std::shared_ptr<AVMMediaFrame> frame,
                                                                      AVMFrameCountBlock completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, frame = std::move(frame), completionHandler = std::move(completionHandler)] {
    const uint64_t count = self->insertInTimeOrder(frame);
    if (completionHandler) completionHandler(count, frame);
  });
}

// Puts the frame after the last real one without looking at its time. With slots A, B, empty,
// empty and real slots 0 and 1, a new C goes to slot 2; the list still has four slots, and real
// becomes 0, 1, 2.
void AVMAssetTrackChannel::asynchronuslyAppendFrameToTheFrameBuffer(std::shared_ptr<AVMMediaFrame> frame,
                                                                    AVMFrameCountBlock completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, frame = std::move(frame), completionHandler = std::move(completionHandler)] {
    uint64_t count = 0;
    {
      std::lock_guard lock(self->framesMutex_);
      auto& frames = self->frames_;
      auto& real = self->indexesContainingRealFrames_;
      uint64_t slot = 0;
      if (!real.empty()) {
        const uint64_t last = *real.rbegin();
        // The recorded index may lie beyond a list that has become shorter, so it is checked
        // before the slot is read.
        if (last < frames.size() && frames[last] && frame) {
          frame->setPreviousFrame(frames[last]);
          frames[last]->setNextFrame(frame);
        }
        slot = last + 1;
      } else if (frame) {
        // With no real frame before it, this one starts a new chain and must not keep a link from
        // earlier use.
        frame->setPreviousFrame(nullptr);
      }
      if (frame) frame->setNextFrame(nullptr);
      // Uses up a placeholder slot if there is one; otherwise the list grows by one.
      if (slot < frames.size()) {
        frames[slot] = frame;
      } else {
        frames.push_back(frame);
      }
      // Looks the frame up instead of trusting the slot number, since a push at the end can land
      // at a lower index than the one computed.
      const auto first = std::find(frames.begin(), frames.end(), frame);
      real.insert(static_cast<uint64_t>(first - frames.begin()));
      self->realFramesEnqueud_ = real.size();
      self->bufferSlots_ = frames.size();
      // Reports the number of slots, placeholders included, while replaceFrameAtIndex reports the
      // number of real frames.
      count = frames.size();
    }
    if (completionHandler) completionHandler(count, frame);
  });
}

// Stores a frame, or the shared empty frame, in a given slot. Past the end it either grows the
// list or stores nothing. In both cases the block runs, with the number of real frames and the
// frame that was passed in.
void AVMAssetTrackChannel::replaceFrameAtIndex(uint64_t index, std::shared_ptr<AVMMediaFrame> frame,
                                               bool expandBufferIfNeeded, AVMFrameCountBlock completionBlock) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async(
      [self, index, frame = std::move(frame), expandBufferIfNeeded, completionBlock = std::move(completionBlock)] {
        uint64_t realCount = 0;
        {
          std::lock_guard lock(self->framesMutex_);
          auto& frames = self->frames_;
          const auto empty = AVMMediaFrame::sharedEmptyFrame();
          // The shared empty frame is recognised by its pointer, so storing it marks the slot as
          // free.
          const bool placeholder = frame == empty;
          bool stored = false;
          if (index >= frames.size() && expandBufferIfNeeded) {
            // With three slots and index 5 the list grows to six; slots 3 and 4 stay placeholders
            // and slot 5 is filled below.
            frames.resize(index + 1, empty);
          }
          if (index < frames.size()) {
            // Must come before the slot is overwritten, since the old frame is the way to its
            // neighbours.
            self->replaceFrameLinksForFrame(frames[index], frame);
            frames[index] = frame;
            stored = true;
          }
          // The set names only slots that hold a real frame: a slot that could
          // not be stored is not recorded.
          self->indexesContainingRealFrames_.erase(index);
          if (stored && !placeholder) self->indexesContainingRealFrames_.insert(index);
          self->realFramesEnqueud_ = self->indexesContainingRealFrames_.size();
          self->bufferSlots_ = frames.size();
          realCount = self->realFramesEnqueud_;
        }
        if (completionBlock) completionBlock(realCount, frame);
      });
}

void AVMAssetTrackChannel::mediaFrameAtIndex(
    uint64_t index, std::function<void(const std::shared_ptr<AVMMediaFrame>&)> completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, index, completionHandler = std::move(completionHandler)] {
    std::shared_ptr<AVMMediaFrame> frame;
    {
      std::lock_guard lock(self->framesMutex_);
      // An index past the end gives the handler a null frame; a placeholder slot gives it the
      // shared empty frame.
      if (index < self->frames_.size()) frame = self->frames_[index];
    }
    if (completionHandler) completionHandler(frame);
  });
}

// Hands over the frames from range.location on, cut off at the end of the list. A start past the
// end gives no list, while a zero length at a valid start gives an empty one, so the handler can
// tell the two apart.
void AVMAssetTrackChannel::mediaFramesForRange(
    platform::Range range, std::function<void(const std::optional<AVMMediaFrameList>&)> completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, range, completionHandler = std::move(completionHandler)] {
    std::optional<AVMMediaFrameList> result;
    {
      std::lock_guard lock(self->framesMutex_);
      const uint64_t count = self->frames_.size();
      if (range.location < count) {
        // With 10 slots, location 8 and length 5, min(5, 2) gives an end of 10. Comparing with the
        // remaining count avoids adding location and length, which could overflow.
        const uint64_t end = range.location + std::min(range.length, count - range.location);
        result.emplace(self->frames_.begin() + static_cast<std::ptrdiff_t>(range.location),
                       self->frames_.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
    if (completionHandler) completionHandler(result);
  });
}

void AVMAssetTrackChannel::asynchronuslyFindMediaFramesAtIndexes(
    std::set<uint64_t> indexes,
    std::function<void(const std::map<uint64_t, std::shared_ptr<AVMMediaFrame>>&)> completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, indexes = std::move(indexes), completionHandler = std::move(completionHandler)] {
    std::map<uint64_t, std::shared_ptr<AVMMediaFrame>> found;
    {
      std::lock_guard lock(self->framesMutex_);
      for (const uint64_t index : indexes) {
        // The set is in ascending order, so once one index is past the end the remaining ones are
        // too. The handler gets just the indexes that exist.
        if (index >= self->frames_.size()) break;
        found[index] = self->frames_[index];
      }
    }
    if (completionHandler) completionHandler(found);
  });
}

void AVMAssetTrackChannel::inspectAllQueuedMediaFrames() {
  bufferGatekeeper()->async([] {});
}

// Hands over a copy, so the handler may keep or change the list without affecting the buffer.
void AVMAssetTrackChannel::asynchronuslyFindAllMediaFrames(
    std::function<void(const AVMMediaFrameList&)> completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, completionHandler = std::move(completionHandler)] {
    const AVMMediaFrameList copy = self->frames();
    if (completionHandler) completionHandler(copy);
  });
}

// Finds the first slot whose frame covers the given time, scanning from the front. Without a match
// the handler gets null and kAVMNotFound.
void AVMAssetTrackChannel::locateQueuedMediaFrameEncompassingTimeStamp(
    double seconds, std::function<void(const std::shared_ptr<AVMMediaFrame>&, uint64_t)> completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, seconds, completionHandler = std::move(completionHandler)] {
    std::shared_ptr<AVMMediaFrame> found;
    uint64_t foundIndex = kAVMNotFound;
    {
      std::lock_guard lock(self->framesMutex_);
      for (size_t i = 0; i < self->frames_.size(); ++i) {
        const auto& frame = self->frames_[i];
        // Both ends count as inside. For frames covering 0 to 0.04 and 0.04 to 0.08, a time of
        // 0.04 gives the earlier one, because the scan stops at the first match.
        if (frame && frame->naturalInTime() <= seconds && seconds <= frame->naturalOutTime()) {
          found = frame;
          foundIndex = i;
          break;
        }
      }
    }
    if (completionHandler) completionHandler(found, foundIndex);
  });
}

// Searches outwards from an index for a frame that passes the test. From index 5 with tolerance 2
// the order is 5, 6, 4, 7, 3, so at equal distance the later slot wins. Without a match the
// handler gets null and kAVMNotFound.
void AVMAssetTrackChannel::mediaFrameOfClass(
    std::function<bool(const AVMMediaFrame&)> isOfClass, uint64_t closestToIndex, uint64_t tolerance,
    std::function<void(const std::shared_ptr<AVMMediaFrame>&, uint64_t)> completionHandler) {
  auto self = std::static_pointer_cast<AVMAssetTrackChannel>(shared_from_this());
  bufferGatekeeper()->async([self, isOfClass = std::move(isOfClass), closestToIndex, tolerance,
                             completionHandler = std::move(completionHandler)] {
    std::shared_ptr<AVMMediaFrame> found;
    uint64_t foundIndex = kAVMNotFound;
    {
      std::lock_guard lock(self->framesMutex_);
      const auto& frames = self->frames_;
      const uint64_t count = frames.size();
      // Null slots and a missing test count as no match. The test runs with framesMutex_ held, so
      // a slow one holds up other users of the channel.
      auto matches = [&](uint64_t i) { return frames[i] && isOfClass && isOfClass(*frames[i]); };
      // A start past the end finds nothing, even if a slot within the tolerance exists.
      if (closestToIndex < count) {
        if (matches(closestToIndex)) {
          found = frames[closestToIndex];
          foundIndex = closestToIndex;
        } else {
          for (uint64_t d = 1; d <= tolerance && !found; ++d) {
            // Written as a comparison of distances so that closestToIndex + d cannot overflow or
            // leave the list. The check on the other side keeps the subtraction from going below
            // zero.
            if (d < count - closestToIndex && matches(closestToIndex + d)) {
              foundIndex = closestToIndex + d;
            } else if (d <= closestToIndex && matches(closestToIndex - d)) {
              foundIndex = closestToIndex - d;
            }
            if (foundIndex != kAVMNotFound) found = frames[foundIndex];
            // Nothing lies in the buffer at larger distances on either side.
            if (d >= count) break;
          }
        }
      }
    }
    if (completionHandler) completionHandler(found, foundIndex);
  });
}

AVMMediaFrameList AVMAssetTrackChannel::channelFrames() const { return frames(); }

// Returns the stored slot counter, which append and replace refresh, instead of measuring the
// list.
uint64_t AVMAssetTrackChannel::totalFrameSlots() const { return bufferSlots(); }

uint64_t AVMAssetTrackChannel::totalEnqueuedMediaFrames() const { return realFramesEnqueud(); }

// The channel does not keep its track alive, so this gives null once the track is gone.
std::shared_ptr<AVMAssetTrack> AVMAssetTrackChannel::assetTrack() const {
  std::lock_guard lock(framesMutex_);
  return assetTrack_.lock();
}

void AVMAssetTrackChannel::setAssetTrack(const std::shared_ptr<AVMAssetTrack>& track) {
  std::lock_guard lock(framesMutex_);
  assetTrack_ = track;
}

// Returns a copy made under the lock; the frames themselves are shared with the buffer.
AVMMediaFrameList AVMAssetTrackChannel::frames() const {
  std::lock_guard lock(framesMutex_);
  return frames_;
}

// Replaces just the list. The slot count, the real-frame count and the set of real slots have
// setters of their own.
void AVMAssetTrackChannel::setFrames(AVMMediaFrameList frames) {
  std::lock_guard lock(framesMutex_);
  frames_ = std::move(frames);
}

// The caller gets shared ownership, so the queue it is using stays alive even if another one is
// set meanwhile.
std::shared_ptr<platform::DispatchQueue> AVMAssetTrackChannel::bufferGatekeeper() const {
  std::lock_guard lock(framesMutex_);
  return bufferGatekeeper_;
}

void AVMAssetTrackChannel::setBufferGatekeeper(std::shared_ptr<platform::DispatchQueue> queue) {
  std::lock_guard lock(framesMutex_);
  // Null is ignored, because the queued operations use the queue without checking it. Work already
  // on the old queue is not ordered against work on the new one; just the mutex separates them.
  if (queue) bufferGatekeeper_ = std::move(queue);
}

uint64_t AVMAssetTrackChannel::bufferSlots() const {
  std::lock_guard lock(framesMutex_);
  return bufferSlots_;
}

void AVMAssetTrackChannel::setBufferSlots(uint64_t slots) {
  std::lock_guard lock(framesMutex_);
  bufferSlots_ = slots;
}

uint64_t AVMAssetTrackChannel::realFramesEnqueud() const {
  std::lock_guard lock(framesMutex_);
  return realFramesEnqueud_;
}

void AVMAssetTrackChannel::setRealFramesEnqueud(uint64_t count) {
  std::lock_guard lock(framesMutex_);
  realFramesEnqueud_ = count;
}

std::set<uint64_t> AVMAssetTrackChannel::indexesContainingRealFrames() const {
  std::lock_guard lock(framesMutex_);
  return indexesContainingRealFrames_;
}

void AVMAssetTrackChannel::setIndexesContainingRealFrames(std::set<uint64_t> indexes) {
  std::lock_guard lock(framesMutex_);
  indexesContainingRealFrames_ = std::move(indexes);
}

uint64_t AVMAssetTrackChannel::lastPTSEnqueued() const {
  std::lock_guard lock(framesMutex_);
  return lastPTSEnqueued_;
}

void AVMAssetTrackChannel::setLastPTSEnqueued(uint64_t start) {
  std::lock_guard lock(framesMutex_);
  lastPTSEnqueued_ = start;
}

// Adds at the end on the calling thread, without sorting, linking or recording the slot as real.
// Null frames are dropped.
void AVMAssetTrackChannel::appendFrameDirectly(const std::shared_ptr<AVMMediaFrame>& frame) {
  if (!frame) return;
  std::lock_guard lock(framesMutex_);
  frames_.push_back(frame);
}

// Swaps the first slot holding this frame for the shared empty frame. The list keeps its length,
// so the indexes of later frames do not shift; an unknown frame changes nothing.
void AVMAssetTrackChannel::placeholdFrameDirectly(const std::shared_ptr<AVMMediaFrame>& frame) {
  std::lock_guard lock(framesMutex_);
  const auto found = std::find(frames_.begin(), frames_.end(), frame);
  if (found != frames_.end()) *found = AVMMediaFrame::sharedEmptyFrame();
}

// The channel covers the track's natural time range; a null track gives a default range and no
// track.
std::shared_ptr<AVMMutableAssetTrackChannel> AVMMutableAssetTrackChannel::channelForTrack(
    const std::shared_ptr<AVMAssetTrack>& track) {
  auto channel = AVMMakeMediaObject<AVMMutableAssetTrackChannel>(track ? track->naturalTimeRange() : AVMTimeRange{});
  channel->setAssetTrack(track);
  return channel;
}

void AVMMutableAssetTrackChannel::addFrame(const std::shared_ptr<AVMMediaFrame>& frame) { appendFrameDirectly(frame); }

// Leaves a placeholder behind instead of closing the gap, so the frame's slot still counts.
void AVMMutableAssetTrackChannel::removeFrame(const std::shared_ptr<AVMMediaFrame>& frame) {
  placeholdFrameDirectly(frame);
}

// Passes two functions to the media object code, one that makes a mutable channel for a track and
// one that adds a frame to it, so that code can work through the general object type.
void AVMRegisterTrackChannelClasses() {
  AVMMutableTrackChannelHooks hooks;
  hooks.channelForTrack = [](const std::shared_ptr<AVMAssetTrack>& track) -> std::shared_ptr<AVMPlayableMediaObject> {
    return AVMMutableAssetTrackChannel::channelForTrack(track);
  };
  hooks.addFrame = [](const std::shared_ptr<AVMPlayableMediaObject>& channel,
                      const std::shared_ptr<AVMMediaFrame>& frame) {
    // The hook receives the general type, so the cast picks out mutable channels; other objects
    // and null are ignored.
    if (auto mutableChannel = std::dynamic_pointer_cast<AVMMutableAssetTrackChannel>(channel)) {
      mutableChannel->addFrame(frame);
    }
  };
  AVMRegisterMutableTrackChannelHooks(std::move(hooks));
}

namespace {
// Compositions made anywhere in a program that links the channels get
// mutable channels for their tracks without a registration call of their own.
const bool kTrackChannelClassesRegistered = (AVMRegisterTrackChannelClasses(), true);
}  // namespace
