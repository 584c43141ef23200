/*
 * Answers questions about one media file by opening it as a platform asset and inspecting its
 * tracks. AssetOf opens the asset afresh for a query, and a URL that does not open ends in an
 * empty, zero or false answer. The start timecode takes the longest path: a sample's bytes become
 * a frame count, then a time label, then a frame number again, then text in the metadata, from
 * which the BCD value is parsed. Completion handlers run on the caller's thread before the call
 * returns, except for single poster images, which are made on a global queue. State kept between
 * calls is the remembered timecode frames and the playback references, each behind its own mutex.
 */
#include "format_detection/HDFAppleAVUtility.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "media/time_imaging/time/SMPTETimecode.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"
#include "platform/media/asset_reader.h"
#include "platform/media/audio_format.h"
#include "platform/media/format_description.h"
#include "platform/media/image_generator.h"
#include "platform/media/media_settings.h"
#include "platform/media/probed_input.h"

namespace {

constexpr uint32_t kMPEG2Video = platform::FourCharCode("mp2v");
// The format-description extension that names a video format.
constexpr const char* kFormatNameExtension = "FormatName";
// A file's timecode track is read for at most this many samples before the
// start timecode is given up (a damaged track must not stall discovery).
constexpr int kMaximumTimecodeSamples = 64;

// Returns null for an invalid URL without asking the media layer, so callers need only one null
// test. Precise timing is requested because the metadata duration and the poster positions are
// computed from the asset's duration.
platform::AssetRef AssetOf(const platform::URL& url) {
  if (!url.isValid()) return nullptr;
  platform::Dictionary options;
  options.set(platform::kAVURLAssetPreferPreciseDurationAndTimingKey, true);
  return platform::Asset::assetWithURL(url, options);
}

// Only the first description counts. A null track and a track without descriptions both give null,
// so callers can pass either.
platform::FormatDescriptionRef FirstDescription(const platform::AssetTrackRef& track) {
  return track && !track->formatDescriptions().empty() ? track->formatDescriptions().front() : nullptr;
}

// The size a track is shown at: its pictures' size with the pixel aspect
// ratio applied (1440x1080 of 4:3 pixels shows as 1920x1080).
platform::Size PresentationSize(const platform::AssetTrack& track, const platform::FormatDescription& description) {
  platform::Size size = track.naturalSize();
  if (const platform::Dictionary* ratio =
          description.extensions().dictionaryForKey(platform::kFormatDescriptionExtension_PixelAspectRatio)) {
    const double horizontal = ratio->doubleForKey("HorizontalSpacing");
    const double vertical = ratio->doubleForKey("VerticalSpacing");
    // Only the width is stretched, so the line count stays as stored: 720x576 with 16:15 pixels
    // becomes 768x576. A zero or negative spacing leaves the size alone, which also keeps the
    // division away from zero.
    if (horizontal > 0 && vertical > 0) size.width = std::round(size.width * horizontal / vertical);
  }
  return size;
}

// "AAC, stereo" becomes "AAC"; a name without a comma comes back whole.
std::string FormatNameBeforeComma(std::string name) {
  const size_t comma = name.find(',');
  return comma == std::string::npos ? name : name.substr(0, comma);
}

int64_t ChannelsOfLayout(const platform::FormatDescriptionRef& description) {
  const auto* layout = description ? description->channelLayout() : nullptr;
  // The low 16 bits of a Core Audio layout tag hold the channel count: the stereo tag, 101 << 16 |
  // 2, gives 2. A missing layout gives 0, as does a tag that leaves the channels to separate
  // descriptions.
  return layout ? int64_t(layout->mChannelLayoutTag & 0xFFFF) : 0;
}

// The first frame number of a file's timecode track, read once while a
// probe of the file is held: a discovery reads one file's metadata several
// times, and each reading of the track opens the file again (reading its
// stream information decodes its first pictures) for one sample.
int64_t FirstTimecodeFrame(const platform::URL& url, const platform::AssetTrackRef& track,
                           const std::function<int64_t()>& read) {
  const auto probe = platform::ffmpeg::HeldProbedInput(url.path());
  // Without a held probe there is nothing to tie a remembered value to, so the track is read and
  // nothing is stored.
  if (!probe) return read();
  struct Remembered {
    // Weak, so that remembering a frame does not keep the probe alive after its holders let go of
    // it.
    std::weak_ptr<const AVFormatContext> probe;
    int32_t trackID = 0;
    int64_t frame = 0;
  };
  struct Memory {
    std::mutex mutex;
    std::map<std::string, Remembered> byPath;
  };
  static auto* memory = new Memory;  // never destroyed: workers may still ask while the process ends
  {
    // The lock covers the lookup only and is released before read(), so a slow file does not hold
    // up threads asking about others. Two threads may therefore read the same track at once; the
    // later one overwrites the entry.
    std::lock_guard lock(memory->mutex);
    const auto found = memory->byPath.find(url.path());
    // The entry counts only for the same probe object and the same track. A new probe of the same
    // path forces a new reading, and an expired one locks to null, which cannot equal the non-null
    // probe.
    if (found != memory->byPath.end() && found->second.probe.lock() == probe &&
        found->second.trackID == track->trackID())
      return found->second.frame;
  }
  const int64_t frame = read();
  std::lock_guard lock(memory->mutex);
  // Entries whose probe is gone can never match again. Dropping them at each store keeps the map
  // from growing with every file visited.
  std::erase_if(memory->byPath, [](const auto& entry) { return entry.second.probe.expired(); });
  memory->byPath[url.path()] = {probe, track->trackID(), frame};
  return frame;
}

}  // namespace

bool HDFTrackHasCompleteDescription(const platform::AssetTrackRef& track) {
  // The description test comes first because it is also the null test: a null track has no
  // description, so isPlayable() is not reached.
  return FirstDescription(track) != nullptr && track->isPlayable();
}

HDFAppleAVUtility::HDFAppleAVUtility()
    : HDFPlaybackEngineUtility("Apple", "Apple QuickTime", kHDFPlaybackEngineAVFoundation, kHDFManufacturerNone,
                               kHDFMediaFileFormatMovie) {}

// The empty IOSurface dictionary is not a leftover: in Core Video its presence asks for
// IOSurface-backed buffers with default properties.
platform::Dictionary HDFAppleAVUtility::defaultVideoReaderOutputSettings() {
  return {{platform::kCVPixelBufferPixelFormatTypeKey, int64_t(platform::kPixelFormatType_32ARGB)},
          {platform::kCVPixelBufferIOSurfacePropertiesKey, platform::Dictionary{}}};
}

// Tests presence only. A video track that cannot be decoded still gives true; nodeTypeOfFileAtURL
// is the stricter question.
bool HDFAppleAVUtility::fileAtURLHasVideoTrack(const platform::URL& url) {
  const auto asset = AssetOf(url);
  return asset && !asset->tracksWithMediaType(platform::kAVMediaTypeVideo).empty();
}

bool HDFAppleAVUtility::fileAtURLHasAudioTrack(const platform::URL& url) {
  const auto asset = AssetOf(url);
  return asset && !asset->tracksWithMediaType(platform::kAVMediaTypeAudio).empty();
}

// Finds out by trial: a reader with this track as its single output is started and cancelled at
// once. No sample is fetched, so true means that reading can start, not that every sample decodes.
bool HDFAppleAVUtility::canReadTrack(const platform::AssetTrackRef& track, const std::string& mediaType) {
  const auto asset = track ? track->asset() : nullptr;
  if (!asset) return false;
  std::shared_ptr<platform::Error> error;
  const auto reader = platform::AssetReader::assetReaderWithAsset(asset, &error);
  if (!reader || error) return false;
  // Video is asked for as decoded ARGB pixels, so starting involves the decoder. Other media types
  // pass no settings, which requests samples in their stored format.
  std::optional<platform::Dictionary> settings;
  if (mediaType == platform::kAVMediaTypeVideo) settings = defaultVideoReaderOutputSettings();
  const auto output = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, settings);
  // An output may be added only after the reader has agreed to take it.
  if (!output || !reader->canAddOutput(output)) return false;
  reader->addOutput(output);
  const bool reading = reader->startReading();
  // Cancelled whether or not the start succeeded, after the result has been saved, so the trial
  // leaves no reader running.
  reader->cancelReading();
  return reading;
}

std::optional<platform::Array> HDFAppleAVUtility::trackDecodingInformationForMediaVolumeAtURL(
    const platform::URL& url) {
  const auto asset = AssetOf(url);
  // nullopt means that the file did not open; an asset without tracks gives an empty array
  // instead.
  if (!asset) return std::nullopt;
  platform::Array tracks;
  uint64_t index = 0;
  for (const auto& track : asset->tracks()) {
    platform::Dictionary info;
    // The zero-based position in the asset's track list, not the track's own ID.
    info.set("trackNumber", index++);
    const platform::MediaTimeRange range = track->timeRange();
    // Boxed as raw bytes with a type name, so whoever unpacks it must use the same structure.
    info.set("timeRange", platform::Value(platform::BoxedValue::valueWithBytes(&range, sizeof range, "{CMTimeRange}")));
    // The value is stored unsigned, so a negative scale is clamped to 0; otherwise -1 would turn
    // into 18446744073709551615.
    info.set("timeScale", uint64_t(std::max(track->naturalTimeScale(), 0)));
    const bool video = track->hasMediaType(platform::kAVMediaTypeVideo);
    const bool audio = track->hasMediaType(platform::kAVMediaTypeAudio);
    const auto description = FirstDescription(track);
    bool playable = track->isPlayable();
    if (video) {
      info.set("frameRate", track->nominalFrameRate());
      info.set("dimensions", platform::Value(platform::BoxedValue::valueWithSize(track->naturalSize())));
      if (description) playable = playable && HDFTrackHasCompleteDescription(track);
    }
    if ((video || audio) && description) info.set("codec", uint64_t(description->mediaSubType()));
    if (audio) {
      const auto* layout = description ? description->channelLayout() : nullptr;
      const auto* asbd = description ? description->streamBasicDescription() : nullptr;
      // The audio values are written together or not at all. If the layout or the stream
      // description is missing, the track is marked unplayable even when the platform calls it
      // playable.
      if (layout && asbd) {
        info.set("channels", int64_t(layout->mChannelLayoutTag & 0xFFFF));
        info.set("sampleRate", asbd->mSampleRate);
        info.set("bitsPerChannel", int64_t(asbd->mBitsPerChannel));
        info.set("bytesPerPacket", int64_t(asbd->mBytesPerPacket));
        info.set("bytesPerFrame", int64_t(asbd->mBytesPerFrame));
        info.set("channelsPerFrame", int64_t(asbd->mChannelsPerFrame));
      } else {
        playable = false;
      }
    }
    info.set("audio", audio);
    info.set("video", video);
    info.set("playable", playable);
    // "codec" names the first description of a video or audio track; this list holds the subtypes
    // of all descriptions, in order and for tracks of any type. The key is absent when there are
    // none.
    if (!track->formatDescriptions().empty()) {
      platform::Array descriptions;
      for (const auto& entry : track->formatDescriptions()) descriptions.emplace_back(uint64_t(entry->mediaSubType()));
      info.set("formatDescriptions", std::move(descriptions));
    }
    tracks.emplace_back(std::move(info));
  }
  return tracks;
}

HDFFormatNodeType HDFAppleAVUtility::nodeTypeOfFileAtURL(const platform::URL& url) {
  const auto asset = AssetOf(url);
  if (!asset) return 0;
  const auto videos = asset->tracksWithMediaType(platform::kAVMediaTypeVideo);
  // Video decides alone when it is present: a file whose first video track is incomplete gives 0
  // even if its audio could be read. Audio is tried only in files without video.
  if (!videos.empty()) return HDFTrackHasCompleteDescription(videos.front()) ? 9 : 0;
  const auto audios = asset->tracksWithMediaType(platform::kAVMediaTypeAudio);
  return !audios.empty() && canReadTrack(audios.front(), platform::kAVMediaTypeAudio) ? 2 : 0;
}

void HDFAppleAVUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                          HDFNodeTypeCompletion completionHandler) {
  // The platform media layer opens assets synchronously: the tracks are
  // loaded (or not) when the asset exists, so no wait is needed.
  HDFFormatNodeType nodeType = 0;
  if (const auto asset = AssetOf(url)) {
    const auto videos = asset->tracksWithMediaType(platform::kAVMediaTypeVideo);
    const auto audios = asset->tracksWithMediaType(platform::kAVMediaTypeAudio);
    if (!videos.empty()) {
      const auto description = FirstDescription(videos.front());
      // Differs from nodeTypeOfFileAtURL in one case: a first video track of MPEG-2 type gives 9
      // even when the platform cannot play it.
      nodeType =
          (description && description->mediaSubType() == kMPEG2Video) || HDFTrackHasCompleteDescription(videos.front())
              ? 9
              : 0;
    } else if (!audios.empty()) {
      nodeType = canReadTrack(audios.front(), platform::kAVMediaTypeAudio) ? 2 : 0;
    }
  }
  // Reached on every path, so the handler gets exactly one answer, 0 included when the file does
  // not open.
  if (completionHandler) completionHandler(nodeType);
}

void HDFAppleAVUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                               HDFNodeTypeCompletion completionHandler) {
  // The playback level is the same number as the node type, so a change to the discovery changes
  // both.
  discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

void HDFAppleAVUtility::determineIfFileAtURLHasAudio(const platform::URL& url,
                                                     std::function<void(bool)> completionHandler) {
  const auto asset = AssetOf(url);
  const auto audios =
      asset ? asset->tracksWithMediaType(platform::kAVMediaTypeAudio) : std::vector<platform::AssetTrackRef>{};
  // Stricter than fileAtURLHasAudioTrack: the first audio track must also start reading. Later
  // tracks are not tried if it fails.
  const bool readable = !audios.empty() && canReadTrack(audios.front(), platform::kAVMediaTypeAudio);
  if (completionHandler) completionHandler(readable);
}

void HDFAppleAVUtility::discoverAVMetadataForItemAtURL(
    const platform::URL& url,
    const std::function<void(const std::optional<std::vector<platform::FormatDescriptionRef>>&)>& completionHandler) {
  // The media layer loads an asset's keys, common metadata included, when it
  // opens it: an asset that opens has them loaded.
  const auto asset = AssetOf(url);
  const auto videos =
      asset ? asset->tracksWithMediaType(platform::kAVMediaTypeVideo) : std::vector<platform::AssetTrackRef>{};
  std::optional<std::vector<platform::FormatDescriptionRef>> descriptions;
  // A video track without descriptions yields an empty list, which is distinct from the nullopt of
  // a file without video.
  if (!videos.empty()) descriptions = videos.front()->formatDescriptions();
  if (completionHandler) completionHandler(descriptions);
}

// The reference is copied under the lock, so the caller's item stays alive if another thread
// replaces it. One mutex guards item, layer and player, but each accessor locks separately: two
// calls in a row are not a consistent snapshot.
std::shared_ptr<platform::PlayerItem> HDFAppleAVUtility::playerItem() const {
  std::lock_guard lock(playbackMutex_);
  return playerItem_;
}
void HDFAppleAVUtility::setPlayerItem(std::shared_ptr<platform::PlayerItem> item) {
  std::lock_guard lock(playbackMutex_);
  playerItem_ = std::move(item);
}
std::shared_ptr<platform::PlayerLayer> HDFAppleAVUtility::playerLayer() const {
  std::lock_guard lock(playbackMutex_);
  return playerLayer_;
}
void HDFAppleAVUtility::setPlayerLayer(std::shared_ptr<platform::PlayerLayer> layer) {
  std::lock_guard lock(playbackMutex_);
  playerLayer_ = std::move(layer);
}
std::shared_ptr<platform::Player> HDFAppleAVUtility::player() const {
  std::lock_guard lock(playbackMutex_);
  return player_;
}
void HDFAppleAVUtility::setPlayer(std::shared_ptr<platform::Player> player) {
  std::lock_guard lock(playbackMutex_);
  player_ = std::move(player);
}

bool HDFAppleAVUtility::pathSeemsToBeQuickTimeCompliant(const std::string& path) {
  // Judges by content, not by file extension: any file that opens and has a video track passes,
  // and an audio-only movie does not.
  return fileAtURLHasVideoTrack(platform::URL::fileURLWithPath(path));
}

HDFFormatNodeType HDFAppleAVUtility::formatNodeTypeOfItemAtURL(const platform::URL&) { return 0; }

platform::Dictionary HDFAppleAVUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                       const std::vector<std::string>* keysToLoad) {
  // The base class's entries come first, and values found here replace those under the same key.
  // If the asset does not open, the base entries are returned alone.
  platform::Dictionary metadata = HDFUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
  const auto asset = AssetOf(url);
  if (!asset) return metadata;
  const platform::MediaTime duration = asset->duration();
  // A zero timescale would divide by zero, and an indefinite duration has no number. In both cases
  // no duration is set here. Otherwise 900900 at a scale of 30000 gives 30.03 seconds.
  if (duration.timescale != 0 && platform::MediaTimeIsNumeric(duration)) {
    metadata.set(kHDFMediaMetadataDuration, double(duration.value) / double(duration.timescale));
  }
  uint64_t frameRate = 0;
  const auto videos = asset->tracksWithMediaType(platform::kAVMediaTypeVideo);
  if (!videos.empty()) {
    const auto& track = videos.front();
    // The product is truncated, as rates have always been read here.
    const auto frames = uint64_t(track->nominalFrameRate() * 1000.0f);
    // The rate is passed in thousandths: a track at 30000/1001 frames per second gives 29970 over
    // 1000. The result is a rate value of AVMFrameRate, not a count of frames, and must go back
    // through that class to be read.
    frameRate = AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(AVMFramesPerSecondsMake(frames, 1000));
    metadata.set(kHDFMediaMetadataFrameRate, frameRate);
    metadata.set(kHDFMediaMetadataVideoBitRate, track->estimatedDataRate());
    if (const auto description = FirstDescription(track)) {
      metadata.set(kHDFMediaMetadataDimensions,
                   platform::Value(platform::BoxedValue::valueWithSize(PresentationSize(*track, *description))));
      metadata.set(kHDFMediaMetadataVideoCodecId, int64_t(description->mediaSubType()));
      const std::string formatName = description->extension(kFormatNameExtension);
      if (!formatName.empty()) metadata.set(kHDFMediaMetadataVideoFormatName, formatName);
    }
  }
  const auto audios = asset->tracksWithMediaType(platform::kAVMediaTypeAudio);
  if (!audios.empty()) {
    platform::Dictionary info;
    int index = 0;
    for (const auto& track : audios) {
      platform::Dictionary entry;
      entry.set(kHDFMediaMetadataAudioBitRate, track->estimatedDataRate());
      const platform::MediaTimeRange range = track->timeRange();
      if (range.duration.timescale != 0) {
        entry.set(kHDFMediaMetadataAudioDuration, float(range.duration.value) / float(range.duration.timescale));
      }
      if (const auto description = FirstDescription(track)) {
        if (const auto* asbd = description->streamBasicDescription()) {
          entry.set(kHDFMediaMetadataAudioBitDepth, int64_t(asbd->mBitsPerChannel));
          entry.set(kHDFMediaMetadataAudioSampleRate, int64_t(asbd->mSampleRate));
          if (const auto name = platform::AudioFormatName(asbd->mFormatID)) {
            entry.set(kHDFMediaMetadataAudioFormatName, FormatNameBeforeComma(*name));
          }
          // Taken from the channel layout, not from the stream description's channels per frame,
          // so a track without a layout is listed with 0 channels.
          entry.set(kHDFMediaMetadataNumberOfAudioChannels, ChannelsOfLayout(description));
        }
      }
      // The track ordinal as the key (dictionary keys are texts).
      info.set(std::to_string(index++), std::move(entry));
    }
    metadata.set(kHDFMediaMetadataAudioInfoDictionary, std::move(info));
    // The file-level value is the first audio track's rate, not a sum; the other tracks' rates are
    // found in the dictionary above.
    metadata.set(kHDFMediaMetadataAudioBitRate, audios.front()->estimatedDataRate());
  }
  const auto timecodes = asset->tracksWithMediaType(platform::kAVMediaTypeTimecode);
  // Frame numbers cannot be turned into labels without a rate, so a file without a video track
  // gets no start timecode here.
  if (!timecodes.empty() && frameRate != 0) {
    // A drop-frame timecode track makes the rate drop-frame: its labels are
    // counted so, here and wherever the start timecode goes.
    if (timecodeAssetTrackIsDropFrame(timecodes.front())) {
      // The rate is converted to frames per second and back with the drop-frame flag set. The
      // metadata is updated only if a drop-frame rate comes out, so the published rate and flag
      // agree.
      frameRate =
          AVMFrameRate::timecodeFrameRateForFramesPerSeconds(AVMFrameRate::fpsForVideoFrameRate(frameRate), true);
      if (AVMFrameRate::isDropframe(frameRate)) {
        metadata.set(kHDFMediaMetadataFrameRate, frameRate);
        metadata.set(kHDFMediaMetadataDropFrame, true);
      }
    }
    // The reading is passed as a function so that it can be skipped when the frame is already
    // remembered. It captures by reference, which holds because it runs, if at all, before this
    // call returns.
    const int64_t first = FirstTimecodeFrame(
        url, timecodes.front(), [&] { return frameNumberForFirstFrameInTimecodeTrack(timecodes.front()); });
    // Checked before the cast to unsigned, where a negative number would become a huge frame
    // number.
    if (first != INT64_MAX && first >= 0) {
      // At 25 frames per second, frame 90000 is labelled one hour; at drop-frame 29.97 the same
      // label belongs to frame 107892. The rate used here must therefore be the one adjusted
      // above.
      const AVMBCDTimecode bcd = AVMTimeCode::bcdTimecodeFromVideoFrameNumber(uint64_t(first), frameRate);
      const std::string text = AVMTimeCode::textualTimecodeFromBCDTimecode(bcd, frameRate);
      if (!text.empty()) metadata.set(kHDFMediaMetadataTextualStartTimecode, text);
    }
  }
  return metadata;
}

uint64_t HDFAppleAVUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  // Gathers the full metadata, so this costs as much as that call. Text and rate come from one
  // dictionary, so the text is parsed at the rate it was written with, drop-frame included.
  const platform::Dictionary metadata = metadataDictionaryForFileAtURL(url, nullptr);
  const platform::Value* text = metadata.find(kHDFMediaMetadataTextualStartTimecode);
  const platform::Value* rate = metadata.find(kHDFMediaMetadataFrameRate);
  if (!text || !text->isString() || !rate || !rate->isNumber()) return kInvalidBCDTimecode;
  return AVMTimeCode::bcdTimecodeFromTextualTimecode(text->stringValue(), rate->unsignedIntegerValue());
}

platform::SMPTETime HDFAppleAVUtility::outputTimecodeDescriptionForSampleBuffer(
    const platform::SampleBufferRef& sample) {
  const auto description = sample ? sample->formatDescription() : nullptr;
  const auto timecode = description ? description->timeCodeDescription() : nullptr;
  if (!timecode) return {};
  const platform::Data& bytes = sample->dataBuffer();
  int64_t frameNumber = 0;
  if (timecode->mediaSubType == platform::kTimeCodeFormatType_TimeCode64 && bytes.size() >= 8) {
    uint64_t value = 0;
    // The count is stored with its most significant byte first: 00 00 00 00 00 01 5F 90 gives
    // 90000.
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[size_t(i)];
    frameNumber = int64_t(value);
  } else if (timecode->mediaSubType == platform::kTimeCodeFormatType_TimeCode32 && bytes.size() >= 4) {
    const uint32_t value = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    // Going through int32_t keeps the sign: FF FF FF FF is -1, not 4294967295.
    frameNumber = int32_t(value);
  } else if (bytes.empty()) {
    // Only an empty buffer is logged. A buffer too short for its type, or another timecode type,
    // returns the default time silently.
    platform::Log("Could not get data from block buffer");
    return {};
  } else {
    return {};
  }
  // The quanta are the whole frames counted per labelled second, 30 for 29.97 material; the flags
  // say whether labels are dropped to make up the difference.
  return timecodeForFrameNumberUsingFrameQuanta(frameNumber, int16_t(timecode->frameQuanta), timecode->timeCodeFlags);
}

uint32_t HDFAppleAVUtility::timecodeFlagsForTimecodeTrack(const platform::AssetTrackRef& track) {
  if (!track) return 0;
  for (const auto& description : track->formatDescriptions()) {
    // The first description that carries timecode information decides. A track with none gives 0,
    // which reads as not drop-frame.
    if (const auto timecode = description->timeCodeDescription()) return timecode->timeCodeFlags;
  }
  return 0;
}

bool HDFAppleAVUtility::timecodeAssetTrackIsDropFrame(const platform::AssetTrackRef& track) {
  return (timecodeFlagsForTimecodeTrack(track) & platform::kTimeCodeFlag_DropFrame) != 0;
}

int64_t HDFAppleAVUtility::frameNumberForFirstFrameInTimecodeTrack(const platform::AssetTrackRef& track) {
  const auto asset = track ? track->asset() : nullptr;
  if (!asset) return 0;
  float rate = track->nominalFrameRate();
  // A timecode track often has one sample for its whole length, so its own rate can be far below
  // 1: one sample over ten seconds is 0.1. The first video track's rate is then used instead.
  if (rate < 1) {
    const auto videos = asset->tracksWithMediaType(platform::kAVMediaTypeVideo);
    rate = videos.empty() ? 0 : videos.front()->nominalFrameRate();
  }
  if (rate <= 1) return 0;
  const auto reader = platform::AssetReader::assetReaderWithAsset(asset);
  // No settings, so the samples arrive as stored and their bytes can be parsed as frame counts.
  const auto output =
      reader ? platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, std::nullopt) : nullptr;
  if (!output || !reader->canAddOutput(output)) return 0;
  reader->addOutput(output);
  if (!reader->startReading()) return 0;
  const uint32_t flags = timecodeFlagsForTimecodeTrack(track);
  // Bounded: a track that gives no readable sample ends as frame 0.
  for (int i = 0; i < kMaximumTimecodeSamples; ++i) {
    const auto sample = output->copyNextSampleBuffer();
    // No further sample, whether at the end of the track or after a reading error; both end with
    // frame 0.
    if (!sample) break;
    const platform::SMPTETime time = outputTimecodeDescriptionForSampleBuffer(sample);
    // Either flag is enough to accept the time. Samples with neither are passed over and the next
    // one is tried.
    if (time.flags & (platform::kSMPTETimeValid | platform::kSMPTETimeRunning)) {
      reader->cancelReading();
      // Rounding matters: 29.97 must count as 30 and 23.976 as 24, where truncation would give 29
      // and 23 and shift every label.
      return frameNumberForTimecodeUsingFrameQuanta(time, uint32_t(std::lround(rate)), flags);
    }
  }
  reader->cancelReading();
  return 0;
}

std::shared_ptr<AVMMediaEssence> HDFAppleAVUtility::videoMediaEssenceForMediaFileAtURL(const platform::URL& url) {
  // The essence class opens the file itself, not through AssetOf. Only the first video essence is
  // returned, or null when there is none.
  const auto essences = AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(url, {platform::kAVMediaTypeVideo});
  return essences.empty() ? nullptr : essences.front();
}

std::shared_ptr<AVMMediaEssence> HDFAppleAVUtility::audioMediaEssenceForMediaFileAtURL(const platform::URL& url) {
  const auto essences = AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(url, {platform::kAVMediaTypeAudio});
  return essences.empty() ? nullptr : essences.front();
}

// ---- posters

platform::ImageRef HDFScaledPoster(const platform::ImageRef& picture, uint64_t maximumWidth) {
  if (!picture) return nullptr;
  const auto scaled = AVMImage::scaledCIImageMaximumWidth(picture, picture->width(), maximumWidth);
  // When scaling gives no result the picture is returned at its own size, so null comes out only
  // when null went in.
  return scaled ? scaled : picture;
}

std::optional<platform::Data> HDFPosterTiffData(const platform::ImageRef& picture, uint64_t maximumWidth) {
  const auto scaled = HDFScaledPoster(picture, maximumWidth);
  const auto bitmap = scaled ? scaled->bitmap() : std::nullopt;
  if (!bitmap) return std::nullopt;
  platform::Data tiff = platform::EncodeTIFF(*bitmap);
  // An empty encoding counts as failure, so callers never receive data without content.
  if (tiff.empty()) return std::nullopt;
  return tiff;
}

void HDFAppleAVUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                        ImageCompletion completionHandler) {
  // The largest width that still fits a signed 64-bit value, in effect no limit.
  asynchronuslyCreatePosterImageForVideoFileAtURL(url, uint64_t(INT64_MAX), std::move(completionHandler));
}

void HDFAppleAVUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                        uint64_t maximumImageWidth,
                                                                        ImageCompletion completionHandler) {
  // URL and width are copied and the handler is moved into the task, which does not use the
  // utility itself; the utility may be gone when the task runs. The handler is called on the
  // queue's thread.
  platform::DispatchQueue::global()->async([url, maximumImageWidth, completion = std::move(completionHandler)] {
    platform::ImageRef poster;
    if (const auto asset = AssetOf(url)) {
      if (const auto generator = platform::AssetImageGenerator::assetImageGeneratorWithAsset(asset)) {
        generator->setPixelFormatType(platform::kPixelFormatType_32ARGB);
        if (const auto buffer = generator->copyImageAtTime(platform::MediaTimeMake(0, 1))) {
          poster = HDFScaledPoster(platform::Image::withPixelBuffer(buffer), maximumImageWidth);
        }
      }
    }
    // On failure the handler receives a picture of 0 by 0 pixels, not null, so a caller must check
    // the size to notice it.
    if (!poster) poster = platform::Image::withBitmap(platform::Bitmap::rgba8(0, 0));
    if (completion) completion(poster);
  });
}

void HDFAppleAVUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const platform::URL& url, const std::vector<double>& imageLocationPercentages, uint64_t maximumImageWidth,
    TiffDataCompletion completionHandler) {
  std::vector<platform::Data> result;
  // Without positions the file is not opened at all, and the handler gets an empty list.
  const auto asset = imageLocationPercentages.empty() ? nullptr : AssetOf(url);
  const auto generator = asset ? platform::AssetImageGenerator::assetImageGeneratorWithAsset(asset) : nullptr;
  if (generator) {
    generator->setPixelFormatType(platform::kPixelFormatType_32ARGB);
    const platform::MediaTime duration = asset->duration();
    for (const double position : imageLocationPercentages) {
      // Positions are fractions of the duration, not values up to 100: 0.5 of 900900 at a scale of
      // 30000 is 450450, or 15.015 seconds.
      const auto value = int64_t(float(position) * float(duration.value));
      const auto buffer = generator->copyImageAtTime(platform::MediaTimeMake(value, duration.timescale));
      // A position without a picture is skipped, as is one that cannot be encoded. The result can
      // be shorter than the list of positions, so its indexes need not match theirs.
      if (!buffer) continue;
      if (auto tiff = HDFPosterTiffData(platform::Image::withPixelBuffer(buffer), maximumImageWidth)) {
        result.push_back(std::move(*tiff));
      }
    }
  }
  if (completionHandler) completionHandler(result);
}
