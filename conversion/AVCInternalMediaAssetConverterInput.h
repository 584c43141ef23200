// The inputs of an asset converter: the platform input (a movie read with
// the platform's asset and asset reader) and the pipeline input (a
// media-foundation asset with its asset pipeline: FFmpeg, or a camera-raw
// volume). Inputs and the output share a small base holding the weak
// reference back to their asset converter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/atomic_property.h"
#include "conversion/AVCMediaSource.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "media/assets_io/read/AVMAssetIOPipeline.h"

struct AVFormatContext;
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"

class AVCMediaAssetConverter2;

// A track of either framework: a platform track of the platform input or a
// media-foundation track of the pipeline input.
struct AVCInputTrack {
  platform::AssetTrackRef avTrack;
  std::shared_ptr<AVMAssetTrack> avmTrack;
};

class AVCInternalMediaAssetConverterExtremity {
 public:
  virtual ~AVCInternalMediaAssetConverterExtremity() = default;
  std::shared_ptr<AVCMediaAssetConverter2> mediaAssetConverter() const { return converter_.get().lock(); }
  void setMediaAssetConverter(const std::shared_ptr<AVCMediaAssetConverter2>& converter) { converter_.set(converter); }

 private:
  platform::AtomicProperty<std::weak_ptr<AVCMediaAssetConverter2>> converter_;
};

// Called once with nullptr or an error.
using AVCInputConfigurationCompletion = std::function<void(const std::shared_ptr<platform::Error>&)>;

class AVCInternalMediaAssetConverterInput : public AVCInternalMediaAssetConverterExtremity {
 public:
  AVCInternalMediaAssetConverterInput();

  virtual bool mediaFileHasDecodableAudioTracks(const platform::URL& url,
                                                const std::vector<AVCDecoderInputRef>& decoderInputs) const;
  virtual bool mediaFileAudioNeedsToBeConvertedToAUniversalFormat(
      const platform::URL& url, const std::vector<AVCDecoderInputRef>& decoderInputs) const;
  virtual bool canConvertMediaFileAudioToAUsableUniversalFormat(
      const platform::URL& url, const std::vector<AVCDecoderInputRef>& decoderInputs) const;
  // Plain audio files of the file's audio for the final audio; nullopt in the base.
  virtual std::optional<std::vector<platform::URL>> universialAudioURLsForMediaFile(const platform::URL& url,
                                                                                    const std::string& tempDirectory,
                                                                                    uint64_t bitsPerSample);
  // The same from an already opened FFmpeg input; nullopt in the base.
  static std::optional<std::vector<platform::URL>> universialAudioURLsForFormatContext(AVFormatContext* formatContext,
                                                                                       const std::string& tempDirectory,
                                                                                       uint64_t bitsPerSample);
  virtual void asynchronuslyConfigureInputTracks(const std::vector<AVCInputTrack>& tracks,
                                                 const platform::Dictionary& options,
                                                 AVCInputConfigurationCompletion completion);
  virtual void configureInputFromTracks(const std::vector<AVCInputTrack>& tracks,
                                        const std::shared_ptr<AVCMediaAssetConverter2>& converter);
  // mediaType is the platform's "vide", "soun", ...
  virtual std::vector<AVCInputTrack> tracksOfMediaType(const std::string& mediaType) const;
  virtual bool openAllReadMechanisms();
  virtual uint32_t videoPixelFormatOfFramesBeingFedToTheVideoOutput() const { return 0; }

  const std::shared_ptr<platform::DispatchQueue>& converterQueue() const noexcept { return converterQueue_; }

 private:
  std::shared_ptr<platform::DispatchQueue> converterQueue_;
};

// The platform input.
class AVCInternalAVMediaAssetConverterInput : public AVCInternalMediaAssetConverterInput {
 public:
  // nullptr when the asset or its reader cannot be made or the reader
  // reports an error; *error is left untouched.
  static std::shared_ptr<AVCInternalAVMediaAssetConverterInput> internalAVMediaAssetConverterForFileAtURL(
      const platform::URL& url, const std::shared_ptr<AVCMediaAssetConverter2>& mediaConverter,
      const std::optional<platform::Dictionary>& assetOptions, std::shared_ptr<platform::Error>* error = nullptr);
  static platform::FormatDescriptionRef videoFormatDescriptionForTrack(const platform::AssetTrackRef& track);
  // Presentation dimensions of the first format description, else the natural size.
  static platform::Size sizeDimensionsOfVideoTrack(const platform::AssetTrackRef& track);

  bool mediaFileHasDecodableAudioTracks(const platform::URL& url,
                                        const std::vector<AVCDecoderInputRef>& decoderInputs) const override;
  bool mediaFileAudioNeedsToBeConvertedToAUniversalFormat(
      const platform::URL& url, const std::vector<AVCDecoderInputRef>& decoderInputs) const override;
  bool canConvertMediaFileAudioToAUsableUniversalFormat(
      const platform::URL& url, const std::vector<AVCDecoderInputRef>& decoderInputs) const override;
  // One WAVE file ("addAudioOut/AudioOut.wav") made by the bundle's audio
  // converter tool; nullopt when the tool fails (an old file of that name
  // is removed first, so a failure never hands back another run's audio).
  std::optional<std::vector<platform::URL>> universialAudioURLsForMediaFile(const platform::URL& url,
                                                                            const std::string& tempDirectory,
                                                                            uint64_t bitsPerSample) override;
  void asynchronuslyConfigureInputTracks(const std::vector<AVCInputTrack>& tracks, const platform::Dictionary& options,
                                         AVCInputConfigurationCompletion completion) override;
  std::vector<AVCInputTrack> tracksOfMediaType(const std::string& mediaType) const override;
  bool openAllReadMechanisms() override;
  uint32_t videoPixelFormatOfFramesBeingFedToTheVideoOutput() const override;

  // 2vuy, yuvs, yuvf → 32-bit ARGB; v210, v216 → b64a; others unchanged.
  static uint32_t overlayCompliantPixelFormatForInputPixelFormat(uint32_t pixelFormat);
  platform::Dictionary videoReaderOptions() const;
  platform::Dictionary videoReaderOptionsForVideoTrack(const platform::AssetTrackRef& track) const;
  bool videoTrackInputNeedsToBeCleaned(const platform::AssetTrackRef& track) const;

  platform::AssetRef inputURLAsset() const { return asset_.get(); }
  platform::AssetReaderRef inputURLAssetReader() const { return reader_.get(); }
  std::optional<platform::Dictionary> assetOptions() const { return assetOptions_.get(); }

 private:
  uint32_t convertedPixelFormat() const;
  platform::AtomicProperty<platform::AssetRef> asset_;
  platform::AtomicProperty<platform::AssetReaderRef> reader_;
  platform::AtomicProperty<std::optional<platform::Dictionary>> assetOptions_;
};

// The pipeline input.
class AVCInternalNonAVMediaAssetConverterInput : public AVCInternalMediaAssetConverterInput {
 public:
  // nullptr without an asset.
  static std::shared_ptr<AVCInternalNonAVMediaAssetConverterInput> internalNonAVMediaAssetConverterForAVMAsset(
      const std::shared_ptr<AVMAsset>& asset, const std::shared_ptr<AVCMediaAssetConverter2>& converter,
      const std::shared_ptr<AVMAssetIOPipeline>& inputPipeline, const platform::URL& url);
  // 1, 2, 4 → "soun", "vide", "tmcd"; nullopt otherwise.
  static std::optional<std::string> avmMediaTypeToAVMediaType(uint64_t mediaType);

  bool mediaFileHasDecodableAudioTracks(const platform::URL& url,
                                        const std::vector<AVCDecoderInputRef>& decoderInputs) const override;
  bool mediaFileAudioNeedsToBeConvertedToAUniversalFormat(
      const platform::URL& url, const std::vector<AVCDecoderInputRef>& decoderInputs) const override;
  bool canConvertMediaFileAudioToAUsableUniversalFormat(
      const platform::URL& url, const std::vector<AVCDecoderInputRef>& decoderInputs) const override;
  // WAVE files in a new "Audio-<seconds>" folder; empty when none could be made.
  std::optional<std::vector<platform::URL>> universialAudioURLsForMediaFile(const platform::URL& url,
                                                                            const std::string& tempDirectory,
                                                                            uint64_t bitsPerSample) override;
  // One mono float WAVE file per audio channel of the opened input, in a new
  // "Audio-<seconds>" folder of the temporary directory (the bits per sample
  // are not used); empty when the extraction failed. The input stays the
  // caller's and is read before this returns.
  static std::optional<std::vector<platform::URL>> universialAudioURLsForFormatContext(AVFormatContext* formatContext,
                                                                                       const std::string& tempDirectory,
                                                                                       uint64_t bitsPerSample);
  // Configures nothing: the completion gets an empty error on the
  // converter queue, as from the base, so a caller waiting for it never
  // waits for ever.
  void asynchronuslyConfigureInputTracks(const std::vector<AVCInputTrack>& tracks, const platform::Dictionary& options,
                                         AVCInputConfigurationCompletion completion) override {
    AVCInternalMediaAssetConverterInput::asynchronuslyConfigureInputTracks(tracks, options, std::move(completion));
  }
  void configureInputFromTracks(const std::vector<AVCInputTrack>& tracks,
                                const std::shared_ptr<AVCMediaAssetConverter2>& converter) override;
  std::vector<AVCInputTrack> tracksOfMediaType(const std::string& mediaType) const override;
  bool openAllReadMechanisms() override { return false; }

  std::shared_ptr<AVMAsset> nonNativeMediaFileAsset() const { return asset_.get(); }
  std::shared_ptr<AVMAssetIOPipeline> inputPipeline() const { return pipeline_.get(); }
  std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> inputTrackPipelines() const { return trackPipelines_.get(); }
  platform::URL inputURL() const { return url_.get(); }

 private:
  platform::AtomicProperty<std::shared_ptr<AVMAsset>> asset_;
  platform::AtomicProperty<std::shared_ptr<AVMAssetIOPipeline>> pipeline_;
  platform::AtomicProperty<std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>>> trackPipelines_;
  platform::AtomicProperty<platform::URL> url_;
};

// Runs the bundle's audio converter tool (by absolute path, with an
// argument vector) from source to a WAVE destination of the given bits per
// sample. False when it cannot run or fails; the destination then holds no file.
bool AVCRunAudioConverterTool(const std::string& source, const std::string& destination, uint64_t bitsPerSample);
