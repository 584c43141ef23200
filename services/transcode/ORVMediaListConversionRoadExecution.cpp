// The execution of a media-list task: folders and option dictionaries, the
// writer with its inputs, the pumps and the end report; and the video
// transformer chain made from its plan.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "colour/CCFColorTransformer.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMMediaBuffer.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMMediaURLReader.h"
#include "ffmpeg_access/FFMMediaURLWriter.h"
#include "ffmpeg_access/FFMMediaWriterInput.h"
#include "ffmpeg_access/FFMVideoMediaFrameTransformer.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "media/assets_io/model/AVMAudioConversions.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/model/AVMMediaTransformer.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "media/assets_io/write/AVMFoundationMediaWriterInput.h"
#include "media/assets_io/write/AVMMediaWriter.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/date.h"
#include "platform/foundation/log.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/asset_writer.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/format_description.h"
#include "platform/media/media_codecs.h"
#include "platform/media/media_settings.h"
#include "platform/media/probed_input.h"
#include "services/transcode/AppDelegate.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "services/transcode/ORVVideoTransformerChain.h"
#include "tasks/CCSFileConversionSource.h"

namespace {

constexpr const char* kVideo = platform::kAVMediaTypeVideo;
constexpr const char* kAudio = platform::kAVMediaTypeAudio;
// Sound that ends this close to its pictures' end needs no silence after it
// (the rounding of its frames).
constexpr double kShortestFill = 0.01;

// Waits for a number of completions, bounded: a pump that never ends must
// not hold the service for ever.
class CompletionLatch {
 public:
  void enter() {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (pending_ > 0) --pending_;
    changed_.notify_all();
  }
  bool wait(double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pending_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int pending_ = 0;
};

// A long budget that still ends: ten minutes plus twenty times real time.
double WaitBudget(double mediaSeconds) { return 600.0 + 20.0 * std::max(0.0, mediaSeconds); }

std::shared_ptr<AVMFoundationVideoMediaEssence> PlatformEssence(platform::Size dimensions, int64_t format) {
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setDimensions(dimensions);
  essence->setPixelFormat(format);
  return essence;
}

platform::Array NumberArray(std::initializer_list<int64_t> numbers) {
  platform::Array array;
  for (int64_t n : numbers) array.emplace_back(n);
  return array;
}

bool ReaderOutputFailed(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  return output && output->readingError() != nullptr;
}

// Which woven field of a reader output's pictures comes first in time, as
// its stream says (the platform's field detail text); empty for
// progressive pictures.
std::string FieldDetailOfReaderOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  if (auto ffmpeg = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output)) {
    const AVStream* stream = ffmpeg->stream();
    return stream && stream->codecpar
               ? platform::media_detail::FieldDetailOfFieldOrder(AVFieldOrder(stream->codecpar->field_order))
               : std::string();
  }
  if (auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(output)) {
    const auto trackOutput = foundation->avReaderOutput();
    const auto track = trackOutput ? trackOutput->track() : nullptr;
    if (track && !track->formatDescriptions().empty() && track->formatDescriptions().front())
      return track->formatDescriptions().front()->extension(platform::kFormatDescriptionExtension_FieldDetail);
  }
  return {};
}

// The colour description a reader output's stream states (the platform's
// names of its primaries, transfer function and Y'CbCr matrix); a value the
// stream leaves unstated is empty.
struct StatedColour {
  std::string primaries, transfer, matrix;
};
StatedColour ColourOfReaderOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  StatedColour colour;
  if (auto ffmpeg = std::dynamic_pointer_cast<FFMMediaReaderOutput>(output)) {
    const AVStream* stream = ffmpeg->stream();
    if (!stream || !stream->codecpar) return colour;
    colour.primaries = platform::media_detail::ColorPrimariesName(stream->codecpar->color_primaries);
    colour.transfer = platform::media_detail::TransferFunctionName(stream->codecpar->color_trc);
    colour.matrix = platform::media_detail::YCbCrMatrixName(stream->codecpar->color_space);
  } else if (auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(output)) {
    const auto trackOutput = foundation->avReaderOutput();
    const auto track = trackOutput ? trackOutput->track() : nullptr;
    if (!track || track->formatDescriptions().empty() || !track->formatDescriptions().front()) return colour;
    const auto& description = track->formatDescriptions().front();
    colour.primaries = description->extension(platform::kFormatDescriptionExtension_ColorPrimaries);
    colour.transfer = description->extension(platform::kFormatDescriptionExtension_TransferFunction);
    colour.matrix = description->extension(platform::kFormatDescriptionExtension_YCbCrMatrix);
  }
  return colour;
}

// The pictures' field detail on a platform buffer, empty without one.
std::string FieldDetailOfBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  auto sample = platformBuffer ? platformBuffer->sampleBuffer() : nullptr;
  return sample && sample->imageBuffer() ? sample->imageBuffer()->attachment(platform::kPixelBufferFieldDetailKey)
                                         : std::string();
}

}  // namespace

// --- video transformer chain ---

void ORVMediaListConversionRoad::findDimensionsAndPixelFormatForVideoMediaBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer,
    const std::function<void(int64_t pixelFormat, platform::Size dimensions)>& completion) {
  int64_t format = 0;
  platform::Size dimensions;
  if (auto ffmpeg = std::dynamic_pointer_cast<FFMMediaBuffer>(buffer)) {
    if (AVFrame* frame = ffmpeg->bufferFrame()) {
      format = frame->format;
      dimensions = {static_cast<double>(frame->width), static_cast<double>(frame->height)};
    }
  } else if (auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer)) {
    if (auto sample = platformBuffer->sampleBuffer(); sample && sample->imageBuffer()) {
      const auto& image = sample->imageBuffer();
      format = image->pixelFormatType();
      dimensions = {static_cast<double>(image->width()), static_cast<double>(image->height())};
    }
  }
  if (completion) completion(format, dimensions);
}

ORVVideoTransformerList ORVMediaListConversionRoad::orderedListOfVideoTransformersBasedOnReaderOutput(
    const std::shared_ptr<AVMMediaReaderOutput>& output, const std::shared_ptr<AVMMediaBuffer>& readBuffer,
    const CCSInternalDistributedMediaListConversionTask& task, const platform::Dictionary& overlayOptions) {
  ORVVideoTransformerList list;
  auto conversionOptions = ORVConversionOptionsOfTask(task);
  auto videoOptions = conversionOptions ? conversionOptions->videoConversionOptions() : nullptr;
  const std::shared_ptr<AVMMediaEssence> outputEssence = videoOptions ? videoOptions->outputEssence() : nullptr;
  auto outputVideo = std::dynamic_pointer_cast<AVMVideoMediaEssence>(outputEssence);
  auto platformOutput = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(outputEssence);
  std::shared_ptr<CCFColorTransformer> lut;
  if (conversionOptions) {
    if (auto other = conversionOptions->otherConversionOptions())
      lut = other->objectForKeyAs<CCFColorTransformer>(kAVMColorTransformerKey);
  }
  const std::shared_ptr<AVCVideoOverlayOptions> overlays = videoOptions ? videoOptions->overlayOptions() : nullptr;

  ORVChainInputs in;
  in.ffmpegOutput = std::dynamic_pointer_cast<FFMVideoMediaEssence>(outputEssence) != nullptr;
  in.ffmpegBuffer = std::dynamic_pointer_cast<FFMMediaBuffer>(readBuffer) != nullptr;
  findDimensionsAndPixelFormatForVideoMediaBuffer(readBuffer, [&](int64_t format, platform::Size dimensions) {
    in.sourcePixelFormat = format;
    in.sourceDimensions = dimensions;
  });
  in.sourceBitDepth = in.ffmpegBuffer ? FFMBase::bitDepthOfPixelFormat(static_cast<AVPixelFormat>(in.sourcePixelFormat))
                                      : ORVBitsPerPixelFormatSample(in.sourcePixelFormat);
  in.hasOutputEssence = outputVideo != nullptr;
  if (outputVideo) {
    in.outputDimensions = outputVideo->dimensions();
    in.outputPixelFormat = outputVideo->pixelFormat();
  }
  in.platformOutput = platformOutput != nullptr;
  in.outputCodecType = platformOutput ? platformOutput->videoCodecType() : 0;
  std::shared_ptr<AVMMediaEssence> readerEssence;
  if (output) readerEssence = output->options().objectForKeyAs<AVMMediaEssence>(kAVMOutputEssenceKey);
  if (auto video = std::dynamic_pointer_cast<AVMVideoMediaEssence>(readerEssence)) {
    in.readerOutputDimensions = video->dimensions();
  } else {
    in.readerOutputDimensions = in.sourceDimensions;
  }
  in.hasLUT = lut != nullptr;
  in.lutBitDepth = lut ? lut->colorBitDepthOfTransformationTable() : 8;
  in.hasOverlays = overlays != nullptr;
  in.hasVisibleOverlay =
      overlays && (overlays->timecodeOverlay() || overlays->watermakOverlay() || overlays->textualOverlay());
  in.resizeType = overlayOptions.integerForKey(kAVMImageResizeTypeKey, 0);

  const std::shared_ptr<AVMMediaBuffer> sample = readBuffer;
  const std::optional<std::string> failure = ORVPlanVideoTransformerChain(in, [&](const ORVChainStep& step) {
    ORVVideoTransformerMember member;
    switch (step.kind) {
      case ORVChainStepKind::ffmpegFrameTransformer:
      case ORVChainStepKind::platformFrameTransformer: {
        std::shared_ptr<AVMMediaEssence> input, result;
        if (step.purpose == ORVChainStepPurpose::toARGBForFFmpegOutput) {
          input = FFMVideoMediaEssence::mediaEssenceFromMediaBuffer(readBuffer);
          auto argb = PlatformEssence(step.outputDimensions, kORVPixelFormatARGB);
          if (input) argb->updateUninitializedAttributesToMatchEssence(input);
          argb->setPixelFormat(kORVPixelFormatARGB);
          result = argb;
        } else if (step.purpose == ORVChainStepPurpose::aspectPlacement) {
          if (in.ffmpegBuffer) {
            input = FFMVideoMediaEssence::mediaEssenceFromMediaBuffer(readBuffer);
          } else {
            input = PlatformEssence(step.inputDimensions, step.inputPixelFormat);
          }
          result = PlatformEssence(step.outputDimensions, step.outputPixelFormat);
        } else if (step.purpose == ORVChainStepPurpose::fromFFmpegBuffer) {
          input = readerEssence;
          result = outputEssence ? outputEssence->copy() : nullptr;
          if (auto video = std::dynamic_pointer_cast<AVMVideoMediaEssence>(result)) {
            video->setDimensions(step.outputDimensions);
            video->setPixelFormat(step.outputPixelFormat);
          }
        } else {
          input = PlatformEssence(step.inputDimensions, step.inputPixelFormat);
          result = PlatformEssence(step.outputDimensions, step.outputPixelFormat);
        }
        if (!input || !result) return false;
        const bool withOptions = step.purpose != ORVChainStepPurpose::depthReduction &&
                                 step.purpose != ORVChainStepPurpose::overlayFormat &&
                                 step.purpose != ORVChainStepPurpose::backToYUV &&
                                 step.purpose != ORVChainStepPurpose::toARGBForFFmpegOutput;
        platform::Dictionary options = withOptions ? overlayOptions : platform::Dictionary{};
        if (step.placement != 0) options.set(kAVMImageAspectPlacementKey, step.placement);
        if (step.kind == ORVChainStepKind::ffmpegFrameTransformer) {
          member.frameTransformer =
              FFMVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, result, options);
        } else {
          auto platformStep =
              AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, result, options);
          // A change of format the pixel conversions have no function for
          // ('b64a' to 'y416') cannot be made: the pictures stay in the
          // format they have, which the writers take.
          const auto converter = platformStep ? platformStep->pixelConverter() : nullptr;
          if (step.inputPixelFormat != step.outputPixelFormat && (!converter || !converter->conversionMethod()))
            return false;
          member.frameTransformer = platformStep;
        }
        if (!member.frameTransformer) return false;
        // The input of the steps that take the reader's own picture is an
        // FFmpeg one where that picture is.
        const bool ffmpegInput = in.ffmpegBuffer && (step.purpose == ORVChainStepPurpose::toARGBForFFmpegOutput ||
                                                     step.purpose == ORVChainStepPurpose::aspectPlacement ||
                                                     step.purpose == ORVChainStepPurpose::fromFFmpegBuffer);
        const char* ffmpegName =
            ffmpegInput ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(step.inputPixelFormat)) : nullptr;
        member.step = ORVChainStepDescription(step, ffmpegName ? ffmpegName : "");
        break;
      }
      case ORVChainStepKind::colorTransformer:
        member.colorTransformer = lut;
        break;
      case ORVChainStepKind::overlaySet: {
        auto copy = overlays ? overlays->copy() : nullptr;
        if (!copy) return false;
        if (outputVideo) copy->countRatelessBurntInTimecodeAtWrittenRate(outputVideo->frameRate());
        if (copy->timecodeOverlayNeeded()) {
          if (runningBCDTimecode() == static_cast<int64_t>(kInvalidBCDTimecode)) {
            setRunningBCDTimecode(static_cast<int64_t>(copy->initialBCDTimecode()));
          }
          const bool maintain =
              conversionOptions && conversionOptions->otherConversionOptions() &&
              conversionOptions->otherConversionOptions()->boolForKey(kAVMMaintainComponentTimecodesKey);
          if (!maintain) copy->updateInitialBCDTimecode(static_cast<AVMBCDTimecode>(runningBCDTimecode()));
        }
        copy->configureOverlayOptionsBasedOnPixelBufferWithFormat(static_cast<uint32_t>(step.inputPixelFormat),
                                                                  step.inputDimensions, in.outputDimensions);
        // Burnt-in timecode the preset asks for and that cannot be drawn is
        // no complete conversion.
        if (const auto failure = copy->burntInTimecodeFailure()) noteConversionFailure(*failure);
        member.overlays = copy;
        break;
      }
    }
    list.push_back(std::move(member));
    return true;
  });
  // A frame or overlay the preset asks for that the pictures cannot be
  // given is no complete conversion.
  if (failure) noteConversionFailure(*failure);
  return list;
}

void ORVMediaListConversionRoad::transformMediaBuffer(
    const std::shared_ptr<AVMMediaBuffer>& buffer, const ORVVideoTransformerList& transformers,
    const std::function<void(const std::shared_ptr<AVMMediaBuffer>&)>& block) {
  std::shared_ptr<AVMMediaBuffer> current = buffer;
  for (const ORVVideoTransformerMember& member : transformers) {
    if (member.frameTransformer) {
      auto next = member.frameTransformer->transformedMediaBufferFromSourceBuffer(current);
      if (!next) {
        // Passed on unconverted, the picture would reach the writer in a
        // size or format it was not made for.
        noteConversionFailure("A picture could not be converted: the " +
                              (member.step.empty() ? std::string("frame transformer") : member.step) +
                              " gave no picture");
        current = nullptr;
        break;
      }
      // A platform step that keeps the rows keeps woven fields woven.
      const std::string fields = FieldDetailOfBuffer(current);
      auto made = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(next);
      auto sample = made ? made->sampleBuffer() : nullptr;
      const auto& picture = sample ? sample->imageBuffer() : nullptr;
      platform::Size before;
      findDimensionsAndPixelFormatForVideoMediaBuffer(current, [&](int64_t, platform::Size size) { before = size; });
      if (picture && !fields.empty() && FieldDetailOfBuffer(next).empty() && double(picture->height()) == before.height)
        picture->setAttachment(platform::kPixelBufferFieldDetailKey, fields);
      current = next;
      continue;
    }
    auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(current);
    auto sample = platformBuffer ? platformBuffer->sampleBuffer() : nullptr;
    if (!sample || !sample->imageBuffer()) {
      // Burnt-in overlays with no picture of their own to draw into would
      // be left out of the file.
      if (member.overlays && (member.overlays->timecodeOverlay() || member.overlays->watermakOverlay() ||
                              member.overlays->textualOverlay()))
        noteConversionFailure("The overlays cannot be drawn into the pictures");
      continue;
    }
    const auto& picture = sample->imageBuffer();
    if (member.overlays) {
      member.overlays->blendAllOverlaysIntoPixelBuffer(picture, picture->pixelFormatType());
      setRunningBCDTimecode(static_cast<int64_t>(member.overlays->currentBCDTimecode()));
    } else if (member.colorTransformer) {
      member.colorTransformer->transformColorsInPixelBuffer(picture, picture->pixelFormatType());
    }
  }
  if (block) block(current);
}

// --- platform writer pump ---

namespace {

// Pictures of a platform pump, made ahead on a thread of their own: the next
// pictures are read and transformed while the writer encodes the current
// one. At most `capacity` finished pictures wait, so the memory they hold is
// bounded by frames; the end (nullptr) is handed on once, and nothing is made
// after it.
class PicturePrefetcher {
 public:
  PicturePrefetcher(AVMMediaBufferPullBlock make, size_t capacity)
      : make_(std::move(make)), capacity_(std::max<size_t>(1, capacity)), thread_([this] { run(); }) {}
  ~PicturePrefetcher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  PicturePrefetcher(const PicturePrefetcher&) = delete;
  PicturePrefetcher& operator=(const PicturePrefetcher&) = delete;

  // The next picture, nullptr at the end.
  AVMMediaBufferRef next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !made_.empty() || ended_; });
    if (made_.empty()) return nullptr;
    AVMMediaBufferRef picture = std::move(made_.front());
    made_.pop_front();
    changed_.notify_all();
    return picture;
  }

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || made_.size() < capacity_; });
        if (stopping_) break;
      }
      AVMMediaBufferRef picture = make_();
      std::lock_guard lock(mutex_);
      if (!picture) break;
      made_.push_back(std::move(picture));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  AVMMediaBufferPullBlock make_;
  const size_t capacity_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::deque<AVMMediaBufferRef> made_;
  bool ended_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// Finished pictures a platform pump keeps ahead of its writer, and decoded
// ones its reader keeps ahead of the chain.
constexpr size_t kPicturesMadeAhead = 2;
constexpr size_t kPicturesReadAhead = 1;

// The duration of one written picture at the rate the writer input writes,
// invalid when it names none.
platform::MediaTime WrittenFrameDuration(const std::shared_ptr<AVMMediaWriterInput>& input) {
  if (!input) return platform::kMediaTimeInvalid;
  auto written = std::dynamic_pointer_cast<AVMVideoMediaEssence>(
      input->outputSettings().objectForKeyAs<AVMMediaEssence>(kAVMOutputEssenceKey));
  const AVMFramesPerSeconds rate = written ? written->frameRate() : kInvalidFramesPerSeconds;
  return AVMFramesPerSecondsFrameDuration(rate);
}

// A copy of a picture that the transformer chain may draw into without
// touching the picture itself: its time, duration and attachments go with
// it, as the chain's steps time what they make from what they are given.
// nullptr when it cannot be made.
AVMMediaBufferRef CopyOfPicture(const AVMMediaBufferRef& picture) {
  AVMMediaBufferRef copy;
  if (auto ffmpeg = std::dynamic_pointer_cast<FFMMediaBuffer>(picture)) {
    AVFrame* frame = ffmpeg->bufferFrame();
    if (frame) copy = FFMMediaBuffer::videoMediaBufferWithFrame(frame, AVRational{1, 1}, true);
  } else if (auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(picture)) {
    auto sample = platformBuffer->sampleBuffer();
    if (!sample || !sample->imageBuffer()) return nullptr;
    const platform::SampleTimingInfo timing{picture->duration(), picture->pts(), platform::kMediaTimeInvalid};
    auto made = AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(sample->imageBuffer(), timing);
    auto copied = made ? made->sampleBuffer() : nullptr;
    if (!copied || !copied->imageBuffer()) return nullptr;
    for (const auto& [key, value] : sample->imageBuffer()->attachments())
      copied->imageBuffer()->setAttachment(key, value);
    copy = made;
  }
  if (!copy) return nullptr;
  copy->setPts(picture->pts());
  copy->setDuration(picture->duration());
  return copy;
}

// The written frames of one reader output's pictures. With a running grid
// each picture is held until the next one's time tells how many frames it
// shows (repeated over gaps, dropped where pictures come faster than the
// written rate), and goes through the transformer chain once for each of
// them, a copy for every repeat, so that an overlay draws each frame's own
// timecode; each frame is stamped with its time on the grid. Without one,
// each picture is one frame with its own time.
class WrittenFrames {
 public:
  // The chain applied to one frame; nullptr when the frame cannot be written.
  using Transform = std::function<AVMMediaBufferRef(const AVMMediaBufferRef&)>;
  using Emit = std::function<void(const AVMMediaBufferRef&)>;

  WrittenFrames(ORVWrittenFrameGrid grid, platform::MediaTime frameDuration, Transform transform)
      : grid_(grid), frameDuration_(frameDuration), transform_(std::move(transform)) {}

  // Takes the next picture and emits the frames of the one before it; false
  // when a frame could not be made.
  bool add(const AVMMediaBufferRef& picture, const Emit& emit) {
    if (!grid_.running()) return write(picture, {0, 1}, false, emit);
    const ORVWrittenFrames frames = grid_.framesBeforePictureAt(picture->pts());
    const bool made = !held_ || write(held_, frames, true, emit);
    held_ = picture;
    return made;
  }
  // No picture follows: emits the frames of the last one.
  bool finish(const Emit& emit) {
    if (!held_) return true;
    const bool made = write(held_, grid_.framesOfLastPicture(), true, emit);
    held_ = nullptr;
    return made;
  }

 private:
  bool write(const AVMMediaBufferRef& picture, ORVWrittenFrames frames, bool placed, const Emit& emit) {
    for (int64_t i = 0; i < frames.count; ++i) {
      // The copies are made before the picture itself goes through the chain.
      AVMMediaBufferRef frame = i + 1 < frames.count ? CopyOfPicture(picture) : picture;
      if (!frame) return false;
      frame = transform_(frame);
      if (!frame) return false;
      if (placed) place(*frame, frames.first + i);
      emit(frame);
    }
    return true;
  }
  void place(AVMMediaBuffer& frame, int64_t index) const {
    frame.setPts(grid_.timeOfFrame(index));
    frame.setDuration(frameDuration_);
  }

  ORVWrittenFrameGrid grid_;
  platform::MediaTime frameDuration_;
  Transform transform_;
  AVMMediaBufferRef held_;
};

// What both supplies of one platform pump share.
struct PumpState {
  std::mutex mutex;  // guards the shares and the failure flag
  double totalSeconds = 0;
  bool hasVideoReaders = false;
  double completedShare = 0;
  double readerShare = 1.0;
  bool failed = false;

  // Video supply, touched on the picture prefetcher's thread only.
  ORVReaderList videoReaders;
  std::shared_ptr<AVMMediaReader> videoReader;
  std::shared_ptr<AVMMediaReaderOutput> videoOutput;
  double videoReaderSeconds = 0;
  platform::MediaTime rangeStart = platform::kMediaTimeZero;
  platform::MediaTime rangeEnd = platform::kMediaTimeIndefinite;
  bool rangeInUse = false;
  platform::MediaTime videoOffset = platform::kMediaTimeInvalid;
  platform::MediaTime videoWritten = platform::kMediaTimeZero;
  ORVVideoTransformerList transformers;
  platform::MediaTime writtenFrameDuration = platform::kMediaTimeInvalid;
  // The current video output's written frames (made once its first picture
  // is read), and those made but not yet handed to the writer.
  std::unique_ptr<WrittenFrames> videoFrames;
  bool firstPictureDue = false;
  std::deque<AVMMediaBufferRef> framesMade;
  // The current video output's pictures, decoded ahead on a thread of their
  // own while the chain works on the ones before.
  std::unique_ptr<PicturePrefetcher> videoReadAhead;

  AVMMediaBufferRef nextVideoBuffer() {
    if (!videoOutput) return nullptr;
    if (!videoReadAhead) {
      videoReadAhead = std::make_unique<PicturePrefetcher>([output = videoOutput] { return output->nextMediaBuffer(); },
                                                           kPicturesReadAhead);
    }
    return videoReadAhead->next();
  }

  void fail(const char* why) {
    std::lock_guard lock(mutex);
    if (!failed) platform::Log("%s", why);
    failed = true;
  }
};

// Where a reader's earliest track starts: one time origin for its sound
// and pictures. An AVCHD stream's pictures start at 1.48 s and its sound at
// 1.475 s; both are moved by 1.475 s, so the sound starts the output and the
// pictures keep their 5 ms. Zero when no track says where it starts.
platform::MediaTime TimeOriginOf(const std::shared_ptr<AVMMediaReader>& reader) {
  auto urlReader = std::dynamic_pointer_cast<AVMMediaURLReader>(reader);
  if (!urlReader) return platform::kMediaTimeZero;
  std::optional<platform::MediaTime> earliest;
  for (const char* mediaType : {kVideo, kAudio}) {
    const platform::MediaTimeRange range = urlReader->timeRangeOfFirstTrackWithMediaType(mediaType, nullptr);
    if (!platform::MediaTimeRangeIsValid(range) || !platform::MediaTimeIsNumeric(range.start)) continue;
    if (!earliest || platform::MediaTimeCompare(range.start, *earliest) < 0) earliest = range.start;
  }
  if (!earliest || earliest->value <= 0) return platform::kMediaTimeZero;
  return *earliest;
}

// The part of a reader that is written: its range, else its longest track
// from the reader's time origin.
platform::MediaTimeRange WrittenRangeOf(const std::shared_ptr<AVMMediaReader>& reader, const char* mediaType) {
  const platform::MediaTimeRange range = reader->mediaRangeOfInterest();
  if (platform::MediaTimeRangeIsValid(range)) return range;
  return {TimeOriginOf(reader), reader->durationOfLongestTrackOfMediaType(mediaType)};
}

// Where a reader's written pictures end: the end of its range, else of its
// picture track, which lies later than its longest track's duration from
// the reader's origin where its sound starts before its pictures (a .ts clip
// whose sound comes 0.22 s first). A grid that ended there would give the
// last pictures one frame each however long they last.
platform::MediaTime WrittenPicturesEndOf(const std::shared_ptr<AVMMediaReader>& reader) {
  const platform::MediaTimeRange written = WrittenRangeOf(reader, kVideo);
  const platform::MediaTime end = platform::MediaTimeRangeGetEnd(written);
  auto urlReader = std::dynamic_pointer_cast<AVMMediaURLReader>(reader);
  if (!urlReader || platform::MediaTimeRangeIsValid(reader->mediaRangeOfInterest()) ||
      !platform::MediaTimeIsNumeric(end))
    return end;
  const platform::MediaTimeRange pictures = urlReader->timeRangeOfFirstTrackWithMediaType(kVideo, nullptr);
  if (!platform::MediaTimeRangeIsValid(pictures) || !platform::MediaTimeIsNumeric(pictures.start)) return end;
  const platform::MediaTime lead = platform::MediaTimeSubtract(pictures.start, written.start);
  return platform::MediaTimeCompare(lead, platform::kMediaTimeZero) > 0 ? platform::MediaTimeAdd(end, lead) : end;
}

// The offset that makes a reader's buffers follow what was written before:
// its own start goes to the end of the earlier readers.
platform::MediaTime FollowOnOffset(const platform::MediaTimeRange& written, const platform::MediaTime& before) {
  return platform::MediaTimeSubtract(written.start, before);
}

// One output audio track's supply, touched on its input's pull queue only
// (and under the reader switch lock while it moves to its next piece).
struct AudioFeedState {
  std::vector<ORVAudioFeedEntry> entries;
  size_t next = 0;  // the piece being read
  std::shared_ptr<AVMMediaReaderOutput> output;
};

// A track of readers one after the other (each reader's next audio output),
// every reader's sound following the sound of the readers before.
ORVAudioTrackFeed FeedOfReaders(const std::shared_ptr<AVMMediaWriterInput>& input, const ORVReaderList& readers) {
  ORVAudioTrackFeed feed;
  feed.input = input;
  platform::MediaTime written = platform::kMediaTimeZero;
  for (const auto& reader : readers) {
    if (!reader) continue;
    ORVAudioFeedEntry entry;
    entry.reader = reader;
    entry.output = reader->nextReaderOutputOfMediaType(kAudio);
    const platform::MediaTimeRange range = WrittenRangeOf(reader, kAudio);
    entry.shift = FollowOnOffset(range, written);
    entry.seconds = platform::MediaTimeIsNumeric(range.duration) ? platform::MediaTimeGetSeconds(range.duration) : 0;
    written = platform::MediaTimeAdd(written, range.duration);
    feed.entries.push_back(std::move(entry));
  }
  return feed;
}

}  // namespace

bool ORVMediaListConversionRoad::executeAVCovnversionForOrderedVideoReaders(
    ORVReaderList orderedVideoReaders, ORVReaderList orderedAudioReaders,
    const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
    const std::shared_ptr<AVMMediaWriterInput>& audioWriterInput,
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
    const platform::Dictionary& videoTransformationOptions, const ProgressBlock& percentCompleteBlock) {
  std::vector<ORVAudioTrackFeed> tracks;
  if (audioWriterInput) tracks.push_back(FeedOfReaders(audioWriterInput, orderedAudioReaders));
  return executeAVCovnversionForOrderedVideoReaders(std::move(orderedVideoReaders), std::move(tracks), videoWriterInput,
                                                    task, videoTransformationOptions, percentCompleteBlock);
}

bool ORVMediaListConversionRoad::executeAVCovnversionForOrderedVideoReaders(
    ORVReaderList orderedVideoReaders, std::vector<ORVAudioTrackFeed> audioTracks,
    const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
    const platform::Dictionary& videoTransformationOptions, const ProgressBlock& percentCompleteBlock) {
  auto state = std::make_shared<PumpState>();
  state->writtenFrameDuration = WrittenFrameDuration(videoWriterInput);
  state->hasVideoReaders = !orderedVideoReaders.empty();
  state->videoReaders = std::move(orderedVideoReaders);

  platform::MediaTime videoTotal = platform::kMediaTimeZero, audioTotal = platform::kMediaTimeZero;
  for (const auto& reader : state->videoReaders) {
    if (reader) videoTotal = platform::MediaTimeAdd(videoTotal, WrittenRangeOf(reader, kVideo).duration);
  }
  // The first track stands for the sound's length.
  const bool anySound = !audioTracks.empty() && !audioTracks.front().entries.empty();
  if (anySound) {
    for (const auto& entry : audioTracks.front().entries) {
      if (entry.reader) audioTotal = platform::MediaTimeAdd(audioTotal, WrittenRangeOf(entry.reader, kAudio).duration);
    }
  }
  if (videoWriterInput && anySound && platform::MediaTimeCompare(audioTotal, videoTotal) > 0) {
    videoWriterInput->setAdditionalFramesNeeded(ORVAdditionalFramesNeeded(videoTotal, audioTotal));
  }
  const platform::MediaTime longer = platform::MediaTimeCompare(videoTotal, audioTotal) > 0 ? videoTotal : audioTotal;
  state->totalSeconds = platform::MediaTimeIsNumeric(longer) ? platform::MediaTimeGetSeconds(longer) : 0;

  auto localSwitchMutex = std::make_shared<std::mutex>();
  platform::DispatchSemaphore* registry = hostHook(&ORVListRoadHost::writersRegistryMutex);
  const auto lockSwitch = [registry, localSwitchMutex] {
    if (registry) {
      registry->wait();
    } else {
      localSwitchMutex->lock();
    }
  };
  const auto unlockSwitch = [registry, localSwitchMutex] {
    if (registry) {
      registry->signal();
    } else {
      localSwitchMutex->unlock();
    }
  };

  // The supplies hold copies of what they use, so that they stay sound even
  // if a writer input calls them after this call gave up waiting.
  // A platform writer input writes platform pictures only: a picture the
  // chain could not convert would be dropped by it, and the movie would end
  // without its video.
  const bool platformVideoInput = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(videoWriterInput) != nullptr;
  AVMMediaBufferPullBlock makePicture = [this, state, task, videoTransformationOptions, percentCompleteBlock,
                                         lockSwitch, unlockSwitch, platformVideoInput]() -> AVMMediaBufferRef {
    const auto emit = [state](const AVMMediaBufferRef& frame) { state->framesMade.push_back(frame); };
    while (state->framesMade.empty()) {
      if (cancelled()) return nullptr;
      if (std::shared_ptr<AVMMediaBuffer> picture = state->nextVideoBuffer()) {
        state->firstPictureDue = false;
        if (!state->videoFrames) {
          state->transformers = orderedListOfVideoTransformersBasedOnReaderOutput(state->videoOutput, picture, *task,
                                                                                  videoTransformationOptions);
          const platform::MediaTimeRange written = WrittenRangeOf(state->videoReader, kVideo);
          const ORVWrittenFrameGrid grid(written.start, WrittenPicturesEndOf(state->videoReader),
                                         state->writtenFrameDuration);
          // The frames belong to the state and run only inside this supply,
          // which holds it: they see it without holding it, or a pump that
          // stops before its source's end (a cancel, a failed picture) would
          // keep the state, its readers and their pictures alive for ever.
          state->videoFrames = std::make_unique<WrittenFrames>(
              grid, state->writtenFrameDuration,
              [this, pump = state.get(), platformVideoInput](const AVMMediaBufferRef& frame) -> AVMMediaBufferRef {
                AVMMediaBufferRef made = frame;
                if (!pump->transformers.empty()) {
                  transformMediaBuffer(frame, pump->transformers,
                                       [&](const std::shared_ptr<AVMMediaBuffer>& t) { made = t; });
                }
                // A platform writer input writes platform pictures only: a
                // picture the chain could not convert would be dropped by
                // it, and the movie would end without its video.
                if (platformVideoInput && !std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(made)) return nullptr;
                return made;
              });
        }
        if (!state->videoFrames->add(picture, emit)) {
          state->fail("A picture could not be converted for the writer");
          return nullptr;
        }
        continue;
      }
      // A reader ends: whatever stopped it short fails the task.
      if (state->firstPictureDue) {
        state->fail("A video source gave no first picture");
        return nullptr;
      }
      if (ReaderOutputFailed(state->videoOutput)) state->fail("A video source could not be read to its end");
      if (state->videoFrames) {
        const bool made = state->videoFrames->finish(emit);
        state->videoFrames = nullptr;
        if (!made) {
          state->fail("A picture could not be converted for the writer");
          return nullptr;
        }
        if (!state->framesMade.empty()) continue;
      }
      lockSwitch();
      state->videoReadAhead = nullptr;  // at the output's end: its thread has ended
      state->videoOutput = nullptr;
      if (state->videoReader) {
        std::lock_guard lock(state->mutex);
        state->completedShare += state->readerShare;
        state->videoWritten =
            platform::MediaTimeAdd(state->videoWritten, WrittenRangeOf(state->videoReader, kVideo).duration);
        state->videoReaders.erase(state->videoReaders.begin());
        state->videoReader = nullptr;
      }
      while (!state->videoReaders.empty() && !state->videoReaders.front())
        state->videoReaders.erase(state->videoReaders.begin());
      if (!state->videoReaders.empty()) {
        state->videoReader = state->videoReaders.front();
        const platform::MediaTimeRange range = state->videoReader->mediaRangeOfInterest();
        const platform::MediaTimeRange written = WrittenRangeOf(state->videoReader, kVideo);
        state->videoReaderSeconds = ORVReaderSecondsOfMediaType(state->videoReader, kVideo);
        state->rangeStart = written.start;
        state->rangeEnd =
            platform::MediaTimeRangeIsValid(range) ? platform::MediaTimeRangeGetEnd(range) : written.duration;
        if (platform::MediaTimeRangeIsValid(range)) state->rangeInUse = true;
        state->videoOffset = FollowOnOffset(written, state->videoWritten);
        {
          std::lock_guard lock(state->mutex);
          state->readerShare = state->totalSeconds > 0 ? state->videoReaderSeconds / state->totalSeconds : 0;
        }
        state->videoOutput = state->videoReader->nextReaderOutputOfMediaType(kVideo);
        if (!state->videoOutput) state->fail("A video source has no video output");
      }
      unlockSwitch();
      if (!state->videoOutput) return nullptr;
      state->transformers.clear();
      state->firstPictureDue = true;
    }
    AVMMediaBufferRef buffer = state->framesMade.front();
    state->framesMade.pop_front();
    const platform::MediaTime pts = buffer->pts();
    if (percentCompleteBlock && state->totalSeconds > 0 && pts.timescale > 0) {
      double fraction = 0;
      if (ORVVideoReaderFraction(pts, state->rangeInUse, state->rangeStart, state->rangeEnd, state->videoReaderSeconds,
                                 &fraction)) {
        std::lock_guard lock(state->mutex);
        percentCompleteBlock(ORVClampedFraction(fraction * state->readerShare + state->completedShare));
      }
    }
    // Placed on the output's time line even at offset 0: the encoder then
    // keeps the pictures' start against the sound.
    if (platform::MediaTimeIsNumeric(state->videoOffset)) buffer->setPtsOffset(state->videoOffset);
    return buffer;
  };

  // Made on the prefetcher's thread only, one picture after the other.
  auto prefetcher = videoWriterInput ? std::make_shared<PicturePrefetcher>(makePicture, kPicturesMadeAhead) : nullptr;
  AVMMediaBufferPullBlock videoSupply = [prefetcher]() -> AVMMediaBufferRef {
    return prefetcher ? prefetcher->next() : nullptr;
  };

  // One supply per output track, each walking its pieces in group order.
  std::vector<AVMMediaBufferPullBlock> audioSupplies;
  std::vector<std::shared_ptr<AudioFeedState>> feeds;
  for (size_t track = 0; track < audioTracks.size(); ++track) {
    auto feed = std::make_shared<AudioFeedState>();
    feed->entries = audioTracks[track].entries;
    feeds.push_back(feed);
    // Without pictures, the first track tells the progress.
    const bool reports = track == 0 && !state->hasVideoReaders;
    audioSupplies.push_back(
        [state, feed, reports, percentCompleteBlock, lockSwitch, unlockSwitch]() -> AVMMediaBufferRef {
          std::shared_ptr<AVMMediaBuffer> buffer = feed->output ? feed->output->nextMediaBuffer() : nullptr;
          if (!buffer) {
            if (ReaderOutputFailed(feed->output)) state->fail("An audio source could not be read to its end");
            lockSwitch();
            if (feed->output) ++feed->next;
            feed->output = nullptr;
            if (feed->next < feed->entries.size()) {
              feed->output = feed->entries[feed->next].output;
              if (!feed->output) state->fail("An audio source has no audio output");
            }
            unlockSwitch();
            if (!feed->output) return nullptr;
            buffer = feed->output->nextMediaBuffer();
            if (!buffer) {
              state->fail("An audio source gave no first sound");
              return nullptr;
            }
          }
          const platform::MediaTime shift = feed->entries[feed->next].shift;
          if (platform::MediaTimeIsNumeric(shift) && shift.value != 0) buffer->setPtsOffset(shift);
          const platform::MediaTime pts = buffer->pts();
          if (reports && percentCompleteBlock && state->totalSeconds > 0 && platform::MediaTimeIsNumeric(pts) &&
              pts.timescale > 0) {
            const platform::MediaTime placed =
                platform::MediaTimeIsNumeric(shift) ? platform::MediaTimeSubtract(pts, shift) : pts;
            percentCompleteBlock(ORVClampedFraction(platform::MediaTimeGetSeconds(placed) / state->totalSeconds));
          }
          return buffer;
        });
  }

  // The pull completion is the input's one finishing completion: the input
  // has marked itself finished when it runs (asking it again from inside
  // its own finishing would wait on itself), so only the flag is set here.
  auto latch = std::make_shared<CompletionLatch>();
  if (videoWriterInput) {
    latch->enter();
    videoWriterInput->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(videoSupply, [latch, videoWriterInput] {
      videoWriterInput->setIsFinished(true);
      platform::Log("video is done");
      latch->leave();
    });
  }
  for (size_t track = 0; track < audioTracks.size(); ++track) {
    const auto input = audioTracks[track].input;
    if (!input) continue;
    latch->enter();
    input->asynchronuslyPullAndWriteAllMediaBuffersFromBlock(audioSupplies[track], [latch, input] {
      input->setIsFinished(true);
      platform::Log("Audio is done");
      latch->leave();
    });
  }
  if (!latch->wait(WaitBudget(state->totalSeconds))) {
    platform::Log("The writer inputs did not finish in time");
    return false;
  }
  std::lock_guard lock(state->mutex);
  bool complete = !state->failed && (!videoWriterInput || state->videoReaders.empty());
  for (size_t track = 0; track < audioTracks.size(); ++track) {
    if (!audioTracks[track].input) continue;
    // Read only by the supply, which has ended once its input finished.
    if (audioTracks[track].input->error() || feeds[track]->next < feeds[track]->entries.size()) complete = false;
  }
  return complete && !cancelled() && (!videoWriterInput || !videoWriterInput->error());
}

// --- FFmpeg writer pumps ---

namespace {

// Buffers of later pairs follow those of earlier ones: their own start goes
// to the end of what was written before.
void ShiftBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, const platform::MediaTime& offset) {
  if (!platform::MediaTimeIsNumeric(offset) || offset.value == 0) return;
  const platform::MediaTime pts = buffer->pts();
  if (platform::MediaTimeIsNumeric(pts)) buffer->setPts(platform::MediaTimeSubtract(pts, offset));
}

}  // namespace

bool ORVMediaListConversionRoad::executeFFmpegConversionForVideoReader(
    const std::shared_ptr<AVMMediaReader>& videoReader, const std::shared_ptr<AVMMediaReader>& audioReader,
    const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
    const std::shared_ptr<AVMMediaWriterInput>& audioWriterInput,
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
    const platform::Dictionary& videoTransformationOptions, const ProgressBlock& percentCompleteBlock) {
  // Every audio output of the reader goes to the one input; sound moves
  // with the pictures, by the reader's time origin.
  std::vector<ORVAudioTrackFeed> tracks;
  if (audioReader && audioWriterInput) {
    ORVAudioTrackFeed feed;
    feed.input = audioWriterInput;
    const platform::MediaTime shift = FollowOnOffset(WrittenRangeOf(audioReader, kAudio), ffmpegVideoWritten_);
    const double seconds = totalSecondsOfMediaType(kAudio, {audioReader});
    for (const auto& output : audioReader->outputsOfMediaType(kAudio)) {
      feed.entries.push_back({audioReader, output, shift, seconds});
    }
    if (feed.entries.empty()) feed.entries.push_back({audioReader, nullptr, shift, seconds});
    tracks.push_back(std::move(feed));
  }
  return executeFFmpegConversionForVideoReader(videoReader, tracks, videoWriterInput, task, videoTransformationOptions,
                                               percentCompleteBlock);
}

bool ORVMediaListConversionRoad::executeFFmpegConversionForVideoReader(
    const std::shared_ptr<AVMMediaReader>& videoReader, const std::vector<ORVAudioTrackFeed>& audioTracks,
    const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
    const platform::Dictionary& videoTransformationOptions, const ProgressBlock& percentCompleteBlock) {
  // The pair's sound: each track's first piece, with the input it goes to.
  struct Piece {
    ORVAudioFeedEntry entry;
    std::shared_ptr<AVMMediaWriterInput> input;
  };
  std::vector<Piece> pieces;
  for (const auto& track : audioTracks) {
    if (track.input && !track.entries.empty() && track.entries.front().reader)
      pieces.push_back({track.entries.front(), track.input});
  }
  const std::shared_ptr<AVMMediaReader> audioReader = pieces.empty() ? nullptr : pieces.front().entry.reader;
  const double videoSeconds = videoReader ? totalSecondsOfMediaType(kVideo, {videoReader}) : 0;
  const double audioSeconds = pieces.empty() ? 0 : pieces.front().entry.seconds;
  const ORVPairShares shares = ORVFFmpegPairShares(videoSeconds, audioSeconds);
  auto ffmpegInput = [](const std::shared_ptr<AVMMediaWriterInput>& input) {
    return std::dynamic_pointer_cast<FFMMediaWriterInput>(input);
  };
  const auto consume = [ffmpegInput](const std::shared_ptr<AVMMediaWriterInput>& input,
                                     const std::shared_ptr<AVMMediaBuffer>& buffer, platform::DispatchOnce& token) {
    if (auto ffmpeg = ffmpegInput(input)) {
      ffmpeg->consumeMediaBuffer(buffer, token);
    } else {
      input->consumeMediaBuffer(buffer);
    }
  };
  bool complete = true;
  double completed = 0;

  // Readers that push their buffers (FFmpeg readers), in order: the video
  // reader, then the sound's own.
  std::vector<std::shared_ptr<FFMMediaURLReader>> pushList;
  const auto pushes = [](const std::shared_ptr<AVMMediaReader>& reader) {
    return std::dynamic_pointer_cast<FFMMediaURLReader>(reader);
  };
  if (videoReader && videoWriterInput && pushes(videoReader)) pushList.push_back(pushes(videoReader));
  for (const Piece& piece : pieces) {
    auto reader = pushes(piece.entry.reader);
    if (reader && std::find(pushList.begin(), pushList.end(), reader) == pushList.end()) pushList.push_back(reader);
  }

  for (const auto& reader : pushList) {
    const bool isVideoReader = reader == videoReader && videoWriterInput;
    double share = 0;
    if (isVideoReader) share += shares.video;
    if (reader == audioReader) share += shares.audio;
    const double base = completed;
    const platform::MediaTime videoDuration = reader->durationOfLongestTrackOfMediaType(kVideo);
    const platform::MediaTime audioDuration = reader->durationOfLongestTrackOfMediaType(kAudio);
    const bool hasVideo = videoDuration.value != 0;
    const platform::MediaTime own = hasVideo ? videoDuration : audioDuration;
    const double seconds = platform::MediaTimeIsNumeric(own) ? platform::MediaTimeGetSeconds(own) : 0;

    // Where each of the reader's sound outputs goes, with its shift.
    struct Route {
      const AVMMediaReaderOutput* output;
      std::shared_ptr<AVMMediaWriterInput> input;
      platform::MediaTime shift;
      bool reports;
    };
    struct PushState {
      std::mutex mutex;
      bool ended = false;
      bool buildTransformers = true;
      ORVVideoTransformerList transformers;
      std::unique_ptr<WrittenFrames> frames;
      bool failed = false;
      platform::DispatchOnce videoToken;
      std::vector<Route> routes;
      std::vector<platform::DispatchOnce> audioTokens;
    };
    auto state = std::make_shared<PushState>();
    state->buildTransformers = isVideoReader && videoWriterInput->mediaType() == kVideo;
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (pieces[i].entry.reader != reader) continue;
      state->routes.push_back({pieces[i].entry.output.get(), pieces[i].input, pieces[i].entry.shift, i == 0});
    }
    state->audioTokens = std::vector<platform::DispatchOnce>(state->routes.size());
    auto latch = std::make_shared<CompletionLatch>();
    latch->enter();
    const platform::MediaTime videoShift = FollowOnOffset(WrittenRangeOf(reader, kVideo), ffmpegVideoWritten_);
    const auto video = isVideoReader ? videoWriterInput : nullptr;
    const platform::MediaTime writtenFrameDuration = WrittenFrameDuration(videoWriterInput);
    const bool started = reader->beginPushReadingWithSupplyBlock(
        [this, state, latch, reader, task, videoTransformationOptions, percentCompleteBlock, share, base, seconds,
         hasVideo, videoShift, writtenFrameDuration, video,
         consume](const void* sender, const std::shared_ptr<AVMMediaBuffer>& buffer) {
          const auto writeFrame = [&](const AVMMediaBufferRef& frame) {
            ShiftBuffer(frame, videoShift);
            consume(video, frame, state->videoToken);
          };
          if (!buffer) {
            platform::Log("No more buffers");
            if (state->frames && !state->frames->finish(writeFrame)) state->failed = true;
            state->frames = nullptr;
            std::lock_guard lock(state->mutex);
            if (!state->ended) {
              state->ended = true;
              latch->leave();
            }
            return;
          }
          std::shared_ptr<AVMMediaReaderOutput> output;
          for (const auto& candidate : reader->outputs()) {
            if (candidate.get() == sender) output = candidate;
          }
          const std::string mediaType = output ? output->mediaType() : buffer->mediaType();
          const auto report = [&] {
            const platform::MediaTime pts = buffer->pts();
            if (percentCompleteBlock && pts.timescale > 0 && seconds > 0) {
              percentCompleteBlock(
                  ORVClampedFraction((static_cast<double>(pts.value) / pts.timescale) / seconds * share + base));
            }
          };
          if (mediaType == kVideo && video) {
            if (hasVideo) report();
            if (state->buildTransformers) {
              state->transformers =
                  orderedListOfVideoTransformersBasedOnReaderOutput(output, buffer, *task, videoTransformationOptions);
              state->buildTransformers = false;
              const platform::MediaTimeRange written = WrittenRangeOf(reader, kVideo);
              state->frames = std::make_unique<WrittenFrames>(
                  ORVWrittenFrameGrid(written.start, WrittenPicturesEndOf(reader), writtenFrameDuration),
                  writtenFrameDuration, [this, state](const AVMMediaBufferRef& frame) {
                    AVMMediaBufferRef made = frame;
                    if (!state->transformers.empty()) {
                      transformMediaBuffer(frame, state->transformers,
                                           [&](const std::shared_ptr<AVMMediaBuffer>& t) { made = t; });
                    }
                    return made;
                  });
            }
            // Each picture is written as often as its time on the written
            // rate's grid asks.
            if (state->frames && !state->frames->add(buffer, writeFrame)) state->failed = true;
          } else if (mediaType == kAudio) {
            for (size_t i = 0; i < state->routes.size(); ++i) {
              const Route& route = state->routes[i];
              if (route.output != sender) continue;
              if (!hasVideo && route.reports) report();
              ShiftBuffer(buffer, route.shift);
              consume(route.input, buffer, state->audioTokens[i]);
              break;
            }
          }
        });
    if (!started) {
      platform::Log("An FFmpeg source could not be read");
      complete = false;
      latch->leave();
    }
    if (!latch->wait(WaitBudget(seconds))) {
      platform::Log("An FFmpeg source did not end in time");
      reader->stopReading();
      return false;
    }
    for (const auto& output : reader->outputs()) {
      if (ReaderOutputFailed(output)) complete = false;
    }
    if (state->failed) {
      platform::Log("A picture could not be converted for the writer");
      complete = false;
    }
    if (percentCompleteBlock) percentCompleteBlock(ORVClampedFraction(share + base));
    completed += share;
  }

  // Pulled readers: the video reader's pictures, then each track's piece.
  // One output is walked once, even when a reader is both the video and
  // the audio reader.
  std::vector<const AVMMediaReaderOutput*> walked;
  const auto walk = [&](const std::shared_ptr<AVMMediaReader>& reader,
                        const std::shared_ptr<AVMMediaReaderOutput>& output,
                        const std::shared_ptr<AVMMediaWriterInput>& input, const platform::MediaTime& shift,
                        double share, double seconds, bool reports) {
    if (std::find(walked.begin(), walked.end(), output.get()) != walked.end()) return;
    walked.push_back(output.get());
    const bool video = output->mediaType() == kVideo;
    platform::DispatchOnce token;
    ORVVideoTransformerList transformers;
    bool first = true;
    // Pictures become the written frames their times ask for; sound goes
    // as it is read.
    const platform::MediaTime frameDuration =
        video ? WrittenFrameDuration(videoWriterInput) : platform::kMediaTimeInvalid;
    const platform::MediaTimeRange written = WrittenRangeOf(reader, kVideo);
    WrittenFrames frames(ORVWrittenFrameGrid(written.start, WrittenPicturesEndOf(reader), frameDuration), frameDuration,
                         [&](const AVMMediaBufferRef& frame) {
                           AVMMediaBufferRef made = frame;
                           if (!transformers.empty()) {
                             transformMediaBuffer(frame, transformers,
                                                  [&](const std::shared_ptr<AVMMediaBuffer>& t) { made = t; });
                           }
                           return made;
                         });
    const auto write = [&](const AVMMediaBufferRef& frame) {
      ShiftBuffer(frame, shift);
      consume(input, frame, token);
    };
    bool made = true;
    while (auto buffer = output->nextMediaBuffer()) {
      if (video && first) {
        transformers =
            orderedListOfVideoTransformersBasedOnReaderOutput(output, buffer, *task, videoTransformationOptions);
      }
      first = false;
      const platform::MediaTime pts = buffer->pts();
      if (reports && percentCompleteBlock && pts.timescale > 0 && seconds > 0) {
        percentCompleteBlock(
            ORVClampedFraction((static_cast<double>(pts.value) / pts.timescale) / seconds * share + completed));
      }
      made = frames.add(buffer, write) && made;
    }
    made = frames.finish(write) && made;
    if (!made) platform::Log("A picture could not be converted for the writer");
    if (first || !made || ReaderOutputFailed(output)) complete = false;
    if (reports) completed += share;
  };
  if (videoReader && videoWriterInput && !pushes(videoReader)) {
    // Sound moves with the pictures: both by the reader's time origin.
    const platform::MediaTime shift = FollowOnOffset(WrittenRangeOf(videoReader, kVideo), ffmpegVideoWritten_);
    for (const auto& output : videoReader->outputs()) {
      if (output->mediaType() == kVideo)
        walk(videoReader, output, videoWriterInput, shift, shares.video, videoSeconds, true);
    }
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (pushes(piece.entry.reader)) continue;
    if (!piece.entry.output) {
      complete = false;
      continue;
    }
    walk(piece.entry.reader, piece.entry.output, piece.input, piece.entry.shift, shares.audio, audioSeconds, i == 0);
  }
  if (videoReader) {
    ffmpegVideoWritten_ = platform::MediaTimeAdd(ffmpegVideoWritten_, WrittenRangeOf(videoReader, kVideo).duration);
  }
  return complete;
}

// --- execution driver and writer side ---

std::vector<platform::URL> ORVMediaListConversionRoad::audioFilesToMergeForItems(
    const std::vector<ORVAudioMergeItem>& items, const platform::Dictionary& audioTrackOmissionRegistry,
    const std::string& folder) {
  std::vector<platform::URL> files;
  for (const ORVAudioMergeItem& item : items) {
    if (!item.url) continue;
    const auto essence = item.outputEssence ? item.outputEssence : item.inputEssence;
    if (!std::dynamic_pointer_cast<FFMAudioMediaEssence>(essence)) {
      files.push_back(*item.url);
      continue;
    }
    // An FFmpeg source gives one file per audio stream, less the streams
    // the user left out.
    std::vector<int64_t> omit;
    if (const platform::Array* tracks = audioTrackOmissionRegistry.arrayForKey(item.url->path())) {
      for (const platform::Value& track : *tracks) {
        if (track.isNumber()) omit.push_back(track.integerValue());
      }
    }
    if (audioExtraction_) {
      for (const auto& file : audioExtraction_(*item.url, folder, omit)) files.push_back(file);
    }
  }
  return files;
}

std::vector<ORVAudioTrackFile> ORVMediaListConversionRoad::audioTrackFilesForItems(
    const std::vector<ORVAudioMergeItem>& items, const platform::Dictionary& audioTrackOmissionRegistry,
    const std::string& folder, const std::shared_ptr<CCSFileConversionSource>& videoSource) {
  std::vector<ORVAudioTrackFile> files;
  for (const ORVAudioMergeItem& item : items) {
    if (!item.url) continue;
    // The group's own video file keeps its source's times; other files
    // start with their clip.
    const bool ownFile = videoSource && item.fileSource == videoSource;
    const auto essence = item.outputEssence ? item.outputEssence : item.inputEssence;
    if (!std::dynamic_pointer_cast<FFMAudioMediaEssence>(essence)) {
      files.push_back({*item.url, platform::kMediaTimeZero, !ownFile, item.silence});
      continue;
    }
    std::vector<int64_t> omit;
    if (const platform::Array* tracks = audioTrackOmissionRegistry.arrayForKey(item.url->path())) {
      for (const platform::Value& track : *tracks) {
        if (track.isNumber()) omit.push_back(track.integerValue());
      }
    }
    std::vector<platform::URL> extracted;
    std::vector<platform::MediaTime> firstSamples;
    if (timedAudioExtraction_) {
      extracted = timedAudioExtraction_(*item.url, folder, omit, &firstSamples);
    } else if (audioExtraction_) {
      extracted = audioExtraction_(*item.url, folder, omit);
    }
    for (size_t i = 0; i < extracted.size(); ++i) {
      // An extracted stream starts where its first sample lies in the
      // source; a file whose first sample has no time starts with its clip.
      const bool timed = i < firstSamples.size() && platform::MediaTimeIsNumeric(firstSamples[i]);
      files.push_back({extracted[i], timed ? firstSamples[i] : platform::kMediaTimeZero, !timed});
    }
  }
  return files;
}

namespace {

size_t RealTrackCount(const ORVGroupAudioTracks& tracks) {
  size_t count = 0;
  for (const auto& track : tracks)
    if (!track.silence) ++count;
  return count;
}

// A range on the time line of a group's source, on the time line of a
// reader whose time zero lies at `zero` of it; invalid when nothing of the
// range lies after the reader's zero.
platform::MediaTimeRange RangeOnReader(const platform::MediaTimeRange& range, const platform::MediaTime& zero) {
  if (!platform::MediaTimeRangeIsValid(range) || !platform::MediaTimeIsNumeric(zero)) return range;
  platform::MediaTime start = platform::MediaTimeSubtract(range.start, zero);
  platform::MediaTime duration = range.duration;
  if (platform::MediaTimeCompare(start, platform::kMediaTimeZero) < 0) {
    duration = platform::MediaTimeAdd(duration, start);
    start = platform::kMediaTimeZero;
  }
  if (platform::MediaTimeCompare(duration, platform::kMediaTimeZero) <= 0) return platform::kMediaTimeRangeInvalid;
  return {start, duration};
}

double SecondsOf(const platform::MediaTime& time) {
  return platform::MediaTimeIsNumeric(time) ? platform::MediaTimeGetSeconds(time) : 0;
}

// Where a track's sound ends on its reader's time line: its own track's
// end, cut at the reader's range of interest; invalid when not known.
platform::MediaTime SoundEndOnReader(const ORVAudioTrackSource& track) {
  platform::MediaTimeRange own = platform::kMediaTimeRangeInvalid;
  auto platformOutput = std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(track.output);
  const auto trackOutput = platformOutput ? platformOutput->avReaderOutput() : nullptr;
  if (trackOutput && trackOutput->track()) {
    own = trackOutput->track()->timeRange();
  } else if (auto urlReader = std::dynamic_pointer_cast<AVMMediaURLReader>(track.reader)) {
    own = urlReader->timeRangeOfFirstTrackWithMediaType(kAudio, nullptr);
  }
  if (!platform::MediaTimeRangeIsValid(own)) return platform::kMediaTimeInvalid;
  platform::MediaTime end = platform::MediaTimeRangeGetEnd(own);
  const platform::MediaTimeRange range = track.reader->mediaRangeOfInterest();
  if (platform::MediaTimeRangeIsValid(range) &&
      platform::MediaTimeCompare(platform::MediaTimeRangeGetEnd(range), end) < 0)
    end = platform::MediaTimeRangeGetEnd(range);
  return end;
}

// How much later than its group's written start a group's pictures start
// (where its sound starts before them and no range is set); zero otherwise.
platform::MediaTime PicturesLeadOf(const ORVListGroupMedia& group) {
  auto urlReader = std::dynamic_pointer_cast<AVMMediaURLReader>(group.videoReader);
  if (!urlReader || platform::MediaTimeRangeIsValid(urlReader->mediaRangeOfInterest()) ||
      !platform::MediaTimeIsNumeric(group.writtenStart))
    return platform::kMediaTimeZero;
  const platform::MediaTimeRange pictures = urlReader->timeRangeOfFirstTrackWithMediaType(kVideo, nullptr);
  if (!platform::MediaTimeRangeIsValid(pictures)) return platform::kMediaTimeZero;
  const platform::MediaTime lead = platform::MediaTimeSubtract(pictures.start, group.writtenStart);
  return platform::MediaTimeCompare(lead, platform::kMediaTimeZero) > 0 ? lead : platform::kMediaTimeZero;
}

// A reader of a sound file with every audio output it offers attached.
std::shared_ptr<AVMMediaURLReader> SoundFileReader(const platform::URL& url) {
  auto reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url);
  if (reader) {
    for (const auto& output : reader->unattachedReaderOutputForMediaType(kAudio, nullptr)) reader->addOutput(output);
  }
  return reader;
}

}  // namespace

// --- plan of a list task ---

namespace {

// Holds the probe of each file source of a task while it runs: every look at
// a source (its utility, its tracks, its essences, its readers) shares one
// reading of its stream information instead of reading it again.
std::vector<std::unique_ptr<platform::ffmpeg::ProbedInputHold>> HoldProbesOfSources(
    const CCSInternalDistributedMediaListConversionTask& task) {
  std::vector<std::unique_ptr<platform::ffmpeg::ProbedInputHold>> holds;
  for (const auto& group : task.groupedListsOfFileConversionSources().value_or(CCSFileConversionSourceGroups{})) {
    if (!group) continue;
    for (const auto& source : *group) {
      auto detail = source ? std::dynamic_pointer_cast<HDFMediaFileDetail>(source->mediaFileDetail()) : nullptr;
      const std::optional<std::string> path = detail ? detail->filePath() : std::nullopt;
      if (path && !path->empty()) holds.push_back(std::make_unique<platform::ffmpeg::ProbedInputHold>(*path));
    }
  }
  return holds;
}

}  // namespace

void ORVMediaListConversionRoad::executeConversionListTask(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const ORVListRoadHost& host) {
  const std::vector<std::unique_ptr<platform::ffmpeg::ProbedInputHold>> probes =
      task ? HoldProbesOfSources(*task) : std::vector<std::unique_ptr<platform::ffmpeg::ProbedInputHold>>{};
  setHost(host);
  ffmpegVideoWritten_ = platform::kMediaTimeZero;
  {
    std::lock_guard lock(hostMutex_);
    conversionFailure_.reset();
  }
  if (!task) {
    setHost({});
    return;
  }
  ORVListConversionPlan plan;
  std::optional<std::string> failure = planConversionListTask(task, host, plan);
  if (!failure) failure = pumpConversionListPlan(task, host, plan);

  // The one end report.
  const bool wasCancelled = cancelled();
  const bool succeeded = !failure;
  if (!wasCancelled && succeeded) host.updateCompletionPercentageForTask(task, 1.0);
  task->setConversionStatus(wasCancelled ? kCCSConversionStatusCancelled
                            : succeeded  ? kCCSConversionStatusCompleted
                                         : kCCSConversionStatusFailed);
  std::shared_ptr<platform::Error> error;
  if (!wasCancelled && !succeeded) {
    platform::Log("%s", failure->c_str());
    error = platform::Error::errorWithDomain(*failure, 0);
  }
  host.conversionTasksEndedForTask(task, plan.outputPath, error);
  platform::Log("Done");
  setHost({});
}

std::optional<std::string> ORVMediaListConversionRoad::planConversionListTask(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const ORVListRoadHost& host,
    ORVListConversionPlan& plan) {
  using Step = std::function<std::optional<std::string>()>;
  const Step steps[] = {
      [&] { return prepareFoldersOfPlan(*task, host, plan); },
      [&] { return chooseOptionsOfPlan(*task, host, plan); },
      [&] { return openReadersOfPlan(task, plan); },
      [&] { return makeWriterOfPlan(*task, plan); },
      [&] { return readGroupSoundOfPlan(plan); },
      [&] { return addWriterInputsOfPlan(plan); },
      [&] { return layOutTimeLineOfPlan(plan); },
  };
  for (const Step& step : steps) {
    if (auto failure = step()) return failure;
  }
  return std::nullopt;
}

std::optional<std::string> ORVMediaListConversionRoad::prepareFoldersOfPlan(
    CCSInternalDistributedMediaListConversionTask& task, const ORVListRoadHost& host, ORVListConversionPlan& plan) {
  if (!host.applicationTempFolder()) {
    host.setApplicationTempFolder(task.conversionFolder().value_or(host.defaultTempFolderPath()));
  }
  plan.serviceFolder = host.applicationTempFolder().value_or(host.defaultTempFolderPath());
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "Conversion-%f", platform::TimeIntervalSinceReferenceDate());
  plan.conversionFolder = plan.serviceFolder + "/" + stamp;
  // The folder may come from the task: one the service may not empty
  // fails the task and stays as it is.
  const bool foldersMade = host.createCleanFolderAtPath && host.createCleanFolderAtPath(plan.serviceFolder) &&
                           host.createCleanFolderAtPath(plan.conversionFolder);
  if (!foldersMade) return "The working folder is not the service's own; nothing was converted";
  task.setConversionFolder(plan.conversionFolder);
  return std::nullopt;
}

std::optional<std::string> ORVMediaListConversionRoad::chooseOptionsOfPlan(
    const CCSInternalDistributedMediaListConversionTask& task, const ORVListRoadHost& host,
    ORVListConversionPlan& plan) {
  plan.options = ORVConversionOptionsOfTask(task);
  const auto& options = plan.options;
  if (!options) return "The task carries no conversion options";
  // Flags and output bit depth.
  const bool omitVideo = options->omitVideo;
  auto videoOptions = options->videoConversionOptions();
  const std::shared_ptr<AVMMediaEssence> videoOutputEssence =
      !omitVideo && videoOptions ? videoOptions->outputEssence() : nullptr;
  plan.outputBitDepth = 8;
  if (auto platformVideo = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(videoOutputEssence)) {
    const platform::MediaCodecEntry* codec =
        platform::MediaCodecForCodecType(platform::FourCharCodeFromString(platformVideo->videoCodec()));
    const int codecDepth = codec ? codec->highestBitDepth : 8;
    if (codecDepth == 16 || platformVideo->videoCodecType() == static_cast<uint32_t>(kORVPixelFormatY416)) {
      plan.outputBitDepth = 16;
    }
    // The depth the preset asks for, where the codec stores more than eight
    // bits (the ProRes family): deep pictures all the way to its encoder,
    // or eight-bit ones.
    const uint64_t desired = videoOptions->desiredOutputBitDepth;
    const bool deepCodec = codecDepth > 8;
    if (desired != kAVCUnsetConversionValue && desired != 0 && deepCodec) plan.outputBitDepth = desired > 8 ? 16 : 8;
  }
  // Pixel-format preferences.
  platform::Array eightBit, sixteenBit;
  if (!omitVideo && videoOptions) {
    bool preferences = plan.outputBitDepth >= 9;
    if (videoOptions->colorCorrectionFileURL().isValid()) {
      const bool loaded = host.loadColorCorrectionFile &&
                          host.loadColorCorrectionFile(videoOptions->colorCorrectionFileURL(), options) &&
                          options->otherConversionOptions() &&
                          options->otherConversionOptions()->contains(kAVMColorTransformerKey);
      if (loaded) {
        preferences = true;
      } else {
        videoOptions->setColorCorrectionFileURL(platform::URL());
      }
    }
    // Only overlays that draw into the picture need it in a drawing format:
    // a timecode track alone leaves every pixel as the reader gives it.
    if (!preferences && videoOptions->overlayOptions() && videoOptions->overlayOptions()->overlaysExist())
      preferences = true;
    if (preferences) {
      // Overlays alone are drawn into '2vuy' itself; the colour table
      // corrects ARGB.
      const bool lut =
          options->otherConversionOptions() && options->otherConversionOptions()->contains(kAVMColorTransformerKey);
      eightBit = lut || plan.outputBitDepth > 8 ? NumberArray({kORVPixelFormatARGB, kORVPixelFormat2vuy})
                                                : NumberArray({kORVPixelFormat2vuy, kORVPixelFormatARGB});
      // A deep source read for a deep output stays deep: 16-bit 4:4:4:4, or
      // 10-bit 4:2:2 from a decoder that has no 4:4:4:4 (ProRes 422).
      sixteenBit =
          plan.outputBitDepth > 8
              ? NumberArray({kORVPixelFormatY416, kORVPixelFormatV210, kORVPixelFormatARGB, kORVPixelFormat2vuy})
              : NumberArray({kORVPixelFormatARGB, kORVPixelFormat2vuy});
    }
  }
  // Transformation options.
  plan.transformationOptions = {};
  if (!omitVideo && videoOptions) {
    plan.transformationOptions.set(kAVMImageResizeTypeKey, videoOptions->resizeType);
    if (videoOptions->resizeType == 3) plan.transformationOptions.set(kAVMImageCropAnchorKey, videoOptions->cropAnchor);
  }
  // Reader options.
  plan.readerOptions = {
      {kORV8BitInputKey, eightBit}, {kORV16BitInputKey, sixteenBit}, {kAVMTempDirectory, plan.conversionFolder}};
  if (conversionTaskIsUsingFFmpegOutput(task)) {
    plan.readerOptions.set(kAVMOmitLPCMAudioBitDepthsKey, NumberArray({24}));
  }
  plan.validationOptions = {{kORV8BitInputKey, eightBit}, {kORV16BitInputKey, sixteenBit}};
  return std::nullopt;
}

std::optional<std::string> ORVMediaListConversionRoad::openReadersOfPlan(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, ORVListConversionPlan& plan) {
  plan.videoReaders.clear();
  plan.groups.clear();
  bool anyAudio = false;
  for (ORVGroupReaders& group : fullyConfiguredMediaReaderDictionariesForTask(task, &plan.readerOptions)) {
    ORVListGroupMedia media;
    if (group.videoReaderPair && group.videoReaderPair->reader) {
      plan.videoReaders.push_back(group.videoReaderPair->reader);
      media.videoReader = group.videoReaderPair->reader;
      media.videoSource = group.videoReaderPair->fileSource;
    }
    if (group.audioReaderPair) {
      media.audioReader = group.audioReaderPair->reader;
    } else {
      media.audioItems = std::move(group.audioItemsToMerge);
    }
    anyAudio = anyAudio || media.hasAudio();
    plan.groups.push_back(std::move(media));
  }
  if (plan.videoReaders.empty() && !anyAudio) return "No source of the task could be read";
  return std::nullopt;
}

std::optional<std::string> ORVMediaListConversionRoad::makeWriterOfPlan(
    const CCSInternalDistributedMediaListConversionTask& task, ORVListConversionPlan& plan) {
  // The output essences first: the writer is made for what they became.
  validateAllOutputSourcesForConversionListTask(task, plan.validationOptions);
  std::optional<std::string> extension;
  if (auto other = plan.options->otherConversionOptions()) {
    if (other->contains(kAVMPreferredExtensionKey)) extension = other->stringForKey(kAVMPreferredExtensionKey);
  }
  plan.writer = mediaWriterForTask(task, "outFile", extension, plan.serviceFolder);
  auto urlWriter = std::dynamic_pointer_cast<AVMMediaURLWriter>(plan.writer);
  plan.outputPath = urlWriter ? urlWriter->mediaURL().path() : std::string();
  if (!plan.writer) return "Writer config error";
  return std::nullopt;
}

std::optional<std::string> ORVMediaListConversionRoad::readGroupSoundOfPlan(ORVListConversionPlan& plan) {
  const auto& options = *plan.options;
  auto audioOptions = options.audioConversionOptions();
  const std::shared_ptr<AVMMediaEssence> audioOutputEssence =
      !options.omitAudio && audioOptions ? audioOptions->outputEssence() : nullptr;
  const bool anyAudio = std::any_of(plan.groups.begin(), plan.groups.end(),
                                    [](const ORVListGroupMedia& group) { return group.hasAudio(); });
  plan.audioUsed = !options.omitAudio && audioOutputEssence && anyAudio;
  // Every group's audio tracks, each read by a reader of its own file (or
  // by the source's shared reader) through one output.
  if (plan.audioUsed) {
    const platform::Dictionary omissions = audioOptions->audioTrackOmissionRegistry();
    for (ORVListGroupMedia& group : plan.groups) {
      if (group.audioReader) {
        group.tracks = ORVAudioTrackSourcesOfReader(group.audioReader, platform::kMediaTimeZero, false);
        continue;
      }
      if (group.audioItems.empty()) continue;
      for (const ORVAudioTrackFile& file :
           audioTrackFilesForItems(group.audioItems, omissions, plan.conversionFolder, group.videoSource)) {
        auto reader = SoundFileReader(file.url);
        ORVGroupAudioTracks tracks = ORVAudioTrackSourcesOfReader(reader, file.zero, file.startsWithTheClip);
        // A group whose sound cannot be read would shift every later
        // group's sound against its pictures.
        if (!reader || tracks.empty()) return "The audio of a source group could not be read";
        for (auto& track : tracks) track.silence = file.silence;
        group.tracks.insert(group.tracks.end(), tracks.begin(), tracks.end());
      }
    }
  }
  // The output holds as many audio tracks as the group with the most, each
  // in the channels and rate of the first group's track of its place.
  size_t trackCount = 0;
  for (const ORVListGroupMedia& group : plan.groups) trackCount = std::max(trackCount, RealTrackCount(group.tracks));
  if (trackCount == 0) plan.audioUsed = false;
  plan.trackFormats.assign(trackCount, {});
  for (size_t k = 0; k < trackCount; ++k) {
    for (const ORVListGroupMedia& group : plan.groups) {
      if (k < group.tracks.size() && !group.tracks[k].silence) {
        plan.trackFormats[k] = {group.tracks[k].channels, group.tracks[k].sampleRate, group.tracks[k].bits};
        break;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> ORVMediaListConversionRoad::addWriterInputsOfPlan(ORVListConversionPlan& plan) {
  auto& options = *plan.options;
  const auto& writer = plan.writer;
  auto videoOptions = options.videoConversionOptions();
  auto audioOptions = options.audioConversionOptions();
  const std::shared_ptr<AVMMediaEssence> videoOutputEssence =
      !options.omitVideo && videoOptions ? videoOptions->outputEssence() : nullptr;
  std::vector<std::shared_ptr<AVMMediaWriterInput>> collected;
  if (videoOutputEssence && !plan.videoReaders.empty()) {
    platform::Dictionary videoInputOptions{{kAVMOutputEssenceKey, videoOutputEssence}};
    if (videoOptions->useCustomOutputBitRate && videoOptions->outputBitRate != 0) {
      videoInputOptions.set(kAVMRestrictedVideoBitRateKey, videoOptions->outputBitRate);
    }
    if (videoOptions->useExplicitVideoProfile && videoOptions->videoProfile()) {
      videoInputOptions.set(kAVMEncoderProfileKey, *videoOptions->videoProfile());
    }
    if (auto primaries = videoOptions->colorPrimariesDictionary()) {
      videoInputOptions.addEntriesFromDictionary(*primaries);
    } else if (!plan.videoReaders.empty() && plan.videoReaders.front()) {
      // Unless the preset names a colour description, the file states the
      // first source's: the samples are the source's (or converted back by
      // the matrix they were taken out with), and without it players take
      // them for other colours.
      for (const auto& output : plan.videoReaders.front()->outputs()) {
        if (!output || output->mediaType() != kVideo) continue;
        const StatedColour colour = ColourOfReaderOutput(output);
        if (!colour.primaries.empty()) videoInputOptions.set(kAVMEncoderColorPrimariesKey, colour.primaries);
        if (!colour.transfer.empty()) videoInputOptions.set(kAVMEncoderTransferFunctionKey, colour.transfer);
        if (!colour.matrix.empty()) videoInputOptions.set(kAVMEncoderYCbCrMatrixKey, colour.matrix);
        break;
      }
    }
    if (!videoOptions->gpuAcceleration) videoInputOptions.set(kAVMUseGPUAccelerationKey, false);
    // Sizes the chain leaves alone (whole multiples) are fitted by the
    // writer input, in the way the task asks for.
    videoInputOptions.set(kAVMImageResizeTypeKey, videoOptions->resizeType);
    if (videoOptions->resizeType == 3) videoInputOptions.set(kAVMImageCropAnchorKey, videoOptions->cropAnchor);
    // Woven fields of the first source are written as fields where the
    // pictures keep their rows; scaled into others, one field is (both
    // writers' and the chain's scalers do so), and the file is progressive.
    if (const std::string fields = keptFieldDetailOfPlan(plan, videoOutputEssence); !fields.empty())
      videoInputOptions.set(kAVMEncoderFieldDetailKey, fields);
    if (auto input = writer->unattachedWriterInputsForMediaType(kVideo, &videoInputOptions)) collected.push_back(input);
  }
  if (plan.audioUsed) {
    const std::shared_ptr<AVMMediaEssence> audioOutputEssence = audioOptions->outputEssence();
    for (const auto& format : plan.trackFormats) {
      // A platform essence the preset named keeps its size; an FFmpeg one
      // says itself whether it names one.
      const bool ownSize =
          platformTracksKeepTheirSize_ || std::dynamic_pointer_cast<FFMAudioMediaEssence>(audioOutputEssence);
      const auto essence = ORVAudioTrackOutputEssence(audioOutputEssence, format.channels, format.sampleRate,
                                                      audioOptions->convertedNumberOfChannels,
                                                      audioOptions->convertedSampleRate, ownSize ? format.bits : 0);
      const platform::Dictionary audioInputOptions{{kAVMOutputEssenceKey, essence}};
      auto input = writer->unattachedWriterInputsForMediaType(kAudio, &audioInputOptions);
      if (!input) return "A track of the output could not be set up for writing";
      collected.push_back(input);
    }
  } else {
    options.omitAudio = true;
  }
  bool refused = false;
  for (const auto& input : collected) {
    if (!writer->addWriterInput(input)) {
      // The writer cannot encode this track (an encoder that refuses the
      // settings): the output would lack it, which is no complete file.
      refused = true;
      continue;
    }
    if (input->mediaType() == kVideo) plan.videoInput = input;
    if (input->mediaType() == kAudio) plan.audioInputs.push_back(input);
  }
  if (refused) return "A track of the output could not be set up for writing";
  // The readers deliver every picture once: the pumps place each at the
  // written rate by its time (WrittenFrames), repeating and dropping as the
  // rate asks, which a cadence of frame counts cannot do for pictures that
  // come unevenly.
  addTimecodeTrackOfPlan(plan, videoOutputEssence);
  return std::nullopt;
}

std::string ORVMediaListConversionRoad::keptFieldDetailOfPlan(
    const ORVListConversionPlan& plan, const std::shared_ptr<AVMMediaEssence>& videoOutputEssence) {
  auto written = std::dynamic_pointer_cast<AVMVideoMediaEssence>(videoOutputEssence);
  auto videoOptions = plan.options ? plan.options->videoConversionOptions() : nullptr;
  if (!written || !videoOptions || plan.videoReaders.empty() || !plan.videoReaders.front()) return {};
  for (const auto& output : plan.videoReaders.front()->outputs()) {
    if (!output || output->mediaType() != kVideo) continue;
    const std::string fields = FieldDetailOfReaderOutput(output);
    if (fields.empty()) return {};
    auto delivered = std::dynamic_pointer_cast<AVMVideoMediaEssence>(
        output->options().objectForKeyAs<AVMMediaEssence>(kAVMOutputEssenceKey));
    if (!delivered || !AVMMediaFormat::frameDimensionsAreValid(delivered->dimensions()))
      delivered = std::dynamic_pointer_cast<AVMVideoMediaEssence>(
          output->options().objectForKeyAs<AVMMediaEssence>(kAVMInputEssenceKey));
    if (!delivered) return {};
    const int64_t anchor =
        videoOptions->resizeType == 3 ? int64_t(videoOptions->cropAnchor) : int64_t(kAVMDefaultImageCropAnchor);
    return ORVPictureKeepsItsRows(delivered->dimensions(), written->dimensions(), videoOptions->resizeType, anchor)
               ? fields
               : std::string();
  }
  return {};
}

void ORVMediaListConversionRoad::addTimecodeTrackOfPlan(const ORVListConversionPlan& plan,
                                                        const std::shared_ptr<AVMMediaEssence>& videoOutputEssence) {
  auto platformInput = std::dynamic_pointer_cast<AVMFoundationMediaWriterInput>(plan.videoInput);
  if (!platformInput) return;
  auto videoOptions = plan.options->videoConversionOptions();
  auto overlays = videoOptions ? videoOptions->overlayOptions() : nullptr;
  auto track = overlays ? overlays->avTimecodeTrackOverlay() : nullptr;
  if (!track) return;
  auto timecodeInput =
      platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeTimecode, std::nullopt);
  if (!timecodeInput) return;
  auto written = std::dynamic_pointer_cast<AVMVideoMediaEssence>(videoOutputEssence);
  // A shown timecode track is as wide as the pictures and as high as its text.
  if (track->visible && written)
    timecodeInput->setNaturalSize({written->dimensions().width, static_cast<double>(track->textSize)});
  // A timecode track without a rate of its own counts at the rate the
  // pictures are written at.
  uint64_t timecodeRate = track->timecodeFrameRate;
  if ((timecodeRate & kAVMFrameRateMask) == 0 && written && AVMFramesPerSecondsIsValid(written->frameRate()))
    timecodeRate = AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(written->frameRate());
  const platform::Dictionary association{
      {kAVMTimecodeFrameRateKey, timecodeRate},
      {kAVMTimecodeEncodedStartTime, static_cast<uint64_t>(track->bcdStartTimecode)}};
  if (platformInput->createAssociationWithAssetWriterInput(timecodeInput, platform::kAVTrackAssociationTypeTimecode,
                                                           &association)) {
    platform::Log("Added an av timecode reference");
  }
}

std::optional<std::string> ORVMediaListConversionRoad::layOutTimeLineOfPlan(ORVListConversionPlan& plan) {
  const bool soundWritten = plan.soundWritten();
  // Ranges of interest and totals: the first track stands for the sound.
  platform::Array timeRanges;
  if (auto other = plan.options->otherConversionOptions()) {
    if (const platform::Array* list = other->arrayForKey(kAVMPlaybackTimeRangeOrderedDictionariesKey))
      timeRanges = *list;
  }
  ORVReaderList firstTrackReaders;
  if (soundWritten) {
    for (const ORVListGroupMedia& group : plan.groups)
      if (!group.tracks.empty()) firstTrackReaders.push_back(group.tracks.front().reader);
  }
  ORVApplyTimeRangesAndTotals(timeRanges, plan.videoReaders, firstTrackReaders, plan.videoInput, plan.writer);
  // Each group on the output's time line, one after the other by its
  // pictures (by its first track when it has none); a sound file of its
  // own reads the part of the group's range that lies on its time line.
  platform::MediaTime outputTime = platform::kMediaTimeZero;
  for (ORVListGroupMedia& group : plan.groups) {
    group.outputStart = outputTime;
    if (group.videoReader) {
      const platform::MediaTimeRange written = WrittenRangeOf(group.videoReader, kVideo);
      group.writtenStart = written.start;
      group.duration = written.duration;
      group.origin = TimeOriginOf(group.videoReader);
      const platform::MediaTimeRange range = group.videoReader->mediaRangeOfInterest();
      if (soundWritten && platform::MediaTimeRangeIsValid(range)) {
        for (auto& track : group.tracks) {
          if (!track.reader || track.reader == group.videoReader) continue;
          const platform::MediaTimeRange own =
              RangeOnReader(range, track.startsWithTheClip ? group.origin : track.zero);
          const platform::MediaTimeRange clipped =
              ORVClipTimeRangeToTrackDuration(own, track.reader->durationOfLongestTrackOfMediaType(kAudio));
          if (platform::MediaTimeRangeIsValid(clipped)) {
            track.reader->setMediaRangeOfInterest(clipped);
          } else {
            // Nothing of this file lies in the range: silence takes its place.
            track.reader = nullptr;
          }
        }
      }
    } else if (!group.tracks.empty() && group.tracks.front().reader) {
      const platform::MediaTimeRange written = WrittenRangeOf(group.tracks.front().reader, kAudio);
      group.writtenStart = written.start;
      group.duration = written.duration;
      group.origin = written.start;
    }
    if (platform::MediaTimeIsNumeric(group.duration)) outputTime = platform::MediaTimeAdd(outputTime, group.duration);
  }
  // The pieces of every output track, group by group; a group without a
  // track of that place gets silence as long as its pictures.
  const size_t trackCount = plan.trackFormats.size();
  plan.pieces.assign(plan.groups.size(), std::vector<ORVAudioFeedEntry>(trackCount));
  plan.padding.assign(plan.groups.size(), std::vector<ORVAudioFeedEntry>(trackCount));
  // Silence of a track's own layout (else the output track's), `duration`
  // long, placed at `at` on the output's time line; nullopt when it cannot
  // be written.
  const auto silence = [&plan](size_t k, const ORVAudioTrackSource* track, const platform::MediaTime& duration,
                               const platform::MediaTime& at) -> std::optional<ORVAudioFeedEntry> {
    const auto& format = plan.trackFormats[k];
    const double knownRate = track && track->sampleRate > 0 ? track->sampleRate : format.sampleRate;
    const int64_t rate = knownRate > 0 ? int64_t(std::lround(knownRate)) : 48000;
    const int64_t knownChannels = track && track->channels > 0 ? track->channels : format.channels;
    const int64_t channels = knownChannels > 0 ? knownChannels : 2;
    const auto path = ORVReserveTimedFileName(plan.conversionFolder, "audio-", ".wav");
    if (!path || !ORVWriteSilentWave(*path, ORVFramesInDuration(duration, rate), rate, channels)) return std::nullopt;
    auto reader = SoundFileReader(platform::URL::fileURLWithPath(*path));
    ORVAudioFeedEntry entry;
    entry.reader = reader;
    entry.output = reader ? reader->nextReaderOutputOfMediaType(kAudio) : nullptr;
    entry.shift = platform::MediaTimeSubtract(platform::kMediaTimeZero, at);
    entry.seconds = SecondsOf(duration);
    return entry;
  };
  if (soundWritten) {
    for (size_t g = 0; g < plan.groups.size(); ++g) {
      const ORVListGroupMedia& group = plan.groups[g];
      if (!group.videoReader && group.tracks.empty()) continue;
      for (size_t k = 0; k < trackCount; ++k) {
        ORVAudioFeedEntry& piece = plan.pieces[g][k];
        const ORVAudioTrackSource* track =
            k < group.tracks.size() && group.tracks[k].reader ? &group.tracks[k] : nullptr;
        if (track) {
          piece.reader = track->reader;
          piece.output = track->output;
          platform::MediaTime zero = track->startsWithTheClip ? group.origin : track->zero;
          if (track->reader == group.videoReader) zero = platform::kMediaTimeZero;
          const platform::MediaTime placedAt =
              group.videoReader ? group.writtenStart : WrittenRangeOf(track->reader, kAudio).start;
          if (!group.videoReader) zero = platform::kMediaTimeZero;
          piece.shift = platform::MediaTimeSubtract(platform::MediaTimeSubtract(placedAt, zero), group.outputStart);
          piece.seconds = SecondsOf(WrittenRangeOf(track->reader, kAudio).duration);
          // Sound that ends before the group's pictures is filled out with
          // silence to their end: a track never ends the pictures early,
          // nor leaves them without sound.
          const platform::MediaTime end = SoundEndOnReader(*track);
          if (group.videoReader && platform::MediaTimeIsNumeric(end) && platform::MediaTimeIsNumeric(group.duration)) {
            const platform::MediaTime endOnOutput = platform::MediaTimeSubtract(end, piece.shift);
            // The pictures end their own duration after their start, which
            // lies later than the group's start where the sound came first.
            const platform::MediaTime picturesEnd = platform::MediaTimeAdd(
                platform::MediaTimeAdd(group.outputStart, PicturesLeadOf(group)), group.duration);
            const platform::MediaTime missing = platform::MediaTimeSubtract(picturesEnd, endOnOutput);
            if (platform::MediaTimeGetSeconds(missing) > kShortestFill) {
              const auto fill = silence(k, track, missing, endOnOutput);
              if (!fill) return "The audio of a source group could not be filled in";
              plan.padding[g][k] = *fill;
            }
          }
          continue;
        }
        const auto fill = silence(k, nullptr, group.duration, group.outputStart);
        if (!fill) return "The audio of a source group could not be filled in";
        piece = *fill;
      }
    }
  }
  // A file that lays every track out from its own start (MXF) starts its
  // pictures there: sound that comes before them is placed against the
  // pictures, and what lies before the file's start is left out.
  auto ffmpegWriter = std::dynamic_pointer_cast<FFMMediaURLWriter>(plan.writer);
  if (soundWritten && ffmpegWriter && ffmpegWriter->tracksStartWithTheFile()) {
    platform::MediaTime picturesLead = platform::kMediaTimeZero;
    for (const ORVListGroupMedia& group : plan.groups) {
      auto urlReader = std::dynamic_pointer_cast<AVMMediaURLReader>(group.videoReader);
      if (!urlReader) continue;
      const platform::MediaTimeRange pictures = urlReader->timeRangeOfFirstTrackWithMediaType(kVideo, nullptr);
      if (platform::MediaTimeRangeIsValid(pictures) && platform::MediaTimeIsNumeric(group.writtenStart)) {
        const platform::MediaTime lead = platform::MediaTimeSubtract(pictures.start, group.writtenStart);
        if (platform::MediaTimeCompare(lead, platform::kMediaTimeZero) > 0) picturesLead = lead;
      }
      break;
    }
    for (auto* list : {&plan.pieces, &plan.padding})
      for (auto& pieces : *list)
        for (ORVAudioFeedEntry& piece : pieces)
          if (piece.reader) piece.shift = platform::MediaTimeAdd(piece.shift, picturesLead);
  }
  plan.feeds.assign(soundWritten ? plan.audioInputs.size() : 0, {});
  for (size_t k = 0; k < plan.feeds.size(); ++k) {
    plan.feeds[k].input = plan.audioInputs[k];
    for (size_t g = 0; g < plan.groups.size(); ++g) {
      if (plan.pieces[g][k].reader) plan.feeds[k].entries.push_back(plan.pieces[g][k]);
      if (plan.padding[g][k].reader) plan.feeds[k].entries.push_back(plan.padding[g][k]);
    }
  }
  return std::nullopt;
}

// --- pump of a list task ---

std::optional<std::string> ORVMediaListConversionRoad::pumpConversionListPlan(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const ORVListRoadHost& host,
    ORVListConversionPlan& plan) {
  if (!plan.videoInput && plan.audioInputs.empty()) return "No writer input could be made for the output";
  const auto& writer = plan.writer;
  if (!writer->beginWritingMedia()) return "The output could not begin writing";
  bool ffmpegPump = std::dynamic_pointer_cast<FFMMediaWriterInput>(plan.videoInput) != nullptr;
  for (const auto& input : plan.audioInputs)
    if (std::dynamic_pointer_cast<FFMMediaWriterInput>(input)) ffmpegPump = true;
  const auto report = [&host, task](double fraction) {
    host.updateCompletionPercentageForTask(task, ORVClampedFraction(fraction));
  };
  const bool pumped = ffmpegPump ? pumpPlanThroughFFmpegPairs(task, plan, report)
                                 : executeAVCovnversionForOrderedVideoReaders(
                                       plan.videoInput ? plan.videoReaders : ORVReaderList{}, plan.feeds,
                                       plan.videoInput, task, plan.transformationOptions, report);
  if (cancelled()) return "Cancelled";
  const auto finished = platform::WaitForCallback<>(
      WaitBudget(0), [&](std::function<void()> reply) { writer->finishMediaWritingWithCompletionHandler(reply); });
  if (!finished) return "The output file did not finish in time";
  bool written = pumped && !writer->error();
  for (const auto& input : writer->inputs()) {
    if (input->error()) written = false;
  }
  // The line says the file is whole: a failed one is told by the end's own
  // reason instead.
  if (const auto failure = conversionFailure()) return failure;
  if (!written) return pumped ? "The output file could not be finished" : "A source could not be converted to its end";
  platform::Log("Done writing to %s", plan.outputPath.c_str());
  return std::nullopt;
}

bool ORVMediaListConversionRoad::pumpPlanThroughFFmpegPairs(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const ORVListConversionPlan& plan,
    const ProgressBlock& report) {
  // Group by group: its pictures, then each track's piece of it.
  const auto& feeds = plan.feeds;
  bool pumped = true;
  double total = plan.videoInput ? totalSecondsOfMediaType(kVideo, plan.videoReaders) : 0;
  if (!feeds.empty())
    for (const auto& entry : feeds.front().entries) total += entry.seconds;
  double completed = 0;
  for (size_t g = 0; g < plan.groups.size(); ++g) {
    const auto video = plan.videoInput ? plan.groups[g].videoReader : nullptr;
    std::vector<ORVAudioTrackFeed> pair;
    for (size_t k = 0; k < feeds.size(); ++k) {
      if (!plan.pieces[g][k].reader) continue;
      pair.push_back({feeds[k].input, {plan.pieces[g][k]}});
    }
    if (!video && pair.empty()) continue;
    const double seconds =
        (video ? totalSecondsOfMediaType(kVideo, {video}) : 0) +
        (!pair.empty() && pair.front().input == feeds.front().input ? pair.front().entries.front().seconds : 0);
    const double share = total > 0 ? seconds / total : 0;
    const double base = completed;
    pumped = executeFFmpegConversionForVideoReader(video, pair, plan.videoInput, task, plan.transformationOptions,
                                                   [&](double fraction) { report(fraction * share + base); }) &&
             pumped;
    completed += share;
    // The silence that fills the group's tracks out to its pictures' end.
    std::vector<ORVAudioTrackFeed> fill;
    for (size_t k = 0; k < feeds.size(); ++k) {
      if (plan.padding[g][k].reader) fill.push_back({feeds[k].input, {plan.padding[g][k]}});
    }
    if (!fill.empty()) {
      pumped = executeFFmpegConversionForVideoReader(nullptr, fill, plan.videoInput, task, plan.transformationOptions,
                                                     nullptr) &&
               pumped;
    }
  }
  for (const auto& input : plan.writer->inputs()) input->markInputAsFinishedWithCompletionHandler(nullptr);
  return pumped;
}
