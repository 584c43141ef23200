/*
 * Builds the RED essences, registers their class names for unarchiving and archives the video
 * essence's fields. Constructing either type runs the REDMediaEssence constructor, so registration
 * has happened before any instance is usable. Encoding and decoding share one key table, which
 * keeps both sides on the same names.
 */
#include "camera_raw/red/REDMediaEssence.h"

#include <mutex>
#include <optional>

#include "platform/foundation/boxed_value.h"

// ---- REDMediaEssence

REDMediaEssence::REDMediaEssence() { registerArchivableClasses(); }

void REDMediaEssence::registerArchivableClasses() {
  static std::once_flag once;
  // Runs on every construction, from whatever thread, so the flag limits the registration to one
  // pass.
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

namespace {

constexpr AVMAutoScaledVideoEssenceKeys kREDKeys = {kREDPixelFormatArchiveKey, kREDProxyFactorArchiveKey,
                                                    kREDNativeDimensionsArchiveKey, kREDDimensionsArchiveKey,
                                                    kREDFrameRateArchiveKey};

}  // namespace

void REDVideoMediaEssence::encodeWithCoder(platform::KeyedArchiver& coder) const {
  REDMediaEssence::encodeWithCoder(coder);
  encodeAutoScaledFields(coder, kREDKeys);
}

bool REDVideoMediaEssence::initWithCoder(platform::KeyedUnarchiver& coder) {
  // The coder's state is checked again after the scaled fields, so a failure there also rejects
  // the essence, whose fields may already have changed by then.
  if (!REDMediaEssence::initWithCoder(coder)) return false;
  decodeAutoScaledFields(coder, kREDKeys);
  return !coder.failed();
}
