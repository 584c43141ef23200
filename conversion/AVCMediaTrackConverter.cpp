/*
 * Writes the timecode track of a converted movie while the video track is being written, and holds
 * the helpers that box sizes and times. The video track's converter reports each frame, which
 * raises the frame total; a block on the serialization queue works its way up to that total and
 * appends timecode samples. When the video has ended, the track may be lengthened to cover the
 * longest track, repeating the last timecode. It then ends once, through finishTrack, which calls
 * the completion before the delegate.
 */
#include "conversion/AVCMediaTrackConverter.h"

#include <cmath>

#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "media/time_imaging/time/SMPTETimecode.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/media/timecode_sample.h"

using platform::MediaTime;
using platform::MediaTimeRange;
using platform::MediaTimeSecondsOrZero;

namespace {

// Accepts a zero duration but no negative one. It is applied both when the range is stored and
// before it is used, so a range never set does not lead to an extension.
bool RangeIsValidFinalWrite(const MediaTimeRange& range) {
  return platform::MediaTimeIsValid(range.start) && platform::MediaTimeIsValid(range.duration) &&
         range.duration.epoch == 0 && range.duration.value >= 0;
}

// Frame quanta of a timecode rate code: 30 for 29.97, 24 for 23.976.
uint32_t FrameQuanta(AVMVideoFrameRate code) {
  const AVMFramesPerSeconds fps = AVMFramesPerSecondsMakeWithFrameRate(code);
  // Guards the division; callers take 0 to mean that no frame length can be derived.
  if (fps.nominalSeconds == 0) return 0;
  return static_cast<uint32_t>(std::lround(static_cast<double>(fps.frames) / static_cast<double>(fps.nominalSeconds)));
}

// Pads values below ten, so 7 becomes 07; larger values keep all their digits.
std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::optional<platform::Size> AVCSizeFromValue(const platform::Value* value) {
  if (!value) return std::nullopt;
  auto boxed = value->objectAs<platform::BoxedValue>();
  // The type is checked first because a boxed value can hold other things than a size, such as the
  // times boxed below.
  if (!boxed || boxed->type() != platform::BoxedValue::Type::Size) return std::nullopt;
  return boxed->sizeValue();
}

platform::Value AVCSizeValue(const platform::Size& size) {
  return platform::Value(platform::BoxedValue::valueWithSize(size));
}

// The time is stored as raw bytes under a type string. AVCTimeFromValue accepts exactly this
// string and size, so the two functions must change together.
platform::Value AVCTimeValue(const platform::MediaTime& time) {
  return platform::Value(platform::BoxedValue::valueWithBytes(&time, sizeof time, "{CMTime=qiIq}"));
}

std::optional<platform::MediaTime> AVCTimeFromValue(const platform::Value* value) {
  if (!value) return std::nullopt;
  auto boxed = value->objectAs<platform::BoxedValue>();
  platform::MediaTime time;
  // A value of another type, or one whose bytes can't be copied out at this size, gives nullopt
  // and not a half-filled time.
  if (!boxed || boxed->objCType() != "{CMTime=qiIq}" || !boxed->getValue(&time, sizeof time)) return std::nullopt;
  return time;
}

// Base.

AVCMediaTrackConverter::AVCMediaTrackConverter()
    : serializationQueue_(platform::DispatchQueue::serial("serial queue")) {}

// The base converts nothing: it ends at once with a default error, so a subclass has to override
// it to do any work. The completion runs before the delegate is told, as in finishTrack.
void AVCMediaTrackConverter::convertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion) {
  if (completion) completion(std::make_shared<platform::Error>());
  if (auto delegate = trackDelegate()) delegate->conversionTasksHaveEnded();
}

bool AVCMediaTrackConverter::outputPixelFormatNeedsExplicitResizing(uint32_t pixelFormat) noexcept {
  return pixelFormat == platform::FourCharCode("y416") || pixelFormat == platform::FourCharCode("b64a");
}

std::optional<std::string> AVCMediaTrackConverter::overlayFailure() const {
  const auto options = conversionOptions();
  // Each missing link in the chain of options passes null on, so having no overlay options counts
  // as no failure.
  const auto video = options ? options->videoConversionOptions() : nullptr;
  const auto overlays = video ? video->overlayOptions() : nullptr;
  auto failure = overlays ? overlays->burntInTimecodeFailure() : std::nullopt;
  // The text goes in as an argument, not as the format, so a percent sign in it is printed as it
  // is.
  if (failure) platform::Log("%s", failure->c_str());
  return failure;
}

// Timecode track.

AVCTimecodeMediaTrackConverter::AVCTimecodeMediaTrackConverter() = default;

std::shared_ptr<AVCTimecodeMediaTrackConverter>
AVCTimecodeMediaTrackConverter::trackConverterWithMediaConversionOptions(
    const std::shared_ptr<AVCMediaConversionOptions>& options, const platform::AssetWriterInputRef& videoWriterInput,
    const platform::AssetWriterRef& writer, const std::shared_ptr<AVCMediaConverterDelegate>& delegate) {
  auto videoOptions = options ? options->videoConversionOptions() : nullptr;
  auto overlayOptions = videoOptions ? videoOptions->overlayOptions() : nullptr;
  auto overlay = overlayOptions ? overlayOptions->avTimecodeTrackOverlay() : nullptr;
  // From here on videoOptions can't be null, because the overlay was reached through it; the code
  // below uses it without another check.
  if (!overlay || !writer) return nullptr;
  // No output settings are given, so the samples are written as they are made, without encoding.
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeTimecode, std::nullopt);
  if (!input) return nullptr;
  // A visible timecode track is shown as wide as the desired output and as
  // high as its text.
  if (overlay->visible && videoOptions->desiredWidth != kAVCUnsetConversionValue)
    input->setNaturalSize({static_cast<double>(videoOptions->desiredWidth), static_cast<double>(overlay->textSize)});
  // Ties the timecode track to the video track so that players can find it. This is optional:
  // without a video input, or if the writer input refuses, the track is still written.
  if (videoWriterInput &&
      videoWriterInput->canAddTrackAssociationWithTrackOfInput(input, platform::kAVTrackAssociationTypeTimecode)) {
    videoWriterInput->addTrackAssociationWithTrackOfInput(input, platform::kAVTrackAssociationTypeTimecode);
  }
  if (!writer->canAddInput(input)) return nullptr;
  writer->addInput(input);
  auto converter = std::make_shared<AVCTimecodeMediaTrackConverter>();
  converter->setWriter(writer);
  converter->setAssetWriterInput(input);
  converter->setConversionOptions(options);
  converter->setDelegate(delegate);
  // Keeping the overlay here means later calls use this object even if the conversion options are
  // replaced.
  converter->overlay_ = overlay;
  converter->currentBCDTimecode = overlay->bcdStartTimecode;
  return converter;
}

std::shared_ptr<AVCTimecodeTrackOverlay> AVCTimecodeMediaTrackConverter::timecodeTrackOverlay() const {
  if (overlay_) return overlay_;
  auto options = conversionOptions();
  auto videoOptions = options ? options->videoConversionOptions() : nullptr;
  auto overlayOptions = videoOptions ? videoOptions->overlayOptions() : nullptr;
  return overlayOptions ? overlayOptions->avTimecodeTrackOverlay() : nullptr;
}

void AVCTimecodeMediaTrackConverter::convertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion) {
  if (!overlay_) overlay_ = timecodeTrackOverlay();
  auto input = assetWriterInput();
  if (!overlay_ || !input) {
    if (completion) {
      completion(platform::Error::errorWithDomain(
          kAVCTrackConversionErrorDomain, 0, {{platform::kLocalizedDescriptionKey, "No timecode track to write"}}));
    }
    return;
  }
  // Stored before the request below, since the block may run on its queue at once and finishTrack
  // takes the completion from here.
  completion_ = std::move(completion);
  // A weak reference keeps the block from holding the converter alive; once the converter is gone,
  // the block does nothing. shared_from_this needs a converter owned by a shared_ptr, as the
  // factory makes it.
  std::weak_ptr<AVCTimecodeMediaTrackConverter> weak = shared_from_this();
  input->requestMediaDataWhenReadyOnQueue(serializationQueue(), [weak] {
    if (auto self = weak.lock()) self->timecodeBlock();
  });
}

uint64_t AVCTimecodeMediaTrackConverter::overtimeExtension() const {
  const MediaTime longest = longestNonVideoTrackDuration();
  const double a = MediaTimeSecondsOrZero(longest);
  const double b = MediaTimeSecondsOrZero(videoTrackFinalWriteTime().start);
  const double m = std::max(a, b);
  double t = MediaTimeSecondsOrZero(timecodeFrameDuration);
  // No frame duration is known before the first sample is made, so it is derived from the rate.
  if (t <= 0) {
    const uint32_t quanta = FrameQuanta(overlay_->timecodeFrameRate);
    if (quanta == 0) return 0;
    t = 1.0 / quanta;
  }
  if (!(m > static_cast<double>(actualTCValuesWritten) * t)) return 0;
  const double total = static_cast<double>(totalVideoFrames());
  const double estimate = std::ceil(m / t - total);
  // The estimate can be zero or negative when fewer samples than video frames were written; at
  // least one sample is then added. The two loops that follow correct rounding errors of the
  // division, leaving the smallest count of one or more that reaches m.
  uint64_t k = estimate > 1 ? static_cast<uint64_t>(estimate) : 1;
  while (k > 1 && (total + static_cast<double>(k - 1)) * t >= m) --k;
  while ((total + static_cast<double>(k)) * t < m) ++k;
  return k;
}

// Runs on the serialization queue whenever the input wants data. Its counters are members, so a
// later call goes on where the last one stopped.
void AVCTimecodeMediaTrackConverter::timecodeBlock() {
  if (finished()) return;
  auto input = assetWriterInput();
  // A value of 0 would divide by zero in the remainder below, so it counts as 1.
  const uint64_t step = overlay_->framesPerTimecodeValue == 0 ? 1 : overlay_->framesPerTimecodeValue;
  // Loaded on the first run only; a reload on later runs would restart the timecode in the middle
  // of the track.
  if (!runTimeStartTCSet) {
    currentBCDTimecode = overlay_->bcdStartTimecode;
    runTimeStartTCSet = true;
  }
  while (input->isReadyForMoreMediaData()) {
    if (framesAccountedFor == totalVideoFrames()) {
      // All reported frames are dealt with but more may come. Returning, not waiting, leaves the
      // serial queue free.
      if (!videoTrackConversionFinished()) return;
      // The extension is decided once: deciding again after the overtime
      // samples would add one more sample for ever whenever fewer samples
      // than video frames were written.
      if (!inOvertime && RangeIsValidFinalWrite(videoTrackFinalWriteTime())) totalVideoFrames_ += overtimeExtension();
      // Compared again because the extension may just have raised the total. If it did not, the
      // track is complete.
      if (framesAccountedFor == totalVideoFrames()) {
        finishTrack(nullptr);
        return;
      }
      inOvertime = true;
      continue;
    }
    // With a step of 24, frames 0, 24 and 48 get a sample and those between are only counted. In
    // overtime every added frame gets one.
    if (inOvertime || framesAccountedFor % step == 0) {
      auto sample = copyNextTimecodeSampleBuffer();
      const bool appended = sample && input->appendSampleBuffer(sample);
      if (!appended) platform::Log("Failed to append tc");
      if (auto delegate = trackDelegate()) delegate->frameWasWrittenToTheOutputStream();
      ++framesAccountedFor;
      // The timecode stands still in overtime, where the last written value is repeated.
      if (!inOvertime) {
        currentBCDTimecode =
            AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(1, currentBCDTimecode, overlay_->timecodeFrameRate);
      }
      if (!appended) {
        // The writer's own error says more than the general one, which serves only when the writer
        // has none.
        auto writer = this->writer();
        auto error = writer ? writer->error() : nullptr;
        finishTrack(
            error ? error
                  : platform::Error::errorWithDomain(kAVCTrackConversionErrorDomain, 0,
                                                     {{platform::kLocalizedDescriptionKey, "Failed to append tc"}}));
        return;
      }
    } else {
      ++framesAccountedFor;
    }
  }
  // The writer calls a waiting block once more when it fails or is
  // cancelled: the track then ends with the writer's error.
  auto writer = this->writer();
  if (!writer || writer->status() == platform::AssetWriterStatus::Failed ||
      writer->status() == platform::AssetWriterStatus::Cancelled) {
    auto error = writer ? writer->error() : nullptr;
    finishTrack(error ? error
                      : platform::Error::errorWithDomain(kAVCTrackConversionErrorDomain, 0,
                                                         {{platform::kLocalizedDescriptionKey, "Writer stopped"}}));
  }
}

void AVCTimecodeMediaTrackConverter::finishTrack(const std::shared_ptr<platform::Error>& error) {
  // markFinished returns true if the track had already ended, so the completion and the delegate
  // are called once even if several paths end up here.
  if (markFinished()) return;
  // The writer can't finish its file while an input may still bring data, so the input is closed
  // before anyone is told.
  if (auto input = assetWriterInput()) input->markAsFinished();
  // Moved out before the call, so the member no longer holds what the completion captured and
  // can't be called again.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(error);
  if (auto delegate = trackDelegate()) delegate->conversionTasksHaveEnded();
}

// Makes one sample by turning the packed timecode into text, the text into hours, minutes, seconds
// and frames, and those into a frame number. At 24 frames without drop frame, 01:00:00:00 becomes
// 3600 * 24 = 86400. It returns nullptr on failure, and the count of samples and the last written
// timecode change only once a sample exists.
platform::SampleBufferRef AVCTimecodeMediaTrackConverter::copyNextTimecodeSampleBuffer() {
  if (framesAccountedFor >= totalVideoFrames()) return nullptr;
  if (!overlay_) overlay_ = timecodeTrackOverlay();
  if (!overlay_) return nullptr;
  // In overtime the last written value is used, so the picture's final timecode stays on while
  // longer tracks play out.
  const AVMBCDTimecode source = inOvertime ? lastWrittenBCDTimecode : currentBCDTimecode;
  const std::string text = AVMTimeCode::textualTimecodeFromBCDTimecode(source, overlay_->videoFrameRate, true);
  bool dropFrame = false;
  const platform::SMPTETime smpte = AVMTimeCode::smpteTimecodeStructureFromTextualTimecode(text, &dropFrame);
  const uint32_t quanta = FrameQuanta(overlay_->timecodeFrameRate);
  const uint32_t flags = dropFrame ? uint32_t{platform::kTimeCodeFlag_DropFrame} : 0u;
  const auto frameNumber = static_cast<int32_t>(frameNumberForTimecodeUsingFrameQuanta(smpte, quanta, flags));
  // Set once, by the first sample; later samples and overtimeExtension use the same duration.
  if (!platform::MediaTimeIsValid(timecodeFrameDuration) && quanta > 0) {
    timecodeFrameDuration = platform::MediaTimeMake(1, static_cast<int32_t>(quanta));
  }
  auto description = platform::TimeCodeFormatDescriptionCreate(platform::kTimeCodeFormatType_TimeCode32,
                                                               timecodeFrameDuration, quanta, flags);
  if (!description) {
    platform::Log("Could not create format description");
    return nullptr;
  }
  platform::SampleTimingInfo timing;
  timing.duration = timecodeFrameDuration;
  // The time is the number of samples written so far over the frame quanta: the first sample is at
  // 0, the second at 1/24 of a second for 24 quanta.
  timing.presentationTimeStamp =
      platform::MediaTimeMake(static_cast<int64_t>(actualTCValuesWritten), static_cast<int32_t>(quanta));
  // An invalid decode time is the usual way to say that samples are decoded in the order they are
  // shown.
  timing.decodeTimeStamp = platform::kMediaTimeInvalid;
  auto timecodeSample =
      platform::TimeCodeSampleBufferCreate(description, platform::TimeCodeBigEndianBytes(frameNumber), timing);
  auto sample = timecodeSample ? platform::SampleBuffer::createWithTimeCodeSample(*timecodeSample) : nullptr;
  if (!sample) {
    platform::Log("Could not create block buffer");
    return nullptr;
  }
  ++actualTCValuesWritten;
  lastWrittenBCDTimecode = source;
  // The texts are appended on the serialization queue but may be read from another thread.
  std::lock_guard lock(textMutex_);
  outputTimecodeDescriptionForSampleBuffer(sample, texts_);
  return sample;
}

// Reads the timecode back from the finished sample, so the recorded text shows what its bytes say
// and not what was intended. A sample without a timecode description adds nothing.
void AVCTimecodeMediaTrackConverter::outputTimecodeDescriptionForSampleBuffer(const platform::SampleBufferRef& sample,
                                                                              std::vector<std::string>& array) {
  if (!sample || !sample->formatDescription()) return;
  const auto& timecodeDescription = sample->formatDescription()->timeCodeDescription();
  if (!timecodeDescription) return;
  const platform::Data& data = sample->dataBuffer();
  int64_t frameNumber = 0;
  // The size is checked along with the type before any byte is read; data that is too short is
  // logged and adds no text.
  if (timecodeDescription->mediaSubType == platform::kTimeCodeFormatType_TimeCode64 && data.size() >= 8) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<uint8_t>(data[i]);
    frameNumber = static_cast<int64_t>(bits);
  } else if (timecodeDescription->mediaSubType == platform::kTimeCodeFormatType_TimeCode32 && data.size() >= 4) {
    uint32_t bits = 0;
    // The first byte is the highest one: 00 01 51 80 gives 86400, which is 01:00:00:00 at 24
    // frames.
    for (size_t i = 0; i < 4; ++i) bits = (bits << 8) | static_cast<uint8_t>(data[i]);
    frameNumber = static_cast<int32_t>(bits);
  } else {
    platform::Log("Could not get data from block buffer");
    return;
  }
  const platform::SMPTETime time = timecodeForFrameNumberUsingFrameQuanta(
      frameNumber, static_cast<int16_t>(timecodeDescription->frameQuanta), timecodeDescription->timeCodeFlags);
  // A semicolon before the frames is the customary mark of drop-frame timecode.
  const char* separator = (timecodeDescription->timeCodeFlags & platform::kTimeCodeFlag_DropFrame) ? ";" : ":";
  array.push_back(TwoDigits(time.hours) + ":" + TwoDigits(time.minutes) + ":" + TwoDigits(time.seconds) + separator +
                  TwoDigits(time.frames));
}

// Raises the total that timecodeBlock works towards, so the timecode can't run ahead of the video.
void AVCTimecodeMediaTrackConverter::frameWasWrittenToTheOutputStream() { ++totalVideoFrames_; }

void AVCTimecodeMediaTrackConverter::conversionTasksHaveEnded() {
  // The invalid range leaves the stored final write time as it was. If none was ever stored, the
  // track ends without an extension.
  conversionTasksHaveEndedWithFinalWriteTimeRange(platform::kMediaTimeRangeInvalid);
}

void AVCTimecodeMediaTrackConverter::conversionTasksHaveEndedWithFinalWriteTimeRange(const MediaTimeRange& range) {
  // The range must be stored before the flag is raised: timecodeBlock reads it as soon as it sees
  // the flag and could otherwise finish without the extension.
  if (RangeIsValidFinalWrite(range)) finalWriteTime_.set(range);
  videoFinished_.store(true);
}

// Returns a copy made under the lock, so the caller can go through it while more samples are being
// written.
std::vector<std::string> AVCTimecodeMediaTrackConverter::textualRepsOfAppendedSampleBuffers() const {
  std::lock_guard lock(textMutex_);
  return texts_;
}
