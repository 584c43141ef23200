/*
 * Checks which function AVMPixelConverter picks for a pair of formats and what that function
 * writes. The first tests use small hand-made inputs with known answers: chosen functions,
 * candidate lists, GPU slots, buffer conversion and refusals. The second part collects the pairs
 * the converter has a function for, fills a Picture in a libswscale layout, repacks it through a
 * Twin into a platform buffer and runs the pair's function on it. The result goes back through the
 * output's Twin and is compared with libswscale's conversion of the same Picture. GPU slots are
 * shared by the whole process, so the test that changes one puts the earlier implementation back.
 */
#include "media/time_imaging/pixels/AVMPixelConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/time_imaging/pixels/AVMGPUPixelConversionSlots.h"
#include "media/time_imaging/pixels/AVMPixelConversionLists.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "platform/media/ffmpeg_support.h"

namespace {

using platform::FourCharCode;

// Gives text for null and for functions without a registered name, so it can be used in any
// failure message. The strings also serve as keys: NotYetWithinBounds matches them against
// kNotYetWithinBounds.
std::string NameOf(AVMPixelConversionFunction f) {
  if (f == nullptr) return "null";
  const char* name = AVMPixelConversionFunctionName(f);
  return name ? name : "unnamed";
}

// Falls back to the decimal code when the table has no row, so code 0 prints as "0". Like NameOf,
// the result is compared with strings in kNotYetWithinBounds.
std::string FormatName(AVMPixelFormat code) {
  const AVMPixelFormatDescriptor* row = AVMPixelFormatDescriptorFor(code);
  return row ? row->name : std::to_string(code);
}

// Compares names rather than pointers so that a failure prints both functions in readable form.
TEST(AVMPixelConverterTest, ChoosesThePreferredFunction) {
  struct Case {
    AVMPixelFormat in, out;
    bool gpu;
    AVMPixelConversionFunction expected;
  };
  // Most planar inputs appear twice, with and without the GPU request, to pin down both answers. A
  // request for the GPU is a preference: where a pair has no GPU function, as with "y420" to
  // "2vuy", the processor function is expected even though gpu is true. Rows ending in nullptr
  // expect a converter that exists but has no function.
  const Case cases[] = {
      {kAVMPixelFormat_P410, kAVMPixelFormat_32ARGB, true, &YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
      {kAVMPixelFormat_P410, kAVMPixelFormat_32ARGB, false, &YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_MultiCore},
      {kAVMPixelFormat_r48p, kAVMPixelFormat_32ARGB, true, &RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU},
      {kAVMPixelFormat_r48p, kAVMPixelFormat_32ARGB, false, &RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved},
      {kAVMPixelFormat_24RGB, kAVMPixelFormat_32ARGB, true, &RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU},
      {kAVMPixelFormat_24RGB, kAVMPixelFormat_32ARGB, false, &RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved},
      {kAVMPixelFormat_p442, kAVMPixelFormat_32ARGB, true, &YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
      {kAVMPixelFormat_p442, kAVMPixelFormat_32ARGB, false, &YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved},
      {kAVMPixelFormat_y420, kAVMPixelFormat_32ARGB, true, &YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU},
      {kAVMPixelFormat_y420, kAVMPixelFormat_32ARGB, false, &YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved},
      {kAVMPixelFormat_p411, kAVMPixelFormat_32ARGB, true, &YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
      {kAVMPixelFormat_p411, kAVMPixelFormat_32ARGB, false, &YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved},
      {kAVMPixelFormat_P210, kAVMPixelFormat_32ARGB, true, &YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
      {kAVMPixelFormat_P210, kAVMPixelFormat_32ARGB, false, &YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved},
      // "P412" does not list the 12-bit GPU function as a reader.
      {kAVMPixelFormat_P412, kAVMPixelFormat_32ARGB, true, &YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved},
      {kAVMPixelFormat_2vuy, kAVMPixelFormat_420v, true, &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar},
      {kAVMPixelFormat_2vuy, kAVMPixelFormat_420f, false, &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar},
      {kAVMPixelFormat_32ARGB, kAVMPixelFormat_32ARGB, true, &ARGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved},
      {kAVMPixelFormat_y420, kAVMPixelFormat_2vuy, true, &YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2},
      {kAVMPixelFormat_2vuy, kAVMPixelFormat_v210, true, &YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved},
      {kAVMPixelFormat_P210, kAVMPixelFormat_v410, true, &YUV422_10Bit_PlanarLE_To_YUV444_10Bit_Interleaved},
      {kAVMPixelFormat_y416, kAVMPixelFormat_b64a, true, &YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved},
      {kAVMPixelFormat_b64a, kAVMPixelFormat_y416, true, nullptr},
      // Pairs without a function.
      {kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, true, nullptr},
      {kAVMPixelFormat_32ARGB, kAVMPixelFormat_p64a, true, nullptr},
      {kAVMPixelFormat_v210, kAVMPixelFormat_2vuy, true, nullptr},
      {kAVMPixelFormat_2vuy, kAVMPixelFormat_y420, true, nullptr},
      {kAVMPixelFormat_py48, kAVMPixelFormat_32ARGB, true, nullptr},
      {0, kAVMPixelFormat_32ARGB, true, nullptr},
  };
  for (const Case& c : cases) {
    const auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(c.in, c.out, c.gpu);
    ASSERT_NE(converter, nullptr);
    EXPECT_EQ(NameOf(converter->conversionMethod()), NameOf(c.expected))
        << FormatName(c.in) << " -> " << FormatName(c.out) << " gpu " << c.gpu;
    // These checks run for the nullptr rows too: the formats and the platform code are set whether
    // or not a function was found, and the conversion info starts out absent rather than empty.
    EXPECT_EQ(converter->inputPixelFormat(), c.in);
    EXPECT_EQ(converter->outputPixelFormat(), c.out);
    EXPECT_EQ(converter->converionInfo(), nullptr);
    EXPECT_EQ(converter->avCompliantPixelCode(), AVMPixelFormatCoreVideoType(c.out));
  }
}

TEST(AVMPixelConverterTest, CandidatesFollowTheOutputsWritingList) {
  const auto candidates =
      AVMPixelConverter::intersectionOfInputMethodsForPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_420v);
  ASSERT_TRUE(candidates.has_value());
  // The order matters, not just the contents: the first candidate is also the function the
  // selection test above expects for this pair.
  const AVMPixelConverter::ConversionMethods expected = {&Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar,
                                                         &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange,
                                                         &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange};
  EXPECT_EQ(*candidates, expected);
  // Two different kinds of nothing. "R10k" has no lists at all, so the answer is nullopt; "v210"
  // and "2vuy" both have lists but share no function, so the answer is a present, empty list,
  // which is why the next check can dereference it.
  EXPECT_FALSE(AVMPixelConverter::intersectionOfInputMethodsForPixelFormat(kAVMPixelFormat_R10k, kAVMPixelFormat_2vuy));
  EXPECT_TRUE(
      AVMPixelConverter::intersectionOfInputMethodsForPixelFormat(kAVMPixelFormat_v210, kAVMPixelFormat_2vuy)->empty());

  const auto converter =
      AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_420f);
  // "420f" is expected to give the same candidates in the same order as "420v" above, although the
  // names of two of them speak of one range each.
  EXPECT_EQ(converter->allRelevantConversionMethods(), expected);

  const auto dictionary = AVMPixelConverter::conversionMethodsDictionaryForPixelFormat(kAVMPixelFormat_v210);
  ASSERT_EQ(dictionary.size(), 2u);
  // "v210" can be written but not read: the input key is present with an empty list, while three
  // functions produce the format. A format without lists has neither key, which the loop below
  // checks, including for a code that is in no table.
  EXPECT_TRUE(dictionary.at(kAVMPixelFormatInputMethods).empty());
  EXPECT_EQ(dictionary.at(kAVMPixelFormatOutputMethods).size(), 3u);
  for (AVMPixelFormat none :
       {kAVMPixelFormat_py48, kAVMPixelFormat_pyv8, kAVMPixelFormat_v40g, kAVMPixelFormat_r24p, kAVMPixelFormat_b24p,
        kAVMPixelFormat_R10k, kAVMPixelFormat_p32a, kAVMPixelFormat_p64a, AVMPixelFormat(12345)}) {
    EXPECT_TRUE(AVMPixelConverter::conversionMethodsDictionaryForPixelFormat(none).empty()) << none;
  }
}

TEST(AVMPixelConverterTest, GpuListsAndFilters) {
  const auto gpu = AVMPixelConverter::gpuAcceleratedConversionMethods();
  ASSERT_EQ(gpu.size(), 9u);
  EXPECT_EQ(gpu.front(), &RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU);
  EXPECT_EQ(gpu.back(), &RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU);
  // The processor function sits between two GPU functions, so the filters must both drop the right
  // entry and keep the order of the rest: the GPU filters give entries 0 and 2, the other gives
  // entry 1.
  const AVMPixelConverter::ConversionMethods mixed = {&YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU,
                                                      &YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved,
                                                      &YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU};
  EXPECT_EQ(AVMPixelConverter::gpuAcceleratedConversionMethodsInList(mixed),
            (AVMPixelConverter::ConversionMethods{mixed[0], mixed[2]}));
  EXPECT_EQ(AVMPixelConverter::gpuConversionMethodsInList(mixed),
            (AVMPixelConverter::ConversionMethods{mixed[0], mixed[2]}));
  EXPECT_EQ(AVMPixelConverter::nonGPUAccleratedConversionMethodsInList(mixed),
            (AVMPixelConverter::ConversionMethods{mixed[1]}));

  // Depth 16 selects the sixteen-bit formulas. The other depths tried, 10 and 12 one way and 8 the
  // other, get the eight-bit ones, so an intermediate depth does not get a formula of its own.
  EXPECT_EQ(AVMPixelConverter::rgbToYUVConversionMethodForBitDepth(16), &SixteenBit_RGB_To_SixteenBit_YUV);
  EXPECT_EQ(AVMPixelConverter::rgbToYUVConversionMethodForBitDepth(10), &EightBitRGB_ToEightBitYUV_HQ);
  EXPECT_EQ(AVMPixelConverter::rgbToYUVConversionMethodForBitDepth(12), &EightBitRGB_ToEightBitYUV_HQ);
  EXPECT_EQ(AVMPixelConverter::yuvToRGBConversionMethodForBitDepth(16), &SixteenBit_YUV444toSixteenBit_RGB);
  EXPECT_EQ(AVMPixelConverter::yuvToRGBConversionMethodForBitDepth(8), &EightBitYUV_To_EightBitRGB_HQ);

  EXPECT_EQ(AVMPixelConverter::pixelConverterWithInputPixelFormatColorLUT(kAVMPixelFormat_2vuy, kAVMPixelFormat_32ARGB,
                                                                          nullptr),
            nullptr);
  EXPECT_EQ(AVMPixelConverter::pixelConverterWithInputPixelDefinition(32, 32), nullptr);
}

// A registered GPU implementation runs instead of the CPU twin.
void MarkFirstByte(AVMPixelConversionEssence* essence, bool flag, const AVMPixelConversionContext&) {
  // Writes a different byte for each value of the flag. The test passes true and expects 0xAB, so
  // a slot function that lost or inverted the flag on the way would show up as 0xCD.
  static_cast<uint8_t*>(essence->outputPlanes[0])[0] = flag ? 0xAB : 0xCD;
}

TEST(AVMPixelConverterTest, GpuSlotsRunTheRegisteredImplementation) {
  constexpr AVMGPUPixelConversion kSlot = AVMGPUPixelConversion::YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU;
  // Remembered first because the slot is state of the whole process; later tests that call this
  // GPU function would otherwise run whatever this test left there. The checks before the
  // restoring call are EXPECTs, which carry on after a failure, so the restore is still reached.
  const AVMPixelConversionFunction registered = AVMGPUPixelConversionImplementation(kSlot);
  // One 4:2:2 pair: two luma samples at 235, the top of video range, sharing neutral chroma of
  // 128. That is white, so alpha and red both come out as 255 in the first two output bytes.
  uint8_t y[2] = {235, 235}, cb[2] = {128, 128}, cr[2] = {128, 128};
  uint8_t out[8] = {};
  const void* in[3] = {y, cb, cr};
  const uint64_t inSizes[3] = {2, 1, 1};
  void* outPlanes[1] = {out};
  AVMPixelConversionEssence essence = AVMPixelConverter::essenceFromInputPlanes(in, inSizes, outPlanes, nullptr, 2, 1,
                                                                                kAVMPixelConversionBytesPerPixelUnset);

  // An empty slot makes the GPU-named function fall back to the processor, so it can be called on
  // a machine without a GPU implementation.
  AVMSetGPUPixelConversionImplementation(kSlot, nullptr);
  YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU(&essence, true, nullptr);
  EXPECT_EQ(out[0], 255);  // the CPU twin: white
  EXPECT_EQ(out[1], 255);

  AVMSetGPUPixelConversionImplementation(kSlot, &MarkFirstByte);
  YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU(&essence, true, nullptr);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(AVMGPUPixelConversionImplementation(kSlot), &MarkFirstByte);
  AVMSetGPUPixelConversionImplementation(kSlot, registered);  // as the program had it
}

TEST(AVMPixelConverterTest, ConvertsPixelBuffersIntoNewBuffers) {
  // "2vuy" white and black pair, 2 × 2, rows padded to 16 bytes.
  auto source = platform::PixelBuffer::create(2, 2, FourCharCode("2vuy"));
  ASSERT_NE(source, nullptr);
  for (int r = 0; r < 2; ++r) {
    // In byte order Cb, Y, Cr, Y: neutral chroma with luma 235 and then 16, the two ends of video
    // range. Rows are placed by bytesPerRow because the buffer's rows are longer than the four
    // bytes of picture.
    const uint8_t pair[4] = {128, 235, 128, 16};
    std::memcpy(static_cast<uint8_t*>(source->baseAddress()) + r * source->bytesPerRow(), pair, 4);
  }
  auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_32ARGB);
  platform::PixelBufferRef destination;
  ASSERT_TRUE(converter->convertDataHeldInPixelBufferRef(source, &destination));
  ASSERT_NE(destination, nullptr);
  // The converter must leave both buffers unlocked when it returns, the caller's source as well as
  // the new destination.
  EXPECT_FALSE(source->isLocked());
  EXPECT_FALSE(destination->isLocked());
  EXPECT_EQ(destination->pixelFormatType(), 32u);
  for (int r = 0; r < 2; ++r) {
    const uint8_t* row = static_cast<const uint8_t*>(destination->baseAddress()) + r * destination->bytesPerRow();
    // Two pixels as A, R, G, B: luma 235 becomes 255, 255, 255, 255 and luma 16 becomes 255, 0, 0,
    // 0. Alpha is opaque for both, though the source has none.
    const uint8_t expected[8] = {255, 255, 255, 255, 255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(row, expected, 8), 0) << "row " << r;
  }

  // A planar destination is filled in every plane.
  auto toBiPlanar = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_420v);
  auto wide = platform::PixelBuffer::create(4, 2, FourCharCode("2vuy"));
  // Eight distinct values, so a sample taken from the wrong place is noticed. Read as Cb Y Cr Y
  // twice, they give luma 20, 40, 60, 80 and interleaved chroma 10, 30, 50, 70. Both rows are the
  // same, so the single 4:2:0 chroma row has these values whether it is taken from one row or
  // averaged over two.
  const uint8_t group[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  std::memcpy(wide->baseAddress(), group, 8);
  std::memcpy(static_cast<uint8_t*>(wide->baseAddress()) + wide->bytesPerRow(), group, 8);
  platform::PixelBufferRef biPlanar;
  ASSERT_TRUE(toBiPlanar->convertDataHeldInPixelBufferRef(wide, &biPlanar));
  ASSERT_TRUE(biPlanar->isPlanar());
  const uint8_t* luma = static_cast<const uint8_t*>(biPlanar->baseAddressOfPlane(0));
  const uint8_t* chroma = static_cast<const uint8_t*>(biPlanar->baseAddressOfPlane(1));
  EXPECT_EQ(luma[0], 20);
  EXPECT_EQ(luma[3], 80);
  EXPECT_EQ(chroma[0], 10);
  EXPECT_EQ(chroma[3], 70);
}

TEST(AVMPixelConverterTest, RefusesWhatItCannotConvert) {
  platform::PixelBufferRef destination;
  // This pair has a converter but no function. The refusal must leave the destination as it was,
  // here nullptr; the same is checked again after the next three refusals.
  auto none = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy);
  auto source = platform::PixelBuffer::create(2, 2, FourCharCode("2vuy"));
  EXPECT_FALSE(none->convertDataHeldInPixelBufferRef(source, &destination));
  EXPECT_EQ(destination, nullptr);

  auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_y420, kAVMPixelFormat_2vuy);
  EXPECT_FALSE(converter->convertDataHeldInPixelBufferRef(nullptr, &destination));
  // A one-plane buffer given to a three-plane converter.
  EXPECT_FALSE(converter->convertDataHeldInPixelBufferRef(source, &destination));
  uint8_t byte = 0;
  // The planes and sizes are present here, so it is the 0 × 0 picture that has to be refused.
  EXPECT_FALSE(converter->convertDataHeldInPlanes({&byte, &byte, &byte}, {1, 1, 1}, {0, 0}, &destination));
  EXPECT_EQ(destination, nullptr);
  // An output format that is no platform layout gets no buffer.
  auto planar = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_p442);
  // Having a function is not enough: the conversion also needs a platform buffer in the output
  // format. ChosenPairs leaves out such pairs for the same reason.
  ASSERT_NE(planar->conversionMethod(), nullptr);
  EXPECT_FALSE(planar->convertDataHeldInPixelBufferRef(source, &destination));
}

TEST(AVMPixelConverterTest, ConversionInfoTakesDimensionsOnlyOnceItExists) {
  AVMPixelConverter converter;
  // Without a dictionary the call does nothing and, in particular, does not create one. Once a
  // caller has set an empty dictionary, the same call adds both entries.
  converter.addDimensionsToTheConversionInfoDictionary({1920, 1080});
  EXPECT_EQ(converter.converionInfo(), nullptr);
  converter.setConverionInfo(std::make_shared<AVMPixelConverter::ConversionInfo>());
  converter.addDimensionsToTheConversionInfoDictionary({1920, 1080});
  EXPECT_EQ(converter.converionInfo()->at("imageWidth"), 1920.0);
  EXPECT_EQ(converter.converionInfo()->at("imageHeight"), 1080.0);
  EXPECT_EQ(converter.conversionMethod(), nullptr);
  EXPECT_TRUE(converter.allRelevantConversionMethods().empty());
}

}  // namespace

// --- against libswscale --------------------------------------------------------------
// Every conversion the pixel converter chooses, run on pixel buffers of the
// sizes cameras and editors make (1920 × 1080, and odd sizes in both
// directions) with random and gradient pictures, checked against libswscale
// converting the same picture: every byte of the output picture is written,
// and no component is further from libswscale than the pair's bound.
namespace {

using platform::PixelBuffer;
using platform::PixelBufferRef;

// A picture in one of libswscale's layouts. Rows are 64-byte aligned and
// planes padded, as libswscale's vector code reads and writes whole
// registers.
struct Picture {
  // The vectors planes, lineSizes, rowBytes and planeRows run in parallel, one entry per plane of
  // the format. lineSizes is the step from row to row, while rowBytes is the part of it that holds
  // samples and is what the twins copy.
  AVPixelFormat format = AV_PIX_FMT_NONE;
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> planes;
  std::vector<int> lineSizes;
  std::vector<int> rowBytes;  // bytes of a row that hold the picture

  Picture(AVPixelFormat f, int w, int h) : format(f), width(w), height(h) {
    // Unused planes are reported with size 0, which ends the loop and so sets the number of
    // planes. For a 7 × 5 NV12 picture the sizes are 7 and 8: chroma width rounds up to four
    // samples of two bytes each.
    int sizes[4] = {};
    av_image_fill_linesizes(sizes, f, w);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    for (int p = 0; p < 4 && sizes[p] > 0; ++p) {
      // Planes 1 and 2 take the vertical chroma shift, rounded up, so 1079 luma rows have 540
      // chroma rows in 4:2:0. RGB layouts have a shift of 0 and keep the full height there, and
      // plane 3, alpha, is full height too.
      const int rows = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
      rowBytes.push_back(sizes[p]);
      lineSizes.push_back(FFALIGN(sizes[p], 64));
      planeRows.push_back(rows);
      // Zero filling is more than tidiness: libavutil's line writer combines samples deeper than 8
      // bits, or packed into shared words, with the bits already in memory. Stale bits would
      // therefore end up mixed into the samples.
      planes.emplace_back(size_t(lineSizes.back()) * size_t(rows) + 256, 0);
    }
  }
  std::vector<int> planeRows;
  int rows(size_t plane) const { return planeRows[plane]; }
  uint8_t* row(size_t plane, int r) { return planes[plane].data() + int64_t(r) * lineSizes[plane]; }
  const uint8_t* row(size_t plane, int r) const { return planes[plane].data() + int64_t(r) * lineSizes[plane]; }
};

// Stores the low 16 bits, although the parameter is 32 bits wide. The callers pass samples masked
// to 10 bits, so nothing is cut off.
void PutLE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Planes of a pixel buffer, as the converter hands them to a function.
struct BufferPlanes {
  // Plain pointers into the pixel buffer, which owns the memory; the buffer has to stay alive for
  // as long as this is used. The three vectors have one entry per plane.
  std::vector<uint8_t*> planes;
  std::vector<uint64_t> lineSizes;
  std::vector<size_t> rows;
  uint8_t* row(size_t plane, int r) const { return planes[plane] + size_t(r) * lineSizes[plane]; }
};
// Treats a buffer that is not planar as having one plane, so the code after it can loop over
// planes without asking which kind it has.
BufferPlanes PlanesOf(const PixelBufferRef& buffer) {
  BufferPlanes result;
  const size_t count = buffer->isPlanar() ? buffer->planeCount() : 1;
  for (size_t i = 0; i < count; ++i) {
    result.planes.push_back(
        static_cast<uint8_t*>(buffer->isPlanar() ? buffer->baseAddressOfPlane(i) : buffer->baseAddress()));
    result.lineSizes.push_back(buffer->isPlanar() ? buffer->bytesPerRowOfPlane(i) : buffer->bytesPerRow());
    result.rows.push_back(buffer->isPlanar() ? buffer->heightOfPlane(i) : buffer->height());
  }
  return result;
}

// How one of our layouts maps onto a libswscale layout: the repacking
// between a buffer of ours and a picture of that layout, and the bytes of
// each row of a plane that hold the picture.
struct Twin {
  AVPixelFormat format = AV_PIX_FMT_NONE;
  // Repacks a converted buffer for comparison, so each format used as an output needs it.
  std::function<void(const BufferPlanes&, Picture&)> toPicture;
  // Builds a source buffer from a test picture, so a format used as an input needs it. The "v210",
  // "v216" and "v410" twins leave it empty, and the libswscale test asserts that it is set for
  // each input it meets.
  std::function<void(const Picture&, const BufferPlanes&)> fromPicture;
  // Limits the byte-by-byte checks to the part of a row that belongs to the picture, leaving out
  // row padding. The plane number here is in our order, not the twin's.
  std::function<int64_t(size_t plane, int width)> written;
};

// Our planes in the twin's plane order: twin plane i is our plane order[i].
Twin SameLayout(AVPixelFormat format, std::array<size_t, 4> order = {0, 1, 2, 3}) {
  Twin twin;
  twin.format = format;
  // The order is captured by value because the twin outlives this call in the map of TwinOf. For
  // "r48p", order {1, 2, 0, 3} reads the twin's G plane from our plane 1, B from plane 2 and R
  // from plane 0.
  twin.toPicture = [order](const BufferPlanes& b, Picture& p) {
    for (size_t plane = 0; plane < p.planes.size(); ++plane)
      for (int r = 0; r < p.rows(plane); ++r)
        std::memcpy(p.row(plane, r), b.row(order[plane], r), size_t(p.rowBytes[plane]));
  };
  twin.fromPicture = [order](const Picture& p, const BufferPlanes& b) {
    for (size_t plane = 0; plane < p.planes.size(); ++plane)
      for (int r = 0; r < p.rows(plane); ++r)
        std::memcpy(b.row(order[plane], r), p.row(plane, r), size_t(p.rowBytes[plane]));
  };
  // Goes the opposite way to the copies: given our plane, it searches for the twin plane that maps
  // to it. With order {1, 2, 0, 3}, our plane 0 is found at i = 2. Packed 4:2:2 counts whole
  // pairs, so a "2vuy" row 7 pixels wide is 16 bytes, not 14. A plane the order does not mention
  // has no bytes to check.
  twin.written = [format, order](size_t plane, int width) {
    int sizes[4] = {};
    av_image_fill_linesizes(sizes, format, width);
    for (size_t i = 0; i < 4; ++i)
      if (order[i] == plane) return int64_t(sizes[i]);
    return int64_t(0);
  };
  return twin;
}

// "v210": groups of six pixels in four little-endian words, Cb Y Cr Y ...
Twin V210Twin() {
  Twin twin;
  twin.format = AV_PIX_FMT_YUV422P10LE;
  twin.toPicture = [](const BufferPlanes& b, Picture& p) {
    for (int r = 0; r < p.height; ++r) {
      std::vector<uint16_t> samples;  // in stream order
      // The width is rounded up to whole groups: 7 pixels need 2 groups, or 32 bytes. Each of the
      // four words yields three 10-bit samples from its low 30 bits, twelve per group, and the top
      // two bits are ignored.
      for (int64_t g = 0; g < (p.width + 5) / 6; ++g)
        for (int word = 0; word < 4; ++word) {
          const uint32_t v = LE32(b.row(0, r) + 16 * g + 4 * word);
          for (int k = 0; k < 3; ++k) samples.push_back(uint16_t((v >> (10 * k)) & 0x3FF));
        }
      // In the stream Cb Y Cr Y, luma sits at the odd positions: pixel x is sample 2x + 1. Chroma
      // pair j starts at 4j, with Cr two samples later, so for pixels 2 and 3 Cb is sample 4 and
      // Cr is sample 6.
      for (int x = 0; x < p.width; ++x) PutLE(p.row(0, r) + 2 * x, samples[size_t(2 * x + 1)]);
      for (int j = 0; j < (p.width + 1) / 2; ++j) {
        PutLE(p.row(1, r) + 2 * j, samples[size_t(4 * j)]);
        PutLE(p.row(2, r) + 2 * j, samples[size_t(4 * j + 2)]);
      }
    }
  };
  // Counts the whole last group even when the picture fills part of it, so a function must also
  // write the leftover samples there. A width of 1919 gives 320 groups, or 5120 bytes.
  twin.written = [](size_t, int width) { return int64_t(width + 5) / 6 * 16; };
  return twin;
}

// "v216": Cb Y0 Cr Y1 in 16-bit little-endian words.
Twin V216Twin() {
  Twin twin;
  twin.format = AV_PIX_FMT_YUV422P16LE;
  twin.toPicture = [](const BufferPlanes& b, Picture& p) {
    for (int r = 0; r < p.height; ++r) {
      // Luma of pixel x is two bytes into its four-byte step, and each pair of pixels takes eight
      // bytes, with Cb first and Cr four bytes in. Both sides are 16-bit little-endian, so the
      // bytes can be copied as they are.
      for (int x = 0; x < p.width; ++x) std::memcpy(p.row(0, r) + 2 * x, b.row(0, r) + 4 * x + 2, 2);
      for (int j = 0; j < (p.width + 1) / 2; ++j) {
        std::memcpy(p.row(1, r) + 2 * j, b.row(0, r) + 8 * j, 2);
        std::memcpy(p.row(2, r) + 2 * j, b.row(0, r) + 8 * j + 4, 2);
      }
    }
  };
  twin.written = [](size_t, int width) { return int64_t(4) * width; };
  return twin;
}

// "v410": Cb in bits 2-11, Y in 12-21, Cr in 22-31 of one word per pixel.
Twin V410Twin() {
  Twin twin;
  twin.format = AV_PIX_FMT_YUV444P10LE;
  twin.toPicture = [](const BufferPlanes& b, Picture& p) {
    for (int r = 0; r < p.height; ++r)
      for (int x = 0; x < p.width; ++x) {
        const uint32_t v = LE32(b.row(0, r) + 4 * x);
        // The planes of the twin are in the order Y, Cb, Cr, while the word has Cb lowest, so the
        // shifts do not follow the plane numbers. The two lowest bits of the word are dropped.
        PutLE(p.row(0, r) + 2 * x, (v >> 12) & 0x3FF);
        PutLE(p.row(1, r) + 2 * x, (v >> 2) & 0x3FF);
        PutLE(p.row(2, r) + 2 * x, (v >> 22) & 0x3FF);
      }
  };
  twin.written = [](size_t, int width) { return int64_t(4) * width; };
  return twin;
}

// "b64a": A R G B in 16-bit big-endian words; libswscale's is R G B A.
Twin B64aTwin() {
  Twin twin;
  twin.format = AV_PIX_FMT_RGBA64BE;
  twin.toPicture = [](const BufferPlanes& b, Picture& p) {
    for (int r = 0; r < p.height; ++r)
      for (int x = 0; x < p.width; ++x) {
        // Colour is copied as one run of six bytes and alpha moves from the front of the pixel to
        // its end. Both layouts are big-endian, so no byte swapping is needed. fromPicture does
        // the exact reverse, which lets this format be an input as well.
        std::memcpy(p.row(0, r) + 8 * x, b.row(0, r) + 8 * x + 2, 6);
        std::memcpy(p.row(0, r) + 8 * x + 6, b.row(0, r) + 8 * x, 2);
      }
  };
  twin.fromPicture = [](const Picture& p, const BufferPlanes& b) {
    for (int r = 0; r < p.height; ++r)
      for (int x = 0; x < p.width; ++x) {
        std::memcpy(b.row(0, r) + 8 * x + 2, p.row(0, r) + 8 * x, 6);
        std::memcpy(b.row(0, r) + 8 * x, p.row(0, r) + 8 * x + 6, 2);
      }
  };
  twin.written = [](size_t, int width) { return int64_t(8) * width; };
  return twin;
}

// The libswscale twin of each of our layouts that has one.
const Twin* TwinOf(AVMPixelFormat code) {
  // Built on first use and kept until the program ends, so the pointers handed out stay valid.
  // "420v" and "420f" share the NV12 twin because their bytes are laid out alike; Reference tells
  // their ranges apart by the format code.
  static const std::map<AVMPixelFormat, Twin> twins = {
      {kAVMPixelFormat_2vuy, SameLayout(AV_PIX_FMT_UYVY422)},
      {kAVMPixelFormat_p442, SameLayout(AV_PIX_FMT_YUV422P)},
      {kAVMPixelFormat_y420, SameLayout(AV_PIX_FMT_YUV420P)},
      {kAVMPixelFormat_p411, SameLayout(AV_PIX_FMT_YUV411P)},
      {kAVMPixelFormat_v210, V210Twin()},
      {kAVMPixelFormat_P210, SameLayout(AV_PIX_FMT_YUV422P10LE)},
      {kAVMPixelFormat_v216, V216Twin()},
      {kAVMPixelFormat_y416, SameLayout(AV_PIX_FMT_AYUV64LE)},
      {kAVMPixelFormat_p444, SameLayout(AV_PIX_FMT_YUVA444P16LE)},
      {kAVMPixelFormat_v410, V410Twin()},
      {kAVMPixelFormat_P410, SameLayout(AV_PIX_FMT_YUV444P10LE)},
      {kAVMPixelFormat_P412, SameLayout(AV_PIX_FMT_YUV444P12LE)},
      {kAVMPixelFormat_L555, SameLayout(AV_PIX_FMT_RGB555LE)},
      {kAVMPixelFormat_r55p, SameLayout(AV_PIX_FMT_RGB555LE)},
      {kAVMPixelFormat_24RGB, SameLayout(AV_PIX_FMT_RGB24)},
      {kAVMPixelFormat_24BG, SameLayout(AV_PIX_FMT_BGR24)},
      {kAVMPixelFormat_p30g, SameLayout(AV_PIX_FMT_GBRP10LE)},  // G, B, R planes both sides
      {kAVMPixelFormat_32ARGB, SameLayout(AV_PIX_FMT_ARGB)},
      {kAVMPixelFormat_b48r, SameLayout(AV_PIX_FMT_RGB48BE)},
      {kAVMPixelFormat_r48p, SameLayout(AV_PIX_FMT_GBRP16LE, {1, 2, 0, 3})},  // ours R, G, B
      {kAVMPixelFormat_b64a, B64aTwin()},
      {kAVMPixelFormat_420v, SameLayout(AV_PIX_FMT_NV12)},
      {kAVMPixelFormat_420f, SameLayout(AV_PIX_FMT_NV12)},
      {kAVMPixelFormat_BGRA, SameLayout(AV_PIX_FMT_BGRA)},
  };
  const auto found = twins.find(code);
  return found == twins.end() ? nullptr : &found->second;
}

// Components 1 and 2 of an RGB layout are green and blue at full size, so the RGB flag has to be
// tested before chroma dimensions are applied to them.
bool IsChroma(const AVPixFmtDescriptor* d, int component) {
  return (component == 1 || component == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
}

// Random samples, or gradients across and down, in each component's range.
void FillPicture(Picture& picture, bool random) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(picture.format);
  // A fixed seed makes the random picture the same in each run, so a reported difference can be
  // reproduced.
  std::mt19937 generator(7);
  uint8_t* data[4] = {};
  int lineSizes[4] = {};
  for (size_t p = 0; p < picture.planes.size(); ++p) {
    data[p] = picture.planes[p].data();
    lineSizes[p] = picture.lineSizes[p];
  }
  for (int c = 0; c < d->nb_components; ++c) {
    const bool chroma = IsChroma(d, c);
    const int w = chroma ? AV_CEIL_RSHIFT(picture.width, d->log2_chroma_w) : picture.width;
    const int h = chroma ? AV_CEIL_RSHIFT(picture.height, d->log2_chroma_h) : picture.height;
    // Random samples cover all codes of the depth, up to 1023 for 10 bits, and so include Y'CbCr
    // values outside the nominal video range. That puts the clamping of a conversion to the test.
    const uint32_t maximum = (1u << d->comp[c].depth) - 1;
    std::vector<uint16_t> line(static_cast<size_t>(w));
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) {
        if (random) {
          line[size_t(x)] = uint16_t(uint32_t(generator()) & maximum);
        } else {
          // Stays between 0 and 1 because the weights 1 and c + 1 are divided by their sum.
          // Component 0 is (across + down) / 2 and component 1 is (across + 2 × down) / 3, so the
          // components have different slopes and a swap between them is visible. The maximum with
          // 1 avoids dividing by zero when there is a single column or row.
          const double along =
              (double(x) / std::max(1, w - 1) + double(r) / std::max(1, h - 1) * (c + 1)) / double(c + 2);
          line[size_t(x)] = uint16_t(std::lround(along * maximum));
        }
      }
      av_write_image_line(line.data(), data, lineSizes, d, 0, r, c, w);
    }
  }
}

// Component c of picture rows as 16-bit values, read or written whole.
std::vector<uint16_t> ReadComponentRow(const Picture& picture, int c, int r, int count) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(picture.format);
  const uint8_t* data[4] = {};
  for (size_t p = 0; p < picture.planes.size(); ++p) data[p] = picture.planes[p].data();
  std::vector<uint16_t> line(static_cast<size_t>(count));
  // The last two arguments ask for raw values without palette lookup and for two-byte elements.
  // Samples come out shifted down to plain codes, so a 10-bit sample reads as 0 to 1023 wherever
  // its bits are in memory.
  av_read_image_line2(line.data(), data, picture.lineSizes.data(), d, 0, r, c, count, 0, 2);
  return line;
}
// The target row must still be zero, since samples may be combined with what is there. Both
// callers write each component row once into a new Picture; writing a row a second time could mix
// the two values.
void WriteComponentRow(Picture& picture, int c, int r, const std::vector<uint16_t>& line) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(picture.format);
  uint8_t* data[4] = {};
  for (size_t p = 0; p < picture.planes.size(); ++p) data[p] = picture.planes[p].data();
  av_write_image_line(line.data(), data, picture.lineSizes.data(), d, 0, r, c, int(line.size()));
}

// The picture made one larger in each odd dimension, the last column and
// row repeated: the subsampled planes keep their samples, so libswscale
// reads them as the 4:2:0 and 4:2:2 layouts mean them (chroma sample k
// belongs to luma samples 2k and 2k + 1) instead of stretching them over
// an odd size.
Picture EvenSized(const Picture& picture) {
  Picture even(picture.format, picture.width + (picture.width & 1), picture.height + (picture.height & 1));
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(picture.format);
  for (int c = 0; c < d->nb_components; ++c) {
    const bool chroma = IsChroma(d, c);
    const int w = chroma ? AV_CEIL_RSHIFT(picture.width, d->log2_chroma_w) : picture.width;
    const int h = chroma ? AV_CEIL_RSHIFT(picture.height, d->log2_chroma_h) : picture.height;
    const int evenW = chroma ? AV_CEIL_RSHIFT(even.width, d->log2_chroma_w) : even.width;
    const int evenH = chroma ? AV_CEIL_RSHIFT(even.height, d->log2_chroma_h) : even.height;
    for (int r = 0; r < evenH; ++r) {
      // Rows past the end repeat the last one and the resize repeats the last sample. For 7 × 5 in
      // 4:2:0, luma grows to 8 × 6, while chroma was already 4 × 3 by rounding up and is copied
      // unchanged.
      std::vector<uint16_t> line = ReadComponentRow(picture, c, std::min(r, h - 1), w);
      line.resize(static_cast<size_t>(evenW), line.back());
      WriteComponentRow(even, c, r, line);
    }
  }
  return even;
}

// libswscale's picture of the same content in the output's twin layout:
// BT.601, video-range Y'CbCr ("420f" full range), full-range RGB, chroma
// taken from the nearest sample; converted at even size and cut back.
Picture Reference(const Picture& source, AVPixelFormat output, AVMPixelFormat outputCode) {
  const Picture input = EvenSized(source);
  Picture converted(output, input.width, input.height);
  Picture result(output, source.width, source.height);
  // Nearest-sample chroma, accurate rounding and full chroma resolution on both sides keep
  // libswscale's own filtering and shortcuts out of the reference, so that it can be held to a
  // bound of a few codes.
  const platform::ffmpeg::SwsContextPtr context(sws_getContext(
      input.width, input.height, input.format, input.width, input.height, output,
      SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr));
  // Without a context, the reference is the picture of zeros as constructed.
  if (context == nullptr) return result;
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  // The zero after the first table declares the source to be video range. The flag after the
  // second applies to the output and is 1 for "420f", which the NV12 layout alone cannot express.
  // The last three values are neutral: no brightness offset, and contrast and saturation of 1.0 in
  // 16.16 fixed point. This has to be set before scaling.
  sws_setColorspaceDetails(context.get(), coefficients, 0, coefficients, outputCode == kAVMPixelFormat_420f ? 1 : 0, 0,
                           1 << 16, 1 << 16);
  const uint8_t* in[4] = {};
  int inSizes[4] = {};
  for (size_t p = 0; p < input.planes.size(); ++p) {
    in[p] = input.planes[p].data();
    inSizes[p] = input.lineSizes[p];
  }
  uint8_t* out[4] = {};
  int outSizes[4] = {};
  for (size_t p = 0; p < converted.planes.size(); ++p) {
    out[p] = converted.planes[p].data();
    outSizes[p] = converted.lineSizes[p];
  }
  sws_scale(context.get(), in, inSizes, 0, input.height, out, outSizes);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(output);
  // libswscale's 16-bit RGB from Y'CbCr tops out at 65283 (its 8-bit scale
  // times 256): stretched to the full 16-bit range here, so only precision
  // is compared.
  const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(source.format);
  const bool stretch =
      (d->flags & AV_PIX_FMT_FLAG_RGB) && d->comp[0].depth == 16 && !(from->flags & AV_PIX_FMT_FLAG_RGB);
  for (int c = 0; c < d->nb_components; ++c) {
    const bool chroma = IsChroma(d, c);
    // The dimensions are those of the original size, so the column and row added by EvenSized are
    // dropped here.
    const int w = chroma ? AV_CEIL_RSHIFT(result.width, d->log2_chroma_w) : result.width;
    const int h = chroma ? AV_CEIL_RSHIFT(result.height, d->log2_chroma_h) : result.height;
    for (int r = 0; r < h; ++r) {
      std::vector<uint16_t> line = ReadComponentRow(converted, c, r, w);
      // Maps 65283 to 65535 and 32768 to 32894. The limit keeps a larger value from wrapping
      // around in 16 bits, and component 3, alpha, is left as it is.
      if (stretch && c < 3)
        for (uint16_t& value : line) value = uint16_t(std::min<int64_t>(65535, std::lround(value * 65535.0 / 65283.0)));
      WriteComponentRow(result, c, r, line);
    }
  }
  return result;
}

// Bits of the first component of a twin layout.
int DepthOf(AVPixelFormat format) { return av_pix_fmt_desc_get(format)->comp[0].depth; }

// The pair's bound, in the output's codes: two steps of the coarser of the
// two depths (two codes between layouts of one depth; 128 in 16-bit codes
// from a 10-bit input).
uint32_t BoundOf(AVPixelFormat input, AVPixelFormat output) {
  // Codes of the coarser depth are scaled up to the output's. From 8 to 8 bits or from 16 to 8 the
  // bound is 2; from 8 to 16 it is 2 << 8 = 512, because one input step spans 256 output codes.
  const int coarser = std::min(DepthOf(input), DepthOf(output));
  return 2u << (DepthOf(output) - coarser);
}

// Largest and mean difference of the components of two pictures of one
// layout, in the layout's codes.
struct Difference {
  // An empty `where` means that no component differed at all.
  uint32_t largest = 0;
  double mean = 0;
  std::string where;
};
Difference Compare(const Picture& ours, const Picture& reference) {
  // The layout, and below it the dimensions, are taken from the first picture and used to read
  // both, so the two must have the same format and size.
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(ours.format);
  Difference result;
  double total = 0;
  int64_t count = 0;
  const uint8_t* da[4] = {};
  const uint8_t* db[4] = {};
  for (size_t p = 0; p < ours.planes.size(); ++p) {
    da[p] = ours.planes[p].data();
    db[p] = reference.planes[p].data();
  }
  std::vector<uint16_t> a(size_t(ours.width)), b(size_t(ours.width));
  for (int c = 0; c < d->nb_components; ++c) {
    const bool chroma = IsChroma(d, c);
    const int w = chroma ? AV_CEIL_RSHIFT(ours.width, d->log2_chroma_w) : ours.width;
    const int h = chroma ? AV_CEIL_RSHIFT(ours.height, d->log2_chroma_h) : ours.height;
    for (int r = 0; r < h; ++r) {
      av_read_image_line2(a.data(), da, ours.lineSizes.data(), d, 0, r, c, w, 0, 2);
      av_read_image_line2(b.data(), db, reference.lineSizes.data(), d, 0, r, c, w, 0, 2);
      for (int x = 0; x < w; ++x) {
        const uint32_t difference = uint32_t(std::abs(int(a[size_t(x)]) - int(b[size_t(x)])));
        total += difference;
        ++count;
        // A strict comparison keeps the first place where the largest difference occurs, which
        // makes the message the same from run to run.
        if (difference > result.largest) {
          result.largest = difference;
          result.where = "component " + std::to_string(c) + " at " + std::to_string(x) + ", " + std::to_string(r) +
                         ": " + std::to_string(a[size_t(x)]) + " for " + std::to_string(b[size_t(x)]);
        }
      }
    }
  }
  result.mean = count ? total / double(count) : 0;
  return result;
}

struct Pair {
  AVMPixelFormat in, out;
  AVMPixelConversionFunction function;
};

// Every pair the converter chooses a function for and can make an output
// buffer of, with or without a GPU request.
std::vector<Pair> ChosenPairs() {
  // The list follows the order of the format table, so separate test processes build the same list
  // and can divide it by index.
  std::vector<Pair> pairs;
  for (const AVMPixelFormatDescriptor& in : kAVMPixelFormatTable)
    for (const AVMPixelFormatDescriptor& out : kAVMPixelFormatTable)
      for (bool gpu : {true, false}) {
        auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(in.code, out.code, gpu);
        const AVMPixelConversionFunction function = converter->conversionMethod();
        // Allocating a 2 × 2 buffer is the test for whether the platform knows the output layout.
        // "2vuy" to "p442", for example, has a function but no buffer, so it is left out.
        if (function == nullptr || !PixelBuffer::create(2, 2, converter->avCompliantPixelCode())) continue;
        // Asking with and without the GPU often gives the same function, as for "2vuy" to "420v",
        // which must be listed once. "p442" to "32" gives two functions and so two entries, each
        // tested by itself.
        if (std::none_of(pairs.begin(), pairs.end(),
                         [&](const Pair& p) { return p.in == in.code && p.out == out.code && p.function == function; }))
          pairs.push_back({in.code, out.code, function});
      }
  return pairs;
}

// The pair's function from `source` into a new output buffer whose bytes all
// held `fill`, called as the converter calls it.
PixelBufferRef RunPair(const Pair& pair, const PixelBufferRef& source, uint8_t fill) {
  // Used here for the platform code of the output; the function that runs is the pair's own, which
  // may differ from the one this converter chose.
  auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(pair.in, pair.out);
  PixelBufferRef output = PixelBuffer::create(source->width(), source->height(), converter->avCompliantPixelCode());
  const BufferPlanes in = PlanesOf(source);
  const BufferPlanes out = PlanesOf(output);
  // Fills whole rows with their padding, before the call, so that a byte the function skips still
  // holds the fill value afterwards.
  for (size_t p = 0; p < out.planes.size(); ++p) std::memset(out.planes[p], fill, out.lineSizes[p] * out.rows[p]);
  std::vector<const void*> inPlanes(in.planes.begin(), in.planes.end());
  std::vector<void*> outPlanes(out.planes.begin(), out.planes.end());
  AVMPixelConversionEssence essence = AVMPixelConverter::essenceFromInputPlanes(
      inPlanes.data(), in.lineSizes.data(), outPlanes.data(), out.lineSizes.data(), source->width(), source->height(),
      kAVMPixelConversionBytesPerPixelUnset);
  // One direct call over the whole picture, on this thread's request and without bands. The test
  // later compares the converter's own banded run with these bytes.
  pair.function(&essence, true, nullptr);
  return output;
}

// Pairs whose output is not yet within the bound of libswscale's, checked
// only for writing every byte: they let out-of-range Y'CbCr wrap instead of clamping,
// take a pair's chroma from one of its pixels (or a 4:2:0 chroma row from
// one of its rows) where libswscale filters, or read "y416" as full-range
// Y'CbCr.
struct KnownDifference {
  // The three strings must equal what FormatName and NameOf return. A function that is renamed no
  // longer matches its row, and its pair is then held to the bound.
  const char* in;
  const char* out;
  const char* function;
};
// Functions are listed one by one, so a pair with both a GPU and a processor function needs a row
// for each. Removing a row turns the comparison with libswscale on for that function.
constexpr KnownDifference kNotYetWithinBounds[] = {
    {"2vuy", "32", "YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved"},
    {"2vuy", "420v", "Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar"},
    {"2vuy", "420f", "Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar"},
    {"p442", "32", "YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU"},
    {"p442", "32", "YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved"},
    {"y420", "32", "YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU"},
    {"y420", "32", "YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved"},
    {"p411", "32", "YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU"},
    {"p411", "32", "YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved"},
    {"p411", "b64a", "YUV411_8Bit_PlanarLE_To_ARGB_64Bit_Interleaved"},
    {"P210", "32", "YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU"},
    {"P210", "32", "YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved"},
    {"y416", "2vuy", "YUV4444_16Bit_Interleaved_To_YUV422_8Bit_Interleaved"},
    {"y416", "32", "YUV4444_16Bit_Interleaved_To_ARGB_8Bit_Interleaved"},
    {"y416", "b64a", "YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved"},
    {"P410", "2vuy", "YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved_SSE2"},
    {"P410", "32", "YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU"},
    {"P410", "32", "YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_MultiCore"},
    {"P412", "2vuy", "YUV444_12Bit_PlanarLE_To_UYUV422_8Bit_Interleaved"},
    {"P412", "32", "YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved"},
    {"L555", "2vuy", "RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved"},
    {"24", "2vuy", "RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved"},
    {"24", "y416", "RGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved"},
    {"p30g", "2vuy", "GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved"},
    {"32", "2vuy", "ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved"},
    {"32", "y416", "ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved"},
    {"b48r", "y416", "RGB_48Bit_Interleaved_To_YUV4444_16Bit_Interleaved"},
    {"r48p", "2vuy", "RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved"},
    {"r48p", "y416", "RGB_48Bit_Planar_To_YUV4444_16Bit_Interleaved"},
    {"b64a", "2vuy", "ARGB_64Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved"},
    {"BGRA", "2vuy", "BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved"},
    {"BGRA", "y416", "BGRA_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved"},
};

bool NotYetWithinBounds(const Pair& pair) {
  return std::any_of(std::begin(kNotYetWithinBounds), std::end(kNotYetWithinBounds), [&](const KnownDifference& k) {
    return FormatName(pair.in) == k.in && FormatName(pair.out) == k.out && NameOf(pair.function) == k.function;
  });
}

// The pairs are shared out among a few test processes, which the test runner
// runs side by side: all of them at once take minutes under the sanitizers.
constexpr int kSwscaleShards = 8;

// The parameter is the number of the shard, from which the test works out its share of the pairs.
class AVMPixelConverterSwscaleTest : public ::testing::TestWithParam<int> {};

TEST_P(AVMPixelConverterSwscaleTest, EveryChosenConversionWritesEveryByteCloseToLibswscale) {
  struct Size {
    int width, height;
  };
  const std::vector<Pair> pairs = ChosenPairs();
  ASSERT_FALSE(pairs.empty());
  // Steps through the list by the number of shards: shard 3 takes pairs 3, 11, 19 and so on.
  // Neighbouring pairs tend to share an input format, so this also spreads the formats over the
  // processes.
  for (size_t index = size_t(GetParam()); index < pairs.size(); index += kSwscaleShards) {
    const Pair& pair = pairs[index];
    const Twin* inTwin = TwinOf(pair.in);
    const Twin* outTwin = TwinOf(pair.out);
    // A new function that reads a format such as "v210" will stop here until that format's twin
    // gets a fromPicture. Outputs need an entry in TwinOf but not that direction.
    ASSERT_TRUE(inTwin != nullptr && inTwin->fromPicture) << FormatName(pair.in) << " has no libswscale twin";
    ASSERT_NE(outTwin, nullptr) << FormatName(pair.out) << " has no libswscale twin";
    const bool checked = !NotYetWithinBounds(pair);
    if (!checked)
      std::printf("not yet within bounds, run unchecked: %s -> %s by %s\n", FormatName(pair.in).c_str(),
                  FormatName(pair.out).c_str(), NameOf(pair.function).c_str());
    // The odd size exercises the last lone column and row of subsampled layouts. At 7 × 5 a row is
    // shorter than one step of a loop that takes eight pixels at a time, so its handling of
    // leftovers does all the work.
    for (const Size size : {Size{1920, 1080}, Size{1919, 1079}, Size{7, 5}})
      for (bool random : {true, false}) {
        SCOPED_TRACE(FormatName(pair.in) + " -> " + FormatName(pair.out) + " by " + NameOf(pair.function) + " at " +
                     std::to_string(size.width) + " x " + std::to_string(size.height) +
                     (random ? ", random" : ", gradient"));
        // The same picture feeds both sides: it is repacked into the source buffer here and handed
        // to Reference further down.
        Picture input(inTwin->format, size.width, size.height);
        FillPicture(input, random);
        PixelBufferRef source =
            PixelBuffer::create(size_t(size.width), size_t(size.height), AVMPixelFormatDefinition(pair.in));
        ASSERT_NE(source, nullptr);
        inTwin->fromPicture(input, PlanesOf(source));
        // Two runs from one source over opposite fills. A byte the function writes is equal in
        // both, while a skipped byte keeps 0x00 in one and 0xFF in the other. A single run could
        // miss a skipped byte whose fill happened to be the right value.
        const PixelBufferRef first = RunPair(pair, source, 0x00), second = RunPair(pair, source, 0xFF);
        const BufferPlanes zeros = PlanesOf(first), ones = PlanesOf(second);
        int64_t unwritten = 0;
        for (size_t p = 0; p < zeros.planes.size(); ++p) {
          const int64_t rowBytes = outTwin ? outTwin->written(p, size.width)
                                           : int64_t(AVMPixelFormatBytesPerImageRow(pair.out, uint64_t(size.width)));
          for (int r = 0; r < int(zeros.rows[p]); ++r)
            for (int64_t x = 0; x < rowBytes; ++x) unwritten += zeros.row(p, r)[x] != ones.row(p, r)[x];
        }
        if (random && size.width == 1919) {
          // The converter runs the function in bands of rows: the bytes of
          // one whole call.
          auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(pair.in, pair.out);
          // The factory call above asks for the GPU, so its choice may not be the pair's function.
          // Setting it explicitly sends processor functions through the bands as well.
          converter->setConversionMethod(pair.function);
          PixelBufferRef banded;
          ASSERT_TRUE(converter->convertDataHeldInPixelBufferRef(source, &banded));
          const BufferPlanes bands = PlanesOf(banded);
          int64_t differing = 0;
          for (size_t p = 0; p < zeros.planes.size(); ++p) {
            const int64_t rowBytes = outTwin->written(p, size.width);
            for (int r = 0; r < int(zeros.rows[p]); ++r)
              differing += std::memcmp(zeros.row(p, r), bands.row(p, r), size_t(rowBytes)) != 0;
          }
          EXPECT_EQ(differing, 0) << "rows that differ between the banded and the whole conversion";
        }
        Picture ours(outTwin->format, size.width, size.height);
        // Either run would do for the comparison, as they differ just where a byte was left
        // unwritten, and that is reported by its own check.
        outTwin->toPicture(zeros, ours);
        const Difference difference = Compare(ours, Reference(input, outTwin->format, pair.out));
        EXPECT_EQ(unwritten, 0) << "bytes of the picture left unwritten";
        // Comes after the check for unwritten bytes, so pairs listed as not yet within bounds are
        // excused from the comparison alone.
        if (!checked) continue;
        EXPECT_LE(difference.largest, BoundOf(inTwin->format, outTwin->format))
            << difference.where << "; mean " << difference.mean;
      }
  }
}

// Range leaves out its end, giving shards 0 to 7. Using the same constant here and as the step in
// the test is what makes the shards cover each pair exactly once.
INSTANTIATE_TEST_SUITE_P(Shards, AVMPixelConverterSwscaleTest, ::testing::Range(0, kSwscaleShards));

}  // namespace
