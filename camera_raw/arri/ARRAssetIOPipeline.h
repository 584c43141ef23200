// ARRI raw frame folders on the asset road of the conversion engine: the
// asset of a volume is a composition of one video track with one tick per
// frame at the clip's project rate; its track pipeline's reader decodes the
// volume's frame files by index through an ARRI decode queue, pulled one at
// a time or scheduled into the track pipeline's channel. Frame i carries the
// range (i, 1) in the shared camera-raw time base of 1000 seconds per
// 600,000 ticks. No colour correction is applied here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/arri/ARRRawDecoder.h"
#include "camera_raw/arri/ARRVolume.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"
#include "media/assets_io/read/AVMFrameVolumeIOPipeline.h"

class ARRAssetTrackReader : public AVMAssetTrackReader {
 public:
  using AVMAssetTrackReader::AVMAssetTrackReader;
};

class ARRVideoAssetTrackReader : public AVMFrameVolumeVideoTrackReader<ARRAssetTrackReader>,
                                 public ARRDecodeQueueDelegate,
                                 public ARRRawDecoderDelegate {
 public:
  using AVMFrameVolumeVideoTrackReader::AVMFrameVolumeVideoTrackReader;

  // Keeps the volume (options "rawVolume", else the folder's) and a decode
  // queue configured from its first frame; the block is called once in
  // every case.
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                      AVMPlainBlock completionHandler) override;
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
      uint64_t count) override {
    return framesAfterPassingOver(count);
  }
  // Does nothing, and does not call the block.
  void advanceReadHeadByNumberOfFrames(int64_t, AVMBoolBlock) override {}

  // The decode queue's delegate: a frame goes to the frame management delegate.
  void videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>& frame) override;
  // The raw decoder's delegate.
  void decodedRGBFrame(const std::shared_ptr<ARRDecodedRGBFrame>& frame, uint64_t index,
                       const std::shared_ptr<ARRRawDecoder>& decoder) override;
  void decodedAVMImage(const std::shared_ptr<AVMImage>& image, uint64_t index,
                       const std::shared_ptr<ARRRawDecoder>& decoder) override;
  void coreVideoCompliantImage(const std::shared_ptr<AVMImage>&, uint64_t,
                               const std::shared_ptr<ARRRawDecoder>&) override {}
  uint32_t argbPixelFormat() const override { return 0; }
  std::string videoCodec() const override { return {}; }
  std::shared_ptr<AVMPixelConverter> pixelConverter() const override { return nullptr; }

  // The entry whose turn it is (nothing fills the list); nullptr for an
  // empty list.
  std::shared_ptr<ARRRawDecoder> nextDecoder() { return videoDecoders_.next(); }

  std::vector<std::shared_ptr<ARRRawDecoder>> videoDecoders() const { return videoDecoders_.decoders(); }
  std::shared_ptr<ARRVolume> rawVolume() const { return rawVolume_.get(); }
  std::shared_ptr<ARRDecodeQueue> decodeQueue() const { return decodeQueue_.get(); }

 protected:
  uint64_t frameCount() const override;
  // One frame, or an empty list when it does not decode; nullopt when the
  // queue keeps no frames to pull (the GPU queue's come only by push).
  std::optional<AVMMediaFrameList> framesAtIndex(uint64_t index) override;
  void scheduleFrameAtIndex(uint64_t index) override;

 private:
  AVMDecoderRotation<ARRRawDecoder> videoDecoders_;
  std::mutex ticksMutex_;
  uint64_t cachedTbsPerFrame_ = uint64_t(INT64_MAX);
  platform::AtomicProperty<std::shared_ptr<ARRVolume>> rawVolume_;
  platform::AtomicProperty<std::shared_ptr<ARRDecodeQueue>> decodeQueue_;
};

class ARRAssetVolumeTrackIOPipeline
    : public AVMFrameVolumeTrackIOPipeline<ARRVideoAssetTrackReader, ARRAssetTrackReader> {};

class ARRAssetVolumeIOPipeline : public AVMFrameVolumeIOPipeline<ARRAssetVolumeTrackIOPipeline> {
 public:
  // nullptr for no volume or one without frames; an unreadable project
  // rate counts as 25 frames per second.
  static std::shared_ptr<AVMMutableComposition> assetForMediaVolume(const std::shared_ptr<ARRVolume>& volume);
  static std::shared_ptr<AVMAsset> assetForMediaFileAtURL(const platform::URL& url);
  static std::shared_ptr<ARRAssetVolumeIOPipeline> ioPipelineForRawVolumeAtURL(const platform::URL&) {
    return std::make_shared<ARRAssetVolumeIOPipeline>();
  }

  // One segment request per raw decoder of an ARRI reader, one for others.
  void fillAllPipelinesToCapacity() override;
};
