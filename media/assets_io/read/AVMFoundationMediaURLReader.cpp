/*
 * Opens a media file through a platform asset reader, builds one reader output per track with
 * decoding settings suited to the media type, and answers questions about the file's tracks and
 * essences. The order is: openPlatformReader stores the asset and the reader,
 * readerOutputsForMediaType makes outputs, addOutput attaches them, and beginReading starts the
 * platform reader that the outputs pull from. updateReaderForMediaType can redirect the sound to a
 * second reader on another file; audio outputs and several audio queries then go there. The asset,
 * the platform reader and the redirection are shared state behind platformMutex_.
 */
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"

#include <algorithm>
#include <map>

#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMAssetTrackChannel.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"
#include "platform/media/media_settings.h"

// Stores whatever was made in the given reader, even on failure, and returns true only when both
// steps worked. After a failed open the asset may be null, which the queries below answer with
// empty or invalid results.
bool AVMFoundationMediaURLReader::openPlatformReader(AVMFoundationMediaURLReader& reader, const platform::URL& url,
                                                     const platform::Dictionary& options) {
  AVMRegisterPictureConversion();
  std::shared_ptr<platform::Error> error;
  auto asset = platform::Asset::assetWithURL(url, options, &error);
  reader.setUrlAsset(asset);
  if (!asset) return false;
  // Clears what loading the asset may have reported, so that the result depends only on the error
  // of making the reader.
  error.reset();
  auto platformReader = platform::AssetReader::assetReaderWithAsset(asset, &error);
  reader.setAvReader(platformReader);
  // A reader that comes with an error is still stored, but the open counts as failed.
  return platformReader && !error;
}

// Returns outputs that belong to no reader yet. A track for which no settings or no platform
// output can be made is left out, so the list can be shorter than the list of tracks.
AVMFoundationMediaReaderOutputList AVMFoundationMediaURLReader::readerOutputsForMediaType(
    const std::string& mediaType, const std::shared_ptr<AVMFoundationMediaURLReader>& urlReader,
    const platform::Dictionary* options) {
  AVMFoundationMediaReaderOutputList result;
  const auto asset = urlReader ? urlReader->urlAsset() : nullptr;
  if (!asset) return result;
  platform::Dictionary outputOptions = options ? *options : platform::Dictionary{};

  // One dictionary for every video track of the call.
  platform::Dictionary videoSettings;
  // The caller's settings form the base; those derived from the essence's pixel format are added
  // to them in the loop.
  if (const platform::Dictionary* given = outputOptions.dictionaryForKey(kAVMAVAssetReaderTrackOutputSettingsKey)) {
    videoSettings.addEntriesFromDictionary(*given);
  }

  // An audio essence the caller gives is every track's; one made from a
  // track's own description is that track's alone.
  const auto givenAudioEssence = outputOptions.objectForKeyAs<AVMFoundationAudioMediaEssence>(kAVMOutputEssenceKey);

  for (const auto& track : asset->tracksWithMediaType(mediaType)) {
    // Stays unset for pass-through audio, which asks the platform for the samples as they are
    // stored instead of decoded.
    std::optional<platform::Dictionary> settings;
    if (mediaType == platform::kAVMediaTypeVideo) {
      // The caller's essence is completed in place with the track's values.
      if (auto essence = outputOptions.objectForKeyAs<AVMFoundationVideoMediaEssence>(kAVMOutputEssenceKey)) {
        // The unset marker is compared with the full value before the cut to 32 bits, because only
        // the low 32 bits go on as the pixel format code.
        if (essence->pixelFormat() != kAVMUnsetEssenceValue) {
          videoSettings.addEntriesFromDictionary(AVMMediaFormat::videoDecodingSettingsForCVPixelFormatType(
              static_cast<uint32_t>(essence->pixelFormat() & 0xFFFFFFFF)));
        }
        // The essence is shared by all tracks of the call, so the first track to supply a valid
        // frame rate settles it for those after it. The same holds for the dimensions below.
        if (!AVMFramesPerSecondsIsValid(essence->frameRate())) {
          essence->setFrameRate(AVMFrameRate::fpsForFloatingPointFrameRate(track->nominalFrameRate()));
        }
        if (!AVMMediaFormat::frameDimensionsAreValid(essence->dimensions())) {
          essence->setDimensions(track->naturalSize());
        }
      }
      // Without an essence the pictures are decoded in the platform's default layout.
      settings = videoSettings;
    } else if (mediaType == platform::kAVMediaTypeAudio) {
      const bool passThrough = options && options->boolForKey(kAVMPassThroughKey, false);
      if (!passThrough) {
        // Starts again from the caller's essence for each track. Reading it from outputOptions
        // here would pick up the essence stored for the previous track.
        auto essence = givenAudioEssence;
        if (!essence) {
          essence = AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
              AVMMediaFormat::formatDescriptionForTrack(track));
        }
        // Compressed sound is decoded to linear PCM, described on the basis of the compressed
        // format. An essence that is already linear PCM is used as it is.
        if (essence && essence->streamDescription().mFormatID != platform::kAudioFormatLinearPCM) {
          const auto lpcm = AVMMediaFormat::lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(
              essence->audioFormatDescription());
          essence = lpcm ? AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(lpcm) : nullptr;
        }
        if (essence) {
          // The settings are taken before the bit rate is cleared. A linear PCM essence given by
          // the caller is the same object, so the caller sees its bit rate become 0.
          settings = essence->avAudioSettings();
          essence->setBitRate(0);
          // Has to happen before the output is made below, since the output is created with these
          // options and should see its own track's essence.
          outputOptions.set(kAVMOutputEssenceKey, platform::Value(std::static_pointer_cast<AVMMediaEssence>(essence)));
        } else {
          // No linear PCM description could be made: the samples cannot be
          // decoded as asked, and passing them through unasked would hand
          // compressed data to a consumer that expects PCM.
          continue;
        }
      }
    } else {
      // Other media types get the caller's settings with nothing derived from an essence.
      settings = videoSettings;
    }

    auto trackOutput = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, settings);
    if (!trackOutput) continue;
    auto output =
        AVMMediaReaderOutput::mediaReaderOutputWithMediaType<AVMFoundationMediaReaderOutput>(mediaType, &outputOptions);
    if (!output) continue;
    // The output now knows its track but has no parent; until addOutput sets one, a pull returns
    // nullptr.
    output->setAvReaderOutput(trackOutput);
    output->setCopyReceivedMediaBuffers(false);
    result.push_back(std::move(output));
  }
  return result;
}

// Audio gets a URL only if there is sound to read: the redirected file's own answer, or this file
// when it has an audio track. Other media types get the file's URL without a look at its tracks.
platform::URL AVMFoundationMediaURLReader::fileURLForMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto [redirected, audio] = audioRedirection(); redirected) {
      // A redirection without a reader means no sound, so this does not fall back to the audio of
      // the own file.
      return audio ? audio->fileURLForMediaType(mediaType) : platform::URL();
    }
    const auto platformReader = avReader();
    if (!platformReader || !platformReader->asset() ||
        platformReader->asset()->tracksWithMediaType(platform::kAVMediaTypeAudio).empty()) {
      return platform::URL();
    }
  }
  return mediaFileURL();
}

// Looks at the tracks behind this reader's outputs, not at every track in the file. The result is
// zero when none match; with tracks of 10 and 12 seconds it is 12.
platform::MediaTime AVMFoundationMediaURLReader::durationOfLongestTrackOfMediaType(const std::string& mediaType) {
  platform::MediaTime longest = platform::kMediaTimeZero;
  for (const auto& output : outputsOfMediaType(mediaType)) {
    const auto platformOutput = std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(output);
    const auto trackOutput = platformOutput ? platformOutput->avReaderOutput() : nullptr;
    if (!trackOutput || !trackOutput->track()) continue;
    const platform::MediaTime duration = trackOutput->track()->timeRange().duration;
    if (platform::MediaTimeCompare(duration, longest) > 0) longest = duration;
  }
  return longest;
}

// The range is invalid when there is no asset, no track of the type, or a redirection that has no
// reader.
platform::MediaTimeRange AVMFoundationMediaURLReader::timeRangeOfFirstTrackWithMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto [redirected, audio] = audioRedirection(); redirected) {
      return audio ? audio->timeRangeOfFirstTrackWithMediaType(mediaType, options) : platform::kMediaTimeRangeInvalid;
    }
  }
  const auto asset = urlAsset();
  if (!asset) return platform::kMediaTimeRangeInvalid;
  const auto tracks = asset->tracksWithMediaType(mediaType);
  return tracks.empty() ? platform::kMediaTimeRangeInvalid : tracks.front()->timeRange();
}

namespace {

// The essences of a file sorted by requested media type, every requested
// type present; linear PCM of a listed bit depth is reported as 32-bit.
std::map<std::string, AVMMediaEssenceList> EssenceListsOfFile(const platform::URL& url,
                                                              const std::vector<std::string>& mediaTypes,
                                                              const platform::Dictionary* options) {
  const auto essences = AVMFoundationMediaEssence::mediaEssenceFromMediaFileURL(url, mediaTypes);
  std::map<std::string, AVMMediaEssenceList> lists;
  // Indexing creates an empty list, so a requested type that the file lacks is still reported.
  for (const auto& type : mediaTypes) lists[type];

  const platform::Array* omitted = options ? options->arrayForKey(kAVMOmitLPCMAudioBitDepthsKey) : nullptr;
  for (auto essence : essences) {
    std::string type;
    if (dynamic_cast<const AVMVideoMediaEssence*>(essence.get())) {
      type = platform::kAVMediaTypeVideo;
    } else if (dynamic_cast<const AVMAudioMediaEssence*>(essence.get())) {
      type = platform::kAVMediaTypeAudio;
    } else {
      continue;
    }
    const auto list = lists.find(type);
    // Essences of a type that was not asked for are dropped.
    if (list == lists.end()) continue;
    if (const auto audio = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(essence); audio && omitted) {
      const platform::AudioStreamBasicDescription asbd = audio->streamDescription();
      if (asbd.mFormatID == platform::kAudioFormatLinearPCM) {
        // Counts the bits of a whole packet, not of one channel: interleaved 16-bit stereo has 4
        // bytes per packet and is compared as 32, while 16-bit mono has 2 bytes and is compared as
        // 16.
        const uint64_t packetBits = uint64_t{asbd.mBytesPerPacket} * 8;
        bool listed = false;
        for (const auto& depth : *omitted)
          listed = listed || (depth.isNumber() && depth.unsignedIntegerValue() == packetBits);
        if (listed) {
          // Works on a copy and changes only the size fields. For 24-bit mono with 24 listed, 3 *
          // 8 = 24 matches and the essence is reported with 4 bytes, or 32 bits. If no replacement
          // can be made, the original essence stays in the list.
          platform::AudioStreamBasicDescription widened = asbd;
          widened.mBytesPerPacket = 4;
          widened.mBytesPerFrame = 4;
          widened.mBitsPerChannel = 32;
          if (auto replacement = AVMFoundationAudioMediaEssence::audioMediaEssenceWithAudioFormatDescription(
                  AVMMediaFormat::audioFormatDescriptionFromAudioStreamBasicDescription(widened))) {
            essence = replacement;
          }
        }
      }
    }
    list->second.push_back(essence);
  }
  return lists;
}

}  // namespace

// The block is called once for each media type, with the list of its essences. Types come in the
// sort order of the map, not in the caller's order, and a type listed twice is reported once.
void AVMFoundationMediaURLReader::enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                                                         const platform::Dictionary* options,
                                                                         const AVMMediaEssenceListBlock& block) {
  if (!block) return;
  const auto [redirected, audio] = audioRedirection();
  const bool audioRequested =
      std::find(mediaTypes.begin(), mediaTypes.end(), platform::kAVMediaTypeAudio) != mediaTypes.end();
  std::map<std::string, AVMMediaEssenceList> lists;
  if (redirected && audioRequested) {
    // The sound is described from the file it is read from.
    std::vector<std::string> ownTypes;
    // Audio is taken out of the own file's request so that its sound is not listed next to that of
    // the redirected file.
    for (const auto& type : mediaTypes) {
      if (type != platform::kAVMediaTypeAudio) ownTypes.push_back(type);
    }
    lists = EssenceListsOfFile(mediaFileURL(), ownTypes, options);
    // Without a sound reader the audio type is still present, with an empty list.
    lists[platform::kAVMediaTypeAudio] = audio
                                             ? EssenceListsOfFile(audio->mediaFileURL(), {platform::kAVMediaTypeAudio},
                                                                  options)[platform::kAVMediaTypeAudio]
                                             : AVMMediaEssenceList{};
  } else {
    lists = EssenceListsOfFile(mediaFileURL(), mediaTypes, options);
  }
  bool stop = false;
  for (const auto& [type, list] : lists) block(type, list, &stop);
}

AVMMediaReaderOutputList AVMFoundationMediaURLReader::unattachedReaderOutputForMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  AVMMediaReaderOutputList outputs;
  // shared_from_this needs this reader to be held by a shared_ptr already.
  auto source = std::static_pointer_cast<AVMFoundationMediaURLReader>(shared_from_this());
  if (mediaType == platform::kAVMediaTypeAudio) {
    // The source may become null here; readerOutputsForMediaType then returns no outputs.
    if (auto [redirected, audio] = audioRedirection(); redirected) source = audio;
  }
  for (auto& output : readerOutputsForMediaType(mediaType, source, options)) outputs.push_back(output);
  return outputs;
}

// Worked out from the codec code in the first video track's format description; no picture is
// decoded. Other media types and a missing asset, track or description give kAVMNotFound.
uint64_t AVMFoundationMediaURLReader::bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) {
  const auto asset = urlAsset();
  if (mediaType != platform::kAVMediaTypeVideo || !asset) return kAVMNotFound;
  const auto tracks = asset->tracksWithMediaType(platform::kAVMediaTypeVideo);
  if (tracks.empty()) return kAVMNotFound;
  const auto description = AVMMediaFormat::formatDescriptionForTrack(tracks.front());
  if (!description) return kAVMNotFound;
  return static_cast<uint64_t>(AVMMediaFormat::highestBitDepthForVideoCodecCode(description->mediaSubType()));
}

// Goes through the formats of each video track's codec, so two tracks with the same codec report
// the same formats twice. Tracks without a description or a known codec are skipped.
void AVMFoundationMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(
    const AVMPixelFormatEnumerationBlock& block) {
  const auto asset = urlAsset();
  if (!asset || !block) return;
  for (const auto& track : asset->tracksWithMediaType(platform::kAVMediaTypeVideo)) {
    const auto description = AVMMediaFormat::formatDescriptionForTrack(track);
    if (!description) continue;
    const std::string codec = AVMMediaFormat::videoCodecForVideoCodecType(description->mediaSubType());
    if (codec.empty()) continue;
    AVMMediaFormat::enumeratePixelFormatsForVideoCodec(codec, [&](uint32_t code, bool* stop) { block(code, stop); });
  }
}

// The flag is only ever raised here: once both parts have been seen, the answer stays true even if
// one is replaced by null later.
bool AVMFoundationMediaURLReader::isBuilt() {
  if (urlAsset() && avReader()) isReaderBuilt = true;
  return isReaderBuilt;
}

bool AVMFoundationMediaURLReader::addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  if (output && output->mediaType() == platform::kAVMediaTypeAudio) {
    if (const auto [redirected, audio] = audioRedirection(); redirected) {
      // The sound file's reader pulls the output; this reader lists it with
      // its other outputs.
      if (!audio || !audio->addOutput(output)) return false;
      // The sound reader's addOutput has made itself the parent, so a pull on this output starts
      // and checks that reader, not this one.
      return AVMMediaReader::addOutput(output);
    }
  }
  const auto platformOutput = std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(output);
  const auto trackOutput = platformOutput ? platformOutput->avReaderOutput() : nullptr;
  const auto platformReader = avReader();
  // Refuses outputs of other classes, outputs without a track output, and those the platform
  // reader will not take, before anything is changed.
  if (!trackOutput || !platformReader || !platformReader->canAddOutput(trackOutput)) return false;
  platformReader->addOutput(trackOutput);
  // Without the parent, nextMediaBuffer has no reader to start and returns nullptr.
  platformOutput->setParentReader(shared_from_this());
  return AVMMediaReader::addOutput(output);
}

// With redirected sound, a reader that has no outputs to serve is not started and counts as a
// success. If only audio outputs exist, the result is that of the sound reader alone.
bool AVMFoundationMediaURLReader::beginReading() {
  const auto [redirected, audio] = audioRedirection();
  if (!redirected) return beginOwnReading();
  // Each platform reader that pulls outputs starts.
  bool ownOutputs = false, audioOutputs = false;
  for (const auto& output : outputs()) {
    (output && output->mediaType() == platform::kAVMediaTypeAudio ? audioOutputs : ownOutputs) = true;
  }
  // With no outputs at all, this behaves as it would without a redirection.
  if (!ownOutputs && !audioOutputs) return beginOwnReading();
  // The two results are worked out in separate statements, so the sound reader is started even
  // when the own reader fails.
  const bool ownStarted = !ownOutputs || beginOwnReading();
  const bool audioStarted = !audioOutputs || (audio && audio->beginReading());
  return ownStarted && audioStarted;
}

bool AVMFoundationMediaURLReader::beginOwnReading() {
  const auto platformReader = avReader();
  // Leaves before the token is used, so a call made once a platform reader is set can still start
  // it.
  if (!platformReader) return false;
  beginReadingToken_.run([&] {
    // A reader that has left its initial state is not started a second time.
    if (platformReader->status() != platform::AssetReaderStatus::Unknown) return;
    const platform::MediaTimeRange range = mediaRangeOfInterest();
    // Only the start of the range reaches the platform reader; its end is checked by the outputs
    // against each sample's time. For 3 seconds from 2.0, the reader runs from 2.0 onwards and the
    // outputs stop after 5.0. The range is applied once, before the start, so a new start time set
    // later does not reach this platform reader.
    if (platform::MediaTimeRangeIsValid(range)) {
      platformReader->setTimeRange(platform::MediaTimeRangeMake(range.start, platform::kMediaTimePositiveInfinity));
    }
    setHasBegunReading(platformReader->startReading());
  });
  return hasBegunReading();
}

// The asset and the platform reader are locked separately, so calling both getters gives two
// independent snapshots.
platform::AssetRef AVMFoundationMediaURLReader::urlAsset() const {
  std::lock_guard lock(platformMutex_);
  return urlAsset_;
}

void AVMFoundationMediaURLReader::setUrlAsset(const platform::AssetRef& asset) {
  std::lock_guard lock(platformMutex_);
  urlAsset_ = asset;
}

platform::AssetReaderRef AVMFoundationMediaURLReader::avReader() const {
  std::lock_guard lock(platformMutex_);
  return avReader_;
}

void AVMFoundationMediaURLReader::setAvReader(const platform::AssetReaderRef& reader) {
  std::lock_guard lock(platformMutex_);
  avReader_ = reader;
}

// Only audio can be redirected. An invalid URL, or a file that cannot be opened, turns the sound
// off instead of returning to the own file. Audio outputs made earlier stay with the track they
// were built on.
void AVMFoundationMediaURLReader::updateReaderForMediaType(const std::string& mediaType, const platform::URL& url) {
  if (mediaType != platform::kAVMediaTypeAudio) return;
  std::shared_ptr<AVMFoundationMediaURLReader> audio;
  if (url.isValid()) {
    audio = mediaFileReaderWithMediaVolumeAtURL(url);
    if (audio) {
      // The new reader takes over the current range; later changes reach it through
      // setMediaRangeOfInterest.
      audio->setMediaRangeOfInterest(mediaRangeOfInterest());
    } else {
      platform::Log("The audio file " + url.path() + " could not be opened");
    }
  }
  // Taken only after the file has been opened, so other threads do not wait on that work, and the
  // flag and the reader change together.
  std::lock_guard lock(platformMutex_);
  audioRedirected_ = true;
  audioURLReader_ = audio;
}

std::shared_ptr<AVMFoundationMediaURLReader> AVMFoundationMediaURLReader::audioURLReader() const {
  std::lock_guard lock(platformMutex_);
  return audioURLReader_;
}

// Returns both values from under one lock, so they belong together. True with a null reader means
// that the sound is redirected but there is none to read.
std::pair<bool, std::shared_ptr<AVMFoundationMediaURLReader>> AVMFoundationMediaURLReader::audioRedirection() const {
  std::lock_guard lock(platformMutex_);
  return {audioRedirected_, audioURLReader_};
}

// Passes the range on so that sound and picture keep the same limits when they come from two
// files.
void AVMFoundationMediaURLReader::setMediaRangeOfInterest(const platform::MediaTimeRange& range) {
  AVMMediaReader::setMediaRangeOfInterest(range);
  if (const auto audio = audioURLReader()) audio->setMediaRangeOfInterest(range);
}
