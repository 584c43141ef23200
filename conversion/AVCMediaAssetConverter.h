// AVCMediaAssetConverter: the first-generation converter of a whole media
// file. In the system it answers whether the platform media layer reads a
// file natively: its file factory opens the platform asset and reader when
// the first video and first audio decoder inputs are platform-playable, else
// the FFmpeg asset; IMA4 audio gets a 16-bit WAV side file made by the
// bundle's audio converter. Volume factories build camera-raw and
// image-sequence sources.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera_raw/arri/ARRVolume.h"
#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCMediaConverter.h"
#include "conversion/playback/AVPImageVolume.h"
#include "format_detection/HDFDecoderInput.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"

// How long the audio converter may take for one IMA4 side file.
inline constexpr double kAVCAudioSideFileTimeout = 600;

class AVCMediaAssetConverter : public AVCMediaConverter, public AVCMediaConverterDelegate {
 public:
  AVCMediaAssetConverter();

  // A converter on the platform road (asset and reader), on the FFmpeg road
  // (the FFmpeg asset), or nullptr.
  static std::shared_ptr<AVCMediaAssetConverter> mediaAssetConverterForMultiMediaFileAtURL(
      const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
      const std::string& temporaryDirectory);
  // A new converter with the source, the folder and the additional audio files.
  static std::shared_ptr<AVCMediaAssetConverter> converterForMultiMediaFileAtURL(
      const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
      const std::string& temporaryDirectory);
  // Volume factories; frame lists of image sequences are the folder's
  // files sorted by name.
  static std::shared_ptr<AVCMediaAssetConverter> imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
      const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioURLs,
      const std::string& temporaryDirectory);
  static std::shared_ptr<AVCMediaAssetConverter> cinemanDNGMediaAssetConverterForMultiMediaFileAtURL(
      const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
      const std::string& temporaryDirectory);
  static std::shared_ptr<AVCMediaAssetConverter> arriRawMediaAssetConverterForMultiMediaFileAtURL(
      const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
      const std::string& temporaryDirectory);
  static std::shared_ptr<AVCMediaAssetConverter> redRawMediaAssetConverterForMultiMediaFileAtURL(
      const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
      const std::string& temporaryDirectory);

  // Writes the 16-bit WAV side file of an IMA4 source into a new private
  // folder under `temporaryDirectory`; its URL, or nullopt when the audio
  // converter failed or wrote nothing.
  static std::optional<platform::URL> ima4SideFileForMultiMediaFileAtURL(const platform::URL& url,
                                                                         const std::string& temporaryDirectory);

  using ExportCompletion = std::function<void(const std::shared_ptr<platform::Error>& error)>;
  // Exports the whole source into `destination`: a pass-through export
  // (a remux) unless the source has video and the video options name an
  // export preset, which re-encodes every video track with the options'
  // codec and passes the audio through as linear PCM. The destination is
  // replaced. The completion is called exactly once, before this returns.
  static void exportMultiMediaFileAtURL(const platform::URL& source, const platform::URL& destination,
                                        const std::shared_ptr<AVCMediaConversionOptions>& options,
                                        const ExportCompletion& completion);
  // How long an export may take before it is cancelled.
  static constexpr double kExportTimeout = 3600;

  // Source descriptions of the non-native road: the duration of one source
  // frame (camera-raw and image volumes by their own rates, else the first
  // video decoder input's FFmpeg rate, else its platform rate; invalid when
  // none is known) and the size of the decoded frames (nullopt when unknown).
  platform::MediaTime outputFrameDurationForAVMAssetVideoTrack(const std::shared_ptr<AVMAssetTrack>& track) const;
  std::optional<platform::Size> decodedInputDimensionsForAVMAssetVideoTrack(
      const std::shared_ptr<AVMAssetTrack>& track) const;
  static platform::Dictionary defaultVideoDecodingSettingsForCVPixelFormatType(uint32_t pixelFormat);

  // YES exactly when the converter has a platform asset reader.
  bool avFoundationCanHandleNativley() const;

  void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float percentComplete) override;
  void conversionTasksEndedForConverter(AVCMediaConverter& converter,
                                        const std::shared_ptr<platform::Error>& conversionError) override;

  platform::URL multiMediaFileURL() const;
  HDFDecoderInputList decoderInputs() const;
  platform::AssetRef inputAsset() const;
  std::shared_ptr<platform::AssetReader> assetReader() const;
  std::shared_ptr<AVMAsset> nonNativeMediaFileAsset() const;
  std::vector<platform::URL> externalAudioURLs() const;
  std::string temporaryDirectory() const;
  bool intermediateAudioRequired() const { return intermediateAudioRequired_; }
  bool handleNonNativeAudio() const { return handleNonNativeAudio_; }
  bool redR3DConversion() const { return redR3DConversion_; }
  bool progressMayBeUpdated() const { return progressMayBeUpdated_; }
  float localTaskPercentage() const { return localTaskPercentage_; }
  std::shared_ptr<ARRVolume> arriRawVolume() const;
  std::shared_ptr<ADBCinemaDNGVolume> cinemaDNGVolume() const;
  std::shared_ptr<AVPImageVolume> imageVolume() const;
  const std::shared_ptr<platform::DispatchQueue>& conversionQueue() const noexcept { return conversionQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& audioMergeQueue() const noexcept { return audioMergeQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& percentageUpdateQueue() const noexcept {
    return percentageUpdateQueue_;
  }

 private:
  mutable std::mutex mutex_;
  platform::URL multiMediaFileURL_;
  HDFDecoderInputList decoderInputs_;
  bool hasDecoderInputs_ = false;
  platform::AssetRef inputAsset_;
  std::shared_ptr<platform::AssetReader> assetReader_;
  std::shared_ptr<AVMAsset> nonNativeMediaFileAsset_;
  std::vector<platform::URL> externalAudioURLs_;
  std::string temporaryDirectory_;
  std::shared_ptr<ARRVolume> arriRawVolume_;
  std::shared_ptr<ADBCinemaDNGVolume> cinemaDNGVolume_;
  std::shared_ptr<AVPImageVolume> imageVolume_;
  std::atomic<bool> intermediateAudioRequired_{false};
  std::atomic<bool> handleNonNativeAudio_{false};
  std::atomic<bool> redR3DConversion_{false};
  std::atomic<bool> progressMayBeUpdated_{true};
  std::atomic<float> localTaskPercentage_{0.0f};
  std::shared_ptr<platform::DispatchQueue> conversionQueue_;
  std::shared_ptr<platform::DispatchQueue> audioMergeQueue_;
  std::shared_ptr<platform::DispatchQueue> percentageUpdateQueue_;
};
