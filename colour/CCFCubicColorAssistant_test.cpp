/*
 * Checks the row interface from configuration to corrected pixels, using small buffers and a cube
 * whose results can be worked out by hand. The identity cube shows what the depth changes alone
 * do, while the inverting one makes any lookup visible. Most tests go through CorrectByRows, which
 * configures a transformer on the first buffer of a format and then runs its row block; the others
 * call the assistant and the blocks directly.
 */
#include "colour/CCFCubicColorAssistant.h"

#include <gtest/gtest.h>

#include "colour/CCFCubicColorTransformer.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/media/four_char_code.h"
#include "testing/pixel_fixtures.h"

namespace {

using platform::FourCharCode;
using vardelune_testing::BufferBytes;
using vardelune_testing::RandomBuffer;

// A 33-point cube of integers up to 1023 (depth 10, shaper depth 10), red
// fastest: the identity, or red inverted and green halved.
std::shared_ptr<CCFCubicColorTransformer> Cube(bool identity) {
  CCFColorDictionaries dictionaries;
  // Red sits in the innermost loop, so the second entry already differs from the first in red.
  // From that the transformer gives red the axis with stride 1, green 33 and blue 1089.
  for (uint64_t b = 0; b < 33; ++b) {
    for (uint64_t g = 0; g < 33; ++g) {
      for (uint64_t r = 0; r < 33; ++r) {
        // Grid points lie 32 apart; the last one would be 1024, which does not fit 10 bits, so it
        // becomes 1023.
        auto scaled = [](uint64_t v) { return v == 32 ? 1023.0 : double(v * 32); };
        dictionaries.push_back(
            identity ? CCFColorLUTFile::argbDictionaryForRedValue(scaled(r), scaled(g), scaled(b))
                     : CCFColorLUTFile::argbDictionaryForRedValue(scaled(32 - r), scaled(g) / 2, scaled(b)));
      }
    }
  }
  return CCFCubicColorTransformer::cubicColorTransformerFromRGBDictionaries(
      dictionaries, 10, CCFColorLUTFile().cubicSamplingIntervalsFromNumericBins({}, 33, 10), 10);
}

// The calling order of the row interface: lock, configure when the format
// changed, the row block over every row, unlock.
void CorrectByRows(CCFCubicColorTransformer& transformer, const platform::PixelBufferRef& buffer) {
  buffer->lockBaseAddress(0);
  // Only the format is compared, not the row length: a transformer that meets two buffers of one
  // format here needs both to have equally long rows. A new assistant matches no format, so the
  // first call configures.
  if (transformer.assistant()->pixelFormat() != buffer->pixelFormatType()) {
    transformer.configureAssistantWithPixelFormat(buffer->pixelFormatType(), buffer->width(), buffer->bytesPerRow());
  }
  // Calling an empty std::function would throw, so the block is checked first.
  ASSERT_TRUE(transformer.conversionMethodCallBlock());
  transformer.conversionMethodCallBlock()(static_cast<uint8_t*>(buffer->baseAddress()), 0,
                                          static_cast<int32_t>(buffer->height()));
  buffer->unlockBaseAddress(0);
}

// kNSNotFound marks the layout fields as not configured, and the empty shift function means that
// colours are not shifted.
TEST(CCFCubicColorAssistant, NewAssistantHasTheNeutralValues) {
  CCFCubicColorAssistant assistant;
  EXPECT_EQ(assistant.pixelFormat(), static_cast<uint64_t>(platform::kNSNotFound));
  EXPECT_EQ(assistant.componentsPerRow(), static_cast<uint64_t>(platform::kNSNotFound));
  EXPECT_EQ(assistant.yuvToRGBConversionMethod(), nullptr);
  EXPECT_FALSE(assistant.rgbToTableSpaceShiftBlock());
  EXPECT_TRUE(assistant.yuvLookupTable().empty());
}

TEST(CCFCubicColorAssistant, ConfigurationSetsDepthsShiftsAndFormulas) {
  const auto cube = Cube(true);
  // Four pixels of four 8-bit channels make a row of 16 bytes and so 16 samples.
  cube->configureAssistantWithPixelFormat(platform::kPixelFormatType_32ARGB, 4, 16);
  auto assistant = cube->assistant();
  EXPECT_EQ(cube->squaredDimensions(), 33 * 33);
  EXPECT_EQ(assistant->sourceBitDepth(), 8u);
  EXPECT_EQ(assistant->componentsPerRow(), 16u);
  EXPECT_EQ(assistant->yuvToRGBConversionMethod(), nullptr);
  // Shaper depth 10 over 8-bit samples: 255 widens to 1023 and back.
  int32_t r = 255, g = 0, b = 128;
  assistant->rgbToTableSpaceShiftBlock()(&r, &g, &b);
  EXPECT_EQ(r, 1023);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 514);
  assistant->tableSpaceRGBToOriginalSpaceBlock()(&r, &g, &b);
  EXPECT_EQ(r, 255);

  // 16-bit samples: narrowed by 6 bits before the lookup, widened after
  // with t = 6 and u = 4.
  cube->configureAssistantWithPixelFormat(FourCharCode("b64a"), 4, 32);
  EXPECT_EQ(assistant->componentsPerRow(), 16u);
  // Six bits are dropped: 0x8000 >> 6 is 512 and 64 >> 6 is 1, the smallest input that does not
  // fall to 0.
  r = 0xFFFF, g = 0x8000, b = 64;
  assistant->rgbToTableSpaceShiftBlock()(&r, &g, &b);
  EXPECT_EQ(r, 1023);
  EXPECT_EQ(g, 512);
  EXPECT_EQ(b, 1);
  assistant->tableSpaceRGBToOriginalSpaceBlock()(&r, &g, &b);
  EXPECT_EQ(r, (1023 << 6) | ((1023 << 6) >> 4));
  EXPECT_EQ(b, (1 << 6) | ((1 << 6) >> 4));

  cube->configureAssistantWithPixelFormat(FourCharCode("y416"), 4, 32);
  EXPECT_EQ(assistant->yuvToRGBConversionMethod(), AVMPixelConverter::yuvToRGBConversionMethodForBitDepth(16));
  EXPECT_EQ(assistant->rgbToYUVConversionMethod(), AVMPixelConverter::rgbToYUVConversionMethodForBitDepth(16));
  cube->configureAssistantWithPixelFormat(FourCharCode("2vuy"), 4, 8);
  EXPECT_EQ(assistant->yuvToRGBConversionMethod(), AVMPixelConverter::yuvToRGBConversionMethodForBitDepth(8));
  // 8-bit samples under a 10-bit shaper need a shift whether or not they are Y'CbCr.
  EXPECT_TRUE(assistant->rgbToTableSpaceShiftBlock());
}

TEST(CCFCubicColorAssistant, ARGBRowsMatchTheTripleCorrection) {
  const auto cube = Cube(false);
  const auto buffer = RandomBuffer(4, 2, platform::kPixelFormatType_32ARGB, 5);
  auto expected = BufferBytes(buffer);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      uint8_t* p = expected.data() + y * buffer->bytesPerRow() + 4 * x;
      int32_t r = p[1], g = p[2], b = p[3];
      // Reference values from the other path, which converts depths by itself without the
      // assistant. Both must agree byte for byte here because the cube's table and shaper are both
      // 10 bits deep, so each path narrows its result by two bits.
      cube->correctRedValue(&r, &g, &b, 8);
      p[1] = static_cast<uint8_t>(r), p[2] = static_cast<uint8_t>(g), p[3] = static_cast<uint8_t>(b);
    }
  }
  CorrectByRows(*cube, buffer);
  // Compares all the bytes, so a changed alpha fails the test as well.
  EXPECT_EQ(BufferBytes(buffer), expected);
}

TEST(CCFCubicColorAssistant, SixteenBitRowsKeepAlphaAndByteOrder) {
  const auto cube = Cube(true);
  const auto b64a = platform::PixelBuffer::create(4, 2, FourCharCode("b64a"));
  b64a->lockBaseAddress(0);
  auto* p = static_cast<uint8_t*>(b64a->baseAddress());
  // One pixel with alpha 0x1234, full red and green and no blue. The two alpha bytes differ, so
  // swapped bytes would show.
  const uint8_t white[8] = {0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
  std::copy(white, white + 8, p);
  b64a->unlockBaseAddress(0);
  CorrectByRows(*cube, b64a);
  const auto bytes = BufferBytes(b64a);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
  // 0xFFFF → 1023 → the last entry 1023 → widened with t = 6, u = 4.
  const int widened = (1023 << 6) | ((1023 << 6) >> 4);
  EXPECT_EQ(bytes[2] << 8 | bytes[3], widened);
  EXPECT_EQ(bytes[4] << 8 | bytes[5], widened);
  EXPECT_EQ(bytes[6] << 8 | bytes[7], 0);

  // The inverting cube is used so that the rows visibly change; the loop below then checks that
  // the two alpha bytes at the start of each 8-byte pixel did not.
  const auto y416 = RandomBuffer(4, 2, FourCharCode("y416"), 9);
  const auto before = BufferBytes(y416);
  CorrectByRows(*Cube(false), y416);
  const auto after = BufferBytes(y416);
  EXPECT_NE(after, before);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      const size_t at = y * y416->bytesPerRow() + 8 * x;
      EXPECT_EQ(after[at], before[at]);
      EXPECT_EQ(after[at + 1], before[at + 1]);
    }
  }
}

TEST(CCFCubicColorAssistant, FourTwoTwoAndUnknownFormatsComeBackUnchanged) {
  const auto cube = Cube(false);
  for (uint32_t code : {FourCharCode("v216"), FourCharCode("2vuy"), FourCharCode("v210")}) {
    // Six pixels fill one whole v210 group, which packs six pixels into 16 bytes.
    const auto buffer = RandomBuffer(6, 2, code, 3);
    const auto before = BufferBytes(buffer);
    CorrectByRows(*cube, buffer);
    EXPECT_EQ(BufferBytes(buffer), before) << code;
  }
  // After an ARGB configuration, a format without a row operation does not
  // inherit the ARGB rows.
  CorrectByRows(*cube, RandomBuffer(4, 2, platform::kPixelFormatType_32ARGB, 1));
  const auto other = RandomBuffer(4, 2, FourCharCode("BGRA"), 2);
  const auto before = BufferBytes(other);
  CorrectByRows(*cube, other);
  EXPECT_EQ(BufferBytes(other), before);
}

TEST(CCFCubicColorAssistant, InterpolationNeedsAConfiguredAssistant) {
  const auto cube = Cube(false);
  // All three values lie on grid points, so no blending enters the results: 640 is point 20, 320
  // is point 10 and 1023 is point 32.
  const int32_t input[3] = {640, 320, 1023};
  int32_t output[3] = {-1, -1, -1};
  cube->interpolateRGBValues(input, output);
  EXPECT_EQ(output[0], 640);
  EXPECT_EQ(output[2], 1023);
  cube->configureAssistantWithPixelFormat(platform::kPixelFormatType_32ARGB, 1, 4);
  cube->interpolateRGBValues(input, output);
  // Point 20 of the inverted axis holds the value of point 12, which is 384.
  EXPECT_EQ(output[0], (32 - 20) * 32);
  EXPECT_EQ(output[1], 320 / 2);
  EXPECT_EQ(output[2], 1023);

  // The interpolation block works at the sample depth and limits its outputs.
  const int32_t eightBit[3] = {0, 255, 255};
  cube->interpolationBlock()(eightBit, output, 200);
  EXPECT_EQ(output[0], 200);
  EXPECT_EQ(output[1], 511 >> 2);
  EXPECT_EQ(output[2], 200);
}

TEST(CCFCubicColorAssistant, BlocksDoNotKeepTheTransformerAlive) {
  std::weak_ptr<CCFCubicColorTransformer> weak;
  CCFCubicColorTransformer::ConversionMethodCallBlock rows;
  {
    auto cube = Cube(false);
    cube->configureAssistantWithPixelFormat(platform::kPixelFormatType_32ARGB, 1, 4);
    // A copy of the block that outlives the cube; a strong pointer inside it would keep the weak
    // one below from expiring.
    rows = cube->conversionMethodCallBlock();
    weak = cube;
  }
  EXPECT_TRUE(weak.expired());
  uint8_t pixel[4] = {1, 2, 3, 4};
  rows(pixel, 0, 1);  // the transformer is gone: nothing happens
  EXPECT_EQ(pixel[1], 2);
}

}  // namespace
