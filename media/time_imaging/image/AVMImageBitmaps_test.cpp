/*
 * Exercises the ways into and out of AVMImage: bitmaps, encoded data and files going in, and
 * platform pictures and pixel buffers coming out. Small synthetic bitmaps are built in memory,
 * encoded where a test needs file data, and passed through the static AVMImage functions. The
 * results are checked byte by byte or by size against values that can be worked out by hand. Tests
 * that read from disk write their input into a temporary folder that lives as long as the test
 * body.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"

using platform::Bitmap;

namespace {

// Red holds the byte offset (0, 4, 8 and so on, starting over after 64 pixels), while green and
// blue are fixed and different. A swapped channel or a shifted pixel therefore shows up in the
// comparisons.
Bitmap rgbaBitmap(size_t width, size_t height, uint8_t alpha) {
  Bitmap bitmap = Bitmap::rgba8(width, height);
  for (size_t i = 0; i < bitmap.bytes.size(); i += 4) {
    bitmap.bytes[i] = static_cast<uint8_t>(i);
    bitmap.bytes[i + 1] = 100;
    bitmap.bytes[i + 2] = 200;
    bitmap.bytes[i + 3] = alpha;
  }
  return bitmap;
}

// Packed 24-bit rows without padding. The factor 37 makes neighbouring bytes differ, wrapping at
// 256.
Bitmap rgbBitmap(size_t width, size_t height) {
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = 24;
  bitmap.samplesPerPixel = 3;
  bitmap.bytesPerRow = width * 3;
  bitmap.bytes.resize(bitmap.bytesPerRow * height);
  for (size_t i = 0; i < bitmap.bytes.size(); ++i) bitmap.bytes[i] = static_cast<uint8_t>(i * 37);
  return bitmap;
}

// Owns a fresh directory and deletes it with its contents on destruction, so the object must
// outlive each use of the URLs it hands out.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "avmimage-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so afterwards pattern is the real path.
    // On failure the path is left empty.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TemporaryFolder() {
    // An empty path means that no directory was made and there is nothing to remove.
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  platform::URL write(const std::string& name, const platform::Data& data) const {
    const std::string file = path_ + "/" + name;
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before the URL is returned.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    return platform::URL::fileURLWithPath(file);
  }

 private:
  std::string path_;
};

// Each case blocks the conversion for one reason: no format asked for, alpha stored first, or
// 24-bit input without a conversion to the format.
TEST(AVMImageBitmaps, FallsBackToAPictureOnlyImage) {
  Bitmap alphaFirst = rgbaBitmap(4, 2, 255);
  alphaFirst.alphaFirst = true;
  struct Case {
    Bitmap bitmap;
    uint32_t format;
  } cases[] = {
      {rgbaBitmap(4, 2, 255), 0},
      {alphaFirst, kAVMImageFormat_32ARGB},
      {rgbBitmap(4, 2), kAVMImageFormat_y416},  // 24-bit with "y416" has no conversion
      {rgbBitmap(4, 2), kAVMImageFormat_32ARGB},
  };
  for (const Case& c : cases) {
    auto image = AVMImage::imageFromBitmap(c.bitmap, c.format);
    ASSERT_TRUE(image);
    // Falling back still succeeds: the image exists and carries the picture, but has no pixel
    // buffer.
    EXPECT_FALSE(image->pixelBuffer()) << c.format;
    ASSERT_TRUE(image->wrappedImage());
    EXPECT_EQ(image->wrappedImage()->width(), 4u);
  }
}

TEST(AVMImageBitmaps, ConversionsPerLayout) {
  // 24-bit RGB into "2vuy" uses the plain (not HQ) conversion.
  Bitmap rgb = rgbBitmap(4, 2);
  auto image = AVMImage::imageFromBitmap(rgb, kAVMImageFormat_2vuy);
  ASSERT_TRUE(image && image->pixelBuffer());
  // The expected bytes come from calling the plain conversion directly on the same input, which
  // would expose a switch to another conversion.
  auto expected = AVMImage::imageWithWidth(4, 2, kAVMImageFormat_2vuy);
  const void* in[1] = {rgb.bytes.data()};
  const uint64_t inSizes[1] = {rgb.bytesPerRow};
  void* out[1] = {expected->dataPlanes()[0]};
  const uint64_t outSizes[1] = {expected->bytesPerRow()};
  AVMPixelConversionEssence essence;
  AVMPixelConversionEssenceMake(&essence, in, inSizes, out, outSizes, 4, 2, kAVMPixelConversionBytesPerPixelUnset);
  RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved(&essence, true, {});
  // 16 bytes are 2 packed rows of 4 pixels at 2 bytes each.
  EXPECT_EQ(std::memcmp(image->dataPlanes()[0], expected->dataPlanes()[0], 16), 0);

  for (uint32_t format : {kAVMImageFormat_32ARGB, kAVMImageFormat_2vuy, kAVMImageFormat_v216, kAVMImageFormat_y416}) {
    auto converted = AVMImage::imageFromBitmap(rgbaBitmap(4, 2, 255), format);
    ASSERT_TRUE(converted->pixelBuffer()) << format;
    EXPECT_EQ(converted->pixelFormat(), format);
  }
}

// Map entries are alpha over 255, one per pixel: 51 / 255 = 0.2, and 3 × 2 pixels give 6 entries.
TEST(AVMImageBitmaps, BlendMapFromTheBitmapAlpha) {
  struct Case {
    uint8_t alpha;
    float value;
  } cases[] = {{255, 1.0f}, {0, 0.0f}, {51, 0.2f}};
  for (const Case& c : cases) {
    auto image = AVMImage::imageFromBitmap(rgbaBitmap(3, 2, c.alpha), kAVMImageFormat_32ARGB, true);
    ASSERT_EQ(image->pixelAlphaBlendMapCount(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(image->pixelAlphaBlendMap()[i], c.value);
  }
  // Asking for a map has no effect when the output is not 32-bit ARGB.
  EXPECT_FALSE(AVMImage::imageFromBitmap(rgbaBitmap(3, 2, 255), kAVMImageFormat_2vuy, true)->pixelAlphaBlendMap());
}

TEST(AVMImageBitmaps, PNGFileToARGBWithBlendMap) {
  TemporaryFolder folder;
  Bitmap bitmap = rgbaBitmap(6, 3, 0);
  // Alpha climbs in steps of 15 from 0 to 17 × 15 = 255, covering clear, partial and opaque pixels
  // in one file.
  for (size_t i = 0; i < 18; ++i) bitmap.bytes[i * 4 + 3] = static_cast<uint8_t>(i * 15);
  const platform::URL path = folder.write("overlay.png", platform::EncodePNG(bitmap));
  auto image = AVMImage::imageFromFileAtURL(path, 1.0, kAVMImageFormat_32ARGB, true);
  ASSERT_TRUE(image && image->pixelBuffer());
  EXPECT_EQ(image->pixelFormat(), kAVMImageFormat_32ARGB);
  ASSERT_EQ(image->pixelAlphaBlendMapCount(), 18u);
  const auto* pixels = static_cast<const uint8_t*>(image->dataPlanes()[0]);
  for (size_t i = 0; i < 18; ++i) {
    EXPECT_EQ(pixels[i * 4], i * 15);                       // A
    // The colours must come back unchanged even at alpha 0, so this path must not multiply them by
    // alpha.
    EXPECT_EQ(pixels[i * 4 + 1], bitmap.bytes[i * 4]);      // R
    EXPECT_EQ(pixels[i * 4 + 3], bitmap.bytes[i * 4 + 2]);  // B
    EXPECT_EQ(image->pixelAlphaBlendMap()[i], static_cast<float>(i * 15 / 255.0));
  }
}

TEST(AVMImageBitmaps, FileScalingIsAPowerOfTwo) {
  TemporaryFolder folder;
  const platform::URL path = folder.write("wide.png", platform::EncodePNG(rgbaBitmap(1000, 4, 255)));
  struct Case {
    double scale;
    // 0.3 aims at 300 and halves 1000 to 500 and then 250; 1.5 aims at 1500 and doubles to 2000.
    // Exact powers of two hit their target.
    double width;
  } cases[] = {{0.3, 250}, {1.5, 2000}, {1.0, 1000}, {0.5, 500}};
  for (const Case& c : cases) {
    auto image = AVMImage::imageFromFileAtURL(path, c.scale);
    ASSERT_TRUE(image) << c.scale;
    EXPECT_EQ(image->dimensions().width, c.width) << c.scale;
  }
  EXPECT_FALSE(AVMImage::imageFromFileAtURL(path, 0));
  // Three stray bytes are no picture, so there is not even a picture-only image.
  EXPECT_FALSE(AVMImage::imageFromFileAtURL(folder.write("broken.png", {1, 2, 3}), 1.0));
  // A blur of radius 1 keeps the size.
  auto blurred =
      AVMImage::imageFromFileAtURL(path, 1.0, platform::ImageFilter::gaussianBlur(1.0), kAVMImageFormat_32ARGB, false);
  EXPECT_EQ(blurred->dimensions().width, 1000);

  platform::ImageRef picture = platform::Image::withBitmap(rgbaBitmap(8, 2, 255));
  // Compares the pointers: when the width already fits, the same picture is returned and not a
  // copy.
  EXPECT_EQ(AVMImage::scaledCIImageMaximumWidth(picture, 8, 8), picture);
  EXPECT_EQ(AVMImage::scaledCIImageMaximumWidth(picture, 8, 3)->width(), 2u);
  EXPECT_EQ(AVMImage::scaledCIImageMinimumWidth(picture, 8, 9)->width(), 16u);
  // A current width of 0 cannot be doubled up to 9, so the picture comes back untouched.
  EXPECT_EQ(AVMImage::scaledCIImageMinimumWidth(picture, 0, 9), picture);
}

TEST(AVMImageBitmaps, ImageDataLayouts) {
  // 8-bit RGB and RGBA give 32-bit ARGB; 16-bit gives "b64a"; gray gives nil.
  auto rgb = AVMImage::imageFromData(platform::EncodePNG(rgbBitmap(3, 2)));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->pixelFormat(), kAVMImageFormat_32ARGB);
  // The first byte is alpha, filled in as opaque because the RGB source has none.
  EXPECT_EQ(static_cast<const uint8_t*>(rgb->dataPlanes()[0])[0], 255);

  Bitmap deep;
  deep.width = 1;
  deep.height = 1;
  deep.samplesPerPixel = 3;
  deep.bitsPerPixel = 48;
  deep.bytesPerRow = 6;
  // All six bytes differ, so a swap within a word or between words would be seen below.
  const uint16_t words[3] = {0x1234, 0x5678, 0x9ABC};
  deep.bytes.assign(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 6);
  auto b64a = AVMImage::imageFromData(platform::EncodeTIFF(deep));
  ASSERT_TRUE(b64a);
  EXPECT_EQ(b64a->pixelFormat(), kAVMImageFormat_b64a);
  const auto* px = static_cast<const uint8_t*>(b64a->dataPlanes()[0]);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 8), (std::vector<uint8_t>{0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));

  Bitmap gray;
  gray.width = 2;
  gray.height = 2;
  gray.samplesPerPixel = 1;
  gray.bitsPerPixel = 8;
  gray.bytesPerRow = 2;
  gray.bytes = {1, 2, 3, 4};
  EXPECT_FALSE(AVMImage::imageFromData(platform::EncodePNG(gray)));
  // The start of a PNG signature without the rest cannot be decoded.
  EXPECT_FALSE(AVMImage::imageFromData({0x89, 'P', 'N', 'G'}));
  EXPECT_FALSE(AVMImage::pngDataFromTiffData(platform::EncodeTIFF(deep)).empty());
}

TEST(AVMImageBitmaps, PanoramicSequence) {
  std::vector<platform::Data> list = {platform::EncodePNG(rgbaBitmap(10, 4, 255)),
                                      platform::EncodePNG(rgbaBitmap(10, 4, 255))};
  // 10 × 0.4 = 4 columns of overlap, cut into 2 strips of 2 columns.
  auto panorama = AVMImage::panoramicImageSequenceFromListOfTiffImageData(list, 2, 0.4);
  ASSERT_TRUE(panorama);
  EXPECT_EQ(panorama->width(), 20u);
  EXPECT_EQ(panorama->height(), 4u);
  // The second picture overlaps the first by 4 columns: its rest ends at 16.
  std::optional<Bitmap> bitmap = panorama->bitmap();
  // Column 15 is the last one drawn. Column 16 has alpha 0 because the canvas stays 20 wide while
  // the pictures end 4 columns earlier.
  EXPECT_EQ(bitmap->bytes[15 * 4 + 3], 255);
  EXPECT_EQ(bitmap->bytes[16 * 4 + 3], 0);
  EXPECT_FALSE(AVMImage::panoramicImageSequenceFromListOfTiffImageData(list, 0, 0.4));
  EXPECT_FALSE(AVMImage::panoramicImageSequenceFromListOfTiffImageData({}, 2, 0.4));
}

TEST(AVMImageBitmaps, PixelBuffersFromPictures) {
  platform::ImageRef picture = platform::Image::withBitmap(rgbaBitmap(8, 4, 255));
  platform::PixelBufferRef argb = AVMImage::pixelBufferFromCGImage(picture);
  ASSERT_TRUE(argb);
  EXPECT_EQ(argb->pixelFormatType(), kAVMImageFormat_32ARGB);
  // Byte 0 is alpha and byte 2 is green, which confirms the order A, R, G, B.
  EXPECT_EQ(static_cast<const uint8_t*>(argb->baseAddress())[0], 255);
  EXPECT_EQ(static_cast<const uint8_t*>(argb->baseAddress())[2], 100);

  platform::PixelBufferRef half = AVMImage::scaledARGBPixelBufferFromPixelBuffer(argb, 4, 2);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width(), 4u);
  EXPECT_EQ(half->pixelFormatType(), kAVMImageFormat_32ARGB);
  EXPECT_FALSE(AVMImage::scaledARGBPixelBufferFromPixelBuffer(argb, 0, 2));
  // 9 is wider than the 8 columns of the source, and enlarging is refused.
  EXPECT_FALSE(AVMImage::scaledARGBPixelBufferFromPixelBuffer(argb, 9, 2));
}

TEST(AVMImageBitmaps, AspectFitOfPlatformPictures) {
  auto fitted =
      AVMImage::imageByScalingProportionallyToSize({100, 100}, platform::Image::withBitmap(rgbaBitmap(200, 100, 255)));
  ASSERT_TRUE(fitted);
  // The width is the tighter side: 200 has to shrink to 100, which makes the height 50.
  EXPECT_EQ(fitted->width(), 100u);
  EXPECT_FALSE(AVMImage::imageByScalingProportionallyToSize({100, 100}, nullptr));
}

}  // namespace
