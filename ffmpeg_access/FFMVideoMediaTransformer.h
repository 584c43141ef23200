// FFMVideoMediaTransformer: the decoding transformer of video streams
// (pictures to images in a platform pixel format, optionally resized), and
// the fixed equivalences between FFmpeg pixel formats and the foundation's
// pixel-format codes that the decoding side uses (and format detection asks
// for), as its class operations.
//
// This table gives bgra the 32-bit ARGB code (the frame transformers' table
// in FFMBase gives it 'BGRA'): a bgra picture is brought into ARGB byte order
// by frameInEquivalentLayout before anything reads it as that code.
#pragma once

#include "colour/CCFColorTransformer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "ffmpeg_access/FFMMediaTransformer.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "media/time_imaging/pixels/AVMPixelFormat.h"
#include "platform/foundation/value.h"
#include "platform/graphics/image.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/pixel_buffer.h"

class FFMImageTransformer;

class FFMVideoMediaTransformer : public FFMMediaTransformer {
 public:
  FFMVideoMediaTransformer();
  ~FFMVideoMediaTransformer() override;

  // --- Decoding ---------------------------------------------------------------
  // nullptr without a stream, a converter or its conversion method. Resize
  // options that change both dimensions make the transformer scale (the
  // output size is then the requested one).
  static std::shared_ptr<FFMVideoMediaTransformer> transformerForStream(
      const AVStream* stream, const std::shared_ptr<AVMPixelConverter>& pixelConverter,
      const std::shared_ptr<AVMImageResizeDetails>& resizeOptions = nullptr);
  // From the stream's foundation equivalent to the platform format of the
  // wanted FFmpeg output format (the playable one when restricted).
  static std::shared_ptr<FFMVideoMediaTransformer> transformerForStream(
      const AVStream* stream, AVPixelFormat outputPixelFormat, bool useGPUAcceleration = true,
      bool restrictToPlayableOutput = true, const std::shared_ptr<AVMImageResizeDetails>& resizeOptions = nullptr);
  // Output yuyv422, which both tables turn into '2vuy'.
  static std::shared_ptr<FFMVideoMediaTransformer> transformerForStream(const AVStream* stream);

  // Whether a picture lasts at most about half a frame of the stream's rate.
  bool frameIsTrulyInterlaced(const AVFrame* frame) const;
  AVMImageRef convertedAVMImageFromAVFrame(const AVFrame* frame);
  AVMImageRef resizedAndConvertedAVMImageFromAVFrame(const AVFrame* frame,
                                                     const std::shared_ptr<AVMImageResizeDetails>& resizedOptions,
                                                     int resizeAlgorithmFlags);
  AVMImageRef croppedAndConvertedAVMImageFromAVFrame(const AVFrame* frame,
                                                     const std::shared_ptr<AVMImageResizeDetails>& resizeOptions);
  // One video frame, or nullopt ("No video frame had").
  std::optional<AVMMediaFrameList> transformedMediaFramesFromDecodedAVFrame(const AVFrame* frame,
                                                                            AVMTimeRange range) override;

  std::shared_ptr<AVMPixelConverter> pixelConverter() const { return pixelConverter_; }
  const AVStream* videoStream() const { return videoStream_; }
  uint64_t outputImageBufferWidth() const { return outputImageBufferWidth_; }
  uint64_t outputImageBufferHeight() const { return outputImageBufferHeight_; }
  uint32_t cvCompliantOutputFormat() const { return cvCompliantOutputFormat_; }
  std::shared_ptr<AVMImageResizeDetails> resizeOptions() const { return resizeOptions_; }
  bool mustScale() const { return mustScale_; }
  AVMImageRef cachedBlackImage() const { return cachedBlackImage_; }
  // Applied to every output image; none by default.
  std::shared_ptr<CCFColorTransformer> colorTransformer() const { return colorTransformer_; }
  void setColorTransformer(std::shared_ptr<CCFColorTransformer> transformer) {
    colorTransformer_ = std::move(transformer);
  }

  // --- Pixel-format equivalences ------------------------------------------------
  // Foundation code of the same layout, 0 for none.
  static AVMPixelFormat avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  // The platform-compatible code pictures of the format are converted into;
  // 0 for none.
  static AVMPixelFormat coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  // The same, restricted to what the platform plays back.
  static AVMPixelFormat coreVideoCompliantPlayableConversionPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  // FFmpeg formats to convert into (for playback); NONE for none.
  static AVPixelFormat coreVideoConvertableFFmpegPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  static AVPixelFormat coreVideoConvertableAndPlayableFFmpegPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  static AVPixelFormat outputFFmpegPixelFormatInputFFmpegPixelFormat(AVPixelFormat pixelFormat);
  static bool inputFFmpegPixelFormatCanBeHandled(AVPixelFormat pixelFormat);
  // Foundation code → stored FFmpeg pixel-format number: 'r55p' → rgb555le.
  static std::map<AVMPixelFormat, int64_t> ffmpegPixelFormatAVMPixelFormatEquivalenceRegistry();
  // The encoder registry's entries that have a codec number and pixel
  // formats.
  static platform::Dictionary videoEncoderRegistryWithValidOutputPixelConversionMethods();
  // A new 32-bit ARGB buffer of the picture; nullptr when it cannot be made.
  static platform::PixelBufferRef cvPixelBufferRefFromNSImage(const platform::ImageRef& image);
  // No details: always nullopt.
  static std::optional<platform::Dictionary> pixelDetailsForCVPixelFormat(uint32_t pixelFormatType);

  // The picture of the frame in the byte layout of its foundation
  // equivalent, where that layout differs from the frame's (bgra → ARGB);
  // nullptr when the frame's own bytes already are that layout, or when the
  // conversion fails.
  static platform::ffmpeg::FramePtr frameInEquivalentLayout(const AVFrame* frame);

 protected:
  bool isVideoTransformer() const override { return true; }

 private:
  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  const AVStream* videoStream_ = nullptr;
  uint64_t outputImageBufferWidth_ = 0;
  uint64_t outputImageBufferHeight_ = 0;
  uint32_t cvCompliantOutputFormat_ = 0;
  std::shared_ptr<AVMImageResizeDetails> resizeOptions_;
  bool mustScale_ = false;
  AVMImageRef cachedBlackImage_;
  // Scales and converts resized pictures; made on the first one and kept.
  std::shared_ptr<FFMImageTransformer> resizingTransformer_;
  std::shared_ptr<CCFColorTransformer> colorTransformer_;

  AVMImageRef convertedImage(const AVFrame* frame) const;
  void correctColours(const AVMImageRef& image) const;
};
