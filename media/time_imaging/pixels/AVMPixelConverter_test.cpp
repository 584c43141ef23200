#include "media/time_imaging/pixels/AVMPixelConverter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/time_imaging/pixels/AVMGPUPixelConversionSlots.h"
#include "media/time_imaging/pixels/AVMPixelConversionLists.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"

namespace {

using platform::FourCharCode;

std::string NameOf(AVMPixelConversionFunction f) {
  if (f == nullptr) return "null";
  const char* name = AVMPixelConversionFunctionName(f);
  return name ? name : "unnamed";
}

std::string FormatName(AVMPixelFormat code) {
  const AVMPixelFormatDescriptor* row = AVMPixelFormatDescriptorFor(code);
  return row ? row->name : std::to_string(code);
}

TEST(AVMPixelConverterTest, ChoosesThePreferredFunction) {
  struct Case {
    AVMPixelFormat in, out;
    bool gpu;
    AVMPixelConversionFunction expected;
  };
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
  const AVMPixelConverter::ConversionMethods expected = {&Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar,
                                                         &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange,
                                                         &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange};
  EXPECT_EQ(*candidates, expected);
  EXPECT_FALSE(AVMPixelConverter::intersectionOfInputMethodsForPixelFormat(kAVMPixelFormat_R10k, kAVMPixelFormat_2vuy));
  EXPECT_TRUE(
      AVMPixelConverter::intersectionOfInputMethodsForPixelFormat(kAVMPixelFormat_v210, kAVMPixelFormat_2vuy)->empty());

  const auto converter =
      AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_420f);
  EXPECT_EQ(converter->allRelevantConversionMethods(), expected);

  const auto dictionary = AVMPixelConverter::conversionMethodsDictionaryForPixelFormat(kAVMPixelFormat_v210);
  ASSERT_EQ(dictionary.size(), 2u);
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
  const AVMPixelConverter::ConversionMethods mixed = {&YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU,
                                                      &YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved,
                                                      &YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU};
  EXPECT_EQ(AVMPixelConverter::gpuAcceleratedConversionMethodsInList(mixed),
            (AVMPixelConverter::ConversionMethods{mixed[0], mixed[2]}));
  EXPECT_EQ(AVMPixelConverter::gpuConversionMethodsInList(mixed),
            (AVMPixelConverter::ConversionMethods{mixed[0], mixed[2]}));
  EXPECT_EQ(AVMPixelConverter::nonGPUAccleratedConversionMethodsInList(mixed),
            (AVMPixelConverter::ConversionMethods{mixed[1]}));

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
  static_cast<uint8_t*>(essence->outputPlanes[0])[0] = flag ? 0xAB : 0xCD;
}

TEST(AVMPixelConverterTest, GpuSlotsRunTheRegisteredImplementation) {
  constexpr AVMGPUPixelConversion kSlot = AVMGPUPixelConversion::YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU;
  const AVMPixelConversionFunction registered = AVMGPUPixelConversionImplementation(kSlot);
  uint8_t y[2] = {235, 235}, cb[2] = {128, 128}, cr[2] = {128, 128};
  uint8_t out[8] = {};
  const void* in[3] = {y, cb, cr};
  const uint64_t inSizes[3] = {2, 1, 1};
  void* outPlanes[1] = {out};
  AVMPixelConversionEssence essence = AVMPixelConverter::essenceFromInputPlanes(in, inSizes, outPlanes, nullptr, 2, 1,
                                                                                kAVMPixelConversionBytesPerPixelUnset);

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
    const uint8_t pair[4] = {128, 235, 128, 16};
    std::memcpy(static_cast<uint8_t*>(source->baseAddress()) + r * source->bytesPerRow(), pair, 4);
  }
  auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_32ARGB);
  platform::PixelBufferRef destination;
  ASSERT_TRUE(converter->convertDataHeldInPixelBufferRef(source, &destination));
  ASSERT_NE(destination, nullptr);
  EXPECT_FALSE(source->isLocked());
  EXPECT_FALSE(destination->isLocked());
  EXPECT_EQ(destination->pixelFormatType(), 32u);
  for (int r = 0; r < 2; ++r) {
    const uint8_t* row = static_cast<const uint8_t*>(destination->baseAddress()) + r * destination->bytesPerRow();
    const uint8_t expected[8] = {255, 255, 255, 255, 255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(row, expected, 8), 0) << "row " << r;
  }

  // A planar destination is filled in every plane.
  auto toBiPlanar = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_420v);
  auto wide = platform::PixelBuffer::create(4, 2, FourCharCode("2vuy"));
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
  auto none = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy);
  auto source = platform::PixelBuffer::create(2, 2, FourCharCode("2vuy"));
  EXPECT_FALSE(none->convertDataHeldInPixelBufferRef(source, &destination));
  EXPECT_EQ(destination, nullptr);

  auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_y420, kAVMPixelFormat_2vuy);
  EXPECT_FALSE(converter->convertDataHeldInPixelBufferRef(nullptr, &destination));
  // A one-plane buffer given to a three-plane converter.
  EXPECT_FALSE(converter->convertDataHeldInPixelBufferRef(source, &destination));
  uint8_t byte = 0;
  EXPECT_FALSE(converter->convertDataHeldInPlanes({&byte, &byte, &byte}, {1, 1, 1}, {0, 0}, &destination));
  EXPECT_EQ(destination, nullptr);
  // An output format that is no platform layout gets no buffer.
  auto planar = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_p442);
  ASSERT_NE(planar->conversionMethod(), nullptr);
  EXPECT_FALSE(planar->convertDataHeldInPixelBufferRef(source, &destination));
}

TEST(AVMPixelConverterTest, ConversionInfoTakesDimensionsOnlyOnceItExists) {
  AVMPixelConverter converter;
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
