/*
 * Moves the samples of one track from an asset reader output to an asset writer input, on the
 * serialization queue and only while the input asks for data. The start call works out the frame
 * counts, the end of the time range and the frame-rate reducer, and keeps them in a shared Run.
 * Each data request then pulls samples, edits video pictures in place or in a copy, shifts their
 * times and appends them until the samples end, the range is passed or a step fails. The first
 * picture sets up resizing, overlays, tagging and colour once. Every ending goes through endRun,
 * which lets only the first one reach the completion.
 */
#include "conversion/AVCNativeAVMediaTrackConverter.h"

#include <cstring>
#include <vector>

#include "conversion/AVCVideoOverlayOptions.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"

using platform::MediaTime;
using platform::MediaTimeSecondsOrZero;

namespace {

// Marks a number that has not been set. It serves both the expected frame count and the desired
// picture width and height, where it is distinct from 0.
constexpr uint64_t kUnset = static_cast<uint64_t>(platform::kNSNotFound);

// A time with the track's output shift taken off.
MediaTime ShiftedTime(const MediaTime& time, const MediaTime& shift) {
  // An invalid or indefinite time is passed on as it is, so a sample without a decode time keeps
  // none after the shift.
  if (!platform::MediaTimeIsNumeric(time) || !platform::MediaTimeIsNumeric(shift) || shift.value == 0) return time;
  // The difference is brought back to the timescale of the input time, so the shift's own
  // timescale does not leak into the samples. With time 90/30 and shift 1/1 the result is 60/30,
  // which is 2 s.
  return platform::MediaTimeConvertScale(platform::MediaTimeSubtract(time, shift), time.timescale,
                                         platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
}

// The sample with every time of its timing moved by the shift.
platform::SampleBufferRef ShiftedSample(const platform::SampleBufferRef& sample, const MediaTime& shift) {
  // Without a usable shift the same sample is handed back, so the common case costs no copy.
  if (!sample || !platform::MediaTimeIsNumeric(shift) || shift.value == 0) return sample;
  std::vector<platform::SampleTimingInfo> timing = sample->sampleTimingInfoArray();
  for (auto& entry : timing) {
    entry.presentationTimeStamp = ShiftedTime(entry.presentationTimeStamp, shift);
    entry.decodeTimeStamp = ShiftedTime(entry.decodeTimeStamp, shift);
  }
  // Only the timing is replaced. A sample that has no timing entries, or whose copy cannot be
  // made, is returned with its old times.
  auto copy = timing.empty() ? nullptr : sample->createCopyWithNewTiming(std::move(timing));
  return copy ? copy : sample;
}

// A deep copy of the buffer's pixels in a buffer of its own.
AVMImageRef ScrubbedImage(const platform::PixelBufferRef& buffer, uint32_t pixelFormat) {
  // Only the pixel bytes are carried over, not the attachments of the source. That is why
  // dataRequest runs the colour tagging block on the image that comes out of here.
  auto copy = platform::PixelBuffer::create(buffer->width(), buffer->height(), pixelFormat);
  // The plane count must match because the loop below indexes both buffers with the same plane
  // number. All the early exits come before a lock is held, and a null result makes the caller go
  // on with the decoded buffer.
  if (!copy || copy->planeCount() != buffer->planeCount()) return nullptr;
  if (buffer->lockBaseAddress(platform::kPixelBufferLockReadOnly) != 0) return nullptr;
  copy->lockBaseAddress(0);
  const size_t planes = buffer->isPlanar() ? buffer->planeCount() : 1;
  for (size_t plane = 0; plane < planes; ++plane) {
    const auto* from =
        static_cast<const uint8_t*>(buffer->isPlanar() ? buffer->baseAddressOfPlane(plane) : buffer->baseAddress());
    auto* to = static_cast<uint8_t*>(copy->isPlanar() ? copy->baseAddressOfPlane(plane) : copy->baseAddress());
    const size_t fromRow = buffer->isPlanar() ? buffer->bytesPerRowOfPlane(plane) : buffer->bytesPerRow();
    // Two buffers of the same size may pad their rows differently, so each has its own stride and
    // the copy goes row by row. The shorter stride bounds the byte count: with strides of 640 and
    // 704, each row copies 640 bytes.
    const size_t toRow = copy->isPlanar() ? copy->bytesPerRowOfPlane(plane) : copy->bytesPerRow();
    const size_t rows = buffer->isPlanar() ? buffer->heightOfPlane(plane) : buffer->height();
    for (size_t row = 0; row < rows; ++row)
      std::memcpy(to + row * toRow, from + row * fromRow, std::min(fromRow, toRow));
  }
  copy->unlockBaseAddress(0);
  buffer->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return AVMImage::imageWithPixelBuffer(copy);
}

}  // namespace

// Values of one run, shared by the start and every data request.
struct AVCNativeAVMediaTrackConverter::Run {
  AVCTrackConversionCompletion completion;
  std::shared_ptr<AVCFrameRateConverter> reducer;
  // Counts the samples taken from the reader, whether appended or dropped by the reducer. It is
  // the numerator of the progress fraction, so frame-rate reduction does not keep progress from
  // reaching 1.
  uint64_t framesConsumed = 0;
  int32_t videoFramesRead = 0;
  int32_t videoFramesAppended = 0;
  // Stays invalid for a track without a pixel adaptor, because only appended pictures set it.
  // endRun uses that to decide whether it can report a final time range.
  MediaTime lastAppendedTime = platform::kMediaTimeInvalid;
  // Used for the closing log only; progress is measured against expectedFrames.
  float framesThatShouldBeRead = 0;
  uint64_t expectedFrames = kUnset;
  MediaTime frameDuration = platform::kMediaTimeInvalid;
  double rangeEnd = 0;
  bool rangeValid = false;
  bool assetHasVideo = false;
  bool reportsProgress = false;
  double inputDuration = 0;
};

std::shared_ptr<AVCNativeAVMediaTrackConverter> AVCNativeAVMediaTrackConverter::trackConverterWithAssetReaderOutput(
    platform::AssetReaderTrackOutputRef output, platform::AssetWriterInputRef input) {
  auto converter = std::make_shared<AVCNativeAVMediaTrackConverter>();
  converter->setAssetReaderOutput(std::move(output));
  converter->setAssetWriterInput(std::move(input));
  return converter;
}

std::shared_ptr<AVCNativeAVMediaTrackConverter> AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
    const platform::AssetTrackRef& track, const platform::AssetReaderRef& reader,
    const std::optional<platform::Dictionary>& readerSettings, const platform::AssetWriterRef& writer,
    const std::optional<platform::Dictionary>& writerSettings,
    const std::shared_ptr<AVCMediaConverterDelegate>& delegate,
    const std::shared_ptr<AVCMediaConversionOptions>& options) {
  if (!track) return nullptr;
  auto output = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, readerSettings);
  if (!output) return nullptr;
  if (reader) {
    if (!reader->canAddOutput(output)) return nullptr;
    reader->addOutput(output);
  }
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(track->mediaType(), writerSettings);
  if (!input) return nullptr;
  if (writer) {
    if (!writer->canAddInput(input)) return nullptr;
    writer->addInput(input);
  }
  auto converter = trackConverterWithAssetReaderOutput(output, input);
  converter->setDelegate(delegate);
  converter->setConversionOptions(options);
  converter->setWriter(writer);
  if (track->mediaType() == platform::kAVMediaTypeVideo) {
    converter->setVideoTrackPixelAdaptor(
        platform::AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
            input, std::nullopt));
  }
  // The converter holds the reader weakly, so the caller has to keep it alive. Once it is gone,
  // the start call completes with an error and hasVideo returns false.
  converter->setReader(reader);
  return converter;
}

// Empty when no reader output has been set.
std::string AVCNativeAVMediaTrackConverter::mediaType() const {
  auto output = assetReaderOutput();
  return output ? output->mediaType() : std::string();
}

bool AVCNativeAVMediaTrackConverter::hasVideo() const {
  auto reader = this->reader();
  return reader && reader->asset() && !reader->asset()->tracksWithMediaType(platform::kAVMediaTypeVideo).empty();
}

// Prepares the run and registers the data request, then returns; samples move later on the
// serialization queue. The object must be owned by a shared_ptr, since shared_from_this is called
// below.
void AVCNativeAVMediaTrackConverter::convertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion) {
  auto input = assetWriterInput();
  auto output = assetReaderOutput();
  auto reader = this->reader();
  if (!input || !output || !reader || !reader->asset()) {
    if (completion) completion(AVCTrackConversionError("The track converter has no reader or writer input"));
    return;
  }
  auto run = std::make_shared<Run>();
  run->completion = std::move(completion);
  const platform::AssetRef asset = reader->asset();
  const auto videoTracks = asset->tracksWithMediaType(platform::kAVMediaTypeVideo);
  run->assetHasVideo = !videoTracks.empty();
  const MediaTime duration = asset->duration();
  run->inputDuration = MediaTimeSecondsOrZero(duration);
  if (run->assetHasVideo) {
    const float rate = videoTracks.front()->nominalFrameRate();
    run->framesThatShouldBeRead = static_cast<float>(run->inputDuration) * rate;
    if (duration.timescale > 0) {
      // Duration times rate, cut to a whole number. At 30 frames per second a duration of 1800/600
      // gives 30 * 1800 / 600 = 90 frames. For an audio track this is still the count of the
      // asset's video frames.
      run->expectedFrames =
          static_cast<uint64_t>(rate * static_cast<float>(duration.value) / static_cast<float>(duration.timescale));
    }
    // The length of one frame, with the rate scaled by 100 to keep two of its decimals. A rate of
    // 12.5 gives 100/1250, which is 0.08 s.
    run->frameDuration = platform::MediaTimeMake(100, static_cast<int32_t>(100.0f * rate));
  }
  auto options = conversionOptions();
  if (options) {
    const platform::MediaTimeRange range = options->conversionTimeRange();
    run->rangeValid = platform::MediaTimeRangeIsValid(range);
    // The end is kept in seconds on the source timeline. A range that starts at 1 s and lasts 2 s
    // ends at 3.0.
    if (run->rangeValid) run->rangeEnd = MediaTimeSecondsOrZero(range.start) + MediaTimeSecondsOrZero(range.duration);
  }
  // Progress against E = 0 would divide by zero; such a run reports none.
  run->reportsProgress = delegate() != nullptr && run->expectedFrames != kUnset && run->expectedFrames > 0;

  auto videoOptions = options ? options->videoConversionOptions() : nullptr;
  // Frame rates matter only where pictures are handled, so a converter without adaptor or
  // compression session, such as one for audio, leaves the options alone and gets no reducer.
  if (run->assetHasVideo && videoOptions && (videoTrackPixelAdaptor() || compressionSession())) {
    videoOptions->inputFPS = AVMFrameRate::fpsForFloatingPointFrameRate(videoTracks.front()->nominalFrameRate());
    // The rates are written into the caller's options object, not into a copy. Both are stored
    // before the overlays and the retention ratio are asked for below.
    videoOptions->outputFPS = videoOptions->normalizedOutputFramesPerSeconds();
    if (auto overlays = videoOptions->overlayOptions())
      overlays->countRatelessBurntInTimecodeAtWrittenRate(videoOptions->outputFPS);
    const AVMRatio ratio = videoOptions->frameRetentionRatio();
    // A reducer is made only when frames have to be dropped. Going from 30 to 24 keeps 4 of 5, so
    // one is needed; equal rates leave it null and every frame is read straight through.
    if (ratio.numerator < ratio.denominator) {
      run->reducer = AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(videoOptions);
    }
  }
  // Must be set before the request is registered, because dataRequest returns at once when there
  // is no run.
  run_ = run;
  // The block kept by the writer input holds the converter weakly, so it does not extend its life.
  // A request that arrives after the converter is gone does nothing.
  std::weak_ptr<AVCNativeAVMediaTrackConverter> weak = shared_from_this();
  input->requestMediaDataWhenReadyOnQueue(serializationQueue(), [weak] {
    if (auto self = weak.lock()) self->dataRequest();
  });
}

// Runs once per converter, from the first decoded picture, since the real pixel format and size
// are known only then. The resampler comes before the overlays because its presence decides which
// size they are given.
void AVCNativeAVMediaTrackConverter::configureForFirstFrame(const platform::PixelBufferRef& buffer) {
  // A format set beforehand is kept; 0 means that the decoded picture decides.
  if (pixelBufferPixelFormat == 0) pixelBufferPixelFormat = buffer->pixelFormatType();
  auto options = conversionOptions();
  auto videoOptions = options ? options->videoConversionOptions() : nullptr;
  setImageResampler(nullptr);
  if (outputNeedsExplicitResizingForPixelFormat(pixelBufferPixelFormat) && options &&
      options->otherConversionOptions()) {
    if (const platform::Value* details = options->otherConversionOptions()->find("resizeDetails")) {
      setImageResampler(
          AVCImageResampler::imageResamplerForSamplePixelBuffer(buffer, details->objectAs<AVMImageResizeDetails>()));
    }
  }
  if (videoOptions && videoOptions->overlaysAreNeeded()) {
    auto overlays = videoOptions->overlayOptions();
    if (overlays && !overlays->configuredBasedOnSampleInput) {
      // Both sides have to be set and non-zero, otherwise the size of the decoded picture stands
      // in for the desired one.
      const bool desiredSet = videoOptions->desiredWidth != kUnset && videoOptions->desiredHeight != kUnset &&
                              videoOptions->desiredWidth != 0 && videoOptions->desiredHeight != 0;
      const platform::Size bufferSize{static_cast<double>(buffer->width()), static_cast<double>(buffer->height())};
      const platform::Size desired = desiredSet ? platform::Size{static_cast<double>(videoOptions->desiredWidth),
                                                                 static_cast<double>(videoOptions->desiredHeight)}
                                                : bufferSize;
      // With a 1920x1080 picture and a desired 1280x720, a resampler makes both sizes 1280x720.
      // Without one the first size stays 1920x1080, because the pictures keep that size until they
      // are appended.
      overlays->configureOverlayOptionsBasedOnSamplePixelBuffer(buffer, imageResampler() ? desired : bufferSize,
                                                                desired);
    }
  }
  if (pixelBufferPixelFormat == platform::FourCharCode("2vuy") ||
      pixelBufferPixelFormat == platform::FourCharCode("y416")) {
    // Stored here and called later by dataRequest, only on pictures that were resampled or
    // scrubbed. Decoded buffers that are used directly keep the attachments the reader gave them.
    setAttachYUVColorPrimariesBlock([](const AVMImageRef& image) {
      if (!image || !image->pixelBuffer()) return;
      image->pixelBuffer()->setAttachment(platform::kPixelBufferYCbCrMatrixKey,
                                          platform::kAVVideoYCbCrMatrix_ITU_R_709_2);
      image->pixelBuffer()->setAttachment(platform::kPixelBufferColorPrimariesKey,
                                          platform::kAVVideoColorPrimaries_ITU_R_709_2);
      image->pixelBuffer()->setAttachment(platform::kPixelBufferTransferFunctionKey,
                                          platform::kAVVideoTransferFunction_ITU_R_709_2);
    });
  }
  if (videoOptions && !videoOptions->colorCorrectionFileURL().path().empty() && !attemptedToConfigureColorTransformer) {
    // Set before the build so that a look-up table that yields no transformer is not tried again.
    // The colour step is then left out for the frames.
    attemptedToConfigureColorTransformer = true;
    // The transformer is built on this thread before the call returns.
    std::shared_ptr<CCFColorTransformer> built;
    CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
        videoOptions->colorCorrectionFileURL(),
        [&built](std::shared_ptr<CCFColorTransformer> transformer) { built = std::move(transformer); });
    if (built) setColorTransformer(built);
  }
}

// Appends samples for as long as the input accepts them. It can be called many times per run: when
// the input fills up it returns and leaves the state in run_, and the next request carries on from
// there.
void AVCNativeAVMediaTrackConverter::dataRequest() {
  auto run = run_;
  auto input = assetWriterInput();
  // A request may still arrive after the track has ended, and it must not read or append any more.
  if (finished() || !run || !input) return;
  auto output = assetReaderOutput();
  auto adaptor = videoTrackPixelAdaptor();
  // The bypass calls below belong to the reducer type only. Any other converter gives null here,
  // and then no samples are dropped.
  auto reducer = std::dynamic_pointer_cast<AVCFrameRateReducer>(run->reducer);
  auto options = conversionOptions();
  auto videoOptions = options ? options->videoConversionOptions() : nullptr;
  std::shared_ptr<platform::Error> error;
  bool done = false;
  const MediaTime shift = outputTimeShift();

  // Drops samples by reading them and letting them go, and stops early at the end of the track.
  // They are counted as consumed, and as read video frames where there is an adaptor, but never as
  // appended.
  auto skip = [&](int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      if (!output->copyNextSampleBuffer()) break;
      ++run->framesConsumed;
      if (adaptor) ++run->videoFramesRead;
    }
  };

  while (input->isReadyForMoreMediaData() && !done) {
    platform::SampleBufferRef sample;
    if (reducer) {
      // The order follows the reducer's bookkeeping: drop what is due, take the frame to keep,
      // tell the reducer, then let it drop more through the same lambda. Drops made by that last
      // call are counted before the kept frame is appended, so a drop at the very end of the track
      // still shows in the last progress figure.
      skip(static_cast<int64_t>(reducer->framesToByPass()));
      sample = output->copyNextSampleBuffer();
      if (sample) reducer->frameWillBeReturned();
      reducer->updateTheFramesAccountedForWithFramesToBypassCompletionBlock(skip);
    } else {
      sample = output->copyNextSampleBuffer();
    }
    if (!sample) {
      // The end of the samples is the end of the run, unless the reader failed.
      auto reader = this->reader();
      if (reader && reader->status() == platform::AssetReaderStatus::Failed) {
        error = reader->error() ? reader->error() : AVCTrackConversionError("The reader failed");
      }
      done = true;
      break;
    }
    const MediaTime pts = sample->presentationTimeStamp();
    // Compared on the source time, before the output shift is taken off. The sample that crosses
    // the end is still written and the loop stops after it: with an end of 2.0 s at 30 frames per
    // second, frame 61 at 2.033 s is the last.
    const bool pastEnd = run->rangeValid && MediaTimeSecondsOrZero(pts) > run->rangeEnd;
    bool appended = false;
    if (adaptor) {
      ++run->videoFramesRead;
      const platform::PixelBufferRef decoded = sample->imageBuffer();
      if (!decoded) {
        error = AVCTrackConversionError("A video sample holds no picture");
        done = true;
        break;
      }
      bool firstFrame = false;
      // The flag belongs to the converter, not to the run. Overlay trouble is looked for only
      // right after this set-up, so it ends the track before any picture is written.
      std::call_once(nativeConfigToken_, [&] {
        configureForFirstFrame(decoded);
        firstFrame = true;
      });
      if (const auto failure = firstFrame ? overlayFailure() : std::nullopt) {
        error = AVCTrackConversionError(*failure);
        done = true;
        break;
      }
      // Owns the new picture, if one is made, while buffer is worked on. Resampling already gives
      // a separate image, so scrubbing is the alternative and not a second copy; if neither yields
      // one, the decoded buffer is used.
      AVMImageRef kept;
      platform::PixelBufferRef buffer = decoded;
      if (auto resampler = imageResampler()) {
        kept = resampler->resampledImageFromPixelBuffer(decoded);
        if (kept && kept->pixelBuffer()) buffer = kept->pixelBuffer();
      } else if (readerOutputNeedsScrubbed()) {
        kept = ScrubbedImage(decoded, pixelBufferPixelFormat);
        if (kept) buffer = kept->pixelBuffer();
      }
      if (kept) {
        if (auto attach = attachYUVColorPrimariesBlock()) attach(kept);
      }
      // Colours are changed before the overlays are blended, so the look-up table does not alter
      // the overlay pictures. Both steps write into the buffer itself.
      if (auto transformer = colorTransformer())
        transformer->transformColorsInPixelBuffer(buffer, pixelBufferPixelFormat);
      if (videoOptions && videoOptions->hasActualImagesToOverlay()) {
        if (auto overlays = videoOptions->overlayOptions()) {
          overlays->blendAllOverlaysIntoPixelBuffer(buffer, buffer->pixelFormatType());
        }
      }
      const MediaTime written = ShiftedTime(pts, shift);
      appended = adaptor->appendPixelBuffer(buffer, written);
      if (appended) {
        run->lastAppendedTime = written;
        ++run->videoFramesAppended;
      }
    } else {
      appended = input->appendSampleBuffer(ShiftedSample(sample, shift));
    }
    if (!appended) {
      // The writer's own error says more than a failed append, so it is preferred when there is
      // one.
      auto writer = this->writer();
      error = writer && writer->error() ? writer->error() : AVCTrackConversionError("A sample could not be appended");
      done = true;
      break;
    }
    ++run->framesConsumed;
    setTotalFramesConverted(run->framesConsumed);
    if (auto trackDelegate = this->trackDelegate()) trackDelegate->frameWasWrittenToTheOutputStream();
    if (run->reportsProgress) {
      // Progress may jump, since dropped frames are added as well: at 90 expected frames, a step
      // from 4 to 6 consumed moves it from 0.044 to 0.067.
      const float fraction = static_cast<float>(run->framesConsumed) / static_cast<float>(run->expectedFrames);
      setPercentComplete(fraction);
      if (auto progressDelegate = delegate()) progressDelegate->updateCompletionPercentageForConverter(*this, fraction);
    }
    if (pastEnd) done = true;
  }
  // The input is merely full in the normal case, and the run stays open for the next request.
  if (!done) {
    // The writer calls a waiting block once more when it fails or is
    // cancelled; the track then ends with the writer's error.
    auto writer = this->writer();
    if (writer && (writer->status() == platform::AssetWriterStatus::Failed ||
                   writer->status() == platform::AssetWriterStatus::Cancelled)) {
      endRun(writer->error() ? writer->error() : AVCTrackConversionError("The writer stopped"));
    }
    return;
  }
  endRun(std::move(error));
}

// Ends the run with a null error for success. The input is closed first, then the track delegate
// is told, then the completion runs, so a completion that finishes the writer finds this input
// already marked as finished.
void AVCNativeAVMediaTrackConverter::endRun(std::shared_ptr<platform::Error> error) {
  auto run = run_;
  // Several paths can try to end the same track; the first one wins and later calls leave without
  // a second completion.
  if (markFinished()) return;
  if (run->assetHasVideo) {
    platform::Log("%s", ("Input duration :" + std::to_string(run->inputDuration)).c_str());
    platform::Log("Last appended timestamp: %lld \\ %d", static_cast<long long>(run->lastAppendedTime.value),
                  run->lastAppendedTime.timescale);
    platform::Log("Last appended time in seconds: %f", MediaTimeSecondsOrZero(run->lastAppendedTime));
    platform::Log("Number of frames that should be read:%f", static_cast<double>(run->framesThatShouldBeRead));
    platform::Log("Frames read:%d\tFrames appended:%d", run->videoFramesRead, run->videoFramesAppended);
  }
  if (auto input = assetWriterInput()) input->markAsFinished();
  const bool rangeValid =
      platform::MediaTimeIsValid(run->lastAppendedTime) && platform::MediaTimeIsValid(run->frameDuration);
  if (auto trackDelegate = this->trackDelegate()) {
    if (rangeValid) {
      // Covers the last written picture alone, not the whole track. If it was written at 88/30 s
      // at 30 frames per second, the range starts there and lasts 1/30 s.
      trackDelegate->conversionTasksHaveEndedWithFinalWriteTimeRange(
          platform::MediaTimeRangeMake(run->lastAppendedTime, run->frameDuration));
    } else {
      trackDelegate->conversionTasksHaveEnded();
    }
  }
  // Moved out before the call, so the run no longer holds the callback or what it captured while
  // it executes.
  auto completion = std::move(run->completion);
  run->completion = nullptr;
  if (completion) completion(error);
}

void AVCNativeAVMediaTrackConverter::establishCompressionCallbackWithConversionOptions(
    const std::shared_ptr<AVCMediaConversionOptions>& options) {
  auto videoOptions = options ? options->videoConversionOptions() : nullptr;
  if (!videoOptions) return;
  uint64_t width = videoOptions->desiredWidth;
  uint64_t height = videoOptions->desiredHeight;
  auto other = options->otherConversionOptions();
  auto sizeFor = [&](const char* key) { return other ? AVCSizeFromValue(other->find(key)) : std::nullopt; };
  // The decoded size is tried before the native one, and each side falls back by itself. With both
  // sides unset and a decoded size of 1920x1080, the session is 1920x1080; if a side is still
  // unset afterwards, no session is made.
  auto fallback = sizeFor(kAVMDecodedVideoFrameDimensionsValue);
  if (!fallback) fallback = sizeFor(kAVMNativeVideoDimensionsValue);
  if (width == kUnset && fallback) width = static_cast<uint64_t>(fallback->width);
  if (height == kUnset && fallback) height = static_cast<uint64_t>(fallback->height);
  if (width == kUnset || height == kUnset) return;
  platform::Dictionary encoderSettings;
  encoderSettings.set("EnableHardwareAcceleratedVideoEncoder", platform::Value(videoOptions->gpuAcceleration));
  // Although the encoded output is discarded, having a session counts in
  // convertMediaTrackWithCompletionHandler: it lets the frame rates be set up without a pixel
  // adaptor.
  setCompressionSession(platform::CompressionSession::create(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                             videoOptions->videoCodecCode, encoderSettings,
                                                             [](void*, int, uint32_t, platform::SampleBufferRef) {}));
}
