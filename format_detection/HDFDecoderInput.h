// Decoder inputs describe one video or audio track of a media file as both
// readers see it: the platform asset track (media type, time range, time
// scale, format descriptions, codec, track number) and the FFmpeg stream
// (media type, codec, time base, duration, index), with the playback
// capability bits that say which decoders can play the track. Codec and
// pixel-format numbers of the FFmpeg side are the system's stored numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/media/asset.h"
#include "platform/media/format_description.h"

extern "C" {
#include <libavformat/avformat.h>
}

// Playback capability bits.
using HDFPlaybackCapability = uint64_t;
inline constexpr HDFPlaybackCapability kHDFPlaybackCapabilityAVFoundation = 1;
inline constexpr HDFPlaybackCapability kHDFPlaybackCapabilityFFmpeg = 2;
inline constexpr HDFPlaybackCapability kHDFPlaybackCapabilityRED = 4;
inline constexpr HDFPlaybackCapability kHDFPlaybackCapabilityARRIRaw = 8;
inline constexpr HDFPlaybackCapability kHDFPlaybackCapabilityCinemaDNG = 16;
inline constexpr HDFPlaybackCapability kHDFPlaybackCapabilityImageSequence = 32;

// Video codecs whose platform tracks are not used when decoder inputs are built.
const std::vector<uint32_t>& HDFDecoderInputExcludedVideoCodecs();

class HDFDecoderInput;
using HDFDecoderInputList = std::vector<std::shared_ptr<HDFDecoderInput>>;

class HDFDecoderInput {
 public:
  HDFDecoderInput() = default;
  virtual ~HDFDecoderInput() = default;
  // Fills the input from the track and the stream (either may be absent);
  // the stream is read only during the call.
  virtual void initWithAVAssetTrack(const platform::AssetTrackRef& track, const AVStream* stream);

  bool avPlayable() const { return (playbackCapability_ & kHDFPlaybackCapabilityAVFoundation) != 0; }
  bool ffPlayable() const { return (playbackCapability_ & kHDFPlaybackCapabilityFFmpeg) != 0; }
  bool decoderHasPlaybackCapability(HDFPlaybackCapability bits) const { return (playbackCapability_ & bits) != 0; }
  void insistDecoderHasPlaybackCapability(HDFPlaybackCapability bits) { playbackCapability_ |= bits; }
  // Any bit at all (callers ask it after avPlayable and ffPlayable).
  bool decoderHasTertiaryPlaybackCapability() const { return playbackCapability_ != 0; }

  static void discoverAudioVideoTypeForAVAssetTrack(const platform::AssetTrackRef& track, bool* isVideo, bool* isAudio);
  static void discoverAudioVideoTypeForStream(const AVStream* stream, bool* isVideo, bool* isAudio);
  static std::shared_ptr<HDFDecoderInput> decoderInputFromAVAssetTrack(const platform::AssetTrackRef& track,
                                                                       const AVStream* stream);
  // One track with one stream: one input when both are of one kind (or one
  // is missing), else an input from the stream alone and one from the track.
  static std::optional<HDFDecoderInputList> decoderInputsFromAVAssetTrack(const platform::AssetTrackRef& track,
                                                                          const AVStream* stream);
  // The inputs of tracks and streams paired by position: the i-th track (or
  // none) with the i-th stream (or none).
  static HDFDecoderInputList decoderInputsPairingTracks(const std::vector<platform::AssetTrackRef>& tracks,
                                                        const std::vector<const AVStream*>& streams);
  // Every input of a file, video first; nullopt when there is none.
  static std::optional<HDFDecoderInputList> decoderInputsFromMultiMediaFileAtURL(const platform::URL& url);
  static std::optional<HDFDecoderInputList> decoderInputsFromMultiMediaFileAtURL(const platform::URL& url,
                                                                                 const HDFUtilityList& utilities);

  HDFPlaybackCapability playbackCapability() const { return playbackCapability_; }
  uint32_t avCodec() const { return avCodec_; }
  int32_t ffCodecId() const { return ffCodecId_; }
  int32_t avTimeScale() const { return avTimeScale_; }
  int32_t ffMediaType() const { return ffMediaType_; }
  const std::string& avMediaType() const { return avMediaType_; }
  const std::optional<std::vector<platform::FormatDescriptionRef>>& avFormatDescriptions() const {
    return avFormatDescriptions_;
  }
  uint64_t avTrackNumber() const { return avTrackNumber_; }
  AVRational ffTimeBase() const { return ffTimeBase_; }
  uint64_t ffDurationInTimeBaseUnits() const { return ffDurationInTimeBaseUnits_; }
  uint64_t ffTrackNumber() const { return ffTrackNumber_; }
  platform::MediaTimeRange avTimeRange() const { return avTimeRange_; }

 protected:
  HDFPlaybackCapability playbackCapability_ = 0;
  uint32_t avCodec_ = 0;
  int32_t ffCodecId_ = 0;
  int32_t avTimeScale_ = 0;
  int32_t ffMediaType_ = -1;
  std::string avMediaType_;
  std::optional<std::vector<platform::FormatDescriptionRef>> avFormatDescriptions_;
  uint64_t avTrackNumber_ = uint64_t(INT64_MAX);
  AVRational ffTimeBase_{0, 0};
  uint64_t ffDurationInTimeBaseUnits_ = 0;
  uint64_t ffTrackNumber_ = uint64_t(INT64_MAX);
  platform::MediaTimeRange avTimeRange_ =
      platform::MediaTimeRangeMake(platform::kMediaTimeZero, platform::kMediaTimeInvalid);
};

class HDFDecoderAudioInput : public HDFDecoderInput {
 public:
  void initWithAVAssetTrack(const platform::AssetTrackRef& track, const AVStream* stream) override;
  static std::shared_ptr<HDFDecoderAudioInput> decoderInputFromAVAssetTrack(const platform::AssetTrackRef& track,
                                                                            const AVStream* stream);

  platform::FormatDescriptionRef avAudioFormatDescription() const;
  // The channel layout and the stream description of that format
  // description; nullopt when there is none or it carries none.
  std::optional<platform::AudioChannelLayout> avAudioChannelLayout() const;
  std::optional<platform::AudioStreamBasicDescription> avAudioStreamBasicDescription() const;
  // Read and written as a whole; nothing here fills it.
  platform::AudioStreamBasicDescription ffAudioStreamBasicDescription() const;
  void setFfAudioStreamBasicDescription(const platform::AudioStreamBasicDescription& description);
  bool isIMA4Audio() const { return isIMA4Audio_; }
  int32_t ffSampleFormat() const { return ffSampleFormat_; }
  uint64_t avNumberOfChannels() const { return avNumberOfChannels_; }
  uint64_t ffSampleRate() const { return ffSampleRate_; }
  uint64_t ffBytesPerSample() const { return ffBytesPerSample_; }
  uint64_t ffNumberOfChannels() const { return ffNumberOfChannels_; }

 private:
  bool isIMA4Audio_ = false;
  int32_t ffSampleFormat_ = -1;
  uint64_t avNumberOfChannels_ = uint64_t(INT64_MAX);
  uint64_t ffSampleRate_ = uint64_t(INT64_MAX);
  uint64_t ffBytesPerSample_ = uint64_t(INT64_MAX);
  uint64_t ffNumberOfChannels_ = uint64_t(INT64_MAX);
  mutable std::mutex ffDescriptionMutex_;
  platform::AudioStreamBasicDescription ffAudioStreamBasicDescription_{};
};

class HDFDecoderVideoInput : public HDFDecoderInput {
 public:
  void initWithAVAssetTrack(const platform::AssetTrackRef& track, const AVStream* stream) override;
  static std::shared_ptr<HDFDecoderVideoInput> decoderInputFromAVAssetTrack(const platform::AssetTrackRef& track,
                                                                            const AVStream* stream);

  platform::FormatDescriptionRef avVideoFormatDescription() const;
  float avFPS() const { return avFPS_; }
  int32_t ffPixelFormat() const { return ffPixelFormat_; }
  AVRational ffFrameRate() const { return ffFrameRate_; }
  uint64_t avmPixelFormat() const { return avmPixelFormat_; }
  uint64_t cvCompliantPixelFormat() const { return cvCompliantPixelFormat_; }
  std::shared_ptr<AVMPixelConverter> inputPixelConverter() const { return inputPixelConverter_; }
  platform::Size avDimensions() const { return avDimensions_; }
  platform::Size ffDimensions() const { return ffDimensions_; }

 private:
  float avFPS_ = 0;
  int32_t ffPixelFormat_ = -1;
  AVRational ffFrameRate_{0, 0};
  uint64_t avmPixelFormat_ = 0;
  uint64_t cvCompliantPixelFormat_ = 0;
  std::shared_ptr<AVMPixelConverter> inputPixelConverter_;
  platform::Size avDimensions_{0, 0};
  platform::Size ffDimensions_{0, 0};
};
