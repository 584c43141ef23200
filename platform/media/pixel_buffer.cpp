/*
 * Builds pixel buffers either over one zeroed block that the buffer owns or over memory supplied
 * by the caller, and answers questions about their planes. For owned memory, the format's plane
 * rules give unpadded sizes, which create() pads, places one after another in the block and turns
 * into base addresses. The destructor handles both kinds of ownership. Lock counts and attachments
 * change after construction and are guarded by one mutex; the geometry is set before a buffer is
 * handed out and is read without it.
 */
#include "platform/media/pixel_buffer.h"

#include <cstdlib>
#include <cstring>

#include "platform/media/pixel_formats.h"

namespace platform {
namespace {

constexpr size_t kRowAlignment = 16;
// Also the alignment given to aligned_alloc, so it has to remain a power of two.
constexpr size_t kPlaneAlignment = 64;

// Works for any non-zero multiple: 10 to a multiple of 16 is 25 / 16 * 16 = 16, and 16 itself
// stays 16.
size_t roundUp(size_t value, size_t multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

std::vector<PixelBufferPlane> PixelBuffer::planeLayoutForPixelFormat(uint32_t pixelFormatType, size_t width,
                                                                     size_t height) {
  std::vector<PixelBufferPlane> planes;
  const PixelFormatDescriptor* layout = PixelFormatDescriptorFor(pixelFormatType);
  if (layout == nullptr) return planes;
  for (size_t i = 0; i < layout->planeCount; ++i) {
    const PixelPlaneRule& p = layout->planes[i];
    // Partial groups count as whole ones, so an odd last pixel still has storage: width 5 in
    // groups of 2 pixels and 4 samples gives 3 units and 12 samples.
    const size_t units = (width + p.pixelsPerGroup - 1) / p.pixelsPerGroup;
    const size_t samples = units * p.samplesPerGroup;
    // Rounded up for the same reason: 5 rows with a divisor of 2 leave 3 rows in the plane.
    const size_t rows = (height + p.heightDivisor - 1) / p.heightDivisor;
    // The plane's width counts pixels of that plane (a Cb/Cr pair is one).
    const size_t planeWidth = p.pixelsPerGroup == 1 || p.widthCountsPixels ? width : units;
    // The base address stays null here, since this is geometry only; create() fills it in once the
    // block exists.
    planes.push_back({nullptr, samples * p.bytesPerSample, planeWidth, rows});
  }
  return planes;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(size_t width, size_t height, uint32_t pixelFormatType) {
  if (width == 0 || height == 0) return nullptr;
  std::vector<PixelBufferPlane> planes = planeLayoutForPixelFormat(pixelFormatType, width, height);
  if (planes.empty()) return nullptr;

  size_t total = 0;
  std::vector<size_t> offsets;
  for (PixelBufferPlane& plane : planes) {
    plane.bytesPerRow = roundUp(plane.bytesPerRow, kRowAlignment);
    // The running total is a multiple of 64 at this point, so the plane starts aligned. A 5 x 5
    // picture with planes of 5, 3 and 3 bytes per row and 5, 3 and 3 rows pads each row to 16
    // bytes: the planes start at 0, 128 and 192, and the block is 256 bytes.
    offsets.push_back(total);
    // Guard against sizes that overflow rather than allocating a short block.
    if (plane.height != 0 && plane.bytesPerRow > (SIZE_MAX / 2) / plane.height) return nullptr;
    total = roundUp(total + plane.bytesPerRow * plane.height, kPlaneAlignment);
  }
  // aligned_alloc expects a size that is a multiple of the alignment, hence the rounding.
  void* memory = std::aligned_alloc(kPlaneAlignment, roundUp(total, kPlaneAlignment));
  if (memory == nullptr) return nullptr;
  std::memset(memory, 0, total);

  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->pixelFormatType_ = pixelFormatType;
  // Interleaved layouts are one plane; planar ones have several.
  buffer->planar_ = planes.size() > 1;
  buffer->ownedMemory_ = memory;
  for (size_t i = 0; i < planes.size(); ++i) {
    planes[i].baseAddress = static_cast<uint8_t*>(memory) + offsets[i];
  }
  buffer->planes_ = std::move(planes);
  return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithBytes(size_t width, size_t height, uint32_t pixelFormatType,
                                                          void* base, size_t bytesPerRow, ReleaseCallback release) {
  if (base == nullptr || width == 0 || height == 0 || bytesPerRow == 0) return nullptr;
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->pixelFormatType_ = pixelFormatType;
  // The single plane is stored although planar_ stays false, so planeCount() reports 0 while the
  // per-plane getters still answer for index 0.
  buffer->planes_.push_back({base, bytesPerRow, width, height});
  buffer->release_ = std::move(release);
  return buffer;
}

std::shared_ptr<PixelBuffer> PixelBuffer::createWithPlanarBytes(size_t width, size_t height, uint32_t pixelFormatType,
                                                                std::vector<PixelBufferPlane> planes,
                                                                ReleaseCallback release) {
  if (width == 0 || height == 0 || planes.empty()) return nullptr;
  for (const PixelBufferPlane& plane : planes) {
    // One missing address refuses the whole buffer. The release callback is not called then, so
    // the memory remains the caller's to free.
    if (plane.baseAddress == nullptr) return nullptr;
  }
  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->pixelFormatType_ = pixelFormatType;
  // Set even for a single plane, unlike create(), which decides by the number of planes.
  buffer->planar_ = true;
  buffer->planes_ = std::move(planes);
  buffer->release_ = std::move(release);
  return buffer;
}

PixelBuffer::~PixelBuffer() {
  // Only one of these two steps has an effect: create() sets no callback, and buffers over caller
  // memory leave ownedMemory_ null, which free() ignores.
  if (release_) release_(planes_);
  std::free(ownedMemory_);
}

void* PixelBuffer::baseAddress() const { return planes_.empty() ? nullptr : planes_[0].baseAddress; }
size_t PixelBuffer::bytesPerRow() const { return planes_.empty() ? 0 : planes_[0].bytesPerRow; }

size_t PixelBuffer::dataSize() const {
  size_t total = 0;
  // Row padding is counted, but the gaps between aligned planes are not.
  for (const PixelBufferPlane& plane : planes_) total += plane.bytesPerRow * plane.height;
  return total;
}

void* PixelBuffer::baseAddressOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].baseAddress : nullptr;
}
size_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].bytesPerRow : 0;
}
size_t PixelBuffer::widthOfPlane(size_t plane) const { return plane < planes_.size() ? planes_[plane].width : 0; }
size_t PixelBuffer::heightOfPlane(size_t plane) const { return plane < planes_.size() ? planes_[plane].height : 0; }

// Locks are only counted: a call does not wait for other holders, and read-only and write locks
// can be held together. Flags without the read-only bit count as a write lock.
int PixelBuffer::lockBaseAddress(uint64_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (flags & kPixelBufferLockReadOnly) {
    ++readOnlyLocks_;
  } else {
    ++writeLocks_;
  }
  return kPixelBufferSuccess;
}

int PixelBuffer::unlockBaseAddress(uint64_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (flags & kPixelBufferLockReadOnly) {
    // With no lock of the requested kind the counts stay unchanged, and the error code depends on
    // whether the other kind is held.
    if (readOnlyLocks_ == 0) return writeLocks_ > 0 ? kPixelBufferErrorReadOnlyLocked : kPixelBufferErrorNotLocked;
    --readOnlyLocks_;
  } else {
    if (writeLocks_ == 0) return readOnlyLocks_ > 0 ? kPixelBufferErrorReadOnlyLocked : kPixelBufferErrorNotLocked;
    --writeLocks_;
  }
  return kPixelBufferSuccess;
}

bool PixelBuffer::isLocked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readOnlyLocks_ + writeLocks_ > 0;
}

bool PixelBuffer::isLockedReadOnly() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readOnlyLocks_ > 0 && writeLocks_ == 0;
}

void PixelBuffer::setAttachment(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  attachments_[key] = value;
}

std::string PixelBuffer::attachment(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = attachments_.find(key);
  return found == attachments_.end() ? std::string() : found->second;
}

void PixelBuffer::removeAttachment(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  attachments_.erase(key);
}

std::map<std::string, std::string> PixelBuffer::attachments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so a caller can loop over it while removing entries from the buffer.
  return attachments_;
}

}  // namespace platform
