/*
 * Checks the pixel-format equivalences in two ways: as table rows looked up by FFmpeg format name,
 * and by sending a real red picture through reordering and conversion. The operations under test
 * are static, so no stream or transformer is built. The picture test follows the order callers
 * need: frameInEquivalentLayout first, then the equivalence code, because that code describes the
 * reordered bytes and not the frame's own.
 */
#include "ffmpeg_access/FFMVideoMediaTransformer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ffmpeg_access/FFMBase.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"

namespace {

// Each row is run through seven lookups, and a failed expectation prints the FFmpeg name, so a new
// format needs one row and no new code.
TEST(FFMVideoMediaTransformerTest, EquivalenceTables) {
  struct Case {
    const char* ffmpeg;
    // 0 means that the table has no code for the format.
    AVMPixelFormat equivalent, compliant, playable;
    // nullptr stands for AV_PIX_FMT_NONE.
    const char* convertable;
    const char* convertablePlayable;
    // In these rows it is true exactly where convertablePlayable names a format; an equivalent
    // alone is not enough, as yuv444p12le shows.
    bool handled;
  };
  const Case cases[] = {
      {"yuv420p", kAVMPixelFormat_y420, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, "yuyv422", "yuyv422", true},
      {"yuyv422", 0, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, nullptr, nullptr, false},
      {"rgb24", kAVMPixelFormat_24RGB, kAVMPixelFormat_24RGB, kAVMPixelFormat_24RGB, "bgra", "bgra", true},
      {"yuv411p", kAVMPixelFormat_p411, kAVMPixelFormat_2vuy, 0, "yuyv422", "yuyv422", true},
      {"yuvj420p", kAVMPixelFormat_y420, 0, 0, "yuyv422", "yuyv422", true},
      {"bgra", kAVMPixelFormat_32ARGB, kAVMPixelFormat_32ARGB, kAVMPixelFormat_32ARGB, "bgra", "bgra", true},
      {"rgb555le", kAVMPixelFormat_L555, kAVMPixelFormat_2vuy, 0, "bgra", "bgra", true},
      {"yuv422p16le", 0, kAVMPixelFormat_v216, 0, "yuv422p16le", nullptr, false},
      {"yuv422p10be", 0, kAVMPixelFormat_v210, 0, nullptr, nullptr, false},
      {"yuv422p10le", kAVMPixelFormat_P210, kAVMPixelFormat_v210, kAVMPixelFormat_2vuy, "yuv422p10le", "yuyv422", true},
      {"gbrp10le", kAVMPixelFormat_p30g, kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, "yuyv422", "yuyv422", true},
      {"yuv444p12le", kAVMPixelFormat_P412, kAVMPixelFormat_y416, 0, nullptr, nullptr, false},
      // The image transformer's own inputs appear in no table.
      {"uyvy422", 0, 0, 0, nullptr, nullptr, false},
      {"argb", 0, 0, 0, nullptr, nullptr, false},
  };
  // The null test keeps absent names away from av_get_pix_fmt, which compares strings.
  auto named = [](const char* name) { return name ? av_get_pix_fmt(name) : AV_PIX_FMT_NONE; };
  for (const Case& c : cases) {
    // An unknown name gives AV_PIX_FMT_NONE, so a misspelt row would silently test the lookup of
    // no format.
    const AVPixelFormat format = av_get_pix_fmt(c.ffmpeg);
    EXPECT_EQ(FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(format), c.equivalent) << c.ffmpeg;
    EXPECT_EQ(FFMVideoMediaTransformer::coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(format),
              c.compliant)
        << c.ffmpeg;
    EXPECT_EQ(FFMVideoMediaTransformer::coreVideoCompliantPlayableConversionPixelFormatForFFmpegPixelFormat(format),
              c.playable)
        << c.ffmpeg;
    EXPECT_EQ(FFMVideoMediaTransformer::coreVideoConvertableFFmpegPixelFormatForFFmpegPixelFormat(format),
              named(c.convertable))
        << c.ffmpeg;
    EXPECT_EQ(FFMVideoMediaTransformer::coreVideoConvertableAndPlayableFFmpegPixelFormatForFFmpegPixelFormat(format),
              named(c.convertablePlayable))
        << c.ffmpeg;
    // Shares the playable column: the output format is expected to be the playable choice.
    EXPECT_EQ(FFMVideoMediaTransformer::outputFFmpegPixelFormatInputFFmpegPixelFormat(format),
              named(c.convertablePlayable))
        << c.ffmpeg;
    EXPECT_EQ(FFMVideoMediaTransformer::inputFFmpegPixelFormatCanBeHandled(format), c.handled) << c.ffmpeg;
  }
  const auto registry = FFMVideoMediaTransformer::ffmpegPixelFormatAVMPixelFormatEquivalenceRegistry();
  ASSERT_EQ(registry.size(), 1u);
  // The number is pinned as a literal, so the test does not follow a change of FFmpeg's enum
  // values.
  EXPECT_EQ(registry.at(kAVMPixelFormat_r55p), 46);
}

TEST(FFMVideoMediaTransformerTest, EncoderRegistryWithPixelFormatsOnly) {
  const platform::Dictionary registry =
      FFMVideoMediaTransformer::videoEncoderRegistryWithValidOutputPixelConversionMethods();
  // Asked for first, because an empty registry would pass the loop below without a single check.
  ASSERT_NE(registry.dictionaryForKey("mpeg4"), nullptr);
  for (const auto& [name, value] : registry) {
    const platform::Dictionary& entry = value.dictionaryValue();
    EXPECT_TRUE(entry.find(kFFMEncoderCodecIdKey)) << name;
    ASSERT_NE(entry.arrayForKey(kFFMEncoderPixelFormatsKey), nullptr) << name;
    EXPECT_FALSE(entry.arrayForKey(kFFMEncoderPixelFormatsKey)->empty()) << name;
  }
}

// This table calls bgra 32-bit ARGB: the picture is reordered before it is
// read as ARGB, so red stays red.
TEST(FFMVideoMediaTransformerTest, RedBGRAReadAsARGBStaysRed) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = 4;
  frame->height = 2;
  // Format and size must be set before this call. Rows may be padded beyond 16 bytes, hence the
  // addressing by linesize below.
  ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = frame->data[0] + row * frame->linesize[0] + 4 * x;
      // Opaque red in B, G, R, A order.
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  auto reordered = FFMVideoMediaTransformer::frameInEquivalentLayout(frame);
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->format, AV_PIX_FMT_ARGB);
  const AVMPixelFormat code =
      FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat(frame->format));
  // The code for bgra is already 32-bit ARGB, so input and output formats are equal and the
  // reordering must have come from frameInEquivalentLayout.
  auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(code, kAVMPixelFormat_32ARGB, false);
  ASSERT_TRUE(converter->conversionMethod());
  // Four pixels of four bytes fill a row exactly, so the output has no padding.
  uint8_t out[2][16] = {};
  const void* inputs[] = {reordered->data[0]};
  const uint64_t inputLines[] = {uint64_t(reordered->linesize[0])};
  void* outputs[] = {out};
  const uint64_t outputLines[] = {16};
  AVMPixelConversionEssence essence;
  AVMPixelConversionEssenceMake(&essence, inputs, inputLines, outputs, outputLines, 4, 2,
                                kAVMPixelConversionBytesPerPixelUnset);
  converter->conversionMethod()(&essence, false, nullptr);
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 4; ++x) {
      // Expected A, R, G, B is 255, 255, 0, 0. Unreordered bytes 0, 0, 255, 255 would read as a
      // fully transparent cyan.
      EXPECT_EQ(out[row][4 * x], 255);
      EXPECT_EQ(out[row][4 * x + 1], 255);
      EXPECT_EQ(out[row][4 * x + 2], 0);
      EXPECT_EQ(out[row][4 * x + 3], 0);
    }
  av_frame_free(&frame);

  // No pixel buffer is attached, so this case expects nullptr from a frame that has nothing to
  // read.
  AVFrame* planar = av_frame_alloc();
  planar->format = AV_PIX_FMT_YUV420P;
  planar->width = 4;
  planar->height = 2;
  EXPECT_EQ(FFMVideoMediaTransformer::frameInEquivalentLayout(planar), nullptr);  // already its own layout
  av_frame_free(&planar);
}

}  // namespace
