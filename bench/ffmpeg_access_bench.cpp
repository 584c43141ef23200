// FFmpeg frame transformers: a 1080p 4:2:0 picture brought to 720p through a
// transformer that keeps its scaler and output memory, against the same
// scaling with a scaler made for every picture. Equal work in one process:
// compare the two items-per-second figures.

#include <benchmark/benchmark.h>

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_access/FFMVideoMediaFrameTransformer.h"
#include "platform/media/ffmpeg_support.h"

namespace {

AVFrame* Picture() {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 1920;
  frame->height = 1080;
  av_frame_get_buffer(frame, 0);
  for (int plane = 0; plane < 3; ++plane)
    std::memset(frame->data[plane], 100 + plane, size_t(frame->linesize[plane]) * (plane ? 540 : 1080));
  return frame;
}

void BM_TransformerKeepsItsScaler(benchmark::State& state) {
  AVFrame* source = Picture();
  auto transformer = FFMVideoMediaFrameTransformer::videoMediaFrameTransformerWithInputDimensions(
      {1920, 1080}, {1280, 720}, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P);
  for (auto _ : state)
    benchmark::DoNotOptimize(transformer->transformDataHeldInFrame(source, transformer->resizeFrame()));
  state.SetItemsProcessed(state.iterations());
  av_frame_free(&source);
}
BENCHMARK(BM_TransformerKeepsItsScaler)->Unit(benchmark::kMillisecond);

void BM_ScalerMadePerPicture(benchmark::State& state) {
  AVFrame* source = Picture();
  AVFrame* target = av_frame_alloc();
  target->format = AV_PIX_FMT_YUV420P;
  target->width = 1280;
  target->height = 720;
  av_frame_get_buffer(target, 0);
  for (auto _ : state) {
    const platform::ffmpeg::SwsContextPtr context(sws_getContext(
        1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    benchmark::DoNotOptimize(
        sws_scale(context.get(), source->data, source->linesize, 0, 1080, target->data, target->linesize));
  }
  state.SetItemsProcessed(state.iterations());
  av_frame_free(&target);
  av_frame_free(&source);
}
BENCHMARK(BM_ScalerMadePerPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
