// Essences describe one stream without holding any of it: time range and time
// base, source number, format and bit rate, and in subclasses the video or
// audio particulars. They are copied freely and archived with keyed coding
// (inside conversion options and task records, so across processes): the
// archive keys and their byte layouts are a stored format.
#pragma once

#include "platform/foundation/not_found.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/url.h"
#include "platform/media/media_time.h"

class AVMMediaBuffer;

inline constexpr int64_t kAVMUnsetEssenceValue = platform::kNSNotFound;

// Archive keys of the base essences.
inline constexpr const char* kAVMMediaEssenceTimeRangeArchiveKey = "avmMediaEssenceTimeRange";
inline constexpr const char* kAVMMediaEssenceTimeBaseArchiveKey = "avmMediaEssenceTimeBase";
inline constexpr const char* kAVMMediaEssenceMediaSourceArchiveKey = "avmMediaEssenceMediaSource";
inline constexpr const char* kAVMMediaEssenceFormatIdArchiveKey = "avmMediaEssenceFormatId";
inline constexpr const char* kAVMMediaEssenceBitRateArchiveKey = "avmMediaEssenceBitRate";
inline constexpr const char* kAVMFoundationMediaEssenceFileTypeArchiveKey = "avmFoundationMediaEssenceFileType";

// Video particulars, adopted by the video essences of every family.
class AVMVideoMediaEssence {
 public:
  virtual ~AVMVideoMediaEssence() = default;
  virtual int64_t pixelBitDepth() const = 0;
  virtual platform::Size dimensions() const = 0;
  virtual void setDimensions(platform::Size dimensions) = 0;
  virtual int64_t pixelFormat() const = 0;
  virtual void setPixelFormat(int64_t pixelFormat) = 0;
  virtual AVMFramesPerSeconds frameRate() const = 0;
  virtual void setFrameRate(AVMFramesPerSeconds frameRate) = 0;
};

// Audio particulars, adopted by the audio essences of every family.
class AVMAudioMediaEssence {
 public:
  virtual ~AVMAudioMediaEssence() = default;
  virtual int64_t sampleFormat() const = 0;
  virtual void setSampleFormat(int64_t sampleFormat) = 0;
  virtual int64_t sampleRate() const = 0;
  virtual void setSampleRate(int64_t sampleRate) = 0;
  virtual int64_t channels() const = 0;
  virtual void setChannels(int64_t channels) = 0;
  virtual int64_t bitDepth() const = 0;
  virtual void setBitDepth(int64_t bitDepth) = 0;
};

// Camera raw video essences that decode at reduced size.
class AVMAutoScaledVideoMediaEssence {
 public:
  virtual ~AVMAutoScaledVideoMediaEssence() = default;
  virtual int64_t scaleFactor() const = 0;
  virtual void setScaleFactor(int64_t scaleFactor) = 0;
  virtual platform::Size nativeDimensions() const = 0;
  virtual void setNativeDimensions(platform::Size dimensions) = 0;
};

class AVMMediaEssence : public platform::Archivable, public std::enable_shared_from_this<AVMMediaEssence> {
 public:
  AVMMediaEssence();
  ~AVMMediaEssence() override = default;
  AVMMediaEssence(const AVMMediaEssence&) = delete;
  AVMMediaEssence& operator=(const AVMMediaEssence&) = delete;

  // A new essence with every attribute unset.
  static std::shared_ptr<AVMMediaEssence> mediaEssence();
  // The base ignores the buffer.
  static std::shared_ptr<AVMMediaEssence> mediaEssenceFromMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer);

  // Makes the unarchiver know every essence class of this layer. Also done
  // when the first essence is made; call it before reading an archive in a
  // process that has made none.
  static void registerArchivableClasses();

  // A copy of the most derived class (copyWithZone:).
  std::shared_ptr<AVMMediaEssence> copy() const;

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  // Reads the keys over the attributes that construction left unset; false
  // refuses the archive.
  virtual bool initWithCoder(platform::KeyedUnarchiver& coder);
  std::vector<std::string> archiveClassNames() const override { return {"AVMMediaEssence", "NSObject"}; }
  // Attribute by attribute, and of the same class.
  bool isEqual(const platform::Archivable& other) const override;

  // Gives the still-unset attributes their defaults; nothing in the base.
  virtual void populateUninitializedAttributes() {}
  // Takes the other essence's attributes where this one's are unset, then
  // populates. Subclasses take their own attributes first.
  virtual void updateUninitializedAttributesToMatchEssence(const std::shared_ptr<const AVMMediaEssence>& other);

  platform::MediaTimeRange timeRange() const;
  void setTimeRange(platform::MediaTimeRange range);
  platform::MediaTime timeBase() const;
  void setTimeBase(platform::MediaTime timeBase);
  int64_t mediaSource() const;
  void setMediaSource(int64_t source);
  int64_t formatId() const;
  void setFormatId(int64_t formatId);
  int64_t bitRate() const;
  void setBitRate(int64_t bitRate);

 protected:
  // A new, unset essence of this object's own class.
  virtual std::shared_ptr<AVMMediaEssence> newInstance() const;
  // Copies this essence's attributes into `target` (an object of this class).
  virtual void copyAttributesInto(AVMMediaEssence& target) const;
  // Attribute comparison of objects of one class.
  virtual bool attributesEqual(const AVMMediaEssence& other) const;

  mutable std::mutex mutex_;

 private:
  platform::MediaTimeRange timeRange_ = platform::kMediaTimeRangeInvalid;
  platform::MediaTime timeBase_ = platform::kMediaTimeInvalid;
  int64_t mediaSource_ = 0;
  int64_t formatId_ = kAVMUnsetEssenceValue;
  int64_t bitRate_ = 0;
};

// The base of the platform-backed essences, adding the container file type.
class AVMFoundationMediaEssence : public AVMMediaEssence {
 public:
  AVMFoundationMediaEssence();

  static std::shared_ptr<AVMFoundationMediaEssence> mediaEssence();
  // One essence per video and audio track of the file whose media type is in
  // the list, in the file's order; empty when the file cannot be opened.
  static std::vector<std::shared_ptr<AVMMediaEssence>> mediaEssenceFromMediaFileURL(
      const platform::URL& url, const std::vector<std::string>& desiredMediaTypes);

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"};
  }

  // Empty means absent.
  std::string fileType() const;
  void setFileType(std::string fileType);

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
  void copyAttributesInto(AVMMediaEssence& target) const override;
  bool attributesEqual(const AVMMediaEssence& other) const override;

 private:
  std::string fileType_;
};

// Little-endian byte records of the archive: 24-byte time, 48-byte range.
platform::Data AVMMediaTimeArchiveBytes(const platform::MediaTime& time);
platform::Data AVMMediaTimeRangeArchiveBytes(const platform::MediaTimeRange& range);
// Read only from entries of exactly the record's length.
bool AVMMediaTimeFromArchiveBytes(const platform::Data& bytes, platform::MediaTime* time);
bool AVMMediaTimeRangeFromArchiveBytes(const platform::Data& bytes, platform::MediaTimeRange* range);

// A size entry of an archive; nullopt when absent or of another kind.
std::optional<platform::Size> AVMSizeFromArchive(platform::KeyedUnarchiver& coder, const std::string& key);
// A frame rate archived as [frames, realSeconds, nominalSeconds]; nullopt
// unless the entry is a list of at least three numbers.
std::optional<AVMFramesPerSeconds> AVMFramesPerSecondsFromArchive(platform::KeyedUnarchiver& coder,
                                                                  const std::string& key);
