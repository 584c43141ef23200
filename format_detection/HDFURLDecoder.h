// The decoder inputs of one media file for the conversion engine's media
// sources: video inputs and audio inputs built from the platform tracks and
// the FFmpeg streams, with the number of tracks each side sees. Only video
// tracks the platform describes completely are used on its side.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "format_detection/HDFDecoderInput.h"

class HDFURLDecoder {
 public:
  HDFURLDecoder() = default;
  // Made and configured; returned even when neither side opens the file.
  static std::shared_ptr<HDFURLDecoder> urlDecoder(const platform::URL& url);
  static std::vector<HDFPlaybackCapability> allTertiaryPlaybackCapabilities();
  static bool playbackHasTertiaryCapability(HDFPlaybackCapability capability);
  // The video codecs whose platform tracks are left out (the decoder-input
  // list without 'avc1').
  static const std::vector<uint32_t>& excludedVideoCodecs();

  // (Re)builds the counts and lists from url.
  void configure();
  // The audio inputs followed by the video inputs.
  HDFDecoderInputList allDecoders() const;
  void addTertiaryVideoInputWithPlaybackCapability(HDFPlaybackCapability capability);

  platform::URL url() const;
  void setUrl(const platform::URL& url);
  uint64_t totalAVAudioTracks() const;
  uint64_t totalFFAudioTracks() const;
  uint64_t totalAVVideoTracks() const;
  uint64_t totalFFVideoTracks() const;
  std::optional<HDFDecoderInputList> audioDecoders() const;
  std::optional<HDFDecoderInputList> videoDecoders() const;

 private:
  mutable std::mutex mutex_;
  platform::URL url_;
  uint64_t totalAVAudioTracks_ = 0;
  uint64_t totalFFAudioTracks_ = 0;
  uint64_t totalAVVideoTracks_ = 0;
  uint64_t totalFFVideoTracks_ = 0;
  std::optional<HDFDecoderInputList> audioDecoders_;
  std::optional<HDFDecoderInputList> videoDecoders_;
};
