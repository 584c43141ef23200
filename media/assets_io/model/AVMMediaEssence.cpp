/*
 * Describes one media stream by a handful of attributes and moves that description in and out of
 * keyed archives, with readers and writers for the byte records involved. Copying and comparing
 * run through protected virtual hooks: the public methods fix the order of steps, and a subclass
 * adds its own attributes after calling the base hook. Attributes are reached through getters and
 * setters that each take the one mutex; it is not recursive, so no method here calls another while
 * holding it. The classes must be registered before an archive is read, which happens at load and
 * can be repeated.
 */
#include "media/assets_io/model/AVMMediaEssence.h"

#include <cstring>

#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/asset.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"

namespace {

// Writes the low bytes of the value, lowest first, so a record looks the same on a host of either
// byte order. For example 1001 (0x3E9) in four bytes becomes E9 03 00 00.
void PutLE(platform::Data& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The inverse of PutLE. It does no length check, so the caller guarantees that many readable
// bytes, at most 8.
uint64_t GetLE(const uint8_t* in, size_t bytes) {
  uint64_t value = 0;
  // The byte is widened before the shift, because a promoted int could not be shifted by 32 or
  // more.
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t(in[i]) << (8 * i);
  return value;
}

// Value at offset 0, timescale at 8, flags at 12 and epoch at 16, 24 bytes in all. GetTime reads
// the same offsets, so the two change together. Signed fields go through unsigned types and keep
// their bit pattern: a value of -3 is stored as FD followed by seven FF bytes.
void PutTime(platform::Data& out, const platform::MediaTime& time) {
  PutLE(out, uint64_t(time.value), 8);
  PutLE(out, uint32_t(time.timescale), 4);
  PutLE(out, time.flags, 4);
  PutLE(out, uint64_t(time.epoch), 8);
}

// Reads 24 bytes unconditionally; both callers compare the entry's size first.
platform::MediaTime GetTime(const uint8_t* in) {
  platform::MediaTime time;
  time.value = int64_t(GetLE(in, 8));
  // Narrowed to 32 unsigned bits and then made signed, so a negative timescale gets its sign back.
  time.timescale = int32_t(uint32_t(GetLE(in + 8, 4)));
  time.flags = uint32_t(GetLE(in + 12, 4));
  time.epoch = int64_t(GetLE(in + 16, 8));
  return time;
}

// Constant-initialized, so it is ready before any dynamic initializer runs, including the one
// below that registers at load.
std::once_flag gRegistered;

// Each class is listed under its archive name with its ancestors, nearest first. A new essence
// class of this layer needs an entry here, or the unarchiver does not learn of it from this
// function.
void RegisterEssenceClasses() {
  platform::RegisterArchivableClass<AVMMediaEssence>("AVMMediaEssence", {"NSObject"});
  platform::RegisterArchivableClass<AVMFoundationMediaEssence>("AVMFoundationMediaEssence",
                                                               {"AVMMediaEssence", "NSObject"});
  platform::RegisterArchivableClass<AVMFoundationVideoMediaEssence>(
      "AVMFoundationVideoMediaEssence", {"AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"});
  platform::RegisterArchivableClass<AVMFoundationAudioMediaEssence>(
      "AVMFoundationAudioMediaEssence", {"AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"});
}

// Registers the classes whenever this file is linked in.
const bool gRegisteredAtLoad = (AVMMediaEssence::registerArchivableClasses(), true);

}  // namespace

platform::Data AVMMediaTimeArchiveBytes(const platform::MediaTime& time) {
  platform::Data bytes;
  PutTime(bytes, time);
  return bytes;
}

// The start fills bytes 0 to 23 and the duration bytes 24 to 47, the split the range reader relies
// on.
platform::Data AVMMediaTimeRangeArchiveBytes(const platform::MediaTimeRange& range) {
  platform::Data bytes;
  PutTime(bytes, range.start);
  PutTime(bytes, range.duration);
  return bytes;
}

bool AVMMediaTimeFromArchiveBytes(const platform::Data& bytes, platform::MediaTime* time) {
  // The exact size makes GetTime's fixed offsets valid. On failure the output is left untouched,
  // so the caller keeps whatever it held.
  if (bytes.size() != 24 || !time) return false;
  *time = GetTime(bytes.data());
  return true;
}

bool AVMMediaTimeRangeFromArchiveBytes(const platform::Data& bytes, platform::MediaTimeRange* range) {
  if (bytes.size() != 48 || !range) return false;
  range->start = GetTime(bytes.data());
  range->duration = GetTime(bytes.data() + 24);
  return true;
}

std::optional<platform::Size> AVMSizeFromArchive(platform::KeyedUnarchiver& coder, const std::string& key) {
  if (!coder.containsValueForKey(key)) return std::nullopt;
  const auto box = coder.decodeObjectForKey(key).objectAs<platform::BoxedValue>();
  // The type is checked before the size is taken out, so a box holding something else counts as no
  // size at all.
  if (!box || box->type() != platform::BoxedValue::Type::Size) return std::nullopt;
  return box->sizeValue();
}

std::optional<AVMFramesPerSeconds> AVMFramesPerSecondsFromArchive(platform::KeyedUnarchiver& coder,
                                                                  const std::string& key) {
  const platform::Value rate = coder.decodeObjectForKey(key);
  const platform::Array* numbers = rate.ifArray();
  // The size test comes before the indexing and guards it. Elements after the third are ignored.
  if (!numbers || numbers->size() < 3 || !(*numbers)[0].isNumber() || !(*numbers)[1].isNumber() ||
      !(*numbers)[2].isNumber()) {
    return std::nullopt;
  }
  return AVMFramesPerSecondsMakeWithRealAndNominal(
      (*numbers)[0].unsignedIntegerValue(), (*numbers)[1].unsignedIntegerValue(), (*numbers)[2].unsignedIntegerValue());
}

// ---- AVMMediaEssence

AVMMediaEssence::AVMMediaEssence() { (void)gRegisteredAtLoad; }

// May be called repeatedly and from several threads: one call does the work, and concurrent
// callers wait until it has finished.
void AVMMediaEssence::registerArchivableClasses() { std::call_once(gRegistered, RegisterEssenceClasses); }

std::shared_ptr<AVMMediaEssence> AVMMediaEssence::mediaEssence() { return std::make_shared<AVMMediaEssence>(); }

std::shared_ptr<AVMMediaEssence> AVMMediaEssence::mediaEssenceFromMediaBuffer(const std::shared_ptr<AVMMediaBuffer>&) {
  return mediaEssence();
}

std::shared_ptr<AVMMediaEssence> AVMMediaEssence::newInstance() const { return std::make_shared<AVMMediaEssence>(); }

// newInstance chooses the class and copyAttributesInto fills it. A subclass has to override both
// together, because its copyAttributesInto casts the target to its own class.
std::shared_ptr<AVMMediaEssence> AVMMediaEssence::copy() const {
  auto target = newInstance();
  if (target) copyAttributesInto(*target);
  return target;
}

// Each getter has released this object's lock before the setter takes the target's, so the two are
// never held together. The copy is therefore made attribute by attribute and is not one snapshot
// if another thread writes meanwhile.
void AVMMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  target.setTimeRange(timeRange());
  target.setTimeBase(timeBase());
  target.setMediaSource(mediaSource());
  target.setFormatId(formatId());
  target.setBitRate(bitRate());
}

bool AVMMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  return timeRange() == other.timeRange() && timeBase() == other.timeBase() && mediaSource() == other.mediaSource() &&
         formatId() == other.formatId() && bitRate() == other.bitRate();
}

bool AVMMediaEssence::isEqual(const platform::Archivable& other) const {
  if (this == &other) return true;
  const auto* essence = dynamic_cast<const AVMMediaEssence*>(&other);
  // The dynamic classes must match exactly; a successful cast is not enough. This keeps the
  // comparison symmetric between base and subclass, and the casts in attributesEqual overrides
  // depend on it.
  if (!essence || typeid(*essence) != typeid(*this)) return false;
  return attributesEqual(*essence);
}

// Unset attributes are written too. An unset format ID travels as kAVMUnsetEssenceValue and comes
// back unset, unlike a missing entry, which reads as 0.
void AVMMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeBytes(AVMMediaTimeRangeArchiveBytes(timeRange()), kAVMMediaEssenceTimeRangeArchiveKey);
  coder.encodeBytes(AVMMediaTimeArchiveBytes(timeBase()), kAVMMediaEssenceTimeBaseArchiveKey);
  coder.encodeInteger(mediaSource(), kAVMMediaEssenceMediaSourceArchiveKey);
  coder.encodeInteger(formatId(), kAVMMediaEssenceFormatIdArchiveKey);
  coder.encodeInteger(bitRate(), kAVMMediaEssenceBitRateArchiveKey);
}

bool AVMMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  // Records are taken only from entries of exactly their length; an entry
  // of another length leaves the unset value.
  platform::MediaTimeRange range;
  if (AVMMediaTimeRangeFromArchiveBytes(coder.decodeBytesForKey(kAVMMediaEssenceTimeRangeArchiveKey), &range)) {
    setTimeRange(range);
  }
  platform::MediaTime base;
  if (AVMMediaTimeFromArchiveBytes(coder.decodeBytesForKey(kAVMMediaEssenceTimeBaseArchiveKey), &base)) {
    setTimeBase(base);
  }
  // Absent integer entries read as 0, the unset format ID included: archives
  // written without the entry have always read back that way.
  setMediaSource(coder.decodeInt64ForKey(kAVMMediaEssenceMediaSourceArchiveKey));
  setFormatId(coder.decodeInt64ForKey(kAVMMediaEssenceFormatIdArchiveKey));
  setBitRate(coder.decodeInt64ForKey(kAVMMediaEssenceBitRateArchiveKey));
  // Failure is looked at once, after all reads, so attributes may already have been changed when
  // this returns false.
  return !coder.failed();
}

// Populating comes last, so the other essence's values win over a subclass's defaults.
void AVMMediaEssence::updateUninitializedAttributesToMatchEssence(const std::shared_ptr<const AVMMediaEssence>& other) {
  if (!other) {
    populateUninitializedAttributes();
    return;
  }
  // A fresh base essence supplies the unset values, which keeps these tests in step with the
  // member initializers. A bit rate of 0 therefore takes the other's 100, while 7 stays.
  const auto fresh = AVMMediaEssence::mediaEssence();
  const platform::MediaTime unsetBase = fresh->timeBase();
  if (platform::MediaTimeCompare(timeBase(), unsetBase) == 0) setTimeBase(other->timeBase());
  // Read once, so both halves tested below come from the same locked read.
  const platform::MediaTimeRange range = timeRange();
  // Only a range with both halves unset is replaced.
  if (platform::MediaTimeCompare(range.start, unsetBase) == 0 &&
      platform::MediaTimeCompare(range.duration, unsetBase) == 0) {
    setTimeRange(other->timeRange());
  }
  if (mediaSource() == fresh->mediaSource()) setMediaSource(other->mediaSource());
  // A format ID of 0, as read from an archive without the entry, differs from the unset value and
  // so is kept.
  if (formatId() == fresh->formatId()) setFormatId(other->formatId());
  if (bitRate() == fresh->bitRate()) setBitRate(other->bitRate());
  populateUninitializedAttributes();
}

// These accessors hand out and take copies under the lock, so a caller never sees a half-written
// range. A change that depends on the old value spans two lock periods.
platform::MediaTimeRange AVMMediaEssence::timeRange() const {
  std::lock_guard lock(mutex_);
  return timeRange_;
}
void AVMMediaEssence::setTimeRange(platform::MediaTimeRange range) {
  std::lock_guard lock(mutex_);
  timeRange_ = range;
}
platform::MediaTime AVMMediaEssence::timeBase() const {
  std::lock_guard lock(mutex_);
  return timeBase_;
}
void AVMMediaEssence::setTimeBase(platform::MediaTime timeBase) {
  std::lock_guard lock(mutex_);
  timeBase_ = timeBase;
}
int64_t AVMMediaEssence::mediaSource() const {
  std::lock_guard lock(mutex_);
  return mediaSource_;
}
void AVMMediaEssence::setMediaSource(int64_t source) {
  std::lock_guard lock(mutex_);
  mediaSource_ = source;
}
int64_t AVMMediaEssence::formatId() const {
  std::lock_guard lock(mutex_);
  return formatId_;
}
void AVMMediaEssence::setFormatId(int64_t formatId) {
  std::lock_guard lock(mutex_);
  formatId_ = formatId;
}
int64_t AVMMediaEssence::bitRate() const {
  std::lock_guard lock(mutex_);
  return bitRate_;
}
void AVMMediaEssence::setBitRate(int64_t bitRate) {
  std::lock_guard lock(mutex_);
  bitRate_ = bitRate;
}

// ---- AVMFoundationMediaEssence

AVMFoundationMediaEssence::AVMFoundationMediaEssence() : fileType_(platform::kAVFileTypeQuickTimeMovie) {}

std::shared_ptr<AVMFoundationMediaEssence> AVMFoundationMediaEssence::mediaEssence() {
  return std::make_shared<AVMFoundationMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> AVMFoundationMediaEssence::newInstance() const {
  return std::make_shared<AVMFoundationMediaEssence>();
}

void AVMFoundationMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  AVMMediaEssence::copyAttributesInto(target);
  // The cast holds because copy() takes the target from newInstance, which is overridden here to
  // make this class.
  static_cast<AVMFoundationMediaEssence&>(target).setFileType(fileType());
}

// isEqual has already matched the dynamic classes, which makes the cast valid.
bool AVMFoundationMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  return AVMMediaEssence::attributesEqual(other) &&
         fileType() == static_cast<const AVMFoundationMediaEssence&>(other).fileType();
}

void AVMFoundationMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  const std::string type = fileType();
  coder.encodeObject(type.empty() ? platform::Value() : platform::Value(type),
                     kAVMFoundationMediaEssenceFileTypeArchiveKey);
  AVMMediaEssence::encodeWithCoder(coder);
}

bool AVMFoundationMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!AVMMediaEssence::initWithCoder(coder)) return false;
  const platform::Value type = coder.decodeObjectForKey(kAVMFoundationMediaEssenceFileTypeArchiveKey);
  // An entry that is not a string, such as the empty value written for an empty type, leaves the
  // type that construction set.
  if (type.isString()) setFileType(type.stringValue());
  return !coder.failed();
}

std::string AVMFoundationMediaEssence::fileType() const {
  std::lock_guard lock(mutex_);
  return fileType_;
}

void AVMFoundationMediaEssence::setFileType(std::string fileType) {
  std::lock_guard lock(mutex_);
  fileType_ = std::move(fileType);
}

std::vector<std::shared_ptr<AVMMediaEssence>> AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(
    const platform::URL& url, const std::vector<std::string>& desiredMediaTypes) {
  std::vector<std::shared_ptr<AVMMediaEssence>> essences;
  auto asset = platform::Asset::assetWithURL(url);
  if (!asset) return essences;
  for (const auto& track : asset->tracks()) {
    if (!track) continue;
    // A flag and not a count: a media type listed twice still yields one essence per track.
    bool wanted = false;
    for (const auto& type : desiredMediaTypes) wanted = wanted || track->mediaType() == type;
    if (!wanted) continue;
    std::shared_ptr<AVMMediaEssence> essence;
    if (track->mediaType() == platform::kAVMediaTypeVideo) {
      essence = AVMFoundationVideoMediaEssence::videoEssenceFromVideoTrack(track);
    } else if (track->mediaType() == platform::kAVMediaTypeAudio) {
      essence = AVMFoundationAudioMediaEssence::audioEssenceFromAudioTrack(track);
    }
    // A wanted track that is neither video nor audio has no essence by now and is passed over.
    if (essence) essences.push_back(std::move(essence));
  }
  return essences;
}
