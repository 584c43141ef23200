// A video stream in the terms of the platform's media frameworks: codec,
// codec type, pixel format, frame size, frame rate and colour description.
// Unset attributes hold fixed sentinels and can be given defaults that a
// platform encoder accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMMediaEssence.h"
#include "platform/foundation/value.h"
#include "platform/media/asset.h"

inline constexpr uint32_t kAVMUnsetVideoCodecType = 0xFFFFFFFFu;

class AVMFoundationVideoMediaEssence : public AVMFoundationMediaEssence, public AVMVideoMediaEssence {
 public:
  AVMFoundationVideoMediaEssence() = default;

  static std::shared_ptr<AVMFoundationVideoMediaEssence> mediaEssence();
  // Only a platform media buffer whose sample buffer holds an image gives an
  // essence.
  static std::shared_ptr<AVMFoundationVideoMediaEssence> mediaEssenceFromMediaBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer);
  static std::shared_ptr<AVMFoundationVideoMediaEssence> videoEssenceFromVideoTrack(
      const platform::AssetTrackRef& track);

  // Fills the unset codec, codec type and pixel format; a listed format the
  // codec accepts replaces the pixel format whether set or not. The largest
  // signed 64-bit value in the list stands for no preference.
  void populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats(
      const std::vector<int64_t>& preferredPixelFormats);
  void populateUninitializedAttributes() override;
  void updateUninitializedAttributesToMatchEssence(const std::shared_ptr<const AVMMediaEssence>& other) override;

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"AVMFoundationVideoMediaEssence", "AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"};
  }

  int64_t pixelBitDepth() const override;

  // Empty means absent.
  std::string videoCodec() const;
  void setVideoCodec(std::string codec);
  uint32_t videoCodecType() const;
  void setVideoCodecType(uint32_t codecType);
  std::optional<platform::Dictionary> colorProperties() const;
  void setColorProperties(std::optional<platform::Dictionary> properties);
  std::optional<platform::Dictionary> compressionSettings() const;
  void setCompressionSettings(std::optional<platform::Dictionary> settings);
  platform::Size dimensions() const override;
  void setDimensions(platform::Size dimensions) override;
  int64_t pixelFormat() const override;
  void setPixelFormat(int64_t pixelFormat) override;
  AVMFramesPerSeconds frameRate() const override;
  void setFrameRate(AVMFramesPerSeconds frameRate) override;

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
  void copyAttributesInto(AVMMediaEssence& target) const override;
  bool attributesEqual(const AVMMediaEssence& other) const override;

 private:
  uint32_t videoCodecType_ = kAVMUnsetVideoCodecType;
  std::string videoCodec_;
  std::optional<platform::Dictionary> colorProperties_;
  std::optional<platform::Dictionary> compressionSettings_;
  int64_t pixelFormat_ = kAVMUnsetEssenceValue;
  platform::Size dimensions_ = kInvalidFrameDimensions;
  AVMFramesPerSeconds frameRate_ = kInvalidFramesPerSeconds;
};
