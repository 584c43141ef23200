// AVMImageResizeDetails: how a picture of one size is fitted into an output
// frame of another — the resize type, the part of the source kept when
// cropping, the size the picture is scaled to and where it sits in the
// frame. The geometry is computed once, when the details are made; they can
// be copied and archived.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/geometry.h"

// Resize types; any other value behaves as fill.
inline constexpr int64_t kAVMImageResizeTypeFill = 0;              // scaled to the frame, ratio not kept
inline constexpr int64_t kAVMImageResizeTypeFitWithBars = 1;       // halved until it fits, centred, black bars
inline constexpr int64_t kAVMImageResizeTypeFitWidthWithBars = 2;  // output width, halved height, centred
inline constexpr int64_t kAVMImageResizeTypeCrop = 3;              // area of the frame's size cut at the anchor
inline constexpr int64_t kAVMImageResizeTypeHalveToFit = 4;        // halved until it fits; the frame shrinks

// Crop anchor bits: horizontally the first of left, centre, right; vertically
// the first of top, centre, bottom; none of a group means left or top.
inline constexpr int64_t kAVMImageCropAnchorLeft = 1;
inline constexpr int64_t kAVMImageCropAnchorHorizontalCentre = 2;
inline constexpr int64_t kAVMImageCropAnchorRight = 4;
inline constexpr int64_t kAVMImageCropAnchorTop = 8;
inline constexpr int64_t kAVMImageCropAnchorVerticalCentre = 16;
inline constexpr int64_t kAVMImageCropAnchorBottom = 32;

class AVMImageResizeDetails : public platform::Archivable {
 public:
  AVMImageResizeDetails() = default;

  // Archive: every value as a signed 64-bit integer, doubles truncated.
  bool initWithCoder(platform::KeyedUnarchiver& coder);
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  std::vector<std::string> archiveClassNames() const override { return {"AVMImageResizeDetails", "NSObject"}; }
  static void registerArchiveClass();

  // Copies the seven properties; nothing is computed again.
  std::shared_ptr<AVMImageResizeDetails> copy() const;
  void configureAspectRatioPreservationDimensions();

  static std::shared_ptr<AVMImageResizeDetails> resizeDetailsWithOriginalImageDimensions(
      const platform::Size& originalDimensions, const platform::Size& outputDimensions, int64_t resizeType,
      int64_t cropAnchor);
  static std::shared_ptr<AVMImageResizeDetails> croppedResizeDetailsWithOriginalImageDimensions(
      const platform::Size& originalDimensions, const platform::Size& outputDimensions, int64_t cropAnchor);
  static std::shared_ptr<AVMImageResizeDetails> resizeDetailsWithOriginalDimensions(
      const platform::Size& originalDimensions, const platform::Size& outputDimensions, int64_t resizeType);
  // Types whose output has black bars around the picture (1 and 2).
  static bool resizeTypeNeedsBoundingBox(int64_t resizeType);

  platform::Size originalImageDimensions() const;
  void setOriginalImageDimensions(const platform::Size& value);
  platform::Rect originalImageBoundingBox() const;
  void setOriginalImageBoundingBox(const platform::Rect& value);
  platform::Size outputDimensions() const;
  void setOutputDimensions(const platform::Size& value);
  platform::Size preservedRatioDimensions() const;
  void setPreservedRatioDimensions(const platform::Size& value);
  platform::Point preservedImageOrigin() const;
  void setPreservedImageOrigin(const platform::Point& value);
  int64_t resizeType() const;
  void setResizeType(int64_t value);
  int64_t cropAnchor() const;
  void setCropAnchor(int64_t value);

 private:
  mutable std::mutex mutex_;
  int64_t resizeType_ = 0;
  int64_t cropAnchor_ = 0;
  platform::Size originalImageDimensions_;
  platform::Size outputDimensions_;
  platform::Size preservedRatioDimensions_;
  platform::Point preservedImageOrigin_;
  platform::Rect originalImageBoundingBox_;
};
