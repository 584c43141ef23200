/*
 * Checks the timing, ownership and media type of buffers made from FFmpeg frames. Picture supplies
 * small grey frames with known pixels. With copyFrame false the buffer frees the frame, so those
 * tests must not free it; with copyFrame true the test keeps its frame and frees it itself.
 */
#include "ffmpeg_access/FFMMediaBuffer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

// GRAY8 has one plane with one byte per pixel, and 16 * y + x is unique for the small sizes used
// here. The caller owns the returned frame.
AVFrame* Picture(int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_GRAY8;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = uint8_t(16 * y + x);
  return frame;
}

TEST(FFMMediaBufferTest, VideoTimingFromThePtsOrTheBestEffortTimestamp) {
  for (const bool fromPts : {true, false}) {
    AVFrame* frame = Picture(4, 2);
    frame->pts = fromPts ? 3 : AV_NOPTS_VALUE;
    // With a valid pts the best-effort value is a decoy: choosing 99 would give 99099 ticks
    // instead of 3 * 1001 = 3003.
    frame->best_effort_timestamp = fromPts ? 99 : 3;
    auto buffer = FFMMediaBuffer::videoMediaBufferWithFrame(frame, AVRational{1001, 30000}, false);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pts(), platform::MediaTimeMake(3003, 30000)) << fromPts;
    EXPECT_EQ(buffer->duration(), platform::MediaTimeMake(1001, 30000)) << fromPts;
    EXPECT_EQ(buffer->bufferFrame(), frame);  // taken over, freed with the buffer
    EXPECT_EQ(buffer->mediaType(), platform::kAVMediaTypeVideo);
  }
}

TEST(FFMMediaBufferTest, AFrameWithoutATimestampHasNoPresentationTime) {
  AVFrame* frame = Picture(4, 2);
  frame->pts = AV_NOPTS_VALUE;
  frame->best_effort_timestamp = AV_NOPTS_VALUE;
  auto buffer = FFMMediaBuffer::videoMediaBufferWithFrame(frame, AVRational{1001, 30000}, false);
  ASSERT_TRUE(buffer);
  EXPECT_FALSE(platform::MediaTimeIsValid(buffer->pts()));
  // The duration comes from the time base alone, so it survives a missing timestamp.
  EXPECT_EQ(buffer->duration(), platform::MediaTimeMake(1001, 30000));
}

TEST(FFMMediaBufferTest, CopiedFramesHaveTheirOwnPixels) {
  AVFrame* frame = Picture(5, 3);
  frame->pts = 7;
  auto buffer = FFMMediaBuffer::videoMediaBufferWithFrame(frame, AVRational{1, 25}, true);
  ASSERT_TRUE(buffer);
  const AVFrame* copy = buffer->bufferFrame();
  ASSERT_NE(copy, frame);
  EXPECT_EQ(copy->width, 5);
  EXPECT_EQ(copy->pts, 7);
  // Different data pointers show that the pixels were copied and not merely shared by reference.
  EXPECT_NE(copy->data[0], frame->data[0]);
  // Each frame is walked at its own linesize, since the copy is allocated with its own alignment.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(copy->data[0][y * copy->linesize[0] + x], uint8_t(16 * y + x));
  // The copy has its own storage, so the source is still the test's to free.
  av_frame_free(&frame);

  AVFrame* unset = av_frame_alloc();  // no format: nothing to copy
  // A new frame has format -1, which makes the buffer allocation fail. The failed call leaves the
  // frame with the caller, who frees it next.
  EXPECT_EQ(FFMMediaBuffer::videoMediaBufferWithFrame(unset, AVRational{1, 25}, true), nullptr);
  av_frame_free(&unset);
  EXPECT_EQ(FFMMediaBuffer::videoMediaBufferWithFrame(nullptr, AVRational{1, 25}, false), nullptr);
}

// The sound frame has no width or height, so its sample rate decides the media type.
TEST(FFMMediaBufferTest, AudioBuffersAndMediaTypes) {
  AVFrame* sound = av_frame_alloc();
  sound->format = AV_SAMPLE_FMT_S16;
  sound->nb_samples = 32;
  sound->sample_rate = 48000;
  av_channel_layout_default(&sound->ch_layout, 2);
  av_frame_get_buffer(sound, 0);
  auto audio = FFMMediaBuffer::audioMediaBufferWithFrame(sound, AVRational{1, 48000}, true);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->mediaType(), platform::kAVMediaTypeAudio);
  EXPECT_FALSE(platform::MediaTimeIsValid(audio->pts()));
  EXPECT_EQ(audio->bufferFrame()->ch_layout.nb_channels, 2);
  EXPECT_EQ(audio->bufferFrame()->nb_samples, 32);
  av_frame_free(&sound);

  auto empty = std::make_shared<FFMMediaBuffer>();
  EXPECT_EQ(empty->mediaType(), "");  // 0 × 0 without a sample rate
  // Destroying leaves a null frame, which mediaType must tolerate as well as an empty one.
  empty->destroyCurrentFrame();
  EXPECT_EQ(empty->bufferFrame(), nullptr);
  EXPECT_EQ(empty->mediaType(), "");
}

}  // namespace
