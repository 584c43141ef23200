// FFmpeg writer inputs and their encoder objects. An input is one media
// type's way into an FFmpeg output file: it hands every buffer to its
// encoder object, which brings pictures into the encoder's size and pixel
// format (frame transformers) or resamples and regroups sound into
// encoder-sized frames (resampler and sample FIFO), encodes through FFmpeg's
// send/receive interface and writes the packets through the writer, one at
// a time across inputs.
//
// Packet times come from the pictures' and samples' own order: video frames
// are numbered in frames of the stream's rate as they are sent (the encoder
// reorders and gives decoding times), sound is counted in samples. At the
// end every encoder is drained, the last partial frame of sound included.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "ffmpeg_access/FFMMediaBuffer.h"
#include "ffmpeg_access/FFMVideoMediaFrameTransformer.h"
#include "media/assets_io/write/AVMMediaWriter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/ffmpeg_support.h"

class FFMMediaURLWriter;

class FFMInternalMediaEncoder {
 public:
  FFMInternalMediaEncoder() = default;
  virtual ~FFMInternalMediaEncoder() = default;
  FFMInternalMediaEncoder(const FFMInternalMediaEncoder&) = delete;
  FFMInternalMediaEncoder& operator=(const FFMInternalMediaEncoder&) = delete;

  virtual bool buildEncoderMechanismsForOutputStream(AVStream*, const platform::Dictionary&) { return false; }
  virtual bool encodeQueueIsFull() { return true; }
  // YES when the buffer reached the encoder.
  virtual bool encodeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>&, AVStream*) { return false; }
  virtual void mediaFrameWasWritten() {}
  // Makes the codec context (owned) and sets it up for the stream from the
  // output settings; NO when the settings do not fit the encoder.
  virtual bool configureOutputStream(AVStream*, const AVCodec*, const platform::Dictionary&) { return false; }
  // Writes the packets the encoder has given so far.
  virtual void flushOutputToContext(FFMMediaURLWriter*, AVStream*) {}
  // The end: everything still held (partial sound frames, delayed pictures)
  // is encoded and written.
  virtual void drainOutputToContext(FFMMediaURLWriter*, AVStream*) {}
  virtual void updateEncoderForMediaBuffer(const std::shared_ptr<AVMMediaBuffer>&, AVStream*) {}

  AVCodecContext* codecContext() const { return codecContext_.get(); }
  // Opens the codec context with the encoder; NO when it does not open.
  bool openCodec(const AVCodec* encoder, bool globalHeader);
  void closeCodec() { codecContext_.reset(); }

 protected:
  // Receives every packet the encoder has ready into the pending list.
  bool receivePackets(AVStream* stream);
  // Writes the pending packets, rescaled to the stream's time base; the
  // number written.
  int64_t writePendingPackets(FFMMediaURLWriter* writer, AVStream* stream);

  platform::ffmpeg::CodecContextPtr codecContext_;
  std::deque<platform::ffmpeg::PacketPtr> pendingPackets_;
};

class FFMInternalVideoMediaEncoder : public FFMInternalMediaEncoder {
 public:
  bool configureOutputStream(AVStream* stream, const AVCodec* encoder, const platform::Dictionary& settings) override;
  bool configureVideoOutputStream(AVStream* stream, const AVCodec* encoder, const platform::Dictionary& settings);
  void updateEncoderForMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, AVStream* stream) override;
  bool encodeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, AVStream* stream) override;
  void flushOutputToContext(FFMMediaURLWriter* writer, AVStream* stream) override;
  void drainOutputToContext(FFMMediaURLWriter* writer, AVStream* stream) override;
  void mediaFrameWasWritten() override { ++framesWritten_; }

  std::shared_ptr<FFMVideoMediaFrameTransformer> videoTransformer() const { return videoTransformer_; }
  uint64_t framesEncoded() const { return framesEncoded_; }
  uint64_t framesSinceLastEncode() const { return framesSinceLastEncode_; }
  uint64_t framesWritten() const { return framesWritten_; }

 private:
  std::shared_ptr<FFMVideoMediaFrameTransformer> videoTransformer_;
  uint64_t framesEncoded_ = 0;
  uint64_t framesSinceLastEncode_ = 0;
  uint64_t framesWritten_ = 0;
  int64_t lastPts_ = INT64_MIN;
  // The field detail of woven fields written as they are; empty for
  // progressive pictures.
  std::string fieldDetail_;
};

class FFMInternalAudioMediaEncoder : public FFMInternalMediaEncoder {
 public:
  ~FFMInternalAudioMediaEncoder() override;

  bool configureOutputStream(AVStream* stream, const AVCodec* encoder, const platform::Dictionary& settings) override;
  bool buildEncoderMechanismsForOutputStream(AVStream* stream, const platform::Dictionary& options) override;
  bool buildAudioResamplerForStream(AVStream* stream, const platform::Dictionary& options);
  bool buildFIFOQueueForStream(AVStream* stream);
  void updateEncoderForMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, AVStream* stream) override;
  bool encodeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, AVStream* stream) override;
  bool queueIsFullForStream(AVStream* stream);
  bool configureAllocatedOutputFrame(AVFrame* frame, int frameSize, AVStream* stream);
  // Encodes one frame of the FIFO (the whole FIFO for encoders without a
  // frame size) and writes what the encoder gives.
  bool encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(FFMMediaURLWriter* writer, AVStream* stream);
  void flushOutputToContext(FFMMediaURLWriter* writer, AVStream* stream) override;
  void drainOutputToContext(FFMMediaURLWriter* writer, AVStream* stream) override;

  SwrContext* audioResampler() const { return audioResampler_.get(); }
  AVAudioFifo* fifoQueue() const { return fifoQueue_; }
  uint64_t currentOutputPTS() const { return currentOutputPTS_; }
  // For files that cannot start their sound apart from their pictures (MXF
  // lays both out edit unit by edit unit from the start): sound placed
  // after the start is written with silence before it, sound placed before
  // the start loses what lies before it.
  void setSoundStartsWithTheFile(bool fromStart) { soundStartsWithTheFile_ = fromStart; }

 private:
  // Queues `count` samples of silence.
  bool queueSilence(int64_t count);
  // A resampler from sound of this layout to the encoder's.
  void setUpResampler(int channels, AVSampleFormat format, int sampleRate);
  // Queues the samples the resampler still holds.
  void queueResamplerRest();

  platform::ffmpeg::SwrContextPtr audioResampler_;
  AVAudioFifo* fifoQueue_ = nullptr;
  uint64_t currentOutputPTS_ = uint64_t(INT64_MAX);
  // Where the next queued sample lies, in samples of the encoder's rate
  // (below 0 while the sound lies before the file's start).
  int64_t queuedEnd_ = 0;
  bool soundStartsWithTheFile_ = false;
  bool padLastFrame_ = false;
  int resamplerChannels_ = 0;
  AVSampleFormat resamplerFormat_ = AV_SAMPLE_FMT_NONE;
  int resamplerRate_ = 0;
};

class FFMMediaWriterInput : public AVMMediaWriterInput {
 public:
  FFMMediaWriterInput() = default;
  ~FFMMediaWriterInput() override;

  // 0 video, 1 audio, -1 otherwise.
  int64_t ffMediaType() const;

  void asynchronuslyPullAndWriteAllMediaBuffersFromBlock(AVMMediaBufferPullBlock pull,
                                                         AVMCompletionBlock completion) override;
  void consumeMediaBufferWithNewEssence(const AVMMediaBufferRef& buffer,
                                        const std::shared_ptr<AVMMediaEssence>& essence) override;
  void consumeMediaBuffer(const AVMMediaBufferRef& buffer) override;
  void consumeMediaBuffer(const AVMMediaBufferRef& buffer, platform::DispatchOnce& bufferConfigurationToken);

  AVStream* writerStream() const { return writerStream_; }
  void setWriterStream(AVStream* stream) { writerStream_ = stream; }
  std::shared_ptr<FFMMediaURLWriter> mediaWriter() const { return mediaWriter_.lock(); }
  void setMediaWriter(const std::shared_ptr<FFMMediaURLWriter>& writer) { mediaWriter_ = writer; }
  std::shared_ptr<FFMInternalMediaEncoder> mediaEncoder() const { return mediaEncoder_; }
  void setMediaEncoder(std::shared_ptr<FFMInternalMediaEncoder> encoder) { mediaEncoder_ = std::move(encoder); }
  std::shared_ptr<platform::DispatchQueue> pullQueue() const { return pullQueue_; }

 private:
  AVStream* writerStream_ = nullptr;
  std::weak_ptr<FFMMediaURLWriter> mediaWriter_;
  std::shared_ptr<FFMInternalMediaEncoder> mediaEncoder_;
  std::shared_ptr<platform::DispatchQueue> pullQueue_ = platform::DispatchQueue::serial("pull queue");
  platform::DispatchOnce initializationToken;
};
