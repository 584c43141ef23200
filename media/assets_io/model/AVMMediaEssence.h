// Essences describe one stream of media without holding any of it: time
// range and time base, source number, format and bit rate; the video and
// audio particulars come from the protocols below. Essences are copied
// freely and archived with keyed coding (inside presets and task records).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/graphics/geometry.h"
#include "platform/media/media_time.h"

class AVMMediaBuffer;

// The largest signed 64-bit value: a format ID that is not set.
inline constexpr int64_t kAVMMediaEssenceFormatIdUnset = INT64_MAX;

class AVMMediaEssence : public platform::Archivable {
 public:
  AVMMediaEssence() = default;
  ~AVMMediaEssence() override = default;

  std::vector<std::string> archiveClassNames() const override { return {"AVMMediaEssence", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  // Reads the base keys; an absent integer reads 0, absent data keeps the
  // unset record.
  virtual bool initWithCoder(platform::KeyedUnarchiver& coder);
  static void registerArchiveClasses();

  // A new essence of the same class with the same attributes.
  virtual std::shared_ptr<AVMMediaEssence> copy() const;
  // Gives still-unset attributes their defaults; nothing in the base.
  virtual void populateUninitializedAttributes() {}
  // Takes the other essence's value for every attribute still unset here,
  // then populates the rest.
  virtual void updateUninitializedAttributesToMatchEssence(const std::shared_ptr<AVMMediaEssence>& essence);

  static std::shared_ptr<AVMMediaEssence> mediaEssence() { return std::make_shared<AVMMediaEssence>(); }
  static std::shared_ptr<AVMMediaEssence> mediaEssenceFromMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer);

  platform::MediaTimeRange timeRange() const;
  void setTimeRange(const platform::MediaTimeRange& range);
  platform::MediaTime timeBase() const;
  void setTimeBase(const platform::MediaTime& timeBase);
  int64_t mediaSource() const;
  void setMediaSource(int64_t value);
  int64_t formatId() const;
  void setFormatId(int64_t value);
  int64_t bitRate() const;
  void setBitRate(int64_t value);

 protected:
  // Copies the base attributes into `copy` through its setters.
  void copyBaseAttributesInto(AVMMediaEssence& copy) const;

 private:
  mutable std::mutex mutex_;
  int64_t mediaSource_ = 0;
  int64_t formatId_ = kAVMMediaEssenceFormatIdUnset;
  int64_t bitRate_ = 0;
  platform::MediaTime timeBase_ = platform::kMediaTimeInvalid;
  platform::MediaTimeRange timeRange_ = platform::kMediaTimeRangeInvalid;
};

// The platform-backed essences: the container file type of the file the
// stream lives in or will be written to.
class AVMFoundationMediaEssence : public AVMMediaEssence {
 public:
  AVMFoundationMediaEssence();
  std::vector<std::string> archiveClassNames() const override {
    return {"AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"};
  }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::shared_ptr<AVMMediaEssence> copy() const override;

  std::string fileType() const;
  void setFileType(std::string fileType);

 protected:
  void copyFoundationAttributesInto(AVMFoundationMediaEssence& copy) const;

 private:
  mutable std::mutex mutex_;
  std::string fileType_;
};

// Adopted by the video essences of every family.
class AVMVideoMediaEssence {
 public:
  virtual ~AVMVideoMediaEssence() = default;
  virtual int64_t pixelBitDepth() const = 0;
  virtual platform::Size dimensions() const = 0;
  virtual void setDimensions(const platform::Size& dimensions) = 0;
  virtual int64_t pixelFormat() const = 0;
  virtual void setPixelFormat(int64_t pixelFormat) = 0;
  virtual AVMFramesPerSeconds frameRate() const = 0;
  virtual void setFrameRate(const AVMFramesPerSeconds& frameRate) = 0;
};

// Adopted by the audio essences of every family.
class AVMAudioMediaEssence {
 public:
  virtual ~AVMAudioMediaEssence() = default;
  virtual int64_t sampleFormat() const = 0;
  virtual void setSampleFormat(int64_t value) = 0;
  virtual int64_t sampleRate() const = 0;
  virtual void setSampleRate(int64_t value) = 0;
  virtual int64_t channels() const = 0;
  virtual void setChannels(int64_t value) = 0;
  virtual int64_t bitDepth() const = 0;
  virtual void setBitDepth(int64_t value) = 0;
};

// Adopted by camera raw video essences that decode at a reduced size.
class AVMAutoScaledVideoMediaEssence {
 public:
  virtual ~AVMAutoScaledVideoMediaEssence() = default;
  virtual int64_t scaleFactor() const = 0;
  virtual void setScaleFactor(int64_t value) = 0;
  virtual platform::Size nativeDimensions() const = 0;
  virtual void setNativeDimensions(const platform::Size& value) = 0;
};
