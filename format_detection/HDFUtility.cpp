/*
 * Supplies the base behaviour of the format utilities: a subclass overrides the questions it can
 * answer, and the defaults say 0, null, empty or kInvalidBCDTimecode. It also holds the shared
 * metadata steps, which start from a dictionary filled with "Unknown", lay file system values over
 * it, and merge several sources by priority. The five identity fields share identityMutex_, and
 * their getters return copies.
 */
#include "format_detection/HDFUtility.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"

namespace {

std::string StringEntry(platform::KeyedUnarchiver& coder, const std::string& key) {
  const platform::Value value = coder.decodeObjectForKey(key);
  return value.isString() ? value.stringValue() : std::string();
}

}  // namespace

// The empty mask passed here makes the constructor below fall back to the name, so both read
// "Format".
HDFUtility::HDFUtility()
    : HDFUtility("Format", "", kHDFPlaybackEngineNone, kHDFManufacturerNone, kHDFMediaFileFormatNone) {}

// An empty mask falls back to name_, not to the parameter, which has been moved from by then;
// name_ must therefore be declared before displayMask_.
HDFUtility::HDFUtility(std::string name, std::string displayMask, HDFPlaybackEngine engine,
                       HDFManufacturer manufacturer, HDFMediaFileFormat mediaFileFormat)
    : name_(std::move(name)),
      displayMask_(displayMask.empty() ? name_ : std::move(displayMask)),
      nativePlaybackEngine_(engine),
      manufacturer_(manufacturer),
      mediaFileFormat_(mediaFileFormat) {}

std::shared_ptr<HDFUtility> HDFUtility::utility() { return std::make_shared<HDFUtility>(); }

std::shared_ptr<HDFUtility> HDFUtility::sharedInstance() { return HDFSharedInstanceOf<HDFUtility>(); }

// The lock is held over all five writes, so the archive cannot mix fields from before and after an
// initWithCoder.
void HDFUtility::encodeWithCoder(platform::KeyedArchiver& coder) const {
  std::lock_guard lock(identityMutex_);
  coder.encodeObject(platform::Value(name_), kHDFUtilityNameArchiveKey);
  coder.encodeObject(platform::Value(displayMask_), kHDFUtilityMaskArchiveKey);
  coder.encodeInteger(int64_t(nativePlaybackEngine_), kHDFUtilityEngineArchiveKey);
  coder.encodeInteger(int64_t(manufacturer_), kHDFUtilityManufacturerArchiveKey);
  coder.encodeInteger(int64_t(mediaFileFormat_), kHDFUtilityMediaFormatArchiveKey);
}

bool HDFUtility::initWithCoder(platform::KeyedUnarchiver& coder) {
  // The five fields are the archived values; missing keys give empty and 0.
  std::string name = StringEntry(coder, kHDFUtilityNameArchiveKey);
  // An archived empty mask stays empty; the constructor's fallback to the name is not applied
  // here.
  std::string mask = StringEntry(coder, kHDFUtilityMaskArchiveKey);
  const auto engine = uint64_t(coder.decodeInt64ForKey(kHDFUtilityEngineArchiveKey));
  const auto manufacturer = uint64_t(coder.decodeInt64ForKey(kHDFUtilityManufacturerArchiveKey));
  const auto format = uint64_t(coder.decodeInt64ForKey(kHDFUtilityMediaFormatArchiveKey));
  // Decoding is finished before the lock is taken, and the five fields then change together. They
  // are replaced even when the coder has failed; only the return value tells the caller.
  std::lock_guard lock(identityMutex_);
  name_ = std::move(name);
  displayMask_ = std::move(mask);
  nativePlaybackEngine_ = engine;
  manufacturer_ = manufacturer;
  mediaFileFormat_ = format;
  return !coder.failed();
}

// Equality goes by exact class: two objects of one class are equal whatever their names or masks,
// and a subclass object does not equal a base one.
bool HDFUtility::isEqualToUtility(const HDFUtility* other) const { return other && typeid(*other) == typeid(*this); }

bool HDFUtility::isEqual(const platform::Archivable& other) const {
  return isEqualToUtility(dynamic_cast<const HDFUtility*>(&other));
}

HDFFormatNodeType HDFUtility::nodeTypeOfFileAtURL(const platform::URL&) { return 0; }

// The handler is called before the method returns, so a caller waiting for an answer gets one even
// where a subclass has no test of its own.
void HDFUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL&, HDFNodeTypeCompletion completionHandler) {
  if (completionHandler) completionHandler(0);
}

void HDFUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL&, HDFNodeTypeCompletion completionHandler) {
  if (completionHandler) completionHandler(0);
}

std::shared_ptr<void> HDFUtility::completeFormatVolumeFromVideoNode(const std::shared_ptr<void>&) { return nullptr; }
std::shared_ptr<void> HDFUtility::completeFormatVolumeFromVideoFileAtURL(const platform::URL&) { return nullptr; }

// stat follows symbolic links, so a link to a file counts and a broken link does not. Whatever is
// not a folder passes, even a device or a pipe.
bool HDFUtility::itemAtURLExistsAndIsAFile(const platform::URL& url) {
  struct stat info {};
  return url.isValid() && stat(url.path().c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

uint64_t HDFUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL&) { return kInvalidBCDTimecode; }
platform::URL HDFUtility::metadataFileCorrespondingToVideoFile(const platform::URL&) { return {}; }
HDFURLList HDFUtility::orderedVolumeURLsForVideoFile(const platform::URL&) { return {}; }
HDFURLList HDFUtility::orderedSpanURLsForVideoFile(const platform::URL&) { return {}; }
platform::URL HDFUtility::fullClipURLOfProxyFile(const platform::URL&) { return {}; }
std::shared_ptr<AVMMediaEssence> HDFUtility::videoMediaEssenceForMediaFileAtURL(const platform::URL&) {
  return nullptr;
}
std::shared_ptr<AVMMediaEssence> HDFUtility::audioMediaEssenceForMediaFileAtURL(const platform::URL&) {
  return nullptr;
}
uint64_t HDFUtility::videoFrameRateForFileAtURL(const platform::URL&) { return 0; }
std::optional<std::vector<std::string>> HDFUtility::volumeRootsList() { return std::nullopt; }

// ---- metadata

std::vector<std::string> HDFUtility::allMetadataKeys() {
  // Media format, file URL and encoded timecode are not in this list, so they are absent, not
  // "Unknown", until some source sets them.
  return {kHDFMediaMetadataSize,         kHDFMediaMetadataCreationDate, kHDFMediaMetadataModificationDate,
          kHDFMediaMetadataDimensions,   kHDFMediaMetadataFrameRate,    kHDFMediaMetadataTextualStartTimecode,
          kHDFMediaMetadataDuration,     kHDFMediaMetadataDropFrame,    kHDFMediaMetadataAdditionalMetadata,
          kHDFMediaMetadataManufacturer, kHDFMediaMetadataVideoBitRate};
}

platform::Dictionary HDFUtility::emptyMetadataDictionary() {
  platform::Dictionary dictionary;
  for (auto& key : allMetadataKeys()) dictionary.set(std::move(key), kHDFMetadataValueUnknown);
  return dictionary;
}

platform::Dictionary HDFUtility::fileSystemMetadataForFileAtURL(const platform::URL& url) {
  platform::Dictionary attributes;
  // Plain stat gives no creation time on Linux; statx does, and stx_mask tells which times were
  // really filled in.
  struct statx info {};
  if (!url.isValid() || statx(AT_FDCWD, url.path().c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) {
    return attributes;
  }
  const auto description = [](const struct statx_timestamp& time) {
    return platform::DateDescription(platform::DateFromUnixTime(double(time.tv_sec) + double(time.tv_nsec) / 1e9));
  };
  attributes.set(kHDFMediaMetadataFileURL, url);
  attributes.set(kHDFMediaMetadataSize, uint64_t(info.stx_size));
  // A file system that keeps no creation date leaves that key unknown.
  if (info.stx_mask & STATX_BTIME) attributes.set(kHDFMediaMetadataCreationDate, description(info.stx_btime));
  if (info.stx_mask & STATX_MTIME) attributes.set(kHDFMediaMetadataModificationDate, description(info.stx_mtime));
  return attributes;
}

// The layers go on in order: "Unknown" for the listed keys, then the format, then what the file
// system reports. An object of the plain base class has only the general name "Format", so its
// media format stays "Unknown". The requested keys are ignored.
platform::Dictionary HDFUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                const std::vector<std::string>*) {
  platform::Dictionary dictionary = emptyMetadataDictionary();
  dictionary.set(kHDFMediaMetadataMediaFormat,
                 typeid(*this) == typeid(HDFUtility) ? std::string(kHDFMetadataValueUnknown) : name());
  dictionary.addEntriesFromDictionary(fileSystemMetadataForFileAtURL(url));
  return dictionary;
}

void HDFUtility::loadMetadataValuesAsynchronuslyForFileAtURL(const platform::URL& url,
                                                             HDFMetadataCompletion completionHandler) {
  loadMetadataValuesAsynchronuslyForFileAtURL(url, allMetadataKeys(), std::move(completionHandler));
}

void HDFUtility::loadMetadataValuesAsynchronuslyForFileAtURL(const platform::URL& url,
                                                             std::vector<std::string> keysToLoad,
                                                             HDFMetadataCompletion completionHandler) {
  // The call returns before the work is done, so the lambda owns the URL and keys, and self keeps
  // the utility alive. shared_from_this needs an object already held by a shared_ptr and throws
  // std::bad_weak_ptr otherwise. The completion runs on the queue, so it must not count on the
  // caller's thread.
  platform::DispatchQueue::global()->async(
      [self = shared_from_this(), url, keys = std::move(keysToLoad), completion = std::move(completionHandler)] {
        const platform::Dictionary metadata = self->metadataDictionaryForFileAtURL(url, &keys);
        if (completion) completion(metadata);
      });
}

platform::Dictionary HDFUtility::mergeMetadataDictionariesInListOrderedByPriority(
    const std::vector<platform::Dictionary>& dictionaries) {
  platform::Dictionary merged = emptyMetadataDictionary();
  // Going from last to first lets earlier dictionaries overwrite later ones. For one key,
  // "Unknown" followed by 25 gives 25, while 24 followed by 25 gives 24.
  for (auto it = dictionaries.rbegin(); it != dictionaries.rend(); ++it) {
    for (const auto& [key, value] : *it) {
      // Only the text "Unknown" is skipped: numbers and sizes always count as known.
      if (value.isString() && value.stringValue() == kHDFMetadataValueUnknown) continue;
      merged.set(key, value);
    }
  }
  return merged;
}

// ---- identity

std::string HDFUtility::name() const {
  std::lock_guard lock(identityMutex_);
  return name_;
}
std::string HDFUtility::displayMask() const {
  std::lock_guard lock(identityMutex_);
  return displayMask_;
}
void HDFUtility::setDisplayMask(std::string mask) {
  std::lock_guard lock(identityMutex_);
  displayMask_ = std::move(mask);
}
HDFPlaybackEngine HDFUtility::nativePlaybackEngine() const {
  std::lock_guard lock(identityMutex_);
  return nativePlaybackEngine_;
}
HDFManufacturer HDFUtility::manufacturer() const {
  std::lock_guard lock(identityMutex_);
  return manufacturer_;
}
HDFMediaFileFormat HDFUtility::mediaFileFormat() const {
  std::lock_guard lock(identityMutex_);
  return mediaFileFormat_;
}

// ---- engine utilities and HDFormat

platform::ImageRef HDFPlaybackEngineUtility::posterFrameForURL(const platform::URL&) {
  // The default is made from a bitmap of 0 by 0 pixels, not returned as a bare null.
  return platform::Image::withBitmap(platform::Bitmap::rgba8(0, 0));
}

// Answers false without opening the file, so false from this default does not show that the file
// is silent.
void HDFPlaybackEngineUtility::determineIfFileAtURLHasAudio(const platform::URL&,
                                                            std::function<void(bool)> completionHandler) {
  if (completionHandler) completionHandler(false);
}

std::vector<std::string> HDFormat::knownFileExtensionsMisconstruedAsVideoFiles() {
  // The entries are lower case and without a dot, so an extension has to be brought to that form
  // to match.
  return {"aif",  "aiff", "bdm", "bin", "bmp", "bnp", "cpi", "cif", "cr2", "ctg", "dmg",  "gif", "int", "jpg",
          "jpeg", "mpl",  "pdf", "png", "psd", "rtf", "sif", "smi", "thm", "tif", "tiff", "txt", "xml", "zip"};
}
