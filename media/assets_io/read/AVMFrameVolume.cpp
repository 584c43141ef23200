/*
 * Builds frame volumes from a folder and guards their values with a mutex. The shorter
 * AVMPhotoVolume factories fill in default extension lists and a limit, then end in the
 * five-argument one. That one walks the folder through enumerateContentsOfDirectoryAtURL, sorts
 * the files into frames, audio and metadata, and stores them through the base class's template
 * factory. Getters return copies, each under its own lock, so two calls in a row may see different
 * states if another thread sets values between them.
 */
#include "media/assets_io/read/AVMFrameVolume.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <strings.h>

#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/time_imaging/image/AVMImage.h"
#include "utilities/ORVPathText.h"

namespace {

// Beyond any real number of files, so the scan's limit test is never met and the whole folder is
// visited.
constexpr uint64_t kUnlimited = 0x7FFFFFFFFFFFFFFFull;

// The comparison is case-sensitive, which suffices because the enumeration passes on the list's
// own spelling, not the file's.
bool Contains(const AVMExtensionList& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

std::shared_ptr<AVMFrameVolume> AVMFrameVolume::volumeForURL(const platform::URL& url) {
  return volumeForURL(url, kUnlimited);
}

// The limit goes unnamed because nothing is listed here: frameCount() stays 0 until
// setOrderedFrameURLs is called.
std::shared_ptr<AVMFrameVolume> AVMFrameVolume::volumeForURL(const platform::URL& url, uint64_t) {
  auto volume = std::make_shared<AVMFrameVolume>();
  volume->setVolumeURL(url);
  return volume;
}

platform::Size AVMFrameVolume::nativeDimensions() const {
  // Works on a copy of the list, so the mutex is not held while the image is loaded.
  const AVMURLList frames = orderedFrameURLs();
  if (frames.empty()) return platform::Size{0, 0};
  const auto image = AVMImage::imageFromFileAtURL(frames.front(), 1.0);
  if (!image) return platform::Size{0, 0};
  const platform::Size size = image->dimensions();
  return AVMMediaFormat::frameDimensionsAreValid(size) ? size : platform::Size{0, 0};
}

platform::URL AVMFrameVolume::volumeURL() const {
  std::lock_guard lock(mutex_);
  return volumeURL_;
}

void AVMFrameVolume::setVolumeURL(const platform::URL& url) {
  std::lock_guard lock(mutex_);
  volumeURL_ = url;
}

AVMURLList AVMFrameVolume::orderedFrameURLs() const {
  std::lock_guard lock(mutex_);
  return orderedFrameURLs_;
}

// The order given is kept as it is; sorting is up to the caller.
void AVMFrameVolume::setOrderedFrameURLs(AVMURLList urls) {
  std::lock_guard lock(mutex_);
  orderedFrameURLs_ = std::move(urls);
}

uint64_t AVMFrameVolume::frameCount() const {
  std::lock_guard lock(mutex_);
  return orderedFrameURLs_.size();
}

platform::URL AVMFrameVolume::audioFileURL() const {
  std::lock_guard lock(mutex_);
  return audioFileURL_;
}

void AVMFrameVolume::setAudioFileURL(const platform::URL& url) {
  std::lock_guard lock(mutex_);
  audioFileURL_ = url;
}

platform::URL AVMFrameVolume::metadataFileURL() const {
  std::lock_guard lock(mutex_);
  return metadataFileURL_;
}

void AVMFrameVolume::setMetadataFileURL(const platform::URL& url) {
  std::lock_guard lock(mutex_);
  metadataFileURL_ = url;
}

uint64_t AVMFrameVolume::presentationFrameRate() const {
  std::lock_guard lock(mutex_);
  return presentationFrameRate_;
}

void AVMFrameVolume::setPresentationFrameRate(uint64_t code) {
  std::lock_guard lock(mutex_);
  presentationFrameRate_ = code;
}

std::shared_ptr<AVMPhotoVolume> AVMPhotoVolume::volumeForURL(const platform::URL& url) {
  return volumeForURL(url, kUnlimited);
}

std::shared_ptr<AVMPhotoVolume> AVMPhotoVolume::volumeForURL(const platform::URL& url, uint64_t limitFrameURLToCount) {
  return volumeForURL(url, validImageFilesExtensions(), audioFileExtensions(), metadataFileExtensions(),
                      limitFrameURLToCount);
}

std::shared_ptr<AVMPhotoVolume> AVMPhotoVolume::volumeForURL(const platform::URL& url,
                                                             const AVMExtensionList& imageFileExtensions,
                                                             const AVMExtensionList& audioFileExtensions,
                                                             const AVMExtensionList& metadataFileExtensions) {
  return volumeForURL(url, imageFileExtensions, audioFileExtensions, metadataFileExtensions, kUnlimited);
}

std::shared_ptr<AVMPhotoVolume> AVMPhotoVolume::volumeForURL(const platform::URL& url,
                                                             const AVMExtensionList& imageFileExtensions,
                                                             const AVMExtensionList& audioFileExtensions,
                                                             const AVMExtensionList& metadataFileExtensions,
                                                             uint64_t maximumFrames) {
  // One joined list lets a single pass over the folder find all three kinds. The order of joining
  // matters only if an extension is in two lists, differing in case: the first match is the one
  // reported.
  AVMExtensionList sought = imageFileExtensions;
  sought.insert(sought.end(), metadataFileExtensions.begin(), metadataFileExtensions.end());
  sought.insert(sought.end(), audioFileExtensions.begin(), audioFileExtensions.end());

  AVMURLList frames;
  platform::URL audio;
  platform::URL metadata;
  enumerateContentsOfDirectoryAtURL(
      url, sought, [&](const platform::URL& file, const std::string& extension, bool* stop) {
        // Once the limit is reached, further images match no branch and are passed over, while the
        // first audio and first metadata file are still picked up.
        if (Contains(imageFileExtensions, extension) && frames.size() < maximumFrames) {
          frames.push_back(file);
        } else if (!audio.isValid() && Contains(audioFileExtensions, extension)) {
          audio = file;
        } else if (!metadata.isValid() && Contains(metadataFileExtensions, extension)) {
          metadata = file;
        }
        // An empty extension list counts as found, since nothing could ever match it. With a limit
        // of 1 and a.png, b.png, c.wav, d.xml, the scan takes a.png, passes over b.png, takes
        // c.wav and stops after d.xml.
        if (frames.size() >= maximumFrames && (audio.isValid() || audioFileExtensions.empty()) &&
            (metadata.isValid() || metadataFileExtensions.empty())) {
          *stop = true;
        }
      });
  // Audio or metadata alone make no volume; a limit of 0 also ends here, as no frame is ever
  // taken.
  if (frames.empty()) return nullptr;
  return AVMFrameVolume::volumeForURL<AVMPhotoVolume>(url, std::move(frames), audio, metadata);
}

void AVMPhotoVolume::enumerateContentsOfDirectoryAtURL(const platform::URL& url, const AVMExtensionList& extensions,
                                                       const AVMDirectoryEntryBlock& block) {
  if (!block || !url.isValid()) return;
  namespace fs = std::filesystem;
  std::error_code error;
  // The error_code overload reports a missing or unreadable folder through error instead of
  // throwing, and the block is then never called.
  fs::directory_iterator entries(url.path(), error);
  if (error) return;
  // Names are collected first because the directory iterator gives them in no particular order.
  // Sorting compares characters, not numbers: frame10.png comes before frame2.png, so frame
  // numbers need leading zeros to play in order.
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;  // hidden
    names.push_back(std::move(name));
  }
  // Byte order of the names: frames are numbered in their names.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = url.path() + "/" + name;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts as a file; folders and
    // entries that cannot be examined are passed over.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const std::string extension = ORVPathText::PathExtension(name);
    if (extension.empty()) continue;
    const auto matched = std::find_if(extensions.begin(), extensions.end(), [&](const std::string& candidate) {
      return ::strcasecmp(candidate.c_str(), extension.c_str()) == 0;
    });
    if (matched == extensions.end()) continue;
    bool stop = false;
    // Hands over the list entry, not the file's own extension: IMG_1.PNG arrives as "png", which
    // callers can compare exactly.
    block(platform::URL::fileURLWithPath(path, false), *matched, &stop);
    if (stop) return;
  }
}

const AVMExtensionList& AVMPhotoVolume::metadataFileExtensions() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const AVMExtensionList list{"xml"};
  return list;
}

const AVMExtensionList& AVMPhotoVolume::audioFileExtensions() {
  static const AVMExtensionList list{"wav", "aiff", "aif"};
  return list;
}

const AVMExtensionList& AVMPhotoVolume::validImageFilesExtensions() {
  static const AVMExtensionList list{"png", "tiff", "tif", "jpg", "jpeg"};
  return list;
}
