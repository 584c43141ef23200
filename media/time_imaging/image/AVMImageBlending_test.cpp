/*
 * Checks AVMImage's overlay placement, portion copies and blending on small images, by writing
 * known bytes, making the call and reading the destination memory back. The helpers fill or number
 * that memory directly through the first data plane, so the inputs don't depend on the copy and
 * blend calls being tested. Tests that walk a table of pixel cases build fresh images for each
 * case, since the calls change the destination in place. For the far-off placements in the
 * clipping test there is no assertion: there the exactly sized memory and the address sanitizer do
 * the checking.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "media/time_imaging/image/AVMImage.h"

using platform::FourCharCode;
using platform::PixelBufferRef;

namespace {

// Images over exactly sized memory, so that any write past a row or the
// last row shows up under the address sanitizer.
AVMImageRef filledImage(uint64_t width, uint64_t height, uint32_t format, uint8_t value) {
  // Fills bytesPerRow × height bytes of plane 0, so any row padding gets the value too.
  auto image = AVMImage::imageWithWidth(width, height, format);
  std::memset(image->dataPlanes()[0], value, image->bytesPerRow() * height);
  return image;
}

// Every pixel's bytes are (x, y) so that the origin of a copy can be read.
// Groups are pixels, or pairs of pixels for the 4:2:2 layouts.
AVMImageRef numberedImage(uint64_t width, uint64_t height, uint32_t format, size_t bytesPerPixel,
                          size_t pixelsPerGroup) {
  // x counts groups here, and bytesPerPixel is the size of one group: a 16-pixel 2vuy row has 8
  // groups of 4 bytes, with the group index in byte 2 and the row in byte 3. A group needs at
  // least 3 bytes, or the index would overwrite the 0xFF in byte 0. Both numbers are cut to 8 bits
  // and repeat after 256.
  auto image = AVMImage::imageWithWidth(width, height, format);
  auto* base = static_cast<uint8_t*>(image->dataPlanes()[0]);
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width / pixelsPerGroup; ++x) {
      uint8_t* p = base + y * image->bytesPerRow() + x * bytesPerPixel;
      std::memset(p, 0, bytesPerPixel);
      p[0] = 0xFF;  // opaque where there is alpha
      p[bytesPerPixel - 2] = static_cast<uint8_t>(x);
      p[bytesPerPixel - 1] = static_cast<uint8_t>(y);
    }
  }
  return image;
}

// x is multiplied by bytesPerPixel, so both must use the same unit: pixels, or pairs with the size
// of a pair. At x = 0 the size has no effect. x and y must lie inside the image, as nothing here
// checks them.
uint8_t* pixel(const AVMImageRef& image, size_t x, size_t y, size_t bytesPerPixel) {
  return static_cast<uint8_t*>(image->dataPlanes()[0]) + y * image->bytesPerRow() + x * bytesPerPixel;
}

// The overlay is 100×50 with padding 10. Centred, x = (1920 − 100) / 2 = 910 and y = (1080 − 50) /
// 2 = 515, without padding. At the far edges, x = 1920 − 100 − 10 = 1810 and y = 1080 − 50 − 10 =
// 1020. A frame origin of (100, 100) is added on top, giving (1010, 615).
TEST(AVMImagePlacement, AnchorsAndPadding) {
  struct Case {
    platform::Rect frame;
    int64_t anchor;
    platform::Point expected;
  } cases[] = {
      {platform::RectMake(0, 0, 1920, 1080), 2 | 0x10, {910, 515}},
      {platform::RectMake(0, 0, 1920, 1080), 4 | 0x20, {1810, 1020}},
      {platform::RectMake(0, 0, 1920, 1080), 1 | 8, {10, 10}},
      {platform::RectMake(100, 100, 1920, 1080), 2 | 0x10, {1010, 615}},
      {platform::RectMake(0, 0, 1920, 1080), 0, {0, 0}},
      {platform::RectMake(0, 0, 1920, 1080), 1 | 2 | 0x20 | 0x10, {10, 515}},  // first bit wins
      {platform::RectMake(0, 0, 1921, 1081), 2 | 0x10, {911, 516}},            // halves round away
  };
  // The overlay's own origin (5, 5) must not reach the result, not even with anchor 0, which also
  // drops the padding. The odd frame size gives 910.5 and 515.5, hence 911 and 516. Where bits
  // compete, 1 beats 2 and 0x10 beats 0x20.
  for (const Case& c : cases) {
    const platform::Rect placed =
        AVMImage::properlyPositionedOverlayFrame(platform::RectMake(5, 5, 100, 50), c.frame, c.anchor, 10);
    EXPECT_EQ(placed.origin, c.expected) << c.anchor;
    EXPECT_EQ(placed.size, platform::SizeMake(100, 50));
  }
}

// The copy starts on a group boundary, which need not be areaX. In 2vuy, areaX 3 lies in pair 1
// (pixels 2 and 3) and the copy starts at pair 2, pixel 4. In v216, areaX 1 leads to pair 2 as
// well. 32ARGB starts at pixel 3 itself.
TEST(AVMImagePortionCopy, StartPixelsFollowTheLayoutUnits) {
  struct Case {
    uint32_t format;
    size_t bytesPerGroup;  // 2vuy and v216 copy pairs, 32 whole pixels
    size_t pixelsPerGroup;
    double areaX;
    size_t expectedSourcePixel;
  } cases[] = {
      {kAVMImageFormat_2vuy, 4, 2, 3, 4},
      {kAVMImageFormat_v216, 8, 2, 1, 4},
      {kAVMImageFormat_32ARGB, 4, 1, 3, 3},
  };
  for (const Case& c : cases) {
    auto source = numberedImage(16, 4, c.format, c.bytesPerGroup, c.pixelsPerGroup);
    auto destination = filledImage(16, 4, c.format, 0);
    ASSERT_TRUE(AVMImage::overwritePixelsInImage(destination, source, platform::RectMake(c.areaX, 1, 4, 1), {0, 0}));
    // The first destination group holds the source group numbered by its
    // group index.
    const uint8_t* first = pixel(destination, 0, 0, c.bytesPerGroup);
    // The stored number is a group index, so it is scaled back to pixels: index 2 × 2 pixels = 4
    // for both paired layouts.
    EXPECT_EQ(first[c.bytesPerGroup - 2] * c.pixelsPerGroup, c.expectedSourcePixel) << c.format;
    // The last byte is the source row; 1 shows that the area's y selects the source row while the
    // destination still starts at row 0.
    EXPECT_EQ(first[c.bytesPerGroup - 1], 1) << c.format;
  }
}

// A two-row area placed at y = 3 must change rows 3 and 4 and leave the others at 0. Only the
// first byte of each row is compared, so the test speaks for rows, not for columns.
TEST(AVMImagePortionCopy, ChangesExactlyTheAreaRows) {
  auto source = filledImage(8, 8, kAVMImageFormat_v216, 0xAB);
  auto destination = filledImage(8, 8, kAVMImageFormat_v216, 0);
  AVMImage::overwritePixelsInPixelBuffer(destination->pixelBuffer(), source->pixelBuffer(),
                                         platform::RectMake(0, 0, 8, 2), {0, 3}, kAVMImageFormat_v216);
  for (size_t row = 0; row < 8; ++row) {
    EXPECT_EQ(*pixel(destination, 0, row, 4), (row == 3 || row == 4) ? 0xAB : 0) << row;
  }
  // Refusals come back as false: here the format argument differs from the v216 buffers, and in
  // the next check the 2vuy source differs from the v216 destination.
  EXPECT_FALSE(AVMImage::overwritePixelsInPixelBuffer(destination->pixelBuffer(), source->pixelBuffer(),
                                                      platform::RectMake(0, 0, 8, 2), {0, 0}, FourCharCode("v210")));
  EXPECT_FALSE(AVMImage::overwritePixelsInImage(destination, filledImage(8, 8, kAVMImageFormat_2vuy, 0),
                                                platform::RectMake(0, 0, 2, 2), {0, 0}));
}

TEST(AVMImageBlending, ARGBAlphaExtremes) {
  // Opaque sources write their colour exactly; transparent ones keep the
  // destination colour and make it opaque. Portion copy and whole-image
  // blend agree on both.
  for (bool wholeImage : {false, true}) {
    auto source = AVMImage::imageWithWidth(2, 1, kAVMImageFormat_32ARGB);
    // The transparent pixel carries colour 99, which premultiplied data could not hold at alpha 0,
    // so any of it leaking into the result would show. It also covers the alpha for which
    // unpremultiplying would divide by zero.
    const uint8_t pixels[8] = {255, 10, 20, 30, 0, 99, 99, 99};
    std::memcpy(source->dataPlanes()[0], pixels, 8);
    auto destination = AVMImage::imageWithWidth(2, 1, kAVMImageFormat_32ARGB);
    // Alpha 7 is neither 0 nor 255, so the 255 expected afterwards has to be written by the call,
    // even under the transparent pixel.
    const uint8_t before[8] = {7, 200, 201, 202, 7, 200, 201, 202};
    std::memcpy(destination->dataPlanes()[0], before, 8);
    if (wholeImage) {
      std::shared_ptr<platform::Error> error;
      AVMImage::blendImage(source, destination->pixelBuffer(), kAVMImageFormat_32ARGB, {0, 0}, &error);
      EXPECT_FALSE(error);
    } else {
      AVMImage::overlayARGB_8Bit_PixelBuffer(source->pixelBuffer(), platform::RectMake(0, 0, 2, 1),
                                             destination->pixelBuffer(), {0, 0});
    }
    const std::vector<uint8_t> after(pixel(destination, 0, 0, 4), pixel(destination, 0, 0, 4) + 8);
    EXPECT_EQ(after, (std::vector<uint8_t>{255, 10, 20, 30, 255, 200, 201, 202})) << wholeImage;
  }
}

TEST(AVMImageBlending, HalfAlphaFormulas) {
  // 32-bit: premultiplied 64 at alpha 128 is 127 unpremultiplied, blended
  // half over 200.
  auto argb = AVMImage::imageWithWidth(1, 1, kAVMImageFormat_32ARGB);
  // Unpremultiplying gives 64 × 255 / 128 = 127.5, cut to 127, and 128 × 255 / 128 = 255. The
  // mixed sums are cut as well: 99.6 + 128 = 227.6 becomes 227, where rounding would give 228.
  const uint8_t argbPixel[4] = {128, 64, 0, 128};
  std::memcpy(argb->dataPlanes()[0], argbPixel, 4);
  auto argbFrame = filledImage(1, 1, kAVMImageFormat_32ARGB, 200);
  AVMImage::blendARGB_8_Bit_Image(argb, argbFrame->pixelBuffer(), {0, 0});
  const uint8_t* out = pixel(argbFrame, 0, 0, 4);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 163);  // 200 × (1 − 128/255) + 127 × 128/255
  EXPECT_EQ(out[2], 99);   // 200 × (1 − 128/255)
  EXPECT_EQ(out[3], 227);  // 200 × (1 − 128/255) + 255 × 128/255, truncated

  // "y416": colour blended directly, alpha made opaque.
  auto y416 = AVMImage::imageWithWidth(1, 1, kAVMImageFormat_y416);
  const uint16_t overlay[4] = {32768, 60000, 1000, 0};
  std::memcpy(y416->dataPlanes()[0], overlay, 8);
  auto frame = AVMImage::imageWithWidth(1, 1, kAVMImageFormat_y416);
  const uint16_t background[4] = {0, 20000, 3000, 10000};
  std::memcpy(frame->dataPlanes()[0], background, 8);
  // The mix comes from the overlay pixel's own alpha. The 0.5 passed here does not scale it, or
  // the expected values would be based on about 0.25.
  AVMImage::blendYUV4444_16Bit_Image(y416, frame->pixelBuffer(), {0, 0}, 0.5);
  uint16_t result[4];
  std::memcpy(result, frame->dataPlanes()[0], 8);
  // Slightly more than one half, so truncation gives 40000, 1999 and 4999 rather than 40000, 2000
  // and 5000.
  const float a = 32768.0f / 65535.0f;
  EXPECT_EQ(result[0], 65535);
  EXPECT_EQ(result[1], static_cast<uint16_t>(20000.0f * (1.0f - a) + 60000.0f * a));
  EXPECT_EQ(result[2], static_cast<uint16_t>(3000.0f * (1.0f - a) + 1000.0f * a));
  EXPECT_EQ(result[3], static_cast<uint16_t>(10000.0f * (1.0f - a)));

  // "b64a": big-endian words, premultiplied like 32-bit.
  auto b64a = AVMImage::imageWithWidth(1, 1, kAVMImageFormat_b64a);
  // Spelled out as bytes, so the word order does not depend on the host. At full alpha the frame's
  // 0x55 must vanish from the zero channels too.
  const uint8_t opaqueRed[8] = {0xFF, 0xFF, 0x12, 0x34, 0, 0, 0, 0};
  std::memcpy(b64a->dataPlanes()[0], opaqueRed, 8);
  auto b64aFrame = filledImage(1, 1, kAVMImageFormat_b64a, 0x55);
  AVMImage::blendARGB_16_Bit_Image(b64a, b64aFrame->pixelBuffer(), {0, 0});
  EXPECT_EQ(std::vector<uint8_t>(pixel(b64aFrame, 0, 0, 8), pixel(b64aFrame, 0, 0, 8) + 8),
            (std::vector<uint8_t>{0xFF, 0xFF, 0x12, 0x34, 0, 0, 0, 0}));
}

// The first row written is y − 1, held at 0: y = 10 starts at row 9, while y = 0 and y = 1 both
// start at row 0. The overlay is one row high, so the single 0x77 row marks the start.
TEST(AVMImageBlending, StartsOneRowAboveThePoint) {
  struct Case {
    double y;
    size_t expectedRow;
  } cases[] = {{0, 0}, {1, 0}, {10, 9}};
  for (const Case& c : cases) {
    auto overlay = filledImage(2, 1, kAVMImageFormat_2vuy, 0x77);
    auto frame = filledImage(4, 16, kAVMImageFormat_2vuy, 0);
    AVMImage::blendYUV422Image(overlay, frame->pixelBuffer(), {0, c.y}, 0.5);
    for (size_t row = 0; row < 16; ++row) EXPECT_EQ(*pixel(frame, 0, row, 2), row == c.expectedRow ? 0x77 : 0);
  }
}

// The two pixels of a 2vuy pair share their chroma and are copied or left together, so both need a
// map value of at least 0.5. A 0.49 beside 1.0 blocks the pair, and so does a map with one value
// for two pixels, while an empty map lets the pair through.
TEST(AVMImageBlending, YUV422BlendMapThreshold) {
  struct Case {
    std::vector<float> map;  // empty: no map
    bool copied;
  } cases[] = {
      {{0.5f, 1.0f}, true}, {{0.5f, 0.0f}, false}, {{0.49f, 1.0f}, false}, {{}, true}, {{1.0f}, false},
  };
  for (const Case& c : cases) {
    auto overlay = filledImage(2, 1, kAVMImageFormat_2vuy, 0x66);
    overlay->setPixelAlphaBlendMap(c.map);
    auto frame = filledImage(2, 1, kAVMImageFormat_2vuy, 0);
    std::shared_ptr<platform::Error> error;
    AVMImage::blendImage(overlay, frame, {0, 0}, &error);
    // A pair held back by the map is a normal outcome, not an error.
    EXPECT_FALSE(error);
    EXPECT_EQ(*pixel(frame, 0, 0, 2), c.copied ? 0x66 : 0) << c.map.size();
  }
}

TEST(AVMImageBlending, ErrorDomains) {
  struct Case {
    uint32_t imageFormat;
    uint32_t format;
    const char* domain;
  } cases[] = {
      {kAVMImageFormat_y416, kAVMImageFormat_2vuy, kAVMImageMismatchingPixelFormatDomain},
      {FourCharCode("v210"), FourCharCode("v210"), kAVMImageNoBlendingMethodDomain},
      // Kept: "b64a" is accepted by the dispatcher and not blended.
      {kAVMImageFormat_b64a, kAVMImageFormat_b64a, nullptr},
  };
  for (const Case& c : cases) {
    auto image = AVMImage::imageWithWidth(6, 2, c.imageFormat);
    auto frame = AVMImage::imageWithWidth(6, 2, c.format);
    std::shared_ptr<platform::Error> error;
    AVMImage::blendImage(image, frame->pixelBuffer(), c.format, {0, 0}, &error);
    if (c.domain) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->domain(), c.domain);
      EXPECT_EQ(error->code(), 0);
    } else {
      EXPECT_FALSE(error);
    }
    // The same call with a null error pointer: the failing cases must return without writing
    // through it.
    AVMImage::blendImage(image, frame->pixelBuffer(), c.format, {0, 0}, nullptr);
  }
  std::shared_ptr<platform::Error> error;
  // The overload that takes an image as destination has no blending method for 32ARGB, although
  // the one taking a pixel buffer and a format blends it in ARGBAlphaExtremes.
  AVMImage::blendImage(AVMImage::imageWithWidth(2, 2, kAVMImageFormat_32ARGB),
                       AVMImage::imageWithWidth(2, 2, kAVMImageFormat_32ARGB), {0, 0}, &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kAVMImageNoBlendingMethodDomain);
}

// Overlays larger than the frame, or placed partly outside it, write only
// inside the frame and read only inside the overlay.
TEST(AVMImageClipping, OverlaysOutsideTheFrameWriteNothingOutside) {
  struct Format {
    uint32_t format;
    size_t bytesPerPixel;  // per pixel (4:2:2: per pair ÷ 2)
  } formats[] = {{kAVMImageFormat_32ARGB, 4},
                 {kAVMImageFormat_2vuy, 2},
                 {kAVMImageFormat_v216, 4},
                 {kAVMImageFormat_y416, 8},
                 {kAVMImageFormat_b64a, 8}};
  // For an 8×6 frame these points cover an overhang to the right and below, a start above and to
  // the left, a partial overlap and a start beyond the far corner. At ±1e9, byte offsets computed
  // before clipping would no longer fit in 32 bits.
  const platform::Point points[] = {{0, 0}, {-7, -3}, {5, 4}, {13, 9}, {1e9, 1e9}, {-1e9, 2}};
  for (const Format& f : formats) {
    for (const platform::Point& p : points) {
      auto overlay = filledImage(24, 12, f.format, 0xFF);
      auto frame = filledImage(8, 6, f.format, 0x11);
      AVMImage::blendImage(overlay, frame->pixelBuffer(), f.format, p, nullptr);
      // blendImage accepts b64a without blending it, so this direct call is what exercises the
      // blend's clipping for the format.
      if (f.format == kAVMImageFormat_b64a) AVMImage::blendARGB_16_Bit_Image(overlay, frame->pixelBuffer(), p);
      // This area starts outside the overlay and is larger than it. The next one starts at (20,
      // 10), which leaves only 4×2 pixels of the 24×12 overlay to read.
      AVMImage::overwritePixelsInPixelBuffer(frame->pixelBuffer(), overlay->pixelBuffer(),
                                             platform::RectMake(-3, -2, 40, 30), p, f.format);
      AVMImage::overwritePixelsInPixelBuffer(frame->pixelBuffer(), overlay->pixelBuffer(),
                                             platform::RectMake(20, 10, 40, 30), p, f.format);
    }
    // A frame smaller than the overlay at the origin is covered completely.
    auto overlay = filledImage(24, 12, f.format, 0xFF);
    auto frame = filledImage(8, 6, f.format, 0x11);
    AVMImage::overwritePixelsInPixelBuffer(frame->pixelBuffer(), overlay->pixelBuffer(),
                                           platform::RectMake(0, 0, 24, 12), {0, 0}, f.format);
    // Walks whole rows of bytesPerRow, so the check relies on rows without padding, as padding
    // left at 0x11 would fail it.
    for (size_t i = 0; i < frame->bytesPerRow() * 6; ++i) {
      ASSERT_EQ(static_cast<uint8_t*>(frame->dataPlanes()[0])[i], 0xFF) << f.format << " byte " << i;
    }
  }
}

// A 4×4 overlay at (4, 4) in a 6×6 frame keeps 2×2 pixels. If rows were not shortened, the third
// pixel of a row would land at x = 0 of the next one in tightly packed memory, where the loop
// expects 0.
TEST(AVMImageClipping, PartlyOutsidePlacementKeepsTheInsidePart) {
  auto overlay = filledImage(4, 4, kAVMImageFormat_32ARGB, 0xFF);
  auto frame = filledImage(6, 6, kAVMImageFormat_32ARGB, 0x00);
  AVMImage::overwritePixelsInPixelBuffer(frame->pixelBuffer(), overlay->pixelBuffer(), platform::RectMake(0, 0, 4, 4),
                                         {4, 4}, kAVMImageFormat_32ARGB);
  for (size_t y = 0; y < 6; ++y) {
    for (size_t x = 0; x < 6; ++x) EXPECT_EQ(pixel(frame, x, y, 4)[1], (x >= 4 && y >= 4) ? 0xFF : 0) << x << "," << y;
  }
}

}  // namespace
