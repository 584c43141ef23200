// The base of every converter of the engine: a stop request, the fraction of
// the work done and a weak reference to the object told about progress.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/foundation/error.h"

class AVCMediaConverter;

// Progress flows from track converters to their asset converter and from the
// asset converter to its own delegate. Calls arrive on the reporting
// converter's queue, not necessarily the main thread.
class AVCMediaConverterDelegate {
 public:
  virtual ~AVCMediaConverterDelegate() = default;
  // `percentComplete` is a fraction from 0.0 to 1.0.
  virtual void updateCompletionPercentageForConverter(AVCMediaConverter& converter, float percentComplete) = 0;
  // Declared for completeness; no converter sends it (completion blocks
  // report the end of work).
  virtual void conversionTasksEndedForConverter(AVCMediaConverter& converter,
                                                const std::shared_ptr<platform::Error>& conversionError) = 0;
};

class AVCMediaConverter {
 public:
  AVCMediaConverter() = default;
  virtual ~AVCMediaConverter() = default;
  AVCMediaConverter(const AVCMediaConverter&) = delete;
  AVCMediaConverter& operator=(const AVCMediaConverter&) = delete;

  bool canceled() const noexcept { return canceled_.load(); }
  void setCanceled(bool canceled) noexcept { canceled_.store(canceled); }

  // A fraction from 0.0 to 1.0 despite the name; readable from any thread.
  float percentComplete() const noexcept { return percentComplete_.load(); }
  void setPercentComplete(float percentComplete) noexcept { percentComplete_.store(percentComplete); }

  // Not retained: reads nullptr once the delegate is gone.
  std::shared_ptr<AVCMediaConverterDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<AVCMediaConverterDelegate>& delegate);

 private:
  std::atomic<bool> canceled_{false};
  std::atomic<float> percentComplete_{0.0f};
  mutable std::mutex delegateMutex_;
  std::weak_ptr<AVCMediaConverterDelegate> delegate_;
};
