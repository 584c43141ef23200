// The video output of every reader whose pictures are frames counted by
// index: ARRI frame folders and MXF clips, RED clips, CinemaDNG folders and
// image sequences. Each pull hands out one frame: the range of interest is
// turned once into frame indices, a frame-rate converter's repeats come from
// one cached copy of the frame and its drops are passed over undecoded, a
// pixel converter (when set) brings the picture to the output's format, and
// the buffer is timed at the family's rate. A family supplies how many
// frames there are, the picture of a frame, its rate and the few rules in
// which the families differ (AVMFrameVolumeReading).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaEssence.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/atomic_property.h"

// The converter of a family's decoded pictures, in the input essence's pixel
// format, to that of the output essence of the options ("outputEssenceKey"),
// on the GPU when the options ask for it ("gpuAcceleration"); nullptr
// without a video output essence.
std::shared_ptr<AVMPixelConverter> AVMFrameVolumePixelConverterToOutputEssence(const AVMVideoMediaEssence& input,
                                                                               const platform::Dictionary* options);

// The rules in which the families' outputs differ.
struct AVMFrameVolumeReading {
  // The range's end frame is read too; otherwise reading stops before it.
  bool readsTheEndFrame = false;
  // Buffers carry the time of their frame's index (a repeat that of the
  // index after it); otherwise they count from 0, one frame period per
  // buffer handed out, repeats included.
  bool stampsTheFrameIndex = false;
  // After a frame that cannot be read the next pull goes on with the frame
  // after it; otherwise it tries the same frame again.
  bool passesOverAFrameThatFails = false;
};

class AVMFrameVolumeMediaReaderOutput : public AVMFoundationMediaReaderOutput {
 public:
  explicit AVMFrameVolumeMediaReaderOutput(AVMFrameVolumeReading reading) : reading_(reading) {}

  // The next frame; nullptr at the end of the frames or of the range, and
  // at a frame that cannot be read (readingError() then says which).
  std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() final;

  uint64_t nextIndexToDecode() const { return nextIndexToDecode_; }
  // The range's end frame (read or not, as the family reads it), limited to
  // the frames once reading has begun.
  uint64_t lastIndexToDecode() const { return lastIndexToDecode_; }
  // Buffers timed so far, repeats included (0 for a family that stamps
  // frame indices).
  uint64_t framesReturned() const { return framesReturned_; }
  // The clip's rate, for families that keep it on the output.
  AVMFramesPerSeconds nativeFPS() const { return nativeFPS_.get(); }
  void setNativeFPS(AVMFramesPerSeconds fps) { nativeFPS_.set(fps); }
  // Converts every picture before it is timed; nullptr: none.
  std::shared_ptr<AVMPixelConverter> pixelConverter() const { return pixelConverter_.get(); }
  void setPixelConverter(std::shared_ptr<AVMPixelConverter> converter) { pixelConverter_.set(std::move(converter)); }

 protected:
  // A frame's picture as the family decoded it, or why there is none.
  struct Picture {
    platform::PixelBufferRef pixels = nullptr;
    std::string failure = {};
  };

  // How many frames can be read now; 0 also when the output lacks what it
  // decodes with (its reader, its decode queue).
  virtual uint64_t frameCount() = 0;
  // The picture of frame `index` (below frameCount()), owned by the caller.
  virtual Picture pictureAtIndex(uint64_t index) = 0;
  // The rate that turns the range into indices and times the buffers.
  virtual AVMFramesPerSeconds frameRate() { return nativeFPS(); }
  // The index of the frame shown at `time`: its frame slot counted at the
  // integral rate (frames / realSeconds).
  virtual uint64_t frameIndexAtTime(const platform::MediaTime& time, const AVMFramesPerSeconds& fps) {
    return AVMFrameIndexAtRealTime(time, fps);
  }
  // What goes out for a newly read frame; nullptr when it cannot go out.
  virtual std::shared_ptr<AVMMediaBuffer> deliveredBuffer(const std::shared_ptr<AVMFoundationMediaBuffer>& buffer) {
    return buffer;
  }

 private:
  void applyRangeOfInterest(uint64_t count);
  // One past the last index to read.
  uint64_t endIndex(uint64_t count) const;
  platform::SampleTimingInfo takeNextTiming();
  std::shared_ptr<AVMMediaBuffer> endReading();

  const AVMFrameVolumeReading reading_;
  platform::DispatchOnce readerOffsetToken;
  std::atomic<uint64_t> nextIndexToDecode_{0};
  std::atomic<uint64_t> lastIndexToDecode_{uint64_t(INT64_MAX)};
  std::atomic<uint64_t> framesReturned_{0};
  platform::AtomicProperty<AVMFramesPerSeconds> nativeFPS_{kInvalidFramesPerSeconds};
  platform::AtomicProperty<std::shared_ptr<AVMPixelConverter>> pixelConverter_;
};

// An output of a family's reader that decodes with the family's decode
// queue: the reader is the output's parent reader, held weakly.
template <class Reader, class DecodeQueue>
class AVMFrameVolumeReaderOutput : public AVMFrameVolumeMediaReaderOutput {
 public:
  using AVMFrameVolumeMediaReaderOutput::AVMFrameVolumeMediaReaderOutput;

  std::shared_ptr<Reader> reader() const { return std::dynamic_pointer_cast<Reader>(parentReader()); }
  void setReader(const std::shared_ptr<Reader>& reader) { setParentReader(reader); }
  std::shared_ptr<DecodeQueue> decodeQueue() const { return decodeQueue_.get(); }
  void setDecodeQueue(std::shared_ptr<DecodeQueue> queue) { decodeQueue_.set(std::move(queue)); }

 private:
  platform::AtomicProperty<std::shared_ptr<DecodeQueue>> decodeQueue_;
};
