// The records that describe one conversion: the media options (output file
// type, video and audio records, further media option keys), the video and
// audio options and two output-option records. They travel inside presets
// and task records as keyed archives shared by the application, the transcode
// service and the engine, so every key (misspellings included), its kind and
// what decoding does with a missing key are a stored format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/atomic_property.h"
#include "media/assets_io/model/AVMMediaEssence.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/not_found.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/format_description.h"
#include "platform/media/media_time.h"

class AVCVideoOverlayOptions;

// A size, bit depth, bit rate, sample rate or channel count holding this
// value is not fixed by the record: the consumer uses the source's value.
inline constexpr uint64_t kAVCUnsetConversionValue = static_cast<uint64_t>(platform::kNSNotFound);

// Platform file types the media layer does not name.
inline constexpr const char* kAVCFileTypeAMR = "org.3gpp.adaptive-multi-rate-audio";
inline constexpr const char* kAVCFileTypeMPEGLayer3 = "public.mp3";
inline constexpr const char* kAVCFileTypeSunAU = "public.au-audio";
inline constexpr const char* kAVCFileTypeAC3 = "public.ac3-audio";

// Makes the unarchiver know every archivable class of the conversion engine
// (options records, overlay set, overlays) and the essence classes they
// nest. Safe to call from any thread, any number of times; the records'
// constructors call it too.
void AVCRegisterConversionArchiveClasses();

// A time-range value as held in option dictionaries (kAVMPlaybackTimeRangeKey).
platform::Value AVCTimeRangeValue(const platform::MediaTimeRange& range);
// The range of such a value; nullopt for any other value.
std::optional<platform::MediaTimeRange> AVCTimeRangeFromValue(const platform::Value& value);

class AVCNativeVideoOutputOptions : public platform::Archivable {
 public:
  AVCNativeVideoOutputOptions();
  std::shared_ptr<AVCNativeVideoOutputOptions> copy() const;
  // Nothing is archived; decoding gives a record as from construction.
  bool initWithCoder(platform::KeyedUnarchiver&) { return true; }
  void encodeWithCoder(platform::KeyedArchiver&) const override {}
  std::vector<std::string> archiveClassNames() const override { return {"AVCNativeVideoOutputOptions", "NSObject"}; }

  uint32_t videoCodecCode = 0;
  uint32_t pixelFormat = 0;
};

class AVCNonNativeVideoOutputOptions : public platform::Archivable {
 public:
  AVCNonNativeVideoOutputOptions();
  std::shared_ptr<AVCNonNativeVideoOutputOptions> copy() const;
  bool initWithCoder(platform::KeyedUnarchiver&) { return true; }
  void encodeWithCoder(platform::KeyedArchiver&) const override {}
  std::vector<std::string> archiveClassNames() const override { return {"AVCNonNativeVideoOutputOptions", "NSObject"}; }

  int32_t pixelFormat = 0;
};

class AVCVideoConversionOptions : public platform::Archivable {
 public:
  AVCVideoConversionOptions();
  ~AVCVideoConversionOptions() override;

  // Every property except nativeVideoOutputOptions; the tiered list, the
  // overlay set and the output essence are copied.
  std::shared_ptr<AVCVideoConversionOptions> copy() const;
  // Starts from the construction defaults; a value of the wrong kind refuses
  // the archive.
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"AVCVideoConversionOptions", "NSObject"}; }

  // '420v' for H.264, 'yuvf' for JPEG, '2vuy' for every other codec name.
  static uint32_t optimizedPixelFormatForVideoCodec(const std::string& videoCodec);
  // Codec types of a codec name (tables of the conversion engine).
  static platform::Array validCMVideoCodecTypesForVideoCodec(const std::string& videoCodec);
  static platform::Array supportedPixelFormatsForVideoEncodingCodec(const std::string& videoCodec);

  // A watermark, text or burnt-in timecode overlay is set (a timecode track
  // alone does not count).
  bool overlaysAreNeeded() const;
  bool hasActualImagesToOverlay() const;
  // Output frames per input frames in lowest terms; 1:1 for invalid rates.
  AVMRatio frameRetentionRatio() const;
  // The rate the pictures are written at when the sources give `sourceRate`:
  // the record's own output rate when it names one, else the sources' rate,
  // or half of it for a half-step conversion (half of any rate). Invalid
  // when neither is known. Every road takes its output rate from here.
  AVMFramesPerSeconds outputFramesPerSecondsForSourceRate(AVMFramesPerSeconds sourceRate) const;
  // The same for the input rate of the record.
  AVMFramesPerSeconds normalizedOutputFramesPerSeconds() const;
  // Options for decoders and readers: GPU use, playback configuration and,
  // when the pixel-format table knows decodedPixelFormat, its 64-bit code.
  platform::Dictionary wrappedVideoConversionOptions() const;
  // One frame at the output rate; invalid while the record has none.
  platform::MediaTime convertedFrameDuration() const;

  // Object-valued properties (atomic).
  std::string videoCodec() const { return videoCodec_.get(); }
  void setVideoCodec(std::string value) { videoCodec_.set(std::move(value)); }
  std::string exportPreset() const { return exportPreset_.get(); }
  void setExportPreset(std::string value) { exportPreset_.set(std::move(value)); }
  // The empty URL means none.
  platform::URL colorCorrectionFileURL() const { return colorCorrectionFileURL_.get(); }
  void setColorCorrectionFileURL(platform::URL value) { colorCorrectionFileURL_.set(std::move(value)); }
  // Held: the list itself is shared.
  std::shared_ptr<platform::Array> tieredConversionOptions() const { return tieredConversionOptions_.get(); }
  void setTieredConversionOptions(std::shared_ptr<platform::Array> value) { tieredConversionOptions_.set(value); }
  std::shared_ptr<AVCNativeVideoOutputOptions> nativeVideoOutputOptions() const {
    return nativeVideoOutputOptions_.get();
  }
  void setNativeVideoOutputOptions(std::shared_ptr<AVCNativeVideoOutputOptions> value) {
    nativeVideoOutputOptions_.set(std::move(value));
  }
  std::optional<std::string> videoProfile() const { return videoProfile_.get(); }
  void setVideoProfile(std::optional<std::string> value) { videoProfile_.set(std::move(value)); }
  std::optional<platform::Dictionary> colorPrimariesDictionary() const { return colorPrimariesDictionary_.get(); }
  void setColorPrimariesDictionary(std::optional<platform::Dictionary> value) {
    colorPrimariesDictionary_.set(std::move(value));
  }
  // Held.
  std::shared_ptr<AVMMediaEssence> outputEssence() const { return outputEssence_.get(); }
  void setOutputEssence(std::shared_ptr<AVMMediaEssence> value) { outputEssence_.set(std::move(value)); }
  // Copied on set.
  std::shared_ptr<AVCVideoOverlayOptions> overlayOptions() const { return overlayOptions_.get(); }
  void setOverlayOptions(const std::shared_ptr<AVCVideoOverlayOptions>& value);

  // Scalar properties.
  uint32_t videoCodecCode = 0;
  bool halfStepConversion = false;
  uint32_t convertedPixelFormat = 0;
  uint32_t decodedPixelFormat = 0;
  uint64_t convertedWidth = kAVCUnsetConversionValue;
  uint64_t convertedHeight = kAVCUnsetConversionValue;
  uint64_t desiredWidth = kAVCUnsetConversionValue;
  uint64_t desiredHeight = kAVCUnsetConversionValue;
  int64_t resizeType = 0;
  int64_t cropAnchor = 18;
  double scaleFactor = 1.0;
  double decoderScale = 1.0;
  bool gpuAcceleration = false;
  bool maintainBitDepth = false;
  uint64_t nativeInputBitDepth = kAVCUnsetConversionValue;
  uint64_t desiredOutputBitDepth = kAVCUnsetConversionValue;
  bool useCustomOutputBitRate = false;
  uint64_t outputBitRate = 0;
  bool useExplicitVideoProfile = false;
  AVMFramesPerSeconds inputFPS = kInvalidFramesPerSeconds;
  AVMFramesPerSeconds outputFPS = kInvalidFramesPerSeconds;
  // The converted pixel format a conversion replaced by one the overlays
  // can be drawn into (0: none was replaced); not archived.
  uint32_t pixelFormatBeforeOverlays = 0;

 private:
  platform::AtomicProperty<std::string> videoCodec_;
  platform::AtomicProperty<std::string> exportPreset_;
  platform::AtomicProperty<platform::URL> colorCorrectionFileURL_;
  platform::AtomicProperty<std::shared_ptr<platform::Array>> tieredConversionOptions_;
  platform::AtomicProperty<std::shared_ptr<AVCNativeVideoOutputOptions>> nativeVideoOutputOptions_;
  platform::AtomicProperty<std::optional<std::string>> videoProfile_;
  platform::AtomicProperty<std::optional<platform::Dictionary>> colorPrimariesDictionary_;
  platform::AtomicProperty<std::shared_ptr<AVMMediaEssence>> outputEssence_;
  platform::AtomicProperty<std::shared_ptr<AVCVideoOverlayOptions>> overlayOptions_;
};

class AVCAudioConversionOptions : public platform::Archivable {
 public:
  AVCAudioConversionOptions();

  std::shared_ptr<AVCAudioConversionOptions> copy() const;
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"AVCAudioConversionOptions", "NSObject"}; }

  // Tables of the conversion engine.
  static std::optional<std::string> fileTypeForAudioSampleFormat(uint32_t audioFormat);
  static std::string defaultConvertedFormatExtensionForAudioSampleFormat(uint32_t audioFormat);
  // Writer settings of an audio format description; empty for none.
  static platform::Dictionary assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
      const platform::FormatDescriptionRef& description);
  static platform::Dictionary lpcmAssetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
      const platform::FormatDescriptionRef& description);
  // Writer settings from the record's own fields.
  platform::Dictionary assetWriterFormatOptions() const;
  // Does nothing and never calls the completion.
  template <class Completion>
  void audioAssetWriterConfigurationOptionsWithCompletionHandler(Completion&&) const {}

  platform::Dictionary audioTrackOmissionRegistry() const { return audioTrackOmissionRegistry_.get(); }
  void setAudioTrackOmissionRegistry(platform::Dictionary value) { audioTrackOmissionRegistry_.set(std::move(value)); }
  std::optional<std::string> commandLineArgs() const { return commandLineArgs_.get(); }
  void setCommandLineArgs(std::optional<std::string> value) { commandLineArgs_.set(std::move(value)); }
  // Held.
  std::shared_ptr<AVMMediaEssence> outputEssence() const { return outputEssence_.get(); }
  void setOutputEssence(std::shared_ptr<AVMMediaEssence> value) { outputEssence_.set(std::move(value)); }

  bool preserveNativeAudioSettings = true;
  uint32_t convertedFormatId = platform::kAudioFormatLinearPCM;
  uint64_t convertedBitRate = kAVCUnsetConversionValue;
  uint64_t convertedSampleRate = kAVCUnsetConversionValue;
  uint64_t convertedNumberOfChannels = kAVCUnsetConversionValue;

 private:
  platform::AtomicProperty<platform::Dictionary> audioTrackOmissionRegistry_;
  platform::AtomicProperty<std::optional<std::string>> commandLineArgs_;
  platform::AtomicProperty<std::shared_ptr<AVMMediaEssence>> outputEssence_;
};

class AVCMediaConversionOptions : public platform::Archivable {
 public:
  AVCMediaConversionOptions();

  // The two records are copied. The overlay-set argument is not used:
  // overlays travel inside the video record.
  static std::shared_ptr<AVCMediaConversionOptions> mediaConversionOptionsWithOutputFileType(
      const std::string& fileType, const std::shared_ptr<AVCVideoConversionOptions>& videoOptions,
      const std::shared_ptr<AVCAudioConversionOptions>& audioOptions,
      const std::shared_ptr<AVCVideoOverlayOptions>& overlayOptions);

  // Tables of the conversion engine: nullopt for a file type not in them.
  static std::optional<std::vector<std::string>> validExtensionsForOutputFileType(const std::string& fileType);
  static std::optional<std::string> fileExtensionForOutputFileType(const std::string& fileType,
                                                                   const std::optional<std::string>& preferred);

  // Deep copy; a record without further options gets a new empty dictionary.
  std::shared_ptr<AVCMediaConversionOptions> copy() const;
  // Decoding starts from a bare record: a missing "otherOptions" leaves no
  // dictionary at all, a missing "fileType" no file type.
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"AVCMediaConversionOptions", "NSObject"}; }

  // The range under kAVMPlaybackTimeRangeKey of the further options, else the
  // invalid range.
  platform::MediaTimeRange conversionTimeRange() const;

  std::optional<std::string> convertedFileType() const { return convertedFileType_.get(); }
  void setConvertedFileType(std::optional<std::string> value) { convertedFileType_.set(std::move(value)); }
  // Copied on set.
  std::shared_ptr<AVCVideoConversionOptions> videoConversionOptions() const { return videoOptions_.get(); }
  void setVideoConversionOptions(const std::shared_ptr<AVCVideoConversionOptions>& value) {
    videoOptions_.set(value ? value->copy() : nullptr);
  }
  std::shared_ptr<AVCAudioConversionOptions> audioConversionOptions() const { return audioOptions_.get(); }
  void setAudioConversionOptions(const std::shared_ptr<AVCAudioConversionOptions>& value) {
    audioOptions_.set(value ? value->copy() : nullptr);
  }
  // Held; nullptr only for a record decoded from an archive without it.
  // Readers treat nullptr as an empty dictionary.
  std::shared_ptr<platform::Dictionary> otherConversionOptions() const { return otherOptions_.get(); }
  void setOtherConversionOptions(std::shared_ptr<platform::Dictionary> value) { otherOptions_.set(std::move(value)); }

  bool prepareForInternetStreaming = false;
  bool omitVideo = false;
  bool omitAudio = false;

 private:
  platform::AtomicProperty<std::optional<std::string>> convertedFileType_;
  platform::AtomicProperty<std::shared_ptr<AVCVideoConversionOptions>> videoOptions_;
  platform::AtomicProperty<std::shared_ptr<AVCAudioConversionOptions>> audioOptions_;
  platform::AtomicProperty<std::shared_ptr<platform::Dictionary>> otherOptions_;
};
