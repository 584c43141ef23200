// FFMBase: class operations that speak about FFmpeg values in the media
// foundation's terms — media types, rationals and times, audio sample
// layouts, pixel formats, stream frame timing, what the linked encoders and
// muxers accept — and the operations that build output essences with
// per-codec defaults. No state; FFmpeg objects are borrowed, never kept.
//
// Codec ids and pixel formats are the linked FFmpeg's enums in every
// signature here; where a value is stored (the encoder registry, essences)
// it is the system's own number of FFMNumbers.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include "media/assets_io/model/AVMAudioConversions.h"
#include "media/assets_io/model/AVMAudioSampleWords.h"
#include "media/time_imaging/pixels/AVMPixelFormat.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/value.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/format_description.h"
#include "platform/media/media_time.h"

class FFMVideoMediaEssence;
class FFMAudioMediaEssence;

// The no-value result of every rational operation.
inline constexpr AVRational kFFMInvalidAVRational{0, 0};

// Media-object media type numbers.
inline constexpr int64_t kFFMMediaObjectTypeOther = 0;
inline constexpr int64_t kFFMMediaObjectTypeAudio = 1;
inline constexpr int64_t kFFMMediaObjectTypeVideo = 2;

// Keys of the video encoder registry's entries.
inline constexpr const char* kFFMEncoderCodecNameKey = "codecName";
inline constexpr const char* kFFMEncoderLongNameKey = "longName";
inline constexpr const char* kFFMEncoderCodecIdKey = "codecId";
inline constexpr const char* kFFMEncoderPixelFormatsKey = "pixelFormats";

// The stream's words in the audio layer's description: kind is the data type
// (1 floating point, 2 signed, 3 unsigned), reserved the endianness (0
// little, 1 big), bitsOfPadding the bits of the word above the sample.
struct FFMAudioStreamBasicDescription {
  AVCodecID ffmpegCodecId = AV_CODEC_ID_NONE;
  AVSampleFormat ffmpegSampleFormat = AV_SAMPLE_FMT_NONE;
  AVMAudioWordBasicDescription streamWordDescription;
  AVMAudioChannelDescription channelDescription;
};

// A conversion of sample words into the words the method writes.
struct AVMAudioConversionDescription {
  AVMAudioConversionMethod conversionMethod = nullptr;
  AVMAudioWordBasicDescription convertedWordDescription;
};

// An audio stream's description followed by the conversion that turns its
// samples into integer words.
struct FFMAudioStreamConversionPipeline {
  FFMAudioStreamBasicDescription ffmpegInputStreamDescription;
  AVMAudioConversionDescription audioConversionDescription;
};

class FFMBase {
 public:
  FFMBase() = delete;

  // --- Registration ---------------------------------------------------------
  // The linked FFmpeg registers its formats and codecs itself; kept, with its
  // once-guard, for the callers that send it at start.
  static void registerCodecs();
  // registerCodecs, and the FFmpeg essence classes made known to the
  // unarchiver. Sent once from a program's set-up.
  static void initialize();

  // --- Media types ------------------------------------------------------------
  static int64_t mediaTypeForFFmpegMediaType(AVMediaType mediaType);
  // Empty for none.
  static std::string avMediaTypeForFFmpegMediaType(AVMediaType mediaType);
  // AVMEDIA_TYPE_UNKNOWN (-1) for any other string.
  static AVMediaType ffMediaTypeForAVMediaType(const std::string& mediaType);
  static bool mediaTypeIsSupported(AVMediaType mediaType);

  // --- Rationals and times ------------------------------------------------------
  static bool avRationalIsValid(AVRational rational);
  static bool frameRateIsValid(AVRational rational);
  static bool timeBaseIsValid(AVRational rational);
  // The value is cut to 32 bits.
  static AVRational rationalFromCMTime(const platform::MediaTime& time);
  static platform::MediaTime timeFromRational(AVRational rational);
  static double durationInSecondsFromDurationInTimeBaseUnits(int64_t duration, AVRational timeBase);
  static double contextDurationInSeconds(const AVFormatContext* context);
  static double streamDurationInSeconds(const AVStream* stream);
  static double startOffsetInSecondsForStream(const AVStream* stream);
  static AVMRatio avRationalToAVMRational(AVRational rational);
  static AVMSecondsPerClockTicks formatContextTimeBase();
  static AVMSecondsPerClockTicks timeBaseOfStream(const AVStream* stream);
  static AVMFramesPerSeconds frameRateFromAVFrameRate(AVRational frameRate);
  // Lists end with {0, 0}; a missing list holds nothing.
  static bool avRationalValue(AVRational value, const AVRational* wasFoundInList);
  static AVRational closestRationalValueInList(const AVRational* list, AVRational toRational);

  // --- Stream sampling ------------------------------------------------------------
  // Reads up to `framesToSample` packets of the stream (any number for the
  // largest signed 64-bit value), then seeks the context back to the start.
  // The average packet duration in the stream's time base, reduced, or
  // kFFMInvalidAVRational.
  static AVRational sampledTimeBasesPerFrameForStream(const AVStream* stream, AVFormatContext* inFormatContext,
                                                      int64_t framesToSample);
  static AVRational totalFramesInStream(const AVStream* stream, AVRational timeBasesPerFrames);
  static AVRational frameRateOfStream(const AVStream* stream, AVRational timeBasesPerFrames);
  // Samples nothing: always the largest signed 64-bit value.
  static int64_t averagePacketSizeForStream(const AVStream* stream, AVFormatContext* inFormatContex,
                                            int64_t framesToSample);

  // A codec context of our own holding the stream's parameters (FFmpeg's
  // defaults for the rest: GOP 12, quantisers 2 to 31, no B-frames);
  // nullptr without a stream.
  static platform::ffmpeg::CodecContextPtr codecContextOfStream(const AVStream* stream);

  // --- Streams ------------------------------------------------------------------------
  // The first stream of the type; its index goes to *overallStreamNumber
  // (left alone when there is none).
  static AVStream* firstStreamInContext(const AVFormatContext* context, AVMediaType ofMediaType,
                                        int64_t* overallStreamNumber);
  static AVStream* firstVideoStreamInContext(const AVFormatContext* context);
  static AVStream* firstAudioStreamInContext(const AVFormatContext* context);

  // --- Audio descriptions --------------------------------------------------------------
  static FFMAudioStreamConversionPipeline emptyAudioStreamConversionPipeline();
  static FFMAudioStreamBasicDescription basicFFmpegAudioStreamDescriptionFromAVCodecContext(
      const AVCodecContext* context);
  // The same from a stream's parameters.
  static FFMAudioStreamBasicDescription basicFFmpegAudioStreamDescriptionFromCodecParameters(
      const AVCodecParameters* parameters);
  static AVMAudioConversionDescription audioConversionDescriptionForSampleFormat(
      AVSampleFormat sampleFormat, const FFMAudioStreamBasicDescription& andFFmpegInputStreamDescription);
  static FFMAudioStreamConversionPipeline audioConversionPipelineFromAVStream(const AVStream* stream);
  static uint64_t audioDataTypeForSampleFormat(AVSampleFormat sampleFormat);
  static bool ffmpegAudioSampleFormatIsFloatingPoint(AVSampleFormat sampleFormat);
  static bool formatNeedsToBeConverted(AVSampleFormat sampleFormat);
  static std::string codecNameForFFmpegCodec(AVCodecID codecId);
  // 'lpcm' for every PCM and ADPCM codec, 0 otherwise.
  static uint32_t coreAudioformatIdForFFmpegCodecId(AVCodecID codecId);
  static platform::AudioStreamBasicDescription audioStreamDescriptionFromAVStream(const AVStream* stream);
  // All zero: nothing is filled in.
  static AVMAudioStreamAdvancedDescription advancedAudioDescriptionForFFMpegCodec(AVCodecID codecId,
                                                                                  AVSampleFormat andSampleFormat);
  static AVSampleFormat ffSampleFormatFromAudioStreamBasicDescription(
      const platform::AudioStreamBasicDescription& description);
  static AVCodecID pcmAudioCodecWithDesiredBitDepth(int64_t bits, bool forceBigEndian, bool forcePlanar,
                                                    bool forceSigned, bool forceFloatingPoint);
  // The foundation's audio format flag (1 PCM, 2 AAC, ...) → codec; NONE for
  // any other flag.
  static AVCodecID audioCodecMatchingAudioMediaFormatType(int64_t audioMediaFormatType);
  // No reverse mapping: always -1.
  static int64_t audioFormatTypeForAVCodecID(AVCodecID codecId);
  static bool codecDescriptionAppearsToBePCM(const char* description);
  static bool codecAppearsToBePCM(const AVCodec* codec);

  // --- Pixel formats -------------------------------------------------------------------
  // The foundation code of the same layout, 0 for none. This is the table the
  // frame transformers use (argb is 32-bit ARGB and bgra is 'BGRA').
  static AVMPixelFormat avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  // Always none.
  static AVPixelFormat pixelFormatEquivalentForCVPixelFormatType(uint32_t pixelFormatType);
  // Bits per component, between 8 and 16 (8 for none or an unknown format).
  static int64_t bitDepthOfPixelFormat(AVPixelFormat pixelFormat);

  // --- Codec and muxer capabilities --------------------------------------------------------
  static std::vector<AVPixelFormat> validPixelFormatsForCodec(const AVCodec* codec);
  static std::vector<AVSampleFormat> validSampleFormatsForCodec(const AVCodec* codec);
  static std::vector<int> validSampleRatesForCodec(const AVCodec* codec);
  // Channel masks of the layouts the codec declares.
  static std::vector<uint64_t> validAudioChannelLayoutsForCodec(const AVCodec* codec);
  static std::vector<platform::MediaTime> validFrameRatesForCodec(const AVCodec* codec);
  // A codec that declares no list accepts nothing.
  static bool pixelFormat(AVPixelFormat pixelFormat, const AVCodec* isValidForCodec);
  static bool sampleFormat(AVSampleFormat sampleFormat, const AVCodec* isValidForCodec);
  static bool sampleRate(int sampleRate, const AVCodec* isValidForCodec);
  static bool audioChannelLayout(uint64_t channelLayout, const AVCodec* isValidForCodec);
  // Also matches the reduced rational.
  static bool frameRate(AVRational frameRate, const AVCodec* isValidForCodec);
  // Per encoder name: "codecName", "longName", "codecId" (the stored codec
  // number; absent for a codec without one) and "pixelFormats" (stored
  // pixel-format numbers, in the encoder's order).
  static platform::Dictionary videoEncoderRegistry();
  static bool avCodec(AVCodecID codecId, const AVOutputFormat* isValidForFormat);
  static std::vector<std::string> validExtensionsForOutputFormat(const AVOutputFormat* format);
  // Leaves *defaultOutputFormat alone when no muxer has the codec as its
  // audio codec.
  static void discoverDefaultOutputFormatForAudioCodecContext(const AVCodecContext* context,
                                                              const AVOutputFormat** defaultOutputFormat);
  static void addAvailableOutputFormatsForDesiredVideoCodecId(AVCodecID videoCodecId, AVCodecID audioCodecId,
                                                              std::vector<const AVOutputFormat*>& outputList);
  // Media types as FFmpeg numbers: 0 video, 1 audio; others are ignored.
  static void addAvailableOutputFormatsContainingMediaTypes(const std::vector<int64_t>& mediaTypes,
                                                            std::vector<const AVOutputFormat*>& toList);
  static int64_t numberOfAvailableOutputVideoFormats();
  static int64_t numberOfAvailableOutputAudioFormats();
  // Distinct extensions of every muxer that carries video, in muxer order.
  static std::vector<std::string> knownVideoMediaExtensions();

  // --- Output essences ------------------------------------------------------------------
  // Per-codec defaults, then the encoder's pixel formats and frame rates.
  static void populateOutputVideoEssence(const std::shared_ptr<FFMVideoMediaEssence>& essence,
                                         AVCodecID basedOnOutputCodecId);
  static std::shared_ptr<FFMVideoMediaEssence> outputMediaEssenceBasedOnVideoInputStream(const AVStream* stream,
                                                                                         AVCodecID outputCodecId);
  static std::shared_ptr<FFMAudioMediaEssence> outputMediaEssenceBasedOnAudioInputStream(const AVStream* stream,
                                                                                         AVCodecID outputCodecId);
  static void updateMissingVideoOutputEssenceComponents(const std::shared_ptr<FFMVideoMediaEssence>& essence,
                                                        const AVStream* basedOnInputStream, AVCodecID outputCodecId);
  static void updateMissingAudioOutputEssenceComponents(const std::shared_ptr<FFMAudioMediaEssence>& essence,
                                                        const AVStream* basedOnInputStream, AVCodecID outputCodecId);
  // Sample format and rate made acceptable to the essence's encoder.
  static void ensureAudioMediaEssenceIsValid(const std::shared_ptr<FFMAudioMediaEssence>& essence);
  // Makes the essence's channel count one its encoder writes: an encoder
  // that lists its layouts (MPEG audio: mono and stereo) takes the largest
  // count it lists up to the essence's, else its smallest; the layout is
  // then the encoder's default for that count. An encoder that lists none
  // takes any count.
  static void ensureAudioChannelsAreValid(const std::shared_ptr<FFMAudioMediaEssence>& essence);
};
