/*
 * Moves decoded frames between a track reader and the channels registered on the track, and uses
 * the frame counts the channels report to drive read-ahead. An enqueue finds its channel by index,
 * hands over the frame and compares the new count with the limit; below it, the reader is asked
 * for more. Because the reader answers by enqueueing here again, one request keeps the loop
 * running until the channel is full. The mutex guards just the track and reader pointers, while
 * the limit is atomic. A shared_ptr must already own the pipeline when a track is adopted or an
 * asynchronous call is made, since these use shared_from_this.
 */
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"

void AVMAssetTrackIOPipeline::adoptAssetTrack(const std::shared_ptr<AVMAssetTrack>& track) {
  auto reader = preferredAssetTrackReaderInstanceForMediaType(track ? track->mediaType() : kAVMMediaTypeNone);
  // An override may return null; the pipeline then has no reader and later read requests are
  // skipped. Track and delegate are set before setTrackReader publishes the reader, so another
  // thread cannot fetch it half set up.
  if (reader) {
    reader->setAssetTrack(track);
    reader->setFrameManagementDelegate(shared_from_this());
  }
  setTrackReader(reader);
  setAssetTrack(track);
}

std::shared_ptr<AVMAssetTrackReader> AVMAssetTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(uint64_t) {
  return std::make_shared<AVMAssetTrackReader>();
}

std::shared_ptr<AVMAssetTrackReader> AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    uint64_t, const std::shared_ptr<AVMAssetTrack>& track,
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) {
  return std::make_shared<AVMAssetTrackReader>(track, frameManagementDelegate);
}

std::shared_ptr<AVMAssetTrackChannel> AVMAssetTrackIOPipeline::trackChannelAtIndex(uint64_t index) const {
  const auto track = assetTrack();
  // Registry keys are int64_t, so a larger index would turn negative in the cast and could match
  // the wrong key.
  if (!track || index > static_cast<uint64_t>(INT64_MAX)) return nullptr;
  // Kept in a local so that find and end refer to the same container and the iterator stays valid.
  const AVMChannelRegistry registry = track->channelRegistry();
  const auto found = registry.find(static_cast<int64_t>(index));
  if (found == registry.end()) return nullptr;
  // A registered object of another class gives nullptr, just like a missing index.
  return std::dynamic_pointer_cast<AVMAssetTrackChannel>(found->second);
}

uint64_t AVMAssetTrackIOPipeline::indexOfTrackChannel(const std::shared_ptr<AVMAssetTrackChannel>& channel) const {
  const auto track = assetTrack();
  if (!track || !channel) return kAVMNotFound;
  for (const auto& [index, registered] : track->channelRegistry()) {
    // Compares identity, not content: an equal but separate channel object does not match.
    if (registered.get() == channel.get()) return static_cast<uint64_t>(index);
  }
  return kAVMNotFound;
}

void AVMAssetTrackIOPipeline::readNextIfBelowLimit(uint64_t count) const {
  // With a limit of 3, counts 1 and 2 lead to a request and 3 does not; a limit of 0 stops
  // read-ahead altogether. Runs on whatever thread reports the count, so the reader must not block
  // here.
  if (count >= channelMediaFrameLimit()) return;
  if (const auto reader = trackReader()) reader->readNextDataSegment();
}

void AVMAssetTrackIOPipeline::simpleEnqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t intoChannel,
                                                 uint64_t* enqueuedFramesAfterInsert) {
  // Stays kAVMNotFound when the channel is missing, which lets the caller tell that case from an
  // empty channel.
  uint64_t count = kAVMNotFound;
  if (const auto channel = trackChannelAtIndex(intoChannel)) {
    channel->simpleInsertionOfFrameIntoTheBuffer(frame, &count);
    readNextIfBelowLimit(count);
  }
  if (enqueuedFramesAfterInsert) *enqueuedFramesAfterInsert = count;
}

void AVMAssetTrackIOPipeline::simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t fromChannel,
                                                 uint64_t* enqueuedFramesAfterRemoval, bool readNextFrame) {
  uint64_t count = kAVMNotFound;
  if (const auto channel = trackChannelAtIndex(fromChannel)) {
    channel->simpleDeletionOfFrameFromTheBuffer(frame, &count);
    // The count after the removal decides: at a limit of 3, a full channel drops to 2 and one more
    // read is requested.
    if (readNextFrame) readNextIfBelowLimit(count);
  }
  if (enqueuedFramesAfterRemoval) *enqueuedFramesAfterRemoval = count;
}

void AVMAssetTrackIOPipeline::enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) {
  enqueueFrame(frame, 0, nullptr);
}

void AVMAssetTrackIOPipeline::enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t intoChannelAtIndex,
                                           AVMFrameCountBlock completionBlock) {
  const auto channel = trackChannelAtIndex(intoChannelAtIndex);
  if (!channel) {
    // Without a channel the block runs before this method returns, on the caller's thread, with
    // count 0 instead of the kAVMNotFound of the simple form.
    if (completionBlock) completionBlock(0, nullptr);
    return;
  }
  // The strong reference keeps the pipeline alive until the channel has run the block.
  auto self = shared_from_this();
  channel->asynchronuslyInsertFrameIntoTheFrameBuffer(
      frame, [self, completionBlock = std::move(completionBlock)](uint64_t count,
                                                                  const std::shared_ptr<AVMMediaFrame>& inserted) {
        // The next read is requested before the caller's block runs, so that block can rely on the
        // request having been made.
        self->readNextIfBelowLimit(count);
        if (completionBlock) completionBlock(count, inserted);
      });
}

void AVMAssetTrackIOPipeline::asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame,
                                                        uint64_t fromChannelAtIndex) {
  asynchronuslyDequeueFrame(frame, fromChannelAtIndex, false);
}

void AVMAssetTrackIOPipeline::asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame,
                                                        uint64_t fromChannelAtIndex, bool readNextFrame) {
  const auto channel = trackChannelAtIndex(fromChannelAtIndex);
  if (!channel) return;
  auto self = shared_from_this();
  channel->asynchronuslyRemoveFrameFromTheFrameBuffer(
      frame, [self, readNextFrame](uint64_t count, const std::shared_ptr<AVMMediaFrame>&) {
        if (readNextFrame) self->readNextIfBelowLimit(count);
      });
}

void AVMAssetTrackIOPipeline::asynchronuslyDequeueAllNonEmptyFramesFromChannelAtIndex(uint64_t channelIndex,
                                                                                      bool readNextFrame,
                                                                                      AVMPlainBlock completionHandler) {
  const auto channel = trackChannelAtIndex(channelIndex);
  // The completion handler is dropped when the channel is missing, so a caller must not wait for
  // it unconditionally.
  if (!channel) return;
  channel->removeFramesAllNonEmptyFramesWithCompletionHandler(std::move(completionHandler));
  // Does not wait for the replacement: the reader is asked even when the channel is full.
  if (readNextFrame) {
    if (const auto reader = trackReader()) reader->readNextDataSegment();
  }
}

void AVMAssetTrackIOPipeline::asynchronuslyDequeueAllFramesFromChannelAtIndex(uint64_t channelIndex, bool readNextFrame,
                                                                              AVMPlainBlock completionHandler) {
  const auto channel = trackChannelAtIndex(channelIndex);
  if (!channel) return;
  auto self = shared_from_this();
  channel->asynchronuslyRemoveAllFramesFromTheFrameBufferWithCompletionHandler(
      [self, readNextFrame, completionHandler = std::move(completionHandler)](uint64_t count,
                                                                              const std::shared_ptr<AVMMediaFrame>&) {
        // Uses the count reported with the removal, and asks the reader before telling the caller
        // that the channel was emptied.
        if (readNextFrame) self->readNextIfBelowLimit(count);
        if (completionHandler) completionHandler();
      });
}

std::shared_ptr<AVMAssetTrack> AVMAssetTrackIOPipeline::assetTrack() const {
  std::lock_guard lock(mutex_);
  // The pipeline does not keep the track alive: once its owners release it this gives nullptr, and
  // channel lookups then fail.
  return assetTrack_.lock();
}

void AVMAssetTrackIOPipeline::setAssetTrack(const std::shared_ptr<AVMAssetTrack>& track) {
  std::lock_guard lock(mutex_);
  assetTrack_ = track;
}

std::shared_ptr<AVMAssetTrackReader> AVMAssetTrackIOPipeline::trackReader() const {
  std::lock_guard lock(mutex_);
  // Hands out a copy so that the reader is called without the mutex held; a reader calling back
  // into these accessors would otherwise deadlock.
  return trackReader_;
}

void AVMAssetTrackIOPipeline::setTrackReader(const std::shared_ptr<AVMAssetTrackReader>& reader) {
  std::lock_guard lock(mutex_);
  trackReader_ = reader;
}
