#include "media/assets_io/read/AVMFoundationVideoFrameMediaReaderOutput.h"

#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/file_checks.h"

namespace {

std::shared_ptr<AVMFrameVolume> VolumeOf(const std::shared_ptr<AVMMediaReader>& reader) {
  const auto sequence = std::dynamic_pointer_cast<AVMFrameSequenceMediaURLReader>(reader);
  return sequence ? sequence->frameVolume() : nullptr;
}

std::optional<platform::Data> ReadWholeFile(const std::string& path) {
  // A pipe or a device in a frame's place would keep the reader waiting:
  // the file is opened without waiting and checked as opened.
  return platform::ReadRegularFile(path);
}

// The index of the frame slot that starts at `time`, in real seconds: the
// same seconds the frames are stamped with, so that 29.97 fps ranges select
// the frames that are shown at those times.
uint64_t FrameIndexAtTime(const platform::MediaTime& time, const AVMFramesPerSeconds& fps) {
  const auto timescale = static_cast<int32_t>(fps.frames);
  if (timescale <= 0 || fps.nominalSeconds == 0) return 0;
  const platform::MediaTime scaled =
      platform::MediaTimeConvertScale(time, timescale, platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
  if (!platform::MediaTimeIsNumeric(scaled) || scaled.value <= 0) return 0;
  return static_cast<uint64_t>(scaled.value) / fps.nominalSeconds;
}

}  // namespace

void AVMFoundationVideoFrameMediaReaderOutput::applyRangeOfInterest() {
  readerOffsetToken.run([&] {
    const auto parent = parentReader();
    const auto volume = VolumeOf(parent);
    if (!parent || !volume) return;
    const platform::MediaTimeRange range = parent->mediaRangeOfInterest();
    if (platform::MediaTimeRangeIsValid(range)) {
      const AVMFramesPerSeconds fps = AVMFrameRate::fpsForVideoFrameRate(volume->presentationFrameRate());
      setNextIndexToDecode(static_cast<int64_t>(FrameIndexAtTime(range.start, fps)));
      setLastIndexToDecode(FrameIndexAtTime(platform::MediaTimeAdd(range.start, range.duration), fps));
    }
    const uint64_t count = volume->frameCount();
    if (count > 0 && lastIndexToDecode() >= count) setLastIndexToDecode(count - 1);
  });
}

platform::SampleTimingInfo AVMFoundationVideoFrameMediaReaderOutput::takeNextTimeSlot() {
  const auto volume = VolumeOf(parentReader());
  const AVMFramesPerSeconds fps = AVMFrameRate::fpsForVideoFrameRate(volume ? volume->presentationFrameRate() : 0);
  const auto timescale = static_cast<int32_t>(fps.frames);
  const int64_t slot = framesReturned_++;
  platform::SampleTimingInfo timing = platform::kSampleTimingInfoInvalid;
  timing.presentationTimeStamp = platform::MediaTimeMake(static_cast<int64_t>(fps.nominalSeconds) * slot, timescale);
  timing.duration = platform::MediaTimeMake(static_cast<int64_t>(fps.nominalSeconds), timescale);
  return timing;
}

std::shared_ptr<AVMMediaBuffer> AVMFoundationVideoFrameMediaReaderOutput::nextMediaBuffer() {
  applyRangeOfInterest();
  const auto volume = VolumeOf(parentReader());
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  const auto count = static_cast<int64_t>(frames.size());
  // A pending repeat of the last file is still delivered.
  const bool repeatPending = frameRateConverter() && cachedPixelBuffer() && remainingUsesOfCachedBuffer() > 0;
  if (nextIndexToDecode() >= count && !repeatPending) {
    readingHasEnded = true;
    return nullptr;
  }

  if (const auto converter = frameRateConverter()) {
    if (const auto cached = cachedPixelBuffer(); cached && remainingUsesOfCachedBuffer() > 0) {
      auto repeat =
          AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(cached, platform::kSampleTimingInfoInvalid);
      if (repeat) {
        // Stamped as the next slot; the cached picture is already transformed.
        const platform::SampleTimingInfo timing = takeNextTimeSlot();
        repeat->setPts(timing.presentationTimeStamp);
        repeat->setDuration(timing.duration);
        if (const auto sample = repeat->sampleBuffer()) {
          if (auto stamped = sample->createCopyWithNewTiming({timing})) repeat->setSampleBuffer(stamped);
        }
        const uint64_t left = remainingUsesOfCachedBuffer() - 1;
        setRemainingUsesOfCachedBuffer(left);
        if (left == 0) setCachedPixelBuffer(nullptr);
        return repeat;
      }
      setCachedPixelBuffer(nullptr);
      setRemainingUsesOfCachedBuffer(0);
    }
    if (nextIndexToDecode() >= count) {
      readingHasEnded = true;
      return nullptr;
    }
    // Skips dropped files; a converter that drops everything ends the files.
    int64_t usage = converter->usageRateForNewlyReadFrame();
    while (usage <= 0 && nextIndexToDecode() < count) {
      nextIndexToDecode_++;
      if (nextIndexToDecode() < count) usage = converter->usageRateForNewlyReadFrame();
    }
    if (usage >= 2) setRemainingUsesOfCachedBuffer(static_cast<uint64_t>(usage - 1));
  }

  std::shared_ptr<AVMFoundationMediaBuffer> buffer;
  const int64_t index = nextIndexToDecode();
  if (index < count && static_cast<uint64_t>(index) <= lastIndexToDecode()) {
    const platform::URL& file = frames[static_cast<size_t>(index)];
    std::shared_ptr<AVMImage> image;
    if (const auto bytes = ReadWholeFile(file.path())) image = AVMImage::imageFromData(*bytes);
    platform::PixelBufferRef copy;
    if (image && image->pixelBuffer() && AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), &copy) && copy) {
      const platform::SampleTimingInfo timing = takeNextTimeSlot();
      if (auto sample = AVMMediaFormat::sampleBufferFromPixelBuffer(copy, timing)) {
        buffer = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(copy, sample);
      }
    } else {
      setReadingError("Frame file could not be decoded: " + file.lastPathComponent());
    }
    nextIndexToDecode_++;
  }
  if (!buffer) {
    setRemainingUsesOfCachedBuffer(0);
    readingHasEnded = true;
    return nullptr;
  }

  const auto sample = buffer->sampleBuffer();
  configureTransformerOnce(buffer, sample ? sample->imageBuffer() : nullptr, true);
  std::shared_ptr<AVMMediaBuffer> result = buffer;
  if (const auto transformer = this->transformer()) {
    if (auto* video = dynamic_cast<AVMVideoTransformationProtocol*>(transformer.get())) {
      result = video->transformedMediaBufferFromSourceBuffer(buffer);
    } else {
      result = transformer->transformedBuffer(buffer);
    }
    if (!result) {
      setRemainingUsesOfCachedBuffer(0);
      setReadingError("Frame could not be transformed");
      readingHasEnded = true;
      return nullptr;
    }
  }
  // A frame to be supplied again is kept as delivered.
  if (remainingUsesOfCachedBuffer() > 0) {
    const auto delivered = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(result);
    const auto deliveredSample = delivered ? delivered->sampleBuffer() : nullptr;
    platform::PixelBufferRef keep;
    if (deliveredSample && deliveredSample->imageBuffer() &&
        AVMImage::copyContentsOfPixelBuffer(deliveredSample->imageBuffer(), &keep) && keep) {
      setCachedPixelBuffer(keep);
    } else {
      setRemainingUsesOfCachedBuffer(0);
    }
  }
  return result;
}
