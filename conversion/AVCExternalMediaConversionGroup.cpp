/*
 * Converts one stream of a media file with FFmpeg: packets are decoded, and the frames are
 * adapted, encoded and written to the output container. The base class runs the codec loops, and
 * its hooks do nothing until the video and audio classes override them. Video frames go straight
 * to the encoder, with packets timed by a count of frames written; audio passes through a
 * resampler and a FIFO, timed by a count of samples. The decoder must be open before the output
 * stream is configured, audio needs its resampler and FIFO before frames arrive, and flushing
 * comes last.
 */
#include "conversion/AVCExternalMediaConversionGroup.h"

#include <cstdio>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "conversion/AVCExternalMediaFileOutput.h"
#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMDNxHDProfile.h"
#include "platform/foundation/log.h"

// ---------------------------------------------------------------------------
// Base

bool AVCExternalMediaConversionGroup::openDecoder() {
  // A repeated call keeps the decoder already open and answers true.
  if (!inputStream_ || decoder_) return decoder_ != nullptr;
  const AVCodec* codec = avcodec_find_decoder(inputStream_->codecpar->codec_id);
  if (!codec) return false;
  platform::ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), inputStream_->codecpar) < 0) return false;
  // The codec parameters do not carry the time base, so the decoder is told here in which units
  // the packets are timed.
  context->pkt_timebase = inputStream_->time_base;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
  // Stored only once it is open, so a non-null decoder_ means a usable one and a failed attempt
  // can be repeated.
  decoder_ = std::move(context);
  return true;
}

// Gives the number of frames passed on, or -1. Zero is no failure: a decoder may need more packets
// before its first frame. A null packet starts draining the frames it still holds.
int AVCExternalMediaConversionGroup::decodePacket(const AVPacket* packet,
                                                  const std::function<void(AVFrame*)>& onFrame) {
  if (!decoder_) return -1;
  int status = avcodec_send_packet(decoder_.get(), packet);
  // A full decoder still gives up its frames; a drained one gives none.
  if (status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_EOF) return -1;
  const platform::ffmpeg::FramePtr frame(av_frame_alloc());
  if (!frame) return -1;
  int frames = 0;
  // One packet may give several frames or none. The loop ends on any negative status, such as
  // EAGAIN when more input is needed or EOF after draining.
  while (avcodec_receive_frame(decoder_.get(), frame.get()) >= 0) {
    ++frames;
    onFrame(frame.get());
    // The same frame object is reused, so a callback that wants to keep the data must take its own
    // reference before it returns.
    av_frame_unref(frame.get());
  }
  return frames;
}

// Gives the count of decoded frames and drops the write result, which processPacket reports
// instead.
int AVCExternalMediaConversionGroup::decodeAndPassPacket(const AVPacket* packet, AVFormatContext* outputContext) {
  return decodePacket(packet, [&](AVFrame* frame) { passDecodedFrameToWriteQueue(frame, outputContext); });
}

// False covers both a failure and a packet that has led to no written output yet, so it cannot be
// read as an error.
bool AVCExternalMediaConversionGroup::processPacket(const AVPacket* packet, AVFormatContext* outputContext) {
  bool wrote = false;
  // The |= still calls the hook for every frame after one has been written; a short-circuiting ||
  // would skip the later frames.
  if (decodePacket(packet, [&](AVFrame* frame) { wrote |= passDecodedFrameToWriteQueue(frame, outputContext); }) < 0)
    return false;
  return wrote;
}

// These defaults leave a bare group inert: nothing is written, the queue is never full and no
// output stream is made.
bool AVCExternalMediaConversionGroup::passDecodedFrameToWriteQueue(AVFrame*, AVFormatContext*) { return false; }
bool AVCExternalMediaConversionGroup::encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(AVFormatContext*) {
  return false;
}
void AVCExternalMediaConversionGroup::flushOutputToContext(AVFormatContext*) {}
bool AVCExternalMediaConversionGroup::queueIsFull() { return false; }
AVStream* AVCExternalMediaConversionGroup::createOutputStreamFromInputStream(AVStream*, AVCExternalMediaFileOutput&,
                                                                             const platform::Dictionary*) {
  return nullptr;
}
bool AVCExternalMediaConversionGroup::configureOutputStream(AVStream*, AVStream*, const AVCodec*, AVFormatContext*,
                                                            const platform::Dictionary*) {
  return false;
}

// Replaces and frees any earlier encoder. The context is allocated but not open, so that settings
// can be filled in before openEncoder.
bool AVCExternalMediaConversionGroup::makeEncoder(const AVCodec* encoder) {
  encoder_.reset(avcodec_alloc_context3(encoder));
  return encoder_ != nullptr;
}

// Needs a context from makeEncoder. The parameters are copied after opening because the encoder
// may fill in some, such as its extradata, while it opens.
bool AVCExternalMediaConversionGroup::openEncoder(AVStream* outputStream) {
  if (avcodec_open2(encoder_.get(), encoder_->codec, nullptr) < 0) return false;
  return avcodec_parameters_from_context(outputStream->codecpar, encoder_.get()) >= 0;
}

// Gives the number of packets, zero while the encoder holds frames back, or a negative error. A
// null frame starts the drain. The callback's answer is not used, so packets keep coming after a
// failed write and the caller has to remember the failure.
int AVCExternalMediaConversionGroup::encodeFrame(const AVFrame* frame, const std::function<bool(AVPacket*)>& onPacket) {
  // Refuses a context that was made but never opened.
  if (!encoder_ || !avcodec_is_open(encoder_.get())) return -1;
  int status = avcodec_send_frame(encoder_.get(), frame);
  // EOF says the encoder is already draining, so a second flush gets through with zero packets.
  if (status < 0 && status != AVERROR_EOF) return status;
  const platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return AVERROR(ENOMEM);
  int packets = 0;
  while (avcodec_receive_packet(encoder_.get(), packet.get()) >= 0) {
    ++packets;
    onPacket(packet.get());
    av_packet_unref(packet.get());
  }
  return packets;
}

// ---------------------------------------------------------------------------
// Video

AVStream* AVCExternalVideoMediaConversionGroup::createOutputStreamFromInputStream(AVStream* inputStream,
                                                                                  AVCExternalMediaFileOutput& output,
                                                                                  const platform::Dictionary* options) {
  AVFormatContext* context = output.formatContext();
  // All refusals that need no encoder come before avformat_new_stream, so they leave the output
  // context without an extra stream.
  if (!context || !context->oformat || !inputStream || inputStream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
      output.videoCodec() == AV_CODEC_ID_NONE)
    return nullptr;
  const AVCodec* encoder = avcodec_find_encoder(output.videoCodec());
  if (!encoder) return nullptr;
  AVStream* stream = avformat_new_stream(context, encoder);
  if (!stream) return nullptr;
  configureOutputStream(stream, inputStream, encoder, context, options);
  return stream;
}

// The order counts: size and rates are copied from the source, the codec's case then overrides
// them, the scaler is built from the final values, and the encoder is opened last because its
// settings are fixed from then on.
bool AVCExternalVideoMediaConversionGroup::configureOutputStream(AVStream* outputStream, AVStream* inputStream,
                                                                 const AVCodec* encoder, AVFormatContext* outputContext,
                                                                 const platform::Dictionary*) {
  if (!decoder_ || !makeEncoder(encoder)) return false;
  AVCodecContext* output = encoder_.get();
  output->width = decoder_->width;
  output->height = decoder_->height;
  if (encoder->supported_framerates && !FFMBase::avRationalValue(inputStream->time_base, encoder->supported_framerates))
    platform::Log("source timebase cannot be used");
  outputStream->start_time = inputStream->start_time;
  outputStream->r_frame_rate = inputStream->r_frame_rate;
  outputStream->avg_frame_rate = inputStream->avg_frame_rate;
  outputStream->time_base = inputStream->time_base;
  outputStream->duration = av_rescale_q(inputStream->duration, inputStream->time_base, outputStream->time_base);
  output->framerate = inputStream->r_frame_rate;
  // One tick of the encoder is one frame: a rate of 30000/1001 gives a time base of 1001/30000.
  output->time_base = av_inv_q(inputStream->r_frame_rate);
  switch (encoder->id) {
    case AV_CODEC_ID_RAWVIDEO:
      output->pix_fmt = AV_PIX_FMT_YUV422P;
      output->bit_rate = decoder_->bit_rate;
      break;
    case AV_CODEC_ID_DNXHD: {
      // A DNxHD profile: its raster, the source's rate (else the nearest of
      // the raster's) and that rate's bit rate.
      output->pix_fmt = AV_PIX_FMT_YUV422P;
      // The raster can differ from the decoded size, so it replaces the width and height set
      // above; the check after the switch then sees the difference and sets up scaling.
      const platform::Size raster = FFMDNxHDRasterForDimensions({double(decoder_->width), double(decoder_->height)});
      output->width = int(raster.width);
      output->height = int(raster.height);
      output->qmin = 0;
      output->qmax = 2;
      if (const auto profile = FFMDNxHDProfileForDimensions(raster, inputStream->r_frame_rate)) {
        output->bit_rate = profile->bitRate;
        output->framerate = profile->rate;
        output->time_base = av_inv_q(profile->rate);
        // The stream's rate has to change along with the encoder's, because writePacket takes the
        // frame duration from it.
        outputStream->r_frame_rate = outputStream->avg_frame_rate = profile->rate;
      }
      break;
    }
    case AV_CODEC_ID_DVVIDEO:
      output->pix_fmt = AV_PIX_FMT_YUV422P;
      break;
    default:
      output->pix_fmt = AV_PIX_FMT_YUV420P;
      output->bit_rate = decoder_->bit_rate;
      output->gop_size = decoder_->gop_size;
      // Without B-frames packets leave in display order, which writePacket relies on when it gives
      // pts and dts the same value.
      output->max_b_frames = 0;
      output->qmin = 2;
      output->qmax = 10;
      break;
  }
  // Must follow the switch, as it compares the decoder with the final encoder settings. If they
  // agree, no scaler is made and frames go to the encoder as they are.
  if (frameConversionIsNeededForSourceCodec(decoder_.get(), output)) {
    resizeContext_.reset(sws_getContext(decoder_->width, decoder_->height, decoder_->pix_fmt, output->width,
                                        output->height, output->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    resizeFrame_.reset(av_frame_alloc());
    if (resizeFrame_) {
      resizeFrame_->format = output->pix_fmt;
      resizeFrame_->width = output->width;
      resizeFrame_->height = output->height;
      // Without buffers the frame is dropped, and convertDataHeldInFrame then refuses every
      // picture because it has no target.
      if (av_frame_get_buffer(resizeFrame_.get(), 0) < 0) resizeFrame_.reset();
    }
  }
  // Set before opening: containers with this flag, such as MP4, want the codec headers once in the
  // extradata, not repeated in the packets.
  if (outputContext->oformat->flags & AVFMT_GLOBALHEADER) output->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (!openEncoder(outputStream)) {
    platform::Log("Failed to open the codec");
    return false;
  }
  return true;
}

bool AVCExternalVideoMediaConversionGroup::frameConversionIsNeededForSourceCodec(const AVCodecContext* decoder,
                                                                                 const AVCodecContext* encoder) {
  return decoder->pix_fmt != encoder->pix_fmt || decoder->width != encoder->width || decoder->height != encoder->height;
}

bool AVCExternalVideoMediaConversionGroup::convertDataHeldInFrame(const AVFrame* frame, AVFrame* scaledFrame) {
  // The encoder may still hold a reference to the previous picture in this reused frame. Making it
  // writable gives it new buffers in that case, so the held picture is not overwritten.
  if (!resizeContext_ || !scaledFrame || av_frame_make_writable(scaledFrame) < 0) return false;
  // The whole picture is handed over as one slice starting at row 0, and the result is the number
  // of rows produced.
  return sws_scale(resizeContext_.get(), frame->data, frame->linesize, 0, decoder_->height, scaledFrame->data,
                   scaledFrame->linesize) > 0;
}

// Times a packet by its place among the written frames, not by source timestamps. At 25 frames per
// second and a stream time base of 1/12800 a frame lasts 512 ticks, so the packet after three
// written frames gets 3 * 512 = 1536.
bool AVCExternalVideoMediaConversionGroup::writePacket(AVPacket* packet, AVFormatContext* outputContext,
                                                       bool flushing) {
  AVRational frameDuration = av_inv_q(outputStream_->r_frame_rate);
  // An unknown rate such as 0/1 inverts to a zero denominator; the encoder's time base of one
  // frame per tick is used instead.
  if (frameDuration.num <= 0 || frameDuration.den <= 0) frameDuration = encoder_->time_base;
  // Uses the stream's time base as it is now, since a muxer may change it when it writes the
  // header.
  packet->pts = packet->dts =
      av_rescale_q(static_cast<int64_t>(framesWritten_), frameDuration, outputStream_->time_base);
  packet->duration = av_rescale_q(1, frameDuration, outputStream_->time_base);
  // The muxer sorts packets by this index, which the encoder does not know.
  packet->stream_index = outputStream_->index;
  platform::Log("%f", static_cast<float>(packet->pts) * static_cast<float>(outputStream_->time_base.num) /
                          static_cast<float>(outputStream_->time_base.den));
  if (flushing && packet->pts == outputStream_->duration) platform::Log("duration has been met");
  if (av_interleaved_write_frame(outputContext, packet) < 0) {
    platform::Log("Write video frame error");
    return false;
  }
  // Counted after a successful write, so a failed packet leaves no gap: the next one takes its
  // time.
  ++framesWritten_;
  return true;
}

bool AVCExternalVideoMediaConversionGroup::passDecodedFrameToWriteQueue(AVFrame* frame,
                                                                        AVFormatContext* outputContext) {
  if (!frame || !outputStream_ || !encoder_) return false;
  const AVFrame* toEncode = frame;
  if (resizeContext_) {
    if (!convertDataHeldInFrame(frame, resizeFrame_.get())) return false;
    // Scaling fills in pixels and nothing else, so the timestamp is carried over by hand.
    resizeFrame_->pts = frame->pts;
    toEncode = resizeFrame_.get();
  }
  bool wrote = false;
  int packets = encodeFrame(toEncode, [&](AVPacket* packet) {
    // Kept from the first frame with a timestamp that brings out a packet. The fields are
    // unsigned, hence the cast of the AV_NOPTS_VALUE mark before comparing.
    if (ptsOfFirstValidFrame_ == static_cast<uint64_t>(AV_NOPTS_VALUE) && frame->pts != AV_NOPTS_VALUE)
      ptsOfFirstValidFrame_ = static_cast<uint64_t>(frame->pts);
    if (dtsOfFirstValidFrame_ == static_cast<uint64_t>(AV_NOPTS_VALUE) && frame->pkt_dts != AV_NOPTS_VALUE)
      dtsOfFirstValidFrame_ = static_cast<uint64_t>(frame->pkt_dts);
    // A packet ends the run of frames that gave none, so the counters of that run start again.
    framesSinceLastEncode_ = 0;
    ptsOfFirstQueuedPacket_ = dtsOfFirstQueuedPacket_ = 0;
    if (frame->pts == AV_NOPTS_VALUE) platform::Log(std::string());
    wrote |= writePacket(packet, outputContext, false);
    return true;
  });
  if (packets < 0) {
    char text[255] = {};
    av_strerror(packets, text, sizeof text);
    std::fprintf(stderr, "Could not encode frame (error '%s')\n", text);
    return false;
  }
  ++framesEncoded_;
  // The encoder took the frame but holds it back. The first such frame leaves its timestamps and
  // later ones just raise the count: after two of them the count is 2 with the first one's pts,
  // and the next packet resets both. The false answer here is no error.
  if (packets == 0) {
    if (framesSinceLastEncode_ == 0) {
      ptsOfFirstQueuedPacket_ = static_cast<uint64_t>(frame->pts);
      dtsOfFirstQueuedPacket_ = static_cast<uint64_t>(frame->pkt_dts);
    }
    ++framesSinceLastEncode_;
    return false;
  }
  return wrote;
}

void AVCExternalVideoMediaConversionGroup::flushOutputToContext(AVFormatContext* outputContext) {
  if (!outputStream_ || !encoder_) return;
  // The null frame brings out the packets still held. They continue the count of written frames,
  // so their times follow on from the earlier ones.
  encodeFrame(nullptr, [&](AVPacket* packet) { return writePacket(packet, outputContext, true); });
  platform::Log(std::string());
}

// ---------------------------------------------------------------------------
// Audio

AVCExternalAudioMediaConversionGroup::~AVCExternalAudioMediaConversionGroup() {
  // The FIFO is a raw pointer owned by this group, so it has to be freed by hand.
  if (fifoQueue_) av_audio_fifo_free(fifoQueue_);
}

AVStream* AVCExternalAudioMediaConversionGroup::createOutputStreamFromInputStream(AVStream* inputStream,
                                                                                  AVCExternalMediaFileOutput& output,
                                                                                  const platform::Dictionary* options) {
  AVFormatContext* context = output.formatContext();
  if (!context || !context->oformat || !inputStream || inputStream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO ||
      output.audioCodec() == AV_CODEC_ID_NONE)
    return nullptr;
  const AVCodec* encoder = avcodec_find_encoder(output.audioCodec());
  if (!encoder) return nullptr;
  AVStream* stream = avformat_new_stream(context, encoder);
  if (!stream) return nullptr;
  configureOutputStream(stream, inputStream, encoder, context, options);
  return stream;
}

bool AVCExternalAudioMediaConversionGroup::configureOutputStream(AVStream* outputStream, AVStream* inputStream,
                                                                 const AVCodec* encoder, AVFormatContext* outputContext,
                                                                 const platform::Dictionary*) {
  // The encoder's first listed sample format is the one used below, so an encoder without a list
  // is refused before any earlier encoder is replaced.
  if (!decoder_ || !encoder->sample_fmts || encoder->sample_fmts[0] == AV_SAMPLE_FMT_NONE) return false;
  if (!makeEncoder(encoder)) return false;
  int channels = decoder_->ch_layout.nb_channels;
  // Takes the default layout for the channel count, for example stereo for two; the source's own
  // layout is not copied.
  av_channel_layout_default(&encoder_->ch_layout, channels);
  encoder_->sample_rate = decoder_->sample_rate;
  encoder_->bit_rate = decoder_->bit_rate;
  encoder_->sample_fmt = encoder->sample_fmts[0];
  // One tick is one sample, so durations and timestamps on the encoder side are plain sample
  // counts.
  encoder_->time_base = AVRational{1, decoder_->sample_rate};
  outputStream->time_base = encoder_->time_base;
  // Turns stream ticks into samples: 90000 ticks of 1/90000 are one second, or 48000 samples at 48
  // kHz. The missing-value mark is passed through, since scaling would turn it into an ordinary
  // number.
  auto inSamples = [&](int64_t value) -> int64_t {
    if (value == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return static_cast<int64_t>(static_cast<double>(value) * inputStream->time_base.num / inputStream->time_base.den *
                                decoder_->sample_rate);
  };
  outputStream->start_time = inSamples(inputStream->start_time);
  outputStream->duration = inSamples(inputStream->duration);
  if (outputContext->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return openEncoder(outputStream);
}

bool AVCExternalAudioMediaConversionGroup::buildAudioResamplerWithOptions(const platform::Dictionary*) {
  if (!inputStream_ || !outputStream_ || !decoder_ || !encoder_ || !avcodec_is_open(encoder_.get())) return false;
  // With equal rates the resampler changes just sample format and layout, so as many samples come
  // out as go in. queueFrame sizes its buffers on that basis.
  if (encoder_->sample_rate != decoder_->sample_rate) return false;
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, decoder_->ch_layout.nb_channels);
  av_channel_layout_default(&outLayout, encoder_->ch_layout.nb_channels);
  SwrContext* made = nullptr;
  int status = swr_alloc_set_opts2(&made, &outLayout, encoder_->sample_fmt, encoder_->sample_rate, &inLayout,
                                   decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
  // Owned from here on, so the early return frees it. The member is replaced only after the
  // resampler is initialised.
  platform::ffmpeg::SwrContextPtr resampler(made);
  if (status < 0 || !resampler || swr_init(resampler.get()) < 0) return false;
  audioResampler_ = std::move(resampler);
  return true;
}

// Starts with room for one sample, as queueFrame enlarges it before each write. Building it again
// throws away the samples still queued.
bool AVCExternalAudioMediaConversionGroup::buildFIFOQueue() {
  if (!encoder_) return false;
  if (fifoQueue_) av_audio_fifo_free(fifoQueue_);
  fifoQueue_ = av_audio_fifo_alloc(encoder_->sample_fmt, encoder_->ch_layout.nb_channels, 1);
  return fifoQueue_ != nullptr;
}

// On success the caller owns the frame in *frame and must free it.
bool AVCExternalAudioMediaConversionGroup::configureOutputFrame(AVFrame** frame, int frameSize) {
  if (!frame || !encoder_ || frameSize <= 0) return false;
  *frame = nullptr;
  platform::ffmpeg::FramePtr made(av_frame_alloc());
  if (!made) return false;
  // Sample count, format and layout must be set before av_frame_get_buffer, which works out the
  // buffer size from them.
  made->nb_samples = frameSize;
  made->format = encoder_->sample_fmt;
  made->sample_rate = encoder_->sample_rate;
  if (av_channel_layout_copy(&made->ch_layout, &encoder_->ch_layout) < 0 || av_frame_get_buffer(made.get(), 0) < 0)
    return false;
  *frame = made.release();
  return true;
}

bool AVCExternalAudioMediaConversionGroup::queueFrame(const AVFrame* frame) {
  // INT64_MAX marks an output clock that has not started; the first frame starts it at zero.
  if (currentOutputPTS_ == static_cast<uint64_t>(INT64_MAX)) currentOutputPTS_ = 0;
  if (!audioResampler_ || !fifoQueue_ || frame->nb_samples <= 0) {
    platform::Log("alloc fail");
    return false;
  }
  uint8_t** buffers = nullptr;
  int channels = encoder_->ch_layout.nb_channels;
  if (av_samples_alloc_array_and_samples(&buffers, nullptr, channels, frame->nb_samples, encoder_->sample_fmt, 0) < 0) {
    platform::Log("alloc fail");
    return false;
  }
  bool queued = false;
  int converted = swr_convert(audioResampler_.get(), buffers, frame->nb_samples,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted < 0) {
    platform::Log("failed conversion");
  } else if (av_audio_fifo_realloc(fifoQueue_, av_audio_fifo_size(fifoQueue_) + converted) >= 0) {
    int written = av_audio_fifo_write(fifoQueue_, reinterpret_cast<void**>(buffers), converted);
    if (written < converted)
      platform::Log("Error writing to the queue");
    else
      queued = true;
  }
  // The samples and the array of plane pointers are two allocations, and the samples must go first
  // because their address is stored in the array.
  av_freep(&buffers[0]);
  av_freep(&buffers);
  return queued;
}

// Queues the frame, then writes full blocks until less than one is left or a write fails. The
// answer is false even when packets were written; decodeAndPassPacket, which counts frames, does
// not use it.
bool AVCExternalAudioMediaConversionGroup::passDecodedFrameToWriteQueue(AVFrame* frame,
                                                                        AVFormatContext* outputContext) {
  if (!frame || !encoder_) return false;
  queueFrame(frame);
  while (queueIsFull())
    if (!encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(outputContext)) break;
  return false;
}

// Queues without writing, so the caller has to empty the queue itself. True means that a frame was
// decoded, not that anything was written.
bool AVCExternalAudioMediaConversionGroup::processPacket(const AVPacket* packet, AVFormatContext*) {
  return decodePacket(packet, [&](AVFrame* frame) { queueFrame(frame); }) > 0;
}

// With a frame size of 1024, 1500 queued samples are full; after one block 476 remain and are not.
// A frame size of 0 means the encoder takes any number, so a single sample is enough.
bool AVCExternalAudioMediaConversionGroup::queueIsFull() {
  if (!fifoQueue_ || !encoder_) return false;
  int frameSize = encoder_->frame_size;
  int queued = av_audio_fifo_size(fifoQueue_);
  return frameSize > 0 ? queued >= frameSize : queued > 0;
}

bool AVCExternalAudioMediaConversionGroup::writeEncodedPackets(const AVFrame* frame, AVFormatContext* outputContext) {
  bool ok = true;
  int packets = encodeFrame(frame, [&](AVPacket* packet) {
    // An encoder may leave the duration empty; the sample count of the frame stands in, or zero
    // while draining, where there is no frame.
    int64_t duration = packet->duration > 0 ? packet->duration : (frame ? frame->nb_samples : 0);
    // The encoder's own timestamps are replaced by the running count: after a first packet of 1024
    // samples at 0, the next is stamped 1024.
    packet->pts = packet->dts = static_cast<int64_t>(currentOutputPTS_);
    packet->duration = duration;
    currentOutputPTS_ += static_cast<uint64_t>(duration);
    packet->stream_index = outputStream_->index;
    // Comes after the count is advanced, so currentOutputPTS_ stays in samples while the packet is
    // converted to the stream's units.
    av_packet_rescale_ts(packet, encoder_->time_base, outputStream_->time_base);
    if (av_interleaved_write_frame(outputContext, packet) < 0) ok = false;
    return ok;
  });
  // An encoder that holds frames back (priming) gives no packet yet: not a failure.
  return packets >= 0 && ok;
}

// Takes count samples out of the FIFO, which must hold at least that many, and encodes them as one
// frame.
bool AVCExternalAudioMediaConversionGroup::encodeSamples(AVFormatContext* outputContext, int count) {
  AVFrame* made = nullptr;
  if (!configureOutputFrame(&made, count)) return false;
  const platform::ffmpeg::FramePtr frame(made);
  return av_audio_fifo_read(fifoQueue_, reinterpret_cast<void**>(frame->data), count) >= count &&
         writeEncodedPackets(frame.get(), outputContext);
}

bool AVCExternalAudioMediaConversionGroup::encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(
    AVFormatContext* outputContext) {
  if (!fifoQueue_ || !encoder_ || !outputStream_) return false;
  int count = av_audio_fifo_size(fifoQueue_);
  // One encoder frame at most per call: 2500 queued samples with a size of 1024 give 1024, 1024
  // and then 452. The short block is not held back here, so callers test queueIsFull first.
  if (encoder_->frame_size > 0 && count > encoder_->frame_size) count = encoder_->frame_size;
  if (count <= 0) return false;
  return encodeSamples(outputContext, count);
}

// Works in a fixed order: full blocks, then the short tail, then the drain.
void AVCExternalAudioMediaConversionGroup::flushOutputToContext(AVFormatContext* outputContext) {
  if (!fifoQueue_ || !encoder_ || !outputStream_) return;
  while (queueIsFull())
    if (!encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(outputContext)) break;
  // The tail shorter than one encoder frame is written as a last short frame
  // where the encoder allows one (it would otherwise be lost).
  int rest = av_audio_fifo_size(fifoQueue_);
  const AVCodec* codec = encoder_->codec;
  if (rest > 0 && (codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)))
    encodeSamples(outputContext, rest);
  // Has to be last, because after the null frame the encoder accepts no more samples. It brings
  // out the packets the encoder still holds.
  if (avcodec_is_open(encoder_.get())) writeEncodedPackets(nullptr, outputContext);
}
