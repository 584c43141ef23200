// What the transcode service needs of the conversion engine, as a small
// interface of its own: the conversion options' few fields, the asset
// converters of the single-file road and the audio preparation helpers. The
// service program uses the conversion engine (ORVConversionTranscodeEngine);
// a delegate made without one gets the unconnected engine below, which
// answers "nothing can be converted", and tests may give a fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "tasks/CCSNestedRecords.h"

class ORVTranscodeAssetConverter;

// The receiver of a converter's reports (AVCMediaConverterDelegate).
class ORVTranscodeConverterDelegate {
 public:
  virtual ~ORVTranscodeConverterDelegate() = default;
  virtual void updateCompletionPercentageForConverter(ORVTranscodeAssetConverter* converter, float percentComplete) = 0;
  virtual void conversionTasksEndedForConverter(ORVTranscodeAssetConverter* converter,
                                                const std::shared_ptr<platform::Error>& conversionError) = 0;
};

using ORVConversionCompletion = std::function<void(const std::shared_ptr<platform::Error>& error)>;

// One conversion of one source into one output file (AVCMediaAssetConverter2).
class ORVTranscodeAssetConverter {
 public:
  virtual ~ORVTranscodeAssetConverter() = default;
  virtual bool canDecodeVideo() const = 0;
  virtual bool canDecodeAudio() const = 0;
  virtual void setDelegate(std::weak_ptr<ORVTranscodeConverterDelegate> delegate) = 0;
  virtual std::string temporaryDirectory() const = 0;
  // Both run the conversion and call the completion exactly once at its end.
  virtual void asynchronuslyConvertMediaAssetWithCompletionHandler(ORVConversionCompletion completion) = 0;
  virtual void asynchronuslyConvertMediaAssetWithUniversalAudioFiles(const std::vector<std::string>& audioFiles,
                                                                     ORVConversionCompletion completion) = 0;
  virtual std::string description() const { return "ORVTranscodeAssetConverter"; }
};

class ORVTranscodeEngine {
 public:
  virtual ~ORVTranscodeEngine() = default;

  // Makes the unarchiver know the engine's records (the conversion options).
  virtual void registerArchivableClasses() {}

  // The options' convertedFileType; absent for absent options.
  virtual std::optional<std::string> convertedFileType(const CCSConversionOptionsObject& options) const = 0;
  // A copy of the options for the first tier of an MPEG-4 conversion:
  // QuickTime movie, video codec H.264 with the codec code 'mp4v'.
  virtual CCSConversionOptionsObject tierOneConversionOptions(const CCSConversionOptionsObject& options) const = 0;
  // The fixed options of the legacy single-file entry: H.264 QuickTime movie
  // at 480 x 270, half-step rate, AAC 44.1 kHz stereo at 96 kbit/s, no
  // overlays, prepared for internet streaming, the video options' output
  // rate set to their normalized rate. Absent without the conversion engine.
  virtual CCSConversionOptionsObject vuduConversionOptions() const { return nullptr; }
  // +[AVCMediaConversionOptions fileExtensionForOutputFileType:preferredExtension:].
  virtual std::optional<std::string> fileExtensionForOutputFileType(
      const std::string& fileType, const std::optional<std::string>& preferredExtension) const = 0;

  // +[AVCMediaAssetConverter2 mediaAssetConverterForMultiMediaVolumeAtURL:...]; nullptr when none fits.
  virtual std::shared_ptr<ORVTranscodeAssetConverter> mediaAssetConverterForMultiMediaVolumeAtURL(
      const platform::URL& source, const platform::URL& output, const CCSConversionOptionsObject& options,
      const HDFUtilityRef& volumeUtility, const std::vector<platform::URL>& additionalAudioFiles,
      const std::string& temporaryDirectory) = 0;

  // For +[AVCMediaAssetConverter mediaAssetConverterForMultiMediaFileAtURL:...]
  // followed by avFoundationCanHandleNativley: absent when no converter can be
  // made for the file, else whether the platform reads it natively.
  virtual std::optional<bool> avFoundationCanHandleNativley(const platform::URL& file,
                                                            const std::string& temporaryDirectory) = 0;
  // +[AVCFFAudioToAVAudioFileBridge extractedAudioURLsFromMultiMediaFileAtURL:...].
  virtual std::vector<platform::URL> extractedAudioURLsFromMultiMediaFileAtURL(const platform::URL& file,
                                                                               const std::string& directory) = 0;
  // +[AVCExternalMediaConverter asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile:...]:
  // the written WAV files, or absent.
  virtual std::optional<std::vector<std::string>> extractAndConvertToLPCMAudioChannelsInMediaFile(
      const std::string& sourcePath, const std::string& directory) = 0;

  // Stores the colour transformer in the options' otherConversionOptions
  // under kAVMColorTransformerKey; false when the options cannot hold it.
  virtual bool storeColorTransformer(const CCSConversionOptionsObject& options,
                                     const std::shared_ptr<platform::Archivable>& transformer) = 0;

  // The separate audio of card clips (P2 clip audio, an ARRI volume's audio).
  virtual std::vector<platform::URL> audioURLsForP2VideoFileURL(const platform::URL&) { return {}; }
  virtual std::optional<platform::URL> arriVolumeAudioFileURL(const platform::URL&) { return std::nullopt; }
};

// The engine of a build without the conversion engine: no options are known
// and no converter can be made, so every single-file task fails cleanly.
class ORVUnconnectedTranscodeEngine : public ORVTranscodeEngine {
 public:
  std::optional<std::string> convertedFileType(const CCSConversionOptionsObject&) const override {
    return std::nullopt;
  }
  CCSConversionOptionsObject tierOneConversionOptions(const CCSConversionOptionsObject& options) const override {
    return options;
  }
  std::optional<std::string> fileExtensionForOutputFileType(const std::string&,
                                                            const std::optional<std::string>&) const override {
    return std::nullopt;
  }
  std::shared_ptr<ORVTranscodeAssetConverter> mediaAssetConverterForMultiMediaVolumeAtURL(
      const platform::URL&, const platform::URL&, const CCSConversionOptionsObject&, const HDFUtilityRef&,
      const std::vector<platform::URL>&, const std::string&) override {
    return nullptr;
  }
  std::optional<bool> avFoundationCanHandleNativley(const platform::URL&, const std::string&) override {
    return std::nullopt;
  }
  std::vector<platform::URL> extractedAudioURLsFromMultiMediaFileAtURL(const platform::URL&,
                                                                       const std::string&) override {
    return {};
  }
  std::optional<std::vector<std::string>> extractAndConvertToLPCMAudioChannelsInMediaFile(const std::string&,
                                                                                          const std::string&) override {
    return std::nullopt;
  }
  bool storeColorTransformer(const CCSConversionOptionsObject&, const std::shared_ptr<platform::Archivable>&) override {
    return false;
  }
};
