// AVMImageResampler: resizes a stream of video frames of one size and one
// pixel format with Lanczos-3, the weights of every output column and row
// computed once when the resampler is made. Places the picture on a black
// frame for the resize types with bars, cuts the crop area for the crop
// type, and copies instead of enlarging.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "media/time_imaging/image/AVMLanczos.h"

// Resamplers of the system (this one, and those of the conversion engine and
// the FFmpeg layer) answer one operation.
class AVMImageResampling {
 public:
  virtual ~AVMImageResampling() = default;
  virtual AVMImageRef resampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer) = 0;
};

class AVMImageResampler : public AVMImageResampling {
 public:
  // The format's accumulate step (weight, sample, accumulator) and store step
  // (accumulator, weight sum → sample); kept for subclasses, not used by the
  // resize itself.
  using LanczosCalculationBlock = std::function<void(double weight, uint32_t sample, double& accumulator)>;
  using OutputFillBlock = std::function<uint32_t(double accumulator, double weightSum)>;

  AVMImageResampler() = default;
  ~AVMImageResampler() override = default;

  void buildCachedLanczosMaps();
  AVMImageRef resampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer) override;
  AVMImageRef lanczos3ResampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer);

  static std::shared_ptr<AVMImageResampler> imageResamplerForImagesRepresentedBySamplePixelBuffer(
      const platform::PixelBufferRef& sample, const std::shared_ptr<AVMImageResizeDetails>& resizeOptions);
  static std::shared_ptr<AVMImageResampler> imageResamplerForImagesWithDimensions(
      const platform::Size& dimensions, uint32_t pixelFormat,
      const std::shared_ptr<AVMImageResizeDetails>& resizeOptions);
  static std::shared_ptr<AVMImageResampler> imageResamplerForImagesRepresentedBySamplePixelBuffer(
      const platform::PixelBufferRef& sample, const platform::Size& newDimensions);
  static std::shared_ptr<AVMImageResampler> imageResamplerForImagesWithWidth(int64_t width, int64_t height,
                                                                             uint32_t pixelFormat,
                                                                             const platform::Size& finalDimensions,
                                                                             const platform::Size& preservedDimensions);
  static bool canResizeImagesWithPixelFormat(uint32_t pixelFormat) {
    return AVMImage::canResizeImagesWithPixelFormat(pixelFormat);
  }

  // Weight tables: one block of taps per output column and per output row.
  const std::vector<AVMLanczosTaps>& premultipliedHorizontalLanczosTerms() const { return horizontal_; }
  const std::vector<AVMLanczosTaps>& premultipliedVerticalLanczosTerms() const { return vertical_; }
  const LanczosCalculationBlock& lanczosCalculationBlock() const { return lanczosCalculationBlock_; }
  void setLanczosCalculationBlock(LanczosCalculationBlock block) { lanczosCalculationBlock_ = std::move(block); }
  const OutputFillBlock& outputFillBlock() const { return outputFillBlock_; }
  void setOutputFillBlock(OutputFillBlock block) { outputFillBlock_ = std::move(block); }
  const std::shared_ptr<AVMImageResizeDetails>& resizingOptions() const { return resizingOptions_; }
  void setResizingOptions(std::shared_ptr<AVMImageResizeDetails> options) { resizingOptions_ = std::move(options); }
  int32_t new_cols() const { return newCols_; }
  int32_t new_rows() const { return newRows_; }
  double col_ratio() const { return colRatio_; }
  double row_ratio() const { return rowRatio_; }
  uint64_t old_cols() const { return oldCols_; }
  uint64_t old_rows() const { return oldRows_; }
  uint32_t pixelFormat() const { return pixelFormat_; }
  double lanczos_size() const { return lanczosSize_; }
  int32_t lanczosWindowSize() const { return lanczosWindowSize_; }
  uint64_t scaledWidth() const { return scaledWidth_; }
  void setScaledWidth(uint64_t value) { scaledWidth_ = value; }
  uint64_t scaledHeight() const { return scaledHeight_; }
  void setScaledHeight(uint64_t value) { scaledHeight_ = value; }
  const AVMImageRef& cachedBlackImage() const { return cachedBlackImage_; }
  void setCachedBlackImage(AVMImageRef image) { cachedBlackImage_ = std::move(image); }
  bool scalingUp() const { return scalingUp_; }

 private:
  std::vector<AVMLanczosTaps> horizontal_;
  std::vector<AVMLanczosTaps> vertical_;
  LanczosCalculationBlock lanczosCalculationBlock_;
  OutputFillBlock outputFillBlock_;
  std::shared_ptr<AVMImageResizeDetails> resizingOptions_;
  int32_t newCols_ = 0;
  int32_t newRows_ = 0;
  double colRatio_ = 0;
  double rowRatio_ = 0;
  uint64_t oldCols_ = 0;
  uint64_t oldRows_ = 0;
  uint32_t pixelFormat_ = 0;
  double lanczosSize_ = 0;
  int32_t lanczosWindowSize_ = 0;
  uint64_t scaledWidth_ = INT64_MAX;
  uint64_t scaledHeight_ = INT64_MAX;
  AVMImageRef cachedBlackImage_;
  bool scalingUp_ = false;
};
