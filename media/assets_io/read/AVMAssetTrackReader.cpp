/*
 * Holds the state shared by track readers and the base answers for operations a subclass does not
 * override. Those answers call the given block at once, with false for read-head moves, so a
 * caller waiting for the block is not left hanging. Track and delegate are weak references: the
 * pipeline owns its reader and is also its delegate, and a strong pointer back would keep both
 * alive forever. One mutex guards the pointers, the positioning block and the error.
 */
#include "media/assets_io/read/AVMAssetTrackReader.h"

#include "platform/foundation/log.h"

// Delegates so that default-made readers get their queues too.
AVMAssetTrackReader::AVMAssetTrackReader() : AVMAssetTrackReader(nullptr, nullptr) {}

AVMAssetTrackReader::AVMAssetTrackReader(
    const std::shared_ptr<AVMAssetTrack>& assetTrack,
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate)
    : _readQueue(platform::DispatchQueue::serial("read queue")),
      _gatekeeperQueue(platform::DispatchQueue::serial("gatekeeper queue")),
      assetTrack_(assetTrack),
      frameManagementDelegate_(frameManagementDelegate) {}

void AVMAssetTrackReader::configureReaderWithVolumeAtURL(const platform::URL&, const platform::Dictionary&,
                                                         AVMPlainBlock completionHandler) {
  if (completionHandler) completionHandler();
}

void AVMAssetTrackReader::repositionReadHeadToTimeLocationAsPercentageOfDuration(double, AVMBoolBlock completionBlock) {
  if (completionBlock) completionBlock(false);
}

void AVMAssetTrackReader::repositionReadHeadToTimeLocation(double, AVMBoolBlock completionBlock) {
  if (completionBlock) completionBlock(false);
}

void AVMAssetTrackReader::repositionReadHeadToFrameAtIndex(uint64_t, AVMBoolBlock completionBlock) {
  if (completionBlock) completionBlock(false);
}

void AVMAssetTrackReader::advanceReadHeadByNumberOfFrames(int64_t, AVMBoolBlock completionBlock) {
  if (completionBlock) completionBlock(false);
}

std::shared_ptr<AVMAssetTrack> AVMAssetTrackReader::assetTrack() const {
  std::lock_guard lock(mutex_);
  // Gives nullptr once the track has been released elsewhere.
  return assetTrack_.lock();
}

void AVMAssetTrackReader::setAssetTrack(const std::shared_ptr<AVMAssetTrack>& track) {
  std::lock_guard lock(mutex_);
  assetTrack_ = track;
}

AVMBoolBlock AVMAssetTrackReader::readHeadPositioningCompletionBlock() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller runs the block without the mutex and the block may use these
  // accessors.
  return readHeadPositioningCompletionBlock_;
}

void AVMAssetTrackReader::setReadHeadPositioningCompletionBlock(AVMBoolBlock block) {
  std::lock_guard lock(mutex_);
  readHeadPositioningCompletionBlock_ = std::move(block);
}

std::shared_ptr<AVMAssetTrackFrameManagementDelegate> AVMAssetTrackReader::frameManagementDelegate() const {
  std::lock_guard lock(mutex_);
  // The returned strong pointer keeps the delegate alive while the caller uses it.
  return frameManagementDelegate_.lock();
}

void AVMAssetTrackReader::setFrameManagementDelegate(
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  frameManagementDelegate_ = delegate;
}

std::shared_ptr<platform::Error> AVMAssetTrackReader::readingError() const {
  std::lock_guard lock(mutex_);
  return readingError_;
}

void AVMAssetTrackReader::setReadingError(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    // A later failure is neither stored nor logged, so the error names the first cause.
    if (readingError_) return;
    readingError_ = platform::Error::errorWithDomain(message, 0);
  }
  // Logged after the inner scope has released the mutex, so logging does not hold up other threads
  // using the accessors.
  platform::Log(message);
}
