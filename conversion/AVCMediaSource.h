// Media sources: one media file seen as a list of tracks, each standing over
// one decoder input of format detection. A source answers which tracks of a
// media type there are, whether any can be played (by the platform media
// framework, by FFmpeg or, for video, by a dedicated raw decoder) and which
// distinct decoder inputs the file offers. Sources open nothing themselves:
// the URL decoder of format detection probes the file.
//
// The conversion engine sees decoder inputs and URL decoders through the two
// small interfaces below. Sources are made over format detection's URL
// decoder (HDFURLDecoder) unless a factory of another kind was given
// (AVCSetURLDecoderFactory; tests give fakes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/atomic_property.h"
#include "platform/foundation/url.h"

// Playback capability bits of a decoder input.
inline constexpr uint64_t kAVCPlaybackCapabilityPlatform = 1;
inline constexpr uint64_t kAVCPlaybackCapabilityFFmpeg = 2;
inline constexpr uint64_t kAVCPlaybackCapabilityRED = 4;
inline constexpr uint64_t kAVCPlaybackCapabilityARRIRaw = 8;
inline constexpr uint64_t kAVCPlaybackCapabilityCinemaDNG = 16;
inline constexpr uint64_t kAVCPlaybackCapabilityImageSequence = 32;
inline constexpr uint64_t kAVCTertiaryPlaybackCapabilities = 4 | 8 | 16 | 32;

// One video or audio track as both frameworks see it (a decoder input).
class AVCDecoderInputInterface {
 public:
  virtual ~AVCDecoderInputInterface() = default;
  virtual uint64_t playbackCapability() const = 0;
  // FFmpeg's media type (0 video, 1 audio); -1 without a stream.
  virtual int32_t ffMediaType() const = 0;
  // The platform track's media type; empty without a track.
  virtual std::string avMediaType() const = 0;

  bool avPlayable() const { return (playbackCapability() & kAVCPlaybackCapabilityPlatform) != 0; }
  bool ffPlayable() const { return (playbackCapability() & kAVCPlaybackCapabilityFFmpeg) != 0; }
  // Any capability bit at all.
  bool decoderHasTertiaryPlaybackCapability() const { return playbackCapability() != 0; }
};

using AVCDecoderInputRef = std::shared_ptr<AVCDecoderInputInterface>;

// The decoder inputs of one media file (a URL decoder).
class AVCURLDecoderInterface {
 public:
  virtual ~AVCURLDecoderInterface() = default;
  virtual platform::URL url() const = 0;
  // Empty when the file has no video input.
  virtual std::vector<AVCDecoderInputRef> videoDecoders() const = 0;
  // The audio inputs followed by the video inputs.
  virtual std::vector<AVCDecoderInputRef> allDecoders() const = 0;
  // Appends a video input without track or stream carrying the bits.
  virtual void addTertiaryVideoInputWithPlaybackCapability(uint64_t capability) = 0;

  static bool playbackHasTertiaryCapability(uint64_t capability) {
    return (capability & kAVCTertiaryPlaybackCapabilities) != 0;
  }
};

class HDFDecoderInput;

// A decoder input of format detection (what sources hold by default).
class AVCFormatDetectionDecoderInput : public AVCDecoderInputInterface {
 public:
  virtual std::shared_ptr<HDFDecoderInput> hdfDecoderInput() const = 0;
};

// Makes the URL decoder of a file URL; nullptr when none can be made.
using AVCURLDecoderFactory = std::function<std::shared_ptr<AVCURLDecoderInterface>(const platform::URL&)>;
// Replaces the factory of this process (nullptr: format detection's URL
// decoder again). Thread-safe.
void AVCSetURLDecoderFactory(AVCURLDecoderFactory factory);

class AVCMediaTrack {
 public:
  // A track over the input with the media type of mediaTypeForDecoderInput
  // (also when that is none).
  static std::shared_ptr<AVCMediaTrack> trackWithDecoderInput(const AVCDecoderInputRef& input);
  // The platform's audio or video media type, or nullopt.
  static std::optional<std::string> mediaTypeForDecoderInput(const AVCDecoderInputRef& input);

  AVCDecoderInputRef decoderInput() const { return decoderInput_.get(); }
  void setDecoderInput(AVCDecoderInputRef input) { decoderInput_.set(std::move(input)); }
  std::optional<std::string> mediaType() const { return mediaType_.get(); }
  void setMediaType(std::optional<std::string> type) { mediaType_.set(std::move(type)); }

 private:
  platform::AtomicProperty<AVCDecoderInputRef> decoderInput_;
  platform::AtomicProperty<std::optional<std::string>> mediaType_;
};

class AVCMediaSource {
 public:
  virtual ~AVCMediaSource() = default;

  // The tracks of the media type, in track order.
  std::vector<std::shared_ptr<AVCMediaTrack>> tracksOfMediaType(const std::optional<std::string>& mediaType) const;
  // A track of the type that the platform framework or FFmpeg plays, or a
  // video track that a dedicated raw decoder plays.
  bool mediaSourceHasPlayableTracksOfMediaType(const std::optional<std::string>& mediaType) const;
  // The tracks' decoder inputs in track order, each once.
  std::vector<AVCDecoderInputRef> allTrackDecoderInputs() const;

  // nullopt until set.
  std::optional<std::vector<std::shared_ptr<AVCMediaTrack>>> mediaTracks() const { return mediaTracks_.get(); }
  void setMediaTracks(std::optional<std::vector<std::shared_ptr<AVCMediaTrack>>> tracks) {
    mediaTracks_.set(std::move(tracks));
  }

 private:
  platform::AtomicProperty<std::optional<std::vector<std::shared_ptr<AVCMediaTrack>>>> mediaTracks_;
};

class AVCMediaURLSource : public AVCMediaSource {
 public:
  // The source of the file: one track per decoder input (audio first), with
  // an empty raw-decoder video input added when the file has no video input
  // and the known capability names a raw decoder.
  static std::shared_ptr<AVCMediaURLSource> mediaSourceWithURL(const platform::URL& url,
                                                               uint64_t knownPlaybackCapability);
  static std::shared_ptr<AVCMediaURLSource> mediaSourceWithURL(const platform::URL& url) {
    return mediaSourceWithURL(url, 0);
  }

  // The URL decoder's URL; the empty URL without a URL decoder.
  platform::URL mediaURL() const;
  std::shared_ptr<AVCURLDecoderInterface> urlDecoder() const { return urlDecoder_.get(); }
  void setUrlDecoder(std::shared_ptr<AVCURLDecoderInterface> decoder) { urlDecoder_.set(std::move(decoder)); }

 private:
  platform::AtomicProperty<std::shared_ptr<AVCURLDecoderInterface>> urlDecoder_;
};
