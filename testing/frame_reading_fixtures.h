// Shared pieces of the frame-volume reader tests: a frame-rate converter
// that answers a fixed cycle of usage counts, a track pipeline that records
// the frames enqueued into it, and a digest that tells decoded pictures
// apart.
// Header-only, so that the testing library need not link the media layers;
// a test that includes it links them already.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/time_imaging/time/AVMFrameRateManager.h"
#include "platform/media/pixel_buffer.h"

namespace vardelune_testing {

// Answers a fixed cycle of usage counts: {2} shows every frame twice, {1, 0}
// drops every second frame, {0} drops them all.
class PatternRateConverter : public AVMFrameRateManager {
 public:
  explicit PatternRateConverter(std::vector<int64_t> pattern) : pattern_(std::move(pattern)) {}
  int64_t usageRateForNewlyReadFrame() override { return pattern_[next_++ % pattern_.size()]; }

 private:
  std::vector<int64_t> pattern_;
  size_t next_ = 0;
};

// A track pipeline of the reader's kind that records each enqueued frame and
// says through `arrived` when the expected number has come.
template <class TrackPipeline>
class RecordingPipeline : public TrackPipeline {
 public:
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) override {
    std::lock_guard lock(mutex);
    frames.push_back(frame);
    if (frames.size() == expected) arrived.set_value();
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<AVMMediaFrame>> frames;
  size_t expected = 1;
  std::promise<void> arrived;
};

// An FNV-1a digest of the bytes of a video buffer's picture, rows whole
// (new pixel buffers start zeroed, so row padding digests alike); 0 when the
// buffer carries no picture. Frames of the test clips each have a picture of
// their own, so that the digest names the frame a buffer shows.
inline uint64_t PictureDigest(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  const auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  const auto pixels = foundation && foundation->sampleBuffer() ? foundation->sampleBuffer()->imageBuffer() : nullptr;
  if (!pixels) return 0;
  pixels->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto* bytes = static_cast<const uint8_t*>(pixels->baseAddress());
  uint64_t digest = 1469598103934665603ull;
  for (size_t i = 0; bytes && i < pixels->dataSize(); ++i) digest = (digest ^ bytes[i]) * 1099511628211ull;
  pixels->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return digest;
}

}  // namespace vardelune_testing
