/*
 * Delivers a frame-counted clip one buffer per pull. The first pull turns the reader's time range
 * into a start and an end index. Each pull then either hands out a copy of the cached last frame
 * or passes over dropped frames, decodes the next one, converts, times and wraps it, and caches a
 * copy when it is to repeat. The next index, the slot counter and the cached buffer with its
 * remaining uses carry the state between pulls, so the order in which they change decides both the
 * frames and their times.
 */
#include "media/assets_io/read/AVMFrameVolumeMediaReaderOutput.h"

#include <algorithm>

#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"

namespace {

// The picture a buffer carries; nullptr when it carries none.
platform::PixelBufferRef PictureOf(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  // A null buffer or one of another class casts to nullptr, which the following steps pass on
  // instead of dereferencing.
  const auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  const auto sample = foundation ? foundation->sampleBuffer() : nullptr;
  return sample ? sample->imageBuffer() : nullptr;
}

}  // namespace

std::shared_ptr<AVMPixelConverter> AVMFrameVolumePixelConverterToOutputEssence(const AVMVideoMediaEssence& input,
                                                                               const platform::Dictionary* options) {
  // A non-null outputVideo implies that options is set, so the later read of the GPU flag needs no
  // check of its own.
  const auto output = options ? options->objectForKeyAs<AVMMediaEssence>(kAVMOutputEssenceKey) : nullptr;
  const auto* outputVideo = dynamic_cast<const AVMVideoMediaEssence*>(output.get());
  if (!outputVideo) return nullptr;
  const bool gpu = options->boolForKey(kAVMUseGPUAccelerationKey, false);
  return AVMPixelConverter::pixelConverterWithInputPixelFormat(
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(uint32_t(uint64_t(input.pixelFormat()))),
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(uint32_t(uint64_t(outputVideo->pixelFormat()))), gpu);
}

void AVMFrameVolumeMediaReaderOutput::applyRangeOfInterest(uint64_t count) {
  // Runs on the first pull only; a range set on the reader after that no longer moves the indices.
  readerOffsetToken.run([&] {
    const auto parent = parentReader();
    const platform::MediaTimeRange range = parent ? parent->mediaRangeOfInterest() : platform::kMediaTimeRangeInvalid;
    const AVMFramesPerSeconds fps = frameRate();
    // A range needs the rate to become frame indices; without a rate, and
    // for a range without an end, every frame is read.
    if (platform::MediaTimeRangeIsValid(range) && !platform::MediaTimeRangeIsIndefinite(range) && fps.frames &&
        fps.realSeconds && fps.nominalSeconds) {
      // At 25 fps a range starting at 0.4 s and lasting 0.4 s gives 10 and 20. When this is
      // skipped the defaults stay: start at 0, with a huge end that is limited below.
      nextIndexToDecode_ = frameIndexAtTime(range.start, fps);
      lastIndexToDecode_ = frameIndexAtTime(platform::MediaTimeAdd(range.start, range.duration), fps);
    }
    if (reading_.readsTheEndFrame) {
      // Here the last index is itself read, so it may be at most count - 1; the test for zero
      // keeps that subtraction from wrapping.
      if (count > 0 && lastIndexToDecode_ >= count) lastIndexToDecode_ = count - 1;
    } else if (lastIndexToDecode_ > count) {
      lastIndexToDecode_ = count;
    }
  });
}

uint64_t AVMFrameVolumeMediaReaderOutput::endIndex(uint64_t count) const {
  const uint64_t last = lastIndexToDecode_;
  // With last at 20 this gives 21 when the end frame is read and 20 otherwise. The test against
  // UINT64_MAX stops the addition from wrapping to 0.
  const uint64_t end = reading_.readsTheEndFrame && last < UINT64_MAX ? last + 1 : last;
  return std::min(end, count);
}

// Each call uses up a slot when buffers are counted, so call it once per buffer. At 25000 frames
// per 1000 nominal units, slot 10 becomes 10000/25000, or 0.4 s.
platform::SampleTimingInfo AVMFrameVolumeMediaReaderOutput::takeNextTiming() {
  const AVMFramesPerSeconds fps = frameRate();
  // The timescale is a signed 32-bit value; the cap keeps a larger rate from turning negative.
  const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
  const auto slot = int64_t(reading_.stampsTheFrameIndex ? nextIndexToDecode_.load() : framesReturned_++);
  platform::SampleTimingInfo timing = platform::kSampleTimingInfoInvalid;
  timing.presentationTimeStamp = platform::MediaTimeMake(int64_t(fps.nominalSeconds) * slot, timescale);
  timing.duration = platform::MediaTimeMake(int64_t(fps.nominalSeconds), timescale);
  return timing;
}

std::shared_ptr<AVMMediaBuffer> AVMFrameVolumeMediaReaderOutput::endReading() {
  readingHasEnded = true;
  return nullptr;
}

std::shared_ptr<AVMMediaBuffer> AVMFrameVolumeMediaReaderOutput::nextMediaBuffer() {
  const uint64_t count = frameCount();
  applyRangeOfInterest(count);
  const uint64_t end = endIndex(count);

  // How often the frame is to go out: 0 or less drops it, 1 shows it once, and n leaves n - 1
  // repeats.
  int64_t usage = 1;
  if (const auto converter = frameRateConverter()) {
    // Repeats of the frame read last go out first, also when that frame was
    // the last one: the reading ends after its final repeat.
    if (const auto cached = cachedPixelBuffer(); cached && remainingUsesOfCachedBuffer() > 0) {
      if (auto repeat = AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(cached, takeNextTiming())) {
        const uint64_t left = remainingUsesOfCachedBuffer() - 1;
        setRemainingUsesOfCachedBuffer(left);
        if (left == 0) setCachedPixelBuffer(nullptr);
        return repeat;
      }
      // No copy: the next frame is read once.
      setCachedPixelBuffer(nullptr);
      setRemainingUsesOfCachedBuffer(0);
    } else {
      // Dropped frames are passed over undecoded. The skipping stops at the
      // end, so a converter that drops everything ends the reading.
      usage = converter->usageRateForNewlyReadFrame();
      while (usage <= 0 && nextIndexToDecode_ < end) {
        ++nextIndexToDecode_;
        usage = converter->usageRateForNewlyReadFrame();
      }
    }
  }
  // Kept in a local because the member moves on before the last error message, which must still
  // name this frame.
  const uint64_t index = nextIndexToDecode_;
  // Reached when the frames are used up or the converter dropped all that were left; neither sets
  // an error.
  if (usage <= 0 || index >= end) return endReading();

  Picture picture = pictureAtIndex(index);
  // This exit comes before any timing is taken, so a frame that cannot be read uses no slot: if
  // frame 2 fails and is passed over, frame 3 gets counted slot 2.
  if (!picture.pixels) {
    setReadingError(picture.failure.empty() ? "Frame " + std::to_string(index) + " could not be read"
                                            : picture.failure);
    if (reading_.passesOverAFrameThatFails) ++nextIndexToDecode_;
    return endReading();
  }
  if (const auto converter = pixelConverter()) {
    platform::PixelBufferRef converted;
    // The decoded picture is replaced only when the conversion succeeds and yields a buffer;
    // otherwise it goes on as it was.
    if (converter->convertDataHeldInPixelBufferRef(picture.pixels, &converted) && converted) picture.pixels = converted;
  }
  std::shared_ptr<AVMFoundationMediaBuffer> buffer;
  if (auto sample = AVMMediaFormat::sampleBufferFromPixelBuffer(picture.pixels, takeNextTiming()))
    buffer = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(picture.pixels, sample);
  // Must follow takeNextTiming(), which may stamp this index. It precedes the checks below, so a
  // frame that cannot be wrapped or delivered is not tried again.
  ++nextIndexToDecode_;
  if (!buffer) {
    setReadingError("Frame " + std::to_string(index) + " could not be wrapped in a sample buffer");
    return endReading();
  }
  const auto delivered = deliveredBuffer(buffer);
  if (!delivered) return endReading();
  // A frame to be handed out again is kept as it went out.
  if (usage > 1) {
    platform::PixelBufferRef keep;
    if (AVMImage::copyContentsOfPixelBuffer(PictureOf(delivered), &keep) && keep) {
      setCachedPixelBuffer(keep);
      setRemainingUsesOfCachedBuffer(uint64_t(usage - 1));
    }
  }
  return delivered;
}
