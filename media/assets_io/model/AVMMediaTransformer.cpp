/*
 * Builds video transformers from a pair of essences and runs platform buffers through them. The
 * factory compares the two essences and equips the transformer with a pixel converter and, when
 * the sizes differ, an image resampler. For each buffer the transformer then resizes, converts,
 * and wraps the resulting picture in a new media buffer with the source's timing. The base classes
 * only hold the essences and give nullptr for a buffer. Getters and setters lock, so the parts can
 * be replaced from another thread, while the transform itself runs outside the locks.
 */
#include "media/assets_io/model/AVMMediaTransformer.h"

#include <algorithm>

#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMPixelConverterImage.h"

namespace {

// Pixel formats are held in 64 bits but four-character codes take 32. Going through the unsigned
// type makes the result depend on the bits alone: a sign-extended -1 gives 0xFFFFFFFF, and
// 0x100000002 gives 2.
uint32_t lowBits(int64_t pixelFormat) {
  return static_cast<uint32_t>(static_cast<uint64_t>(pixelFormat) & 0xFFFFFFFFu);
}

}  // namespace

std::shared_ptr<AVMMediaBuffer> AVMMediaTransformer::transformedBuffer(const std::shared_ptr<AVMMediaBuffer>&) {
  return nullptr;
}

std::shared_ptr<AVMMediaEssence> AVMMediaTransformer::inputEssence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The returned pointer is a copy taken under the lock, so the essence stays alive for the caller
  // even if a setter replaces it right after.
  return inputEssence_;
}
void AVMMediaTransformer::setInputEssence(std::shared_ptr<AVMMediaEssence> essence) {
  std::lock_guard<std::mutex> lock(mutex_);
  inputEssence_ = std::move(essence);
}
std::shared_ptr<AVMMediaEssence> AVMMediaTransformer::transformedEssence() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transformedEssence_;
}
void AVMMediaTransformer::setTransformedEssence(std::shared_ptr<AVMMediaEssence> essence) {
  std::lock_guard<std::mutex> lock(mutex_);
  transformedEssence_ = std::move(essence);
}

bool AVMMediaTransformer::transformationNeededWhenGoingFromEssence(const std::shared_ptr<AVMMediaEssence>& from,
                                                                   const std::shared_ptr<AVMMediaEssence>& to) {
  // Two missing essences need no transformation; one missing essence against a present one does.
  if (!from || !to) return from != to;
  const auto* fromVideo = dynamic_cast<const AVMVideoMediaEssence*>(from.get());
  const auto* toVideo = dynamic_cast<const AVMVideoMediaEssence*>(to.get());
  if (fromVideo && toVideo) {
    if (fromVideo->pixelFormat() != toVideo->pixelFormat()) return true;
    const platform::Size a = fromVideo->dimensions();
    const platform::Size b = toVideo->dimensions();
    // Sizes count only when both are valid. With equal pixel formats, an essence whose size is not
    // yet known therefore asks for no transformation.
    if (AVMMediaFormat::frameDimensionsAreValid(a) && AVMMediaFormat::frameDimensionsAreValid(b)) {
      return !AVMMediaFormat::dimensionsAreEqual(a, b);
    }
    return false;
  }
  // Also reached when just one of the two is a video essence; the format IDs then decide alone.
  return from->formatId() != to->formatId();
}

std::shared_ptr<AVMMediaTransformer> AVMMediaTransformer::videoMediaFrameTransformerWithInputDimensions(
    const platform::Size&, const platform::Size&, uint32_t, uint32_t) {
  return nullptr;
}

std::shared_ptr<AVMMediaBuffer> AVMFoundationMediaTransformer::transformedBuffer(
    const std::shared_ptr<AVMMediaBuffer>&) {
  return nullptr;
}

std::shared_ptr<AVMPixelConverter> AVMFoundationVideoMediaFrameTransformer::pixelConverter() const {
  // This is the class's own mutex, apart from the private one in the base that guards the
  // essences.
  std::lock_guard<std::mutex> lock(mutex_);
  return pixelConverter_;
}
void AVMFoundationVideoMediaFrameTransformer::setPixelConverter(std::shared_ptr<AVMPixelConverter> converter) {
  std::lock_guard<std::mutex> lock(mutex_);
  pixelConverter_ = std::move(converter);
}
std::shared_ptr<AVMImageResampler> AVMFoundationVideoMediaFrameTransformer::imageResampler() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return imageResampler_;
}
void AVMFoundationVideoMediaFrameTransformer::setImageResampler(std::shared_ptr<AVMImageResampler> resampler) {
  std::lock_guard<std::mutex> lock(mutex_);
  imageResampler_ = std::move(resampler);
}

bool AVMFoundationVideoMediaFrameTransformer::transformationNeededWhenGoingFromDimensions(const platform::Size& from,
                                                                                          const platform::Size& to) {
  // Compares the sizes exactly and, unlike the essence check, does not ask whether they are valid.
  return from.width != to.width || from.height != to.height;
}

std::shared_ptr<AVMFoundationVideoMediaFrameTransformer>
AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
    const std::shared_ptr<AVMMediaEssence>& inputEssence, const std::shared_ptr<AVMMediaEssence>& outputEssence,
    const std::shared_ptr<AVMMediaBuffer>& sampleMediaBuffer, const platform::Dictionary& options) {
  // Works on a copy, so the caller's options stay as they were. Without a sample buffer, an entry
  // already under the key is left in place.
  platform::Dictionary withSample = options;
  if (sampleMediaBuffer) withSample.set(kAVMSampleMediaBufferKey, platform::Value(sampleMediaBuffer));
  return videoTransformerWithInputEssence(inputEssence, outputEssence, withSample);
}

std::shared_ptr<AVMFoundationVideoMediaFrameTransformer>
AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
    const std::shared_ptr<AVMMediaEssence>& inputEssence, const std::shared_ptr<AVMMediaEssence>& outputEssence,
    const platform::Dictionary& options) {
  const auto* input = dynamic_cast<const AVMVideoMediaEssence*>(inputEssence.get());
  const auto* output = dynamic_cast<const AVMVideoMediaEssence*>(outputEssence.get());
  // A null essence also ends here, since a dynamic_cast of a null pointer gives null.
  if (!input || !output) return nullptr;

  platform::PixelBufferRef samplePixelBuffer;
  // The sample is optional. If it is absent, or carries no sample buffer or no image,
  // samplePixelBuffer stays null and the resampler is set up from the input essence instead.
  if (auto sample = options.objectForKeyAs<AVMFoundationMediaBuffer>(kAVMSampleMediaBufferKey)) {
    if (platform::SampleBufferRef sampleBuffer = sample->sampleBuffer())
      samplePixelBuffer = sampleBuffer->imageBuffer();
  }
  const AVMPixelFormat inputCode =
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(lowBits(input->pixelFormat()));
  const AVMPixelFormat outputCode =
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(lowBits(output->pixelFormat()));
  const platform::Size inputDimensions = input->dimensions();
  const platform::Size outputDimensions = output->dimensions();
  const bool sameDimensions = AVMMediaFormat::dimensionsAreEqual(inputDimensions, outputDimensions);

  // The class is named explicitly because the static template cannot know which class it is called
  // through; without it a plain AVMMediaTransformer would be made.
  auto transformer =
      mediaTransformerWithInputEssence<AVMFoundationVideoMediaFrameTransformer>(inputEssence, outputEssence);
  if (!transformer) return nullptr;
  // Made even for equal or unknown formats; it may then have no function.
  transformer->setPixelConverter(AVMPixelConverter::pixelConverterWithInputPixelFormat(inputCode, outputCode, true));

  // With equal sizes no resampler is set, which also changes the failure result: transformedBuffer
  // then answers nullptr instead of handing back the source.
  if (!sameDimensions) {
    const int64_t resizeType = options.integerForKey(kAVMImageResizeTypeKey, kAVMDefaultImageResizeType);
    const int64_t cropAnchor = options.integerForKey(kAVMImageCropAnchorKey, kAVMDefaultImageCropAnchor);
    // Only the crop type uses the anchor; any other resize type is passed on as given and the
    // anchor is ignored.
    std::shared_ptr<AVMImageResizeDetails> details =
        resizeType == kAVMImageResizeTypeCrop
            ? AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(inputDimensions, outputDimensions,
                                                                                     cropAnchor)
            : AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(inputDimensions, outputDimensions, resizeType);
    // A sample picture takes precedence, so the resampler is set up from a real buffer; otherwise
    // the essence's size and the low 32 bits of its pixel format describe the input.
    std::shared_ptr<AVMImageResampler> resampler =
        samplePixelBuffer
            ? AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(samplePixelBuffer, details)
            : AVMImageResampler::imageResamplerForImagesWithDimensions(inputDimensions, lowBits(input->pixelFormat()),
                                                                       details);
    transformer->setImageResampler(std::move(resampler));
  }
  return transformer;
}

std::shared_ptr<AVMMediaBuffer> AVMFoundationVideoMediaFrameTransformer::transformedMediaBufferFromSourceBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer) {
  if (!std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer)) return nullptr;
  // A virtual call, so a subclass that overrides transformedBuffer is used from here too.
  return transformedBuffer(buffer);
}

std::shared_ptr<AVMMediaBuffer> AVMFoundationVideoMediaFrameTransformer::transformedBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer) {
  auto source = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  if (!source) return nullptr;
  const platform::SampleBufferRef sampleBuffer = source->sampleBuffer();
  const platform::PixelBufferRef sourcePixels = sampleBuffer ? sampleBuffer->imageBuffer() : nullptr;
  // Both parts are taken once into local pointers, so a setter called during the transform can
  // neither swap nor free them midway.
  const std::shared_ptr<AVMImageResampler> resampler = imageResampler();
  const std::shared_ptr<AVMPixelConverter> converter = pixelConverter();

  // 1. Resize first, in the input pixel format.
  AVMImageRef current;
  // Without source pixels nothing is resized, and the steps below find nothing to convert or wrap
  // either.
  if (resampler && sourcePixels) current = resampler->resampledImageFromPixelBuffer(sourcePixels);

  // 2. Convert the resized picture, or the source when nothing was resized.
  bool convertedHere = false;
  // A converter without a function is passed over, so a resized picture goes on in its input
  // format. If nothing was resized either, no picture is left to wrap.
  if (converter && converter->conversionMethod()) {
    platform::PixelBufferRef pixels = current ? current->pixelBuffer() : sourcePixels;
    AVMImageRef converted;
    // The plane addresses are read and used only between this lock and the matching unlock below;
    // if locking fails, nothing is converted.
    if (pixels && pixels->lockBaseAddress(platform::kPixelBufferLockReadOnly) == platform::kPixelBufferSuccess) {
      std::vector<const void*> planes;
      std::vector<uint64_t> lineSizes;
      if (pixels->isPlanar()) {
        for (size_t i = 0; i < pixels->planeCount(); ++i) {
          planes.push_back(pixels->baseAddressOfPlane(i));
          // A plane without an address gets line size 0 as a placeholder, keeping both lists the
          // same length; the check below then rejects the buffer.
          lineSizes.push_back(pixels->baseAddressOfPlane(i) ? pixels->bytesPerRowOfPlane(i) : 0);
        }
      } else {
        planes.push_back(pixels->baseAddress());
        lineSizes.push_back(pixels->bytesPerRow());
      }
      // A layout whose planes the converter's input needs but the buffer
      // lacks is not converted (the function would read missing planes).
      const uint64_t needed = AVMPixelConverter::numberOfDataPlanesInPixelFormat(converter->inputPixelFormat());
      // At least one plane is required even if the format reports none, because all_of is true for
      // an empty list. For example, a format needing 3 planes refuses a buffer with 2.
      const bool planesPresent =
          planes.size() >= std::max<uint64_t>(needed, 1) &&
          std::all_of(planes.begin(), planes.end(), [](const void* plane) { return plane != nullptr; });
      // The buffer's actual format must match the converter's input too, since enough planes alone
      // do not prove that the bytes are laid out as expected.
      if (planesPresent && pixels->pixelFormatType() == AVMPixelFormatDefinition(converter->inputPixelFormat())) {
        // 0 counts as no platform layout. The order of the conditions matters: the pooled
        // conversion is tried only once the layouts agree, and if it fails the general path below
        // still gets its turn.
        const uint32_t platformLayout =
            AVMPixelConverter::coreVideoPixelFormatForPixelFormat(converter->outputPixelFormat());
        platform::PixelBufferRef pooled;
        // The converter's own pooled buffers where they are of the platform
        // layout: no fresh picture memory for every frame.
        if (platformLayout != 0 && platformLayout == converter->avCompliantPixelCode() &&
            converter->convertDataHeldInPlanes(
                planes, lineSizes,
                {static_cast<double>(int32_t(pixels->width())), static_cast<double>(int32_t(pixels->height()))},
                &pooled)) {
          converted = AVMImage::imageWithPixelBuffer(pooled);
        } else {
          converted = AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(
              *converter, planes, lineSizes,
              {static_cast<double>(pixels->width()), static_cast<double>(pixels->height())});
        }
      }
      // Reached whether or not a conversion took place, so each successful lock is matched by one
      // unlock.
      pixels->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
    }
    // Assigned even when the conversion failed: the resized picture is then dropped, so a buffer
    // still in the input format is never wrapped as the result.
    current = converted;
    convertedHere = converted != nullptr;
  }

  // 3. Wrap a copy that no other object shares, with the source's timing. A
  // picture the converter has just made is shared by no one: it goes as it is.
  if (current && current->pixelBuffer()) {
    // A freshly converted picture is used directly, and the test below then skips the copy. A
    // picture that was only resized leaves this null, so its contents are copied.
    platform::PixelBufferRef copy = convertedHere ? current->pixelBuffer() : nullptr;
    if (copy || AVMImage::copyContentsOfPixelBuffer(current->pixelBuffer(), &copy)) {
      platform::SampleTimingInfo timing = platform::kSampleTimingInfoInvalid;
      // Only the first timing entry is taken, for the one picture being wrapped; without any entry
      // the timing stays marked invalid.
      if (sampleBuffer && !sampleBuffer->sampleTimingInfoArray().empty()) {
        timing = sampleBuffer->sampleTimingInfoArray().front();
      }
      // Must come before the return, which moves the pixel buffer away. If wrapping fails, control
      // falls through to step 4.
      platform::SampleBufferRef wrapped = AVMMediaFormat::sampleBufferFromPixelBuffer(copy, timing);
      if (wrapped) return AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(std::move(copy), wrapped);
    }
  }
  // 4. Nothing came out.
  return resampler ? buffer : nullptr;
}
