// Lanczos-3 resizing of a 1080p ARGB frame (our single-picture resize and the
// stream resampler with cached weights) against libswscale's Lanczos on the
// same frame, blending of a 400 × 100 text overlay into a 1080p "2vuy"
// frame, and image-file decoding: the memory of refusing an oversized
// header, and the time of one still picture against one bare decode of it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/graphics/bitmap.h"

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMImageResampler.h"
#include "platform/media/ffmpeg_support.h"

namespace {

// The most memory the process has held in mapped blocks so far (every large
// allocation is one), as the allocator's statistics on standard error say.
size_t MaxMappedBytes() {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE* capture = std::tmpfile();
  if (saved < 0 || !capture) return 0;
  dup2(fileno(capture), STDERR_FILENO);
  malloc_stats();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text(1 << 14, '\0');
  std::rewind(capture);
  text.resize(std::fread(text.data(), 1, text.size(), capture));
  std::fclose(capture);
  const size_t at = text.find("max mmap bytes");
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + text.find('=', at) + 1, nullptr, 10);
}

void PutBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
}
void AppendChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(png, uint32_t(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = start; i < png.size(); ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  PutBigEndian(png, ~crc);
}

// A 68-byte PNG declaring 16000 × 16000 RGBA with 16-bit samples. Runs first,
// so the process's high-water mark of mapped memory is still that of start-up:
// the counter is what this one call added to it.
void RefuseOversizedPNGHeader(benchmark::State& state) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian(header, 16000);
  PutBigEndian(header, 16000);
  header.insert(header.end(), {16, 6, 0, 0, 0});
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x80, 0x02, 0x00, 0x00, 0x09, 0x00, 0x01});
  AppendChunk(png, "IEND", {});
  const size_t before = MaxMappedBytes();
  for (auto _ : state) benchmark::DoNotOptimize(platform::DecodeImageData(png.data(), png.size()));
  state.counters["peak_MB"] = double(MaxMappedBytes() - before) / (1 << 20);
}
BENCHMARK(RefuseOversizedPNGHeader)->Unit(benchmark::kMicrosecond);

// A 1920 × 1080 picture with smooth gradients and some noise, as 8-bit RGB
// (PNG) or 16-bit RGB (TIFF).
platform::Bitmap TestPicture(bool deep) {
  platform::Bitmap bitmap;
  bitmap.width = 1920;
  bitmap.height = 1080;
  bitmap.samplesPerPixel = 3;
  bitmap.bitsPerPixel = deep ? 48 : 24;
  bitmap.bytesPerRow = bitmap.width * bitmap.bitsPerPixel / 8;
  bitmap.bytes.resize(bitmap.bytesPerRow * bitmap.height);
  std::mt19937 random(7);
  for (size_t y = 0; y < bitmap.height; ++y) {
    for (size_t x = 0; x < bitmap.width; ++x) {
      const uint32_t values[3] = {uint32_t(x * 34), uint32_t(y * 60), uint32_t((x + y) * 21 + (random() & 255))};
      for (size_t c = 0; c < 3; ++c) {
        uint8_t* sample = bitmap.bytes.data() + y * bitmap.bytesPerRow + (x * 3 + c) * (deep ? 2 : 1);
        if (deep) {
          const uint16_t word = uint16_t(values[c]);
          std::memcpy(sample, &word, 2);
        } else {
          *sample = uint8_t(values[c] >> 8);
        }
      }
    }
  }
  return bitmap;
}

// One decode of the file data by the decoder alone (the whole file is one
// packet for these formats), without any conversion.
double BareDecodeSeconds(AVCodecID id, const std::vector<uint8_t>& data) {
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  avcodec_open2(context, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  av_new_packet(packet, int(data.size()));
  std::memcpy(packet->data, data.data(), data.size());
  const auto start = std::chrono::steady_clock::now();
  avcodec_send_packet(context, packet);
  avcodec_receive_frame(context, frame);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return seconds;
}

// Our decode of a still picture against the bare decoder in the same
// process: "x_bare_decode" near 1 means one decode per picture (plus the
// conversion to a bitmap), near 2 a second decode.
void DecodeStillPicture(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  const platform::Bitmap picture = TestPicture(deep);
  const std::vector<uint8_t> data = deep ? platform::EncodeTIFF(picture) : platform::EncodePNG(picture);
  const AVCodecID id = deep ? AV_CODEC_ID_TIFF : AV_CODEC_ID_PNG;
  double bare = 1e9;
  for (int i = 0; i < 5; ++i) bare = std::min(bare, BareDecodeSeconds(id, data));
  double best = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto bitmap = platform::DecodeImageData(data.data(), data.size());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(bitmap);
  }
  state.SetLabel(deep ? "16-bit TIFF" : "8-bit PNG");
  state.counters["x_bare_decode"] = best / bare;
}
BENCHMARK(DecodeStillPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

AVMImageRef randomFrame(uint64_t width, uint64_t height, uint32_t format) {
  auto image = AVMImage::imageWithWidth(width, height, format);
  std::mt19937 random(42);
  auto* bytes = static_cast<uint8_t*>(image->dataPlanes()[0]);
  for (size_t i = 0; i < image->bytesPerRow() * height; ++i) bytes[i] = static_cast<uint8_t>(random());
  return image;
}

// The best of a few runs of libswscale's Lanczos on the same frame, for the
// ratio our resizes print ("x_swscale" below 1: faster than libswscale).
double SwscaleSeconds(const AVMImageRef& frame, int width, int height) {
  const platform::ffmpeg::SwsContextPtr scaler(sws_getContext(1920, 1080, AV_PIX_FMT_ARGB, width, height,
                                                              AV_PIX_FMT_ARGB, SWS_LANCZOS, nullptr, nullptr, nullptr));
  std::vector<uint8_t> output(static_cast<size_t>(width) * height * 4);
  const uint8_t* inPlanes[4] = {static_cast<const uint8_t*>(frame->dataPlanes()[0]), nullptr, nullptr, nullptr};
  const int inStrides[4] = {static_cast<int>(frame->bytesPerRow()), 0, 0, 0};
  uint8_t* outPlanes[4] = {output.data(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {width * 4, 0, 0, 0};
  double best = 1e9;
  for (int i = 0; i < 7; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sws_scale(scaler.get(), inPlanes, inStrides, 0, 1080, outPlanes, outStrides);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Runs `resize` in the benchmark loop and reports the best run against
// libswscale's best on the same frame and size.
template <class Resize>
void RunAgainstSwscale(benchmark::State& state, const AVMImageRef& frame, Resize resize) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const double reference = SwscaleSeconds(frame, width, height);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto resized = resize();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(resized);
  }
  state.counters["x_swscale"] = best / reference;
}

void OurLanczos3Resize(benchmark::State& state) {
  auto frame = randomFrame(1920, 1080, kAVMImageFormat_32ARGB);
  const platform::Size size{static_cast<double>(state.range(0)), static_cast<double>(state.range(1))};
  RunAgainstSwscale(state, frame,
                    [&] { return AVMImage::lanczos3ResizedImageFromPixelBuffer(frame->pixelBuffer(), size); });
}
BENCHMARK(OurLanczos3Resize)->Args({1280, 720})->Args({720, 486})->Args({960, 540})->Unit(benchmark::kMillisecond);

void OurResamplerWithCachedWeights(benchmark::State& state) {
  auto frame = randomFrame(1920, 1080, kAVMImageFormat_32ARGB);
  const platform::Size size{static_cast<double>(state.range(0)), static_cast<double>(state.range(1))};
  auto resampler = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(frame->pixelBuffer(), size);
  RunAgainstSwscale(state, frame, [&] { return resampler->resampledImageFromPixelBuffer(frame->pixelBuffer()); });
}
BENCHMARK(OurResamplerWithCachedWeights)
    ->Args({1280, 720})
    ->Args({720, 486})
    ->Args({960, 540})
    ->Unit(benchmark::kMillisecond);

void SwscaleLanczos(benchmark::State& state) {
  auto frame = randomFrame(1920, 1080, kAVMImageFormat_32ARGB);
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const platform::ffmpeg::SwsContextPtr scaler(sws_getContext(1920, 1080, AV_PIX_FMT_ARGB, width, height,
                                                              AV_PIX_FMT_ARGB, SWS_LANCZOS, nullptr, nullptr, nullptr));
  std::vector<uint8_t> output(static_cast<size_t>(width) * height * 4);
  const uint8_t* inPlanes[4] = {static_cast<const uint8_t*>(frame->dataPlanes()[0]), nullptr, nullptr, nullptr};
  const int inStrides[4] = {static_cast<int>(frame->bytesPerRow()), 0, 0, 0};
  uint8_t* outPlanes[4] = {output.data(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {width * 4, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(scaler.get(), inPlanes, inStrides, 0, 1080, outPlanes, outStrides);
    benchmark::DoNotOptimize(output.data());
  }
}
BENCHMARK(SwscaleLanczos)->Args({1280, 720})->Args({720, 486})->Args({960, 540})->Unit(benchmark::kMillisecond);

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
