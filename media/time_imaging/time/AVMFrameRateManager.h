// Frame-rate manager: tells a reader output, once per decoded frame, how many
// times to supply it (0 drops it, 1 passes it on, k repeats it) so that the
// output follows another frame rate. The two rates become a short cycle of
// input frames with a usage count for each position.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeBase.h"

// Usage counts of the positions of a cycle: a position's own entry, else the
// default.
struct AVMFrameUsageRegistry {
  int64_t defaultUsage = 1;
  std::map<uint64_t, int64_t> positions;

  int64_t usageAtPosition(uint64_t position) const {
    const auto entry = positions.find(position);
    return entry != positions.end() ? entry->second : defaultUsage;
  }
};

class AVMFrameRateManager {
 public:
  // framesRead 0, blockIndex 0, ratio 1/1 and no registry: every count is 0.
  AVMFrameRateManager() = default;
  virtual ~AVMFrameRateManager() = default;

  // A manager of the class asked for, or nullptr when the two rates need no
  // conversion (their frame ratio is 1/1; 29.97 and 30 need none).
  template <class Manager = AVMFrameRateManager>
  static std::shared_ptr<Manager> frameRateConverterWithInputFrameRate(AVMFramesPerSeconds input,
                                                                       AVMFramesPerSeconds goingToFrameRate);

  // The cycle of {n output, d input} frames: d counts that sum to n. Repeats
  // go to the positions where the exact running ratio crosses a whole
  // frame; drops are spread evenly, the first at position 0.
  static std::shared_ptr<const AVMFrameUsageRegistry> frameUsageRegistryForRatio(AVMRatio framesReadToSupplied);

  // The count of the current position; nothing changes.
  virtual int64_t usageRateForCurrentFrame() const;
  // The count of the current position, then one frame further on.
  virtual int64_t usageRateForNewlyReadFrame();
  // Sum of the counts from the current position to the end of the cycle.
  virtual int64_t framesYetToBeAccountedForThisCycle() const;

  AVMRatio framesReadToSuppliedRatio() const;
  void setFramesReadToSuppliedRatio(AVMRatio ratio);
  uint64_t framesRead() const;
  void setFramesRead(uint64_t framesRead);
  uint64_t blockIndex() const;
  void setBlockIndex(uint64_t blockIndex);
  std::shared_ptr<const AVMFrameUsageRegistry> frameUsageRegistry() const;
  void setFrameUsageRegistry(std::shared_ptr<const AVMFrameUsageRegistry> registry);

 private:
  int64_t usageAt(uint64_t position) const;  // with mutex_ held

  mutable std::mutex mutex_;
  uint64_t framesRead_ = 0;
  uint64_t blockIndex_ = 0;
  AVMRatio framesReadToSuppliedRatio_ = kOneToOneRatio;
  std::shared_ptr<const AVMFrameUsageRegistry> frameUsageRegistry_;
};

template <class Manager>
std::shared_ptr<Manager> AVMFrameRateManager::frameRateConverterWithInputFrameRate(
    AVMFramesPerSeconds input, AVMFramesPerSeconds goingToFrameRate) {
  const AVMRatio ratio = AVMFrameRate::frameRatioOfFrameRate(input, goingToFrameRate);
  if (ratio == kOneToOneRatio) return nullptr;
  auto manager = std::make_shared<Manager>();
  manager->setFramesReadToSuppliedRatio(ratio);
  manager->setFrameUsageRegistry(frameUsageRegistryForRatio(ratio));
  return manager;
}
