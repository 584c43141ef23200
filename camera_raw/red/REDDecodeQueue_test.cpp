/*
 * Checks the decode queue first through its pure tables and helpers, which need no file, and then
 * against small R3D clips written into a temporary folder. Expected pixels and sound samples come
 * from the same fixtures that describe the clips, so decoded results are compared with computed
 * values and not with stored pictures. Each test builds its own clip and queue; the decoder's
 * process-wide set-up is the state they share.
 */
#include "camera_raw/red/REDDecodeQueue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/not_found.h"
#include "platform/media/four_char_code.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"
#include "testing/red_test_clip.h"

using namespace vardelune_testing;

namespace {

constexpr uint32_t kB48R = platform::FourCharCode("b48r");
constexpr uint32_t kBGRA = platform::FourCharCode("BGRA");

// A file that cannot be opened gives an empty vector, which the size check in the audio test then
// reports.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes of pixel (x, y) of a locked buffer or image plane.
const uint8_t* PixelAt(const platform::PixelBufferRef& buffer, size_t x, size_t y, size_t bytesPerPixel) {
  // Steps by the buffer's own bytesPerRow, because rows may be padded beyond width *
  // bytesPerPixel.
  return static_cast<const uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow() + x * bytesPerPixel;
}

class REDDecodeQueueTest : public ::testing::Test {
 protected:
  // Writes the clip and returns its path. The check is an EXPECT because ASSERT macros can be used
  // only in functions that return void. Two clips in one test need different names, or the second
  // would use the path of the first.
  std::string clip(const REDTestClipSpec& spec, const std::string& name = "A001_C001.R3D") {
    const std::string path = folder.file(name);
    EXPECT_TRUE(WriteREDTestClip(path, spec));
    return path;
  }
  TemporaryFolder folder;
};

// Requests between two steps go down to the lower one, as 3 to 2, 5 to 4 and 12 to 8, and 40 is
// held at 16. The modes are written as plain numbers, so a changed value of a decoder constant
// fails here too.
TEST(REDDecodeQueueTables, ScaleFactorsAndDecodeModes) {
  const struct {
    uint64_t requested, factor;
    uint32_t mode;
  } cases[] = {{0, 1, 0x44465250},  {1, 1, 0x44465250},   {3, 2, 0x44485250},   {5, 4, 0x44515247},
               {12, 8, 0x44455247}, {40, 16, 0x44535247}, {16, 16, 0x44535247}, {2, 2, 0x44485250}};
  // One queue serves all rows, which also shows that each call replaces the factor and mode of the
  // call before.
  REDDecodeQueue queue;
  EXPECT_EQ(queue.clipLoadStatus(), kREDNoClipURLLoadStatus);
  for (const auto& c : cases) {
    queue.updateDecodeQueueScaleFactor(c.requested);
    EXPECT_EQ(queue.scaleFactor(), c.factor) << c.requested;
    EXPECT_EQ(queue.decodeMode(), c.mode) << c.requested;
  }
}

TEST(REDDecodeQueueTables, ScaleFactorForDesiredSizeOfA4KClip) {
  // 1024, 4096, 256 and 2048 divide 4096 exactly, so the width decides alone; 2048 x 5000 gives 2
  // although the height asks for more than the clip has. 1000 x 500 and 3000 x 2000 go through the
  // doubling loop: the first reaches 8 and steps back to 4, the second reaches 2 and steps back to
  // 1.
  const struct {
    double w, h;
    uint64_t factor;
  } cases[] = {{1024, 540, 4}, {1000, 500, 4}, {3000, 2000, 1}, {4096, 2160, 1}, {256, 135, 16}, {2048, 5000, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(REDDecodeQueue::scaleFactorForDesiredDimensions({c.w, c.h}, 4096, 2160), c.factor) << c.w << "x" << c.h;
  }
}

TEST(REDDecodeQueueTables, SunAudioHeaderAndChannelMasks) {
  // Seven groups of four bytes. 48000 is 0xBB80, so the rate reads 0, 0, 0xBB, 0x80.
  const std::vector<uint8_t> expected = {'.', 's', 'n', 'd', 0,    0,    0, 28, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                                         0,   5,   0,   0,   0xBB, 0x80, 0, 0,  0,    3,    0,    0,    0, 0};
  EXPECT_EQ(REDDecodeQueue::sunAudioHeader(48000, 3), expected);
  EXPECT_EQ(REDDecodeQueue::channelCountOfChannelMask(11), 3u);
  // Bits 4 to 7 are set but not counted, which leaves bits 0 and 1.
  EXPECT_EQ(REDDecodeQueue::channelCountOfChannelMask(0xF3), 2u);
  EXPECT_EQ(REDDecodeQueue::channelCountOfChannelMask(0), 0u);
}

TEST(REDDecodeQueueTables, NativeFormatsAndAlignment) {
  EXPECT_EQ(REDDecodeQueue::nativePixelFormatAtBitDepth(8), kBGRA);
  EXPECT_EQ(REDDecodeQueue::nativePixelFormatAtBitDepth(16), kB48R);
  std::vector<uint32_t> seen;
  // Stopping in the first call proves both the order, 16-bit first, and that the flag is obeyed.
  REDDecodeQueue::enumerateNativePixelFormats([&](uint32_t format, bool* stop) {
    seen.push_back(format);
    *stop = true;
  });
  EXPECT_EQ(seen, std::vector<uint32_t>{kB48R});
  // An empty function has to be ignored; calling it would throw.
  REDDecodeQueue::enumerateNativePixelFormats(nullptr);

  size_t size = 1000;
  void* frame = AlignedMalloc(size);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(frame) % 16, 0u);
  // After the call size holds the offset, which stays below the alignment.
  EXPECT_LT(size, 16u);
  AlignedFree(frame, size);
  // Set again because the first allocation replaced it by its offset.
  size = 1000;
  void* audio = AlignedAudioMalloc(size);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(audio) % 512, 0u);
  AlignedFree(audio, size);
}

// Asks the same questions of a good clip, of names that differ in their extension, and of a file
// that has the right name but no usable content.
TEST_F(REDDecodeQueueTest, FactsOfFiles) {
  REDTestClipSpec spec;
  spec.frames = 12;
  spec.frameRate = 29.97f;
  spec.timecode = "10:00:00;00";
  const std::string upper = clip(spec);
  const std::string lower = clip(spec, "a001.r3d");
  // Only the last extension counts, so valid clip data under .mov is refused.
  const std::string wrapped = clip(spec, "A001.R3D.mov");
  // Has the right extension, so the refusals below come from the load and not from the name check.
  const std::string garbage = folder.file("B001_C001.R3D");
  ASSERT_TRUE(WriteGarbageFile(garbage, 8192, "RED2"));
  const auto url = [](const std::string& path) { return platform::URL::fileURLWithPath(path); };

  EXPECT_TRUE(REDDecodeQueue::canLoadClipFileAtURL(url(upper)));
  EXPECT_TRUE(REDDecodeQueue::canLoadClipFileAtURL(url(lower)));
  EXPECT_FALSE(REDDecodeQueue::canLoadClipFileAtURL(url(wrapped)));
  EXPECT_FALSE(REDDecodeQueue::canLoadClipFileAtURL(url(garbage)));
  EXPECT_EQ(REDDecodeQueue::decodeQueueForRedFileAtURL(url(garbage)), nullptr);

  EXPECT_EQ(REDDecodeQueue::nativeDimensionsForR3DFile(url(upper)), platform::SizeMake(64, 32));
  EXPECT_EQ(REDDecodeQueue::nativeDimensionsForR3DFile(url(garbage)), platform::SizeMake(0, 0));
  // The rate is stored as a float: 29.97f widened to double is off by about 7e-7, so an exact
  // comparison would fail.
  EXPECT_NEAR(REDDecodeQueue::videoFrameRateForR3DFile(url(upper)), 29.97, 1e-5);
  EXPECT_EQ(REDDecodeQueue::videoFrameRateForR3DFile(url(garbage)), 0);
  EXPECT_EQ(REDDecodeQueue::videoFramesInR3DFileAtURL(url(upper)), 12u);
  // An empty URL and an unloadable file give the same not-found value, so neither can be taken for
  // a clip of zero frames.
  EXPECT_EQ(REDDecodeQueue::videoFramesInR3DFileAtURL(platform::URL()), uint64_t(platform::kNSNotFound));
  EXPECT_EQ(REDDecodeQueue::videoFramesInR3DFileAtURL(url(garbage)), uint64_t(platform::kNSNotFound));
  EXPECT_EQ(REDDecodeQueue::textualTimecodeForR3DFileAtURL(url(upper)), "10:00:00;00");
  EXPECT_EQ(REDDecodeQueue::uuidForR3DFileAtURL(url(upper)), spec.uuid);
  EXPECT_EQ(REDDecodeQueue::uuidForR3DFileAtURL(url(garbage)), std::nullopt);
  EXPECT_FALSE(REDDecodeQueue::clipFileAtURLHasAudio(url(upper)));

  // The decoder was set up from the bundle's absolute library folder.
  EXPECT_EQ(R3DSDK::InitializedLibraryFolder(), platform::BundleLibFolder());
  EXPECT_EQ(R3DSDK::InitializedLibraryFolder().front(), '/');
}

TEST_F(REDDecodeQueueTest, ExtractsAudioAsSunAudioFile) {
  REDTestClipSpec spec;
  // 11 is binary 1011, three channels, which the header check below expects.
  spec.channelMask = 11;
  spec.audioBlockCount = 3;
  spec.audioBlockSize = 96;
  const platform::URL url = platform::URL::fileURLWithPath(clip(spec));
  EXPECT_TRUE(REDDecodeQueue::clipFileAtURLHasAudio(url));
  const platform::URL out = platform::URL::fileURLWithPath(folder.file("audio.au"));
  ASSERT_TRUE(REDDecodeQueue::extractAudioFromR3DFileAtURL(url, out));
  const std::vector<uint8_t> bytes = ReadFile(out.path());
  // 28 header bytes and three blocks of 96 make 316, so no block is lost or padded.
  ASSERT_EQ(bytes.size(), 28u + 3 * 96);
  const std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 28);
  EXPECT_EQ(header, REDDecodeQueue::sunAudioHeader(48000, 3));
  const auto sample = uint32_t(REDTestClipAudioSample(30));
  // Sample 30 starts 120 bytes into the sound, past the first 96-byte block, so the check also
  // proves that the blocks are joined in order.
  const size_t at = 28 + 30 * 4;
  // Put together from the highest byte down, since Sun audio samples are big-endian.
  EXPECT_EQ(uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3],
            sample);

  // The default spec has no audio blocks, so extraction has to return false.
  REDTestClipSpec silent;
  EXPECT_FALSE(REDDecodeQueue::extractAudioFromR3DFileAtURL(platform::URL::fileURLWithPath(clip(silent, "silent.R3D")),
                                                            platform::URL::fileURLWithPath(folder.file("x.au"))));
}

TEST_F(REDDecodeQueueTest, OptionsChooseScaleAndFormat) {
  REDTestClipSpec spec;
  // Gives a small clip of 256 x 135 with nearly the proportions of a 4K frame.
  spec.width = 4096 / 16;
  spec.height = 2160 / 16;
  spec.frames = 1;
  const platform::URL url = platform::URL::fileURLWithPath(clip(spec));
  const auto size = [](double w, double h) {
    return platform::Value(platform::BoxedValue::valueWithSize(platform::SizeMake(w, h)));
  };
  // No options leave 8, and 2.9 is cut to 2. A width of 64 divides 256 exactly and gives 4, and a
  // scale factor of 1 beside it changes nothing. In the last row the size 1 x 1 would lead to 16
  // and the scale factor to 1, so 8 can only come from the decode mode key.
  const struct {
    platform::Dictionary options;
    uint64_t factor;
  } cases[] = {
      {{}, 8},
      {{{kAVMScaleFactorKey, 2.9}}, 2},
      {{{kAVMDesiredOutputDimensionsValue, size(64, 33)}}, 4},
      {{{kAVMDesiredOutputDimensionsValue, size(64, 33)}, {kAVMScaleFactorKey, 1}}, 4},
      {{{kREDDecodeModeConfigurationKey, true},
        {kAVMScaleFactorKey, 1},
        {kAVMDesiredOutputDimensionsValue, size(1, 1)}},
       8},
  };
  for (const auto& c : cases) {
    const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url, &c.options);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->scaleFactor(), c.factor);
    EXPECT_EQ(queue->decodedPixelFormat(), platform::kPixelFormatType_32ARGB);
    // The constructor stores the format without making a converter, so this is null even for a
    // format that has one.
    EXPECT_EQ(queue->pixelConverter(), nullptr);
  }
  const platform::Dictionary withFormat = {{kAVMFormatTypeKey, uint64_t(platform::FourCharCode("2vuy"))}};
  EXPECT_EQ(REDDecodeQueue::decodeQueueForRedFileAtURL(url, &withFormat)->decodedPixelFormat(),
            platform::FourCharCode("2vuy"));
}

TEST_F(REDDecodeQueueTest, DecodesIntoPixelBuffersAndImages) {
  REDTestClipSpec spec;
  spec.frames = 3;
  const platform::URL url = platform::URL::fileURLWithPath(clip(spec));

  // Reader-output road: loads at the first decode, native formats only.
  const auto lazy = REDDecodeQueue::decodeQueueForRedFileAtURL(url, 2, 16);
  ASSERT_NE(lazy, nullptr);
  // Creating the queue checked the file with another clip; its own is still unloaded.
  EXPECT_EQ(lazy->clipLoadStatus(), kREDNoClipURLLoadStatus);
  EXPECT_EQ(lazy->decodedPixelFormat(), kB48R);
  platform::PixelBufferRef buffer;
  ASSERT_TRUE(lazy->decodeFrameAtIndex(2, &buffer));
  EXPECT_EQ(lazy->clipLoadStatus(), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->width(), 32u);
  EXPECT_EQ(buffer->pixelFormatType(), kB48R);
  buffer->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  uint16_t rgb[3];
  // Pixel (20, 10) of the half-size frame stands for (40, 20) in the full one.
  REDTestClipPixel(2, 20 * 2, 10 * 2, rgb);
  const uint8_t* pixel = PixelAt(buffer, 20, 10, 6);
  // Each component is two bytes with the high one first, six bytes a pixel; red is at offset 0 and
  // blue at 4.
  EXPECT_EQ(pixel[0] << 8 | pixel[1], rgb[0]);
  EXPECT_EQ(pixel[4] << 8 | pixel[5], rgb[2]);
  buffer->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  // The clip has frames 0 to 2, so 3 is the first index past the end.
  EXPECT_FALSE(lazy->decodeFrameAtIndex(3, &buffer));
  lazy->setDecodedPixelFormat(platform::FourCharCode("b64a"));
  EXPECT_FALSE(lazy->decodeFrameAtIndex(0, &buffer)) << "non-native formats would get the bytes unconverted";

  // Track-reader road: nil until a converter exists.
  const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url);
  ASSERT_NE(queue, nullptr);
  // The clip is loaded, so the missing converter is what makes this null.
  EXPECT_EQ(queue->decodedFrameAtIndex(0), nullptr);
  // Full resolution lets the pixel check below use the clip's own coordinates.
  queue->updateDecodeQueueScaleFactor(1);
  queue->setDecodedPixelFormat(platform::kPixelFormatType_32ARGB);
  ASSERT_NE(queue->pixelConverter(), nullptr);
  const auto image = queue->decodedFrameAtIndex(1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixelFormat(), platform::kPixelFormatType_32ARGB);
  const auto& picture = image->pixelBuffer();
  picture->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  REDTestClipPixel(1, 50, 20, rgb);
  const uint8_t* argb = PixelAt(picture, 50, 20, 4);
  EXPECT_EQ(argb[0], 255);
  // The fixture gives 16-bit components, and their upper byte is the expected 8-bit value.
  EXPECT_EQ(argb[1], rgb[0] >> 8);
  EXPECT_EQ(argb[2], rgb[1] >> 8);
  EXPECT_EQ(argb[3], rgb[2] >> 8);
  picture->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  EXPECT_EQ(queue->decodedFrameAtIndex(3), nullptr);
}

TEST_F(REDDecodeQueueTest, BatchDecodesGiveImagesOfTheirOwnFormat) {
  REDTestClipSpec spec;
  spec.frames = 3;
  const platform::URL url = platform::URL::fileURLWithPath(clip(spec));
  const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url);
  ASSERT_NE(queue, nullptr);
  // Turns the asynchronous call into a blocking one. The handler refers to the local promise,
  // which stays alive because get waits until the value is set.
  const auto decode = [&](std::vector<uint64_t> indexes) {
    std::promise<REDDecodedImages> done;
    auto result = done.get_future();
    queue->asynchronuslyDecodeFramesAtIndexes(std::move(indexes),
                                              [&](const REDDecodedImages& images) { done.set_value(images); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return result.get();
  };

  // An empty request must still call the handler, or the wait would run out.
  EXPECT_TRUE(decode({}).empty());
  // Index 7 lies past the last frame and is left out without spoiling the two others.
  const REDDecodedImages images = decode({0, 2, 7});
  ASSERT_EQ(images.size(), 2u);
  ASSERT_TRUE(images.count(2));
  const auto& image = images.at(2);
  EXPECT_EQ(image->pixelFormat(), platform::kPixelFormatType_32ARGB);
  const auto& picture = image->pixelBuffer();
  picture->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  uint16_t rgb[3];
  REDTestClipPixel(2, 0, 0, rgb);  // scale 8: block averages of uniform 16 × 16 blocks
  EXPECT_EQ(PixelAt(picture, 0, 0, 4)[1], rgb[0] >> 8);
  EXPECT_EQ(PixelAt(picture, 0, 0, 4)[0], 255);
  picture->unlockBaseAddress(platform::kPixelBufferLockReadOnly);

  // Another decoded format gets converted pictures, never ARGB bytes under its name.
  queue->setDecodedPixelFormat(platform::FourCharCode("2vuy"));
  // The batch converts from its own ARGB bytes, so the image has to be '2vuy' in fact and carry
  // that format.
  const REDDecodedImages yuv = decode({1});
  ASSERT_EQ(yuv.size(), 1u);
  EXPECT_EQ(yuv.at(1)->pixelFormat(), platform::FourCharCode("2vuy"));
}

}  // namespace
