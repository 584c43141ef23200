#include "camera_raw/cinemadng/ADBMediaEssence.h"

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

// ---- ADBMediaEssence

ADBMediaEssence::ADBMediaEssence() { registerArchivableClasses(); }

void ADBMediaEssence::registerArchivableClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    AVMMediaEssence::registerArchivableClasses();
    platform::RegisterArchivableClass<ADBMediaEssence>("ADBMediaEssence", {"AVMMediaEssence", "NSObject"});
    platform::RegisterArchivableClass<ADBVideoMediaEssence>("ADBVideoMediaEssence",
                                                            {"ADBMediaEssence", "AVMMediaEssence", "NSObject"});
  });
}

std::shared_ptr<ADBMediaEssence> ADBMediaEssence::mediaEssence() { return std::make_shared<ADBMediaEssence>(); }

std::shared_ptr<AVMMediaEssence> ADBMediaEssence::newInstance() const { return std::make_shared<ADBMediaEssence>(); }

// ---- ADBVideoMediaEssence

std::shared_ptr<ADBVideoMediaEssence> ADBVideoMediaEssence::mediaEssence() {
  return std::make_shared<ADBVideoMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> ADBVideoMediaEssence::newInstance() const {
  return std::make_shared<ADBVideoMediaEssence>();
}

void ADBVideoMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  ADBMediaEssence::encodeWithCoder(coder);
  coder.encodeInteger(pixelFormat(), kADBPixelFormatArchiveKey);
  coder.encodeInteger(scaleFactor(), kADBProxyFactorArchiveKey);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(nativeDimensions())),
                     kADBNativeDimensionsArchiveKey);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(dimensions())), kADBDimensionsArchiveKey);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(queueDimensions())),
                     kADBQueueDimensionsArchiveKey);
  const AVMFramesPerSeconds fps = frameRate();
  coder.encodeObject(platform::Array{fps.frames, fps.realSeconds, fps.nominalSeconds}, kADBFrameRateArchiveKey);
}

bool ADBVideoMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!ADBMediaEssence::initWithCoder(coder)) return false;
  // Absent numbers read as 0, as archives without them always have.
  setPixelFormat(coder.decodeInt64ForKey(kADBPixelFormatArchiveKey));
  setScaleFactor(coder.decodeInt64ForKey(kADBProxyFactorArchiveKey));
  if (const auto native = SizeEntry(coder, kADBNativeDimensionsArchiveKey)) setNativeDimensions(*native);
  if (const auto decoded = SizeEntry(coder, kADBDimensionsArchiveKey)) setDimensions(*decoded);
  if (const auto queue = SizeEntry(coder, kADBQueueDimensionsArchiveKey)) setQueueDimensions(*queue);
  const platform::Value rate = coder.decodeObjectForKey(kADBFrameRateArchiveKey);
  if (const platform::Array* numbers = rate.ifArray(); numbers && numbers->size() > 2 && (*numbers)[0].isNumber() &&
                                                       (*numbers)[1].isNumber() && (*numbers)[2].isNumber()) {
    setFrameRate(AVMFramesPerSecondsMakeWithRealAndNominal((*numbers)[0].unsignedIntegerValue(),
                                                           (*numbers)[1].unsignedIntegerValue(),
                                                           (*numbers)[2].unsignedIntegerValue()));
  }
  return !coder.failed();
}

void ADBVideoMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  ADBMediaEssence::copyAttributesInto(target);
  auto& video = static_cast<ADBVideoMediaEssence&>(target);
  video.setScaleFactor(scaleFactor());
  video.setPixelFormat(pixelFormat());
  video.setNativeDimensions(nativeDimensions());
  video.setDimensions(dimensions());
  video.setQueueDimensions(queueDimensions());
  video.setFrameRate(frameRate());
}

bool ADBVideoMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  const auto& video = static_cast<const ADBVideoMediaEssence&>(other);
  return ADBMediaEssence::attributesEqual(other) && scaleFactor() == video.scaleFactor() &&
         pixelFormat() == video.pixelFormat() && nativeDimensions() == video.nativeDimensions() &&
         dimensions() == video.dimensions() && queueDimensions() == video.queueDimensions() &&
         frameRate() == video.frameRate();
}

platform::Size ADBVideoMediaEssence::dimensions() const {
  std::lock_guard lock(mutex_);
  return dimensions_;
}
void ADBVideoMediaEssence::setDimensions(platform::Size dimensions) {
  std::lock_guard lock(mutex_);
  dimensions_ = dimensions;
}
int64_t ADBVideoMediaEssence::pixelFormat() const {
  std::lock_guard lock(mutex_);
  return pixelFormat_;
}
void ADBVideoMediaEssence::setPixelFormat(int64_t pixelFormat) {
  std::lock_guard lock(mutex_);
  pixelFormat_ = pixelFormat;
}
AVMFramesPerSeconds ADBVideoMediaEssence::frameRate() const {
  std::lock_guard lock(mutex_);
  return frameRate_;
}
void ADBVideoMediaEssence::setFrameRate(AVMFramesPerSeconds frameRate) {
  std::lock_guard lock(mutex_);
  frameRate_ = frameRate;
}
int64_t ADBVideoMediaEssence::scaleFactor() const {
  std::lock_guard lock(mutex_);
  return scaleFactor_;
}
void ADBVideoMediaEssence::setScaleFactor(int64_t scaleFactor) {
  std::lock_guard lock(mutex_);
  scaleFactor_ = scaleFactor;
}
platform::Size ADBVideoMediaEssence::nativeDimensions() const {
  std::lock_guard lock(mutex_);
  return nativeDimensions_;
}
void ADBVideoMediaEssence::setNativeDimensions(platform::Size dimensions) {
  std::lock_guard lock(mutex_);
  nativeDimensions_ = dimensions;
}
platform::Size ADBVideoMediaEssence::queueDimensions() const {
  std::lock_guard lock(mutex_);
  return queueDimensions_;
}
void ADBVideoMediaEssence::setQueueDimensions(platform::Size dimensions) {
  std::lock_guard lock(mutex_);
  queueDimensions_ = dimensions;
}
