// A composition of audio tracks that start together and are read back
// mixed: the combine operation of audio files. Each inserted track is
// decoded on its own, brought to the mix's rate and channel count, and the
// tracks are summed sample by sample.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/asset_reader.h"

namespace platform {

inline constexpr const char* kAVAudioTimePitchAlgorithmSpectral = "Spectral";
inline constexpr const char* kAVAudioTimePitchAlgorithmTimeDomain = "TimeDomain";

class AudioMixComposition {
 public:
  static std::shared_ptr<AudioMixComposition> create();

  // Adds every audio track of the asset with its content over timeRange,
  // placed at atTime. False when the asset has no audio track.
  bool insertAudioTracksOfAsset(const AssetRef& asset, const MediaTimeRange& timeRange, const MediaTime& atTime);
  // Adds one audio track the same way. False for a track that is not sound.
  bool insertAudioTrack(const AssetTrackRef& track, const MediaTimeRange& timeRange, const MediaTime& atTime);
  size_t audioTrackCount() const noexcept { return tracks_.size(); }
  // The end of the latest track.
  MediaTime duration() const;

 private:
  friend class AudioMixReader;
  struct Inserted {
    AssetTrackRef track;
    MediaTimeRange range;
    MediaTime at;
  };
  std::vector<Inserted> tracks_;
};

// Reads a composition's tracks mixed. Without settings the samples are
// 32-bit float, interleaved, at the highest rate and channel count of the
// tracks; settings may ask for another rate, channel count or 16/24/32-bit
// integer words.
class AudioMixReader {
 public:
  static std::shared_ptr<AudioMixReader> readerWithComposition(std::shared_ptr<AudioMixComposition> composition,
                                                               std::optional<Dictionary> outputSettings);
  ~AudioMixReader();

  // Accepted for the interface; rates are never stretched here.
  void setAudioTimePitchAlgorithm(const std::string& algorithm) { algorithm_ = algorithm; }
  const std::string& audioTimePitchAlgorithm() const noexcept { return algorithm_; }

  bool startReading();
  SampleBufferRef copyNextSampleBuffer();
  AssetReaderStatus status() const noexcept { return status_; }
  std::shared_ptr<Error> error() const { return error_; }

 private:
  struct Source;
  AudioMixReader() = default;
  bool fill(Source& source, size_t frames);

  std::shared_ptr<AudioMixComposition> composition_;
  std::optional<Dictionary> settings_;
  std::string algorithm_;
  std::vector<std::unique_ptr<Source>> sources_;
  AssetReaderStatus status_ = AssetReaderStatus::Unknown;
  std::shared_ptr<Error> error_;
  int sampleRate_ = 0;
  int channels_ = 0;
  int bits_ = 32;
  bool float_ = true;
  int64_t position_ = 0;
  FormatDescriptionRef description_;
};

}  // namespace platform
