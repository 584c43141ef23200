// The video essence of a camera-raw source that decodes at a reduced size:
// the frames' pixel format and size, the source's full size, the scale
// factor between them and the frame rate. Each camera family derives its
// video essence from this template over its own essence base and archives
// the five fields under keys of its own, after the base essence's keys.
#pragma once

#include <optional>
#include <string>

#include "media/assets_io/model/AVMMediaEssence.h"
#include "platform/foundation/boxed_value.h"

// The archive keys of the five fields.
struct AVMAutoScaledVideoEssenceKeys {
  const char* pixelFormat;
  const char* scaleFactor;
  const char* nativeDimensions;
  const char* dimensions;
  const char* frameRate;
};

template <class EssenceBase>
class AVMAutoScaledVideoEssence : public EssenceBase,
                                  public AVMVideoMediaEssence,
                                  public AVMAutoScaledVideoMediaEssence {
 public:
  platform::Size dimensions() const override { return read(dimensions_); }
  void setDimensions(platform::Size dimensions) override { write(dimensions_, dimensions); }
  int64_t pixelFormat() const override { return read(pixelFormat_); }
  void setPixelFormat(int64_t pixelFormat) override { write(pixelFormat_, pixelFormat); }
  AVMFramesPerSeconds frameRate() const override { return read(frameRate_); }
  void setFrameRate(AVMFramesPerSeconds frameRate) override { write(frameRate_, frameRate); }
  int64_t scaleFactor() const override { return read(scaleFactor_); }
  void setScaleFactor(int64_t scaleFactor) override { write(scaleFactor_, scaleFactor); }
  platform::Size nativeDimensions() const override { return read(nativeDimensions_); }
  void setNativeDimensions(platform::Size dimensions) override { write(nativeDimensions_, dimensions); }

 protected:
  void encodeAutoScaledFields(platform::KeyedArchiver& coder, const AVMAutoScaledVideoEssenceKeys& keys) const {
    coder.encodeInteger(pixelFormat(), keys.pixelFormat);
    coder.encodeInteger(scaleFactor(), keys.scaleFactor);
    coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(nativeDimensions())), keys.nativeDimensions);
    coder.encodeObject(platform::Value(platform::BoxedValue::valueWithSize(dimensions())), keys.dimensions);
    const AVMFramesPerSeconds fps = frameRate();
    coder.encodeObject(platform::Array{fps.frames, fps.realSeconds, fps.nominalSeconds}, keys.frameRate);
  }
  // Absent numbers read as 0, as archives without them always have; absent
  // sizes and rates keep their unset values.
  void decodeAutoScaledFields(platform::KeyedUnarchiver& coder, const AVMAutoScaledVideoEssenceKeys& keys) {
    setPixelFormat(coder.decodeInt64ForKey(keys.pixelFormat));
    setScaleFactor(coder.decodeInt64ForKey(keys.scaleFactor));
    if (const auto native = AVMSizeFromArchive(coder, keys.nativeDimensions)) setNativeDimensions(*native);
    if (const auto decoded = AVMSizeFromArchive(coder, keys.dimensions)) setDimensions(*decoded);
    if (const auto rate = AVMFramesPerSecondsFromArchive(coder, keys.frameRate)) setFrameRate(*rate);
  }
  void copyAttributesInto(AVMMediaEssence& target) const override {
    EssenceBase::copyAttributesInto(target);
    auto& video = static_cast<AVMAutoScaledVideoEssence&>(target);
    video.setScaleFactor(scaleFactor());
    video.setPixelFormat(pixelFormat());
    video.setNativeDimensions(nativeDimensions());
    video.setDimensions(dimensions());
    video.setFrameRate(frameRate());
  }
  bool attributesEqual(const AVMMediaEssence& other) const override {
    const auto& video = static_cast<const AVMAutoScaledVideoEssence&>(other);
    return EssenceBase::attributesEqual(other) && scaleFactor() == video.scaleFactor() &&
           pixelFormat() == video.pixelFormat() && nativeDimensions() == video.nativeDimensions() &&
           dimensions() == video.dimensions() && frameRate() == video.frameRate();
  }

  // Guarded by the essence's own lock.
  template <class T>
  T read(const T& field) const {
    std::lock_guard lock(this->mutex_);
    return field;
  }
  template <class T>
  void write(T& field, T value) {
    std::lock_guard lock(this->mutex_);
    field = value;
  }

 private:
  int64_t scaleFactor_ = kAVMUnsetEssenceValue;
  int64_t pixelFormat_ = kAVMUnsetEssenceValue;
  platform::Size nativeDimensions_ = kInvalidFrameDimensions;
  platform::Size dimensions_ = kInvalidFrameDimensions;
  AVMFramesPerSeconds frameRate_ = kInvalidFramesPerSeconds;
};
