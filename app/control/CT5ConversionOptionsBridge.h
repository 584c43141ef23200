// Where presets meet the conversion engine's options records. A preset holds
// its stored conversion options as an archivable object and asks this
// bridge to make, copy and build them; the conversion engine's records plug
// in here (one bridge per process, set at start-up before presets are made).
// Without a bridge a preset has no stored options and yields none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/not_found.h"
#include "platform/foundation/value.h"

struct CT5ConversionPlan;

inline constexpr uint64_t kCT5UnsetOptionValue = static_cast<uint64_t>(platform::kNSNotFound);

// A fixed options record: the built-in presets and the default eight-bit
// ProRes output. Always a QuickTime movie through the passthrough export
// preset, without overlays.
struct CT5FixedOptionsSettings {
  std::string videoCodec;  // platform codec name
  uint32_t videoCodecCode = 0;
  uint32_t convertedPixelFormat = 0;
  uint32_t decodedPixelFormat = 0;
  bool gpuAcceleration = false;
  bool halfStepConversion = false;
  uint64_t desiredWidth = kCT5UnsetOptionValue;
  uint64_t desiredHeight = kCT5UnsetOptionValue;
  std::optional<std::string> videoProfile;  // explicit profile when set
  bool maintainBitDepth = false;
  uint64_t desiredOutputBitDepth = kCT5UnsetOptionValue;
  // AAC audio with these values when set; no audio options otherwise.
  struct Audio {
    uint32_t formatId = 0;
    uint64_t sampleRate = 0;
    uint64_t bitRate = 0;
    uint64_t channels = 0;
  };
  std::optional<Audio> audio;
  bool omitAudio = false;
};

class CT5ConversionOptionsBridge {
 public:
  virtual ~CT5ConversionOptionsBridge() = default;

  // The bridge in force; nullptr until one is set.
  static std::shared_ptr<CT5ConversionOptionsBridge> shared();
  static void setShared(std::shared_ptr<CT5ConversionOptionsBridge> bridge);

  // A new default options record.
  virtual std::shared_ptr<platform::Archivable> newOptions() const = 0;
  // A deep copy; nullptr for nullptr.
  virtual std::shared_ptr<platform::Archivable> copyOptions(
      const std::shared_ptr<platform::Archivable>& options) const = 0;
  // The archived class names an options record may have.
  virtual std::set<std::string> optionsClassNames() const = 0;
  virtual std::shared_ptr<platform::Archivable> optionsWithSettings(const CT5FixedOptionsSettings& settings) const = 0;
  // The options record of one transcode: a copy of `storedOptions` with the
  // video and audio records the plan describes. May change the stored audio
  // options in place (the caller passes a preset copy's options).
  virtual std::shared_ptr<platform::Archivable> optionsFromPlan(
      const std::shared_ptr<platform::Archivable>& storedOptions, const CT5ConversionPlan& plan) const = 0;
};
