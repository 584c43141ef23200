#include "ffmpeg_access/FFMDecoder.h"

#include <algorithm>
#include <iterator>
#include <mutex>

extern "C" {
#include <libavutil/mem.h>
}

void FFMLimitAllocations() {
  static std::once_flag once;
  std::call_once(once, [] { av_max_alloc(kFFMLargestAllocation); });
}

platform::ffmpeg::CodecContextPtr FFMOpenDecoderForStream(const AVStream* stream, FFMDecoderThreads threads) {
  if (!stream || !stream->codecpar) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  platform::ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
  context->pkt_timebase = stream->time_base;
  context->err_recognition |= AV_EF_EXPLODE;
  context->max_pixels = kFFMMaxDecodedPixels;
  // As the platform reader's decoders do. Several pictures at once only for
  // the codecs whose frame threads hold on damaged files (those of others,
  // MPEG-4 part 2 among them, abort the process on some); slices for all.
  if (codec->type == AVMEDIA_TYPE_VIDEO && threads == FFMDecoderThreads::automatic) {
    static constexpr AVCodecID kFrameThreadedCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC};
    const bool frames = std::find(std::begin(kFrameThreadedCodecs), std::end(kFrameThreadedCodecs), codec->id) !=
                        std::end(kFrameThreadedCodecs);
    context->thread_count = 0;
    context->thread_type = frames ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

bool FFMFrameIsDamaged(const AVFrame* frame) {
  return frame && (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0);
}

FFMDecodeResult FFMDecodePacket(AVCodecContext* decoder, const AVPacket* packet, const FFMDecodedFrameBlock& block) {
  FFMDecodeResult result;
  if (!decoder) {
    result.failed = true;
    return result;
  }
  // A packet without data would start draining; only nullptr does that here.
  if (packet && packet->size <= 0) return result;
  // A decoder whose output is full answers EAGAIN: its frames are taken
  // and the packet is sent again (twice at most).
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int sent = avcodec_send_packet(decoder, packet);
    if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN)) result.failed = true;
    for (;;) {
      platform::ffmpeg::FramePtr frame(av_frame_alloc());
      if (!frame) break;
      const int received = avcodec_receive_frame(decoder, frame.get());
      if (received < 0) {
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) result.failed = true;
        break;
      }
      if (FFMFrameIsDamaged(frame.get())) {
        ++result.damagedFrames;
        continue;
      }
      ++result.frames;
      // A block that answers YES has taken the frame over.
      if (block && block(frame.get())) static_cast<void>(frame.release());
    }
    if (sent != AVERROR(EAGAIN) || !packet) break;
  }
  return result;
}
