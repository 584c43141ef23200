// FFMMediaBuffer: the media buffer that owns one decoded FFmpeg frame, with
// the presentation time and duration of the base buffer.
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "platform/media/ffmpeg_support.h"

class FFMMediaBuffer : public AVMMediaBuffer {
 public:
  // Owns a newly allocated, empty frame.
  FFMMediaBuffer();
  ~FFMMediaBuffer() override;

  // Presentation time = t × tb.num over tb.den, with t the frame's pts (its
  // best-effort timestamp when pts is negative); duration = tb.num over
  // tb.den (invalid without a timestamp). With copyFrame the buffer gets its own copy of the picture (the
  // caller keeps `frame`); without it the buffer takes `frame` over and frees
  // it. nullptr when there is no frame or the copy fails (the caller then
  // still owns `frame`).
  static std::shared_ptr<FFMMediaBuffer> videoMediaBufferWithFrame(AVFrame* frame, AVRational timeBase, bool copyFrame);
  // No presentation time or duration; the time base is not used.
  static std::shared_ptr<FFMMediaBuffer> audioMediaBufferWithFrame(AVFrame* frame, AVRational timeBase, bool copyFrame);

  // Video when the frame has a width and height, audio when it has a sample
  // rate, empty otherwise.
  std::string mediaType() const override;

  // Borrowed: valid while the buffer holds it.
  AVFrame* bufferFrame() const;
  // Does not free the frame held before; the buffer owns the new one.
  void setBufferFrame(AVFrame* frame);
  void destroyCurrentFrame();

  std::vector<std::string> archiveClassNames() const override {
    return {"FFMMediaBuffer", "AVMMediaBuffer", "NSObject"};
  }

 private:
  platform::ffmpeg::FramePtr bufferFrame_;
};
