/*
 * Converts one media track by reading its frames, processing them and handing them to an asset
 * writer input, with a compression session in between when the writer does not encode by itself.
 * Frames pass through serial queues for reading, processing and adding, and end in a ready list
 * guarded by readyMutex_. writerBlock takes them from that list on the serialization queue and
 * asks for new reads to replace what it took. Failures found on other queues or in the session
 * callback are stored in outputFailure_, and writerBlock or finishRun turns them into the end of
 * the run. A converter must be owned by a shared_ptr and have its pipeline and writer input set
 * before a conversion starts.
 */
#include "conversion/AVCNonNativeMediaTrackConverter.h"

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "conversion/AVCVideoOverlayOptions.h"
#include "ffmpeg_access/FFMImageTransformer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"
#include "platform/media/format_description.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_codecs.h"
#include "platform/media/media_settings.h"

using platform::FourCharCode;
using platform::MediaTime;
using platform::MediaTimeSecondsOrZero;

namespace {

// Marks a number as not given, both for sizes asked for in the options and for the expected frame
// count of a run.
constexpr uint64_t kUnset = static_cast<uint64_t>(platform::kNSNotFound);
// A frame that takes longer than this to read and process ends the track
// with an error rather than holding the writer for ever.
constexpr auto kFrameWait = std::chrono::seconds(120);

// Zero and kUnset both mean that no particular value was asked for, so size code can treat them
// alike.
bool Tangible(uint64_t value) { return value != 0 && value != kUnset; }

std::shared_ptr<platform::Error> AppendFailure() { return platform::Error::errorWithDomain("append failure", 0); }

// Gives null for a frame that is not video as well as for a video frame without an image, so
// callers need a single test.
std::shared_ptr<AVMImage> ImageOf(const std::shared_ptr<AVMMediaFrame>& frame) {
  auto video = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frame);
  return video ? video->coreVideoCapableImage() : nullptr;
}

}  // namespace

// State of one conversion, created when it starts and then used by writerBlock and finishRun. Both
// take their own shared_ptr to it, so it stays alive while they work.
struct AVCNonNativeMediaTrackConverter::Run {
  AVCTrackConversionCompletion completion;
  // While this is kUnset no progress is reported. A count of 0 is treated the same way, which
  // keeps the progress fraction from dividing by zero.
  uint64_t expectedFrames = kUnset;
  // Tells the session up to which time to flush at the end. If it stays invalid, finishRun passes
  // an indefinite time instead.
  MediaTime expectedEnd = platform::kMediaTimeInvalid;
  platform::MediaTimeRange range = platform::kMediaTimeRangeInvalid;
  bool rangeValid = false;
  bool video = false;
  // Counts successful appends, not source frames: an interlaced batch is appended twice and adds
  // 2.
  uint64_t batches = 0;
  // The first non-zero time that an append returned. Video starts at 0, so this comes from the
  // second append and equals one frame duration, for example 1001/30000.
  MediaTime initialTime = platform::kMediaTimeInvalid;
  // Empty until the first video frame is seen. Its answer then holds for the whole run.
  std::optional<bool> interlaced;
  // A batch waiting for its second write. When it is empty, the next batch comes from the ready
  // list.
  FrameList heldBack;
};

// Each queue is serial and work moves from reading to processing to adding, so batches reach the
// ready list in the order they were read. Making one of these three concurrent would let frames,
// or the end mark, overtake earlier frames.
AVCNonNativeMediaTrackConverter::AVCNonNativeMediaTrackConverter()
    : eliminationQueue_(platform::DispatchQueue::serial("elimination queue")),
      frameAdditionQueue_(platform::DispatchQueue::serial("frame addition queue")),
      frameReadQueue_(platform::DispatchQueue::serial("frame read queue")),
      frameProcessQueue_(platform::DispatchQueue::serial("frame process queue")) {}

AVCNonNativeMediaTrackConverter::~AVCNonNativeMediaTrackConverter() {
  // The session callback holds a weak pointer, so it does not keep the converter alive. The
  // session is shut down here because it could otherwise go on emitting for a converter that is
  // gone.
  if (auto session = compressionSession()) session->invalidate();
}

// Works out the output size for the writer settings, the session and the resizing of frames, which
// have to agree. With both sides given they are used as they are, even if the aspect changes; with
// neither, the decoded size comes back unchanged. From 1920x1080 with a width of 500, the height
// is 281.25 by aspect, half of that rounds to 141, and the result is 500x282.
platform::Size AVCNonNativeMediaTrackConverter::outputDimensionsForDecodedDimensions(const platform::Size& decoded,
                                                                                     uint64_t desiredWidth,
                                                                                     uint64_t desiredHeight) {
  const bool widthSet = Tangible(desiredWidth);
  const bool heightSet = Tangible(desiredHeight);
  double width = widthSet ? static_cast<double>(desiredWidth) : decoded.width;
  double height = heightSet ? static_cast<double>(desiredHeight) : decoded.height;
  // One side given: the other follows the decoded aspect, to an even size.
  if (widthSet && !heightSet && decoded.width > 0) height = 2 * std::round(decoded.height * width / decoded.width / 2);
  // The test for a positive height avoids a division by zero. With an unknown decoded size the
  // missing side keeps its decoded value.
  if (heightSet && !widthSet && decoded.height > 0) width = 2 * std::round(decoded.width * height / decoded.height / 2);
  return {width, height};
}

// Stores only the pipeline, the input and the frame duration. No writer, delegate or conversion
// options are set here, and the input is not added to a writer.
std::shared_ptr<AVCNonNativeMediaTrackConverter>
AVCNonNativeMediaTrackConverter::trackConverterWithAssetTrackIOPipeline(
    const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline, const platform::AssetWriterInputRef& input,
    const MediaTime& frameDuration) {
  auto converter = std::make_shared<AVCNonNativeMediaTrackConverter>();
  converter->pipeline_.set(pipeline);
  converter->setAssetWriterInput(input);
  converter->outputFrameDuration_.set(frameDuration);
  return converter;
}

// Translates the aperture and pixel aspect extensions of a format description into writer
// settings. Values are carried over as they stand and only the keys change. Each of the two groups
// is optional, and the result is empty when the description is null or has neither.
std::optional<platform::Dictionary> AVCNonNativeMediaTrackConverter::convertedFormatDescription(
    const platform::FormatDescriptionRef& description) {
  if (!description) return std::nullopt;
  const platform::Dictionary& extensions = description->extensions();
  platform::Dictionary settings;
  if (const platform::Dictionary* aperture = extensions.dictionaryForKey("CVCleanAperture")) {
    settings.set(platform::kAVVideoCleanApertureKey,
                 platform::Value(platform::Dictionary{
                     {platform::kAVVideoCleanApertureWidthKey, aperture->objectForKey("Width")},
                     {platform::kAVVideoCleanApertureHeightKey, aperture->objectForKey("Height")},
                     {platform::kAVVideoCleanApertureHorizontalOffsetKey, aperture->objectForKey("HorizontalOffset")},
                     {platform::kAVVideoCleanApertureVerticalOffsetKey, aperture->objectForKey("VerticalOffset")}}));
  }
  if (const platform::Dictionary* aspect = extensions.dictionaryForKey("CVPixelAspectRatio")) {
    settings.set(
        platform::kAVVideoPixelAspectRatioKey,
        platform::Value(platform::Dictionary{
            {platform::kAVVideoPixelAspectRatioHorizontalSpacingKey, aspect->objectForKey("HorizontalSpacing")},
            {platform::kAVVideoPixelAspectRatioVerticalSpacingKey, aspect->objectForKey("VerticalSpacing")}}));
  }
  // An empty result tells the caller that there is nothing to set, which differs from a dictionary
  // without entries.
  if (settings.empty()) return std::nullopt;
  return settings;
}

// Creates a writer input without output settings, so samples are passed through as they are given.
// Nothing is stored in the converter until the writer has accepted the input, so a false result
// leaves its fields as they were.
bool AVCNonNativeMediaTrackConverter::configureForPipeline(const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline,
                                                           const platform::AssetWriterRef& writer,
                                                           const std::shared_ptr<AVCMediaConversionOptions>& options,
                                                           const MediaTime& outputFrameDuration,
                                                           const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
  const std::string mediaType = writerMediaType();
  if (mediaType.empty() || !writer) return false;
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(mediaType, std::nullopt);
  // The writer has to be asked first, since adding an input that it cannot take is an error in the
  // writer's own contract.
  if (!input || !writer->canAddInput(input)) return false;
  writer->addInput(input);
  setWriter(writer);
  pipeline_.set(pipeline);
  outputFrameDuration_.set(outputFrameDuration);
  setAssetWriterInput(input);
  setDelegate(delegate);
  setConversionOptions(options);
  return true;
}

// The media type is tested as a bit mask, so a track that carries video together with other kinds
// also counts. Without a pipeline or a track the answer is false.
bool AVCNonNativeMediaTrackConverter::hasVideo() const {
  auto pipeline = trackIOPipeline();
  auto track = pipeline ? pipeline->assetTrack() : nullptr;
  return track && (track->mediaType() & kAVMMediaTypeVideo) != 0;
}

platform::MediaTime AVCNonNativeMediaTrackConverter::appendFullyProcessedMediaFramesToTheWriterInput(
    const FrameList&, const platform::MediaTimeRange&) {
  // An invalid time is how an append reports failure, and writerBlock ends the run when it gets
  // one. A converter type that writes frames therefore has to override this method and return the
  // time of the last frame written.
  return platform::kMediaTimeInvalid;
}

void AVCNonNativeMediaTrackConverter::asynchronuslyProcessReadFrames(FrameList frames,
                                                                     std::function<void()> completionHandler) {
  // A weak pointer lets the converter be destroyed while work is still queued. shared_from_this
  // needs the converter to be owned by a shared_ptr already, so this cannot be called from a
  // constructor.
  std::weak_ptr<AVCNonNativeMediaTrackConverter> weak = shared_from_this();
  frameProcessQueue_->async([weak, frames = std::move(frames), completionHandler = std::move(completionHandler)] {
    // A converter gone before its turn has nothing to process; the
    // completion still runs, once.
    if (auto self = weak.lock()) self->processFrames(frames);
    if (completionHandler) completionHandler();
  });
}

// Returns the list by value under the lock, so a later call of the setter does not change what the
// caller holds.
AVCNonNativeMediaTrackConverter::FrameList AVCNonNativeMediaTrackConverter::duplicateOfLastFrameBeforeCompression()
    const {
  std::lock_guard lock(compressingMutex_);
  return duplicateOfLastFrameBeforeCompression_;
}

void AVCNonNativeMediaTrackConverter::setDuplicateOfLastFrameBeforeCompression(FrameList frames) {
  std::lock_guard lock(compressingMutex_);
  duplicateOfLastFrameBeforeCompression_ = std::move(frames);
}

size_t AVCNonNativeMediaTrackConverter::framesBeingCompressedCount() const {
  std::lock_guard lock(compressingMutex_);
  return framesBeingCompressed_.size();
}

// Adds the frames to the tail of the queue whose head is released for each emitted sample. A frame
// may be added more than once, and each entry counts as one hold.
void AVCNonNativeMediaTrackConverter::holdFramesForCompression(const FrameList& frames) {
  std::lock_guard lock(compressingMutex_);
  for (const auto& frame : frames) framesBeingCompressed_.push_back(frame);
}

// Called once for each output of the session. It relies on outputs coming in the order in which
// the frames were held, because it takes the oldest entry without comparing it with the sample.
void AVCNonNativeMediaTrackConverter::eliminateHeadOfFramesBeingCompressedQueue() {
  std::shared_ptr<AVMMediaFrame> head;
  {
    std::lock_guard lock(compressingMutex_);
    // An output with nothing held is ignored, since front and pop_front on an empty queue are
    // undefined.
    if (framesBeingCompressed_.empty()) return;
    head = framesBeingCompressed_.front();
    framesBeingCompressed_.pop_front();
  }
  // A frame written twice (interlaced) is held twice; its image is freed
  // when its last hold goes.
  bool stillHeld = false;
  {
    std::lock_guard lock(compressingMutex_);
    // Compares pointers, not contents. With the same frame held twice, the first output finds the
    // second entry and leaves the image alone; the second output finds none and lets it be freed.
    for (const auto& frame : framesBeingCompressed_) stillHeld = stillHeld || frame == head;
  }
  if (!stillHeld) {
    // The image is invalidated on its own queue so that the session's callback does not wait for
    // it. The captured pointer keeps the image alive until then.
    if (auto image = ImageOf(head)) eliminationQueue_->async([image] { image->invalidateImage(); });
  }
}

// Keeps the first error and drops later ones, since they often follow from it. It is called from
// several queues and from the session callback, hence the lock. It does not end the run by itself:
// writerBlock and finishRun look at the stored error.
void AVCNonNativeMediaTrackConverter::noteOutputFailure(std::shared_ptr<platform::Error> error) {
  std::lock_guard lock(failureMutex_);
  if (!outputFailure_) outputFailure_ = std::move(error);
}

// Prepares a Run, starts filling the ready list and then lets the writer input ask for data.
// Without an input, a pipeline or a track reader, the completion is called with an error before
// this returns; otherwise it is called from finishRun.
void AVCNonNativeMediaTrackConverter::convertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion) {
  auto input = assetWriterInput();
  auto pipeline = trackIOPipeline();
  if (!input || !pipeline || !pipeline->trackReader()) {
    if (completion) completion(AppendFailure());
    return;
  }
  auto run = std::make_shared<Run>();
  run->completion = std::move(completion);
  run->video = hasVideo();
  auto options = conversionOptions();
  if (options) {
    run->range = options->conversionTimeRange();
    run->rangeValid = platform::MediaTimeRangeIsValid(run->range);
  }
  const MediaTime d = outputFrameDuration();
  if (run->video) {
    auto track = pipeline->assetTrack();
    const double seconds = track ? AVMTimeRangeSecondsRepresented(track->playbackTimeRange()) : 0;
    // Without a frame duration there is no count to report progress against.
    if (d.value > 0 && d.timescale > 0) {
      // Seconds times frames per second, cut down to a whole number. For 10 seconds at a frame
      // duration of 1001/30000 this is 300000 / 1001 = 299.7, so 299 frames, and the expected end
      // is 299299/30000, about 9.98 seconds.
      run->expectedFrames = static_cast<uint64_t>(static_cast<float>(d.timescale) * static_cast<float>(seconds) /
                                                  static_cast<float>(d.value));
      run->expectedEnd = platform::MediaTimeMake(d.value * static_cast<int64_t>(run->expectedFrames), d.timescale);
    }
    auto video = options ? options->videoConversionOptions() : nullptr;
    if (video) {
      // A ratio above one, such as 2/1, repeats frames through the extender, and one below, such
      // as 1/2, skips frames through the reducer. Equal parts need neither. If the factory returns
      // the other kind, the cast gives null and frames are read one for one.
      const AVMRatio ratio = video->frameRetentionRatio();
      if (ratio.denominator < ratio.numerator) {
        frameRateExtender_ = std::dynamic_pointer_cast<AVCFrameRateExtender>(
            AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(video));
      } else if (ratio.numerator < ratio.denominator) {
        frameRateReducer_ = std::dynamic_pointer_cast<AVCFrameRateReducer>(
            AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(video));
      }
    }
  }
  // Has to be set before the input is asked for data, because writerBlock returns at once when
  // there is no run.
  run_ = run;
  if (run->video) {
    // Reading begins before the writer asks, so that frames are already on their way when
    // writerBlock first waits for one.
    asynchronuslyReadProcessAndEnqueueNumberOfFrames(maximumNumberOfReadyFrames, nullptr);
  } else {
    std::lock_guard lock(readyMutex_);
    // A track without video reads no frames here. With the list marked complete, the first request
    // of the writer finds it empty and ends the run without an error, instead of waiting for the
    // timeout.
    frameQueueingComplete_ = true;
  }
  std::weak_ptr<AVCNonNativeMediaTrackConverter> weak = shared_from_this();
  // The input calls this block again each time it can take more data, so writerBlock may return
  // with work left and go on at the next call.
  input->requestMediaDataWhenReadyOnQueue(serializationQueue(), [weak] {
    if (auto self = weak.lock()) self->writerBlock();
  });
}

void AVCNonNativeMediaTrackConverter::asynchronuslyReadProcessAndEnqueueNumberOfFrames(
    uint64_t count, std::function<void(uint64_t, uint64_t)> completionHandler) {
  std::weak_ptr<AVCNonNativeMediaTrackConverter> weak = shared_from_this();
  frameReadQueue_->async([weak, count, completionHandler = std::move(completionHandler)] {
    auto self = weak.lock();
    if (!self) return;
    self->readFrames(count);
    if (completionHandler) completionHandler(count, count);
  });
}

// Runs on the read queue and makes up to count reads, each of which sends one batch through
// processing to the ready list. Once the end is reached, frameReadingComplete turns requests that
// are still queued into no-ops, so the reader is not asked again and a single end mark is sent.
void AVCNonNativeMediaTrackConverter::readFrames(uint64_t count) {
  if (frameReadingComplete || count == 0) return;
  auto pipeline = trackIOPipeline();
  auto reader = pipeline ? pipeline->trackReader() : nullptr;
  for (uint64_t read = 0; read < count; ++read) {
    std::optional<AVMMediaFrameList> frames;
    uint64_t repeats = 1;
    if (!reader) {
      frames = std::nullopt;
    } else if (frameRateReducer_) {
      // Source frames to be skipped are passed over before the read, so that they are not decoded
      // and transformed for nothing. The reducer is told of a returned frame only if one came, and
      // may then ask for further frames to be skipped.
      if (frameRateReducer_->framesToByPass() > 0) reader->bypassNumberOfFrames(frameRateReducer_->framesToByPass());
      frames = reader->nextDecodedAndTransformedFrames();
      if (frames && !frames->empty()) frameRateReducer_->frameWillBeReturned();
      frameRateReducer_->updateTheFramesAccountedForWithFramesToBypassCompletionBlock([&](int64_t bypass) {
        if (bypass > 0) reader->bypassNumberOfFrames(static_cast<uint64_t>(bypass));
      });
    } else if (frameRateExtender_) {
      repeats = frameRateExtender_->framesPerLowerBound();
      frames = reader->nextDecodedAndTransformedFrames();
    } else {
      frames = reader->nextDecodedAndTransformedFrames();
    }
    const bool none = !frames || frames->empty();
    // No frame ends the reading; a reader that could not deliver its next
    // frame says why, and the run ends with that error instead of a short
    // file reported complete. It is noted before the end mark is queued, so
    // the writer block sees it when it finds the ready list finished.
    if (none && reader) {
      if (auto error = reader->readingError()) noteOutputFailure(std::move(error));
    }
    // An empty batch stands for the end. It takes the same way through the queues as real frames,
    // so the list is marked complete only after everything read earlier has been added.
    FrameList batch = none ? FrameList{} : *frames;
    std::weak_ptr<AVCNonNativeMediaTrackConverter> weak = shared_from_this();
    // The copied lists share the frame objects. Processing changes the frames in place, so the
    // batch captured here holds the processed images by the time it is added.
    asynchronuslyProcessReadFrames(batch, [weak, batch, repeats, none] {
      auto self = weak.lock();
      if (!self) return;
      self->frameAdditionQueue_->async([weak, batch, repeats, none] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->readyMutex_);
          if (none) {
            self->frameQueueingComplete_ = true;
          } else {
            // With 2 repeats a batch of A and B is added as A, B, A, B. The entries point to the
            // same frames, nothing is copied, and each entry gets its own output time later.
            for (uint64_t r = 0; r < repeats; ++r) {
              for (const auto& frame : batch) self->framesReadyToBeCompressed_.push_back(frame);
            }
          }
        }
        // Wakes the wait in retrieveNumberOfEnqueuedFrames for the end mark as well as for new
        // frames. Without it the writer could sit until its timeout.
        self->readyChanged_.notify_all();
      });
    });
    if (none) {
      frameReadingComplete = true;
      return;
    }
  }
}

// Sets up the resizer, the colour step and the overlays from the first frame's pixel buffer. All
// of them then serve the whole track, so later frames are expected to have the same size and pixel
// format. Without a buffer nothing is set up, and without video options only the pixel format is
// stored.
void AVCNonNativeMediaTrackConverter::configureForFirstFrame(const std::shared_ptr<AVMVideoMediaFrame>& frame) {
  auto image = frame ? frame->coreVideoCapableImage() : nullptr;
  auto buffer = image ? image->pixelBuffer() : nullptr;
  if (!buffer) return;
  pixelBufferPixelFormat = buffer->pixelFormatType();
  auto options = conversionOptions();
  auto video = options ? options->videoConversionOptions() : nullptr;
  if (!video) return;
  const platform::Size decoded{static_cast<double>(buffer->width()), static_cast<double>(buffer->height())};
  const platform::Size wanted =
      outputDimensionsForDecodedDimensions(decoded, video->desiredWidth, video->desiredHeight);
  // Frames are resized when either side differs, so that they match the
  // session, whose size is worked out the same way.
  if (wanted.width != decoded.width || wanted.height != decoded.height) {
    // Resize type 3 crops around the chosen anchor. Other types go to the general calculation
    // together with their number.
    auto details =
        video->resizeType == 3
            ? AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions(decoded, wanted, video->cropAnchor)
            : AVMImageResizeDetails::resizeDetailsWithOriginalDimensions(decoded, wanted, video->resizeType);
    if (details) {
      // Input and output use the same pixel format, because the colour step chosen below is picked
      // by the format of the first frame. If no FFmpeg transformer can be made for it, the
      // resampler takes its place.
      std::shared_ptr<AVMImageResampling> transformer =
          FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(pixelBufferPixelFormat,
                                                                               pixelBufferPixelFormat, details);
      if (!transformer)
        transformer = AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(buffer, details);
      imageTransformer_.set(transformer);
    }
  }
  if (!video->colorCorrectionFileURL().path().empty()) {
    std::shared_ptr<CCFColorTransformer> built;
    CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
        video->colorCorrectionFileURL(), [&built](std::shared_ptr<CCFColorTransformer> t) { built = std::move(t); });
    if (built) {
      colorTransformer_.set(built);
      const uint32_t format = pixelBufferPixelFormat;
      // The routine is picked once by pixel format, so the work for each frame needs no further
      // test. The lambdas own the transformer through their captured pointer.
      if (format == FourCharCode("y416")) {
        yuvPixelConversionBlock_ = [built](const platform::PixelBufferRef& b) {
          built->transformColorsInYUV4444PixelBuffer(b);
        };
      } else if (format == FourCharCode("2vuy") || format == FourCharCode("420f") || format == FourCharCode("420v")) {
        yuvPixelConversionBlock_ = [built](const platform::PixelBufferRef& b) {
          built->transformColorsInYUV422PixelBuffer(b, 8);
        };
      } else if (format == FourCharCode("v210") || format == FourCharCode("v216")) {
        // These formats carry more than 8 bits for each component, so the transformer is given 16
        // instead of 8.
        yuvPixelConversionBlock_ = [built](const platform::PixelBufferRef& b) {
          built->transformColorsInYUV422PixelBuffer(b, 16);
        };
      } else {
        yuvPixelConversionBlock_ = [built](const platform::PixelBufferRef& b) {
          built->transformColorsInPixelBuffer(b);
        };
      }
    }
  }
  if (video->overlaysAreNeeded()) {
    auto overlays = video->overlayOptions();
    // Overlay options that are already configured are left as they are. The size passed is the one
    // after resizing, since overlays are blended into the resized picture.
    if (overlays && !overlays->configuredBasedOnSampleInput) {
      overlays->configureOverlayOptionsBasedOnSamplePixelBuffer(buffer, wanted);
    }
  }
}

// Runs on the process queue and changes the frames in place. The order matters: overlays are laid
// out for the resized picture, and blending them last keeps the colour change from touching them.
void AVCNonNativeMediaTrackConverter::processFrames(FrameList frames) {
  if (frames.empty()) return;
  // The first batch that is not empty triggers the setup, and call_once keeps later batches from
  // repeating it. The end mark has already returned above, so it cannot use up the token. An
  // overlay failure is only noted here and ends the run when writerBlock next looks.
  std::call_once(processingConfigToken_, [&] {
    configureForFirstFrame(std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames.front()));
    if (const auto failure = overlayFailure()) noteOutputFailure(AVCTrackConversionError(*failure));
  });
  auto options = conversionOptions();
  auto video = options ? options->videoConversionOptions() : nullptr;
  auto transformer = imageTransformer();
  for (const auto& frame : frames) {
    auto videoFrame = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frame);
    // Frames without a video image pass through unchanged. They stay in the batch, because the
    // caller adds its own list.
    if (!videoFrame || !videoFrame->coreVideoCapableImage()) continue;
    if (transformer && videoFrame->coreVideoCapableImage()->pixelBuffer()) {
      if (auto resized = transformer->resampledImageFromPixelBuffer(videoFrame->coreVideoCapableImage()->pixelBuffer()))
        videoFrame->setCoreVideoCapableImage(resized);
    }
    auto image = videoFrame->coreVideoCapableImage();
    if (yuvPixelConversionBlock_ && image->pixelBuffer()) yuvPixelConversionBlock_(image->pixelBuffer());
    if (video && video->hasActualImagesToOverlay()) {
      if (auto overlays = video->overlayOptions()) overlays->blendAllOverlaysIntoImage(image);
    }
  }
}

// Takes up to count frames from the ready list and waits while it is empty. Fewer frames than
// asked for mean that the track has ended or that a wait timed out; in the second case an error
// has been noted first, which lets the caller tell the two apart.
AVCNonNativeMediaTrackConverter::FrameList AVCNonNativeMediaTrackConverter::retrieveNumberOfEnqueuedFrames(
    uint64_t count) {
  FrameList result;
  while (result.size() < count) {
    uint64_t taken = 0;
    {
      std::unique_lock lock(readyMutex_);
      // The time limit applies to each wait, not to the whole call. The predicate also covers
      // frames or an end mark that arrived before the wait began.
      const bool ready = readyChanged_.wait_for(
          lock, kFrameWait, [&] { return !framesReadyToBeCompressed_.empty() || frameQueueingComplete_; });
      if (!ready) {
        platform::Log("No frame became ready in time");
        noteOutputFailure(AVCTrackConversionError("Frame reading timed out"));
        return result;
      }
      while (!framesReadyToBeCompressed_.empty() && result.size() < count) {
        result.push_back(framesReadyToBeCompressed_.front());
        framesReadyToBeCompressed_.pop_front();
        ++taken;
      }
      // Complete alone is not enough to stop, because the last frames may still be in the list
      // when the mark is set. Only a pass that took nothing ends the call.
      if (taken == 0 && frameQueueingComplete_) return result;
    }
    // For each entry taken one more read is asked for, which refills the list as the writer
    // empties it. This happens after the lock is released, so the addition queue can go on
    // meanwhile.
    if (taken > 0) asynchronuslyReadProcessAndEnqueueNumberOfFrames(taken, nullptr);
  }
  return result;
}

// Writes batches for as long as the input accepts them. Each pass checks for a noted failure, gets
// a batch, appends it, records its time, reports progress and tests for the end of the range.
// Returning without finishRun means that the input is to call again when it has room.
void AVCNonNativeMediaTrackConverter::writerBlock() {
  auto run = run_;
  auto input = assetWriterInput();
  // The input may call once more after the run has ended, and such a call must not append
  // anything.
  if (finished() || !run || !input) return;
  auto delegate = this->delegate();
  while (input->isReadyForMoreMediaData()) {
    std::shared_ptr<platform::Error> failure;
    {
      std::lock_guard lock(failureMutex_);
      failure = outputFailure_;
    }
    // Finished outside the lock: finishing takes it again.
    if (failure) {
      finishRun(failure);
      return;
    }
    // A held-back batch goes first, so both writes of an interlaced picture are neighbours.
    // Otherwise this may block the serialization queue until a frame is ready.
    FrameList frames = run->heldBack.empty() ? retrieveNumberOfEnqueuedFrames(1) : run->heldBack;
    const bool wasHeldBack = !run->heldBack.empty();
    if (frames.empty()) {
      std::shared_ptr<platform::Error> error;
      {
        std::lock_guard lock(failureMutex_);
        // Read again, because the reading error or timeout may have been noted while the call
        // above was waiting. If it is still null, the track has simply ended.
        error = outputFailure_;
      }
      finishRun(error);
      return;
    }
    if (run->video && !run->interlaced) {
      // Asked once, on the first video frame. A progressive first frame means that later frames
      // are written once, whatever they say themselves.
      if (auto first = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames.front()))
        run->interlaced = first->interlacedFrame();
    }
    // Frames stay held until the session has emitted them; they are held
    // before encoding because the session may emit during the call.
    if (compressionSession()) holdFramesForCompression(frames);
    const MediaTime end = appendFullyProcessedMediaFramesToTheWriterInput(frames, run->range);
    // The time is also invalid when no frame of the batch had a picture to write, so such a batch
    // ends the run as a failure.
    if (!platform::MediaTimeIsValid(end)) {
      finishRun(AppendFailure());
      return;
    }
    if (!platform::MediaTimeIsValid(run->initialTime) && end.value != 0) run->initialTime = end;
    if (auto trackDelegate = this->trackDelegate()) {
      // Called for each frame of each write, so the delegate hears of an interlaced frame twice.
      for (size_t i = 0; i < frames.size(); ++i) trackDelegate->frameWasWrittenToTheOutputStream();
    }
    // Interlaced frames are written twice, in consecutive output slots.
    if (run->interlaced.value_or(false) && !wasHeldBack) {
      // For a picture A the first pass writes it and stores it here. The next pass finds it,
      // writes it again one frame duration later and then clears the list, so it is not written a
      // third time.
      run->heldBack = frames;
    } else {
      run->heldBack.clear();
    }
    // Must come before the next append, which adds one frame duration to this value to get its own
    // time.
    setLastWrittenTime(end);
    ++run->batches;
    if (delegate && run->expectedFrames != kUnset && run->expectedFrames > 0) {
      // Both writes of an interlaced frame count, in line with an expected count that is based on
      // output frame durations.
      const float fraction = static_cast<float>(run->batches) / static_cast<float>(run->expectedFrames);
      setPercentComplete(fraction);
      delegate->updateCompletionPercentageForConverter(*this, fraction);
    }
    // The run stops at the first batch whose time reaches the end of the range. With a start of 2
    // seconds and a duration of 5, that is a batch at 7 seconds or later. It counts as complete,
    // with no error.
    if (run->rangeValid && MediaTimeSecondsOrZero(end) >=
                               MediaTimeSecondsOrZero(run->range.start) + MediaTimeSecondsOrZero(run->range.duration)) {
      setPercentComplete(1.0f);
      if (delegate) delegate->updateCompletionPercentageForConverter(*this, 1.0f);
      finishRun(nullptr);
      return;
    }
  }
  auto writer = this->writer();
  // A writer that has failed or been cancelled no longer makes its input ready, so the loop above
  // would not run again and the completion would stay uncalled without this check.
  if (writer && (writer->status() == platform::AssetWriterStatus::Failed ||
                 writer->status() == platform::AssetWriterStatus::Cancelled)) {
    finishRun(writer->error() ? writer->error() : AppendFailure());
  }
}

// Ends the run, flushes the session, closes the input and reports to the track delegate and then
// to the completion. A passed error is kept; errors that turn up during the flush are used only if
// there was none.
void AVCNonNativeMediaTrackConverter::finishRun(std::shared_ptr<platform::Error> error) {
  auto run = run_;
  platform::MediaTimeRange finalRange = platform::kMediaTimeRangeInvalid;
  const MediaTime last = lastWrittenTime();
  if (platform::MediaTimeIsValid(last) && platform::MediaTimeIsValid(run->initialTime)) {
    finalRange = platform::MediaTimeRangeMake(
        platform::MediaTimeMake(run->initialTime.value * static_cast<int64_t>(run->batches),
                                run->initialTime.timescale),
        run->initialTime);
  }
  // The first caller goes on and later ones leave here, so the input is closed once and the
  // completion runs once.
  if (markFinished()) return;
  // Frames still inside the session are delivered before the track ends;
  // a run without a session has nothing to flush.
  if (auto session = compressionSession()) {
    // The flush may still call compressedOutput, which appends to the input. It therefore has to
    // come before the input is marked as finished, and the stored failure is read after it.
    const int status = session->completeFrames(
        platform::MediaTimeIsValid(run->expectedEnd) ? run->expectedEnd : platform::kMediaTimeIndefinite);
    if (status != 0) {
      platform::Log("Completion error");
      if (!error) error = AppendFailure();
    }
    std::lock_guard lock(failureMutex_);
    if (!error && outputFailure_) error = outputFailure_;
  }
  // The writer cannot complete its output while it still expects data from this input, so this is
  // done after failures too.
  if (auto input = assetWriterInput()) input->markAsFinished();
  if (auto trackDelegate = this->trackDelegate())
    trackDelegate->conversionTasksHaveEndedWithFinalWriteTimeRange(finalRange);
  // The callback is taken out of the run before it is called, so nothing is left to call a second
  // time and its captures are released afterwards.
  auto completion = std::move(run->completion);
  run->completion = nullptr;
  if (completion) completion(error);
}

// Video.

bool AVCNonNativeVideoTrackConverter::configureForPipeline(const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline,
                                                           const platform::AssetWriterRef& writer,
                                                           const std::shared_ptr<AVCMediaConversionOptions>& options,
                                                           const MediaTime& outputFrameDuration,
                                                           const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
  if (!writer) return false;
  auto video = options ? options->videoConversionOptions() : nullptr;
  const bool mpeg4 = writer->outputFileType() == platform::kAVFileTypeMPEG4;
  std::optional<platform::Dictionary> settings;
  // For MPEG-4 the writer encodes by itself, so the settings name codec and size and pixel buffers
  // go in through the adaptor. For other file types the settings stay empty, the input passes
  // samples through, and the session set up at the end of this method does the encoding.
  if (mpeg4) {
    if (!video) return false;
    platform::Size decoded{0, 0};
    if (auto other = options->otherConversionOptions()) {
      // The decoded size is preferred and the native size is the fallback. With neither, the size
      // stays 0 by 0 and only sides given in the options have a value.
      auto size = AVCSizeFromValue(other->find(kAVMDecodedVideoFrameDimensionsValue));
      if (!size) size = AVCSizeFromValue(other->find(kAVMNativeVideoDimensionsValue));
      if (size) decoded = *size;
    }
    const platform::Size size =
        outputDimensionsForDecodedDimensions(decoded, video->desiredWidth, video->desiredHeight);
    settings = platform::Dictionary{{platform::kAVVideoCodecKey, platform::Value(video->videoCodec())},
                                    {platform::kAVVideoWidthKey, platform::Value(static_cast<uint64_t>(size.width))},
                                    {platform::kAVVideoHeightKey, platform::Value(static_cast<uint64_t>(size.height))}};
  }
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeVideo, settings);
  if (!input || !writer->canAddInput(input)) return false;
  writer->addInput(input);
  setWriter(writer);
  // The base stores the rest; its own input is not made here.
  setAssetWriterInput(input);
  setDelegate(delegate);
  setConversionOptions(options);
  setPipelineAndFrameDuration(pipeline, outputFrameDuration);
  // Made in both cases, but the append methods use it only when there is no session.
  adaptor_.set(platform::AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
      input, std::nullopt));
  if (!mpeg4 && !establishCompressionCallbackWithConversionOptions(options)) return false;
  return true;
}

// Creates the session that encodes frames for file types other than MPEG-4 and routes its output
// to compressedOutput. Its size comes from the same calculation that configureForFirstFrame uses,
// so resized frames fit it. Without video options there is no codec to choose and the result is
// false.
bool AVCNonNativeVideoTrackConverter::establishCompressionCallbackWithConversionOptions(
    const std::shared_ptr<AVCMediaConversionOptions>& options) {
  auto video = options ? options->videoConversionOptions() : nullptr;
  if (!video) return false;
  platform::Size decoded{0, 0};
  if (auto other = options->otherConversionOptions()) {
    auto size = AVCSizeFromValue(other->find(kAVMDecodedVideoFrameDimensionsValue));
    if (!size) size = AVCSizeFromValue(other->find(kAVMNativeVideoDimensionsValue));
    if (size) decoded = *size;
  }
  const platform::Size size = outputDimensionsForDecodedDimensions(decoded, video->desiredWidth, video->desiredHeight);
  nativeWidth = static_cast<uint64_t>(decoded.width);
  nativeHeight = static_cast<uint64_t>(decoded.height);
  outputWidth = static_cast<uint64_t>(size.width);
  outputHeight = static_cast<uint64_t>(size.height);
  if (size.width > 0 && size.height > 0) {
    // Kept exact and as whole numbers. From 1920 to 1280 the exact ratio is 1.5 and the truncated
    // one 1; from 3840 to 1280 both are 3. The test above avoids a division by zero.
    actualNativeToOutputWidthRatio = decoded.width / size.width;
    actualNativeToOutputHeightRatio = decoded.height / size.height;
    truncatedNativeToOutputWidthRatio = static_cast<uint64_t>(actualNativeToOutputWidthRatio);
    truncatedNativeToOutputHeightRatio = static_cast<uint64_t>(actualNativeToOutputHeightRatio);
  }
  platform::Dictionary encoderSettings;
  encoderSettings.set("EnableHardwareAcceleratedVideoEncoder", platform::Value(video->gpuAcceleration));
  std::weak_ptr<AVCNonNativeMediaTrackConverter> weak =
      std::static_pointer_cast<AVCNonNativeMediaTrackConverter>(shared_from_this());
  int status = 0;
  auto session = platform::CompressionSession::create(
      static_cast<int32_t>(size.width), static_cast<int32_t>(size.height), video->videoCodecCode, encoderSettings,
      [weak](void*, int status, uint32_t, platform::SampleBufferRef sample) {
        auto self = std::static_pointer_cast<AVCNonNativeVideoTrackConverter>(weak.lock());
        if (self) self->compressedOutput(status, std::move(sample));
      },
      &status);
  setCompressionSession(session);
  return session != nullptr;
}

// Builds a video converter straight from writer settings. ProRes is encoded by a session, so its
// input gets no settings and passes the compressed samples through; for other codecs the writer
// encodes with the given settings. The result is null when the writer refuses the input or the
// session cannot be made.
std::shared_ptr<AVCNonNativeVideoTrackConverter> AVCNonNativeVideoTrackConverter::trackConverterForAssetTrackIOPipeline(
    const std::shared_ptr<AVMAssetTrackIOPipeline>& pipeline, const platform::AssetWriterRef& writer,
    const platform::Dictionary& configurationOptions, const std::optional<platform::Dictionary>& writerOptions,
    const MediaTime& outputFrameDuration, const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
  if (!writer) return nullptr;
  const std::string codec = writerOptions ? writerOptions->stringForKey(platform::kAVVideoCodecKey) : std::string();
  const bool prores = platform::IsProResCodecType(platform::FourCharCodeFromString(codec));
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeVideo,
                                                                         prores ? std::nullopt : writerOptions);
  if (!input || !writer->canAddInput(input)) return nullptr;
  auto converter = std::make_shared<AVCNonNativeVideoTrackConverter>();
  writer->addInput(input);
  converter->setWriter(writer);
  converter->setAssetWriterInput(input);
  converter->setDelegate(delegate);
  converter->setPipelineAndFrameDuration(pipeline, outputFrameDuration);
  converter->adaptor_.set(
      platform::AssetWriterInputPixelBufferAdaptor::assetWriterInputPixelBufferAdaptorWithAssetWriterInput(
          input, std::nullopt));
  if (prores && !converter->establishCompressionCallBackWithConfigurationOptions(configurationOptions, *writerOptions))
    return nullptr;
  return converter;
}

bool AVCNonNativeVideoTrackConverter::establishCompressionCallBackWithConfigurationOptions(
    const platform::Dictionary&, const platform::Dictionary& writerOptions) {
  // A session of one fixed size would be handed pictures of another: the
  // session takes the size the writer settings ask for.
  const int64_t width = writerOptions.integerForKey(platform::kAVVideoWidthKey);
  const int64_t height = writerOptions.integerForKey(platform::kAVVideoHeightKey);
  // The session takes 32-bit sizes, so larger values are refused before the cast could change
  // them. One bad side rejects both: 1280x0 gives 420x280.
  const bool sized = width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX;
  outputWidth = sized ? static_cast<uint64_t>(width) : 420;
  outputHeight = sized ? static_cast<uint64_t>(height) : 280;
  const uint32_t codecType =
      writerOptions.stringForKey(platform::kAVVideoCodecKey) == platform::kAVVideoCodecAppleProRes4444
          ? platform::FourCharCode("ap4h")
          : platform::FourCharCode("apcn");
  platform::Dictionary encoderSettings;
  encoderSettings.set("EnableHardwareAcceleratedVideoEncoder", platform::Value(false));
  std::weak_ptr<AVCNonNativeMediaTrackConverter> weak =
      std::static_pointer_cast<AVCNonNativeMediaTrackConverter>(shared_from_this());
  auto session = platform::CompressionSession::create(
      static_cast<int32_t>(outputWidth), static_cast<int32_t>(outputHeight), codecType, encoderSettings,
      [weak](void*, int status, uint32_t, platform::SampleBufferRef sample) {
        auto self = std::static_pointer_cast<AVCNonNativeVideoTrackConverter>(weak.lock());
        if (self) self->compressedOutput(status, std::move(sample));
      });
  setCompressionSession(session);
  return session != nullptr;
}

// Receives one encoded sample from the session and appends it to the writer input. The status
// argument is ignored, and a null sample is what counts as an encoding failure. The error is only
// noted, since this may run inside an encode or flush call; writerBlock or finishRun picks it up.
void AVCNonNativeVideoTrackConverter::compressedOutput(int, platform::SampleBufferRef sample) {
  auto input = assetWriterInput();
  if (sample && input && input->appendSampleBuffer(sample)) {
    setTotalFramesConverted(totalFramesConverted() + 1);
  } else {
    platform::Log("compressed pixel adaptor append fail");
    auto writer = this->writer();
    noteOutputFailure(writer && writer->error() ? writer->error()
                                                : platform::Error::errorWithDomain("append failure", 0));
  }
  // Done after a failure as well, so that the queue of held frames keeps step with the outputs of
  // the session.
  eliminateHeadOfFramesBeingCompressedQueue();
}

// Gives each picture its output time and passes it to the session, or to the adaptor when there is
// none. The pictures have been processed already and the caller has put them on hold, so neither
// is done here. Source times are not used: frames follow each other at the output frame duration.
platform::MediaTime AVCNonNativeVideoTrackConverter::appendFullyProcessedMediaFramesToTheWriterInput(
    const FrameList& frames, const platform::MediaTimeRange&) {
  MediaTime last = platform::kMediaTimeInvalid;
  const MediaTime d = outputFrameDuration();
  auto session = compressionSession();
  auto adaptor = pixelAdaptor();
  // The frames count from 0; the output's time line may place them later
  // (pictures that start after the source's sound).
  const MediaTime shift = outputTimeShift();
  const bool shifted = platform::MediaTimeIsNumeric(shift) && shift.value != 0;
  for (const auto& frame : frames) {
    auto image = ImageOf(frame);
    if (!image || !image->pixelBuffer()) continue;
    MediaTime pts = platform::MediaTimeAdd(lastWrittenTime(), d);
    // There is no earlier time to add to for the first picture, so it starts at 0. Its time is
    // stored, which sends later pictures to the addition above.
    if (!platform::MediaTimeIsValid(initialImageTime())) {
      pts = platform::MediaTimeMake(0, d.timescale);
      setInitialImageTime(pts);
    }
    // Subtracting a negative shift moves the picture later: with a time of 1001/30000 and a shift
    // of -3003/30000 it is placed at 4004/30000.
    const MediaTime placed = shifted ? platform::MediaTimeSubtract(pts, shift) : pts;
    if (session) {
      if (session->encodeFrame(image->pixelBuffer(), placed, d, nullptr) != 0) {
        platform::Log("Encode error");
        return platform::kMediaTimeInvalid;
      }
    } else if (!adaptor || !adaptor->appendPixelBuffer(image->pixelBuffer(), placed)) {
      platform::Log("pixel adaptor append fail");
      return platform::kMediaTimeInvalid;
    }
    // The unshifted time is returned, because the next time is calculated from it. Returning the
    // placed time would add the shift again with every batch.
    last = pts;
  }
  return last;
}

// Unlike the append above, this does the colour and overlay work itself and puts frames on hold
// itself, so a caller must not do either beforehand. Both steps are done only for the session;
// without one, the buffer goes to the adaptor unchanged.
platform::MediaTime AVCNonNativeVideoTrackConverter::appendMediaFramesToTheWriterInput(
    const FrameList& frames, const platform::MediaTimeRange& range) {
  MediaTime last = platform::kMediaTimeInvalid;
  const MediaTime d = outputFrameDuration();
  auto session = compressionSession();
  auto adaptor = pixelAdaptor();
  auto options = conversionOptions();
  auto video = options ? options->videoConversionOptions() : nullptr;
  // The start is taken from the first valid range and then kept, so a later call with another
  // range does not move it.
  if (!startTimeEstablished && platform::MediaTimeRangeIsValid(range)) {
    startInTime = MediaTimeSecondsOrZero(range.start);
    startTimeEstablished = true;
  }
  for (const auto& frame : frames) {
    auto image = ImageOf(frame);
    if (!image) continue;
    MediaTime pts = platform::MediaTimeAdd(lastWrittenTime(), d);
    if (!platform::MediaTimeIsValid(initialImageTime())) {
      pts = platform::MediaTimeMake(0, d.timescale);
      setInitialImageTime(pts);
    }
    const platform::PixelBufferRef buffer = image->pixelBuffer();
    if (!buffer) {
      platform::Log("NUll buffer");
      continue;
    }
    if (session) {
      if (pixelBufferPixelFormat == 0) pixelBufferPixelFormat = buffer->pixelFormatType();
      if (!attemptedToConfigureColorTransformer) {
        // Set before the attempt, so a colour file that cannot be used is tried once and not again
        // for each frame.
        attemptedToConfigureColorTransformer = true;
        if (video && !video->colorCorrectionFileURL().path().empty()) {
          std::shared_ptr<CCFColorTransformer> built;
          CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
              video->colorCorrectionFileURL(),
              [&built](std::shared_ptr<CCFColorTransformer> transformer) { built = std::move(transformer); });
          colorTransformer_.set(built);
        }
      }
      if (auto transformer = colorTransformer())
        transformer->transformColorsInPixelBuffer(buffer, pixelBufferPixelFormat);
      if (video && video->overlaysAreNeeded()) {
        if (auto overlays = video->overlayOptions()) {
          if (!overlays->configuredBasedOnSampleInput) {
            overlays->configureOverlayOptionsBasedOnSamplePixelBuffer(
                buffer,
                platform::Size{static_cast<double>(video->desiredWidth), static_cast<double>(video->desiredHeight)});
            // Checked right after the setup and before blending. The specific error is noted
            // first, because the invalid time alone says only that the append failed.
            if (const auto failure = overlayFailure()) {
              noteOutputFailure(AVCTrackConversionError(*failure));
              return platform::kMediaTimeInvalid;
            }
          }
          overlays->blendAllOverlaysIntoImage(image);
        }
      }
      // Frames before the start of the range are counted but not encoded.
      if (MediaTimeSecondsOrZero(pts) >= startInTime) {
        // Held before the encode call, as the session may emit during it. Skipped frames are not
        // held, since no output would ever release them.
        holdFramesForCompression({frame});
        if (session->encodeFrame(buffer, pts, d, nullptr) != 0) {
          platform::Log("Encode error");
          return platform::kMediaTimeInvalid;
        }
      }
    } else if (!adaptor || !adaptor->appendPixelBuffer(buffer, pts)) {
      platform::Log("pixel adaptor append fail");
      return platform::kMediaTimeInvalid;
    }
    last = pts;
  }
  return last;
}

// Makes a picture of random noise, in spite of its name, in a two-plane 4:2:0 format. Sizes below
// 1 give null, and so does a buffer that cannot be created or locked.
AVMImageRef AVCNonNativeVideoTrackConverter::empty420ImageWithDimensions(const platform::Size& dimensions) {
  if (dimensions.width < 1 || dimensions.height < 1) return nullptr;
  auto buffer = platform::PixelBuffer::create(static_cast<size_t>(dimensions.width),
                                              static_cast<size_t>(dimensions.height), FourCharCode("420v"));
  if (!buffer || buffer->lockBaseAddress(0) != 0) return nullptr;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> draw(0, 254);
  for (size_t plane = 0; plane < buffer->planeCount(); ++plane) {
    auto* row = static_cast<uint8_t*>(buffer->baseAddressOfPlane(plane));
    // Moves by the stride of the plane, not by the picture width, because rows may be padded. The
    // inner loop fills the padding as well.
    for (size_t y = 0; y < buffer->heightOfPlane(plane); ++y, row += buffer->bytesPerRowOfPlane(plane)) {
      for (size_t x = 0; x < buffer->bytesPerRowOfPlane(plane); ++x)
        row[x] = static_cast<uint8_t>(std::min(235, std::max(13, draw(random))));
    }
  }
  buffer->unlockBaseAddress(0);
  return AVMImage::imageWithPixelBuffer(buffer, dimensions, FourCharCode("420v"));
}

// Converts a packed 8-bit 4:2:2 picture to two-plane 4:2:0 through a copy of its rows. The source
// is locked only while it is copied, so a failure to create or lock the output leaves no source
// lock behind.
AVMImageRef AVCNonNativeVideoTrackConverter::yuv422Toyuv420Experiment(const AVMImageRef& image) {
  const platform::PixelBufferRef source = image ? image->pixelBuffer() : nullptr;
  if (!source || source->lockBaseAddress(platform::kPixelBufferLockReadOnly) != 0) {
    platform::Log("No lock success");
    return nullptr;
  }
  const size_t width = source->width();
  const size_t height = source->height();
  const size_t bytesPerRow = source->bytesPerRow();
  // Sized by stride times height, so the copy keeps the row padding and the same line size
  // describes it below.
  std::vector<uint8_t> rows(bytesPerRow * height);
  if (const auto* base = static_cast<const uint8_t*>(source->baseAddress()))
    std::copy(base, base + rows.size(), rows.begin());
  // Unlocking has to use the same read-only flag as locking.
  source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  auto output = platform::PixelBuffer::create(width, height, FourCharCode("420v"));
  if (!output || output->lockBaseAddress(0) != 0) return nullptr;
  const void* inputPlanes[] = {rows.data()};
  const uint64_t inputLineSizes[] = {bytesPerRow};
  // Plane 0 takes the luma and plane 1 the interleaved chroma, each with its own stride. The
  // pointers are valid only while the output is locked, so the conversion has to finish before the
  // unlock.
  void* outputPlanes[] = {output->baseAddressOfPlane(0), output->baseAddressOfPlane(1)};
  const uint64_t outputLineSizes[] = {output->bytesPerRowOfPlane(0), output->bytesPerRowOfPlane(1)};
  AVMPixelConversionEssence essence;
  AVMPixelConversionEssenceMake(&essence, inputPlanes, inputLineSizes, outputPlanes, outputLineSizes, width, height,
                                kAVMPixelConversionBytesPerPixelUnset);
  Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange(&essence, false, nullptr);
  output->unlockBaseAddress(0);
  return AVMImage::imageWithPixelBuffer(output);
}

// Audio.

platform::MediaTime AVCNonNativeAudioTrackConverter::appendMediaFramesToTheWriterInput(
    const FrameList& frames, const platform::MediaTimeRange&) {
  for (const auto& frame : frames) (void)frame;
  return platform::kMediaTimeInvalid;
}
