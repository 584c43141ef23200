// FFmpeg track readers decode one track of an asset that the FFmpeg asset
// pipeline described: each opens the file on its own (absolute path, file
// protocol only), reads only the packets of its stream (the track id is the
// stream index) and decodes them with its decoding transformer. Packets
// without a time stamp are given one counted in frames of the track.
//
// Synchronous reads (nextDecodedAndTransformedFrames, bypassNumberOfFrames)
// run on the caller's thread; the queued ones and the read-head moves run on
// the reader's serial read queue. A caller does not mix the two at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_access/FFMMediaTransformer.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"
#include "platform/media/ffmpeg_support.h"

// The no-time-stamp value, read as unsigned (2^63).
inline constexpr uint64_t kFFMNoReadTimeStamp = uint64_t(1) << 63;

using AVMFrameListBlock = std::function<void(const std::optional<AVMMediaFrameList>& frames)>;

class FFMAssetTrackReader : public AVMAssetTrackReader {
 public:
  FFMAssetTrackReader() = default;
  FFMAssetTrackReader(const std::shared_ptr<AVMAssetTrack>& assetTrack,
                      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate)
      : AVMAssetTrackReader(assetTrack, frameManagementDelegate) {}
  ~FFMAssetTrackReader() override;

  // Opens and prepares the reader on the calling thread; the block is called
  // in every case. Options of video tracks: "gpuAcceleration" (NO when
  // absent), "configureForPlayback" (YES), "desiredOutputFormat" (a
  // foundation pixel-format code) and "resizeDetails".
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary& options,
                                      AVMPlainBlock completionHandler) override;
  // nullopt without a context; an empty list at the end of the stream.
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFrames() override;
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(uint64_t count) override;
  // Decodes and discards `count` packets of the stream.
  void bypassNumberOfFrames(uint64_t count) override;
  void asynchronuslyReadAndDecodeNextDataFramesForAssetTrack(const std::shared_ptr<AVMAssetTrack>& track,
                                                             AVMFrameListBlock completionHandler);
  void readNextDataSegment() override;
  virtual void outOfFrames() {}

  void repositionReadHeadToTimeLocationAsPercentageOfDuration(double fraction, AVMBoolBlock completionBlock) override;
  void repositionReadHeadToTimeLocation(double seconds, AVMBoolBlock completionBlock) override;
  // Lands up to 10 frames before the frame asked for.
  void repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) override;

  // Gives a packet without a presentation time stamp the next made-up one;
  // a packet with one becomes the last read time stamp.
  void stampPacket(AVPacket* packet);

  AVFormatContext* trackFormatContext() const { return trackFormatContext_.get(); }
  AVStream* readerStream() const { return readerStream_; }
  std::shared_ptr<FFMMediaTransformer> mediaTransformer() const { return mediaTransformer_; }
  bool decodePacketsWithInvalidPTS() const { return decodePacketsWithInvalidPTS_; }
  void setDecodePacketsWithInvalidPTS(bool value) { decodePacketsWithInvalidPTS_ = value; }
  uint64_t lastReadTimeStamp() const { return lastReadTimeStamp_; }
  uint64_t noNativePTSFrameNumber() const { return noNativePTSFrameNumber_; }
  std::shared_ptr<platform::DispatchQueue> readQueue() const { return _readQueue; }
  // Packets of the stream read so far.
  uint64_t packetsOfStreamRead() const { return packetsOfStreamRead_; }

 protected:
  // The next packet of the stream (stamped), or false at the end of the
  // stream or a read error.
  bool readPacketOfStream(AVPacket* packet);
  // Decodes packets until one yields frames; at the end of the stream the
  // decoder's delayed frames. nullopt once nothing is left.
  std::optional<AVMMediaFrameList> readFrames(AVMSecondsPerClockTicks timeBase);
  AVMSecondsPerClockTicks trackTimeBase() const;
  // Ticks of the track's time base per frame of the stream's real rate.
  AVMRatio ticksPerFrame() const;
  // Seeks on the read queue, clears the flag, flushes the decoder and
  // reports the result; `target` is computed there.
  void seekOnReadQueue(std::function<bool(int64_t* target, int* flags)> target, AVMBoolBlock completionBlock);

  platform::ffmpeg::FormatContextPtr trackFormatContext_;
  AVStream* readerStream_ = nullptr;
  std::shared_ptr<FFMMediaTransformer> mediaTransformer_;
  bool decodePacketsWithInvalidPTS_ = true;
  std::atomic<uint64_t> lastReadTimeStamp_{kFFMNoReadTimeStamp};
  std::atomic<uint64_t> noNativePTSFrameNumber_{0};
  std::atomic<uint64_t> packetsOfStreamRead_{0};
  bool drained_ = false;
  // Presentation less decode time of the last packet that had both.
  std::optional<int64_t> presentationDelay_;
};

class FFMVideoAssetTrackReader : public FFMAssetTrackReader {
 public:
  using FFMAssetTrackReader::FFMAssetTrackReader;
  // n frames after the last read time stamp, not beyond the stream's end.
  void advanceReadHeadByNumberOfFrames(int64_t count, AVMBoolBlock completionBlock) override;
};

class FFMAudioAssetTrackReader : public FFMAssetTrackReader {
 public:
  using FFMAssetTrackReader::FFMAssetTrackReader;
  // Does nothing and does not call the block.
  void advanceReadHeadByNumberOfFrames(int64_t, AVMBoolBlock) override {}
  // On the read queue: decodes every remaining packet, discarding the result.
  void readDecodeAndEnqueueAllAudioPackets();
};
