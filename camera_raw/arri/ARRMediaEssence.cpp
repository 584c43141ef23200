/*
 * Makes ARRI essences storable in keyed archives: class names are registered for the unarchiver,
 * and the video essence's fields are written and read under one shared set of keys. Every
 * ARRMediaEssence constructor runs the registration, the video class's through its base, so
 * opening an archive before any essence exists needs registerArchivableClasses() first.
 */
#include "camera_raw/arri/ARRMediaEssence.h"

#include <mutex>
#include <optional>

#include "platform/foundation/boxed_value.h"

// ---- ARRMediaEssence

ARRMediaEssence::ARRMediaEssence() { registerArchivableClasses(); }

void ARRMediaEssence::registerArchivableClasses() {
  // The constructor comes here for each new essence, possibly on several threads; the flag lets
  // the registration run once.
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

namespace {

// The order of the keys decides which field each one names. Encoding and decoding share this set,
// so they cannot drift apart.
constexpr AVMAutoScaledVideoEssenceKeys kARRKeys = {kARRPixelFormatArchiveKey, kARRProxyFactorArchiveKey,
                                                    kARRNativeDimensionsArchiveKey, kARRDimensionsArchiveKey,
                                                    kARRFrameRateArchiveKey};

}  // namespace

void ARRVideoMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  ARRMediaEssence::encodeWithCoder(coder);
  encodeAutoScaledFields(coder, kARRKeys);
}

bool ARRVideoMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!ARRMediaEssence::initWithCoder(coder)) return false;
  decodeAutoScaledFields(coder, kARRKeys);
  // A field that cannot be read shows up only in the coder's state, so it is checked after the
  // last field.
  return !coder.failed();
}
