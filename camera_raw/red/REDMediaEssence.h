// Stream descriptions of R3D clips. The video essence gives the clip's full
// size, the size its frames decode at and the scale factor between them, the
// pixel format of decoded frames and the clip's rate; it travels inside
// conversion options as a keyed archive (keys after the base essence's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMAutoScaledVideoEssence.h"
#include "media/assets_io/model/AVMMediaEssence.h"

inline constexpr const char* kREDPixelFormatArchiveKey = "redPixelFormat";
inline constexpr const char* kREDProxyFactorArchiveKey = "redProxyFactor";
inline constexpr const char* kREDNativeDimensionsArchiveKey = "redNativeDimensions";
inline constexpr const char* kREDDimensionsArchiveKey = "redDimensions";
inline constexpr const char* kREDFrameRateArchiveKey = "redFrameRate";

class REDMediaEssence : public AVMMediaEssence {
 public:
  REDMediaEssence();

  static std::shared_ptr<REDMediaEssence> mediaEssence();
  // Makes the unarchiver know the RED essence classes (also done when the
  // first RED essence is made).
  static void registerArchivableClasses();

  std::vector<std::string> archiveClassNames() const override {
    return {"REDMediaEssence", "AVMMediaEssence", "NSObject"};
  }

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
};

class REDVideoMediaEssence : public AVMAutoScaledVideoEssence<REDMediaEssence> {
 public:
  REDVideoMediaEssence() = default;

  static std::shared_ptr<REDVideoMediaEssence> mediaEssence();

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"REDVideoMediaEssence", "REDMediaEssence", "AVMMediaEssence", "NSObject"};
  }

  // 16 whatever the pixel format.
  int64_t pixelBitDepth() const override { return 16; }

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
};
