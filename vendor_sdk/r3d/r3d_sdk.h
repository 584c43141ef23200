// Stand-in for the camera maker's R3D decoder library, with the interface the
// RED decode queue calls. The maker's library does not exist on Linux, so
// real .R3D files never load here: LoadFrom answers a non-zero status for
// them, which the callers treat as "not a clip". What does load is the
// project's own test clip format (described below), so that every road of
// the RED readers can be run: a header, whole frames of interleaved 16-bit
// RGB or 8-bit BGRA at full size, and blocks of 32-bit big-endian PCM audio.
//
// Test clip layout, numbers little-endian:
//   0   8  magic "VRDTCLIP"
//   8   4  version (1)
//   12  4  width        16  4  height        20  4  frame count
//   24  4  frame rate (32-bit float, frames per second)
//   28  4  stored pixel type (kPixelTypeRGB16Interleaved or kPixelTypeBGRA8Interleaved)
//   32  4  audio sample rate   36  4  audio channel mask
//   40  4  audio block count   44  4  audio block size in bytes
//   48  16 start timecode text, NUL-padded (empty: none)
//   64  48 UUID text, NUL-padded
//   112    frames (rows packed, in the stored pixel type), then audio blocks;
//          the file holds exactly these bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace R3DSDK {

// Load statuses (Clip::LoadFrom, Clip::Status). 0 is loaded.
enum LoadStatus : int32_t {
  LSClipLoaded = 0,
  LSNotLoaded = 1,
  LSFileNotFound = 2,
  LSNotAClip = 3,
  LSDamagedClip = 4,
  LSSdkNotInitialized = 5,
};

enum InitializeStatus : int32_t {
  ISInitializeOK = 0,
  // The library folder must be an absolute path: a relative one would load
  // whatever library lies in the working folder.
  ISLibraryFolderNotAbsolute = 1,
};

enum DecodeStatus : int32_t {
  DSDecodeOK = 0,
  DSNotLoaded = 1,
  DSFrameOutOfRange = 2,
  DSInvalidJob = 3,
  DSReadFailed = 4,
};

// Decode modes: the four bytes of each value, lowest first, spell the mode
// (e.g. "PRFD": premium quality, full resolution).
enum VideoDecodeMode : uint32_t {
  DecodeFullResolutionPremium = 0x44465250,
  DecodeHalfResolutionPremium = 0x44485250,
  DecodeQuarterResolutionGood = 0x44515247,
  DecodeEighthResolutionGood = 0x44455247,
  DecodeSixteenthResolutionGood = 0x44535247,
};

enum VideoPixelType : uint32_t {
  kPixelTypeRGB16Interleaved = 0x52423649,  // 6 bytes per pixel, 16-bit big-endian R, G, B (as 'b48r')
  kPixelTypeBGRA8Interleaved = 0x42524138,  // 4 bytes per pixel, B, G, R, A
};

// Metadata items readable as integers.
inline constexpr const char* RMD_SAMPLERATE = "samplerate";
inline constexpr const char* RMD_CHANNEL_MASK = "channel_mask";

inline constexpr char kTestClipMagic[8] = {'V', 'R', 'D', 'T', 'C', 'L', 'I', 'P'};
inline constexpr uint32_t kTestClipVersion = 1;
inline constexpr size_t kTestClipHeaderSize = 112;
// Budgets of the test clip format: anything larger is refused as damaged.
inline constexpr uint32_t kMaximumClipDimension = 32768;
inline constexpr uint32_t kMaximumClipFrames = 10'000'000;

// Records the library folder. Clips load only after a successful call.
InitializeStatus InitializeSdk(const char* libraryFolder, unsigned int optionalComponents);
// The folder given to the last successful InitializeSdk; empty before.
std::string InitializedLibraryFolder();

// The reduction of a decode mode (1, 2, 4, 8, 16); 0 for an unknown mode.
uint32_t ScaleOfDecodeMode(uint32_t mode);
// Bytes per pixel of a pixel type; 0 for an unknown one.
size_t BytesPerPixelOfPixelType(uint32_t pixelType);

struct VideoDecodeJob {
  uint32_t Mode = DecodeFullResolutionPremium;
  uint32_t PixelType = kPixelTypeRGB16Interleaved;
  void* OutputBuffer = nullptr;
  size_t BytesPerRow = 0;
  size_t OutputBufferSize = 0;
};

class Clip {
 public:
  Clip();
  explicit Clip(const char* path);
  ~Clip();
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  // Loads the clip at the path (UTF-8); a clip loaded before is closed first.
  LoadStatus LoadFrom(const char* path);
  LoadStatus Status() const { return status_; }

  uint32_t Width() const;
  uint32_t Height() const;
  uint32_t VideoFrameCount() const;
  float VideoAudioFramerate() const;
  // The start timecode text for frame 0; nullptr for other frames, for a
  // clip without timecode and before loading.
  const char* Timecode(size_t frame) const;
  // Writes the UUID text, NUL-terminated, into the buffer.
  bool Uuid(char* buffer, size_t bufferSize) const;
  // Number of audio blocks (0: no audio); the largest block size through the pointer.
  size_t AudioBlockCountAndSize(size_t* maximumBlockSize) const;
  // 0 for an unknown item.
  uint32_t MetadataItemAsInt(const char* item) const;
  // Decodes one audio block; the bytes written through the size pointer.
  DecodeStatus DecodeAudioBlock(size_t block, void* buffer, size_t* bufferSize) const;
  // Decodes one frame at the job's reduced resolution (width and height of
  // the clip, each divided by the mode's reduction) in the job's pixel type.
  DecodeStatus DecodeVideoFrame(size_t frame, const VideoDecodeJob& job) const;

 private:
  void close();

  LoadStatus status_ = LSNotLoaded;
  int fd_ = -1;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t frameCount_ = 0;
  float frameRate_ = 0;
  uint32_t storedPixelType_ = 0;
  uint32_t sampleRate_ = 0;
  uint32_t channelMask_ = 0;
  uint32_t audioBlockCount_ = 0;
  uint32_t audioBlockSize_ = 0;
  std::string timecode_;
  std::string uuid_;
};

}  // namespace R3DSDK
