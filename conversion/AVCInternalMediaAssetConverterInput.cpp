/*
 * Prepares the reading side of a conversion behind one base class whose defaults mean "no audio,
 * no tracks, nothing to open". The platform input wraps an asset and its reader: configuration
 * adds track outputs on the serial converter queue, and opening starts the reader at once on the
 * calling thread, so wait for the configuration's completion before opening. The pipeline input
 * keeps its asset and asks the converter for one track pipeline per video track. For audio, both
 * hand the source to an external tool that writes a WAVE file. State sits in atomic properties,
 * and the converter is held weakly, so settings read through it fall back when it is gone.
 */
#include "conversion/AVCInternalMediaAssetConverterInput.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "conversion/AVCMediaAssetConverter2.h"
#include "conversion/AVCMediaBridge.h"
#include "format_detection/HDFDecoderInput.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/write/AVMFoundationVideoEncoding.h"
#include "platform/foundation/date.h"
#include "platform/foundation/log.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/process/process.h"

using platform::FourCharCode;

namespace {

// Null for a null input as well as for an input of another kind, because the cast of a null
// pointer yields null; callers can pass the result straight to another cast.
std::shared_ptr<HDFDecoderInput> HDFInputOf(const AVCDecoderInputRef& input) {
  auto detection = std::dynamic_pointer_cast<AVCFormatDetectionDecoderInput>(input);
  return detection ? detection->hdfDecoderInput() : nullptr;
}

// An input counts as audio if its detected HDF input is an audio one, or if either of its own
// media type fields says so. The first test must come before the null check only in the sense that
// it tolerates null itself.
bool IsAudioInput(const AVCDecoderInputRef& input) {
  if (std::dynamic_pointer_cast<HDFDecoderAudioInput>(HDFInputOf(input))) return true;
  return input && (input->avMediaType() == platform::kAVMediaTypeAudio || input->ffMediaType() == 1);
}

// Removes a regular file or link at the path; false when something else
// stays there.
bool RemoveStaleFile(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // Judges by what is left rather than by the result of the removal, so a path that never existed
  // counts as success. The link itself is examined, not its target: a dangling link that could not
  // be removed still counts as present. A folder with contents survives the removal and gives
  // false.
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace

// Blocks until the tool has ended. The sample format is built from the bit count, so 16 gives
// "I16" and 32 gives "I32"; the number is passed on unchecked, and a caller with no preference has
// to pick one.
bool AVCRunAudioConverterTool(const std::string& source, const std::string& destination, uint64_t bitsPerSample) {
  const std::string tool = platform::BundleLibexecFolder() + "/afconvert";
  auto result =
      platform::RunAndCapture(tool, {"-f", "WAVE", "-d", "I" + std::to_string(bitsPerSample), source, destination});
  if (!result.launched) {
    platform::Log("The audio converter tool could not be started: %s", tool.c_str());
    return false;
  }
  // A tool ended by a signal counts as failed even if its status number is 0. It may have written
  // part of the output by then, so the destination is removed before returning.
  if (result.terminationReason != platform::ProcessTerminationReason::Exit || result.terminationStatus != 0) {
    platform::Log("The audio converter tool failed for %s: %s", source.c_str(), result.standardError.c_str());
    RemoveStaleFile(destination);
    return false;
  }
  // A clean exit is not enough: the destination must also be a regular file with at least one
  // byte, so an empty output is reported as failure.
  std::error_code error;
  return std::filesystem::is_regular_file(destination, error) && std::filesystem::file_size(destination, error) > 0;
}

// Input base.

AVCInternalMediaAssetConverterInput::AVCInternalMediaAssetConverterInput()
    : converterQueue_(platform::DispatchQueue::serial("converter queue")) {}

bool AVCInternalMediaAssetConverterInput::mediaFileHasDecodableAudioTracks(
    const platform::URL&, const std::vector<AVCDecoderInputRef>&) const {
  return false;
}
bool AVCInternalMediaAssetConverterInput::mediaFileAudioNeedsToBeConvertedToAUniversalFormat(
    const platform::URL&, const std::vector<AVCDecoderInputRef>&) const {
  return false;
}
bool AVCInternalMediaAssetConverterInput::canConvertMediaFileAudioToAUsableUniversalFormat(
    const platform::URL&, const std::vector<AVCDecoderInputRef>&) const {
  return false;
}
std::optional<std::vector<platform::URL>> AVCInternalMediaAssetConverterInput::universialAudioURLsForMediaFile(
    const platform::URL&, const std::string&, uint64_t) {
  return std::nullopt;
}
// The error passed here is empty but not null, so a completion that tests the pointer sees "not
// configured", while the platform input reports nullptr. It arrives on the converter queue, after
// this call may have returned, which is why the completion is moved into the block.
void AVCInternalMediaAssetConverterInput::asynchronuslyConfigureInputTracks(
    const std::vector<AVCInputTrack>&, const platform::Dictionary&, AVCInputConfigurationCompletion completion) {
  converterQueue_->async([completion = std::move(completion)] {
    if (completion) completion(std::make_shared<platform::Error>());
  });
}
void AVCInternalMediaAssetConverterInput::configureInputFromTracks(const std::vector<AVCInputTrack>&,
                                                                   const std::shared_ptr<AVCMediaAssetConverter2>&) {}
std::vector<AVCInputTrack> AVCInternalMediaAssetConverterInput::tracksOfMediaType(const std::string&) const {
  return {};
}
bool AVCInternalMediaAssetConverterInput::openAllReadMechanisms() { return false; }

// Platform input.

std::shared_ptr<AVCInternalAVMediaAssetConverterInput>
AVCInternalAVMediaAssetConverterInput::internalAVMediaAssetConverterForFileAtURL(
    const platform::URL& url, const std::shared_ptr<AVCMediaAssetConverter2>& mediaConverter,
    const std::optional<platform::Dictionary>& assetOptions, std::shared_ptr<platform::Error>*) {
  // Both errors stay local; a caller learns of a failure only through the null result.
  std::shared_ptr<platform::Error> assetError;
  auto asset = platform::Asset::assetWithURL(url, assetOptions.value_or(platform::Dictionary{}), &assetError);
  if (!asset || assetError) return nullptr;
  std::shared_ptr<platform::Error> readerError;
  auto reader = platform::AssetReader::assetReaderWithAsset(asset, &readerError);
  // The reader can exist and still carry an error of its own, so all three conditions are tested
  // before an input is built around it.
  if (!reader || readerError || reader->error()) return nullptr;
  auto input = std::make_shared<AVCInternalAVMediaAssetConverterInput>();
  input->asset_.set(asset);
  input->reader_.set(reader);
  input->assetOptions_.set(assetOptions);
  input->setMediaAssetConverter(mediaConverter);
  return input;
}

// Only the first description is used; a track whose format changes midway is judged by its start.
platform::FormatDescriptionRef AVCInternalAVMediaAssetConverterInput::videoFormatDescriptionForTrack(
    const platform::AssetTrackRef& track) {
  if (!track || track->formatDescriptions().empty()) return nullptr;
  return track->formatDescriptions().front();
}

platform::Size AVCInternalAVMediaAssetConverterInput::sizeDimensionsOfVideoTrack(const platform::AssetTrackRef& track) {
  if (!track) return {0, 0};
  if (auto description = videoFormatDescriptionForTrack(track)) {
    const platform::VideoDimensions dimensions = description->dimensions();
    // Both sides must be positive. A description of 1920 x 0 is passed over and the track's
    // natural size is used instead.
    if (dimensions.width > 0 && dimensions.height > 0) {
      return {static_cast<double>(dimensions.width), static_cast<double>(dimensions.height)};
    }
  }
  return track->naturalSize();
}

bool AVCInternalAVMediaAssetConverterInput::mediaFileHasDecodableAudioTracks(
    const platform::URL&, const std::vector<AVCDecoderInputRef>& decoderInputs) const {
  for (const auto& input : decoderInputs) {
    if (IsAudioInput(input)) return true;
  }
  return false;
}

// Only detected HDF audio inputs are weighed here, so an input that counts as audio merely by its
// media type never asks for conversion. Plain mono or stereo needs none; IMA4 or more than two
// channels does.
bool AVCInternalAVMediaAssetConverterInput::mediaFileAudioNeedsToBeConvertedToAUniversalFormat(
    const platform::URL&, const std::vector<AVCDecoderInputRef>& decoderInputs) const {
  for (const auto& input : decoderInputs) {
    auto audio = std::dynamic_pointer_cast<HDFDecoderAudioInput>(HDFInputOf(input));
    if (!audio) continue;
    if (audio->isIMA4Audio() || audio->avNumberOfChannels() > 2) return true;
  }
  return false;
}

// One input with more than two channels rules out the whole file. Together with the check above:
// stereo IMA4 needs conversion and can have it, while a six-channel input needs it but cannot. An
// empty list gives true.
bool AVCInternalAVMediaAssetConverterInput::canConvertMediaFileAudioToAUsableUniversalFormat(
    const platform::URL&, const std::vector<AVCDecoderInputRef>& decoderInputs) const {
  for (const auto& input : decoderInputs) {
    auto audio = std::dynamic_pointer_cast<HDFDecoderAudioInput>(HDFInputOf(input));
    if (audio && audio->avNumberOfChannels() > 2) return false;
  }
  return true;
}

std::optional<std::vector<platform::URL>> AVCInternalAVMediaAssetConverterInput::universialAudioURLsForMediaFile(
    const platform::URL& url, const std::string& tempDirectory, uint64_t bitsPerSample) {
  // The folder and file name are fixed, so a second call with the same temporary directory deletes
  // the file returned by the first. Use the earlier URL before calling again.
  const std::string folder = tempDirectory + "/addAudioOut";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::string output = folder + "/AudioOut.wav";
  // A file left by an earlier conversion must never pass for this one's audio.
  if (!RemoveStaleFile(output)) {
    platform::Log("The old audio file cannot be removed: %s", output.c_str());
    return std::nullopt;
  }
  if (!AVCRunAudioConverterTool(url.path(), output, bitsPerSample)) return std::nullopt;
  return std::vector<platform::URL>{platform::URL::fileURLWithPath(output)};
}

void AVCInternalAVMediaAssetConverterInput::asynchronuslyConfigureInputTracks(
    const std::vector<AVCInputTrack>& tracks, const platform::Dictionary& options,
    AVCInputConfigurationCompletion completion) {
  auto reader = inputURLAssetReader();
  auto asset = inputURLAsset();
  // The block holds the reader, the asset and a copy of the options, and does not touch the input
  // object itself.
  converterQueue()->async([reader, asset, options, completion = std::move(completion)] {
    // Tracks are chosen by media type from the asset itself, not from the tracks argument. Without
    // "trackTypes" every track is taken with no settings. With it, a type that has no entry is
    // skipped, a dictionary entry becomes the output settings, and any other value selects the
    // track without settings. If only "vide" is listed, sound tracks get no output.
    const platform::Dictionary* types = options.dictionaryForKey("trackTypes");
    if (asset && reader) {
      for (const auto& track : asset->tracks()) {
        std::optional<platform::Dictionary> settings;
        if (types) {
          const platform::Value* entry = types->find(track->mediaType());
          if (!entry) continue;
          if (entry->isDictionary()) settings = entry->dictionaryValue();
        }
        auto output = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, settings);
        // An output the reader refuses is left out silently, and the completion still gets
        // nullptr; success here does not prove that each chosen track will be read.
        if (output && reader->canAddOutput(output)) reader->addOutput(output);
      }
    }
    if (completion) completion(nullptr);
  });
  (void)tracks;
}

std::vector<AVCInputTrack> AVCInternalAVMediaAssetConverterInput::tracksOfMediaType(
    const std::string& mediaType) const {
  std::vector<AVCInputTrack> tracks;
  if (auto asset = inputURLAsset()) {
    for (const auto& track : asset->tracksWithMediaType(mediaType)) tracks.push_back({track, nullptr});
  }
  return tracks;
}

bool AVCInternalAVMediaAssetConverterInput::openAllReadMechanisms() {
  auto reader = inputURLAssetReader();
  return reader && reader->startReading();
}

// Looks the options up through the converter on each call, so later changes to them are seen. The
// result is 0 when the converter has gone or has no video options.
uint32_t AVCInternalAVMediaAssetConverterInput::convertedPixelFormat() const {
  auto converter = mediaAssetConverter();
  auto options = converter ? converter->conversionOptions() : nullptr;
  auto video = options ? options->videoConversionOptions() : nullptr;
  return video ? video->convertedPixelFormat : 0;
}

uint32_t AVCInternalAVMediaAssetConverterInput::videoPixelFormatOfFramesBeingFedToTheVideoOutput() const {
  return convertedPixelFormat();
}

uint32_t AVCInternalAVMediaAssetConverterInput::overlayCompliantPixelFormatForInputPixelFormat(uint32_t pixelFormat) {
  // 32 is the platform's plain numeric code for 32-bit ARGB, which has no four-character form.
  if (pixelFormat == FourCharCode("2vuy") || pixelFormat == FourCharCode("yuvs") || pixelFormat == FourCharCode("yuvf"))
    return 32;
  if (pixelFormat == FourCharCode("v210") || pixelFormat == FourCharCode("v216")) return FourCharCode("b64a");
  return pixelFormat;
}

// Asks the reader for packed 2vuy whenever the target is one of these four YUV formats: a 420v
// target is read as 2vuy, while v210 is requested unchanged. An unknown target of 0 is passed on
// as 0.
platform::Dictionary AVCInternalAVMediaAssetConverterInput::videoReaderOptions() const {
  uint32_t format = convertedPixelFormat();
  if (format == FourCharCode("420f") || format == FourCharCode("420v") || format == FourCharCode("yuvs") ||
      format == FourCharCode("yuvf")) {
    format = FourCharCode("2vuy");
  }
  platform::Dictionary options;
  options.set(platform::kCVPixelBufferPixelFormatTypeKey, platform::Value(format));
  // An empty dictionary is meaningful to Core Video: it requests buffers backed by an IOSurface
  // with default properties. Leaving the key out would drop that request.
  options.set(platform::kCVPixelBufferIOSurfacePropertiesKey, platform::Value(platform::Dictionary{}));
  return options;
}

// Weighs the target pixel format against the track's stored codec type. A track without a format
// description is taken as needing no cleaning.
bool AVCInternalAVMediaAssetConverterInput::videoTrackInputNeedsToBeCleaned(
    const platform::AssetTrackRef& track) const {
  auto description = videoFormatDescriptionForTrack(track);
  return description && AVMVideoOutputRequiresCleanVideoFrame(convertedPixelFormat(), description->mediaSubType());
}

platform::Dictionary AVCInternalAVMediaAssetConverterInput::videoReaderOptionsForVideoTrack(
    const platform::AssetTrackRef& track) const {
  platform::Dictionary options = videoReaderOptions();
  // A track that needs cleaning is read as 2vuy whatever the general options chose, even for a
  // v210 target; the IOSurface entry stays in place.
  if (videoTrackInputNeedsToBeCleaned(track)) {
    options.set(platform::kCVPixelBufferPixelFormatTypeKey, platform::Value(FourCharCode("2vuy")));
  }
  return options;
}

// Pipeline input.

std::shared_ptr<AVCInternalNonAVMediaAssetConverterInput>
AVCInternalNonAVMediaAssetConverterInput::internalNonAVMediaAssetConverterForAVMAsset(
    const std::shared_ptr<AVMAsset>& asset, const std::shared_ptr<AVCMediaAssetConverter2>& converter,
    const std::shared_ptr<AVMAssetIOPipeline>& inputPipeline, const platform::URL& url) {
  // Only the asset is required. The pipeline and the converter are stored as given.
  if (!asset) return nullptr;
  auto input = std::make_shared<AVCInternalNonAVMediaAssetConverterInput>();
  input->asset_.set(asset);
  input->pipeline_.set(inputPipeline);
  input->url_.set(url);
  input->setMediaAssetConverter(converter);
  return input;
}

std::optional<std::string> AVCInternalNonAVMediaAssetConverterInput::avmMediaTypeToAVMediaType(uint64_t mediaType) {
  switch (mediaType) {
    case kAVMMediaTypeAudio:
      return platform::kAVMediaTypeAudio;
    case kAVMMediaTypeVideo:
      return platform::kAVMediaTypeVideo;
    case 4:
      return platform::kAVMediaTypeTimecode;
    default:
      return std::nullopt;
  }
}

// Answers from the asset's own tracks; the URL and the decoder inputs play no part.
bool AVCInternalNonAVMediaAssetConverterInput::mediaFileHasDecodableAudioTracks(
    const platform::URL&, const std::vector<AVCDecoderInputRef>&) const {
  auto asset = nonNativeMediaFileAsset();
  if (!asset) return false;
  for (const auto& track : asset->tracks()) {
    if (track && track->mediaType() == kAVMMediaTypeAudio) return true;
  }
  return false;
}

// Any audio at all has to be converted for this input, regardless of codec or channel count. The
// next method gives the same answer, so here a need for conversion always goes with the ability to
// do it.
bool AVCInternalNonAVMediaAssetConverterInput::mediaFileAudioNeedsToBeConvertedToAUniversalFormat(
    const platform::URL& url, const std::vector<AVCDecoderInputRef>& decoderInputs) const {
  return mediaFileHasDecodableAudioTracks(url, decoderInputs);
}

bool AVCInternalNonAVMediaAssetConverterInput::canConvertMediaFileAudioToAUsableUniversalFormat(
    const platform::URL& url, const std::vector<AVCDecoderInputRef>& decoderInputs) const {
  return mediaFileHasDecodableAudioTracks(url, decoderInputs);
}

namespace {

// A new, empty "Audio-<seconds since the reference date>" folder inside the
// temporary directory, for one extraction of universal audio files.
std::string NewUniversalAudioFolder(const std::string& tempDirectory) {
  char name[64];
  // Six decimals keep names apart down to a microsecond: 700000000.25 seconds gives
  // "Audio-700000000.250000". Should a folder of that name exist already, it is emptied first so
  // old files cannot mix with new ones. Errors are not reported here; the path is returned even if
  // the folder could not be made, and the writing step then has to fail.
  std::snprintf(name, sizeof name, "Audio-%f", platform::TimeIntervalSinceReferenceDate());
  const std::string folder = tempDirectory + "/" + name;
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  return folder;
}

}  // namespace

std::optional<std::vector<platform::URL>> AVCInternalNonAVMediaAssetConverterInput::universialAudioURLsForMediaFile(
    const platform::URL& url, const std::string& tempDirectory, uint64_t bitsPerSample) {
  const std::string folder = NewUniversalAudioFolder(tempDirectory);
  // The audio of a file FFmpeg reads goes through the bundle's audio
  // converter tool, which reads it with FFmpeg too.
  const std::string output = folder + "/Audio.wav";
  std::vector<platform::URL> files;
  // A bit count of 0 means no preference and becomes 32, while 16 stays 16. Failure yields an
  // empty list rather than nullopt, unlike the platform input, so a caller handling both has to
  // test for both.
  if (AVCRunAudioConverterTool(url.path(), output, bitsPerSample == 0 ? 32 : bitsPerSample)) {
    files.push_back(platform::URL::fileURLWithPath(output));
  }
  return files;
}

// Static, so there is no dispatch on the object: a call through the base class name always gets
// nullopt, and the working version must be called by the derived class name.
std::optional<std::vector<platform::URL>> AVCInternalMediaAssetConverterInput::universialAudioURLsForFormatContext(
    AVFormatContext*, const std::string&, uint64_t) {
  return std::nullopt;
}

std::optional<std::vector<platform::URL>> AVCInternalNonAVMediaAssetConverterInput::universialAudioURLsForFormatContext(
    AVFormatContext* formatContext, const std::string& tempDirectory, uint64_t) {
  const std::string folder = NewUniversalAudioFolder(tempDirectory);
  // The completion below fills this local by reference, which is sound only while the extraction
  // calls back before it returns. Moving the work to a queue would leave the reference dangling.
  // On failure, or with no channels, the list stays empty.
  std::vector<platform::URL> files;
  if (!formatContext) return files;
  // The input belongs to the caller, so the extraction runs here rather than
  // on a queue that could still be reading it after a wait gave up.
  AVCFFAudioToAVAudioChannelFilesBridge::asynchronuslyExtractAudioChannelsFromAVFormatContext(
      formatContext, folder, nullptr, [&files](const std::vector<platform::URL>& urls, bool failed) {
        if (!failed && !urls.empty()) files = urls;
      });
  return files;
}

void AVCInternalNonAVMediaAssetConverterInput::configureInputFromTracks(
    const std::vector<AVCInputTrack>& tracks, const std::shared_ptr<AVCMediaAssetConverter2>& converter) {
  std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>> pipelines;
  std::optional<platform::Dictionary> shared;
  for (const auto& track : tracks) {
    // Tracks without a media-foundation track and tracks that are not video are passed over;
    // without a converter all are, which leaves an empty list.
    if (!track.avmTrack || track.avmTrack->mediaType() != kAVMMediaTypeVideo || !converter) continue;
    // Options are worked out once, from the first video track, and reused for the rest. With
    // tracks audio, video A, video B, both pipelines get the options of A. A scale factor among
    // the other conversion options replaces the one from the video options.
    if (!shared) {
      shared = converter->videoConversionOptionsForVideoTrack(track);
      auto options = converter->conversionOptions();
      auto other = options ? options->otherConversionOptions() : nullptr;
      if (other) {
        if (const platform::Value* scale = other->find(kAVMScaleFactorKey)) shared->set(kAVMScaleFactorKey, *scale);
      }
    }
    if (auto pipeline = converter->trackPipelineForAssetTrack(track.avmTrack, *shared)) pipelines.push_back(pipeline);
  }
  // Replaces the list from any earlier call. Tracks that were skipped or got no pipeline leave no
  // gap, so positions here do not match positions in the tracks argument.
  trackPipelines_.set(std::move(pipelines));
}

std::vector<AVCInputTrack> AVCInternalNonAVMediaAssetConverterInput::tracksOfMediaType(
    const std::string& mediaType) const {
  // 0 marks a type this input does not list. Timecode falls under it: asking for "tmcd" returns
  // nothing, although the type mapping above knows it.
  uint64_t wanted = 0;
  if (mediaType == platform::kAVMediaTypeAudio) wanted = kAVMMediaTypeAudio;
  if (mediaType == platform::kAVMediaTypeVideo) wanted = kAVMMediaTypeVideo;
  std::vector<AVCInputTrack> tracks;
  auto asset = nonNativeMediaFileAsset();
  if (!asset || wanted == 0) return tracks;
  for (const auto& track : asset->tracks()) {
    if (track && track->mediaType() == wanted) tracks.push_back({nullptr, track});
  }
  return tracks;
}
