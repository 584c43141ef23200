/*
 * Translates FFmpeg's media types, rationals, sample and pixel formats and codec ids into the
 * media model's terms and back, and prepares the essences that describe encoder output. Small
 * converters near the top feed the larger methods. For output, a stream becomes a source essence,
 * a copy of it is adjusted to what the chosen encoder declares, and that copy can supply values to
 * an essence the caller already holds. The methods keep no state between calls and report failure
 * through their results: an invalid rational, a null pointer, an empty list, zero or a "none"
 * value. Sampling a stream is the exception to leaving inputs alone, since it moves the format
 * context's read position.
 */
#include "ffmpeg_access/FFMBase.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include "ffmpeg_access/FFMDNxHDProfile.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMNumbers.h"
#include "media/assets_io/model/AVMAudioSampleWords.h"
#include "media/assets_io/model/AVMMediaFormat.h"

namespace {

// An empty part is found in every text, while a null on either side gives false.
bool ContainsNoCase(const char* text, const char* part) {
  if (!text || !part) return false;
  std::string haystack(text), needle(part);
  auto lower = [](std::string s) {
    // The cast to unsigned char matters because tolower is undefined for the negative values a
    // plain char can hold.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

std::string CodecName(AVCodecID codecId) {
  const char* name = avcodec_get_name(codecId);
  return name ? name : "";
}

// The foundation equivalents of FFmpeg layouts the frame transformers use.
struct PixelEquivalent {
  const char* ffmpegName;
  AVMPixelFormat code;
};
// Matched by whole FFmpeg name, so a layout of another depth or byte order needs its own row.
// Several names may share one code: yuv420p, yuvj420p and yuva420p all give y420, so the range and
// alpha distinctions are lost and the table cannot be read backwards.
constexpr PixelEquivalent kPixelEquivalents[] = {
    {"yuv420p", kAVMPixelFormat_y420},     {"yuvj420p", kAVMPixelFormat_y420}, {"yuva420p", kAVMPixelFormat_y420},
    {"rgb24", kAVMPixelFormat_24RGB},      {"bgr24", kAVMPixelFormat_24BG},    {"yuv422p", kAVMPixelFormat_p442},
    {"yuv410p", kAVMPixelFormat_pyv8},     {"yuv411p", kAVMPixelFormat_p411},  {"argb", kAVMPixelFormat_32ARGB},
    {"bgra", kAVMPixelFormat_BGRA},        {"rgb555le", kAVMPixelFormat_L555}, {"yuv422p10le", kAVMPixelFormat_P210},
    {"yuv444p10le", kAVMPixelFormat_P410}, {"gbrp10le", kAVMPixelFormat_p30g}, {"yuva444p16le", kAVMPixelFormat_p444},
    {"yuv444p12le", kAVMPixelFormat_P412},
};

// Products of FFmpeg's 64-bit counts wrap as two's complement numbers do,
// never overflowing into undefined behaviour (an unknown duration is the
// smallest 64-bit number).
int64_t Product(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// Subtracting in unsigned arithmetic gives 2^63 for the smallest 64-bit number, which plain
// negation could not represent.
uint64_t Magnitude(int64_t value) { return value < 0 ? 0 - uint64_t(value) : uint64_t(value); }

// Gives a fraction in lowest terms with the sign carried by the numerator: 6/-4 becomes -3/2 and
// -6/-4 becomes 3/2. A zero denominator gives the invalid rational, which callers use as their
// failure result.
AVRational Reduced(int64_t numerator, int64_t denominator) {
  if (denominator == 0) return kFFMInvalidAVRational;
  const bool negative = (numerator < 0) != (denominator < 0);
  uint64_t n = Magnitude(numerator);
  uint64_t d = Magnitude(denominator);
  const uint64_t g = gcd_AVMTiming(n, d);
  if (g > 1) {
    n /= g;
    d /= g;
  }
  // Narrowing comes after the division, so large products that cancel still fit: 324000000/90000
  // ends as 3600/1. Each term keeps its low 32 bits, so the value is exact while both reduced
  // terms fit in an int.
  return AVRational{int(int32_t(uint32_t(negative ? 0 - n : n))), int(int32_t(uint32_t(d)))};
}

// Copies one of FFmpeg's terminator-ended arrays, leaving the terminator out. A null array gives
// an empty vector, which for a codec means that it declares no list, not that it accepts nothing.
template <class T, class Terminated>
std::vector<T> ListUpTo(const T* list, Terminated isEnd) {
  std::vector<T> values;
  if (!list) return values;
  for (const T* entry = list; !isEnd(*entry); ++entry) values.push_back(*entry);
  return values;
}

}  // namespace

// ---- Registration

void FFMBase::registerCodecs() {
  // The codec and muxer iterators used further down need no registration beforehand, so the
  // guarded block has no work to do and repeated calls cost nothing.
  static std::once_flag once;
  std::call_once(once, [] {});
}

void FFMBase::initialize() {
  registerCodecs();
  // Essence archives arrive from other processes before this process has
  // made an essence of its own.
  FFMMediaEssence::registerArchivableClasses();
}

// ---- Media types

int64_t FFMBase::mediaTypeForFFmpegMediaType(AVMediaType mediaType) {
  // Data, subtitle, attachment and unknown streams all fall together into the "other" type, so
  // this mapping cannot be reversed.
  switch (mediaType) {
    case AVMEDIA_TYPE_VIDEO:
      return kFFMMediaObjectTypeVideo;
    case AVMEDIA_TYPE_AUDIO:
      return kFFMMediaObjectTypeAudio;
    default:
      return kFFMMediaObjectTypeOther;
  }
}

// Keeps four types apart where mediaTypeForFFmpegMediaType keeps two. Attachments and unknown
// types give an empty string.
std::string FFMBase::avMediaTypeForFFmpegMediaType(AVMediaType mediaType) {
  switch (mediaType) {
    case AVMEDIA_TYPE_VIDEO:
      return platform::kAVMediaTypeVideo;
    case AVMEDIA_TYPE_AUDIO:
      return platform::kAVMediaTypeAudio;
    case AVMEDIA_TYPE_DATA:
      return platform::kAVMediaTypeMetadata;
    case AVMEDIA_TYPE_SUBTITLE:
      return platform::kAVMediaTypeSubtitle;
    default:
      return {};
  }
}

// The inverse of avMediaTypeForFFmpegMediaType for its four named types. A string that matches
// none of them gives the unknown type, so an attachment does not survive the round trip.
AVMediaType FFMBase::ffMediaTypeForAVMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeSubtitle) return AVMEDIA_TYPE_SUBTITLE;
  if (mediaType == platform::kAVMediaTypeMetadata) return AVMEDIA_TYPE_DATA;
  if (mediaType == platform::kAVMediaTypeAudio) return AVMEDIA_TYPE_AUDIO;
  if (mediaType == platform::kAVMediaTypeVideo) return AVMEDIA_TYPE_VIDEO;
  return AVMEDIA_TYPE_UNKNOWN;
}

bool FFMBase::mediaTypeIsSupported(AVMediaType mediaType) {
  return mediaType == AVMEDIA_TYPE_VIDEO || mediaType == AVMEDIA_TYPE_AUDIO;
}

// ---- Rationals and times

bool FFMBase::avRationalIsValid(AVRational rational) { return rational.num > 0 && rational.den > 0; }
// Frame rates and time bases share one rule: both terms must be strictly positive, so 0/1 and
// -1/25 are refused as well as 1/0.
bool FFMBase::frameRateIsValid(AVRational rational) { return avRationalIsValid(rational); }
bool FFMBase::timeBaseIsValid(AVRational rational) { return avRationalIsValid(rational); }

// The value becomes the numerator and the timescale the denominator, without reduction: 1001 at
// timescale 30000 gives 1001/30000. The value keeps its low 32 bits, so this suits frame durations
// and rates rather than long positions.
AVRational FFMBase::rationalFromCMTime(const platform::MediaTime& time) {
  return AVRational{int(int32_t(time.value)), int(time.timescale)};
}

platform::MediaTime FFMBase::timeFromRational(AVRational rational) {
  return platform::MediaTimeMake(rational.num, rational.den);
}

double FFMBase::durationInSecondsFromDurationInTimeBaseUnits(int64_t duration, AVRational timeBase) {
  if (!timeBaseIsValid(timeBase)) return 0.0;
  return double(Product(duration, timeBase.num)) / double(timeBase.den);
}

double FFMBase::contextDurationInSeconds(const AVFormatContext* context) {
  if (!context) return 0.0;
  // FFmpeg counts a container's duration in units of 1/AV_TIME_BASE, whatever time bases its
  // streams use.
  return durationInSecondsFromDurationInTimeBaseUnits(context->duration, AVRational{1, AV_TIME_BASE});
}

double FFMBase::streamDurationInSeconds(const AVStream* stream) {
  if (!stream) return 0.0;
  return durationInSecondsFromDurationInTimeBaseUnits(stream->duration, stream->time_base);
}

double FFMBase::startOffsetInSecondsForStream(const AVStream* stream) {
  // A missing start time is FFmpeg's smallest 64-bit number and would turn into a huge negative
  // offset, so it counts as starting at zero.
  if (!stream || stream->start_time == AV_NOPTS_VALUE) return 0.0;
  return durationInSecondsFromDurationInTimeBaseUnits(stream->start_time, stream->time_base);
}

AVMRatio FFMBase::avRationalToAVMRational(AVRational rational) {
  // Going through int64_t extends the sign before the unsigned conversion, so a negative term
  // becomes its 64-bit two's complement form and a cast back to signed recovers it.
  return AVMRatio{uint64_t(int64_t(rational.num)), uint64_t(int64_t(rational.den))};
}

AVMSecondsPerClockTicks FFMBase::formatContextTimeBase() { return kAVMUniversalTimeBase; }

AVMSecondsPerClockTicks FFMBase::timeBaseOfStream(const AVStream* stream) {
  if (!stream) return AVMSecondsPerClockTicks{};
  return AVMTimeBaseMake(uint64_t(int64_t(stream->time_base.num)), uint64_t(int64_t(stream->time_base.den)));
}

// A denominator of 1001 marks the NTSC family of rates and is paired with 1000: 30000/1001 passes
// 30000, 1000 and 1001, while 25/1 passes 25, 1 and 1.
AVMFramesPerSeconds FFMBase::frameRateFromAVFrameRate(AVRational frameRate) {
  const uint64_t frames = uint64_t(int64_t(frameRate.num));
  const uint64_t nominal = uint64_t(int64_t(frameRate.den));
  return AVMFramesPerSecondsMakeWithRealAndNominal(frames, frameRate.den == 1001 ? 1000 : nominal, nominal);
}

// Compares the terms and not the quotients, so 50/2 is not found in a list that holds 25/1. The
// list must end with 0/0; an entry with just one zero term does not stop the walk.
bool FFMBase::avRationalValue(AVRational value, const AVRational* wasFoundInList) {
  if (!wasFoundInList) return false;
  for (const AVRational* entry = wasFoundInList; entry->num != 0 || entry->den != 0; ++entry)
    if (entry->num == value.num && entry->den == value.den) return true;
  return false;
}

// Finds the entry with the smallest absolute difference from the wanted value. For 24/1 against
// 24000/1001 and 25/1 the differences are about 0.024 and 1, so 24000/1001 wins. A null list, an
// empty one or a zero denominator in the wanted value gives the invalid rational.
AVRational FFMBase::closestRationalValueInList(const AVRational* list, AVRational toRational) {
  AVRational best = kFFMInvalidAVRational;
  if (!list || toRational.den == 0) return best;
  const double target = double(toRational.num) / double(toRational.den);
  double bestDifference = 2147483647.0;
  for (const AVRational* entry = list; entry->num != 0 || entry->den != 0; ++entry) {
    if (entry->den == 0) continue;
    const double difference = std::fabs(double(entry->num) / double(entry->den) - target);
    // The strict comparison keeps the earlier of two entries that are equally near, so the order
    // of the list decides ties.
    if (difference < bestDifference) {
      bestDifference = difference;
      best = *entry;
    }
  }
  return best;
}

// ---- Stream sampling

AVRational FFMBase::sampledTimeBasesPerFrameForStream(const AVStream* stream, AVFormatContext* inFormatContext,
                                                      int64_t framesToSample) {
  if (!stream || !inFormatContext) return kFFMInvalidAVRational;
  // Averages the packet durations of one stream, in its time base units. The histogram counts how
  // often each duration occurs; durations 1, 2, 1, 2 give a weighted sum of 6 over 4 packets,
  // hence 3/2 units per frame, an average that need not be whole.
  std::map<int32_t, int64_t> histogram;
  int64_t counted = 0;
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!packet) return kFFMInvalidAVRational;
  // Packets of other streams are read and dropped without counting, as are those with no positive
  // duration, so far more packets than framesToSample may be read. The loop also ends at the end
  // of the file or on a read error, and the average then rests on what was counted so far.
  while (counted < framesToSample && av_read_frame(inFormatContext, packet.get()) >= 0) {
    const int32_t duration = int32_t(packet->duration);
    if (packet->stream_index == stream->index && duration > 0) {
      ++histogram[duration];
      ++counted;
    }
    // Each successful read hands over a reference to packet data, which must be released before
    // the packet is used again, whether it was counted or not.
    av_packet_unref(packet.get());
  }
  // Back to the start, so that the caller reads the stream from its
  // beginning again.
  av_seek_frame(inFormatContext, stream->index, 0, AVSEEK_FLAG_BACKWARD);
  int64_t total = 0, weighted = 0;
  for (const auto& [duration, count] : histogram) {
    total += count;
    // The running sum is added in unsigned arithmetic for the same reason Product multiplies that
    // way.
    weighted = int64_t(uint64_t(weighted) + uint64_t(Product(duration, count)));
  }
  if (total == 0 || weighted == 0) return kFFMInvalidAVRational;
  return Reduced(weighted, total);
}

// Divides the duration by the units per frame, as a fraction: 90000 units at 3600/1 units per
// frame give 25/1 frames. The result may have a denominator other than 1 when the average frame
// length does not divide the duration.
AVRational FFMBase::totalFramesInStream(const AVStream* stream, AVRational timeBasesPerFrames) {
  if (!stream || !avRationalIsValid(timeBasesPerFrames)) return kFFMInvalidAVRational;
  return Reduced(Product(stream->duration, timeBasesPerFrames.den), timeBasesPerFrames.num);
}

// Divides the frame count by the length in seconds, both as fractions. With time base 1/90000,
// duration 90000 and 3600/1 units per frame, that is 25/1 frames over 1/1 seconds, hence 25/1.
AVRational FFMBase::frameRateOfStream(const AVStream* stream, AVRational timeBasesPerFrames) {
  const AVRational frames = totalFramesInStream(stream, timeBasesPerFrames);
  // Covers a null stream too, since totalFramesInStream has already turned it into the invalid
  // rational. That needs kFFMInvalidAVRational to have a zero denominator; otherwise the next line
  // would dereference the null stream.
  if (frames.den == 0) return kFFMInvalidAVRational;
  const AVRational seconds = Reduced(Product(stream->time_base.num, stream->duration), stream->time_base.den);
  if (seconds.den == 0) return kFFMInvalidAVRational;
  // Dividing fractions crosses their terms. A stream of zero duration makes the new denominator
  // zero, which Reduced turns into the invalid rational.
  return Reduced(Product(seconds.den, frames.num), Product(seconds.num, frames.den));
}

int64_t FFMBase::averagePacketSizeForStream(const AVStream*, AVFormatContext*, int64_t) {
  return platform::kNSNotFound;
}

// ---- Streams

platform::ffmpeg::CodecContextPtr FFMBase::codecContextOfStream(const AVStream* stream) {
  if (!stream || !stream->codecpar) return nullptr;
  // The context is allocated without a codec and is not opened, so it serves for reading settings,
  // not for decoding. The returned pointer owns it, also on the early return when copying the
  // parameters fails.
  platform::ffmpeg::CodecContextPtr context(avcodec_alloc_context3(nullptr));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
  // The time base belongs to the stream and is not among the codec parameters, so it has to be
  // copied separately.
  context->time_base = stream->time_base;
  return context;
}

// The returned stream belongs to the format context and must not outlive it. The index written
// through overallStreamNumber counts streams of all types; it may be null, and it is left
// untouched when nothing matches.
AVStream* FFMBase::firstStreamInContext(const AVFormatContext* context, AVMediaType ofMediaType,
                                        int64_t* overallStreamNumber) {
  if (!context) return nullptr;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    if (stream && stream->codecpar && stream->codecpar->codec_type == ofMediaType) {
      if (overallStreamNumber) *overallStreamNumber = int64_t(i);
      return stream;
    }
  }
  return nullptr;
}

AVStream* FFMBase::firstVideoStreamInContext(const AVFormatContext* context) {
  return firstStreamInContext(context, AVMEDIA_TYPE_VIDEO, nullptr);
}

AVStream* FFMBase::firstAudioStreamInContext(const AVFormatContext* context) {
  return firstStreamInContext(context, AVMEDIA_TYPE_AUDIO, nullptr);
}

// ---- Audio descriptions

FFMAudioStreamConversionPipeline FFMBase::emptyAudioStreamConversionPipeline() { return {}; }

namespace {

// Shared by the two public methods below, so that a codec context and a set of codec parameters
// describe the same audio in the same way. The numbers in kind are those of
// audioDataTypeForSampleFormat.
FFMAudioStreamBasicDescription AudioDescription(AVCodecID codecId, AVSampleFormat format, int bitsPerCodedSample,
                                                int bitsPerRawSample, int channels) {
  FFMAudioStreamBasicDescription description;
  description.ffmpegCodecId = codecId;
  description.ffmpegSampleFormat = format;
  const std::string name = CodecName(codecId);
  const uint64_t dataType = FFMBase::audioDataTypeForSampleFormat(format);
  const int bytes = format == AV_SAMPLE_FMT_NONE ? 0 : av_get_bytes_per_sample(format);
  description.streamWordDescription.kind = dataType;
  // The byte order is read from the codec's name: pcm_s16be gives 1 and pcm_s16le gives 0.
  description.streamWordDescription.reserved = ContainsNoCase(name.c_str(), "be") ? 1 : 0;
  description.streamWordDescription.bytesPerWord = uint64_t(bytes);
  int64_t significant = 8 * bytes;
  // Finds how many bits of the word carry sound, the most direct source first: the coded size,
  // then the raw size, then the full word for floating point, and last a 24-bit codec name. Audio
  // from pcm_s24le held in 32-bit words has 24 significant bits and so 8 bits of padding. With
  // none of these, the whole word counts and there is no padding.
  if (bitsPerCodedSample != 0)
    significant = bitsPerCodedSample;
  else if (bitsPerRawSample != 0)
    significant = bitsPerRawSample;
  else if (dataType == 1)
    significant = 8 * bytes;
  else if (ContainsNoCase(name.c_str(), "s24") || ContainsNoCase(name.c_str(), "u24"))
    significant = 24;
  description.streamWordDescription.bitsOfPadding = uint64_t(int64_t(8 * bytes) - significant);
  description.channelDescription.channels = uint64_t(channels < 0 ? 0 : channels);
  description.channelDescription.nonInterleaved = format != AV_SAMPLE_FMT_NONE && av_sample_fmt_is_planar(format);
  return description;
}

}  // namespace

FFMAudioStreamBasicDescription FFMBase::basicFFmpegAudioStreamDescriptionFromAVCodecContext(
    const AVCodecContext* context) {
  if (!context) return {};
  return AudioDescription(context->codec_id, context->sample_fmt, context->bits_per_coded_sample,
                          context->bits_per_raw_sample, context->ch_layout.nb_channels);
}

FFMAudioStreamBasicDescription FFMBase::basicFFmpegAudioStreamDescriptionFromCodecParameters(
    const AVCodecParameters* parameters) {
  if (!parameters) return {};
  // The format field is a plain int whose meaning depends on the stream type. The cast is right
  // for audio parameters; for video the same field holds a pixel format.
  return AudioDescription(parameters->codec_id, AVSampleFormat(parameters->format), parameters->bits_per_coded_sample,
                          parameters->bits_per_raw_sample, parameters->ch_layout.nb_channels);
}

AVMAudioConversionDescription FFMBase::audioConversionDescriptionForSampleFormat(
    AVSampleFormat sampleFormat, const FFMAudioStreamBasicDescription& input) {
  AVMAudioConversionDescription description;
  // Integer samples keep their word layout, so the input description is the starting point and the
  // floating point cases replace it. A sample format without a case keeps this copy and the
  // default conversion method.
  description.convertedWordDescription = input.streamWordDescription;
  switch (sampleFormat) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      description.conversionMethod = &AVM_Audio_32BitFloat_To_32BitSignedInteger;
      // Floating point samples become signed integers of the same width, 4 bytes here and 8 for
      // doubles. Kind 2 is the number audioDataTypeForSampleFormat gives to signed integers.
      description.convertedWordDescription = AVMAudioWordBasicDescription{2, 0, 4, 0};
      break;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      description.conversionMethod = &AVM_Audio_64BitDouble_To_64BitSignedInteger;
      description.convertedWordDescription = AVMAudioWordBasicDescription{2, 0, 8, 0};
      break;
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      description.conversionMethod = &AVM_Audio_Copy_8BitUnsignedInteger_Audio;
      break;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      description.conversionMethod = &AVM_Audio_Copy_16BitSignedInteger_Audio;
      break;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      description.conversionMethod = &AVM_Audio_Copy_32BitSignedInteger_Audio;
      break;
    default:
      break;
  }
  return description;
}

// The input description must be built first, since the conversion step starts from its word
// layout. A stream without codec parameters gives the empty pipeline.
FFMAudioStreamConversionPipeline FFMBase::audioConversionPipelineFromAVStream(const AVStream* stream) {
  if (!stream || !stream->codecpar) return emptyAudioStreamConversionPipeline();
  FFMAudioStreamConversionPipeline pipeline;
  pipeline.ffmpegInputStreamDescription = basicFFmpegAudioStreamDescriptionFromCodecParameters(stream->codecpar);
  pipeline.audioConversionDescription = audioConversionDescriptionForSampleFormat(
      AVSampleFormat(stream->codecpar->format), pipeline.ffmpegInputStreamDescription);
  return pipeline;
}

// Gives 1 for floating point, 2 for signed integers, 3 for unsigned integers and 0 for formats not
// listed. Packed and planar variants share a number because the layout is recorded separately.
// AudioDescription and the conversion descriptions rely on these numbers, so they must change
// together.
uint64_t FFMBase::audioDataTypeForSampleFormat(AVSampleFormat sampleFormat) {
  switch (sampleFormat) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return 3;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32P:
      return 2;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBLP:
      return 1;
    default:
      return 0;
  }
}

bool FFMBase::ffmpegAudioSampleFormatIsFloatingPoint(AVSampleFormat sampleFormat) {
  return audioDataTypeForSampleFormat(sampleFormat) == 1;
}

// Integer formats have plain copy methods in audioConversionDescriptionForSampleFormat, while the
// floating point ones need their samples rewritten.
bool FFMBase::formatNeedsToBeConverted(AVSampleFormat sampleFormat) {
  return ffmpegAudioSampleFormatIsFloatingPoint(sampleFormat);
}

std::string FFMBase::codecNameForFFmpegCodec(AVCodecID codecId) { return CodecName(codecId); }

uint32_t FFMBase::coreAudioformatIdForFFmpegCodecId(AVCodecID codecId) {
  // The PCM and ADPCM ranges are those of the system's stored numbers, so
  // the test works on names whatever the linked library numbers them.
  const int32_t number = FFMNumberForCodecID(codecId);
  const bool pcm = number >= 0x10000 && number <= 0x1001E;
  const bool adpcm = (number >= 0x11000 && number <= 0x1101E) || (number >= 0x11800 && number <= 0x11804);
  return pcm || adpcm ? platform::kAudioFormatLinearPCM : 0;
}

platform::AudioStreamBasicDescription FFMBase::audioStreamDescriptionFromAVStream(const AVStream* stream) {
  platform::AudioStreamBasicDescription description;
  if (!stream || !stream->codecpar) return description;
  const AVCodecParameters* parameters = stream->codecpar;
  const AVSampleFormat format = AVSampleFormat(parameters->format);
  const int bytes = format == AV_SAMPLE_FMT_NONE ? 0 : av_get_bytes_per_sample(format);
  description.mSampleRate = parameters->sample_rate;
  description.mFormatID = coreAudioformatIdForFFmpegCodecId(parameters->codec_id);
  description.mFormatFlags = 0;
  description.mBytesPerPacket = uint32_t(bytes);
  description.mBytesPerFrame = uint32_t(bytes);
  description.mFramesPerPacket = 1;
  description.mChannelsPerFrame = uint32_t(std::max(0, parameters->ch_layout.nb_channels));
  description.mBitsPerChannel = uint32_t(8 * bytes);
  description.mReserved = 0;
  return description;
}

AVMAudioStreamAdvancedDescription FFMBase::advancedAudioDescriptionForFFMpegCodec(AVCodecID, AVSampleFormat) {
  return AVMAudioStreamAdvancedDescription{};
}

AVSampleFormat FFMBase::ffSampleFormatFromAudioStreamBasicDescription(
    const platform::AudioStreamBasicDescription& description) {
  if (description.mFormatID != platform::kAudioFormatLinearPCM) return AV_SAMPLE_FMT_NONE;
  switch (description.mBitsPerChannel) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    case 64:
      return AV_SAMPLE_FMT_FLT;
    // 24-bit audio lands here along with 32-bit, as FFmpeg has no 24-bit sample format and carries
    // such samples in 32-bit words.
    default:
      return AV_SAMPLE_FMT_S32;
  }
}

// Builds the codec's name from the wishes and looks it up: 24 bits, big-endian, interleaved and
// signed gives pcm_s24be. FFmpeg does not have each combination, so some wishes yield: planar 24
// and 32-bit audio is little-endian and signed, and floating point counts at 32 bits alone.
AVCodecID FFMBase::pcmAudioCodecWithDesiredBitDepth(int64_t bits, bool bigEndian, bool planar, bool isSigned,
                                                    bool floatingPoint) {
  const char* name = nullptr;
  switch (bits) {
    case 32:
      if (floatingPoint)
        name = bigEndian ? "pcm_f32be" : "pcm_f32le";
      else if (planar)
        name = "pcm_s32le_planar";
      else if (bigEndian)
        name = isSigned ? "pcm_s32be" : "pcm_u32be";
      else
        name = isSigned ? "pcm_s32le" : "pcm_u32le";
      break;
    case 24:
      if (planar)
        name = "pcm_s24le_planar";
      else if (bigEndian)
        name = isSigned ? "pcm_s24be" : "pcm_u24be";
      else
        name = isSigned ? "pcm_s24le" : "pcm_u24le";
      break;
    case 8:
      name = planar ? "pcm_s8_planar" : (isSigned ? "pcm_s8" : "pcm_u8");
      break;
    // Depths other than 8, 24 and 32 are treated as 16 bits, so a request for 20 bits gets a
    // 16-bit codec and not a failure.
    default:
      if (planar)
        name = bigEndian ? "pcm_s16be_planar" : "pcm_s16le_planar";
      else if (bigEndian)
        name = isSigned ? "pcm_s16be" : "pcm_u16be";
      else
        name = isSigned ? "pcm_s16le" : "pcm_u16le";
      break;
  }
  // The lookup goes through codec descriptors, which exist even when the library was built without
  // the encoder. An id returned here therefore does not promise that an encoder can be opened.
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name);
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

AVCodecID FFMBase::audioCodecMatchingAudioMediaFormatType(int64_t type) {
  const char* name = nullptr;
  // The types are powers of two but are compared as whole numbers, so a combination such as 3
  // matches no case and gives no codec. Types 4 and 8 share one codec.
  switch (type) {
    case 1:
      return pcmAudioCodecWithDesiredBitDepth(16, false, false, true, false);
    case 2:
      name = "aac";
      break;
    case 4:
    case 8:
      name = "ac3";
      break;
    case 32:
      name = "mp2";
      break;
    case 64:
      name = "mp3";
      break;
    case 128:
      name = "wmav1";
      break;
    case 256:
      name = "wmav2";
      break;
    case 512:
      name = "alac";
      break;
    case 1024:
      name = "adpcm_g726";
      break;
    case 2048:
      name = "pcm_alaw";
      break;
    case 4096:
      name = "pcm_mulaw";
      break;
    default:
      return AV_CODEC_ID_NONE;
  }
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name);
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

int64_t FFMBase::audioFormatTypeForAVCodecID(AVCodecID) { return -1; }

// A substring test, so adpcm_ms passes as well as pcm_s16le. A null description gives false.
bool FFMBase::codecDescriptionAppearsToBePCM(const char* description) { return ContainsNoCase(description, "pcm"); }

bool FFMBase::codecAppearsToBePCM(const AVCodec* codec) { return codec && codecDescriptionAppearsToBePCM(codec->name); }

// ---- Pixel formats

AVMPixelFormat FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat) {
  const char* name = av_get_pix_fmt_name(pixelFormat);
  if (!name) return 0;
  // The comparison is exact, so yuv420p10le does not pass for yuv420p. Zero stands for a format
  // without an equivalent.
  for (const auto& entry : kPixelEquivalents)
    if (std::strcmp(entry.ffmpegName, name) == 0) return entry.code;
  return 0;
}

AVPixelFormat FFMBase::pixelFormatEquivalentForCVPixelFormatType(uint32_t) { return AV_PIX_FMT_NONE; }

// Takes the deepest component and holds it within 8 to 16 bits: rgb555le has 5 bits and gives 8,
// yuv422p10le gives 10, and a 32-bit float format gives 16. An unknown format counts as 8.
int64_t FFMBase::bitDepthOfPixelFormat(AVPixelFormat pixelFormat) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
  if (!descriptor) return 8;
  int depth = 0;
  for (int i = 0; i < descriptor->nb_components; ++i) depth = std::max(depth, descriptor->comp[i].depth);
  return std::clamp<int64_t>(depth, 8, 16);
}

// ---- Codec and muxer capabilities

std::vector<AVPixelFormat> FFMBase::validPixelFormatsForCodec(const AVCodec* codec) {
  if (!codec) return {};
  return ListUpTo(codec->pix_fmts, [](AVPixelFormat f) { return f == AV_PIX_FMT_NONE; });
}

std::vector<AVSampleFormat> FFMBase::validSampleFormatsForCodec(const AVCodec* codec) {
  if (!codec) return {};
  return ListUpTo(codec->sample_fmts, [](AVSampleFormat f) { return f == AV_SAMPLE_FMT_NONE; });
}

std::vector<int> FFMBase::validSampleRatesForCodec(const AVCodec* codec) {
  if (!codec) return {};
  return ListUpTo(codec->supported_samplerates, [](int rate) { return rate == 0; });
}

std::vector<uint64_t> FFMBase::validAudioChannelLayoutsForCodec(const AVCodec* codec) {
  std::vector<uint64_t> layouts;
  if (!codec || !codec->ch_layouts) return layouts;
  for (const AVChannelLayout* layout = codec->ch_layouts; layout->nb_channels != 0; ++layout)
    if (layout->order == AV_CHANNEL_ORDER_NATIVE) layouts.push_back(layout->u.mask);
  return layouts;
}

std::vector<platform::MediaTime> FFMBase::validFrameRatesForCodec(const AVCodec* codec) {
  std::vector<platform::MediaTime> rates;
  if (!codec || !codec->supported_framerates) return rates;
  // The numerator is stored as the value and the denominator as the timescale, so 30000/1001 is
  // held as value 30000 at timescale 1001. These entries are rates in the form of a time, not
  // frame durations.
  for (const AVRational* rate = codec->supported_framerates; rate->num != 0 && rate->den != 0; ++rate)
    rates.push_back(platform::MediaTimeMake(rate->num, rate->den));
  return rates;
}

// False both when the codec lists other formats and when it declares no list at all. A caller that
// wants to treat "no list" as "no restriction" must check for an empty list itself; the same goes
// for the four tests that follow.
bool FFMBase::pixelFormat(AVPixelFormat pixelFormat, const AVCodec* codec) {
  const auto list = validPixelFormatsForCodec(codec);
  return std::find(list.begin(), list.end(), pixelFormat) != list.end();
}

bool FFMBase::sampleFormat(AVSampleFormat sampleFormat, const AVCodec* codec) {
  const auto list = validSampleFormatsForCodec(codec);
  return std::find(list.begin(), list.end(), sampleFormat) != list.end();
}

bool FFMBase::sampleRate(int sampleRate, const AVCodec* codec) {
  const auto list = validSampleRatesForCodec(codec);
  return std::find(list.begin(), list.end(), sampleRate) != list.end();
}

bool FFMBase::audioChannelLayout(uint64_t channelLayout, const AVCodec* codec) {
  const auto list = validAudioChannelLayoutsForCodec(codec);
  return std::find(list.begin(), list.end(), channelLayout) != list.end();
}

bool FFMBase::frameRate(AVRational frameRate, const AVCodec* codec) {
  if (frameRate.den == 0) return false;
  const auto list = validFrameRatesForCodec(codec);
  auto found = [&](AVRational rate) {
    for (const auto& entry : list)
      if (entry.value == rate.num && entry.timescale == rate.den) return true;
    return false;
  };
  // The rate is tried as written and then in lowest terms, so 50/2 is found as 25/1. The first
  // attempt is still needed for a list whose own entries are not reduced.
  if (found(frameRate)) return true;
  return found(Reduced(frameRate.num, frameRate.den));
}

// Keyed by encoder name and not by codec id, so several encoders for one codec each keep an entry.
platform::Dictionary FFMBase::videoEncoderRegistry() {
  platform::Dictionary registry;
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    // A declared pixel format list is what marks an encoder as a video one here. A video encoder
    // that declares no list is therefore left out along with the audio encoders.
    if (!av_codec_is_encoder(codec) || !codec->pix_fmts || !codec->name) continue;
    platform::Dictionary entry;
    entry.set(kFFMEncoderCodecNameKey, std::string(codec->name));
    entry.set(kFFMEncoderLongNameKey, std::string(codec->long_name ? codec->long_name : ""));
    // Only codecs and formats with a stored number enter the registry's
    // numbers: presets store them.
    if (const int32_t number = FFMNumberForCodecID(codec->id); number != 0)
      entry.set(kFFMEncoderCodecIdKey, int64_t(number));
    platform::Array formats;
    // Zero is a valid pixel format number, so absence shows as a negative one, whereas for codec
    // ids zero means absent. A format without a number is dropped from the list, but its encoder
    // stays.
    for (const AVPixelFormat format : validPixelFormatsForCodec(codec))
      if (const int32_t number = FFMNumberForPixelFormat(format); number >= 0) formats.push_back(int64_t(number));
    entry.set(kFFMEncoderPixelFormatsKey, formats);
    registry.set(codec->name, entry);
  }
  return registry;
}

bool FFMBase::avCodec(AVCodecID codecId, const AVOutputFormat* format) {
  if (codecId == AV_CODEC_ID_NONE || !format) return false;
  // The query answers 1 for yes, 0 for no and a negative error when the muxer cannot tell.
  // Comparing with 1 makes an unknown answer count as no.
  return avformat_query_codec(format, codecId, 0) == 1;
}

std::vector<std::string> FFMBase::validExtensionsForOutputFormat(const AVOutputFormat* format) {
  std::vector<std::string> extensions;
  if (!format || !format->extensions) return extensions;
  const std::string text = format->extensions;
  size_t start = 0;
  // The loop admits start equal to the length so that a final empty piece is kept. For "mp4, m4v"
  // the comma at 3 gives "mp4" and start 4; the rest is trimmed to "m4v" and start becomes 9, past
  // the length of 8. Empty pieces stay in the result, and an empty text gives one empty string.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    const auto first = piece.find_first_not_of(" \t\r\n");
    const auto last = piece.find_last_not_of(" \t\r\n");
    piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
    extensions.push_back(piece);
    start = end + 1;
  }
  return extensions;
}

void FFMBase::discoverDefaultOutputFormatForAudioCodecContext(const AVCodecContext* context,
                                                              const AVOutputFormat** defaultOutputFormat) {
  if (!context || !defaultOutputFormat) return;
  void* iterator = nullptr;
  // The first muxer in FFmpeg's own order whose default audio codec matches wins. When none
  // matches, the caller's pointer keeps its earlier value, so it should be set beforehand.
  while (const AVOutputFormat* format = av_muxer_iterate(&iterator)) {
    if (format->audio_codec == context->codec_id) {
      *defaultOutputFormat = format;
      return;
    }
  }
}

void FFMBase::addAvailableOutputFormatsForDesiredVideoCodecId(AVCodecID videoCodecId, AVCodecID audioCodecId,
                                                              std::vector<const AVOutputFormat*>& outputList) {
  void* iterator = nullptr;
  while (const AVOutputFormat* format = av_muxer_iterate(&iterator)) {
    // Either codec is enough for a match. The tests against "none" keep an unspecified codec from
    // matching all the muxers that have no default codec of that kind. Matches are appended, so
    // earlier contents of the list stay.
    if ((videoCodecId != AV_CODEC_ID_NONE && format->video_codec == videoCodecId) ||
        (audioCodecId != AV_CODEC_ID_NONE && format->audio_codec == audioCodecId))
      outputList.push_back(format);
  }
}

void FFMBase::addAvailableOutputFormatsContainingMediaTypes(const std::vector<int64_t>& mediaTypes,
                                                            std::vector<const AVOutputFormat*>& toList) {
  // The numbers expected here are FFmpeg's own media types, not the ones
  // mediaTypeForFFmpegMediaType returns. Types other than video and audio are ignored.
  const bool video = std::find(mediaTypes.begin(), mediaTypes.end(), int64_t(AVMEDIA_TYPE_VIDEO)) != mediaTypes.end();
  const bool audio = std::find(mediaTypes.begin(), mediaTypes.end(), int64_t(AVMEDIA_TYPE_AUDIO)) != mediaTypes.end();
  void* iterator = nullptr;
  while (const AVOutputFormat* format = av_muxer_iterate(&iterator)) {
    if ((video && format->video_codec != AV_CODEC_ID_NONE) || (audio && format->audio_codec != AV_CODEC_ID_NONE))
      toList.push_back(format);
  }
}

int64_t FFMBase::numberOfAvailableOutputVideoFormats() {
  int64_t count = 0;
  void* iterator = nullptr;
  while (const AVOutputFormat* format = av_muxer_iterate(&iterator))
    if (format->video_codec != AV_CODEC_ID_NONE) ++count;
  return count;
}

int64_t FFMBase::numberOfAvailableOutputAudioFormats() {
  int64_t count = 0;
  void* iterator = nullptr;
  while (const AVOutputFormat* format = av_muxer_iterate(&iterator))
    if (format->audio_codec != AV_CODEC_ID_NONE) ++count;
  return count;
}

// Collects the extensions of muxers that have a default video codec, in order of first appearance.
// Muxers often share extensions, so each is added once.
std::vector<std::string> FFMBase::knownVideoMediaExtensions() {
  std::vector<const AVOutputFormat*> muxers;
  addAvailableOutputFormatsContainingMediaTypes({int64_t(AVMEDIA_TYPE_VIDEO)}, muxers);
  std::vector<std::string> extensions;
  const size_t limit = std::min<size_t>(muxers.size(), 9999);
  for (size_t i = 0; i < limit; ++i) {
    for (const std::string& extension : validExtensionsForOutputFormat(muxers[i]))
      if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
        extensions.push_back(extension);
  }
  return extensions;
}

// ---- Output essences

namespace {

// Compares the descriptor's name rather than an id constant. An id the library does not know has
// no descriptor and matches nothing.
bool CodecIs(AVCodecID codecId, const char* name) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codecId);
  return descriptor && std::strcmp(descriptor->name, name) == 0;
}

}  // namespace

// Works in two stages: settings chosen by codec first, then corrections to what the installed
// encoder declares. Without such an encoder the first stage stands uncorrected. A codec outside
// the named ones keeps the pixel format the essence came with until the second stage.
void FFMBase::populateOutputVideoEssence(const std::shared_ptr<FFMVideoMediaEssence>& essence, AVCodecID codecId) {
  if (!essence) return;
  if (CodecIs(codecId, "mpeg4")) {
    essence->setFFPixelFormat(AV_PIX_FMT_YUV420P);
    essence->setMaxBFrames(0);
    essence->setQMin(2);
    essence->setQMax(10);
  } else if (CodecIs(codecId, "rawvideo") || CodecIs(codecId, "dvvideo")) {
    essence->setFFPixelFormat(AV_PIX_FMT_YUV422P);
  } else if (CodecIs(codecId, "dnxhd")) {
    essence->setFFPixelFormat(AV_PIX_FMT_YUV422P);
    // The raster, rate and bit rate of a DNxHD profile; the rate is the
    // source's once the road knows it.
    FFMApplyDNxHDProfile(*essence);
    essence->setQMin(0);
    essence->setQMax(0);
  } else {
    essence->setMaxBFrames(0);
    essence->setQMin(2);
    essence->setQMax(10);
  }
  const AVCodec* encoder = avcodec_find_encoder(codecId);
  if (!encoder) return;
  const auto formats = validPixelFormatsForCodec(encoder);
  // An encoder that declares no formats leaves the choice alone; otherwise an unlisted format is
  // replaced by the first one listed.
  if (!formats.empty() && std::find(formats.begin(), formats.end(), essence->ffPixelFormat()) == formats.end())
    essence->setFFPixelFormat(formats.front());
  if (encoder->supported_framerates && !frameRate(essence->ffFrameRate(), encoder)) {
    const AVRational closest = closestRationalValueInList(encoder->supported_framerates, essence->ffFrameRate());
    if (avRationalIsValid(closest)) {
      essence->setFrameRate(AVMFramesPerSecondsMake(uint64_t(closest.num), uint64_t(closest.den)));
      // The rate is read back from the essence so that the time base is the reciprocal of what it
      // now holds: 25/1 gives a time base of 1/25.
      const AVRational rate = essence->ffFrameRate();
      essence->setTimeBase(platform::MediaTimeMake(rate.den, rate.num));
    }
  }
}

std::shared_ptr<FFMVideoMediaEssence> FFMBase::outputMediaEssenceBasedOnVideoInputStream(const AVStream* stream,
                                                                                         AVCodecID codecId) {
  auto source = std::dynamic_pointer_cast<FFMVideoMediaEssence>(FFMMediaEssence::mediaEssenceFromStream(stream));
  if (!source) return nullptr;
  // Adjusting a copy keeps the source's time base intact, which the range conversion at the end
  // still needs. A null result means the stream did not yield a video essence.
  auto output = std::dynamic_pointer_cast<FFMVideoMediaEssence>(source->copy());
  if (!output) return nullptr;
  populateOutputVideoEssence(output, codecId);
  if (!CodecIs(codecId, "mpeg4") && !CodecIs(codecId, "rawvideo") && !CodecIs(codecId, "dvvideo") &&
      !CodecIs(codecId, "dnxhd")) {
    // Codec parameters carry no GOP size, so this is the default of a freshly allocated context
    // and not a property of the input stream.
    if (auto context = codecContextOfStream(stream)) output->setGopSize(context->gop_size);
  }
  // The range re-expressed in the output's time base; an unset range stays
  // unset.
  const AVRational from = source->ffTimeBase(), to = output->ffTimeBase();
  const platform::MediaTimeRange range = source->timeRange();
  if (avRationalIsValid(from) && avRationalIsValid(to) && platform::MediaTimeIsValid(range.start)) {
    output->setTimeRange(
        platform::MediaTimeRangeMake(platform::MediaTimeMake(av_rescale_q(range.start.value, from, to), to.den),
                                     platform::MediaTimeMake(av_rescale_q(range.duration.value, from, to), to.den)));
  }
  return output;
}

std::shared_ptr<FFMAudioMediaEssence> FFMBase::outputMediaEssenceBasedOnAudioInputStream(const AVStream* stream,
                                                                                         AVCodecID codecId) {
  auto source = FFMMediaEssence::mediaEssenceFromStream(stream);
  auto output = source ? std::dynamic_pointer_cast<FFMAudioMediaEssence>(source->copy()) : nullptr;
  if (!output) return nullptr;
  // The codec has to be set before the validity check, which looks up the encoder through the
  // essence. The channel count is not adjusted on this path; ensureAudioChannelsAreValid does that
  // as a separate step.
  output->setFFCodecId(codecId);
  ensureAudioMediaEssenceIsValid(output);
  return output;
}

void FFMBase::updateMissingVideoOutputEssenceComponents(const std::shared_ptr<FFMVideoMediaEssence>& essence,
                                                        const AVStream* stream, AVCodecID codecId) {
  if (!essence) return;
  // A complete output essence is built from the stream to serve as the source of values. When the
  // stream yields none, the caller's essence is left as it was.
  if (auto output = outputMediaEssenceBasedOnVideoInputStream(stream, codecId))
    essence->updateUninitializedAttributesToMatchEssence(output);
}

void FFMBase::updateMissingAudioOutputEssenceComponents(const std::shared_ptr<FFMAudioMediaEssence>& essence,
                                                        const AVStream* stream, AVCodecID codecId) {
  if (!essence) return;
  if (auto output = outputMediaEssenceBasedOnAudioInputStream(stream, codecId))
    essence->updateUninitializedAttributesToMatchEssence(output);
}

namespace {

// Encoders that declare no channel layouts yet refuse more channels than
// these.
struct EncoderChannelLimit {
  const char* encoder;
  int channels;
};
constexpr EncoderChannelLimit kEncoderChannelLimits[] = {{"wmav1", 2}, {"wmav2", 2}};

}  // namespace

// Changes a channel count the encoder cannot take, and clears the channel layout with it, since
// the old layout would describe a different number of channels. An unset or non-positive count is
// left alone.
void FFMBase::ensureAudioChannelsAreValid(const std::shared_ptr<FFMAudioMediaEssence>& essence) {
  if (!essence || essence->codecId() == 0) return;
  const AVCodec* encoder = avcodec_find_encoder(essence->ffCodecId());
  const int64_t wanted = essence->channels();
  if (!encoder || wanted == kAVMUnsetEssenceValue || wanted <= 0) return;
  if (!encoder->ch_layouts) {
    for (const EncoderChannelLimit& limit : kEncoderChannelLimits) {
      // The encoder is matched by name and the count is changed only above its limit: 6 channels
      // for wmav2 become 2, while 1 stays 1.
      if (std::strcmp(encoder->name, limit.encoder) != 0 || wanted <= limit.channels) continue;
      essence->setChannels(limit.channels);
      essence->setChannelLayout(kAVMUnsetEssenceValue);
    }
    return;
  }
  // Prefers the largest offered count below the wanted one, and falls back to the smallest offered
  // when all are larger. With 1, 2, 6 and 8 on offer, 7 becomes 6; with 2 and 6 on offer, 1
  // becomes 2. An exact match returns at once and keeps the layout, as only counts are compared.
  int best = 0, smallest = 0;
  for (const AVChannelLayout* layout = encoder->ch_layouts; layout->nb_channels != 0; ++layout) {
    const int count = layout->nb_channels;
    if (count == wanted) return;
    if (count < wanted && count > best) best = count;
    if (smallest == 0 || count < smallest) smallest = count;
  }
  essence->setChannels(best > 0 ? best : smallest);
  essence->setChannelLayout(kAVMUnsetEssenceValue);
}

// Brings the sample format and then the sample rate within the encoder's lists, and leaves either
// alone when the encoder declares no list for it. An essence without a codec, or a codec without
// an encoder, is not changed.
void FFMBase::ensureAudioMediaEssenceIsValid(const std::shared_ptr<FFMAudioMediaEssence>& essence) {
  if (!essence || essence->codecId() == 0) return;
  const AVCodec* encoder = avcodec_find_encoder(essence->ffCodecId());
  if (!encoder) return;
  const auto formats = validSampleFormatsForCodec(encoder);
  if (!sampleFormat(essence->ffSampleFormat(), encoder) && !formats.empty()) essence->setSampleFormat(formats.front());
  // A rate the encoder does not take becomes the nearest it does (96 kHz
  // for MPEG audio: 48 kHz), the higher of two as near.
  const auto rates = validSampleRatesForCodec(encoder);
  const int64_t wanted = essence->sampleRate();
  if (!rates.empty() && !sampleRate(int(wanted), encoder)) {
    int nearest = rates.front();
    // A rate of zero or below gives nothing to measure distance from, so the first listed rate
    // stays.
    if (wanted > 0) {
      for (const int rate : rates) {
        const int64_t distance = std::llabs(rate - wanted), best = std::llabs(nearest - wanted);
        // A tie goes to the higher rate whatever the order of the list: 46050 lies 1950 from both
        // 44100 and 48000 and becomes 48000.
        if (distance < best || (distance == best && rate > nearest)) nearest = rate;
      }
    }
    essence->setSampleRate(nearest);
  }
}
