/*
 * Turns the packets of one FFmpeg stream into timed media frames. A packet goes through
 * FFMDecodePacket, and each decoded frame first gets a time range; a frame without one is dropped
 * before its samples or pixels are touched. For video the range passes a gate that holds back
 * pictures shorter than one frame and numbers those it lets out. The gate's counters carry over
 * between calls, so packets have to come in stream order. Sound skips the gate and is split by
 * channel, or kept interleaved on request. The last function describes a frame's planes for pixel
 * conversion.
 */
#include "ffmpeg_access/FFMMediaTransformer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "ffmpeg_access/FFMDecoder.h"
#include "ffmpeg_access/FFMVideoMediaTransformer.h"
#include "media/time_imaging/time/AVMFrameRate.h"

// ---------------------------------------------------------------------------
// Base

std::shared_ptr<FFMMediaTransformer> FFMMediaTransformer::transformerForStream(const AVStream* stream) {
  if (!stream || !stream->codecpar) return nullptr;
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return FFMAudioMediaTransformer::transformerForStream(stream);
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return FFMVideoMediaTransformer::transformerForStream(stream);
  return nullptr;
}

// The start is counted from the stream's start time, from zero where the stream gives none, and is
// taken from decodedFrames_ where the frame has no time stamp at all. That counter rises on each
// call, dropped frames included, so the fallback number keeps step with the frames seen here.
std::optional<AVMTimeRange> FFMMediaTransformer::timeRangeOfDecodedFrame(const AVFrame* frame, const AVStream* stream,
                                                                         AVMSecondsPerClockTicks scaleToTimeBase) {
  const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  // A missing duration counts as one tick, which keeps the held time below above zero.
  const int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : 1;
  const int64_t startTime = stream->start_time;
  const uint64_t frameNumber = decodedFrames_++;
  uint64_t start = 0;
  if (pts != AV_NOPTS_VALUE && startTime != AV_NOPTS_VALUE) {
    // Checked before the subtraction: start is unsigned, and a frame ahead of the stream's start
    // would wrap to a huge value.
    if (pts < startTime) return std::nullopt;
    start = uint64_t(pts - startTime);
  } else if (pts != AV_NOPTS_VALUE) {
    if (pts < 0) return std::nullopt;
    start = uint64_t(pts);
  } else {
    start = frameNumber;
  }
  const AVRational timeBase = stream->time_base;
  if (timeBase.num <= 0 || timeBase.den <= 0) return std::nullopt;
  const AVMTimeRange streamRange =
      AVMTimeRangeMake(AVMTimeBaseMake(uint64_t(timeBase.num), uint64_t(timeBase.den)), start, uint64_t(duration));
  const AVMTimeRange scaled = AVMTimeRangeScaledToTimeBase(streamRange, scaleToTimeBase);
  if (!isVideoTransformer()) return scaled;

  // Pictures shorter than one frame of the stream's rate (separately coded
  // fields) are merged into one emitted frame.
  const AVMFramesPerSeconds rate = FFMBase::frameRateFromAVFrameRate(stream->r_frame_rate);
  // An unknown rate gives 0. The held time is above 0, so in that case no picture is held back.
  const double frameSeconds = rate.frames > 0 ? double(rate.realSeconds) / double(rate.frames) : 0.0;
  // At a time base of 1/50 and 25 frames per second, a field of one tick holds 0.02 s, less than
  // 0.04 s, and is only added to the gate. The next field brings the sum to 0.04 s and goes
  // through.
  const double heldSeconds = double(ptsFrameGate_ + uint64_t(duration)) * timeBase.num / timeBase.den;
  if (heldSeconds < frameSeconds) {
    ptsFrameGate_ += uint64_t(duration);
    ++framesEncompassed_;
    return std::nullopt;
  }
  // Start over duration numbers the picture, and dividing by framesEncompassed_ numbers the merged
  // frame: the field with time stamp 3 gives 3 / 1 / 2 = 1. If rescaling has rounded the duration
  // to 0, the start is used as it is, to avoid dividing by zero.
  const uint64_t index = scaled.duration > 0 ? (scaled.start / scaled.duration) / framesEncompassed_ : scaled.start;
  ptsFrameGate_ = 0;
  framesEncompassed_ = 1;
  // The emitted start is a frame count in units of the global rate, no longer a time in
  // scaleToTimeBase.
  const AVMFramesPerSeconds global = AVMFrameRate::fpsForVideoFrameRate(kAVMFrameRateGlobal);
  return AVMTimeRangeMake(AVMTimeBaseMake(global.realSeconds, global.frames), index, 1);
}

std::optional<AVMMediaFrameList> FFMMediaTransformer::transformedMediaFramesFromAVPacket(
    const AVPacket* packet, const AVStream* stream, AVMSecondsPerClockTicks scaleToTimeBase) {
  if (!stream || !decoder()) return std::nullopt;
  AVMMediaFrameList frames;
  bool any = false;
  // The callback returns false on every path, which leaves the decoded frame with FFMDecodePacket,
  // so a media frame must not rely on this AVFrame staying around.
  const FFMDecodeResult result = FFMDecodePacket(decoder(), packet, [&](AVFrame* frame) {
    const std::optional<AVMTimeRange> range = timeRangeOfDecodedFrame(frame, stream, scaleToTimeBase);
    if (!range) return false;
    if (auto made = transformedMediaFramesFromDecodedAVFrame(frame, *range)) {
      any = true;
      frames.insert(frames.end(), made->begin(), made->end());
    }
    return false;
  });
  damagedFrames_ += result.damagedFrames;
  // A packet whose pictures were decoded but held back by the gate ends here too, so nullopt does
  // not mean that decoding failed.
  if (!any) return std::nullopt;
  return frames;
}

void FFMMediaTransformer::decodeAndDisposeOfMediaFramesFromAVPacket(const AVPacket* packet, const AVStream*) {
  // With no callback, no time range is asked for: the gate and decodedFrames_ stay as they were,
  // while damaged frames are still counted.
  const FFMDecodeResult result = FFMDecodePacket(decoder(), packet, nullptr);
  damagedFrames_ += result.damagedFrames;
}

// ---------------------------------------------------------------------------
// Audio

std::shared_ptr<FFMAudioMediaTransformer> FFMAudioMediaTransformer::transformerForStream(const AVStream* stream) {
  if (!stream) return nullptr;
  auto transformer = std::make_shared<FFMAudioMediaTransformer>();
  transformer->setAudioConversionPipeline(FFMBase::audioConversionPipelineFromAVStream(stream));
  // A null decoder is not refused here; transformedMediaFramesFromAVPacket then answers nullopt
  // for each packet.
  transformer->setDecoder(FFMOpenDecoderForStream(stream));
  return transformer;
}

// Mono counts as not interwoven, since its single plane already is the channel. With more
// channels, a missing plane pointer means the samples share data[0]; otherwise the sample format
// decides. The loop stops at AV_NUM_DATA_POINTERS because data[] has no more entries.
bool FFMAudioMediaTransformer::audioDataInFrameIsInterwoven(const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  if (channels <= 1) return false;
  for (int i = 0; i < channels && i < AV_NUM_DATA_POINTERS; ++i)
    if (!frame->data[i]) return true;
  return !av_sample_fmt_is_planar(AVSampleFormat(frame->format));
}

namespace {

struct FreeDeleter {
  // Memory from malloc has to go back through free; the default deleter of unique_ptr would use
  // delete.
  void operator()(void* memory) const noexcept { std::free(memory); }
};
using OwnedBytes = std::unique_ptr<uint8_t, FreeDeleter>;

}  // namespace

// Works in three steps: get one plane per channel, convert the planes if the pipeline fits the
// frame, then copy each plane into a block of its own. The last copy is needed because the planes
// belong to the decoded frame or to the local vectors, which are gone after the return.
std::optional<AVMMediaFrameList> FFMAudioMediaTransformer::transformedMediaFramesFromDecodedAVFrame(
    const AVFrame* frame, AVMTimeRange range) {
  if (forceInterleavedAudioFrames_) return interleavedAudioFramesFromDecodedAVFrame(frame, range);
  const int channels = frame->ch_layout.nb_channels;
  const int samples = frame->nb_samples;
  // Bytes per sample of the frame's own format: a pipeline built for another
  // format would read past the frame's memory.
  const int wordBytes = av_get_bytes_per_sample(AVSampleFormat(frame->format));
  if (channels <= 0 || samples <= 0 || wordBytes <= 0) return std::nullopt;
  const size_t planeBytes = size_t(samples) * size_t(wordBytes);

  std::vector<OwnedBytes> split;
  std::vector<const void*> planes(size_t(channels), nullptr);
  if (audioDataInFrameIsInterwoven(frame)) {
    if (!frame->data[0]) return std::nullopt;
    for (int c = 0; c < channels; ++c) {
      split.emplace_back(static_cast<uint8_t*>(std::malloc(planeBytes)));
      if (!split.back()) return std::nullopt;
      planes[size_t(c)] = split.back().get();
    }
    const uint8_t* source = frame->data[0];
    // Sample n of channel c lies at (n * channels + c) * wordBytes. For 16-bit stereo, sample 3 of
    // channel 1 is read at byte 14 and written at byte 6 of its own plane.
    for (int n = 0; n < samples; ++n)
      for (int c = 0; c < channels; ++c)
        std::memcpy(split[size_t(c)].get() + size_t(n) * size_t(wordBytes),
                    source + (size_t(n) * size_t(channels) + size_t(c)) * size_t(wordBytes), size_t(wordBytes));
  } else {
    for (int c = 0; c < channels; ++c) {
      // extended_data also reaches the channels beyond those data[] can hold.
      planes[size_t(c)] = frame->extended_data[c];
      if (!planes[size_t(c)]) return std::nullopt;
    }
  }

  // Every conversion in use keeps the bytes per sample.
  std::vector<OwnedBytes> converted;
  const AVMAudioConversionMethod method = audioConversionPipeline_.audioConversionDescription.conversionMethod;
  const uint64_t pipelineWord =
      audioConversionPipeline_.ffmpegInputStreamDescription.streamWordDescription.bytesPerWord;
  // The frame's format is compared in its packed form, so a planar 16-bit frame still matches a
  // pipeline described as packed 16-bit. On a mismatch the samples go on unconverted.
  if (method && pipelineWord == uint64_t(wordBytes) &&
      audioConversionPipeline_.ffmpegInputStreamDescription.ffmpegSampleFormat ==
          av_get_packed_sample_fmt(AVSampleFormat(frame->format))) {
    std::vector<void*> targets;
    for (int c = 0; c < channels; ++c) {
      converted.emplace_back(static_cast<uint8_t*>(std::malloc(planeBytes)));
      if (!converted.back()) return std::nullopt;
      targets.push_back(converted.back().get());
    }
    method(planes.data(), samples, targets.data(), channels);
    for (int c = 0; c < channels; ++c) planes[size_t(c)] = targets[size_t(c)];
  }

  AVMMediaFrameList result;
  for (int c = 0; c < channels; ++c) {
    auto* memory = static_cast<uint8_t*>(std::malloc(planeBytes));
    if (!memory) continue;
    std::memcpy(memory, planes[size_t(c)], planeBytes);
    if (auto made =
            AVMAudioMediaFrame::audioMediaFrameWithTimeRange(range, memory, uint8_t(wordBytes), uint64_t(samples))) {
      made->setMediaType(kAVMMediaTypeAudio);
      result.push_back(made);
    }
  }
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<AVMMediaFrameList> FFMAudioMediaTransformer::interleavedAudioFramesFromDecodedAVFrame(
    const AVFrame* frame, AVMTimeRange range) {
  const int channels = frame->ch_layout.nb_channels;
  const int samples = frame->nb_samples;
  const int wordBytes = av_get_bytes_per_sample(AVSampleFormat(frame->format));
  if (channels <= 0 || samples <= 0 || wordBytes <= 0) return std::nullopt;
  // The conversion pipeline is not applied on this path. For 1024 samples of 16-bit stereo this is
  // 4096 bytes, and the media frame is told of 2048 entries, counting each channel's sample.
  const size_t total = size_t(samples) * size_t(channels) * size_t(wordBytes);
  auto* memory = static_cast<uint8_t*>(std::malloc(total));
  if (!memory) return std::nullopt;
  if (!audioDataInFrameIsInterwoven(frame) && channels > 1) {
    for (int n = 0; n < samples; ++n)
      for (int c = 0; c < channels; ++c)
        std::memcpy(memory + (size_t(n) * size_t(channels) + size_t(c)) * size_t(wordBytes),
                    frame->extended_data[c] + size_t(n) * size_t(wordBytes), size_t(wordBytes));
  } else {
    std::memcpy(memory, frame->data[0], total);
  }
  auto made = AVMAudioMediaFrame::audioMediaFrameWithTimeRange(range, memory, uint8_t(wordBytes),
                                                               uint64_t(samples) * uint64_t(channels));
  if (!made) return std::nullopt;
  made->setMediaType(kAVMMediaTypeAudio);
  return AVMMediaFrameList{made};
}

AVMPixelConversionEssence* AVMPixelConversionEssenceMakeWithAVFrame(AVMPixelConversionEssence* essence,
                                                                    const AVFrame* frame, void* const* outputPlanes,
                                                                    const uint64_t* outputLineSizes, void*,
                                                                    uint64_t width, uint64_t height,
                                                                    uint64_t bytesPerPixel) {
  // The record points at the frame's planes and at the line sizes kept here
  // per thread (FFmpeg keeps them as int), valid until the next call on the
  // thread.
  thread_local const void* planes[AV_NUM_DATA_POINTERS];
  thread_local uint64_t lineSizes[AV_NUM_DATA_POINTERS];
  // A null frame gives null planes. A line size of zero or less is stored as 0, because a negative
  // int cast to uint64_t would become a huge stride.
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    planes[i] = frame ? frame->data[i] : nullptr;
    lineSizes[i] = frame && frame->linesize[i] > 0 ? uint64_t(frame->linesize[i]) : 0;
  }
  return AVMPixelConversionEssenceMake(essence, planes, lineSizes, outputPlanes, outputLineSizes, width, height,
                                       bytesPerPixel);
}
