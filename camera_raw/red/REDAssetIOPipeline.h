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
#include "media/assets_io/read/AVMAssetTrackReader.h"
#include "media/assets_io/read/AVMFrameVolumeIOPipeline.h"

class REDAssetTrackReader : public AVMAssetTrackReader {
 public:
  using AVMAssetTrackReader::AVMAssetTrackReader;
};

class REDVideoAssetTrackReader : public AVMFrameVolumeVideoTrackReader<REDAssetTrackReader> {
 public:
  using AVMFrameVolumeVideoTrackReader::AVMFrameVolumeVideoTrackReader;

  // The scale factor of a "scaleFactor" option value on this road (never 16
  // from a fraction).
  static uint64_t scaleFactorForOption(double factor);

  // Makes the decode queue (none when the clip does not load); the block is
  // called in every case.
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                      AVMPlainBlock completionHandler) override;

  std::shared_ptr<REDDecodeQueue> decodeQueue() const { return decodeQueue_.get(); }
  void setDecodeQueue(std::shared_ptr<REDDecodeQueue> queue) { decodeQueue_.set(std::move(queue)); }
  uint64_t nextVideoFrameToDecode() const { return nextIndexToDecode(); }

 protected:
  uint64_t frameCount() const override;
  // One frame; nullopt when it does not decode.
  std::optional<AVMMediaFrameList> framesAtIndex(uint64_t index) override;
  void scheduleFrameAtIndex(uint64_t index) override;

 private:
  platform::AtomicProperty<std::shared_ptr<REDDecodeQueue>> decodeQueue_;
};

class REDAssetTrackIOPipeline : public AVMFrameVolumeTrackIOPipeline<REDVideoAssetTrackReader, REDAssetTrackReader> {};

class REDAssetIOPipeline : public AVMFrameVolumeIOPipeline<REDAssetTrackIOPipeline> {
 public:
  // A composition of the clip with one video track, one tick per frame;
  // nullptr when the clip's rate cannot be read.
  static std::shared_ptr<AVMMutableComposition> assetForR3DFileAtURL(const platform::URL& url);
  static std::shared_ptr<AVMAsset> assetForMediaFileAtURL(const platform::URL& url) {
    return assetForR3DFileAtURL(url);
  }
};
