#include "camera_raw/arri/ARRGpuDecodeQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/ari_test_frame.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

class CountingDelegate : public ARRDecodeQueueDelegate {
 public:
  void videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>&) override { ++frames; }
  std::atomic<int> frames{0};
};

// Waits, bounded, until the condition holds.
template <class Condition>
bool Eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ARRGpuDecodeQueueTest, TranslatesTextureSamplesToArgb) {
  const uint16_t texture[8] = {0x1234, 0xABCD, 0x00FF, 0xFFFF, 0x0100, 0x0200, 0x0300, 0x8000};
  const auto image = AVMImage::imageWithWidth(2, 1, platform::kPixelFormatType_32ARGB);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(ARRGpuDecodeQueue::convert16BitTextureData(texture, *image, 2, 1));
  const auto& buffer = image->pixelBuffer();
  buffer->lockBaseAddress(1);
  const auto* bytes = static_cast<const uint8_t*>(buffer->baseAddress());
  const std::vector<uint8_t> got(bytes, bytes + 8);
  buffer->unlockBaseAddress(1);
  EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0x12, 0xAB, 0x00, 0x80, 0x01, 0x02, 0x03}));
  EXPECT_FALSE(ARRGpuDecodeQueue::convert16BitTextureData(nullptr, *image, 2, 1));
}

// No OpenGL here: the queue configures but every frame ends in "error".
TEST(ARRGpuDecodeQueueTest, GpuModeIsUnavailableAndFramesAreNotDelivered) {
  EXPECT_FALSE(ARRGpuDecodeQueue::isGpuModeAvailable());
  TemporaryFolder folder;
  ASSERT_TRUE(WriteAriTestFrame(folder.file("a.ari"), {}));
  const platform::URL url = platform::URL::fileURLWithPath(folder.file("a.ari"));
  auto delegate = std::make_shared<CountingDelegate>();
  {
    auto queue = ARRDecodeQueue::decodeQueue<ARRGpuDecodeQueue>();
    queue->setDelegate(delegate);
    EXPECT_TRUE(queue->configureSettingsBasedOnRawFile(url, nullptr));
    EXPECT_FALSE(queue->decodedFrameRegistryForFrameURLs({url}, nullptr).has_value());
    const AVMTimeRange range = AVMTimeRangeMake(AVMTimeBaseMake(1000, 600000), 0, 1);
    queue->scheduleFrameAtURLForDecoding(url, range, nullptr);
    queue->scheduleFrameAtURLForDecoding(url, range, nullptr);
    ASSERT_TRUE(Eventually([&] { return queue->finishedFrames() == 2; }));
    EXPECT_TRUE(queue->alreadyConfigured());
  }  // the queue's thread ends with it
  EXPECT_EQ(delegate->frames, 0);

  // A sample file that cannot be read leaves the queue unconfigured and its
  // frames waiting.
  auto unreadable = ARRDecodeQueue::decodeQueue<ARRGpuDecodeQueue>();
  EXPECT_TRUE(
      unreadable->configureSettingsBasedOnRawFile(platform::URL::fileURLWithPath(folder.file("none.ari")), nullptr));
  unreadable->scheduleFrameAtURLForDecoding(url, AVMTimeRangeMake(AVMTimeBaseMake(1, 1), 0, 1), nullptr);
  ASSERT_TRUE(Eventually([&] { return unreadable->pendingOperations() == 1; }));
  EXPECT_FALSE(unreadable->alreadyConfigured());
}

}  // namespace
