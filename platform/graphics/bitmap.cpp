#include "platform/graphics/bitmap.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <fstream>
#include <limits>

namespace platform {
namespace {

// Largest picture accepted from a file: keeps a damaged header from asking
// for gigabytes.
constexpr size_t kMaximumPixels = size_t(1) << 27;
// Largest image file read into memory.
constexpr std::streamoff kMaximumFileBytes = std::streamoff(1) << 30;

struct MemoryReader {
  const uint8_t* bytes;
  size_t size;
  size_t position;
};

int readPacket(void* opaque, uint8_t* buffer, int bufferSize) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const size_t left = reader->size - reader->position;
  if (left == 0) return AVERROR_EOF;
  const size_t count = std::min(left, static_cast<size_t>(bufferSize));
  std::memcpy(buffer, reader->bytes + reader->position, count);
  reader->position += count;
  return static_cast<int>(count);
}

int64_t seekPacket(void* opaque, int64_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(reader->size);
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<int64_t>(reader->position);
      break;
    case SEEK_END:
      base = static_cast<int64_t>(reader->size);
      break;
    default:
      return -1;
  }
  const int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(reader->size)) return -1;
  reader->position = static_cast<size_t>(target);
  return target;
}

// The layout a decoded frame is turned into: gray, gray + alpha, RGB or RGBA
// at 8 or 16 bits per sample.
AVPixelFormat targetFormat(AVPixelFormat source, int* samples, int* bitsPerSample) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
  if (!descriptor) return AV_PIX_FMT_NONE;
  const bool alpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const bool gray = descriptor->nb_components <= 2 && !(descriptor->flags & AV_PIX_FMT_FLAG_PAL);
  int depth = 0;
  for (int i = 0; i < descriptor->nb_components; ++i) depth = std::max(depth, descriptor->comp[i].depth);
  const bool deep = depth > 8;
  *bitsPerSample = deep ? 16 : 8;
  if (gray) {
    *samples = alpha ? 2 : 1;
    if (deep) return alpha ? AV_PIX_FMT_YA16 : AV_PIX_FMT_GRAY16;
    return alpha ? AV_PIX_FMT_YA8 : AV_PIX_FMT_GRAY8;
  }
  *samples = alpha ? 4 : 3;
  if (deep) return alpha ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGB48;
  return alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
}

std::optional<Bitmap> bitmapFromFrame(const AVFrame* frame) {
  if (frame->width <= 0 || frame->height <= 0) return std::nullopt;
  const size_t width = static_cast<size_t>(frame->width);
  const size_t height = static_cast<size_t>(frame->height);
  if (width > kMaximumPixels / height) return std::nullopt;
  int samples = 0;
  int bitsPerSample = 0;
  const AVPixelFormat target = targetFormat(static_cast<AVPixelFormat>(frame->format), &samples, &bitsPerSample);
  if (target == AV_PIX_FMT_NONE) return std::nullopt;

  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.samplesPerPixel = static_cast<size_t>(samples);
  bitmap.bitsPerPixel = static_cast<size_t>(samples * bitsPerSample);
  bitmap.hasAlpha = samples == 2 || samples == 4;
  bitmap.bytesPerRow = width * bitmap.bitsPerPixel / 8;
  bitmap.bytes.assign(bitmap.bytesPerRow * height, 0);

  SwsContext* scaler = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, target,
                                      SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!scaler) return std::nullopt;
  uint8_t* outPlanes[4] = {bitmap.bytes.data(), nullptr, nullptr, nullptr};
  int outStrides[4] = {static_cast<int>(bitmap.bytesPerRow), 0, 0, 0};
  const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, outPlanes, outStrides);
  sws_freeContext(scaler);
  if (rows != frame->height) return std::nullopt;
  return bitmap;
}

}  // namespace

Bitmap Bitmap::rgba8(size_t width, size_t height) {
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bytesPerRow = width * 4;
  bitmap.bitsPerPixel = 32;
  bitmap.samplesPerPixel = 4;
  bitmap.hasAlpha = true;
  bitmap.bytes.assign(bitmap.bytesPerRow * height, 0);
  return bitmap;
}

std::optional<Bitmap> DecodeImageData(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  MemoryReader reader{bytes, size, 0};
  constexpr int kIOBufferSize = 1 << 16;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
  if (!ioBuffer) return std::nullopt;
  AVIOContext* io = avio_alloc_context(ioBuffer, kIOBufferSize, 0, &reader, readPacket, nullptr, seekPacket);
  if (!io) {
    av_free(ioBuffer);
    return std::nullopt;
  }
  AVFormatContext* format = avformat_alloc_context();
  std::optional<Bitmap> result;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (format && packet && frame) {
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // Image files only: no network, no other protocols.
    av_dict_set(&options, "protocol_whitelist", "", 0);
    int opened = avformat_open_input(&format, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) format = nullptr;  // freed by avformat_open_input
    if (format && avformat_find_stream_info(format, nullptr) >= 0) {
      const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      const AVCodec* codec = stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
      if (codec && (decoder = avcodec_alloc_context3(codec)) &&
          avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) >= 0 &&
          (decoder->max_pixels = static_cast<int64_t>(kMaximumPixels), true) &&
          avcodec_open2(decoder, codec, nullptr) >= 0) {
        bool done = false;
        while (!done && av_read_frame(format, packet) >= 0) {
          if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0 &&
              avcodec_receive_frame(decoder, frame) >= 0) {
            result = bitmapFromFrame(frame);
            done = true;
          }
          av_packet_unref(packet);
        }
        if (!done && avcodec_send_packet(decoder, nullptr) >= 0 && avcodec_receive_frame(decoder, frame) >= 0) {
          result = bitmapFromFrame(frame);
        }
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  if (format) avformat_close_input(&format);
  av_freep(&io->buffer);
  avio_context_free(&io);
  return result;
}

std::optional<Bitmap> DecodeImageFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  const std::streamoff size = file.tellg();
  if (size <= 0 || size > kMaximumFileBytes) return std::nullopt;
  file.seekg(0);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return DecodeImageData(bytes.data(), bytes.size());
}

namespace {

std::vector<uint8_t> encode(const Bitmap& bitmap, AVCodecID codecId) {
  std::vector<uint8_t> out;
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.floatingPoint || bitmap.alphaFirst ||
      bitmap.samplesPerPixel == 0 || bitmap.bitsPerPixel % bitmap.samplesPerPixel != 0) {
    return out;
  }
  const size_t bitsPerSample = bitmap.bitsPerPixel / bitmap.samplesPerPixel;
  AVPixelFormat source = AV_PIX_FMT_NONE;
  const bool deep = bitsPerSample == 16;
  if (bitsPerSample != 8 && !deep) return out;
  switch (bitmap.samplesPerPixel) {
    case 1:
      source = deep ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
      break;
    case 2:
      source = deep ? AV_PIX_FMT_YA16 : AV_PIX_FMT_YA8;
      break;
    case 3:
      source = deep ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_RGB24;
      break;
    case 4:
      source = deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
      break;
    default:
      return out;
  }
  const size_t rowBytes = bitmap.width * bitmap.bitsPerPixel / 8;
  if (bitmap.bytesPerRow < rowBytes || bitmap.bytes.size() < bitmap.bytesPerRow * (bitmap.height - 1) + rowBytes ||
      bitmap.width > 65535 || bitmap.height > 65535) {
    return out;
  }
  const AVCodec* codec = avcodec_find_encoder(codecId);
  if (!codec) return out;
  // The encoder's own pixel format for this sample layout (PNG wants big-endian
  // deep samples, TIFF little-endian).
  AVPixelFormat target = AV_PIX_FMT_NONE;
  for (const AVPixelFormat* f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_BITSTREAM))) continue;
    const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (d->nb_components == static_cast<int>(bitmap.samplesPerPixel) &&
        alpha == (bitmap.samplesPerPixel == 2 || bitmap.samplesPerPixel == 4) &&
        d->comp[0].depth == static_cast<int>(bitsPerSample) &&
        !(d->flags & AV_PIX_FMT_FLAG_RGB) == (bitmap.samplesPerPixel <= 2)) {
      target = *f;
      break;
    }
  }
  if (target == AV_PIX_FMT_NONE) return out;

  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  SwsContext* scaler = nullptr;
  if (encoder && frame && packet) {
    encoder->width = static_cast<int>(bitmap.width);
    encoder->height = static_cast<int>(bitmap.height);
    encoder->pix_fmt = target;
    encoder->time_base = AVRational{1, 25};
    frame->width = encoder->width;
    frame->height = encoder->height;
    frame->format = target;
    scaler = sws_getContext(encoder->width, encoder->height, source, encoder->width, encoder->height, target, SWS_POINT,
                            nullptr, nullptr, nullptr);
    if (scaler && avcodec_open2(encoder, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
      const uint8_t* inPlanes[4] = {bitmap.bytes.data(), nullptr, nullptr, nullptr};
      const int inStrides[4] = {static_cast<int>(bitmap.bytesPerRow), 0, 0, 0};
      sws_scale(scaler, inPlanes, inStrides, 0, encoder->height, frame->data, frame->linesize);
      if (avcodec_send_frame(encoder, frame) >= 0 && avcodec_send_frame(encoder, nullptr) >= 0) {
        while (avcodec_receive_packet(encoder, packet) >= 0) {
          out.insert(out.end(), packet->data, packet->data + packet->size);
          av_packet_unref(packet);
        }
      }
    }
  }
  sws_freeContext(scaler);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&encoder);
  return out;
}

}  // namespace

std::vector<uint8_t> EncodePNG(const Bitmap& bitmap) { return encode(bitmap, AV_CODEC_ID_PNG); }
std::vector<uint8_t> EncodeTIFF(const Bitmap& bitmap) { return encode(bitmap, AV_CODEC_ID_TIFF); }

}  // namespace platform
