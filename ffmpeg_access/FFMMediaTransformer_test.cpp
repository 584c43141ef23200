/*
 * Checks the timing and the sound splitting of the transformers on streams and frames made in
 * code, without a file or an opened decoder. The timing tests call timeRangeOfDecodedFrame
 * directly and so watch the gate's state across calls. The sound test fills a packed frame and
 * reads back one buffer per channel, and the last test covers which video transformers the factory
 * gives.
 */
#include "ffmpeg_access/FFMMediaTransformer.h"

#include <gtest/gtest.h>

#include "ffmpeg_access/FFMVideoMediaTransformer.h"

namespace {

struct ContextFree {
  void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

// A stream made in code with the time base, real frame rate and start time.
struct FakeStream {
  std::unique_ptr<AVFormatContext, ContextFree> context{avformat_alloc_context()};
  AVStream* stream = nullptr;
  // The stream is owned by the context, so it lives as long as this object. It is marked as video,
  // yet it also serves the sound check below, because the transformer's class and not the stream
  // decides whether the gate applies.
  FakeStream(AVRational timeBase, AVRational rate, int64_t startTime) {
    stream = avformat_new_stream(context.get(), nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->time_base = timeBase;
    stream->r_frame_rate = rate;
    stream->start_time = startTime;
  }
};

platform::ffmpeg::FramePtr FrameAt(int64_t pts, int64_t duration) {
  platform::ffmpeg::FramePtr frame(av_frame_alloc());
  frame->pts = pts;
  frame->pkt_duration = duration;
  return frame;
}

TEST(FFMMediaTransformerTest, FieldPicturesAreMergedIntoFramesCountedInTheGlobalTimeBase) {
  FakeStream fake({1, 50}, {25, 1}, 0);
  FFMVideoMediaTransformer transformer;
  std::vector<uint64_t> indices;
  // Each field lasts 0.02 s against a frame of 0.04 s, so time stamps 0, 2, 4 and 6 are held back,
  // and 1, 3, 5 and 7 come out as 1/2, 3/2, 5/2 and 7/2 in whole numbers: 0, 1, 2, 3.
  for (int64_t pts = 0; pts < 8; ++pts)
    if (auto range = transformer.timeRangeOfDecodedFrame(FrameAt(pts, 1).get(), fake.stream,
                                                         FFMBase::timeBaseOfStream(fake.stream))) {
      indices.push_back(range->start);
      EXPECT_EQ(range->duration, 1u);
      EXPECT_EQ(range->timeBase.seconds, 1000u);
      EXPECT_EQ(range->timeBase.clockTicks, 600000u);
    }
  EXPECT_EQ(indices, (std::vector<uint64_t>{0, 1, 2, 3}));
}

TEST(FFMMediaTransformerTest, ProgressivePicturesKeepTheirIndexAndEarlyOnesAreDropped) {
  FakeStream fake({1, 25}, {25, 1}, 0);
  FFMVideoMediaTransformer transformer;
  const auto base = FFMBase::timeBaseOfStream(fake.stream);
  // One tick of 1/25 s fills a whole frame, so the picture passes at once with number 100 / 1 / 1
  // = 100.
  auto range = transformer.timeRangeOfDecodedFrame(FrameAt(100, 1).get(), fake.stream, base);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, 100u);

  FakeStream late({1, 25}, {25, 1}, 10);
  // Time stamp 9 lies before the start time of 10, so the picture is dropped.
  EXPECT_FALSE(transformer.timeRangeOfDecodedFrame(FrameAt(9, 1).get(), late.stream, base));
  // Audio keeps the stream's range, rescaled.
  FFMAudioMediaTransformer audio;
  // At 1/25 s per tick, 50 ticks are 2 s and 25 ticks are 1 s, which makes 200 and 100 in
  // hundredths of a second.
  auto audioRange = audio.timeRangeOfDecodedFrame(FrameAt(50, 25).get(), fake.stream, AVMTimeBaseMake(1, 100));
  ASSERT_TRUE(audioRange);
  EXPECT_EQ(audioRange->start, 200u);
  EXPECT_EQ(audioRange->duration, 100u);
}

TEST(FFMMediaTransformerTest, PackedSoundIsSplitIntoOneFramePerChannel) {
  platform::ffmpeg::FramePtr frame(av_frame_alloc());
  frame->format = AV_SAMPLE_FMT_S16;
  frame->nb_samples = 4;
  av_channel_layout_default(&frame->ch_layout, 2);
  ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
  // Memory holds 0, -1, 2, -3, 4, -5, 6, -7: even places are the left channel, and odd places,
  // negated, the right, so that a swapped or shifted channel shows.
  for (int i = 0; i < 8; ++i) samples[i] = int16_t(i % 2 == 0 ? i : -i);
  FFMAudioMediaTransformer transformer;
  ASSERT_TRUE(FFMAudioMediaTransformer::audioDataInFrameIsInterwoven(frame.get()));
  auto frames =
      transformer.transformedMediaFramesFromDecodedAVFrame(frame.get(), AVMTimeRangeMake(kAVMUniversalTimeBase, 0, 4));
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 2u);
  auto left = std::dynamic_pointer_cast<AVMAudioMediaFrame>((*frames)[0]);
  auto right = std::dynamic_pointer_cast<AVMAudioMediaFrame>((*frames)[1]);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->bufferEntries(), 4u);
  EXPECT_EQ(left->bytesPerBufferEntry(), 2u);
  const auto* l = reinterpret_cast<const int16_t*>(left->audioBuffer());
  const auto* r = reinterpret_cast<const int16_t*>(right->audioBuffer());
  EXPECT_EQ((std::vector<int16_t>(l, l + 4)), (std::vector<int16_t>{0, 2, 4, 6}));
  EXPECT_EQ((std::vector<int16_t>(r, r + 4)), (std::vector<int16_t>{-1, -3, -5, -7}));
}

TEST(FFMMediaTransformerTest, VideoTransformersNeedAConverterThatConverts) {
  FakeStream fake({1, 25}, {25, 1}, 0);
  fake.stream->codecpar->format = AV_PIX_FMT_YUV420P;
  fake.stream->codecpar->width = 64;
  fake.stream->codecpar->height = 36;
  EXPECT_FALSE(FFMVideoMediaTransformer::transformerForStream(nullptr));
  // With no further arguments the factory is expected to choose 2vuy output at the stream's own
  // width.
  auto transformer = FFMVideoMediaTransformer::transformerForStream(fake.stream);
  ASSERT_TRUE(transformer);
  EXPECT_EQ(transformer->cvCompliantOutputFormat(), platform::FourCharCode("2vuy"));
  EXPECT_EQ(transformer->outputImageBufferWidth(), 64u);
  // Only one dimension changed: no scaling.
  auto oneSide = AVMImageResizeDetails::resizeDetailsWithOriginalImageDimensions({64, 36}, {32, 36}, 4, 2);
  oneSide->setOutputDimensions({32, 36});
  auto unscaled = FFMVideoMediaTransformer::transformerForStream(fake.stream, AV_PIX_FMT_YUYV422, false, true, oneSide);
  ASSERT_TRUE(unscaled);
  EXPECT_FALSE(unscaled->mustScale());
}

}  // namespace
