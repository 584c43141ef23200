// Stream descriptions of ARRI raw frame folders and MXF clips. The video
// essence gives the frames' full size, the size they decode at and the proxy
// factor between them (0 full size, 1 half, 2 quarter), the pixel format of
// decoded frames and the clip's rate; it travels inside conversion options as
// a keyed archive (keys after the base essence's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMAutoScaledVideoEssence.h"
#include "media/assets_io/model/AVMMediaEssence.h"

inline constexpr const char* kARRPixelFormatArchiveKey = "arrPixelFormat";
inline constexpr const char* kARRProxyFactorArchiveKey = "arrProxyFactor";
inline constexpr const char* kARRNativeDimensionsArchiveKey = "arrNativeDimensions";
inline constexpr const char* kARRDimensionsArchiveKey = "arrDimensions";
inline constexpr const char* kARRFrameRateArchiveKey = "arrFrameRate";

class ARRMediaEssence : public AVMMediaEssence {
 public:
  ARRMediaEssence();

  static std::shared_ptr<ARRMediaEssence> mediaEssence();
  // Makes the unarchiver know the ARRI essence classes (also done when the
  // first ARRI essence is made).
  static void registerArchivableClasses();

  std::vector<std::string> archiveClassNames() const override {
    return {"ARRMediaEssence", "AVMMediaEssence", "NSObject"};
  }

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
};

class ARRVideoMediaEssence : public AVMAutoScaledVideoEssence<ARRMediaEssence> {
 public:
  ARRVideoMediaEssence() = default;

  static std::shared_ptr<ARRVideoMediaEssence> mediaEssence();

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"ARRVideoMediaEssence", "ARRMediaEssence", "AVMMediaEssence", "NSObject"};
  }

  // 16 whatever the pixel format.
  int64_t pixelBitDepth() const override { return 16; }

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
};
