/*
 * Checks how media transformers decide on, set up and carry out a change of size or pixel format.
 * Small helpers build video and audio essences and a patterned frame, which the tests pass to the
 * factory functions. The first two tests look at decisions and at the options handed to the
 * resampler. The last two run real frames through resize and then conversion, comparing pixels and
 * timing, and cover what comes back when the resize step cannot handle the format.
 */
#include "media/assets_io/model/AVMMediaTransformer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"

namespace {

std::shared_ptr<AVMMediaEssence> video(uint32_t format, double width, double height) {
  auto essence = std::make_shared<AVMFoundationVideoMediaEssence>();
  essence->setPixelFormat(format);
  essence->setDimensions(platform::Size{width, height});
  return essence;
}

std::shared_ptr<AVMMediaEssence> audio(int64_t formatId) {
  auto essence = std::make_shared<AVMFoundationMediaEssence>();
  essence->setFormatId(formatId);
  return essence;
}

// Builds a width by height frame with a known byte pattern, presentation time 12/25 and duration
// 1/25. The decode time is left invalid.
std::shared_ptr<AVMFoundationMediaBuffer> frame(uint32_t format, size_t width, size_t height) {
  platform::PixelBufferRef pixels = platform::PixelBuffer::create(width, height, format);
  pixels->lockBaseAddress(0);
  auto* bytes = static_cast<uint8_t*>(pixels->baseAddress());
  // Fills whole rows, padding included, since bytesPerRow may exceed the pixel width. The cast
  // keeps the value modulo 256, so byte 40 holds 280 - 256 = 24. As 7 is odd, 256 consecutive
  // bytes are all different, and a pixel read from a wrong nearby column shows up in the
  // comparison.
  for (size_t i = 0; i < pixels->bytesPerRow() * height; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  pixels->unlockBaseAddress(0);
  platform::SampleBufferRef sample = platform::SampleBuffer::createForImageBuffer(
      pixels, {platform::MediaTimeMake(1, 25), platform::MediaTimeMake(12, 25), platform::kMediaTimeInvalid});
  return AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true);
}

constexpr uint32_t kARGB = platform::kPixelFormatType_32ARGB;
constexpr uint32_t k2vuy = platform::FourCharCode("2vuy");

// A target of 0 by 0 asks for no particular size, so it needs no transformation when the format
// matches. A different size, pixel format, audio format or kind of essence does need one.
TEST(AVMMediaTransformer, WhenATransformationIsNeeded) {
  struct Case {
    std::shared_ptr<AVMMediaEssence> from, to;
    bool needed;
  } cases[] = {
      {video(kARGB, 1920, 1080), video(kARGB, 1920, 1080), false},
      {video(kARGB, 1920, 1080), video(kARGB, 0, 0), false},
      {video(kARGB, 1920, 1080), video(kARGB, 1280, 720), true},
      {video(kARGB, 1920, 1080), video(k2vuy, 1920, 1080), true},
      {audio(1), audio(2), true},
      {audio(1), audio(1), false},
      {audio(1), video(kARGB, 10, 10), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The row index is printed on failure because the rows have no names.
    EXPECT_EQ(AVMMediaTransformer::transformationNeededWhenGoingFromEssence(cases[i].from, cases[i].to),
              cases[i].needed)
        << i;
  }
  // One differing side is enough: the widths match here and only the heights differ.
  EXPECT_TRUE(AVMFoundationVideoMediaFrameTransformer::transformationNeededWhenGoingFromDimensions({1, 2}, {1, 3}));
  // Called on the base class, this factory is expected to give no transformer, even though the
  // sizes differ.
  EXPECT_FALSE(AVMMediaTransformer::videoMediaFrameTransformerWithInputDimensions({1, 1}, {2, 2}, kARGB, kARGB));
}

// Without options the resize type is 4 with anchor 0. Type 3 takes anchor 2 unless the options
// name one, as with 36. Type 1 ignores a given anchor and reports 0.
TEST(AVMMediaTransformer, ResizeOptions) {
  struct Case {
    platform::Dictionary options;
    int64_t type;
    int64_t anchor;
  } cases[] = {
      {{}, 4, 0},
      {{{kAVMImageResizeTypeKey, platform::Value(int64_t(3))}}, 3, 2},
      {{{kAVMImageResizeTypeKey, platform::Value(int64_t(3))}, {kAVMImageCropAnchorKey, platform::Value(int64_t(36))}},
       3,
       36},
      {{{kAVMImageResizeTypeKey, platform::Value(int64_t(1))}, {kAVMImageCropAnchorKey, platform::Value(int64_t(36))}},
       1,
       0},
  };
  for (const Case& c : cases) {
    auto transformer = AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        video(kARGB, 1920, 1080), video(kARGB, 1280, 720), c.options);
    // Going from 1920x1080 to 1280x720 changes the size, so a resampler must exist before its
    // options can be read.
    ASSERT_TRUE(transformer && transformer->imageResampler());
    EXPECT_EQ(transformer->imageResampler()->resizingOptions()->resizeType(), c.type);
    EXPECT_EQ(transformer->imageResampler()->resizingOptions()->cropAnchor(), c.anchor);
    // The converter object is present even though both formats are the same; whether there is work
    // for it shows in its conversionMethod.
    EXPECT_TRUE(transformer->pixelConverter());
  }
  auto same = AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
      video(kARGB, 640, 360), video(k2vuy, 640, 360), {{kAVMImageResizeTypeKey, platform::Value(int64_t(1))}});
  // Equal sizes create no resampler, even when the options carry a resize type.
  EXPECT_FALSE(same->imageResampler());
  EXPECT_TRUE(same->pixelConverter()->conversionMethod());
  // Two audio essences give no video transformer at all.
  EXPECT_FALSE(AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(audio(1), audio(2), {}));
}

TEST(AVMMediaTransformer, ResizesThenConvertsWithTheSourceTiming) {
  auto source = frame(kARGB, 64, 36);
  // This overload also takes the source buffer, ahead of the options.
  auto transformer = AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(
      video(kARGB, 64, 36), video(k2vuy, 32, 18), source, {});
  ASSERT_TRUE(transformer->imageResampler());
  auto result = std::dynamic_pointer_cast<AVMFoundationVideoMediaBuffer>(
      transformer->transformedMediaBufferFromSourceBuffer(source));
  ASSERT_TRUE(result);
  platform::PixelBufferRef pixels = result->sampleBuffer()->imageBuffer();
  EXPECT_EQ(pixels->pixelFormatType(), k2vuy);
  EXPECT_EQ(pixels->width(), 32u);
  EXPECT_EQ(pixels->height(), 18u);
  // The result names its own image buffer as the one to free, which ties the new pixels to the
  // result's lifetime.
  EXPECT_EQ(result->pixelBufferToFree(), pixels);
  // Both times must match the ones set in frame(), so neither resizing nor conversion may restamp
  // the picture.
  EXPECT_EQ(platform::MediaTimeCompare(result->pts(), platform::MediaTimeMake(12, 25)), 0);
  EXPECT_EQ(platform::MediaTimeCompare(result->duration(), platform::MediaTimeMake(1, 25)), 0);
  // A plain media buffer that is not a video sample yields no result.
  EXPECT_FALSE(transformer->transformedMediaBufferFromSourceBuffer(AVMMediaBuffer::mediaBuffer()));

  // The pixels: halving keeps every other source pixel exactly, then each
  // "2vuy" pair holds the floating 8-bit Y'CbCr (written out here) of its two
  // pixels, chroma from the first: output pixels 2j and 2j + 1 of row i are
  // source pixels 4j and 4j + 2 of row 2i.
  platform::PixelBufferRef in = source->sampleBuffer()->imageBuffer();
  in->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  pixels->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto* src = static_cast<const uint8_t*>(in->baseAddress());
  const auto* out = static_cast<const uint8_t*>(pixels->baseAddress());
  // Skips byte 0, the alpha, and cuts fractions off instead of rounding. The first source pixel
  // has bytes 0, 7, 14, 21, so red is 7, green 14 and blue 21. That gives 12.705, 132.662 and
  // 123.934, stored as 12, 132 and 123.
  auto f8 = [](const uint8_t* argb) {
    const double r = argb[1], g = argb[2], b = argb[3];
    return std::array<int, 3>{int(0.299 * r + 0.587 * g + 0.114 * b), int(-0.169 * r - 0.331 * g + 0.499 * b + 128),
                              int(0.499 * r - 0.418 * g - 0.0813 * b + 128)};
  };
  for (size_t i = 0; i < 18; ++i) {
    for (size_t j = 0; j < 16; ++j) {
      // A pair spans four source pixels of four bytes. The last pair, j = 15, reads pixels 60 and
      // 62 of the 64 in a row, and the last output row, 17, reads source row 34 of 36.
      const uint8_t* first = src + 2 * i * in->bytesPerRow() + 4 * (4 * j);
      // Eight bytes further on is the source pixel two to the right, the second one kept by the
      // halving.
      const std::array<int, 3> a = f8(first), b = f8(first + 8);
      const uint8_t* pair = out + i * pixels->bytesPerRow() + 4 * j;
      // The byte order is Cb, Y, Cr, Y. For the first pair the second pixel has red 63, green 70
      // and blue 77, luma 68, so the expected bytes are 132, 12, 123, 68.
      ASSERT_EQ(std::vector<int>(pair, pair + 4), (std::vector<int>{a[1], a[0], a[2], b[0]})) << j << "," << i;
    }
  }
  pixels->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  in->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
}

TEST(AVMMediaTransformer, FailedResizeFallsBack) {
  // "2vuy" frames cannot be resized: without a conversion the source comes
  // back unchanged; with one, the converted picture at the source size.
  auto source = frame(k2vuy, 64, 36);
  auto unchanged = AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(video(k2vuy, 64, 36),
                                                                                             video(k2vuy, 32, 18), {});
  // The resampler is created from the size difference alone; that it cannot handle the format
  // comes out when a frame is run through it.
  ASSERT_TRUE(unchanged->imageResampler());
  EXPECT_FALSE(unchanged->pixelConverter()->conversionMethod());
  // Compares pointers: the caller gets the very same buffer back, not a copy.
  EXPECT_EQ(unchanged->transformedBuffer(source), source);

  auto converted = AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(video(k2vuy, 64, 36),
                                                                                             video(kARGB, 32, 18), {});
  auto result = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(converted->transformedBuffer(source));
  // A new buffer is expected here, because the conversion still went ahead.
  ASSERT_TRUE(result && result != source);
  EXPECT_EQ(result->sampleBuffer()->imageBuffer()->pixelFormatType(), kARGB);
  // The width stays at 64 instead of the requested 32, so callers cannot take the target size for
  // granted.
  EXPECT_EQ(result->sampleBuffer()->imageBuffer()->width(), 64u);

  // No resampler and nothing to convert: nil.
  auto nothing = AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(video(k2vuy, 64, 36),
                                                                                           video(k2vuy, 64, 36), {});
  EXPECT_FALSE(nothing->transformedBuffer(source));
}

}  // namespace
