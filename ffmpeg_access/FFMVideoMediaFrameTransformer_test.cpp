/*
 * Checks which transformer the factories pick for a pair of essences and what it then does to
 * pixels and times. Helpers build FFmpeg or platform essences and wrap pixel buffers in timed
 * platform buffers; most tests pass these to a factory and push hand-filled pictures through the
 * transformer it returns. Expected bytes follow from the fill pattern, so a swapped channel, a
 * wrong row stride or a byte-order slip shows up as a wrong value. Setup steps use ASSERT, which
 * leaves the test at once, because later lines dereference what those steps produced.
 */
#include "ffmpeg_access/FFMVideoMediaFrameTransformer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ffmpeg_access/FFMMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

namespace {

using platform::FourCharCode;

// The FFmpeg side of a pair. The kind of essence at either end, and not just its size and format,
// decides which transformer the factory looks for.
std::shared_ptr<FFMVideoMediaEssence> FFEssence(double width, double height, AVPixelFormat format) {
  auto essence = FFMVideoMediaEssence::mediaEssence();
  essence->setDimensions(platform::SizeMake(width, height));
  essence->setFFPixelFormat(format);
  return essence;
}

// The platform side of a pair. The format is in the platform's numbering, such as a four-character
// code, so it cannot be exchanged with the AVPixelFormat the other helper takes.
std::shared_ptr<AVMFoundationVideoMediaEssence> AVEssence(double width, double height, uint32_t format) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setDimensions(platform::SizeMake(width, height));
  essence->setPixelFormat(format);
  return essence;
}

// A platform buffer of the picture, timed by the two times.
std::shared_ptr<AVMFoundationMediaBuffer> PlatformBuffer(const platform::PixelBufferRef& pixels,
                                                         platform::MediaTime pts, platform::MediaTime duration) {
  // The duration may be kMediaTimeInvalid, which is how a test makes a buffer that has a
  // presentation time but no duration.
  platform::SampleTimingInfo timing;
  timing.presentationTimeStamp = pts;
  timing.duration = duration;
  return AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(
      pixels, AVMMediaFormat::sampleBufferFromPixelBuffer(pixels, timing));
}

// Gives null for a null buffer, for one that is not a platform buffer and for one without a sample
// buffer. A failed transform can therefore be passed straight in, and the caller's ASSERT on the
// pixels catches it.
platform::PixelBufferRef PixelsOf(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  return platformBuffer && platformBuffer->sampleBuffer() ? platformBuffer->sampleBuffer()->imageBuffer() : nullptr;
}

// With 1920 x 1080 going to 1280 x 720, type 1 expects the input halved to 960 x 540, which fits
// inside the output. Type 2 expects the output's width with the halved height, 1280 x 540. Type 3
// stays at the input size and logs a message. No option and the number 5 both expect the output
// size as it is.
TEST(FFMVideoMediaFrameTransformerTest, ChoosingFFmpegToPlatformSizes) {
  struct Case {
    platform::Size input, output;
    int64_t resizeType;  // -1: no option
    platform::Size chosen;
    // Compared for equality, so the rows with false also demand that the cropping message is
    // absent.
    bool cropLogged;
  };
  const Case cases[] = {
      {{1920, 1080}, {1280, 720}, 1, {960, 540}, false},
      {{1920, 1080}, {1280, 720}, 2, {1280, 540}, false},
      {{1920, 1080}, {1280, 720}, -1, {1280, 720}, false},
      {{1920, 1080}, {1280, 720}, 5, {1280, 720}, false},
      {{1920, 1080}, {1280, 720}, 3, {1920, 1080}, true},
      {{1920, 1080}, {960, 540}, 1, {960, 540}, false},  // whole multiples
      {{1920, 1080}, {960, 540}, 3, {960, 540}, false},
      {{720, 576}, {1920, 1080}, 1, {1920, 1080}, false},  // a larger output
      {{720, 576}, {0, 0}, 1, {720, 576}, false},          // an output without a size
  };
  for (const Case& c : cases) {
    platform::Dictionary options;
    // A negative type leaves the key out altogether, which is a different case from 5, where the
    // key is present with a number that changes nothing.
    if (c.resizeType >= 0) options.set(kAVMImageResizeTypeKey, c.resizeType);
    // Made before the factory call, because the messages are logged while the transformer is being
    // chosen, and made anew for each row so that one row's cropping message cannot satisfy the
    // next.
    platform::ScopedLogCapture log;
    auto transformer = FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
        FFEssence(c.input.width, c.input.height, AV_PIX_FMT_YUV420P),
        AVEssence(c.output.width, c.output.height, FourCharCode("2vuy")), options);
    ASSERT_TRUE(transformer) << c.output.width << " type " << c.resizeType;
    EXPECT_TRUE(std::dynamic_pointer_cast<FFMAVVideoFrameToFoundationMediaBufferTransformer>(transformer));
    EXPECT_TRUE(transformer->canProductFoundationVideoBuffers());
    EXPECT_EQ(transformer->resizeWidth(), int64_t(c.chosen.width)) << c.output.width << " type " << c.resizeType;
    EXPECT_EQ(transformer->resizeHeight(), int64_t(c.chosen.height)) << c.output.width << " type " << c.resizeType;
    EXPECT_EQ(log.contains("Must implement cropping"), c.cropLogged);
    EXPECT_TRUE(log.contains("FF to AV"));
  }
}

// Null is the expected answer for an FFmpeg pair that already agrees in size and format, for a
// platform input with an FFmpeg output, for a missing input and for a format pair the frame
// transformer does not take.
TEST(FFMVideoMediaFrameTransformerTest, PairsWithoutATransformer) {
  EXPECT_EQ(FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(FFEssence(64, 32, AV_PIX_FMT_YUV420P),
                                                                            FFEssence(64, 32, AV_PIX_FMT_YUV420P), {}),
            nullptr);
  // Held in a variable because the factory writes to the output essence it is given: the size is
  // filled in even though the call returns null.
  auto unsetOutput = FFMVideoMediaEssence::mediaEssence();
  EXPECT_EQ(FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(FFEssence(64, 32, AV_PIX_FMT_YUV420P),
                                                                            unsetOutput, {}),
            nullptr);
  EXPECT_EQ(unsetOutput->dimensions(), platform::SizeMake(64, 32));  // taken from the input
  platform::ScopedLogCapture log;
  EXPECT_EQ(FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(AVEssence(64, 32, FourCharCode("2vuy")),
                                                                            FFEssence(64, 32, AV_PIX_FMT_YUV420P), {}),
            nullptr);
  EXPECT_TRUE(log.contains("AV to FF"));
  EXPECT_EQ(FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(nullptr, AVEssence(1, 1, 32), {}), nullptr);
  // Both sizes are equal here, so the refusal comes from the pair of formats and not from scaling.
  EXPECT_EQ(FFMVideoMediaFrameFromAVFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
                {8, 8}, {8, 8}, FourCharCode("v210"), AV_PIX_FMT_YUV422P),
            nullptr);
}

// Size and format both change, so the factory has work to do and returns a transformer, unlike the
// identical FFmpeg pair above that gives null.
TEST(FFMVideoMediaFrameTransformerTest, FFmpegFramesResizedIntoBuffersOfTheirOwn) {
  auto transformer = FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
      FFEssence(8, 8, AV_PIX_FMT_YUV420P), FFEssence(4, 4, AV_PIX_FMT_RGB24), {});
  ASSERT_TRUE(transformer);
  EXPECT_FALSE(transformer->canProductFoundationVideoBuffers());
  AVFrame* source = av_frame_alloc();
  source->format = AV_PIX_FMT_YUV420P;
  source->width = 8;
  source->height = 8;
  // The format, width and height must be set before this call, since FFmpeg works out the planes
  // and line sizes from them.
  ASSERT_GE(av_frame_get_buffer(source, 0), 0);
  // Whole lines are filled, padding included. The chroma planes of 4:2:0 have half the rows, so 8
  // luma rows go with 4 rows in each of the other two planes.
  std::memset(source->data[0], 128, size_t(source->linesize[0]) * 8);
  std::memset(source->data[1], 128, size_t(source->linesize[1]) * 4);
  std::memset(source->data[2], 128, size_t(source->linesize[2]) * 4);
  source->pts = 4;
  auto buffer = transformer->transformedFFMediaBufferFromFrame(source, AVRational{1, 25});
  ASSERT_TRUE(buffer);
  const AVFrame* scaled = buffer->bufferFrame();
  EXPECT_EQ(scaled->width, 4);
  EXPECT_EQ(scaled->format, AV_PIX_FMT_RGB24);
  // The result must not point into the transformer's own buffer, or the next picture would
  // overwrite a result the caller still holds.
  EXPECT_NE(scaled->data[0], transformer->resizeFrameBuffer());
  EXPECT_EQ(buffer->pts(), platform::MediaTimeMake(4, 25));
  // Luma 128 in the 16 to 235 range becomes (128 - 16) * 255 / 219, about 130. Chroma 128 is
  // neutral, so red, green and blue all land there, and the margin of 4 allows for rounding in the
  // scaler.
  EXPECT_NEAR(scaled->data[0][0], 130, 4);  // mid grey
  // A picture of another size than the scaler was made for is refused.
  source->width = 6;
  // Just the width field has changed and the planes are still those of the 8-pixel picture, so it
  // is the size check that refuses the frame. The next call expects the same from the method that
  // writes into a given frame.
  EXPECT_EQ(transformer->transformedFFMediaBufferFromFrame(source, AVRational{1, 25}), nullptr);
  EXPECT_FALSE(transformer->transformDataHeldInFrame(source, transformer->resizeFrame()));
  av_frame_free(&source);
}

// Cb Y0 Cr Y1 of a red picture; rows of 12 bytes padded to 16 by the buffer.
TEST(FFMVideoMediaFrameTransformerTest, TwoVuyPicturesAreReorderedIntoTheFFmpegLayout) {
  // Six pixels at 2 bytes each give 12 bytes, a row length the buffer pads. The ASSERT on the
  // stride makes sure of that, since without padding a transformer that ignored bytesPerRow would
  // pass unnoticed.
  auto pixels = platform::PixelBuffer::create(6, 2, FourCharCode("2vuy"));
  ASSERT_TRUE(pixels);
  ASSERT_GT(pixels->bytesPerRow(), 12u);
  auto* base = static_cast<uint8_t*>(pixels->baseAddress());
  for (size_t row = 0; row < 2; ++row)
    for (size_t pair = 0; pair < 3; ++pair) {
      uint8_t* p = base + row * pixels->bytesPerRow() + 4 * pair;
      // One group of 4 bytes holds two pixels. The two lumas differ by one, 81 and 82, so that
      // exchanging the pixels of a pair is noticed.
      p[0] = 90, p[1] = 81, p[2] = 240, p[3] = 82;
    }
  auto transformer = FFMVideoMediaFrameFromAVFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
      {6, 2}, {6, 2}, FourCharCode("2vuy"), AV_PIX_FMT_YUV422P);
  ASSERT_TRUE(transformer);
  // yuyv422 holds the same samples as Y0 Cb Y1 Cr, so swapping the bytes two by two is enough: 90
  // 81 240 82 becomes 81 90 82 240. The planar target is filled from this frame.
  EXPECT_EQ(transformer->avToFFFrame()->format, AV_PIX_FMT_YUYV422);
  auto buffer = PlatformBuffer(pixels, platform::MediaTimeMake(0, 25), platform::MediaTimeMake(1, 25));
  AVFrame* target = transformer->resizeFrame();
  ASSERT_TRUE(transformer->transformDataHeldInFoundationMediaBuffer(buffer, target));
  for (int row = 0; row < 2; ++row) {
    // Even columns came from Y0 and odd ones from Y1. The target's own linesize is used, as its
    // padding need not match the pixel buffer's.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(target->data[0][row * target->linesize[0] + x], x % 2 ? 82 : 81);
    // 4:2:2 halves the chroma across but not down, so 6 x 2 pixels have 3 chroma samples in each
    // of 2 rows.
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(target->data[1][row * target->linesize[1] + x], 90);
      EXPECT_EQ(target->data[2][row * target->linesize[2] + x], 240);
    }
  }
  // A picture of another layout is refused, not misread.
  auto argb = platform::PixelBuffer::create(6, 2, platform::kPixelFormatType_32ARGB);
  EXPECT_FALSE(transformer->transformDataHeldInFoundationMediaBuffer(
      PlatformBuffer(argb, platform::kMediaTimeZero, platform::MediaTimeMake(1, 25)), target));
  // A base-class buffer made without a picture must be turned down as well, instead of being cast
  // blindly.
  EXPECT_FALSE(transformer->transformDataHeldInFoundationMediaBuffer(AVMMediaBuffer::mediaBuffer(), target));
}

TEST(FFMVideoMediaFrameTransformerTest, ARGBSurvivesPlatformToFFmpegToPlatform) {
  auto pixels = platform::PixelBuffer::create(4, 2, platform::kPixelFormatType_32ARGB);
  ASSERT_TRUE(pixels);
  auto* base = static_cast<uint8_t*>(pixels->baseAddress());
  // Bytes run from 1 to 76 in the first row and from 18 to 93 in the second. No value repeats
  // within a row and the rows differ at every column, so a moved channel, pixel or row cannot go
  // unseen.
  for (size_t row = 0; row < 2; ++row)
    for (size_t i = 0; i < 16; ++i) base[row * pixels->bytesPerRow() + i] = uint8_t(17 * row + 5 * i + 1);
  // Two equal platform essences still give a transformer, where two equal FFmpeg ones give null.
  // The cast also checks that it is the kind that goes through FFmpeg and back.
  auto chain = std::dynamic_pointer_cast<FFMFoundationMediaBufferToFoundationMediaBufferTransformer>(
      FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
          AVEssence(4, 2, platform::kPixelFormatType_32ARGB), AVEssence(4, 2, platform::kPixelFormatType_32ARGB), {}));
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->resizeWidth(), 4);
  auto result = chain->transformedMediaBufferFromSourceBuffer(
      PlatformBuffer(pixels, platform::MediaTimeMake(2, 25), platform::MediaTimeMake(1, 25)));
  const platform::PixelBufferRef out = PixelsOf(result);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixelFormatType(), platform::kPixelFormatType_32ARGB);
  ASSERT_EQ(out->width(), 4u);
  ASSERT_EQ(out->height(), 2u);
  // Compares the 16 picture bytes of a row and steps by each buffer's own stride; the padding has
  // no defined content.
  for (size_t row = 0; row < 2; ++row)
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(out->baseAddress()) + row * out->bytesPerRow(),
                          base + row * pixels->bytesPerRow(), 16),
              0)
        << row;
  EXPECT_EQ(result->pts(), platform::MediaTimeMake(2, 25));
  EXPECT_EQ(result->duration(), platform::MediaTimeMake(1, 25));

  // Without durations the first positive presentation time stands for one.
  auto untimed = std::dynamic_pointer_cast<FFMFoundationMediaBufferToFoundationMediaBufferTransformer>(
      FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
          AVEssence(4, 2, platform::kPixelFormatType_32ARGB), AVEssence(4, 2, platform::kPixelFormatType_32ARGB), {}));
  ASSERT_TRUE(untimed);
  // This picture goes first on purpose. Its time of 1/25 is what gets kept as the duration, and
  // starting with the picture at 2/25 would keep 2/25 instead. A new transformer is used so that
  // no duration from the earlier picture is remembered.
  ASSERT_TRUE(untimed->transformedMediaBufferFromSourceBuffer(
      PlatformBuffer(pixels, platform::MediaTimeMake(1, 25), platform::kMediaTimeInvalid)));
  auto second = untimed->transformedMediaBufferFromSourceBuffer(
      PlatformBuffer(pixels, platform::MediaTimeMake(2, 25), platform::kMediaTimeInvalid));
  ASSERT_TRUE(second);
  EXPECT_EQ(untimed->cachedFrameDuration(), platform::MediaTimeMake(1, 25));
  EXPECT_EQ(second->duration(), platform::MediaTimeMake(1, 25));
  EXPECT_EQ(second->pts(), platform::MediaTimeMake(2, 25));
  EXPECT_TRUE(untimed->canUndertakePixelConversion());

  // A '2vuy' picture comes into FFmpeg as yuyv422, which no pixel
  // conversion reads: it goes on through planar 4:2:2 and comes back as it
  // was.
  auto twoVuyPixels = platform::PixelBuffer::create(4, 2, FourCharCode("2vuy"));
  ASSERT_TRUE(twoVuyPixels);
  auto* twoVuyBase = static_cast<uint8_t*>(twoVuyPixels->baseAddress());
  // The 8 bytes of a row run from 40 to 89 and then from 59 to 108. Planar 4:2:2 has the same
  // chroma sampling as '2vuy', so the detour loses nothing and an exact comparison is fair.
  for (size_t row = 0; row < 2; ++row)
    for (size_t i = 0; i < 8; ++i) twoVuyBase[row * twoVuyPixels->bytesPerRow() + i] = uint8_t(40 + 19 * row + 7 * i);
  auto twoVuy = FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
      AVEssence(4, 2, FourCharCode("2vuy")), AVEssence(4, 2, FourCharCode("2vuy")), {});
  ASSERT_TRUE(twoVuy);
  EXPECT_TRUE(twoVuy->canUndertakePixelConversion());
  const platform::PixelBufferRef twoVuyOut = PixelsOf(twoVuy->transformedMediaBufferFromSourceBuffer(
      PlatformBuffer(twoVuyPixels, platform::kMediaTimeZero, platform::MediaTimeMake(1, 25))));
  ASSERT_TRUE(twoVuyOut);
  EXPECT_EQ(twoVuyOut->pixelFormatType(), FourCharCode("2vuy"));
  for (size_t row = 0; row < 2; ++row)
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(twoVuyOut->baseAddress()) + row * twoVuyOut->bytesPerRow(),
                          twoVuyBase + row * twoVuyPixels->bytesPerRow(), 8),
              0)
        << row;
}

// bgra is 'BGRA' in the frame transformers' table: the converter reorders
// it into ARGB.
TEST(FFMVideoMediaFrameTransformerTest, RedBGRAFramesStayRedInARGB) {
  auto transformer = std::dynamic_pointer_cast<FFMAVVideoFrameToFoundationMediaBufferTransformer>(
      FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(
          FFEssence(4, 2, AV_PIX_FMT_BGRA), AVEssence(4, 2, platform::kPixelFormatType_32ARGB), {}));
  ASSERT_TRUE(transformer);
  ASSERT_TRUE(transformer->canUndertakePixelConversion());
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = 4;
  frame->height = 2;
  ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
  // Red is stored as 0 0 255 255 here and as 255 255 0 0 in ARGB. Copying the bytes unchanged
  // would leave 0 in the first two places, where the checks below want 255.
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = frame->data[0] + row * frame->linesize[0] + 4 * x;
      p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;  // B G R A
    }
  frame->pts = 3;
  auto buffer = transformer->transformedFoundationMediaBufferFromFrame(frame, AVRational{1001, 30000});
  // Freed before the result is read, so the platform buffer must own its pixels and not borrow the
  // frame's.
  av_frame_free(&frame);
  const platform::PixelBufferRef out = PixelsOf(buffer);
  ASSERT_TRUE(out);
  const auto* pixel = static_cast<const uint8_t*>(out->baseAddress());
  EXPECT_EQ(pixel[0], 255);  // A
  EXPECT_EQ(pixel[1], 255);  // R
  EXPECT_EQ(pixel[2], 0);
  EXPECT_EQ(pixel[3], 0);
  // Time stamp 3 in units of 1001/30000 is 3003/30000. The frame is given no duration here, and
  // one unit of the time base is expected in its place.
  EXPECT_EQ(buffer->pts(), platform::MediaTimeMake(3003, 30000));
  EXPECT_EQ(buffer->duration(), platform::MediaTimeMake(1001, 30000));
}

}  // namespace

namespace {

// 'b48r' holds big-endian 16-bit samples; a little-endian frame gets them
// byte-swapped, not copied.
TEST(FFMVideoMediaFrameTransformerTest, B48rSamplesKeepTheirValues) {
  auto pixels = platform::PixelBuffer::create(2, 2, FourCharCode("b48r"));
  ASSERT_TRUE(pixels);
  auto* base = static_cast<uint8_t*>(pixels->baseAddress());
  // Two pixels of three 16-bit samples make 6 samples, or 12 bytes, in a row.
  for (size_t row = 0; row < 2; ++row)
    for (size_t sample = 0; sample < 6; ++sample) {
      base[row * pixels->bytesPerRow() + 2 * sample] = 0x12;  // high byte first
      base[row * pixels->bytesPerRow() + 2 * sample + 1] = uint8_t(0x30 + sample);
    }
  auto transformer = FFMVideoMediaFrameFromAVFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
      {2, 2}, {2, 2}, FourCharCode("b48r"), AV_PIX_FMT_RGB48LE);
  ASSERT_TRUE(transformer);
  AVFrame* target = transformer->resizeFrame();
  ASSERT_TRUE(transformer->transformDataHeldInFoundationMediaBuffer(
      PlatformBuffer(pixels, platform::kMediaTimeZero, platform::MediaTimeMake(1, 25)), target));
  for (int row = 0; row < 2; ++row)
    for (int sample = 0; sample < 6; ++sample) {
      const uint8_t* p = target->data[0] + row * target->linesize[0] + 2 * sample;
      // Sample 5 is stored as 12 35 and must arrive as 35 12, which reads as 0x1235 in
      // little-endian order. Bytes copied unchanged would read as 0x3512.
      EXPECT_EQ(p[0] | (p[1] << 8), 0x1230 + sample) << row << "," << sample;
    }
}

}  // namespace

// A 32 x 16 picture whose left half is bright and right half dark, placed
// in 16 x 16 frames: with bars it keeps all of its width between a black
// bar above and below; cut at the left or right it fills the frame with
// that half only.
TEST(FFMVideoMediaFrameTransformerTest, PicturesKeepTheirAspectWhenPlaced) {
  AVFrame* source = av_frame_alloc();
  source->format = AV_PIX_FMT_YUV420P;
  source->width = 32;
  source->height = 16;
  ASSERT_GE(av_frame_get_buffer(source, 0), 0);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) source->data[0][y * source->linesize[0] + x] = x < 16 ? 200 : 60;
  }
  std::memset(source->data[1], 128, size_t(source->linesize[1]) * 8);
  std::memset(source->data[2], 128, size_t(source->linesize[2]) * 8);
  struct Case {
    const char* name;
    int64_t placement, anchor;
    // Fitting 32 x 16 into a width of 16 halves it to 16 x 8, which leaves 8 rows, 4 above and 4
    // below. Cutting fills the frame, so there are none and the bar loop does not run.
    int barRows;        // black rows above the picture
    int leftY, rightY;  // luma at the picture's left and right edges
  };
  const Case cases[] = {
      {"bars", kAVMPicturePlacementBars, 18, 4, 200, 60},
      {"cut at the left", kAVMPicturePlacementCut, 17, 0, 200, 200},
      {"cut at the right", kAVMPicturePlacementCut, 20, 0, 60, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Size in{32, 16}, out{16, 16};
    auto transformer = FFMVideoMediaFrameTransformer::videoMediaFrameTransformerPlacingPicture(
        in, out, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, AVMPicturePlacementInFrame(in, out, c.placement, c.anchor));
    ASSERT_TRUE(transformer);
    auto buffer = transformer->transformedFFMediaBufferFromFrame(source, AVRational{1, 25});
    ASSERT_TRUE(buffer);
    const AVFrame* placed = buffer->bufferFrame();
    ASSERT_EQ(placed->width, 16);
    ASSERT_EQ(placed->height, 16);
    const auto luma = [&](int x, int y) { return int(placed->data[0][y * placed->linesize[0] + x]); };
    for (int y = 0; y < c.barRows; ++y) {
      // 16 is black in limited-range luma. The row counted from the bottom is 15 - y, so y of 0 to
      // 3 also covers rows 12 to 15.
      EXPECT_EQ(luma(8, y), 16) << "bar row " << y;
      EXPECT_EQ(luma(8, 15 - y), 16) << "bar row " << 15 - y;
    }
    // Row 8 lies inside the picture in all three cases, since with bars the picture takes up rows
    // 4 to 11. The margin of 6 allows for what scaling does to the values.
    EXPECT_NEAR(luma(0, 8), c.leftY, 6);
    EXPECT_NEAR(luma(15, 8), c.rightY, 6);
  }
  // A placement that reaches outside the pictures makes no transformer.
  const AVMPicturePlacement outside{platform::RectMake(20, 0, 16, 16), platform::RectMake(0, 0, 16, 16)};
  // The first rectangle starts at 20 and is 16 wide, so it ends at 36, past the 32 columns of the
  // input.
  EXPECT_FALSE(FFMVideoMediaFrameTransformer::videoMediaFrameTransformerPlacingPicture(
      {32, 16}, {16, 16}, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, outside));
  av_frame_free(&source);
}
