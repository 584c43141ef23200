/*
 * Builds timed media buffers and decides who keeps their sample buffer alive. A weak reference to
 * the sample buffer is kept in either mode, and a strong one beside it only while the release flag
 * is set. The factories set the times first, then the flag, the sample buffer and, for video, the
 * pixel buffer. Each accessor locks the base class's mutex for one field, so two calls in a row
 * are not one atomic step. The mutex is not recursive, so code that holds it must not call another
 * accessor.
 */
#include "media/assets_io/model/AVMMediaBuffer.h"

#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/time_imaging/image/AVMImage.h"

// ---- AVMMediaBuffer

std::shared_ptr<AVMMediaBuffer> AVMMediaBuffer::mediaBufferWithPTS(platform::MediaTime pts,
                                                                   platform::MediaTime duration) {
  return makeBuffer<AVMMediaBuffer>(pts, duration);
}

std::shared_ptr<AVMMediaBuffer> AVMMediaBuffer::mediaBuffer() {
  return mediaBufferWithPTS(platform::kMediaTimeZero, platform::kMediaTimeZero);
}

platform::MediaTime AVMMediaBuffer::pts() const {
  std::lock_guard lock(mutex_);
  return pts_;
}
void AVMMediaBuffer::setPts(platform::MediaTime pts) {
  std::lock_guard lock(mutex_);
  pts_ = pts;
}
platform::MediaTime AVMMediaBuffer::duration() const {
  std::lock_guard lock(mutex_);
  return duration_;
}
void AVMMediaBuffer::setDuration(platform::MediaTime duration) {
  std::lock_guard lock(mutex_);
  duration_ = duration;
}
platform::MediaTime AVMMediaBuffer::ptsOffset() const {
  std::lock_guard lock(mutex_);
  return ptsOffset_;
}
void AVMMediaBuffer::setPtsOffset(platform::MediaTime offset) {
  std::lock_guard lock(mutex_);
  ptsOffset_ = offset;
}

// ---- AVMFoundationMediaBuffer

std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaBuffer::mediaBufferWithPTS(platform::MediaTime pts,
                                                                                       platform::MediaTime duration) {
  return makeBuffer<AVMFoundationMediaBuffer>(pts, duration);
}

std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(
    const platform::SampleBufferRef& sampleBuffer, bool freeSampleBufferOnDealloc) {
  // A null sample buffer is accepted and gives a buffer whose times are invalid.
  const platform::MediaTime pts = sampleBuffer ? sampleBuffer->presentationTimeStamp() : platform::kMediaTimeInvalid;
  const platform::MediaTime duration = sampleBuffer ? sampleBuffer->duration() : platform::kMediaTimeInvalid;
  auto buffer = mediaBufferWithPTS(pts, duration);
  // With the flag set first, setSampleBuffer takes a strong reference only if one is wanted. The
  // other order would end the same way but hold a borrowed sample buffer for a moment.
  buffer->setManuallyRelease(freeSampleBufferOnDealloc);
  buffer->setSampleBuffer(sampleBuffer);
  return buffer;
}

std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(
    const platform::PixelBufferRef& pixelBuffer, const platform::SampleBufferRef& sampleBuffer) {
  const platform::MediaTime pts = sampleBuffer ? sampleBuffer->presentationTimeStamp() : platform::kMediaTimeInvalid;
  const platform::MediaTime duration = sampleBuffer ? sampleBuffer->duration() : platform::kMediaTimeInvalid;
  // Creates the video subclass although the return type is the base, so callers need a dynamic
  // cast to reach the pixel buffer.
  auto buffer = makeBuffer<AVMFoundationVideoMediaBuffer>(pts, duration);
  buffer->setManuallyRelease(true);
  buffer->setSampleBuffer(sampleBuffer);
  buffer->setPixelBufferToFree(pixelBuffer);
  return buffer;
}

std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(
    const platform::PixelBufferRef& pixelBuffer, const platform::SampleTimingInfo& timing) {
  return mediaBufferCopiedFromPixelBuffer(pixelBuffer, timing, nullptr);
}

std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(
    const platform::PixelBufferRef& pixelBuffer, const platform::SampleTimingInfo& timing,
    const platform::FormatDescriptionRef&) {
  // A missing source, a failed copy and a failed sample buffer all end in nullptr, so callers have
  // one result to check.
  if (!pixelBuffer) return nullptr;
  platform::PixelBufferRef copy;
  if (!AVMImage::copyContentsOfPixelBuffer(pixelBuffer, &copy) || !copy) return nullptr;
  // The sample buffer is made from the copy, not from the source, so both objects held by the
  // result refer to the same new pixels. The result's times are then read back from this sample
  // buffer.
  auto sampleBuffer = AVMMediaFormat::sampleBufferFromPixelBuffer(copy, timing);
  if (!sampleBuffer) return nullptr;
  return mediaBufferWithIndependentPixelBuffer(copy, sampleBuffer);
}

std::string AVMFoundationMediaBuffer::mediaType() const {
  // sampleBuffer() has released the mutex by the time the type is looked up, and the strong
  // reference it returns keeps a borrowed sample buffer alive until the lookup ends.
  return AVMMediaFormat::mediaTypeForSampleBuffer(sampleBuffer());
}

platform::SampleBufferRef AVMFoundationMediaBuffer::sampleBuffer() const {
  std::lock_guard lock(mutex_);
  // Locking the weak reference gives either a strong reference or nullptr, never a pointer to a
  // destroyed sample buffer.
  return ownedSampleBuffer_ ? ownedSampleBuffer_ : sampleBuffer_.lock();
}

void AVMFoundationMediaBuffer::setSampleBuffer(const platform::SampleBufferRef& sampleBuffer) {
  std::lock_guard lock(mutex_);
  sampleBuffer_ = sampleBuffer;
  ownedSampleBuffer_ = manuallyRelease_ ? sampleBuffer : nullptr;
}

bool AVMFoundationMediaBuffer::manuallyRelease() const {
  std::lock_guard lock(mutex_);
  return manuallyRelease_;
}

// Can be switched at any time. Turning it on takes hold of the sample buffer only if that still
// exists; turning it off drops the reference, and if it was the last one, sampleBuffer() answers
// nullptr from then on.
void AVMFoundationMediaBuffer::setManuallyRelease(bool release) {
  std::lock_guard lock(mutex_);
  manuallyRelease_ = release;
  // Holding a reference is what releasing it later means.
  ownedSampleBuffer_ = release ? sampleBuffer_.lock() : nullptr;
}

// ---- AVMFoundationVideoMediaBuffer

std::string AVMFoundationVideoMediaBuffer::mediaType() const {
  // A held pixel buffer settles the type without a look at the sample buffer, which may be null.
  if (pixelBufferToFree()) return platform::kAVMediaTypeVideo;
  return AVMFoundationMediaBuffer::mediaType();
}

platform::PixelBufferRef AVMFoundationVideoMediaBuffer::pixelBufferToFree() const {
  std::lock_guard lock(mutex_);
  return pixelBuffer_;
}

// Replaces the pixel buffer alone. The sample buffer and the times stay as they were, so a caller
// who changes one must see to the other.
void AVMFoundationVideoMediaBuffer::setPixelBufferToFree(const platform::PixelBufferRef& pixelBuffer) {
  std::lock_guard lock(mutex_);
  pixelBuffer_ = pixelBuffer;
}
