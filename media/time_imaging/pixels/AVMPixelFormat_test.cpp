/*
 * Checks the 64-bit pixel format values and the lookups of AVMPixelConverter against expectations
 * written out by hand. The rows of kRows and the reader and writer counts are matched to
 * kAVMPixelFormatTable by index alone, so a format added, removed or moved there needs the same
 * change in both lists here. The remaining tests call the converter with single formats and sizes,
 * or compare the table with the platform's descriptors. No state passes between the tests, so they
 * can run in any order.
 */
#include "media/time_imaging/pixels/AVMPixelFormat.h"

#include <gtest/gtest.h>

#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/pixel_formats.h"

namespace {

using platform::FourCharCode;

// The table's columns, written out independently of the 64-bit values.
struct FormatRow {
  uint32_t fourCharCode;
  // These are 64 bits wide because the test shifts them left by 32 to 55 places, which is
  // undefined for a 32-bit type. numerator over denominator is the number of bytes per pixel: 4
  // and 2 for "2vuy" make 2 bytes.
  uint64_t family, bit36, coreVideo, bit39, planes, bitsPerComponent, numerator, denominator;
};

// Formats 24 and 32 are plain numbers, not four characters. Where all columns are zero, as for
// "pyv8", the expected 64-bit value is the four-character code alone.
const FormatRow kRows[] = {
    {FourCharCode("2vuy"), 1, 0, 1, 1, 1, 8, 4, 2},  {FourCharCode("p442"), 1, 0, 0, 0, 3, 8, 4, 2},
    {FourCharCode("y420"), 1, 0, 1, 0, 3, 0, 4, 2},  {FourCharCode("py48"), 1, 0, 0, 0, 1, 0, 0, 0},
    {FourCharCode("pyv8"), 0, 0, 0, 0, 0, 0, 0, 0},  {FourCharCode("p411"), 1, 0, 0, 0, 3, 8, 6, 4},
    {FourCharCode("v210"), 1, 0, 1, 0, 1, 10, 8, 2}, {FourCharCode("P210"), 1, 0, 0, 0, 3, 10, 8, 2},
    {FourCharCode("v216"), 1, 0, 1, 0, 1, 16, 8, 2}, {FourCharCode("v40>"), 0, 0, 0, 1, 0, 0, 0, 0},
    {FourCharCode("y416"), 1, 0, 1, 0, 1, 16, 8, 1}, {FourCharCode("p444"), 1, 0, 0, 0, 4, 16, 8, 1},
    {FourCharCode("v410"), 1, 0, 1, 0, 1, 10, 3, 1}, {FourCharCode("P410"), 1, 0, 0, 0, 3, 10, 3, 1},
    {FourCharCode("P412"), 1, 0, 0, 0, 3, 12, 3, 1}, {FourCharCode("r55p"), 2, 0, 0, 0, 3, 16, 2, 1},
    {FourCharCode("L555"), 2, 0, 0, 0, 1, 5, 2, 1},  {24, 2, 0, 1, 0, 1, 8, 3, 1},
    {FourCharCode("r24p"), 2, 0, 0, 0, 3, 8, 3, 1},  {FourCharCode("24BG"), 8, 0, 1, 0, 1, 8, 3, 1},
    {FourCharCode("b24p"), 8, 0, 0, 0, 3, 8, 3, 1},  {FourCharCode("R10k"), 2, 1, 1, 0, 1, 16, 6, 1},
    {FourCharCode("p30g"), 4, 1, 0, 0, 3, 16, 6, 1}, {32, 2, 1, 1, 1, 1, 8, 4, 1},
    {FourCharCode("p32a"), 2, 1, 0, 0, 4, 8, 4, 1},  {FourCharCode("b48r"), 2, 0, 1, 0, 1, 16, 6, 1},
    {FourCharCode("r48p"), 2, 0, 0, 0, 3, 16, 6, 1}, {FourCharCode("b64a"), 2, 1, 1, 1, 1, 16, 8, 1},
    {FourCharCode("p64a"), 2, 1, 1, 0, 4, 16, 8, 1}, {FourCharCode("420v"), 1, 0, 1, 0, 2, 0, 4, 2},
    {FourCharCode("420f"), 1, 0, 1, 0, 2, 0, 4, 2},  {FourCharCode("BGRA"), 2, 1, 1, 1, 1, 8, 4, 1},
};

TEST(AVMPixelFormatTest, TableValuesAreComposedFromTheirColumns) {
  const std::vector<uint64_t> all = AVMPixelConverter::allPixelFormats();
  // Fatal on a mismatch, because the loop runs to all.size() and would read past the end of kRows
  // if the converter returned more formats.
  ASSERT_EQ(all.size(), std::size(kRows));
  for (size_t i = 0; i < all.size(); ++i) {
    const FormatRow& row = kRows[i];
    // For "2vuy" the family gives 0x1 at bit 32, bits 38 and 39 make that byte 0xC1, 1 plane and 8
    // bits give 0x41, 4 << 51 gives 0x20 and 2 << 55 gives 0x01: 0x012041C132767579. Neighbouring
    // columns limit each other: planes has 3 bits before bitsPerComponent starts, numerator 4 bits
    // before denominator.
    const uint64_t expected = uint64_t(row.fourCharCode) | row.family << 32 | row.bit36 << 36 | row.coreVideo << 38 |
                              row.bit39 << 39 | row.planes << 40 | row.bitsPerComponent << 43 | row.numerator << 51 |
                              row.denominator << 55;
    EXPECT_EQ(all[i], expected) << kAVMPixelFormatTable[i].name;
    // Every row is found again by its four-character code.
    EXPECT_EQ(AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(row.fourCharCode), all[i]);
    EXPECT_EQ(AVMPixelConverter::numberOfDataPlanesInPixelFormat(all[i]), row.planes);
    const AVMPixelFormatBytesPerPixel ratio = AVMPixelConverter::bytesPerPixelsForPixelFormat(all[i]);
    EXPECT_EQ(ratio.numerator, int64_t(row.numerator));
    EXPECT_EQ(ratio.denominator, int64_t(row.denominator));
    // Bit 38 decides the answer: with it set the code itself comes back, without it 0xFFFFFFFF.
    EXPECT_EQ(AVMPixelConverter::coreVideoPixelFormatForPixelFormat(all[i]),
              row.coreVideo ? row.fourCharCode : 0xFFFFFFFFu);
  }
}

// How many conversion functions read and write each format, in table order.
TEST(AVMPixelFormatTest, EveryFormatHasItsReadersAndWriters) {
  // The position in this list is the only link to a format: the first pair belongs to "2vuy", and
  // {5, 27} at index 23 belongs to format 32. A new conversion function raises the reading count
  // of its source and the writing count of its destination.
  const struct {
    size_t reading, writing;
  } counts[] = {{11, 21}, {6, 1},  {8, 0}, {0, 0}, {0, 0}, {6, 0},  {0, 3}, {9, 0}, {0, 1}, {0, 0}, {4, 13},
                {1, 1},   {0, 1},  {6, 0}, {3, 0}, {1, 0}, {1, 0},  {5, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0},
                {1, 0},   {5, 27}, {0, 0}, {2, 0}, {7, 0}, {2, 10}, {0, 0}, {0, 4}, {0, 4}, {3, 0}};
  ASSERT_EQ(std::size(counts), kAVMPixelFormatCount);
  for (size_t i = 0; i < kAVMPixelFormatCount; ++i) {
    const auto dictionary = AVMPixelConverter::conversionMethodsDictionaryForPixelFormat(kAVMPixelFormatTable[i].code);
    // A format without readers may lack the key altogether, and at() throws for a missing key, so
    // count() is asked first and a missing list counts as 0.
    const size_t reading =
        dictionary.count(kAVMPixelFormatInputMethods) ? dictionary.at(kAVMPixelFormatInputMethods).size() : 0;
    const size_t writing =
        dictionary.count(kAVMPixelFormatOutputMethods) ? dictionary.at(kAVMPixelFormatOutputMethods).size() : 0;
    EXPECT_EQ(reading, counts[i].reading) << kAVMPixelFormatTable[i].name;
    EXPECT_EQ(writing, counts[i].writing) << kAVMPixelFormatTable[i].name;
    for (const auto& [key, list] : dictionary) {
      for (AVMPixelConversionFunction function : list) EXPECT_NE(function, nullptr) << kAVMPixelFormatTable[i].name;
    }
  }
}

TEST(AVMPixelFormatTest, LookupsAndRowSizes) {
  EXPECT_EQ(AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(FourCharCode("2vuy")), 0x012041C132767579ull);
  EXPECT_EQ(AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(32), 0x00A041D200000020ull);
  // "v408" has no row in the table, and an unknown code gives 0, not an error. Native output
  // support is a separate matter: the same code is accepted there.
  EXPECT_EQ(AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(FourCharCode("v408")), 0u);
  EXPECT_EQ(AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(0), 0u);
  EXPECT_EQ(AVMPixelConverter::pixelFormatDefinitionForPixelFormat(kAVMPixelFormat_420f), FourCharCode("420f"));
  EXPECT_EQ(AVMPixelConverter::coreVideoPixelFormatForPixelFormat(kAVMPixelFormat_p442), 0xFFFFFFFFu);
  EXPECT_EQ(AVMPixelConverter::coreVideoPixelFormatForPixelFormat(kAVMPixelFormat_420f), FourCharCode("420f"));
  EXPECT_EQ(AVMPixelConverter::coreVideoPixelFormatForPixelFormat(0), 0xFFFFFFFFu);
  EXPECT_EQ(AVMPixelConverter::paddingBitsForPixelFormat(kAVMPixelFormat_v210), 0u);

  // Each size is 1920 × numerator / denominator: "p411" has 6 / 4, so 2880 bytes. "py48" has 0 / 0
  // and must give 0 without a division by zero, as must the unknown format 0.
  const struct {
    AVMPixelFormat format;
    uint64_t bytes;
  } rows[] = {{kAVMPixelFormat_2vuy, 3840},  {kAVMPixelFormat_p411, 2880},  {kAVMPixelFormat_v210, 7680},
              {kAVMPixelFormat_y416, 15360}, {kAVMPixelFormat_24RGB, 5760}, {kAVMPixelFormat_32ARGB, 7680},
              {kAVMPixelFormat_py48, 0},     {kAVMPixelFormat_v40g, 0},     {0, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(AVMPixelConverter::bytesPerImageRowForPixelFormat(row.format, 1920), row.bytes) << row.format;
  }
}

// Every layout of the 64-bit table is one the platform's descriptor table
// knows, under the same name: the buffers, FFmpeg and image layers answer
// for each of them.
TEST(AVMPixelFormatTest, EveryLayoutHasItsPlatformDescriptor) {
  for (const AVMPixelFormatDescriptor& entry : kAVMPixelFormatTable) {
    const platform::PixelFormatDescriptor* descriptor =
        platform::PixelFormatDescriptorFor(AVMPixelFormatDefinition(entry.code));
    // Fatal, because the next line dereferences the descriptor. The names are then compared as
    // text, not as pointers.
    ASSERT_NE(descriptor, nullptr) << entry.name;
    EXPECT_STREQ(descriptor->name, entry.name);
  }
}

// The answers don't follow from bit 38 of the format values: "BGRA" has that bit set and is
// refused, while "v408" isn't in the table and is accepted.
TEST(AVMPixelFormatTest, NativeOutputsAreAPlainList) {
  EXPECT_TRUE(AVMPixelConverter::coreVideoNativelySupportsOutputFormat(32));
  EXPECT_TRUE(AVMPixelConverter::coreVideoNativelySupportsOutputFormat(FourCharCode("2vuy")));
  EXPECT_TRUE(AVMPixelConverter::coreVideoNativelySupportsOutputFormat(FourCharCode("b64a")));
  EXPECT_TRUE(AVMPixelConverter::coreVideoNativelySupportsOutputFormat(FourCharCode("v408")));
  EXPECT_FALSE(AVMPixelConverter::coreVideoNativelySupportsOutputFormat(FourCharCode("BGRA")));
}

TEST(AVMPixelFormatTest, PlaneLayoutOfBiPlanar420) {
  struct Case {
    AVMPixelFormat format;
    double width, height;
    std::vector<int64_t> widths, heights, bytesPerRow;
  };
  // The second case has odd sizes: the chroma plane's width and height are halves rounded up, so
  // 1921 × 1081 gives 961 × 541.
  const Case cases[] = {
      {kAVMPixelFormat_420f, 1920, 1080, {1920, 960}, {1080, 540}, {1920, 1920}},
      {kAVMPixelFormat_420v, 1921, 1081, {1921, 961}, {1081, 541}, {1921, 1921}},
  };
  for (const Case& c : cases) {
    // The expectations sit inside the callback and would pass unnoticed if it never ran. The
    // counter proves that it ran exactly once, and before the converter returned.
    int calls = 0;
    AVMPixelConverter::imageCreationDataForPlanarPixelFormat(
        c.format, {c.width, c.height},
        [&](const std::vector<int64_t>* w, const std::vector<int64_t>* h, const std::vector<int64_t>* b) {
          ++calls;
          // A failed ASSERT in a lambda leaves only the lambda, which is enough to keep the lines
          // below from dereferencing null.
          ASSERT_TRUE(w && h && b);
          EXPECT_EQ(*w, c.widths);
          EXPECT_EQ(*h, c.heights);
          EXPECT_EQ(*b, c.bytesPerRow);
        });
    EXPECT_EQ(calls, 1);
  }
  // "y420" has three planes but gets no layout from this call: the callback still runs once, with
  // null for all three lists, so callers have to test the pointers.
  int nilCalls = 0;
  AVMPixelConverter::imageCreationDataForPlanarPixelFormat(
      kAVMPixelFormat_y420, {1920, 1080},
      [&](const std::vector<int64_t>* w, const std::vector<int64_t>* h, const std::vector<int64_t>* b) {
        ++nilCalls;
        EXPECT_EQ(w, nullptr);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(b, nullptr);
      });
  EXPECT_EQ(nilCalls, 1);
}

}  // namespace
