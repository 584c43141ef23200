#include "platform/media/pixel_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/ffmpeg_support.h"
#include "platform/media/media_codecs.h"
#include "platform/media/pixel_buffer.h"

namespace platform {
namespace {

// Bits one plane holds per pixel of the picture, ×(pixels per group × height
// divisor) so that the sum stays whole.
double BitsPerPixel(const PixelFormatDescriptor& descriptor) {
  double bits = 0;
  for (size_t i = 0; i < descriptor.planeCount; ++i) {
    const PixelPlaneRule& plane = descriptor.planes[i];
    bits += 8.0 * plane.samplesPerGroup * plane.bytesPerSample / (plane.pixelsPerGroup * plane.heightDivisor);
  }
  return bits;
}

uint32_t CodeOfName(const std::string& name) {
  if (name == "24") return kPixelFormatType_24RGB;
  if (name == "32") return kPixelFormatType_32ARGB;
  if (name.size() != 4) return 0;
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) | (uint32_t(uint8_t(name[2])) << 8) |
         uint32_t(uint8_t(name[3]));
}

// Walks the whole table: each code once and named by its name, each FFmpeg
// layout one the linked FFmpeg has and agreeing with the row (planes, bits per
// pixel, subsampling, alpha, components, depth), each plane rule and the
// platform's description agreeing with each other.
TEST(PixelFormatDescriptors, EveryRowIsConsistent) {
  std::set<uint32_t> codes;
  for (const PixelFormatDescriptor& d : PixelFormatDescriptors()) {
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(codes.insert(d.code).second) << "a code twice";
    EXPECT_EQ(CodeOfName(d.name), d.code);
    EXPECT_EQ(PixelFormatDescriptorFor(d.code), &d);
    EXPECT_LE(d.planeCount, d.planes.size());
    EXPECT_LE(d.blackPixelSize, d.blackPixel.size());
    if (d.components == PixelComponents::RGB || d.components == PixelComponents::Gray) {
      EXPECT_EQ(d.chromaWidthDivisor, 1);
      EXPECT_EQ(d.chromaHeightDivisor, 1);
    }
    // Chroma planes (of planar Y'CbCr layouts) are subsampled as the layout is.
    if (d.components == PixelComponents::YCbCr && d.planeCount > 1) {
      EXPECT_EQ(d.planes[1].pixelsPerGroup, d.chromaWidthDivisor);
      EXPECT_EQ(d.planes[1].heightDivisor, d.chromaHeightDivisor);
    }
    if (d.description.bitsPerBlock != 0) {
      // The platform describes the first plane: a block of blockWidth pixels.
      const PixelPlaneRule& first = d.planes[0];
      ASSERT_GE(d.planeCount, 1);
      const unsigned blockWidth = d.description.blockWidth ? d.description.blockWidth : 1;
      EXPECT_EQ(d.description.bitsPerBlock * first.pixelsPerGroup,
                8u * first.samplesPerGroup * first.bytesPerSample * blockWidth);
      if (d.description.horizontalSubsampling != 0) {
        EXPECT_EQ(d.description.horizontalSubsampling, d.chromaWidthDivisor);
      }
    }
    if (d.ffmpegLayout == nullptr) continue;
    const AVPixelFormat format = av_get_pix_fmt(d.ffmpegLayout);
    ASSERT_NE(format, AV_PIX_FMT_NONE) << d.ffmpegLayout;
    const AVPixFmtDescriptor* ffmpeg = av_pix_fmt_desc_get(format);
    ASSERT_NE(ffmpeg, nullptr);
    EXPECT_EQ(av_pix_fmt_count_planes(format), d.planeCount);
    EXPECT_EQ(av_get_bits_per_pixel(ffmpeg), BitsPerPixel(d));
    EXPECT_EQ(1 << ffmpeg->log2_chroma_w, d.chromaWidthDivisor);
    EXPECT_EQ(1 << ffmpeg->log2_chroma_h, d.chromaHeightDivisor);
    EXPECT_EQ((ffmpeg->flags & AV_PIX_FMT_FLAG_ALPHA) != 0, d.alpha);
    EXPECT_EQ((ffmpeg->flags & AV_PIX_FMT_FLAG_RGB) != 0, d.components == PixelComponents::RGB);
    EXPECT_EQ(ffmpeg->comp[0].depth, d.bitsPerComponent);
  }
}

// Every layout with planes can be allocated, one plane for interleaved
// layouts; the others cannot.
TEST(PixelFormatDescriptors, BuffersAreAllocatedByTheirPlaneRules) {
  for (const PixelFormatDescriptor& d : PixelFormatDescriptors()) {
    SCOPED_TRACE(d.name);
    const auto buffer = PixelBuffer::create(7, 3, d.code);
    if (d.planeCount == 0) {
      EXPECT_EQ(buffer, nullptr);
      continue;
    }
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->isPlanar(), d.planeCount > 1);
    EXPECT_EQ(buffer->isPlanar() ? buffer->planeCount() : 1, d.planeCount);
  }
}

// Each FFmpeg layout is taken for the first layout that names it.
TEST(PixelFormatDescriptors, FFmpegLayoutsMapBothWays) {
  std::set<AVPixelFormat> seen;
  for (const PixelFormatDescriptor& d : PixelFormatDescriptors()) {
    SCOPED_TRACE(d.name);
    const AVPixelFormat format = media_detail::AVPixelFormatForPixelFormatType(d.code);
    if (!d.ffmpegLayout) {
      EXPECT_EQ(format, AV_PIX_FMT_NONE);
      continue;
    }
    EXPECT_EQ(format, av_get_pix_fmt(d.ffmpegLayout));
    if (seen.insert(format).second) {
      EXPECT_EQ(media_detail::PixelFormatTypeForAVPixelFormat(format), d.code);
    }
  }
  EXPECT_EQ(media_detail::PixelFormatTypeForAVPixelFormat(AV_PIX_FMT_NV12), FourCharCode("420v"));
}

// The layouts the platform describes (the image layer reads their
// descriptions): the packed layouts and the three 4:2:0 ones.
TEST(PixelFormatDescriptors, ThePlatformDescribesItsOwnLayouts) {
  std::set<std::string> described;
  for (const PixelFormatDescriptor& d : PixelFormatDescriptors()) {
    if (d.description.bitsPerBlock == 0) continue;
    described.insert(d.name);
    EXPECT_TRUE(d.platformType) << d.name;
  }
  EXPECT_EQ(described,
            (std::set<std::string>{"32", "24", "BGRA", "RGBA", "24BG", "b64a", "b48r", "R10k", "L555", "2vuy", "yuvs",
                                   "v216", "v210", "y416", "v408", "v410", "420v", "420f", "y420"}));
}

// The ProRes family agrees with the codec table: every code of it is a
// ProRes codec there with its 4:2:2 or 4:4:4:4 profile, and every ProRes
// codec there is of the family.
TEST(ProResFamily, AgreesWithTheCodecTable) {
  for (const MediaCodecEntry& entry : MediaCodecTable()) {
    const bool prores = std::string(entry.ffmpegCodecName) == "prores";
    EXPECT_EQ(IsProResCodecType(entry.codecType), prores) << entry.name;
    EXPECT_EQ(IsProRes422CodecType(entry.codecType), prores && entry.ffmpegProfile <= 3) << entry.name;
  }
  for (uint32_t code : kProRes422CodecTypes) ASSERT_NE(MediaCodecForCodecType(code), nullptr);
  for (uint32_t code : kProRes4444CodecTypes) ASSERT_NE(MediaCodecForCodecType(code), nullptr);
  EXPECT_FALSE(IsProResCodecType(FourCharCode("avc1")));
  EXPECT_FALSE(IsProRes422CodecType(FourCharCode("ap4h")));
}

// The codec rows say what each codec stores and how it is written: the
// ProRes lists are the table's 4:2:2 rows, highest profile first, and its
// 4:4:4:4 rows; every encoder a row names exists and takes the layout the
// row feeds it (an uncompressed code its own layout).
TEST(CodecRows, AgreeWithTheProResListsAndTheirEncoders) {
  std::vector<const MediaCodecEntry*> proRes422, proRes4444;
  for (const MediaCodecEntry& entry : MediaCodecTable()) {
    if (entry.family == MediaCodecFamily::ProRes)
      (entry.chroma == MediaCodecChroma::YCbCr422 ? proRes422 : proRes4444).push_back(&entry);
    if (!entry.encoder) continue;
    SCOPED_TRACE(entry.name);
    const AVCodec* encoder = avcodec_find_encoder_by_name(entry.encoder);
    if (!encoder && entry.family == MediaCodecFamily::HEVC) continue;  // HEVC may be missing from this build
    ASSERT_NE(encoder, nullptr) << entry.encoder;
    const AVPixelFormat fed = entry.encoderPixelFormat ? av_get_pix_fmt(entry.encoderPixelFormat)
                                                       : media_detail::AVPixelFormatForPixelFormatType(entry.codecType);
    ASSERT_NE(fed, AV_PIX_FMT_NONE);
    bool taken = encoder->pix_fmts == nullptr;
    for (const AVPixelFormat* format = encoder->pix_fmts; format && *format != AV_PIX_FMT_NONE; ++format)
      taken = taken || *format == fed;
    EXPECT_TRUE(taken) << av_get_pix_fmt_name(fed);
    EXPECT_EQ(av_pix_fmt_desc_get(fed)->nb_components == 4, entry.alpha) << av_get_pix_fmt_name(fed);
  }
  std::sort(proRes422.begin(), proRes422.end(),
            [](const MediaCodecEntry* a, const MediaCodecEntry* b) { return a->ffmpegProfile > b->ffmpegProfile; });
  ASSERT_EQ(proRes422.size(), std::size(kProRes422CodecTypes));
  for (size_t i = 0; i < proRes422.size(); ++i) EXPECT_EQ(proRes422[i]->codecType, kProRes422CodecTypes[i]);
  ASSERT_EQ(proRes4444.size(), std::size(kProRes4444CodecTypes));
  for (size_t i = 0; i < proRes4444.size(); ++i) EXPECT_EQ(proRes4444[i]->codecType, kProRes4444CodecTypes[i]);
}

}  // namespace
}  // namespace platform
