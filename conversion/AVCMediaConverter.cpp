/*
 * Guards the weak delegate with one mutex, so a reader gets either a strong reference or nullptr.
 */
#include "conversion/AVCMediaConverter.h"

std::shared_ptr<AVCMediaConverterDelegate> AVCMediaConverter::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_.lock();
}

void AVCMediaConverter::setDelegate(const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = delegate;
}
