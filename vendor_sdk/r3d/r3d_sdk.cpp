/*
 * Opens uncompressed clip files and serves their frames and audio blocks. InitializeSdk has to
 * succeed before a clip can load, and that state is shared by all clips under one mutex. Loading
 * checks the header against the real file size before keeping anything; the decode calls then rely
 * on those checked sizes to compute file offsets. A file is laid out as a fixed header, the video
 * frames one after another, then the audio blocks. Frames are reduced by box averaging and
 * converted to the requested pixel type on the way out.
 */
#include "vendor_sdk/r3d/r3d_sdk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace R3DSDK {

namespace {

// Guards the two globals below; the members of a Clip are not covered by it.
std::mutex gSdkMutex;
std::string gLibraryFolder;
bool gInitialized = false;

// Builds a little-endian value byte by byte, so neither the host's byte order nor the alignment
// matters: 78 56 34 12 becomes 0x12345678.
uint32_t U32At(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// Stops at the first zero or at the field's end, so a field filled to its last byte needs no
// terminator.
std::string TextAt(const uint8_t* bytes, size_t length) {
  size_t end = 0;
  while (end < length && bytes[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(bytes), end);
}

// Reads exactly `length` bytes at `offset`; false on a short read.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  // pread may deliver less than asked, so the loop advances by what arrived. It takes an explicit
  // offset and leaves the descriptor's file position alone.
  while (length > 0) {
    const ssize_t got = pread(fd, out, length, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended early, which counts as failure just like a read error.
    if (got <= 0) return false;
    out += got;
    offset += uint64_t(got);
    length -= size_t(got);
  }
  return true;
}

// a * b, false on overflow of 64 bits.
bool Multiply(uint64_t a, uint64_t b, uint64_t* product) { return !__builtin_mul_overflow(a, b, product); }

}  // namespace

// A null, empty or relative path is refused and leaves the earlier state as it was; a later
// successful call replaces the folder.
InitializeStatus InitializeSdk(const char* libraryFolder, unsigned int) {
  if (!libraryFolder || libraryFolder[0] != '/') return ISLibraryFolderNotAbsolute;
  std::lock_guard lock(gSdkMutex);
  gLibraryFolder = libraryFolder;
  gInitialized = true;
  return ISInitializeOK;
}

// Returns a copy made under the lock, so a later InitializeSdk cannot change the string the caller
// holds.
std::string InitializedLibraryFolder() {
  std::lock_guard lock(gSdkMutex);
  return gLibraryFolder;
}

// Gives the divisor for each side of the picture. 0 marks an unknown mode, which DecodeVideoFrame
// must reject before it divides.
uint32_t ScaleOfDecodeMode(uint32_t mode) {
  switch (mode) {
    case DecodeFullResolutionPremium:
      return 1;
    case DecodeHalfResolutionPremium:
      return 2;
    case DecodeQuarterResolutionGood:
      return 4;
    case DecodeEighthResolutionGood:
      return 8;
    case DecodeSixteenthResolutionGood:
      return 16;
    default:
      return 0;
  }
}

// 0 marks an unsupported type: LoadFrom then reports a damaged clip and DecodeVideoFrame an
// invalid job.
size_t BytesPerPixelOfPixelType(uint32_t pixelType) {
  switch (pixelType) {
    case kPixelTypeRGB16Interleaved:
      return 6;
    case kPixelTypeBGRA8Interleaved:
      return 4;
    default:
      return 0;
  }
}

Clip::Clip() = default;

// A constructor returns nothing, so the outcome of the load is kept in status_.
Clip::Clip(const char* path) { LoadFrom(path); }

Clip::~Clip() { close(); }

// May be called repeatedly: resetting fd_ to -1 keeps a second call from closing a descriptor
// number that has since been reused.
void Clip::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  status_ = LSNotLoaded;
  width_ = height_ = frameCount_ = 0;
  frameRate_ = 0;
  storedPixelType_ = sampleRate_ = channelMask_ = audioBlockCount_ = audioBlockSize_ = 0;
  timecode_.clear();
  uuid_.clear();
}

LoadStatus Clip::LoadFrom(const char* path) {
  // The previous clip is dropped first, so it is gone even when the new load fails.
  close();
  {
    // The lock covers only the check of the flag, not the file access that follows.
    std::lock_guard lock(gSdkMutex);
    if (!gInitialized) return status_ = LSSdkNotInitialized;
  }
  if (!path) return status_ = LSFileNotFound;
  // Opened without waiting: a pipe or a device is then refused as no clip.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return status_ = LSFileNotFound;
  struct stat info {};
  uint8_t header[kTestClipHeaderSize];
  // The order matters: the size is checked before the header is read, and the header is read
  // before its magic and version are compared.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) < kTestClipHeaderSize ||
      !ReadAt(fd, 0, header, sizeof header) || std::memcmp(header, kTestClipMagic, sizeof kTestClipMagic) != 0 ||
      U32At(header + 8) != kTestClipVersion) {
    ::close(fd);
    return status_ = LSNotAClip;
  }
  const uint32_t width = U32At(header + 12), height = U32At(header + 16), frames = U32At(header + 20);
  float rate = 0;
  // The rate is stored as the bits of a 32-bit float; 0x41C00000, for example, is 24.0.
  const uint32_t rateBits = U32At(header + 24);
  std::memcpy(&rate, &rateBits, sizeof rate);
  const uint32_t pixelType = U32At(header + 28);
  const uint32_t blockCount = U32At(header + 40), blockSize = U32At(header + 44);

  // Every size is checked against what the file really holds.
  uint64_t frameBytes = 0, videoBytes = 0, audioBytes = 0;
  const size_t bytesPerPixel = BytesPerPixelOfPixelType(pixelType);
  // The file size must match exactly, so a missing or an extra byte is damage. A 4 × 2 BGRA8 clip
  // of 3 frames has 96 video bytes; with 2 audio blocks of 100 bytes it must be 296 bytes longer
  // than its header. A NaN rate fails the comparisons too.
  const bool sane = width > 0 && height > 0 && width <= kMaximumClipDimension && height <= kMaximumClipDimension &&
                    frames <= kMaximumClipFrames && bytesPerPixel > 0 && rate > 0 && rate < 1000 &&
                    Multiply(uint64_t(width) * height, bytesPerPixel, &frameBytes) &&
                    Multiply(frameBytes, frames, &videoBytes) && Multiply(blockCount, blockSize, &audioBytes) &&
                    (blockCount == 0 || blockSize > 0) &&
                    kTestClipHeaderSize + videoBytes + audioBytes == uint64_t(info.st_size);
  if (!sane) {
    ::close(fd);
    return status_ = LSDamagedClip;
  }
  // The clip owns the descriptor from here on. Members are set only after every check has passed,
  // so a failed load leaves the cleared values from close().
  fd_ = fd;
  width_ = width;
  height_ = height;
  frameCount_ = frames;
  frameRate_ = rate;
  storedPixelType_ = pixelType;
  sampleRate_ = U32At(header + 32);
  channelMask_ = U32At(header + 36);
  audioBlockCount_ = blockCount;
  audioBlockSize_ = blockSize;
  timecode_ = TextAt(header + 48, 16);
  uuid_ = TextAt(header + 64, 48);
  return status_ = LSClipLoaded;
}

uint32_t Clip::Width() const { return width_; }
uint32_t Clip::Height() const { return height_; }
uint32_t Clip::VideoFrameCount() const { return frameCount_; }
float Clip::VideoAudioFramerate() const { return frameRate_; }

// Only frame 0 has a timecode. The pointer refers to the clip's own string and must not be used
// after the clip is closed, reloaded or destroyed.
const char* Clip::Timecode(size_t frame) const {
  if (status_ != LSClipLoaded || frame != 0 || timecode_.empty()) return nullptr;
  return timecode_.c_str();
}

// The buffer needs room for the terminator as well: 36 characters take 37 bytes.
bool Clip::Uuid(char* buffer, size_t bufferSize) const {
  if (status_ != LSClipLoaded || !buffer || bufferSize <= uuid_.size()) return false;
  std::memcpy(buffer, uuid_.c_str(), uuid_.size() + 1);
  return true;
}

// Without a loaded clip the caller's size variable is left untouched; a loaded clip without audio
// sets it to 0.
size_t Clip::AudioBlockCountAndSize(size_t* maximumBlockSize) const {
  if (status_ != LSClipLoaded) return 0;
  if (maximumBlockSize) *maximumBlockSize = audioBlockCount_ ? audioBlockSize_ : 0;
  return audioBlockCount_;
}

// An unknown item also gives 0, which a caller cannot tell from a stored 0.
uint32_t Clip::MetadataItemAsInt(const char* item) const {
  if (status_ != LSClipLoaded || !item) return 0;
  if (std::strcmp(item, RMD_SAMPLERATE) == 0) return sampleRate_;
  if (std::strcmp(item, RMD_CHANNEL_MASK) == 0) return channelMask_;
  return 0;
}

// bufferSize goes in as the buffer's capacity and comes back as the bytes written, but only on
// success.
DecodeStatus Clip::DecodeAudioBlock(size_t block, void* buffer, size_t* bufferSize) const {
  if (status_ != LSClipLoaded) return DSNotLoaded;
  if (block >= audioBlockCount_) return DSFrameOutOfRange;
  if (!buffer || !bufferSize || *bufferSize < audioBlockSize_) return DSInvalidJob;
  // Audio follows all the video frames. The products stay within 64 bits because LoadFrom has
  // checked the totals for the whole clip.
  const uint64_t offset = kTestClipHeaderSize +
                          uint64_t(width_) * height_ * BytesPerPixelOfPixelType(storedPixelType_) * frameCount_ +
                          uint64_t(block) * audioBlockSize_;
  if (!ReadAt(fd_, offset, buffer, audioBlockSize_)) return DSReadFailed;
  *bufferSize = audioBlockSize_;
  return DSDecodeOK;
}

DecodeStatus Clip::DecodeVideoFrame(size_t frame, const VideoDecodeJob& job) const {
  if (status_ != LSClipLoaded) return DSNotLoaded;
  if (frame >= frameCount_) return DSFrameOutOfRange;
  const uint32_t scale = ScaleOfDecodeMode(job.Mode);
  const size_t outBytesPerPixel = BytesPerPixelOfPixelType(job.PixelType);
  if (scale == 0 || outBytesPerPixel == 0 || !job.OutputBuffer) return DSInvalidJob;
  // Rounds down, dropping leftover columns and rows: a width of 1923 at scale 4 gives 480 and
  // ignores the last 3 columns. A side shorter than the scale gives 0 and is refused.
  const uint32_t outWidth = width_ / scale, outHeight = height_ / scale;
  // The zero tests come first, since outHeight - 1 would wrap around. The last row needs no
  // padding: 480 × 270 in BGRA8 with rows of 2048 bytes needs 2048 * 269 + 1920 = 552832 bytes.
  if (outWidth == 0 || outHeight == 0 || job.BytesPerRow < size_t(outWidth) * outBytesPerPixel ||
      job.OutputBufferSize < job.BytesPerRow * (outHeight - 1) + size_t(outWidth) * outBytesPerPixel) {
    return DSInvalidJob;
  }

  const size_t inBytesPerPixel = BytesPerPixelOfPixelType(storedPixelType_);
  const size_t inRowBytes = size_t(width_) * inBytesPerPixel;
  const uint64_t frameOffset = kTestClipHeaderSize + uint64_t(frame) * inRowBytes * height_;
  // Holds just the source rows that make up one output row, so memory use does not grow with the
  // picture height.
  std::vector<uint8_t> rows(inRowBytes * scale);
  std::vector<uint64_t> sums(size_t(outWidth) * 4);
  const bool inDeep = storedPixelType_ == kPixelTypeRGB16Interleaved;
  const bool outDeep = job.PixelType == kPixelTypeRGB16Interleaved;
  const uint64_t samples = uint64_t(scale) * scale;

  for (uint32_t y = 0; y < outHeight; ++y) {
    // On a failed read the output rows already written stay in the caller's buffer.
    if (!ReadAt(fd_, frameOffset + uint64_t(y) * scale * inRowBytes, rows.data(), rows.size())) return DSReadFailed;
    // Without clearing, the sums of the previous output row would leak into this one.
    std::fill(sums.begin(), sums.end(), 0);
    // Box average of each scale × scale block, as 16-bit R, G, B (and 8-bit A).
    for (uint32_t row = 0; row < scale; ++row) {
      const uint8_t* in = rows.data() + size_t(row) * inRowBytes;
      // Ending at outWidth * scale keeps x / scale inside sums; the leftover columns would index
      // past its end.
      for (uint32_t x = 0; x < outWidth * scale; ++x) {
        uint64_t* sum = &sums[size_t(x / scale) * 4];
        const uint8_t* pixel = in + size_t(x) * inBytesPerPixel;
        if (inDeep) {
          // Stored 16-bit samples have the high byte first, unlike the header fields: 12 34 is
          // 0x1234.
          sum[0] += uint32_t(pixel[0]) << 8 | pixel[1];
          sum[1] += uint32_t(pixel[2]) << 8 | pixel[3];
          sum[2] += uint32_t(pixel[4]) << 8 | pixel[5];
          // This format has no alpha, so each pixel counts as opaque and the average comes out as
          // 255.
          sum[3] += 255;
        } else {
          // Multiplying by 257 spreads 8 bits over 16, so 255 becomes 65535. The bytes are stored
          // blue, green, red, alpha, hence red from index 2.
          sum[0] += pixel[2] * 257u;
          sum[1] += pixel[1] * 257u;
          sum[2] += pixel[0] * 257u;
          sum[3] += pixel[3];
        }
      }
    }
    // Rows start BytesPerRow apart; padding after the last pixel of a row is not written.
    auto* out = static_cast<uint8_t*>(job.OutputBuffer) + size_t(y) * job.BytesPerRow;
    for (uint32_t x = 0; x < outWidth; ++x) {
      const uint64_t* sum = &sums[size_t(x) * 4];
      // The division truncates: at scale 2, samples 1, 2, 2, 2 sum to 7 and give 1. An average
      // never exceeds its largest sample, so it fits 16 bits.
      const auto r = uint16_t(sum[0] / samples), g = uint16_t(sum[1] / samples), b = uint16_t(sum[2] / samples);
      if (outDeep) {
        uint8_t* pixel = out + size_t(x) * 6;
        const uint16_t rgb[3] = {r, g, b};
        for (int c = 0; c < 3; ++c) {
          pixel[2 * c] = uint8_t(rgb[c] >> 8);
          pixel[2 * c + 1] = uint8_t(rgb[c]);
        }
      } else {
        uint8_t* pixel = out + size_t(x) * 4;
        // The high byte undoes the factor of 257 exactly, so BGRA8 decoded at full size to BGRA8
        // keeps its values.
        pixel[0] = uint8_t(b >> 8);
        pixel[1] = uint8_t(g >> 8);
        pixel[2] = uint8_t(r >> 8);
        pixel[3] = uint8_t(sum[3] / samples);
      }
    }
  }
  return DSDecodeOK;
}

}  // namespace R3DSDK
