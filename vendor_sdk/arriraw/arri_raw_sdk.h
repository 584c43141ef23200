// Stand-in for the camera maker's raw decoder library, with the interface the
// ARRI decode queues and the raw decoder call. The maker's library does not
// exist on Linux; this one reads the 4096-byte frame header, unpacks the
// 12-bit packed Bayer picture that follows it, develops it by bilinear
// interpolation into three 16-bit planes and, in proxy mode, reduces it by
// 2^factor in each direction. Colour science (log encodings, white balance,
// exposure index, looks) is not reproduced: samples are scaled from 12 to 16
// bits as they stand. The OpenGL path develops the frame the same way on the
// processor and uploads it as a 16-bit RGBA rectangle texture into the
// OpenGL context current on the calling thread (a headless EGL context
// here); without a current context it answers an error.
//
// Header fields this library reads (byte offsets, 32-bit little-endian):
//   0 magic "ARRI"; 4 byte-order mark 0x12345678; 8 header size 4096;
//   12 header version 3; 20 Width; 24 Height; 28 bits per sample (12);
//   68 ImageDataOffset; 72 ImageDataSize (Width × Height × 3 / 2);
//   88 ExposureIndex; 192 Sharpness.
// Picture: rows top to bottom, Bayer pattern R G / G B starting at (0, 0);
// two samples a, b of a row occupy three bytes: a & 0xFF, (a >> 8) | (b & 0xF) << 4, b >> 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ArriRawMeta {

inline constexpr size_t kHeaderSize = 4096;
inline constexpr uint32_t kByteOrderMark = 0x12345678;
inline constexpr uint32_t kHeaderVersion = 3;
inline constexpr uint32_t kBitsPerSample = 12;
// Budget of a frame: anything wider or higher is refused as damaged.
inline constexpr uint32_t kMaximumDimension = 16384;

// Byte offsets of the header fields the system reads or writes.
namespace Offset {
inline constexpr size_t Magic = 0;
inline constexpr size_t ByteOrder = 4;
inline constexpr size_t HeaderSize = 8;
inline constexpr size_t VersionNumber = 12;
inline constexpr size_t Width = 20;
inline constexpr size_t Height = 24;
inline constexpr size_t BitsPerSample = 28;
inline constexpr size_t ImageDataOffset = 68;
inline constexpr size_t ImageDataSize = 72;
inline constexpr size_t ExposureIndex = 88;
inline constexpr size_t GreenTintFactor = 96;
inline constexpr size_t WhiteBalanceFactorR = 100;
inline constexpr size_t WhiteBalanceFactorB = 108;
inline constexpr size_t Sharpness = 192;
inline constexpr size_t PixelAspectRatio = 196;
inline constexpr size_t Flip = 200;
inline constexpr size_t LookFile = 204;  // 32 bytes of text
inline constexpr size_t LookLutMode = 236;
inline constexpr size_t LookLutOffset = 240;
inline constexpr size_t LookLutSize = 244;
inline constexpr size_t FirmwareVersion = 364;
inline constexpr size_t CameraSerialNumber = 368;
inline constexpr size_t CameraID = 372;
inline constexpr size_t SensorFps = 416;
inline constexpr size_t ProjectFps = 420;
inline constexpr size_t MasterTcTimeCode = 424;
inline constexpr size_t MasterTcFrameCounter = 428;
inline constexpr size_t MasterTcTimeBase = 432;  // bits 0-30; bit 31 drop frame
inline constexpr size_t CameraType = 668;        // 8
inline constexpr size_t RecorderType = 676;      // 32
inline constexpr size_t ArriUUID = 720;          // 16
inline constexpr size_t CameraModel = 760;       // 20
inline constexpr size_t LensSerialNumber = 896;
inline constexpr size_t LensModel = 920;        // 32
inline constexpr size_t ReelName = 1272;        // 8
inline constexpr size_t SceneName = 1280;       // 16
inline constexpr size_t TakeName = 1296;        // 8
inline constexpr size_t Director = 1304;        // 32
inline constexpr size_t DoP = 1336;             // 32
inline constexpr size_t ProductionName = 1368;  // 32
inline constexpr size_t Company = 1400;         // 32
inline constexpr size_t Notes = 1432;           // 256
inline constexpr size_t CameraClipName = 1688;  // 24
}  // namespace Offset

// The frame header as it stands at the start of every frame file.
struct ArriFileHeaderV3 {
  uint8_t bytes[kHeaderSize] = {};

  uint32_t u32(size_t offset) const;
  int32_t s32(size_t offset) const { return int32_t(u32(offset)); }
  float f32(size_t offset) const;
  void setU32(size_t offset, uint32_t value);
  // The zero-terminated text of a field of `size` bytes (never beyond it).
  std::string text(size_t offset, size_t size) const;
  // Magic, byte order, header size and version are the ones this library reads.
  bool isKnown() const;
};
static_assert(sizeof(ArriFileHeaderV3) == kHeaderSize);

}  // namespace ArriRawMeta

namespace ArriRaw {

// Result of every fallible call.
class ErrorValue {
 public:
  ErrorValue() = default;
  static ErrorValue failure(std::string message) {
    ErrorValue error;
    error.isError_ = true;
    error.message_ = std::move(message);
    return error;
  }
  bool isError() const { return isError_; }
  const std::string& message() const { return message_; }

 private:
  bool isError_ = false;
  std::string message_;
};

class RawImageMetadata {
 public:
  const ArriRawMeta::ArriFileHeaderV3& arriFileHeader() const { return header_; }
  // Refuses a header this library cannot read (the stored one stays).
  ErrorValue setArriFileHeader(const ArriRawMeta::ArriFileHeaderV3& header);
  bool hasHeader() const { return hasHeader_; }

 private:
  ArriRawMeta::ArriFileHeaderV3 header_;
  bool hasHeader_ = false;
};

class ArriRawDecoderSettings {
 public:
  // The settings as the camera recorded them: proxy off, the header's
  // exposure index and sharpness.
  ErrorValue setFromFileHeader(const RawImageMetadata& metadata);
  ErrorValue setProxyMode(bool proxy);
  // 0 to 2: full, half and quarter size in proxy mode.
  ErrorValue setProxyFactor(int factor);
  ErrorValue setISO(int iso);
  ErrorValue setDownscaleMode(int mode);
  ErrorValue setAnamorphFactor(double factor);
  ErrorValue setSharpness(int sharpness);

  bool fromFileHeader() const { return fromFileHeader_; }
  bool proxyMode() const { return proxyMode_; }
  int proxyFactor() const { return proxyFactor_; }
  int iso() const { return iso_; }
  int downscaleMode() const { return downscaleMode_; }
  double anamorphFactor() const { return anamorphFactor_; }
  int sharpness() const { return sharpness_; }

 private:
  bool fromFileHeader_ = false;
  bool proxyMode_ = false;
  int proxyFactor_ = 0;
  int iso_ = 800;
  int downscaleMode_ = 0;
  double anamorphFactor_ = 1;
  int sharpness_ = 0;
};

// A developed frame: three planes (red, green, blue) of width × height
// samples, rows packed.
template <class T>
class RgbImageDataTpl {
 public:
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  T* channelData(int channel) { return channel >= 0 && channel < 3 ? planes_[channel].data() : nullptr; }
  const T* channelData(int channel) const { return channel >= 0 && channel < 3 ? planes_[channel].data() : nullptr; }
  void allocate(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    for (auto& plane : planes_) plane.assign(size_t(width) * height, T(0));
  }

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<T> planes_[3];
};

struct ArriRawOpenGLContext_Mac {
  void* mSharedContext = nullptr;
};

// Unpacks the 12-bit samples of a packed picture of the size; false when
// the bytes are too few.
bool UnpackBayer12(const uint8_t* bytes, size_t length, uint32_t width, uint32_t height,
                   std::vector<uint16_t>& samples);
// The 16-bit sample of a 12-bit one (4095 becomes 65535).
constexpr uint16_t Expand12To16(uint16_t v) { return uint16_t((v << 4) | (v >> 8)); }

class ArriRawImageDecoder {
 public:
  virtual ~ArriRawImageDecoder() = default;

  // Refuses settings that were never taken from a header.
  ErrorValue setup(const ArriRawDecoderSettings& settings);
  virtual void setNumberOfThreads(int count) { mNumCpus = count > 0 ? count : 1; }
  // Develops one whole frame (header, then picture) held in memory.
  ErrorValue read(RgbImageDataTpl<uint16_t>& image, const uint8_t* bytes, size_t length) const;
  // The header of a frame held in memory.
  ErrorValue read(RawImageMetadata& metadata, const uint8_t* bytes, size_t length) const;

  int mNumCpus = 1;

 private:
  bool isSetUp_ = false;
  ArriRawDecoderSettings settings_;
};

class ArriRawImageReader {
 public:
  virtual ~ArriRawImageReader() = default;

  // The header of the frame file at the path.
  ErrorValue read(RawImageMetadata& metadata, const char* path) const;
  virtual void setRenderMode(int mode) { mRenderMode = mode; }
  // No OpenCL device is used by this decoder: always an error.
  ErrorValue setOpenCLDevice(int platform, int device);
  // Accepted in render mode 1 when an OpenGL context is current on the
  // calling thread; the textures of read() are made in that context.
  ErrorValue setOpenGLContext(const ArriRawOpenGLContext_Mac& context);
  // Keeps the settings (proxy mode and factor) for read().
  ErrorValue setup(const ArriRawDecoderSettings& settings);
  // Develops the frame file and uploads it as a new GL_TEXTURE_RECTANGLE of
  // internal format GL_RGBA16 (alpha 65535) into the current context; the
  // caller deletes the texture. An error before setOpenGLContext and setup
  // succeeded, without a current context, or for a damaged frame.
  ErrorValue read(unsigned int& textureName, const char* path) const;

  int mRenderMode = 0;

 private:
  bool openGLAccepted_ = false;
  bool isSetUp_ = false;
  ArriRawDecoderSettings settings_;
};

}  // namespace ArriRaw
