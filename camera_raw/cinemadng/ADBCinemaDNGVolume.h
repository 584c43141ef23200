// The frame volume of a CinemaDNG clip: a folder of DNG frame files, one per
// frame, perhaps with a WAV sound file beside them. Frames are kept in file
// name order, the first of them checked for readability; the developed
// frame size is measured once and cached.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/assets_io/read/AVMFrameVolume.h"
#include "platform/foundation/value.h"

// What a clip folder holds.
struct ADBCinemaDNGFileRegistry {
  AVMURLList dngURLs;      // frame files in name order
  platform::URL audioURL;  // the sound file; invalid when there is none
  platform::URL xmlURL;    // never found by the listing
};

// The rate a clip's frames are presented at unless a reader is given one:
// 25 fps, progressive, with the PAL and SECAM bits (a frame-rate code).
inline constexpr uint64_t kADBCinemaDNGPresentationFrameRate = 0x70019;

// A volume travels inside the track reader's option dictionaries
// ("dngVolumeKey") as an object value. It is never archived: the class is
// not registered with the unarchiver, so an archive naming it reads as nil.
class ADBCinemaDNGVolume : public AVMFrameVolume, public platform::Archivable {
 public:
  // Presentation frame-rate code 0x70019 (25 fps), no cached size.
  ADBCinemaDNGVolume();

  static std::shared_ptr<ADBCinemaDNGVolume> volumeForURL(const platform::URL& url);
  // nullptr without a registry or without frames. A limit of n lists up to
  // n + 1 frames.
  static std::shared_ptr<ADBCinemaDNGVolume> volumeForURL(const platform::URL& url, uint64_t limitFrameURLToCount);
  // The URL may name the folder or one of its DNG files. nullopt when the
  // path or its folder does not exist; no frames when the first DNG file in
  // name order cannot be read.
  static std::optional<ADBCinemaDNGFileRegistry> cinemaDNGFileRegistryForVolumeAtURL(const platform::URL& url,
                                                                                     uint64_t totalRawFilesRequested);
  static std::string rawImageFileExtension() { return "DNG"; }
  static AVMExtensionList validImageFilesExtensions() { return {"DNG"}; }

  // The developed size of the first frame, measured on the first call that
  // succeeds; 0 × 0 while it cannot be had.
  platform::Size nativeDimensions() const override;

  std::vector<std::string> archiveClassNames() const override {
    return {"ADBCinemaDNGVolume", "AVMFrameVolume", "NSObject"};
  }

  platform::Size cachedDimensions() const;
  void setCachedDimensions(platform::Size dimensions) const;

 private:
  mutable std::mutex cacheMutex_;
  mutable platform::Size cachedDimensions_{0, 0};
};
