/*
 * Fills platform pictures with repeatable noise, sends them through the transformer that brings
 * them into FFmpeg frames, and reads both sides back as sample values with FFmpeg's own reader.
 * Because samples and not bytes are compared, a conversion may reorder or split planes freely as
 * long as each value arrives unchanged. A second test checks which FFmpeg layout an essence takes
 * when it is completed from a platform essence. Both tests name the layout in their failure
 * messages.
 */
#include "ffmpeg_access/FFMPlatformPixelIntake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMVideoMediaFrameTransformer.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "platform/media/four_char_code.h"
#include "platform/media/pixel_buffer.h"
#include "testing/seams/log_capture.h"

namespace {

using platform::FourCharCode;

// One component of a picture as FFmpeg's own descriptor of the layout
// reads it, row by row.
std::vector<uint32_t> Component(const uint8_t* data[4], const int linesize[4], AVPixelFormat format, int c, int width,
                                int height) {
  // Only components 1 and 2 of a layout that is not RGB are subsampled; alpha, component 3, keeps
  // the full size. The shift rounds up, so 64 columns with a chroma shift of 1 give 32.
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
  const bool chroma = !(layout->flags & AV_PIX_FMT_FLAG_RGB) && (c == 1 || c == 2);
  const int w = chroma ? AV_CEIL_RSHIFT(width, layout->log2_chroma_w) : width;
  const int h = chroma ? AV_CEIL_RSHIFT(height, layout->log2_chroma_h) : height;
  std::vector<uint32_t> samples(size_t(w) * size_t(h));
  // The last argument is the size of one output element: 4 matches uint32_t, so samples of 8 and
  // of 16 bits land in the same kind of array and compare directly.
  for (int y = 0; y < h; ++y)
    av_read_image_line2(samples.data() + size_t(y) * size_t(w), data, linesize, layout, 0, y, c, w, 0, 4);
  return samples;
}

// Every layout that enters FFmpeg holds, once brought in, the very samples
// FFmpeg's own definition of its bytes reads (uyvy422 for '2vuy', nv12 for
// '420v' and '420f', ayuv64le for 'y416', rgb48be for 'b48r', …): a
// conversion into another FFmpeg layout moves samples, never changes them.
TEST(FFMPlatformPixelIntake, BringsInTheSamplesFFmpegReadsInThePlatformBytes) {
  const uint32_t codes[] = {platform::kPixelFormatType_32ARGB,
                            platform::kPixelFormatType_24RGB,
                            FourCharCode("2vuy"),
                            FourCharCode("yuvs"),
                            FourCharCode("yuvf"),
                            FourCharCode("420f"),
                            FourCharCode("420v"),
                            FourCharCode("BGRA"),
                            FourCharCode("b48r"),
                            FourCharCode("y416")};
  // Both sizes are even, so 4:2:0 chroma halves exactly, to 32 by 2.
  constexpr int kWidth = 64, kHeight = 4;
  for (const uint32_t code : codes) {
    const std::string name = platform::FourCharCodeString(code);
    const FFMPlatformPixelIntake* intake = FFMPlatformPixelIntakeFor(code);
    const AVPixelFormat bytes = FFMPixelFormatOfPlatformBytes(code);
    ASSERT_TRUE(intake) << name;
    ASSERT_NE(bytes, AV_PIX_FMT_NONE) << name;
    // 'yuvf' pictures come in memory of their own ('yuvs' bytes).
    std::vector<uint8_t> memory(size_t(kWidth) * 2 * kHeight);
    // The memory holds 64 × 2 × 4 = 512 bytes, two per pixel, and is declared before the picture
    // so that it outlives it.
    auto pixels = code == FourCharCode("yuvf")
                      ? platform::PixelBuffer::createWithBytes(kWidth, kHeight, code, memory.data(), size_t(kWidth) * 2)
                      : platform::PixelBuffer::create(kWidth, kHeight, code);
    ASSERT_TRUE(pixels) << name;
    const uint8_t* planes[4] = {};
    int lineSizes[4] = {};
    // Seeding with the code gives each layout its own noise and the same noise on every run.
    uint32_t seed = code;
    // A plane count of zero still needs one pass, which takes the base address of the whole
    // picture.
    const size_t planeCount = std::max<size_t>(pixels->planeCount(), 1);
    for (size_t p = 0; p < planeCount; ++p) {
      auto* base = static_cast<uint8_t*>(pixels->isPlanar() ? pixels->baseAddressOfPlane(p) : pixels->baseAddress());
      const size_t rowBytes = pixels->isPlanar() ? pixels->bytesPerRowOfPlane(p) : pixels->bytesPerRow();
      const size_t rows = pixels->isPlanar() ? pixels->heightOfPlane(p) : pixels->height();
      // Whole rows are filled, padding included. The byte comes from bits 16 to 23 because the low
      // bits of such a generator repeat quickly.
      for (size_t i = 0; i < rowBytes * rows; ++i) base[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
      planes[p] = base;
      lineSizes[p] = int(rowBytes);
    }
    // Equal sizes and the intermediate as output leave the scaler nothing to change; the samples
    // are checked before it anyway.
    auto transformer = FFMVideoMediaFrameFromAVFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
        {kWidth, kHeight}, {kWidth, kHeight}, code, intake->intermediate);
    ASSERT_TRUE(transformer) << name;
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = platform::kMediaTimeZero;
    timing.duration = platform::MediaTimeMake(1, 25);
    auto buffer = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(
        pixels, AVMMediaFormat::sampleBufferFromPixelBuffer(pixels, timing));
    ASSERT_TRUE(transformer->transformDataHeldInFoundationMediaBuffer(buffer, transformer->resizeFrame())) << name;
    // This is the frame the picture was brought into, ahead of the scaler's own resize frame.
    const AVFrame* brought = transformer->avToFFFrame();
    ASSERT_EQ(brought->format, intake->intermediate) << name;
    // The loop below runs over the components of the platform bytes, so the two layouts must have
    // equally many for an index to mean the same on both sides.
    ASSERT_EQ(av_pix_fmt_desc_get(bytes)->nb_components, av_pix_fmt_desc_get(intake->intermediate)->nb_components);
    for (int c = 0; c < av_pix_fmt_desc_get(bytes)->nb_components; ++c) {
      const uint8_t* broughtPlanes[4] = {brought->data[0], brought->data[1], brought->data[2], brought->data[3]};
      EXPECT_EQ(Component(broughtPlanes, brought->linesize, intake->intermediate, c, kWidth, kHeight),
                Component(planes, lineSizes, bytes, c, kWidth, kHeight))
          << name << " component " << c;
    }
  }
}

// An FFmpeg essence completed from a platform essence takes the layout the
// pictures are brought in as; 'b48r' holds big-endian samples (rgb48be),
// and a layout the completion does not name stays unset.
TEST(FFMPlatformPixelIntake, NamesTheLayoutOfEssencesCompletedFromPlatformEssences) {
  // 'yuvs' can be brought in, yet its intake does not name an essence format, so the essence stays
  // unset; 'v210' has no intake at all.
  const struct {
    uint32_t code;
    AVPixelFormat completed;
  } cases[] = {
      {FourCharCode("2vuy"), AV_PIX_FMT_YUYV422},
      {FourCharCode("420v"), AV_PIX_FMT_YUV420P},
      {FourCharCode("y416"), AV_PIX_FMT_YUVA444P16LE},
      {FourCharCode("b48r"), AV_PIX_FMT_RGB48BE},
      {platform::kPixelFormatType_32ARGB, AV_PIX_FMT_ARGB},
      {FourCharCode("yuvs"), AV_PIX_FMT_NONE},
      {FourCharCode("v210"), AV_PIX_FMT_NONE},
  };
  platform::ScopedLogCapture log;
  for (const auto& c : cases) {
    auto source = AVMFoundationVideoMediaEssence::mediaEssence();
    source->setPixelFormat(c.code);
    auto completed = FFMVideoMediaEssence::mediaEssence();
    completed->updateUninitializedAttributesToMatchEssence(source);
    EXPECT_EQ(completed->ffPixelFormat(), c.completed) << platform::FourCharCodeString(c.code);
  }
}

}  // namespace
