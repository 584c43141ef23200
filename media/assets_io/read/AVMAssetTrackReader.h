// Track readers decode one track of an asset and hand every frame to their
// frame management delegate, normally the track IO pipeline that owns them.
// The base reads nothing; concrete readers (FFmpeg, camera raw, image
// volumes) decode on their "read queue".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/assets_io/read/AVMAssetTrackChannel.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

// What a track reader hands its frames to.
class AVMAssetTrackFrameManagementDelegate {
 public:
  virtual ~AVMAssetTrackFrameManagementDelegate() = default;

  virtual void simpleEnqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t intoChannel,
                                  uint64_t* enqueuedFramesAfterInsert) = 0;
  virtual void simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t fromChannel,
                                  uint64_t* enqueuedFramesAfterRemoval, bool readNextFrame) = 0;
  virtual void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) = 0;
  virtual void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t intoChannelAtIndex,
                            AVMFrameCountBlock completionBlock) = 0;
  virtual void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t fromChannelAtIndex) = 0;
  virtual void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t fromChannelAtIndex,
                                         bool readNextFrame) = 0;
  virtual void asynchronuslyDequeueAllNonEmptyFramesFromChannelAtIndex(uint64_t channelIndex, bool readNextFrame,
                                                                       AVMPlainBlock completionHandler) = 0;
  virtual void asynchronuslyDequeueAllFramesFromChannelAtIndex(uint64_t channelIndex, bool readNextFrame,
                                                               AVMPlainBlock completionHandler) = 0;
  virtual uint64_t channelMediaFrameLimit() const = 0;
  virtual void updateChannelMediaFrameLimit(uint64_t limit) = 0;
  virtual uint64_t mediaFramesNeededForSmoothPlayback() const = 0;
};

using AVMBoolBlock = std::function<void(bool)>;

class AVMAssetTrackReader : public std::enable_shared_from_this<AVMAssetTrackReader> {
 public:
  AVMAssetTrackReader();
  AVMAssetTrackReader(const std::shared_ptr<AVMAssetTrack>& assetTrack,
                      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate);
  virtual ~AVMAssetTrackReader() = default;
  AVMAssetTrackReader(const AVMAssetTrackReader&) = delete;
  AVMAssetTrackReader& operator=(const AVMAssetTrackReader&) = delete;

  // A reader of class T made with its default constructor, then given the
  // track and the delegate.
  template <class T = AVMAssetTrackReader>
  static std::shared_ptr<T> assetTrackReaderWithAssetTrack(
      const std::shared_ptr<AVMAssetTrack>& assetTrack,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate = nullptr) {
    auto reader = std::make_shared<T>();
    reader->setAssetTrack(assetTrack);
    reader->setFrameManagementDelegate(frameManagementDelegate);
    return reader;
  }

  // Base: calls the block at once.
  virtual void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                              AVMPlainBlock completionHandler);
  virtual void addOutputForEachAssetTrackChannel() {}
  // Base: nullopt (nil).
  virtual std::optional<AVMMediaFrameList> nextDecodedAndTransformedFrames() { return std::nullopt; }
  virtual std::optional<AVMMediaFrameList> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(uint64_t) {
    return std::nullopt;
  }
  virtual void bypassNumberOfFrames(uint64_t) {}
  // Decodes the next portion on the read queue and hands it to the delegate.
  // Called on channel gatekeeper queues: it must only submit work and return.
  virtual void readNextDataSegment() {}
  // Read-head moves; the base answers NO.
  virtual void repositionReadHeadToTimeLocationAsPercentageOfDuration(double fraction, AVMBoolBlock completionBlock);
  virtual void repositionReadHeadToTimeLocation(double seconds, AVMBoolBlock completionBlock);
  virtual void repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock);
  virtual void advanceReadHeadByNumberOfFrames(int64_t count, AVMBoolBlock completionBlock);

  bool repositioningReadHead() const { return repositioningReadHead_; }
  void setRepositioningReadHead(bool moving) { repositioningReadHead_ = moving; }
  bool configured() const { return configured_; }
  void setConfigured(bool configured) { configured_ = configured; }
  std::shared_ptr<AVMAssetTrack> assetTrack() const;
  void setAssetTrack(const std::shared_ptr<AVMAssetTrack>& track);
  AVMBoolBlock readHeadPositioningCompletionBlock() const;
  void setReadHeadPositioningCompletionBlock(AVMBoolBlock block);
  std::shared_ptr<AVMAssetTrackFrameManagementDelegate> frameManagementDelegate() const;
  void setFrameManagementDelegate(const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate);
  // Why reading stopped short (a frame that could not be decoded); nullptr
  // while reading and after a normal end, so that a consumer can tell a
  // cut-off track from a complete one when no more frames come.
  std::shared_ptr<platform::Error> readingError() const;

 protected:
  // Records the failure (the first one is kept) and logs it.
  void setReadingError(const std::string& message);
  std::shared_ptr<platform::DispatchQueue> _readQueue;
  std::shared_ptr<platform::DispatchQueue> _gatekeeperQueue;

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> repositioningReadHead_{false};
  std::atomic<bool> configured_{false};
  std::weak_ptr<AVMAssetTrack> assetTrack_;
  AVMBoolBlock readHeadPositioningCompletionBlock_;
  std::weak_ptr<AVMAssetTrackFrameManagementDelegate> frameManagementDelegate_;
  std::shared_ptr<platform::Error> readingError_;
};
