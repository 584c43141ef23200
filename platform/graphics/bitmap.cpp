#include "platform/graphics/bitmap.h"

#include "platform/graphics/ffmpeg_log.h"
#include "platform/foundation/file_checks.h"
#include "platform/media/ffmpeg_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <limits>

namespace platform {
namespace {

// Largest picture accepted from a file: keeps a damaged header from asking
// for gigabytes.
constexpr size_t kMaximumPixels = size_t(1) << 27;
// Largest image file read into memory.
constexpr std::streamoff kMaximumFileBytes = std::streamoff(1) << 30;

// Frees a custom reader and the buffer it holds now (FFmpeg may have
// replaced the one it was given).
struct IOContextCloser {
  void operator()(AVIOContext* io) const noexcept {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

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

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// PNG data whose header asks for more than the pixel limit, or for more
// picture bytes than its compressed data can hold (deflate expands at most
// 1032 times), is refused before anything is decoded. Data that is not a
// readable PNG header is left to the decoder.
bool PNGHeaderRefused(const uint8_t* bytes, size_t size) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 33 || std::memcmp(bytes, kSignature, 8) != 0 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return false;
  const uint64_t width = BigEndian32(bytes + 16), height = BigEndian32(bytes + 20);
  const unsigned depth = bytes[24], colourType = bytes[25];
  if (width == 0 || height == 0) return true;
  if (width > kMaximumPixels / height) return true;
  const unsigned samples = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const uint64_t pictureBytes = height * (1 + (width * samples * depth + 7) / 8);
  uint64_t compressed = 0;
  for (size_t at = 8; at + 12 <= size;) {
    const uint64_t length = BigEndian32(bytes + at);
    if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) compressed += length;
    if (std::memcmp(bytes + at + 4, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return pictureBytes / 1032 > compressed + 64;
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

  if (static_cast<AVPixelFormat>(frame->format) == target) {  // already in the bitmap's layout: row copies
    for (size_t row = 0; row < height; ++row) {
      std::memcpy(bitmap.bytes.data() + row * bitmap.bytesPerRow, frame->data[0] + row * frame->linesize[0],
                  bitmap.bytesPerRow);
    }
    return bitmap;
  }
  const ffmpeg::SwsContextPtr scaler(sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, target,
      SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  uint8_t* outPlanes[4] = {bitmap.bytes.data(), nullptr, nullptr, nullptr};
  int outStrides[4] = {static_cast<int>(bitmap.bytesPerRow), 0, 0, 0};
  const int rows = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, outPlanes, outStrides);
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

// The picture of one image file, decoded once. The stream's own information
// is not probed (that would decode the first picture with a decoder of its
// own, without the pixel limit); the one decoder refuses a size above the
// limit from the header, before it makes a picture buffer, and refuses a
// picture it had to conceal or cut.
std::optional<Bitmap> DecodeImageData(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  if (PNGHeaderRefused(bytes, size)) return std::nullopt;
  RouteFFmpegLogToSystemLog();
  MemoryReader reader{bytes, size, 0};
  constexpr int kIOBufferSize = 1 << 16;
  auto* ioBuffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
  if (!ioBuffer) return std::nullopt;
  // Declared before the format context, which reads through it, so that it
  // is freed after it.
  const std::unique_ptr<AVIOContext, IOContextCloser> io(
      avio_alloc_context(ioBuffer, kIOBufferSize, 0, &reader, readPacket, nullptr, seekPacket));
  if (!io) {
    av_free(ioBuffer);
    return std::nullopt;
  }
  AVFormatContext* opening = avformat_alloc_context();
  const ffmpeg::PacketPtr packet(av_packet_alloc());
  const ffmpeg::FramePtr frame(av_frame_alloc());
  if (!opening || !packet || !frame) {
    avformat_free_context(opening);
    return std::nullopt;
  }
  opening->pb = io.get();
  opening->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  // Image files only: no network, no other protocols.
  av_dict_set(&options, "protocol_whitelist", "", 0);
  const int opened = avformat_open_input(&opening, nullptr, nullptr, &options);  // frees it on failure
  av_dict_free(&options);
  if (opened < 0) return std::nullopt;
  const ffmpeg::FormatContextPtr format(opening);
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
  const ffmpeg::CodecContextPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0)
    return std::nullopt;
  decoder->max_pixels = static_cast<int64_t>(kMaximumPixels);
  // Errors the decoder would conceal end the decode. The TIFF decoder
  // would also refuse every tag it does not know (which is no damage);
  // it refuses cut data by itself.
  if (codec->id != AV_CODEC_ID_TIFF) decoder->err_recognition |= AV_EF_EXPLODE;
  decoder->thread_count = 1;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;
  // The first picture, or the first failure: a packet the decoder refuses
  // ends the decode, it is not skipped.
  int status = 0;
  bool got = false;
  while (!got && status >= 0 && av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      status = avcodec_send_packet(decoder.get(), packet.get());
      if (status >= 0) {
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        got = received >= 0;
        if (received < 0 && received != AVERROR(EAGAIN)) status = received;
      }
    }
    av_packet_unref(packet.get());
  }
  if (!got && status >= 0 && avcodec_send_packet(decoder.get(), nullptr) >= 0) {
    got = avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
  }
  const bool damaged = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
  if (!got || damaged) return std::nullopt;
  return bitmapFromFrame(frame.get());
}

std::optional<Bitmap> DecodeImageFile(const std::string& path) {
  // A pipe or a device in an image's place would keep the reader waiting:
  // the file is opened without waiting and checked as opened.
  const auto bytes = ReadRegularFile(path, 0, static_cast<uint64_t>(kMaximumFileBytes) + 1);
  if (!bytes || bytes->empty() || bytes->size() > static_cast<uint64_t>(kMaximumFileBytes)) return std::nullopt;
  return DecodeImageData(bytes->data(), bytes->size());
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

  const ffmpeg::CodecContextPtr encoder(avcodec_alloc_context3(codec));
  const ffmpeg::FramePtr frame(av_frame_alloc());
  const ffmpeg::PacketPtr packet(av_packet_alloc());
  if (!encoder || !frame || !packet) return out;
  encoder->width = static_cast<int>(bitmap.width);
  encoder->height = static_cast<int>(bitmap.height);
  encoder->pix_fmt = target;
  encoder->time_base = AVRational{1, 25};
  frame->width = encoder->width;
  frame->height = encoder->height;
  frame->format = target;
  const ffmpeg::SwsContextPtr scaler(sws_getContext(encoder->width, encoder->height, source, encoder->width,
                                                    encoder->height, target, SWS_POINT, nullptr, nullptr, nullptr));
  if (!scaler || avcodec_open2(encoder.get(), codec, nullptr) < 0 || av_frame_get_buffer(frame.get(), 0) < 0)
    return out;
  const uint8_t* inPlanes[4] = {bitmap.bytes.data(), nullptr, nullptr, nullptr};
  const int inStrides[4] = {static_cast<int>(bitmap.bytesPerRow), 0, 0, 0};
  sws_scale(scaler.get(), inPlanes, inStrides, 0, encoder->height, frame->data, frame->linesize);
  if (avcodec_send_frame(encoder.get(), frame.get()) >= 0 && avcodec_send_frame(encoder.get(), nullptr) >= 0) {
    while (avcodec_receive_packet(encoder.get(), packet.get()) >= 0) {
      out.insert(out.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet.get());
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> EncodePNG(const Bitmap& bitmap) { return encode(bitmap, AV_CODEC_ID_PNG); }
std::vector<uint8_t> EncodeTIFF(const Bitmap& bitmap) { return encode(bitmap, AV_CODEC_ID_TIFF); }

}  // namespace platform
