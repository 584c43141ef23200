/*
 * Describes FFmpeg audio and video as sets of attributes that can be copied, compared, archived
 * and completed from one another. Essences are built from a stream's codec parameters or from the
 * frame in a media buffer, and a video essence can also fill the gaps in AVFoundation output
 * settings. The audio and video classes handle their own fields and chain to FFMMediaEssence,
 * which handles the codec id, and from there to AVMMediaEssence. The fields are guarded by one
 * lock per access, so an operation over several attributes is not atomic: a concurrent setter can
 * change one between two reads.
 */
#include "ffmpeg_access/FFMMediaEssence.h"

#include <cstdint>
#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaBuffer.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "ffmpeg_access/FFMPlatformPixelIntake.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"
#include "platform/media/media_settings.h"

namespace {

// Each constructed essence asks for registration; the flag lets the first request do the work and
// makes concurrent ones wait for it.
std::once_flag gRegistered;

// The name lists run from the nearest base class to the root, matching the inheritance of each
// class. A new essence class must be added here to be registered along with these.
void RegisterClasses() {
  AVMMediaEssence::registerArchivableClasses();
  platform::RegisterArchivableClass<FFMMediaEssence>("FFMMediaEssence", {"AVMMediaEssence", "NSObject"});
  platform::RegisterArchivableClass<FFMVideoMediaEssence>("FFMVideoMediaEssence",
                                                          {"FFMMediaEssence", "AVMMediaEssence", "NSObject"});
  platform::RegisterArchivableClass<FFMAudioMediaEssence>("FFMAudioMediaEssence",
                                                          {"FFMMediaEssence", "AVMMediaEssence", "NSObject"});
}

// The mask describes the complete layout only in native order, so other orders are reported as 0,
// meaning no mask. Native stereo gives 3: front left is 1 and front right is 2.
uint64_t ChannelMask(const AVChannelLayout& layout) {
  return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

}  // namespace

// Gives the mask of FFmpeg's default layout for a channel count: 2 channels give 3. The limit of
// 64 matches the bits of the mask and keeps the cast to int in range. A count for which FFmpeg has
// no native layout yields 0, like a count out of range.
int64_t FFMDefaultChannelLayout(int64_t channels) {
  if (channels <= 0 || channels > 64) return 0;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, int(channels));
  const uint64_t mask = ChannelMask(layout);
  av_channel_layout_uninit(&layout);
  return int64_t(mask);
}

// ---- FFMMediaEssence

FFMMediaEssence::FFMMediaEssence() {
  registerArchivableClasses();
  // 0 marks the codec as unset, which updateUninitializedAttributesToMatchEssence tests for. The
  // setter also brings the base class's format id to 0.
  setCodecId(0);
}

void FFMMediaEssence::registerArchivableClasses() { std::call_once(gRegistered, RegisterClasses); }

std::shared_ptr<FFMMediaEssence> FFMMediaEssence::mediaEssence() { return std::make_shared<FFMMediaEssence>(); }

std::shared_ptr<AVMMediaEssence> FFMMediaEssence::newInstance() const { return std::make_shared<FFMMediaEssence>(); }

int32_t FFMMediaEssence::codecId() const {
  std::lock_guard lock(mutex_);
  return codecId_;
}

// Codec id and format id are two views of one value, and this setter writes both. The inner scope
// ends the lock before the base setter is called.
void FFMMediaEssence::setCodecId(int32_t codecId) {
  {
    std::lock_guard lock(mutex_);
    codecId_ = codecId;
  }
  // The call must name the base class: the overriding setFormatId calls setCodecId, so an
  // unqualified call would recurse without end. The detour through uint32_t keeps a negative id
  // from being sign-extended, so -1 becomes 4294967295.
  AVMMediaEssence::setFormatId(int64_t(uint32_t(codecId)));
}

AVCodecID FFMMediaEssence::ffCodecId() const { return FFMCodecIDForNumber(codecId()); }

void FFMMediaEssence::setFFCodecId(AVCodecID codecId) { setCodecId(FFMNumberForCodecID(codecId)); }

// Derived from the codec id rather than read from the base, with the same unsigned widening as in
// setCodecId.
int64_t FFMMediaEssence::formatId() const { return int64_t(uint32_t(codecId())); }

// Only the low 32 bits are kept, which reverses the widening: 4294967295 turns back into -1.
void FFMMediaEssence::setFormatId(int64_t formatId) { setCodecId(int32_t(formatId)); }

// A target of another class gets just the base attributes, as it has no codec id to receive.
void FFMMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  AVMMediaEssence::copyAttributesInto(target);
  if (auto* essence = dynamic_cast<FFMMediaEssence*>(&target)) essence->setCodecId(codecId());
}

// An essence outside the FFmpeg family is unequal even if the attributes of the common base agree.
bool FFMMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  const auto* essence = dynamic_cast<const FFMMediaEssence*>(&other);
  return essence && AVMMediaEssence::attributesEqual(other) && codecId() == essence->codecId();
}

void FFMMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeInteger(codecId(), kFFMMediaEssenceCodecIdArchiveKey);
  AVMMediaEssence::encodeWithCoder(coder);
}

bool FFMMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!AVMMediaEssence::initWithCoder(coder)) return false;
  // Runs after the base has been restored because the setter also rewrites the base's format id;
  // the two then agree whatever the base decoded.
  setCodecId(coder.decodeInt32ForKey(kFFMMediaEssenceCodecIdArchiveKey));
  return !coder.failed();
}

// Fills the codec id only if it is still 0 and the other essence is an FFmpeg one. A null or
// foreign essence skips this step but still reaches the base class.
void FFMMediaEssence::updateUninitializedAttributesToMatchEssence(const std::shared_ptr<const AVMMediaEssence>& other) {
  if (auto essence = std::dynamic_pointer_cast<const FFMMediaEssence>(other); essence && codecId() == 0)
    setCodecId(essence->codecId());
  AVMMediaEssence::updateUninitializedAttributesToMatchEssence(other);
}

// Builds the audio or video essence from the stream's codec parameters, then sets bit rate and
// codec id for both kinds in one place. Streams of other types, such as subtitles, give nullptr,
// as does a stream without parameters.
std::shared_ptr<FFMMediaEssence> FFMMediaEssence::mediaEssenceFromStream(const AVStream* stream) {
  if (!stream || !stream->codecpar) return nullptr;
  const AVCodecParameters* parameters = stream->codecpar;
  std::shared_ptr<FFMMediaEssence> result;
  if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
    auto essence = FFMAudioMediaEssence::mediaEssence();
    const int channels = parameters->ch_layout.nb_channels;
    essence->setSampleFormat(parameters->format);
    essence->setSampleRate(parameters->sample_rate);
    essence->setChannels(channels);
    // FFmpeg knows a fixed sample size for PCM-like codecs, for example 16 for signed 16-bit PCM,
    // and returns 0 for codecs such as AAC.
    essence->setBitDepth(av_get_bits_per_sample(parameters->codec_id));
    const uint64_t mask = ChannelMask(parameters->ch_layout);
    // A stream may give a channel count without a native layout. Two such channels get the stereo
    // mask 3 in place of 0.
    essence->setChannelLayout(mask != 0 ? int64_t(mask) : FFMDefaultChannelLayout(channels));
    // One tick is one sample: at 48000 Hz the time base is 1/48000.
    essence->setTimeBase(platform::MediaTimeMake(1, parameters->sample_rate));
    result = essence;
  } else if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
    auto essence = FFMVideoMediaEssence::mediaEssence();
    essence->setFFPixelFormat(AVPixelFormat(parameters->format));
    // Encoder settings are not stream parameters: a codec context of our own
    // gives FFmpeg's defaults for them, as the stream's context used to.
    if (auto context = FFMBase::codecContextOfStream(stream)) {
      // If no context can be made, these four keep the values of a newly made essence.
      essence->setGopSize(context->gop_size);
      essence->setQMax(context->qmax);
      essence->setQMin(context->qmin);
      essence->setMaxBFrames(context->max_b_frames);
    }
    essence->setDimensions(platform::SizeMake(parameters->width, parameters->height));
    const AVRational rate = stream->r_frame_rate;
    essence->setFrameRate(AVMFramesPerSecondsMake(uint64_t(int64_t(rate.num)), uint64_t(int64_t(rate.den))));
    // The time base is the inverse of the frame rate, so one tick is one frame: a rate of
    // 30000/1001 gives 1001/30000.
    essence->setTimeBase(platform::MediaTimeMake(rate.den, rate.num));
    result = essence;
  } else {
    return nullptr;
  }
  result->setBitRate(parameters->bit_rate);
  // Goes through setCodecId, so the format id is set as well.
  result->setFFCodecId(parameters->codec_id);
  return result;
}

// A buffer of another class becomes null in the cast, and the callee answers null with nullptr.
std::shared_ptr<FFMMediaEssence> FFMMediaEssence::mediaEssenceFromMediaBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer) {
  return mediaEssenceFromFFmpegMediaBuffer(std::dynamic_pointer_cast<FFMMediaBuffer>(buffer));
}

// Describes a decoded frame. A frame does not tell its codec here, so codec id and bit rate stay
// as a new essence has them. The frame is borrowed from the buffer, which the caller's pointer
// keeps alive.
std::shared_ptr<FFMMediaEssence> FFMMediaEssence::mediaEssenceFromFFmpegMediaBuffer(
    const std::shared_ptr<FFMMediaBuffer>& buffer) {
  const AVFrame* frame = buffer ? buffer->bufferFrame() : nullptr;
  if (!frame) return nullptr;
  const platform::MediaTime duration = buffer->duration();
  // One positive side is enough to take the video path. Video is tested first, so a frame with
  // both a size and channels is described as video.
  if (frame->width > 0 || frame->height > 0) {
    auto essence = FFMVideoMediaEssence::mediaEssence();
    essence->setFFPixelFormat(AVPixelFormat(frame->format));
    essence->setDimensions(platform::SizeMake(frame->width, frame->height));
    // The buffer's duration is read as the length of one frame, and its inverse is the rate:
    // 1001/30000 becomes 30000 frames in 1001 seconds.
    essence->setFrameRate(AVMFramesPerSecondsMake(uint64_t(int64_t(duration.timescale)), uint64_t(duration.value)));
    essence->setTimeBase(duration);
    return essence;
  }
  if (frame->ch_layout.nb_channels != 0) {
    auto essence = FFMAudioMediaEssence::mediaEssence();
    essence->setSampleFormat(frame->format);
    essence->setSampleRate(frame->sample_rate);
    essence->setChannels(frame->ch_layout.nb_channels);
    // Unlike the stream path, no default layout is put in: a frame whose layout has no native mask
    // gets 0.
    essence->setChannelLayout(int64_t(ChannelMask(frame->ch_layout)));
    essence->setTimeBase(duration);
    return essence;
  }
  return nullptr;
}

// ---- FFMVideoMediaEssence

std::shared_ptr<FFMVideoMediaEssence> FFMVideoMediaEssence::mediaEssence() {
  return std::make_shared<FFMVideoMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> FFMVideoMediaEssence::newInstance() const {
  return std::make_shared<FFMVideoMediaEssence>();
}

// Defines a getter and setter pair that lock the mutex for one copy of the field. Calling these
// accessors while holding the mutex would lock it a second time, so the methods below take no lock
// of their own.
#define FFM_ACCESSOR(Type, getter, setter, field) \
  Type FFMVideoMediaEssence::getter() const {     \
    std::lock_guard lock(mutex_);                 \
    return field;                                 \
  }                                               \
  void FFMVideoMediaEssence::setter(Type value) { \
    std::lock_guard lock(mutex_);                 \
    field = value;                                \
  }
FFM_ACCESSOR(platform::Size, dimensions, setDimensions, dimensions_)
FFM_ACCESSOR(int64_t, pixelFormat, setPixelFormat, pixelFormat_)
FFM_ACCESSOR(AVMFramesPerSeconds, frameRate, setFrameRate, frameRate_)
FFM_ACCESSOR(int64_t, qMin, setQMin, qMin_)
FFM_ACCESSOR(int64_t, qMax, setQMax, qMax_)
FFM_ACCESSOR(int64_t, gopSize, setGopSize, gopSize_)
FFM_ACCESSOR(int64_t, maxBFrames, setMaxBFrames, maxBFrames_)
#undef FFM_ACCESSOR

int64_t FFMVideoMediaEssence::pixelBitDepth() const { return FFMBase::bitDepthOfPixelFormat(ffPixelFormat()); }

// The field holds a number rather than FFmpeg's enum value; both directions go through the
// FFMNumbers conversions, so compare stored numbers with stored numbers only.
AVPixelFormat FFMVideoMediaEssence::ffPixelFormat() const { return FFMPixelFormatForNumber(pixelFormat()); }

void FFMVideoMediaEssence::setFFPixelFormat(AVPixelFormat format) { setPixelFormat(FFMNumberForPixelFormat(format)); }

// The denominator is the nominal seconds, not the real seconds that the rate also carries. Both
// parts are narrowed to int, as AVRational requires.
AVRational FFMVideoMediaEssence::ffFrameRate() const {
  const AVMFramesPerSeconds rate = frameRate();
  return AVRational{int(rate.frames), int(rate.nominalSeconds)};
}

AVRational FFMVideoMediaEssence::ffTimeBase() const {
  const platform::MediaTime base = timeBase();
  return AVRational{int(base.value), int(base.timescale)};
}

// Looks at the codec, not at the pixel format, unlike pixelBitDepth; codecs without a fixed sample
// size give 0.
int64_t FFMVideoMediaEssence::bitsPerPixelSample() const { return av_get_bits_per_sample(ffCodecId()); }

// The base part is copied whatever the target is; the video fields follow only if the target can
// hold them. A new field has to be added here and in the comparison, the archiving and the
// completion methods below.
void FFMVideoMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  FFMMediaEssence::copyAttributesInto(target);
  auto* essence = dynamic_cast<FFMVideoMediaEssence*>(&target);
  if (!essence) return;
  essence->setPixelFormat(pixelFormat());
  essence->setQMin(qMin());
  essence->setQMax(qMax());
  essence->setGopSize(gopSize());
  essence->setMaxBFrames(maxBFrames());
  essence->setDimensions(dimensions());
  essence->setFrameRate(frameRate());
}

// The class test comes first, so the video getters are never called on a null pointer. The base
// comparison adds the codec id and the common attributes.
bool FFMVideoMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  const auto* essence = dynamic_cast<const FFMVideoMediaEssence*>(&other);
  return essence && FFMMediaEssence::attributesEqual(other) && pixelFormat() == essence->pixelFormat() &&
         qMin() == essence->qMin() && qMax() == essence->qMax() && gopSize() == essence->gopSize() &&
         maxBFrames() == essence->maxBFrames() && dimensions() == essence->dimensions() &&
         frameRate() == essence->frameRate();
}

void FFMVideoMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeInteger(pixelFormat(), kFFMVideoMediaEssencePixelFormatArchiveKey);
  coder.encodeInteger(qMax(), kFFMVideoMediaEssenceQMaxArchiveKey);
  coder.encodeInteger(qMin(), kFFMVideoMediaEssenceQMinArchiveKey);
  coder.encodeInteger(maxBFrames(), kFFMVideoMediaEssenceMaxBArchiveKey);
  coder.encodeInteger(gopSize(), kFFMVideoMediaEssenceGOPSizeArchiveKey);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(dimensions())),
                     kFFMVideoMediaEssenceDimensionsArchiveKey);
  const AVMFramesPerSeconds rate = frameRate();
  // The rate is stored as an array of three numbers in the order frames, real seconds, nominal
  // seconds. Changing that order would change the meaning of existing archives.
  coder.encodeObject(platform::Array{rate.frames, rate.realSeconds, rate.nominalSeconds},
                     kFFMVideoMediaEssenceFrameRateArchiveKey);
  FFMMediaEssence::encodeWithCoder(coder);
}

// The base is restored first and its failure ends the decoding. The keys make the order of the
// remaining reads independent of the order in which they were written.
bool FFMVideoMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!FFMMediaEssence::initWithCoder(coder)) return false;
  setPixelFormat(coder.decodeInt64ForKey(kFFMVideoMediaEssencePixelFormatArchiveKey));
  setQMax(coder.decodeInt64ForKey(kFFMVideoMediaEssenceQMaxArchiveKey));
  setQMin(coder.decodeInt64ForKey(kFFMVideoMediaEssenceQMinArchiveKey));
  setMaxBFrames(coder.decodeInt64ForKey(kFFMVideoMediaEssenceMaxBArchiveKey));
  setGopSize(coder.decodeInt64ForKey(kFFMVideoMediaEssenceGOPSizeArchiveKey));
  // Size and rate are set only if the archive yields them; otherwise the essence keeps its
  // starting values.
  if (const auto size = AVMSizeFromArchive(coder, kFFMVideoMediaEssenceDimensionsArchiveKey)) setDimensions(*size);
  if (const auto rate = AVMFramesPerSecondsFromArchive(coder, kFFMVideoMediaEssenceFrameRateArchiveKey)) {
    setFrameRate(*rate);
  }
  // Read errors collect in the coder and are asked for once at the end, so fields may already have
  // been changed when this returns false.
  return !coder.failed();
}

namespace {

// The FFmpeg layout a platform essence's pictures are completed with: the
// one its pictures are brought into.
AVPixelFormat FFmpegFormatForPlatformFormat(int64_t pixelFormat) {
  // The range is tested before the cast to 32 bits. Without it 4294967328, which is 2^32 + 32,
  // would be cut to 32 and taken for 32-bit ARGB.
  if (pixelFormat < 0 || pixelFormat > int64_t(UINT32_MAX)) return AV_PIX_FMT_NONE;
  const FFMPlatformPixelIntake* intake = FFMPlatformPixelIntakeFor(uint32_t(pixelFormat));
  // A format can have an intake entry and still give AV_PIX_FMT_NONE, if the entry is not marked
  // as naming an essence's pixel format.
  return intake && intake->namesEssencePixelFormat ? intake->intermediate : AV_PIX_FMT_NONE;
}

}  // namespace

// Fills the fields that still hold their unset marker and leaves values already set alone. What
// can be filled depends on the other essence: size and rate come from any video essence, encoder
// settings only from an FFmpeg one. An essence that is not video skips to the base class.
void FFMVideoMediaEssence::updateUninitializedAttributesToMatchEssence(
    const std::shared_ptr<const AVMMediaEssence>& other) {
  if (const auto* video = dynamic_cast<const AVMVideoMediaEssence*>(other.get())) {
    if (dimensions() == kInvalidFrameDimensions) setDimensions(video->dimensions());
    if (frameRate() == kInvalidFramesPerSeconds) setFrameRate(video->frameRate());
    if (const auto* ffmpeg = dynamic_cast<const FFMVideoMediaEssence*>(other.get())) {
      // Both sides use the same numbering here, so the number is copied as it is.
      if (pixelFormat() == kFFMUnsetPixelFormat) setPixelFormat(ffmpeg->pixelFormat());
      if (qMax() == kAVMUnsetEssenceValue) setQMax(ffmpeg->qMax());
      if (qMin() == kAVMUnsetEssenceValue) setQMin(ffmpeg->qMin());
      if (maxBFrames() == kAVMUnsetEssenceValue) setMaxBFrames(ffmpeg->maxBFrames());
      if (gopSize() == kAVMUnsetEssenceValue) setGopSize(ffmpeg->gopSize());
    } else if (const auto* foundation = dynamic_cast<const AVMFoundationVideoMediaEssence*>(other.get())) {
      // A platform essence numbers its formats differently, so the value is translated to the
      // FFmpeg layout first. A platform format without a translation passes on AV_PIX_FMT_NONE.
      if (pixelFormat() == kFFMUnsetPixelFormat)
        setFFPixelFormat(FFmpegFormatForPlatformFormat(foundation->pixelFormat()));
      platform::Log("Must implement");
    }
  }
  FFMMediaEssence::updateUninitializedAttributesToMatchEssence(other);
}

// Completes the output settings in place from this essence, which stays unchanged. The order
// matters: the pixel format is settled first, then the codec is chosen from it, then the codec
// type from the codec.
void FFMVideoMediaEssence::populateMissingAVFoundationVideoOutputEssenceComponents(
    const std::shared_ptr<AVMFoundationVideoMediaEssence>& output) const {
  if (!output) return;
  // A fresh essence serves as the yardstick: a property that equals its default counts as missing.
  // A caller who deliberately sets a default value therefore has it replaced too.
  const auto defaults = AVMFoundationVideoMediaEssence::mediaEssence();
  if (!AVMMediaFormat::frameDimensionsAreValid(output->dimensions())) output->setDimensions(dimensions());
  if (!AVMFramesPerSecondsIsValid(output->frameRate())) output->setFrameRate(frameRate());
  // Comparing the times alone is not enough, since two times can compare equal and still differ in
  // their flags. Such a time is kept as the caller's own.
  if (platform::MediaTimeCompare(output->timeBase(), defaults->timeBase()) == 0 &&
      output->timeBase().flags == defaults->timeBase().flags)
    output->setTimeBase(timeBase());
  const platform::MediaTimeRange range = output->timeRange(), unsetRange = defaults->timeRange();
  // Start and duration must both be unset; a range with just one of them changed is kept whole.
  if (range.start == unsetRange.start && range.duration == unsetRange.duration) output->setTimeRange(timeRange());
  if (output->mediaSource() == defaults->mediaSource()) output->setMediaSource(mediaSource());
  if (output->bitRate() == defaults->bitRate()) output->setBitRate(bitRate());
  if (output->pixelFormat() == defaults->pixelFormat()) {
    // ARGB keeps its layout, while 10-bit 4:2:2 and 48-bit RGB go to formats with 16 bits per
    // component, so their extra precision is not lost. Any other source, including an unknown one,
    // gets 8-bit '2vuy'.
    const AVPixelFormat source = ffPixelFormat();
    if (source == AV_PIX_FMT_ARGB)
      output->setPixelFormat(platform::kPixelFormatType_32ARGB);
    else if (source == AV_PIX_FMT_YUV422P10LE)
      output->setPixelFormat(platform::FourCharCode("y416"));
    else if (source == AV_PIX_FMT_RGB48LE)
      output->setPixelFormat(platform::FourCharCode("b64a"));
    else
      output->setPixelFormat(platform::FourCharCode("2vuy"));
  }
  // Read again after the step above, so a format chosen by the caller and one filled in here steer
  // the codec alike.
  const uint32_t format = uint32_t(output->pixelFormat());
  const bool deep = format == platform::FourCharCode("y416") || format == platform::FourCharCode("b64a");
  // Codec and type are replaced together so that they match: ProRes 4444 for the two 16-bit
  // formats, H.264 for the others. A '2vuy' output without a codec becomes H.264 with type 'avc1'.
  if (output->videoCodec().empty() || output->videoCodec() == defaults->videoCodec()) {
    output->setVideoCodec(deep ? platform::kAVVideoCodecAppleProRes4444 : platform::kAVVideoCodecH264);
    output->setVideoCodecType(deep ? platform::FourCharCode("ap4h") : platform::FourCharCode("avc1"));
  }
  // Serves a caller who named a codec but left its type at the default: ProRes 422 then gets
  // 'apcn'.
  if (output->videoCodecType() == defaults->videoCodecType()) {
    const std::string codec = output->videoCodec();
    if (codec == platform::kAVVideoCodecAppleProRes4444)
      output->setVideoCodecType(platform::FourCharCode("ap4h"));
    else if (codec == platform::kAVVideoCodecAppleProRes422)
      output->setVideoCodecType(platform::FourCharCode("apcn"));
    else
      output->setVideoCodecType(platform::FourCharCode("avc1"));
  }
  // Colour tags are added only to '2vuy' output that has none, and primaries, transfer function
  // and matrix are set as one consistent Rec. 709 group. Properties given by the caller are not
  // merged or altered.
  if (!output->colorProperties() && format == platform::FourCharCode("2vuy")) {
    platform::Dictionary colors;
    colors.set(platform::kAVVideoColorPrimariesKey, std::string(platform::kAVVideoColorPrimaries_ITU_R_709_2));
    colors.set(platform::kAVVideoTransferFunctionKey, std::string(platform::kAVVideoTransferFunction_ITU_R_709_2));
    colors.set(platform::kAVVideoYCbCrMatrixKey, std::string(platform::kAVVideoYCbCrMatrix_ITU_R_709_2));
    output->setColorProperties(colors);
  }
}

// ---- FFMAudioMediaEssence

std::shared_ptr<FFMAudioMediaEssence> FFMAudioMediaEssence::mediaEssence() {
  return std::make_shared<FFMAudioMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> FFMAudioMediaEssence::newInstance() const {
  return std::make_shared<FFMAudioMediaEssence>();
}

// The macro is defined a second time because the class name is part of its text; the locking is
// the same as for the video fields.
#define FFM_ACCESSOR(Type, getter, setter, field) \
  Type FFMAudioMediaEssence::getter() const {     \
    std::lock_guard lock(mutex_);                 \
    return field;                                 \
  }                                               \
  void FFMAudioMediaEssence::setter(Type value) { \
    std::lock_guard lock(mutex_);                 \
    field = value;                                \
  }
FFM_ACCESSOR(int64_t, sampleFormat, setSampleFormat, sampleFormat_)
FFM_ACCESSOR(int64_t, sampleRate, setSampleRate, sampleRate_)
FFM_ACCESSOR(int64_t, channels, setChannels, channels_)
FFM_ACCESSOR(int64_t, bitDepth, setBitDepth, bitDepth_)
FFM_ACCESSOR(int64_t, channelLayout, setChannelLayout, channelLayout_)
#undef FFM_ACCESSOR

AVSampleFormat FFMAudioMediaEssence::ffSampleFormat() const {
  // The number is checked before the cast because it may come from an archive or a caller.
  // AV_SAMPLE_FMT_NB is the count of formats, not a format, so it is excluded.
  const int64_t format = sampleFormat();
  return format >= 0 && format < AV_SAMPLE_FMT_NB ? AVSampleFormat(format) : AV_SAMPLE_FMT_NONE;
}

// Works like the video version: the common part first, then the audio fields if the target is an
// audio essence of this family.
void FFMAudioMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  FFMMediaEssence::copyAttributesInto(target);
  auto* essence = dynamic_cast<FFMAudioMediaEssence*>(&target);
  if (!essence) return;
  essence->setChannelLayout(channelLayout());
  essence->setSampleRate(sampleRate());
  essence->setChannels(channels());
  essence->setSampleFormat(sampleFormat());
  essence->setBitDepth(bitDepth());
}

// Channel count and layout are compared separately, so two stereo essences differ if only one of
// them has a mask.
bool FFMAudioMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  const auto* essence = dynamic_cast<const FFMAudioMediaEssence*>(&other);
  return essence && FFMMediaEssence::attributesEqual(other) && channelLayout() == essence->channelLayout() &&
         sampleRate() == essence->sampleRate() && channels() == essence->channels() &&
         sampleFormat() == essence->sampleFormat() && bitDepth() == essence->bitDepth();
}

// The audio fields are written under keys of their own beside those of the base class, which is
// why the base can write into the same coder.
void FFMAudioMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeInteger(channelLayout(), kFFMAudioMediaEssenceChannelLayoutArchiveKey);
  coder.encodeInteger(sampleRate(), kFFMAudioMediaEssenceSampleRateArchiveKey);
  coder.encodeInteger(bitDepth(), kFFMAudioMediaEssenceBitDepthArchiveKey);
  coder.encodeInteger(channels(), kFFMAudioMediaEssenceChannelsArchiveKey);
  coder.encodeInteger(sampleFormat(), kFFMAudioMediaEssenceSampleFormatArchiveKey);
  FFMMediaEssence::encodeWithCoder(coder);
}

// Follows the video version: the base first, then the fields, with failure reported once at the
// end. The values are stored as read; ffSampleFormat does the range check on use.
bool FFMAudioMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!FFMMediaEssence::initWithCoder(coder)) return false;
  setChannelLayout(coder.decodeInt64ForKey(kFFMAudioMediaEssenceChannelLayoutArchiveKey));
  setSampleRate(coder.decodeInt64ForKey(kFFMAudioMediaEssenceSampleRateArchiveKey));
  setBitDepth(coder.decodeInt64ForKey(kFFMAudioMediaEssenceBitDepthArchiveKey));
  setChannels(coder.decodeInt64ForKey(kFFMAudioMediaEssenceChannelsArchiveKey));
  setSampleFormat(coder.decodeInt64ForKey(kFFMAudioMediaEssenceSampleFormatArchiveKey));
  return !coder.failed();
}

// Takes values only for fields still at the unset marker. Another FFmpeg essence supplies them
// directly, while a platform essence needs its sample format and channel layout translated.
void FFMAudioMediaEssence::updateUninitializedAttributesToMatchEssence(
    const std::shared_ptr<const AVMMediaEssence>& other) {
  if (const auto* ffmpeg = dynamic_cast<const FFMAudioMediaEssence*>(other.get())) {
    if (sampleFormat() == kAVMUnsetEssenceValue) setSampleFormat(ffmpeg->sampleFormat());
    if (channelLayout() == kAVMUnsetEssenceValue) setChannelLayout(ffmpeg->channelLayout());
    if (channels() == kAVMUnsetEssenceValue) setChannels(ffmpeg->channels());
    if (sampleRate() == kAVMUnsetEssenceValue) setSampleRate(ffmpeg->sampleRate());
    if (bitDepth() == kAVMUnsetEssenceValue) setBitDepth(ffmpeg->bitDepth());
  } else if (const auto* foundation = dynamic_cast<const AVMFoundationAudioMediaEssence*>(other.get())) {
    // The platform keeps its sample layout in a stream description rather than as an FFmpeg
    // number, so the format is derived from that.
    if (sampleFormat() == kAVMUnsetEssenceValue)
      setSampleFormat(FFMBase::ffSampleFormatFromAudioStreamBasicDescription(foundation->streamDescription()));
    // The mask is derived from the other essence's channel count, 2 channels giving 3. It does not
    // read this essence's own count, so the result does not depend on channels being filled on the
    // next line.
    if (channelLayout() == kAVMUnsetEssenceValue) setChannelLayout(FFMDefaultChannelLayout(foundation->channels()));
    if (channels() == kAVMUnsetEssenceValue) setChannels(foundation->channels());
    if (sampleRate() == kAVMUnsetEssenceValue) setSampleRate(foundation->sampleRate());
    if (bitDepth() == kAVMUnsetEssenceValue) setBitDepth(foundation->bitDepth());
  }
  // The base runs for any kind of essence, so the codec id and common attributes can be filled
  // even when no audio field was.
  FFMMediaEssence::updateUninitializedAttributesToMatchEssence(other);
}
