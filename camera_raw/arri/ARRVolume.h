// An ARRI raw clip recorded as single frames: a folder of ".ari" files,
// usually with one WAV audio file and one XML metadata file beside the frames
// or in a sibling folder. Frames are taken in file-name order (frame numbers
// are in the names; an unsorted listing would scramble the clip). The volume
// can travel inside option dictionaries (under "rawVolume").
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/assets_io/read/AVMFrameVolume.h"
#include "platform/foundation/value.h"

inline constexpr const char* kARRRawVolumeKey = "rawVolume";

// The folder scan's result.
struct ARRFileRegistry {
  AVMURLList rawFiles;  // never empty
  platform::URL volumeDirectory;
  std::string id;  // the folder's name
  platform::URL audioFile;
  platform::URL xmlFile;
};

class ARRVolume : public AVMFrameVolume, public platform::Archivable {
 public:
  ARRVolume() = default;

  std::vector<std::string> archiveClassNames() const override { return {"ARRVolume", "AVMFrameVolume", "NSObject"}; }

  // Every frame of the folder; nullptr when it is no directory or has no frame.
  static std::shared_ptr<ARRVolume> volumeForURL(const platform::URL& url);
  static std::shared_ptr<ARRVolume> volumeForURL(const platform::URL& url, uint64_t limitFrameURLToCount);
  static std::optional<ARRFileRegistry> arriFileRegistryForVolumeAtURL(const platform::URL& url,
                                                                       uint64_t totalRawFilesRequested);

  static const AVMExtensionList& validImageFilesExtensions();
  static const std::string& rawImageFileExtension();
  static const AVMExtensionList& audioFileExtensions();
  static const AVMExtensionList& metadataFileExtensions();

  // The first frame's size from its header, cached; 0 × 0 without frames
  // or when the header cannot be read.
  platform::Size nativeDimensions() const override;

  std::string volumeId() const;
  void setVolumeId(const std::string& id);
  platform::Size cachedFrameSize() const;
  void setCachedFrameSize(platform::Size size);

 private:
  mutable std::mutex arriMutex_;
  std::string volumeId_;
  mutable platform::Size cachedFrameSize_ = {0, 0};
};
