// AVCExternalMediaConversionGroup: what the external media converter needs
// for one input stream — the stream with its opened decoder, the output
// stream with its opened encoder, and between them a picture scaler (video)
// or a sample-format resampler and sample FIFO (audio). The converter
// demuxes; a group decodes, converts, encodes, stamps and muxes.
//
// FFmpeg 5.1 keeps no codec context in a stream, so a group owns its
// decoder and encoder contexts. Decoding is send/receive: every frame of a
// packet is handed on, and the decoder is drained with an empty packet.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/foundation/value.h"
#include "platform/media/ffmpeg_support.h"

class AVCExternalMediaFileOutput;

class AVCExternalMediaConversionGroup {
 public:
  AVCExternalMediaConversionGroup() = default;
  virtual ~AVCExternalMediaConversionGroup() = default;
  AVCExternalMediaConversionGroup(const AVCExternalMediaConversionGroup&) = delete;
  AVCExternalMediaConversionGroup& operator=(const AVCExternalMediaConversionGroup&) = delete;

  // A group of the given kind over a stream of an open input. The decoder
  // is opened by openDecoder.
  template <class Group>
  static std::shared_ptr<Group> externalMediaConversionGroupWithInputStream(AVStream* stream) {
    auto group = std::make_shared<Group>();
    group->setInputStream(stream);
    return group;
  }

  // Finds and opens the decoder of the input stream; false when there is none
  // or it does not open.
  bool openDecoder();

  // Sends one packet (nullptr drains) and hands every frame that comes out to
  // `onFrame`. Answers the number of frames, or -1 when sending failed.
  int decodePacket(const AVPacket* packet, const std::function<void(AVFrame*)>& onFrame);
  // The converter's road: decodes one packet (nullptr drains) and passes
  // every frame to passDecodedFrameToWriteQueue. -1 when decoding failed,
  // else the number of frames.
  int decodeAndPassPacket(const AVPacket* packet, AVFormatContext* outputContext);
  // One packet on its own (nothing in the system calls it): video frames are
  // written, audio frames only queued.
  virtual bool processPacket(const AVPacket* packet, AVFormatContext* outputContext);

  virtual bool passDecodedFrameToWriteQueue(AVFrame* frame, AVFormatContext* outputContext);
  virtual bool encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(AVFormatContext* outputContext);
  virtual void flushOutputToContext(AVFormatContext* outputContext);
  virtual bool queueIsFull();
  // The new output stream in the output's format context, its encoder
  // configured and opened; nullptr when the output has no codec for this kind.
  virtual AVStream* createOutputStreamFromInputStream(AVStream* inputStream, AVCExternalMediaFileOutput& output,
                                                      const platform::Dictionary* options);
  virtual bool configureOutputStream(AVStream* outputStream, AVStream* inputStream, const AVCodec* encoder,
                                     AVFormatContext* outputContext, const platform::Dictionary* options);

  AVStream* inputStream() const noexcept { return inputStream_; }
  void setInputStream(AVStream* stream) noexcept { inputStream_ = stream; }
  AVStream* outputStream() const noexcept { return outputStream_; }
  void setOutputStream(AVStream* stream) noexcept { outputStream_ = stream; }
  uint64_t currentOutputPTS() const noexcept { return currentOutputPTS_; }
  void setCurrentOutputPTS(uint64_t pts) noexcept { currentOutputPTS_ = pts; }
  uint64_t packetsProcessed() const noexcept { return packetsProcessed_; }
  void setPacketsProcessed(uint64_t count) noexcept { packetsProcessed_ = count; }
  AVCodecContext* decoderContext() const noexcept { return decoder_.get(); }
  AVCodecContext* encoderContext() const noexcept { return encoder_.get(); }

 protected:
  // Sends a frame (nullptr drains) to the encoder and hands every packet out.
  // -1 when sending failed, else the number of packets.
  int encodeFrame(const AVFrame* frame, const std::function<bool(AVPacket*)>& onPacket);
  // Allocates the encoder context of an output stream.
  bool makeEncoder(const AVCodec* encoder);
  // Copies the opened encoder's parameters to the output stream.
  bool openEncoder(AVStream* outputStream);

  AVStream* inputStream_ = nullptr;
  AVStream* outputStream_ = nullptr;
  uint64_t currentOutputPTS_ = INT64_MAX;
  uint64_t packetsProcessed_ = 0;
  platform::ffmpeg::CodecContextPtr decoder_;
  platform::ffmpeg::CodecContextPtr encoder_;
};

class AVCExternalVideoMediaConversionGroup : public AVCExternalMediaConversionGroup {
 public:
  AVStream* createOutputStreamFromInputStream(AVStream* inputStream, AVCExternalMediaFileOutput& output,
                                              const platform::Dictionary* options) override;
  bool configureOutputStream(AVStream* outputStream, AVStream* inputStream, const AVCodec* encoder,
                             AVFormatContext* outputContext, const platform::Dictionary* options) override;
  static bool frameConversionIsNeededForSourceCodec(const AVCodecContext* decoder, const AVCodecContext* encoder);
  bool convertDataHeldInFrame(const AVFrame* frame, AVFrame* scaledFrame);
  void flushOutputToContext(AVFormatContext* outputContext) override;
  bool passDecodedFrameToWriteQueue(AVFrame* frame, AVFormatContext* outputContext) override;

  SwsContext* resizeContext() const noexcept { return resizeContext_.get(); }
  AVFrame* resizeFrame() const noexcept { return resizeFrame_.get(); }
  uint64_t framesEncoded() const noexcept { return framesEncoded_; }
  uint64_t framesWritten() const noexcept { return framesWritten_; }
  uint64_t framesToDisk() const noexcept { return 0; }
  uint64_t framesSinceLastEncode() const noexcept { return framesSinceLastEncode_; }
  uint64_t ptsOfFirstQueuedPacket() const noexcept { return ptsOfFirstQueuedPacket_; }
  uint64_t dtsOfFirstQueuedPacket() const noexcept { return dtsOfFirstQueuedPacket_; }
  uint64_t ptsOfFirstValidFrame() const noexcept { return ptsOfFirstValidFrame_; }
  uint64_t dtsOfFirstValidFrame() const noexcept { return dtsOfFirstValidFrame_; }

 private:
  bool writePacket(AVPacket* packet, AVFormatContext* outputContext, bool flushing);

  platform::ffmpeg::SwsContextPtr resizeContext_;
  platform::ffmpeg::FramePtr resizeFrame_;
  uint64_t framesEncoded_ = 0;
  uint64_t framesWritten_ = 0;
  uint64_t framesSinceLastEncode_ = 0;
  uint64_t ptsOfFirstQueuedPacket_ = 0;
  uint64_t dtsOfFirstQueuedPacket_ = 0;
  uint64_t ptsOfFirstValidFrame_ = static_cast<uint64_t>(AV_NOPTS_VALUE);
  uint64_t dtsOfFirstValidFrame_ = static_cast<uint64_t>(AV_NOPTS_VALUE);
};

class AVCExternalAudioMediaConversionGroup : public AVCExternalMediaConversionGroup {
 public:
  ~AVCExternalAudioMediaConversionGroup() override;

  AVStream* createOutputStreamFromInputStream(AVStream* inputStream, AVCExternalMediaFileOutput& output,
                                              const platform::Dictionary* options) override;
  bool configureOutputStream(AVStream* outputStream, AVStream* inputStream, const AVCodec* encoder,
                             AVFormatContext* outputContext, const platform::Dictionary* options) override;
  bool buildAudioResamplerWithOptions(const platform::Dictionary* options);
  bool buildFIFOQueue();
  bool configureOutputFrame(AVFrame** frame, int frameSize);
  // Writes every full frame in the FIFO, then the remainder as a last short
  // frame, then drains the encoder: nothing decoded is left behind.
  void flushOutputToContext(AVFormatContext* outputContext) override;
  bool encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(AVFormatContext* outputContext) override;
  bool queueIsFull() override;
  bool passDecodedFrameToWriteQueue(AVFrame* frame, AVFormatContext* outputContext) override;
  bool processPacket(const AVPacket* packet, AVFormatContext* outputContext) override;

  SwrContext* audioResampler() const noexcept { return audioResampler_.get(); }
  AVAudioFifo* fifoQueue() const noexcept { return fifoQueue_; }

 private:
  // Converts a frame's samples into the FIFO; false when they were lost.
  bool queueFrame(const AVFrame* frame);
  bool encodeSamples(AVFormatContext* outputContext, int count);
  bool writeEncodedPackets(const AVFrame* frame, AVFormatContext* outputContext);

  platform::ffmpeg::SwrContextPtr audioResampler_;
  AVAudioFifo* fifoQueue_ = nullptr;
};
