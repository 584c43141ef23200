#include "conversion/AVCMediaSource.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/log.h"
#include "platform/media/format_description.h"

namespace {

struct FactorySlot {
  std::mutex mutex;
  AVCURLDecoderFactory factory;
};

FactorySlot& Slot() {
  static FactorySlot slot;
  return slot;
}

std::shared_ptr<AVCURLDecoderInterface> MakeURLDecoder(const platform::URL& url) {
  AVCURLDecoderFactory factory;
  {
    std::lock_guard lock(Slot().mutex);
    factory = Slot().factory;
  }
  if (!factory) {
    platform::Log("Media source of %s: no URL decoder is available in this process", url.path().c_str());
    return nullptr;
  }
  return factory(url);
}

}  // namespace

void AVCSetURLDecoderFactory(AVCURLDecoderFactory factory) {
  std::lock_guard lock(Slot().mutex);
  Slot().factory = std::move(factory);
}

// --- Tracks ----------------------------------------------------------------------

std::optional<std::string> AVCMediaTrack::mediaTypeForDecoderInput(const AVCDecoderInputRef& input) {
  if (!input) return std::nullopt;
  const std::string platformType = input->avMediaType();
  if (platformType == platform::kAVMediaTypeAudio || input->ffMediaType() == 1) return platform::kAVMediaTypeAudio;
  if (platformType == platform::kAVMediaTypeVideo || input->ffMediaType() == 0) return platform::kAVMediaTypeVideo;
  // The empty input of a dedicated raw decoder is a video track.
  if (input->decoderHasTertiaryPlaybackCapability()) return platform::kAVMediaTypeVideo;
  return std::nullopt;
}

std::shared_ptr<AVCMediaTrack> AVCMediaTrack::trackWithDecoderInput(const AVCDecoderInputRef& input) {
  auto track = std::make_shared<AVCMediaTrack>();
  track->setDecoderInput(input);
  track->setMediaType(mediaTypeForDecoderInput(input));
  return track;
}

// --- Sources -----------------------------------------------------------------------

std::vector<std::shared_ptr<AVCMediaTrack>> AVCMediaSource::tracksOfMediaType(
    const std::optional<std::string>& mediaType) const {
  std::vector<std::shared_ptr<AVCMediaTrack>> matching;
  const auto tracks = mediaTracks();
  if (!tracks || !mediaType) return matching;
  for (const auto& track : *tracks) {
    if (track && track->mediaType() == mediaType) matching.push_back(track);
  }
  return matching;
}

bool AVCMediaSource::mediaSourceHasPlayableTracksOfMediaType(const std::optional<std::string>& mediaType) const {
  for (const auto& track : tracksOfMediaType(mediaType)) {
    const auto input = track->decoderInput();
    if (!input) continue;
    if (input->avPlayable() || input->ffPlayable()) return true;
    if (track->mediaType() == platform::kAVMediaTypeVideo && input->decoderHasTertiaryPlaybackCapability()) return true;
  }
  return false;
}

std::vector<AVCDecoderInputRef> AVCMediaSource::allTrackDecoderInputs() const {
  std::vector<AVCDecoderInputRef> inputs;
  const auto tracks = mediaTracks();
  if (!tracks) return inputs;
  for (const auto& track : *tracks) {
    auto input = track ? track->decoderInput() : nullptr;
    if (input && std::find(inputs.begin(), inputs.end(), input) == inputs.end()) inputs.push_back(std::move(input));
  }
  return inputs;
}

std::shared_ptr<AVCMediaURLSource> AVCMediaURLSource::mediaSourceWithURL(const platform::URL& url,
                                                                         uint64_t knownPlaybackCapability) {
  auto source = std::make_shared<AVCMediaURLSource>();
  auto decoder = MakeURLDecoder(url);
  source->setUrlDecoder(decoder);
  if (!decoder) return source;
  if (decoder->videoDecoders().empty() &&
      AVCURLDecoderInterface::playbackHasTertiaryCapability(knownPlaybackCapability)) {
    decoder->addTertiaryVideoInputWithPlaybackCapability(knownPlaybackCapability);
  }
  std::vector<std::shared_ptr<AVCMediaTrack>> tracks;
  for (const auto& input : decoder->allDecoders()) tracks.push_back(AVCMediaTrack::trackWithDecoderInput(input));
  source->setMediaTracks(std::move(tracks));
  return source;
}

platform::URL AVCMediaURLSource::mediaURL() const {
  const auto decoder = urlDecoder();
  return decoder ? decoder->url() : platform::URL();
}
