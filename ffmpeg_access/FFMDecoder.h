// Decoders of the FFmpeg readers: opened from a stream's parameters with
// concealment reported as an error, and driven packet by packet through
// FFmpeg's send/receive interface.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/media/ffmpeg_support.h"

// Largest picture a decoder of ours allocates (8K UHD): a damaged or crafted
// header cannot make it reserve gigabytes.
inline constexpr int64_t kFFMMaxDecodedPixels = int64_t(8192) * 4320;

// Largest single block FFmpeg may allocate for us (a crafted header can
// otherwise ask for gigabytes, e.g. a RIFF INFO chunk of 1.6 GB in a file of
// 60 bytes). Large enough for the biggest decoded picture we accept.
inline constexpr size_t kFFMLargestAllocation = size_t(512) << 20;

// Sets FFmpeg's allocation limit once per process; called before every file
// the FFmpeg readers open.
void FFMLimitAllocations();

// Where a decoder decodes pictures: on as many threads as it finds useful
// (it then holds some packets back before its first picture), or on the
// calling thread, one picture out per packet in, for readers that pace
// themselves by the pictures a packet gives.
enum class FFMDecoderThreads { automatic, callingThread };

// A decoder for the stream, opened; nullptr without a decoder or when it
// does not open. Sound is always decoded on the calling thread.
platform::ffmpeg::CodecContextPtr FFMOpenDecoderForStream(const AVStream* stream,
                                                          FFMDecoderThreads threads = FFMDecoderThreads::automatic);

// What a decode step gives back per frame: whether the receiver took the
// frame over (it must not be freed then).
using FFMDecodedFrameBlock = std::function<bool(AVFrame* frame)>;

struct FFMDecodeResult {
  // Frames handed to the block.
  int64_t frames = 0;
  // Frames the decoder had to patch (refused, not handed on).
  int64_t damagedFrames = 0;
  // The decoder refused the packet.
  bool failed = false;
};

// Sends the packet (nullptr drains the decoder) and hands every picture or
// block of sound it gives back to the block. A frame the block does not
// take is freed here.
FFMDecodeResult FFMDecodePacket(AVCodecContext* decoder, const AVPacket* packet, const FFMDecodedFrameBlock& block);

// Whether the decoder patched the frame (concealed errors).
bool FFMFrameIsDamaged(const AVFrame* frame);
