// The video output of the image-sequence reader. Each pull decodes the next
// image file of the reader's frame volume into a pixel buffer, stamps it as
// the next frame at the volume's presentation rate and hands it on through
// the output's transformer when another format or size was asked for. The
// range of interest limits which files are decoded; a frame-rate converter
// drops files or repeats frames.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "platform/dispatch/dispatch.h"

class AVMFoundationVideoFrameMediaReaderOutput : public AVMFoundationMediaReaderOutput {
 public:
  AVMFoundationVideoFrameMediaReaderOutput() = default;

  // nullptr at the end of the files or the range, and for a file that could
  // not be decoded or transformed (then readingError() says so and the next
  // call carries on with the following file).
  std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() override;

  int64_t nextIndexToDecode() const { return nextIndexToDecode_; }
  void setNextIndexToDecode(int64_t index) { nextIndexToDecode_ = index; }
  int64_t framesReturned() const { return framesReturned_; }
  void setFramesReturned(int64_t count) { framesReturned_ = count; }
  uint64_t lastIndexToDecode() const { return lastIndexToDecode_; }
  void setLastIndexToDecode(uint64_t index) { lastIndexToDecode_ = index; }

 private:
  void applyRangeOfInterest();
  // Timing of the next frame slot; moves on to the slot after it.
  platform::SampleTimingInfo takeNextTimeSlot();

  platform::DispatchOnce readerOffsetToken;
  std::atomic<int64_t> nextIndexToDecode_{0};
  std::atomic<int64_t> framesReturned_{0};
  std::atomic<uint64_t> lastIndexToDecode_{0x7FFFFFFFFFFFFFFFull};
};
