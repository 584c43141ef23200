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
#include "media/assets_io/read/AVMAssetIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"

using ADBDecodeQueueList = std::vector<std::shared_ptr<ADBDecodeQueue>>;

// How long an on-demand read waits for its frame to develop.
inline constexpr double kADBOnDemandDevelopmentTimeout = 120;

// The reader of tracks that are not video: it reads nothing.
class ADBAssetTrackReader : public AVMAssetTrackReader {
 public:
  using AVMAssetTrackReader::AVMAssetTrackReader;
};

class ADBVideoAssetTrackReader : public ADBAssetTrackReader {
 public:
  using ADBAssetTrackReader::ADBAssetTrackReader;

  // Takes the volume ("dngVolumeKey", else the clip at the URL) and makes
  // the decode queues; without a volume nothing is configured. The block is
  // called in every case, before this returns.
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                      AVMPlainBlock completionHandler) override;
  // The queue whose turn it is; nullptr without queues.
  std::shared_ptr<ADBDecodeQueue> nextDecoder();
  // Enqueues the next frame at once, without its picture, and develops it
  // on the next decode queue; the frame (an ADBVideoMediaFrame) is given
  // its image, or marked failed, when the development ends.
  void readNextDataSegment() override;
  // The next frame, developed before this returns (at most
  // kADBOnDemandDevelopmentTimeout); an empty list when it does not
  // develop, nil at the end of the clip or without a volume.
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFrames() override;
  // Camera-raw readers never skip frames on request.
  void bypassNumberOfFrames(uint64_t) override {}
  void repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) override;
  // Not supported: the block is told NO.
  void advanceReadHeadByNumberOfFrames(int64_t count, AVMBoolBlock completionBlock) override;

  std::shared_ptr<ADBCinemaDNGVolume> rawVolume() const;
  void setRawVolume(const std::shared_ptr<ADBCinemaDNGVolume>& volume);
  platform::Dictionary configurationOptions() const;
  void setConfigurationOptions(platform::Dictionary options);
  ADBDecodeQueueList videoDecoders() const;
  void setVideoDecoders(ADBDecodeQueueList decoders);
  uint64_t decoderToUseIndex() const;
  uint64_t nextIndexToDecode() const { return nextIndexToDecode_; }
  void setNextIndexToDecode(uint64_t index) { nextIndexToDecode_ = index; }

  // The decoder settings configuration derives from the options for frames
  // of the given size; empty without a size.
  static platform::Dictionary decoderSettingsForFrameSize(const std::optional<platform::Size>& frameSize,
                                                          const platform::Dictionary& options);

 private:
  mutable std::mutex fieldsMutex_;
  std::shared_ptr<ADBCinemaDNGVolume> rawVolume_;
  platform::Dictionary configurationOptions_;
  ADBDecodeQueueList videoDecoders_;
  uint64_t decoderToUseIndex_ = 0;
  std::atomic<uint64_t> nextIndexToDecode_{0};
};

class ADBAssetVolumeTrackIOPipeline : public AVMAssetTrackIOPipeline {
 public:
  std::shared_ptr<AVMAssetTrackReader> preferredAssetTrackReaderInstanceForMediaType(uint64_t mediaType) override;
  // Video tracks get a CinemaDNG video track reader; others the base's reader.
  std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
      uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) override;
};

class ADBAssetVolumeIOPipeline : public AVMAssetFileIOPipeline {
 public:
  // A composition with one video track at the volume's presentation rate,
  // one tick per frame; nullptr without a volume or without frames.
  static std::shared_ptr<AVMMutableComposition> assetForMediaVolume(const std::shared_ptr<ADBCinemaDNGVolume>& volume);
  static std::shared_ptr<AVMAsset> assetForMediaFileAtURL(const platform::URL& url);
  static std::shared_ptr<AVMMutableCompositionTrack> addVideoTrackToComposition(
      const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate);
  static std::shared_ptr<AVMAssetTrackIOPipeline> trackIOPipelineStub() {
    return std::make_shared<ADBAssetVolumeTrackIOPipeline>();
  }

  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackPipelineInstance() override { return trackIOPipelineStub(); }
  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackIOPipeline() override { return trackIOPipelineStub(); }
};
