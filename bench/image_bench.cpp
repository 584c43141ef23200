// Lanczos-3 resizing of a 1080p ARGB frame (our single-picture resize and the
// stream resampler with cached weights) against libswscale's Lanczos on the
// same frame, and blending of a 400 × 100 text overlay into a 1080p "2vuy"
// frame.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <random>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMImageResampler.h"

namespace {

AVMImageRef randomFrame(uint64_t width, uint64_t height, uint32_t format) {
  auto image = AVMImage::imageWithWidth(width, height, format);
  std::mt19937 random(42);
  auto* bytes = static_cast<uint8_t*>(image->dataPlanes()[0]);
  for (size_t i = 0; i < image->bytesPerRow() * height; ++i) bytes[i] = static_cast<uint8_t>(random());
  return image;
}

void OurLanczos3Resize(benchmark::State& state) {
  auto frame = randomFrame(1920, 1080, kAVMImageFormat_32ARGB);
  const platform::Size size{static_cast<double>(state.range(0)), static_cast<double>(state.range(1))};
  for (auto _ : state) {
    auto resized = AVMImage::lanczos3ResizedImageFromPixelBuffer(frame->pixelBuffer(), size);
    benchmark::DoNotOptimize(resized);
  }
}
BENCHMARK(OurLanczos3Resize)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);

void OurResamplerWithCachedWeights(benchmark::State& state) {
  auto frame = randomFrame(1920, 1080, kAVMImageFormat_32ARGB);
  const platform::Size size{static_cast<double>(state.range(0)), static_cast<double>(state.range(1))};
  auto resampler = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(frame->pixelBuffer(), size);
  for (auto _ : state) {
    auto resized = resampler->resampledImageFromPixelBuffer(frame->pixelBuffer());
    benchmark::DoNotOptimize(resized);
  }
}
BENCHMARK(OurResamplerWithCachedWeights)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);

void SwscaleLanczos(benchmark::State& state) {
  auto frame = randomFrame(1920, 1080, kAVMImageFormat_32ARGB);
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  SwsContext* scaler = sws_getContext(1920, 1080, AV_PIX_FMT_ARGB, width, height, AV_PIX_FMT_ARGB, SWS_LANCZOS, nullptr,
                                      nullptr, nullptr);
  std::vector<uint8_t> output(static_cast<size_t>(width) * height * 4);
  const uint8_t* inPlanes[4] = {static_cast<const uint8_t*>(frame->dataPlanes()[0]), nullptr, nullptr, nullptr};
  const int inStrides[4] = {static_cast<int>(frame->bytesPerRow()), 0, 0, 0};
  uint8_t* outPlanes[4] = {output.data(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {width * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(scaler, inPlanes, inStrides, 0, 1080, outPlanes, outStrides);
    benchmark::DoNotOptimize(output.data());
  }
  sws_freeContext(scaler);
}
BENCHMARK(SwscaleLanczos)->Args({1280, 720})->Args({960, 540})->Unit(benchmark::kMillisecond);

void BlendTextInto2vuyFrame(benchmark::State& state) {
  auto frame = randomFrame(1920, 1080, kAVMImageFormat_2vuy);
  auto overlay = randomFrame(400, 100, kAVMImageFormat_2vuy);
  std::vector<float> map(400 * 100);
  for (size_t i = 0; i < map.size(); ++i) map[i] = (i / 7) % 2 ? 1.0f : 0.25f;
  overlay->setPixelAlphaBlendMap(map);
  for (auto _ : state) {
    AVMImage::blendImage(overlay, frame->pixelBuffer(), kAVMImageFormat_2vuy, {100, 900}, nullptr);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BlendTextInto2vuyFrame)->Unit(benchmark::kMicrosecond);

void RenderAndBlendTimecode(benchmark::State& state) {
  auto frame = randomFrame(1920, 1080, kAVMImageFormat_2vuy);
  platform::TextAttributes attributes;
  attributes.fontName = "Lucida Grande";
  attributes.pointSize = 72;
  for (auto _ : state) {
    auto text = AVMImage::imageFromText("01:02:03:04", kAVMImageFormat_2vuy, attributes, std::nullopt, 8.0, true);
    AVMImage::blendImage(text, frame->pixelBuffer(), kAVMImageFormat_2vuy, {100, 900}, nullptr);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(RenderAndBlendTimecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
