/*
 * Holds one decoded FFmpeg frame and gives it the timing of a media buffer. The factories start
 * from a new buffer with an empty frame, then either copy the caller's frame into it or swap it
 * for the caller's frame. The frame pointer is read and replaced under the mutex, but the frame's
 * contents are not guarded by it.
 */
#include "ffmpeg_access/FFMMediaBuffer.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "platform/media/format_description.h"

FFMMediaBuffer::FFMMediaBuffer() : bufferFrame_(av_frame_alloc()) {}

FFMMediaBuffer::~FFMMediaBuffer() = default;

// The lock covers the pointer read only. A later destroyCurrentFrame frees the frame even if a
// caller still uses the pointer.
AVFrame* FFMMediaBuffer::bufferFrame() const {
  std::lock_guard lock(mutex_);
  return bufferFrame_.get();
}

void FFMMediaBuffer::setBufferFrame(AVFrame* frame) {
  std::lock_guard lock(mutex_);
  // The frame held before is left to whoever holds it too, as callers that
  // swap frames in expect.
  static_cast<void>(bufferFrame_.release());
  // The pointer is empty after the release, so this reset frees nothing.
  bufferFrame_.reset(frame);
}

void FFMMediaBuffer::destroyCurrentFrame() {
  std::lock_guard lock(mutex_);
  bufferFrame_.reset();
}

std::string FFMMediaBuffer::mediaType() const {
  const AVFrame* frame = bufferFrame();
  if (!frame) return {};
  // Both sides must be non-zero; a frame with just one of them falls through to the audio test.
  if (frame->width != 0 && frame->height != 0) return platform::kAVMediaTypeVideo;
  if (frame->sample_rate != 0) return platform::kAVMediaTypeAudio;
  return {};
}

std::shared_ptr<FFMMediaBuffer> FFMMediaBuffer::videoMediaBufferWithFrame(AVFrame* frame, AVRational timeBase,
                                                                          bool copyFrame) {
  if (!frame) return nullptr;
  // AV_NOPTS_VALUE is the lowest 64-bit value, so the test for a negative pts also catches a
  // missing one.
  const int64_t timestamp = frame->pts < 0 ? frame->best_effort_timestamp : frame->pts;
  int64_t ticks = 0;
  // Ticks are timestamp times numerator: 3 at 1001/30000 gives 3003 over 30000. A missing
  // timestamp or an overflowing product makes the time invalid, while the duration is still set.
  const bool timed = timestamp != AV_NOPTS_VALUE && !__builtin_mul_overflow(timestamp, int64_t(timeBase.num), &ticks);
  auto buffer =
      makeBuffer<FFMMediaBuffer>(timed ? platform::MediaTimeMake(ticks, timeBase.den) : platform::kMediaTimeInvalid,
                                 platform::MediaTimeMake(timeBase.num, timeBase.den));
  if (copyFrame) {
    AVFrame* own = buffer->bufferFrame();
    if (!own) return nullptr;
    // Format and size come first because av_frame_get_buffer derives the plane sizes from them.
    own->format = frame->format;
    own->width = frame->width;
    own->height = frame->height;
    if (av_frame_get_buffer(own, 32) < 0 || av_frame_copy_props(own, frame) < 0 || av_frame_copy(own, frame) < 0)
      return nullptr;
  } else {
    // setBufferFrame releases the held frame without freeing it, so the constructor's empty frame
    // must be freed first or it would leak.
    buffer->destroyCurrentFrame();
    buffer->setBufferFrame(frame);
  }
  return buffer;
}

std::shared_ptr<FFMMediaBuffer> FFMMediaBuffer::audioMediaBufferWithFrame(AVFrame* frame, AVRational, bool copyFrame) {
  if (!frame) return nullptr;
  auto buffer = std::make_shared<FFMMediaBuffer>();
  if (copyFrame) {
    AVFrame* own = buffer->bufferFrame();
    if (!own) return nullptr;
    own->format = frame->format;
    own->nb_samples = frame->nb_samples;
    own->sample_rate = frame->sample_rate;
    // The channel layout must be in place before the allocation, which needs the channel count.
    // The steps stop at the first failure.
    if (av_channel_layout_copy(&own->ch_layout, &frame->ch_layout) < 0 || av_frame_get_buffer(own, 32) < 0 ||
        av_frame_copy_props(own, frame) < 0 || av_frame_copy(own, frame) < 0)
      return nullptr;
  } else {
    buffer->destroyCurrentFrame();
    buffer->setBufferFrame(frame);
  }
  return buffer;
}
