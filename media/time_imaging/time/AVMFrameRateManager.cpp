/*
 * Spreads n output frames over a cycle of d input frames as one whole count per position, then
 * hands the counts out one decoded frame at a time. The ratio gives the length of the cycle and
 * the registry its counts, so the two must be set as a pair. Methods that touch this state take
 * the mutex and then use the unlocked lookup; the mutex is not recursive, so none of them may call
 * another while holding it.
 */
#include "media/time_imaging/time/AVMFrameRateManager.h"

std::shared_ptr<const AVMFrameUsageRegistry> AVMFrameRateManager::frameUsageRegistryForRatio(
    AVMRatio framesReadToSupplied) {
  auto registry = std::make_shared<AVMFrameUsageRegistry>();
  const uint64_t n = framesReadToSupplied.numerator;
  const uint64_t d = framesReadToSupplied.denominator;
  // An empty registry answers 1 at any position, so a ratio with a zero passes frames through.
  if (n == 0 || d == 0) return registry;
  // Position i supplies floor((i + 1) n / d) - floor(i n / d) frames, so the
  // frames supplied after k inputs are floor(k n / d): exactly n a cycle and
  // never more than one frame off the exact ratio. Counted in 128 bits.
  using Wide = unsigned __int128;
  for (uint64_t i = 0; i < d; ++i) {
    const auto count = static_cast<int64_t>(static_cast<Wide>(i + 1) * n / d - static_cast<Wide>(i) * n / d);
    // For 5/4 the running floors are 1, 2, 3 and 5, so the counts are 1, 1, 1, 2 and only position
    // 3 is stored.
    if (count != registry->defaultUsage) registry->positions[i] = count;
  }
  return registry;
}

int64_t AVMFrameRateManager::usageAt(uint64_t position) const {
  return frameUsageRegistry_ ? frameUsageRegistry_->usageAtPosition(position) : 0;
}

int64_t AVMFrameRateManager::usageRateForCurrentFrame() const {
  std::lock_guard lock(mutex_);
  return usageAt(blockIndex_);
}

int64_t AVMFrameRateManager::usageRateForNewlyReadFrame() {
  std::lock_guard lock(mutex_);
  // Read before the index moves, so the count belongs to the frame just read.
  const int64_t usage = usageAt(blockIndex_);
  ++framesRead_;
  if (++blockIndex_ == framesReadToSuppliedRatio_.denominator) blockIndex_ = 0;
  return usage;
}

int64_t AVMFrameRateManager::framesYetToBeAccountedForThisCycle() const {
  std::lock_guard lock(mutex_);
  int64_t total = 0;
  for (uint64_t position = blockIndex_; position < framesReadToSuppliedRatio_.denominator; ++position)
    total += usageAt(position);
  return total;
}

AVMRatio AVMFrameRateManager::framesReadToSuppliedRatio() const {
  std::lock_guard lock(mutex_);
  return framesReadToSuppliedRatio_;
}

void AVMFrameRateManager::setFramesReadToSuppliedRatio(AVMRatio ratio) {
  std::lock_guard lock(mutex_);
  framesReadToSuppliedRatio_ = ratio;
}

uint64_t AVMFrameRateManager::framesRead() const {
  std::lock_guard lock(mutex_);
  return framesRead_;
}

void AVMFrameRateManager::setFramesRead(uint64_t framesRead) {
  std::lock_guard lock(mutex_);
  framesRead_ = framesRead;
}

uint64_t AVMFrameRateManager::blockIndex() const {
  std::lock_guard lock(mutex_);
  return blockIndex_;
}

void AVMFrameRateManager::setBlockIndex(uint64_t blockIndex) {
  std::lock_guard lock(mutex_);
  blockIndex_ = blockIndex;
}

std::shared_ptr<const AVMFrameUsageRegistry> AVMFrameRateManager::frameUsageRegistry() const {
  std::lock_guard lock(mutex_);
  return frameUsageRegistry_;
}

void AVMFrameRateManager::setFrameUsageRegistry(std::shared_ptr<const AVMFrameUsageRegistry> registry) {
  std::lock_guard lock(mutex_);
  frameUsageRegistry_ = std::move(registry);
}
