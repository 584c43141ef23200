/*
 * Checks the resampler from its weight tables up to whole frames by comparing its output with
 * values known beforehand. One helper makes repeatable noise pictures, the other finds a pixel
 * through the buffer's own row size. At a ratio of exactly 2 the kernel picks single pixels, so
 * frames can be compared byte for byte with their source; other ratios are held against
 * hand-computed values or the single-picture resize of AVMImage. The crop and copy tests follow
 * the paths that use no weights.
 */
#include "media/time_imaging/image/AVMImageResampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using platform::PixelBufferRef;

namespace {

// The seed makes the noise repeatable, since std::mt19937 gives the same sequence on every
// platform. The loop runs over bytesPerRow × height, so row padding, where present, is filled too.
AVMImageRef randomImage(uint64_t width, uint64_t height, uint32_t format, unsigned seed) {
  auto image = AVMImage::imageWithWidth(width, height, format);
  std::mt19937 random(seed);
  auto* bytes = static_cast<uint8_t*>(image->dataPlanes()[0]);
  for (size_t i = 0; i < image->bytesPerRow() * height; ++i) bytes[i] = static_cast<uint8_t>(random());
  if (format == kAVMImageFormat_32ARGB) {
    // Alpha is the first of the four bytes, so steps of 4 from 0 touch alpha alone. This relies on
    // a row size that is a multiple of 4; otherwise the steps would drift into colour bytes after
    // the first row.
    for (size_t i = 0; i < image->bytesPerRow() * height; i += 4) bytes[i] = 255;  // opaque
  }
  return image;
}

// Rows are stepped with the buffer's bytesPerRow, not width × bytesPerPixel, so padded rows are
// handled. There is no range check: x and y must lie inside the picture, and the pointer is good
// only while the image is held.
const uint8_t* pixelAt(const AVMImageRef& image, size_t x, size_t y, size_t bytesPerPixel) {
  return static_cast<const uint8_t*>(image->pixelBuffer()->baseAddress()) + y * image->pixelBuffer()->bytesPerRow() +
         x * bytesPerPixel;
}

TEST(AVMImageResampler, HalvingPicksEveryOtherPixel) {
  auto source = randomImage(1920, 1080, kAVMImageFormat_32ARGB, 11);
  auto resampler = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(source->pixelBuffer(),
                                                                                            platform::Size{960, 540});
  EXPECT_EQ(resampler->col_ratio(), 2.0);
  EXPECT_EQ(resampler->row_ratio(), 2.0);
  EXPECT_EQ(resampler->lanczosWindowSize(), 5);
  EXPECT_EQ(resampler->lanczos_size(), 3.0);
  EXPECT_FALSE(resampler->scalingUp());
  // Output column 100 sits on source column 100 × 2 = 200, so its five taps cover 198 … 202 and
  // index 2 is the centre. The others lie at distances 1 and 2, where the kernel is 0. The zeros
  // are compared exactly, so a tiny remainder of sin(πx) would fail.
  const AVMLanczosTaps& middle = resampler->premultipliedHorizontalLanczosTerms()[100];
  EXPECT_EQ(middle.first, 198);
  EXPECT_EQ(middle.weights[2], 1.0);
  for (int t : {0, 1, 3, 4}) EXPECT_EQ(middle.weights[t], 0.0) << t;

  auto resized = resampler->resampledImageFromPixelBuffer(source->pixelBuffer());
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->dimensions(), platform::SizeMake(960, 540));
  // Steps of 7 and 5 sample the 518,400 output pixels; being odd, they reach even and odd rows and
  // columns alike.
  for (size_t i = 0; i < 540; i += 7) {
    for (size_t j = 0; j < 960; j += 5) {
      ASSERT_EQ(std::memcmp(pixelAt(resized, j, i, 4), pixelAt(source, 2 * j, 2 * i, 4), 4), 0) << j << "," << i;
    }
  }
}

TEST(AVMImageResampler, WeightBlocksAtTheEdges) {
  // 1920 / 1280 and 1080 / 720 both give a ratio of 1.5. The final and the preserved size are
  // equal, so the picture fills the frame without bars.
  auto resampler =
      AVMImageResampler::imageResamplerForImagesWithWidth(1920, 1080, kAVMImageFormat_32ARGB, {1280, 720}, {1280, 720});
  // Column 1 is centred on 1.5: source columns 0 … 3, then a trailing 0.
  const AVMLanczosTaps& second = resampler->premultipliedHorizontalLanczosTerms()[1];
  EXPECT_EQ(second.first, 0);
  EXPECT_EQ(second.count, 4);
  // L(1.5) = −4 / (3π²), L(0.5) = 6 / π².
  EXPECT_NEAR(second.weights[0], -0.13509491152311703, 1e-12);
  // The four weights add up to about 0.9457, not 1: the table holds plain kernel values, and the
  // division by the weight sum is left to the resize.
  EXPECT_NEAR(second.weights[1], 0.6079271018540267, 1e-12);
  EXPECT_NEAR(second.weights[2], 0.6079271018540267, 1e-12);
  EXPECT_NEAR(second.weights[3], -0.13509491152311703, 1e-12);
  EXPECT_EQ(second.weights[4], 0.0);
  // Column 0 uses source columns 0, 1 and 2 only.
  EXPECT_EQ(resampler->premultipliedHorizontalLanczosTerms()[0].count, 3);
  EXPECT_EQ(resampler->premultipliedVerticalLanczosTerms().size(), 720u);
}

// The kernel L(x) = sinc(πx) · sinc(πx / 3), computed by hand: L(0.5) = 6/π²,
// L(1.5) = −4/(3π²), L(2.5) = 0.24/π², L(1/3) = (sin 60° ÷ π/3)(sin 20° ÷ π/9);
// whole numbers give 0.
TEST(AVMImageResampler, KernelValues) {
  // At 0 the formula is 0/0, so the kernel needs its limit 1 there. The pair ±0.5 shows the
  // symmetry. At 3.5 the bare product would still give about 0.0124, so that case proves the
  // cut-off at 3.
  const struct {
    double x, weight;
  } cases[] = {{0, 1.0},
               {0.5, 0.6079271018540267},
               {-0.5, 0.6079271018540267},
               {1.5, -0.13509491152311703},
               {2.5, 0.024317084074161065},
               {1.0 / 3.0, 0.8103009258121769},
               {1, 0},
               {2, 0},
               {3, 0},
               {3.5, 0}};
  for (const auto& c : cases) EXPECT_NEAR(AVMLanczos3Weight(c.x), c.weight, 1e-12) << c.x;
}

// 6 × 3 to 4 × 2 (ratio 1.5 on both axes), worked out by hand from the kernel
// values above: output column 1 sits on source 1.5 and takes columns 0 … 3
// with weights L(1.5), L(0.5), L(0.5), L(1.5); column 3 sits on 4.5 and takes
// columns 2 … 5; columns 0 and 2 sit on a source column. The horizontal pass
// truncates (row 0: 144.43 → 144, 128.85 → 128), then the vertical pass:
// output row 1 sits on source row 1.5 and takes rows 0 … 2.
TEST(AVMImageResampler, NonIntegerRatioMatchesAHandComputation) {
  // Output pixel (1, 0) traced: (−0.1351 × 12 + 0.6079 × 201 + 0.6079 × 47 − 0.1351 × 93) / 0.9457
  // = 144.43, cut to 144.
  const uint8_t red[3][6] = {{12, 201, 47, 93, 250, 3}, {77, 160, 5, 222, 61, 130}, {240, 18, 199, 36, 88, 154}};
  // Output pixel (0, 1) traced: (−0.1351 × 12 + 0.6079 × 77 + 0.6079 × 240) / 1.0808 = 176.81. The
  // expected 176 pins down truncation in the vertical pass as well; rounding to nearest would give
  // 177.
  const uint8_t expected[2][4] = {{12, 144, 93, 128}, {176, 73, 133, 102}};
  auto source = AVMImage::imageWithWidth(6, 3, kAVMImageFormat_32ARGB);
  auto* bytes = static_cast<uint8_t*>(source->dataPlanes()[0]);
  for (size_t y = 0; y < 3; ++y) {
    for (size_t x = 0; x < 6; ++x) {
      uint8_t* px = bytes + y * source->bytesPerRow() + 4 * x;
      // The three colour channels carry the same value, so one table of expected numbers serves
      // them all.
      px[0] = 255, px[1] = px[2] = px[3] = red[y][x];
    }
  }
  auto resampler =
      AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(source->pixelBuffer(), {4, 2});
  // Both entry points must give the same numbers: the resampler with tables made beforehand and
  // the resize that looks up its weights per call.
  const AVMImageRef results[] = {resampler->lanczos3ResampledImageFromPixelBuffer(source->pixelBuffer()),
                                 AVMImage::lanczos3ResizedImageFromPixelBuffer(source->pixelBuffer(), {4, 2})};
  for (const AVMImageRef& result : results) {
    ASSERT_TRUE(result);
    for (size_t y = 0; y < 2; ++y) {
      for (size_t x = 0; x < 4; ++x) {
        for (int k = 1; k < 4; ++k) EXPECT_EQ(pixelAt(result, x, y, 4)[k], expected[y][x]) << x << "," << y;
      }
    }
  }
}

TEST(AVMImageResampler, AgreesWithTheImageResize) {
  // The single-picture resize reads each of these formats with a different sample type: bytes,
  // little-endian words and big-endian words. The height ratio 50 / 33 is about 1.515, so the two
  // axes need different tables.
  for (uint32_t format : {kAVMImageFormat_32ARGB, kAVMImageFormat_y416, kAVMImageFormat_b64a}) {
    auto source = randomImage(90, 50, format, 3);
    auto resampler = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(source->pixelBuffer(),
                                                                                              platform::Size{60, 33});
    auto resampled = resampler->lanczos3ResampledImageFromPixelBuffer(source->pixelBuffer());
    auto resized = AVMImage::lanczos3ResizedImageFromPixelBuffer(source->pixelBuffer(), {60, 33});
    ASSERT_TRUE(resampled && resized);
    EXPECT_EQ(std::memcmp(resampled->dataPlanes()[0], resized->dataPlanes()[0], resized->bytesPerRow() * 33), 0)
        << format;
    // A frame of another size than planned gets tables of its own.
    auto other = randomImage(120, 40, format, 4);
    // The resampler was planned for 90 × 50. For 120 × 40 the output stays 60 × 33, but the ratios
    // become 2 and 40 / 33; the planned tables would end at source column 89 and miss the right
    // part of the picture.
    auto otherResampled = resampler->lanczos3ResampledImageFromPixelBuffer(other->pixelBuffer());
    auto otherResized = AVMImage::lanczos3ResizedImageFromPixelBuffer(other->pixelBuffer(), {60, 33});
    ASSERT_TRUE(otherResampled);
    EXPECT_EQ(
        std::memcmp(otherResampled->dataPlanes()[0], otherResized->dataPlanes()[0], otherResized->bytesPerRow() * 33),
        0);
  }
  // A format that cannot be resized still yields a resampler; the refusal comes at the resize, as
  // a null image.
  auto yuv = AVMImage::imageWithWidth(16, 16, kAVMImageFormat_2vuy);
  auto resampler = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(yuv->pixelBuffer(),
                                                                                            platform::Size{8, 8});
  EXPECT_FALSE(resampler->lanczos3ResampledImageFromPixelBuffer(yuv->pixelBuffer()));
}

TEST(AVMImageResampler, LetterboxPlacesThePictureOnBlack) {
  auto source = randomImage(1920, 1080, kAVMImageFormat_32ARGB, 5);
  // 1920 × 1080 is halved once to 960 × 540, which fits. The origin is (1280 − 960) / 2 = 160 and
  // (720 − 540) / 2 = 90, so the picture covers x 160 … 1119 and y 90 … 629.
  auto details = AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({1920, 1080}, {1280, 720},
                                                                            kAVMImageResizeTypeFitWithBars);
  auto resampler =
      AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(source->pixelBuffer(), details);
  // The black frame exists before the first picture is resized; it is prepared together with the
  // resampler.
  ASSERT_TRUE(resampler->cachedBlackImage());
  auto frame = resampler->resampledImageFromPixelBuffer(source->pixelBuffer());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->dimensions(), platform::SizeMake(1280, 720));
  const uint8_t black[4] = {255, 0, 0, 0};
  // Probes sit directly on both sides of the picture's edges, such as x 159 and 160, so an origin
  // or size wrong by one pixel fails.
  struct Probe {
    size_t x, y;
    bool picture;
  } probes[] = {{159, 400, false}, {160, 90, true},   {1119, 629, true}, {1120, 629, false},
                {500, 89, false},  {500, 630, false}, {0, 0, false},     {1279, 719, false}};
  for (const Probe& p : probes) {
    const uint8_t* px = pixelAt(frame, p.x, p.y, 4);
    if (p.picture) {
      EXPECT_EQ(std::memcmp(px, pixelAt(source, (p.x - 160) * 2, (p.y - 90) * 2, 4), 4), 0) << p.x << "," << p.y;
    } else {
      EXPECT_EQ(std::memcmp(px, black, 4), 0) << p.x << "," << p.y;
    }
  }
}

TEST(AVMImageResampler, CropCutsTheAnchoredArea) {
  auto source = randomImage(1920, 1080, kAVMImageFormat_32ARGB, 6);
  // This anchor gives the x offset 1920 / 2 − 1280 / 2 = 320 and the y offset 0, so the area
  // starts at source pixel (320, 0).
  auto details = AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions({1920, 1080}, {1280, 720}, 2);
  auto resampler =
      AVMImageResampler::imageResamplerForImagesWithDimensions({1920, 1080}, kAVMImageFormat_32ARGB, details);
  // A crop moves pixels without scaling them, so no weights are prepared.
  EXPECT_TRUE(resampler->premultipliedHorizontalLanczosTerms().empty());
  auto cropped = resampler->resampledImageFromPixelBuffer(source->pixelBuffer());
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->dimensions(), platform::SizeMake(1280, 720));
  for (size_t y : {0u, 300u, 719u}) {
    EXPECT_EQ(std::memcmp(pixelAt(cropped, 0, y, 4), pixelAt(source, 320, y, 4), 1280 * 4), 0) << y;
  }

  // A source smaller than the output: the area is clipped and the rest is black.
  auto small = randomImage(640, 360, kAVMImageFormat_32ARGB, 8);
  auto smallDetails =
      AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions({640, 360}, {1280, 720}, 18);
  auto smallResampler =
      AVMImageResampler::imageResamplerForImagesWithDimensions({640, 360}, kAVMImageFormat_32ARGB, smallDetails);
  // The crop area starts at (320 − 640, 180 − 360) = (−320, −180), outside the source. Clipping
  // leaves the whole picture, which lands on (320, 180) … (959, 539) of the output; the probes
  // below test both corners and their surroundings.
  auto padded = smallResampler->resampledImageFromPixelBuffer(small->pixelBuffer());
  ASSERT_TRUE(padded);
  const uint8_t black[4] = {255, 0, 0, 0};
  EXPECT_EQ(std::memcmp(pixelAt(padded, 0, 0, 4), black, 4), 0);
  EXPECT_EQ(std::memcmp(pixelAt(padded, 320, 180, 4), pixelAt(small, 0, 0, 4), 4), 0);
  EXPECT_EQ(std::memcmp(pixelAt(padded, 959, 539, 4), pixelAt(small, 639, 359, 4), 4), 0);
  EXPECT_EQ(std::memcmp(pixelAt(padded, 960, 539, 4), black, 4), 0);
}

TEST(AVMImageResampler, LargerOutputsAreCopiedNotEnlarged) {
  auto source = randomImage(1280, 720, kAVMImageFormat_32ARGB, 9);
  auto details =
      AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({1280, 720}, {1920, 1080}, kAVMImageResizeTypeFill);
  auto resampler =
      AVMImageResampler::imageResamplerForImagesWithDimensions({1280, 720}, kAVMImageFormat_32ARGB, details);
  EXPECT_TRUE(resampler->scalingUp());
  auto frame = resampler->resampledImageFromPixelBuffer(source->pixelBuffer());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixelBuffer()->width(), 1280u);
  // The frame must own a separate buffer, so that reusing the source for the next picture cannot
  // change it.
  EXPECT_NE(frame->pixelBuffer(), source->pixelBuffer());
  // One comparison over the whole picture works because rows of 1280 × 4 = 5120 bytes are expected
  // without padding on both sides.
  EXPECT_EQ(std::memcmp(frame->pixelBuffer()->baseAddress(), source->dataPlanes()[0], 1280 * 4 * 720), 0);
  EXPECT_FALSE(AVMImageResampler::imageResamplerForImagesWithDimensions({1280, 720}, kAVMImageFormat_32ARGB, nullptr));
}

// The copy of a padded frame: the image's planes, row size and platform
// image all describe the buffer it holds.
TEST(AVMImageResampler, CopiedFramesDescribeTheBufferTheyHold) {
  // 1278 pixels take 5112 bytes, so each row ends in 8 bytes of padding. An image that reported
  // 5112 over this buffer would be 8 bytes further off with each row.
  const size_t width = 1278, height = 4, padded = 5120;
  std::vector<uint8_t> memory(padded * height);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 7);
  // The buffer wraps the vector's memory and the empty callback frees nothing. The vector is
  // declared first, so it outlives the buffer.
  PixelBufferRef source = platform::PixelBuffer::createWithBytes(width, height, kAVMImageFormat_32ARGB, memory.data(),
                                                                 padded, [](const auto&) {});
  ASSERT_TRUE(source);
  auto resampler = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(
      source, platform::Size{2 * width, 2 * height});
  ASSERT_TRUE(resampler->scalingUp());
  auto frame = resampler->resampledImageFromPixelBuffer(source);
  ASSERT_TRUE(frame && frame->pixelBuffer());
  const PixelBufferRef& held = frame->pixelBuffer();
  EXPECT_EQ(held->bytesPerRow(), padded);
  EXPECT_EQ(frame->bytesPerRow(), padded);
  ASSERT_EQ(frame->numberOfDataPlanes(), 1u);
  EXPECT_EQ(frame->dataPlanes()[0], held->baseAddress());
  EXPECT_EQ(frame->lineSizesOfDataPlanes()[0], padded);
  ASSERT_TRUE(frame->wrappedImage());
  EXPECT_EQ(frame->wrappedImage()->pixelBuffer(), held);
  // The dimensions count picture pixels only: the width stays 1278, although a row has room for
  // 1280.
  EXPECT_EQ(frame->dimensions(), platform::SizeMake(double(width), double(height)));
  EXPECT_EQ(std::memcmp(frame->dataPlanes()[0], memory.data(), memory.size()), 0);
}

}  // namespace
