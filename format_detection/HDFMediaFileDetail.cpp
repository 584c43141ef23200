/*
 * Keeps what is known about one media file (its path, utility lists, metadata, image and external
 * audio) and writes it to a keyed archive or restores it from one. A single mutex guards the
 * fields: the accessors hold it for one field, while copying, encoding and the final step of
 * decoding hold it across all of them, so they see or leave a matching set. The lock covers the
 * pointers to the dictionaries, not their contents, which callers share once a getter has handed
 * them out.
 */
#include "format_detection/HDFMediaFileDetail.h"

#include "format_detection/HDFUtilityRegistry.h"
#include "platform/foundation/log.h"

namespace {

// These strings are part of the archive format: after renaming one, the value stored under the old
// key in an existing archive would no longer be found.
constexpr const char* kFilePathKey = "filePath";
constexpr const char* kHdUtilitiesKey = "hdUtilities";
constexpr const char* kDecoderUtilitiesKey = "decoderUtilities";
constexpr const char* kMetadataKey = "metadata";
constexpr const char* kAdditionalInfoKey = "additionalInfo";
constexpr const char* kImageKey = "image";
constexpr const char* kExternalAudioKey = "extAudioDics";

platform::Array UtilityValues(const HDFUtilityList& utilities) {
  platform::Array values;
  for (const auto& utility : utilities) {
    // Null entries are left out, because UtilityList refuses a whole archive over one entry that
    // is not a utility.
    if (utility) values.emplace_back(std::static_pointer_cast<platform::Archivable>(utility));
  }
  return values;
}

// A list of utilities from the archive: only registered utility classes are
// made, and an entry of another kind refuses the archive.
std::optional<HDFUtilityList> UtilityList(platform::KeyedUnarchiver& coder, const char* key) {
  // A missing key or a null value means an empty list and is no error; nullopt is kept for a value
  // of the wrong kind, which makes initWithCoder refuse the archive.
  if (!coder.containsValueForKey(key)) return HDFUtilityList{};
  const platform::Value value = coder.decodeObjectOfClassesForKey({"NSArray", "NSMutableArray"}, key);
  if (value.isNull()) return HDFUtilityList{};
  const platform::Array* entries = value.ifArray();
  if (!entries) return std::nullopt;
  HDFUtilityList utilities;
  for (const auto& entry : *entries) {
    auto utility = entry.objectAs<HDFUtility>();
    if (!utility) return std::nullopt;
    utilities.push_back(std::move(utility));
  }
  return utilities;
}

// A nullopt result alone cannot tell an absent string from a value of another kind, hence the
// flag. It is set but not cleared here, so one flag can collect the outcome of several calls.
std::optional<std::string> OptionalString(platform::KeyedUnarchiver& coder, const char* key, bool* wrongKind) {
  const platform::Value value = coder.decodeObjectForKey(key);
  if (value.isNull()) return std::nullopt;
  if (!value.isString()) *wrongKind = true;
  return value.isString() ? std::optional<std::string>(value.stringValue()) : std::nullopt;
}

}  // namespace

// The utility classes have to be registered before initWithCoder decodes the utility lists, and
// constructing the object comes before that call.
HDFMediaFileDetail::HDFMediaFileDetail() { HDFRegisterFormatUtilities(); }

std::shared_ptr<HDFMediaFileDetail> HDFMediaFileDetail::mediaFileDetailForFileAtPath(
    const std::string& path, HDFUtilityList decoderUtilities, HDFUtilityList hdUtilities,
    std::shared_ptr<platform::Dictionary> metadata) {
  auto detail = std::make_shared<HDFMediaFileDetail>();
  // The fields are set without the lock because no other thread can hold the new object yet.
  detail->filePath_ = path;
  detail->decoderUtilities_ = std::move(decoderUtilities);
  detail->hdUtilities_ = std::move(hdUtilities);
  // The dictionary is shared with the caller, not copied, so a later change to it shows on both
  // sides.
  detail->metadata_ = std::move(metadata);
  detail->additionalInformation_ = std::make_shared<platform::Dictionary>();
  return detail;
}

std::shared_ptr<HDFMediaFileDetail> HDFMediaFileDetail::copy() const {
  auto detail = std::make_shared<HDFMediaFileDetail>();
  // Locks the source alone; the new detail is still private to this call.
  std::lock_guard lock(mutex_);
  detail->filePath_ = filePath_;
  detail->hdUtilities_ = hdUtilities_;
  detail->decoderUtilities_ = decoderUtilities_;
  // Original and copy go on sharing one metadata dictionary, whereas the additional information
  // below gets a dictionary of its own, empty if the source had none. Adding information to the
  // copy therefore leaves the original as it was.
  detail->metadata_ = metadata_;
  detail->imageFile_ = imageFile_;
  detail->externalAudioDictionaries_ = externalAudioDictionaries_;
  detail->additionalInformation_ =
      std::make_shared<platform::Dictionary>(additionalInformation_ ? *additionalInformation_ : platform::Dictionary{});
  return detail;
}

void HDFMediaFileDetail::encodeWithCoder(platform::KeyedArchiver& coder) const {
  // Held until the last key is written, so a setter on another thread cannot mix old and new
  // fields in one archive.
  std::lock_guard lock(mutex_);
  coder.encodeObject(filePath_ ? platform::Value(*filePath_) : platform::Value(), kFilePathKey);
  coder.encodeObject(UtilityValues(hdUtilities_), kHdUtilitiesKey);
  coder.encodeObject(UtilityValues(decoderUtilities_), kDecoderUtilitiesKey);
  coder.encodeObject(metadata_ ? platform::Value(*metadata_) : platform::Value(), kMetadataKey);
  coder.encodeObject(additionalInformation_ ? platform::Value(*additionalInformation_) : platform::Value(),
                     kAdditionalInfoKey);
  // Image and audio are written only when set, so an archive may lack these keys; the path,
  // metadata and information above are written as null instead.
  if (imageFile_) coder.encodeObject(platform::Value(*imageFile_), kImageKey);
  if (externalAudioDictionaries_) coder.encodeObject(platform::Value(*externalAudioDictionaries_), kExternalAudioKey);
}

bool HDFMediaFileDetail::initWithCoder(platform::KeyedUnarchiver& coder) {
  bool wrongKind = false;
  auto path = OptionalString(coder, kFilePathKey, &wrongKind);
  auto hdUtilities = UtilityList(coder, kHdUtilitiesKey);
  auto decoderUtilities = UtilityList(coder, kDecoderUtilitiesKey);
  const platform::Value metadata = coder.decodeObjectForKey(kMetadataKey);
  auto image = OptionalString(coder, kImageKey, &wrongKind);
  const platform::Value audio = coder.decodeObjectForKey(kExternalAudioKey);
  const platform::Value information = coder.decodeObjectForKey(kAdditionalInfoKey);
  // All values are decoded and checked before a field is touched, so a refused archive leaves the
  // object unchanged. Null passes for each of them; only a value that is present and of another
  // kind refuses.
  if (wrongKind || !hdUtilities || !decoderUtilities || (!metadata.isNull() && !metadata.ifDictionary()) ||
      (!audio.isNull() && !audio.ifArray()) || (!information.isNull() && !information.ifDictionary())) {
    platform::Log("Media file detail archive holds a value of the wrong kind");
    return false;
  }
  std::lock_guard lock(mutex_);
  filePath_ = std::move(path);
  hdUtilities_ = std::move(*hdUtilities);
  decoderUtilities_ = std::move(*decoderUtilities);
  // A null metadata value leaves the field as it was, and the same holds for audio and information
  // below; path and image are overwritten even when absent.
  if (const platform::Dictionary* dictionary = metadata.ifDictionary()) {
    metadata_ = std::make_shared<platform::Dictionary>(*dictionary);
  }
  imageFile_ = std::move(image);
  if (const platform::Array* list = audio.ifArray()) externalAudioDictionaries_ = *list;
  if (const platform::Dictionary* dictionary = information.ifDictionary()) {
    additionalInformation_ = std::make_shared<platform::Dictionary>(*dictionary);
  }
  // Unlike the check above, a coder failure is reported after the fields have been set.
  return !coder.failed();
}

std::optional<std::string> HDFMediaFileDetail::filePath() const {
  std::lock_guard lock(mutex_);
  return filePath_;
}
void HDFMediaFileDetail::setFilePath(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  filePath_ = std::move(path);
}
HDFUtilityList HDFMediaFileDetail::hdUtilities() const {
  std::lock_guard lock(mutex_);
  // Returns a copy of the list, so adding or removing entries takes effect only through the
  // setter; the utilities in it are shared.
  return hdUtilities_;
}
void HDFMediaFileDetail::setHdUtilities(HDFUtilityList utilities) {
  std::lock_guard lock(mutex_);
  hdUtilities_ = std::move(utilities);
}
HDFUtilityList HDFMediaFileDetail::decoderUtilities() const {
  std::lock_guard lock(mutex_);
  return decoderUtilities_;
}
void HDFMediaFileDetail::setDecoderUtilities(HDFUtilityList utilities) {
  std::lock_guard lock(mutex_);
  decoderUtilities_ = std::move(utilities);
}
std::shared_ptr<platform::Dictionary> HDFMediaFileDetail::metadata() const {
  std::lock_guard lock(mutex_);
  // Copies the pointer under the lock. The caller then works on the same dictionary as this
  // object, after the lock has been released.
  return metadata_;
}
void HDFMediaFileDetail::setMetadata(std::shared_ptr<platform::Dictionary> metadata) {
  std::lock_guard lock(mutex_);
  // Replaces the pointer and does not alter the old dictionary, which stays alive for those still
  // holding it.
  metadata_ = std::move(metadata);
}
std::optional<std::string> HDFMediaFileDetail::imageFile() const {
  std::lock_guard lock(mutex_);
  return imageFile_;
}
void HDFMediaFileDetail::setImageFile(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  imageFile_ = std::move(path);
}
std::optional<platform::Array> HDFMediaFileDetail::externalAudioDictionaries() const {
  std::lock_guard lock(mutex_);
  // The array is returned by value, so unlike the metadata it must be set again for a changed list
  // to count.
  return externalAudioDictionaries_;
}
void HDFMediaFileDetail::setExternalAudioDictionaries(std::optional<platform::Array> dictionaries) {
  std::lock_guard lock(mutex_);
  externalAudioDictionaries_ = std::move(dictionaries);
}
std::shared_ptr<platform::Dictionary> HDFMediaFileDetail::additionalInformation() const {
  std::lock_guard lock(mutex_);
  return additionalInformation_;
}
void HDFMediaFileDetail::setAdditionalInformation(std::shared_ptr<platform::Dictionary> information) {
  std::lock_guard lock(mutex_);
  // Null is accepted: copy() turns it into an empty dictionary and encodeWithCoder writes a null
  // value.
  additionalInformation_ = std::move(information);
}
