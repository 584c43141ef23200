/*
 * Checks that stored codec and pixel format numbers and the linked FFmpeg's own ids translate into
 * each other through names, with no number lost or shared. The first two tests walk whole tables,
 * so new entries are covered without editing them. The third pins chosen numbers as literals,
 * because a wrong number that is used consistently would still survive a round trip. The last
 * covers input that has no counterpart on the other side.
 */
#include "ffmpeg_access/FFMNumbers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/pixel_formats.h"

namespace {

// Every entry must name something the linked library has, and each number
// and each name appear once.
TEST(FFMNumbersTest, EveryStoredNumberNamesSomethingTheLinkedLibraryHas) {
  std::set<int32_t> numbers;
  std::set<std::string> names;
  for (const FFMNumberName& entry : FFMCodecNumberTable()) {
    EXPECT_NE(avcodec_descriptor_get_by_name(entry.name), nullptr) << entry.name;
    // insert().second is false when the value was already in the set, so a duplicate fails here
    // with the offending number printed.
    EXPECT_TRUE(numbers.insert(entry.number).second) << entry.number;
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    // The round trip, such as 28 to the linked h264 id and back to 28, also fails when two
    // differently named entries resolve to one linked id, since the way back can give only one
    // number.
    EXPECT_EQ(FFMNumberForCodecID(FFMCodecIDForNumber(entry.number)), entry.number) << entry.name;
  }
  // Codecs and pixel formats are numbered separately and overlap: 2 is both mpeg2video and rgb24.
  // Without clearing, the second walk would report false duplicates.
  numbers.clear();
  names.clear();
  for (const FFMNumberName& entry : FFMPixelFormatNumberTable()) {
    EXPECT_NE(av_get_pix_fmt(entry.name), AV_PIX_FMT_NONE) << entry.name;
    EXPECT_TRUE(numbers.insert(entry.number).second) << entry.number;
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_EQ(FFMNumberForPixelFormat(FFMPixelFormatForNumber(entry.number)), entry.number) << entry.name;
  }
}

// Every FFmpeg layout a pixel layout is scaled as has a stable number, so a
// record that names the layout survives an FFmpeg upgrade.
TEST(FFMNumbersTest, EveryPixelLayoutsFFmpegLayoutHasANumber) {
  for (const platform::PixelFormatDescriptor& descriptor : platform::PixelFormatDescriptors()) {
    if (!descriptor.ffmpegLayout) continue;
    const int32_t number = FFMPixelFormatNumberForName(descriptor.ffmpegLayout);
    // 0 is a real pixel format number (yuv420p), so only negative means none. This check is needed
    // beside the next: for a layout unknown to both sides, that one would compare AV_PIX_FMT_NONE
    // with itself and pass.
    EXPECT_GE(number, 0) << descriptor.name;
    EXPECT_EQ(FFMPixelFormatForNumber(number), av_get_pix_fmt(descriptor.ffmpegLayout)) << descriptor.name;
  }
}

// The numbers the system's tables, presets and archives use, as FFmpeg 3.0.2
// gave them.
TEST(FFMNumbersTest, TheSystemsNumbersTranslateByName) {
  const FFMNumberName codecs[] = {
      {2, "mpeg2video"},
      {8, "mjpeg"},
      {13, "mpeg4"},
      {14, "rawvideo"},
      {19, "wmv2"},
      {25, "dvvideo"},
      {28, "h264"},
      {89, "jpeg2000"},
      {100, "dnxhd"},
      {0x10000, "pcm_s16le"},
      {0x10006, "pcm_mulaw"},
      {0x10007, "pcm_alaw"},
      {0x1001E, "pcm_s16be_planar"},
      {0x11000, "adpcm_ima_qt"},
      {0x11006, "adpcm_ms"},
      {0x1100B, "adpcm_g726"},
      {0x1101E, "adpcm_vima"},
      {0x11800, "adpcm_afc"},
      {0x11804, "adpcm_g726le"},
      {0x15000, "mp2"},
      {0x15001, "mp3"},
      {0x15002, "aac"},
      {0x15003, "ac3"},
      {0x15007, "wmav1"},
      {0x15008, "wmav2"},
      {0x15010, "alac"},
  };
  for (const auto& [number, name] : codecs) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name);
    // Stops the test rather than going on, because the lines below dereference the descriptor.
    ASSERT_NE(descriptor, nullptr) << name;
    EXPECT_EQ(FFMCodecIDForNumber(number), descriptor->id) << name;
    EXPECT_EQ(FFMNumberForCodecID(descriptor->id), number) << name;
    EXPECT_EQ(FFMCodecNumberForName(name), number) << name;
  }
  // Byte order follows no fixed pattern: 56 is little-endian and 57 big-endian, yet 73 is
  // big-endian and 74 little-endian. A number therefore can't be derived from its neighbour.
  const FFMNumberName formats[] = {
      {0, "yuv420p"},        {1, "yuyv422"},       {2, "rgb24"},         {3, "bgr24"},        {4, "yuv422p"},
      {6, "yuv410p"},        {7, "yuv411p"},       {12, "yuvj420p"},     {17, "uyvy422"},     {27, "argb"},
      {30, "bgra"},          {35, "yuva420p"},     {42, "rgb48le"},      {46, "rgb555le"},    {56, "yuv422p16le"},
      {57, "yuv422p16be"},   {73, "yuv422p10be"},  {74, "yuv422p10le"},  {78, "yuv444p10le"}, {86, "gbrp10le"},
      {108, "yuva444p16le"}, {307, "yuv444p12be"}, {308, "yuv444p12le"},
  };
  for (const auto& [number, name] : formats) {
    ASSERT_NE(av_get_pix_fmt(name), AV_PIX_FMT_NONE) << name;
    EXPECT_EQ(FFMPixelFormatForNumber(number), av_get_pix_fmt(name)) << name;
    EXPECT_EQ(FFMNumberForPixelFormat(av_get_pix_fmt(name)), number) << name;
  }
}

TEST(FFMNumbersTest, UnknownNumbersAndFormatsTranslateToNone) {
  EXPECT_EQ(FFMCodecIDForNumber(0), AV_CODEC_ID_NONE);
  EXPECT_EQ(FFMCodecIDForNumber(3), AV_CODEC_ID_NONE);  // a codec the linked library dropped
  EXPECT_EQ(FFMCodecIDForNumber(-7), AV_CODEC_ID_NONE);
  EXPECT_EQ(FFMNumberForCodecID(AV_CODEC_ID_NONE), 0);
  EXPECT_EQ(FFMNumberForCodecID(AV_CODEC_ID_AV1), 0);  // newer than the stored numbering
  EXPECT_EQ(FFMPixelFormatForNumber(-1), AV_PIX_FMT_NONE);
  // 15 lies between known numbers, so a gap must give none and not a nearby format.
  EXPECT_EQ(FFMPixelFormatForNumber(15), AV_PIX_FMT_NONE);
  EXPECT_EQ(FFMNumberForPixelFormat(AV_PIX_FMT_NONE), -1);
  // The linked library has this format, but its own enum value must not leak out as a stored
  // number.
  EXPECT_EQ(FFMNumberForPixelFormat(AV_PIX_FMT_P010LE), -1);
  EXPECT_EQ(FFMCodecNameForNumber(999999), nullptr);
}

}  // namespace
