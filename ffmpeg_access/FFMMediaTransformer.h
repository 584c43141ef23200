// Decoding transformers: turn the packets of one FFmpeg stream into the
// media foundation's media frames, each timed from the packet time stamps.
// FFMMediaTransformer decodes and times; FFMVideoMediaTransformer
// (FFMVideoMediaTransformer.h) turns pictures into images and passes them
// through the frame-rate gate that merges pictures shorter than one frame;
// FFMAudioMediaTransformer splits sound into one frame per channel.
//
// A transformer owns the decoder of its stream and is used from one serial
// queue (its track reader's read queue) at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ffmpeg_access/FFMBase.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/read/AVMAssetTrackChannel.h"
#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/media/ffmpeg_support.h"

class FFMMediaTransformer {
 public:
  FFMMediaTransformer() = default;
  virtual ~FFMMediaTransformer() = default;
  FFMMediaTransformer(const FFMMediaTransformer&) = delete;
  FFMMediaTransformer& operator=(const FFMMediaTransformer&) = delete;

  // The audio transformer for an audio stream, the video transformer for a
  // video stream, nullptr otherwise. Its decoder is opened here.
  static std::shared_ptr<FFMMediaTransformer> transformerForStream(const AVStream* stream);

  // The frames of the pictures or sound the packet completes (nullptr drains
  // the decoder), timed in the time base; nullopt when it completes none.
  std::optional<AVMMediaFrameList> transformedMediaFramesFromAVPacket(const AVPacket* packet, const AVStream* stream,
                                                                      AVMSecondsPerClockTicks scaleToTimeBase);
  // Decodes the packet and discards what it gives (to skip frames).
  void decodeAndDisposeOfMediaFramesFromAVPacket(const AVPacket* packet, const AVStream* stream);
  // nullopt in the base.
  virtual std::optional<AVMMediaFrameList> transformedMediaFramesFromDecodedAVFrame(const AVFrame*, AVMTimeRange) {
    return std::nullopt;
  }

  // The time range of a decoded frame, after the frame-rate gate of video
  // streams; nullopt drops the frame.
  std::optional<AVMTimeRange> timeRangeOfDecodedFrame(const AVFrame* frame, const AVStream* stream,
                                                      AVMSecondsPerClockTicks scaleToTimeBase);

  // The decoder (owned); opened by the factories, or given by the caller.
  AVCodecContext* decoder() const { return decoder_.get(); }
  void setDecoder(platform::ffmpeg::CodecContextPtr decoder) { decoder_ = std::move(decoder); }
  uint64_t ptsFrameGate() const { return ptsFrameGate_; }
  uint64_t framesEncompassed() const { return framesEncompassed_; }
  // Packets and frames the decoder refused as damaged.
  int64_t damagedFrames() const { return damagedFrames_; }

 protected:
  virtual bool isVideoTransformer() const { return false; }

 private:
  platform::ffmpeg::CodecContextPtr decoder_;
  uint64_t ptsFrameGate_ = 0;
  uint64_t framesEncompassed_ = 1;
  uint64_t decodedFrames_ = 0;
  int64_t damagedFrames_ = 0;
};

class FFMAudioMediaTransformer : public FFMMediaTransformer {
 public:
  // nullptr without a stream.
  static std::shared_ptr<FFMAudioMediaTransformer> transformerForStream(const AVStream* stream);

  // One frame per channel, in channel order, all with the range.
  std::optional<AVMMediaFrameList> transformedMediaFramesFromDecodedAVFrame(const AVFrame* frame,
                                                                            AVMTimeRange range) override;
  // One frame holding the frame's samples interleaved.
  std::optional<AVMMediaFrameList> interleavedAudioFramesFromDecodedAVFrame(const AVFrame* frame, AVMTimeRange range);
  std::optional<AVMMediaFrameList> transformedMediaFramesFromDecodedLossyCompressedAVFrame(const AVFrame*,
                                                                                           AVMTimeRange) {
    return std::nullopt;
  }
  static bool audioDataInFrameIsInterwoven(const AVFrame* frame);

  FFMAudioStreamConversionPipeline audioConversionPipeline() const { return audioConversionPipeline_; }
  void setAudioConversionPipeline(const FFMAudioStreamConversionPipeline& pipeline) {
    audioConversionPipeline_ = pipeline;
  }
  bool forceInterleavedAudioFrames() const { return forceInterleavedAudioFrames_; }
  void setForceInterleavedAudioFrames(bool value) { forceInterleavedAudioFrames_ = value; }

 private:
  FFMAudioStreamConversionPipeline audioConversionPipeline_ = FFMBase::emptyAudioStreamConversionPipeline();
  bool forceInterleavedAudioFrames_ = false;
};

// Fills a pixel conversion record whose sources are the frame's planes; the
// fifth argument is not used.
AVMPixelConversionEssence* AVMPixelConversionEssenceMakeWithAVFrame(AVMPixelConversionEssence* essence,
                                                                    const AVFrame* frame, void* const* outputPlanes,
                                                                    const uint64_t* outputLineSizes, void* unused,
                                                                    uint64_t width, uint64_t height,
                                                                    uint64_t bytesPerPixel);
