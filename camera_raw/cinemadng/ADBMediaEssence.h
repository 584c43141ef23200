// Stream descriptions of CinemaDNG clips. The video essence gives the size
// the frames develop at, the size the decode queues are set up for, the
// clip's full developed size and the scale factor between them, the pixel
// format of developed frames (24-bit RGB) and the clip's rate; it travels
// inside conversion options as a keyed archive (keys after the base
// essence's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMAutoScaledVideoEssence.h"
#include "media/assets_io/model/AVMMediaEssence.h"

inline constexpr const char* kADBPixelFormatArchiveKey = "adbVideoPixelFormat";
inline constexpr const char* kADBProxyFactorArchiveKey = "adbVideoProxyFactor";
inline constexpr const char* kADBNativeDimensionsArchiveKey = "adbVideoNativeDimensions";
inline constexpr const char* kADBDimensionsArchiveKey = "adbVideoDimensions";
inline constexpr const char* kADBQueueDimensionsArchiveKey = "adbQueueVideoDimensions";
inline constexpr const char* kADBFrameRateArchiveKey = "adbVideoFrameRate";

class ADBMediaEssence : public AVMMediaEssence {
 public:
  ADBMediaEssence();

  static std::shared_ptr<ADBMediaEssence> mediaEssence();
  // Makes the unarchiver know the CinemaDNG essence classes (also done when
  // the first CinemaDNG essence is made).
  static void registerArchivableClasses();

  std::vector<std::string> archiveClassNames() const override {
    return {"ADBMediaEssence", "AVMMediaEssence", "NSObject"};
  }

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
};

class ADBVideoMediaEssence : public AVMAutoScaledVideoEssence<ADBMediaEssence> {
 public:
  ADBVideoMediaEssence() = default;

  static std::shared_ptr<ADBVideoMediaEssence> mediaEssence();

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"ADBVideoMediaEssence", "ADBMediaEssence", "AVMMediaEssence", "NSObject"};
  }

  // 8 whatever the pixel format.
  int64_t pixelBitDepth() const override { return 8; }
  // The size the decode queues are set up for.
  platform::Size queueDimensions() const { return read(queueDimensions_); }
  void setQueueDimensions(platform::Size dimensions) { write(queueDimensions_, dimensions); }

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
  void copyAttributesInto(AVMMediaEssence& target) const override;
  bool attributesEqual(const AVMMediaEssence& other) const override;

 private:
  platform::Size queueDimensions_ = kInvalidFrameDimensions;
};
