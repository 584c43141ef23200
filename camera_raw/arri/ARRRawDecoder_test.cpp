/*
 * Runs the decoder on small frame files written to a temporary folder and checks what reaches the
 * delegate and which settings stay behind. Results arrive on the decode queue, so the tests either
 * wait on a condition variable until enough have been collected or put a synchronous block behind
 * the decode.
 */
#include "camera_raw/arri/ARRRawDecoder.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "testing/ari_test_frame.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// Keeps each result with its index and the decoder that sent it, in order of arrival. The mutex
// guards both lists, since the callback and the waiting test run on different threads.
class CollectingDelegate : public ARRRawDecoderDelegate {
 public:
  void decodedRGBFrame(const std::shared_ptr<ARRDecodedRGBFrame>& frame, uint64_t index,
                       const std::shared_ptr<ARRRawDecoder>& decoder) override {
    std::lock_guard lock(mutex);
    results.emplace_back(index, frame);
    decoders.push_back(decoder);
    changed.notify_all();
  }
  void decodedAVMImage(const std::shared_ptr<AVMImage>&, uint64_t, const std::shared_ptr<ARRRawDecoder>&) override {}
  void coreVideoCompliantImage(const std::shared_ptr<AVMImage>&, uint64_t,
                               const std::shared_ptr<ARRRawDecoder>&) override {}
  uint32_t argbPixelFormat() const override { return platform::kPixelFormatType_32ARGB; }
  std::string videoCodec() const override { return {}; }
  std::shared_ptr<AVMPixelConverter> pixelConverter() const override { return nullptr; }

  bool waitFor(size_t count) {
    std::unique_lock lock(mutex);
    // The count is tested before sleeping and after each wake-up, so results that came in before
    // the call are not missed. False means that 60 seconds passed without enough of them.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint64_t, std::shared_ptr<ARRDecodedRGBFrame>>> results;
  std::vector<std::shared_ptr<ARRRawDecoder>> decoders;
};

TEST(ARRRawDecoderTest, ConfiguresFromFirstReadableFrameAndKeepsItsSettings) {
  TemporaryFolder folder;
  ASSERT_TRUE(WriteGarbageFile(folder.file("0.ari"), 5000));
  AriTestFrameSpec first;
  // The two readable frames differ in exposure index, 1600 against 400, so the final check can
  // tell whose header supplied the settings.
  first.exposureIndex = 1600;
  ASSERT_TRUE(WriteAriTestFrame(folder.file("1.ari"), first));
  AriTestFrameSpec second;
  second.exposureIndex = 400;
  second.width = 32;
  ASSERT_TRUE(WriteAriTestFrame(folder.file("2.ari"), second));

  auto delegate = std::make_shared<CollectingDelegate>();
  const auto decoder = ARRRawDecoder::decoderWithDelegate(delegate);
  for (uint64_t i = 0; i < 3; ++i)
    decoder->decodeArriRawSequenceFileAtURL(platform::URL::fileURLWithPath(folder.file(std::to_string(i) + ".ari")), i);
  ASSERT_TRUE(delegate->waitFor(3));
  // The lists are read without the lock because all three queued decodes have reported by now. The
  // serial queue makes position match index: 0 is the garbage file, 1 and 2 the real frames.
  EXPECT_EQ(delegate->results[0].first, 0u);
  EXPECT_EQ(delegate->results[0].second, nullptr);
  ASSERT_NE(delegate->results[1].second, nullptr);
  EXPECT_EQ(delegate->results[1].second->imageWidth(), 16);
  ASSERT_NE(delegate->results[2].second, nullptr);
  // The width follows the frame's own data, 32 here against 16 before, although the settings still
  // come from the first frame.
  EXPECT_EQ(delegate->results[2].second->imageWidth(), 32);
  EXPECT_EQ(delegate->decoders[2], decoder);
  EXPECT_TRUE(decoder->configured());
  EXPECT_EQ(decoder->decoderSettings().iso(), 1600);
}

TEST(ARRRawDecoderTest, DecodesWithoutADelegate) {
  TemporaryFolder folder;
  ASSERT_TRUE(WriteAriTestFrame(folder.file("1.ari"), {}));
  auto delegate = std::make_shared<CollectingDelegate>();
  const auto decoder = ARRRawDecoder::decoderWithDelegate(delegate);
  // This drops the last strong reference, so the decoder's weak one has expired before the decode
  // is queued.
  delegate.reset();
  decoder->decodeArriRawSequenceFileAtURL(platform::URL::fileURLWithPath(folder.file("1.ari")), 0);
  // With no delegate to wait on, an empty block serves as the barrier: on a serial queue it runs
  // only after the decode queued before it.
  EXPECT_TRUE(decoder->decodeQueue()->sync([] {}));
  EXPECT_TRUE(decoder->configured());
}

}  // namespace
