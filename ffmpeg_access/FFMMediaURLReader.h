// FFMMediaURLReader reads one media file through FFmpeg's demuxer and
// decoders and hands decoded pictures and sound to its reader outputs as
// media buffers. Push reading (FFMMediaURLReader) decodes ahead on the
// reader's serial "read queue" until an output's buffer list is full and
// resumes when the governing output has been emptied; pull reading
// (FFMPullMediaURLReader, chosen with "bufferSupplyParadigmKey" 1) decodes
// just one frame per request for the output asked.
//
// All demuxing and decoding of a reader runs on its read queue. Every read
// loop ends: at the end of the file, at a demuxer error (the outputs then
// report a reading error), or when a pull output has all the frames of the
// range of interest.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ffmpeg_access/FFMMediaBuffer.h"
#include "ffmpeg_access/FFMVideoMediaFrameTransformer.h"
#include "media/assets_io/read/AVMMediaReader.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/ffmpeg_support.h"

class FFMMediaURLReader;

// The supply block of push reading: (the output, its buffer) for every
// buffer and, at the end, (the reader, nullptr) once per output holding it.
using FFMPushBlock = std::function<void(const void* sender, const std::shared_ptr<AVMMediaBuffer>& buffer)>;

class FFMMediaReaderOutput : public AVMMediaReaderOutput {
 public:
  FFMMediaReaderOutput() = default;

  // Configured, unattached outputs for every stream of the FFmpeg media type
  // (0 video, 1 audio) whose codec has a decoder.
  static std::vector<std::shared_ptr<FFMMediaReaderOutput>> readerOutputsForFFMediaType(
      int64_t mediaType, const AVFormatContext* context, const platform::Dictionary* options);
  static std::vector<std::shared_ptr<FFMMediaReaderOutput>> readerOutputsForAVMediaType(
      const std::string& mediaType, const AVFormatContext* context, const platform::Dictionary* options);

  std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() override;
  bool isFinished() const override { return readingHasEnded; }

  // Called by the read loops with a decoded frame; *decodedFrameShouldBeFreed
  // is YES on entry and becomes NO when a buffer took the frame over.
  virtual void receiveDecodedFrame(AVFrame* frame, bool* decodedFrameShouldBeFreed);
  void enqueueMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer);
  void closeMediaReader();
  // Records why reading stopped short.
  void reportReadingError(const std::string& message) { setReadingError(message); }

  AVStream* stream() const { return stream_; }
  void setStream(AVStream* stream) { stream_ = stream; }
  // The decoder the reader opened for the stream (borrowed; nullptr until
  // attached).
  AVCodecContext* decoder() const { return decoder_; }
  void setDecoder(AVCodecContext* decoder) { decoder_ = decoder; }
  std::shared_ptr<FFMMediaURLReader> reader() const { return reader_.lock(); }
  void setReader(const std::shared_ptr<FFMMediaURLReader>& reader) { reader_ = reader; }
  uint64_t bufferLimit() const { return bufferLimit_; }
  void setBufferLimit(uint64_t limit) { bufferLimit_ = limit; }
  size_t bufferedCount() const;
  bool copyAVFrameContents() const { return copyAVFrameContents_; }
  void setCopyAVFrameContents(bool copy) { copyAVFrameContents_ = copy; }
  FFMPushBlock pushBlock() const;
  void setPushBlock(FFMPushBlock block);
  std::shared_ptr<AVMMediaBuffer> cachedBuffer() const { return cachedBuffer_; }
  int64_t remainingUsesOfCachedBuffer() const { return remainingUsesOfCachedBuffer_; }
  int64_t numberOfLastReadFrame() const { return numberOfLastReadFrame_; }
  void setNumberOfLastReadFrame(int64_t number) { numberOfLastReadFrame_ = number; }
  int64_t framesSupplied() const { return framesSupplied_; }
  int64_t framesNeeded() const { return framesNeeded_; }
  void setFramesNeeded(int64_t frames) { framesNeeded_ = frames; }

 protected:
  // The buffer for a decoded frame; chosen by the first delivered frame.
  virtual std::shared_ptr<AVMMediaBuffer> bufferFromFrame(AVFrame* frame);
  std::shared_ptr<AVMMediaBuffer> popOldestBuffer();

  std::atomic<int64_t> framesSupplied_{0};
  std::atomic<int64_t> framesNeeded_{INT64_MAX};

 private:
  AVStream* stream_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  std::weak_ptr<FFMMediaURLReader> reader_;
  mutable std::mutex bufferMutex_;
  std::deque<std::shared_ptr<AVMMediaBuffer>> outputBuffer_;
  uint64_t bufferLimit_ = 0;
  bool copyAVFrameContents_ = false;
  FFMPushBlock pushBlock_;
  std::shared_ptr<AVMMediaBuffer> cachedBuffer_;
  int64_t remainingUsesOfCachedBuffer_ = 0;
  int64_t numberOfLastReadFrame_ = -1;
};

class FFMVideoMediaReaderOutput : public FFMMediaReaderOutput {
 public:
  FFMVideoMediaReaderOutput() = default;

  // Frames without a positive size are ignored; buffers beyond framesNeeded
  // are made and counted but not enqueued.
  void receiveDecodedFrame(AVFrame* frame, bool* decodedFrameShouldBeFreed) override;

  std::shared_ptr<FFMVideoMediaFrameTransformer> videoTransformer() const { return videoTransformer_; }
  void setVideoTransformer(std::shared_ptr<FFMVideoMediaFrameTransformer> transformer) {
    videoTransformer_ = std::move(transformer);
  }
  // Whether the output's consumer wants platform media buffers.
  bool desiresFoundationBuffers() const { return desiresFoundationBuffers_; }
  void setDesiresFoundationBuffers(bool value) { desiresFoundationBuffers_ = value; }
  int64_t readBuffers() const { return readBuffers_; }

 protected:
  std::shared_ptr<AVMMediaBuffer> bufferFromFrame(AVFrame* frame) override;

 private:
  std::shared_ptr<FFMVideoMediaFrameTransformer> videoTransformer_;
  bool desiresFoundationBuffers_ = false;
  int64_t readBuffers_ = 0;
};

class FFMMediaURLReader : public AVMMediaURLReader {
 public:
  FFMMediaURLReader() = default;
  ~FFMMediaURLReader() override;

  // The pull reader when "bufferSupplyParadigmKey" is 1 (its options without
  // that key), else the push reader; the file is opened at once and the
  // reader returned whether or not that worked.
  static std::shared_ptr<FFMMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(
      const platform::URL& url, const platform::Dictionary* options = nullptr);

  // Opens the file (absolute path, file protocol only) at most once; a
  // second call answers NO.
  bool buildMediaReaderMechanisms() override;
  void destroyMediaReaderMechanisms() override;

  // Opens the file first when needed; nullopt when that fails.
  std::optional<AVMMediaReaderOutputList> readerOutputsForFFMediaType(int64_t mediaType,
                                                                      const platform::Dictionary* options);
  AVMMediaReaderOutputList unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  bool addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) override;

  bool beginReading() override;
  bool beginPushReadingWithMediaBufferSupplyBlock(
      const std::function<void(const std::shared_ptr<AVMMediaBuffer>&)>& block) override;
  bool beginPushReadingWithSupplyBlock(const FFMPushBlock& block);
  virtual void startReadCycle();
  void advanceReadHeadToMatchInitialOffset();

  platform::URL fileURLForMediaType(const std::string& mediaType) override;
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  platform::MediaTime durationOfLongestTrackOfMediaType(const std::string& mediaType) override;
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                              const platform::Dictionary* options,
                                              const AVMMediaEssenceListBlock& block) override;
  using AVMMediaURLReader::enumerateMediaEssenceListForMediaTypes;

  static int64_t ffMediaTypeForAVMediaType(const std::string& mediaType);
  static std::string avMediaTypeForFFMediaType(int64_t mediaType);
  static std::vector<int64_t> ffmpegMediaTypesForAVMediaTypes(const std::vector<std::string>& mediaTypes);

  // Pull reading: reads until one frame for the output was decoded.
  virtual void enqueueNextFrameForReaderOutput(const std::shared_ptr<FFMMediaReaderOutput>& output,
                                               const std::shared_ptr<AVMFrameRateManager>& frameRateManager,
                                               const std::function<void()>& completionHandler);
  virtual bool isPullReader() const { return false; }

  AVFormatContext* formatContext() const { return formatContext_.get(); }
  bool paused() const { return paused_; }
  void setPaused(bool paused) { paused_ = paused; }
  std::shared_ptr<FFMMediaReaderOutput> governingOutput() const { return governingOutput_.lock(); }
  std::shared_ptr<platform::DispatchQueue> readQueue() const { return readQueue_; }
  bool statusIsFinished() const;

 protected:
  // The attached FFmpeg output of the stream index, or nullptr.
  std::shared_ptr<FFMMediaReaderOutput> outputForStreamIndex(int index) const;
  // The end of the stream: delayed frames drained (through `accept` when
  // given), status 2, outputs closed and push blocks told.
  void finishReading(const std::function<bool()>& accept);
  void readLoop();
  // Read queue: notes how far a packet read reaches in its stream.
  void noteReadPacket(const AVPacket& packet);
  // Read queue, at the end of the file: an output whose stream ended more
  // than a frame before the duration the file declared (the file was cut,
  // perhaps while it was read) reports a reading error.
  void reportStreamsThatEndEarly(const platform::MediaTimeRange& range, bool rangeIsUsable);
  // Read queue, when reading packets stopped with `readResult` (< 0): a read
  // error is reported by every output, the end of the file is checked for
  // streams that end early.
  void reportEndOfPackets(int readResult, const platform::MediaTimeRange& range, bool rangeIsUsable);

 private:
  platform::ffmpeg::FormatContextPtr formatContext_;
  std::vector<platform::ffmpeg::CodecContextPtr> decoders_;
  platform::DispatchOnce nativeConfigToken;
  platform::DispatchOnce readerOffsetConfigToken;
  platform::DispatchOnce readerConfigurationToken;
  std::shared_ptr<platform::DispatchQueue> readQueue_ = platform::DispatchQueue::serial("read queue");
  std::atomic<bool> paused_{false};
  std::atomic<bool> nativeConfigTried_{false};
  std::weak_ptr<FFMMediaReaderOutput> governingOutput_;
  // The loop queued and not yet run or running: a second start waits for it.
  std::atomic<bool> loopQueued_{false};
  // Per stream: the end, in seconds, of the latest packet read (read queue).
  std::vector<double> readEnds_;
};

class FFMPullMediaURLReader : public FFMMediaURLReader {
 public:
  static std::shared_ptr<FFMPullMediaURLReader> pullReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                               const platform::Dictionary* options);

  // Only opens the file.
  bool beginReading() override;
  // Writes an empty console line; nothing is read ahead.
  void startReadCycle() override;
  bool isPullReader() const override { return true; }
  std::shared_ptr<AVMMediaBuffer> nextFrameForReaderOutput(const std::shared_ptr<FFMMediaReaderOutput>&) {
    return nullptr;
  }
};
