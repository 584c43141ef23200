/*
 * Turns a file URL into a list of typed tracks and answers questions about them. A URL decoder
 * comes from the process-wide factory or, without one, from format detection behind thin wrappers.
 * Each input it lists becomes one track whose media type is fixed at that moment, and the queries
 * then work on a copy of the track list. Telling inputs apart relies on pointer identity, which is
 * why the wrappers are cached.
 */
#include "conversion/AVCMediaSource.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "format_detection/HDFURLDecoder.h"
#include "platform/foundation/log.h"
#include "platform/media/format_description.h"

namespace {

struct FactorySlot {
  std::mutex mutex;
  AVCURLDecoderFactory factory;
};

// A function-local static is built on first use, so the factory can be set even while other
// statics are still being initialised.
FactorySlot& Slot() {
  static FactorySlot slot;
  return slot;
}

// Format detection's decoder inputs as the conversion engine sees them.
class FormatDetectionDecoderInput : public AVCFormatDetectionDecoderInput {
 public:
  explicit FormatDetectionDecoderInput(std::shared_ptr<HDFDecoderInput> input) : input_(std::move(input)) {}
  uint64_t playbackCapability() const override { return input_->playbackCapability(); }
  int32_t ffMediaType() const override { return input_->ffMediaType(); }
  std::string avMediaType() const override { return input_->avMediaType(); }
  std::shared_ptr<HDFDecoderInput> hdfDecoderInput() const override { return input_; }

 private:
  std::shared_ptr<HDFDecoderInput> input_;
};

// Format detection's URL decoder; each of its inputs keeps one wrapper, so
// that inputs compare equal by identity as the sources expect.
class FormatDetectionURLDecoder : public AVCURLDecoderInterface {
 public:
  explicit FormatDetectionURLDecoder(std::shared_ptr<HDFURLDecoder> decoder) : decoder_(std::move(decoder)) {}
  platform::URL url() const override { return decoder_->url(); }
  std::vector<AVCDecoderInputRef> videoDecoders() const override {
    // An absent list becomes an empty one, which is what mediaSourceWithURL tests before it adds a
    // raw-decoder input.
    return wrapped(decoder_->videoDecoders().value_or(HDFDecoderInputList{}));
  }
  std::vector<AVCDecoderInputRef> allDecoders() const override { return wrapped(decoder_->allDecoders()); }
  void addTertiaryVideoInputWithPlaybackCapability(uint64_t capability) override {
    decoder_->addTertiaryVideoInputWithPlaybackCapability(capability);
  }

 private:
  std::vector<AVCDecoderInputRef> wrapped(const HDFDecoderInputList& inputs) const {
    std::lock_guard lock(mutex_);
    std::vector<AVCDecoderInputRef> result;
    for (const auto& input : inputs) {
      // The raw pointer is a usable key because the stored wrapper owns the input: its address
      // can't be reused while the entry exists. Without the cache, two calls would give different
      // wrappers for one input and allTrackDecoderInputs would count it twice.
      auto& wrapper = wrappers_[input.get()];
      if (!wrapper) wrapper = std::make_shared<FormatDetectionDecoderInput>(input);
      result.push_back(wrapper);
    }
    return result;
  }

  std::shared_ptr<HDFURLDecoder> decoder_;
  mutable std::mutex mutex_;
  // Filled lazily from const methods, hence mutable and guarded by mutex_. Entries stay until the
  // decoder is destroyed.
  mutable std::map<const HDFDecoderInput*, AVCDecoderInputRef> wrappers_;
};

std::shared_ptr<AVCURLDecoderInterface> MakeURLDecoder(const platform::URL& url) {
  AVCURLDecoderFactory factory;
  {
    // The factory is copied under the lock and called after it is released. The mutex isn't
    // recursive, so a factory that called AVCSetURLDecoderFactory under the lock would deadlock.
    std::lock_guard lock(Slot().mutex);
    factory = Slot().factory;
  }
  if (factory) return factory(url);
  return std::make_shared<FormatDetectionURLDecoder>(HDFURLDecoder::urlDecoder(url));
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
  // Either framework's answer is enough, and audio is tested first, so it wins if the two
  // disagree. Both type tests must precede the capability test below, which accepts any nonzero
  // capability: an audio input with capability 3 would otherwise become video.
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
  // Without the check on mediaType, nullopt would equal the type of untyped tracks and match them.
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
    // Capability 8 sets neither the platform bit nor the FFmpeg bit, so only this line makes such
    // a video track playable. An audio track with capability 8 stays unplayable.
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
    // Inputs are compared by pointer, so two tracks over one input give one entry, at the place of
    // the first.
    if (input && std::find(inputs.begin(), inputs.end(), input) == inputs.end()) inputs.push_back(std::move(input));
  }
  return inputs;
}

std::shared_ptr<AVCMediaURLSource> AVCMediaURLSource::mediaSourceWithURL(const platform::URL& url,
                                                                         uint64_t knownPlaybackCapability) {
  auto source = std::make_shared<AVCMediaURLSource>();
  auto decoder = MakeURLDecoder(url);
  source->setUrlDecoder(decoder);
  // The track list stays nullopt here, which differs from the empty list of a decoder that found
  // nothing.
  if (!decoder) return source;
  // A known capability of 8 shares a bit with the mask 60 and adds an input; 1 or 2 does not. This
  // has to come before allDecoders is read, or the added input would get no track.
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
