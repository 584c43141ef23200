// The one place that talks to the R3D decoder library. A queue owns one clip
// of one R3D file and decodes its frames at the reduced resolution of its
// scale factor: into a new pixel buffer (the RED reader output), into an
// image (the RED track reader), or in batches on its own serial queue. Its
// class operations open a clip briefly to answer facts about a file and
// extract the clip's sound into a Sun audio file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/pixel_buffer.h"
#include "vendor_sdk/r3d/r3d_sdk.h"

// Present (any value): decode at one eighth of the size, whatever else is asked.
inline constexpr const char* kREDDecodeModeConfigurationKey = "redDecodeModeKey";

// The load status kept when a queue has no file to load from.
inline constexpr int32_t kREDNoClipURLLoadStatus = 7;

// Frame and audio block memory aligned to 16 and 512 bytes. Each takes the
// wanted size and replaces it by the offset to subtract from the returned
// pointer before freeing it; nullptr when the allocation fails.
void* AlignedMalloc(size_t& size);
void* AlignedAudioMalloc(size_t& size);
void AlignedFree(void* pointer, size_t offset);

using REDDecodedImages = std::map<uint64_t, std::shared_ptr<AVMImage>>;

// Queues live in shared pointers (batch decodes keep their queue alive).
class REDDecodeQueue : public std::enable_shared_from_this<REDDecodeQueue> {
 public:
  // Unloaded, with no file (load status 7), scale factor 8.
  REDDecodeQueue();
  // Loads the clip at once (initWithRedFileAtURL:configurationOptions:); a
  // null URL keeps status 7.
  REDDecodeQueue(const platform::URL* url, const platform::Dictionary* options);
  REDDecodeQueue(const REDDecodeQueue&) = delete;
  REDDecodeQueue& operator=(const REDDecodeQueue&) = delete;

  // nullptr unless the clip loaded.
  static std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(const platform::URL& url,
                                                                    const platform::Dictionary* options = nullptr);
  // A queue that loads its clip at the first pixel-buffer decode; nullptr
  // unless canLoadClipFileAtURL answers YES.
  static std::shared_ptr<REDDecodeQueue> decodeQueueForRedFileAtURL(const platform::URL& url, double scaleFactor,
                                                                    int64_t decodedImagePixelDepth);

  // --- facts of a file; each opens a clip of its own ---
  static bool canLoadClipFileAtURL(const platform::URL& url);
  static bool clipFileAtURLHasAudio(const platform::URL& url);
  static platform::Size nativeDimensionsForR3DFile(const platform::URL& url);
  static double videoFrameRateForR3DFile(const platform::URL& url);
  // The largest signed 64-bit value for an empty URL or a file that does not load.
  static uint64_t videoFramesInR3DFileAtURL(const platform::URL& url);
  static std::optional<std::string> textualTimecodeForR3DFileAtURL(const platform::URL& url);
  static std::optional<std::string> uuidForR3DFileAtURL(const platform::URL& url);
  // Writes the clip's sound as a Sun audio file of 32-bit linear samples.
  static bool extractAudioFromR3DFileAtURL(const platform::URL& url, const platform::URL& outputToFileAtURL);
  static uint32_t nativePixelFormatAtBitDepth(int64_t bitDepth);
  static void enumerateNativePixelFormats(const std::function<void(uint32_t pixelFormat, bool* stop)>& block);
  // The scale factor for a desired size of a clip of the full size.
  static uint64_t scaleFactorForDesiredDimensions(platform::Size desired, uint64_t fullWidth, uint64_t fullHeight);
  // The header of a Sun audio file of 32-bit linear samples of unstated length.
  static std::vector<uint8_t> sunAudioHeader(uint32_t sampleRate, uint32_t channels);
  // Channels of a channel mask: the set bits among bits 0 to 3.
  static uint32_t channelCountOfChannelMask(uint32_t mask);

  // --- decoding ---
  void updateDecodeQueueScaleFactor(uint64_t requestedFactor);
  // Also makes a pixel converter for 32-bit ARGB, '2vuy', 'b64a' and 'y416'.
  void setDecodedPixelFormat(uint32_t pixelFormat);
  platform::Size decodedVideoDimensions() const;
  uint64_t totalClipFrames() const;
  double videoFrameRate() const;
  bool loadClip();
  // A new pixel buffer in decodedPixelFormat (the native format of its depth)
  // holding the frame; the caller owns it.
  bool decodeFrameAtIndex(uint64_t index, platform::PixelBufferRef* outputToPixelBuffer);
  // The frame converted into decodedPixelFormat; nullptr without a converter.
  std::shared_ptr<AVMImage> decodedFrameAtIndex(uint64_t index);
  // Decodes on the queue's serial queue; the block runs there, once, with an
  // image for every index that decoded.
  void asynchronuslyDecodeFramesAtIndexes(std::vector<uint64_t> indexes,
                                          std::function<void(const REDDecodedImages&)> completionHandler);

  platform::URL clipURL() const;
  void setClipURL(const platform::URL& url);
  int32_t clipLoadStatus() const { return clipLoadStatus_; }
  uint64_t scaleFactor() const { return scaleFactor_; }
  uint32_t decodeMode() const { return decodeMode_; }
  uint32_t decodedPixelFormat() const { return decodedPixelFormat_; }
  std::shared_ptr<AVMPixelConverter> pixelConverter() const;
  void setPixelConverter(const std::shared_ptr<AVMPixelConverter>& converter);
  // Kept for the owner; the queue does not apply it.
  std::shared_ptr<platform::Archivable> colorTransformer() const;
  void setColorTransformer(const std::shared_ptr<platform::Archivable>& transformer);
  std::shared_ptr<platform::DispatchQueue> redFrameDecodeQueue() const { return redFrameDecodeQueue_; }

 private:
  // Decodes one frame at decodedVideoDimensions in the pixel type; the
  // bytes (rows packed) or nullopt.
  std::optional<std::vector<uint8_t>> decodeNative(uint64_t index, uint32_t pixelType, uint64_t* width,
                                                   uint64_t* height);

  mutable std::mutex mutex_;
  R3DSDK::Clip clip_;
  platform::URL clipURL_;
  std::atomic<int32_t> clipLoadStatus_{kREDNoClipURLLoadStatus};
  std::atomic<uint64_t> scaleFactor_{8};
  std::atomic<uint32_t> decodeMode_{R3DSDK::DecodeEighthResolutionGood};
  std::atomic<uint32_t> decodedPixelFormat_{platform::kPixelFormatType_32ARGB};
  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  std::shared_ptr<platform::Archivable> colorTransformer_;
  std::shared_ptr<platform::DispatchQueue> redFrameDecodeQueue_;
};
