// A track IO pipeline owns one track reader, stores the frames it decodes in
// the track's channels and asks it for more while a channel holds fewer
// frames than the pipeline's limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/assets_io/read/AVMAssetTrackChannel.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"

// Read-ahead per channel when nobody set a limit: enough for a few seconds of
// video, so that one reader never decodes a whole file into memory.
inline constexpr uint64_t kAVMDefaultChannelMediaFrameLimit = 180;

class AVMAssetTrackIOPipeline : public AVMAssetTrackFrameManagementDelegate,
                                public std::enable_shared_from_this<AVMAssetTrackIOPipeline> {
 public:
  AVMAssetTrackIOPipeline() = default;
  ~AVMAssetTrackIOPipeline() override = default;

  // A pipeline of class P for the track, with the reader its
  // preferredAssetTrackReaderInstanceForMediaType gives.
  template <class P = AVMAssetTrackIOPipeline>
  static std::shared_ptr<P> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track) {
    auto pipeline = std::make_shared<P>();
    pipeline->adoptAssetTrack(track);
    return pipeline;
  }
  // Gives this pipeline the track and a new reader of the preferred class
  // with the pipeline as its delegate (what trackPipelineForAssetTrack does).
  void adoptAssetTrack(const std::shared_ptr<AVMAssetTrack>& track);

  // A new reader instance of the class to use for the media type; the base
  // gives a plain AVMAssetTrackReader.
  virtual std::shared_ptr<AVMAssetTrackReader> preferredAssetTrackReaderInstanceForMediaType(uint64_t mediaType);
  // A new reader for the track with the delegate; the base makes a plain
  // AVMAssetTrackReader whatever the media type.
  virtual std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
      uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate);

  std::shared_ptr<AVMAssetTrackChannel> trackChannelAtIndex(uint64_t index) const;
  // kAVMNotFound when the channel is not registered.
  uint64_t indexOfTrackChannel(const std::shared_ptr<AVMAssetTrackChannel>& channel) const;

  void simpleEnqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t intoChannel,
                          uint64_t* enqueuedFramesAfterInsert) override;
  void simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t fromChannel,
                          uint64_t* enqueuedFramesAfterRemoval, bool readNextFrame) override;
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) override;
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t intoChannelAtIndex,
                    AVMFrameCountBlock completionBlock) override;
  void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t fromChannelAtIndex) override;
  void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t fromChannelAtIndex,
                                 bool readNextFrame) override;
  void asynchronuslyDequeueAllNonEmptyFramesFromChannelAtIndex(uint64_t channelIndex, bool readNextFrame,
                                                               AVMPlainBlock completionHandler) override;
  void asynchronuslyDequeueAllFramesFromChannelAtIndex(uint64_t channelIndex, bool readNextFrame,
                                                       AVMPlainBlock completionHandler) override;
  uint64_t channelMediaFrameLimit() const override { return channelMediaFrameLimit_; }
  void updateChannelMediaFrameLimit(uint64_t limit) override { channelMediaFrameLimit_ = limit; }
  uint64_t mediaFramesNeededForSmoothPlayback() const override { return 0; }

  std::shared_ptr<AVMAssetTrack> assetTrack() const;
  void setAssetTrack(const std::shared_ptr<AVMAssetTrack>& track);
  std::shared_ptr<AVMAssetTrackReader> trackReader() const;
  void setTrackReader(const std::shared_ptr<AVMAssetTrackReader>& reader);
  void setChannelMediaFrameLimit(uint64_t limit) { channelMediaFrameLimit_ = limit; }

 private:
  void readNextIfBelowLimit(uint64_t count) const;

  mutable std::mutex mutex_;
  std::weak_ptr<AVMAssetTrack> assetTrack_;
  std::shared_ptr<AVMAssetTrackReader> trackReader_;
  std::atomic<uint64_t> channelMediaFrameLimit_{kAVMDefaultChannelMediaFrameLimit};
};
