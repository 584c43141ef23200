// Frame transformers: pictures moved between FFmpeg frames and the
// platform's pixel buffers, resized with FFmpeg's scaler (bicubic).
//
//   FFMVideoMediaFrameTransformer                 FFmpeg frame → FFmpeg frame
//   FFMVideoMediaFrameFromAVFrameTransformer      platform buffer → FFmpeg frame
//   FFMAVVideoFrameToFoundationMediaBufferTransformer
//                                                 FFmpeg frame → platform buffer
//   FFMFoundationMediaBufferToFoundationMediaBufferTransformer
//                                                 platform → FFmpeg → platform
//
// videoTransformerWithInputEssence picks the kind for a pair of essences.
// A transformer reuses one output frame and its pixel memory for every
// picture, so it is used from one thread (or serial queue) at a time, and a
// frame taken from resizeFrame() is valid until the next picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "ffmpeg_access/FFMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/model/AVMMediaTransformer.h"
#include "media/time_imaging/image/AVMPicturePlacement.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/value.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/pixel_buffer_pool.h"

struct SwsContext;

class FFMMediaFrameTransformer : public AVMMediaTransformer {};

class FFMVideoMediaFrameTransformer : public FFMMediaFrameTransformer, public AVMVideoTransformationProtocol {
 public:
  FFMVideoMediaFrameTransformer() = default;
  ~FFMVideoMediaFrameTransformer() override;

  // The transformer for a pair of essences, or nullptr (no transformation
  // needed, or a pair it does not handle). Option: kAVMImageResizeTypeKey,
  // how an FFmpeg picture is fitted to a smaller platform output (5 when
  // absent).
  static std::shared_ptr<FFMVideoMediaFrameTransformer> videoTransformerWithInputEssence(
      const std::shared_ptr<AVMMediaEssence>& inputEssence, const std::shared_ptr<AVMMediaEssence>& outputEssence,
      const platform::Dictionary& options);
  // A scaler from the input size and format to the output size and format;
  // nullptr for an unset format, an empty size or when FFmpeg makes no
  // scaling context.
  template <class T = FFMVideoMediaFrameTransformer>
  static std::shared_ptr<T> videoMediaFrameTransformerWithInputDimensions(const platform::Size& inputDimensions,
                                                                          const platform::Size& outputDimensions,
                                                                          AVPixelFormat inputPixelFormat,
                                                                          AVPixelFormat outputPixelFormat) {
    auto transformer = std::make_shared<T>();
    if (!transformer->buildScaler(inputDimensions, outputDimensions, inputPixelFormat, outputPixelFormat))
      return nullptr;
    return transformer;
  }
  // The same, placing the picture at its own aspect ratio: the placement's
  // part of the source is scaled into its rectangle of the output frame and
  // the rest of the frame is black.
  template <class T = FFMVideoMediaFrameTransformer>
  static std::shared_ptr<T> videoMediaFrameTransformerPlacingPicture(const platform::Size& inputDimensions,
                                                                     const platform::Size& outputDimensions,
                                                                     AVPixelFormat inputPixelFormat,
                                                                     AVPixelFormat outputPixelFormat,
                                                                     const AVMPicturePlacement& placement) {
    auto transformer = std::make_shared<T>();
    if (!transformer->buildScaler(inputDimensions, outputDimensions, inputPixelFormat, outputPixelFormat, &placement))
      return nullptr;
    return transformer;
  }
  static bool transformationNeededWhenGoingFromPixelFormat(AVPixelFormat from, AVPixelFormat to);
  static bool transformationNeededWhenGoingFromDimensions(const platform::Size& from, const platform::Size& to);

  // Frees the scaler, the output frame and its memory. Sent on destruction.
  virtual void tearDownTransformer();
  // Gives the frame the output format and size.
  void configureFrame(AVFrame* frame) const;
  // A new buffer owning a new frame and its own copy of the scaled picture
  // (with the source's properties); nullptr when the picture does not fit
  // the transformer.
  std::shared_ptr<FFMMediaBuffer> transformedFFMediaBufferFromFrame(const AVFrame* frame, AVRational timeBase);
  // nullptr in this class.
  virtual std::shared_ptr<AVMFoundationMediaBuffer> transformedFoundationMediaBufferFromFrame(const AVFrame* frame,
                                                                                              AVRational timeBase);
  // nullptr in this class.
  std::shared_ptr<AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer) override;
  virtual bool canUndertakePixelConversion() const;
  // Scales the source into the target (the target's planes laid over the
  // output memory). NO for a source of another size or format than the
  // scaler was made for.
  bool transformDataHeldInFrame(const AVFrame* source, AVFrame* placeInFrame);
  bool transformDataHeldInFrame(const AVFrame* source, AVFrame* placeInFrame, uint8_t* transformationBuffer,
                                SwsContext* resizeContext);

  // The range the scaler writes YUV pictures in (video range unless told).
  void setOutputColorRange(AVColorRange range);
  // The ranges the scaler reads and writes YUV pictures in: the samples are
  // converted between them.
  void setColorRanges(AVColorRange input, AVColorRange output);
  AVColorRange inputColorRange() const { return inputRange_; }
  AVColorRange outputColorRange() const { return outputRange_; }
  SwsContext* resizeContext() const { return resizeContext_.get(); }
  AVFrame* resizeFrame() const { return resizeFrame_; }
  uint8_t* resizeFrameBuffer() const { return resizeFrameBuffer_; }
  uint64_t bytesPerResizedFrame() const { return bytesPerResizedFrame_; }
  int64_t resizeWidth() const { return resizeWidth_; }
  int64_t resizeHeight() const { return resizeHeight_; }
  AVPixelFormat resizeFormat() const { return resizeFormat_; }
  int64_t inputWidth() const { return inputWidth_; }
  int64_t inputHeight() const { return inputHeight_; }
  AVPixelFormat inputFormat() const { return inputFormat_; }
  bool canProductFoundationVideoBuffers() const { return canProductFoundationVideoBuffers_; }

  // Makes the scaler, the output frame and its memory; false on failure.
  // With a placement the scaler works between its two rectangles.
  bool buildScaler(const platform::Size& inputDimensions, const platform::Size& outputDimensions,
                   AVPixelFormat inputPixelFormat, AVPixelFormat outputPixelFormat,
                   const AVMPicturePlacement* placement = nullptr);
  const std::optional<AVMPicturePlacement>& picturePlacement() const { return placement_; }

 protected:
  void setCanProductFoundationVideoBuffers(bool value) { canProductFoundationVideoBuffers_ = value; }
  // Marks the target as woven fields where the source is one and keeps its
  // rows, else as progressive.
  void passFieldsOn(const AVFrame& source, AVFrame& target) const;
  void setResizeValues(int64_t width, int64_t height, AVPixelFormat format);

 private:
  // Scales the source into the target planes (of the output size and
  // format), through the placement when there is one; of woven fields that
  // change rows, the one that comes first in time.
  bool scale(SwsContext* context, const AVFrame* source, uint8_t* const target[], const int targetLineSizes[]) const;
  bool scalesOneField(const AVFrame& source) const;

  std::optional<AVMPicturePlacement> placement_;
  platform::ffmpeg::SwsContextPtr resizeContext_;
  // The scaler of one field of woven pictures, made for the first one.
  mutable platform::ffmpeg::SwsContextPtr fieldContext_;
  // What the scaler works between: the rectangles' sizes and the ranges.
  int scaledWidth_ = 0, scaledHeight_ = 0, placedWidth_ = 0, placedHeight_ = 0;
  AVColorRange inputRange_ = AVCOL_RANGE_MPEG;
  AVColorRange outputRange_ = AVCOL_RANGE_MPEG;
  AVFrame* resizeFrame_ = nullptr;
  uint8_t* resizeFrameBuffer_ = nullptr;
  uint64_t bytesPerResizedFrame_ = 0;
  int64_t resizeWidth_ = 0;
  int64_t resizeHeight_ = 0;
  AVPixelFormat resizeFormat_ = AV_PIX_FMT_NONE;
  int64_t inputWidth_ = 0;
  int64_t inputHeight_ = 0;
  AVPixelFormat inputFormat_ = AV_PIX_FMT_NONE;
  bool canProductFoundationVideoBuffers_ = false;
};

// Brings platform pictures into FFmpeg frames: each picture goes into an
// intermediate frame of the FFmpeg layout that matches it (reordered or
// unpacked where the layouts differ), then through the scaler.
class FFMVideoMediaFrameFromAVFrameTransformer : public FFMVideoMediaFrameTransformer {
 public:
  FFMVideoMediaFrameFromAVFrameTransformer() = default;
  ~FFMVideoMediaFrameFromAVFrameTransformer() override;

  // nullptr for a platform format it cannot bring in: 32-bit ARGB, '2vuy',
  // 'yuvs', 'yuvf', '420v', '420f', 'BGRA', 'b48r' and 'y416' are known.
  static std::shared_ptr<FFMVideoMediaFrameFromAVFrameTransformer> videoMediaFrameTransformerWithInputDimensions(
      const platform::Size& inputDimensions, const platform::Size& outputDimensions,
      uint32_t avFoundationInputPixelFormat, AVPixelFormat ffOutputPixelFormat);

  // YES when the picture of the buffer's pixel buffer was scaled into the
  // target; NO without a pixel buffer or for a picture of another size or
  // format than the transformer was made for.
  bool transformDataHeldInFoundationMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, AVFrame* placeInFrame);
  // nullptr: this kind only fills frames.
  std::shared_ptr<AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer) override;
  void tearDownTransformer() override;

  AVMPixelConversionFunction pixelConversionMethod() const { return pixelConversionMethod_; }
  void setPixelConversionMethod(AVMPixelConversionFunction method) { pixelConversionMethod_ = method; }
  AVFrame* avToFFFrame() const { return avToFFFrame_; }
  uint8_t* avToFFFrameBuffer() const { return avToFFFrameBuffer_; }
  uint32_t platformInputPixelFormat() const { return platformInputPixelFormat_; }

 private:
  AVMPixelConversionFunction pixelConversionMethod_ = nullptr;
  AVFrame* avToFFFrame_ = nullptr;
  uint8_t* avToFFFrameBuffer_ = nullptr;
  uint32_t platformInputPixelFormat_ = 0;
};

// Turns FFmpeg pictures into platform media buffers with a pixel converter,
// after scaling them when the transformer resizes.
class FFMAVVideoFrameToFoundationMediaBufferTransformer : public FFMVideoMediaFrameTransformer {
 public:
  FFMAVVideoFrameToFoundationMediaBufferTransformer();

  // Presentation time = pts over tb.den, duration = tb.num over tb.den.
  // nullptr without a converter function or when the picture does not fit.
  std::shared_ptr<AVMFoundationMediaBuffer> transformedFoundationMediaBufferFromFrame(const AVFrame* frame, int64_t pts,
                                                                                      AVRational timeBase);
  // The frame's pts counted in the time base: presentation time
  // pts × tb.num over tb.den, duration one unit of the time base.
  std::shared_ptr<AVMFoundationMediaBuffer> transformedFoundationMediaBufferFromFrame(const AVFrame* frame,
                                                                                      AVRational timeBase) override;
  // For an FFmpeg media buffer: its frame, timed by the buffer.
  std::shared_ptr<AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer) override;
  bool canUndertakePixelConversion() const override;
  static bool transformationNeededWhenGoingFromDimensions(const platform::Size& from, const platform::Size& to);

  std::shared_ptr<AVMPixelConverter> pixelConverter() const { return pixelConverter_; }
  void setPixelConverter(std::shared_ptr<AVMPixelConverter> converter) { pixelConverter_ = std::move(converter); }

 private:
  // A buffer of the transformer's pool that no one holds, for a packed
  // layout; nullptr for planar ones, which are converted into an image.
  platform::PixelBufferRef pooledPixelBuffer(uint64_t width, uint64_t height, uint32_t pixelFormat);

  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  // The converted pictures are written straight into buffers of this pool.
  platform::PixelBufferPoolRef pool_;
};

// Platform buffer → FFmpeg frame → platform buffer, resizing and converting
// on the way.
class FFMFoundationMediaBufferToFoundationMediaBufferTransformer : public FFMVideoMediaFrameTransformer {
 public:
  FFMFoundationMediaBufferToFoundationMediaBufferTransformer() = default;

  // A new platform buffer of the output size and format; nullptr for other
  // buffers or when a step fails. A source without a valid duration takes
  // the first positive presentation time seen as its frame duration.
  std::shared_ptr<AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer) override;
  // Whether the second half has a conversion for the pictures.
  bool canUndertakePixelConversion() const override;

  std::shared_ptr<FFMVideoMediaFrameFromAVFrameTransformer> avToFFTransformer() const { return avToFFTransformer_; }
  std::shared_ptr<FFMAVVideoFrameToFoundationMediaBufferTransformer> ffToAVTransformer() const {
    return ffToAVTransformer_;
  }
  // Also takes the output size and format of the transformer.
  void setTransformers(std::shared_ptr<FFMVideoMediaFrameFromAVFrameTransformer> avToFF,
                       std::shared_ptr<FFMAVVideoFrameToFoundationMediaBufferTransformer> ffToAV);
  platform::MediaTime cachedFrameDuration() const { return cachedFrameDuration_; }

 private:
  std::shared_ptr<FFMVideoMediaFrameFromAVFrameTransformer> avToFFTransformer_;
  std::shared_ptr<FFMAVVideoFrameToFoundationMediaBufferTransformer> ffToAVTransformer_;
  platform::MediaTime cachedFrameDuration_ = platform::kMediaTimeInvalid;
};
