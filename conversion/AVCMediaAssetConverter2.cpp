/*
 * Prepares and runs the conversion of one media file, with optional extra audio files, into one
 * output. The factory picks an input that reads through the platform or through FFmpeg, derives
 * sizes, rates and pixel formats into the shared options, and builds the output with its video and
 * timecode track converters. A run then writes the final audio file, adds track converters for it,
 * aligns the time origins, opens readers and writers, runs the track converters and finalises the
 * output. The options object and the track list link these stages, so input and output must be set
 * before a run.
 */
#include "conversion/AVCMediaAssetConverter2.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "conversion/AVCFormatFamilyFactories.h"
#include "conversion/AVCInternalMediaAssetConversionOutput.h"
#include "conversion/AVCNonNativeMediaTrackConverter.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "conversion/AVCVolumeMediaAssetConverter.h"
#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "ffmpeg_access/FFMAssetTrackReader.h"
#include "format_detection/HDFDecoderInput.h"
#include "format_detection/HDFUtility.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/date.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"
#include "platform/media/asset_writer.h"
#include "platform/media/audio_mix.h"
#include "platform/media/export_session.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/media_settings.h"
#include "platform/process/process.h"

using platform::MediaTime;
using platform::MediaTimeSecondsOrZero;

namespace {

// The mark for a width or height nobody chose, in the unsigned type of the desired sizes. It
// differs from 0, so size checks have to consider both; see dimensionIsTangible.
constexpr uint64_t kUnset = static_cast<uint64_t>(platform::kNSNotFound);

// How long one conversion step may take before the run gives up: the
// longest source the service converts is hours long, so the limit only
// catches a step that will never end.
constexpr double kStepTimeLimitSeconds = 24 * 3600;

// A null input, or one that is not a format-detection input, gives nullptr; the callers pass that
// straight into another cast, which stays null.
std::shared_ptr<HDFDecoderInput> HDFInputOf(const AVCDecoderInputRef& input) {
  auto detection = std::dynamic_pointer_cast<AVCFormatDetectionDecoderInput>(input);
  return detection ? detection->hdfDecoderInput() : nullptr;
}

// One of three signs is enough: the detected input's class, the platform media type, or FFmpeg's
// type number, where 0 is AVMEDIA_TYPE_VIDEO. The class is asked first.
bool IsVideoInput(const AVCDecoderInputRef& input) {
  if (!input) return false;
  if (std::dynamic_pointer_cast<HDFDecoderVideoInput>(HDFInputOf(input))) return true;
  return input->avMediaType() == platform::kAVMediaTypeVideo || input->ffMediaType() == 0;
}

// The audio counterpart of IsVideoInput; FFmpeg's AVMEDIA_TYPE_AUDIO is 1.
bool IsAudioInput(const AVCDecoderInputRef& input) {
  if (!input) return false;
  if (std::dynamic_pointer_cast<HDFDecoderAudioInput>(HDFInputOf(input))) return true;
  return input->avMediaType() == platform::kAVMediaTypeAudio || input->ffMediaType() == 1;
}

// Duration of one frame at a rate: 1000 (1001 when not whole) over round(r) × 1000.
MediaTime FrameDurationForRate(float rate) {
  // A rate of 25 gives 1000/25000 s, and 23.976 rounds to 24 and gives 1001/24000 s. A rate below
  // 0.5 rounds to 0 or less and is answered with the invalid time, which also keeps a zero
  // timescale out of the result.
  const float nearest = std::round(rate);
  if (nearest <= 0) return platform::kMediaTimeInvalid;
  return platform::MediaTimeMake(nearest != rate ? 1001 : 1000, static_cast<int32_t>(nearest * 1000));
}

// These errors share one domain and the code 0, so the description is what tells them apart.
std::shared_ptr<platform::Error> ConversionError(const std::string& description) {
  return platform::Error::errorWithDomain(kAVCAssetConversionErrorDomain, 0,
                                          {{platform::kLocalizedDescriptionKey, description}});
}

// Starts the sound readers, then the writer at time zero; false, with the
// reason told to the completion, when one of them cannot start.
bool StartFinalAudio(const std::vector<std::shared_ptr<platform::AudioMixReader>>& readers,
                     const platform::AssetWriterRef& writer, const platform::URL& outputURL,
                     const AVCFinalAudioCompletion& completionHandler) {
  // The readers start before the writer, so a source that cannot be read is reported while the
  // writer has not begun. On failure the completion has already been called in here; a caller that
  // gets false must return without calling it again.
  for (const auto& reader : readers) {
    if (!reader->startReading()) {
      completionHandler(outputURL,
                        reader->error() ? reader->error() : ConversionError("The final audio cannot be read"));
      return false;
    }
  }
  if (!writer->startWriting()) {
    completionHandler(outputURL,
                      writer->error() ? writer->error() : ConversionError("The final audio cannot be written"));
    return false;
  }
  // Samples are inserted into the compositions from time zero, so a session that starts at zero
  // keeps their times as they are in the file.
  writer->startSessionAtSourceTime(platform::kMediaTimeZero);
  return true;
}

// Whether the options ask for a channel count of their own.
bool AskedForChannelCount(const std::shared_ptr<AVCMediaConversionOptions>& options) {
  // Missing options, missing audio options, the unset value and a count of 0 all mean no wish, and
  // the track's own channel count is then kept.
  auto audio = options ? options->audioConversionOptions() : nullptr;
  return audio && audio->convertedNumberOfChannels != kAVCUnsetConversionValue && audio->convertedNumberOfChannels > 0;
}

// The stamp has six decimals: "clip" at 1000.25 s becomes "clip-1000.250000". The result contains
// a dot, so callers append the extension as text and must not treat the digits after the dot as
// one.
std::string TimeStampedName(const std::string& base) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%f", platform::TimeIntervalSinceReferenceDate());
  return base + "-" + stamp;
}

}  // namespace

// Both queues are serial. Progress sums computed on the second one therefore cannot overlap, and
// the conversion work never runs on it from here.
AVCMediaAssetConverter2::AVCMediaAssetConverter2()
    : audioTaskQueue_(platform::DispatchQueue::serial("audio task queue")),
      completionPercentageQueue_(platform::DispatchQueue::serial("percent complete queue")) {}

AVCMediaAssetConverter2::~AVCMediaAssetConverter2() = default;

// Resets the state for one source and builds the source list: the main file first, then the
// additional files in the order given. Later searches for the first video input rely on that
// order. This base form returns true even when no source could be made; the missing inputs are
// noticed later, when the factory chooses how to decode.
bool AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory, uint64_t knownPlaybackCapability) {
  url_.set(url);
  temporaryDirectory_.set(temporaryDirectory);
  setProgressMayBeUpdated(true);
  convertedAudioURLs_.set({});
  finalAudioURL_.set(std::nullopt);
  std::vector<std::shared_ptr<AVCMediaURLSource>> sources;
  // A URL for which no media source can be made is left out, so the list may be shorter than the
  // files given, or empty.
  if (auto source = AVCMediaURLSource::mediaSourceWithURL(url, knownPlaybackCapability)) sources.push_back(source);
  if (additionalAudioFiles) {
    for (const auto& file : *additionalAudioFiles) {
      if (auto source = AVCMediaURLSource::mediaSourceWithURL(file, knownPlaybackCapability)) sources.push_back(source);
    }
  }
  mediaSources_.set(std::move(sources));
  return true;
}

// Looks for a non-native track converter whose pipeline reads through FFmpeg and returns the first
// such reader. nullptr means that no present track converter uses one, as on the platform road.
std::shared_ptr<FFMAssetTrackReader> AVCMediaAssetConverter2::ffmpegTrackReader() const {
  for (const auto& converter : trackConverters()) {
    auto nonNative = std::dynamic_pointer_cast<AVCNonNativeMediaTrackConverter>(converter);
    auto pipeline = nonNative ? nonNative->trackIOPipeline() : nullptr;
    if (auto reader = pipeline ? std::dynamic_pointer_cast<FFMAssetTrackReader>(pipeline->trackReader()) : nullptr)
      return reader;
  }
  return nullptr;
}

// Copies the video by a pass-through export to Watermark.mov in the temporary folder, and blocks
// until the export ends or is cut off. The result is true only for an export that reached the
// completed state; a missing image, asset, session or folder gives false before anything is
// written.
bool AVCMediaAssetConverter2::createWatermark(const platform::URL& watermarkImage, const platform::URL& video) {
  // The text and the image would be layers of a video composition, which the
  // pass-through preset does not apply; only their presence is checked.
  std::error_code error;
  if (!std::filesystem::is_regular_file(watermarkImage.path(), error)) return false;
  auto asset = platform::Asset::assetWithURL(video);
  auto session =
      asset ? platform::AssetExportSession::exportSessionWithAsset(asset, platform::kAVAssetExportPresetPassthrough)
            : nullptr;
  const std::string folder = temporaryDirectory();
  if (!session || folder.empty()) return false;
  const std::string output = folder + "/Watermark.mov";
  // The file of an earlier try is replaced (a link is removed, not followed).
  std::filesystem::remove(output, error);
  session->setOutputURL(platform::URL::fileURLWithPath(output));
  session->setOutputFileType(platform::kAVFileTypeQuickTimeMovie);
  // The completion handler carries no error, so the answer tells only that the export ended.
  // Whether it succeeded is read from the session's status afterwards.
  auto exported = platform::CallbackAnswer<>::create();
  session->exportAsynchronouslyWithCompletionHandler(exported->reply());
  // A copy takes about as long as reading the file; a stalled one is cut off.
  constexpr double kExportLimitSeconds = 600;
  if (!exported->waitFor(kExportLimitSeconds)) {
    // After a cancel the session gets the same limit once more to deliver its callback, so this
    // call can last up to 1200 seconds before it returns false.
    session->cancelExport();
    exported->wait(kExportLimitSeconds);
    return false;
  }
  exported->settle();
  return session->status() == platform::AssetExportSessionStatus::Completed;
}

// Returns a copy made under the lock. Callers can walk it without holding the mutex, while
// converters added meanwhile do not show up in their copy.
std::vector<std::shared_ptr<AVCMediaTrackConverter>> AVCMediaAssetConverter2::trackConverters() const {
  std::lock_guard lock(trackMutex_);
  return trackConverters_;
}

// Adds to the list that a run converts, not to the progress registry. A converter added here
// alone, as the timecode and final audio ones are, has no share in the percentage.
void AVCMediaAssetConverter2::addTrackConverter(std::shared_ptr<AVCMediaTrackConverter> converter) {
  std::lock_guard lock(trackMutex_);
  trackConverters_.push_back(std::move(converter));
}

// A copy for the progress queue. It shares trackMutex_ with the track list, so the two cannot be
// read while the factory or a run is changing them.
std::vector<std::pair<float, std::shared_ptr<AVCMediaTrackConverter>>>
AVCMediaAssetConverter2::trackCompletionPercentageRegistry() const {
  std::lock_guard lock(trackMutex_);
  return registry_;
}

// Factory.

std::shared_ptr<AVCMediaAssetConverter2> AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
    const platform::URL& url, const platform::URL& outputURL,
    const std::shared_ptr<AVCMediaConversionOptions>& conversionOptions,
    const std::shared_ptr<HDFUtility>& volumeUtility,
    const std::optional<std::vector<platform::URL>>& additionalAudioFiles, const std::string& temporaryDirectory) {
  // Builds a converter that is ready to run, or returns nullptr; no error object says which step
  // refused. The options are changed along the way: sizes, rates, pixel formats and further
  // options are written into the caller's own object, so one object should not be taken for
  // untouched after this call.
  if (!conversionOptions) return nullptr;
  std::shared_ptr<AVCMediaAssetConverter2> converter;
  // A format family may bring its own converter class. Without a family, or with one that has no
  // such factory, the plain class serves and must find its input by probing the decoders.
  if (const auto make = AVCFormatFamilyFactoriesOf(volumeUtility.get()).assetConverter2) converter = make();
  const bool volumeConverter = converter != nullptr;
  if (!converter) converter = std::make_shared<AVCMediaAssetConverter2>();
  // A volume converter sets its own input while it initialises.
  if (!converter->initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory)) return nullptr;
  // The plain converter has no input until this call sets one. A volume converter skips it because
  // its initialisation has already chosen the input, which the next lines check.
  if (!volumeConverter && !converterConfiguredForAVorFFDecoding(converter)) return nullptr;
  auto input = converter->internalMediaConverter();
  if (!input) return nullptr;

  auto video = conversionOptions->videoConversionOptions();
  // Overlays on the platform road need a pixel format that they can be drawn in. If the chosen
  // format is not one, decoding and conversion both switch to the compliant format and the old one
  // is remembered in pixelFormatBeforeOverlays. This has to come before the next update, which
  // copies decodedPixelFormat into the further options.
  if (std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input) && video && video->overlaysAreNeeded()) {
    const uint32_t compliant = AVCInternalAVMediaAssetConverterInput::overlayCompliantPixelFormatForInputPixelFormat(
        video->convertedPixelFormat);
    if (compliant != video->convertedPixelFormat) {
      video->pixelFormatBeforeOverlays = video->convertedPixelFormat;
      video->decodedPixelFormat = compliant;
      video->convertedPixelFormat = compliant;
    }
  }
  // The order matters: the first update fills the further options and hands them to the converter,
  // the input is then configured from its video tracks, and the second update fills in a decoded
  // size that was still missing.
  prePipelineConfigurationUpdateOfConverstionOptions(conversionOptions, converter);
  input->configureInputFromTracks(input->tracksOfMediaType(platform::kAVMediaTypeVideo), converter);
  postPipelineConfigurationUpdateOfConverstionOptions(conversionOptions, converter);

  std::shared_ptr<platform::Error> error;
  auto output = AVCInternalAVMediaAssetConversionOutput::interalAVConversionOutputWithOutputURL(outputURL, converter,
                                                                                                input, &error);
  // An output that came back together with an error is refused too, so a half-configured writer is
  // not used.
  if (!output || error) return nullptr;
  converter->output_.set(output);
  auto videoConverter = output->createVideoTrackConverter();
  // A source with pictures that no video track converter can write (the
  // preset's codec has none here) would end as a file of sound alone: no
  // converter is made.
  const bool videoWanted =
      !conversionOptions->omitVideo && !input->tracksOfMediaType(platform::kAVMediaTypeVideo).empty();
  if (!videoConverter && videoWanted) {
    platform::Log("No video track converter for the preset's codec; %s is not converted", url.path().c_str());
    // The output and its writer exist by now, so the writer is cancelled before the converter is
    // given up.
    if (auto writer = output->avAssetWriter()) writer->cancelWriting();
    return nullptr;
  }
  // Without a video converter the code gets here when video is omitted or the source has no
  // pictures; such a source is converted for its sound.
  if (videoConverter) {
    converter->addTrackConverter(videoConverter);
    {
      // The video converter has the whole weight of 1.0, and nothing else is registered here. With
      // the video at 0.4 the overall progress is therefore 0.4, whatever the audio or timecode
      // tracks have done.
      std::lock_guard lock(converter->trackMutex_);
      converter->registry_.emplace_back(1.0f, videoConverter);
    }
    // A timecode track takes its timing from the video converter it is tied to, so it can be made
    // only after that one. If it cannot be made the conversion goes on without it.
    auto overlays = video ? video->overlayOptions() : nullptr;
    if (overlays && overlays->avTimecodeTrackOverlay()) {
      if (auto timecode = output->timecodeTrackConverterTiedToVideoTrackConverter(videoConverter))
        converter->addTrackConverter(timecode);
    }
  }
  return converter;
}

// Calls the handler once, before returning. converterConfiguredForAVorFFDecoding depends on this,
// because its handlers write into local variables captured by reference. A null input counts as
// playable by neither side.
void AVCMediaAssetConverter2::analyzeDecoderForAppleAndFFmpegDecodingCapabilities(
    const AVCDecoderInputRef& input, const std::function<void(bool, bool)>& completionHandler) {
  if (!completionHandler) return;
  if (!input) {
    completionHandler(false, false);
    return;
  }
  completionHandler(input->avPlayable(), input->ffPlayable());
}

// Chooses one road for the whole file: the platform if it plays both the first video and the first
// audio track, else FFmpeg under the same condition. With video playable by both and audio by
// FFmpeg alone, FFmpeg reads both. With video playable by the platform alone and audio by FFmpeg
// alone, no road fits and the result is false.
bool AVCMediaAssetConverter2::converterConfiguredForAVorFFDecoding(
    const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
  if (!converter) return false;
  std::vector<AVCDecoderInputRef> inputs;
  // Only sources with the main file's URL are asked. External audio files have no say in how the
  // main file is read.
  for (const auto& source : converter->internalMediaSources()) {
    for (const auto& input : source->allTrackDecoderInputs()) inputs.push_back(input);
  }
  bool sawVideo = false, sawAudio = false;
  bool videoPlatform = false, videoFFmpeg = false, audioPlatform = false, audioFFmpeg = false;
  for (const auto& input : inputs) {
    // The first input of each kind decides; further tracks of that kind are not examined, so their
    // codecs do not influence the road.
    if (!sawVideo && IsVideoInput(input)) {
      sawVideo = true;
      analyzeDecoderForAppleAndFFmpegDecodingCapabilities(input, [&](bool av, bool ff) {
        videoPlatform = av;
        videoFFmpeg = ff;
      });
    } else if (!sawAudio && IsAudioInput(input)) {
      sawAudio = true;
      analyzeDecoderForAppleAndFFmpegDecodingCapabilities(input, [&](bool av, bool ff) {
        audioPlatform = av;
        audioFFmpeg = ff;
      });
    }
  }
  // A file without either kind is refused. If just one kind is missing, the next lines count it as
  // playable on both roads, so that the kind that is present decides alone.
  if (!sawVideo && !sawAudio) return false;
  if (!sawAudio) audioPlatform = audioFFmpeg = true;
  if (!sawVideo) videoPlatform = videoFFmpeg = true;
  if (sawVideo && !videoPlatform && !videoFFmpeg) return false;
  if (sawAudio && !audioPlatform && !audioFFmpeg) return false;
  std::shared_ptr<AVCInternalMediaAssetConverterInput> input;
  if (videoPlatform && audioPlatform) {
    // Asks the platform asset for precise duration and timing. Track starts and lengths are read
    // from this asset later, for the time origin and the timecode track.
    platform::Dictionary options{{platform::kAVURLAssetPreferPreciseDurationAndTimingKey, platform::Value(true)}};
    input = AVCInternalAVMediaAssetConverterInput::internalAVMediaAssetConverterForFileAtURL(
        converter->multiMediaFileURL(), converter, options);
  }
  // This is also the second chance for a file that the platform claims to play but whose platform
  // input could not be made, provided FFmpeg can read both kinds.
  if (!input && videoFFmpeg && audioFFmpeg) {
    auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(converter->multiMediaFileURL());
    if (asset) {
      auto pipeline = AVMAssetIOPipeline::pipelineForAsset<FFMAssetFileIOPipeline>(asset);
      input = AVCInternalNonAVMediaAssetConverterInput::internalNonAVMediaAssetConverterForAVMAsset(
          asset, converter, pipeline, converter->multiMediaFileURL());
    }
  }
  if (!input) return false;
  // The input becomes visible to the factory only here; on each failure above the converter is
  // left without one.
  converter->setInternalMediaConverter(input);
  return true;
}

// Binds the track to this converter's main file and to FFmpeg's file pipeline, whatever file the
// track itself came from.
std::shared_ptr<AVMAssetTrackIOPipeline> AVCMediaAssetConverter2::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  return AVMAssetFileIOPipeline::trackPipelineForAssetTrack<FFMAssetFileIOPipeline>(track, multiMediaFileURL(),
                                                                                    &options);
}

// Sources and decodability.

std::vector<AVCDecoderInputRef> AVCMediaAssetConverter2::allDecoderInputs() const {
  // Inputs come out in the order of the sources, so those of the main file precede those of the
  // additional files.
  std::vector<AVCDecoderInputRef> inputs;
  for (const auto& source : mediaSources()) {
    for (const auto& input : source->allTrackDecoderInputs()) inputs.push_back(input);
  }
  return inputs;
}

// Matches on the URL alone. If the same file was also given as an additional audio file, its
// inputs appear once per source.
std::vector<AVCDecoderInputRef> AVCMediaAssetConverter2::decoderInputsForMediaFileURL(const platform::URL& url) const {
  std::vector<AVCDecoderInputRef> inputs;
  for (const auto& source : mediaSources()) {
    if (source->mediaURL() != url) continue;
    for (const auto& input : source->allTrackDecoderInputs()) inputs.push_back(input);
  }
  return inputs;
}

// Sources whose URL equals the main file's. The search in the result removes a repeated source
// object, not a second object for the same URL, so an additional file that is the main file itself
// counts as internal.
std::vector<std::shared_ptr<AVCMediaURLSource>> AVCMediaAssetConverter2::internalMediaSources() const {
  std::vector<std::shared_ptr<AVCMediaURLSource>> found;
  for (const auto& source : mediaSources()) {
    if (source->mediaURL() == multiMediaFileURL() && std::find(found.begin(), found.end(), source) == found.end())
      found.push_back(source);
  }
  return found;
}

// The complement of internalMediaSources: the same list and the same treatment of repeats, with
// the URL test reversed.
std::vector<std::shared_ptr<AVCMediaURLSource>> AVCMediaAssetConverter2::externalMediaSource() const {
  std::vector<std::shared_ptr<AVCMediaURLSource>> found;
  for (const auto& source : mediaSources()) {
    if (source->mediaURL() != multiMediaFileURL() && std::find(found.begin(), found.end(), source) == found.end())
      found.push_back(source);
  }
  return found;
}

// One source with one playable audio track is enough, and an empty list gives false. A true result
// therefore does not say that all the files can be decoded.
bool AVCMediaAssetConverter2::audioMediaListCanBeDecoded(
    const std::vector<std::shared_ptr<AVCMediaURLSource>>& sources) {
  return std::any_of(sources.begin(), sources.end(), [](const auto& source) {
    return source->mediaSourceHasPlayableTracksOfMediaType(std::string(platform::kAVMediaTypeAudio));
  });
}

// A run uses this to decide whether the output must have sound; external files do not count for
// that.
bool AVCMediaAssetConverter2::internalAudioCanBeDecoded() const {
  return audioMediaListCanBeDecoded(internalMediaSources());
}
bool AVCMediaAssetConverter2::externalAudioCanBeDecoded() const {
  return audioMediaListCanBeDecoded(externalMediaSource());
}
// Sound from either place counts. A silent main file with a playable external audio file gives
// true.
bool AVCMediaAssetConverter2::canDecodeAudio() const {
  return internalAudioCanBeDecoded() || externalAudioCanBeDecoded();
}

// Looks at all sources, external ones included, unlike the road decision, which examines the main
// file alone.
bool AVCMediaAssetConverter2::canDecodeVideo() const {
  const auto sources = mediaSources();
  return std::any_of(sources.begin(), sources.end(), [](const auto& source) {
    return source->mediaSourceHasPlayableTracksOfMediaType(std::string(platform::kAVMediaTypeVideo));
  });
}

// True only on the non-platform road, when there is decodable audio and the input itself says that
// the main file's audio has to be made universal. On the platform road the last condition fails,
// so the result is false.
bool AVCMediaAssetConverter2::needsIndependentAudioConversion() const {
  auto input = internalMediaConverter();
  return canDecodeAudio() && input &&
         input->mediaFileAudioNeedsToBeConvertedToAUniversalFormat(multiMediaFileURL(),
                                                                   decoderInputsForMediaFileURL(multiMediaFileURL())) &&
         std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(input) != nullptr;
}

// Answers once, before returning. It uses the first format description alone; a track without one,
// or one without a basic audio description, gives two empty values. The file type can be empty on
// its own when the format has none.
void AVCMediaAssetConverter2::formatTypeAndSettingsForTrack(
    const platform::AssetTrackRef& track,
    const std::function<void(const std::optional<std::string>&, const std::optional<platform::Dictionary>&)>&
        completionHandler) const {
  if (!completionHandler) return;
  if (!track || track->formatDescriptions().empty() || !track->formatDescriptions().front()->streamBasicDescription()) {
    completionHandler(std::nullopt, std::nullopt);
    return;
  }
  const auto& description = track->formatDescriptions().front();
  completionHandler(
      AVCAudioConversionOptions::fileTypeForAudioSampleFormat(description->streamBasicDescription()->mFormatID),
      AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description));
}

// Option derivation.

bool AVCMediaAssetConverter2::dimensionIsTangible(uint64_t dimension) noexcept {
  // Two values mean "no size": 0 and the unset mark. Size code has to reject both, or an unset
  // width would be passed on as an enormous one.
  return dimension != 0 && dimension != kUnset;
}

// Length of one source frame, taken from the first video input found. On the platform road it
// comes from the platform's rate; otherwise FFmpeg's exact fraction is preferred and the
// platform's rate is the fallback. The result is invalid when no rate is known, so callers must
// test it.
platform::MediaTime AVCMediaAssetConverter2::nativeFrameDuration() const {
  std::shared_ptr<HDFDecoderVideoInput> video;
  for (const auto& input : allDecoderInputs()) {
    if (auto candidate = std::dynamic_pointer_cast<HDFDecoderVideoInput>(HDFInputOf(input))) {
      video = candidate;
      break;
    }
  }
  if (!video) return platform::kMediaTimeInvalid;
  if (std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(internalMediaConverter())) {
    return FrameDurationForRate(video->avFPS());
  }
  const AVRational rate = video->ffFrameRate();
  // A rate is frames over seconds, so the duration is the fraction turned over: 30000/1001 becomes
  // 1001/30000 s. Both parts must be non-zero, or the time would have a zero value or a zero
  // timescale.
  if (rate.num != 0 && rate.den != 0) return platform::MediaTimeMake(rate.den, rate.num);
  if (video->avFPS() > 0) return FrameDurationForRate(video->avFPS());
  return platform::kMediaTimeInvalid;
}

// Builds a fresh dictionary from the converter's current options and decoder inputs; the track
// argument is not used. Later entries win: further options first, then the wrapped video options,
// then the values worked out here. Nothing is written back, so the caller decides what to keep.
platform::Dictionary AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(const AVCInputTrack&) const {
  platform::Dictionary dictionary;
  auto options = conversionOptions();
  auto video = options ? options->videoConversionOptions() : nullptr;
  if (options && options->otherConversionOptions()) {
    for (const auto& [key, value] : *options->otherConversionOptions()) dictionary.set(key, value);
  }
  if (video) {
    for (const auto& [key, value] : video->wrappedVideoConversionOptions()) dictionary.set(key, value);
  }
  // The native width and height start as unset and stay so when no detected video input exists;
  // the width and height keys at the end then carry the unset mark.
  uint64_t width = kUnset, height = kUnset;
  bool found = false;
  for (const auto& input : allDecoderInputs()) {
    if (auto candidate = std::dynamic_pointer_cast<HDFDecoderVideoInput>(HDFInputOf(input))) {
      width = static_cast<uint64_t>(candidate->ffDimensions().width);
      height = static_cast<uint64_t>(candidate->ffDimensions().height);
      found = true;
    }
  }
  // The decoded size is left out rather than set to a made-up value, so that its absence can be
  // noticed by the code that later fills it in.
  if (found) {
    dictionary.set(kAVMDecodedVideoFrameDimensionsValue,
                   AVCSizeValue({static_cast<double>(width), static_cast<double>(height)}));
  }
  // Without options absent values read as zero, which is not the unset value.
  const uint64_t desiredWidth = video ? video->desiredWidth : 0;
  const uint64_t desiredHeight = video ? video->desiredHeight : 0;
  if (desiredWidth != kUnset && desiredHeight != kUnset) {
    dictionary.set(platform::kAVVideoScalingModeKey, platform::Value(platform::kAVVideoScalingModeResizeAspect));
  }
  if (const MediaTime duration = video ? video->convertedFrameDuration() : platform::kMediaTimeInvalid;
      platform::MediaTimeIsValid(duration)) {
    dictionary.set("desiredFrameDuration", AVCTimeValue(duration));
  }
  // Written even when the duration is invalid. The reader of this key checks for a positive value
  // and timescale before using it.
  dictionary.set("nativeFrameDuration", AVCTimeValue(nativeFrameDuration()));
  dictionary.set(platform::kAVVideoWidthKey, platform::Value(width));
  dictionary.set(platform::kAVVideoHeightKey, platform::Value(height));
  return dictionary;
}

// Completes the caller's options before the input is configured: input and output rate, desired
// size, resize details and pixel format. The results are merged into the further options and the
// whole object is given to the converter. Without a video track, with video omitted or without
// video options, only that last step is done.
void AVCMediaAssetConverter2::prePipelineConfigurationUpdateOfConverstionOptions(
    const std::shared_ptr<AVCMediaConversionOptions>& options,
    const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
  if (!options || !converter) return;
  auto input = converter->internalMediaConverter();
  const auto tracks = input ? input->tracksOfMediaType(platform::kAVMediaTypeVideo) : std::vector<AVCInputTrack>{};
  std::optional<platform::Dictionary> dictionary;
  // This function hands the options to the converter at its very end. Up to then the dictionary
  // reflects what the converter already held, which for a plain converter is no options at all, so
  // it describes the source.
  if (!tracks.empty()) dictionary = converter->videoConversionOptionsForVideoTrack(tracks.front());
  auto video = options->videoConversionOptions();
  if (dictionary && !options->omitVideo && video) {
    // A duration of 1001/24000 s gives a rate of 24000 over 1001, by swapping value and timescale.
    // Testing both for being positive keeps out the invalid duration and makes the conversion to
    // unsigned numbers harmless.
    if (auto duration = AVCTimeFromValue(dictionary->find("nativeFrameDuration"));
        duration && duration->timescale > 0 && duration->value > 0) {
      video->inputFPS = AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(
          AVMFramesPerSecondsMake(static_cast<uint64_t>(duration->timescale), static_cast<uint64_t>(duration->value)));
    }
    // A rate that the preset has set is kept; a missing one is derived now, because the timecode
    // overlays below need the final output rate.
    if (!AVMFramesPerSecondsIsValid(video->outputFPS)) {
      video->outputFPS = video->normalizedOutputFramesPerSeconds();
    }
    auto overlays = video->overlayOptions();
    // The overlays count in output frames, so they are updated only when a valid output rate is
    // known.
    if (AVMFramesPerSecondsIsValid(video->outputFPS) && overlays && overlays->timecodeOverlayNeeded()) {
      overlays->updateTimecodeOverlaysWithNaturalOutputFPS(video->outputFPS);
      overlays->countRatelessBurntInTimecodeAtWrittenRate(video->outputFPS);
    }
    const std::optional<platform::Size> decoded =
        AVCSizeFromValue(dictionary->find(kAVMDecodedVideoFrameDimensionsValue));
    // If one of the two desired sides is unset, both are replaced, so a lone width or height has
    // no effect. A source of 3840 x 2160 with factor 1.5 becomes 2560 x 1440. Fractions are cut
    // off: 4096 / 3 gives 1365. Without a decoded size both values stay as they were and the scale
    // factor is passed on further down.
    if (video->desiredWidth == kUnset || video->desiredHeight == kUnset) {
      if (decoded) {
        if (video->scaleFactor == 1.0) {
          video->desiredWidth = static_cast<uint64_t>(decoded->width);
          video->desiredHeight = static_cast<uint64_t>(decoded->height);
        } else if (video->scaleFactor > 0) {
          // A factor of 0 or below would divide by zero; such a preset keeps the decoded size.
          video->desiredWidth = static_cast<uint64_t>(decoded->width / video->scaleFactor);
          video->desiredHeight = static_cast<uint64_t>(decoded->height / video->scaleFactor);
        } else {
          video->desiredWidth = static_cast<uint64_t>(decoded->width);
          video->desiredHeight = static_cast<uint64_t>(decoded->height);
        }
      }
    } else if (decoded && (decoded->width != static_cast<double>(video->desiredWidth) ||
                           decoded->height != static_cast<double>(video->desiredHeight))) {
      // Both sizes are set and differ, so the way from one to the other is worked out once here
      // and handed on as an object. Resize type 3 goes to the cropping form, which also takes the
      // crop anchor. Equal sizes need no details, and the key is then not set here.
      const platform::Size desired{static_cast<double>(video->desiredWidth), static_cast<double>(video->desiredHeight)};
      auto details = video->resizeType == 3 ? AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(
                                                  *decoded, desired, video->cropAnchor)
                                            : AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(
                                                  *decoded, desired, video->resizeType);
      if (details) {
        // For resize type 4 the calculated output size replaces the desired one, so the size
        // written into the dictionary below agrees with the resize details.
        if (details->resizeType() == 4) {
          video->desiredWidth = static_cast<uint64_t>(details->outputDimensions().width);
          video->desiredHeight = static_cast<uint64_t>(details->outputDimensions().height);
        }
        dictionary->set("resizeDetails", platform::Value(details));
      }
    }
    // The dictionary receives either a full output size or a scale factor from here. The factor
    // serves the case where no size could be worked out, as when the decoded size is still
    // unknown.
    if (dimensionIsTangible(video->desiredWidth) && dimensionIsTangible(video->desiredHeight)) {
      dictionary->set(kAVMDesiredOutputDimensionsValue, AVCSizeValue({static_cast<double>(video->desiredWidth),
                                                                      static_cast<double>(video->desiredHeight)}));
    } else {
      dictionary->set(kAVMScaleFactorKey, platform::Value(static_cast<float>(video->scaleFactor)));
    }
    dictionary->set(kAVMFormatTypeKey, platform::Value(static_cast<int64_t>(video->decodedPixelFormat)));
    // The further options are a shared object, created here if the caller had none. Keys from the
    // dictionary overwrite equal keys in it. The second update later changes this same object
    // through the converter's options.
    auto other = options->otherConversionOptions();
    if (!other) {
      other = std::make_shared<platform::Dictionary>();
      options->setOtherConversionOptions(other);
    }
    for (const auto& [key, value] : *dictionary) other->set(key, value);
  }
  // Runs in all cases that passed the null check, also for sound alone: the final audio code reads
  // its format and time range from the converter's options.
  converter->setConversionOptions(options);
}

// Runs after the input was configured and changes one key at most: the decoded frame size, if the
// one held is missing or has a side without a usable value. A good size is left alone, since the
// desired size and resize details were calculated from it.
void AVCMediaAssetConverter2::postPipelineConfigurationUpdateOfConverstionOptions(
    const std::shared_ptr<AVCMediaConversionOptions>& options,
    const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
  if (!options || !converter) return;
  auto input = converter->internalMediaConverter();
  const auto tracks = input ? input->tracksOfMediaType(platform::kAVMediaTypeVideo) : std::vector<AVCInputTrack>{};
  if (tracks.empty() || options->omitVideo) return;
  const platform::Dictionary dictionary = converter->videoConversionOptionsForVideoTrack(tracks.front());
  const auto fresh = AVCSizeFromValue(dictionary.find(kAVMDecodedVideoFrameDimensionsValue));
  auto own = converter->conversionOptions();
  auto other = own ? own->otherConversionOptions() : nullptr;
  if (!other) return;
  // A missing size reads as 0 x 0, which is not tangible, so missing and unusable sizes take the
  // same path.
  const platform::Size held =
      AVCSizeFromValue(other->find(kAVMDecodedVideoFrameDimensionsValue)).value_or(platform::Size{0, 0});
  if ((!dimensionIsTangible(static_cast<uint64_t>(held.width)) ||
       !dimensionIsTangible(static_cast<uint64_t>(held.height))) &&
      fresh) {
    other->set(kAVMDecodedVideoFrameDimensionsValue, AVCSizeValue(*fresh));
  }
}

// Final audio.

std::optional<std::string> AVCMediaAssetConverter2::preferredFinalAudioExtension() const {
  // nullopt leaves the choice to the combining step, which then takes the extension from the
  // source's audio format and finally "wav". That happens when no audio options exist, the format
  // is 0, or the format has no file type.
  auto options = conversionOptions();
  auto audio = options ? options->audioConversionOptions() : nullptr;
  if (!audio || audio->convertedFormatId == 0) return std::nullopt;
  auto fileType = AVCAudioConversionOptions::fileTypeForAudioSampleFormat(audio->convertedFormatId);
  if (!fileType) return std::nullopt;
  return AVCMediaConversionOptions::fileExtensionForOutputFileType(*fileType, std::nullopt);
}

// The name contains the current time, so two calls give different names. Call it once per file and
// pass the result on.
std::string AVCMediaAssetConverter2::finalAudioFileName() const {
  return TimeStampedName(multiMediaFileURL().URLByDeletingPathExtension().lastPathComponent());
}

namespace {

// The line of the tool's error output that says why it failed: the first
// one that reads like an error, else the last line that is not indented
// (indented lines describe streams), capped for the log.
std::string FailureLineOf(const std::string& text) {
  // "rror" matches both "Error" and "error". The comparison is otherwise exact in its case.
  static constexpr const char* kErrorWords[] = {"rror", "not supported", "Could not", "Invalid", "No such"};
  std::string chosen;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Carriage returns count as line ends too, so a progress line that rewrites itself is split
    // into its versions. A CR LF pair leaves an empty line between, which the next test skips.
    start = end + 1;
    if (line.empty() || std::isspace(static_cast<unsigned char>(line.front()))) continue;
    const bool readsLikeAnError = std::any_of(std::begin(kErrorWords), std::end(kErrorWords),
                                              [&](const char* word) { return line.find(word) != std::string::npos; });
    // Each line that is not indented replaces the one before, so without an error word the last
    // one remains. From "Input #0", an indented stream line and "clip.mov: Invalid data", the
    // third is chosen and the loop stops.
    chosen = line;
    if (readsLikeAnError) break;
  }
  constexpr size_t kLongestLine = 300;
  if (chosen.size() > kLongestLine) chosen.resize(kLongestLine);
  return chosen;
}

}  // namespace

// Extracts the main file's audio streams into WAV files in the temporary folder, one per stream
// and in stream order. It is all or nothing: one missing file discards the others. An empty list
// without an error means there was nothing to do here (no tool, a file FFmpeg cannot open, no
// stream left); an empty list with an error means the run failed.
std::vector<platform::URL> AVCMediaAssetConverter2::extractAudioWithFFmpegTool(
    std::shared_ptr<platform::Error>* error) const {
  const std::string tool = platform::BundleShareFolder() + "/ffmpeg";
  std::error_code ignored;
  // A missing tool is not an error. The caller then asks the input for universal audio files.
  if (!std::filesystem::exists(tool, ignored)) return {};
  const std::string source = multiMediaFileURL().path();
  // Audio track numbers (1 for the first audio stream) the user left out.
  std::vector<int64_t> omitted;
  auto options = conversionOptions();
  auto audioOptions = options ? options->audioConversionOptions() : nullptr;
  // The registry is keyed by the source's path, so numbers stored for another file have no effect
  // on this one.
  const platform::Dictionary omissions =
      audioOptions ? audioOptions->audioTrackOmissionRegistry() : platform::Dictionary{};
  if (const platform::Array* tracks = omissions.arrayForKey(source))
    for (const platform::Value& track : *tracks)
      if (track.isNumber()) omitted.push_back(track.integerValue());
  const auto context = platform::ffmpeg::OpenInputFile(source, nullptr);
  if (!context) return {};
  struct Stream {
    unsigned index;
    std::string codec;
  };
  std::vector<Stream> streams;
  {
    int64_t audioNumber = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      if (context->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      // The number rises before the omission test, so it counts left-out tracks as well. With
      // video at stream 0, audio at 1, 2 and 3 and track 2 omitted, streams 1 and 3 remain.
      ++audioNumber;
      if (std::find(omitted.begin(), omitted.end(), audioNumber) != omitted.end()) continue;
      // A codec without a descriptor gets an empty name, which does not contain "pcm", so its
      // stream is decoded rather than copied.
      const AVCodecDescriptor* descriptor = avcodec_descriptor_get(context->streams[i]->codecpar->codec_id);
      std::string name = descriptor && descriptor->name ? descriptor->name : "";
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      // Compressed sound is decoded to 32-bit linear PCM at the source's
      // rate and channels. The WAV muxer holds signed 32-bit samples, not
      // unsigned ones.
      streams.push_back({i, name.find("pcm") != std::string::npos ? "copy" : "pcm_s32le"});
    }
  }
  if (streams.empty()) return {};
  // One run writes every stream into its own file: the first keeps the
  // file name of a single stream.
  std::vector<std::string> scratch;
  // The tool reads the file just probed, by the same absolute "file:" name and
  // with the file protocol alone.
  std::vector<std::string> arguments = {"-protocol_whitelist", "file", "-i", context->url, "-y"};
  // Two streams give _FFmpegAudio.wav and _FFmpegAudio-2.wav. The names are fixed, so two
  // extractions that share a temporary folder at the same time would write to the same files.
  for (size_t n = 0; n < streams.size(); ++n) {
    scratch.push_back(temporaryDirectory() +
                      (n == 0 ? std::string("/_FFmpegAudio.wav") : "/_FFmpegAudio-" + std::to_string(n + 1) + ".wav"));
    // A file left by an earlier run would pass the test for written audio further down, so it is
    // removed before the tool starts.
    std::filesystem::remove(scratch.back(), ignored);
    // The tool applies output options to the file name that follows them, so this group is
    // repeated for each stream. The map uses the stream's index in the container, not the audio
    // track number; -vn keeps video out and -copyts keeps the source's time stamps.
    arguments.insert(arguments.end(), {"-map", "0:" + std::to_string(streams[n].index), "-vn", "-acodec",
                                       streams[n].codec, "-copyts", scratch.back()});
  }
  auto result = platform::RunAndCapture(tool, arguments, std::nullopt, kStepTimeLimitSeconds);
  std::string failure;
  // The tests go from the outside in: started, ended in time, ended by itself, ended with status
  // 0. Only after all of these are the files looked at, and a single missing or empty one fails
  // the run.
  if (!result.launched) {
    failure = "the tool could not be started";
  } else if (result.timedOut) {
    failure = "the tool did not end in time";
  } else if (result.terminationReason != platform::ProcessTerminationReason::Exit) {
    failure = "the tool ended with signal " + std::to_string(result.terminationStatus);
  } else if (result.terminationStatus != 0) {
    failure = "the tool ended with status " + std::to_string(result.terminationStatus);
    if (const std::string line = FailureLineOf(result.standardError); !line.empty()) failure += " (" + line + ")";
  } else {
    for (const auto& file : scratch)
      if (!std::filesystem::is_regular_file(file, ignored) || std::filesystem::file_size(file, ignored) == 0)
        failure = "the tool wrote no audio";
  }
  if (failure.empty()) {
    std::vector<platform::URL> files;
    for (const auto& file : scratch) files.push_back(platform::URL::fileURLWithPath(file));
    return files;
  }
  // A failed run may leave a header without samples behind; it must not be
  // taken for extracted audio.
  for (const auto& file : scratch) std::filesystem::remove(file, ignored);
  const std::string message = "The FFmpeg tool could not extract the audio of " + source + ": " + failure;
  platform::Log(message);
  // The caller may pass no error pointer; the message has been logged either way.
  if (error) *error = ConversionError(message);
  return {};
}

// Makes the one audio file that the output's sound is read from. The tool's extraction comes
// first, then the input's universal files. Several extracted files become separate tracks, and
// anything else goes through the combining step. The completion is called before this returns,
// which run relies on.
void AVCMediaAssetConverter2::asynchronuslyCreateFinalAudioFileWithCompletionHandler(
    const AVCFinalAudioCompletion& completionHandler) {
  if (!completionHandler) return;
  // No decodable sound is answered with neither a file nor an error; run decides whether that is
  // acceptable.
  if (!canDecodeAudio()) {
    completionHandler(std::nullopt, nullptr);
    return;
  }
  std::shared_ptr<platform::Error> extractionError;
  std::vector<platform::URL> files = extractAudioWithFFmpegTool(&extractionError);
  if (files.size() > 1) {
    // Several audio tracks stay several tracks.
    writeAudioTracksIntoFinalAudioForm(files, completionHandler);
    return;
  }
  if (files.empty()) {
    // This fallback is used for a missing tool and for a failed run alike. If it delivers files,
    // the extraction error is dropped.
    if (auto input = internalMediaConverter()) {
      if (auto universal = input->universialAudioURLsForMediaFile(multiMediaFileURL(), temporaryDirectory(), 32)) {
        files.insert(files.end(), universal->begin(), universal->end());
      }
    }
  }
  if (files.empty()) {
    // The tool's own error is preferred because it names the cause; the general text covers the
    // case where no tool ran.
    completionHandler(std::nullopt, extractionError
                                        ? extractionError
                                        : ConversionError("The audio of the source could not be extracted"));
    return;
  }
  combineAudioFileURLsIntoFinalAudioForm(files, temporaryDirectory(), finalAudioFileName(),
                                         preferredFinalAudioExtension(), completionHandler);
}

// Writes a QuickTime file with one audio track per audio track found in the files. Each track has
// its own reader and writer input, so nothing is mixed. A single unreadable file or track fails
// the whole call before writing starts. The call blocks until the file is finished or the time
// limit is reached. The completion must not be empty here: both callers have tested it.
void AVCMediaAssetConverter2::writeAudioTracksIntoFinalAudioForm(const std::vector<platform::URL>& urls,
                                                                 const AVCFinalAudioCompletion& completionHandler) {
  auto options = conversionOptions();
  const platform::MediaTimeRange range = options ? options->conversionTimeRange() : platform::kMediaTimeRangeInvalid;
  // The test for a usable time range: start and duration valid, epoch 0, duration not negative.
  // Otherwise the files are taken whole.
  const bool rangeCounts = platform::MediaTimeIsValid(range.start) && platform::MediaTimeIsValid(range.duration) &&
                           range.duration.epoch == 0 && range.duration.value >= 0;
  const double rangeEnd =
      rangeCounts ? MediaTimeSecondsOrZero(range.start) + MediaTimeSecondsOrZero(range.duration) : 0;
  const platform::URL outputURL = platform::URL::fileURLWithPath(temporaryDirectory(), true)
                                      .URLByAppendingPathComponent(finalAudioFileName() + ".mov");
  // The options' writer settings have priority. Missing or empty ones are replaced by 32-bit
  // linear PCM, since the writer input would otherwise have no output format.
  std::optional<platform::Dictionary> settings;
  if (auto audio = options ? options->audioConversionOptions() : nullptr) settings = audio->assetWriterFormatOptions();
  if (!settings || settings->empty())
    settings = platform::Dictionary{{platform::kAVFormatIDKey, platform::Value(platform::kAudioFormatLinearPCM)},
                                    {platform::kAVLinearPCMBitDepthKey, platform::Value(32)}};
  std::shared_ptr<platform::Error> writerError;
  auto writer = platform::AssetWriter::assetWriterWithURL(outputURL, platform::kAVFileTypeQuickTimeMovie, &writerError);
  if (!writer) {
    completionHandler(outputURL, writerError ? writerError : ConversionError("The final audio writer cannot be made"));
    return;
  }
  // One reader and one writer input per audio track of the files (an
  // extracted stream, a card's channel file), in order: tracks stay tracks,
  // nothing is mixed.
  struct Feed {
    std::shared_ptr<platform::AudioMixReader> reader;
    platform::AssetWriterInputRef input;
  };
  std::vector<Feed> feeds;
  std::vector<platform::AssetRef> assets;  // the compositions refer to them without holding them
  bool unreadable = false;
  for (const auto& url : urls) {
    auto asset = platform::Asset::assetWithURL(url);
    const auto tracks =
        asset ? asset->tracksWithMediaType(platform::kAVMediaTypeAudio) : std::vector<platform::AssetTrackRef>{};
    if (tracks.empty()) {
      unreadable = true;
      continue;
    }
    assets.push_back(asset);
    // A file is cut to the range only if it is long enough to contain it. For a range from 10 s
    // lasting 20 s the end is 30 s: a 60 s file gives seconds 10 to 30, while a 25 s file is used
    // whole.
    platform::MediaTimeRange take = platform::MediaTimeRangeMake(platform::kMediaTimeZero, asset->duration());
    if (rangeCounts && MediaTimeSecondsOrZero(asset->duration()) >= rangeEnd) take = range;
    for (const auto& track : tracks) {
      // A composition of its own for each track is what keeps the tracks apart; several tracks in
      // one composition would be read as a mix. The piece is inserted at zero, so the tracks start
      // together.
      auto composition = platform::AudioMixComposition::create();
      if (!composition->insertAudioTrack(track, take, platform::kMediaTimeZero)) {
        unreadable = true;
        continue;
      }
      auto reader = platform::AudioMixReader::readerWithComposition(
          composition,
          platform::Dictionary{{platform::kAVFormatIDKey, platform::Value(platform::kAudioFormatLinearPCM)}});
      // The track's own channels, unless the options ask for a count.
      std::optional<platform::Dictionary> trackSettings = settings;
      // The settings are copied per track, so a stereo and a mono track can stand in the same file
      // with 2 and 1 channels.
      if (trackSettings && !track->formatDescriptions().empty())
        if (const auto* stream = track->formatDescriptions().front()->streamBasicDescription();
            stream && !AskedForChannelCount(options))
          trackSettings->set(platform::kAVNumberOfChannelsKey, uint64_t(stream->mChannelsPerFrame));
      auto input =
          platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeAudio, trackSettings);
      if (!reader || !input) {
        unreadable = true;
        continue;
      }
      writer->addInput(input);
      feeds.push_back({reader, input});
    }
  }
  // The loop has gone through all files before this, but one failure is enough to refuse. An
  // output that lacks a track would otherwise look like a success.
  if (unreadable || feeds.empty()) {
    completionHandler(outputURL, ConversionError("An extracted audio track could not be read"));
    return;
  }
  std::vector<std::shared_ptr<platform::AudioMixReader>> readers;
  for (const auto& feed : feeds) readers.push_back(feed.reader);
  // A false result means that the completion has been called already.
  if (!StartFinalAudio(readers, writer, outputURL, completionHandler)) return;
  // Shared with the writer's blocks: one that runs after this call gave up
  // waiting must find it alive.
  struct Shared {
    std::atomic<bool> failed{false};
    std::atomic<size_t> open{0};
    std::shared_ptr<platform::CallbackAnswer<>> written = platform::CallbackAnswer<>::create();
  };
  auto shared = std::make_shared<Shared>();
  // The count must be complete before the first request below, because a track may end while later
  // ones are still being set up. Counting up inside the loop could let the file be finished too
  // early.
  shared->open = feeds.size();
  for (const auto& feed : feeds) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto reader = feed.reader;
    auto input = feed.input;
    // The blocks own shared references to reader, input, writer and state and hold nothing of this
    // frame. They run on the serial audio queue, one at a time for all tracks.
    input->requestMediaDataWhenReadyOnQueue(audioTaskQueue(), [input, reader, writer, shared, ended] {
      // The input may call the block again after its track has ended; a second end would lower the
      // count twice.
      if (ended->load()) return;
      while (input->isReadyForMoreMediaData()) {
        auto sample =
            reader->status() == platform::AssetReaderStatus::Reading ? reader->copyNextSampleBuffer() : nullptr;
        if (!sample) {
          // No sample means either the normal end or a failure; the reader's status tells which.
          // Without this test a broken read would pass as a shorter track.
          if (reader->status() == platform::AssetReaderStatus::Failed) shared->failed.store(true);
          break;
        }
        if (!input->appendSampleBuffer(sample)) {
          platform::Log("Audio append failure");
          shared->failed.store(true);
        }
      }
      // The loop ends in two ways. If the input is no longer ready, the block just returns and is
      // called again later. If it is still ready, the samples have run out and the track ends. A
      // writer that has left the writing state also ends the track, so the wait below is not left
      // hanging.
      if (input->isReadyForMoreMediaData() || writer->status() != platform::AssetWriterStatus::Writing) {
        if (ended->exchange(true)) return;
        // fetch_sub returns the count before the subtraction: with three tracks the ends see 3, 2
        // and 1, and the one that sees 1 finishes the file.
        input->markAsFinished();
        // The last track to end finishes the file.
        if (shared->open.fetch_sub(1) == 1) writer->finishWritingWithCompletionHandler(shared->written->reply());
      }
    });
  }
  if (!shared->written->wait(kStepTimeLimitSeconds)) {
    writer->cancelWriting();
    completionHandler(outputURL, ConversionError("The final audio was not written in time"));
    return;
  }
  // The writer's own error comes first because it is the most exact, then the flag from the
  // blocks, then a final state other than completed. Success needs all three to be clear.
  std::shared_ptr<platform::Error> error = writer->error();
  if (!error && shared->failed.load()) error = ConversionError("Audio append failure");
  if (!error && writer->status() != platform::AssetWriterStatus::Completed)
    error = ConversionError("The final audio file was not completed");
  completionHandler(outputURL, error);
}

// The form for audio files prepared elsewhere: no extraction, just combining. No files is answered
// with neither a URL nor an error.
void AVCMediaAssetConverter2::asynchronuslyCreateFinalAudioFileFromUniversalAudioFiles(
    const std::optional<platform::Array>& files, const AVCFinalAudioCompletion& completionHandler) {
  if (!completionHandler) return;
  if (!files || files->empty()) {
    completionHandler(std::nullopt, nullptr);
    return;
  }
  std::vector<platform::URL> urls;
  for (const auto& value : *files) {
    // Entries may be URLs or path strings; other values are skipped. If nothing remains, the
    // combining step reports that there was no audio track.
    if (value.isURL()) {
      urls.push_back(value.urlValue());
    } else if (value.isString()) {
      urls.push_back(platform::URL::fileURLWithPath(value.stringValue()));
    }
  }
  combineAudioFileURLsIntoFinalAudioForm(urls, temporaryDirectory(), finalAudioFileName(),
                                         preferredFinalAudioExtension(), completionHandler);
}

// Writes the given files' sound as one audio file. If they hold more than one audio track between
// them, the work goes to the track-keeping form, which uses its own file name in the converter's
// temporary folder. The directory, name and extension passed in then do not apply, so take the
// result's URL from the completion.
void AVCMediaAssetConverter2::combineAudioFileURLsIntoFinalAudioForm(
    const std::vector<platform::URL>& urls, const std::string& outputDirectory, const std::string& outputFileName,
    const std::optional<std::string>& preferredOutputExtension, const AVCFinalAudioCompletion& completionHandler) {
  if (!completionHandler) return;
  auto options = conversionOptions();
  platform::MediaTimeRange range = options ? options->conversionTimeRange() : platform::kMediaTimeRangeInvalid;
  const bool rangeCounts = platform::MediaTimeIsValid(range.start) && platform::MediaTimeIsValid(range.duration) &&
                           range.duration.epoch == 0 && range.duration.value >= 0;
  const double rangeEnd =
      rangeCounts ? MediaTimeSecondsOrZero(range.start) + MediaTimeSecondsOrZero(range.duration) : 0;

  // Files that hold several audio tracks between them keep each as a track
  // of its own: mixing them would lay every channel over every other.
  size_t trackCount = 0;
  // The tracks are counted before any output exists, since the count decides the container as well
  // as the method. Files that cannot be opened add nothing.
  for (const auto& url : urls)
    if (auto asset = platform::Asset::assetWithURL(url))
      trackCount += asset->tracksWithMediaType(platform::kAVMediaTypeAudio).size();
  if (trackCount > 1) {
    writeAudioTracksIntoFinalAudioForm(urls, completionHandler);
    return;
  }

  // From here on the files hold one audio track at most, so the composition has nothing to mix.
  auto composition = platform::AudioMixComposition::create();
  std::optional<std::string> derivedExtension;
  std::optional<std::string> derivedFileType;
  std::optional<platform::Dictionary> derivedSettings;
  // The composition refers to its tracks' assets without holding them.
  std::vector<platform::AssetRef> assets;
  for (const auto& url : urls) {
    auto asset = platform::Asset::assetWithURL(url);
    if (!asset) continue;
    assets.push_back(asset);
    auto audioTracks = asset->tracksWithMediaType(platform::kAVMediaTypeAudio);
    if (audioTracks.empty()) continue;
    platform::MediaTimeRange take = platform::MediaTimeRangeMake(platform::kMediaTimeZero, asset->duration());
    // The same rule as for separate tracks: the range applies to a file that reaches its end, and
    // a shorter file is taken whole.
    if (rangeCounts && MediaTimeSecondsOrZero(asset->duration()) >= rangeEnd) take = range;
    if (!composition->insertAudioTracksOfAsset(asset, take, platform::kMediaTimeZero)) {
      platform::Log("Track insertion error");
    }
    // The first track whose format has a file type supplies extension, file type and writer
    // settings together, so that the three describe the same format.
    for (const auto& track : audioTracks) {
      if (derivedFileType && derivedExtension) break;
      if (track->formatDescriptions().empty()) continue;
      const auto& description = track->formatDescriptions().front();
      const auto* stream = description->streamBasicDescription();
      if (!stream) continue;
      auto fileType = AVCAudioConversionOptions::fileTypeForAudioSampleFormat(stream->mFormatID);
      if (!derivedExtension && fileType) {
        derivedExtension = AVCMediaConversionOptions::fileExtensionForOutputFileType(*fileType, std::string("wav"));
      }
      if (!derivedFileType && fileType) {
        derivedFileType = fileType;
        derivedSettings =
            AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description);
      }
    }
  }
  // The wish of the options comes first, then the extension derived from the source, then "wav".
  const std::string extension = preferredOutputExtension.value_or(derivedExtension.value_or("wav"));
  const platform::URL outputURL = platform::URL::fileURLWithPath(outputDirectory, true)
                                      .URLByAppendingPathComponent(outputFileName + "." + extension);
  // Covers files without audio, files that could not be opened and a track that could not be
  // inserted, which above is merely logged.
  if (composition->audioTrackCount() == 0) {
    completionHandler(outputURL, ConversionError("No audio track could be combined"));
    return;
  }
  auto reader = platform::AudioMixReader::readerWithComposition(
      composition, platform::Dictionary{{platform::kAVFormatIDKey, platform::Value(platform::kAudioFormatLinearPCM)}});
  std::optional<std::string> fileType = derivedFileType;
  std::optional<platform::Dictionary> settings = derivedSettings;
  auto audio = options ? options->audioConversionOptions() : nullptr;
  // Audio options replace both derived values, even with nothing: a format without a file type
  // leads to WAVE below, and empty settings lead to 32-bit linear PCM.
  if (audio) {
    fileType = AVCAudioConversionOptions::fileTypeForAudioSampleFormat(audio->convertedFormatId);
    settings = audio->assetWriterFormatOptions();
  }
  if (!fileType) fileType = platform::kAVFileTypeWAVE;
  if (settings && settings->empty()) settings = std::nullopt;
  std::shared_ptr<platform::Error> writerError;
  auto writer = platform::AssetWriter::assetWriterWithURL(outputURL, *fileType, &writerError);
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(
      platform::kAVMediaTypeAudio,
      settings ? settings
               : std::optional<platform::Dictionary>(
                     platform::Dictionary{{platform::kAVFormatIDKey, platform::Value(platform::kAudioFormatLinearPCM)},
                                          {platform::kAVLinearPCMBitDepthKey, platform::Value(32)}}));
  // Checked before the input is added, because each of the three may be missing. The writer's
  // error is reported if there is one, else a general text.
  if (!writer || !input || !reader) {
    completionHandler(outputURL, writerError ? writerError : ConversionError("The final audio writer cannot be made"));
    return;
  }
  writer->addInput(input);
  if (!StartFinalAudio({reader}, writer, outputURL, completionHandler)) return;
  // Shared with the writer's blocks: one that runs after this call gave up
  // waiting must find it alive.
  auto written = platform::CallbackAnswer<>::create();
  // Both flags live on the heap with the block. They are atomic because the queue sets them while
  // this thread reads one of them after the wait.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  input->requestMediaDataWhenReadyOnQueue(audioTaskQueue(), [input, reader, writer, failed, ended,
                                                             finished = written->reply()] {
    if (ended->load()) return;
    while (input->isReadyForMoreMediaData()) {
      auto sample = reader->status() == platform::AssetReaderStatus::Reading ? reader->copyNextSampleBuffer() : nullptr;
      if (!sample) {
        if (reader->status() == platform::AssetReaderStatus::Failed) failed->store(true);
        break;
      }
      if (!input->appendSampleBuffer(sample)) {
        platform::Log("Audio append failure");
        failed->store(true);
      }
    }
    // The single-track form of the same ending rule: still ready after the loop means the samples
    // are used up, not ready means that the block will be called again. The exchange lets the file
    // be finished once.
    if (input->isReadyForMoreMediaData() || writer->status() != platform::AssetWriterStatus::Writing) {
      if (ended->exchange(true)) return;
      input->markAsFinished();
      writer->finishWritingWithCompletionHandler(finished);
    }
  });
  // On a time-out the writer is cancelled before the completion is told, so that the partial file
  // is not reported as audio.
  if (!written->wait(kStepTimeLimitSeconds)) {
    writer->cancelWriting();
    completionHandler(outputURL, ConversionError("The final audio was not written in time"));
    return;
  }
  std::shared_ptr<platform::Error> error = writer->error();
  if (!error && failed->load()) error = ConversionError("Audio append failure");
  if (!error && writer->status() != platform::AssetWriterStatus::Completed)
    error = ConversionError("The final audio file was not completed");
  completionHandler(outputURL, error);
}

// Run.

void AVCMediaAssetConverter2::configureTimecodeTrackOverlayWithLongestNonVideoTrackDuration(const MediaTime& duration) {
  // Does nothing unless the options ask for a timecode track. It must run after the longest
  // duration is known and before the tracks are converted.
  auto options = conversionOptions();
  auto video = options ? options->videoConversionOptions() : nullptr;
  auto overlays = video ? video->overlayOptions() : nullptr;
  if (!overlays || !overlays->avTimecodeTrackOverlay()) return;
  std::shared_ptr<AVCTimecodeMediaTrackConverter> timecode;
  std::shared_ptr<AVCMediaTrackConverter> videoConverter;
  // The two converters may stand in either order in the list, so both are remembered until the
  // pair is complete. The timecode converter gets the duration even if no video converter follows;
  // the link between them needs both.
  for (const auto& converter : trackConverters()) {
    if (auto candidate = std::dynamic_pointer_cast<AVCTimecodeMediaTrackConverter>(converter)) {
      candidate->setLongestNonVideoTrackDuration(duration);
      timecode = candidate;
    } else if (converter->hasVideo() && !videoConverter) {
      videoConverter = converter;
    }
    if (timecode && videoConverter) {
      videoConverter->setTrackDelegate(timecode);
      return;
    }
  }
}

// Despite its name the call blocks: run waits for the tracks and the output before it returns.
// Only the main file's own sound is made mandatory here; an external file that cannot be decoded
// does not fail the run by itself.
void AVCMediaAssetConverter2::asynchronuslyConvertMediaAssetWithCompletionHandler(
    const AVCConversionCompletion& completionHandler) {
  run([this](const AVCFinalAudioCompletion& done) { asynchronuslyCreateFinalAudioFileWithCompletionHandler(done); },
      internalAudioCanBeDecoded(), completionHandler);
}

// The same run with prepared audio files. Since the caller has named them, a non-empty list makes
// sound mandatory even if the source has none.
void AVCMediaAssetConverter2::asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
    const std::optional<platform::Array>& files, const AVCConversionCompletion& completionHandler) {
  run(
      [this, files](const AVCFinalAudioCompletion& done) {
        asynchronuslyCreateFinalAudioFileFromUniversalAudioFiles(files, done);
      },
      files && !files->empty(), completionHandler);
}

// The whole run, in a fixed order: final audio, audio converters, time origin, timecode, opening,
// track conversion, finalising. Each way out passes through finish and returns at once, so the
// completion is called once. After a failure the writer is cancelled wherever one may already hold
// data.
void AVCMediaAssetConverter2::run(const std::function<void(const AVCFinalAudioCompletion&)>& makeFinalAudio,
                                  bool sourceHasAudio, const AVCConversionCompletion& completionHandler) {
  // The converter must be owned by a shared_ptr, or this throws. The reference keeps it alive
  // until the run and its completion are over.
  auto self = shared_from_this();
  // Success closes progress before setting 1.0, so updates requested from then on are dropped.
  // After a failure the percentage stays where it was.
  auto finish = [self, completionHandler](const std::shared_ptr<platform::Error>& error) {
    if (!error) {
      self->setProgressMayBeUpdated(false);
      self->setPercentComplete(1.0f);
    }
    if (completionHandler) completionHandler(error);
  };
  auto input = internalMediaConverter();
  auto output = interalConversionOutput();
  if (!input || !output) {
    // Nothing can be written: never a conversion that succeeded.
    finish(ConversionError("The converter has no input or no output"));
    return;
  }
  // A source whose audio can be decoded must end with that audio in the
  // output: a final audio file that cannot be made or opened fails the run.
  const bool audioExpected = sourceHasAudio && !(conversionOptions() && conversionOptions()->omitAudio);
  // The final audio is made before its operation returns; a completion
  // that came later would find its answer here and be ignored.
  struct FinalAudio {
    std::mutex mutex;
    bool done = false;
    std::optional<platform::URL> url;
    std::shared_ptr<platform::Error> error;
  };
  // Shared with the callback, because an answer after this function has ended must not touch its
  // frame. The first answer is kept and later ones are ignored.
  auto prepared = std::make_shared<FinalAudio>();
  makeFinalAudio([prepared](const std::optional<platform::URL>& url, const std::shared_ptr<platform::Error>& error) {
    std::lock_guard lock(prepared->mutex);
    if (prepared->done) return;
    prepared->done = true;
    prepared->url = url;
    prepared->error = error;
  });
  std::optional<platform::URL> finalAudio;
  std::shared_ptr<platform::Error> audioError;
  {
    // Whoever gets the lock first decides: either the answer is there, or the place is closed and
    // the run goes on with an error in hand.
    std::lock_guard lock(prepared->mutex);
    if (prepared->done) {
      finalAudio = prepared->url;
      audioError = prepared->error;
    } else {
      // Too late from now on.
      prepared->done = true;
      audioError = ConversionError("The final audio was not prepared");
    }
  }

  std::shared_ptr<AVCInternalAVMediaAssetConverterInput> audioInput;
  // The final audio is always read through the platform, also when the pictures come through
  // FFmpeg. A URL that came with an error is not opened, as the file may be incomplete.
  if (finalAudio && !audioError) {
    audioInput = AVCInternalAVMediaAssetConverterInput::internalAVMediaAssetConverterForFileAtURL(*finalAudio, self,
                                                                                                  std::nullopt);
  }
  // An audio error stops the run only when sound is expected. If audio is omitted or the source
  // has none, the run continues without an audio input.
  if (audioExpected && !audioInput) {
    if (auto writer = output->avAssetWriter()) writer->cancelWriting();
    finish(audioError ? audioError : ConversionError("The final audio file cannot be opened"));
    return;
  }
  MediaTime longest = platform::kMediaTimeInvalid;
  std::vector<std::shared_ptr<AVCMediaTrackConverter>> audioConverters;
  if (audioInput) {
    longest = audioInput->inputURLAsset()->duration();
    audioConverters = output->createAudioTrackConvertersForInternalMediaConverterInput(audioInput);
    // Joining the common list makes these converters take part in the time origin, the conversion
    // loop and the wait for all tracks.
    for (const auto& converter : audioConverters) addTrackConverter(converter);
  } else if (auto platformInput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input)) {
    auto asset = platformInput->inputURLAsset();
    longest = asset->duration();
    // Starts from the asset's duration and takes a track's duration where that is longer, so the
    // timecode track is told the greatest of them.
    double longestSeconds = MediaTimeSecondsOrZero(longest);
    for (const auto& track : asset->tracks()) {
      const double seconds = MediaTimeSecondsOrZero(track->timeRange().duration);
      if (seconds > longestSeconds) {
        longestSeconds = seconds;
        longest = track->timeRange().duration;
      }
    }
  }
  // All audio converters must be in the list by now and no sample may have been read yet, since
  // the shifts apply to the times being written.
  shareOneTimeOrigin(audioConverters);
  configureTimecodeTrackOverlayWithLongestNonVideoTrackDuration(longest);

  // The set-up of the converters ends here; from this point the readers and then the writer are
  // open and the tracks can start.
  input->openAllReadMechanisms();
  if (audioInput) audioInput->openAllReadMechanisms();
  output->openAllWriteMechanisims();

  // What the track and output completions report, shared with them: a
  // completion that arrives after a time-out must not write into this frame.
  struct Outcome {
    std::mutex mutex;
    std::shared_ptr<platform::Error> trackError;
  };
  auto outcome = std::make_shared<Outcome>();
  auto group = platform::DispatchGroup::create();
  for (const auto& converter : trackConverters()) {
    // Entering before the start matters: a converter that finishes at once would otherwise leave a
    // group it had not entered.
    group->enter();
    converter->convertMediaTrackWithCompletionHandler([group, outcome](const auto& error) {
      if (error) {
        std::lock_guard lock(outcome->mutex);
        // The first error reported is kept, as later ones are often just its consequences.
        if (!outcome->trackError) outcome->trackError = error;
      }
      group->leave();
    });
  }
  // After a time-out the writer is cancelled and the converters get another 60 seconds to stop.
  // The result of that wait is ignored, because the run has failed either way.
  if (!group->wait(kStepTimeLimitSeconds)) {
    if (auto writer = output->avAssetWriter()) writer->cancelWriting();
    group->wait(60);
    finish(ConversionError("The tracks were not converted in time"));
    return;
  }
  std::shared_ptr<platform::Error> trackError;
  {
    std::lock_guard lock(outcome->mutex);
    trackError = outcome->trackError;
  }
  if (trackError) {
    // A track that could not be written completely is a failed conversion:
    // nothing is moved to the output path.
    if (auto writer = output->avAssetWriter()) writer->cancelWriting();
    finish(trackError);
    return;
  }
  // An empty result means that no answer came in time and is turned into an error. Otherwise the
  // answer itself is passed on, where nullptr means success.
  const auto finalized = platform::WaitForCallback<const std::shared_ptr<platform::Error>&>(
      kStepTimeLimitSeconds,
      [&](AVCTrackConversionCompletion reply) { output->finalizeOutputWithCompletionHandler(reply); });
  finish(finalized ? std::get<0>(*finalized) : ConversionError("The output was not finished in time"));
}

namespace {

// Where the first track of a media type starts in the asset.
std::optional<MediaTime> FirstTrackStart(const platform::AssetRef& asset, const char* mediaType) {
  // No asset, no such track and a start that is not a plain number all give nullopt, so the caller
  // can calculate with any value it receives.
  const auto tracks = asset ? asset->tracksWithMediaType(mediaType) : std::vector<platform::AssetTrackRef>{};
  if (tracks.empty()) return std::nullopt;
  const MediaTime start = tracks.front()->timeRange().start;
  if (!platform::MediaTimeIsNumeric(start) || start.timescale <= 0) return std::nullopt;
  return start;
}

}  // namespace

void AVCMediaAssetConverter2::shareOneTimeOrigin(
    const std::vector<std::shared_ptr<AVCMediaTrackConverter>>& finalAudioConverters) {
  // The platform reader hands out the source's own times (an AVCHD stream's
  // pictures from 1.48 s, its sound from 1.475 s), while the final audio file
  // starts at 0 where the source's sound starts. The source's earliest start
  // becomes the output's start and each track keeps its offset to it.
  // A source read through FFmpeg gives its pictures from 0: their start is
  // read from the file itself, and they are written that much after the
  // origin, as the sound is.
  auto platformInput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(internalMediaConverter());
  // Only a platform input has an asset at hand. For the others the file is opened here just to
  // read its track starts; if that fails, no start is known and the converters keep their times.
  platform::AssetRef asset = platformInput ? platformInput->inputURLAsset() : nullptr;
  const bool picturesFromZero = !asset;
  if (!asset && multiMediaFileURL().isValid()) asset = platform::Asset::assetWithURL(multiMediaFileURL());
  const std::optional<MediaTime> video = FirstTrackStart(asset, platform::kAVMediaTypeVideo);
  const std::optional<MediaTime> audio = FirstTrackStart(asset, platform::kAVMediaTypeAudio);
  if (!video && !audio) return;
  // With video at 1.48 s and audio at 1.475 s the origin is 1.475 s. With one of the two missing,
  // the other's start is the origin.
  MediaTime origin = video ? *video : *audio;
  if (video && audio && platform::MediaTimeCompare(*audio, origin) < 0) origin = *audio;
  for (const auto& converter : trackConverters()) {
    // Timecode converters get no shift here.
    if (std::dynamic_pointer_cast<AVCTimecodeMediaTrackConverter>(converter)) continue;
    const bool finalAudio =
        std::find(finalAudioConverters.begin(), finalAudioConverters.end(), converter) != finalAudioConverters.end();
    // The shift is taken away from the sample times, so a negative one moves a track later. With
    // audio at 1.5 s and video at 1.48 s the shift is -0.02 s, and the sound that starts at 0 in
    // its file is written at 0.02 s.
    if (finalAudio) {
      // The file's 0 is the source's sound start: it is written that much
      // after the origin.
      if (audio) converter->setOutputTimeShift(platform::MediaTimeSubtract(origin, *audio));
    } else if (picturesFromZero) {
      // With pictures counted from 0, video at 1.48 s and an origin of 1.475 s, the shift of
      // -0.005 s puts the first picture at 0.005 s. The platform road reaches the same place by
      // taking 1.475 s from 1.48 s.
      if (video && converter->hasVideo()) converter->setOutputTimeShift(platform::MediaTimeSubtract(origin, *video));
    } else {
      converter->setOutputTimeShift(origin);
    }
  }
}

// Serves as a signal that something has moved: neither argument is used, and the sum is calculated
// anew from all registered converters. Updates are dropped once a run has succeeded.
void AVCMediaAssetConverter2::updateCompletionPercentageForConverter(AVCMediaConverter&, float) {
  if (!progressMayBeUpdated()) return;
  // A weak reference, so that waiting progress tasks do not prolong the converter's life; a task
  // that finds it gone does nothing.
  std::weak_ptr<AVCMediaAssetConverter2> weak = shared_from_this();
  completionPercentageQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // A registry with the video alone at 0.25 gives 1.0 x 0.25 = 0.25. An empty registry, as for a
    // source with sound alone, gives 0 until the run ends. The delegate is called on the progress
    // queue, not on the thread that reported.
    float sum = 0.0f;
    for (const auto& [weight, converter] : self->trackCompletionPercentageRegistry()) {
      sum += weight * converter->percentComplete();
    }
    self->setPercentComplete(sum);
    if (auto delegate = self->delegate()) delegate->updateCompletionPercentageForConverter(*self, sum);
  });
}
