// CinemaDNG clips on the asset road of the conversion engine: the asset of a
// clip is a composition with one video track, one tick per frame, and its
// track pipeline's reader develops the frames on several DNG decode queues
// at once. Frame i carries the range (i, 1) in the shared camera-raw time
// base of 1000 seconds per 600,000 ticks. No colour correction is applied
// here: the colour transformer of the options only travels to the queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"
#include "camera_raw/cinemadng/ADBDecodeQueue.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"
#include "media/assets_io/read/AVMFrameVolumeIOPipeline.h"

using ADBDecodeQueueList = std::vector<std::shared_ptr<ADBDecodeQueue>>;

// How long an on-demand read waits for its frame to develop.
inline constexpr double kADBOnDemandDevelopmentTimeout = 120;

// The reader of tracks that are not video: it reads nothing.
class ADBAssetTrackReader : public AVMAssetTrackReader {
 public:
  using AVMAssetTrackReader::AVMAssetTrackReader;
};

class ADBVideoAssetTrackReader : public AVMFrameVolumeVideoTrackReader<ADBAssetTrackReader> {
 public:
  using AVMFrameVolumeVideoTrackReader::AVMFrameVolumeVideoTrackReader;

  // Takes the volume ("dngVolumeKey", else the clip at the URL) and makes
  // the decode queues; without a volume nothing is configured. The block is
  // called in every case, before this returns.
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                      AVMPlainBlock completionHandler) override;
  // The queue whose turn it is; nullptr without queues.
  std::shared_ptr<ADBDecodeQueue> nextDecoder() { return videoDecoders_.next(); }
  // Not supported: the block is told NO.
  void advanceReadHeadByNumberOfFrames(int64_t count, AVMBoolBlock completionBlock) override;

  std::shared_ptr<ADBCinemaDNGVolume> rawVolume() const { return rawVolume_.get(); }
  void setRawVolume(std::shared_ptr<ADBCinemaDNGVolume> volume) { rawVolume_.set(std::move(volume)); }
  ADBDecodeQueueList videoDecoders() const { return videoDecoders_.decoders(); }
  void setVideoDecoders(ADBDecodeQueueList decoders) { videoDecoders_.setDecoders(std::move(decoders)); }
  uint64_t decoderToUseIndex() const { return videoDecoders_.turn(); }

  // The decoder settings configuration derives from the options for frames
  // of the given size; empty without a size.
  static platform::Dictionary decoderSettingsForFrameSize(const std::optional<platform::Size>& frameSize,
                                                          const platform::Dictionary& options);

 protected:
  uint64_t frameCount() const override;
  // The frame, developed before this returns (at most
  // kADBOnDemandDevelopmentTimeout); an empty list when it does not develop.
  std::optional<AVMMediaFrameList> framesAtIndex(uint64_t index) override;
  // Enqueues the frame at once, without its picture, and develops it on the
  // next decode queue; the frame (an ADBVideoMediaFrame) is given its
  // image, or marked failed, when the development ends.
  void scheduleFrameAtIndex(uint64_t index) override;

 private:
  platform::AtomicProperty<std::shared_ptr<ADBCinemaDNGVolume>> rawVolume_;
  AVMDecoderRotation<ADBDecodeQueue> videoDecoders_;
};

class ADBAssetVolumeTrackIOPipeline
    : public AVMFrameVolumeTrackIOPipeline<ADBVideoAssetTrackReader, ADBAssetTrackReader> {};

class ADBAssetVolumeIOPipeline : public AVMFrameVolumeIOPipeline<ADBAssetVolumeTrackIOPipeline> {
 public:
  // A composition with one video track at the volume's presentation rate,
  // one tick per frame; nullptr without a volume or without frames.
  static std::shared_ptr<AVMMutableComposition> assetForMediaVolume(const std::shared_ptr<ADBCinemaDNGVolume>& volume);
  static std::shared_ptr<AVMAsset> assetForMediaFileAtURL(const platform::URL& url);
};
