// Lanczos-3 resizing of single pictures.
#include <memory>
#include <mutex>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMLanczos.h"

namespace {

// The four sizes are the key, the taps their result: one block per output column and one per
// output row. Once made, a set is shared as const, so several resizes can read it at the same time
// without a lock.
struct Weights {
  uint64_t width, height, outputWidth, outputHeight;
  std::vector<AVMLanczosTaps> columns, rows;
};

// The weights of a geometry, computed once: pictures of one stream share
// their size, and the weights cost about as much as a small resize. The few
// geometries used last are kept.
std::shared_ptr<const Weights> WeightsFor(uint64_t width, uint64_t height, uint64_t outputWidth,
                                          uint64_t outputHeight) {
  // The mutex guards only the list. The sets in it never change, so a caller may go on using one
  // after the lock is released.
  static std::mutex mutex;
  static std::vector<std::shared_ptr<const Weights>> recent;
  constexpr size_t kKept = 4;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& w : recent) {
      // The pixel format is not part of the key, because the weights depend on sizes alone;
      // pictures of different formats share a set.
      if (w->width == width && w->height == height && w->outputWidth == outputWidth &&
          w->outputHeight == outputHeight) {
        return w;
      }
    }
  }
  // The lock is not held during this work, so a new geometry does not hold up callers whose set is
  // already kept. Two threads that miss the same geometry at once each make a set; both are equal,
  // and both enter the list. A ratio of 1920 / 1280 = 1.5 puts output column 2 on source column 3.
  auto made = std::make_shared<Weights>(Weights{
      width, height, outputWidth, outputHeight,
      AVMLanczosTapsForAxis(width, outputWidth, static_cast<double>(width) / static_cast<double>(outputWidth)),
      AVMLanczosTapsForAxis(height, outputHeight, static_cast<double>(height) / static_cast<double>(outputHeight))});
  std::lock_guard<std::mutex> lock(mutex);
  // The set added first leaves first; finding a set does not move it back. A resize still using
  // the removed set keeps it alive through its shared_ptr.
  if (recent.size() == kKept) recent.erase(recent.begin());
  recent.push_back(made);
  return made;
}

}  // namespace

// The switch in the resize relies on this list: a format added here without a case of its own
// would be read as big-endian words.
bool AVMImage::canResizeImagesWithPixelFormat(uint32_t pixelFormat) {
  return pixelFormat == kAVMImageFormat_32ARGB || pixelFormat == kAVMImageFormat_b64a ||
         pixelFormat == kAVMImageFormat_y416;
}

// Resizes the top left width × height pixels of the buffer, which may be smaller than the buffer
// itself. Each failure gives null, and the source is only read.
std::shared_ptr<AVMImage> AVMImage::lanczos3ResizedImageFromPixelBuffer(const platform::PixelBufferRef& buffer,
                                                                        const platform::Size& resizedDimensions,
                                                                        uint32_t pixelFormat, uint64_t width,
                                                                        uint64_t height) {
  if (!canResizeImagesWithPixelFormat(pixelFormat) || !buffer) return nullptr;
  // The given geometry must describe the buffer: a larger width or height, or
  // another format, would read outside its memory.
  if (buffer->pixelFormatType() != pixelFormat || buffer->isPlanar() || width == 0 || height == 0 ||
      width > buffer->width() || height > buffer->height()) {
    return nullptr;
  }
  // Sizes below one pixel would divide by zero.
  if (!(resizedDimensions.width >= 1) || !(resizedDimensions.height >= 1)) return nullptr;
  // Fractions are dropped, so 33.9 rows become 33, and the ratios are taken from these whole
  // numbers. NaN does not get here, because the negated comparisons above refuse it.
  const uint64_t outputWidth = static_cast<uint64_t>(resizedDimensions.width);
  const uint64_t outputHeight = static_cast<uint64_t>(resizedDimensions.height);
  auto output = imageWithWidth(outputWidth, outputHeight, pixelFormat);
  if (!output) return nullptr;

  const std::shared_ptr<const Weights> weights = WeightsFor(width, height, outputWidth, outputHeight);
  const std::vector<AVMLanczosTaps>& columns = weights->columns;
  const std::vector<AVMLanczosTaps>& rows = weights->rows;

  const platform::PixelBufferRef& out = output->pixelBuffer();
  if (out->lockBaseAddress(0) != platform::kPixelBufferSuccess) return nullptr;
  // The output is already locked at this point, so a failure here must unlock it before returning.
  if (buffer->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) {
    out->unlockBaseAddress(0);
    return nullptr;
  }
  const auto* source = static_cast<const uint8_t*>(buffer->baseAddress());
  auto* destination = static_cast<uint8_t*>(out->baseAddress());
  // A missing base address skips the resize but does not return at once, so that both unlocks
  // below still run.
  if (source && destination) {
    switch (pixelFormat) {
      case kAVMImageFormat_32ARGB:
        AVMLanczosResize<AVMLanczosBytes>(source, buffer->bytesPerRow(), height, destination, out->bytesPerRow(),
                                          columns, rows);
        break;
      case kAVMImageFormat_y416:
        AVMLanczosResize<AVMLanczosLittleEndianWords>(source, buffer->bytesPerRow(), height, destination,
                                                      out->bytesPerRow(), columns, rows);
        break;
      // Only b64a arrives here, since the format check at the top lets just three formats through.
      default:
        AVMLanczosResize<AVMLanczosBigEndianWords>(source, buffer->bytesPerRow(), height, destination,
                                                   out->bytesPerRow(), columns, rows);
        break;
    }
  }
  // Each unlock passes the same flag as its lock.
  buffer->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  out->unlockBaseAddress(0);
  return source && destination ? output : nullptr;
}

std::shared_ptr<AVMImage> AVMImage::lanczos3ResizedImageFromPixelBuffer(const platform::PixelBufferRef& buffer,
                                                                        const platform::Size& resizedDimensions) {
  // Checked here because the call below already reads the buffer's format and size for its
  // arguments.
  if (!buffer) return nullptr;
  return lanczos3ResizedImageFromPixelBuffer(buffer, resizedDimensions, buffer->pixelFormatType(), buffer->width(),
                                             buffer->height());
}

std::shared_ptr<AVMImage> AVMImage::lanczos3ResizedImageFromImage(const std::shared_ptr<AVMImage>& image,
                                                                  const platform::Size& resizedDimensions) {
  if (!image || !image->pixelBuffer()) return nullptr;
  // Format and size come from the image, not from its buffer. If they disagree, by another format
  // or a larger size, the checks of the called method give null.
  return lanczos3ResizedImageFromPixelBuffer(image->pixelBuffer(), resizedDimensions, image->pixelFormat(),
                                             static_cast<uint64_t>(image->dimensions().width),
                                             static_cast<uint64_t>(image->dimensions().height));
}
