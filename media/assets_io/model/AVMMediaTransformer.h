// Media transformers turn the buffers of one stream description (the input
// essence) into buffers of another (the transformed essence).
// AVMFoundationVideoMediaFrameTransformer converts platform video buffers to
// the output pixel format with a pixel converter, resizing them first with an
// image resampler when the frame size changes.
#pragma once

#include <memory>
#include <mutex>

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaEssence.h"
#include "media/time_imaging/image/AVMImageResampler.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/foundation/value.h"

class AVMMediaTransformer {
 public:
  AVMMediaTransformer() = default;
  virtual ~AVMMediaTransformer() = default;
  AVMMediaTransformer(const AVMMediaTransformer&) = delete;
  AVMMediaTransformer& operator=(const AVMMediaTransformer&) = delete;

  // nullptr in the base; subclasses override.
  virtual std::shared_ptr<AVMMediaBuffer> transformedBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer);

  std::shared_ptr<AVMMediaEssence> inputEssence() const;
  void setInputEssence(std::shared_ptr<AVMMediaEssence> essence);
  std::shared_ptr<AVMMediaEssence> transformedEssence() const;
  void setTransformedEssence(std::shared_ptr<AVMMediaEssence> essence);

  // A new transformer of class T holding the two essences.
  template <class T = AVMMediaTransformer>
  static std::shared_ptr<T> mediaTransformerWithInputEssence(std::shared_ptr<AVMMediaEssence> inputEssence,
                                                             std::shared_ptr<AVMMediaEssence> outputEssence) {
    auto transformer = std::make_shared<T>();
    transformer->setInputEssence(std::move(inputEssence));
    transformer->setTransformedEssence(std::move(outputEssence));
    return transformer;
  }
  // Video essences: whenever the pixel formats differ, or both sizes are
  // valid and differ. Other essences: whenever the format IDs differ.
  static bool transformationNeededWhenGoingFromEssence(const std::shared_ptr<AVMMediaEssence>& from,
                                                       const std::shared_ptr<AVMMediaEssence>& to);
  // nullptr in the base.
  static std::shared_ptr<AVMMediaTransformer> videoMediaFrameTransformerWithInputDimensions(
      const platform::Size& inputDimensions, const platform::Size& outputDimensions, uint32_t inputPixelFormat,
      uint32_t outputPixelFormat);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AVMMediaEssence> inputEssence_;
  std::shared_ptr<AVMMediaEssence> transformedEssence_;
};

// The platform base: no state, transforms nothing.
class AVMFoundationMediaTransformer : public AVMMediaTransformer {
 public:
  std::shared_ptr<AVMMediaBuffer> transformedBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer) override;
};

// Adopted by every video frame transformer.
class AVMVideoTransformationProtocol {
 public:
  virtual ~AVMVideoTransformationProtocol() = default;
  virtual std::shared_ptr<AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer) = 0;
};

class AVMFoundationVideoMediaFrameTransformer : public AVMFoundationMediaTransformer,
                                                public AVMVideoTransformationProtocol {
 public:
  // The transformed buffer for a platform media buffer, nullptr for any other.
  std::shared_ptr<AVMMediaBuffer> transformedMediaBufferFromSourceBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer) override;
  // Resize, then convert: a new platform video buffer with the source's
  // timing; the source itself when a resampler is set but nothing came out;
  // nullptr otherwise.
  std::shared_ptr<AVMMediaBuffer> transformedBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer) override;

  std::shared_ptr<AVMPixelConverter> pixelConverter() const;
  void setPixelConverter(std::shared_ptr<AVMPixelConverter> converter);
  std::shared_ptr<AVMImageResampler> imageResampler() const;
  void setImageResampler(std::shared_ptr<AVMImageResampler> resampler);

  // Adds the sample buffer to a copy of the options under
  // "sampleMediaBufferKey".
  static std::shared_ptr<AVMFoundationVideoMediaFrameTransformer> videoTransformerWithInputEssence(
      const std::shared_ptr<AVMMediaEssence>& inputEssence, const std::shared_ptr<AVMMediaEssence>& outputEssence,
      const std::shared_ptr<AVMMediaBuffer>& sampleMediaBuffer, const platform::Dictionary& options);
  // Options: "sampleMediaBufferKey" (sizes the resampler), "imageResizeTypeKey"
  // (default 4), "imageCropAnchorKey" (default 2, resize type 3 only). The
  // essences must be video essences; nullptr otherwise.
  static std::shared_ptr<AVMFoundationVideoMediaFrameTransformer> videoTransformerWithInputEssence(
      const std::shared_ptr<AVMMediaEssence>& inputEssence, const std::shared_ptr<AVMMediaEssence>& outputEssence,
      const platform::Dictionary& options);
  static bool transformationNeededWhenGoingFromDimensions(const platform::Size& from, const platform::Size& to);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  std::shared_ptr<AVMImageResampler> imageResampler_;
};
