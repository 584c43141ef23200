#include "platform/media/ffmpeg_support.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace platform::media_detail;

namespace {

// 64×32 '2vuy': white (Y' 235) in the leftmost 16 columns, black elsewhere.
PixelBufferRef Source() {
  auto buffer = PixelBuffer::create(64, 32, FourCharCode("2vuy"));
  buffer->lockBaseAddress(0);
  for (size_t y = 0; y < 32; ++y) {
    auto* row = static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow();
    for (size_t x = 0; x < 64; ++x) {
      row[x * 2] = 128;
      row[x * 2 + 1] = x < 16 ? 235 : 16;
    }
  }
  buffer->unlockBaseAddress(0);
  return buffer;
}

int Luma(const PixelBufferRef& buffer, size_t x, size_t y) {
  return static_cast<const uint8_t*>(buffer->baseAddress())[y * buffer->bytesPerRow() + x * 2 + 1];
}

TEST(ScaledPixelBufferTest, ScalingModesPlaceThePicture) {
  struct Case {
    ScalingMode mode;
    int topRow;       // Y' at (2, 2): inside a bar or inside the picture
    int leftMiddle;   // Y' at (2, 16)
    int rightMiddle;  // Y' at (28, 16)
  } cases[] = {
      {ScalingMode::Resize, 235, 235, 16},
      {ScalingMode::ResizeAspect, 16, 235, 16},     // bars above and below, the white quarter at the left
      {ScalingMode::ResizeAspectFill, 16, 16, 16},  // the middle half kept: no white left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    auto scaled = ScaledPixelBuffer(*Source(), 32, 32, c.mode);
    ASSERT_TRUE(scaled);
    ASSERT_EQ(scaled->width(), 32u);
    ASSERT_EQ(scaled->height(), 32u);
    EXPECT_NEAR(Luma(scaled, 2, 2), c.topRow, 2);
    EXPECT_NEAR(Luma(scaled, 2, 16), c.leftMiddle, 2);
    EXPECT_NEAR(Luma(scaled, 28, 16), c.rightMiddle, 2);
  }
  EXPECT_EQ(ScalingModeFromName("AVVideoScalingModeResizeAspectFill"), ScalingMode::ResizeAspectFill);
  EXPECT_EQ(ScalingModeFromName(""), ScalingMode::Resize);
}

TEST(CodecTypeTest, StreamsAreNamedByThePlatformCodes) {
  AVCodecParameters* p = avcodec_parameters_alloc();
  struct Case {
    AVCodecID id;
    int profile;
    int format;
    uint32_t expected;
  } cases[] = {
      {AV_CODEC_ID_PRORES, 0, -1, FourCharCode("apco")},
      {AV_CODEC_ID_PRORES, 3, -1, FourCharCode("apch")},
      {AV_CODEC_ID_PRORES, 5, -1, FourCharCode("ap4x")},
      {AV_CODEC_ID_H264, -1, -1, FourCharCode("avc1")},
      {AV_CODEC_ID_RAWVIDEO, -1, AV_PIX_FMT_UYVY422, FourCharCode("2vuy")},
      {AV_CODEC_ID_RAWVIDEO, -1, AV_PIX_FMT_RGB24, 0},
      {AV_CODEC_ID_PCM_S24LE, -1, -1, kAudioFormatLinearPCM},
      {AV_CODEC_ID_PCM_MULAW, -1, -1, kAudioFormatULaw},
      {AV_CODEC_ID_AAC, -1, -1, kAudioFormatMPEG4AAC},
  };
  for (const auto& c : cases) {
    p->codec_id = c.id;
    p->codec_type = avcodec_get_type(c.id);
    p->profile = c.profile;
    p->format = c.format;
    p->codec_tag = 0;
    EXPECT_EQ(CodecTypeForParameters(*p), c.expected) << avcodec_get_name(c.id) << " " << c.profile;
  }
  avcodec_parameters_free(&p);
}

}  // namespace
