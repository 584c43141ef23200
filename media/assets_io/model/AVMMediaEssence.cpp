#include "media/assets_io/model/AVMMediaEssence.h"

#include <cstring>

#include "platform/media/media_settings.h"

namespace {

// Records inside archive data are little-endian: value (int64), timescale
// (int32), flags (uint32), epoch (int64).
void appendLittleEndian(platform::Data& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t readLittleEndian(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
  return value;
}

void appendTime(platform::Data& out, const platform::MediaTime& time) {
  appendLittleEndian(out, static_cast<uint64_t>(time.value), 8);
  appendLittleEndian(out, static_cast<uint32_t>(time.timescale), 4);
  appendLittleEndian(out, time.flags, 4);
  appendLittleEndian(out, static_cast<uint64_t>(time.epoch), 8);
}

platform::MediaTime readTime(const uint8_t* in) {
  platform::MediaTime time;
  time.value = static_cast<int64_t>(readLittleEndian(in, 8));
  time.timescale = static_cast<int32_t>(static_cast<uint32_t>(readLittleEndian(in + 8, 4)));
  time.flags = static_cast<uint32_t>(readLittleEndian(in + 12, 4));
  time.epoch = static_cast<int64_t>(readLittleEndian(in + 16, 8));
  return time;
}

bool sameTime(const platform::MediaTime& a, const platform::MediaTime& b) {
  return platform::MediaTimeCompare(a, b) == 0;
}

}  // namespace

void AVMMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  std::lock_guard<std::mutex> lock(mutex_);
  platform::Data range;
  appendTime(range, timeRange_.start);
  appendTime(range, timeRange_.duration);
  platform::Data base;
  appendTime(base, timeBase_);
  coder.encodeBytes(range, "avmMediaEssenceTimeRange");
  coder.encodeBytes(base, "avmMediaEssenceTimeBase");
  coder.encodeInteger(mediaSource_, "avmMediaEssenceMediaSource");
  coder.encodeInteger(formatId_, "avmMediaEssenceFormatId");
  coder.encodeInteger(bitRate_, "avmMediaEssenceBitRate");
}

bool AVMMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  // Records of another length are not applied: nothing is read past what the
  // entry holds, and a short or long entry is not half a record.
  if (coder.containsValueForKey("avmMediaEssenceTimeRange")) {
    const platform::Data range = coder.decodeBytesForKey("avmMediaEssenceTimeRange");
    if (range.size() == 48) setTimeRange({readTime(range.data()), readTime(range.data() + 24)});
  }
  if (coder.containsValueForKey("avmMediaEssenceTimeBase")) {
    const platform::Data base = coder.decodeBytesForKey("avmMediaEssenceTimeBase");
    if (base.size() == 24) setTimeBase(readTime(base.data()));
  }
  setMediaSource(coder.decodeIntegerForKey("avmMediaEssenceMediaSource"));
  setFormatId(coder.decodeIntegerForKey("avmMediaEssenceFormatId"));
  setBitRate(coder.decodeIntegerForKey("avmMediaEssenceBitRate"));
  return !coder.failed();
}

void AVMMediaEssence::registerArchiveClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::RegisterArchivableClass<AVMMediaEssence>("AVMMediaEssence");
    platform::RegisterArchivableClass<AVMFoundationMediaEssence>("AVMFoundationMediaEssence",
                                                                 {"AVMMediaEssence", "NSObject"});
  });
}

void AVMMediaEssence::copyBaseAttributesInto(AVMMediaEssence& copy) const {
  copy.setTimeRange(timeRange());
  copy.setTimeBase(timeBase());
  copy.setMediaSource(mediaSource());
  copy.setFormatId(formatId());
  copy.setBitRate(bitRate());
}

std::shared_ptr<AVMMediaEssence> AVMMediaEssence::copy() const {
  auto copy = std::make_shared<AVMMediaEssence>();
  copyBaseAttributesInto(*copy);
  return copy;
}

void AVMMediaEssence::updateUninitializedAttributesToMatchEssence(const std::shared_ptr<AVMMediaEssence>& essence) {
  if (!essence) return;  // nothing to take from
  const std::shared_ptr<AVMMediaEssence> fresh = mediaEssence();
  if (sameTime(timeBase(), fresh->timeBase())) setTimeBase(essence->timeBase());
  const platform::MediaTimeRange range = timeRange();
  if (sameTime(range.start, fresh->timeBase()) && sameTime(range.duration, fresh->timeBase())) {
    setTimeRange(essence->timeRange());
  }
  if (mediaSource() == 0) setMediaSource(essence->mediaSource());
  if (formatId() == kAVMMediaEssenceFormatIdUnset) setFormatId(essence->formatId());
  if (bitRate() == 0) setBitRate(essence->bitRate());
  populateUninitializedAttributes();
}

std::shared_ptr<AVMMediaEssence> AVMMediaEssence::mediaEssenceFromMediaBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer) {
  (void)buffer;
  return mediaEssence();
}

#define AVM_ESSENCE_PROPERTY(Type, getter, setter, field)  \
  Type AVMMediaEssence::getter() const {                   \
    std::lock_guard<std::mutex> lock(mutex_);              \
    return field;                                          \
  }                                                        \
  void AVMMediaEssence::setter(const Type& value) {        \
    std::lock_guard<std::mutex> lock(mutex_);              \
    field = value;                                         \
  }

AVM_ESSENCE_PROPERTY(platform::MediaTimeRange, timeRange, setTimeRange, timeRange_)
AVM_ESSENCE_PROPERTY(platform::MediaTime, timeBase, setTimeBase, timeBase_)

int64_t AVMMediaEssence::mediaSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mediaSource_;
}
void AVMMediaEssence::setMediaSource(int64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  mediaSource_ = value;
}
int64_t AVMMediaEssence::formatId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return formatId_;
}
void AVMMediaEssence::setFormatId(int64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  formatId_ = value;
}
int64_t AVMMediaEssence::bitRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bitRate_;
}
void AVMMediaEssence::setBitRate(int64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  bitRate_ = value;
}

AVMFoundationMediaEssence::AVMFoundationMediaEssence() : fileType_(platform::kAVFileTypeQuickTimeMovie) {}

void AVMFoundationMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  const std::string type = fileType();
  coder.encodeObject(platform::Value(type), "avmFoundationMediaEssenceFileType");
  AVMMediaEssence::encodeWithCoder(coder);
}

bool AVMFoundationMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!AVMMediaEssence::initWithCoder(coder)) return false;
  const platform::Value type = coder.decodeObjectForKey("avmFoundationMediaEssenceFileType");
  if (type.isString()) setFileType(type.stringValue());
  return !coder.failed();
}

void AVMFoundationMediaEssence::copyFoundationAttributesInto(AVMFoundationMediaEssence& copy) const {
  copyBaseAttributesInto(copy);
  copy.setFileType(fileType());
}

std::shared_ptr<AVMMediaEssence> AVMFoundationMediaEssence::copy() const {
  auto copy = std::make_shared<AVMFoundationMediaEssence>();
  copyFoundationAttributesInto(*copy);
  return copy;
}

std::string AVMFoundationMediaEssence::fileType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileType_;
}

void AVMFoundationMediaEssence::setFileType(std::string fileType) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileType_ = std::move(fileType);
}
