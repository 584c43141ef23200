// A pixel buffer: one picture in one pixel layout, made of one plane
// (interleaved layouts) or several planes (planar layouts), each with its own
// base address, bytes per row, width and height.
//
// Pixel memory may only be touched between lockBaseAddress() and
// unlockBaseAddress(); a source is locked with kPixelBufferLockReadOnly.
// Buffers are shared through std::shared_ptr; memory the buffer allocated is
// freed with it, memory handed in by a caller is given back through the
// release callback when the last reference goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/four_char_code.h"
#include <vector>

namespace platform {

// The two layouts that the platform names by plain numbers.
inline constexpr uint32_t kPixelFormatType_24RGB = 24;   // bytes R, G, B
inline constexpr uint32_t kPixelFormatType_32ARGB = 32;  // bytes A, R, G, B

// Lock flags.
inline constexpr uint64_t kPixelBufferLockReadOnly = 1;

// Results of the lock calls (0 is success, like the platform's status codes).
inline constexpr int kPixelBufferSuccess = 0;
inline constexpr int kPixelBufferErrorNotLocked = -6660;
inline constexpr int kPixelBufferErrorReadOnlyLocked = -6661;

// Common attachment keys; values are text. Other keys may be added freely.
inline constexpr const char* kPixelBufferColorPrimariesKey = "ColorPrimaries";
inline constexpr const char* kPixelBufferTransferFunctionKey = "TransferFunction";
inline constexpr const char* kPixelBufferYCbCrMatrixKey = "YCbCrMatrix";
// An interlaced picture: its two fields woven into one picture, and which
// comes first in time (kFieldDetail_…). Absent on progressive pictures.
inline constexpr const char* kPixelBufferFieldDetailKey = "FieldDetail";
inline constexpr const char* kFieldDetail_TemporalTopFirst = "TemporalTopFirst";
inline constexpr const char* kFieldDetail_TemporalBottomFirst = "TemporalBottomFirst";

// Geometry of one plane.
struct PixelBufferPlane {
  void* baseAddress = nullptr;
  size_t bytesPerRow = 0;
  size_t width = 0;   // samples (pixels of that plane) per row
  size_t height = 0;  // rows
};

class PixelBuffer {
 public:
  // Called once with the buffer's planes when a buffer made over caller
  // memory goes away.
  using ReleaseCallback = std::function<void(const std::vector<PixelBufferPlane>& planes)>;

  // A buffer with its own zeroed memory in a layout this stand-in knows
  // (see planeLayoutForPixelFormat). nullptr for an unknown layout or a zero
  // width or height. Rows are padded to a multiple of 16 bytes and every
  // plane starts on a 64-byte boundary.
  static std::shared_ptr<PixelBuffer> create(size_t width, size_t height, uint32_t pixelFormatType);

  // A one-plane buffer over caller memory. nullptr when base is null, width or
  // height is 0, or bytesPerRow is 0.
  static std::shared_ptr<PixelBuffer> createWithBytes(size_t width, size_t height, uint32_t pixelFormatType, void* base,
                                                      size_t bytesPerRow, ReleaseCallback release = nullptr);

  // A planar buffer over caller memory; every plane needs a base address.
  static std::shared_ptr<PixelBuffer> createWithPlanarBytes(size_t width, size_t height, uint32_t pixelFormatType,
                                                            std::vector<PixelBufferPlane> planes,
                                                            ReleaseCallback release = nullptr);

  // Plane geometry of the layouts create() knows, for a picture of the given
  // size; empty for an unknown layout. Bytes per row are the unpadded sizes.
  static std::vector<PixelBufferPlane> planeLayoutForPixelFormat(uint32_t pixelFormatType, size_t width, size_t height);

  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  uint32_t pixelFormatType() const { return pixelFormatType_; }

  // Planar when the layout has more than one plane (or was made planar).
  bool isPlanar() const { return planar_; }
  size_t planeCount() const { return planar_ ? planes_.size() : 0; }

  // Whole-buffer view: plane 0's base address and bytes per row.
  void* baseAddress() const;
  size_t bytesPerRow() const;
  size_t dataSize() const;  // sum of bytesPerRow × height over all planes

  // Per plane; null / 0 for an index out of range.
  void* baseAddressOfPlane(size_t plane) const;
  size_t bytesPerRowOfPlane(size_t plane) const;
  size_t widthOfPlane(size_t plane) const;
  size_t heightOfPlane(size_t plane) const;

  // Base-address lock. Locks nest; a buffer locked read-only may be locked
  // read-only again. Unlock with the flags used to lock.
  int lockBaseAddress(uint64_t flags);
  int unlockBaseAddress(uint64_t flags);
  bool isLocked() const;
  bool isLockedReadOnly() const;

  // Attachments: small named values that travel with the picture (colour
  // primaries, transfer function, matrix, ...).
  void setAttachment(const std::string& key, const std::string& value);
  std::string attachment(const std::string& key) const;  // empty when absent
  void removeAttachment(const std::string& key);
  std::map<std::string, std::string> attachments() const;

 private:
  PixelBuffer() = default;

  size_t width_ = 0;
  size_t height_ = 0;
  uint32_t pixelFormatType_ = 0;
  bool planar_ = false;
  std::vector<PixelBufferPlane> planes_;
  void* ownedMemory_ = nullptr;
  ReleaseCallback release_;

  mutable std::mutex mutex_;
  int readOnlyLocks_ = 0;
  int writeLocks_ = 0;
  std::map<std::string, std::string> attachments_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

}  // namespace platform
