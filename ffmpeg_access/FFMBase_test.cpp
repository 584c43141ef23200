/*
 * Checks FFMBase's translations, lookups and timing arithmetic against literal expected values,
 * mostly by walking tables of cases. Inputs come from three places: plain structs filled in by
 * hand, streams added to an empty format context, and the encoders, muxers and one movie fixture
 * that the linked FFmpeg opens. Codecs are named by string and resolved at run time, so the tables
 * do not depend on enum numbers. The tests share no state, but inside a test the order can matter:
 * the sampled frame duration feeds the later timing calls, and some streams are altered between
 * checks.
 */
#include "ffmpeg_access/FFMBase.h"

#include <gtest/gtest.h>

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMNumbers.h"

namespace {

using platform::FourCharCode;

// Looks in the descriptor table, which also lists codecs that have no encoder or decoder built in.
// The name must exist there, because the result is dereferenced at once.
AVCodecID Codec(const char* name) { return avcodec_descriptor_get_by_name(name)->id; }

// Freeing a format context also frees its streams and their codec parameters, so a stream pointer
// needs no release of its own.
struct ContextFree {
  void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
using OwnedContext = std::unique_ptr<AVFormatContext, ContextFree>;

// A format context with streams made in code, for the stream operations.
struct FakeStreams {
  // Owns every stream that add returns; those pointers are valid only while this object lives.
  OwnedContext context{avformat_alloc_context()};
  AVStream* add(AVMediaType type) {
    // Streams are numbered in the order they are added, from 0. The description test relies on
    // this when it expects index 1 for its second stream.
    AVStream* stream = avformat_new_stream(context.get(), nullptr);
    stream->codecpar->codec_type = type;
    return stream;
  }
};

std::string FixturePath() {
  return std::string(VARDELUNE_SOURCE_DIR) + "/testing/fixtures/ffmpeg_access/mpeg4_pcm_s16le_25fps.mov";
}

TEST(FFMBaseTest, MediaTypesTranslateBetweenTheThreeVocabularies) {
  struct Case {
    AVMediaType ffmpeg;
    int64_t object;
    std::string platform;
    bool supported;
  };
  // Data, subtitle and attachment all collapse to object type 0, so that number cannot be turned
  // back into an FFmpeg type. The platform string keeps data and subtitle apart.
  const Case cases[] = {
      {AVMEDIA_TYPE_VIDEO, 2, platform::kAVMediaTypeVideo, true},
      {AVMEDIA_TYPE_AUDIO, 1, platform::kAVMediaTypeAudio, true},
      {AVMEDIA_TYPE_DATA, 0, platform::kAVMediaTypeMetadata, false},
      {AVMEDIA_TYPE_SUBTITLE, 0, platform::kAVMediaTypeSubtitle, false},
      {AVMEDIA_TYPE_ATTACHMENT, 0, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FFMBase::mediaTypeForFFmpegMediaType(c.ffmpeg), c.object) << c.ffmpeg;
    EXPECT_EQ(FFMBase::avMediaTypeForFFmpegMediaType(c.ffmpeg), c.platform) << c.ffmpeg;
    EXPECT_EQ(FFMBase::mediaTypeIsSupported(c.ffmpeg), c.supported) << c.ffmpeg;
    // An attachment has no platform string, so there is nothing to translate back.
    if (!c.platform.empty()) {
      EXPECT_EQ(FFMBase::ffMediaTypeForAVMediaType(c.platform), c.ffmpeg);
    }
  }
  EXPECT_EQ(FFMBase::ffMediaTypeForAVMediaType("clcp"), AVMEDIA_TYPE_UNKNOWN);
}

TEST(FFMBaseTest, RationalsAndTimes) {
  EXPECT_TRUE(FFMBase::avRationalIsValid({1, 25}));
  EXPECT_FALSE(FFMBase::frameRateIsValid({0, 1}));
  EXPECT_FALSE(FFMBase::timeBaseIsValid({1, -25}));
  // 2^32 + 7 does not fit an AVRational's 32-bit numerator; keeping the low 32 bits leaves 7,
  // while the timescale 600 passes through unchanged.
  const AVRational cut = FFMBase::rationalFromCMTime(platform::MediaTimeMake((int64_t(1) << 32) + 7, 600));
  EXPECT_EQ(cut.num, 7);
  EXPECT_EQ(cut.den, 600);
  EXPECT_EQ(FFMBase::timeFromRational({1001, 30000}), platform::MediaTimeMake(1001, 30000));
  // 300 units of 1001/30000 s are 300 * 1001 / 30000 = 10.01 s. The next check shows that a zero
  // denominator yields 0.0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(FFMBase::durationInSecondsFromDurationInTimeBaseUnits(300, {1001, 30000}), 10.01);
  EXPECT_EQ(FFMBase::durationInSecondsFromDurationInTimeBaseUnits(300, {1, 0}), 0.0);
  const AVMFramesPerSeconds ntsc = FFMBase::frameRateFromAVFrameRate({30000, 1001});
  EXPECT_EQ(ntsc, (AVMFramesPerSeconds{30000, 1000, 1001}));
  // The numerator becomes unsigned, so -1 wraps to the largest 64-bit value; a negative rational
  // is neither refused nor clamped.
  EXPECT_EQ(FFMBase::avRationalToAVMRational({-1, 2}).numerator, uint64_t(-1));

  const AVRational list[] = {{24, 1}, {25, 1}, {30, 1}, {0, 0}};
  const AVRational closest = FFMBase::closestRationalValueInList(list, {49, 2});
  EXPECT_EQ(closest.num, 24);  // 24.5 lies 0.5 from 24 and 25: the first wins
  // 299/10 is 29.9, which lies 0.1 from 30 and 4.9 from 25.
  EXPECT_EQ(FFMBase::closestRationalValueInList(list, {299, 10}).num, 30);
  const AVRational empty[] = {{0, 0}};
  // With the terminator as its only entry the list offers no candidate, and the zero denominator
  // is how a caller recognises that.
  EXPECT_EQ(FFMBase::closestRationalValueInList(empty, {25, 1}).den, 0);
  EXPECT_TRUE(FFMBase::avRationalValue({25, 1}, list));
  EXPECT_FALSE(FFMBase::avRationalValue({25, 2}, list));
  EXPECT_FALSE(FFMBase::avRationalValue({25, 1}, nullptr));
}

TEST(FFMBaseTest, FrameRateIsValidForACodecAlsoReduced) {
  const AVRational rates[] = {{30000, 1001}, {0, 0}};
  // Only the frame rate list is filled in; value-initialisation leaves the other pointers null.
  // The list must outlive the calls, as the codec merely points at it.
  AVCodec codec{};
  codec.supported_framerates = rates;
  EXPECT_TRUE(FFMBase::frameRate({30000, 1001}, &codec));
  // 60000/2002 is not in the list as written, but dividing both terms by 2 gives 30000/1001, which
  // is.
  EXPECT_TRUE(FFMBase::frameRate({60000, 2002}, &codec));
  EXPECT_FALSE(FFMBase::frameRate({30, 1}, &codec));
  EXPECT_FALSE(FFMBase::frameRate({30000, 0}, &codec));
  // A null list is read as "accepts nothing", not as "no restriction". Callers that want the
  // permissive reading must test for the missing list themselves.
  AVCodec noList{};
  EXPECT_FALSE(FFMBase::frameRate({25, 1}, &noList));
  EXPECT_FALSE(FFMBase::pixelFormat(AV_PIX_FMT_YUV420P, &noList));
}

TEST(FFMBaseTest, AudioFormatsAndPCMCodecs) {
  platform::AudioStreamBasicDescription lpcm;
  lpcm.mFormatID = platform::kAudioFormatLinearPCM;
  struct DepthCase {
    uint32_t bits;
    AVSampleFormat format;
  };
  // FFmpeg has no 24-bit sample format, so 24 bits widen to S32. The unlisted depth 12 lands on
  // S32 too, and 64 gives single-precision float.
  for (const DepthCase& c :
       {DepthCase{8, AV_SAMPLE_FMT_U8}, DepthCase{16, AV_SAMPLE_FMT_S16}, DepthCase{24, AV_SAMPLE_FMT_S32},
        DepthCase{32, AV_SAMPLE_FMT_S32}, DepthCase{64, AV_SAMPLE_FMT_FLT}, DepthCase{12, AV_SAMPLE_FMT_S32}}) {
    lpcm.mBitsPerChannel = c.bits;
    EXPECT_EQ(FFMBase::ffSampleFormatFromAudioStreamBasicDescription(lpcm), c.format) << c.bits;
  }
  // The depth is still 12 from the last case, which gave S32 under linear PCM, so NONE here is due
  // to the format id alone.
  lpcm.mFormatID = FourCharCode("aac ");
  EXPECT_EQ(FFMBase::ffSampleFormatFromAudioStreamBasicDescription(lpcm), AV_SAMPLE_FMT_NONE);

  struct PCMCase {
    int64_t bits;
    bool bigEndian, planar, isSigned, floating;
    const char* codec;
  };
  // The rows fix which request wins when flags conflict. At 32 bits floating point beats planar;
  // at 24 bits planar beats big-endian, and floating point is ignored. At 8 bits planar gives the
  // signed codec even when unsigned was asked for. Depths without a branch of their own, such as
  // 12 and 20, fall back to the 16-bit codecs.
  const PCMCase cases[] = {
      {32, true, false, true, true, "pcm_f32be"},         {32, false, true, true, true, "pcm_f32le"},
      {32, false, true, true, false, "pcm_s32le_planar"}, {32, true, false, true, false, "pcm_s32be"},
      {32, true, false, false, false, "pcm_u32be"},       {32, false, false, true, false, "pcm_s32le"},
      {32, false, false, false, false, "pcm_u32le"},      {24, true, true, true, true, "pcm_s24le_planar"},
      {24, true, false, true, true, "pcm_s24be"},         {24, true, false, false, false, "pcm_u24be"},
      {24, false, false, true, false, "pcm_s24le"},       {24, false, false, false, false, "pcm_u24le"},
      {8, false, true, false, false, "pcm_s8_planar"},    {8, true, false, true, false, "pcm_s8"},
      {8, false, false, false, false, "pcm_u8"},          {16, true, true, true, false, "pcm_s16be_planar"},
      {12, false, true, true, false, "pcm_s16le_planar"}, {16, true, false, true, true, "pcm_s16be"},
      {16, true, false, false, false, "pcm_u16be"},       {20, false, false, true, false, "pcm_s16le"},
      {16, false, false, false, false, "pcm_u16le"},
  };
  for (const PCMCase& c : cases)
    EXPECT_EQ(FFMBase::pcmAudioCodecWithDesiredBitDepth(c.bits, c.bigEndian, c.planar, c.isSigned, c.floating),
              Codec(c.codec))
        << c.codec;

  struct FlagCase {
    int64_t flag;
    const char* codec;
  };
  // Flags are single bits, and two of them, 4 and 8, lead to the same codec. The mapping therefore
  // cannot be inverted.
  for (const FlagCase& c :
       {FlagCase{1, "pcm_s16le"}, FlagCase{2, "aac"}, FlagCase{4, "ac3"}, FlagCase{8, "ac3"}, FlagCase{32, "mp2"},
        FlagCase{64, "mp3"}, FlagCase{128, "wmav1"}, FlagCase{256, "wmav2"}, FlagCase{512, "alac"},
        FlagCase{1024, "adpcm_g726"}, FlagCase{2048, "pcm_alaw"}, FlagCase{4096, "pcm_mulaw"}})
    EXPECT_EQ(FFMBase::audioCodecMatchingAudioMediaFormatType(c.flag), Codec(c.codec)) << c.flag;
  EXPECT_EQ(FFMBase::audioCodecMatchingAudioMediaFormatType(16), AV_CODEC_ID_NONE);

  // By name, so that codecs the linked library numbers elsewhere still count.
  for (const char* name : {"pcm_s16le", "pcm_s16be_planar", "adpcm_ms", "adpcm_vima", "adpcm_afc", "adpcm_g726le"})
    EXPECT_EQ(FFMBase::coreAudioformatIdForFFmpegCodecId(Codec(name)), platform::kAudioFormatLinearPCM) << name;
  // A "pcm_" or "adpcm_" prefix does not decide the answer: pcm_s64le and adpcm_thp_le get 0, just
  // as aac and mp3 do.
  for (const char* name : {"aac", "pcm_s64le", "adpcm_thp_le", "mp3"})
    EXPECT_EQ(FFMBase::coreAudioformatIdForFFmpegCodecId(Codec(name)), 0u) << name;

  EXPECT_TRUE(FFMBase::codecDescriptionAppearsToBePCM("Signed 16-bit PCM"));
  EXPECT_FALSE(FFMBase::codecDescriptionAppearsToBePCM(nullptr));
  EXPECT_EQ(FFMBase::audioDataTypeForSampleFormat(AV_SAMPLE_FMT_U8P), 3u);
  EXPECT_TRUE(FFMBase::formatNeedsToBeConverted(AV_SAMPLE_FMT_DBLP));
  EXPECT_FALSE(FFMBase::ffmpegAudioSampleFormatIsFloatingPoint(AV_SAMPLE_FMT_S32));
}

// A track gets a channel count its encoder writes: the nearest count below
// among the layouts it declares, or the most that an encoder declaring none
// holds (Windows Media audio: two).
TEST(FFMBaseTest, ChannelsBecomeACountTheEncoderWrites) {
  struct Case {
    const char* encoder;
    int64_t wanted, written;
  };
  for (const Case& c : {Case{"mp2", 6, 2}, Case{"mp2", 1, 1}, Case{"wmav2", 8, 2}, Case{"wmav1", 6, 2},
                        Case{"wmav2", 1, 1}, Case{"pcm_s16le", 8, 8}}) {
    auto essence = FFMAudioMediaEssence::mediaEssence();
    // The codec id has to be set before the channels are checked, since it determines which
    // encoder's limits apply. The count is then corrected in place: 6 becomes 2 for mp2, while 8
    // stays 8 for pcm_s16le.
    essence->setFFCodecId(Codec(c.encoder));
    essence->setChannels(c.wanted);
    FFMBase::ensureAudioChannelsAreValid(essence);
    EXPECT_EQ(essence->channels(), c.written) << c.encoder << " " << c.wanted;
  }
}

TEST(FFMBaseTest, AudioDescriptionsOfAStream) {
  FakeStreams streams;
  AVStream* audio = streams.add(AVMEDIA_TYPE_AUDIO);
  // The codec stores 24 bits but decodes into 32-bit words. This mismatch is what the padding
  // check further down needs.
  audio->codecpar->codec_id = Codec("pcm_s24le");
  audio->codecpar->format = AV_SAMPLE_FMT_S32;
  audio->codecpar->sample_rate = 48000;
  av_channel_layout_default(&audio->codecpar->ch_layout, 2);
  audio->start_time = AV_NOPTS_VALUE;

  const platform::AudioStreamBasicDescription asbd = FFMBase::audioStreamDescriptionFromAVStream(audio);
  EXPECT_EQ(asbd.mSampleRate, 48000);
  EXPECT_EQ(asbd.mFormatID, platform::kAudioFormatLinearPCM);
  EXPECT_EQ(asbd.mBytesPerPacket, 4u);
  // Bytes per frame cover one channel's word, not the whole frame: two channels of 4 bytes still
  // report 4, not 8. The same holds for the 16-bit fixture, which reports 2.
  EXPECT_EQ(asbd.mBytesPerFrame, 4u);
  EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
  EXPECT_EQ(asbd.mBitsPerChannel, 32u);
  // An unset start time counts as zero, so the AV_NOPTS_VALUE marker never enters the arithmetic.
  EXPECT_EQ(FFMBase::startOffsetInSecondsForStream(audio), 0.0);
  audio->duration = AV_NOPTS_VALUE;  // unknown: a number, never undefined behaviour
  audio->time_base = AVRational{1001, 30000};
  (void)FFMBase::streamDurationInSeconds(audio);
  (void)FFMBase::frameRateOfStream(audio, AVRational{1001, 1});

  const FFMAudioStreamConversionPipeline pipeline = FFMBase::audioConversionPipelineFromAVStream(audio);
  const FFMAudioStreamBasicDescription& input = pipeline.ffmpegInputStreamDescription;
  EXPECT_EQ(input.streamWordDescription.kind, 2u);
  EXPECT_EQ(input.streamWordDescription.reserved, 0u);  // little-endian
  EXPECT_EQ(input.streamWordDescription.bytesPerWord, 4u);
  EXPECT_EQ(input.streamWordDescription.bitsOfPadding, 8u);  // 24 bits in a 32-bit word
  EXPECT_EQ(input.channelDescription.channels, 2u);
  // S32 samples already are 32-bit signed integers, so the pipeline picks the plain copy.
  EXPECT_EQ(pipeline.audioConversionDescription.conversionMethod, &AVM_Audio_Copy_32BitSignedInteger_Audio);

  // The same stream is reused with only its codec and sample format changed. Rate and channel
  // layout carry over, so the differences below come from these two fields.
  audio->codecpar->codec_id = Codec("pcm_f32be");
  audio->codecpar->format = AV_SAMPLE_FMT_FLTP;
  const FFMAudioStreamConversionPipeline floating = FFMBase::audioConversionPipelineFromAVStream(audio);
  // Byte order follows the codec id, as the sample format FLTP says nothing about it. FLTP in turn
  // supplies the non-interleaved flag and the choice of the float conversion.
  EXPECT_EQ(floating.ffmpegInputStreamDescription.streamWordDescription.reserved, 1u);  // big-endian
  EXPECT_TRUE(floating.ffmpegInputStreamDescription.channelDescription.nonInterleaved);
  EXPECT_EQ(floating.audioConversionDescription.conversionMethod, &AVM_Audio_32BitFloat_To_32BitSignedInteger);
  EXPECT_EQ(floating.audioConversionDescription.convertedWordDescription.bytesPerWord, 4u);

  const FFMAudioStreamConversionPipeline empty = FFMBase::emptyAudioStreamConversionPipeline();
  EXPECT_EQ(empty.ffmpegInputStreamDescription.ffmpegCodecId, AV_CODEC_ID_NONE);
  EXPECT_EQ(empty.ffmpegInputStreamDescription.ffmpegSampleFormat, AV_SAMPLE_FMT_NONE);

  // An arbitrary start value that no stream index can equal, to show that a failed search leaves
  // the variable untouched.
  int64_t index = -5;
  EXPECT_EQ(FFMBase::firstStreamInContext(streams.context.get(), AVMEDIA_TYPE_VIDEO, &index), nullptr);
  EXPECT_EQ(index, -5);
  AVStream* video = streams.add(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(FFMBase::firstStreamInContext(streams.context.get(), AVMEDIA_TYPE_VIDEO, &index), video);
  // The index counts streams of all types: this is the first video stream, but audio already holds
  // 0.
  EXPECT_EQ(index, 1);
}

TEST(FFMBaseTest, PixelFormatsOfTheFrameTransformers) {
  struct Case {
    const char* ffmpeg;
    AVMPixelFormat code;
  };
  // yuv420p and yuvj420p share one code, so the full-range variant cannot be told apart after
  // translation. Formats without an equivalent, such as nv12, give 0.
  const Case cases[] = {
      {"yuv420p", 0x0120034179343230},
      {"yuvj420p", 0x0120034179343230},
      {"rgb24", 0x0098414200000018},
      {"bgr24", 0x0098414832344247},
      {"yuv410p", 0x0000000070797638},
      {"argb", 0x00A041D200000020},
      {"bgra", 0x00A041D242475241},
      {"gbrp10le", 0x00B0831470333067},
      {"yuv444p12le", 0x0098630150343132},
      {"yuyv422", 0},
      {"nv12", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FFMBase::avmEquivalentPixelFormatForFFmpegPixelFormat(av_get_pix_fmt(c.ffmpeg)), c.code) << c.ffmpeg;
  EXPECT_EQ(FFMBase::bitDepthOfPixelFormat(AV_PIX_FMT_YUV420P), 8);
  EXPECT_EQ(FFMBase::bitDepthOfPixelFormat(AV_PIX_FMT_YUV422P10LE), 10);
  // This format has 1 bit per pixel; the result is raised to the lower bound of 8.
  EXPECT_EQ(FFMBase::bitDepthOfPixelFormat(AV_PIX_FMT_MONOBLACK), 8);
  EXPECT_EQ(FFMBase::bitDepthOfPixelFormat(AV_PIX_FMT_NONE), 8);
}

TEST(FFMBaseTest, CapabilitiesComeFromTheLinkedLibrary) {
  const AVCodec* mpeg4 = avcodec_find_encoder(Codec("mpeg4"));
  ASSERT_NE(mpeg4, nullptr);
  const auto formats = FFMBase::validPixelFormatsForCodec(mpeg4);
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(formats.front(), AV_PIX_FMT_YUV420P);
  EXPECT_TRUE(FFMBase::pixelFormat(AV_PIX_FMT_YUV420P, mpeg4));
  EXPECT_FALSE(FFMBase::pixelFormat(AV_PIX_FMT_ARGB, mpeg4));
  const AVCodec* mp2 = avcodec_find_encoder(Codec("mp2"));
  ASSERT_NE(mp2, nullptr);
  EXPECT_TRUE(FFMBase::sampleRate(48000, mp2));
  EXPECT_FALSE(FFMBase::sampleRate(8000, mp2));
  EXPECT_TRUE(FFMBase::sampleFormat(AV_SAMPLE_FMT_S16, mp2));
  EXPECT_TRUE(FFMBase::audioChannelLayout(AV_CH_LAYOUT_STEREO, mp2));
  const AVCodec* mpeg1 = avcodec_find_encoder(Codec("mpeg1video"));
  ASSERT_NE(mpeg1, nullptr);
  const auto rates = FFMBase::validFrameRatesForCodec(mpeg1);
  // A rate is carried in a media time as value over timescale, so 25 fps is 25/1, not the frame
  // duration 1/25.
  EXPECT_NE(std::find(rates.begin(), rates.end(), platform::MediaTimeMake(25, 1)), rates.end());

  const platform::Dictionary registry = FFMBase::videoEncoderRegistry();
  const platform::Dictionary* entry = registry.dictionaryForKey("mpeg4");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->stringForKey(kFFMEncoderCodecNameKey), "mpeg4");
  // A literal, because the registry holds the stored codec number, which need not equal the linked
  // library's enum value.
  EXPECT_EQ(entry->integerForKey(kFFMEncoderCodecIdKey), 13);
  const platform::Array* numbers = entry->arrayForKey(kFFMEncoderPixelFormatsKey);
  ASSERT_NE(numbers, nullptr);
  ASSERT_FALSE(numbers->empty());
  EXPECT_EQ((*numbers)[0].integerValue(), 0);            // yuv420p, as stored
  EXPECT_EQ(registry.dictionaryForKey("mp2"), nullptr);  // not a video encoder

  const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
  EXPECT_TRUE(FFMBase::avCodec(Codec("mpeg4"), mov));
  EXPECT_FALSE(FFMBase::avCodec(AV_CODEC_ID_NONE, mov));
  EXPECT_FALSE(FFMBase::avCodec(Codec("mpeg4"), nullptr));
}

TEST(FFMBaseTest, MuxerExtensions) {
  AVOutputFormat fake{};
  // Blanks around the commas and a newline are put in so that the trimming is exercised along with
  // the splitting.
  fake.extensions = " mov, mp4 ,\nm4v";
  EXPECT_EQ(FFMBase::validExtensionsForOutputFormat(&fake), (std::vector<std::string>{"mov", "mp4", "m4v"}));
  fake.extensions = nullptr;
  EXPECT_TRUE(FFMBase::validExtensionsForOutputFormat(&fake).empty());

  const auto extensions = FFMBase::knownVideoMediaExtensions();
  for (const char* expected : {"mov", "mp4", "avi", "mkv", "mxf"})
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), expected), extensions.end()) << expected;
  // adjacent_find compares neighbours only, so duplicates have to be brought together by sorting
  // first; a copy is sorted.
  auto sorted = extensions;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());  // distinct

  std::vector<const AVOutputFormat*> muxers;
  FFMBase::addAvailableOutputFormatsContainingMediaTypes({0}, muxers);
  EXPECT_EQ(int64_t(muxers.size()), FFMBase::numberOfAvailableOutputVideoFormats());
  muxers.clear();
  // 7 is no known media type and is ignored, so the result must match the count for audio alone.
  FFMBase::addAvailableOutputFormatsContainingMediaTypes({1, 7}, muxers);
  EXPECT_EQ(int64_t(muxers.size()), FFMBase::numberOfAvailableOutputAudioFormats());
  muxers.clear();
  // No audio codec is asked for here; each muxer offered must still have mpeg4 as its default
  // video codec.
  FFMBase::addAvailableOutputFormatsForDesiredVideoCodecId(Codec("mpeg4"), AV_CODEC_ID_NONE, muxers);
  for (const AVOutputFormat* muxer : muxers) EXPECT_EQ(muxer->video_codec, Codec("mpeg4"));

  platform::ffmpeg::CodecContextPtr context(avcodec_alloc_context3(nullptr));
  context->codec_id = Codec("pcm_s16le");
  // The lookup leaves this variable alone when no muxer fits, so starting from null is what makes
  // the next assertion meaningful.
  const AVOutputFormat* found = nullptr;
  FFMBase::discoverDefaultOutputFormatForAudioCodecContext(context.get(), &found);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->audio_codec, Codec("pcm_s16le"));
}

// On a file the ffmpeg command made: mpeg4 at 25 fps (time base 1/12800)
// and 16-bit stereo PCM.
TEST(FFMBaseTest, StreamTimingSampledFromAFile) {
  std::string error;
  auto context = platform::ffmpeg::OpenInputFile(FixturePath(), &error);
  ASSERT_TRUE(context) << error;
  AVStream* video = FFMBase::firstVideoStreamInContext(context.get());
  AVStream* audio = FFMBase::firstAudioStreamInContext(context.get());
  ASSERT_TRUE(video && audio);
  // At 25 fps a frame lasts 12800 / 25 = 512 ticks. The calls below build on this value: ten
  // frames are 5120 ticks, or 0.4 s, and 12800 / 512 gives back 25 fps.
  const AVRational perFrame = FFMBase::sampledTimeBasesPerFrameForStream(video, context.get(), 5);
  EXPECT_EQ(perFrame.num, 512);
  EXPECT_EQ(perFrame.den, 1);
  const AVRational frames = FFMBase::totalFramesInStream(video, perFrame);
  EXPECT_EQ(frames.num, 10);
  EXPECT_EQ(frames.den, 1);
  const AVRational rate = FFMBase::frameRateOfStream(video, perFrame);
  EXPECT_EQ(rate.num, 25);
  EXPECT_EQ(rate.den, 1);
  // An invalid frame duration passes through as an invalid frame count, so a failed sampling can
  // be detected after this step too.
  EXPECT_EQ(FFMBase::totalFramesInStream(video, kFFMInvalidAVRational).den, 0);
  EXPECT_NEAR(FFMBase::streamDurationInSeconds(video), 0.4, 1e-9);
  EXPECT_EQ(FFMBase::averagePacketSizeForStream(video, context.get(), 5), platform::kNSNotFound);

  // The sample seeks back: the first packet read afterwards is the first.
  platform::ffmpeg::PacketPtr packet(av_packet_alloc());
  // Audio packets may come before the first video packet, so they are skipped, each released
  // before the packet is reused. The assertion also ends the loop if the file runs out.
  do {
    ASSERT_GE(av_read_frame(context.get(), packet.get()), 0);
    if (packet->stream_index == video->index) break;
    av_packet_unref(packet.get());
  } while (true);
  // Had the context stayed where the sampling stopped, the next video packet would carry a later
  // timestamp.
  EXPECT_EQ(packet->pts, 0);

  const platform::AudioStreamBasicDescription asbd = FFMBase::audioStreamDescriptionFromAVStream(audio);
  EXPECT_EQ(asbd.mBytesPerPacket, 2u);
  EXPECT_EQ(asbd.mBytesPerFrame, 2u);
  EXPECT_EQ(asbd.mChannelsPerFrame, 2u);
  EXPECT_EQ(asbd.mBitsPerChannel, 16u);
  EXPECT_EQ(asbd.mFormatID, platform::kAudioFormatLinearPCM);
}

}  // namespace
