// The transcode service's conversion engine: the engine's options records,
// its asset converters and its audio extraction behind the service's own
// engine interface.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conversion/AVCMediaAssetConverter2.h"
#include "conversion/AVCMediaConverter.h"
#include "platform/dispatch/dispatch.h"
#include "services/transcode/ORVTranscodeEngine.h"

// One engine converter seen as the service's converter. Progress of the
// engine converter is relayed to the service's delegate with this object as
// the converter; the end is reported only through the completion, exactly
// once, and no progress is relayed after it.
class ORVConversionAssetConverter : public ORVTranscodeAssetConverter,
                                    public AVCMediaConverterDelegate,
                                    public std::enable_shared_from_this<ORVConversionAssetConverter> {
 public:
  // How long one conversion may run before it is cancelled and failed.
  static constexpr double kConversionTimeLimitSeconds = 12 * 3600;

  // The wrapper, already the engine converter's delegate; nullptr for none.
  static std::shared_ptr<ORVConversionAssetConverter> converterWithEngineConverter(
      std::shared_ptr<AVCMediaAssetConverter2> converter);

  explicit ORVConversionAssetConverter(std::shared_ptr<AVCMediaAssetConverter2> converter);

  bool canDecodeVideo() const override;
  bool canDecodeAudio() const override;
  void setDelegate(std::weak_ptr<ORVTranscodeConverterDelegate> delegate) override;
  std::string temporaryDirectory() const override;
  // Both start the run on the wrapper's own queue and return at once.
  void asynchronuslyConvertMediaAssetWithCompletionHandler(ORVConversionCompletion completion) override;
  void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::vector<std::string>& audioFiles,
                                                             ORVConversionCompletion completion) override;
  std::string description() const override;

  void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float percentComplete) override;
  void conversionTasksEndedForConverter(AVCMediaConverter&, const std::shared_ptr<platform::Error>&) override {}

 private:
  // Runs `start` (which hands the engine a completion) and waits, bounded,
  // for that completion; the given completion is called exactly once.
  void run(std::function<void(const AVCConversionCompletion&)> start, ORVConversionCompletion completion);

  std::shared_ptr<AVCMediaAssetConverter2> converter_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  mutable std::mutex mutex_;
  std::weak_ptr<ORVTranscodeConverterDelegate> delegate_;
  std::atomic<bool> started_{false};
  std::atomic<bool> ended_{false};
};

class ORVConversionTranscodeEngine : public ORVTranscodeEngine {
 public:
  void registerArchivableClasses() override;

  std::optional<std::string> convertedFileType(const CCSConversionOptionsObject& options) const override;
  CCSConversionOptionsObject tierOneConversionOptions(const CCSConversionOptionsObject& options) const override;
  CCSConversionOptionsObject vuduConversionOptions() const override;
  std::optional<std::string> fileExtensionForOutputFileType(
      const std::string& fileType, const std::optional<std::string>& preferredExtension) const override;

  std::shared_ptr<ORVTranscodeAssetConverter> mediaAssetConverterForMultiMediaVolumeAtURL(
      const platform::URL& source, const platform::URL& output, const CCSConversionOptionsObject& options,
      const HDFUtilityRef& volumeUtility, const std::vector<platform::URL>& additionalAudioFiles,
      const std::string& temporaryDirectory) override;

  std::optional<bool> avFoundationCanHandleNativley(const platform::URL& file,
                                                    const std::string& temporaryDirectory) override;
  std::vector<platform::URL> extractedAudioURLsFromMultiMediaFileAtURL(const platform::URL& file,
                                                                       const std::string& directory) override;
  std::optional<std::vector<std::string>> extractAndConvertToLPCMAudioChannelsInMediaFile(
      const std::string& sourcePath, const std::string& directory) override;

  bool storeColorTransformer(const CCSConversionOptionsObject& options,
                             const std::shared_ptr<platform::Archivable>& transformer) override;

  std::vector<platform::URL> audioURLsForP2VideoFileURL(const platform::URL& url) override;
  std::optional<platform::URL> arriVolumeAudioFileURL(const platform::URL& url) override;
};
