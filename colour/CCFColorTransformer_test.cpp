/*
 * Checks the colour transformers by working out the expected pixels or table values separately and
 * comparing them with what the transformer produced. Tables come from small formulas, pixel data
 * from random buffers, and bytes are copied before a transform because the transforms mostly write
 * in place. The triple correction is tested first against literal table entries; the direct ARGB
 * tests then use it as their reference, while the per-format tests repeat the whole conversion by
 * hand. The remaining tests cover the file builder, the life of the table from construction to
 * teardown, and the drawing of an image into a buffer.
 */
#include "colour/CCFColorTransformer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "colour/CCFCubicColorTransformer.h"
#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"
#include "platform/media/four_char_code.h"
#include "testing/lut_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/pixel_fixtures.h"

namespace {

using platform::FourCharCode;
using vardelune_testing::BufferBytes;
using vardelune_testing::CubeLUTText;
using vardelune_testing::CubeLUTTextOptions;
using vardelune_testing::RandomBuffer;
using vardelune_testing::TemporaryFolder;
using vardelune_testing::WriteTextFile;

// Makes one dictionary for each index, in ascending order, so that entry(i) becomes entry i of the
// finished table. The values are plain table values at the table's own depth, such as 0 to 1023
// for depth 10, and not fractions of one.
CCFColorDictionaries Table(size_t count, const std::function<std::array<double, 3>(size_t)>& entry) {
  CCFColorDictionaries dictionaries;
  for (size_t i = 0; i < count; ++i) {
    const auto v = entry(i);
    dictionaries.push_back(CCFColorLUTFile::argbDictionaryForRedValue(v[0], v[1], v[2]));
  }
  return dictionaries;
}

// BE takes the first byte as the high one and LE the second: bytes 0x12 0x34 give 0x1234 and
// 0x3412. Building the word from single bytes keeps the expected values independent of the host's
// byte order and of the pointer's alignment.
uint16_t BE(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Entry i of a 1024-entry table of depth 10: distinct per channel, so the
// index read shows in the value.
std::array<double, 3> Entry1024(size_t i) { return {double(i), double(1023 - i), double((i * 7) % 1024)}; }

// Widening to a deeper table repeats the top bits in the low ones, so that full scale reaches the
// last entry: 255 becomes 255 << 2 | 255 >> 6 = 1023, and 128 becomes 512 + 2 = 514. A plain shift
// would stop at 1020 and 512. The value read is then shifted right by 2 to return to 8 bits.
TEST(CCFColorTransformer, TripleCorrectionWidensAndNarrowsBetweenDepths) {
  const auto deep = CCFColorTransformer::colorTransformerFromRGBDictionaries(Table(1024, Entry1024), 10);
  ASSERT_EQ(deep->numberOfEntriesInTransformationTable(), 1024u);
  int32_t r = 255, g = 255, b = 128;
  deep->correctRedValue(&r, &g, &b, 8);
  EXPECT_EQ(r, 1023 >> 2);  // entry 1023
  EXPECT_EQ(g, 0);
  // Entry 514 holds 3598 mod 1024 = 526 in blue, and 526 >> 2 gives 131.
  EXPECT_EQ(b, static_cast<int32_t>((514 * 7) % 1024) >> 2);  // 128 reads entry 514

  // An 8-bit table with 16-bit input: 0xFFFF reads entry 255, shifted left.
  const auto shallow =
      CCFColorTransformer::colorTransformerFromRGBDictionaries(Table(256,
                                                                     [](size_t i) -> std::array<double, 3> {
                                                                       // The three channels fall, rise and stay constant,
                                                                       // so a value read from the wrong channel gives a
                                                                       // different result in the checks below.
                                                                       return {double(255 - i), double(i), 17};
                                                                     }),
                                                               8);
  // With 16-bit input the index is the high byte: 0xFFFF reads entry 255 and 0x1234 reads entry
  // 18. Blue is 17 in all entries, so its result is 17 << 8 = 4352 whichever index is read.
  r = 0xFFFF, g = 0xFFFF, b = 0x1234;
  shallow->correctRedValue(&r, &g, &b, 16);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 255 << 8);
  EXPECT_EQ(b, 17 << 8);

  // Same depth: the value itself.
  r = 3, g = 4, b = 5;
  // The arguments are corrected in place, so they must be set again before each call; otherwise
  // the previous result would be the input.
  shallow->correctRedValue(&r, &g, &b, 8);
  EXPECT_EQ(r, 252);
  EXPECT_EQ(g, 4);
  EXPECT_EQ(b, 17);
}

// The range check applies to each component by itself: here red is corrected while green and blue
// in the same call keep their input.
TEST(CCFColorTransformer, IndexesBeyondTheTableLeaveTheComponentUnchanged) {
  // 17 entries at depth 10: most 8-bit inputs index past the table.
  const auto shortTable =
      CCFColorTransformer::colorTransformerFromRGBDictionaries(Table(17,
                                                                     [](size_t) -> std::array<double, 3> {
                                                                       return {1000, 1000, 1000};
                                                                     }),
                                                               10);
  // Input 2 widens to index 8, which exists. Inputs 200 and 255 widen to 803 and 1023, far past
  // the last index, 16. The highest 8-bit input that still finds an entry is 4, at index 16; input
  // 5 already gives 20.
  int32_t r = 2, g = 200, b = 255;
  shortTable->correctRedValue(&r, &g, &b, 8);
  // The stored 1000 is at depth 10, so it comes back as 250 in 8 bits.
  EXPECT_EQ(r, 1000 >> 2);  // index 8
  EXPECT_EQ(g, 200);
  EXPECT_EQ(b, 255);

  // The default transformer has one entry and leaves every pixel unchanged.
  const auto configured = CCFColorTransformer().configuredColorTransformer();
  ASSERT_EQ(configured->numberOfEntriesInTransformationTable(), 1u);
  EXPECT_EQ(configured->colorBitDepthOfTransformationTable(), 8u);
  const auto buffer = RandomBuffer(4, 2, platform::kPixelFormatType_32ARGB);
  const auto before = BufferBytes(buffer);
  // Both entry points are run, the direct ARGB one and the dispatch by format, before the single
  // comparison; a change made by either would remain in the buffer and show.
  configured->transformColorsInPixelBuffer(buffer);
  configured->transformColorsInPixelBuffer(buffer, platform::kPixelFormatType_32ARGB);
  EXPECT_EQ(BufferBytes(buffer), before);
}

// The direct paths can take each output byte from a 256-entry table per channel, while the
// reference goes through correctRedValue for each pixel. The two must agree for a table deeper
// than the pixels, where the index is widened and the value narrowed.
TEST(CCFColorTransformer, DirectARGBPathsMatchTheTripleCorrection) {
  const auto transformer = CCFColorTransformer::colorTransformerFromRGBDictionaries(Table(1024, Entry1024), 10);
  const auto source = RandomBuffer(4, 2, platform::kPixelFormatType_32ARGB);
  const auto original = BufferBytes(source);
  const auto direct = RandomBuffer(4, 2, platform::kPixelFormatType_32ARGB, 99);
  const auto directAlpha = BufferBytes(direct);
  transformer->transformColorsInPixelBuffer(source, direct);
  // The two-buffer form must leave its source untouched. This has to be checked before the next
  // call, which corrects that same source in place.
  EXPECT_EQ(BufferBytes(source), original);
  transformer->transformColorsInPixelBuffer(source);
  const auto inPlace = BufferBytes(source);
  const auto placed = BufferBytes(direct);
  // One stride serves for both buffers, as they share size and format. Offsets are built from it
  // and not from 4 * width, because a row may end in padding.
  const size_t rowBytes = source->bytesPerRow();
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      const size_t at = y * rowBytes + 4 * x;
      // The reference starts from the bytes saved at the beginning, since source itself has been
      // corrected by now.
      int32_t r = original[at + 1], g = original[at + 2], b = original[at + 3];
      transformer->correctRedValue(&r, &g, &b, 8);
      EXPECT_EQ(inPlace[at], original[at]);
      EXPECT_EQ(inPlace[at + 1], r);
      EXPECT_EQ(inPlace[at + 2], g);
      EXPECT_EQ(inPlace[at + 3], b);
      EXPECT_EQ(placed[at], directAlpha[at]);  // the destination's alpha is its own
      EXPECT_EQ(placed[at + 1], r);
      EXPECT_EQ(placed[at + 3], b);
    }
  }
}

// The per-format paths on 4×2 buffers, against the formulas written out here.
class PerFormatPaths : public ::testing::Test {
 protected:
  // Inverts each channel at depth 8.
  std::shared_ptr<CCFColorTransformer> invert_ = CCFColorTransformer::colorTransformerFromRGBDictionaries(
      Table(256,
            [](size_t i) -> std::array<double, 3> {
              // Red and green are inverted but blue passes through, so the expected blue in the
              // tests below differs in form from the other two, and a mix-up of blue with either
              // would show.
              return {double(255 - i), double(255 - i), double(i)};
            }),
      8);
};

TEST_F(PerFormatPaths, ARGB32AndARGB64KeepAlphaAndByteOrder) {
  const auto argb = RandomBuffer(4, 2, platform::kPixelFormatType_32ARGB);
  const auto before = BufferBytes(argb);
  // Giving the format code goes through the dispatch, unlike the overload without one, which takes
  // the buffer to be 8-bit ARGB.
  invert_->transformColorsInPixelBuffer(argb, platform::kPixelFormatType_32ARGB);
  auto after = BufferBytes(argb);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      const size_t at = y * argb->bytesPerRow() + 4 * x;
      EXPECT_EQ(after[at], before[at]);
      EXPECT_EQ(after[at + 1], 255 - before[at + 1]);
      EXPECT_EQ(after[at + 2], 255 - before[at + 2]);
      EXPECT_EQ(after[at + 3], before[at + 3]);
    }
  }

  const auto b64a = RandomBuffer(4, 2, FourCharCode("b64a"));
  const auto wordsBefore = BufferBytes(b64a);
  invert_->transformColorsInPixelBuffer(b64a, FourCharCode("b64a"));
  after = BufferBytes(b64a);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      // A 'b64a' pixel is four big-endian 16-bit words in the order alpha, red, green, blue, hence
      // 8 bytes per pixel and colour words at offsets 2, 4 and 6.
      const uint8_t* was = wordsBefore.data() + y * b64a->bytesPerRow() + 8 * x;
      const uint8_t* now = after.data() + y * b64a->bytesPerRow() + 8 * x;
      EXPECT_EQ(BE(now), BE(was));
      // Input 16 bits, table 8: index x >> 8, value << 8.
      EXPECT_EQ(BE(now + 2), (255 - (BE(was + 2) >> 8)) << 8);
      // For example, 0x1234 has index 0x12 = 18, the table gives 237 (0xED), and the stored word
      // is 0xED00.
      EXPECT_EQ(BE(now + 4), (255 - (BE(was + 4) >> 8)) << 8);
      // Even an unchanged table value loses its low byte, because the table holds 8 bits: 0x1234
      // becomes 0x1200.
      EXPECT_EQ(BE(now + 6), (BE(was + 6) >> 8) << 8);
    }
  }
}

TEST_F(PerFormatPaths, YCbCrFormatsConvertCorrectAndConvertBack) {
  // '2vuy': Cb Y0 Cr Y1; both lumas get the pair's corrected luma.
  const auto eight = RandomBuffer(4, 2, FourCharCode("2vuy"));
  // The 4:2:2 cases step by pairs: two neighbouring pixels share one Cb and one Cr, so a row of
  // four pixels holds two groups.
  auto before = BufferBytes(eight);
  invert_->transformColorsInPixelBuffer(eight, FourCharCode("2vuy"));
  auto after = BufferBytes(eight);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t pair = 0; pair < 2; ++pair) {
      const uint8_t* was = before.data() + y * eight->bytesPerRow() + 4 * pair;
      const uint8_t* now = after.data() + y * eight->bytesPerRow() + 4 * pair;
      int r, g, b, luma, cb, cr;
      // The conversion takes luma first, then Cb and Cr, while the bytes lie as Cb Y0 Cr Y1; hence
      // the order 1, 0, 2. The second luma, was[3], plays no part in the result.
      EightBitYUV_To_EightBitRGB_HQ(was[1], was[0], was[2], &r, &g, &b);
      // Writing the corrected red as 255 - r relies on the conversion giving values from 0 to 255,
      // since an index outside the table would leave the component as it was.
      EightBitRGB_ToEightBitYUV_HQ(255 - r, 255 - g, b, &luma, &cb, &cr);
      EXPECT_EQ(now[0], static_cast<uint8_t>(cb));
      EXPECT_EQ(now[1], static_cast<uint8_t>(luma));
      EXPECT_EQ(now[2], static_cast<uint8_t>(cr));
      EXPECT_EQ(now[3], static_cast<uint8_t>(luma));
    }
  }

  // 'v216': little-endian words Cb Y0 Cr Y1 at depth 16.
  const auto sixteen = RandomBuffer(4, 2, FourCharCode("v216"));
  before = BufferBytes(sixteen);
  invert_->transformColorsInPixelBuffer(sixteen, FourCharCode("v216"));
  after = BufferBytes(sixteen);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t pair = 0; pair < 2; ++pair) {
      // Each pair takes four 16-bit words here, so the group is 8 bytes long and the second luma
      // sits at offset 6.
      const uint8_t* was = before.data() + y * sixteen->bytesPerRow() + 8 * pair;
      const uint8_t* now = after.data() + y * sixteen->bytesPerRow() + 8 * pair;
      int r, g, b, luma, cb, cr;
      SixteenBit_YUV444toSixteenBit_RGB(LE(was + 2), LE(was), LE(was + 4), &r, &g, &b);
      // The correction sits between the two conversions and works in 16 bits: an r of 0x8040 reads
      // entry 128, gets 127 and goes on as 0x7F00. Blue just has its low byte cleared.
      SixteenBit_RGB_To_SixteenBit_YUV((255 - (r >> 8)) << 8, (255 - (g >> 8)) << 8, (b >> 8) << 8, &luma, &cb, &cr);
      EXPECT_EQ(LE(now), static_cast<uint16_t>(cb));
      EXPECT_EQ(LE(now + 2), static_cast<uint16_t>(luma));
      EXPECT_EQ(LE(now + 4), static_cast<uint16_t>(cr));
      EXPECT_EQ(LE(now + 6), static_cast<uint16_t>(luma));
    }
  }

  // 'y416': little-endian A Y Cb Cr; alpha stays.
  const auto full = RandomBuffer(4, 2, FourCharCode("y416"));
  before = BufferBytes(full);
  invert_->transformColorsInPixelBuffer(full, FourCharCode("y416"));
  after = BufferBytes(full);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 4; ++x) {
      const uint8_t* was = before.data() + y * full->bytesPerRow() + 8 * x;
      const uint8_t* now = after.data() + y * full->bytesPerRow() + 8 * x;
      int r, g, b, luma, cb, cr;
      // In this format a pixel has its own luma and chroma, so nothing is shared with a neighbour
      // and the loop runs by pixel. Luma comes first after alpha, so the arguments follow the
      // memory order.
      SixteenBit_YUV444toSixteenBit_RGB(LE(was + 2), LE(was + 4), LE(was + 6), &r, &g, &b);
      SixteenBit_RGB_To_SixteenBit_YUV((255 - (r >> 8)) << 8, (255 - (g >> 8)) << 8, (b >> 8) << 8, &luma, &cb, &cr);
      EXPECT_EQ(LE(now), LE(was));
      EXPECT_EQ(LE(now + 2), static_cast<uint16_t>(luma));
      EXPECT_EQ(LE(now + 4), static_cast<uint16_t>(cb));
      EXPECT_EQ(LE(now + 6), static_cast<uint16_t>(cr));
    }
  }
}

TEST_F(PerFormatPaths, OtherFormatsPassUnchanged) {
  // 'BGRA' has the same four 8-bit components as the ARGB case but is not handled, so the format
  // code, and not the pixel size, decides whether a buffer is corrected.
  for (uint32_t code : {FourCharCode("420v"), FourCharCode("420f"), FourCharCode("v210"), FourCharCode("BGRA")}) {
    const auto buffer = RandomBuffer(4, 2, code);
    ASSERT_NE(buffer, nullptr);
    const auto before = BufferBytes(buffer);
    invert_->transformColorsInPixelBuffer(buffer, code);
    EXPECT_EQ(BufferBytes(buffer), before) << code;
  }
  // A dispatch of a null buffer does nothing.
  invert_->transformColorsInPixelBuffer(nullptr, platform::kPixelFormatType_32ARGB);
}

TEST_F(PerFormatPaths, AsynchronousTransformCallsTheHandlerOnceAfterTheWork) {
  const auto buffer = RandomBuffer(4, 2, platform::kPixelFormatType_32ARGB);
  const auto before = BufferBytes(buffer);
  std::promise<void> done;
  // The handler runs on the transformation queue, so the promise carries its completion back to
  // this thread. A second call would make set_value throw, as a promise can be fulfilled once.
  invert_->asynchronuslyTransformColorsInPixelBuffer(buffer, [&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The bytes may be read only after the wait has succeeded, since the queue writes to the buffer
  // until then. Byte 1 is the red of the first pixel, which the table inverts.
  EXPECT_EQ(BufferBytes(buffer)[1], 255 - before[1]);
  EXPECT_EQ(invert_->transformationQueue()->label(), "color transformation queue");
}

TEST(CCFColorTransformer, BuilderChoosesTheTransformerFromTheFile) {
  TemporaryFolder folder;
  // Writes the text to a file and returns what the builder passes to its handler. Capturing locals
  // by reference and returning result at once both depend on the handler having run before the
  // builder returns; the count of calls checks that.
  auto build = [&](const std::string& name, const std::string& text) {
    const std::string path = folder.file(name);
    EXPECT_TRUE(WriteTextFile(path, text));
    std::shared_ptr<CCFColorTransformer> result;
    int calls = 0;
    CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
        platform::URL::fileURLWithPath(path), [&](std::shared_ptr<CCFColorTransformer> transformer) {
          ++calls;
          result = std::move(transformer);
        });
    EXPECT_EQ(calls, 1) << name;
    return result;
  };

  // One descending value per line, from 1023 to 0. The largest value, 1023, needs 10 bits, which
  // matches the depth expected below.
  std::string oneDimensional;
  for (int i = 0; i < 1024; ++i) oneDimensional += std::to_string(1023 - i) + "\n";
  const auto table = build("grey.lut", oneDimensional);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<CCFCubicColorTransformer>(table), nullptr);
  EXPECT_EQ(table->numberOfEntriesInTransformationTable(), 1024u);
  EXPECT_EQ(table->colorBitDepthOfTransformationTable(), 10u);

  CubeLUTTextOptions options;
  options.face = 17;
  const auto cube = std::dynamic_pointer_cast<CCFCubicColorTransformer>(build("cube.cube", CubeLUTText(options)));
  ASSERT_NE(cube, nullptr);
  // A face of 17 gives 17 × 17 × 17 = 4,913 entries, which is above 4,096 and below 8,192, hence
  // 13 bits.
  EXPECT_EQ(cube->cubicFaceLength(), 17u);
  EXPECT_EQ(cube->colorBitDepthOfTransformationTable(), 13u);  // 4,913 entries
  EXPECT_EQ(cube->shaperTableColorBitDepth(), 13u);

  // A cube whose last entry is its darkest still gets the depth of its
  // brightest value.
  const auto inverted = std::dynamic_pointer_cast<CCFCubicColorTransformer>(
      build("inverted.cube", CubeLUTText(options, [](double r, double g, double b) -> std::array<double, 3> {
              return {1 - r, 1 - g, 1 - b};
            })));
  ASSERT_NE(inverted, nullptr);
  EXPECT_EQ(inverted->colorBitDepthOfTransformationTable(), 13u);
  // Full red, no green and full blue is a corner of the cube, so the exact inverse is expected,
  // with no allowance for interpolation between lattice points.
  int32_t r = 255, g = 0, b = 255;
  inverted->correctRedValue(&r, &g, &b, 8);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 0);

  EXPECT_EQ(build("nothing.lut", "# only a comment\n"), nullptr);
  EXPECT_EQ(build("columns.lut", "1 2\n1 3\n1 4\n2 2\n"), nullptr);  // two value columns: no entries
  EXPECT_EQ(build("single.lut", "0.5 0.5 0.5\n"), nullptr);          // depth 0
  std::string black;
  for (int i = 0; i < 8; ++i) black += "0 0 0\n";
  EXPECT_EQ(build("black.cube", black), nullptr);  // all zero: a table depth of 0
  CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
      platform::URL::fileURLWithPath(folder.file("grey.lut")), nullptr);  // no handler: nothing happens

  // Starts as a valid transformer, so the null found afterwards proves that the handler was called
  // for the absent file and was given nullptr.
  std::shared_ptr<CCFColorTransformer> fromMissing = table;
  CCFColorTransformer::createColorTransformerFromColorLUTFileAtURL(
      platform::URL::fileURLWithPath(folder.file("absent.cube")),
      [&](std::shared_ptr<CCFColorTransformer> transformer) { fromMissing = std::move(transformer); });
  EXPECT_EQ(fromMissing, nullptr);
}

TEST(CCFColorTransformer, TablesAndDefaults) {
  CCFColorTransformer transformer;
  EXPECT_FALSE(transformer.allNeededTablesHaveBeenConstructed());
  EXPECT_EQ(transformer.transformationLookupTable(), nullptr);
  transformer.constructTransformationTableOfSize(4);
  EXPECT_TRUE(transformer.allNeededTablesHaveBeenConstructed());
  // Five dictionaries do not fit a table built for four, and the fill reports false. The size has
  // to be set to match before filling, as the next fill does with four.
  EXPECT_FALSE(CCFColorTransformer::fillColorTransformerColorTransformationTable(
      transformer, Table(5, [](size_t) -> std::array<double, 3> {
        return {1, 2, 3};
      })));
  EXPECT_TRUE(CCFColorTransformer::fillColorTransformerColorTransformationTable(
      transformer, Table(4, [](size_t i) -> std::array<double, 3> {
        // Fractions are cut off and not rounded, so 2.9 is stored as 2, and negative values become
        // 0, because the entries are unsigned.
        return {double(i), 2.9, -4};
      })));
  EXPECT_EQ(transformer.transformationLookupTable()[3].red, 3u);
  EXPECT_EQ(transformer.transformationLookupTable()[3].green, 2u);
  EXPECT_EQ(transformer.transformationLookupTable()[3].blue, 0u);
  transformer.tearDownTransformer();
  EXPECT_EQ(transformer.numberOfEntriesInTransformationTable(), 0u);

  const auto defaults = CCFColorTransformer::defaultRGBDictionaries();
  ASSERT_EQ(defaults.size(), 1u);
  // The table was torn down above, so this is the export of a transformer without entries: it
  // gives the one default dictionary and not an empty list.
  EXPECT_EQ(transformer.rgbLutValueDictionariesWithRedKey("r", "g", "b"), defaults);
  // The keys passed in name the components in the exported dictionaries; with other keys the
  // default entry appears under those and no longer under the lower-case ones.
  const auto renamed = transformer.rgbLutValueDictionariesWithRedKey("R", "G", "B");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_TRUE(renamed[0].contains("G"));
  EXPECT_FALSE(renamed[0].contains("g"));
}

TEST(CCFColorTransformer, PixelBufferFromImage) {
  platform::Bitmap bitmap = platform::Bitmap::rgba8(3, 2);
  // Fills the alpha bytes with the same ramp as the colours, so the image's pixels are not opaque.
  for (size_t i = 0; i < bitmap.bytes.size(); ++i) bitmap.bytes[i] = static_cast<uint8_t>(i * 5);
  const auto buffer = CCFColorTransformer::cvPixelBufferRefFromNSImage(platform::Image::withBitmap(bitmap));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->pixelFormatType(), platform::kPixelFormatType_32ARGB);
  EXPECT_EQ(buffer->width(), 3u);
  const auto bytes = BufferBytes(buffer);
  // The buffer and the bitmap each have their own row length, so the same pixel is located
  // separately in both.
  const size_t at = buffer->bytesPerRow() + 4 * 2;  // row 1, pixel 2
  const size_t source = bitmap.bytesPerRow + 4 * 2;
  EXPECT_EQ(bytes[at], 0xFF);
  // Red moves from offset 0 in RGBA to offset 1 in ARGB, and blue from 2 to 3. The colour bytes
  // are copied as they are, not scaled by the pixel's alpha, and the alpha itself is replaced by
  // 255.
  EXPECT_EQ(bytes[at + 1], bitmap.bytes[source]);
  EXPECT_EQ(bytes[at + 3], bitmap.bytes[source + 2]);
  EXPECT_EQ(CCFColorTransformer::cvPixelBufferRefFromNSImage(nullptr), nullptr);
}

}  // namespace
