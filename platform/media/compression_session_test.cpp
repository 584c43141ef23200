/*
 * Encodes small generated '2vuy' pictures and checks what a compression session hands to its
 * output callback. The tests that collect output share one path: create a session with a callback
 * that stores its arguments, queue frames with encodeFrame, call completeFrames, then read what
 * was stored. The collecting variables are declared before the session, so they outlive it and the
 * callback's references stay valid. The last test also codes its pictures with a plain libavcodec
 * context and compares the bytes frame by frame.
 */
#include "platform/media/compression_session.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "platform/media/ffmpeg_support.h"

using namespace platform;

// libx265 keeps one allocation of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

// Makes a '2vuy' picture of one flat grey. The bytes run Cb, Y, Cr, Y, so odd offsets take the
// luma and even ones 128, the neutral chroma. A row holds width * 2 bytes of picture, 128 for a
// width of 64, but rows start bytesPerRow() apart, which may be more.
PixelBufferRef GreyPicture(int width, int height, uint8_t luma) {
  auto buffer = PixelBuffer::create(static_cast<size_t>(width), static_cast<size_t>(height), FourCharCode("2vuy"));
  buffer->lockBaseAddress(0);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 2; ++x)
      base[static_cast<size_t>(y) * buffer->bytesPerRow() + static_cast<size_t>(x)] = (x & 1) ? luma : 128;
  buffer->unlockBaseAddress(0);
  return buffer;
}

// What the callback has received. refs and samples grow in the same call, so entry i of both
// belongs to one frame until a test sorts one of them. A frame without a sample still gets an
// entry besides counting as a failure, so the sizes tell how many callbacks ran.
struct Encoded {
  std::vector<void*> refs;
  std::vector<SampleBufferRef> samples;
  int failures = 0;
};

TEST(CompressionSessionTest, EveryCodecTypeDeliversEveryFrameWithItsReference) {
  struct Case {
    const char* codecType;
    const char* ffmpegCodec;
  } cases[] = {{"avc1", "h264"},   {"apco", "prores"},   {"apcs", "prores"}, {"apcn", "prores"},
               {"apch", "prores"}, {"ap4h", "prores"},   {"ap4x", "prores"}, {"jpeg", "mjpeg"},
               {"mp4v", "mpeg4"},  {"2vuy", "rawvideo"}, {"v210", "v210"},   {"hvc1", "hevc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codecType);
    const uint32_t codecType = FourCharCodeFromString(c.codecType);
    if (!CompressionSession::codecTypeIsSupported(codecType)) {
      ASSERT_STREQ(c.codecType, "hvc1") << "only HEVC may be missing from this build";
      continue;
    }
    Encoded encoded;
    int status = -1;
    auto session = CompressionSession::create(
        64, 48, codecType,
        Dictionary{{kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder, Value(true)}},
        [&](void* ref, int result, uint32_t, SampleBufferRef sample) {
          if (result != 0 || !sample) ++encoded.failures;
          encoded.refs.push_back(ref);
          encoded.samples.push_back(sample);
        },
        &status);
    ASSERT_TRUE(session);
    EXPECT_EQ(status, 0);
    int refs[6];
    // The address of refs[i] is the frame's reference; the ints themselves are never read and stay
    // unset. Frames last 1001/30000 s, so the duration check below needs an exact fraction.
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(session->encodeFrame(GreyPicture(64, 48, static_cast<uint8_t>(40 + i * 20)),
                                     MediaTimeMake(i * 1001, 30000), MediaTimeMake(1001, 30000), &refs[i]),
                0);
    ASSERT_EQ(session->completeFrames(), 0);
    ASSERT_EQ(encoded.samples.size(), 6u);
    EXPECT_EQ(encoded.failures, 0);
    std::vector<void*> expected;
    for (int i = 0; i < 6; ++i) expected.push_back(&refs[i]);
    // An encoder that reorders delivers frames in coding order, so the references are sorted
    // before they are compared. Addresses within one array rise with the index, which means
    // expected is sorted already.
    std::sort(encoded.refs.begin(), encoded.refs.end());
    EXPECT_EQ(encoded.refs, expected);
    const auto& first = encoded.samples.front();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isSync());
    EXPECT_EQ(first->formatDescription()->mediaSubType(), codecType);
    ASSERT_TRUE(first->formatDescription()->codecParameters());
    EXPECT_STREQ(avcodec_get_name(first->formatDescription()->codecParameters()->codec_id), c.ffmpegCodec);
    EXPECT_EQ(first->formatDescription()->dimensions(), (VideoDimensions{64, 48}));
    for (const auto& sample : encoded.samples) {
      ASSERT_TRUE(sample);
      EXPECT_EQ(MediaTimeCompare(sample->duration(), MediaTimeMake(1001, 30000)), 0);
    }
  }
}

TEST(CompressionSessionTest, PropertiesAreCheckedAndApplied) {
  auto session = CompressionSession::create(64, 48, FourCharCode("avc1"), {}, nullptr);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->setProperty(kVTCompressionPropertyKey_AverageBitRate, Value(10000000)), 0);
  // The limit is a pair of bytes and seconds: 1250000 bytes in 1 second is 10000000 bits per
  // second, the same rate as the average set above.
  EXPECT_EQ(session->setProperty(kVTCompressionPropertyKey_DataRateLimits, Value(Array{Value(1250000), Value(1)})), 0);
  EXPECT_EQ(session->setProperty(kVTCompressionPropertyKey_ProfileLevel, Value(kVTProfileLevel_H264_High_AutoLevel)),
            0);
  EXPECT_EQ(session->setProperty(kVTCompressionPropertyKey_ColorPrimaries, Value("ITU_R_709_2")), 0);
  EXPECT_NE(session->setProperty(kVTCompressionPropertyKey_ColorPrimaries, Value("Martian")), 0);
  EXPECT_NE(session->setProperty(kVTCompressionPropertyKey_ProfileLevel, Value(kVTProfileLevel_HEVC_Main_AutoLevel)),
            0);
  EXPECT_NE(session->setProperty("NoSuchProperty", Value(1)), 0);
  // Read after several refused calls, so it also shows that a refusal leaves an accepted value in
  // place.
  EXPECT_EQ(session->property(kVTCompressionPropertyKey_AverageBitRate).integerValue(), 10000000);

  auto prores = CompressionSession::create(64, 48, FourCharCode("apcn"), {}, nullptr);
  // What a session accepts depends on its codec: the H.264 session above took data rate limits, a
  // ProRes one must refuse them.
  EXPECT_NE(prores->setProperty(kVTCompressionPropertyKey_DataRateLimits, Value(Array{Value(1), Value(1)})), 0);
  EXPECT_EQ(prores->setProperty(kVTCompressionPropertyKey_TransferFunction, Value(kTransferFunction_UseGamma)), 0);
  EXPECT_EQ(prores->setProperty(kCVImageBufferGammaLevelKey, Value(2.2f)), 0);
}

TEST(CompressionSessionTest, KeyFrameIntervalAndReorderingReachTheEncoder) {
  std::vector<SampleBufferRef> samples;
  auto session =
      CompressionSession::create(64, 48, FourCharCode("avc1"), {},
                                 [&](void*, int, uint32_t, SampleBufferRef sample) { samples.push_back(sample); });
  ASSERT_EQ(session->setProperty(kVTCompressionPropertyKey_MaxKeyFrameInterval, Value(3)), 0);
  ASSERT_EQ(session->setProperty(kVTCompressionPropertyKey_AllowFrameReordering, Value(false)), 0);
  for (int i = 0; i < 9; ++i)
    ASSERT_EQ(session->encodeFrame(GreyPicture(64, 48, static_cast<uint8_t>(30 + i * 10)), MediaTimeMake(i, 25),
                                   MediaTimeMake(1, 25), nullptr),
              0);
  ASSERT_EQ(session->completeFrames(), 0);
  ASSERT_EQ(samples.size(), 9u);
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_TRUE(samples[i]);
    // Without reordering the frames come out in presentation order.
    EXPECT_EQ(MediaTimeCompare(samples[i]->presentationTimeStamp(), MediaTimeMake(static_cast<int64_t>(i), 25)), 0);
    // An interval of 3 over nine frames puts the key frames at 0, 3 and 6 and at no other index.
    EXPECT_EQ(samples[i]->isSync(), i % 3 == 0) << i;
  }
}

TEST(CompressionSessionTest, RefusesWhatItCannotEncode) {
  int status = 0;
  EXPECT_FALSE(CompressionSession::create(64, 48, FourCharCode("zzzz"), {}, nullptr, &status));
  EXPECT_EQ(status, kVTCouldNotFindVideoEncoderErr);
  EXPECT_FALSE(CompressionSession::create(0, 48, FourCharCode("avc1"), {}, nullptr, &status));
  EXPECT_EQ(status, kVTParameterErr);
  auto session = CompressionSession::create(64, 48, FourCharCode("apcn"), {}, nullptr);
  EXPECT_EQ(session->encodeFrame(nullptr, MediaTimeMake(0, 25), MediaTimeMake(1, 25), nullptr), kVTParameterErr);
  // Accepted at 1/25 s, which leaves the repeated time as the one reason for refusing the next
  // call.
  EXPECT_EQ(session->encodeFrame(GreyPicture(64, 48, 100), MediaTimeMake(1, 25), MediaTimeMake(1, 25), nullptr), 0);
  // Times must increase.
  EXPECT_EQ(session->encodeFrame(GreyPicture(64, 48, 100), MediaTimeMake(1, 25), MediaTimeMake(1, 25), nullptr),
            kVTParameterErr);
  session->invalidate();
  // 2/25 s would be a valid next time, so the error comes from the invalidated session and not
  // from the time check.
  EXPECT_EQ(session->encodeFrame(GreyPicture(64, 48, 100), MediaTimeMake(2, 25), MediaTimeMake(1, 25), nullptr),
            kVTInvalidSessionErr);
}

}  // namespace

// ProRes frames are coded side by side, each by a coder of its own: they
// come out in order, each with the bytes one libavcodec context writes for
// it, however long each one takes.
TEST(CompressionSessionTest, ProResFramesCodedSideBySideAreThoseOfOneCoder) {
  const int width = 320, height = 180, frames = 40;
  std::vector<PixelBufferRef> pictures;
  uint32_t seed = 99;
  for (int i = 0; i < frames; ++i) {
    auto buffer = PixelBuffer::create(width, height, FourCharCode("2vuy"));
    buffer->lockBaseAddress(0);
    auto* base = static_cast<uint8_t*>(buffer->baseAddress());
    // Every third picture noise (slow to code), the others flat (quick).
    for (size_t b = 0; b < buffer->bytesPerRow() * static_cast<size_t>(height); ++b) {
      // A linear congruential generator with a fixed start gives the same noise in every run;
      // unsigned arithmetic wraps at 32 bits by definition.
      seed = seed * 1103515245u + 12345u;
      // The remainder is 0 to 219, so noise spans 16 to 235. A flat picture has 60 + i in every
      // byte, chroma included, so no two are alike and a swapped pair would show in the coded
      // bytes.
      base[b] = i % 3 == 0 ? static_cast<uint8_t>(16 + (seed >> 16) % 220) : static_cast<uint8_t>(60 + i);
    }
    buffer->unlockBaseAddress(0);
    pictures.push_back(buffer);
  }

  Encoded encoded;
  auto session = CompressionSession::create(width, height, FourCharCode("apch"), Dictionary{},
                                            [&](void* ref, int result, uint32_t, SampleBufferRef sample) {
                                              if (result != 0 || !sample) ++encoded.failures;
                                              encoded.refs.push_back(ref);
                                              encoded.samples.push_back(sample);
                                            });
  ASSERT_TRUE(session);
  // Sized once, because the addresses of the elements serve as references and growth would move
  // them.
  std::vector<int> refs(frames);
  for (int i = 0; i < frames; ++i)
    ASSERT_EQ(session->encodeFrame(pictures[static_cast<size_t>(i)], MediaTimeMake(i, 25), MediaTimeMake(1, 25),
                                   &refs[static_cast<size_t>(i)]),
              0);
  ASSERT_EQ(session->completeFrames(), 0);
  ASSERT_EQ(encoded.samples.size(), static_cast<size_t>(frames));
  EXPECT_EQ(encoded.failures, 0);

  // One context, one thread, set up as the session sets up its coders.
  const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
  ASSERT_TRUE(codec);
  AVCodecContext* one = avcodec_alloc_context3(codec);
  one->width = width;
  one->height = height;
  // With a time base of 1/25 the frame number is the timestamp, as in MediaTimeMake(i, 25) above.
  one->time_base = AVRational{1, 25};
  one->framerate = AVRational{25, 1};
  one->pix_fmt = AV_PIX_FMT_YUV422P10LE;
  one->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  one->color_range = AVCOL_RANGE_MPEG;
  one->thread_count = 1;
  // Profile 3 of prores_ks is its HQ profile, the counterpart of 'apch'. Private options have to
  // be set before avcodec_open2 reads them.
  av_opt_set_int(one->priv_data, "profile", 3, 0);
  av_opt_set(one->priv_data, "vendor", "apl0", 0);
  ASSERT_EQ(avcodec_open2(one, codec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  for (int i = 0; i < frames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(encoded.refs[static_cast<size_t>(i)], &refs[static_cast<size_t>(i)]) << "out of order";
    // av_frame_unref at the end of each round clears format, size and range along with the
    // buffers, so they are set again here.
    frame->format = AV_PIX_FMT_YUV422P10LE;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_MPEG;
    ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
    // Size, range and format match, so the direct '2vuy' conversion is taken and this scale
    // context stays empty.
    ffmpeg::SwsContextPtr unused;
    ASSERT_TRUE(media_detail::FillFrameFromPixelBuffer(*pictures[static_cast<size_t>(i)], *frame, unused));
    frame->pts = i;
    ASSERT_EQ(avcodec_send_frame(one, frame), 0);
    // ProRes codes each picture by itself and one thread adds no delay, so each frame sent gives
    // its packet at once.
    ASSERT_EQ(avcodec_receive_packet(one, packet), 0);
    av_frame_unref(frame);
    const SampleBufferRef& sample = encoded.samples[static_cast<size_t>(i)];
    ASSERT_TRUE(sample);
    ASSERT_EQ(sample->dataBuffer().size(), static_cast<size_t>(packet->size));
    EXPECT_EQ(std::memcmp(sample->dataBuffer().data(), packet->data, static_cast<size_t>(packet->size)), 0);
    EXPECT_EQ(MediaTimeCompare(sample->presentationTimeStamp(), MediaTimeMake(i, 25)), 0);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&one);
}
