// Converts one source (a movie, or a camera-raw volume through subclasses)
// and optional additional audio files into one output file: picks how the
// source is read, completes the options from what the source reports,
// builds the output with its track converters, makes one mixed final audio
// file and runs every track converter to its end, summing their progress.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/atomic_property.h"
#include "conversion/AVCInternalMediaAssetConverterInput.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCMediaConverter.h"
#include "conversion/AVCMediaSource.h"
#include "conversion/AVCMediaTrackConverter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/media_time.h"

class AVCInternalAVMediaAssetConversionOutput;
class FFMAssetTrackReader;
class HDFUtility;

// Error domain of the asset converter's own failures.
inline constexpr const char* kAVCAssetConversionErrorDomain = "Asset conversion error";

// Called exactly once with the final audio file (or nullopt) and an error.
using AVCFinalAudioCompletion =
    std::function<void(const std::optional<platform::URL>&, const std::shared_ptr<platform::Error>&)>;
using AVCConversionCompletion = std::function<void(const std::shared_ptr<platform::Error>&)>;

class AVCMediaAssetConverter2 : public AVCMediaConverter,
                                public AVCMediaConverterDelegate,
                                public std::enable_shared_from_this<AVCMediaAssetConverter2> {
 public:
  AVCMediaAssetConverter2();
  ~AVCMediaAssetConverter2() override;

  // The converter of the utility's kind (ARRI raw, CinemaDNG, image
  // sequence, RED, else this class), configured for the source; nullptr
  // when the source or its volume cannot be read or the output cannot be
  // made. The options record is completed in place.
  static std::shared_ptr<AVCMediaAssetConverter2> mediaAssetConverterForMultiMediaVolumeAtURL(
      const platform::URL& url, const platform::URL& outputURL,
      const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
      const std::shared_ptr<HDFUtility>& volumeUtility,
      const std::optional<std::vector<platform::URL>>& additionalAudioFiles, const std::string& temporaryDirectory);

  // Sets up a new converter: queues, empty lists, one media source for the
  // file and one per additional audio file (sources that cannot be made are
  // skipped). Subclasses also open their volume here.
  virtual bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                           const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                           const std::string& temporaryDirectory, uint64_t knownPlaybackCapability);
  // The same with no known capability; the volume converters override it
  // to start with their format's capability and open their volume.
  virtual bool initWithMultiMediaFileAtURL(const platform::URL& url,
                                           const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                           const std::string& temporaryDirectory) {
    return initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory, 0);
  }

  // The input for a plain source: the platform input when it reads the first
  // video and first audio input, else the FFmpeg pipeline input.
  static bool converterConfiguredForAVorFFDecoding(const std::shared_ptr<AVCMediaAssetConverter2>& converter);
  // Calls the completion at once with (platform playable, FFmpeg playable).
  static void analyzeDecoderForAppleAndFFmpegDecodingCapabilities(
      const AVCDecoderInputRef& input, const std::function<void(bool, bool)>& completionHandler);

  // Option derivation.
  virtual platform::MediaTime nativeFrameDuration() const;
  virtual platform::Dictionary videoConversionOptionsForVideoTrack(const AVCInputTrack& track) const;
  static bool dimensionIsTangible(uint64_t dimension) noexcept;
  static void prePipelineConfigurationUpdateOfConverstionOptions(
      const std::shared_ptr<AVCMediaConversionOptions>& options,
      const std::shared_ptr<AVCMediaAssetConverter2>& converter);
  static void postPipelineConfigurationUpdateOfConverstionOptions(
      const std::shared_ptr<AVCMediaConversionOptions>& options,
      const std::shared_ptr<AVCMediaAssetConverter2>& converter);

  virtual std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(
      const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options);

  // Sources and decodability.
  std::vector<AVCDecoderInputRef> allDecoderInputs() const;
  std::vector<AVCDecoderInputRef> decoderInputsForMediaFileURL(const platform::URL& url) const;
  std::vector<std::shared_ptr<AVCMediaURLSource>> internalMediaSources() const;
  std::vector<std::shared_ptr<AVCMediaURLSource>> externalMediaSource() const;
  static bool audioMediaListCanBeDecoded(const std::vector<std::shared_ptr<AVCMediaURLSource>>& sources);
  bool internalAudioCanBeDecoded() const;
  bool externalAudioCanBeDecoded() const;
  bool canDecodeAudio() const;
  bool canDecodeVideo() const;
  bool needsIndependentAudioConversion() const;
  // The writer file type and settings of a platform audio track's format;
  // (nullopt, nullopt) without a format description.
  void formatTypeAndSettingsForTrack(
      const platform::AssetTrackRef& track,
      const std::function<void(const std::optional<std::string>&, const std::optional<platform::Dictionary>&)>&
          completionHandler) const;

  // Final audio.
  void asynchronuslyCreateFinalAudioFileWithCompletionHandler(const AVCFinalAudioCompletion& completionHandler);
  // Elements are file URLs or path strings; others are skipped.
  void asynchronuslyCreateFinalAudioFileFromUniversalAudioFiles(const std::optional<platform::Array>& files,
                                                                const AVCFinalAudioCompletion& completionHandler);
  void combineAudioFileURLsIntoFinalAudioForm(const std::vector<platform::URL>& urls,
                                              const std::string& outputDirectory, const std::string& outputFileName,
                                              const std::optional<std::string>& preferredOutputExtension,
                                              const AVCFinalAudioCompletion& completionHandler);

  // Run.
  void asynchronuslyConvertMediaAssetWithCompletionHandler(const AVCConversionCompletion& completionHandler);
  void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::optional<platform::Array>& files,
                                                             const AVCConversionCompletion& completionHandler);
  void configureTimecodeTrackOverlayWithLongestNonVideoTrackDuration(const platform::MediaTime& duration);

  // The FFmpeg track reader of the first track converter that reads through
  // an FFmpeg track pipeline; nullptr when there is none.
  std::shared_ptr<FFMAssetTrackReader> ffmpegTrackReader() const;
  // An experiment outside every conversion: a fixed text and the image laid
  // over the video, exported with the pass-through preset into the fixed
  // file "Watermark.mov" of the converter's temporary folder, waiting for the
  // export. The pass-through export copies the samples as they are, so the
  // layers do not reach the file. YES when the export completed.
  bool createWatermark(const platform::URL& watermarkImage, const platform::URL& video);

  // Progress of the track converters (both arguments are ignored).
  void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float percentComplete) override;
  void conversionTasksEndedForConverter(AVCMediaConverter&, const std::shared_ptr<platform::Error>&) override {}

  // Fields.
  bool progressMayBeUpdated() const noexcept { return progressMayBeUpdated_.load(); }
  void setProgressMayBeUpdated(bool value) noexcept { progressMayBeUpdated_.store(value); }
  std::shared_ptr<AVCMediaConversionOptions> conversionOptions() const { return conversionOptions_.get(); }
  void setConversionOptions(std::shared_ptr<AVCMediaConversionOptions> options) {
    conversionOptions_.set(std::move(options));
  }
  std::string temporaryDirectory() const { return temporaryDirectory_.get(); }
  std::shared_ptr<AVCInternalMediaAssetConverterInput> internalMediaConverter() const { return input_.get(); }
  void setInternalMediaConverter(std::shared_ptr<AVCInternalMediaAssetConverterInput> input) {
    input_.set(std::move(input));
  }
  platform::URL multiMediaFileURL() const { return url_.get(); }
  std::vector<std::shared_ptr<AVCMediaURLSource>> mediaSources() const { return mediaSources_.get(); }
  void setMediaSources(std::vector<std::shared_ptr<AVCMediaURLSource>> sources) {
    mediaSources_.set(std::move(sources));
  }
  // Empty after creation and not used further.
  std::vector<platform::URL> convertedAudioURLs() const { return convertedAudioURLs_.get(); }
  void setConvertedAudioURLs(std::vector<platform::URL> urls) { convertedAudioURLs_.set(std::move(urls)); }
  // None after creation; the final audio file travels through completions.
  std::optional<platform::URL> finalAudioURL() const { return finalAudioURL_.get(); }
  void setFinalAudioURL(std::optional<platform::URL> url) { finalAudioURL_.set(std::move(url)); }
  std::vector<std::shared_ptr<AVCMediaTrackConverter>> trackConverters() const;
  void addTrackConverter(std::shared_ptr<AVCMediaTrackConverter> converter);
  // Weight → track converter.
  std::vector<std::pair<float, std::shared_ptr<AVCMediaTrackConverter>>> trackCompletionPercentageRegistry() const;
  std::shared_ptr<AVCInternalAVMediaAssetConversionOutput> interalConversionOutput() const { return output_.get(); }
  const std::shared_ptr<platform::DispatchQueue>& audioTaskQueue() const noexcept { return audioTaskQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& completionPercentageQueue() const noexcept {
    return completionPercentageQueue_;
  }

 private:
  // sourceHasAudio: the audio the final audio file is made from can be
  // decoded, so a run without it has lost a track.
  void run(const std::function<void(const AVCFinalAudioCompletion&)>& makeFinalAudio, bool sourceHasAudio,
           const AVCConversionCompletion& completionHandler);
  // Gives the track converters output time shifts that map the source's
  // earliest track start to the output's start; the final audio converters
  // are placed where the source's sound starts.
  void shareOneTimeOrigin(const std::vector<std::shared_ptr<AVCMediaTrackConverter>>& finalAudioConverters);
  std::string finalAudioFileName() const;
  std::optional<std::string> preferredFinalAudioExtension() const;
  // The source's sound written by the bundle's ffmpeg program, one WAV file
  // per audio stream the options do not omit, in stream order; none when the
  // program is missing or the source has no sound, and none with the reason
  // in *error (and the log) when the program failed.
  std::vector<platform::URL> extractAudioWithFFmpegTool(std::shared_ptr<platform::Error>* error) const;
  // The extracted files of several audio streams written as one QuickTime
  // file with one track per stream, in order (each trimmed to the options'
  // range), so that the output keeps every audio track.
  void writeAudioTracksIntoFinalAudioForm(const std::vector<platform::URL>& urls,
                                          const AVCFinalAudioCompletion& completionHandler);

  std::atomic<bool> progressMayBeUpdated_{true};
  platform::AtomicProperty<std::shared_ptr<AVCMediaConversionOptions>> conversionOptions_;
  platform::AtomicProperty<std::string> temporaryDirectory_;
  platform::AtomicProperty<std::shared_ptr<AVCInternalMediaAssetConverterInput>> input_;
  platform::AtomicProperty<platform::URL> url_;
  platform::AtomicProperty<std::vector<platform::URL>> convertedAudioURLs_;
  platform::AtomicProperty<std::optional<platform::URL>> finalAudioURL_;
  std::shared_ptr<platform::DispatchQueue> audioTaskQueue_;
  std::shared_ptr<platform::DispatchQueue> completionPercentageQueue_;
  platform::AtomicProperty<std::vector<std::shared_ptr<AVCMediaURLSource>>> mediaSources_;
  mutable std::mutex trackMutex_;
  std::vector<std::shared_ptr<AVCMediaTrackConverter>> trackConverters_;
  std::vector<std::pair<float, std::shared_ptr<AVCMediaTrackConverter>>> registry_;
  platform::AtomicProperty<std::shared_ptr<AVCInternalAVMediaAssetConversionOutput>> output_;
};
