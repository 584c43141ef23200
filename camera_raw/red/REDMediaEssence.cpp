#include "camera_raw/red/REDMediaEssence.h"

#include <mutex>
#include <optional>

#include "platform/foundation/boxed_value.h"

namespace {

std::optional<platform::Size> SizeEntry(platform::KeyedUnarchiver& coder, const std::string& key) {
  if (!coder.containsValueForKey(key)) return std::nullopt;
  const auto box = coder.decodeObjectForKey(key).objectAs<platform::BoxedValue>();
  if (!box || box->type() != platform::BoxedValue::Type::Size) return std::nullopt;
  return box->sizeValue();
}

}  // namespace

// ---- REDMediaEssence

REDMediaEssence::REDMediaEssence() { registerArchivableClasses(); }

void REDMediaEssence::registerArchivableClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    AVMMediaEssence::registerArchivableClasses();
    platform::RegisterArchivableClass<REDMediaEssence>("REDMediaEssence", {"AVMMediaEssence", "NSObject"});
    platform::RegisterArchivableClass<REDVideoMediaEssence>("REDVideoMediaEssence",
                                                            {"REDMediaEssence", "AVMMediaEssence", "NSObject"});
  });
}

std::shared_ptr<REDMediaEssence> REDMediaEssence::mediaEssence() { return std::make_shared<REDMediaEssence>(); }

std::shared_ptr<AVMMediaEssence> REDMediaEssence::newInstance() const { return std::make_shared<REDMediaEssence>(); }

// ---- REDVideoMediaEssence

std::shared_ptr<REDVideoMediaEssence> REDVideoMediaEssence::mediaEssence() {
  return std::make_shared<REDVideoMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> REDVideoMediaEssence::newInstance() const {
  return std::make_shared<REDVideoMediaEssence>();
}

void REDVideoMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  REDMediaEssence::encodeWithCoder(coder);
  coder.encodeInteger(pixelFormat(), kREDPixelFormatArchiveKey);
  coder.encodeInteger(scaleFactor(), kREDProxyFactorArchiveKey);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(nativeDimensions())),
                     kREDNativeDimensionsArchiveKey);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(dimensions())), kREDDimensionsArchiveKey);
  const AVMFramesPerSeconds fps = frameRate();
  coder.encodeObject(platform::Array{fps.frames, fps.realSeconds, fps.nominalSeconds}, kREDFrameRateArchiveKey);
}

bool REDVideoMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!REDMediaEssence::initWithCoder(coder)) return false;
  // Absent numbers read as 0, as archives without them always have.
  setPixelFormat(coder.decodeInt64ForKey(kREDPixelFormatArchiveKey));
  setScaleFactor(coder.decodeInt64ForKey(kREDProxyFactorArchiveKey));
  if (const auto native = SizeEntry(coder, kREDNativeDimensionsArchiveKey)) setNativeDimensions(*native);
  if (const auto decoded = SizeEntry(coder, kREDDimensionsArchiveKey)) setDimensions(*decoded);
  const platform::Value rate = coder.decodeObjectForKey(kREDFrameRateArchiveKey);
  if (const platform::Array* numbers = rate.ifArray(); numbers && numbers->size() > 2 && (*numbers)[0].isNumber() &&
                                                       (*numbers)[1].isNumber() && (*numbers)[2].isNumber()) {
    setFrameRate(AVMFramesPerSecondsMakeWithRealAndNominal((*numbers)[0].unsignedIntegerValue(),
                                                           (*numbers)[1].unsignedIntegerValue(),
                                                           (*numbers)[2].unsignedIntegerValue()));
  }
  return !coder.failed();
}

void REDVideoMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  REDMediaEssence::copyAttributesInto(target);
  auto& video = static_cast<REDVideoMediaEssence&>(target);
  video.setScaleFactor(scaleFactor());
  video.setPixelFormat(pixelFormat());
  video.setNativeDimensions(nativeDimensions());
  video.setDimensions(dimensions());
  video.setFrameRate(frameRate());
}

bool REDVideoMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  const auto& video = static_cast<const REDVideoMediaEssence&>(other);
  return REDMediaEssence::attributesEqual(other) && scaleFactor() == video.scaleFactor() &&
         pixelFormat() == video.pixelFormat() && nativeDimensions() == video.nativeDimensions() &&
         dimensions() == video.dimensions() && frameRate() == video.frameRate();
}

platform::Size REDVideoMediaEssence::dimensions() const {
  std::lock_guard lock(mutex_);
  return dimensions_;
}
void REDVideoMediaEssence::setDimensions(platform::Size dimensions) {
  std::lock_guard lock(mutex_);
  dimensions_ = dimensions;
}
int64_t REDVideoMediaEssence::pixelFormat() const {
  std::lock_guard lock(mutex_);
  return pixelFormat_;
}
void REDVideoMediaEssence::setPixelFormat(int64_t pixelFormat) {
  std::lock_guard lock(mutex_);
  pixelFormat_ = pixelFormat;
}
AVMFramesPerSeconds REDVideoMediaEssence::frameRate() const {
  std::lock_guard lock(mutex_);
  return frameRate_;
}
void REDVideoMediaEssence::setFrameRate(AVMFramesPerSeconds frameRate) {
  std::lock_guard lock(mutex_);
  frameRate_ = frameRate;
}
int64_t REDVideoMediaEssence::scaleFactor() const {
  std::lock_guard lock(mutex_);
  return scaleFactor_;
}
void REDVideoMediaEssence::setScaleFactor(int64_t scaleFactor) {
  std::lock_guard lock(mutex_);
  scaleFactor_ = scaleFactor;
}
platform::Size REDVideoMediaEssence::nativeDimensions() const {
  std::lock_guard lock(mutex_);
  return nativeDimensions_;
}
void REDVideoMediaEssence::setNativeDimensions(platform::Size dimensions) {
  std::lock_guard lock(mutex_);
  nativeDimensions_ = dimensions;
}
