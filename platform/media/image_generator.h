// Pictures of a movie at given times (poster frames, thumbnails).
#pragma once

#include <memory>

#include "platform/foundation/error.h"
#include "platform/foundation/geometry.h"
#include "platform/media/asset.h"
#include "platform/media/media_records.h"

namespace platform {

class AssetImageGenerator {
 public:
  // nullptr for an asset without a decodable video track.
  static std::shared_ptr<AssetImageGenerator> assetImageGeneratorWithAsset(AssetRef asset);

  // Pictures larger than this are scaled down to fit, keeping their
  // aspect; a zero size means no limit.
  void setMaximumSize(Size size) noexcept { maximumSize_ = size; }
  Size maximumSize() const noexcept { return maximumSize_; }
  // Layout of the pictures made; 32-bit ARGB unless set.
  void setPixelFormatType(uint32_t type) noexcept { pixelFormat_ = type; }
  uint32_t pixelFormatType() const noexcept { return pixelFormat_; }

  // The picture shown at `requestedTime` (times past the end give the last
  // picture); *actualTime is its presentation time. nullptr with an error
  // when the movie cannot be decoded there.
  PixelBufferRef copyImageAtTime(MediaTime requestedTime, MediaTime* actualTime = nullptr,
                                 std::shared_ptr<Error>* error = nullptr);

 private:
  AssetRef asset_;
  AssetTrackRef track_;
  Size maximumSize_{0, 0};
  uint32_t pixelFormat_ = kPixelFormatType_32ARGB;
};

}  // namespace platform
