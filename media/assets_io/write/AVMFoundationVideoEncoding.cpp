/*
 * Answers questions about pixel formats, codecs and writer settings through free functions that
 * keep no state, so calls may come in any order. Two predicates and the scaling lookup work from
 * their arguments alone. The copy function allocates a buffer and fills it while both buffers are
 * locked; it carries over pixels only, so colour tags have to be attached to the result
 * separately. The compression function turns a settings dictionary into calls on a setter passed
 * in, which lets it run without a session.
 */
#include "media/assets_io/write/AVMFoundationVideoEncoding.h"

#include <algorithm>
#include <cstring>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/log.h"
#include "platform/media/compression_session.h"
#include "platform/media/format_description.h"
#include "platform/media/media_codecs.h"
#include "platform/media/media_settings.h"

namespace {

// The array reference of five chars admits only literals of four characters plus the terminator,
// so a code of the wrong length fails to compile.
constexpr uint32_t code(const char (&text)[5]) { return platform::FourCharCode(text); }

// Besides the ProRes 422 codes.
constexpr uint32_t kCleanCopyCodecs[] = {code("avc1"), code("mp4v"), code("2vuy")};

}  // namespace

bool AVMOutputPixelFormatNeedsExplicitResizing(uint32_t pixelFormat) noexcept {
  return pixelFormat == code("y416") || pixelFormat == code("b64a");
}

// The pixel format is tested first: a '2vuy' frame bound for 'avc1' gets false although 'avc1' is
// in the list.
bool AVMVideoOutputRequiresCleanVideoFrame(uint32_t pixelFormat, uint32_t codecType) noexcept {
  if (pixelFormat != code("y416")) return false;
  return platform::IsProRes422CodecType(codecType) ||
         std::find(std::begin(kCleanCopyCodecs), std::end(kCleanCopyCodecs), codecType) != std::end(kCleanCopyCodecs);
}

platform::PixelBufferRef AVMCleanCopyOfPixelBuffer(const platform::PixelBufferRef& source) {
  if (!source) return nullptr;
  // Only size and format are passed on, so the new buffer picks its own bytes per row, which may
  // differ from the source's.
  auto copy = platform::PixelBuffer::create(source->width(), source->height(), source->pixelFormatType());
  if (!copy) return nullptr;
  // Base addresses may be read only while the buffer is locked. On failure the new buffer is
  // released with its reference.
  if (source->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) return nullptr;
  copy->lockBaseAddress(0);
  // A buffer that is not planar reports zero planes; raising that to one lets the same loop copy
  // it in a single pass.
  const size_t planes = std::max<size_t>(1, source->planeCount());
  const size_t copyPlanes = std::max<size_t>(1, copy->planeCount());
  // A differing plane count skips the loop but still reaches the unlock calls below.
  bool copied = planes == copyPlanes;
  for (size_t plane = 0; copied && plane < planes; ++plane) {
    const bool planar = source->isPlanar();
    const auto* from = static_cast<const uint8_t*>(planar ? source->baseAddressOfPlane(plane) : source->baseAddress());
    auto* to = static_cast<uint8_t*>(copy->isPlanar() ? copy->baseAddressOfPlane(plane) : copy->baseAddress());
    const size_t fromStride = planar ? source->bytesPerRowOfPlane(plane) : source->bytesPerRow();
    const size_t toStride = copy->isPlanar() ? copy->bytesPerRowOfPlane(plane) : copy->bytesPerRow();
    const size_t rows = std::min(planar ? source->heightOfPlane(plane) : source->height(),
                                 copy->isPlanar() ? copy->heightOfPlane(plane) : copy->height());
    // Leaves by break, not return, so that both buffers are unlocked.
    if (!from || !to) {
      copied = false;
      break;
    }
    // The smaller stride keeps each row inside both buffers. With strides of 64 and 48, 48 bytes
    // are copied per row, and row 2 is read at byte 128 and written at byte 96.
    const size_t rowBytes = std::min(fromStride, toStride);
    for (size_t row = 0; row < rows; ++row) std::memcpy(to + row * toStride, from + row * fromStride, rowBytes);
  }
  // Each unlock has to pass the same flags as its lock.
  copy->unlockBaseAddress(0);
  source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return copied ? copy : nullptr;
}

void AVMAttachRec709ColorAttachments(platform::PixelBuffer& buffer) {
  buffer.setAttachment(platform::kPixelBufferYCbCrMatrixKey, platform::kYCbCrMatrix_ITU_R_709_2);
  buffer.setAttachment(platform::kPixelBufferColorPrimariesKey, platform::kColorPrimaries_ITU_R_709_2);
  buffer.setAttachment(platform::kPixelBufferTransferFunctionKey, platform::kTransferFunction_ITU_R_709_2);
}

const char* AVMScalingModeForResizeType(const platform::Value* resizeType) noexcept {
  // Null and values that are not numbers skip the switch and share the last return with unlisted
  // numbers such as 1 or 4.
  if (resizeType && resizeType->isNumber()) {
    switch (resizeType->integerValue()) {
      case 0:
      case 5:
        return platform::kAVVideoScalingModeResize;
      case 3:
        return platform::kAVVideoScalingModeResizeAspectFill;
      default:
        break;
    }
  }
  return platform::kAVVideoScalingModeResizeAspect;
}

void AVMApplyCompressionSessionOptions(const platform::Dictionary& settings,
                                       const AVMCompressionPropertySetter& setProperty) {
  using namespace platform;
  // A value of the wrong type is treated like a missing key.
  auto stringOption = [&](const char* key) -> const Value* {
    const Value* value = settings.find(key);
    return value && value->isString() ? value : nullptr;
  };
  // Returns whether the property was accepted, so a dependent property can be held back. A null
  // refusal text keeps a failure silent.
  auto setOrLog = [&](const std::string& key, const Value& value, const char* refusal) {
    const int status = setProperty(key, value);
    if (status != 0 && refusal) Log("%s", refusal);
    return status == 0;
  };

  if (const Value* primaries = stringOption(kAVMEncoderColorPrimariesKey))
    setOrLog(kVTCompressionPropertyKey_ColorPrimaries, *primaries, "Primaries error");
  if (const Value* matrix = stringOption(kAVMEncoderYCbCrMatrixKey))
    setOrLog(kVTCompressionPropertyKey_YCbCrMatrix, *matrix, "Matrix problem");
  // Kept in a variable because the gamma step also tests it; the text blocks gamma even if the
  // session refuses it.
  const Value* transfer = stringOption(kAVMEncoderTransferFunctionKey);
  if (transfer) setOrLog(kVTCompressionPropertyKey_TransferFunction, *transfer, "Transfer function problem");
  // A gamma level only counts when no transfer function text was given.
  const Value* gamma = settings.find(kAVMEncoderGammaLevelKey);
  // A boolean is turned away so that it cannot pass for a gamma level.
  if (!transfer && gamma && gamma->isNumber() && !gamma->isBool()) {
    // The level is sent only once the session has agreed to use gamma.
    if (setOrLog(kVTCompressionPropertyKey_TransferFunction, Value(kTransferFunction_UseGamma),
                 "Couldn't set gamma transfer function")) {
      setOrLog(kCVImageBufferGammaLevelKey, Value(gamma->floatValue()), "Gamma value problem");
    }
  }
  if (const Value* full = settings.find(kAVMEncoderFullRangeVideoKey); full && full->isNumber())
    setOrLog(kVTCompressionPropertyKey_FullRangeVideo, Value(full->boolValue()), "Range problem");
  // The field count of two goes first, and the detail follows only if that count was accepted.
  if (const Value* fields = stringOption(kAVMEncoderFieldDetailKey)) {
    if (setOrLog(kVTCompressionPropertyKey_FieldCount, Value(int64_t{2}), "Field problem"))
      setOrLog(kVTCompressionPropertyKey_FieldDetail, *fields, "Field problem");
  }
  if (const Value* profile = settings.find(kAVMEncoderProfileKey))
    setOrLog(kVTCompressionPropertyKey_ProfileLevel, *profile, "Profile error");
  if (const Value* bitRate = settings.find(kAVMRestrictedVideoBitRateKey)) {
    const int64_t bitsPerSecond = bitRate->integerValue();
    // The result is ignored, so the data rate limit is still tried after a refused average.
    setOrLog(kVTCompressionPropertyKey_AverageBitRate, Value(bitsPerSecond), nullptr);
    // Bytes per one second; the division truncates toward zero.
    setOrLog(kVTCompressionPropertyKey_DataRateLimits, Value(Array{Value(bitsPerSecond / 8), Value(int64_t{1})}),
             nullptr);
  }
}
