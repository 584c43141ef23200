// What the cubic transformer's row interface knows about the buffer format
// it was configured for: sample depth, samples per row, the Y'CbCr formulas
// and the shifts between the sample depth and the shaper depth.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"
#include "platform/foundation/not_found.h"
#include "platform/foundation/value.h"

class CCFCubicColorAssistant {
 public:
  using ShiftBlock = std::function<void(int32_t* red, int32_t* green, int32_t* blue)>;

  platform::Dictionary yuvLookupTable() const;  // nothing reads or fills it
  int64_t configToken() const;
  AVMColorFormulaFunction yuvToRGBConversionMethod() const;
  void setYuvToRGBConversionMethod(AVMColorFormulaFunction method);
  AVMColorFormulaFunction rgbToYUVConversionMethod() const;
  void setRgbToYUVConversionMethod(AVMColorFormulaFunction method);
  ShiftBlock rgbToTableSpaceShiftBlock() const;
  void setRgbToTableSpaceShiftBlock(ShiftBlock block);
  ShiftBlock tableSpaceRGBToOriginalSpaceBlock() const;
  void setTableSpaceRGBToOriginalSpaceBlock(ShiftBlock block);
  uint64_t pixelFormat() const;
  void setPixelFormat(uint64_t format);
  uint64_t maximumValue() const;
  int64_t shiftAmount() const;
  int64_t trailingBits() const;
  uint64_t bytesPerRow() const;
  void setBytesPerRow(uint64_t bytes);
  uint64_t componentsPerRow() const;
  void setComponentsPerRow(uint64_t components);
  uint64_t sourceBitDepth() const;
  void setSourceBitDepth(uint64_t depth);

 private:
  mutable std::mutex mutex_;
  platform::Dictionary yuvLookupTable_;
  int64_t configToken_ = 0;
  AVMColorFormulaFunction yuvToRGBConversionMethod_ = nullptr;
  AVMColorFormulaFunction rgbToYUVConversionMethod_ = nullptr;
  ShiftBlock rgbToTableSpaceShiftBlock_;
  ShiftBlock tableSpaceRGBToOriginalSpaceBlock_;
  uint64_t pixelFormat_ = platform::kNSNotFound;
  uint64_t maximumValue_ = 0;
  int64_t shiftAmount_ = 0;
  int64_t trailingBits_ = 0;
  uint64_t bytesPerRow_ = platform::kNSNotFound;
  uint64_t componentsPerRow_ = platform::kNSNotFound;
  uint64_t sourceBitDepth_ = platform::kNSNotFound;
};
