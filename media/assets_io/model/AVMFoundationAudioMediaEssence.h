// An audio stream described by the platform's audio format description and
// the stream description inside it. The stream description is the one source
// of truth: rate, format, channels and depth are derived from it whenever a
// description is loaded, and only it crosses an archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMMediaEssence.h"
#include "platform/foundation/value.h"
#include "platform/media/asset.h"
#include "platform/media/format_description.h"

class AVMFoundationAudioMediaEssence : public AVMFoundationMediaEssence, public AVMAudioMediaEssence {
 public:
  AVMFoundationAudioMediaEssence() = default;

  static std::shared_ptr<AVMFoundationAudioMediaEssence> mediaEssence();
  static std::shared_ptr<AVMFoundationAudioMediaEssence> audioEssenceFromAudioTrack(
      const platform::AssetTrackRef& track);
  static std::shared_ptr<AVMFoundationAudioMediaEssence> audioMediaEssenceWithAudioFormatDescription(
      const platform::FormatDescriptionRef& description);
  // Only a platform media buffer whose sample buffer has a description gives
  // an essence.
  static std::shared_ptr<AVMFoundationAudioMediaEssence> mediaEssenceFromMediaBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer);

  // Holds the description and derives every attribute from it. Without a
  // description, or one without a stream description, nothing changes.
  void loadAttributesFromAudioFormatDescription(const platform::FormatDescriptionRef& description);

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"AVMFoundationAudioMediaEssence", "AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"};
  }

  // The stream description's format ID and rate (truncated toward zero).
  int64_t sampleFormat() const override;
  int64_t sampleRate() const override;
  // These store values that no getter reports: the stream description
  // stays the source of truth, as stored essences and their readers expect.
  void setSampleFormat(int64_t sampleFormat) override;
  void setSampleRate(int64_t sampleRate) override;
  int64_t channels() const override;
  void setChannels(int64_t channels) override;
  int64_t bitDepth() const override;
  void setBitDepth(int64_t bitDepth) override;

  // Shared with whoever else holds it: copies and archives refer to it safely.
  platform::FormatDescriptionRef audioFormatDescription() const;
  void setAudioFormatDescription(platform::FormatDescriptionRef description);
  platform::AudioStreamBasicDescription streamDescription() const;
  void setStreamDescription(const platform::AudioStreamBasicDescription& description);
  platform::Dictionary avAudioSettings() const;
  void setAvAudioSettings(platform::Dictionary settings);

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
  void copyAttributesInto(AVMMediaEssence& target) const override;
  bool attributesEqual(const AVMMediaEssence& other) const override;

 private:
  platform::FormatDescriptionRef audioFormatDescription_;
  platform::Dictionary avAudioSettings_;
  platform::AudioStreamBasicDescription streamDescription_{};
  int64_t sampleFormat_ = 0;
  int64_t sampleRate_ = 0;
  int64_t channels_ = 0;
  int64_t bitDepth_ = kAVMUnsetEssenceValue;
};

// The 40 bytes of a stream description, little-endian, and back (only from
// exactly 40 bytes).
platform::Data AVMAudioStreamDescriptionArchiveBytes(const platform::AudioStreamBasicDescription& asbd);
bool AVMAudioStreamDescriptionFromArchiveBytes(const platform::Data& bytes,
                                               platform::AudioStreamBasicDescription* asbd);
