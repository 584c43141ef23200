/*
 * Exercises the decode queues end to end on small synthetic frames of one flat colour, so a decode
 * can be checked by comparing single pixels with a computed value. A test usually writes frame
 * files into its temporary folder, configures a queue from one of them and then decodes by file,
 * by list or from memory. Configuration comes first because it sets the decoder and the pixel
 * converter that later decodes rely on. Results produced on the queue's own thread come back
 * through a locked collection with a bounded wait, so a lost callback fails the test instead of
 * hanging it.
 */
#include "camera_raw/arri/ARRDecodeQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/four_char_code.h"
#include "testing/ari_test_frame.h"
#include "testing/media_fixtures.h"
#include "testing/mxf_test_writer.h"

using namespace vardelune_testing;

namespace {

// The A, R, G, B bytes of pixel i of a 32-bit ARGB image.
std::array<uint8_t, 4> ArgbPixel(const std::shared_ptr<AVMImage>& image, size_t x, size_t y) {
  const auto& buffer = image->pixelBuffer();
  // The base address is used only between lock and unlock, so the four bytes are copied out before
  // unlocking. Rows are stepped by bytesPerRow, not by 4 × width, because a buffer may pad its
  // rows.
  buffer->lockBaseAddress(1);
  const auto* row = static_cast<const uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
  std::array<uint8_t, 4> pixel = {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
  buffer->unlockBaseAddress(1);
  return pixel;
}

// The converter narrows 16-bit planes to 8 bits, so the expectation keeps the high byte of each
// 16-bit value: 0xABCD would give 0xAB. Alpha is opaque.
std::array<uint8_t, 4> ExpectedArgb(const AriTestFrameSpec& spec) {
  return {0xFF, uint8_t(AriTestTo16(spec.red) >> 8), uint8_t(AriTestTo16(spec.green) >> 8),
          uint8_t(AriTestTo16(spec.blue) >> 8)};
}

// Waits, bounded, for a value handed over from another thread.
template <class T>
class Handover {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Returns false after 60 seconds. The predicate looks at the stored count, so values put before
  // the wait began count too, and spurious wakeups are ignored.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return values_.size() >= count; });
  }
  // Returns a copy taken under the lock, so the caller can index it while another thread still
  // puts values.
  std::vector<T> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

// Keeps each reported frame, nullptr included, in arrival order. The queue holds its delegate
// weakly, so a test must keep its own shared pointer for as long as frames are expected.
class RecordingDelegate : public ARRDecodeQueueDelegate {
 public:
  void videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>& frame) override { frames.put(frame); }
  Handover<std::shared_ptr<AVMVideoMediaFrame>> frames;
};

class ARRDecodeQueueTest : public ::testing::Test {
 protected:
  // Writes a frame file and returns its URL. The check is EXPECT because ASSERT cannot be used in
  // a function that returns a value; after a failed write the test goes on with the URL.
  platform::URL frame(const std::string& name, const AriTestFrameSpec& spec = {}) {
    EXPECT_TRUE(WriteAriTestFrame(folder.file(name), spec));
    return platform::URL::fileURLWithPath(folder.file(name));
  }
  TemporaryFolder folder;
};

TEST(ARRDecodeQueueClassTest, ProxyLadderAndDefaults) {
  std::vector<platform::Dictionary> seen;
  ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder(
      [&](const platform::Dictionary& settings, bool*) { seen.push_back(settings); });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].boolForKey(kARRProxyModeKey));
  EXPECT_EQ(seen[0].integerForKey(kARRProxyFactorKey), 0);
  EXPECT_EQ(seen[1].integerForKey(kARRProxyFactorKey), 1);
  EXPECT_EQ(seen[2].integerForKey(kARRProxyFactorKey), 2);
  EXPECT_EQ(seen[2].integerForKey(kARRISOFactorKey), 800);
  // Cleared so that the count below covers only the second run, where the flag set in the first
  // call must end the ladder after one entry.
  seen.clear();
  ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder([&](const platform::Dictionary& settings, bool* stop) {
    seen.push_back(settings);
    *stop = true;
  });
  ASSERT_EQ(seen.size(), 1u);
  // The second argument is the fallback for a missing key; passing true proves that the full-size
  // entry states proxy mode as off rather than leaving it out.
  EXPECT_FALSE(seen[0].boolForKey(kARRProxyModeKey, true));
  const platform::Dictionary defaults = ARRDecodeQueue::defaultProxySettings();
  EXPECT_TRUE(defaults.boolForKey(kARRProxyModeKey));
  EXPECT_EQ(defaults.integerForKey(kARRProxyFactorKey), 2);
  EXPECT_EQ(defaults.integerForKey(kARRISOFactorKey), 800);
}

TEST_F(ARRDecodeQueueTest, HeaderFactsAndMetadataDictionary) {
  AriTestFrameSpec spec;
  // Frame rates are carried × 1000, so 23976 means 23.976 frames per second.
  spec.projectFps = 23976;
  spec.flip = 3;
  spec.timeCodeBase = 24;
  spec.dropFrame = true;
  const platform::URL url = frame("a.ari", spec);
  EXPECT_EQ(ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(url), 23976u);
  const platform::Dictionary metadata = ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(url);
  EXPECT_EQ(metadata.integerForKey("Playback FPS"), 23976);
  EXPECT_EQ(metadata.integerForKey("Width"), 16);
  EXPECT_EQ(metadata.integerForKey("Height"), 8);
  // The picture packs 12 bits per pixel, or 3 bytes for every 2 pixels: 16 × 8 × 3 / 2 = 192
  // bytes, without the header.
  EXPECT_EQ(metadata.integerForKey("ImageDataSize"), 16 * 8 * 3 / 2);
  EXPECT_EQ(metadata.stringForKey("Flipped"), "Yes");
  EXPECT_EQ(metadata.integerForKey("tcTimebase"), 24);
  EXPECT_EQ(metadata.integerForKey("DropFrameFlag"), 1);
  EXPECT_FLOAT_EQ(metadata.floatForKey("Tint"), 1.5f);
  EXPECT_EQ(metadata.stringForKey("Camera Model"), "TEST CAMERA");
  EXPECT_EQ(metadata.stringForKey("Reel"), "A001");
  EXPECT_FALSE(metadata.contains("Look File"));  // empty text gets no entry
  EXPECT_FALSE(metadata.contains("Director"));

  // At 5000 bytes the file is longer than the 4096-byte header, so it must be refused for its
  // contents and not for its length.
  ASSERT_TRUE(WriteGarbageFile(folder.file("b.ari"), 5000));
  const platform::URL other = platform::URL::fileURLWithPath(folder.file("b.ari"));
  EXPECT_EQ(ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(other), uint64_t(INT64_MAX));
  EXPECT_TRUE(ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(other).empty());
  EXPECT_TRUE(ARRDecodeQueue::metadataForRawFileHeader(nullptr).empty());
}

TEST_F(ARRDecodeQueueTest, DecodesAtFullHalfAndQuarterSize) {
  AriTestFrameSpec spec;
  // Each proxy step halves both sides, so 32 × 16 becomes 16 × 8 at factor 1 and 8 × 4 at factor
  // 2.
  spec.width = 32;
  spec.height = 16;
  const platform::URL url = frame("a.ari", spec);
  struct Case {
    platform::Dictionary settings;
    double width, height;
  } cases[] = {{{}, 32, 16},
               {{{kARRProxyModeKey, true}, {kARRProxyFactorKey, 1}}, 16, 8},
               {{{kARRProxyModeKey, true}, {kARRProxyFactorKey, 2}}, 8, 4},
               // Without proxy mode the factor is not applied.
               {{{kARRProxyFactorKey, 2}, {kARRISOFactorKey, 1600}}, 32, 16}};
  for (const Case& c : cases) {
    const auto image = ARRDecodeQueue::imageForSequenceFileAtURL<ARRCpuDecodeQueue>(url, &c.settings);
    ASSERT_NE(image, nullptr);
    // None of the cases names a pixel format, so this also pins 32-bit ARGB as the default.
    EXPECT_EQ(image->pixelFormat(), platform::kPixelFormatType_32ARGB);
    EXPECT_EQ(image->dimensions().width, c.width);
    EXPECT_EQ(image->dimensions().height, c.height);
    EXPECT_EQ(ArgbPixel(image, 0, 0), ExpectedArgb(spec));
    // The last pixel of the last row is checked as well, since a wrong row stride or a plane
    // filled only in part could still leave the first pixel right.
    EXPECT_EQ(ArgbPixel(image, size_t(c.width) - 1, size_t(c.height) - 1), ExpectedArgb(spec));
  }
  ARRCpuDecodeQueue queue;
  ASSERT_TRUE(queue.configureSettingsBasedOnRawFile(url, &cases[3].settings));
  EXPECT_FALSE(queue.settings().proxyMode());
  // The case asks for 1600, but without proxy mode the ISO factor is ignored just like the proxy
  // factor.
  EXPECT_EQ(queue.settings().iso(), 800);  // as the header gave it
  // For a frame file the size includes the header: 4096 + 768 = 4864 bytes.
  EXPECT_EQ(queue.bytesPerFrame(), 4096u + 32 * 16 * 3 / 2);
}

TEST_F(ARRDecodeQueueTest, SettingsErrorsAndFailures) {
  const platform::URL url = frame("a.ari");
  ARRCpuDecodeQueue queue;
  EXPECT_EQ(queue.imageForRawFileAtURL(url), nullptr);  // unconfigured: no converter
  const platform::Dictionary noConversion{{kAVMFormatTypeKey, uint64_t(platform::FourCharCode("y420"))}};
  // A format without a conversion does not make configuring fail; it shows up later, as a decode
  // that returns nullptr. Calling the settings step directly, as below, is how to get the error
  // itself.
  ASSERT_TRUE(queue.configureSettingsBasedOnRawFile(url, &noConversion));
  EXPECT_EQ(queue.imageForRawFileAtURL(url), nullptr);
  const auto error = queue.configureArriSettingsFromDecoderSettings(&noConversion);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "No configuration method found");
  // Factor 9 is out of range, and it is rejected here because proxy mode is on.
  const platform::Dictionary badFactor{{kARRProxyModeKey, true}, {kARRProxyFactorKey, 9}};
  const auto proxyError = queue.configureArriSettingsFromDecoderSettings(&badFactor);
  ASSERT_NE(proxyError, nullptr);
  EXPECT_EQ(proxyError->domain(), "Proxy Error");
  // Absent settings are not an error.
  EXPECT_EQ(queue.configureArriSettingsFromDecoderSettings(nullptr), nullptr);

  const platform::URL missing = platform::URL::fileURLWithPath(folder.file("missing.ari"));
  EXPECT_FALSE(queue.configureSettingsBasedOnRawFile(missing, nullptr));
  EXPECT_EQ(queue.imageForRawFileAtURL(missing), nullptr);
}

// A list with a damaged middle frame decodes the others; frames of another
// size than the first and longer files decode whole.
TEST_F(ARRDecodeQueueTest, ListDecodeSkipsDamagedFramesAndTakesEverySize) {
  AriTestFrameSpec large;
  large.width = 64;
  large.height = 32;
  AriTestFrameSpec padded;
  padded.trailingBytes = 1000;
  std::vector<uint8_t> damaged = BuildAriTestFrame({});
  // Cutting 10 bytes off the end leaves the header intact but the picture short, so this frame
  // fails on its own while the list goes on.
  damaged.resize(damaged.size() - 10);
  ASSERT_TRUE(WriteBytesToFile(folder.file("2.ari"), damaged));
  // The first URL configures the queue for the whole list, so it has to be a sound frame; the
  // damaged one stands second.
  const std::vector<platform::URL> urls = {frame("1.ari"), platform::URL::fileURLWithPath(folder.file("2.ari")),
                                           frame("3.ari", large), frame("4.ari", padded)};
  ARRCpuDecodeQueue queue;
  const platform::Dictionary settings;
  const auto registry = queue.decodedFrameRegistryForFrameURLs(urls, &settings);
  ASSERT_TRUE(registry.has_value());
  EXPECT_EQ(registry->size(), 3u);
  EXPECT_TRUE(registry->count(urls[0]));
  EXPECT_FALSE(registry->count(urls[1]));
  // ASSERT rather than EXPECT, because at() below throws for a missing key.
  ASSERT_TRUE(registry->count(urls[2]));
  EXPECT_EQ(registry->at(urls[2])->dimensions().width, 64);
  EXPECT_TRUE(registry->count(urls[3]));
}

TEST_F(ARRDecodeQueueTest, AsynchronousDecodesAndScheduledFrames) {
  auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
  Handover<std::optional<ARRDecodedFrameRegistry>> lists;
  // An empty list has no first frame to configure from, so the block still runs but receives
  // nullopt instead of an empty registry.
  queue->asynchronuslyDecodeFrameURLs({}, nullptr, [&](const auto& registry) { lists.put(registry); });
  ASSERT_TRUE(lists.waitFor(1));
  EXPECT_FALSE(lists.values()[0].has_value());

  auto delegate = std::make_shared<RecordingDelegate>();
  queue->setDelegate(delegate);
  // The two ranges differ in their start, 4 and 5, so a reported frame can be matched to its
  // request.
  const AVMTimeRange first = AVMTimeRangeMake(AVMTimeBaseMake(1000, 600000), 4, 1);
  const AVMTimeRange second = AVMTimeRangeMake(AVMTimeBaseMake(1000, 600000), 5, 1);
  const platform::Dictionary settings;
  queue->scheduleFrameAtURLForDecoding(frame("a.ari"), first, &settings);
  queue->scheduleFrameAtURLForDecoding(platform::URL::fileURLWithPath(folder.file("none.ari")), second, &settings);
  // Both requests report, the failed one with nullptr, so two values are awaited. The decode queue
  // is serial, which makes their order the order of scheduling.
  ASSERT_TRUE(delegate->frames.waitFor(2));
  const auto frames = delegate->frames.values();
  ASSERT_NE(frames[0], nullptr);
  EXPECT_EQ(frames[0]->naturalTimeRange().start, 4u);
  EXPECT_NE(frames[0]->coreVideoCapableImage(), nullptr);
  EXPECT_EQ(frames[1], nullptr);
}

TEST_F(ARRDecodeQueueTest, ConfiguresFromClipHeaderAndDecodesBytesInMemory) {
  AriTestFrameSpec spec;
  const std::vector<uint8_t> bytes = BuildAriTestFrame(spec);
  ArriRawMeta::ArriFileHeaderV3 header;
  std::memcpy(header.bytes, bytes.data(), sizeof header.bytes);
  // The address of a plain int serves as the clip: configuring needs the pointer to be present but
  // must not rely on what it points to.
  int clip = 0;
  auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
  EXPECT_FALSE(queue->configureSettingsBasedOnWrappedMXFStruct(nullptr, platform::BoxedValue::valueWithPointer(&header),
                                                               nullptr));
  ASSERT_TRUE(queue->configureSettingsBasedOnWrappedMXFStruct(
      platform::BoxedValue::valueWithPointer(&clip), platform::BoxedValue::valueWithPointer(&header), nullptr));
  // Configured from a clip header, the size is that of the picture alone, 192 bytes, without the
  // 4096 added for a frame file.
  EXPECT_EQ(queue->bytesPerFrame(), 16u * 8 * 3 / 2);
  // The null settings above named no pixel format, so ARGB is requested before decoding; the pixel
  // check below reads that layout.
  const platform::Dictionary argb{{kAVMFormatTypeKey, uint64_t(32)}};
  queue->configureArriSettingsFromDecoderSettings(&argb);
  const auto image = queue->imageForRawFrameData(bytes);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ArgbPixel(image, 3, 3), ExpectedArgb(spec));

  Handover<std::shared_ptr<AVMImage>> decoded;
  queue->asynchronuslyDecodeRawFrameData(std::make_shared<const platform::Data>(bytes),
                                         [&](const std::shared_ptr<AVMImage>& result) { decoded.put(result); });
  // Without data the block is not called, so only one value is awaited below.
  queue->asynchronuslyDecodeRawFrameData(nullptr,
                                         [&](const std::shared_ptr<AVMImage>& result) { decoded.put(result); });
  ASSERT_TRUE(decoded.waitFor(1));
  EXPECT_NE(decoded.values()[0], nullptr);

  ArriRawMeta::ArriFileHeaderV3 junk;
  std::memset(junk.bytes, 0x11, sizeof junk.bytes);
  // A fresh queue has no header to fall back on.
  auto fresh = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
  // Both pointers are present this time, so the refusal has to come from the header's contents.
  EXPECT_FALSE(fresh->configureSettingsBasedOnWrappedMXFStruct(platform::BoxedValue::valueWithPointer(&clip),
                                                               platform::BoxedValue::valueWithPointer(&junk), nullptr));
}

}  // namespace
