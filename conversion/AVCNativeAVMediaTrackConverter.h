// Copies one track that the platform reader decodes into the output: audio
// samples unchanged; video frames through explicit resizing (deep formats
// only), optional scrubbing, Rec. 709 tagging, the colour look-up table, the
// overlays and frame-rate reduction, keeping the reader's presentation times.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "colour/CCFColorTransformer.h"
#include "conversion/AVCFrameRateConverter.h"
#include "conversion/AVCImageResampler.h"
#include "conversion/AVCMediaTrackConverter.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/media/asset_reader.h"

class AVCNativeAVMediaTrackConverter : public AVCMediaTrackConverter,
                                       public std::enable_shared_from_this<AVCNativeAVMediaTrackConverter> {
 public:
  AVCNativeAVMediaTrackConverter() = default;

  // A reader output for the track added to the reader, a writer input of the
  // track's media type added to the writer and, for video, a pixel adaptor
  // on that input. nullptr when the track, the reader output or the writer
  // input cannot be made.
  static std::shared_ptr<AVCNativeAVMediaTrackConverter> trackConverterForAVAssetTrack(
      const platform::AssetTrackRef& track, const platform::AssetReaderRef& reader,
      const std::optional<platform::Dictionary>& readerSettings, const platform::AssetWriterRef& writer,
      const std::optional<platform::Dictionary>& writerSettings,
      const std::shared_ptr<AVCMediaConverterDelegate>& delegate,
      const std::shared_ptr<AVCMediaConversionOptions>& options);
  static std::shared_ptr<AVCNativeAVMediaTrackConverter> trackConverterWithAssetReaderOutput(
      platform::AssetReaderTrackOutputRef output, platform::AssetWriterInputRef input);

  std::string mediaType() const;
  // The reader's asset has a video track (also for an audio converter).
  bool hasVideo() const override;
  // Runs on serializationQueue while the writer input asks for data; the
  // completion gets nullptr once every sample has been written, or the
  // reason the track could not be written completely.
  void convertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion) override;
  // A session of the desired (else decoded, else native) size whose output
  // is dropped; nothing in the conversion road uses it.
  void establishCompressionCallbackWithConversionOptions(const std::shared_ptr<AVCMediaConversionOptions>& options);

  // Every video frame is copied into a new image before it is processed.
  bool readerOutputNeedsScrubbed() const { return readerOutputNeedsScrubbed_; }
  void setReaderOutputNeedsScrubbed(bool scrubbed) { readerOutputNeedsScrubbed_ = scrubbed; }
  bool attemptedToConfigureColorTransformer = false;
  uint32_t pixelBufferPixelFormat = 0;

  platform::AssetReaderTrackOutputRef assetReaderOutput() const { return readerOutput_.get(); }
  void setAssetReaderOutput(platform::AssetReaderTrackOutputRef output) { readerOutput_.set(std::move(output)); }
  platform::AssetReaderRef reader() const { return reader_.get().lock(); }
  void setReader(const platform::AssetReaderRef& reader) { reader_.set(reader); }
  std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> videoTrackPixelAdaptor() const {
    return adaptor_.get();
  }
  void setVideoTrackPixelAdaptor(std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> adaptor) {
    adaptor_.set(std::move(adaptor));
  }
  std::shared_ptr<CCFColorTransformer> colorTransformer() const { return colorTransformer_.get(); }
  void setColorTransformer(std::shared_ptr<CCFColorTransformer> transformer) {
    colorTransformer_.set(std::move(transformer));
  }
  std::shared_ptr<AVCImageResampler> imageResampler() const { return imageResampler_.get(); }
  void setImageResampler(std::shared_ptr<AVCImageResampler> resampler) { imageResampler_.set(std::move(resampler)); }
  std::function<void(const AVMImageRef&)> attachYUVColorPrimariesBlock() const { return attachBlock_.get(); }
  void setAttachYUVColorPrimariesBlock(std::function<void(const AVMImageRef&)> block) {
    attachBlock_.set(std::move(block));
  }

 private:
  std::atomic<bool> readerOutputNeedsScrubbed_{false};
  struct Run;
  void dataRequest();
  void configureForFirstFrame(const platform::PixelBufferRef& buffer);
  void endRun(std::shared_ptr<platform::Error> error);

  platform::AtomicProperty<platform::AssetReaderTrackOutputRef> readerOutput_;
  platform::AtomicProperty<std::weak_ptr<platform::AssetReader>> reader_;
  platform::AtomicProperty<std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor>> adaptor_;
  platform::AtomicProperty<std::shared_ptr<CCFColorTransformer>> colorTransformer_;
  platform::AtomicProperty<std::shared_ptr<AVCImageResampler>> imageResampler_;
  platform::AtomicProperty<std::function<void(const AVMImageRef&)>> attachBlock_;
  std::once_flag nativeConfigToken_;
  std::shared_ptr<Run> run_;
};
