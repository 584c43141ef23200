/*
 * Adapts the cube lookup to pixel buffers handled row by row, and keeps the settings of the
 * current pixel format behind a mutex. Configuration comes first: it derives the samples per row,
 * the shifts and the Y'CbCr formulas from the format and installs the blocks that callers run. A
 * row operation then reads those settings once, brings each pixel to RGB at the shaper depth,
 * looks it up through interpolateRGBValues, shifts the result back and stores it in place. The
 * mutex guards one field at a time, so configuration must be complete before rows are processed.
 */
#include "colour/CCFCubicColorAssistant.h"

#include <algorithm>

#include "colour/CCFCubicColorTransformer.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/media/four_char_code.h"

platform::Dictionary CCFCubicColorAssistant::yuvLookupTable() const {
  std::lock_guard lock(mutex_);
  return yuvLookupTable_;
}

int64_t CCFCubicColorAssistant::configToken() const {
  std::lock_guard lock(mutex_);
  return configToken_;
}

// Null stands for a format without Y'CbCr samples; yuv4444Transformation leaves the rows alone
// when either formula is null.
AVMColorFormulaFunction CCFCubicColorAssistant::yuvToRGBConversionMethod() const {
  std::lock_guard lock(mutex_);
  return yuvToRGBConversionMethod_;
}

void CCFCubicColorAssistant::setYuvToRGBConversionMethod(AVMColorFormulaFunction value) {
  std::lock_guard lock(mutex_);
  yuvToRGBConversionMethod_ = value;
}

AVMColorFormulaFunction CCFCubicColorAssistant::rgbToYUVConversionMethod() const {
  std::lock_guard lock(mutex_);
  return rgbToYUVConversionMethod_;
}

void CCFCubicColorAssistant::setRgbToYUVConversionMethod(AVMColorFormulaFunction value) {
  std::lock_guard lock(mutex_);
  rgbToYUVConversionMethod_ = value;
}

// Returns a copy of the function, so the caller can run it after the lock is released, even while
// another thread replaces the stored one. An empty function means that no shift is needed, so test
// it before calling.
CCFCubicColorAssistant::ShiftBlock CCFCubicColorAssistant::rgbToTableSpaceShiftBlock() const {
  std::lock_guard lock(mutex_);
  return rgbToTableSpaceShiftBlock_;
}

void CCFCubicColorAssistant::setRgbToTableSpaceShiftBlock(ShiftBlock value) {
  std::lock_guard lock(mutex_);
  rgbToTableSpaceShiftBlock_ = std::move(value);
}

CCFCubicColorAssistant::ShiftBlock CCFCubicColorAssistant::tableSpaceRGBToOriginalSpaceBlock() const {
  std::lock_guard lock(mutex_);
  return tableSpaceRGBToOriginalSpaceBlock_;
}

void CCFCubicColorAssistant::setTableSpaceRGBToOriginalSpaceBlock(ShiftBlock value) {
  std::lock_guard lock(mutex_);
  tableSpaceRGBToOriginalSpaceBlock_ = std::move(value);
}

// Starts as kNSNotFound, which no 32-bit format code equals, so a caller comparing formats
// configures a new assistant on first use.
uint64_t CCFCubicColorAssistant::pixelFormat() const {
  std::lock_guard lock(mutex_);
  return pixelFormat_;
}

void CCFCubicColorAssistant::setPixelFormat(uint64_t value) {
  std::lock_guard lock(mutex_);
  pixelFormat_ = value;
}

uint64_t CCFCubicColorAssistant::maximumValue() const {
  std::lock_guard lock(mutex_);
  return maximumValue_;
}

int64_t CCFCubicColorAssistant::shiftAmount() const {
  std::lock_guard lock(mutex_);
  return shiftAmount_;
}

int64_t CCFCubicColorAssistant::trailingBits() const {
  std::lock_guard lock(mutex_);
  return trailingBits_;
}

uint64_t CCFCubicColorAssistant::bytesPerRow() const {
  std::lock_guard lock(mutex_);
  return bytesPerRow_;
}

void CCFCubicColorAssistant::setBytesPerRow(uint64_t value) {
  std::lock_guard lock(mutex_);
  bytesPerRow_ = value;
}

// Counts samples, not pixels: a row of 32 bytes holds 16 samples of 16 bits, which is four pixels
// of four channels.
uint64_t CCFCubicColorAssistant::componentsPerRow() const {
  std::lock_guard lock(mutex_);
  return componentsPerRow_;
}

void CCFCubicColorAssistant::setComponentsPerRow(uint64_t value) {
  std::lock_guard lock(mutex_);
  componentsPerRow_ = value;
}

uint64_t CCFCubicColorAssistant::sourceBitDepth() const {
  std::lock_guard lock(mutex_);
  return sourceBitDepth_;
}

void CCFCubicColorAssistant::setSourceBitDepth(uint64_t value) {
  std::lock_guard lock(mutex_);
  sourceBitDepth_ = value;
}

// --- the cubic transformer's row interface ---

namespace {

enum class RowOperation { None, ARGB, YUV4444, YUV422 };

// The sample depth sets both the width of a stored sample in bytes and the distance to the shaper
// depth; the operation picks the member function that walks the rows.
struct RowFormat {
  uint32_t pixelFormat;
  uint64_t sampleDepth;
  bool yuv;
  RowOperation operation;
};

constexpr RowFormat kRowFormats[] = {
    {platform::FourCharCode("v210"), 16, true, RowOperation::YUV422},
    {platform::FourCharCode("v216"), 16, true, RowOperation::YUV422},
    {platform::FourCharCode("y416"), 16, true, RowOperation::YUV4444},
    {platform::FourCharCode("2vuy"), 8, true, RowOperation::YUV422},
    {platform::FourCharCode("b64a"), 16, false, RowOperation::ARGB},
    {platform::kPixelFormatType_32ARGB, 8, false, RowOperation::ARGB},
};

// Any other format: 8-bit samples, no Y'CbCr, no row operation.
constexpr RowFormat RowFormatFor(uint32_t pixelFormat) {
  for (const RowFormat& format : kRowFormats) {
    if (format.pixelFormat == pixelFormat) return format;
  }
  return {pixelFormat, 8, false, RowOperation::None};
}

}  // namespace

// Run this after the transformation table and the shaper are in place, since it reads faceLength_
// and shaperDepth_, and again whenever the format or the row length changes. The transformer has
// to be owned by a shared_ptr by then: otherwise weak_from_this gives an empty pointer and both
// blocks do nothing.
void CCFCubicColorTransformer::configureAssistantWithPixelFormat(uint32_t pixelFormat, uint64_t /*imageWidth*/,
                                                                 uint64_t bytesPerRow) {
  auto helper = assistant();
  if (!helper) {
    helper = std::make_shared<CCFCubicColorAssistant>();
    setAssistant(helper);
  }
  helper->setPixelFormat(pixelFormat);
  helper->setBytesPerRow(bytesPerRow);
  // Also serves as the mark of a finished configuration: interpolateRGBValues passes colours
  // through unless this equals the square of the current face length, 1089 for 33 points. A table
  // of another size therefore needs a new configuration.
  squaredDimensions_ = static_cast<int64_t>(faceLength_ * faceLength_);

  const RowFormat format = RowFormatFor(pixelFormat);
  // Taken from the row length, not the image width, so padding at the end of a row counts as
  // samples too. For 16-bit samples 32 / (16 / 8) gives 16.
  helper->setComponentsPerRow(bytesPerRow / (format.sampleDepth / 8));
  helper->setSourceBitDepth(format.sampleDepth);

  // The blocks hold the transformer weakly: it owns them, and a strong hold
  // would keep it alive for ever.
  std::weak_ptr<CCFColorTransformer> weak = weak_from_this();
  auto rowOperation = &CCFCubicColorTransformer::yuv422Transformation;
  switch (format.operation) {
    case RowOperation::ARGB:
      rowOperation = &CCFCubicColorTransformer::argbTransformation;
      break;
    case RowOperation::YUV4444:
      rowOperation = &CCFCubicColorTransformer::yuv4444Transformation;
      break;
    case RowOperation::YUV422:
    case RowOperation::None:
      // A format without a row operation gets one that leaves its rows as
      // they are, never the operation of a format configured before.
      rowOperation = &CCFCubicColorTransformer::yuv422Transformation;
      break;
  }
  // The locked pointer keeps the transformer alive for the length of the call; once it is gone the
  // block returns without touching the rows. The cast down is valid because the weak pointer was
  // made from this very object.
  conversionMethodCallBlock_ = [weak, rowOperation](uint8_t* base, int32_t firstRow, int32_t endRow) {
    if (auto self = std::static_pointer_cast<CCFCubicColorTransformer>(weak.lock())) {
      ((*self).*rowOperation)(base, firstRow, endRow);
    }
  };

  const int64_t shaperDepth = static_cast<int64_t>(shaperDepth_);
  // Positive when the samples are shallower than the shaper. Shaper depth 10 gives 2 for 8-bit
  // samples and -6 for 16-bit ones.
  const int64_t m = shaperDepth - static_cast<int64_t>(format.sampleDepth);
  CCFCubicColorAssistant::ShiftBlock widen;
  CCFCubicColorAssistant::ShiftBlock narrow;
  if (m != 0) {
    const int64_t t = m > 0 ? m : -m;
    const int64_t u = shaperDepth - t;
    widen = [t, u](int32_t* r, int32_t* g, int32_t* b) {
      // With 8-bit samples t is 2 and u is 8: 255 becomes 1020 | 3 = 1023 and 128 becomes 512 | 2
      // = 514. Repeating the top bits makes full scale land on the shaper's full scale, which a
      // plain shift would miss by 3.
      for (int32_t* x : {r, g, b}) *x = CCFShiftLeft(*x, t) | CCFShiftRight(CCFShiftLeft(*x, t), u);
    };
    narrow = [t](int32_t* r, int32_t* g, int32_t* b) {
      for (int32_t* x : {r, g, b}) *x = CCFShiftRight(*x, t);
    };
  }
  // The direction into the table and the one out of it are opposites, so the two functions swap
  // places with the sign of m. At equal depths both are empty, which also clears the shifts of the
  // format configured before.
  helper->setRgbToTableSpaceShiftBlock(m > 0 ? widen : narrow);
  helper->setTableSpaceRGBToOriginalSpaceBlock(m > 0 ? narrow : widen);

  const auto depth = static_cast<int64_t>(format.sampleDepth);
  // Formats without Y'CbCr get null here, so the formulas of an earlier format do not linger.
  helper->setYuvToRGBConversionMethod(format.yuv ? AVMPixelConverter::yuvToRGBConversionMethodForBitDepth(depth)
                                                 : nullptr);
  helper->setRgbToYUVConversionMethod(format.yuv ? AVMPixelConverter::rgbToYUVConversionMethodForBitDepth(depth)
                                                 : nullptr);

  // Asks the assistant for its shifts on each call, so a copy of this block held by a caller
  // follows later configurations.
  interpolationBlock_ = [weak](const int32_t* input, int32_t* output, int32_t maximum) {
    if (auto self = std::static_pointer_cast<CCFCubicColorTransformer>(weak.lock())) {
      self->interpolateWithShifts(input, output, maximum);
    }
  };
}

// For single colours: two locked reads and two function copies per call. The row operations use
// the longer overload with shifts fetched beforehand. Without an assistant the input is copied as
// it is and the maximum is not applied.
void CCFCubicColorTransformer::interpolateWithShifts(const int32_t* input, int32_t* output, int32_t maximum) const {
  const auto helper = assistant();
  if (!helper) {
    std::copy(input, input + 3, output);
    return;
  }
  interpolateWithShifts(input, output, maximum, helper->rgbToTableSpaceShiftBlock(),
                        helper->tableSpaceRGBToOriginalSpaceBlock());
}

void CCFCubicColorTransformer::interpolateWithShifts(const int32_t* input, int32_t* output, int32_t maximum,
                                                     const CCFCubicColorAssistant::ShiftBlock& toTable,
                                                     const CCFCubicColorAssistant::ShiftBlock& toOriginal) const {
  // Works on a copy because the shift functions change their arguments in place and the input is
  // const.
  int32_t values[3] = {input[0], input[1], input[2]};
  if (toTable) toTable(&values[0], &values[1], &values[2]);
  int32_t results[3];
  interpolateRGBValues(values, results);
  if (toOriginal) toOriginal(&results[0], &results[1], &results[2]);
  // Only the upper end is limited. The row operations rely on this before they store: a result of
  // 256 would turn into 0 in an 8-bit sample.
  for (int k = 0; k < 3; ++k) {
    output[k] = std::min(results[k], maximum);
  }
}

namespace {

// Rows of one call, read once from the assistant.
struct RowGeometry {
  uint64_t bytesPerRow;
  uint64_t components;
  uint64_t depth;
  CCFCubicColorAssistant::ShiftBlock toTable;
  CCFCubicColorAssistant::ShiftBlock toOriginal;
};

// Takes five locks and copies two functions, which is why it runs once per row call and not once
// per pixel.
RowGeometry GeometryOf(const CCFCubicColorAssistant& helper) {
  return {helper.bytesPerRow(), helper.componentsPerRow(), helper.sourceBitDepth(), helper.rgbToTableSpaceShiftBlock(),
          helper.tableSpaceRGBToOriginalSpaceBlock()};
}

}  // namespace

// Corrects the rows from inRow up to but not including outRow in place. A negative first row
// counts as 0, but outRow is not checked against the image, so the caller must not pass more than
// its height. The first sample of each group, alpha, is neither read nor written.
void CCFCubicColorTransformer::argbTransformation(uint8_t* base, int32_t inRow, int32_t outRow) {
  const auto helper = assistant();
  if (base == nullptr || !helper) {
    return;
  }
  const RowGeometry rows = GeometryOf(*helper);
  // Only whole groups of A, R, G, B: a row length that is no multiple of
  // four samples never reads past the row.
  for (int32_t y = std::max(inRow, 0); y < outRow; ++y) {
    // The row number is widened before the multiplication so that the offset is computed in 64
    // bits.
    uint8_t* row = base + static_cast<uint64_t>(y) * rows.bytesPerRow;
    if (rows.depth == 16) {
      for (uint64_t group = 0; group + 4 <= rows.components; group += 4) {
        // The group counts samples, hence two bytes for each: group 4 starts at byte 8, the second
        // pixel.
        uint8_t* p = row + group * 2;
        // These samples are stored high byte first and are read and written through the big-endian
        // helpers, so the result does not depend on the processor's byte order.
        const int32_t input[3] = {avm_pixels::Load16BE(p + 2), avm_pixels::Load16BE(p + 4),
                                  avm_pixels::Load16BE(p + 6)};
        int32_t output[3];
        interpolateWithShifts(input, output, 65535, rows.toTable, rows.toOriginal);
        avm_pixels::Store16BE(p + 2, output[0]);
        avm_pixels::Store16BE(p + 4, output[1]);
        avm_pixels::Store16BE(p + 6, output[2]);
      }
    } else {
      for (uint64_t group = 0; group + 4 <= rows.components; group += 4) {
        uint8_t* p = row + group;
        const int32_t input[3] = {p[1], p[2], p[3]};
        int32_t output[3];
        interpolateWithShifts(input, output, 255, rows.toTable, rows.toOriginal);
        p[1] = static_cast<uint8_t>(output[0]);
        p[2] = static_cast<uint8_t>(output[1]);
        p[3] = static_cast<uint8_t>(output[2]);
      }
    }
  }
}

// Expects four 16-bit samples per pixel whatever the assistant's depth says; in kRowFormats only
// y416 leads here. The cube works on RGB, so both formulas are needed, one for each direction, and
// the rows stay untouched if one is missing.
void CCFCubicColorTransformer::yuv4444Transformation(uint8_t* base, int32_t inRow, int32_t outRow) {
  const auto helper = assistant();
  if (base == nullptr || !helper) {
    return;
  }
  const auto toRGB = helper->yuvToRGBConversionMethod();
  const auto toYUV = helper->rgbToYUVConversionMethod();
  if (toRGB == nullptr || toYUV == nullptr) {
    return;
  }
  const RowGeometry rows = GeometryOf(*helper);
  for (int32_t y = std::max(inRow, 0); y < outRow; ++y) {
    uint8_t* row = base + static_cast<uint64_t>(y) * rows.bytesPerRow;
    for (uint64_t group = 0; group + 4 <= rows.components; group += 4) {
      // A Y Cb Cr, little-endian; alpha is left alone.
      uint8_t* p = row + group * 2;
      int32_t rgb[3];
      toRGB(avm_pixels::Load16LE(p + 2), avm_pixels::Load16LE(p + 4), avm_pixels::Load16LE(p + 6), &rgb[0], &rgb[1],
            &rgb[2]);
      int32_t corrected[3];
      // The lookup has to sit between the two formulas: the shifts and the cube's axes apply to
      // red, green and blue, not to luma and chroma.
      interpolateWithShifts(rgb, corrected, 65535, rows.toTable, rows.toOriginal);
      int32_t luma = 0, cb = 0, cr = 0;
      toYUV(corrected[0], corrected[1], corrected[2], &luma, &cb, &cr);
      avm_pixels::Store16LE(p + 2, luma);
      avm_pixels::Store16LE(p + 4, cb);
      avm_pixels::Store16LE(p + 6, cr);
    }
  }
}

// Has to exist although it does nothing: it keeps conversionMethodCallBlock callable for the
// formats that select it, so callers need no special case.
void CCFCubicColorTransformer::yuv422Transformation(uint8_t*, int32_t, int32_t) {
  // 4:2:2 rows are left as they are.
}
