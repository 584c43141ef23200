/*
 * Checks how picture buffers are turned into output images: which inputs are accepted, how the
 * picture is scaled, letterboxed or cropped, and how its layout is converted. Most tests fill a
 * source buffer by hand, build resize details with Details, obtain a transformer from the
 * four-char-code factory and pass the buffer through resampledImageFromPixelBuffer. The result is
 * then read with PixelAt and compared with the source bytes, with a direct run of FFmpeg's scaler,
 * or with colour values worked out beforehand. Output format 32 is the platform's 32-bit ARGB.
 */
#include "ffmpeg_access/FFMImageTransformer.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/media/ffmpeg_support.h"
#include "platform/media/four_char_code.h"

namespace {

using platform::FourCharCode;

// The type picks the path: 0 scales into the whole output, 1 places the scaled picture on a black
// canvas, and 3 crops. The origin matters to the letterbox test and the crop box to the crop test,
// so both have defaults for the others.
std::shared_ptr<AVMImageResizeDetails> Details(int64_t type, platform::Size output, platform::Size preserved,
                                               platform::Point origin = {0, 0}, platform::Rect crop = {}) {
  auto details = std::make_shared<AVMImageResizeDetails>();
  details->setResizeType(type);
  details->setOutputDimensions(output);
  details->setPreservedRatioDimensions(preserved);
  details->setPreservedImageOrigin(origin);
  details->setOriginalImageBoundingBox(crop);
  return details;
}

// An ARGB picture with a pattern that a scaler cannot leave unchanged.
platform::PixelBufferRef ARGBPicture(size_t width, size_t height) {
  auto buffer = platform::PixelBuffer::create(width, height, platform::kPixelFormatType_32ARGB);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x) {
      // Rows are addressed through bytesPerRow because a buffer may pad them beyond 4 * width
      // bytes.
      uint8_t* p = base + y * buffer->bytesPerRow() + 4 * x;
      // The products are cut to 8 bits, so red climbs to 252 at x = 36 and drops to 3 at x = 37
      // (259 - 256). These hard edges make a different filter or a shifted row show up in the
      // bytes. Alpha stays at 255.
      p[0] = 255, p[1] = uint8_t(x * 7), p[2] = uint8_t(y * 3), p[3] = uint8_t((x + y) * 5);
    }
  return buffer;
}

// The pointer is borrowed from the image's buffer. For packed 4:2:2 pass 2 bytes per pixel and an
// even x, so that the address is the start of a two-pixel group: x = 8 gives byte 16 of the row.
const uint8_t* PixelAt(const AVMImageRef& image, size_t x, size_t y, size_t bytesPerPixel = 4) {
  const auto& buffer = image->pixelBuffer();
  return static_cast<const uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow() + bytesPerPixel * x;
}

TEST(FFMImageTransformerTest, InputFormats) {
  auto details = Details(0, {64, 32}, {64, 32});
  // BGRA has 32 bits per pixel too, but its byte order is not the ARGB order the transformer
  // reads, so size alone does not qualify a format.
  EXPECT_EQ(FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(FourCharCode("BGRA"), 32, details),
            nullptr);
  EXPECT_EQ(FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(FourCharCode("420v"), 32, details),
            nullptr);
  struct Case {
    uint32_t input;
    AVPixelFormat format;
  };
  // 'yuvs' and 'yuvf' share one byte order and differ in value range, hence the same FFmpeg layout
  // for both.
  for (const Case& c : {Case{FourCharCode("yuvs"), AV_PIX_FMT_YUYV422}, Case{FourCharCode("yuvf"), AV_PIX_FMT_YUYV422},
                        Case{FourCharCode("2vuy"), AV_PIX_FMT_UYVY422}, Case{32, AV_PIX_FMT_ARGB}}) {
    auto transformer = FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(c.input, 32, details);
    ASSERT_TRUE(transformer);
    EXPECT_EQ(transformer->inputPixelFormat(), c.format);
    // Resize type 0 fills the output completely, so no canvas is prepared.
    EXPECT_FALSE(transformer->cachedBlackImage());
  }
  // A buffer of another layout than the transformer reads is refused.
  auto argb = FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(32, 32, details);
  // The size agrees with the details, which leaves the format as the only reason for the refusal.
  EXPECT_EQ(argb->resampledImageFromPixelBuffer(platform::PixelBuffer::create(64, 32, FourCharCode("2vuy"))), nullptr);
}

// Both axes shrink by the same factor, 2/3, so the picture fills the output without bars.
TEST(FFMImageTransformerTest, A1080pPictureIsLanczosScaledTo720p) {
  const platform::PixelBufferRef source = ARGBPicture(1920, 1080);
  auto transformer = FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(
      32, 32, Details(0, {1280, 720}, {1280, 720}));
  ASSERT_TRUE(transformer);
  const AVMImageRef image = transformer->resampledImageFromPixelBuffer(source);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixelBuffer()->width(), 1280u);
  ASSERT_EQ(image->pixelBuffer()->height(), 720u);
  EXPECT_EQ(image->pixelBuffer()->pixelFormatType(), platform::kPixelFormatType_32ARGB);

  // The bytes are FFmpeg's Lanczos scaling of the input.
  std::vector<uint8_t> expected(1280 * 720 * 4);
  // The reference run must use the same sizes, formats and flag as the transformer, since the
  // comparison below is byte for byte. The null arguments leave the scaler's filters and
  // parameters at their defaults.
  const platform::ffmpeg::SwsContextPtr context(
      sws_getContext(1920, 1080, AV_PIX_FMT_ARGB, 1280, 720, AV_PIX_FMT_ARGB, SWS_LANCZOS, nullptr, nullptr, nullptr));
  const uint8_t* in[] = {static_cast<const uint8_t*>(source->baseAddress())};
  const int inStride[] = {int(source->bytesPerRow())};
  uint8_t* out[] = {expected.data()};
  const int outStride[] = {1280 * 4};
  sws_scale(context.get(), in, inStride, 0, 1080, out, outStride);
  // The expected rows are packed at 5120 bytes while the image's rows may be padded, so rows are
  // compared one at a time. A step of 7 samples 103 of the 720 rows.
  for (size_t y = 0; y < 720; y += 7)
    ASSERT_EQ(std::memcmp(PixelAt(image, 0, y), expected.data() + y * 1280 * 4, 1280 * 4), 0) << y;
}

// A 1280 x 720 picture at origin (320, 180) covers columns 320 to 1599 and rows 180 to 899 of the
// canvas. The source has one flat colour, so scaling can change it by rounding only.
TEST(FFMImageTransformerTest, LetterboxedOntoABlackCanvas) {
  auto buffer = platform::PixelBuffer::create(1920, 1080, platform::kPixelFormatType_32ARGB);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t y = 0; y < 1080; ++y)
    for (size_t x = 0; x < 1920; ++x) {
      uint8_t* p = base + y * buffer->bytesPerRow() + 4 * x;
      p[0] = 255, p[1] = 200, p[2] = 100, p[3] = 50;
    }
  auto transformer = FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(
      32, 32, Details(1, {1920, 1080}, {1280, 720}, {320, 180}));
  ASSERT_TRUE(transformer);
  ASSERT_TRUE(transformer->cachedBlackImage());
  const AVMImageRef image = transformer->resampledImageFromPixelBuffer(buffer);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixelBuffer()->width(), 1920u);
  ASSERT_EQ(image->pixelBuffer()->height(), 1080u);
  // The points include the nearest pixels outside the picture: column 319 on the left, row 179
  // above and row 900 below. An origin that is off by one in these directions fails here.
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{319, 500}, std::pair{1700, 1000}, std::pair{960, 179}, std::pair{960, 900}}) {
    // Byte 0 is alpha and stays out of the sum; black is judged by the three colour bytes.
    const uint8_t* bar = PixelAt(image, size_t(x), size_t(y));
    EXPECT_EQ(bar[1] + bar[2] + bar[3], 0) << x << "," << y;
  }
  // The first and last picture pixels and the centre, which together pin both the origin and the
  // scaled size.
  for (const auto& [x, y] : {std::pair{320, 180}, std::pair{960, 540}, std::pair{1599, 899}}) {
    const uint8_t* picture = PixelAt(image, size_t(x), size_t(y));
    EXPECT_NEAR(picture[1], 200, 1) << x << "," << y;
    EXPECT_NEAR(picture[2], 100, 1) << x << "," << y;
    EXPECT_NEAR(picture[3], 50, 1) << x << "," << y;
  }
}

// The box has the output's size, so the pixels must arrive unchanged and an exact comparison is
// possible.
TEST(FFMImageTransformerTest, CropCopiesTheBoundingBoxUnscaled) {
  const platform::PixelBufferRef source = ARGBPicture(1920, 1080);
  auto transformer = FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(
      32, 32, Details(3, {1280, 720}, {1280, 720}, {0, 0}, platform::Rect{{320, 180}, {1280, 720}}));
  const AVMImageRef image = transformer->resampledImageFromPixelBuffer(source);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixelBuffer()->width(), 1280u);
  const auto* base = static_cast<const uint8_t*>(source->baseAddress());
  // Output row y is source row y + 180, starting 4 * 320 = 1280 bytes in; row 13 is thus compared
  // with source row 193.
  for (size_t y = 0; y < 720; y += 13)
    ASSERT_EQ(std::memcmp(PixelAt(image, 0, y), base + (y + 180) * source->bytesPerRow() + 4 * 320, 1280 * 4), 0) << y;
}

// No pixel converter reads these inputs: a narrower output is converted by
// the scaler, never filled with the wider picture's bytes.
TEST(FFMImageTransformerTest, AnotherOutputLayoutIsConvertedNotCopied) {
  // Pure red gives chroma values far from neutral, so bytes copied without conversion cannot pass
  // for the expected ones.
  auto red = platform::PixelBuffer::create(64, 32, platform::kPixelFormatType_32ARGB);
  auto* base = static_cast<uint8_t*>(red->baseAddress());
  for (size_t y = 0; y < 32; ++y)
    for (size_t x = 0; x < 64; ++x) {
      uint8_t* p = base + y * red->bytesPerRow() + 4 * x;
      p[0] = 255, p[1] = 255, p[2] = 0, p[3] = 0;
    }
  auto transformer = FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(
      32, FourCharCode("2vuy"), Details(0, {32, 16}, {32, 16}));
  ASSERT_TRUE(transformer);
  const AVMImageRef image = transformer->resampledImageFromPixelBuffer(red);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->pixelBuffer()->pixelFormatType(), FourCharCode("2vuy"));
  // The expected values are video-range Rec. 601 red: Y = 16 + 65.5, about 81, with Cb about 90
  // and Cr 240. Rec. 709 would give a Y of about 63, well outside the tolerance of 3.
  const uint8_t* pair = PixelAt(image, 8, 8, 2);
  EXPECT_NEAR(pair[0], 90, 3);   // Cb
  EXPECT_NEAR(pair[1], 81, 3);   // Y
  EXPECT_NEAR(pair[2], 240, 3);  // Cr
  EXPECT_NEAR(pair[3], 81, 3);
}

// '2vuy' keeps its Cb Y0 Cr Y1 order, and padded rows are read at their own
// length.
TEST(FFMImageTransformerTest, TwoVuyPicturesKeepTheirByteOrder) {
  auto picture = platform::PixelBuffer::create(6, 4, FourCharCode("2vuy"));
  // Six pixels take 12 bytes, so the test needs a buffer with padded rows. Without padding, a
  // reader that assumed packed rows would pass unnoticed.
  ASSERT_GT(picture->bytesPerRow(), 12u);
  auto* base = static_cast<uint8_t*>(picture->baseAddress());
  for (size_t y = 0; y < 4; ++y)
    for (size_t pair = 0; pair < 3; ++pair) {
      uint8_t* p = base + y * picture->bytesPerRow() + 4 * pair;
      // Cb, Y and Cr all differ, so reading the bytes in the 'yuvs' order would swap luma with
      // chroma and show up below.
      p[0] = 90, p[1] = 81, p[2] = 240, p[3] = 81;
    }
  auto transformer = FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(
      FourCharCode("2vuy"), FourCharCode("2vuy"), Details(0, {6, 4}, {6, 4}));
  const AVMImageRef image = transformer->resampledImageFromPixelBuffer(picture);
  ASSERT_TRUE(image);
  for (size_t y = 0; y < 4; ++y)
    for (size_t pair = 0; pair < 3; ++pair) {
      // The x of a pair is twice its index: pair 2 starts at pixel 4, which is byte 8.
      const uint8_t* p = PixelAt(image, 2 * pair, y, 2);
      // Size and layout do not change and the colour is flat, so the values must match exactly,
      // without a tolerance.
      EXPECT_EQ(p[0], 90) << y;
      EXPECT_EQ(p[1], 81) << y;
      EXPECT_EQ(p[2], 240) << y;
      EXPECT_EQ(p[3], 81) << y;
    }
}

}  // namespace
