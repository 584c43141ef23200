/*
 * Lists a clip folder into a registry of frame files and a sound file, makes a volume from it, and
 * measures the frame size when first asked. Both volumeForURL overloads go through the one listing
 * function, which opens only the first frame. The cached size is shared between threads and is
 * reached through its locked getter and setter.
 */
#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"

#include <strings.h>
#include <sys/stat.h>

#include "camera_raw/cinemadng/ADBDecodeQueue.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "platform/system/file_tree.h"
#include "utilities/ORVPathText.h"

namespace {

constexpr uint64_t kUnlimited = 0x7FFFFFFFFFFFFFFFull;

using ORVPathText::PathExtension;

bool IsDNGName(const std::string& name) {
  return ::strcasecmp(PathExtension(name).c_str(), ADBCinemaDNGVolume::rawImageFileExtension().c_str()) == 0;
}

// Matches "wav" anywhere in the extension, so "WAV" and "wave" count as well. The cast matters for
// bytes above 127, which tolower may not be given as negative values.
bool ContainsWav(std::string extension) {
  for (char& c : extension) c = char(::tolower(static_cast<unsigned char>(c)));
  return extension.find("wav") != std::string::npos;
}

}  // namespace

ADBCinemaDNGVolume::ADBCinemaDNGVolume() { setPresentationFrameRate(kADBCinemaDNGPresentationFrameRate); }

std::shared_ptr<ADBCinemaDNGVolume> ADBCinemaDNGVolume::volumeForURL(const platform::URL& url) {
  return volumeForURL(url, kUnlimited);
}

std::shared_ptr<ADBCinemaDNGVolume> ADBCinemaDNGVolume::volumeForURL(const platform::URL& url,
                                                                     uint64_t limitFrameURLToCount) {
  auto registry = cinemaDNGFileRegistryForVolumeAtURL(url, limitFrameURLToCount);
  if (!registry || registry->dngURLs.empty()) return nullptr;
  return AVMFrameVolume::volumeForURL<ADBCinemaDNGVolume>(url, std::move(registry->dngURLs), registry->audioURL,
                                                          registry->xmlURL);
}

std::optional<ADBCinemaDNGFileRegistry> ADBCinemaDNGVolume::cinemaDNGFileRegistryForVolumeAtURL(
    const platform::URL& url, uint64_t totalRawFilesRequested) {
  if (!url.isValid()) return std::nullopt;
  const std::string path = url.path();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::string folder = path;
  // The folder test comes first, so a folder whose own name ends in .dng is listed itself and not
  // replaced by its parent.
  if (!S_ISDIR(info.st_mode) && IsDNGName(url.lastPathComponent())) {
    folder = url.URLByDeletingLastPathComponent().path();
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  }

  ADBCinemaDNGFileRegistry registry;
  // Frames are numbered in their names, so the listing is taken in name
  // order; a plain file or an unreadable folder lists nothing.
  const auto names = platform::SortedDirectoryEntries(folder).value_or(std::vector<std::string>{});
  for (const std::string& name : names) {
    // Hidden entries (the platform's resource-fork companions "._name.dng"
    // among them) are never frames or sound.
    if (name.empty() || name[0] == '.') continue;
    const std::string entry = folder + "/" + name;
    const platform::URL entryURL = platform::URL::fileURLWithPath(entry);
    if (!IsDNGName(name)) {
      // The first sound file in name order wins; later ones are passed over.
      if (!registry.audioURL.isValid() && ContainsWav(PathExtension(name))) registry.audioURL = entryURL;
    } else if (registry.dngURLs.empty()) {
      if (!ADBDecodeQueue::frameURLCanBeRead(entryURL)) {
        registry.dngURLs.clear();
        break;
      }
      registry.dngURLs.push_back(entryURL);
    } else {
      registry.dngURLs.push_back(entryURL);
    }
    // Tested after the frame is added: with a limit of 1 the count goes 1, 2 and stops at 2. A
    // sound file that sorts after the stop is not seen.
    if (registry.dngURLs.size() > totalRawFilesRequested) break;
  }
  return registry;
}

platform::Size ADBCinemaDNGVolume::nativeDimensions() const {
  // The lock is not held while measuring, so two early callers may both measure. A failure stores
  // nothing, and the next call tries again.
  if (!AVMMediaFormat::frameDimensionsAreValid(cachedDimensions())) {
    const AVMURLList frames = orderedFrameURLs();
    if (!frames.empty()) {
      if (const auto size = ADBDecodeQueue::decodeQueue()->frameSizeForDNGFrameAtURL(frames.front())) {
        setCachedDimensions(*size);
      }
    }
  }
  return cachedDimensions();
}

platform::Size ADBCinemaDNGVolume::cachedDimensions() const {
  std::lock_guard lock(cacheMutex_);
  return cachedDimensions_;
}

void ADBCinemaDNGVolume::setCachedDimensions(platform::Size dimensions) const {
  std::lock_guard lock(cacheMutex_);
  cachedDimensions_ = dimensions;
}
