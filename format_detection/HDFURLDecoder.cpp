/*
 * Opens one media file through the platform's asset classes and through FFmpeg, and pairs the
 * tracks each side finds into decoder inputs. urlDecoder stores the URL and then calls configure,
 * which reads the file without holding the lock and takes the mutex only to store the results. The
 * getters lock the same mutex and return copies, so a list already handed out does not grow or
 * shrink later.
 */
#include "format_detection/HDFURLDecoder.h"

#include <algorithm>

#include "format_detection/HDFAppleAVUtility.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/probed_input.h"

std::shared_ptr<HDFURLDecoder> HDFURLDecoder::urlDecoder(const platform::URL& url) {
  auto decoder = std::make_shared<HDFURLDecoder>();
  decoder->setUrl(url);
  decoder->configure();
  return decoder;
}

std::vector<HDFPlaybackCapability> HDFURLDecoder::allTertiaryPlaybackCapabilities() {
  return {kHDFPlaybackCapabilityRED, kHDFPlaybackCapabilityARRIRaw, kHDFPlaybackCapabilityCinemaDNG,
          kHDFPlaybackCapabilityImageSequence};
}

bool HDFURLDecoder::playbackHasTertiaryCapability(HDFPlaybackCapability capability) {
  for (const auto bit : allTertiaryPlaybackCapabilities()) {
    if (capability & bit) return true;
  }
  return false;
}

const std::vector<uint32_t>& HDFURLDecoder::excludedVideoCodecs() {
  // The first entry is dropped by position, so 'avc1' has to stay first in the shared list, and
  // that list must not be empty. The copy is made once, on the first call.
  static const std::vector<uint32_t> codecs(HDFDecoderInputExcludedVideoCodecs().begin() + 1,
                                            HDFDecoderInputExcludedVideoCodecs().end());
  return codecs;
}

void HDFURLDecoder::configure() {
  // url() takes the mutex itself, and std::mutex is not recursive, so this must come before the
  // lock below.
  const platform::URL file = url();
  std::vector<platform::AssetTrackRef> avVideo, avAudio;
  if (const auto asset = file.isValid() ? platform::Asset::assetWithURL(file) : nullptr) {
    const auto& excluded = excludedVideoCodecs();
    for (const auto& track : asset->tracks()) {
      if (track->hasMediaType(platform::kAVMediaTypeVideo)) {
        // A track without descriptions has no codec to test, and front() on the empty list would
        // be undefined.
        if (track->formatDescriptions().empty()) continue;
        const uint32_t codec = track->formatDescriptions().front()->mediaSubType();
        if (std::find(excluded.begin(), excluded.end(), codec) == excluded.end() &&
            HDFTrackHasCompleteDescription(track)) {
          avVideo.push_back(track);
        }
      } else if (track->hasMediaType(platform::kAVMediaTypeAudio)) {
        avAudio.push_back(track);
      }
    }
  }
  std::string error;
  // The context has to live until the pairing below is done, because ffVideo and ffAudio hold
  // plain pointers into it. A null context simply gives no streams.
  const auto context = file.isValid() ? platform::ffmpeg::ProbedInputFile(file.path(), &error) : nullptr;
  std::vector<const AVStream*> ffVideo, ffAudio;
  for (unsigned i = 0; context && i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ffVideo.push_back(stream);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ffAudio.push_back(stream);
  }
  std::lock_guard lock(mutex_);
  // On a new decoder, a file without video leaves the optional unset rather than holding an empty
  // list; audio goes the same way.
  if (!avVideo.empty() || !ffVideo.empty())
    videoDecoders_ = HDFDecoderInput::decoderInputsPairingTracks(avVideo, ffVideo);
  if (!avAudio.empty() || !ffAudio.empty())
    audioDecoders_ = HDFDecoderInput::decoderInputsPairingTracks(avAudio, ffAudio);
  // These count what each side saw before pairing, so a track found by both is counted on both
  // sides. Video tracks filtered out above are not in the platform's count.
  totalAVAudioTracks_ = avAudio.size();
  totalAVVideoTracks_ = avVideo.size();
  totalFFAudioTracks_ = ffAudio.size();
  totalFFVideoTracks_ = ffVideo.size();
}

HDFDecoderInputList HDFURLDecoder::allDecoders() const {
  std::lock_guard lock(mutex_);
  HDFDecoderInputList all;
  if (audioDecoders_) all.insert(all.end(), audioDecoders_->begin(), audioDecoders_->end());
  if (videoDecoders_) all.insert(all.end(), videoDecoders_->begin(), videoDecoders_->end());
  return all;
}

// The added input has no track behind it and leaves the totals as they were. Call this after
// configure, which replaces the video list when it finds video.
void HDFURLDecoder::addTertiaryVideoInputWithPlaybackCapability(HDFPlaybackCapability capability) {
  auto input = std::make_shared<HDFDecoderVideoInput>();
  input->initWithAVAssetTrack(nullptr, nullptr);
  input->insistDecoderHasPlaybackCapability(capability);
  std::lock_guard lock(mutex_);
  HDFDecoderInputList list = videoDecoders_ ? *videoDecoders_ : HDFDecoderInputList{};
  list.push_back(std::move(input));
  videoDecoders_ = std::move(list);
}

platform::URL HDFURLDecoder::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}
void HDFURLDecoder::setUrl(const platform::URL& url) {
  std::lock_guard lock(mutex_);
  url_ = url;
}
uint64_t HDFURLDecoder::totalAVAudioTracks() const {
  std::lock_guard lock(mutex_);
  return totalAVAudioTracks_;
}
uint64_t HDFURLDecoder::totalFFAudioTracks() const {
  std::lock_guard lock(mutex_);
  return totalFFAudioTracks_;
}
uint64_t HDFURLDecoder::totalAVVideoTracks() const {
  std::lock_guard lock(mutex_);
  return totalAVVideoTracks_;
}
uint64_t HDFURLDecoder::totalFFVideoTracks() const {
  std::lock_guard lock(mutex_);
  return totalFFVideoTracks_;
}
std::optional<HDFDecoderInputList> HDFURLDecoder::audioDecoders() const {
  std::lock_guard lock(mutex_);
  return audioDecoders_;
}
std::optional<HDFDecoderInputList> HDFURLDecoder::videoDecoders() const {
  std::lock_guard lock(mutex_);
  return videoDecoders_;
}
