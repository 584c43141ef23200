/*
 * Builds the writing side of a conversion and brings the finished file to its destination. The
 * factory opens an asset writer on a file in the temporary directory; the track converter methods
 * then combine that writer with the input and the options, both asked of the media asset
 * converter. Writing is started by openAllWriteMechanisims, and the finalize method finishes the
 * writer and moves the file only if it completed. The destination is thus untouched until the very
 * end.
 */
#include "conversion/AVCInternalMediaAssetConversionOutput.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "conversion/AVCMediaAssetConverter2.h"
#include "conversion/AVCNativeAVMediaTrackConverter.h"
#include "conversion/AVCNonNativeMediaTrackConverter.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"

namespace {

// The options mark a size that is not set with this value; the cast matches their unsigned fields.
constexpr uint64_t kUnset = static_cast<uint64_t>(platform::kNSNotFound);

}  // namespace

void AVCInternalMediaAssetConversionOutput::finalizeOutputWithCompletionHandler(
    const AVCTrackConversionCompletion& completion) {
  // The error is empty but not null. As a null error means success in the subclass below, a class
  // that does not override this method reports a failure.
  if (completion) completion(std::make_shared<platform::Error>());
}

std::shared_ptr<AVCInternalAVMediaAssetConversionOutput>
AVCInternalAVMediaAssetConversionOutput::interalAVConversionOutputWithOutputURL(
    const platform::URL& outputURL, const std::shared_ptr<AVCMediaAssetConverter2>& converter,
    const std::shared_ptr<AVCInternalMediaAssetConverterInput>& internalAssetConverter,
    std::shared_ptr<platform::Error>* error) {
  auto output = std::make_shared<AVCInternalAVMediaAssetConversionOutput>();
  output->setFinalConvertedURL(outputURL);
  output->setFinalConvertedFileName(outputURL.URLByDeletingPathExtension().lastPathComponent());
  output->setFinalConvertedExtension(outputURL.pathExtension());
  // The temporary directory is that of the input's own converter when it has one, else of the
  // converter passed in. The options further down come from the converter passed in, in either
  // case.
  auto owner = internalAssetConverter ? internalAssetConverter->mediaAssetConverter() : converter;
  if (!owner) owner = converter;
  const std::string folder = owner ? owner->temporaryDirectory() : std::string();
  const platform::URL temporary =
      platform::URL::fileURLWithPath(folder, true).URLByAppendingPathComponent(outputURL.lastPathComponent());
  output->tempURL_.set(temporary);
  output->setMediaAssetConverter(converter);
  auto options = converter ? converter->conversionOptions() : nullptr;
  const std::optional<std::string> fileType = options ? options->convertedFileType() : std::nullopt;
  std::shared_ptr<platform::Error> writerError;
  platform::AssetWriterRef writer;
  // Without a file type or a folder no writer is made, and the general error below is reported.
  if (fileType && !folder.empty()) {
    // A file of an earlier, failed run of this conversion is scratch.
    std::error_code ignored;
    // This overload does not throw, and a file that is not there is no error.
    std::filesystem::remove(temporary.path(), ignored);
    writer = platform::AssetWriter::assetWriterWithURL(temporary, *fileType, &writerError);
  }
  // An error counts as a failure even if a writer came back with it. The writer's own error goes
  // to the caller when there is one, as it says more than the general one.
  if (!writer || writerError) {
    platform::SetError(error, writerError ? writerError : platform::Error::errorWithDomain("Writer config error", 0));
    return nullptr;
  }
  output->writer_.set(writer);
  return output;
}

// Reads two sets of options: codec, sizes and pixel formats come from this output's converter,
// while the options passed in supply only the resize type. Without video options of its own the
// result is an empty dictionary.
platform::Dictionary AVCInternalAVMediaAssetConversionOutput::videoWriterOptionsForVideoTrack(
    const platform::AssetTrackRef& track, const std::shared_ptr<AVCMediaConversionOptions>& options) const {
  auto converter = mediaAssetConverter();
  auto own = converter ? converter->conversionOptions() : nullptr;
  auto video = own ? own->videoConversionOptions() : nullptr;
  platform::Dictionary settings;
  if (!video) return settings;
  uint64_t width = video->convertedWidth;
  uint64_t height = video->convertedHeight;
  // If either side is not set, both are taken from the track, so a width from the options is never
  // paired with a height from the track.
  if (width == kUnset || height == kUnset) {
    const platform::Size size = AVCInternalAVMediaAssetConverterInput::sizeDimensionsOfVideoTrack(track);
    width = static_cast<uint64_t>(size.width);
    height = static_cast<uint64_t>(size.height);
  }
  settings.set(platform::kAVVideoCodecKey, platform::Value(video->videoCodec()));
  if (width != kUnset && height != kUnset) {
    // A desired size counts only when both sides are set, and it then replaces the converted one:
    // 1920 by 1080 with a desired 1280 by 720 is written as 1280 by 720. Only in this case is a
    // scaling mode set.
    if (video->desiredHeight != kUnset && video->desiredWidth != kUnset) {
      width = video->desiredWidth;
      height = video->desiredHeight;
      // Keeping the aspect ratio within the frame is the default, also for resize types not named
      // below and when no options are passed in.
      const char* mode = platform::kAVVideoScalingModeResizeAspect;
      auto given = options ? options->videoConversionOptions() : nullptr;
      if (given) {
        if (given->resizeType == 0 || given->resizeType == 5) mode = platform::kAVVideoScalingModeResize;
        if (given->resizeType == 3) mode = platform::kAVVideoScalingModeResizeAspectFill;
      }
      settings.set(platform::kAVVideoScalingModeKey, platform::Value(mode));
    }
    settings.set(platform::kAVVideoWidthKey, platform::Value(width));
    settings.set(platform::kAVVideoHeightKey, platform::Value(height));
  }
  // Pictures turned into RGB only to draw the overlays into are written as
  // the layout the options asked for, and tagged as it is.
  const uint32_t written =
      video->pixelFormatBeforeOverlays != 0 ? video->pixelFormatBeforeOverlays : video->convertedPixelFormat;
  // If the overlays turned '2vuy' pictures into RGB, the earlier format decides and the tags are
  // still set. Other layouts get no color tags here.
  if (written == platform::FourCharCode("2vuy")) {
    settings.set(platform::kAVVideoColorPropertiesKey, AVCRec709ColorProperties());
  }
  return settings;
}

platform::Value AVCRec709ColorProperties() {
  return platform::Value(platform::Dictionary{
      {platform::kAVVideoColorPrimariesKey, platform::Value(platform::kAVVideoColorPrimaries_ITU_R_709_2)},
      {platform::kAVVideoTransferFunctionKey, platform::Value(platform::kAVVideoTransferFunction_ITU_R_709_2)},
      {platform::kAVVideoYCbCrMatrixKey, platform::Value(platform::kAVVideoYCbCrMatrix_ITU_R_709_2)}});
}

// The kind of input decides the road: track pipelines get a non-native converter, a platform asset
// gets a native one fed by the asset reader. Another kind of input, or no video track, gives
// nullptr, which the caller has to expect.
std::shared_ptr<AVCMediaTrackConverter> AVCInternalAVMediaAssetConversionOutput::createVideoTrackConverter() {
  auto converter = mediaAssetConverter();
  if (!converter) return nullptr;
  auto options = converter->conversionOptions();
  auto input = converter->internalMediaConverter();
  if (auto pipelineInput = std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(input)) {
    auto video = options ? options->videoConversionOptions() : nullptr;
    platform::MediaTime frameDuration = video ? video->convertedFrameDuration() : platform::kMediaTimeZero;
    // An invalid duration is passed on as zero, the same value as when there are no video options.
    if (!platform::MediaTimeIsValid(frameDuration)) frameDuration = platform::kMediaTimeZero;
    std::shared_ptr<AVCMediaTrackConverter> made;
    for (const auto& pipeline : pipelineInput->inputTrackPipelines()) {
      auto track = pipeline ? pipeline->assetTrack() : nullptr;
      // Pipelines can be null or lack a track, and those of other media types are not for this
      // method.
      if (!track || track->mediaType() != kAVMMediaTypeVideo) continue;
      made = AVCNonNativeVideoTrackConverter::trackConverterForAssetTrackIOPipeline(pipeline, avAssetWriter(), options,
                                                                                    frameDuration, converter);
    }
    return made;
  }
  if (auto platformInput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input)) {
    auto tracks = platformInput->tracksOfMediaType(platform::kAVMediaTypeVideo);
    platform::Log("apple video");
    if (tracks.empty()) return nullptr;
    // Only the first video track of the asset is converted.
    const platform::AssetTrackRef track = tracks.front().avTrack;
    auto made = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
        track, platformInput->inputURLAssetReader(), platformInput->videoReaderOptionsForVideoTrack(track),
        avAssetWriter(), videoWriterOptionsForVideoTrack(track, options), converter, options);
    // The input knows whether this track's samples need cleaning, so the flag is set here, before
    // the converter is handed out.
    if (made && platformInput->videoTrackInputNeedsToBeCleaned(track)) made->setReaderOutputNeedsScrubbed(true);
    return made;
  }
  return nullptr;
}

std::shared_ptr<AVCTimecodeMediaTrackConverter>
AVCInternalAVMediaAssetConversionOutput::timecodeTrackConverterTiedToVideoTrackConverter(
    const std::shared_ptr<AVCMediaTrackConverter>& videoTrackConverter) {
  // The timecode track is tied to the writer input of the video track, so the video converter has
  // to be created first. Without one, a null writer input is passed on.
  auto converter = mediaAssetConverter();
  return AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(
      converter ? converter->conversionOptions() : nullptr,
      videoTrackConverter ? videoTrackConverter->assetWriterInput() : nullptr, avAssetWriter(), converter);
}

std::vector<std::shared_ptr<AVCMediaTrackConverter>>
AVCInternalAVMediaAssetConversionOutput::createAudioTrackConvertersForInternalMediaConverterInput(
    const std::shared_ptr<AVCInternalMediaAssetConverterInput>& input) {
  std::vector<std::shared_ptr<AVCMediaTrackConverter>> made;
  auto platformInput = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(input);
  auto converter = mediaAssetConverter();
  // Only a platform asset is served here; for other inputs the list is empty, which is no error.
  if (!platformInput || !platformInput->inputURLAsset()) return made;
  for (const auto& track : platformInput->inputURLAsset()->tracksWithMediaType(platform::kAVMediaTypeAudio)) {
    // Unlike the video track, audio tracks get no reader or writer settings.
    auto audio = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
        track, platformInput->inputURLAssetReader(), std::nullopt, avAssetWriter(), std::nullopt, converter,
        converter ? converter->conversionOptions() : nullptr);
    // A track for which no converter could be made is left out, so the list can be shorter than
    // the asset's audio tracks.
    if (audio) made.push_back(audio);
  }
  return made;
}

bool AVCInternalAVMediaAssetConversionOutput::openAllWriteMechanisims() {
  auto writer = avAssetWriter();
  if (!writer || !writer->startWriting()) return false;
  // The session can start only after writing has started. It begins at zero, so sample times in
  // the output count from there.
  writer->startSessionAtSourceTime(platform::kMediaTimeZero);
  return true;
}

void AVCInternalAVMediaAssetConversionOutput::finalizeOutputWithCompletionHandler(
    const AVCTrackConversionCompletion& completion) {
  auto writer = avAssetWriter();
  // Without a writer the completion is called at once, before this method returns; otherwise it is
  // called from the writer's handler.
  if (!writer) {
    if (completion) completion(platform::Error::errorWithDomain("Writer config error", 0));
    return;
  }
  // Both URLs are copied now and captured by value together with the writer, so the handler does
  // not use this object, which may be gone by then.
  const platform::URL temporary = convertedTempDirectoryURL();
  const platform::URL destination = finalConvertedURL();
  writer->finishWritingWithCompletionHandler([writer, temporary, destination, completion] {
    std::shared_ptr<platform::Error> error;
    // The handler also runs when writing failed, so the status decides. A file that is not
    // complete is never moved over the destination.
    if (writer->status() != platform::AssetWriterStatus::Completed) {
      error = writer->error() ? writer->error()
                              : platform::Error::errorWithDomain(
                                    kAVCAssetConversionErrorDomain, 0,
                                    {{platform::kLocalizedDescriptionKey, "The output file was not completed"}});
    } else {
      // Over the destination in one step: it never holds a partial file.
      if (!platform::MoveFileIntoPlace(temporary.path(), destination.path()))
        error = platform::Error::posixError(errno, destination.path());
    }
    // A null error means the file is in place. A failed move arrives here as a POSIX error with
    // the destination's path.
    if (completion) completion(error);
  });
}
