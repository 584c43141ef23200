// R3D clips on the asset road of the conversion engine: the asset of a clip
// is a composition with one video track, and its track pipeline's reader
// decodes frames through a RED decode queue configured from the conversion
// options. Frame i carries the range (i, 1) in the shared camera-raw time
// base of 1000 seconds per 600,000 ticks. No colour correction is applied
// here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "camera_raw/red/REDDecodeQueue.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "media/assets_io/read/AVMAssetIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"

class REDAssetTrackReader : public AVMAssetTrackReader {
 public:
  using AVMAssetTrackReader::AVMAssetTrackReader;
};

class REDVideoAssetTrackReader : public REDAssetTrackReader {
 public:
  using REDAssetTrackReader::REDAssetTrackReader;

  // The scale factor of a "scaleFactor" option value on this road (never 16
  // from a fraction).
  static uint64_t scaleFactorForOption(double factor);

  // Makes the decode queue (none when the clip does not load); the block is
  // called in every case.
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                      AVMPlainBlock completionHandler) override;
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFrames() override;
  void readNextDataSegment() override;
  void repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) override;
  // Camera-raw readers never skip frames on request.
  void bypassNumberOfFrames(uint64_t) override {}

  std::shared_ptr<REDDecodeQueue> decodeQueue() const;
  void setDecodeQueue(const std::shared_ptr<REDDecodeQueue>& queue);
  uint64_t nextVideoFrameToDecode() const { return nextVideoFrameToDecode_; }

 private:
  mutable std::mutex queueMutex_;
  std::shared_ptr<REDDecodeQueue> decodeQueue_;
  std::atomic<uint64_t> nextVideoFrameToDecode_{0};
};

class REDAssetTrackIOPipeline : public AVMAssetTrackIOPipeline {
 public:
  // Video tracks get a RED video track reader; others the base's reader.
  std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
      uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) override;
};

class REDAssetIOPipeline : public AVMAssetFileIOPipeline {
 public:
  // A composition of the clip with one video track, one tick per frame;
  // nullptr when the clip's rate cannot be read.
  static std::shared_ptr<AVMMutableComposition> assetForR3DFileAtURL(const platform::URL& url);
  static std::shared_ptr<AVMAsset> assetForMediaFileAtURL(const platform::URL& url) {
    return assetForR3DFileAtURL(url);
  }
  static std::shared_ptr<AVMMutableCompositionTrack> addVideoTrackToComposition(
      const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate);
  static std::shared_ptr<AVMAssetTrackIOPipeline> trackIOPipelineStub() {
    return std::make_shared<REDAssetTrackIOPipeline>();
  }

  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackPipelineInstance() override { return trackIOPipelineStub(); }
  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackIOPipeline() override { return trackIOPipelineStub(); }
};
