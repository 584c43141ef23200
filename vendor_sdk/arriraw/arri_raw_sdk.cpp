/*
 * Turns frames of packed 12-bit Bayer samples behind a fixed-size header into 16-bit RGB, either
 * as planes in memory or as an OpenGL rectangle texture. A frame passes through header checks,
 * unpacking, bilinear development in row bands on several threads, and an optional reduction by
 * averaging. Settings must first be filled from a frame header, then given to setup, and only then
 * can pictures be read; the texture path also needs an accepted OpenGL context. Reading metadata
 * needs none of this. Failures are returned as error values, and a default one means success.
 */
#include "vendor_sdk/arriraw/arri_raw_sdk.h"

#include <EGL/egl.h>
#include <sys/stat.h>
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ArriRawMeta {

// Assembles the value from little-endian bytes, whatever the byte order of the host: 01 02 00 00
// gives 513. A field that would reach past the header reads as 0.
uint32_t ArriFileHeaderV3::u32(size_t offset) const {
  if (offset + 4 > kHeaderSize) return 0;
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

// Copies the bits instead of converting the number; a field past the header gives 0.0 through u32.
float ArriFileHeaderV3::f32(size_t offset) const {
  const uint32_t bits = u32(offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The counterpart of u32, lowest byte first. A write that would pass the end of the header is
// dropped silently.
void ArriFileHeaderV3::setU32(size_t offset, uint32_t value) {
  if (offset + 4 > kHeaderSize) return;
  for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

// The text ends at the first NUL or after size bytes, so a field filled to its end needs no
// terminator. Checking the offset first keeps the subtraction below from wrapping.
std::string ArriFileHeaderV3::text(size_t offset, size_t size) const {
  if (offset >= kHeaderSize) return {};
  size = std::min(size, kHeaderSize - offset);
  const auto* start = reinterpret_cast<const char*>(bytes + offset);
  return std::string(start, strnlen(start, size));
}

// All four marks must agree; a header of any other version or size is refused. The remaining code
// relies on this before it reads fields by offset.
bool ArriFileHeaderV3::isKnown() const {
  return std::memcmp(bytes, "ARRI", 4) == 0 && u32(Offset::ByteOrder) == kByteOrderMark &&
         u32(Offset::HeaderSize) == kHeaderSize && u32(Offset::VersionNumber) == kHeaderVersion;
}

}  // namespace ArriRawMeta

namespace ArriRaw {

using ArriRawMeta::ArriFileHeaderV3;
namespace Offset = ArriRawMeta::Offset;

namespace {

// A frame is read only from a regular file: a pipe or a device would keep
// the reader waiting.
bool IsRegularFile(const char* path) {
  // stat follows symbolic links, so a link to a regular file is accepted.
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

ErrorValue HeaderFromBytes(const uint8_t* bytes, size_t length, ArriFileHeaderV3& header) {
  if (!bytes || length < ArriRawMeta::kHeaderSize) return ErrorValue::failure("frame shorter than its header");
  // The header is filled before it is judged, so its contents mean something only when no error is
  // returned.
  std::memcpy(header.bytes, bytes, ArriRawMeta::kHeaderSize);
  if (!header.isKnown()) return ErrorValue::failure("unknown frame header");
  return {};
}

// The picture's place and size after the header's own checks.
ErrorValue PictureOfFrame(const ArriFileHeaderV3& header, size_t length, uint32_t* width, uint32_t* height,
                          size_t* offset) {
  const uint32_t w = header.u32(Offset::Width), h = header.u32(Offset::Height);
  // Even sides keep the 2 × 2 colour pattern whole and give the even sample count that
  // UnpackBayer12 demands.
  if (w == 0 || h == 0 || w % 2 || h % 2 || w > ArriRawMeta::kMaximumDimension || h > ArriRawMeta::kMaximumDimension)
    return ErrorValue::failure("unsupported frame size");
  if (header.u32(Offset::BitsPerSample) != ArriRawMeta::kBitsPerSample)
    return ErrorValue::failure("unsupported sample depth");
  // Twelve bits are one and a half bytes per sample, so a 4 × 2 picture takes 12 bytes. The
  // product is formed in 64 bits to avoid overflow.
  const uint64_t expected = uint64_t(w) * h * 3 / 2;
  const uint64_t size = header.u32(Offset::ImageDataSize);
  const uint64_t start = header.u32(Offset::ImageDataOffset);
  if (size != expected) return ErrorValue::failure("image data size does not match the frame size");
  // Both values come from 32-bit fields, so their 64-bit sum cannot wrap. The outputs are written
  // only after this last check.
  if (start < ArriRawMeta::kHeaderSize || start + size > length) return ErrorValue::failure("image data truncated");
  *width = w;
  *height = h;
  *offset = size_t(start);
  return {};
}

// Colour of the Bayer site (x, y): 0 red, 1 green, 2 blue.
constexpr int SiteColour(uint32_t x, uint32_t y) { return (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2); }

// Bilinear development of rows [firstRow, endRow): a site keeps its own
// sample; the other colours are the mean of the same-coloured sites of the
// 3 × 3 neighbourhood inside the picture.
void DevelopRows(const std::vector<uint16_t>& raw, uint32_t width, uint32_t height, uint32_t firstRow, uint32_t endRow,
                 uint16_t* planes[3]) {
  // Writes only its own rows of the planes and merely reads the samples, including one row beyond
  // each end of the band. Bands can therefore run side by side without locks.
  for (uint32_t y = firstRow; y < endRow; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t sums[3] = {0, 0, 0}, counts[3] = {0, 0, 0};
      const int own = SiteColour(x, y);
      for (int dy = -1; dy <= 1; ++dy) {
        const int64_t yy = int64_t(y) + dy;
        // Neighbours outside the picture are left out of sum and count. The red site at (0, 0)
        // averages two greens and one blue, an inner red site four of each.
        if (yy < 0 || yy >= int64_t(height)) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int64_t xx = int64_t(x) + dx;
          if (xx < 0 || xx >= int64_t(width)) continue;
          const int colour = SiteColour(uint32_t(xx), uint32_t(yy));
          sums[colour] += raw[size_t(yy) * width + size_t(xx)];
          ++counts[colour];
        }
      }
      const size_t at = size_t(y) * width + x;
      for (int c = 0; c < 3; ++c) {
        // Adding half the count rounds to nearest: a sum of 5 over 2 sites gives (5 + 1) / 2 = 3.
        const uint32_t v = c == own ? raw[at] : (counts[c] ? (sums[c] + counts[c] / 2) / counts[c] : 0);
        planes[c][at] = Expand12To16(uint16_t(v));
      }
    }
  }
}

}  // namespace

bool UnpackBayer12(const uint8_t* bytes, size_t length, uint32_t width, uint32_t height,
                   std::vector<uint16_t>& samples) {
  const uint64_t count = uint64_t(width) * height;
  // Samples come in pairs, hence the even count. On refusal the output vector is left as it was.
  if (!bytes || count % 2 || length < count * 3 / 2) return false;
  samples.resize(size_t(count));
  for (uint64_t i = 0, j = 0; i < count; i += 2, j += 3) {
    const uint8_t b0 = bytes[j], b1 = bytes[j + 1], b2 = bytes[j + 2];
    // Two samples share three bytes, low bits first. BC FA DE gives 0xABC from BC and the low half
    // of FA, then 0xDEF from the high half of FA and DE.
    samples[i] = uint16_t(b0 | (b1 & 0x0F) << 8);
    samples[i + 1] = uint16_t(b1 >> 4 | b2 << 4);
  }
  return true;
}

ErrorValue RawImageMetadata::setArriFileHeader(const ArriFileHeaderV3& header) {
  // A refused header leaves the one stored earlier in place.
  if (!header.isKnown()) return ErrorValue::failure("unknown frame header");
  header_ = header;
  hasHeader_ = true;
  return {};
}

ErrorValue ArriRawDecoderSettings::setFromFileHeader(const RawImageMetadata& metadata) {
  if (!metadata.hasHeader()) return ErrorValue::failure("no frame header");
  const ArriFileHeaderV3& header = metadata.arriFileHeader();
  // Proxy settings are reset and the exposure index and sharpness overwritten, so the setters for
  // these have to be called after this method. The downscale mode and anamorphic factor are kept.
  proxyMode_ = false;
  proxyFactor_ = 0;
  const int iso = header.s32(Offset::ExposureIndex);
  // A zero or negative exposure index in the header is replaced by 800.
  iso_ = iso > 0 ? iso : 800;
  sharpness_ = header.s32(Offset::Sharpness);
  // Both setup methods refuse settings that lack this mark.
  fromFileHeader_ = true;
  return {};
}

ErrorValue ArriRawDecoderSettings::setProxyMode(bool proxy) {
  proxyMode_ = proxy;
  return {};
}

ErrorValue ArriRawDecoderSettings::setProxyFactor(int factor) {
  // The factor is an exponent: 0, 1 and 2 reduce each side by 1, 2 and 4. It takes effect only
  // while proxy mode is on.
  if (factor < 0 || factor > 2) return ErrorValue::failure("proxy factor out of range");
  proxyFactor_ = factor;
  return {};
}

ErrorValue ArriRawDecoderSettings::setISO(int iso) {
  // Both limits are allowed values, and a refused one leaves the current index unchanged.
  if (iso < 50 || iso > 6400) return ErrorValue::failure("exposure index out of range");
  iso_ = iso;
  return {};
}

ErrorValue ArriRawDecoderSettings::setDownscaleMode(int mode) {
  if (mode < 0) return ErrorValue::failure("unknown downscale mode");
  downscaleMode_ = mode;
  return {};
}

ErrorValue ArriRawDecoderSettings::setAnamorphFactor(double factor) {
  // Written as a negation so that NaN is refused along with zero and negative factors.
  if (!(factor > 0)) return ErrorValue::failure("anamorphic factor out of range");
  anamorphFactor_ = factor;
  return {};
}

ErrorValue ArriRawDecoderSettings::setSharpness(int sharpness) {
  if (sharpness < 0 || sharpness > 300) return ErrorValue::failure("sharpness out of range");
  sharpness_ = sharpness;
  return {};
}

ErrorValue ArriRawImageDecoder::setup(const ArriRawDecoderSettings& settings) {
  if (!settings.fromFileHeader()) return ErrorValue::failure("settings were not taken from a frame header");
  // The decoder works on its own copy, so later changes to the caller's settings need another
  // setup.
  settings_ = settings;
  isSetUp_ = true;
  return {};
}

// Works without setup, and the metadata changes only if the header is accepted.
ErrorValue ArriRawImageDecoder::read(RawImageMetadata& metadata, const uint8_t* bytes, size_t length) const {
  ArriFileHeaderV3 header;
  if (ErrorValue error = HeaderFromBytes(bytes, length, header); error.isError()) return error;
  return metadata.setArriFileHeader(header);
}

ErrorValue ArriRawImageDecoder::read(RgbImageDataTpl<uint16_t>& image, const uint8_t* bytes, size_t length) const {
  if (!isSetUp_) return ErrorValue::failure("decoder is not set up");
  ArriFileHeaderV3 header;
  if (ErrorValue error = HeaderFromBytes(bytes, length, header); error.isError()) return error;
  uint32_t width = 0, height = 0;
  size_t offset = 0;
  if (ErrorValue error = PictureOfFrame(header, length, &width, &height, &offset); error.isError()) return error;
  std::vector<uint16_t> raw;
  // PictureOfFrame has already shown that the offset lies within the length, so the subtraction
  // cannot wrap.
  if (!UnpackBayer12(bytes + offset, length - offset, width, height, raw))
    return ErrorValue::failure("image data truncated");

  RgbImageDataTpl<uint16_t> full;
  full.allocate(width, height);
  uint16_t* planes[3] = {full.channelData(0), full.channelData(1), full.channelData(2)};
  // Bands of rows on as many threads as were asked for (small frames on one).
  const uint32_t threads = std::clamp<uint32_t>(uint32_t(mNumCpus), 1, std::max<uint32_t>(1, height / 64));
  // There is at most one thread for every 64 full rows: 1080 rows allow 16, and fewer than 128
  // rows are developed on the calling thread.
  if (threads == 1) {
    DevelopRows(raw, width, height, 0, height, planes);
  } else {
    std::vector<std::thread> workers;
    // Rounded up so that the bands cover every row: 1080 rows on 16 threads give bands of 68, with
    // 60 rows for the last.
    const uint32_t band = (height + threads - 1) / threads;
    for (uint32_t t = 0; t < threads; ++t) {
      const uint32_t first = t * band, end = std::min(height, first + band);
      if (first >= end) break;
      // The band limits are copied because they change with each turn of the loop. The rest is
      // captured by reference and stays alive until the joins below.
      workers.emplace_back([&, first, end] { DevelopRows(raw, width, height, first, end, planes); });
    }
    // All bands must be finished before the planes are read or moved.
    for (auto& worker : workers) worker.join();
  }

  const int factor = settings_.proxyMode() ? settings_.proxyFactor() : 0;
  if (factor == 0) {
    image = std::move(full);
    return {};
  }
  // Rows and columns that do not fill a whole block are dropped: at step 4 a width of 1922 gives
  // 480 columns and leaves out the last two.
  const uint32_t step = 1u << factor;
  const uint32_t w = width / step, h = height / step;
  if (w == 0 || h == 0) return ErrorValue::failure("frame too small for the proxy factor");
  image.allocate(w, h);
  for (int c = 0; c < 3; ++c) {
    const uint16_t* source = full.channelData(c);
    uint16_t* target = image.channelData(c);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        uint64_t sum = 0;
        for (uint32_t dy = 0; dy < step; ++dy)
          for (uint32_t dx = 0; dx < step; ++dx) sum += source[size_t(y * step + dy) * width + x * step + dx];
        // Each target value is the rounded mean of a block, 16 samples at step 4.
        const uint64_t n = uint64_t(step) * step;
        target[size_t(y) * w + x] = uint16_t((sum + n / 2) / n);
      }
    }
  }
  return {};
}

ErrorValue ArriRawImageReader::read(RawImageMetadata& metadata, const char* path) const {
  if (!path) return ErrorValue::failure("no path");
  // Checked before opening, since opening a pipe for reading would already wait for a writer.
  if (!IsRegularFile(path)) return ErrorValue::failure("frame is not a regular file");
  FILE* file = std::fopen(path, "rb");
  if (!file) return ErrorValue::failure("frame file cannot be opened");
  ArriFileHeaderV3 header;
  // Only the header is read, so metadata can be had from a file whose image data is incomplete.
  const size_t got = std::fread(header.bytes, 1, ArriRawMeta::kHeaderSize, file);
  std::fclose(file);
  if (got != ArriRawMeta::kHeaderSize) return ErrorValue::failure("frame shorter than its header");
  if (!header.isKnown()) return ErrorValue::failure("unknown frame header");
  return metadata.setArriFileHeader(header);
}

// Refuses whatever the arguments are.
ErrorValue ArriRawImageReader::setOpenCLDevice(int, int) {
  return ErrorValue::failure("this decoder uses no OpenCL device");
}

ErrorValue ArriRawImageReader::setOpenGLContext(const ArriRawOpenGLContext_Mac&) {
  // Acceptance is withdrawn first, so a failed call also cancels an earlier success. The argument
  // itself is not read; what counts is the EGL context current on the calling thread.
  openGLAccepted_ = false;
  if (mRenderMode != 1) return ErrorValue::failure("the render mode is not the OpenGL mode");
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) return ErrorValue::failure("no OpenGL context is current");
  openGLAccepted_ = true;
  return {};
}

ErrorValue ArriRawImageReader::setup(const ArriRawDecoderSettings& settings) {
  if (!settings.fromFileHeader()) return ErrorValue::failure("settings were not taken from a frame header");
  settings_ = settings;
  isSetUp_ = true;
  return {};
}

ErrorValue ArriRawImageReader::read(unsigned int& textureName, const char* path) const {
  // Set to 0 before anything can fail, so a caller never sees a stale name next to an error.
  textureName = 0;
  if (!openGLAccepted_ || !isSetUp_) return ErrorValue::failure("the OpenGL decoder is not set up");
  // Asked again here because the current context belongs to the thread and may have changed since
  // it was accepted.
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) return ErrorValue::failure("no OpenGL context is current");
  if (!path) return ErrorValue::failure("no path");
  if (!IsRegularFile(path)) return ErrorValue::failure("frame is not a regular file");
  FILE* file = std::fopen(path, "rb");
  if (!file) return ErrorValue::failure("frame file cannot be opened");
  // Frames are read whole, up to the largest frame a header can describe.
  constexpr size_t kLargestFrame =
      ArriRawMeta::kHeaderSize + size_t(ArriRawMeta::kMaximumDimension) * ArriRawMeta::kMaximumDimension * 3 / 2;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> chunk(65536);
  size_t got = 0;
  // Stops at most one chunk past the limit, so an oversized file is refused without being read to
  // its end.
  while (bytes.size() <= kLargestFrame && (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0)
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + long(got));
  std::fclose(file);
  if (bytes.size() > kLargestFrame) return ErrorValue::failure("frame file too large");

  ArriRawImageDecoder decoder;
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one.
  decoder.setNumberOfThreads(int(std::max(1u, std::thread::hardware_concurrency())));
  if (ErrorValue error = decoder.setup(settings_); error.isError()) return error;
  RgbImageDataTpl<uint16_t> image;
  if (ErrorValue error = decoder.read(image, bytes.data(), bytes.size()); error.isError()) return error;

  const uint32_t width = image.width(), height = image.height();
  std::vector<uint16_t> rgba(size_t(width) * height * 4);
  // Interleaves the three planes into RGBA with full alpha, the layout passed to glTexImage2D.
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    for (int c = 0; c < 3; ++c) rgba[4 * i + size_t(c)] = image.channelData(c)[i];
    rgba[4 * i + 3] = 0xFFFF;
  }
  // Clears errors left by earlier calls, so that the check after the upload speaks only for this
  // texture.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  // Rectangle textures have no mipmaps, and nearest filtering returns the stored values unblended.
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A row takes width × 8 bytes, always a multiple of 2, so the upload assumes no padding between
  // rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA16, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_SHORT,
               rgba.data());
  // Leaves no rectangle texture bound, whatever was bound before the call.
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  if (texture == 0 || glGetError() != GL_NO_ERROR) {
    // A texture whose upload failed is deleted here. On success the name passes to the caller, and
    // nothing in this class deletes it later.
    if (texture) glDeleteTextures(1, &texture);
    return ErrorValue::failure("the texture could not be made");
  }
  textureName = texture;
  return {};
}

}  // namespace ArriRaw
