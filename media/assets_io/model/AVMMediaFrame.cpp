/*
 * Builds media frames for a time range: plain ones, video frames around an image and audio frames
 * that own a block of sample memory. Each kind reports its content through framePayload(), and
 * isEmpty() rests on that. An audio frame is read like a stream: a supply point and a count of
 * bytes left advance with each copy, and can be rewound or moved to an offset. The audio fields
 * are accessed under the frame's mutex, which the public methods take themselves.
 */
#include "media/assets_io/model/AVMMediaFrame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/time_imaging/image/AVMImage.h"

// ---- AVMMediaFrame

std::shared_ptr<AVMMediaFrame> AVMMediaFrame::mediaObjectWithTimeRange(AVMTimeRange range) {
  return makeFrame<AVMMediaFrame>(range);
}

// Built once, on the first call, and then handed to every caller, so a setter called on it changes
// what all of them see. isEmpty() recognises it by address.
std::shared_ptr<AVMMediaFrame> AVMMediaFrame::sharedEmptyFrame() {
  static const std::shared_ptr<AVMMediaFrame> empty = std::make_shared<AVMMediaFrame>();
  return empty;
}

// Converts ticks to seconds as start * seconds / clockTicks. With a time base of 1001 seconds per
// 30000 ticks, start 30 and duration 60 give an in time of 1.001 and an out time of 3.003.
void AVMMediaFrame::setNaturalTimesFromTimeRange(AVMTimeRange range) {
  const AVMSecondsPerClockTicks base = range.timeBase;
  // A time base without ticks cannot be converted; the natural times keep their earlier values
  // instead of becoming infinite or NaN.
  if (base.clockTicks == 0) return;
  // Products in unsigned 64 bits, divisions in double.
  const double in = double(range.start * base.seconds) / double(base.clockTicks);
  const double length = double(range.duration * base.seconds) / double(base.clockTicks);
  setNaturalInTime(in);
  setNaturalOutTime(in + length);
}

bool AVMMediaFrame::isEmpty() const {
  if (this == sharedEmptyFrame().get()) return true;
  // A video frame without an image or an audio frame without a buffer is therefore empty, and
  // stops being so once one is set.
  return framePayload() == nullptr;
}

bool AVMMediaFrame::isKeyFrame() const { return keyFrame_.get(); }
void AVMMediaFrame::setKeyFrame(bool keyFrame) { keyFrame_.set(keyFrame); }
uint64_t AVMMediaFrame::mediaType() const { return mediaType_.get(); }
void AVMMediaFrame::setMediaType(uint64_t mediaType) { mediaType_.set(mediaType); }
// Neighbours are held weakly, so frames linked in both directions do not keep each other alive.
// The result is null once the neighbour is gone or if none was set; hold it in a local before use.
std::shared_ptr<AVMMediaFrame> AVMMediaFrame::previousFrame() const { return previousFrame_.get().lock(); }
void AVMMediaFrame::setPreviousFrame(const std::shared_ptr<AVMMediaFrame>& frame) { previousFrame_.set(frame); }
std::shared_ptr<AVMMediaFrame> AVMMediaFrame::nextFrame() const { return nextFrame_.get().lock(); }
void AVMMediaFrame::setNextFrame(const std::shared_ptr<AVMMediaFrame>& frame) { nextFrame_.set(frame); }
double AVMMediaFrame::naturalInTime() const { return naturalInTime_.get(); }
void AVMMediaFrame::setNaturalInTime(double seconds) { naturalInTime_.set(seconds); }
double AVMMediaFrame::naturalOutTime() const { return naturalOutTime_.get(); }
void AVMMediaFrame::setNaturalOutTime(double seconds) { naturalOutTime_.set(seconds); }

// ---- AVMVideoMediaFrame

std::shared_ptr<AVMVideoMediaFrame> AVMVideoMediaFrame::mediaObjectWithTimeRange(AVMTimeRange range) {
  // The frame starts empty, with its media type already set, and waits for
  // setCoreVideoCapableImage().
  return videoMediaFrameWithImage(nullptr, range);
}

std::shared_ptr<AVMVideoMediaFrame> AVMVideoMediaFrame::videoMediaFrameWithImage(const std::shared_ptr<AVMImage>& image,
                                                                                 AVMTimeRange range) {
  auto frame = makeFrame<AVMVideoMediaFrame>(range);
  frame->setMediaType(kAVMMediaTypeVideo);
  frame->setCoreVideoCapableImage(image);
  frame->setInterlacedFrame(false);
  return frame;
}

std::shared_ptr<const void> AVMVideoMediaFrame::framePayload() const { return coreVideoCapableImage(); }

std::shared_ptr<AVMImage> AVMVideoMediaFrame::coreVideoCapableImage() const { return image_.get(); }
void AVMVideoMediaFrame::setCoreVideoCapableImage(const std::shared_ptr<AVMImage>& image) { image_.set(image); }
bool AVMVideoMediaFrame::interlacedFrame() const { return interlacedFrame_.get(); }
void AVMVideoMediaFrame::setInterlacedFrame(bool interlaced) { interlacedFrame_.set(interlaced); }

// ---- AVMAudioMediaFrame

AVMAudioMediaFrame::~AVMAudioMediaFrame() {
  // The frame owns its buffer and releases it with free(), so the memory must come from malloc()
  // or a relative, not from new[].
  if (audioBuffer_) std::free(audioBuffer_);
}

std::shared_ptr<AVMAudioMediaFrame> AVMAudioMediaFrame::mediaObjectWithTimeRange(AVMTimeRange range) {
  return makeFrame<AVMAudioMediaFrame>(range);
}

// Takes ownership of audioBuffer, which must hold at least numberOfBufferSamples *
// sampleSizeInBytes bytes: 1024 entries of 4 bytes leave 4096 to supply. Rate, channel count and
// the other sample counts are not parameters here; callers that need them set them afterwards.
std::shared_ptr<AVMAudioMediaFrame> AVMAudioMediaFrame::audioMediaFrameWithTimeRange(AVMTimeRange range,
                                                                                     uint8_t* audioBuffer,
                                                                                     uint8_t sampleSizeInBytes,
                                                                                     uint64_t numberOfBufferSamples) {
  auto frame = makeFrame<AVMAudioMediaFrame>(range);
  std::lock_guard lock(frame->mutex_);
  frame->audioBuffer_ = audioBuffer;
  frame->bufferSupplyPoint_ = audioBuffer;
  frame->bytesPerBufferEntry_ = sampleSizeInBytes;
  frame->bufferEntries_ = numberOfBufferSamples;
  frame->bytesLeftUntilOverflow_ = numberOfBufferSamples * sampleSizeInBytes;
  return frame;
}

std::shared_ptr<const void> AVMAudioMediaFrame::framePayload() const {
  uint8_t* buffer = audioBuffer();
  if (!buffer) return nullptr;
  // Shares ownership with the frame (when it is held by a shared pointer) so
  // the memory outlives every holder of the payload.
  return std::shared_ptr<const void>(weak_from_this().lock(), buffer);
}

// Pointer and count are restored together, so the next copy starts at the first byte with the
// whole memory ahead of it.
void AVMAudioMediaFrame::resetSupplyPoint() {
  std::lock_guard lock(mutex_);
  bufferSupplyPoint_ = audioBuffer_;
  bytesLeftUntilOverflow_ = memorySizeLocked();
}

// Copies at most size bytes and returns how many were copied; a short count means the end was
// reached, and 0 means nothing was copied. Continuing from the last point, requests for 3000 bytes
// of a 4096-byte buffer return 3000, 1096 and then 0. With beginFromLastSupplyPoint false, each
// call starts again at the first byte.
uint64_t AVMAudioMediaFrame::supplyAudioDataToBuffer(void* destination, uint64_t size, bool beginFromLastSupplyPoint) {
  if (!destination) return 0;
  // Has to come before the lock below, because resetSupplyPoint() takes the same mutex.
  if (!beginFromLastSupplyPoint) resetSupplyPoint();
  std::lock_guard lock(mutex_);
  if (!audioBuffer_ || !bufferSupplyPoint_) return 0;
  // Never read past the memory, whatever the counters were set to.
  const uint64_t offset = uint64_t(bufferSupplyPoint_ - audioBuffer_);
  const uint64_t memory = memorySizeLocked();
  // A supply point before the buffer turns into a huge unsigned offset, so it yields 0 here just
  // like one past the end.
  const uint64_t available = offset < memory ? memory - offset : 0;
  const uint64_t n = std::min({size, bytesLeftUntilOverflow_, available});
  if (n == 0) return 0;
  std::memcpy(destination, bufferSupplyPoint_, n);
  // Both move by the same n, so position plus bytes left still adds up to the memory size after a
  // reset.
  bufferSupplyPoint_ += n;
  bytesLeftUntilOverflow_ -= n;
  return n;
}

// Counts from the start of the buffer, not from the current point: 1000 in a 4096-byte buffer
// leaves 3096. An offset equal to the size is accepted and leaves nothing to supply; a larger one
// returns false and moves nothing.
bool AVMAudioMediaFrame::offsetAudioBufferToByteNumber(uint64_t n) {
  std::lock_guard lock(mutex_);
  const uint64_t memory = memorySizeLocked();
  if (!audioBuffer_ || n > memory) return false;
  bufferSupplyPoint_ = audioBuffer_ + n;
  bytesLeftUntilOverflow_ = memory - n;
  return true;
}

// The lock covers reading the pointer, not the bytes behind it. The frame stays the owner, so
// callers must not free the result.
uint8_t* AVMAudioMediaFrame::audioBuffer() const {
  std::lock_guard lock(mutex_);
  return audioBuffer_;
}
// Takes ownership of the new buffer and frees the old one, which ends the use of pointers obtained
// earlier. The supply point, entry count and bytes left are not updated: set the new sizes, then
// call resetSupplyPoint() before supplying data.
void AVMAudioMediaFrame::setAudioBuffer(uint8_t* buffer) {
  std::lock_guard lock(mutex_);
  // Setting the buffer already held must not free it, or the frame would keep a pointer to
  // released memory.
  if (audioBuffer_ && audioBuffer_ != buffer) std::free(audioBuffer_);
  audioBuffer_ = buffer;
}
uint8_t* AVMAudioMediaFrame::bufferSupplyPoint() const {
  std::lock_guard lock(mutex_);
  return bufferSupplyPoint_;
}
// Moves the pointer alone; offsetAudioBufferToByteNumber() also adjusts the bytes left.
void AVMAudioMediaFrame::setBufferSupplyPoint(uint8_t* point) {
  std::lock_guard lock(mutex_);
  bufferSupplyPoint_ = point;
}
uint8_t AVMAudioMediaFrame::bytesPerBufferEntry() const {
  std::lock_guard lock(mutex_);
  return bytesPerBufferEntry_;
}
void AVMAudioMediaFrame::setBytesPerBufferEntry(uint8_t bytes) {
  std::lock_guard lock(mutex_);
  bytesPerBufferEntry_ = bytes;
}
uint64_t AVMAudioMediaFrame::bufferEntries() const {
  std::lock_guard lock(mutex_);
  return bufferEntries_;
}
// The bytes left keep their old value until a reset or an offset recalculates them.
void AVMAudioMediaFrame::setBufferEntries(uint64_t entries) {
  std::lock_guard lock(mutex_);
  bufferEntries_ = entries;
}
uint64_t AVMAudioMediaFrame::bytesLeftUntilOverflow() const {
  std::lock_guard lock(mutex_);
  return bytesLeftUntilOverflow_;
}
// A smaller value ends the supply early; a larger one does not extend it, since copying is also
// bounded by the memory size.
void AVMAudioMediaFrame::setBytesLeftUntilOverflow(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  bytesLeftUntilOverflow_ = bytes;
}
bool AVMAudioMediaFrame::planar() const {
  std::lock_guard lock(mutex_);
  return planar_;
}
// This setter and those below store the value as given and adjust no other field, so the caller
// keeps the numbers consistent. Each call locks separately, so a group of values is not read or
// written as one step.
void AVMAudioMediaFrame::setPlanar(bool planar) {
  std::lock_guard lock(mutex_);
  planar_ = planar;
}
uint64_t AVMAudioMediaFrame::totalSamples() const {
  std::lock_guard lock(mutex_);
  return totalSamples_;
}
void AVMAudioMediaFrame::setTotalSamples(uint64_t samples) {
  std::lock_guard lock(mutex_);
  totalSamples_ = samples;
}
uint64_t AVMAudioMediaFrame::bytesPerSample() const {
  std::lock_guard lock(mutex_);
  return bytesPerSample_;
}
// Separate from bytesPerBufferEntry_: the factory fills that one from its sample size and does not
// touch this one.
void AVMAudioMediaFrame::setBytesPerSample(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  bytesPerSample_ = bytes;
}
uint64_t AVMAudioMediaFrame::samplePerChannel() const {
  std::lock_guard lock(mutex_);
  return samplePerChannel_;
}
void AVMAudioMediaFrame::setSamplePerChannel(uint64_t samples) {
  std::lock_guard lock(mutex_);
  samplePerChannel_ = samples;
}
uint64_t AVMAudioMediaFrame::totalChannels() const {
  std::lock_guard lock(mutex_);
  return totalChannels_;
}
void AVMAudioMediaFrame::setTotalChannels(uint64_t channels) {
  std::lock_guard lock(mutex_);
  totalChannels_ = channels;
}
uint64_t AVMAudioMediaFrame::numberOfUnderlyingFrames() const {
  std::lock_guard lock(mutex_);
  return numberOfUnderlyingFrames_;
}
void AVMAudioMediaFrame::setNumberOfUnderlyingFrames(uint64_t frames) {
  std::lock_guard lock(mutex_);
  numberOfUnderlyingFrames_ = frames;
}
uint64_t AVMAudioMediaFrame::sampleRate() const {
  std::lock_guard lock(mutex_);
  return sampleRate_;
}
void AVMAudioMediaFrame::setSampleRate(uint64_t rate) {
  std::lock_guard lock(mutex_);
  sampleRate_ = rate;
}
