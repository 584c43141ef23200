// Volume asset converters: ARRI raw frame folders, CinemaDNG frame folders,
// raw image sequences and RED R3D clips, which neither the platform media
// layer nor FFmpeg reads. Each builds its format's asset and pipeline,
// answers the native frame duration from the format's own rate, and adds
// the format's reader options to the video options of the track.
//
// AVCVolumeMediaAssetConverter holds what these converters take from the
// engine's asset converter (source, temporary folder, known playback
// capability, the internal non-platform input, the base video options);
// the engine's asset converter supplies the base options through
// setBaseVideoConversionOptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera_raw/arri/ARRVolume.h"
#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"
#include "conversion/playback/AVPImageVolume.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "media/assets_io/read/AVMAssetIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/media_time.h"

class REDVideoAssetTrackReader;

// The known playback capabilities the volume converters start with.
inline constexpr uint64_t kAVCKnownPlaybackCapabilityRED = 4;
inline constexpr uint64_t kAVCKnownPlaybackCapabilityARRIRaw = 8;
inline constexpr uint64_t kAVCKnownPlaybackCapabilityCinemaDNG = 16;
inline constexpr uint64_t kAVCKnownPlaybackCapabilityImageSequence = 32;

// A platform time as option dictionaries carry it (a boxed CMTime record).
platform::Value AVCMediaTimeValue(const platform::MediaTime& time);
std::optional<platform::MediaTime> AVCMediaTimeFromValue(const platform::Value* value);

class AVCVolumeMediaAssetConverter {
 public:
  using BaseOptionsProvider = std::function<platform::Dictionary(const std::shared_ptr<AVMAssetTrack>& track)>;

  virtual ~AVCVolumeMediaAssetConverter() = default;

  virtual bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                           const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                           const std::string& temporaryDirectory) = 0;
  // The duration of one source frame; invalid without a volume.
  virtual platform::MediaTime nativeFrameDuration() const = 0;
  // The base video options of the track with the format's reader options.
  virtual platform::Dictionary videoConversionOptionsForVideoTrack(const std::shared_ptr<AVMAssetTrack>& track) const;
  virtual std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(
      const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) = 0;

  // Rates to durations: from a floating rate (n = round(r), 1001/(n*1000)
  // when r is not whole, else 1000/(n*1000)), and from a frame-rate code.
  static platform::MediaTime frameDurationForRate(double rate) noexcept;
  static platform::MediaTime frameDurationForFrameRateCode(uint64_t code) noexcept;

  const platform::URL& multiMediaFileURL() const noexcept { return url_; }
  const std::vector<platform::URL>& additionalAudioFiles() const noexcept { return additionalAudio_; }
  const std::string& temporaryDirectory() const noexcept { return temporaryDirectory_; }
  uint64_t knownPlaybackCapability() const noexcept { return knownPlaybackCapability_; }
  std::shared_ptr<AVMAsset> inputAsset() const;
  std::shared_ptr<AVMAssetIOPipeline> inputPipeline() const;
  void setBaseVideoConversionOptions(BaseOptionsProvider provider);
  // The video options' decodedPixelFormat (0 when unset).
  uint32_t decodedPixelFormat() const noexcept { return decodedPixelFormat_; }
  void setDecodedPixelFormat(uint32_t format) noexcept { decodedPixelFormat_ = format; }

 protected:
  // The common first step: the source, its folders and the capability.
  bool initBase(const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                const std::string& temporaryDirectory, uint64_t knownPlaybackCapability);
  void setInput(std::shared_ptr<AVMAsset> asset, std::shared_ptr<AVMAssetIOPipeline> pipeline);
  platform::Dictionary baseOptions(const std::shared_ptr<AVMAssetTrack>& track) const;

  mutable std::mutex mutex_;

 private:
  platform::URL url_;
  std::vector<platform::URL> additionalAudio_;
  std::string temporaryDirectory_;
  uint64_t knownPlaybackCapability_ = 0;
  std::shared_ptr<AVMAsset> asset_;
  std::shared_ptr<AVMAssetIOPipeline> pipeline_;
  BaseOptionsProvider baseOptions_;
  uint32_t decodedPixelFormat_ = 0;
};

class AVCARRIRawMediaAssetConverter : public AVCVolumeMediaAssetConverter {
 public:
  bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                   const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                   const std::string& temporaryDirectory) override;
  platform::MediaTime nativeFrameDuration() const override;
  platform::Dictionary videoConversionOptionsForVideoTrack(const std::shared_ptr<AVMAssetTrack>& track) const override;
  std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                                      const platform::Dictionary& options) override;
  std::shared_ptr<ARRVolume> arriRawVolume() const;

 private:
  std::shared_ptr<ARRVolume> volume_;
};

class AVCCinemaDNGMediaAssetConverter : public AVCVolumeMediaAssetConverter {
 public:
  bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                   const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                   const std::string& temporaryDirectory) override;
  platform::MediaTime nativeFrameDuration() const override;
  platform::Dictionary videoConversionOptionsForVideoTrack(const std::shared_ptr<AVMAssetTrack>& track) const override;
  std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                                      const platform::Dictionary& options) override;
  std::shared_ptr<ADBCinemaDNGVolume> cinemaDNGVolume() const;

 private:
  std::shared_ptr<ADBCinemaDNGVolume> volume_;
};

class AVCImageSequenceMediaAssetConverter : public AVCVolumeMediaAssetConverter {
 public:
  // The frame files of a sequence folder, in playback order.
  using FrameLister = std::function<std::vector<platform::URL>(const platform::URL& folder)>;

  // Lists the frames with `frameLister`; by default the folder's regular
  // files, sorted by name.
  explicit AVCImageSequenceMediaAssetConverter(FrameLister frameLister = {});
  static std::vector<platform::URL> sortedFrameFilesInFolder(const platform::URL& folder);

  bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                   const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                   const std::string& temporaryDirectory) override;
  platform::MediaTime nativeFrameDuration() const override;
  // The declared decoded dimensions are those the image-volume reader
  // delivers at the scale passed here (the volume's size reduced by 8).
  platform::Dictionary videoConversionOptionsForVideoTrack(const std::shared_ptr<AVMAssetTrack>& track) const override;
  std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                                      const platform::Dictionary& options) override;
  std::shared_ptr<AVPImageVolume> imageVolume() const;

  static constexpr float kReaderScale = 0.0625f;

 private:
  FrameLister frameLister_;
  std::shared_ptr<AVPImageVolume> volume_;
};

class AVCRedMediaAssetConverter : public AVCVolumeMediaAssetConverter {
 public:
  bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                   const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                   const std::string& temporaryDirectory) override;
  std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                                      const platform::Dictionary& options) override;
  platform::MediaTime nativeFrameDuration() const override;
  platform::Dictionary videoConversionOptionsForVideoTrack(const std::shared_ptr<AVMAssetTrack>& track) const override;
  std::shared_ptr<REDVideoAssetTrackReader> redVideoAssetReader() const;
  void setRedVideoAssetReader(const std::shared_ptr<REDVideoAssetTrackReader>& reader);

 private:
  std::weak_ptr<REDVideoAssetTrackReader> reader_;
};
