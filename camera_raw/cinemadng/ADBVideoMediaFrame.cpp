/*
 * Settles a frame once, from pending to developed or failed, and lets consumers wait for that
 * moment. The image and the state change together under stateMutex_, so whoever sees Developed
 * also finds the image.
 */
#include "camera_raw/cinemadng/ADBVideoMediaFrame.h"

#include <chrono>

std::shared_ptr<ADBVideoMediaFrame> ADBVideoMediaFrame::pendingVideoMediaFrameWithTimeRange(AVMTimeRange range) {
  auto frame = makeFrame<ADBVideoMediaFrame>(range);
  frame->setMediaType(kAVMMediaTypeVideo);
  frame->setInterlacedFrame(false);
  return frame;
}

void ADBVideoMediaFrame::deliverImage(const std::shared_ptr<AVMImage>& image) {
  {
    std::lock_guard lock(stateMutex_);
    // A late second result is dropped, so an image a consumer already holds is not swapped behind
    // it.
    if (state_ != DevelopmentState::Pending) return;
    if (image) setCoreVideoCapableImage(image);
    state_ = image ? DevelopmentState::Developed : DevelopmentState::Failed;
  }
  // Notified after the lock is released, so woken waiters can take the mutex at once.
  settled_.notify_all();
}

std::shared_ptr<AVMImage> ADBVideoMediaFrame::waitForImage(double timeoutSeconds) const {
  std::unique_lock lock(stateMutex_);
  // Zero or a negative limit turns the wait into a plain check of the current state.
  const auto limit = std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0);
  settled_.wait_for(lock, limit, [&] { return state_ != DevelopmentState::Pending; });
  return state_ == DevelopmentState::Developed ? coreVideoCapableImage() : nullptr;
}

ADBVideoMediaFrame::DevelopmentState ADBVideoMediaFrame::developmentState() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}
