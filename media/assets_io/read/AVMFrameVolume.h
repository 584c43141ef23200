// Frame volumes: a folder holding a movie as one file per frame, perhaps with
// one audio file and one metadata file beside the frames. AVMPhotoVolume
// finds the still images of an image-sequence folder by their extensions.
// Frames are kept in file-name order: folder listings are sorted before use,
// as sequences rely on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/geometry.h"
#include "platform/foundation/url.h"

using AVMURLList = std::vector<platform::URL>;

class AVMFrameVolume {
 public:
  AVMFrameVolume() = default;
  virtual ~AVMFrameVolume() = default;
  AVMFrameVolume(const AVMFrameVolume&) = delete;
  AVMFrameVolume& operator=(const AVMFrameVolume&) = delete;

  // A volume holding only the folder (the base does not scan).
  static std::shared_ptr<AVMFrameVolume> volumeForURL(const platform::URL& url);
  static std::shared_ptr<AVMFrameVolume> volumeForURL(const platform::URL& url, uint64_t limitFrameURLToCount);
  // A new volume of class V with the four values.
  template <class V = AVMFrameVolume>
  static std::shared_ptr<V> volumeForURL(const platform::URL& url, AVMURLList frameURLs,
                                         const platform::URL& audioFileURL, const platform::URL& metadataURL) {
    auto volume = std::make_shared<V>();
    volume->setVolumeURL(url);
    volume->setOrderedFrameURLs(std::move(frameURLs));
    volume->setAudioFileURL(audioFileURL);
    volume->setMetadataFileURL(metadataURL);
    return volume;
  }

  // The size of the first frame; 0 × 0 without frames or when it cannot be read.
  virtual platform::Size nativeDimensions() const;

  platform::URL volumeURL() const;
  void setVolumeURL(const platform::URL& url);
  AVMURLList orderedFrameURLs() const;
  void setOrderedFrameURLs(AVMURLList urls);
  uint64_t frameCount() const;
  platform::URL audioFileURL() const;
  void setAudioFileURL(const platform::URL& url);
  platform::URL metadataFileURL() const;
  void setMetadataFileURL(const platform::URL& url);
  // Frame-rate code; 0 when not set.
  uint64_t presentationFrameRate() const;
  void setPresentationFrameRate(uint64_t code);

 private:
  mutable std::mutex mutex_;
  platform::URL volumeURL_;
  AVMURLList orderedFrameURLs_;
  platform::URL audioFileURL_;
  platform::URL metadataFileURL_;
  uint64_t presentationFrameRate_ = 0;
};

using AVMExtensionList = std::vector<std::string>;
// (file, the list entry its extension matched, stop flag)
using AVMDirectoryEntryBlock = std::function<void(const platform::URL& file, const std::string& extension, bool* stop)>;

class AVMPhotoVolume : public AVMFrameVolume {
 public:
  // nullptr when the folder cannot be read or holds no image.
  static std::shared_ptr<AVMPhotoVolume> volumeForURL(const platform::URL& url);
  static std::shared_ptr<AVMPhotoVolume> volumeForURL(const platform::URL& url, uint64_t limitFrameURLToCount);
  static std::shared_ptr<AVMPhotoVolume> volumeForURL(const platform::URL& url,
                                                      const AVMExtensionList& imageFileExtensions,
                                                      const AVMExtensionList& audioFileExtensions,
                                                      const AVMExtensionList& metadataFileExtensions);
  static std::shared_ptr<AVMPhotoVolume> volumeForURL(const platform::URL& url,
                                                      const AVMExtensionList& imageFileExtensions,
                                                      const AVMExtensionList& audioFileExtensions,
                                                      const AVMExtensionList& metadataFileExtensions,
                                                      uint64_t maximumFrames);
  // Visits the folder's own visible files (no subfolders, no hidden entries)
  // in file-name order, calling the block for each whose extension matches
  // an entry of the list regardless of case.
  static void enumerateContentsOfDirectoryAtURL(const platform::URL& url, const AVMExtensionList& extensions,
                                                const AVMDirectoryEntryBlock& block);

  static const AVMExtensionList& metadataFileExtensions();
  static const AVMExtensionList& audioFileExtensions();
  static const AVMExtensionList& validImageFilesExtensions();
};
