/*
 * Puts the FFmpeg essences through archiving, completion, output defaults and creation from
 * streams, frames and platform essences. Most tests start from a fresh essence whose fields hold
 * unset markers, change some of them, then check which fields were filled and which kept their
 * value. Expected codec and pixel-format values are written as plain stored numbers where the
 * archive matters, and as the linked FFmpeg's constants where the ff… accessors are meant. FFMBase
 * supplies the encoder-dependent defaults and corrections. The last test needs a process in which
 * no FFmpeg essence has been made yet, because making one already registers the classes.
 */
#include "ffmpeg_access/FFMMediaEssence.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaBuffer.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "platform/foundation/log.h"
#include "platform/media/media_settings.h"
#include "testing/seams/log_capture.h"

namespace {

using platform::FourCharCode;

// Resolves the id through the codec descriptors, so it needs no built-in encoder or decoder. The
// name must have a descriptor: the lookup gives null for an unknown name, and the id is read
// straight from the result.
AVCodecID Codec(const char* name) { return avcodec_descriptor_get_by_name(name)->id; }

// Writes the essence as the root object and reads it back under the given class name, which must
// be the one the essence archives itself as. Callers assert the result before they use it.
template <class T>
std::shared_ptr<T> RoundTrip(const std::shared_ptr<T>& essence, const std::string& className) {
  const platform::Data data = platform::KeyedArchiver::archivedDataWithRootObject(
      platform::Value(std::static_pointer_cast<platform::Archivable>(essence)));
  return platform::KeyedUnarchiver::unarchivedObjectOfClass<T>(className, data);
}

TEST(FFMMediaEssenceTest, ANewVideoEssenceKeepsItsUnsetMarkersThroughAnArchive) {
  auto fresh = FFMVideoMediaEssence::mediaEssence();
  EXPECT_EQ(fresh->codecId(), 0);
  EXPECT_EQ(fresh->formatId(), 0);
  auto read = RoundTrip(fresh, "FFMVideoMediaEssence");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pixelFormat(), -1);
  EXPECT_EQ(read->qMin(), kAVMUnsetEssenceValue);
  EXPECT_EQ(read->qMax(), kAVMUnsetEssenceValue);
  EXPECT_EQ(read->maxBFrames(), kAVMUnsetEssenceValue);
  EXPECT_EQ(read->gopSize(), kAVMUnsetEssenceValue);
  // Equality after the trip shows that the markers were stored as values: an integer key missing
  // from the archive would read as 0, not as the marker.
  EXPECT_TRUE(read->isEqual(*fresh));

  auto source = FFMVideoMediaEssence::mediaEssence();
  source->setFFPixelFormat(AV_PIX_FMT_YUV422P);
  source->setQMin(3);
  source->setQMax(20);
  source->setMaxBFrames(2);
  source->setGopSize(15);
  source->setFFCodecId(Codec("mpeg4"));
  // Completion runs on the essence that was read back, so it also shows that restored markers
  // still count as unset.
  read->updateUninitializedAttributesToMatchEssence(source);
  EXPECT_EQ(read->pixelFormat(), 4);  // yuv422p, stored number
  EXPECT_EQ(read->qMin(), 3);
  EXPECT_EQ(read->qMax(), 20);
  EXPECT_EQ(read->maxBFrames(), 2);
  EXPECT_EQ(read->gopSize(), 15);
  // 13 is the stored number for mpeg4, and the format identifier follows it. The ffCodecId check
  // below covers the way back, from the stored number to the linked FFmpeg's id.
  EXPECT_EQ(read->codecId(), 13);
  EXPECT_EQ(read->formatId(), 13);
  EXPECT_EQ(read->ffCodecId(), Codec("mpeg4"));
}

TEST(FFMMediaEssenceTest, ArchivedFieldsReadBackAndQMinZeroCountsAsSet) {
  auto essence = FFMVideoMediaEssence::mediaEssence();
  essence->setFFCodecId(Codec("dnxhd"));
  // Zero is a real quantiser value; only the largest signed 64-bit value means unset. The later
  // completion from a source with 2 must therefore leave it alone.
  essence->setQMin(0);
  essence->setDimensions(platform::SizeMake(1920, 1080));
  essence->setFrameRate(AVMFramesPerSecondsMake(30000, 1001));
  essence->setTimeBase(platform::MediaTimeMake(1001, 30000));
  essence->setBitRate(440000000);
  auto read = RoundTrip(essence, "FFMVideoMediaEssence");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->isEqual(*essence));
  EXPECT_EQ(read->codecId(), 100);
  EXPECT_EQ(read->qMin(), 0);
  // Made from 30000 and 1001, the rate also carries a nominal 1000 in the middle: 30000/1000 is
  // the nominal 30, 30000/1001 the exact 29.97. All three numbers have to survive the archive.
  EXPECT_EQ(read->frameRate(), (AVMFramesPerSeconds{30000, 1000, 1001}));
  auto source = FFMVideoMediaEssence::mediaEssence();
  source->setQMin(2);
  read->updateUninitializedAttributesToMatchEssence(source);
  EXPECT_EQ(read->qMin(), 0);

  auto audio = FFMAudioMediaEssence::mediaEssence();
  audio->setFFCodecId(Codec("aac"));
  audio->setSampleRate(48000);
  audio->setChannels(2);
  auto readAudio = RoundTrip(audio, "FFMAudioMediaEssence");
  ASSERT_TRUE(readAudio);
  EXPECT_TRUE(readAudio->isEqual(*audio));
  // The sample format was never set and must come back as the marker, since 0 would be a valid
  // format, unsigned 8-bit.
  EXPECT_EQ(readAudio->sampleFormat(), kAVMUnsetEssenceValue);
  EXPECT_EQ(readAudio->codecId(), 0x15002);
  // A copy is of the same class and equal.
  auto copy = std::dynamic_pointer_cast<FFMAudioMediaEssence>(audio->copy());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->isEqual(*audio));
}

TEST(FFMMediaEssenceTest, PerCodecOutputDefaults) {
  // A DNxHD essence without a rate (the preset's, before the road knows the
  // sources) gets its raster and keeps no rate: it is not written at 25.
  auto dnxhd = FFMVideoMediaEssence::mediaEssence();
  FFMBase::populateOutputVideoEssence(dnxhd, Codec("dnxhd"));
  EXPECT_EQ(dnxhd->dimensions(), platform::SizeMake(1920, 1080));
  EXPECT_FALSE(AVMFramesPerSecondsIsValid(dnxhd->frameRate()));
  // Both quantiser limits become a set 0, which differs from unset, while the B-frame count keeps
  // its marker.
  EXPECT_EQ(dnxhd->qMin(), 0);
  EXPECT_EQ(dnxhd->qMax(), 0);
  EXPECT_EQ(dnxhd->maxBFrames(), kAVMUnsetEssenceValue);
  EXPECT_NE(dnxhd->ffPixelFormat(), AV_PIX_FMT_NONE);
  // 1280 × 720 is a raster of its own and stays; any other size becomes
  // 1080p; the source's rate stays, at its profile's bit rate.
  const struct {
    // The size put in and the size expected after the defaults are applied.
    platform::Size given, written;
    AVMFramesPerSeconds rate;
    int64_t bitRate;
  } rasters[] = {
      {platform::SizeMake(1280, 720), platform::SizeMake(1280, 720), {25, 1, 1}, 90000000},
      {platform::SizeMake(1920, 1080), platform::SizeMake(1920, 1080), {25, 1, 1}, 185000000},
      {platform::SizeMake(320, 180), platform::SizeMake(1920, 1080), {24000, 1000, 1001}, 175000000},
      {platform::SizeMake(1280, 960), platform::SizeMake(1920, 1080), {60000, 1000, 1001}, 440000000},
  };
  // The rate is set before the defaults because the bit rate depends on it: 1920 × 1080 gives 185
  // Mbit/s at 25 fps but 440 at 59.94. The 1280 × 960 row shows that a width of 1280 alone does
  // not keep the size; the height must match as well.
  for (const auto& raster : rasters) {
    auto sized = FFMVideoMediaEssence::mediaEssence();
    sized->setDimensions(raster.given);
    sized->setFrameRate(raster.rate);
    FFMBase::populateOutputVideoEssence(sized, Codec("dnxhd"));
    EXPECT_EQ(sized->dimensions(), raster.written) << raster.given.width;
    EXPECT_EQ(sized->frameRate(), raster.rate) << raster.given.width;
    EXPECT_EQ(sized->bitRate(), raster.bitRate) << raster.given.width;
  }

  auto mpeg4 = FFMVideoMediaEssence::mediaEssence();
  mpeg4->setFrameRate(AVMFramesPerSecondsMake(30000, 1001));
  mpeg4->setTimeBase(platform::MediaTimeMake(1001, 30000));
  FFMBase::populateOutputVideoEssence(mpeg4, Codec("mpeg4"));
  EXPECT_EQ(mpeg4->ffPixelFormat(), AV_PIX_FMT_YUV420P);
  // Here the B-frame count is set to 0, unlike DNxHD, where it stays unset.
  EXPECT_EQ(mpeg4->maxBFrames(), 0);
  EXPECT_EQ(mpeg4->qMin(), 2);
  EXPECT_EQ(mpeg4->qMax(), 10);
  // The encoder declares no frame rates: the rate stays.
  EXPECT_EQ(mpeg4->frameRate(), AVMFramesPerSecondsMake(30000, 1001));
  EXPECT_EQ(mpeg4->timeBase(), platform::MediaTimeMake(1001, 30000));

  // MPEG-1 video declares its rates: 26 fps snaps to 25, the time base with it.
  auto mpeg1 = FFMVideoMediaEssence::mediaEssence();
  mpeg1->setFrameRate(AVMFramesPerSecondsMake(26, 1));
  FFMBase::populateOutputVideoEssence(mpeg1, Codec("mpeg1video"));
  EXPECT_EQ(mpeg1->frameRate(), AVMFramesPerSecondsMake(25, 1));
  // No time base was given, so this one comes from the snapped rate, not from the 26 fps asked
  // for.
  EXPECT_EQ(mpeg1->timeBase(), platform::MediaTimeMake(1, 25));
  EXPECT_EQ(mpeg1->ffPixelFormat(), AV_PIX_FMT_YUV420P);  // the encoder's first
}

TEST(FFMMediaEssenceTest, EssencesFromStreamsAndBuffers) {
  // The context owns the streams made below and frees them with itself, so the raw stream pointers
  // are valid only while it lives.
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> context(avformat_alloc_context(), avformat_free_context);
  AVStream* audio = avformat_new_stream(context.get(), nullptr);
  audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  audio->codecpar->codec_id = Codec("pcm_s16le");
  audio->codecpar->format = AV_SAMPLE_FMT_S16;
  audio->codecpar->sample_rate = 44100;
  audio->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;  // no layout, only a count
  audio->codecpar->ch_layout.nb_channels = 2;
  auto audioEssence = std::dynamic_pointer_cast<FFMAudioMediaEssence>(FFMMediaEssence::mediaEssenceFromStream(audio));
  ASSERT_TRUE(audioEssence);
  // With only a count of 2 to go on, the essence takes the default mask for two channels.
  EXPECT_EQ(audioEssence->channelLayout(), int64_t(AV_CH_LAYOUT_STEREO));
  EXPECT_EQ(audioEssence->bitDepth(), 16);
  // One tick lasts one sample, so the time base is the inverse of the sample rate.
  EXPECT_EQ(audioEssence->timeBase(), platform::MediaTimeMake(1, 44100));
  EXPECT_EQ(audioEssence->codecId(), 0x10000);

  auto output = FFMBase::outputMediaEssenceBasedOnAudioInputStream(audio, Codec("mp2"));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->ffCodecId(), Codec("mp2"));
  EXPECT_EQ(output->sampleRate(), 44100);  // mp2 accepts it
  // Neither the rate nor the sample format set here is one the mp2 encoder takes, so both have to
  // be replaced.
  output->setSampleRate(12345);
  output->setSampleFormat(AV_SAMPLE_FMT_DBL);
  FFMBase::ensureAudioMediaEssenceIsValid(output);
  EXPECT_EQ(output->ffSampleFormat(), AV_SAMPLE_FMT_S16);
  EXPECT_EQ(output->sampleRate(), 16000);  // the nearest the encoder takes
  // The nearest rate wins in either direction: 46000 is 1900 above 44100 but 2000 below 48000, so
  // it goes down. Rates beyond the encoder's range go to its highest or lowest. Each pass sets the
  // rate anew because the call overwrites it.
  for (const auto& [asked, taken] : {std::pair{96000, 48000}, {46000, 44100}, {88200, 48000}, {8000, 16000}}) {
    output->setSampleRate(asked);
    FFMBase::ensureAudioMediaEssenceIsValid(output);
    EXPECT_EQ(output->sampleRate(), taken) << asked;
  }

  AVStream* video = avformat_new_stream(context.get(), nullptr);
  video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  video->codecpar->codec_id = Codec("h264");
  video->codecpar->format = AV_PIX_FMT_YUV420P;
  video->codecpar->width = 720;
  video->codecpar->height = 576;
  // The only rate given to the stream; the 1/25 time base expected below is its inverse.
  video->r_frame_rate = AVRational{25, 1};
  auto videoEssence = std::dynamic_pointer_cast<FFMVideoMediaEssence>(FFMMediaEssence::mediaEssenceFromStream(video));
  ASSERT_TRUE(videoEssence);
  EXPECT_EQ(videoEssence->dimensions(), platform::SizeMake(720, 576));
  // 0 is the stored number of yuv420p, which is why unset has to be -1 here.
  EXPECT_EQ(videoEssence->pixelFormat(), 0);
  EXPECT_EQ(videoEssence->codecId(), 28);
  EXPECT_EQ(videoEssence->gopSize(), 12);  // FFmpeg's default
  EXPECT_EQ(videoEssence->timeBase(), platform::MediaTimeMake(1, 25));
  auto mpeg4Output = FFMBase::outputMediaEssenceBasedOnVideoInputStream(video, Codec("mpeg4"));
  ASSERT_TRUE(mpeg4Output);
  // The output takes the limit of the target codec, mpeg4, although the input is h264.
  EXPECT_EQ(mpeg4Output->qMax(), 10);

  AVStream* data = avformat_new_stream(context.get(), nullptr);
  data->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  EXPECT_EQ(FFMMediaEssence::mediaEssenceFromStream(data), nullptr);
  EXPECT_EQ(FFMMediaEssence::mediaEssenceFromStream(nullptr), nullptr);

  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 16;
  frame->height = 8;
  frame->pts = 2;
  auto buffer = FFMMediaBuffer::videoMediaBufferWithFrame(frame, AVRational{1, 25}, false);
  ASSERT_TRUE(buffer);
  auto fromBuffer =
      std::dynamic_pointer_cast<FFMVideoMediaEssence>(FFMMediaEssence::mediaEssenceFromMediaBuffer(buffer));
  ASSERT_TRUE(fromBuffer);
  // A frame carries no rate of its own here, so it is the inverse of the buffer's 1/25 time base.
  EXPECT_EQ(fromBuffer->frameRate(), AVMFramesPerSecondsMake(25, 1));
  EXPECT_EQ(fromBuffer->dimensions(), platform::SizeMake(16, 8));
  // A plain media buffer holds no FFmpeg frame, so there is nothing to build an essence from.
  EXPECT_EQ(FFMMediaEssence::mediaEssenceFromMediaBuffer(AVMMediaBuffer::mediaBuffer()), nullptr);
}

TEST(FFMMediaEssenceTest, CompletionFromPlatformEssences) {
  auto platformVideo = AVMFoundationVideoMediaEssence::mediaEssence();
  platformVideo->setPixelFormat(FourCharCode("2vuy"));
  platformVideo->setDimensions(platform::SizeMake(720, 486));
  auto video = FFMVideoMediaEssence::mediaEssence();
  // The capture has to exist before the completion call, whose log message is checked below.
  platform::ScopedLogCapture log;
  video->updateUninitializedAttributesToMatchEssence(platformVideo);
  EXPECT_EQ(video->ffPixelFormat(), AV_PIX_FMT_YUYV422);
  EXPECT_EQ(video->dimensions(), platform::SizeMake(720, 486));
  // The completion logs this message and still fills in the pixel format and the size.
  EXPECT_TRUE(log.contains("Must implement"));

  // Back to a platform output essence: the platform defaults fill in.
  auto output = AVMFoundationVideoMediaEssence::mediaEssence();
  video->setFFPixelFormat(AV_PIX_FMT_YUV422P10LE);
  video->populateMissingAVFoundationVideoOutputEssenceComponents(output);
  // The choice follows the source's pixel format: 10-bit 4:2:2 leads to y416 with ap4h, the 8-bit
  // 4:2:0 further down to 2vuy with avc1.
  EXPECT_EQ(output->pixelFormat(), FourCharCode("y416"));
  EXPECT_EQ(output->videoCodecType(), FourCharCode("ap4h"));
  EXPECT_EQ(output->dimensions(), platform::SizeMake(720, 486));
  // A new output essence, so that no value filled in by the first call can stand in for one the
  // second should supply.
  auto h264 = AVMFoundationVideoMediaEssence::mediaEssence();
  video->setFFPixelFormat(AV_PIX_FMT_YUV420P);
  video->populateMissingAVFoundationVideoOutputEssenceComponents(h264);
  EXPECT_EQ(h264->pixelFormat(), FourCharCode("2vuy"));
  EXPECT_EQ(h264->videoCodecType(), FourCharCode("avc1"));
  ASSERT_TRUE(h264->colorProperties());
  EXPECT_EQ(h264->colorProperties()->stringForKey(platform::kAVVideoYCbCrMatrixKey), "ITU_R_709_2");

  auto platformAudio = AVMFoundationAudioMediaEssence::mediaEssence();
  platform::AudioStreamBasicDescription asbd;
  asbd.mFormatID = platform::kAudioFormatLinearPCM;
  asbd.mSampleRate = 48000;
  asbd.mChannelsPerFrame = 6;
  asbd.mBitsPerChannel = 24;
  platformAudio->setStreamDescription(asbd);
  platformAudio->setChannels(6);
  platformAudio->setBitDepth(24);
  auto audio = FFMAudioMediaEssence::mediaEssence();
  audio->updateUninitializedAttributesToMatchEssence(platformAudio);
  // FFmpeg has no 24-bit sample format, so 24-bit samples are held in the 32-bit one.
  EXPECT_EQ(audio->ffSampleFormat(), AV_SAMPLE_FMT_S32);
  EXPECT_EQ(audio->channels(), 6);
  // The platform essence was given only a channel count; the mask is the default one for six
  // channels.
  EXPECT_EQ(audio->channelLayout(), int64_t(AV_CH_LAYOUT_5POINT1_BACK));
  // The rate was set only in the stream description, so it must have been taken from there.
  EXPECT_EQ(audio->sampleRate(), 48000);
}

}  // namespace

namespace {

// An archive written under the video essence's class name by an object of
// another class, so that reading it depends on FFMBase::initialize alone
// (ctest runs each test in a process of its own).
class ArchivedVideoEssence : public platform::Archivable {
 public:
  std::vector<std::string> archiveClassNames() const override {
    // The same chain of names a real video essence writes, so the unarchiver has to find the class
    // by name.
    return {"FFMVideoMediaEssence", "FFMMediaEssence", "AVMMediaEssence", "NSObject"};
  }
  // Writes only some of the keys. The unset maximum quantiser and pixel format are written out as
  // markers, because a missing integer would read as 0, and 0 is a real value for both.
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    coder.encodeInteger(13, kFFMMediaEssenceCodecIdArchiveKey);
    coder.encodeInteger(0, kFFMVideoMediaEssenceQMinArchiveKey);
    coder.encodeInteger(kAVMUnsetEssenceValue, kFFMVideoMediaEssenceQMaxArchiveKey);
    coder.encodeInteger(-1, kFFMVideoMediaEssencePixelFormatArchiveKey);
  }
};

TEST(FFMMediaEssenceTest, InitializeMakesTheClassesKnownToTheUnarchiver) {
  const platform::Data data = platform::KeyedArchiver::archivedDataWithRootObject(
      platform::Value(std::static_pointer_cast<platform::Archivable>(std::make_shared<ArchivedVideoEssence>())));
  // Must come before the read and is the only registration in this test: the archive above was
  // made without creating an FFmpeg essence.
  FFMBase::initialize();
  auto read = platform::KeyedUnarchiver::unarchivedObjectOfClass<FFMVideoMediaEssence>("FFMVideoMediaEssence", data);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ffCodecId(), avcodec_descriptor_get_by_name("mpeg4")->id);
  EXPECT_EQ(read->qMin(), 0);
  EXPECT_EQ(read->qMax(), kAVMUnsetEssenceValue);
  EXPECT_EQ(read->pixelFormat(), -1);
  EXPECT_EQ(read->gopSize(), 0);  // absent integer keys read as 0
}

}  // namespace
