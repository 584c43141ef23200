/*
 * Runs the GPU decode queue on generated frame files and checks what reaches its delegate. Frames
 * arrive on another thread, so a recording delegate collects them under a mutex and the tests wait
 * on it with a time limit before they look at any result. The tests cover the sample translation
 * alone, whole decodes compared with the CPU queue's output, and recovery from files that cannot
 * be read.
 */
#include "camera_raw/arri/ARRGpuDecodeQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "testing/ari_test_frame.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// Keeps every delivered frame and says when the expected number arrived.
class RecordingDelegate : public ARRDecodeQueueDelegate {
 public:
  // Called on the queue's translation queue while the test thread may be waiting, hence the lock
  // around the list.
  void videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>& frame) override {
    std::lock_guard lock(mutex);
    frames.push_back(frame);
    changed.notify_all();
  }
  // Returns false if the count is not reached within 30 seconds. The predicate is checked before
  // sleeping, so frames that arrived before the call count too.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return frames.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<AVMVideoMediaFrame>> frames;
};

// The bytes of a 32-bit ARGB image, rows packed.
std::vector<uint8_t> ArgbBytes(const std::shared_ptr<AVMImage>& image) {
  const auto& buffer = image->pixelBuffer();
  buffer->lockBaseAddress(1);
  std::vector<uint8_t> bytes;
  for (size_t y = 0; y < buffer->height(); ++y) {
    // Rows are stepped by the buffer's own row length, which may exceed four bytes per pixel; only
    // the pixel bytes are copied, so images with different padding compare equal.
    const auto* row = static_cast<const uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
    bytes.insert(bytes.end(), row, row + 4 * buffer->width());
  }
  buffer->unlockBaseAddress(1);
  return bytes;
}

// Waits, bounded, until the condition holds.
template <class Condition>
bool Eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ARRGpuDecodeQueueTest, TranslatesTextureSamplesToArgb) {
  // The two pixels have different alpha values, 0xFFFF and 0x8000, so a translation that wrote a
  // fixed opaque alpha would fail.
  const uint16_t texture[8] = {0x1234, 0xABCD, 0x00FF, 0xFFFF, 0x0100, 0x0200, 0x0300, 0x8000};
  const auto image = AVMImage::imageWithWidth(2, 1, platform::kPixelFormatType_32ARGB);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(ARRGpuDecodeQueue::convert16BitTextureData(texture, *image, 2, 1));
  const auto& buffer = image->pixelBuffer();
  buffer->lockBaseAddress(1);
  const auto* bytes = static_cast<const uint8_t*>(buffer->baseAddress());
  const std::vector<uint8_t> got(bytes, bytes + 8);
  buffer->unlockBaseAddress(1);
  // Alpha moves from last to first and each sample keeps its high byte: 0x0100, 0x0200, 0x0300,
  // 0x8000 becomes 0x80, 0x01, 0x02, 0x03.
  EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0x12, 0xAB, 0x00, 0x80, 0x01, 0x02, 0x03}));
  EXPECT_FALSE(ARRGpuDecodeQueue::convert16BitTextureData(nullptr, *image, 2, 1));
}

// The headless context: frames scheduled in a row reach the delegate in
// order with their own time ranges, with the pictures the processor road
// develops (within rounding), at the proxy size the settings ask for.
TEST(ARRGpuDecodeQueueTest, DeliversEveryScheduledFrameAsTheProcessorRoadDevelopsIt) {
  ASSERT_TRUE(ARRGpuDecodeQueue::isGpuModeAvailable());
  TemporaryFolder folder;
  AriTestFrameSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.pattern = AriTestFrameSpec::Pattern::Ramp;
  std::vector<platform::URL> urls;
  for (uint32_t n = 0; n < 3; ++n) {
    AriTestFrameSpec numbered = AriTestNumberedFrame(n, spec);
    numbered.pattern = AriTestFrameSpec::Pattern::Ramp;
    const std::string path = folder.file("f" + std::to_string(n) + ".ari");
    ASSERT_TRUE(WriteAriTestFrame(path, numbered));
    urls.push_back(platform::URL::fileURLWithPath(path));
  }
  const struct {
    platform::Dictionary settings;
    // The expected size of the delivered image: the full 64 by 32, then half of each side, 32 by
    // 16, with the proxy settings.
    double width, height;
  } cases[] = {{{}, 64, 32}, {{{kARRProxyModeKey, true}, {kARRProxyFactorKey, 1}}, 32, 16}};
  // The counter covers the whole process, so the checks below compare against this starting value
  // instead of zero.
  const uint64_t threadsBefore = ARRGpuDecodeQueue::runningDecodeThreads();
  for (const auto& c : cases) {
    // The queue reaches its delegate through a weak pointer when it delivers, so the test has to
    // keep this reference; it also outlives the queue for the checks after the inner scope.
    auto delegate = std::make_shared<RecordingDelegate>();
    {
      auto queue = ARRDecodeQueue::decodeQueue<ARRGpuDecodeQueue>();
      queue->setDelegate(delegate);
      // No thread exists before the first configuration, so nothing can have made a context yet.
      EXPECT_EQ(queue->glContext(), nullptr) << "made by the set-up";
      EXPECT_TRUE(queue->configureSettingsBasedOnRawFile(urls[0], &c.settings));
      EXPECT_FALSE(queue->decodedFrameRegistryForFrameURLs({urls[0]}, nullptr).has_value());
      // Each frame gets its index as start time, which lets the order of arrival be checked later.
      for (uint64_t i = 0; i < urls.size(); ++i)
        queue->scheduleFrameAtURLForDecoding(urls[i], AVMTimeRangeMake(AVMTimeBaseMake(1000, 600000), i, 1),
                                             &c.settings);
      // A delivered frame proves that the thread has started and the set-up has succeeded, so the
      // three checks that follow need no waiting of their own.
      ASSERT_TRUE(delegate->waitFor(urls.size()));
      EXPECT_TRUE(queue->alreadyConfigured());
      EXPECT_NE(queue->glContext(), nullptr);
      EXPECT_EQ(ARRGpuDecodeQueue::runningDecodeThreads(), threadsBefore + 1);
    }
    // The queue's thread is gone with it.
    EXPECT_EQ(ARRGpuDecodeQueue::runningDecodeThreads(), threadsBefore);
    // The queue's destructor has joined the thread by now, and the thread lowers the counter
    // before it ends, which is why the count above is exact at once.
    std::lock_guard lock(delegate->mutex);
    ASSERT_EQ(delegate->frames.size(), urls.size());
    for (uint64_t i = 0; i < urls.size(); ++i) {
      const auto& frame = delegate->frames[i];
      EXPECT_EQ(frame->naturalTimeRange().start, i);
      const auto image = frame->coreVideoCapableImage();
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->pixelFormat(), platform::kPixelFormatType_32ARGB);
      ASSERT_EQ(image->dimensions().width, c.width);
      ASSERT_EQ(image->dimensions().height, c.height);
      const auto processor = ARRDecodeQueue::imageForSequenceFileAtURL<ARRCpuDecodeQueue>(urls[i], &c.settings);
      ASSERT_NE(processor, nullptr);
      const std::vector<uint8_t> gpu = ArgbBytes(image), cpu = ArgbBytes(processor);
      ASSERT_EQ(gpu.size(), cpu.size());
      int worst = 0;
      // Only the largest difference is kept, so a bad frame gives one failure, not one per byte. A
      // difference of 1 is allowed because the two decoders may round differently.
      for (size_t b = 0; b < gpu.size(); ++b) worst = std::max(worst, std::abs(int(gpu[b]) - int(cpu[b])));
      EXPECT_LE(worst, 1) << "frame " << i;
    }
  }
}

TEST(ARRGpuDecodeQueueTest, DamagedFramesAndUnreadableSamplesAreNotDelivered) {
  TemporaryFolder folder;
  ASSERT_TRUE(WriteAriTestFrame(folder.file("a.ari"), {}));
  ASSERT_TRUE(WriteGarbageFile(folder.file("bad.ari"), 100));
  const platform::URL url = platform::URL::fileURLWithPath(folder.file("a.ari"));
  const AVMTimeRange range = AVMTimeRangeMake(AVMTimeBaseMake(1000, 600000), 0, 1);
  auto delegate = std::make_shared<RecordingDelegate>();
  {
    auto queue = ARRDecodeQueue::decodeQueue<ARRGpuDecodeQueue>();
    queue->setDelegate(delegate);
    EXPECT_TRUE(queue->configureSettingsBasedOnRawFile(url, nullptr));
    ::testing::internal::CaptureStderr();
    // The damaged file goes first: the good frame can arrive only if the thread carries on after a
    // failed read.
    queue->scheduleFrameAtURLForDecoding(platform::URL::fileURLWithPath(folder.file("bad.ari")), range, nullptr);
    queue->scheduleFrameAtURLForDecoding(url, range, nullptr);
    ASSERT_TRUE(delegate->waitFor(1));
    // Operations run in order and a frame is counted before its translation is queued, so one
    // delivery means that both frames have been counted.
    EXPECT_EQ(queue->finishedFrames(), 2u);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("error"), std::string::npos);
  }
  EXPECT_EQ(delegate->frames.size(), 1u);

  // A sample file that cannot be read leaves the queue unconfigured and its
  // frames waiting, until a configuration it can set up from comes.
  auto unreadable = ARRDecodeQueue::decodeQueue<ARRGpuDecodeQueue>();
  auto late = std::make_shared<RecordingDelegate>();
  unreadable->setDelegate(late);
  EXPECT_TRUE(
      unreadable->configureSettingsBasedOnRawFile(platform::URL::fileURLWithPath(folder.file("none.ari")), nullptr));
  unreadable->scheduleFrameAtURLForDecoding(url, range, nullptr);
  // Scheduling appends on another queue, so the entry may not be there when the call returns. Once
  // there it stays, because operations are taken only after a successful set-up.
  ASSERT_TRUE(Eventually([&] { return unreadable->pendingOperations() == 1; }));
  EXPECT_FALSE(unreadable->alreadyConfigured());
  // A new configuration raises the count the sleeping thread compares with its last attempt, so it
  // tries the set-up again.
  EXPECT_TRUE(unreadable->configureSettingsBasedOnRawFile(url, nullptr));
  // The frame was scheduled once, before the good configuration; its arrival shows that the failed
  // set-up did not discard it.
  ASSERT_TRUE(late->waitFor(1));
  EXPECT_TRUE(unreadable->alreadyConfigured());
}

}  // namespace
