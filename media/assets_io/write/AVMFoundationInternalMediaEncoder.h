// Encoder stages in front of a platform video writer input. The
// compression-session encoder compresses frames itself, restamped from zero
// at the output rate, and hands the compressed samples to a pass-through
// platform input; the pixel-buffer encoder, used when no session can be
// made, appends pictures through the platform's adaptor and lets the
// platform input compress them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "media/assets_io/write/AVMMediaWriter.h"
#include "platform/media/asset_writer.h"
#include "platform/media/compression_session.h"

class AVMFoundationMediaWriterInput;

class AVMFoundationInternalMediaEncoder : public std::enable_shared_from_this<AVMFoundationInternalMediaEncoder> {
 public:
  AVMFoundationInternalMediaEncoder() = default;
  virtual ~AVMFoundationInternalMediaEncoder() = default;
  AVMFoundationInternalMediaEncoder(const AVMFoundationInternalMediaEncoder&) = delete;
  AVMFoundationInternalMediaEncoder& operator=(const AVMFoundationInternalMediaEncoder&) = delete;

  // YES when the encoder took the buffer; NO in the base (the writer
  // input then writes the buffer itself).
  virtual bool encodeMediaBuffer(const AVMMediaBufferRef& buffer);
  virtual void flushEncodingBuffer();

  std::shared_ptr<AVMFoundationMediaWriterInput> writerInput() const;
  void setWriterInput(const std::shared_ptr<AVMFoundationMediaWriterInput>& input);
  std::optional<platform::Dictionary> writerOutputOptions() const;
  void setWriterOutputOptions(std::optional<platform::Dictionary> options);

 protected:
  mutable std::mutex mutex_;

 private:
  std::weak_ptr<AVMFoundationMediaWriterInput> writerInput_;
  std::optional<platform::Dictionary> writerOutputOptions_;
};

class AVMFoundationInternalVideoMediaEncoder : public AVMFoundationInternalMediaEncoder {
 public:
  bool needScrubbedVideoFrame() const;
  void setNeedScrubbedVideoFrame(bool need);
  int64_t observedVideoFormat() const;
  void setObservedVideoFormat(int64_t format);
  std::function<void(platform::PixelBuffer&)> attachYUVColorPrimariesBlock() const;
  void setAttachYUVColorPrimariesBlock(std::function<void(platform::PixelBuffer&)> block);

  static bool outputPixelFormatNeedsExplicitResizing(uint32_t pixelFormat) noexcept;
  static bool videoOutputRequiresCleanVideoFrameWithOutputPixelFormat(uint32_t pixelFormat,
                                                                      uint32_t codecType) noexcept;

 private:
  bool needScrubbedVideoFrame_ = false;
  int64_t observedVideoFormat_ = INT64_MAX;
  std::function<void(platform::PixelBuffer&)> attachYUVColorPrimariesBlock_;
};

class AVMFoundationInternalPixelBufferAdaptorMediaEncoder : public AVMFoundationInternalVideoMediaEncoder {
 public:
  // Binds an adaptor to the input's platform input, which must exist.
  static std::shared_ptr<AVMFoundationInternalPixelBufferAdaptorMediaEncoder> mediaEncoderForWriterInput(
      const std::shared_ptr<AVMFoundationMediaWriterInput>& input);

  bool encodeMediaBuffer(const AVMMediaBufferRef& buffer) override;

  std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> pixelBufferAdaptor() const;
  void setPixelBufferAdaptor(std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> adaptor);

 private:
  std::shared_ptr<platform::AssetWriterInputPixelBufferAdaptor> pixelBufferAdaptor_;
  std::once_flag configurationToken_;
};

class AVMFoundationInternalCompressionSessionMediaEncoder : public AVMFoundationInternalVideoMediaEncoder {
 public:
  // nullptr when neither essence has a valid frame rate, there is no output
  // essence, or no session can be made.
  static std::shared_ptr<AVMFoundationInternalCompressionSessionMediaEncoder> mediaEncoderForWriterInput(
      const std::shared_ptr<AVMFoundationMediaWriterInput>& input);

  // Submits the buffer's picture stamped framesEncoded × frameDuration.
  bool encodeMediaBuffer(const AVMMediaBufferRef& buffer) override;
  // Returns once every accepted frame went through the output callback.
  void flushEncodingBuffer() override;

  // Appends the compressed samples waiting for the platform input while it
  // is ready. YES when none is left waiting.
  bool appendPendingSamples();
  size_t pendingSampleCount() const;

  std::shared_ptr<AVMFoundationMediaWriterInput> associatedInput() const;
  void setAssociatedInput(const std::shared_ptr<AVMFoundationMediaWriterInput>& input);
  platform::CompressionSessionRef compressionSession() const;
  platform::MediaTime frameDuration() const;
  uint64_t framesEncoded() const noexcept { return framesEncoded_.load(); }
  size_t compressionBufferCount() const;

  // The session's output: one compressed sample (or none) per submitted frame.
  void compressionOutput(int status, uint32_t infoFlags, platform::SampleBufferRef sample);

 private:
  std::weak_ptr<AVMFoundationMediaWriterInput> associatedInput_;
  platform::CompressionSessionRef compressionSession_;
  platform::MediaTime frameDuration_ = platform::kMediaTimeIndefinite;
  std::atomic<uint64_t> framesEncoded_{0};
  // Where the first picture is shown, in frame-duration ticks: 0, or for
  // pictures placed on the output's time line (a buffer offset) the first
  // one's place; the others follow at whole frame durations.
  std::atomic<int64_t> firstPresentationTicks_{0};
  // The frames handed to the session and not yet output, oldest first, by
  // their presentation times. The session copies each picture before
  // encodeFrame returns, so no source picture is kept alive here: a
  // frame-threaded encoder holds a dozen frames, and their sources would
  // double what it holds.
  mutable std::mutex bufferMutex_;
  std::deque<platform::MediaTime> compressionBuffer_;
  // Compressed samples the platform input was not ready to take yet; they
  // go out in order as soon as it is, so no frame is lost.
  mutable std::mutex pendingMutex_;
  std::deque<platform::SampleBufferRef> pendingSamples_;
};

// The session output function: forwards to the encoder given as the frame's
// reference.
void MediaConsumer_MediaEncoder_Compression_Callback(void* outputCallbackRefCon, void* sourceFrameRefCon, int status,
                                                     uint32_t infoFlags, platform::SampleBufferRef sample);
