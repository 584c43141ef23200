/*
 * Writes small DNG frames to a temporary folder and checks what the decode queue makes of them:
 * pixel buffers, images, sizes, timecodes and rates. Test specs set the size, orientation,
 * encoding, byte order and digest of a frame, and the expectations then follow from those numbers.
 * Colour checks compare channels with each other, or with the picture from another encoding, so
 * they do not depend on exact developed values. Refusals are tested beside successes, some through
 * the log text captured from stderr. The last tests leave the temporary folder: they check the
 * pixel formats and develop the stored fuzz seeds from memory and from disk.
 */
#include "camera_raw/cinemadng/ADBDecodeQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <vector>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/four_char_code.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// GoogleTest builds a new fixture for each test, so file names may repeat between tests without
// the frames meeting.
class ADBDecodeQueueTest : public ::testing::Test {
 protected:
  // Fatal ASSERT macros cannot be used in a function that returns a value, so a failed write is
  // recorded with EXPECT and the URL is returned all the same.
  platform::URL frame(const std::string& name, const DNGTestFrameSpec& spec = {}) {
    const std::string path = folder.file(name);
    EXPECT_TRUE(WriteDNGTestFrame(path, spec));
    return platform::URL::fileURLWithPath(path);
  }
  // A frame of 128 × 64 has 8192 samples. Cut at 4000 bytes, the file has room for less than one
  // byte per sample, so uncompressed raw data cannot be complete while the header at the front may
  // still parse.
  platform::URL truncatedFrame() {
    DNGTestFrameSpec spec;
    spec.width = 128;
    spec.height = 64;
    const platform::URL whole = frame("whole.dng", spec);
    const std::string path = folder.file("cut.dng");
    EXPECT_TRUE(WriteTruncatedCopy(whole.path(), path, 4000));
    return platform::URL::fileURLWithPath(path);
  }
  TemporaryFolder folder;
};

// Bytes of pixel (x, y) of a 24-bit buffer.
std::array<uint8_t, 3> PixelAt(const platform::PixelBufferRef& buffer, size_t x, size_t y) {
  // The base address may only be used between lock and unlock, so the three bytes are copied out
  // before the buffer is released.
  buffer->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  // Rows are stepped by bytesPerRow rather than width × 3, because a pixel buffer may pad its
  // rows.
  const auto* row = static_cast<const uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
  std::array<uint8_t, 3> rgb = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
  buffer->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return rgb;
}

TEST_F(ADBDecodeQueueTest, DevelopsFramesIntoRGBBuffersOfTheirColour) {
  const auto queue = ADBDecodeQueue::decodeQueue();
  // The two names differ in the case of the extension, and both have to be accepted.
  for (const char* name : {"A_000001.dng", "A_000002.DNG"}) {
    platform::PixelBufferRef buffer;
    ASSERT_TRUE(queue->decodeFrameAtURL(frame(name), &buffer)) << name;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->pixelFormatType(), platform::kPixelFormatType_24RGB);
    EXPECT_EQ(buffer->width(), 64u);
    EXPECT_EQ(buffer->height(), 32u);
    // Linear 0.6, 0.3, 0.1 developed to sRGB: red above green above blue.
    const auto rgb = PixelAt(buffer, 30, 15);
    // Adding 20 turns the byte into an int, so the sum cannot wrap at 255. The margin keeps a
    // nearly grey result from passing, and the int casts make a failure print numbers instead of
    // characters.
    EXPECT_GT(rgb[0], rgb[1] + 20) << int(rgb[0]) << " " << int(rgb[1]);
    EXPECT_GT(rgb[1], rgb[2] + 20) << int(rgb[1]) << " " << int(rgb[2]);
  }
  // The extension decides before the file is opened.
  const platform::URL dng = frame("frame.dng");
  const std::string tif = folder.file("frame.tif");
  // The limit of 1 MiB is far above the size of a frame of 64 × 32 samples, so the copy is whole
  // and differs from the accepted file in its name alone.
  ASSERT_TRUE(WriteTruncatedCopy(dng.path(), tif, 1 << 20));
  platform::PixelBufferRef refused;
  EXPECT_FALSE(queue->decodeFrameAtURL(platform::URL::fileURLWithPath(tif), &refused));
  EXPECT_EQ(refused, nullptr);
  // The source of the copy does read, so the refusal above cannot come from damaged contents.
  EXPECT_TRUE(ADBDecodeQueue::frameURLCanBeRead(dng));
}

TEST_F(ADBDecodeQueueTest, WidthsComeFromFactoriesAndSettings) {
  // The plain constructor keeps the member defaults, while decodeQueue() takes the default decoder
  // settings, hence 240 against 480. Settings are read as integers, so 960.7 becomes 960. The
  // value 1 << 32 | 100 has a bit above the low 32, and dropping it leaves 100.
  const struct {
    std::shared_ptr<ADBDecodeQueue> queue;
    uint32_t preferred, minimum, maximum;
  } cases[] = {
      {std::make_shared<ADBDecodeQueue>(), 240, 240, 1920},
      {ADBDecodeQueue::decodeQueue(), 480, 480, 1920},
      {ADBDecodeQueue::decodeQueueWithDecoderSettings({{kADBMaximumWidth, 2048}}), 240, 240, 2048},
      {ADBDecodeQueue::decodeQueueWithDecoderSettings({{kADBPreferredWidth, 1920.0f}, {kADBMinimumWidth, 960.7}}), 1920,
       960, 1920},
      {ADBDecodeQueue::decodeQueueWithPreferredWidth(int64_t(1) << 32 | 100, 50, 4096), 100, 50, 4096},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.queue->preferredWidth(), c.preferred);
    EXPECT_EQ(c.queue->minimumWidth(), c.minimum);
    EXPECT_EQ(c.queue->maximumWidth(), c.maximum);
  }
  EXPECT_EQ(std::make_shared<ADBDecodeQueue>()->executionQueue(), nullptr);
  EXPECT_NE(ADBDecodeQueue::decodeQueue()->executionQueue(), nullptr);

  // A registry call with width keys changes the queue for later calls.
  const auto queue = ADBDecodeQueue::decodeQueue();
  const platform::Dictionary settings{{kADBMinimumWidth, 960}};
  // The returned registry is ignored here; the call is made for its effect on the queue's widths.
  queue->decodedFrameRegistryForFrameURLs({frame("a.dng")}, &settings);
  EXPECT_EQ(queue->minimumWidth(), 960u);
  // A key the settings lack leaves its width alone: preferred stays at the 480 that decodeQueue()
  // began with.
  EXPECT_EQ(queue->preferredWidth(), 480u);
}

TEST_F(ADBDecodeQueueTest, WidthsChooseTheDevelopedSize) {
  DNGTestFrameSpec spec;
  spec.width = 256;
  spec.height = 128;
  const platform::URL url = frame("wide.dng", spec);
  // Half of this 256 × 128 frame is 128 wide. A minimum of 64 or 100 accepts that half, and a
  // preferred 64 then shrinks it to 64 × 32. A minimum of 0 rules the half out, so the whole frame
  // is used even though 64 is preferred; a maximum of 100 then gives 128 × 100 / 256 = 50 rows. In
  // the last row the half is below the minimum of 500, and the whole frame is not enlarged towards
  // 500 or 1000.
  const struct {
    uint32_t preferred, minimum, maximum;
    size_t width, height;
  } cases[] = {
      {64, 64, 1920, 64, 32},     // half size, then reduced
      {128, 100, 1920, 128, 64},  // half size exactly
      {64, 0, 1920, 256, 128},    // no preview: whole
      {64, 0, 100, 100, 50},      // the maximum caps it
      {1000, 500, 4096, 256, 128},
  };
  for (const auto& c : cases) {
    const auto queue = ADBDecodeQueue::decodeQueueWithPreferredWidth(c.preferred, c.minimum, c.maximum);
    platform::PixelBufferRef buffer;
    ASSERT_TRUE(queue->decodeFrameAtURL(url, &buffer)) << c.preferred << " " << c.minimum;
    EXPECT_EQ(buffer->width(), c.width) << c.preferred << " " << c.minimum << " " << c.maximum;
    EXPECT_EQ(buffer->height(), c.height) << c.preferred << " " << c.minimum << " " << c.maximum;
    // The centre lies inside the picture at each of the sizes, and red above blue shows that
    // reducing kept the channel order.
    const auto rgb = PixelAt(buffer, c.width / 2, c.height / 2);
    EXPECT_GT(rgb[0], rgb[2]);
  }
}

TEST_F(ADBDecodeQueueTest, PortraitFramesAnswerTheTurnedSize) {
  DNGTestFrameSpec spec;
  // Orientation 6 in TIFF means a quarter turn for display, so the stored 64 × 32 becomes 32 × 64.
  // The reported size and the buffer must both be turned, or a caller that allocates from the
  // reported size would get a mismatch.
  spec.orientation = 6;
  const platform::URL url = frame("portrait.dng", spec);
  EXPECT_EQ(ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(url), platform::SizeMake(32, 64));
  const auto queue = ADBDecodeQueue::decodeQueue();
  EXPECT_EQ(queue->frameSizeForDNGFrameAtURL(url), platform::SizeMake(32, 64));
  platform::PixelBufferRef buffer;
  ASSERT_TRUE(queue->decodeFrameAtURL(url, &buffer));
  EXPECT_EQ(buffer->width(), 32u);
  EXPECT_EQ(buffer->height(), 64u);
  EXPECT_EQ(ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(frame("landscape.dng")), platform::SizeMake(64, 32));
}

TEST_F(ADBDecodeQueueTest, DamagedAndForeignFilesAreRefused) {
  const platform::URL cut = truncatedFrame();
  EXPECT_FALSE(ADBDecodeQueue::frameURLCanBeRead(cut));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(cut), kInvalidFrameDimensions);
  // The instance method answers nullopt where the class method answers the invalid 0 × 0 size.
  EXPECT_EQ(ADBDecodeQueue::decodeQueue()->frameSizeForDNGFrameAtURL(cut), std::nullopt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The captured text covers both size queries above, so this asks only that the failure was
  // logged at least once.
  EXPECT_NE(log.find("DNG Exception"), std::string::npos) << log;

  const auto queue = ADBDecodeQueue::decodeQueue();
  platform::PixelBufferRef buffer;
  EXPECT_FALSE(queue->decodeFrameAtURL(cut, &buffer));
  const platform::URL sound = frame("b.dng");
  // One damaged frame must not end the batch: it is left out of the registry, and the sound frame
  // after it is still developed.
  const auto registry = queue->decodedFrameRegistryForFrameURLs({cut, sound}, nullptr);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_TRUE(registry.count(sound));

  // Not DNG at all: garbage, an empty file, a missing file.
  const std::string garbage = folder.file("garbage.dng");
  // The garbage begins with the bytes II*, as a little-endian TIFF does, so a check of those first
  // bytes alone would not be enough to refuse it.
  ASSERT_TRUE(WriteGarbageFile(garbage, 4096, "II*\0"));
  const std::string empty = folder.file("empty.dng");
  ASSERT_TRUE(WriteGarbageFile(empty, 0));
  for (const std::string& path : {garbage, empty, folder.file("missing.dng")}) {
    const auto url = platform::URL::fileURLWithPath(path);
    EXPECT_FALSE(ADBDecodeQueue::frameURLCanBeRead(url)) << path;
    // Failure gives the same 0 × 0 whether the file is garbage, empty or missing, so callers need
    // a single comparison.
    EXPECT_EQ(ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(url), kInvalidFrameDimensions) << path;
    EXPECT_FALSE(queue->decodeFrameAtURL(url, &buffer)) << path;
  }
}

// Deflated raw data are inflated before LibRaw develops them, with the
// horizontal predictor undone; a recorded raw image digest (RawImageDigest,
// or NewRawImageDigest over 256 × 256 cells, here also of a frame cut into
// cells of four sizes) is checked, and a frame whose digest does not match
// is refused. Files of either byte order, in strips or in tiles.
TEST_F(ADBDecodeQueueTest, DeflatedFramesDevelopAndRawDigestsAreChecked) {
  using Digest = DNGTestFrameSpec::Digest;
  using Tag = DNGTestFrameSpec::DigestTag;
  // In TIFF terms compression 1 is none and 8 is Deflate, and predictor 2 stores horizontal
  // differences. The trailing members have defaults, so short rows mean a 64 × 32 little-endian
  // frame in strips. A 300 × 260 frame splits into digest cells of 256 × 256, 44 × 256, 256 × 4
  // and 44 × 4, which exercises the partial cells at the right and bottom edges.
  const struct {
    const char* name;
    uint16_t compression, predictor;
    Digest digest;
    Tag tag;
    bool develops;
    uint32_t width = 64, height = 32;
    bool bigEndian = false;
    uint32_t tileSize = 0;
  } cases[] = {
      {"plain.dng", 1, 1, Digest::None, Tag::RawImageDigest, true},
      {"deflate.dng", 8, 1, Digest::None, Tag::RawImageDigest, true},
      {"predicted.dng", 8, 2, Digest::None, Tag::RawImageDigest, true},
      {"digest.dng", 1, 1, Digest::Matching, Tag::RawImageDigest, true},
      {"both.dng", 8, 2, Digest::Matching, Tag::RawImageDigest, true},
      {"wrong.dng", 1, 1, Digest::Wrong, Tag::RawImageDigest, false},
      {"wrongdeflate.dng", 8, 2, Digest::Wrong, Tag::RawImageDigest, false},
      {"new.dng", 1, 1, Digest::Matching, Tag::NewRawImageDigest, true},
      {"newdeflate.dng", 8, 2, Digest::Matching, Tag::NewRawImageDigest, true},
      {"newcells.dng", 1, 1, Digest::Matching, Tag::NewRawImageDigest, true, 300, 260},
      {"newwrong.dng", 1, 1, Digest::Wrong, Tag::NewRawImageDigest, false},
      {"newwrongcells.dng", 8, 2, Digest::Wrong, Tag::NewRawImageDigest, false, 300, 260},
      {"bigboth.dng", 8, 2, Digest::Matching, Tag::RawImageDigest, true, 64, 32, true},
      {"bignew.dng", 1, 1, Digest::Matching, Tag::NewRawImageDigest, true, 64, 32, true},
      {"bigwrongdeflate.dng", 8, 2, Digest::Wrong, Tag::RawImageDigest, false, 64, 32, true},
      {"tiles.dng", 1, 1, Digest::Matching, Tag::NewRawImageDigest, true, 300, 260, false, 32},
      {"deflatedtiles.dng", 8, 2, Digest::Matching, Tag::RawImageDigest, true, 64, 32, false, 16},
      {"bigdeflatedtiles.dng", 8, 2, Digest::Matching, Tag::NewRawImageDigest, true, 300, 260, true, 64},
      {"wrongtiles.dng", 8, 2, Digest::Wrong, Tag::NewRawImageDigest, false, 300, 260, false, 64},
  };
  const auto queue = ADBDecodeQueue::decodeQueue();
  // Filled by the first case that develops, which is the uncompressed plain.dng. That row must
  // stay first, because its file is also the yardstick for the size check in the loop.
  std::optional<std::array<uint8_t, 3>> plain;
  for (const auto& c : cases) {
    DNGTestFrameSpec spec;
    spec.compression = c.compression;
    spec.predictor = c.predictor;
    spec.digest = c.digest;
    spec.digestTag = c.tag;
    spec.width = c.width;
    spec.height = c.height;
    spec.bigEndian = c.bigEndian;
    spec.tileSize = c.tileSize;
    const platform::URL url = frame(c.name, spec);
    // The flat mosaic deflates to a fraction of its size.
    if (c.compression == 8 && c.width == 64) {
      EXPECT_LT(std::filesystem::file_size(url.path()), std::filesystem::file_size(folder.file("plain.dng")) / 4);
    }
    platform::PixelBufferRef buffer;
    ::testing::internal::CaptureStderr();
    const bool developed = queue->decodeFrameAtURL(url, &buffer);
    // Capturing ends before the assertion, which may leave the test early, and the text is then at
    // hand for the failure message.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(developed, c.develops) << c.name << " " << log;
    if (!developed) {
      // Checking the reason matters: a frame that was refused for some other fault would otherwise
      // pass as a digest mismatch.
      EXPECT_NE(log.find("raw image digest does not match"), std::string::npos) << log;
      continue;
    }
    ASSERT_NE(buffer, nullptr);
    // With the default widths of 480, 480 and 1920, half of a 64 or 300 wide frame is under the
    // minimum, so the frame develops whole and keeps its width.
    EXPECT_EQ(buffer->width(), c.width) << c.name;
    // Every encoding of the same samples in strips develops into the same
    // picture. (LibRaw develops tiled frames, stored ones too, otherwise.)
    const auto rgb = PixelAt(buffer, 30, 15);
    if (!plain) plain = rgb;
    if (c.tileSize == 0) {
      EXPECT_EQ(rgb, *plain) << c.name;
    }
    // The in-memory road prepares the bytes the same way.
    std::ifstream file(url.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(ADBDevelopDNGFrameInMemory(bytes.data(), bytes.size(), c.width, 0, 1920).has_value()) << c.name;
  }
}

TEST_F(ADBDecodeQueueTest, RegistriesHoldImagesOfTheRequestedFormat) {
  const platform::URL url = frame("a.dng");
  // The first three formats are passed through. An unsupported one such as v210, or no format at
  // all, falls back to 32-bit ARGB instead of failing.
  const struct {
    std::optional<uint32_t> formatType;
    uint32_t expected;
  } cases[] = {
      {platform::FourCharCode("2vuy"), platform::FourCharCode("2vuy")},
      {platform::FourCharCode("b64a"), platform::FourCharCode("b64a")},
      {platform::FourCharCode("y416"), platform::FourCharCode("y416")},
      {platform::FourCharCode("v210"), platform::kPixelFormatType_32ARGB},
      {std::nullopt, platform::kPixelFormatType_32ARGB},
  };
  const auto queue = ADBDecodeQueue::decodeQueue();
  for (const auto& c : cases) {
    platform::Dictionary settings;
    if (c.formatType) settings.set(kAVMFormatTypeKey, *c.formatType);
    // The second URL does not end in dng, so it adds no entry and the registry holds one image.
    const auto registry =
        queue->decodedFrameRegistryForFrameURLs({url, platform::URL::fileURLWithPath("x.tif")}, &settings);
    ASSERT_EQ(registry.size(), 1u);
    const auto image = registry.at(url);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelBuffer()->pixelFormatType(), c.expected);
    EXPECT_EQ(image->dimensions(), platform::SizeMake(64, 32));
  }
  const auto picture = queue->imageForDNGFrameAtURL(url);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width(), 64u);
  EXPECT_EQ(queue->imageForDNGFrameAtURL(truncatedFrame()), nullptr);
}

TEST_F(ADBDecodeQueueTest, BackgroundDecodesCompleteOnceOnTheExecutionQueue) {
  const platform::URL url = frame("a.dng");
  const auto queue = ADBDecodeQueue::decodeQueue();
  // A promise can be set once only, so a second call of the block would throw. The block refers to
  // this local object, which is why the test waits for the result.
  std::promise<std::pair<size_t, std::string>> done;
  queue->asynchronuslyDecodeFrameURLs({url, truncatedFrame()}, std::nullopt,
                                      [&](const ADBDecodedFrameRegistry& registry) {
                                        // The label has to be read inside the block, because it
                                        // names the queue that is running at that moment.
                                        done.set_value({registry.size(), platform::DispatchQueue::currentLabel()});
                                      });
  auto result = done.get_future();
  // The time limit turns a completion that never comes into a failed test instead of a hang.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [count, label] = result.get();
  // The truncated frame is dropped in the background just as in a synchronous call, leaving one of
  // the two.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(label, "executionQueue");

  // Without an execution queue the block still runs, at once, with nothing.
  int calls = 0;
  // An empty registry adds 1 and a filled one 100, so a total of exactly 1 proves a single call
  // with no frames. The total is read without waiting, which also proves that the block ran before
  // the call returned.
  std::make_shared<ADBDecodeQueue>()->asynchronuslyDecodeFrameURLs(
      {url}, std::nullopt, [&](const ADBDecodedFrameRegistry& registry) { calls += registry.empty() ? 1 : 100; });
  EXPECT_EQ(calls, 1);
}

// A frame's TimeCodes give its timecode and drop-frame flag, in either
// byte order; a frame without them, and a file that is no DNG, give none.
TEST_F(ADBDecodeQueueTest, FramesGiveTheTimecodeTheyRecord) {
  struct Case {
    const char* written;
    bool bigEndian;
    std::optional<std::array<int, 4>> read;
    bool dropFrame;
  };
  // The semicolon before the frames in 01:02:03;04 is the usual mark of drop-frame timecode, and
  // that row alone expects the flag. The empty string stands for a frame written without a
  // timecode.
  const Case cases[] = {
      {"15:00:00:00", false, std::array<int, 4>{15, 0, 0, 0}, false},
      {"23:59:59:24", true, std::array<int, 4>{23, 59, 59, 24}, false},
      {"01:02:03;04", false, std::array<int, 4>{1, 2, 3, 4}, true},
      {"", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    DNGTestFrameSpec spec;
    spec.timecode = c.written;
    spec.bigEndian = c.bigEndian;
    // Each case writes tc.dng anew under the same URL, so an answer remembered by URL from an
    // earlier case would fail here.
    const auto code = ADBDecodeQueue::timeCodeForDNGFrameAtURL(frame("tc.dng", spec));
    ASSERT_EQ(code.has_value(), c.read.has_value());
    if (!code) continue;
    // The inner parentheses are needed because the macro would otherwise split its arguments at
    // the commas between the braces.
    EXPECT_EQ((std::array<int, 4>{code->hours, code->minutes, code->seconds, code->frames}), *c.read);
    EXPECT_EQ(code->dropFrame, c.dropFrame);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is read.
  std::ofstream(folder.file("text.dng")) << "not a frame";
  EXPECT_FALSE(ADBDecodeQueue::timeCodeForDNGFrameAtURL(platform::URL::fileURLWithPath(folder.file("text.dng"))));
  EXPECT_FALSE(ADBDecodeQueue::timeCodeForDNGFrameAtURL(platform::URL::fileURLWithPath(folder.file("none.dng"))));
}

// A frame's FrameRate gives the rate it was recorded at, in either byte
// order; a frame without one, a rate below 0 and a file that is no DNG give none.
TEST_F(ADBDecodeQueueTest, FramesGiveTheRateTheyRecord) {
  struct Case {
    double written;
    bool bigEndian;
    double read;  // 0: none
  };
  const Case cases[] = {
      {24, false, 24}, {50, true, 50}, {24000.0 / 1001, false, 24000.0 / 1001}, {0, false, 0}, {-25, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    DNGTestFrameSpec spec;
    spec.frameRate = c.written;
    spec.bigEndian = c.bigEndian;
    const auto rate = ADBDecodeQueue::frameRateForDNGFrameAtURL(frame("rate.dng", spec));
    // The rows with 0 and -25 both expect no rate at all, not a rate of zero.
    ASSERT_EQ(rate.has_value(), c.read > 0);
    if (rate) {
      // Comparing the quotient leaves the choice of fraction open. 24000/1001 is about 23.97602,
      // so 23.976 would pass, while 24, which is 0.024 away, would not. The cast avoids integer
      // division.
      EXPECT_NEAR(double(rate->numerator) / rate->denominator, c.read, 0.0005);
    }
  }
  std::ofstream(folder.file("text.dng")) << "not a frame";
  EXPECT_FALSE(ADBDecodeQueue::frameRateForDNGFrameAtURL(platform::URL::fileURLWithPath(folder.file("text.dng"))));
}

TEST(ADBDecodeQueueFormats, NativeFormatIs24BitRGBAtEveryDepth) {
  for (const uint64_t depth : {8, 10, 12, 16}) EXPECT_EQ(ADBDecodeQueue::nativePixelFormatAtBitDepth(depth), 24u);
  std::vector<uint32_t> seen;
  ADBDecodeQueue::enumerateNativePixelFormats([&](uint32_t format, bool*) { seen.push_back(format); });
  EXPECT_EQ(seen, std::vector<uint32_t>{24});
  // Calling an empty std::function throws, so the enumeration has to check the block before using
  // it.
  ADBDecodeQueue::enumerateNativePixelFormats(nullptr);
}

}  // namespace

namespace {

// The fuzz target's seeds develop in memory as their files do.
TEST(ADBDecodeQueueInMemory, FuzzSeedsDevelopOrAreRefused) {
  // The path is built from the source directory, so the test finds the seeds whatever folder it is
  // run from.
  const std::string corpus = std::string(VARDELUNE_SOURCE_DIR) + "/fuzz/corpus/dng_frame_fuzz/";
  const struct {
    const char* name;
    bool develops;
    uint64_t width, height;
  } cases[] = {{"frame.dng", true, 32, 24}, {"portrait.dng", true, 24, 32}, {"truncated.dng", false, 0, 0}};
  for (const auto& c : cases) {
    std::ifstream in(corpus + c.name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A missing seed reads as zero bytes and would be refused like a damaged one; this keeps the
    // two apart.
    ASSERT_FALSE(bytes.empty()) << c.name;
    const auto picture = ADBDevelopDNGFrameInMemory(bytes.data(), bytes.size(), 240, 0, 1920);
    ASSERT_EQ(picture.has_value(), c.develops) << c.name;
    if (picture) {
      EXPECT_EQ(picture->width, c.width);
      EXPECT_EQ(picture->height, c.height);
      // Rows are packed with no padding: 32 × 24 pixels take exactly 32 × 24 × 3 = 2304 bytes.
      EXPECT_EQ(picture->rgb.size(), c.width * c.height * 3);
    }
    // The same bytes read from the file must give the same verdict as in memory, so what fuzzing
    // finds in memory holds for real files.
    EXPECT_EQ(ADBDevelopDNGFrame(corpus + c.name, 240, 0, 1920).has_value(), c.develops) << c.name;
  }
  EXPECT_FALSE(ADBDevelopDNGFrameInMemory(nullptr, 0, 240, 0, 1920));
}

}  // namespace
