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
#include "media/assets_io/read/AVMAssetIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"

class ARRAssetTrackReader : public AVMAssetTrackReader {
 public:
  using AVMAssetTrackReader::AVMAssetTrackReader;
};

class ARRVideoAssetTrackReader : public ARRAssetTrackReader,
                                 public ARRDecodeQueueDelegate,
                                 public ARRRawDecoderDelegate {
 public:
  using ARRAssetTrackReader::ARRAssetTrackReader;

  // Keeps the volume (options "rawVolume", else the folder's) and a decode
  // queue configured from its first frame; the block is called once in
  // every case.
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                      AVMPlainBlock completionHandler) override;
  // The next frame, decoded now: one frame, an empty list when it does not
  // decode, nullopt after the last frame.
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFrames() override;
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(uint64_t count) override;
  // Camera-raw readers never skip frames on request.
  void bypassNumberOfFrames(uint64_t) override {}
  void readNextDataSegment() override;
  void repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) override;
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
  uint32_t argbPixelFormat() const override { return argbPixelFormat_; }
  std::string videoCodec() const override;
  std::shared_ptr<AVMPixelConverter> pixelConverter() const override;

  // The entry at decoderToUseIndex, which then moves on (wrapping); nullptr
  // for an empty list.
  std::shared_ptr<ARRRawDecoder> nextDecoder();

  uint64_t nextIndexToDecode() const { return nextIndexToDecode_; }
  std::vector<std::shared_ptr<ARRRawDecoder>> videoDecoders() const;
  std::shared_ptr<ARRVolume> rawVolume() const;
  std::shared_ptr<ARRDecodeQueue> decodeQueue() const;
  platform::Dictionary configurationOptions() const;

 private:
  std::optional<AVMMediaFrameList> decodeFrameNow(uint64_t index);

  std::atomic<uint64_t> nextIndexToDecode_{0};
  mutable std::mutex readerMutex_;
  std::vector<std::shared_ptr<ARRRawDecoder>> videoDecoders_;
  uint64_t decoderToUseIndex_ = 0;
  std::string videoCodec_;
  uint32_t argbPixelFormat_ = 0;
  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  uint64_t cachedTbsPerFrame_ = uint64_t(INT64_MAX);
  std::shared_ptr<ARRVolume> rawVolume_;
  std::shared_ptr<ARRDecodeQueue> decodeQueue_;
  platform::Dictionary configurationOptions_;
};

class ARRAssetVolumeTrackIOPipeline : public AVMAssetTrackIOPipeline {
 public:
  // Video tracks get an ARRI video track reader; others the base's reader.
  std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
      uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) override;
  std::shared_ptr<AVMAssetTrackReader> preferredAssetTrackReaderInstanceForMediaType(uint64_t mediaType) override;
  // Caches the frame count of two seconds at the track's rate on its first
  // call; answers 0, as the base does.
  uint64_t mediaFramesNeededForSmoothPlayback() const override;
  uint64_t cachedMediaFramesNeededForSmoothPlayback() const { return cachedMediaFramesNeededForSmoothPlayback_; }

 private:
  mutable std::atomic<uint64_t> cachedMediaFramesNeededForSmoothPlayback_{uint64_t(INT64_MAX)};
};

class ARRAssetVolumeIOPipeline : public AVMAssetFileIOPipeline {
 public:
  // nullptr for no volume or one without frames.
  static std::shared_ptr<AVMMutableComposition> assetForMediaVolume(const std::shared_ptr<ARRVolume>& volume);
  static std::shared_ptr<AVMAsset> assetForMediaFileAtURL(const platform::URL& url);
  static std::shared_ptr<AVMMutableCompositionTrack> addVideoTrackToComposition(
      const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate);
  static std::shared_ptr<AVMAssetTrackIOPipeline> trackIOPipelineStub() {
    return std::make_shared<ARRAssetVolumeTrackIOPipeline>();
  }
  static std::shared_ptr<ARRAssetVolumeIOPipeline> ioPipelineForRawVolumeAtURL(const platform::URL&) {
    return std::make_shared<ARRAssetVolumeIOPipeline>();
  }

  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackPipelineInstance() override { return trackIOPipelineStub(); }
  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackIOPipeline() override { return trackIOPipelineStub(); }
  // One segment request per raw decoder of an ARRI reader, one for others.
  void fillAllPipelinesToCapacity() override;
};
