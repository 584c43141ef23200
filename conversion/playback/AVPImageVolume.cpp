/*
 * Builds the volume object that describes a sequence of still images and measures its first frame
 * on the way. Afterwards one mutex guards the native size and the frame rate, which may change
 * while readers use the volume. The file lists and paths have no such guard, so they should be
 * settled before the volume is shared between threads.
 */
#include "conversion/playback/AVPImageVolume.h"

#include "platform/graphics/image.h"

platform::Size AVPImageVolume::imageFileSize(const platform::URL& url) {
  if (!url.isValid()) return {};
  // The decoded picture is released as soon as its size is known.
  auto image = platform::Image::withContentsOfFile(url.path());
  if (!image) return {};
  return platform::Size{static_cast<double>(image->width()), static_cast<double>(image->height())};
}

std::shared_ptr<AVPImageVolume> AVPImageVolume::imageVolumeAtURL(const platform::URL& volumeURL,
                                                                 std::vector<platform::URL> videoFrameURLs,
                                                                 std::vector<platform::URL> audioFileURLs,
                                                                 const platform::URL& xmlFile,
                                                                 const std::string& volumeId) {
  // The fields are written without the lock, since no other thread can know the object yet.
  auto volume = std::make_shared<AVPImageVolume>();
  volume->volumeURL_ = volumeURL;
  volume->rawFrameURLs_ = std::move(videoFrameURLs);
  volume->audioFileURLs_ = std::move(audioFileURLs);
  volume->xmlFileURL_ = xmlFile;
  volume->volumeId_ = volumeId;
  // Costs one full decode of the first image. With no frames the size stays 0 x 0.
  if (!volume->rawFrameURLs_.empty()) volume->nativeSize_ = imageFileSize(volume->rawFrameURLs_.front());
  return volume;
}

platform::Size AVPImageVolume::nativeSize() const {
  std::lock_guard lock(mutex_);
  return nativeSize_;
}

void AVPImageVolume::setNativeSize(platform::Size size) {
  std::lock_guard lock(mutex_);
  nativeSize_ = size;
}

uint64_t AVPImageVolume::videoFrameRate() const {
  std::lock_guard lock(mutex_);
  return videoFrameRate_;
}

void AVPImageVolume::setVideoFrameRate(uint64_t rate) {
  std::lock_guard lock(mutex_);
  videoFrameRate_ = rate;
}
