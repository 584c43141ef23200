/*
 * Turns a folder of raw frames into a volume: the ordered frame list plus the sound and metadata
 * files that go with it. The clip's own folder is scanned first, and sibling folders are searched
 * only if sound or metadata is still lacking. The resulting registry supplies the volume's files
 * and id. The frame size is found later, on first request, from the first frame's header and then
 * cached. One mutex guards the id and the cached size, and each accessor takes it for itself.
 */
#include "camera_raw/arri/ARRVolume.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "platform/system/file_tree.h"

namespace {

// Both flags are false for something that is neither folder nor regular file, such as a pipe, and
// the scans then pass it over.
struct Entry {
  std::string name;
  std::string path;
  bool isDirectory;
  bool isFile;
};

// The visible immediate entries of a folder in file-name order.
std::vector<Entry> VisibleEntries(const std::string& folder) {
  std::vector<Entry> entries;
  const auto names = platform::SortedDirectoryEntries(folder);
  // A folder that cannot be listed looks the same to callers as an empty one.
  if (!names) return entries;
  for (const std::string& name : *names) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = folder + "/" + name;
    struct stat info {};
    // stat follows symbolic links, so a link counts as what it points to, and a dangling one is
    // left out.
    if (::stat(path.c_str(), &info) != 0) continue;
    entries.push_back({name, path, S_ISDIR(info.st_mode), S_ISREG(info.st_mode)});
  }
  return entries;
}

std::string ExtensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  // A dot in first place starts a hidden name rather than an extension, so ".ari" has none;
  // "a.b.ari" gives "ari".
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string BaseNameOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool InList(const std::string& extension, const AVMExtensionList& list) {
  // The whole extension must match, in any letter case: "ari" fits "ARI", but "arix" does not.
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return ::strcasecmp(entry.c_str(), extension.c_str()) == 0; });
}

std::string Lower(std::string text) {
  // The character is taken as unsigned because tolower is undefined for negative values, which a
  // plain char above 127 may become.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The clip's name as a frame file carries it: the name before the frame
// number ("A001C001_0000000.ari" → "a001c001").
std::string ClipNameOfFrame(const std::string& frameName) {
  // Digits go first and separators second, so the clip's own digits survive: "A001C001_0000000"
  // becomes "A001C001_", then "A001C001". A name made only of digits ends up empty.
  std::string base = BaseNameOf(frameName);
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  while (!base.empty() && (base.back() == '_' || base.back() == '.' || base.back() == '-')) base.pop_back();
  return Lower(base);
}

// An audio file belongs to this clip when its name and one of the clip's
// names contain one another.
bool BelongsToClip(const std::string& fileName, const std::vector<std::string>& clipNames) {
  const std::string base = Lower(BaseNameOf(fileName));
  return std::any_of(clipNames.begin(), clipNames.end(), [&](const std::string& clip) {
    // The empty checks matter because find reports an empty string as present in any text, so a
    // clip name left empty would match every sound file. As an example, "A001C001_01.WAV" belongs
    // to "a001c001" because its base contains that name.
    return !clip.empty() && !base.empty() &&
           (base.find(clip) != std::string::npos || clip.find(base) != std::string::npos);
  });
}

}  // namespace

const AVMExtensionList& ARRVolume::validImageFilesExtensions() {
  // The list is built once, on first use, and lives until the program ends, so callers may keep
  // the reference.
  static const AVMExtensionList list{"ARI"};
  return list;
}
const std::string& ARRVolume::rawImageFileExtension() {
  static const std::string extension = "ARI";
  return extension;
}
const AVMExtensionList& ARRVolume::audioFileExtensions() {
  static const AVMExtensionList list{"WAV"};
  return list;
}
const AVMExtensionList& ARRVolume::metadataFileExtensions() {
  static const AVMExtensionList list{"XML"};
  return list;
}

std::optional<ARRFileRegistry> ARRVolume::arriFileRegistryForVolumeAtURL(const platform::URL& url,
                                                                         uint64_t totalRawFilesRequested) {
  struct stat info {};
  if (!url.isValid() || ::stat(url.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  // Trailing slashes are dropped before the last component becomes the id and the path is compared
  // with those of the siblings. The root folder keeps its single slash.
  std::string folder = url.path();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  ARRFileRegistry registry;
  registry.volumeDirectory = url;
  registry.id = platform::URL::fileURLWithPath(folder).lastPathComponent();
  for (const Entry& entry : VisibleEntries(folder)) {
    if (!entry.isFile) continue;
    const std::string extension = ExtensionOf(entry.name);
    if (InList(extension, validImageFilesExtensions())) {
      // Entries come in name order, so a limit of 2 keeps the first two frames. Frames beyond the
      // limit end in this branch and are ignored.
      if (registry.rawFiles.size() < totalRawFilesRequested)
        registry.rawFiles.push_back(platform::URL::fileURLWithPath(entry.path, false));
    } else if (!registry.audioFile.isValid() && InList(extension, audioFileExtensions())) {
      registry.audioFile = platform::URL::fileURLWithPath(entry.path, false);
    } else if (!registry.xmlFile.isValid() && InList(extension, metadataFileExtensions())) {
      registry.xmlFile = platform::URL::fileURLWithPath(entry.path, false);
    }
    // Stopping early needs all three: sound, metadata and the requested number of frames. With the
    // practically unlimited default count, the whole folder is read.
    if (registry.audioFile.isValid() && registry.xmlFile.isValid() &&
        registry.rawFiles.size() >= totalRawFilesRequested)
      break;
  }
  // A limit of 0 ends here as well. Past this point there is at least one frame, which the front()
  // call below relies on.
  if (registry.rawFiles.empty()) return std::nullopt;

  if (!registry.audioFile.isValid() || !registry.xmlFile.isValid()) {
    // Sibling folders, for a sound or metadata folder next to the frames. A
    // sound file named for another clip is passed over when one of this clip
    // is there; failing that, the first one found is taken.
    const std::vector<std::string> clipNames = {Lower(registry.id),
                                                ClipNameOfFrame(registry.rawFiles.front().lastPathComponent())};
    const std::string parent = platform::URL::fileURLWithPath(folder).URLByDeletingLastPathComponent().path();
    platform::URL fallbackAudio;
    const bool needAudio = !registry.audioFile.isValid();
    for (const Entry& sibling : VisibleEntries(parent)) {
      // The clip's own folder was already scanned above.
      if (!sibling.isDirectory || sibling.path == folder) continue;
      const std::vector<Entry> entries = VisibleEntries(sibling.path);
      // A sibling that holds frames of its own is another clip: its sound
      // is that clip's, whatever its name.
      const bool otherClip = std::any_of(entries.begin(), entries.end(), [](const Entry& entry) {
        return entry.isFile && InList(ExtensionOf(entry.name), validImageFilesExtensions());
      });
      for (const Entry& entry : entries) {
        if (!entry.isFile) continue;
        const std::string extension = ExtensionOf(entry.name);
        if (needAudio && !otherClip && !registry.audioFile.isValid() && InList(extension, audioFileExtensions())) {
          // A sound file that fits the clip by name ends the search for sound, while a fallback is
          // only remembered. An unrelated file in an earlier folder therefore loses to a matching
          // one in a later folder.
          if (BelongsToClip(entry.name, clipNames)) {
            registry.audioFile = platform::URL::fileURLWithPath(entry.path, false);
          } else if (!fallbackAudio.isValid()) {
            fallbackAudio = platform::URL::fileURLWithPath(entry.path, false);
          }
        }
        // This test is looser than the one in the clip's own folder: the extension only has to
        // contain "xml", in any letter case.
        if (!registry.xmlFile.isValid() && Lower(extension).find("xml") != std::string::npos)
          registry.xmlFile = platform::URL::fileURLWithPath(entry.path, false);
        if (registry.audioFile.isValid() && registry.xmlFile.isValid()) break;
      }
      if (registry.audioFile.isValid() && registry.xmlFile.isValid()) break;
    }
    // If no sibling offered a sound file, the fallback is itself invalid and the registry simply
    // has no audio.
    if (!registry.audioFile.isValid()) registry.audioFile = fallbackAudio;
  }
  return registry;
}

std::shared_ptr<ARRVolume> ARRVolume::volumeForURL(const platform::URL& url) {
  // The largest signed 64-bit number stands for no limit, as no folder holds that many frames.
  return volumeForURL(url, uint64_t(INT64_MAX));
}

std::shared_ptr<ARRVolume> ARRVolume::volumeForURL(const platform::URL& url, uint64_t limitFrameURLToCount) {
  auto registry = arriFileRegistryForVolumeAtURL(url, limitFrameURLToCount);
  if (!registry) return nullptr;
  // Only the frame list is moved out of the registry; its other fields stay intact, so the id can
  // still be read afterwards.
  auto volume = AVMFrameVolume::volumeForURL<ARRVolume>(registry->volumeDirectory, std::move(registry->rawFiles),
                                                        registry->audioFile, registry->xmlFile);
  volume->setVolumeId(registry->id);
  return volume;
}

platform::Size ARRVolume::nativeDimensions() const {
  // cachedFrameSize() takes the mutex itself, so it must not be called with arriMutex_ held. A
  // valid size stored through setCachedFrameSize() is returned here without opening any frame.
  const platform::Size cached = cachedFrameSize();
  if (AVMMediaFormat::frameDimensionsAreValid(cached)) return cached;
  const AVMURLList frames = orderedFrameURLs();
  if (frames.empty()) return cached;
  const platform::Dictionary metadata = ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(frames.front());
  const platform::Size size =
      platform::SizeMake(double(metadata.integerForKey("Width")), double(metadata.integerForKey("Height")));
  // A failed header read is not remembered, so the next call tries again.
  if (!AVMMediaFormat::frameDimensionsAreValid(size)) return cached;
  // The lock is taken only for the store, which keeps the file access above outside it. Two
  // threads may then both read the header, and the later store replaces the earlier one.
  std::lock_guard lock(arriMutex_);
  cachedFrameSize_ = size;
  return size;
}

std::string ARRVolume::volumeId() const {
  std::lock_guard lock(arriMutex_);
  // The copy is made while the lock is held, so a concurrent setVolumeId() cannot change the
  // string the caller receives.
  return volumeId_;
}
void ARRVolume::setVolumeId(const std::string& id) {
  std::lock_guard lock(arriMutex_);
  volumeId_ = id;
}
platform::Size ARRVolume::cachedFrameSize() const {
  std::lock_guard lock(arriMutex_);
  return cachedFrameSize_;
}
void ARRVolume::setCachedFrameSize(platform::Size size) {
  std::lock_guard lock(arriMutex_);
  cachedFrameSize_ = size;
}
