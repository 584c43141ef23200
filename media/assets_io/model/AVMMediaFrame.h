// Media frames: one decoded unit of a track channel. Video frames carry an
// image; audio frames own a block of sample memory that they hand out piece
// by piece. One shared empty frame stands for a slot without a picture.
#pragma once

#include "platform/foundation/not_found.h"
#include <cstdint>
#include <memory>

#include "media/assets_io/model/AVMMediaObject.h"

class AVMImage;

class AVMMediaFrame : public AVMPlayableMediaObject {
 public:
  AVMMediaFrame() = default;

  // The playable object for the range, with the natural in and out times in
  // seconds (both 0.0 for a time base of 0 clock ticks).
  static std::shared_ptr<AVMMediaFrame> mediaObjectWithTimeRange(AVMTimeRange range);
  // One plain frame per process, every field 0 or nil.
  static std::shared_ptr<AVMMediaFrame> sharedEmptyFrame();

  // What the frame carries; nullptr in the base.
  virtual std::shared_ptr<const void> framePayload() const { return nullptr; }
  // YES for the shared empty frame and for a frame without payload.
  bool isEmpty() const;

  bool isKeyFrame() const;
  void setKeyFrame(bool keyFrame);
  uint64_t mediaType() const;
  void setMediaType(uint64_t mediaType);
  std::shared_ptr<AVMMediaFrame> previousFrame() const;
  void setPreviousFrame(const std::shared_ptr<AVMMediaFrame>& frame);
  std::shared_ptr<AVMMediaFrame> nextFrame() const;
  void setNextFrame(const std::shared_ptr<AVMMediaFrame>& frame);
  double naturalInTime() const;
  void setNaturalInTime(double seconds);
  double naturalOutTime() const;
  void setNaturalOutTime(double seconds);

 protected:
  // Sets the in and out times from the range, as the factory does.
  void setNaturalTimesFromTimeRange(AVMTimeRange range);

  template <class T>
  static std::shared_ptr<T> makeFrame(AVMTimeRange range) {
    auto frame = AVMMakeMediaObject<T>(range);
    frame->setNaturalTimesFromTimeRange(range);
    return frame;
  }

 private:
  platform::AtomicProperty<bool> keyFrame_{false};
  platform::AtomicProperty<uint64_t> mediaType_{kAVMMediaTypeNone};
  platform::AtomicProperty<std::weak_ptr<AVMMediaFrame>> previousFrame_;
  platform::AtomicProperty<std::weak_ptr<AVMMediaFrame>> nextFrame_;
  platform::AtomicProperty<double> naturalInTime_{0.0};
  platform::AtomicProperty<double> naturalOutTime_{0.0};
};

class AVMVideoMediaFrame : public AVMMediaFrame {
 public:
  static std::shared_ptr<AVMVideoMediaFrame> mediaObjectWithTimeRange(AVMTimeRange range);
  // A video frame (media type 2) holding the image, not interlaced.
  static std::shared_ptr<AVMVideoMediaFrame> videoMediaFrameWithImage(const std::shared_ptr<AVMImage>& image,
                                                                      AVMTimeRange range);

  // The image.
  std::shared_ptr<const void> framePayload() const override;

  std::shared_ptr<AVMImage> coreVideoCapableImage() const;
  void setCoreVideoCapableImage(const std::shared_ptr<AVMImage>& image);
  bool interlacedFrame() const;
  void setInterlacedFrame(bool interlaced);

 private:
  platform::AtomicProperty<bool> interlacedFrame_{false};
  platform::AtomicProperty<std::shared_ptr<AVMImage>> image_;
};

inline constexpr uint64_t kAVMAudioFrameUnknownCount = platform::kNSNotFound;

class AVMAudioMediaFrame : public AVMMediaFrame {
 public:
  AVMAudioMediaFrame() = default;
  ~AVMAudioMediaFrame() override;

  static std::shared_ptr<AVMAudioMediaFrame> mediaObjectWithTimeRange(AVMTimeRange range);

  // A frame that takes over `audioBuffer` (memory from malloc, freed with
  // free when the frame goes) holding `numberOfBufferSamples` entries of
  // `sampleSizeInBytes` bytes. The media type stays 0; the caller sets the
  // layout, sample and channel counts.
  static std::shared_ptr<AVMAudioMediaFrame> audioMediaFrameWithTimeRange(AVMTimeRange range, uint8_t* audioBuffer,
                                                                          uint8_t sampleSizeInBytes,
                                                                          uint64_t numberOfBufferSamples);

  // A non-owning view of the sample memory that keeps the frame alive; nullptr
  // without memory.
  std::shared_ptr<const void> framePayload() const override;

  // Supply point back to the start, every byte available again.
  void resetSupplyPoint();
  // Copies up to `size` bytes from the supply point (from the start when
  // `beginFromLastSupplyPoint` is NO) and answers how many were copied.
  uint64_t supplyAudioDataToBuffer(void* destination, uint64_t size, bool beginFromLastSupplyPoint);
  // Moves the supply point to byte n. A point past the end of the memory is
  // refused (NO) and changes nothing.
  bool offsetAudioBufferToByteNumber(uint64_t n);

  uint8_t* audioBuffer() const;
  // Takes over the memory; memory held before is freed.
  void setAudioBuffer(uint8_t* buffer);
  uint8_t* bufferSupplyPoint() const;
  void setBufferSupplyPoint(uint8_t* point);
  uint8_t bytesPerBufferEntry() const;
  void setBytesPerBufferEntry(uint8_t bytes);
  uint64_t bufferEntries() const;
  void setBufferEntries(uint64_t entries);
  uint64_t bytesLeftUntilOverflow() const;
  void setBytesLeftUntilOverflow(uint64_t bytes);
  bool planar() const;
  void setPlanar(bool planar);
  uint64_t totalSamples() const;
  void setTotalSamples(uint64_t samples);
  uint64_t bytesPerSample() const;
  void setBytesPerSample(uint64_t bytes);
  uint64_t samplePerChannel() const;
  void setSamplePerChannel(uint64_t samples);
  uint64_t totalChannels() const;
  void setTotalChannels(uint64_t channels);
  uint64_t numberOfUnderlyingFrames() const;
  void setNumberOfUnderlyingFrames(uint64_t frames);
  uint64_t sampleRate() const;
  void setSampleRate(uint64_t rate);

 private:
  uint64_t memorySizeLocked() const { return uint64_t(bytesPerBufferEntry_) * bufferEntries_; }

  uint8_t bytesPerBufferEntry_ = 0;
  bool planar_ = false;
  uint8_t* audioBuffer_ = nullptr;
  uint8_t* bufferSupplyPoint_ = nullptr;
  uint64_t bufferEntries_ = 0;
  uint64_t bytesLeftUntilOverflow_ = kAVMAudioFrameUnknownCount;
  uint64_t totalSamples_ = kAVMAudioFrameUnknownCount;
  uint64_t bytesPerSample_ = kAVMAudioFrameUnknownCount;
  uint64_t samplePerChannel_ = kAVMAudioFrameUnknownCount;
  uint64_t totalChannels_ = kAVMAudioFrameUnknownCount;
  uint64_t numberOfUnderlyingFrames_ = 1;
  uint64_t sampleRate_ = kAVMAudioFrameUnknownCount;
};
