/*
 * Makes the CinemaDNG stream descriptions and takes the video one through archiving, copying and
 * comparison. In each of these the base class part runs first and the queue dimensions, the one
 * field the video class stores itself, follow. Making an essence also registers its classes with
 * the unarchiver.
 */
#include "camera_raw/cinemadng/ADBMediaEssence.h"

#include <mutex>
#include <optional>

#include "platform/foundation/boxed_value.h"

// ---- ADBMediaEssence

ADBMediaEssence::ADBMediaEssence() { registerArchivableClasses(); }

void ADBMediaEssence::registerArchivableClasses() {
  static std::once_flag once;
  // Each constructor comes through here, so call_once keeps repeated or simultaneous calls from
  // registering again. The ancestor lists must agree with archiveClassNames().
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

namespace {

// The keys are matched by position, and writing and reading share this table so they cannot drift
// apart.
constexpr AVMAutoScaledVideoEssenceKeys kADBKeys = {kADBPixelFormatArchiveKey, kADBProxyFactorArchiveKey,
                                                    kADBNativeDimensionsArchiveKey, kADBDimensionsArchiveKey,
                                                    kADBFrameRateArchiveKey};

}  // namespace

void ADBVideoMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  ADBMediaEssence::encodeWithCoder(coder);
  encodeAutoScaledFields(coder, kADBKeys);
  coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(queueDimensions())),
                     kADBQueueDimensionsArchiveKey);
}

bool ADBVideoMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!ADBMediaEssence::initWithCoder(coder)) return false;
  decodeAutoScaledFields(coder, kADBKeys);
  // An archive without this key leaves the size as it was, invalid in a new object, and still
  // loads.
  if (const auto queue = AVMSizeFromArchive(coder, kADBQueueDimensionsArchiveKey)) setQueueDimensions(*queue);
  return !coder.failed();
}

void ADBVideoMediaEssence::copyAttributesInto(AVMMediaEssence& target) const {
  AVMAutoScaledVideoEssence<ADBMediaEssence>::copyAttributesInto(target);
  // The cast is unchecked: target must be an ADBVideoMediaEssence, as newInstance() makes.
  static_cast<ADBVideoMediaEssence&>(target).setQueueDimensions(queueDimensions());
}

bool ADBVideoMediaEssence::attributesEqual(const AVMMediaEssence& other) const {
  return AVMAutoScaledVideoEssence<ADBMediaEssence>::attributesEqual(other) &&
         queueDimensions() == static_cast<const ADBVideoMediaEssence&>(other).queueDimensions();
}
