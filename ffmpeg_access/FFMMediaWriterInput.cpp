#include "ffmpeg_access/FFMMediaWriterInput.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMDNxHDProfile.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMMediaURLWriter.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"
#include "platform/media/format_description.h"
#include "platform/media/sample_buffer.h"

namespace {

bool IsSet(int64_t value) { return value != kAVMUnsetEssenceValue; }

AVPixelFormat FirstDeclaredPixelFormat(const AVCodec* encoder, AVPixelFormat fallback) {
  const std::vector<AVPixelFormat> formats = FFMBase::validPixelFormatsForCodec(encoder);
  return formats.empty() ? fallback : formats.front();
}

platform::PixelBufferRef PixelBufferOf(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  const platform::SampleBufferRef sample = foundation ? foundation->sampleBuffer() : nullptr;
  return sample ? sample->imageBuffer() : nullptr;
}

// The sound of a buffer as FFmpeg sees it: an FFmpeg frame's own planes, or
// the bytes of a platform sample buffer (interleaved, or one block per
// channel for a non-interleaved description). Platform linear PCM that
// FFmpeg has no sample format for (3-byte words, big-endian words, 24 bits in
// 4-byte words, signed 8-bit words) is rewritten into `owned` as 32-bit,
// 16-bit or unsigned 8-bit native words.
struct SourceSound {
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int channels = 0;
  int sampleRate = 0;
  int samples = 0;
  std::vector<const uint8_t*> planes;
  std::shared_ptr<std::vector<uint8_t>> owned;  // shared, so that copies keep the planes valid
};

// How the words of platform linear PCM become FFmpeg samples.
struct PCMWords {
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;  // interleaved form
  size_t bytes = 0;                            // bytes of one stored word
  bool rewrite = false;                        // words must be rewritten
};

PCMWords WordsOfLinearPCM(const platform::AudioStreamBasicDescription& asbd, int channels) {
  PCMWords words;
  if (asbd.mFormatID != platform::kAudioFormatLinearPCM || channels <= 0) return words;
  const bool planar = (asbd.mFormatFlags & platform::kAudioFormatFlagIsNonInterleaved) != 0;
  const uint32_t frameBytes = asbd.mBytesPerFrame;
  words.bytes = planar ? frameBytes : (frameBytes % uint32_t(channels) == 0 ? frameBytes / uint32_t(channels) : 0);
  if (words.bytes == 0 && asbd.mBitsPerChannel % 8 == 0) words.bytes = asbd.mBitsPerChannel / 8;
  const bool floating = (asbd.mFormatFlags & platform::kAudioFormatFlagIsFloat) != 0;
  const bool bigEndian = (asbd.mFormatFlags & platform::kAudioFormatFlagIsBigEndian) != 0;
  const bool isSigned = (asbd.mFormatFlags & platform::kAudioFormatFlagIsSignedInteger) != 0;
  const uint32_t bits = asbd.mBitsPerChannel ? asbd.mBitsPerChannel : uint32_t(words.bytes * 8);
  if (floating) {
    if (words.bytes == 4 && bits == 32) words.format = AV_SAMPLE_FMT_FLT;
    if (words.bytes == 8 && bits == 64) words.format = AV_SAMPLE_FMT_DBL;
    words.rewrite = bigEndian;
    return words;
  }
  switch (words.bytes) {
    case 1:
      words.format = AV_SAMPLE_FMT_U8;
      words.rewrite = isSigned;
      break;
    case 2:
      words.format = AV_SAMPLE_FMT_S16;
      words.rewrite = bigEndian;
      break;
    case 3:
      words.format = AV_SAMPLE_FMT_S32;
      words.rewrite = true;
      break;
    case 4:
      if (bits < 8 || bits > 32) break;
      words.format = AV_SAMPLE_FMT_S32;
      // Fewer bits than the word holds sit in its low bits unless the
      // description says they are aligned high.
      words.rewrite = bigEndian || (bits < 32 && !(asbd.mFormatFlags & platform::kAudioFormatFlagIsAlignedHigh));
      break;
    default:
      break;
  }
  return words;
}

// One stored word as a native sample of the words' FFmpeg format.
void RewriteWord(const uint8_t* in, uint8_t* out, const PCMWords& words,
                 const platform::AudioStreamBasicDescription& asbd) {
  const bool bigEndian = (asbd.mFormatFlags & platform::kAudioFormatFlagIsBigEndian) != 0;
  uint64_t value = 0;
  for (size_t i = 0; i < words.bytes; ++i) {
    const size_t at = bigEndian ? i : words.bytes - 1 - i;
    value = (value << 8) | in[at];
  }
  if (words.format == AV_SAMPLE_FMT_U8) {
    out[0] = uint8_t(value ^ 0x80);
    return;
  }
  const size_t outBytes = size_t(av_get_bytes_per_sample(words.format));
  if (words.format == AV_SAMPLE_FMT_S32 && !(asbd.mFormatFlags & platform::kAudioFormatFlagIsFloat)) {
    // Integer samples move to the top of the 32-bit word.
    const uint32_t bits = asbd.mBitsPerChannel ? asbd.mBitsPerChannel : uint32_t(words.bytes * 8);
    const bool alignedHigh = (asbd.mFormatFlags & platform::kAudioFormatFlagIsAlignedHigh) != 0;
    const uint32_t shift = words.bytes == 4 ? (alignedHigh ? 0 : 32 - bits) : uint32_t(32 - 8 * words.bytes);
    value = (value << shift) & 0xFFFFFFFFu;
  }
  for (size_t i = 0; i < outBytes; ++i) out[i] = uint8_t(value >> (8 * i));  // native little-endian
}

std::optional<SourceSound> SoundOf(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  SourceSound sound;
  if (auto ff = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer)) {
    const AVFrame* frame = ff->bufferFrame();
    if (!frame || frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0) return std::nullopt;
    sound.format = AVSampleFormat(frame->format);
    sound.channels = frame->ch_layout.nb_channels;
    sound.sampleRate = frame->sample_rate;
    sound.samples = frame->nb_samples;
    const int planes = av_sample_fmt_is_planar(sound.format) ? sound.channels : 1;
    for (int i = 0; i < planes; ++i) sound.planes.push_back(frame->extended_data[i]);
    return sound;
  }
  auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  const platform::SampleBufferRef sample = foundation ? foundation->sampleBuffer() : nullptr;
  const platform::FormatDescriptionRef& description = sample ? sample->formatDescription() : nullptr;
  const platform::AudioStreamBasicDescription* asbd = description ? description->streamBasicDescription() : nullptr;
  if (!asbd) return std::nullopt;
  // The samples' own count, else the one standard layout tags carry in
  // their low 16 bits (the readers label three and seven channels mono).
  const platform::AudioChannelLayout* layout = description->channelLayout();
  sound.channels = asbd->mChannelsPerFrame > 0 ? int(asbd->mChannelsPerFrame)
                   : layout                    ? int(layout->mChannelLayoutTag & 0xFFFF)
                                               : 0;
  sound.sampleRate = int(asbd->mSampleRate);
  sound.samples = int(std::min<int64_t>(sample->numSamples(), INT32_MAX));
  if (sound.channels <= 0 || sound.channels > 64 || sound.samples <= 0) return std::nullopt;
  const PCMWords words = WordsOfLinearPCM(*asbd, sound.channels);
  if (words.format == AV_SAMPLE_FMT_NONE || words.bytes == 0) return std::nullopt;
  const bool planar = (asbd->mFormatFlags & platform::kAudioFormatFlagIsNonInterleaved) != 0;
  sound.format = planar ? av_get_planar_sample_fmt(words.format) : words.format;
  const size_t count = size_t(sound.samples) * size_t(sound.channels);
  const platform::Data& bytes = sample->dataBuffer();
  // The bytes must hold every sample of every channel.
  if (bytes.size() < count * words.bytes) return std::nullopt;
  const uint8_t* base = bytes.data();
  size_t wordBytes = words.bytes;
  if (words.rewrite) {
    wordBytes = size_t(av_get_bytes_per_sample(words.format));
    sound.owned = std::make_shared<std::vector<uint8_t>>(count * wordBytes);
    for (size_t i = 0; i < count; ++i)
      RewriteWord(base + i * words.bytes, sound.owned->data() + i * wordBytes, words, *asbd);
    base = sound.owned->data();
  }
  if (planar)
    for (int c = 0; c < sound.channels; ++c)
      sound.planes.push_back(base + size_t(c) * size_t(sound.samples) * wordBytes);
  else
    sound.planes.push_back(base);
  return sound;
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoder base

bool FFMInternalMediaEncoder::openCodec(const AVCodec* encoder, bool globalHeader) {
  if (!codecContext_ || !encoder) return false;
  if (globalHeader) codecContext_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return avcodec_open2(codecContext_.get(), encoder, nullptr) >= 0;
}

bool FFMInternalMediaEncoder::receivePackets(AVStream* stream) {
  bool any = false;
  for (;;) {
    platform::ffmpeg::PacketPtr packet(av_packet_alloc());
    if (!packet) break;
    if (avcodec_receive_packet(codecContext_.get(), packet.get()) < 0) break;
    packet->stream_index = stream ? stream->index : 0;
    pendingPackets_.push_back(std::move(packet));
    any = true;
  }
  return any;
}

int64_t FFMInternalMediaEncoder::writePendingPackets(FFMMediaURLWriter* writer, AVStream* stream) {
  int64_t written = 0;
  while (!pendingPackets_.empty()) {
    platform::ffmpeg::PacketPtr packet = std::move(pendingPackets_.front());
    pendingPackets_.pop_front();
    if (!writer || !stream || !codecContext_) continue;
    // The muxer may have chosen its own time base when the header was written.
    av_packet_rescale_ts(packet.get(), codecContext_->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (writer->writePacketToOutput(packet.get())) {
      ++written;
      mediaFrameWasWritten();
    } else {
      const bool video = codecContext_->codec_type == AVMEDIA_TYPE_VIDEO;
      if (video) platform::Log("Write video frame error");
      // A lost packet of either kind leaves the file short of its source.
      writer->noteWriteFailure(video ? "A video packet could not be written" : "A sound packet could not be written");
    }
  }
  return written;
}

// ---------------------------------------------------------------------------
// Video

bool FFMInternalVideoMediaEncoder::configureOutputStream(AVStream* stream, const AVCodec* encoder,
                                                         const platform::Dictionary& settings) {
  if (!encoder || encoder->type != AVMEDIA_TYPE_VIDEO) return false;
  return configureVideoOutputStream(stream, encoder, settings);
}

bool FFMInternalVideoMediaEncoder::configureVideoOutputStream(AVStream* stream, const AVCodec* encoder,
                                                              const platform::Dictionary& settings) {
  auto output = settings.objectForKeyAs<FFMVideoMediaEssence>(kAVMOutputEssenceKey);
  if (!output) return false;
  auto input = settings.objectForKeyAs<AVMMediaEssence>(kAVMInputEssenceKey);
  auto inputVideo = std::dynamic_pointer_cast<AVMVideoMediaEssence>(input);
  if (inputVideo && AVMFrameRate::frameDimensionsAreValid(inputVideo->dimensions())) {
    if (!AVMFramesPerSecondsIsValid(output->frameRate())) {
      output->setFrameRate(inputVideo->frameRate());
      const AVRational rate = output->ffFrameRate();
      output->setTimeBase(platform::MediaTimeMake(rate.den, rate.num));
    }
    if (!AVMFrameRate::frameDimensionsAreValid(output->dimensions())) output->setDimensions(inputVideo->dimensions());
    // DNxHD is written at a profile's raster, rate and bit rate: the rate
    // may have come from the input only now.
    if (encoder->id == AV_CODEC_ID_DNXHD) FFMApplyDNxHDProfile(*output);
    if (auto ffInput = std::dynamic_pointer_cast<FFMVideoMediaEssence>(input)) {
      if (ffInput->ffPixelFormat() == AV_PIX_FMT_NONE) return false;
      if (output->ffPixelFormat() == AV_PIX_FMT_NONE)
        output->setFFPixelFormat(FFMBase::pixelFormat(ffInput->ffPixelFormat(), encoder)
                                     ? ffInput->ffPixelFormat()
                                     : FirstDeclaredPixelFormat(encoder, AV_PIX_FMT_NONE));
      if (FFMVideoMediaFrameTransformer::transformationNeededWhenGoingFromDimensions(ffInput->dimensions(),
                                                                                     output->dimensions()) ||
          ffInput->ffPixelFormat() != output->ffPixelFormat())
        videoTransformer_ = FFMVideoMediaFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
            ffInput->dimensions(), output->dimensions(), ffInput->ffPixelFormat(), output->ffPixelFormat());
    } else if (auto foundation = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(input)) {
      if (output->ffPixelFormat() == AV_PIX_FMT_NONE)
        output->setFFPixelFormat(FirstDeclaredPixelFormat(encoder, AV_PIX_FMT_NONE));
      videoTransformer_ = FFMVideoMediaFrameFromAVFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
          foundation->dimensions(), output->dimensions(), uint32_t(uint64_t(foundation->pixelFormat()) & 0xFFFFFFFFu),
          output->ffPixelFormat());
      if (!videoTransformer_) return false;
    }
  }
  if (!FFMBase::pixelFormat(output->ffPixelFormat(), encoder))
    output->setFFPixelFormat(FirstDeclaredPixelFormat(encoder, output->ffPixelFormat()));

  const AVRational rate = output->ffFrameRate();
  const platform::Size size = output->dimensions();
  // An encoder cannot open without a size, a picture layout or a rate.
  if (rate.num <= 0 || rate.den <= 0 || size.width < 1 || size.height < 1 || output->ffPixelFormat() == AV_PIX_FMT_NONE)
    return false;
  codecContext_.reset(avcodec_alloc_context3(encoder));
  if (!codecContext_) return false;
  AVCodecContext* context = codecContext_.get();
  // The pictures are scaled to a size the encoder takes.
  const auto [width, height] =
      platform::ffmpeg::SizeTheEncoderTakes(encoder, output->ffPixelFormat(), int(size.width), int(size.height));
  if (width != int(size.width) || height != int(size.height)) output->setDimensions({double(width), double(height)});
  context->width = width;
  context->height = height;
  context->pix_fmt = output->ffPixelFormat();
  context->framerate = rate;
  context->time_base = AVRational{rate.den, rate.num};
  if (IsSet(output->qMin())) context->qmin = int(output->qMin());
  // The linked encoders refuse a largest quantiser below 2 (stored DNxHD
  // essences carry 0): FFmpeg's default stays then.
  if (IsSet(output->qMax()) && output->qMax() >= 2) context->qmax = int(output->qMax());
  if (context->qmin > context->qmax) context->qmin = context->qmax;
  if (IsSet(output->gopSize())) context->gop_size = int(output->gopSize());
  if (IsSet(output->maxBFrames())) context->max_b_frames = int(output->maxBFrames());
  // The essence's bit rate reaches the encoder (FFmpeg's default otherwise).
  if (output->bitRate() > 0 && IsSet(output->bitRate())) context->bit_rate = output->bitRate();
  // The range the preset asks for: the pictures are scaled into it and the
  // stream says so.
  if (const platform::Value* full = settings.find(kAVMEncoderFullRangeVideoKey); full && full->isNumber()) {
    context->color_range = full->boolValue() ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (videoTransformer_) videoTransformer_->setOutputColorRange(context->color_range);
  }
  // The colour description the pictures' samples are in, where the
  // settings state it (the platform's names).
  context->color_primaries =
      platform::media_detail::ColorPrimariesFromName(settings.stringForKey(kAVMEncoderColorPrimariesKey));
  context->color_trc =
      platform::media_detail::TransferFunctionFromName(settings.stringForKey(kAVMEncoderTransferFunctionKey));
  context->colorspace = platform::media_detail::YCbCrMatrixFromName(settings.stringForKey(kAVMEncoderYCbCrMatrixKey));
  // Woven fields kept as they are: the stream says so, and the encoder
  // codes them as fields where it has such a mode.
  fieldDetail_ = settings.stringForKey(kAVMEncoderFieldDetailKey);
  platform::media_detail::SetUpEncoderForFields(*context, fieldDetail_);
  // Motion JPEG of studio-range pictures: written as they are, flagged
  // with their range, rather than refused.
  if (encoder->id == AV_CODEC_ID_MJPEG) context->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  if (stream) {
    stream->r_frame_rate = rate;
    stream->avg_frame_rate = rate;
    stream->time_base = context->time_base;
    stream->start_time = 0;
  }
  return true;
}

void FFMInternalVideoMediaEncoder::updateEncoderForMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer,
                                                               AVStream*) {
  const AVCodecContext* context = codecContext_.get();
  if (!context || !buffer) return;
  if (auto ff = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer)) {
    const AVFrame* frame = ff->bufferFrame();
    if (!frame) return;
    // Pictures in another range than the one written are converted into it:
    // a range flag over samples of the other range shows other colours.
    const auto rangeOf = [](AVColorRange range) { return range == AVCOL_RANGE_JPEG ? range : AVCOL_RANGE_MPEG; };
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(context->pix_fmt);
    const bool rangeDiffers = layout && !(layout->flags & AV_PIX_FMT_FLAG_RGB) &&
                              rangeOf(frame->color_range) != rangeOf(context->color_range);
    if (frame->width != context->width || frame->height != context->height || frame->format != context->pix_fmt ||
        rangeDiffers) {
      videoTransformer_ = FFMVideoMediaFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
          platform::Size{double(frame->width), double(frame->height)},
          platform::Size{double(context->width), double(context->height)}, AVPixelFormat(frame->format),
          context->pix_fmt);
      if (videoTransformer_) videoTransformer_->setColorRanges(frame->color_range, context->color_range);
    } else {
      // The pictures already fit the encoder.
      videoTransformer_ = nullptr;
    }
    platform::Log("ff source buffer");
    return;
  }
  if (const platform::PixelBufferRef pixels = PixelBufferOf(buffer)) {
    videoTransformer_ = FFMVideoMediaFrameFromAVFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
        platform::Size{double(pixels->width()), double(pixels->height())},
        platform::Size{double(context->width), double(context->height)}, pixels->pixelFormatType(), context->pix_fmt);
    if (videoTransformer_) videoTransformer_->setOutputColorRange(context->color_range);
    platform::Log("foundation source buffer");
    if (!videoTransformer_)
      platform::Log("Pictures of pixel format 0x%08x cannot be brought to the encoder's %s", pixels->pixelFormatType(),
                    av_get_pix_fmt_name(context->pix_fmt));
  }
}

bool FFMInternalVideoMediaEncoder::encodeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, AVStream* stream) {
  AVCodecContext* context = codecContext_.get();
  if (!context || !buffer) return false;
  auto ff = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer);
  platform::ffmpeg::FramePtr picture;
  if (videoTransformer_) {
    bool transformed = false;
    auto fromPlatform = std::dynamic_pointer_cast<FFMVideoMediaFrameFromAVFrameTransformer>(videoTransformer_);
    if (!ff && fromPlatform)
      transformed = fromPlatform->transformDataHeldInFoundationMediaBuffer(buffer, videoTransformer_->resizeFrame());
    else if (ff && ff->bufferFrame())
      transformed = videoTransformer_->transformDataHeldInFrame(ff->bufferFrame(), videoTransformer_->resizeFrame());
    if (!transformed) return false;
    picture.reset(av_frame_clone(videoTransformer_->resizeFrame()));
  } else if (ff && ff->bufferFrame()) {
    picture.reset(av_frame_clone(ff->bufferFrame()));
  }
  if (!picture) return false;
  if (picture->width != context->width || picture->height != context->height || picture->format != context->pix_fmt)
    return false;
  // The picture's own time in frames of the stream's rate; the frame count
  // where it has none or where it would not advance.
  int64_t pts = int64_t(framesEncoded_);
  const platform::MediaTime time = buffer->pts();
  if (platform::MediaTimeIsValid(time) && time.timescale > 0)
    pts = av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, context->time_base,
                           AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  if (pts <= lastPts_) pts = lastPts_ + 1;
  lastPts_ = pts;
  picture->pts = pts;
  picture->pict_type = AV_PICTURE_TYPE_NONE;
  // Encoders that write the colour description per picture (ProRes) read
  // it from the frame: the stream's where it states one.
  if (context->color_primaries != AVCOL_PRI_UNSPECIFIED) picture->color_primaries = context->color_primaries;
  if (context->color_trc != AVCOL_TRC_UNSPECIFIED) picture->color_trc = context->color_trc;
  if (context->colorspace != AVCOL_SPC_UNSPECIFIED) picture->colorspace = context->colorspace;
  platform::media_detail::MarkFrameFields(*picture, fieldDetail_);
  if (avcodec_send_frame(context, picture.get()) < 0) return false;
  ++framesEncoded_;
  if (receivePackets(stream)) {
    framesSinceLastEncode_ = 0;
    return true;
  }
  ++framesSinceLastEncode_;
  return true;
}

void FFMInternalVideoMediaEncoder::flushOutputToContext(FFMMediaURLWriter* writer, AVStream* stream) {
  writePendingPackets(writer, stream);
}

void FFMInternalVideoMediaEncoder::drainOutputToContext(FFMMediaURLWriter* writer, AVStream* stream) {
  if (!codecContext_) return;
  // The pictures held back for look-ahead.
  if (avcodec_send_frame(codecContext_.get(), nullptr) >= 0) receivePackets(stream);
  writePendingPackets(writer, stream);
}

// ---------------------------------------------------------------------------
// Audio

FFMInternalAudioMediaEncoder::~FFMInternalAudioMediaEncoder() {
  if (fifoQueue_) av_audio_fifo_free(fifoQueue_);
}

bool FFMInternalAudioMediaEncoder::configureOutputStream(AVStream* stream, const AVCodec* encoder,
                                                         const platform::Dictionary& settings) {
  if (!encoder || encoder->type != AVMEDIA_TYPE_AUDIO) return false;
  auto output = settings.objectForKeyAs<FFMAudioMediaEssence>(kAVMOutputEssenceKey);
  if (!output) return false;
  if (!IsSet(output->channels()) || output->channels() <= 0 || output->channels() > 64 ||
      !IsSet(output->sampleRate()) || output->sampleRate() <= 0 || output->ffSampleFormat() == AV_SAMPLE_FMT_NONE)
    return false;
  codecContext_.reset(avcodec_alloc_context3(encoder));
  if (!codecContext_) return false;
  AVCodecContext* context = codecContext_.get();
  const int channels = int(output->channels());
  const int64_t layout = IsSet(output->channelLayout()) ? output->channelLayout() : 0;
  if (layout > 0 && av_popcount64(uint64_t(layout)) == channels)
    av_channel_layout_from_mask(&context->ch_layout, uint64_t(layout));
  else
    context->ch_layout = platform::media_detail::WrittenChannelLayout(channels);
  context->sample_rate = int(output->sampleRate());
  context->sample_fmt = output->ffSampleFormat();
  if (IsSet(output->bitRate()) && output->bitRate() > 0) context->bit_rate = output->bitRate();
  context->time_base = AVRational{1, context->sample_rate};
  if (stream) stream->time_base = context->time_base;
  return buildEncoderMechanismsForOutputStream(stream, settings);
}

bool FFMInternalAudioMediaEncoder::buildEncoderMechanismsForOutputStream(AVStream* stream,
                                                                         const platform::Dictionary& options) {
  return buildAudioResamplerForStream(stream, options) && buildFIFOQueueForStream(stream);
}

bool FFMInternalAudioMediaEncoder::buildAudioResamplerForStream(AVStream*, const platform::Dictionary&) {
  return codecContext_ != nullptr;
}

bool FFMInternalAudioMediaEncoder::buildFIFOQueueForStream(AVStream*) {
  if (!codecContext_) return false;
  if (fifoQueue_) av_audio_fifo_free(fifoQueue_);
  fifoQueue_ = av_audio_fifo_alloc(codecContext_->sample_fmt, codecContext_->ch_layout.nb_channels, 1);
  return fifoQueue_ != nullptr;
}

void FFMInternalAudioMediaEncoder::updateEncoderForMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer,
                                                               AVStream*) {
  const std::optional<SourceSound> sound = SoundOf(buffer);
  if (sound) setUpResampler(sound->channels, sound->format, sound->sampleRate);
}

void FFMInternalAudioMediaEncoder::setUpResampler(int channels, AVSampleFormat format, int sampleRate) {
  AVCodecContext* context = codecContext_.get();
  if (!context || channels <= 0 || sampleRate <= 0) return;
  AVChannelLayout inputLayout{};
  // As many channels as the encoder's are its channels in order (the
  // default layout of three is 2.1, which would remix a 3.0 track).
  if (channels == context->ch_layout.nb_channels) {
    if (av_channel_layout_copy(&inputLayout, &context->ch_layout) < 0) return;
  } else {
    av_channel_layout_default(&inputLayout, channels);
  }
  SwrContext* raw = nullptr;
  // Sample format, layout and rate are all converted: a source at another
  // rate than the encoder's is resampled.
  const int made = swr_alloc_set_opts2(&raw, &context->ch_layout, context->sample_fmt, context->sample_rate,
                                       &inputLayout, format, sampleRate, 0, nullptr);
  platform::ffmpeg::SwrContextPtr resampler(raw);
  av_channel_layout_uninit(&inputLayout);
  if (made < 0 || !resampler || swr_init(resampler.get()) < 0) return;
  audioResampler_ = std::move(resampler);
  resamplerChannels_ = channels;
  resamplerFormat_ = format;
  resamplerRate_ = sampleRate;
}

void FFMInternalAudioMediaEncoder::queueResamplerRest() {
  if (!audioResampler_ || !fifoQueue_ || !codecContext_) return;
  const int held = swr_get_out_samples(audioResampler_.get(), 0);
  uint8_t** converted = nullptr;
  if (held <= 0 || av_samples_alloc_array_and_samples(&converted, nullptr, codecContext_->ch_layout.nb_channels, held,
                                                      codecContext_->sample_fmt, 0) < 0)
    return;
  const int samples = swr_convert(audioResampler_.get(), converted, held, nullptr, 0);
  if (samples > 0 && av_audio_fifo_realloc(fifoQueue_, av_audio_fifo_size(fifoQueue_) + samples) >= 0 &&
      av_audio_fifo_write(fifoQueue_, reinterpret_cast<void**>(converted), samples) == samples)
    queuedEnd_ += samples;
  av_freep(&converted[0]);
  av_freep(&converted);
}

bool FFMInternalAudioMediaEncoder::encodeMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, AVStream*) {
  const AVCodecContext* context = codecContext_.get();
  if (!context || !fifoQueue_) return false;
  // Where the buffer is placed, in samples; -1 when it says nothing.
  int64_t placed = -1;
  const platform::MediaTime start = buffer ? buffer->pts() : platform::kMediaTimeInvalid;
  if (platform::MediaTimeIsNumeric(start) && start.timescale > 0 && context->sample_rate > 0)
    placed = av_rescale_q_rnd(start.value, AVRational{1, start.timescale}, AVRational{1, context->sample_rate},
                              AV_ROUND_NEAR_INF);
  if (currentOutputPTS_ == uint64_t(INT64_MAX)) {
    // The sound starts where its first buffer is placed (the pictures are
    // written at their own times), then runs on by its sample count.
    currentOutputPTS_ = 0;
    if (placed > 0 && !soundStartsWithTheFile_) currentOutputPTS_ = uint64_t(placed);
    queuedEnd_ = int64_t(currentOutputPTS_);
    // Sound placed before the file's start, where the file starts its sound
    // with it, loses what lies before the start.
    if (placed < 0 && soundStartsWithTheFile_) queuedEnd_ = placed;
  }
  const std::optional<SourceSound> sound = SoundOf(buffer);
  if (!sound) return false;
  // A buffer placed later than the sound so far reaches (the next clip of a
  // list after a clip whose sound ended before its pictures) keeps its
  // place: the gap is filled with silence. Gaps within one audio frame are
  // the resampler's rounding.
  const int64_t tolerance = std::max<int64_t>(context->frame_size, context->sample_rate / 50);
  if (placed > queuedEnd_ + tolerance && !queueSilence(placed - queuedEnd_)) return false;
  // Sound laid out otherwise than the buffers before it (the next piece of
  // a track: another clip, or the silence that fills a track out) gets a
  // resampler of its own, after what the last one holds.
  if (audioResampler_ && (sound->channels != resamplerChannels_ || sound->format != resamplerFormat_ ||
                          sound->sampleRate != resamplerRate_)) {
    queueResamplerRest();
    audioResampler_.reset();
    setUpResampler(sound->channels, sound->format, sound->sampleRate);
  }
  if (!audioResampler_) {
    platform::Log("alloc fail");
    return false;
  }
  // Room for the samples at the encoder's rate, plus what the resampler holds.
  const int capacity = swr_get_out_samples(audioResampler_.get(), sound->samples);
  if (capacity <= 0) return false;
  uint8_t** converted = nullptr;
  if (av_samples_alloc_array_and_samples(&converted, nullptr, context->ch_layout.nb_channels, capacity,
                                         context->sample_fmt, 0) < 0) {
    platform::Log("alloc fail");
    return false;
  }
  bool result = false;
  std::vector<const uint8_t*> planes = sound->planes;
  const int samples = swr_convert(audioResampler_.get(), converted, capacity, planes.data(), sound->samples);
  // The samples that lie before the file's start are left out.
  const int before = queuedEnd_ < 0 ? int(std::min<int64_t>(-queuedEnd_, std::max(samples, 0))) : 0;
  if (samples < 0) {
    platform::Log("failed conversion");
  } else if (before == samples) {
    queuedEnd_ += samples;
    result = true;
  } else if (av_audio_fifo_realloc(fifoQueue_, av_audio_fifo_size(fifoQueue_) + samples - before) >= 0) {
    std::vector<void*> kept;
    const int planeCount = av_sample_fmt_is_planar(context->sample_fmt) ? context->ch_layout.nb_channels : 1;
    const int offset = before * av_get_bytes_per_sample(context->sample_fmt) *
                       (av_sample_fmt_is_planar(context->sample_fmt) ? 1 : context->ch_layout.nb_channels);
    for (int i = 0; i < planeCount; ++i) kept.push_back(converted[i] + offset);
    if (av_audio_fifo_write(fifoQueue_, kept.data(), samples - before) < samples - before) {
      platform::Log("Error writing to the queue");
    } else {
      queuedEnd_ += samples;
      result = true;
    }
  }
  av_freep(&converted[0]);
  av_freep(&converted);
  return result;
}

bool FFMInternalAudioMediaEncoder::queueSilence(int64_t count) {
  const AVCodecContext* context = codecContext_.get();
  if (!context || !fifoQueue_ || count <= 0) return true;
  if (queuedEnd_ < 0) {
    // Silence before the file's start is left out with the sound there.
    const int64_t before = std::min(count, -queuedEnd_);
    queuedEnd_ += before;
    count -= before;
    if (count == 0) return true;
  }
  // At most ten minutes at once: a placement that far off is no gap to fill.
  if (count > int64_t(context->sample_rate) * 600) return false;
  uint8_t** silence = nullptr;
  if (av_samples_alloc_array_and_samples(&silence, nullptr, context->ch_layout.nb_channels, int(count),
                                         context->sample_fmt, 0) < 0) {
    platform::Log("alloc fail");
    return false;
  }
  av_samples_set_silence(silence, 0, int(count), context->ch_layout.nb_channels, context->sample_fmt);
  bool result = false;
  if (av_audio_fifo_realloc(fifoQueue_, av_audio_fifo_size(fifoQueue_) + int(count)) >= 0 &&
      av_audio_fifo_write(fifoQueue_, reinterpret_cast<void**>(silence), int(count)) == int(count)) {
    queuedEnd_ += count;
    result = true;
  }
  av_freep(&silence[0]);
  av_freep(&silence);
  return result;
}

bool FFMInternalAudioMediaEncoder::queueIsFullForStream(AVStream*) {
  if (!codecContext_ || !fifoQueue_) return false;
  const int frameSize = codecContext_->frame_size;
  const int held = av_audio_fifo_size(fifoQueue_);
  if (frameSize <= 0) return held > 0;
  return held >= frameSize || (padLastFrame_ && held > 0);
}

bool FFMInternalAudioMediaEncoder::configureAllocatedOutputFrame(AVFrame* frame, int frameSize, AVStream*) {
  const AVCodecContext* context = codecContext_.get();
  if (!frame || !context || frameSize <= 0) return false;
  frame->nb_samples = frameSize;
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0) return false;
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  return av_frame_get_buffer(frame, 0) >= 0;
}

bool FFMInternalAudioMediaEncoder::encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(
    FFMMediaURLWriter* writer, AVStream* stream) {
  AVCodecContext* context = codecContext_.get();
  if (!context || !fifoQueue_) return false;
  const int held = av_audio_fifo_size(fifoQueue_);
  if (held <= 0) return false;
  const int frameSize = context->frame_size;
  const bool variable = (context->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
  int taken = frameSize > 0 && frameSize < held ? frameSize : held;
  // A fixed-size encoder gets its last, partial frame padded with silence
  // (unless it accepts a short last frame).
  int frameSamples = taken;
  if (frameSize > 0 && taken < frameSize && !variable &&
      !(context->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
    frameSamples = frameSize;
  platform::ffmpeg::FramePtr frame(av_frame_alloc());
  if (!frame || !configureAllocatedOutputFrame(frame.get(), frameSamples, stream)) return false;
  if (frameSamples > taken)
    av_samples_set_silence(frame->extended_data, 0, frameSamples, context->ch_layout.nb_channels, context->sample_fmt);
  if (av_audio_fifo_read(fifoQueue_, reinterpret_cast<void**>(frame->extended_data), taken) < taken) return false;
  if (frameSamples > taken && !(context->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) && !variable)
    frame->nb_samples = frameSamples;
  frame->pts = int64_t(currentOutputPTS_);
  currentOutputPTS_ += uint64_t(frame->nb_samples);
  if (avcodec_send_frame(context, frame.get()) < 0) return false;
  receivePackets(stream);
  return writePendingPackets(writer, stream) > 0;
}

void FFMInternalAudioMediaEncoder::flushOutputToContext(FFMMediaURLWriter* writer, AVStream* stream) {
  while (queueIsFullForStream(stream)) {
    const int before = fifoQueue_ ? av_audio_fifo_size(fifoQueue_) : 0;
    encodeAndWriteQueueContentsToFileAssociatedWithFormatContext(writer, stream);
    if (!fifoQueue_ || av_audio_fifo_size(fifoQueue_) == before) break;
  }
}

void FFMInternalAudioMediaEncoder::drainOutputToContext(FFMMediaURLWriter* writer, AVStream* stream) {
  if (!codecContext_) return;
  // The samples the resampler still holds.
  queueResamplerRest();
  padLastFrame_ = true;
  flushOutputToContext(writer, stream);
  padLastFrame_ = false;
  if (avcodec_send_frame(codecContext_.get(), nullptr) >= 0) receivePackets(stream);
  writePendingPackets(writer, stream);
}

// ---------------------------------------------------------------------------
// Writer input

FFMMediaWriterInput::~FFMMediaWriterInput() {
  // The encoder goes while the writer's context may still hold the stream;
  // the stream itself belongs to that context.
  if (mediaEncoder_) mediaEncoder_->closeCodec();
}

int64_t FFMMediaWriterInput::ffMediaType() const {
  const std::string type = mediaType();
  if (type == platform::kAVMediaTypeVideo) return AVMEDIA_TYPE_VIDEO;
  if (type == platform::kAVMediaTypeAudio) return AVMEDIA_TYPE_AUDIO;
  return -1;
}

void FFMMediaWriterInput::consumeMediaBuffer(const AVMMediaBufferRef& buffer,
                                             platform::DispatchOnce& bufferConfigurationToken) {
  if (!mediaEncoder_) return;
  bufferConfigurationToken.run([&] {
    if (buffer) mediaEncoder_->updateEncoderForMediaBuffer(buffer, writerStream_);
  });
  if (!buffer || isFinished()) return;
  auto writer = mediaWriter();
  if (mediaEncoder_->encodeMediaBuffer(buffer, writerStream_)) {
    mediaEncoder_->flushOutputToContext(writer.get(), writerStream_);
  } else {
    // The next buffer is still tried, but the first loss is the writer's
    // error: the file is then not reported as written in full.
    platform::Log("Failed to encode");
    const std::string message =
        ffMediaType() == AVMEDIA_TYPE_VIDEO ? "A picture could not be encoded" : "A sound buffer could not be encoded";
    if (writer) writer->noteWriteFailure(message);
  }
}

void FFMMediaWriterInput::consumeMediaBuffer(const AVMMediaBufferRef& buffer) {
  consumeMediaBuffer(buffer, initializationToken);
}

void FFMMediaWriterInput::consumeMediaBufferWithNewEssence(const AVMMediaBufferRef& buffer,
                                                           const std::shared_ptr<AVMMediaEssence>& essence) {
  if (essence && mediaEncoder_) {
    auto writer = mediaWriter();
    mediaEncoder_->flushOutputToContext(writer.get(), writerStream_);
    if (mediaEncoder_->buildEncoderMechanismsForOutputStream(writerStream_, {{kAVMInputEssenceKey, essence}}))
      platform::Log("encoder was rebuilt");
  }
  consumeMediaBuffer(buffer);
}

void FFMMediaWriterInput::asynchronuslyPullAndWriteAllMediaBuffersFromBlock(AVMMediaBufferPullBlock pull,
                                                                            AVMCompletionBlock completion) {
  auto self = std::static_pointer_cast<FFMMediaWriterInput>(shared_from_this());
  pullQueue_->async([self, pull = std::move(pull), completion = std::move(completion)] {
    if (pull)
      while (AVMMediaBufferRef buffer = pull()) self->consumeMediaBuffer(buffer);
    if (completion) completion();
  });
}
