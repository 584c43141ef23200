/*
 * Builds the list of decoder inputs for a media file by opening it with both the platform's asset
 * reader and FFmpeg. Tracks and streams are sorted into video and audio, paired by position, and
 * each pair is turned into an audio or video input by the static factories. A factory drops a side
 * of the wrong kind, then calls the virtual initWithAVAssetTrack, which fills the common fields
 * before its own and sets the playback capability bits. Utilities passed by the caller can add one
 * more video input for a dedicated raw decoder.
 */
#include "format_detection/HDFDecoderInput.h"

#include <algorithm>

#include "ffmpeg_access/FFMNumbers.h"
#include "ffmpeg_access/FFMVideoMediaTransformer.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/format_description.h"
#include "platform/media/four_char_code.h"
#include "platform/media/probed_input.h"

namespace {

using platform::FourCharCode;

constexpr uint32_t kIMA4 = FourCharCode("ima4");

// Tests kinship by the class names a utility reports, not by its C++ type. HDFDPXUtility, for one,
// lists HDFRawImageSequenceUtility and so matches that name too.
bool IsKindOf(const HDFUtility& utility, const char* className) {
  const auto chain = utility.archiveClassNames();
  return std::find(chain.begin(), chain.end(), className) != chain.end();
}

// Gives null both for a missing list and for an empty one, so callers need a single check.
platform::FormatDescriptionRef FirstOf(const std::optional<std::vector<platform::FormatDescriptionRef>>& list) {
  return list && !list->empty() ? list->front() : nullptr;
}

}  // namespace

// Applied to platform tracks only; FFmpeg streams with these codecs are still used. The list is
// built once and the reference stays valid for the rest of the program.
const std::vector<uint32_t>& HDFDecoderInputExcludedVideoCodecs() {
  static const std::vector<uint32_t> codecs = {
      FourCharCode("avc1"), FourCharCode("dvc "), FourCharCode("dvcp"), FourCharCode("dvpp"), FourCharCode("dv5n"),
      FourCharCode("dv5p"), FourCharCode("dvhp"), FourCharCode("dvhq"), FourCharCode("dvh6"), FourCharCode("dvh5"),
      FourCharCode("dvh3"), FourCharCode("dvh2"), FourCharCode("CRAM")};
  return codecs;
}

// ---- HDFDecoderInput

void HDFDecoderInput::initWithAVAssetTrack(const platform::AssetTrackRef& track, const AVStream* stream) {
  // Each side is filled independently, and the fields of an absent side keep their defaults from
  // the class definition.
  if (track) {
    avMediaType_ = track->mediaType();
    avTimeRange_ = track->timeRange();
    avTimeScale_ = track->naturalTimeScale();
    avFormatDescriptions_ = track->formatDescriptions();
    if (const auto asset = track->asset()) {
      // The track number is the index among the asset's tracks of every kind: with one video track
      // followed by two audio tracks, the last gets 2. A track that is not found keeps the
      // INT64_MAX default.
      const auto& tracks = asset->tracks();
      const auto found = std::find(tracks.begin(), tracks.end(), track);
      if (found != tracks.end()) avTrackNumber_ = uint64_t(found - tracks.begin());
    }
  }
  if (stream) {
    ffMediaType_ = int32_t(stream->codecpar->codec_type);
    ffCodecId_ = FFMNumberForCodecID(stream->codecpar->codec_id);
    ffTimeBase_ = stream->time_base;
    // FFmpeg marks an unknown duration with a large negative value, which the cast would turn into
    // a huge length. Clamping first makes it 0.
    ffDurationInTimeBaseUnits_ = uint64_t(std::max<int64_t>(stream->duration, 0));
    ffTrackNumber_ = uint64_t(stream->index);
  }
}

void HDFDecoderInput::discoverAudioVideoTypeForAVAssetTrack(const platform::AssetTrackRef& track, bool* isVideo,
                                                            bool* isAudio) {
  // A null track is neither kind, and so is a track of another type. Either result pointer may be
  // null when the caller does not want it.
  const bool video = track && track->hasMediaType(platform::kAVMediaTypeVideo);
  const bool audio = track && track->hasMediaType(platform::kAVMediaTypeAudio);
  if (isVideo) *isVideo = video;
  if (isAudio) *isAudio = audio;
}

void HDFDecoderInput::discoverAudioVideoTypeForStream(const AVStream* stream, bool* isVideo, bool* isAudio) {
  const bool video = stream && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  const bool audio = stream && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  if (isVideo) *isVideo = video;
  if (isAudio) *isAudio = audio;
}

std::shared_ptr<HDFDecoderInput> HDFDecoderInput::decoderInputFromAVAssetTrack(const platform::AssetTrackRef& track,
                                                                               const AVStream* stream) {
  bool video = false, audio = false;
  // A track alone decides the kind; the stream is consulted only without one. A track that is
  // neither audio nor video therefore gives null even beside a video stream.
  if (track) {
    discoverAudioVideoTypeForAVAssetTrack(track, &video, &audio);
  } else {
    discoverAudioVideoTypeForStream(stream, &video, &audio);
  }
  if (audio) return HDFDecoderAudioInput::decoderInputFromAVAssetTrack(track, stream);
  if (video) return HDFDecoderVideoInput::decoderInputFromAVAssetTrack(track, stream);
  return nullptr;
}

std::optional<HDFDecoderInputList> HDFDecoderInput::decoderInputsFromAVAssetTrack(const platform::AssetTrackRef& track,
                                                                                  const AVStream* stream) {
  bool trackVideo = false, trackAudio = false, streamVideo = false, streamAudio = false;
  discoverAudioVideoTypeForAVAssetTrack(track, &trackVideo, &trackAudio);
  discoverAudioVideoTypeForStream(stream, &streamVideo, &streamAudio);
  const bool trackKnown = trackVideo || trackAudio, streamKnown = streamVideo || streamAudio;
  // One input is enough when a side has no usable kind or both agree. A video stream beside an
  // unknown track, for example, gives one video input, whose factory discards the track.
  if (!trackKnown || !streamKnown || (trackAudio && streamAudio) || (trackVideo && streamVideo)) {
    if (trackAudio || streamAudio) {
      return HDFDecoderInputList{HDFDecoderAudioInput::decoderInputFromAVAssetTrack(track, stream)};
    }
    if (trackVideo || streamVideo) {
      return HDFDecoderInputList{HDFDecoderVideoInput::decoderInputFromAVAssetTrack(track, stream)};
    }
    return std::nullopt;
  }
  // Reached only when one side is video and the other audio. The stream's input comes first: a
  // video track with an audio stream gives the audio input, then the video one.
  HDFDecoderInputList inputs;
  if (auto fromStream = decoderInputFromAVAssetTrack(nullptr, stream)) inputs.push_back(std::move(fromStream));
  if (auto fromTrack = decoderInputFromAVAssetTrack(track, nullptr)) inputs.push_back(std::move(fromTrack));
  if (inputs.empty()) return std::nullopt;
  return inputs;
}

HDFDecoderInputList HDFDecoderInput::decoderInputsPairingTracks(const std::vector<platform::AssetTrackRef>& tracks,
                                                                const std::vector<const AVStream*>& streams) {
  HDFDecoderInputList inputs;
  // The longer list sets the number of rounds. Two tracks and three streams make three pairs, the
  // last with a null track.
  for (size_t i = 0; i < std::max(tracks.size(), streams.size()); ++i) {
    const auto made = decoderInputsFromAVAssetTrack(i < tracks.size() ? tracks[i] : nullptr,
                                                    i < streams.size() ? streams[i] : nullptr);
    if (made) inputs.insert(inputs.end(), made->begin(), made->end());
  }
  return inputs;
}

std::optional<HDFDecoderInputList> HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(const platform::URL& url) {
  return decoderInputsFromMultiMediaFileAtURL(url, {});
}

std::optional<HDFDecoderInputList> HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(
    const platform::URL& url, const HDFUtilityList& utilities) {
  std::vector<platform::AssetTrackRef> avVideo, avAudio;
  // An invalid URL leaves both asset and context null, so the lists stay empty, but a utility can
  // still supply an input further down.
  if (const auto asset = url.isValid() ? platform::Asset::assetWithURL(url) : nullptr) {
    const auto& excluded = HDFDecoderInputExcludedVideoCodecs();
    for (const auto& track : asset->tracks()) {
      if (track->hasMediaType(platform::kAVMediaTypeVideo)) {
        // Without a format description there is no codec to compare with the excluded ones, so the
        // track is left out.
        if (track->formatDescriptions().empty()) continue;
        const uint32_t codec = track->formatDescriptions().front()->mediaSubType();
        // A file whose only video track is avc1 leaves this list empty. Its FFmpeg stream then
        // becomes an input without a track and so without the AVFoundation bit.
        if (std::find(excluded.begin(), excluded.end(), codec) == excluded.end()) avVideo.push_back(track);
      } else if (track->hasMediaType(platform::kAVMediaTypeAudio)) {
        avAudio.push_back(track);
      }
    }
  }
  std::string error;
  const auto context = url.isValid() ? platform::ffmpeg::ProbedInputFile(url.path(), &error) : nullptr;
  // These pointers belong to the context, which must outlive the pairing below. The inputs copy
  // the values they need and keep no stream pointer.
  std::vector<const AVStream*> ffVideo, ffAudio;
  for (unsigned i = 0; context && i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ffVideo.push_back(stream);
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ffAudio.push_back(stream);
  }
  // Each call gets lists of a single kind, so a pair here yields one input and never splits into
  // two.
  HDFDecoderInputList video = decoderInputsPairingTracks(avVideo, ffVideo);
  const HDFDecoderInputList audio = decoderInputsPairingTracks(avAudio, ffAudio);

  // Dedicated raw decoders: only the input of the last utility that has one counts.
  std::shared_ptr<HDFDecoderInput> tertiary;
  for (const auto& utility : utilities) {
    if (!utility) continue;
    HDFPlaybackCapability bit = 0;
    // The general image sequence class is tested last, so a utility whose chain also names one of
    // the specific classes gets the specific bit.
    if (IsKindOf(*utility, "HDFRedUtility")) {
      bit = kHDFPlaybackCapabilityRED;
    } else if (IsKindOf(*utility, "HDFARRIRawUtility")) {
      bit = kHDFPlaybackCapabilityARRIRaw;
    } else if (IsKindOf(*utility, "HDFAdobeCinemaDNGUtility")) {
      bit = kHDFPlaybackCapabilityCinemaDNG;
    } else if (IsKindOf(*utility, "HDFRawImageSequenceUtility")) {
      bit = kHDFPlaybackCapabilityImageSequence;
    }
    // A utility of no raw kind is skipped without clearing the input an earlier one made.
    if (bit == 0) continue;
    auto input = std::make_shared<HDFDecoderVideoInput>();
    // With neither track nor stream the descriptive fields stay at their defaults, and the
    // capability bit set next is all that this input says.
    input->initWithAVAssetTrack(nullptr, nullptr);
    input->insistDecoderHasPlaybackCapability(bit);
    tertiary = std::move(input);
  }
  // Appended after the paired video inputs and before audio, which keeps video first in the
  // result.
  if (tertiary) video.push_back(std::move(tertiary));

  HDFDecoderInputList all = std::move(video);
  all.insert(all.end(), audio.begin(), audio.end());
  if (all.empty()) return std::nullopt;
  return all;
}

// ---- HDFDecoderAudioInput

std::shared_ptr<HDFDecoderAudioInput> HDFDecoderAudioInput::decoderInputFromAVAssetTrack(
    const platform::AssetTrackRef& track, const AVStream* stream) {
  // Never returns null: with no audio on either side the result is an input with default fields
  // and no capability bits.
  auto input = std::make_shared<HDFDecoderAudioInput>();
  const bool audioTrack = track && track->hasMediaType(platform::kAVMediaTypeAudio);
  const bool audioStream = stream && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  input->initWithAVAssetTrack(audioTrack ? track : nullptr, audioStream ? stream : nullptr);
  return input;
}

void HDFDecoderAudioInput::initWithAVAssetTrack(const platform::AssetTrackRef& track, const AVStream* stream) {
  // Must run first, because the code below reads the format descriptions and the codec number it
  // stores.
  HDFDecoderInput::initWithAVAssetTrack(track, stream);
  if (const auto description = FirstOf(avFormatDescriptions_)) {
    // The AVFoundation bit depends on a stream description being present; a track without one
    // keeps its codec and channel count at their defaults.
    if (const auto* asbd = description->streamBasicDescription()) {
      isIMA4Audio_ = asbd->mFormatID == kIMA4;
      avCodec_ = description->mediaSubType();
      playbackCapability_ |= kHDFPlaybackCapabilityAVFoundation;
      const auto* layout = description->channelLayout();
      // Core Audio keeps the channel count in the low 16 bits of a layout tag: the stereo tag,
      // (101 << 16) | 2, gives 2. The stream description's count serves when there is no layout.
      avNumberOfChannels_ = layout ? uint64_t(layout->mChannelLayoutTag & 0xFFFF) : uint64_t(asbd->mChannelsPerFrame);
    }
  }
  if (stream) {
    const AVCodecParameters* codec = stream->codecpar;
    ffSampleRate_ = uint64_t(std::max(codec->sample_rate, 0));
    ffSampleFormat_ = codec->format;
    ffNumberOfChannels_ = uint64_t(std::max(codec->ch_layout.nb_channels, 0));
    // Only ever sets the flag, so a positive answer from the platform side is kept when the
    // stream's codec differs.
    if (codec->codec_id == AV_CODEC_ID_ADPCM_IMA_QT) isIMA4Audio_ = true;
    // -1 is FFmpeg's value for no sample format. Without a format or a non-zero codec number the
    // sample size keeps its INT64_MAX default and the FFmpeg bit stays unset. Signed 16-bit
    // samples give 2 bytes.
    if (ffSampleFormat_ != -1 && ffCodecId_ != 0) {
      ffBytesPerSample_ = uint64_t(av_get_bytes_per_sample(AVSampleFormat(ffSampleFormat_)));
      playbackCapability_ |= kHDFPlaybackCapabilityFFmpeg;
    }
  }
}

platform::FormatDescriptionRef HDFDecoderAudioInput::avAudioFormatDescription() const {
  return FirstOf(avFormatDescriptions_);
}

std::optional<platform::AudioChannelLayout> HDFDecoderAudioInput::avAudioChannelLayout() const {
  const auto description = avAudioFormatDescription();
  const platform::AudioChannelLayout* layout = description ? description->channelLayout() : nullptr;
  if (!layout) return std::nullopt;
  return *layout;
}

std::optional<platform::AudioStreamBasicDescription> HDFDecoderAudioInput::avAudioStreamBasicDescription() const {
  const auto description = avAudioFormatDescription();
  const platform::AudioStreamBasicDescription* asbd = description ? description->streamBasicDescription() : nullptr;
  if (!asbd) return std::nullopt;
  return *asbd;
}

platform::AudioStreamBasicDescription HDFDecoderAudioInput::ffAudioStreamBasicDescription() const {
  // The copy is made before the guard unlocks, so a reader cannot see a half-written description.
  // The mutex covers this one field and no other.
  std::lock_guard lock(ffDescriptionMutex_);
  return ffAudioStreamBasicDescription_;
}

void HDFDecoderAudioInput::setFfAudioStreamBasicDescription(const platform::AudioStreamBasicDescription& description) {
  std::lock_guard lock(ffDescriptionMutex_);
  ffAudioStreamBasicDescription_ = description;
}

// ---- HDFDecoderVideoInput

std::shared_ptr<HDFDecoderVideoInput> HDFDecoderVideoInput::decoderInputFromAVAssetTrack(
    const platform::AssetTrackRef& track, const AVStream* stream) {
  // Like the audio factory, never returns null and blanks a side that is not video, so the fields
  // of one input cannot mix kinds.
  auto input = std::make_shared<HDFDecoderVideoInput>();
  const bool videoTrack = track && track->hasMediaType(platform::kAVMediaTypeVideo);
  const bool videoStream = stream && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  input->initWithAVAssetTrack(videoTrack ? track : nullptr, videoStream ? stream : nullptr);
  return input;
}

void HDFDecoderVideoInput::initWithAVAssetTrack(const platform::AssetTrackRef& track, const AVStream* stream) {
  // Stores the format descriptions that the track branch reads next, so it has to come first.
  HDFDecoderInput::initWithAVAssetTrack(track, stream);
  if (track) {
    avFPS_ = track->nominalFrameRate();
    avDimensions_ = track->naturalSize();
    if (const auto description = FirstOf(avFormatDescriptions_)) {
      avCodec_ = description->mediaSubType();
      // The codec is recorded either way, but the track counts as playable by AVFoundation only
      // when its description is complete.
      if (HDFTrackHasCompleteDescription(track)) playbackCapability_ |= kHDFPlaybackCapabilityAVFoundation;
    }
  }
  if (stream) {
    const AVCodecParameters* codec = stream->codecpar;
    ffDimensions_ = platform::SizeMake(codec->width, codec->height);
    // FFmpeg's r_frame_rate is its estimate of the base rate that fits the timestamps, not an
    // average over the stream.
    ffFrameRate_ = stream->r_frame_rate;
    // The steps build on each other: the FFmpeg format gives the system's equivalent and a Core
    // Video compliant target, and the converter is looked up from the first to the second. With no
    // pixel format none of this runs, and the input lacks the FFmpeg bit although size and rate
    // are known.
    if (codec->format != AV_PIX_FMT_NONE) {
      ffPixelFormat_ = FFMNumberForPixelFormat(AVPixelFormat(codec->format));
      avmPixelFormat_ =
          FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat(codec->format));
      cvCompliantPixelFormat_ = FFMVideoMediaTransformer::coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(
          AVPixelFormat(codec->format));
      inputPixelConverter_ =
          AVMPixelConverter::pixelConverterWithInputPixelFormat(avmPixelFormat_, cvCompliantPixelFormat_);
      // Having a converter is not enough; it must also offer a conversion method before FFmpeg
      // counts as able to play the stream.
      if (inputPixelConverter_ && inputPixelConverter_->conversionMethod()) {
        playbackCapability_ |= kHDFPlaybackCapabilityFFmpeg;
      }
    }
  }
}

platform::FormatDescriptionRef HDFDecoderVideoInput::avVideoFormatDescription() const {
  return FirstOf(avFormatDescriptions_);
}
