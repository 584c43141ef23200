// FFmpeg stream essences: the media-foundation essence in FFmpeg's terms.
// FFMMediaEssence adds the codec; the video essence adds pixel format, size,
// frame rate, quantiser range, GOP length and B-frames; the audio essence
// channels and layout, sample rate, sample format and bit depth.
//
// Codec ids and pixel formats are held, copied and archived as the system's
// own numbers (FFMNumbers.h); the ff… accessors give the linked FFmpeg's
// values. An unset field holds its marker: codec 0, pixel format -1, the
// largest signed 64-bit value elsewhere, and the invalid size and frame rate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaEssence.h"

class FFMMediaBuffer;

// Archive keys.
inline constexpr const char* kFFMMediaEssenceCodecIdArchiveKey = "ffmMediaEssenceCodecId";
inline constexpr const char* kFFMVideoMediaEssencePixelFormatArchiveKey = "ffmVideoMediaEssenceAVPixelFormat";
inline constexpr const char* kFFMVideoMediaEssenceQMaxArchiveKey = "ffmVideoMediaEssenceQMax";
inline constexpr const char* kFFMVideoMediaEssenceQMinArchiveKey = "ffmVideoMediaEssenceQMin";
inline constexpr const char* kFFMVideoMediaEssenceMaxBArchiveKey = "ffmVideoMediaEssenceMaxB";
inline constexpr const char* kFFMVideoMediaEssenceGOPSizeArchiveKey = "ffmVideoMediaEssenceGOPSize";
inline constexpr const char* kFFMVideoMediaEssenceDimensionsArchiveKey = "ffmVideoMediaEssenceDimensions";
inline constexpr const char* kFFMVideoMediaEssenceFrameRateArchiveKey = "ffmVideoMediaEssenceFrameRate";
inline constexpr const char* kFFMAudioMediaEssenceChannelLayoutArchiveKey = "ffmAudioMediaEssenceChannelLayout";
inline constexpr const char* kFFMAudioMediaEssenceSampleRateArchiveKey = "ffmAudioMediaEssenceSampleRate";
inline constexpr const char* kFFMAudioMediaEssenceBitDepthArchiveKey = "ffmAudioMediaEssenceBitDepth";
inline constexpr const char* kFFMAudioMediaEssenceChannelsArchiveKey = "ffmAudioMediaEssenceChannels";
inline constexpr const char* kFFMAudioMediaEssenceSampleFormatArchiveKey = "ffmAudioMediaEssenceSampleFormat";

inline constexpr int64_t kFFMUnsetPixelFormat = -1;

class FFMMediaEssence : public AVMMediaEssence {
 public:
  FFMMediaEssence();

  static std::shared_ptr<FFMMediaEssence> mediaEssence();
  // Makes the unarchiver know the FFmpeg essence classes. Also done when the
  // first FFmpeg essence is made.
  static void registerArchivableClasses();

  // A video or audio essence of the stream; nullptr for other streams.
  static std::shared_ptr<FFMMediaEssence> mediaEssenceFromStream(const AVStream* stream);
  // From an FFmpeg media buffer's frame; nullptr for any other buffer.
  static std::shared_ptr<FFMMediaEssence> mediaEssenceFromMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer);
  static std::shared_ptr<FFMMediaEssence> mediaEssenceFromFFmpegMediaBuffer(
      const std::shared_ptr<FFMMediaBuffer>& buffer);

  // The stored codec number; 0 is unset.
  int32_t codecId() const;
  void setCodecId(int32_t codecId);
  AVCodecID ffCodecId() const;
  void setFFCodecId(AVCodecID codecId);
  // The format identifier is the codec number (as unsigned 32 bits); setting
  // it sets the codec number too.
  int64_t formatId() const;
  void setFormatId(int64_t formatId);

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"FFMMediaEssence", "AVMMediaEssence", "NSObject"};
  }
  void updateUninitializedAttributesToMatchEssence(const std::shared_ptr<const AVMMediaEssence>& other) override;

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
  void copyAttributesInto(AVMMediaEssence& target) const override;
  bool attributesEqual(const AVMMediaEssence& other) const override;

 private:
  int32_t codecId_ = 0;
};

class FFMVideoMediaEssence : public FFMMediaEssence, public AVMVideoMediaEssence {
 public:
  FFMVideoMediaEssence() = default;

  static std::shared_ptr<FFMVideoMediaEssence> mediaEssence();

  // Bits per component of the pixel format (8 when it is unset).
  int64_t pixelBitDepth() const override;
  platform::Size dimensions() const override;
  void setDimensions(platform::Size dimensions) override;
  // The stored pixel-format number; -1 is unset.
  int64_t pixelFormat() const override;
  void setPixelFormat(int64_t pixelFormat) override;
  AVMFramesPerSeconds frameRate() const override;
  void setFrameRate(AVMFramesPerSeconds frameRate) override;
  int64_t qMin() const;
  void setQMin(int64_t value);
  int64_t qMax() const;
  void setQMax(int64_t value);
  int64_t gopSize() const;
  void setGopSize(int64_t value);
  int64_t maxBFrames() const;
  void setMaxBFrames(int64_t value);

  // The linked FFmpeg's pixel format; AV_PIX_FMT_NONE when unset.
  AVPixelFormat ffPixelFormat() const;
  void setFFPixelFormat(AVPixelFormat format);
  // {frames, nominal seconds}.
  AVRational ffFrameRate() const;
  // {time base value, time base timescale}.
  AVRational ffTimeBase() const;
  int64_t bitsPerPixelSample() const;

  // Fills an output essence for the platform's writer from this source.
  void populateMissingAVFoundationVideoOutputEssenceComponents(
      const std::shared_ptr<AVMFoundationVideoMediaEssence>& output) const;

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"FFMVideoMediaEssence", "FFMMediaEssence", "AVMMediaEssence", "NSObject"};
  }
  void updateUninitializedAttributesToMatchEssence(const std::shared_ptr<const AVMMediaEssence>& other) override;

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
  void copyAttributesInto(AVMMediaEssence& target) const override;
  bool attributesEqual(const AVMMediaEssence& other) const override;

 private:
  int64_t pixelFormat_ = kFFMUnsetPixelFormat;
  int64_t qMin_ = kAVMUnsetEssenceValue;
  int64_t qMax_ = kAVMUnsetEssenceValue;
  int64_t gopSize_ = kAVMUnsetEssenceValue;
  int64_t maxBFrames_ = kAVMUnsetEssenceValue;
  platform::Size dimensions_ = kInvalidFrameDimensions;
  AVMFramesPerSeconds frameRate_ = kInvalidFramesPerSeconds;
};

class FFMAudioMediaEssence : public FFMMediaEssence, public AVMAudioMediaEssence {
 public:
  FFMAudioMediaEssence() = default;

  static std::shared_ptr<FFMAudioMediaEssence> mediaEssence();

  // FFmpeg's sample format number (the same in every FFmpeg version).
  int64_t sampleFormat() const override;
  void setSampleFormat(int64_t sampleFormat) override;
  int64_t sampleRate() const override;
  void setSampleRate(int64_t sampleRate) override;
  int64_t channels() const override;
  void setChannels(int64_t channels) override;
  int64_t bitDepth() const override;
  void setBitDepth(int64_t bitDepth) override;
  // Channel mask.
  int64_t channelLayout() const;
  void setChannelLayout(int64_t channelLayout);
  // AV_SAMPLE_FMT_NONE when unset.
  AVSampleFormat ffSampleFormat() const;

  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;
  std::vector<std::string> archiveClassNames() const override {
    return {"FFMAudioMediaEssence", "FFMMediaEssence", "AVMMediaEssence", "NSObject"};
  }
  void updateUninitializedAttributesToMatchEssence(const std::shared_ptr<const AVMMediaEssence>& other) override;

 protected:
  std::shared_ptr<AVMMediaEssence> newInstance() const override;
  void copyAttributesInto(AVMMediaEssence& target) const override;
  bool attributesEqual(const AVMMediaEssence& other) const override;

 private:
  int64_t channelLayout_ = kAVMUnsetEssenceValue;
  int64_t sampleRate_ = kAVMUnsetEssenceValue;
  int64_t channels_ = kAVMUnsetEssenceValue;
  int64_t sampleFormat_ = kAVMUnsetEssenceValue;
  int64_t bitDepth_ = kAVMUnsetEssenceValue;
};

// The default channel mask of a channel count (0 when FFmpeg has none).
int64_t FFMDefaultChannelLayout(int64_t channels);
