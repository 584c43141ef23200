/*
 * Interleaves three planes of 16-bit samples into one block of memory and wraps that block in a
 * pixel buffer. The factory unwraps the boxed pointer and passes it to the build method, which
 * checks format and size, allocates, fills the block by one of two routes and wraps it. Members
 * are assigned only after the buffer exists, so a failed build leaves the frame as it was.
 */
#include "camera_raw/arri/ARRDecodedRGBFrame.h"

#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/media/four_char_code.h"

namespace {

constexpr uint32_t kB64A = platform::FourCharCode("b64a");

// Shifting puts the high byte first whatever the host's byte order: 0x1239 is stored as 0x12,
// 0x39.
void Store16BE(uint8_t* out, uint16_t value) {
  out[0] = uint8_t(value >> 8);
  out[1] = uint8_t(value);
}

}  // namespace

uint32_t ARRDecodedRGBFrame::nativelyDecodedPixelFormat() { return platform::FourCharCode("b48r"); }

std::shared_ptr<ARRDecodedRGBFrame> ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(
    const std::shared_ptr<platform::BoxedValue>& value, uint32_t pixelFormat) {
  if (!value || !value->pointerValue()) return nullptr;
  auto frame = std::make_shared<ARRDecodedRGBFrame>();
  const auto* data = static_cast<const ArriRaw::RgbImageDataTpl<uint16_t>*>(value->pointerValue());
  return frame->buildFrameStructureFromRGBImageData(data, pixelFormat) ? frame : nullptr;
}

bool ARRDecodedRGBFrame::buildFrameStructureFromRGBImageData(const ArriRaw::RgbImageDataTpl<uint16_t>* frame,
                                                             uint32_t pixelFormat) {
  if (!frame || (pixelFormat != platform::kPixelFormatType_32ARGB && pixelFormat != kB64A)) return false;
  const uint64_t width = frame->width(), height = frame->height();
  if (width == 0 || height == 0) return false;
  const uint64_t bytesPerPixel = pixelFormat == kB64A ? 8 : 4;
  const uint64_t bytesPerRow = bytesPerPixel * width;
  // The nothrow form gives null when memory runs out, so a huge frame ends in a false result.
  // Ownership is shared so that the release callback below can hold a second reference.
  std::shared_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[bytesPerRow * height]);
  if (!memory) return false;
  const uint16_t* red = frame->channelData(0);
  const uint16_t* green = frame->channelData(1);
  const uint16_t* blue = frame->channelData(2);
  if (pixelFormat == platform::kPixelFormatType_32ARGB) {
    const auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(
        kAVMPixelFormat_r48p, AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(pixelFormat), true);
    if (!converter->conversionMethod()) return false;
    const void* inputs[] = {red, green, blue};
    // Line lengths are in bytes: a plane holds one two-byte sample per pixel, with no padding
    // between rows.
    const uint64_t inputLines[] = {2 * width, 2 * width, 2 * width};
    void* outputs[] = {memory.get()};
    const uint64_t outputLines[] = {bytesPerRow};
    AVMPixelConversionEssence essence = AVMPixelConverter::essenceFromInputPlanes(
        inputs, inputLines, outputs, outputLines, width, height, uint64_t(INT64_MAX));
    converter->conversionMethod()(&essence, 1, nullptr);
  } else {
    // Every sample kept at 16 bits, with an opaque alpha.
    for (uint64_t i = 0; i < width * height; ++i) {
      uint8_t* out = memory.get() + 8 * i;
      Store16BE(out, 0xFFFF);
      Store16BE(out + 2, red[i]);
      Store16BE(out + 4, green[i]);
      Store16BE(out + 6, blue[i]);
    }
  }
  uint8_t* base = memory.get();
  // The callback's body is empty because its captured copy of the memory does the work: the pixels
  // stay allocated while the callback exists. Without the capture they would be freed when this
  // method returns.
  auto buffer =
      platform::PixelBuffer::createWithBytes(size_t(width), size_t(height), pixelFormat, base, size_t(bytesPerRow),
                                             [memory](const std::vector<platform::PixelBufferPlane>&) {});
  if (!buffer) return false;
  pixelFormat_ = pixelFormat;
  imageWidth_ = double(width);
  imageHeight_ = double(height);
  numberOfDataPlanes_ = 1;
  pixelBuffer_ = std::move(buffer);
  dataPlanes_ = {base};
  return true;
}

// The plane pointers own nothing, so they are cleared along with the buffer reference. Size and
// pixel format keep their last values.
void ARRDecodedRGBFrame::destroyUnderlyingData() {
  pixelBuffer_.reset();
  dataPlanes_.clear();
  numberOfDataPlanes_ = 0;
}
