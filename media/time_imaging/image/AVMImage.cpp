/*
 * Holds one picture as a pixel buffer, along with the plane addresses, row sizes, format and
 * platform image that describe it. An image either wraps a buffer it is given, or gets memory of
 * its own through allocateOwnMemory() or a deep copy. That memory is shared with the buffer's
 * release callback, so the buffer stays valid after the image is gone. Plane sizes come from the
 * pixel converter and pass fitsPlane() before any allocation, while the questions about alpha,
 * colour model and bit depth are answered from the platform's format description. Pixel access
 * goes between lock and unlock, and a failed lock ends the operation. The blend map is separate:
 * one float per pixel, built from the alpha of a 32-bit ARGB image or taken from another image.
 */
#include "media/time_imaging/image/AVMImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "media/time_imaging/pixels/AVMPixelFormat.h"
#include "platform/foundation/log.h"
#include "platform/media/pixel_formats.h"

using platform::PixelBuffer;
using platform::PixelBufferPlane;
using platform::PixelBufferRef;

// Pixel memory of an own-memory image: malloc'd blocks freed when both the
// image and every holder of its buffer have let go.
struct AVMImage::PlaneMemory {
  // Shared by the image's memory_ and the callback captured in its buffer; the last of them to go
  // frees the blocks. A block added here must come from malloc and must not be freed anywhere
  // else.
  std::vector<void*> blocks;
  ~PlaneMemory() {
    for (void* block : blocks) std::free(block);
  }
};

namespace {

// What the platform's description of a pixel format says about it; nullptr
// for a layout the platform does not describe.
struct FormatDescription {
  uint32_t bitsPerBlock;
  uint32_t blockWidth;             // 0: not given
  uint32_t horizontalSubsampling;  // 0: not given
  bool containsAlpha;
  bool containsRGB;
  bool containsYCbCr;
};

std::optional<FormatDescription> describe(uint32_t pixelFormat) {
  const platform::PixelFormatDescriptor* layout = platform::PixelFormatDescriptorFor(pixelFormat);
  // A description with 0 bits per block counts as none, so callers that get a value can rely on a
  // non-zero block size.
  if (!layout || layout->description.bitsPerBlock == 0) return std::nullopt;
  return FormatDescription{.bitsPerBlock = layout->description.bitsPerBlock,
                           .blockWidth = layout->description.blockWidth,
                           .horizontalSubsampling = layout->description.horizontalSubsampling,
                           .containsAlpha = layout->alpha,
                           .containsRGB = layout->components == platform::PixelComponents::RGB,
                           .containsYCbCr = layout->components == platform::PixelComponents::YCbCr};
}

// Plane layout of a planar code as the pixel converter gives it; nullopt for
// planar codes without one.
struct PlanarLayout {
  std::vector<uint64_t> widths, heights, bytesPerRow;
};
// The callback writes to a local through a reference, so the converter has to call it before
// returning. If it is never called, or gives null or unequal lists, the result stays nullopt.
std::optional<PlanarLayout> planarLayout(AVMPixelFormat code, double width, double height) {
  std::optional<PlanarLayout> result;
  AVMPixelConverter::imageCreationDataForPlanarPixelFormat(
      code, AVMPixelDimensions{width, height},
      [&](const std::vector<int64_t>* widths, const std::vector<int64_t>* heights,
          const std::vector<int64_t>* bytesPerRow) {
        if (!widths || !heights || !bytesPerRow || widths->size() != heights->size() ||
            widths->size() != bytesPerRow->size()) {
          return;
        }
        PlanarLayout layout;
        for (size_t i = 0; i < widths->size(); ++i) {
          // Negative sizes are refused before the cast, which would turn -1 into a huge unsigned
          // number. The return leaves only the callback, and the partly filled layout is dropped.
          if ((*widths)[i] < 0 || (*heights)[i] < 0 || (*bytesPerRow)[i] < 0) return;
          layout.widths.push_back(static_cast<uint64_t>((*widths)[i]));
          layout.heights.push_back(static_cast<uint64_t>((*heights)[i]));
          layout.bytesPerRow.push_back(static_cast<uint64_t>((*bytesPerRow)[i]));
        }
        result = std::move(layout);
      });
  return result;
}

// Largest plane accepted: keeps a bad size from wrapping the multiplication.
constexpr uint64_t kMaximumPlaneBytes = uint64_t(1) << 34;

// Divides instead of multiplying, so the test itself cannot overflow. With 7680 bytes per row the
// limit is 17179869184 / 7680 = 2236962 rows. A zero row size or row count fails too, which also
// keeps the division valid.
bool fitsPlane(uint64_t bytesPerRow, uint64_t rows) {
  return bytesPerRow != 0 && rows != 0 && rows <= kMaximumPlaneBytes / bytesPerRow;
}

}  // namespace

AVMImage::AVMImage() = default;

AVMImage::~AVMImage() { destroyUnderlyingData(); }

// Can run more than once, as invalidateImage() calls it and the destructor calls it again; the
// second run finds everything empty. Own memory is freed here only if nobody else holds the buffer
// made over it. Size, format and plane count keep their old values, so they do not tell whether
// the image still has pixels.
void AVMImage::destroyUnderlyingData() {
  destoyed_ = true;
  wrappedImage_.reset();
  // The buffer reference goes in any case; a wrapper gives back the
  // reference it was handed, an own-memory image its own.
  pixelBuffer_.reset();
  dataPlanes_.clear();
  lineSizesOfDataPlanes_.clear();
  memory_.reset();
  blendMap_.clear();
  // clear() keeps the vector's capacity; this asks for the storage back as well, four bytes per
  // pixel.
  blendMap_.shrink_to_fit();
}

// Lets go of the pixels early, while others may still hold the image object.
void AVMImage::invalidateImage() {
  manuallyReleasePixelBuffer_ = true;
  destroyUnderlyingData();
}

// Answers an image in every case, never nullptr: when there is no buffer, or it cannot be locked
// or copied, the result has no pixel buffer, and that is what a caller has to test. Size and
// format are taken from the buffer, not from this image's own fields, and the blend map is not
// carried over.
std::shared_ptr<AVMImage> AVMImage::copy() const {
  auto result = std::make_shared<AVMImage>();
  result->underlyingBitsPerComponent_ = underlyingBitsPerComponent_;
  if (!pixelBuffer_) return result;
  if (pixelBuffer_->isPlanar()) {
    // Every plane is copied; the new buffer owns its planes.
    PixelBufferRef created;
    if (copyContentsOfPixelBuffer(pixelBuffer_, &created)) result->adoptOwnPixelBuffer(std::move(created));
    return result;
  }
  // A failed lock returns before anything is held, so there is nothing to unlock; from here on
  // every outcome passes the unlock at the end.
  if (pixelBuffer_->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) {
    platform::Log("Lock problem");
    return result;
  }
  const size_t width = pixelBuffer_->width();
  const size_t height = pixelBuffer_->height();
  const uint32_t format = pixelBuffer_->pixelFormatType();
  const size_t bytesPerRow = pixelBuffer_->bytesPerRow();
  const void* base = pixelBuffer_->baseAddress();
  if (base && fitsPlane(bytesPerRow, height)) {
    auto memory = std::make_shared<PlaneMemory>();
    void* block = std::malloc(bytesPerRow * height);
    if (block) {
      // Copies whole rows including their padding, so the copy keeps the source's row size and one
      // memcpy is enough.
      std::memcpy(block, base, bytesPerRow * height);
      memory->blocks.push_back(block);
      result->memory_ = memory;
      result->numberOfDataPlanes_ = 1;
      result->lineSizesOfDataPlanes_ = {bytesPerRow};
      result->dataPlanes_ = {block};
      // The buffer keeps the memory alive by itself: dropping the copy never
      // leaves the buffer pointing at freed memory, and no reference cycle
      // keeps the copy alive after its last user lets go.
      PixelBufferRef buffer = PixelBuffer::createWithBytes(width, height, format, block, bytesPerRow,
                                                           [memory](const std::vector<PixelBufferPlane>&) {});
      if (buffer) {
        result->pixelBuffer_ = buffer;
        result->dimensions_ = platform::SizeMake(static_cast<double>(width), static_cast<double>(height));
        result->bytesPerRow_ = bytesPerRow;
        result->pixelFormat_ = format;
        result->wrappedImage_ = platform::Image::withPixelBuffer(buffer);
        result->manuallyReleasePixelBuffer_ = true;
      }
    }
  }
  pixelBuffer_->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return result;
}

// Makes an independent buffer and writes it to the result only on success; on failure the caller's
// reference stays as it was. The new buffer's release callback frees the blocks, so no image has
// to outlive it.
bool AVMImage::copyContentsOfPixelBuffer(const PixelBufferRef& source, PixelBufferRef* result) {
  if (!source || !result) return false;
  if (source->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) return false;
  const size_t width = source->width();
  const size_t height = source->height();
  const uint32_t format = source->pixelFormatType();
  PixelBufferRef created;
  if (source->isPlanar()) {
    std::vector<PixelBufferPlane> planes;
    bool complete = true;
    for (size_t i = 0; i < source->planeCount(); ++i) {
      PixelBufferPlane plane;
      plane.bytesPerRow = source->bytesPerRowOfPlane(i);
      plane.width = source->widthOfPlane(i);
      plane.height = source->heightOfPlane(i);
      const void* from = source->baseAddressOfPlane(i);
      // A plane is refused before its memory is requested if it has no address or an unacceptable
      // size. It joins the list only after its allocation succeeded, so the cleanup below frees
      // exactly the blocks that exist.
      if (!from || !fitsPlane(plane.bytesPerRow, plane.height) ||
          !(plane.baseAddress = std::malloc(plane.bytesPerRow * plane.height))) {
        complete = false;
        break;
      }
      std::memcpy(plane.baseAddress, from, plane.bytesPerRow * plane.height);
      planes.push_back(plane);
    }
    if (complete) {
      created = PixelBuffer::createWithPlanarBytes(width, height, format, planes,
                                                   [](const std::vector<PixelBufferPlane>& released) {
                                                     for (const PixelBufferPlane& p : released)
                                                       std::free(p.baseAddress);
                                                   });
    }
    // Ownership passes to the buffer only when it is created. Until then the blocks belong to this
    // function, and this relies on a failed creation not calling the release callback, or they
    // would be freed twice.
    if (!created) {
      for (PixelBufferPlane& plane : planes) std::free(plane.baseAddress);
    }
  } else {
    const size_t bytesPerRow = source->bytesPerRow();
    const void* from = source->baseAddress();
    void* block = from && fitsPlane(bytesPerRow, height) ? std::malloc(bytesPerRow * height) : nullptr;
    if (block) {
      std::memcpy(block, from, bytesPerRow * height);
      created = PixelBuffer::createWithBytes(width, height, format, block, bytesPerRow,
                                             [](const std::vector<PixelBufferPlane>& released) {
                                               for (const PixelBufferPlane& p : released) std::free(p.baseAddress);
                                             });
      if (!created) std::free(block);
    }
  }
  source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  if (!created) return false;
  *result = std::move(created);
  return true;
}

// Replaces this image's pixels with a copy of the buffer's. The copy is complete before the image
// changes, so a failure leaves the image untouched. The blend map is not rebuilt and still belongs
// to the earlier pixels.
bool AVMImage::copyContentsOfPixelBuffer(const PixelBufferRef& buffer) {
  PixelBufferRef created;
  if (!copyContentsOfPixelBuffer(buffer, &created)) return false;
  adoptOwnPixelBuffer(std::move(created));
  return true;
}

// The image takes a buffer that owns its memory: its planes, row sizes,
// size, format and platform image all describe that buffer from now on, and
// memory the image held before goes (a buffer made over it keeps it alive for
// as long as someone holds that buffer).
void AVMImage::adoptOwnPixelBuffer(PixelBufferRef buffer) {
  memory_.reset();
  dataPlanes_.clear();
  lineSizesOfDataPlanes_.clear();
  if (buffer->isPlanar()) {
    for (size_t i = 0; i < buffer->planeCount(); ++i) {
      dataPlanes_.push_back(buffer->baseAddressOfPlane(i));
      lineSizesOfDataPlanes_.push_back(buffer->bytesPerRowOfPlane(i));
    }
  } else {
    dataPlanes_ = {buffer->baseAddress()};
    lineSizesOfDataPlanes_ = {buffer->bytesPerRow()};
  }
  numberOfDataPlanes_ = dataPlanes_.size();
  // A planar buffer has no single row size, so 0 is stored and readers have to use
  // lineSizesOfDataPlanes_.
  bytesPerRow_ = buffer->isPlanar() ? 0 : buffer->bytesPerRow();
  dimensions_ = platform::SizeMake(static_cast<double>(buffer->width()), static_cast<double>(buffer->height()));
  pixelFormat_ = buffer->pixelFormatType();
  wrappedImage_ = platform::Image::withPixelBuffer(buffer);
  manuallyReleasePixelBuffer_ = true;
  // Has to come last: the lines above still read the buffer, and the move empties it.
  pixelBuffer_ = std::move(buffer);
}

// Divides the bits of a block by the samples in it. RGB has 3 samples, or 4 with alpha: 32 / 4 =
// 8. For YCbCr, a block 6 pixels wide with chroma halved horizontally has 6 luma and 2 * 3 chroma
// samples, so 128 bits give 128 / 12 = 10, the integer division dropping the padding bits. Formats
// without a description, or of neither colour model, answer 8.
uint64_t AVMImage::bitsPerComponentForFormat(uint32_t pixelFormat) {
  const std::optional<FormatDescription> d = describe(pixelFormat);
  if (!d) return 8;
  if (d->containsRGB) return d->bitsPerBlock / (d->containsAlpha ? 4 : 3);
  if (d->containsYCbCr) {
    // A missing width or subsampling counts as 1, which also prevents a division by zero.
    const uint32_t blockWidth = d->blockWidth ? d->blockWidth : 1;
    const uint32_t subsampling = d->horizontalSubsampling ? d->horizontalSubsampling : 1;
    return d->bitsPerBlock / (blockWidth + (d->containsAlpha ? 1 : 0) + 2 * (blockWidth / subsampling));
  }
  return 8;
}

// The ARGB format whose blend map suits an output: 32 when the output's
// description gives at most 32 bits per block ("2vuy", "v410", "R10k"), else
// "b64a". A format without a description answers 32.
uint32_t AVMImage::argbBlendMapPixelTypeNeededForFinalOutputPixelFormatType(uint32_t pixelFormat) {
  const std::optional<FormatDescription> d = describe(pixelFormat);
  return (!d || d->bitsPerBlock <= 32) ? kAVMImageFormat_32ARGB : kAVMImageFormat_b64a;
}

bool AVMImage::pixelFormatSupportsAlpha(uint32_t pixelFormat) {
  const std::optional<FormatDescription> d = describe(pixelFormat);
  return d && d->containsAlpha;
}

// Answers false for a format without a description, as pixelFormatIsYUV() does, so "not RGB" must
// not be read as "YUV".
bool AVMImage::pixelFormatIsRGB(uint32_t pixelFormat) {
  const std::optional<FormatDescription> d = describe(pixelFormat);
  return d && d->containsRGB;
}

bool AVMImage::pixelFormatIsYUV(uint32_t pixelFormat) {
  const std::optional<FormatDescription> d = describe(pixelFormat);
  return d && d->containsYCbCr;
}

uint64_t AVMImage::bitsPerComponent() {
  // INT64_MAX marks a value not yet computed. The first call with a buffer computes and stores it;
  // without a buffer the mark itself is returned, and a later call can still compute it. copy()
  // hands the stored value on.
  if (underlyingBitsPerComponent_ == static_cast<uint64_t>(INT64_MAX) && pixelBuffer_) {
    const std::optional<FormatDescription> d = describe(pixelBuffer_->pixelFormatType());
    const uint32_t bitsPerBlock = d ? d->bitsPerBlock : 0;
    underlyingBitsPerComponent_ = bitsPerBlock / ((d && d->containsAlpha) ? 4 : 3);
  }
  return underlyingBitsPerComponent_;
}

// Turns the alpha of each pixel into a float from 0 to 1; an alpha byte of 128 becomes 128 / 255,
// about 0.502. It does nothing for other formats, so an earlier map then remains.
void AVMImage::buildBlendMap() {
  if (pixelFormat_ != kAVMImageFormat_32ARGB || !pixelBuffer_) return;
  // A failed lock is not a licence to read the memory: the map stays as it is.
  if (pixelBuffer_->lockBaseAddress(0) != platform::kPixelBufferSuccess) {
    platform::Log("Lock problem");
    return;
  }
  const size_t width = pixelBuffer_->width();
  const size_t height = pixelBuffer_->height();
  const size_t bytesPerRow = pixelBuffer_->bytesPerRow();
  const auto* base = static_cast<const uint8_t*>(pixelBuffer_->baseAddress());
  std::vector<float> map(width * height);
  if (base) {
    for (size_t y = 0; y < height; ++y) {
      const uint8_t* row = base + y * bytesPerRow;
      // Alpha is the first of a pixel's four bytes in ARGB. Source rows are bytesPerRow apart and
      // may be padded, while the map is packed at width floats per row; hence the two different
      // row steps.
      for (size_t x = 0; x < width; ++x) map[y * width + x] = static_cast<float>(row[x * 4] / 255.0);
    }
  }
  blendMap_ = std::move(map);
  pixelBuffer_->unlockBaseAddress(0);
}

// The old map goes first, so a null source or one without a map leaves this image with none.
void AVMImage::copyBlendMapFromImage(const std::shared_ptr<AVMImage>& other) {
  blendMap_.clear();
  if (!other) return;
  // The length follows the other image's dimensions, not this image's, so the map only matches
  // these pixels if both images have the same size.
  const size_t count = static_cast<size_t>(other->dimensions_.width) * static_cast<size_t>(other->dimensions_.height);
  // An image without a map hands over an empty map; a shorter map is padded
  // with 0 rather than read past its end.
  if (other->blendMap_.empty()) return;
  std::vector<float> map(count, 0.0f);
  std::copy_n(other->blendMap_.begin(), std::min(count, other->blendMap_.size()), map.begin());
  blendMap_ = std::move(map);
}

// Copies the bytes as one run from the start of the buffer, so the caller has to lay them out with
// the buffer's own row size, padding included. A null pointer is accepted only with a count of 0,
// and nothing is written when the count is larger than the buffer.
bool AVMImage::copyBytesIntoUnderlyingPixelBuffer(const void* bytes, uint64_t totalBytes) {
  if (!pixelBuffer_ || (!bytes && totalBytes > 0)) return false;
  if (pixelBuffer_->lockBaseAddress(0) != platform::kPixelBufferSuccess) return false;
  void* base = pixelBuffer_->baseAddress();
  // The count must fit the buffer's memory.
  const bool fits = totalBytes <= pixelBuffer_->dataSize();
  const bool copied = base && fits;
  if (copied && totalBytes > 0) std::memcpy(base, bytes, totalBytes);
  pixelBuffer_->unlockBaseAddress(0);
  return copied;
}

bool AVMImage::frameCanFitWithinBoundingBox(const platform::Rect& box, const platform::Rect& frame) {
  return platform::RectContainsRect(box, frame);
}

// Places the image's own size at the wished origin and tests that frame. In a box from 0 to 1920,
// an image 1280 wide at x = 700 reaches 1980 and does not fit.
bool AVMImage::imageCanFitWithinBoundingBox(const platform::Rect& box, const platform::Point& desiredOrigin) const {
  return platform::RectContainsRect(box, platform::Rect{desiredOrigin, dimensions_});
}

// Wraps the buffer without copying pixels, so changes made through either are seen by both. Size
// and format are taken as given and not compared with the buffer. The plane list and row sizes are
// not filled in, so code that needs them has to ask the buffer.
std::shared_ptr<AVMImage> AVMImage::imageWithPixelBuffer(PixelBufferRef buffer, const platform::Size& dimensions,
                                                         uint32_t cvPixelFormat) {
  auto image = std::make_shared<AVMImage>();
  image->dimensions_ = dimensions;
  image->pixelFormat_ = cvPixelFormat;
  image->wrappedImage_ = platform::Image::withPixelBuffer(buffer);
  image->pixelBuffer_ = std::move(buffer);
  image->manuallyReleasePixelBuffer_ = true;
  return image;
}

std::shared_ptr<AVMImage> AVMImage::imageWithPixelBuffer(PixelBufferRef buffer) {
  if (!buffer) return imageWithPixelBuffer(nullptr, {}, 0);
  const platform::Size size =
      platform::SizeMake(static_cast<double>(buffer->width()), static_cast<double>(buffer->height()));
  // Size and format are read before the move below, which leaves the local reference empty.
  const uint32_t format = buffer->pixelFormatType();
  return imageWithPixelBuffer(std::move(buffer), size, format);
}

// Sets only the platform image. Without a pixel buffer, buildBlendMap() returns at once,
// copyBytesIntoUnderlyingPixelBuffer() answers false and copy() gives an empty image.
std::shared_ptr<AVMImage> AVMImage::imageWithCIImage(platform::ImageRef image) {
  auto result = std::make_shared<AVMImage>();
  result->wrappedImage_ = std::move(image);
  return result;
}

// Gives a fresh image its memory, buffer and description in one go. It can fail after size, format
// and plane count have been set, so an image that got false must be dropped, as the factories
// below do.
bool AVMImage::allocateOwnMemory(uint64_t width, uint64_t height, uint32_t pixelFormat, bool singlePlaneOnly,
                                 const void* bytes) {
  const AVMPixelFormat code = AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(pixelFormat);
  // Code 0 means the converter does not know the format; an empty picture is refused with it.
  if (code == 0 || width == 0 || height == 0) return false;
  dimensions_ = platform::SizeMake(static_cast<double>(width), static_cast<double>(height));
  pixelFormat_ = pixelFormat;
  numberOfDataPlanes_ = AVMPixelConverter::numberOfDataPlanesInPixelFormat(code);
  auto memory = std::make_shared<PlaneMemory>();
  // The buffer holds the memory too, so that it stays valid for as long as
  // anyone holds the buffer.
  auto keepMemory = [memory](const std::vector<PixelBufferPlane>&) {};

  if (numberOfDataPlanes_ <= 1) {
    const uint64_t bytesPerRow = AVMPixelConverter::bytesPerImageRowForPixelFormat(code, width);
    if (!fitsPlane(bytesPerRow, height)) return false;
    void* block = std::malloc(bytesPerRow * height);
    if (!block) return false;
    // The source must hold bytesPerRow * height bytes in the converter's row size; the length
    // cannot be checked here. Without a source the pixels stay uninitialised, as malloc does not
    // clear them.
    if (bytes) std::memcpy(block, bytes, bytesPerRow * height);
    memory->blocks.push_back(block);
    memory_ = memory;
    dataPlanes_ = {block};
    bytesPerRow_ = bytesPerRow;
    lineSizesOfDataPlanes_ = {bytesPerRow};
    // The callback's body is empty on purpose: what it captured keeps the memory alive, and the
    // memory is freed when the last holder goes.
    pixelBuffer_ = PixelBuffer::createWithBytes(width, height, pixelFormat, block, bytesPerRow, keepMemory);
  } else {
    // Callers that pass options or one run of bytes set this flag; a single source pointer cannot
    // describe several planes.
    if (singlePlaneOnly) return false;
    std::optional<PlanarLayout> layout = planarLayout(code, static_cast<double>(width), static_cast<double>(height));
    // The loop below indexes the layout by the converter's plane count, so the two must agree or
    // it would read past the lists.
    if (!layout || layout->widths.size() != numberOfDataPlanes_) return false;
    std::vector<PixelBufferPlane> planes;
    for (size_t i = 0; i < numberOfDataPlanes_; ++i) {
      if (!fitsPlane(layout->bytesPerRow[i], layout->heights[i])) return false;
      void* block = std::malloc(layout->bytesPerRow[i] * layout->heights[i]);
      // Blocks already allocated for earlier planes are not lost: memory and keepMemory go out of
      // scope here, and PlaneMemory frees them.
      if (!block) return false;
      memory->blocks.push_back(block);
      planes.push_back({block, layout->bytesPerRow[i], layout->widths[i], layout->heights[i]});
    }
    memory_ = memory;
    dataPlanes_ = memory->blocks;
    lineSizesOfDataPlanes_ = layout->bytesPerRow;
    pixelBuffer_ = PixelBuffer::createWithPlanarBytes(width, height, pixelFormat, planes, keepMemory);
  }
  if (!pixelBuffer_) return false;
  manuallyReleasePixelBuffer_ = true;
  wrappedImage_ = platform::Image::withPixelBuffer(pixelBuffer_);
  return true;
}

// The only one of these factories that accepts planar formats. The pixels are uninitialised, so
// the caller has to fill them before showing the image.
std::shared_ptr<AVMImage> AVMImage::imageWithWidth(uint64_t width, uint64_t height, uint32_t pixelFormat) {
  auto image = std::make_shared<AVMImage>();
  return image->allocateOwnMemory(width, height, pixelFormat, false, nullptr) ? image : nullptr;
}

std::shared_ptr<AVMImage> AVMImage::imageWithWidth(uint64_t width, uint64_t height, uint32_t pixelFormat,
                                                   const platform::Dictionary& options) {
  // The stand-in's buffers take no creation attributes; the options are
  // accepted for the callers that pass them.
  (void)options;
  auto image = std::make_shared<AVMImage>();
  return image->allocateOwnMemory(width, height, pixelFormat, true, nullptr) ? image : nullptr;
}

// Copies the caller's bytes, so they may be freed after the call.
std::shared_ptr<AVMImage> AVMImage::imageWithWidth(uint64_t width, uint64_t height, uint32_t pixelFormat,
                                                   const void* bytes) {
  auto image = std::make_shared<AVMImage>();
  return image->allocateOwnMemory(width, height, pixelFormat, true, bytes) ? image : nullptr;
}

// Creates a buffer that owns its memory, without any image around it, and replaces the caller's
// reference only on success. When given, inputPlanes needs one entry per plane, each holding that
// plane's row size times its rows as the converter lays them out. A null entry leaves its plane
// uninitialised.
bool AVMImage::fillEssenceOfPixelBufferRef(PixelBufferRef* buffer, const void* const* inputPlanes, uint64_t width,
                                           uint64_t height, uint32_t pixelFormat) {
  if (!buffer || width == 0 || height == 0) return false;
  const AVMPixelFormat code = AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(pixelFormat);
  if (code == 0) return false;
  auto freeAll = [](const std::vector<PixelBufferPlane>& released) {
    for (const PixelBufferPlane& p : released) std::free(p.baseAddress);
  };
  if (AVMPixelConverter::numberOfDataPlanesInPixelFormat(code) < 2) {
    const uint64_t bytesPerRow = AVMPixelConverter::bytesPerImageRowForPixelFormat(code, width);
    if (!fitsPlane(bytesPerRow, height)) return false;
    void* block = std::malloc(bytesPerRow * height);
    if (!block) return false;
    if (inputPlanes && inputPlanes[0]) std::memcpy(block, inputPlanes[0], bytesPerRow * height);
    PixelBufferRef created = PixelBuffer::createWithBytes(width, height, pixelFormat, block, bytesPerRow, freeAll);
    // A buffer that was not created does not own the block, so it is freed here.
    if (!created) {
      std::free(block);
      return false;
    }
    *buffer = std::move(created);
    return true;
  }
  std::optional<PlanarLayout> layout = planarLayout(code, static_cast<double>(width), static_cast<double>(height));
  if (!layout) return false;
  std::vector<PixelBufferPlane> planes;
  bool complete = true;
  for (size_t i = 0; i < layout->widths.size(); ++i) {
    // Each plane holds its own rows: the chroma plane of 4:2:0 has half the
    // luma plane's height, and copying the image's height into it would read
    // past the caller's plane.
    const uint64_t rows = layout->heights[i];
    void* block = fitsPlane(layout->bytesPerRow[i], rows) ? std::malloc(layout->bytesPerRow[i] * rows) : nullptr;
    // The failed plane is not in the list yet; the earlier ones are, and the cleanup below frees
    // them.
    if (!block) {
      complete = false;
      break;
    }
    if (inputPlanes && inputPlanes[i]) std::memcpy(block, inputPlanes[i], layout->bytesPerRow[i] * rows);
    planes.push_back({block, layout->bytesPerRow[i], layout->widths[i], rows});
  }
  PixelBufferRef created =
      complete ? PixelBuffer::createWithPlanarBytes(width, height, pixelFormat, planes, freeAll) : nullptr;
  if (!created) {
    for (PixelBufferPlane& plane : planes) std::free(plane.baseAddress);
    return false;
  }
  *buffer = std::move(created);
  return true;
}

// Allocates without copying: the contents are undefined until the caller writes them.
bool AVMImage::fillEssenceOfPixelBufferRef(PixelBufferRef* buffer, uint64_t width, uint64_t height,
                                           uint32_t pixelFormat) {
  return fillEssenceOfPixelBufferRef(buffer, nullptr, width, height, pixelFormat);
}

// Works in two steps: it builds the bytes of one black group of four components, then repeats them
// along every row. The first switch admits only formats the second has a pattern for, so its
// default branch stands for "y416" alone. A new format needs an entry in both.
std::shared_ptr<AVMImage> AVMImage::blackImageWithDimensions(const platform::Size& dimensions, uint32_t pixelFormat) {
  switch (pixelFormat) {
    case kAVMImageFormat_32ARGB:
    case kAVMImageFormat_2vuy:
    case kAVMImageFormat_b64a:
    case kAVMImageFormat_v216:
    case kAVMImageFormat_y416:
      break;
    default:
      return nullptr;
  }
  // Written as a negation so that NaN is refused as well, since every comparison with NaN is
  // false. Sizes below 1 would be cut to 0 by the casts; a width of 1920.9 becomes 1920.
  if (!(dimensions.width >= 1) || !(dimensions.height >= 1)) return nullptr;
  const uint64_t width = static_cast<uint64_t>(dimensions.width);
  const uint64_t height = static_cast<uint64_t>(dimensions.height);
  auto image = imageWithWidth(width, height, pixelFormat);
  if (!image) return nullptr;
  const PixelBufferRef& buffer = image->pixelBuffer();
  if (buffer->lockBaseAddress(0) != platform::kPixelBufferSuccess) return nullptr;
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  // Black per pixel (4:2:2: per pair), components in memory order; luma of
  // black is 0. 16-bit components are little-endian words ("b64a"'s 0 and
  // 65535 read the same in either order).
  uint16_t pattern[4] = {0, 0, 0, 0};
  size_t componentBytes = 1;
  size_t pixelsPerGroup = 1;
  switch (pixelFormat) {
    case kAVMImageFormat_32ARGB:
      pattern[0] = 255;
      break;
    case kAVMImageFormat_2vuy:
      // Chroma 128 is the middle of the 8-bit range and means no colour; 0 would give a strong
      // tint. The order is chroma, luma, chroma, luma, so one group covers two pixels.
      pattern[0] = 128;
      pattern[2] = 128;
      pixelsPerGroup = 2;
      break;
    case kAVMImageFormat_b64a:
      pattern[0] = 65535;
      componentBytes = 2;
      break;
    case kAVMImageFormat_v216:
      pattern[0] = 32768;
      pattern[2] = 32768;
      pixelsPerGroup = 2;
      componentBytes = 2;
      break;
    default:
      // Opaque alpha comes first, then luma 0, then both chroma components at the middle of the
      // 16-bit range.
      pattern[0] = 65535;
      pattern[2] = 32768;
      pattern[3] = 32768;
      componentBytes = 2;
      break;
  }
  // Either 4 or 8 bytes, which is why the group array holds 8: "2vuy" takes 4 bytes for two
  // pixels, "v216" 8 bytes for two, and "b64a" 8 bytes for one.
  const size_t groupBytes = 4 * componentBytes;
  uint8_t group[8];
  for (size_t k = 0; k < 4; ++k) {
    if (componentBytes == 1) {
      group[k] = static_cast<uint8_t>(pattern[k]);
    } else {
      // Low byte first: 32768 is stored as 0 and then 128.
      group[2 * k] = static_cast<uint8_t>(pattern[k] & 0xFF);
      group[2 * k + 1] = static_cast<uint8_t>(pattern[k] >> 8);
    }
  }
  const uint64_t bytesPerRow = image->bytesPerRow();
  for (uint64_t row = 0; row < height; ++row) {
    // Each row starts from the buffer's row size, not from width times pixel size, as rows may be
    // padded.
    uint8_t* out = base + row * bytesPerRow;
    for (uint64_t g = 0; g < width / pixelsPerGroup; ++g) std::memcpy(out + g * groupBytes, group, groupBytes);
    // A 4:2:2 row of odd width ends in half a pair: its last pixel gets
    // black chroma and luma too, rather than being left as it was.
    if (pixelsPerGroup == 2 && (width & 1) != 0) {
      // At width 5 in "2vuy", two groups fill pixels 0 to 3 in bytes 0 to 7; this writes bytes 8
      // and 9, one chroma and one luma. Copying a whole group would write two bytes beyond the
      // last pixel.
      std::memcpy(out + (width / 2) * groupBytes, group, groupBytes / 2);
    }
  }
  buffer->unlockBaseAddress(0);
  return image;
}
