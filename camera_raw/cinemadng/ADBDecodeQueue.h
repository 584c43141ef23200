// Develops CinemaDNG frames, one DNG file per frame, into 8-bit sRGB
// pictures through LibRaw: into a new 24-bit RGB pixel buffer (the CinemaDNG
// reader output), or into images of a chosen pixel format (the track
// reader), synchronously or on the queue's own serial queue. Three widths
// let a frame be developed at a reduced size when a small picture is
// enough. The class operations answer facts about one frame file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "camera_raw/cinemadng/ADBDNGFrameBytes.h"
#include "media/assets_io/read/AVMFrameVolume.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/graphics/image.h"
#include "platform/media/pixel_buffer.h"

// Decoder settings (numbers, read as integers).
inline constexpr const char* kADBPreferredWidth = "preferredWidth";
inline constexpr const char* kADBMinimumWidth = "minimumWidth";
inline constexpr const char* kADBMaximumWidth = "maximumWidth";
// Track reader options carried in the same dictionaries; not read here.
inline constexpr const char* kADBCinemaDNGVolumeObjectKey = "dngVolumeKey";
inline constexpr const char* kADBMaximumProcessors = "maxProcessors";

// Frames with more sensor pixels than this are refused before their raw
// data is read, so that a damaged header cannot make us allocate gigabytes.
inline constexpr uint64_t kADBMaximumFramePixels = uint64_t(160) * 1000 * 1000;

// Each developed frame by its URL.
using ADBDecodedFrameRegistry = std::map<platform::URL, std::shared_ptr<AVMImage>>;

class ADBDecodeQueue : public std::enable_shared_from_this<ADBDecodeQueue> {
 public:
  // 240, 240, 1920 (preferred, minimum, maximum); no execution queue.
  ADBDecodeQueue() = default;
  ADBDecodeQueue(const ADBDecodeQueue&) = delete;
  ADBDecodeQueue& operator=(const ADBDecodeQueue&) = delete;

  static std::shared_ptr<ADBDecodeQueue> decodeQueue();
  // {"preferredWidth": 480, "minimumWidth": 480, "maximumWidth": 1920}
  static platform::Dictionary defaultDecoderSettings();
  // The widths are kept in their low 32 bits.
  static std::shared_ptr<ADBDecodeQueue> decodeQueueWithPreferredWidth(int64_t preferredWidth, int64_t minimumWidth,
                                                                       int64_t maximumWidth);
  // Widths the settings lack keep 240, 240, 1920.
  static std::shared_ptr<ADBDecodeQueue> decodeQueueWithDecoderSettings(const platform::Dictionary& settings);

  // YES when the file is a DNG whose raw image reads in full.
  static bool frameURLCanBeRead(const platform::URL& url);
  // The developed, upright size at full resolution; 0 × 0 when it cannot be had.
  static platform::Size nativeFrameSizeForDNGFrameAtURL(const platform::URL& url);
  // The first timecode the frame file's TimeCodes tag records; nullopt
  // without one or for a file that cannot be read.
  static std::optional<ADBDNGTimeCode> timeCodeForDNGFrameAtURL(const platform::URL& url);
  // The rate the frame file's FrameRate tag records; nullopt without one or
  // for a file that cannot be read.
  static std::optional<ADBDNGFrameRate> frameRateForDNGFrameAtURL(const platform::URL& url);
  // 24-bit RGB at every depth.
  static uint32_t nativePixelFormatAtBitDepth(uint64_t bitDepth);
  static void enumerateNativePixelFormats(const std::function<void(uint32_t pixelFormat, bool* stop)>& block);

  // nativeFrameSizeForDNGFrameAtURL, nil (nullopt) when it cannot be had.
  std::optional<platform::Size> frameSizeForDNGFrameAtURL(const platform::URL& url) const;
  // A new 24-bit RGB buffer of the developed picture, owned by the caller.
  // NO at once unless the extension is "dng" in any case.
  bool decodeFrameAtURL(const platform::URL& url, platform::PixelBufferRef* intoPixelBuffer);
  // An image per developed URL, in the settings' "formatType" ('2vuy',
  // 'b64a', 'y416', else 32-bit ARGB). Width keys of the settings replace
  // the queue's widths for this and every later call.
  ADBDecodedFrameRegistry decodedFrameRegistryForFrameURLs(const AVMURLList& urls,
                                                           const platform::Dictionary* decoderSettings);
  // The registry built on the execution queue; the block runs there, once.
  // A queue without an execution queue (plain constructor) cannot work in
  // the background: it logs and calls the block at once with no frames.
  void asynchronuslyDecodeFrameURLs(AVMURLList urls, std::optional<platform::Dictionary> decoderSettings,
                                    std::function<void(const ADBDecodedFrameRegistry&)> completionHandler);
  // The picture of the frame developed with no settings; nullptr on failure.
  platform::ImageRef imageForDNGFrameAtURL(const platform::URL& url);

  uint32_t preferredWidth() const { return preferredWidth_; }
  void setPreferredWidth(uint32_t width) { preferredWidth_ = width; }
  uint32_t minimumWidth() const { return minimumWidth_; }
  void setMinimumWidth(uint32_t width) { minimumWidth_ = width; }
  uint32_t maximumWidth() const { return maximumWidth_; }
  void setMaximumWidth(uint32_t width) { maximumWidth_ = width; }
  std::shared_ptr<platform::DispatchQueue> executionQueue() const;
  void setExecutionQueue(const std::shared_ptr<platform::DispatchQueue>& queue);
  // Kept for the owner; the queue does not apply it.
  std::shared_ptr<platform::Archivable> colorTransformer() const;
  void setColorTransformer(const std::shared_ptr<platform::Archivable>& transformer);

 private:
  static std::shared_ptr<ADBDecodeQueue> queueWithExecutionQueue();
  void applyDecoderSettings(const platform::Dictionary& settings);

  std::atomic<uint32_t> preferredWidth_{240};
  std::atomic<uint32_t> minimumWidth_{240};
  std::atomic<uint32_t> maximumWidth_{1920};
  mutable std::mutex mutex_;
  std::shared_ptr<platform::DispatchQueue> executionQueue_;
  std::shared_ptr<platform::Archivable> colorTransformer_;
};

// The pixels of a developed frame: 8-bit R, G, B, rows packed.
struct ADBDevelopedPicture {
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<uint8_t> rgb;
};

// Develops a frame file at the size the widths ask for (see the .cpp);
// nullopt when it is not a DNG or does not develop.
std::optional<ADBDevelopedPicture> ADBDevelopDNGFrame(const std::string& path, uint32_t preferredWidth,
                                                      uint32_t minimumWidth, uint32_t maximumWidth);
// The same for a frame file's bytes in memory (the fuzz target's entry).
std::optional<ADBDevelopedPicture> ADBDevelopDNGFrameInMemory(const uint8_t* bytes, size_t length,
                                                              uint32_t preferredWidth, uint32_t minimumWidth,
                                                              uint32_t maximumWidth);
