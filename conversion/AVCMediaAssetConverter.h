// AVCMediaAssetConverter: the first-generation converter of a whole media
// file. In the system it answers whether the platform media layer reads a
// file natively: its file factory opens the platform asset and reader when
// the first video and first audio decoder inputs are platform-playable, else
// the FFmpeg asset; IMA4 audio gets a 16-bit WAV side file made by the
// bundle's audio converter. Volume factories build camera-raw and
// image-sequence sources.
//
// It also carries a whole conversion of its own: an output configured with
// one track converter per track (platform reader and writer, or a
// media-foundation track pipeline for the video), external audio files
// converted and mixed, the result exported with that audio, and progress
// weighted over the track converters.
#pragma once

#include <atomic>
#include <functional>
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
#include "conversion/AVCMediaTrackConverter.h"
#include "conversion/playback/AVPImageVolume.h"
#include "format_detection/HDFDecoderInput.h"
#include "format_detection/HDFUtility.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/asset_writer.h"

// How long the audio converter may take for one IMA4 side file.
inline constexpr double kAVCAudioSideFileTimeout = 600;

class REDVideoAssetTrackReader;

class AVCMediaAssetConverter : public AVCMediaConverter,
                               public AVCMediaConverterDelegate,
                               public std::enable_shared_from_this<AVCMediaAssetConverter> {
 public:
  using Completion = std::function<void(const std::shared_ptr<platform::Error>& error)>;
  using AudioURLsCompletion = std::function<void(const std::optional<std::vector<platform::URL>>& urls,
                                                 const std::shared_ptr<platform::Error>&)>;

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

  // Chooses the factory by the utility's kind: ARRI raw, CinemaDNG (the
  // URSA utility is one), image sequence (the DPX utility is one), RED, else
  // the file factory.
  static std::shared_ptr<AVCMediaAssetConverter> mediaAssetConverterForMultiMediaVolumeAtURL(
      const platform::URL& url, const std::shared_ptr<HDFUtility>& volumeUtility,
      const std::optional<std::vector<platform::URL>>& additionalAudioFiles, const std::string& temporaryDirectory);

  // Output configuration: a writer of the options' file type over a
  // temporary file reserved in a private folder of the temporary
  // directory, and one track converter per source track. The completion is
  // called exactly once, before this returns, with nullptr or the reason
  // ("Writer config error", "Pipeline config error", "Track converter
  // creation error", or an empty error).
  void configureConversionOutputWithOptions(const std::shared_ptr<AVCMediaConversionOptions>& options,
                                            const platform::URL& outputURL,
                                            const std::shared_ptr<AVCMediaConverterDelegate>& conversionUpdateDelegate,
                                            const Completion& completionHandler);
  // The same with the converter itself as its progress delegate.
  void configureConversionOutputWithOptions(const std::shared_ptr<AVCMediaConversionOptions>& options,
                                            const platform::URL& outputURL, const Completion& completionHandler);
  // Runs the configured conversion: the track converters, the source's own
  // audio extracted on the media-foundation road, the external audio
  // converted and exported with the video, the file moved into place. The
  // completion is called exactly once, before this returns.
  void asynchronuslyConvertAssetWithCompletionHandler(const Completion& completionHandler);
  // Converts every external audio file with the audio options into its own
  // private folder; two or more results are mixed into one combined file.
  // (nullopt, error) on failure; called exactly once, before this returns.
  void handleExternalAudioConversionWithCompletionHandler(const AudioURLsCompletion& completionHandler);
  // Mixes every audio track of the files, all starting at zero, into one
  // file at outputURL. Called exactly once, before this returns.
  void combineAudioFileURLs(const std::vector<platform::URL>& urls, const platform::URL& outputURL,
                            const Completion& completionHandler);

  // The video track converter of a media-foundation track: the source's
  // reader options are added to the options' further options, the track
  // pipeline is made by the source's pipeline class, and the options' input
  // rate is set from the source's frame duration. nullptr without a
  // pipeline, writer settings or a valid frame duration.
  std::shared_ptr<AVCMediaTrackConverter> nonNativeVideoTrackConverterForTrack(
      const std::shared_ptr<AVMAssetTrack>& track, const std::shared_ptr<AVCMediaConversionOptions>& options,
      const std::shared_ptr<AVCMediaConverterDelegate>& updateDelegate);

  // The older form over a plain options dictionary (copied): it knows the
  // ARRI raw, RED and FFmpeg sources, leaves frame rates alone and gives
  // the writer settings to the track converter directly. The short form
  // reports to this converter.
  std::shared_ptr<AVCMediaTrackConverter> nonNativeVideoTrackConverterForTrack(
      const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& configurationOptions,
      const std::shared_ptr<AVCMediaConverterDelegate>& updateDelegate);
  std::shared_ptr<AVCMediaTrackConverter> nonNativeVideoTrackConverterForTrack(
      const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& configurationOptions);

  // Writer settings of the video: codec, size (converted, else the
  // source's; the desired size when both are set, with aspect scaling);
  // nullopt when the size is unknown. The platform form adds Rec. 709
  // colour properties.
  std::optional<platform::Dictionary> formatAndCompressionSettingsForAVMAssetVideoTrack(
      const std::shared_ptr<AVMAssetTrack>& track) const;
  std::optional<platform::Dictionary> formatAndCompressionSettingsForAVVideoTrack(
      const platform::AssetTrackRef& track) const;
  static platform::FormatDescriptionRef formatDescriptionForVideoTrack(const platform::AssetTrackRef& track);
  // Presentation dimensions of the first format description, else the natural size.
  static platform::Size trackDimensionsForVideoTrack(const platform::AssetTrackRef& track);
  // Reads nothing into the settings: always nullopt.
  static std::optional<platform::Dictionary> compressionSettingsForFormatDescription(
      const platform::FormatDescriptionRef& description);

  using ExportCompletion = std::function<void(const std::shared_ptr<platform::Error>& error)>;
  // Exports the whole source into `destination`: a pass-through export
  // (a remux) unless the source has video and the video options name an
  // export preset, which re-encodes every video track with the options'
  // codec and passes the audio through as linear PCM. The destination is
  // replaced. The completion is called exactly once, before this returns.
  static void exportMultiMediaFileAtURL(const platform::URL& source, const platform::URL& destination,
                                        const std::shared_ptr<AVCMediaConversionOptions>& options,
                                        const ExportCompletion& completion);
  // Exports the source's first video track with the first audio track of
  // every audio file, all from time zero, sample for sample (a remux). A
  // source without video is answered with a copy of the first audio file.
  static void exportMultiMediaFileAtURL(const platform::URL& source, const platform::URL& destination,
                                        const std::shared_ptr<AVCMediaConversionOptions>& options,
                                        const std::vector<platform::URL>& audioFileURLsToAdd,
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

  // Conversion state.
  std::shared_ptr<AVCMediaConversionOptions> conversionOptions() const;
  platform::AssetWriterRef assetWriter() const;
  std::vector<std::shared_ptr<AVCMediaTrackConverter>> trackConverters() const;
  // Weight → track converter.
  std::vector<std::pair<float, std::shared_ptr<AVCMediaTrackConverter>>> trackWeightedPercentageRegistry() const;
  std::shared_ptr<AVCMediaConverter> primaryConverter() const;
  AVMTimeRange explicitVideoTimeRange() const;
  std::vector<platform::URL> convertedExternalAudioURLs() const;
  std::optional<platform::URL> tempConvertedMultiMediaURL() const;
  std::optional<platform::URL> finalOutputURL() const;
  std::string finalOutputFileName() const;
  std::string finalOutputExtension() const;
  std::shared_ptr<REDVideoAssetTrackReader> redVideoAssetReader() const;
  size_t cachedMiscWriterCount() const;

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
  Completion wrapCompletion(const Completion& completionHandler);
  std::shared_ptr<platform::Error> configurePlatformRoad(const std::shared_ptr<AVCMediaConversionOptions>& options);
  std::shared_ptr<platform::Error> configureNonNativeRoad(const std::shared_ptr<AVCMediaConversionOptions>& options);
  std::shared_ptr<platform::Error> finishConversion(const std::shared_ptr<platform::Error>& recorded);

  mutable std::mutex mutex_;
  std::shared_ptr<AVCMediaConversionOptions> conversionOptions_;
  platform::AssetWriterRef assetWriter_;
  std::vector<std::shared_ptr<AVCMediaTrackConverter>> trackConverters_;
  std::vector<std::pair<float, std::shared_ptr<AVCMediaTrackConverter>>> registry_;
  std::weak_ptr<AVCMediaConverter> primaryConverter_;
  AVMTimeRange explicitVideoTimeRange_{};
  std::vector<platform::URL> convertedExternalAudioURLs_;
  std::optional<platform::URL> tempConvertedMultiMediaURL_;
  std::optional<platform::URL> finalOutputURL_;
  std::string finalOutputFileName_;
  std::string finalOutputExtension_;
  std::weak_ptr<REDVideoAssetTrackReader> redVideoAssetReader_;
  std::vector<platform::AssetWriterRef> cachedMiscWriters_;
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
