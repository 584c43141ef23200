// A video frame handed to the track pipeline before its picture exists. The
// CinemaDNG track reader enqueues frames in frame order at once and develops
// them on several decode queues; each frame is then either given its image
// or marked failed. A consumer waits on the frame itself, with a time limit,
// so that a frame whose development failed ends the wait and is reported
// instead of being taken for a picture that never comes.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/time_imaging/image/AVMImage.h"

class ADBVideoMediaFrame : public AVMVideoMediaFrame {
 public:
  enum class DevelopmentState { Pending, Developed, Failed };

  // A video frame over the range, without an image yet.
  static std::shared_ptr<ADBVideoMediaFrame> pendingVideoMediaFrameWithTimeRange(AVMTimeRange range);

  // Sets the image and wakes the waiters; nullptr marks the frame failed.
  // Only the first outcome counts.
  void deliverImage(const std::shared_ptr<AVMImage>& image);
  void markDevelopmentFailed() { deliverImage(nullptr); }
  // The image once developed; nullptr when the development failed or did
  // not finish within the time limit (seconds).
  std::shared_ptr<AVMImage> waitForImage(double timeoutSeconds) const;
  DevelopmentState developmentState() const;

 private:
  mutable std::mutex stateMutex_;
  mutable std::condition_variable settled_;
  DevelopmentState state_ = DevelopmentState::Pending;
};
