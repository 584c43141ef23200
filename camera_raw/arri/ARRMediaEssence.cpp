#include "camera_raw/arri/ARRMediaEssence.h"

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

// ---- ARRMediaEssence

ARRMediaEssence::ARRMediaEssence() { registerArchivableClasses(); }

void ARRMediaEssence::registerArchivableClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    AVMMediaEssence::registerArchivableClasses();
    platform::RegisterArchivableClass<ARRMediaEssence>("ARRMediaEssence", {"AVMMediaEssence", "NSObject"});
    platform::RegisterArchivableClass<ARRVideoMediaEssence>("ARRVideoMediaEssence",
                                                            {"ARRMediaEssence", "AVMMediaEssence", "NSObject"});
  });
}

std::shared_ptr<ARRMediaEssence> ARRMediaEssence::mediaEssence() { return std::make_shared<ARRMediaEssence>(); }

std::shared_ptr<AVMMediaEssence> ARRMediaEssence::newInstance() const { return std::make_shared<ARRMediaEssence>(); }

// ---- ARRVideoMediaEssence

std::shared_ptr<ARRVideoMediaEssence> ARRVideoMediaEssence::mediaEssence() {
  return std::make_shared<ARRVideoMediaEssence>();
}

std::shared_ptr<AVMMediaEssence> ARRVideoMediaEssence::newInstance() const {
  return std::make_shared<ARRVideoMediaEssence>();
}

void ARRVideoMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  ARRMediaEssence::encodeWithCoder(coder);
  coder.encodeInteger(pixelFormat(), kARRPixelFormatArchiveKey);
  coder.encodeInteger(scaleFactor(), kARRProxyFactorArchiveKey);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(nativeDimensions())),
                     kARRNativeDimensionsArchiveKey);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(dimensions())), kARRDimensionsArchiveKey);
  const AVMFramesPerSeconds fps = frameRate();
  coder.encodeObject(platform::Array{fps.frames, fps.realSeconds, fps.nominalSeconds}, kARRFrameRateArchiveKey);
}

bool ARRVideoMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!ARRMediaEssence::initWithCoder(coder)) return false;
  // Absent numbers read as 0, as archives without them always have.
  setPixelFormat(coder.decodeInt64ForKey(kARRPixelFormatArchiveKey));
  setScaleFactor(coder.decodeInt64ForKey(kARRProxyFactorArchiveKey));
  if (const auto native = SizeEntry(coder, kARRNativeDimensionsArchiveKey)) setNativeDimensions(*native);
  if (const auto decoded = SizeEntry(coder, kARRDimensionsArchiveKey)) setDimensions(*decoded);
  const platform::Value rate = coder.decodeObjectForKey(kARRFrameRateArchiveKey);
  if (const platform::Array* numbers = rate.ifArray(); numbers && numbers->size() > 2 && (*numbers)[0].isNumber() &&
                                                       (*numbers)[1].isNumber() && (*numbers)[2].isNumber()) {
    setFrameRate(AVMFramesPerSecondsMakeWithRealAndNominal((*numbers)[0].unsignedIntegerValue(),
                                                           (*numbers)[1].unsignedIntegerValue(),
                                                           (*numbers)[2].unsignedIntegerValue()));
  }
  return !coder.failed();
}

void ARRVideoMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  ARRMediaEssence::copyAttributesInto(target);
  auto& video = static_cast<ARRVideoMediaEssence&>(target);
  video.setScaleFactor(scaleFactor());
  video.setPixelFormat(pixelFormat());
  video.setNativeDimensions(nativeDimensions());
  video.setDimensions(dimensions());
  video.setFrameRate(frameRate());
}

bool ARRVideoMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  const auto& video = static_cast<const ARRVideoMediaEssence&>(other);
  return ARRMediaEssence::attributesEqual(other) && scaleFactor() == video.scaleFactor() &&
         pixelFormat() == video.pixelFormat() && nativeDimensions() == video.nativeDimensions() &&
         dimensions() == video.dimensions() && frameRate() == video.frameRate();
}

platform::Size ARRVideoMediaEssence::dimensions() const {
  std::lock_guard lock(mutex_);
  return dimensions_;
}
void ARRVideoMediaEssence::setDimensions(platform::Size dimensions) {
  std::lock_guard lock(mutex_);
  dimensions_ = dimensions;
}
int64_t ARRVideoMediaEssence::pixelFormat() const {
  std::lock_guard lock(mutex_);
  return pixelFormat_;
}
void ARRVideoMediaEssence::setPixelFormat(int64_t pixelFormat) {
  std::lock_guard lock(mutex_);
  pixelFormat_ = pixelFormat;
}
AVMFramesPerSeconds ARRVideoMediaEssence::frameRate() const {
  std::lock_guard lock(mutex_);
  return frameRate_;
}
void ARRVideoMediaEssence::setFrameRate(AVMFramesPerSeconds frameRate) {
  std::lock_guard lock(mutex_);
  frameRate_ = frameRate;
}
int64_t ARRVideoMediaEssence::scaleFactor() const {
  std::lock_guard lock(mutex_);
  return scaleFactor_;
}
void ARRVideoMediaEssence::setScaleFactor(int64_t scaleFactor) {
  std::lock_guard lock(mutex_);
  scaleFactor_ = scaleFactor;
}
platform::Size ARRVideoMediaEssence::nativeDimensions() const {
  std::lock_guard lock(mutex_);
  return nativeDimensions_;
}
void ARRVideoMediaEssence::setNativeDimensions(platform::Size dimensions) {
  std::lock_guard lock(mutex_);
  nativeDimensions_ = dimensions;
}
