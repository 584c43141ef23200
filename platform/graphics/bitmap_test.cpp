/*
 * Checks bitmap decoding and encoding from outside, through the public functions alone. Pictures
 * come from three sources: a generated byte pattern encoded in memory, PNG and TIFF data built by
 * hand so that the header can declare any size, and files written by the ffmpeg command. The tests
 * compare decoded samples byte for byte, and expect refusal for damaged, cut or oversized data.
 * Two of them also watch the side effects of a refusal: how far mapped memory grew, and where
 * FFmpeg's messages went. Tests that need the ffmpeg command skip themselves when it cannot be
 * run.
 */
#include "platform/graphics/bitmap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/foundation/log.h"
#include "testing/media_fixtures.h"
#include "testing/seams/log_capture.h"

// Passed to posix_spawn, so the child runs with this process's environment.
extern char** environ;

namespace platform {
namespace {

// The most memory the process has held in mapped blocks (every large
// allocation is one) since it started; 0 where the allocator does not say.
size_t MaxMappedBytes() {
  // malloc_stats prints only to standard error, so its report is caught there and parsed. Google
  // Test allows one standard error capture at a time, so this function must not be called while
  // another is open.
  testing::internal::CaptureStderr();
  malloc_stats();
  std::fflush(stderr);
  const std::string text = testing::internal::GetCapturedStderr();
  const size_t at = text.find("max mmap bytes");
  if (at == std::string::npos) return 0;
  // The number follows the first equals sign after the label; strtoull skips the padding between
  // them.
  return std::strtoull(text.c_str() + text.find('=', at) + 1, nullptr, 10);
}

// Bitwise CRC-32 in the reflected form that PNG chunks use, over the bytes from the given index to
// the end.
uint32_t Crc32(const std::vector<uint8_t>& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    // Negating the low bit gives a mask of all ones or all zeros, so the polynomial is applied
    // only when a one is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
}

// The length counts the data alone, while the checksum covers type and data; that is why the start
// index is taken after the length is written. The type must have four characters.
void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(png, uint32_t(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBigEndian(png, Crc32(png, start));
}

// A PNG whose header declares width × height RGBA with 16-bit samples and
// whose data is one tiny deflate stream.
std::vector<uint8_t> DeclaredPNG(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  // Bit depth 16 and colour type 6 (RGBA), then the default compression and filter methods and no
  // interlacing.
  header.insert(header.end(), {16, 6, 0, 0, 0});
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x80, 0x02, 0x00, 0x00, 0x09, 0x00, 0x01});
  AppendChunk(png, "IEND", {});
  return png;
}

// A little-endian TIFF declaring a width × height 8-bit gray picture with
// one strip of 16 bytes.
std::vector<uint8_t> DeclaredTIFF(uint32_t width, uint32_t height) {
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) tiff.push_back(uint8_t(value >> (8 * i)));
  };
  // Tag, field type (3 is a 16-bit value, 4 a 32-bit one) and value, in the ascending tag order
  // TIFF requires. The strip offset is 8 + 2 + 108 + 4 = 122, just past the header and this
  // directory, so adding an entry means changing the 9 there and in the count below.
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 8 + 2 + 9 * 12 + 4},
                 {277, 3, 1},     {278, 4, height}, {279, 4, 16}};
  put(9, 2);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    put(e.value, 4);
  }
  // A next-directory offset of zero ends the list: the file holds one picture.
  put(0, 4);
  tiff.insert(tiff.end(), 16, 0x80);
  return tiff;
}

// Runs the ffmpeg command with the arguments; false when it is missing or fails.
bool RunFFmpeg(std::vector<std::string> arguments) {
  // Inserted before the pointers below are collected, because inserting moves the strings and
  // would leave those pointers dangling.
  arguments.insert(arguments.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-y"});
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Rows have no padding, as in decoded bitmaps, so the byte vectors can be compared whole. Since 7
// is odd, the pattern runs through all 256 values before repeating, and a swapped channel or
// shifted row shows up.
Bitmap patternBitmap(size_t samples, size_t width, size_t height) {
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.samplesPerPixel = samples;
  bitmap.bitsPerPixel = samples * 8;
  bitmap.hasAlpha = samples == 2 || samples == 4;
  bitmap.bytesPerRow = width * samples;
  bitmap.bytes.resize(bitmap.bytesPerRow * height);
  for (size_t i = 0; i < bitmap.bytes.size(); ++i) bitmap.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bitmap;
}

TEST(Bitmap, EncodesAndDecodesLosslessly) {
  for (size_t samples : {1u, 3u, 4u}) {
    Bitmap original = patternBitmap(samples, 5, 3);
    for (auto encode : {&EncodePNG, &EncodeTIFF}) {
      std::vector<uint8_t> data = encode(original);
      ASSERT_FALSE(data.empty()) << samples;
      std::optional<Bitmap> decoded = DecodeImageData(data.data(), data.size());
      ASSERT_TRUE(decoded) << samples;
      EXPECT_EQ(decoded->width, 5u);
      EXPECT_EQ(decoded->height, 3u);
      EXPECT_EQ(decoded->samplesPerPixel, samples);
      EXPECT_EQ(decoded->bitsPerPixel, samples * 8);
      EXPECT_FALSE(decoded->alphaFirst);
      EXPECT_EQ(decoded->bytes, original.bytes) << samples;
    }
  }
}

TEST(Bitmap, SixteenBitSamplesSurvive) {
  Bitmap deep;
  deep.width = 2;
  deep.height = 1;
  deep.samplesPerPixel = 3;
  deep.bitsPerPixel = 48;
  deep.bytesPerRow = 12;
  // Values such as 1000 (0x03E8) would return as 59395 (0xE803) if a byte swap were lost; 0 and
  // 65535 alone would not reveal it.
  const uint16_t words[6] = {0, 1000, 65535, 300, 40000, 7};
  deep.bytes.assign(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 12);
  std::vector<uint8_t> png = EncodePNG(deep);
  std::optional<Bitmap> decoded = DecodeImageData(png.data(), png.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bitsPerPixel, 48u);
  EXPECT_EQ(decoded->bytes, deep.bytes);
}

TEST(Bitmap, DamagedDataIsRefused) {
  Bitmap original = patternBitmap(4, 8, 8);
  std::vector<uint8_t> png = EncodePNG(original);
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(DecodeImageData(garbage, sizeof garbage));
  EXPECT_FALSE(DecodeImageData(nullptr, 0));
  EXPECT_FALSE(DecodeImageData(png.data(), 20));  // truncated header
  EXPECT_FALSE(DecodeImageFile("/nonexistent/file.png"));
  Bitmap floating = original;
  // All other fields stay valid, so the flag alone causes the refusal.
  floating.floatingPoint = true;
  EXPECT_TRUE(EncodePNG(floating).empty());
}

// Sizes above the pixel limit are refused from the header, before a picture
// buffer exists: the process never maps anything near the declared size.
TEST(Bitmap, OversizedHeadersAreRefusedBeforeAllocating) {
  // Each case meets a different check. 16000 x 16000 is 256,000,000 pixels, above the limit of
  // 134,217,728. 12000 x 11000 is 132,000,000 and passes that, but its roughly 1 GB of samples
  // cannot come from 11 compressed bytes. The TIFF bypasses the PNG header check and relies on the
  // decoder's own pixel limit.
  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"16000 x 16000 RGBA64 PNG", DeclaredPNG(16000, 16000)},
      {"12000 x 11000 RGBA64 PNG of 68 bytes", DeclaredPNG(12000, 11000)},
      {"20000 x 20000 gray TIFF", DeclaredTIFF(20000, 20000)},
  };
  for (const auto& c : cases) {
    const size_t before = MaxMappedBytes();
    EXPECT_FALSE(DecodeImageData(c.data.data(), c.data.size())) << c.name;
    const size_t after = MaxMappedBytes();
    // The reported maximum never falls, so the subtraction cannot wrap. Even the smallest declared
    // picture, the TIFF, would need about 381 MB.
    EXPECT_LT(after - before, size_t(64) << 20) << c.name << ": mapped " << (after >> 20) << " MB";
  }
  // The same TIFF layout at a small size decodes.
  const std::vector<uint8_t> small = DeclaredTIFF(4, 4);
  // Shows that the large TIFF was refused for its size and not for a malformed layout.
  std::optional<Bitmap> decoded = DecodeImageData(small.data(), small.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 4u);
  EXPECT_EQ(decoded->bytes, std::vector<uint8_t>(16, 0x80));
}

// A JPEG cut in half (as the ffmpeg command wrote it) is a failure, not a
// picture with a concealed lower part; FFmpeg's complaint goes through the
// system's log, never straight to standard error.
TEST(Bitmap, TruncatedJPEGIsRefusedAndFFmpegLogsThroughTheSystemLog) {
  vardelune_testing::TemporaryFolder folder;
  const std::string full = folder.file("full.jpg");
  if (!RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=1", "-frames:v", "1", full})) {
    GTEST_SKIP() << "no ffmpeg command";
  }
  const std::vector<uint8_t> jpeg = ReadAll(full);
  std::optional<Bitmap> whole = DecodeImageData(jpeg.data(), jpeg.size());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 640u);
  EXPECT_EQ(whole->height, 480u);

  // Started after the whole picture has decoded, so the lines examined below come from the cut
  // data.
  ScopedLogCapture log;
  testing::internal::CaptureStderr();
  const bool halfDecoded = DecodeImageData(jpeg.data(), jpeg.size() / 2).has_value();
  const std::string standardError = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(halfDecoded);
  EXPECT_EQ(standardError, "");
  bool fromFFmpeg = false;
  // Searching backwards from position 0 can match only at the start of the line, which makes this
  // a prefix test.
  for (const std::string& line : log.lines()) fromFFmpeg = fromFFmpeg || line.rfind("FFmpeg: ", 0) == 0;
  EXPECT_TRUE(fromFFmpeg) << "no FFmpeg line in the system's log";
}

// Still pictures made by the ffmpeg command decode whole and are refused
// when cut.
TEST(Bitmap, StillFormatsDecodeWholeAndAreRefusedWhenCut) {
  vardelune_testing::TemporaryFolder folder;
  for (const char* name : {"picture.png", "picture.tif", "picture.dpx", "picture.bmp", "picture.gif", "picture.webp"}) {
    const std::string path = folder.file(name);
    if (!RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=1", "-frames:v", "1", path})) {
      // Ends the whole test, not just this format; names earlier in the list have been checked by
      // then.
      GTEST_SKIP() << "no ffmpeg command";
    }
    const std::vector<uint8_t> data = ReadAll(path);
    EXPECT_TRUE(DecodeImageData(data.data(), data.size())) << name;
    EXPECT_FALSE(DecodeImageData(data.data(), data.size() / 2)) << name;
  }
}

}  // namespace
}  // namespace platform
