#include "ffmpeg_access/FFMDNxHDProfile.h"

#include <gtest/gtest.h>

#include "ffmpeg_access/FFMMediaEssence.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Every rate a source brings: the raster's own rates are kept, others go to
// the nearest one; each at the bit rate of its profile.
TEST(FFMDNxHDProfileTest, SourceRatesKeepTheirProfileOrTakeTheNearest) {
  struct Case {
    platform::Size size;
    AVRational rate;
    AVRational written;
    int64_t bitRate;
  };
  const platform::Size hd = platform::SizeMake(1920, 1080), hd720 = platform::SizeMake(1280, 720);
  const Case cases[] = {
      {hd, {24000, 1001}, {24000, 1001}, 175000000},
      {hd, {24, 1}, {24, 1}, 175000000},
      {hd, {25000, 1000}, {25, 1}, 185000000},
      {hd, {30000, 1001}, {30000, 1001}, 220000000},
      {hd, {50, 1}, {50, 1}, 365000000},
      {hd, {60000, 1001}, {60000, 1001}, 440000000},
      {hd720, {24000, 1001}, {24000, 1001}, 90000000},
      {hd720, {30000, 1001}, {30000, 1001}, 110000000},
      {hd720, {50, 1}, {50, 1}, 180000000},
      {hd720, {60000, 1001}, {60000, 1001}, 220000000},
      // 30 and 60 fps at the bit rates of 29.97 and 59.94.
      {hd, {30, 1}, {30, 1}, 220000000},
      {hd, {60, 1}, {60, 1}, 440000000},
      {hd720, {30, 1}, {30, 1}, 110000000},
      {hd720, {60, 1}, {60, 1}, 220000000},
      // No profile at these rates: the nearest.
      {hd, {48, 1}, {50, 1}, 365000000},
      {hd, {12, 1}, {24000, 1001}, 175000000},
      {hd720, {31, 1}, {30, 1}, 110000000},
      // Any other size is written at 1920 × 1080.
      {platform::SizeMake(320, 240), {24, 1}, {24, 1}, 175000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + " at " + std::to_string(c.rate.num) + "/" + std::to_string(c.rate.den));
    const auto profile = FFMDNxHDProfileForDimensions(c.size, c.rate);
    ASSERT_TRUE(profile);
    const platform::Size raster = FFMDNxHDRasterForDimensions(c.size);
    EXPECT_EQ(profile->width, int(raster.width));
    EXPECT_EQ(profile->height, int(raster.height));
    EXPECT_EQ(av_cmp_q(profile->rate, c.written), 0);
    EXPECT_EQ(profile->bitRate, c.bitRate);
  }
  EXPECT_FALSE(FFMDNxHDProfileForDimensions(hd, {0, 1}));
  EXPECT_FALSE(FFMDNxHDProfileForDimensions(hd, {25, 0}));
}

// Every profile opens FFmpeg's DNxHD encoder: its size and bit rate are ones
// the encoder takes.
TEST(FFMDNxHDProfileTest, EveryProfileOpensTheEncoder) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DNXHD);
  ASSERT_TRUE(encoder);
  for (const platform::Size size : {platform::SizeMake(1920, 1080), platform::SizeMake(1280, 720)}) {
    for (const AVRational rate :
         {AVRational{24000, 1001}, AVRational{24, 1}, AVRational{25, 1}, AVRational{30000, 1001}, AVRational{30, 1},
          AVRational{50, 1}, AVRational{60000, 1001}, AVRational{60, 1}}) {
      const auto profile = FFMDNxHDProfileForDimensions(size, rate);
      ASSERT_TRUE(profile);
      AVCodecContext* context = avcodec_alloc_context3(encoder);
      ASSERT_TRUE(context);
      context->width = profile->width;
      context->height = profile->height;
      context->pix_fmt = AV_PIX_FMT_YUV422P;
      context->framerate = profile->rate;
      context->time_base = av_inv_q(profile->rate);
      context->bit_rate = profile->bitRate;
      EXPECT_EQ(avcodec_open2(context, encoder, nullptr), 0) << profile->width << " " << rate.num << "/" << rate.den;
      avcodec_free_context(&context);
    }
  }
}

// An essence is brought to its profile: a rate of its own is kept in its
// own numbers, one without a profile is replaced, and none stays none.
TEST(FFMDNxHDProfileTest, AnEssenceTakesItsProfile) {
  struct Case {
    platform::Size size;
    AVMFramesPerSeconds rate;
    AVMFramesPerSeconds written;
    int64_t bitRate;
  };
  const Case cases[] = {
      {platform::SizeMake(320, 240), {24000, 1000, 1001}, {24000, 1000, 1001}, 175000000},
      {platform::SizeMake(1280, 720), {25, 1, 1}, {25, 1, 1}, 90000000},
      {platform::SizeMake(1920, 1080), {30, 1, 1}, {30, 1, 1}, 220000000},
      {platform::SizeMake(1920, 1080), {31, 1, 1}, {30, 1, 1}, 220000000},
      {platform::SizeMake(1920, 1080), {0, 0, 0}, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    auto essence = FFMVideoMediaEssence::mediaEssence();
    essence->setDimensions(c.size);
    essence->setFrameRate(c.rate);
    FFMApplyDNxHDProfile(*essence);
    EXPECT_EQ(essence->dimensions(), FFMDNxHDRasterForDimensions(c.size)) << c.size.width;
    EXPECT_EQ(essence->frameRate(), c.written) << c.rate.frames;
    EXPECT_EQ(essence->bitRate(), c.bitRate) << c.rate.frames;
  }
}

}  // namespace
