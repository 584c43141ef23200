// Volume asset converters: ARRI raw frame folders, CinemaDNG frame folders,
// raw image sequences and RED R3D clips, which neither the platform media
// layer nor FFmpeg reads. Each is an asset converter that starts its media
// sources with the format's known playback capability (so the main source
// gets one raw-decoder video track), builds the format's asset and pipeline
// as its pipeline input, answers the native frame duration from the
// format's own rate, and adds the format's reader options to the video
// options of the track. Everything else is the asset converter's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera_raw/arri/ARRVolume.h"
#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"
#include "platform/foundation/atomic_property.h"
#include "conversion/AVCMediaAssetConverter2.h"
#include "conversion/playback/AVPImageVolume.h"
#include "platform/foundation/url.h"
#include "platform/media/media_time.h"

class REDVideoAssetTrackReader;

// The known playback capabilities the volume converters start with.
inline constexpr uint64_t kAVCKnownPlaybackCapabilityRED = 4;
inline constexpr uint64_t kAVCKnownPlaybackCapabilityARRIRaw = 8;
inline constexpr uint64_t kAVCKnownPlaybackCapabilityCinemaDNG = 16;
inline constexpr uint64_t kAVCKnownPlaybackCapabilityImageSequence = 32;

// Rates to frame durations. From a floating rate r: n = round(r), halves
// away from zero, in single precision; 1001/(n*1000) when r is not whole,
// else 1000/(n*1000) (an unknown rate 0 gives time scale 0). From a
// frame-rate code: 1001 with the NTSC bit 0x1000, else 1000, over
// (code & 0xFFF) * 1000.
platform::MediaTime AVCFrameDurationForRate(double rate) noexcept;
platform::MediaTime AVCFrameDurationForFrameRateCode(uint64_t code) noexcept;

// The size of the pictures the image-volume reader delivers for the volume
// when it reads at full size (no scale option, as conversions read): its
// first frame decoded the way the reader decodes it; nullopt when the volume
// has no size or its first frame does not decode.
std::optional<platform::Size> AVCImageVolumeDeliveredSize(const AVPImageVolume& volume, uint32_t pixelFormat);

class AVCARRIRawMediaAssetConverter : public AVCMediaAssetConverter2 {
 public:
  using AVCMediaAssetConverter2::initWithMultiMediaFileAtURL;
  // False when the folder is no ARRI raw volume.
  bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                   const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                   const std::string& temporaryDirectory) override;
  // The project rate of the first frame; 25 when its header cannot be read.
  platform::MediaTime nativeFrameDuration() const override;
  platform::Dictionary videoConversionOptionsForVideoTrack(const AVCInputTrack& track) const override;
  std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                                      const platform::Dictionary& options) override;
  std::shared_ptr<ARRVolume> arriRawVolume() const { return volume_.get(); }
  void setArriRawVolume(std::shared_ptr<ARRVolume> volume) { volume_.set(std::move(volume)); }

 private:
  platform::AtomicProperty<std::shared_ptr<ARRVolume>> volume_;
};

class AVCCinemaDNGMediaAssetConverter : public AVCMediaAssetConverter2 {
 public:
  using AVCMediaAssetConverter2::initWithMultiMediaFileAtURL;
  // False when the folder is no CinemaDNG volume.
  bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                   const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                   const std::string& temporaryDirectory) override;
  platform::MediaTime nativeFrameDuration() const override;
  platform::Dictionary videoConversionOptionsForVideoTrack(const AVCInputTrack& track) const override;
  std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                                      const platform::Dictionary& options) override;
  std::shared_ptr<ADBCinemaDNGVolume> cinemaDNGVolume() const { return volume_.get(); }
  void setCinemaDNGVolume(std::shared_ptr<ADBCinemaDNGVolume> volume) { volume_.set(std::move(volume)); }

 private:
  platform::AtomicProperty<std::shared_ptr<ADBCinemaDNGVolume>> volume_;
};

class AVCImageSequenceMediaAssetConverter : public AVCMediaAssetConverter2 {
 public:
  // The frame files of a sequence folder, in playback order.
  using FrameLister = std::function<std::vector<platform::URL>(const platform::URL& folder)>;

  // Lists the frames with `frameLister`; by default with the shared
  // image-sequence utility, as format detection lists them.
  explicit AVCImageSequenceMediaAssetConverter(FrameLister frameLister = {});
  // The folder's visible regular files sorted by name (for callers that
  // know the folder is a sequence without detection's minimum length).
  static std::vector<platform::URL> sortedFrameFilesInFolder(const platform::URL& folder);

  using AVCMediaAssetConverter2::initWithMultiMediaFileAtURL;
  // False when the folder gives no frames or no volume; a volume without a
  // frame rate is taken as 30 frames per second, progressive.
  bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                   const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                   const std::string& temporaryDirectory) override;
  platform::MediaTime nativeFrameDuration() const override;
  // A conversion reads the frames at their own size: the options carry no
  // scale (a reduced read is for previews and posters), and the declared
  // decoded dimensions are those the reader delivers.
  platform::Dictionary videoConversionOptionsForVideoTrack(const AVCInputTrack& track) const override;
  std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                                      const platform::Dictionary& options) override;
  std::shared_ptr<AVPImageVolume> imageVolume() const { return volume_.get(); }
  void setImageVolume(std::shared_ptr<AVPImageVolume> volume) { volume_.set(std::move(volume)); }

 private:
  FrameLister frameLister_;
  platform::AtomicProperty<std::shared_ptr<AVPImageVolume>> volume_;
};

class AVCRedMediaAssetConverter : public AVCMediaAssetConverter2 {
 public:
  using AVCMediaAssetConverter2::initWithMultiMediaFileAtURL;
  // A clip that does not open leaves the converter without input, which
  // the factory refuses.
  bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                   const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                   const std::string& temporaryDirectory) override;
  // Keeps the pipeline's RED track reader (weakly: the pipeline owns it).
  std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                                      const platform::Dictionary& options) override;
  platform::MediaTime nativeFrameDuration() const override;
  platform::Dictionary videoConversionOptionsForVideoTrack(const AVCInputTrack& track) const override;
  std::shared_ptr<REDVideoAssetTrackReader> redVideoAssetReader() const { return reader_.get().lock(); }
  void setRedVideoAssetReader(const std::shared_ptr<REDVideoAssetTrackReader>& reader) { reader_.set(reader); }

 private:
  platform::AtomicProperty<std::weak_ptr<REDVideoAssetTrackReader>> reader_;
};
