// AVPImageVolume: a folder of still image files played as one video track —
// the ordered frame files, optional audio and XML files, the native picture
// size of the first frame and the frame rate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/geometry.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

class AVPImageVolume : public platform::Archivable {
 public:
  // The volume of the frames; its native size is read from the first frame.
  static std::shared_ptr<AVPImageVolume> imageVolumeAtURL(const platform::URL& volumeURL,
                                                          std::vector<platform::URL> videoFrameURLs,
                                                          std::vector<platform::URL> audioFileURLs,
                                                          const platform::URL& xmlFile, const std::string& volumeId);

  // Volumes travel in reader options as objects; they are not archived.
  std::vector<std::string> archiveClassNames() const override { return {"AVPImageVolume", "NSObject"}; }

  const platform::URL& volumeURL() const noexcept { return volumeURL_; }
  void setVolumeURL(const platform::URL& url) { volumeURL_ = url; }
  const std::string& volumeId() const noexcept { return volumeId_; }
  void setVolumeId(const std::string& id) { volumeId_ = id; }
  const std::vector<platform::URL>& rawFrameURLs() const noexcept { return rawFrameURLs_; }
  void setRawFrameURLs(std::vector<platform::URL> urls) { rawFrameURLs_ = std::move(urls); }
  const std::vector<platform::URL>& audioFileURLs() const noexcept { return audioFileURLs_; }
  void setAudioFileURLs(std::vector<platform::URL> urls) { audioFileURLs_ = std::move(urls); }
  const platform::URL& xmlFileURL() const noexcept { return xmlFileURL_; }
  void setXmlFileURL(const platform::URL& url) { xmlFileURL_ = url; }
  platform::Size nativeSize() const;
  void setNativeSize(platform::Size size);
  uint64_t videoFrameRate() const;
  void setVideoFrameRate(uint64_t rate);

  // The size of an image file as the platform image class reports it; 0 x 0
  // when it cannot be read.
  static platform::Size imageFileSize(const platform::URL& url);

 private:
  mutable std::mutex mutex_;
  platform::URL volumeURL_;
  std::string volumeId_;
  std::vector<platform::URL> rawFrameURLs_;
  std::vector<platform::URL> audioFileURLs_;
  platform::URL xmlFileURL_;
  platform::Size nativeSize_{};
  uint64_t videoFrameRate_ = 0;
};
