// Media buffers: the timed unit that travels from a reader output through the
// transformers to a writer input. The base carries a presentation time, a
// duration and an optional offset; the platform buffers wrap a sample buffer
// and, for video, the pixel buffer the sample buffer was made from.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/media/sample_buffer.h"

class AVMMediaBuffer : public platform::Archivable, public std::enable_shared_from_this<AVMMediaBuffer> {
 public:
  AVMMediaBuffer() = default;
  ~AVMMediaBuffer() override = default;
  AVMMediaBuffer(const AVMMediaBuffer&) = delete;
  AVMMediaBuffer& operator=(const AVMMediaBuffer&) = delete;

  // A buffer with the two times and no offset.
  static std::shared_ptr<AVMMediaBuffer> mediaBufferWithPTS(platform::MediaTime pts, platform::MediaTime duration);
  // Presentation time and duration zero.
  static std::shared_ptr<AVMMediaBuffer> mediaBuffer();

  // The platform media type string (platform::kAVMediaTypeVideo, ...); empty
  // in the base.
  virtual std::string mediaType() const { return {}; }

  platform::MediaTime pts() const;
  void setPts(platform::MediaTime pts);
  platform::MediaTime duration() const;
  void setDuration(platform::MediaTime duration);
  // Invalid when there is none.
  platform::MediaTime ptsOffset() const;
  void setPtsOffset(platform::MediaTime offset);

  std::vector<std::string> archiveClassNames() const override { return {"AVMMediaBuffer", "NSObject"}; }

 protected:
  template <class T>
  static std::shared_ptr<T> makeBuffer(platform::MediaTime pts, platform::MediaTime duration) {
    auto buffer = std::make_shared<T>();
    buffer->setPts(pts);
    buffer->setDuration(duration);
    buffer->setPtsOffset(platform::kMediaTimeInvalid);
    return buffer;
  }

  mutable std::mutex mutex_;

 private:
  platform::MediaTime pts_ = platform::kMediaTimeInvalid;
  platform::MediaTime duration_ = platform::kMediaTimeInvalid;
  platform::MediaTime ptsOffset_ = platform::kMediaTimeInvalid;
};

// Wraps a sample buffer. With manuallyRelease YES (the default) the buffer
// holds a reference to the sample buffer and lets it go when the buffer goes;
// with NO it holds none, the caller keeps the sample buffer alive, and
// sampleBuffer() answers nullptr once the caller has let it go.
class AVMFoundationMediaBuffer : public AVMMediaBuffer {
 public:
  static std::shared_ptr<AVMFoundationMediaBuffer> mediaBufferWithPTS(platform::MediaTime pts,
                                                                      platform::MediaTime duration);
  static std::shared_ptr<AVMFoundationMediaBuffer> mediaBufferWithSampleBufferRef(
      const platform::SampleBufferRef& sampleBuffer, bool freeSampleBufferOnDealloc);
  // Always a video buffer holding both, released when it goes.
  static std::shared_ptr<AVMFoundationMediaBuffer> mediaBufferWithIndependentPixelBuffer(
      const platform::PixelBufferRef& pixelBuffer, const platform::SampleBufferRef& sampleBuffer);
  // A video buffer over a copy of the pixel buffer's contents, timed by the
  // timing record; nullptr when the copy fails. The source stays untouched.
  static std::shared_ptr<AVMFoundationMediaBuffer> mediaBufferCopiedFromPixelBuffer(
      const platform::PixelBufferRef& pixelBuffer, const platform::SampleTimingInfo& timing);
  // The description is not used: the copy gets a description of its own.
  static std::shared_ptr<AVMFoundationMediaBuffer> mediaBufferCopiedFromPixelBuffer(
      const platform::PixelBufferRef& pixelBuffer, const platform::SampleTimingInfo& timing,
      const platform::FormatDescriptionRef& videoFormatDescription);

  // The media type of the sample buffer's format description.
  std::string mediaType() const override;

  platform::SampleBufferRef sampleBuffer() const;
  void setSampleBuffer(const platform::SampleBufferRef& sampleBuffer);
  bool manuallyRelease() const;
  void setManuallyRelease(bool release);

  std::vector<std::string> archiveClassNames() const override {
    return {"AVMFoundationMediaBuffer", "AVMMediaBuffer", "NSObject"};
  }

 private:
  bool manuallyRelease_ = true;
  platform::SampleBufferRef ownedSampleBuffer_;
  std::weak_ptr<platform::SampleBuffer> sampleBuffer_;
};

class AVMFoundationVideoMediaBuffer : public AVMFoundationMediaBuffer {
 public:
  // The video media type when a pixel buffer is held.
  std::string mediaType() const override;

  platform::PixelBufferRef pixelBufferToFree() const;
  void setPixelBufferToFree(const platform::PixelBufferRef& pixelBuffer);

  std::vector<std::string> archiveClassNames() const override {
    return {"AVMFoundationVideoMediaBuffer", "AVMFoundationMediaBuffer", "AVMMediaBuffer", "NSObject"};
  }

 private:
  platform::PixelBufferRef pixelBuffer_;
};
