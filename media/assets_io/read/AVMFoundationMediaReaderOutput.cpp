/*
 * Hands out the decoded samples of one platform track output as media buffers, one per pull, until
 * the track or the range of interest ends. nextMediaBuffer drives a pull: it starts the parent
 * reader, checks its status, takes a buffer from nextSourceBuffer and sends it through a
 * transformer if one was set up. The track output and the parent must be set first, otherwise a
 * pull yields nullptr. Fields behind fieldsMutex_ are locked one access at a time, so pulls on one
 * output are expected not to overlap. The last part is separate from these objects and supplies
 * the platform layer with a pixel format conversion function.
 */
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"

#include <map>
#include <mutex>
#include <utility>

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/foundation/log.h"
#include "platform/media/asset_reader.h"

// Start and duration may use different timescales, so each is divided by its own: 600/600 plus
// 90/30 gives 1 + 3 = 4.0 seconds. On false, endSeconds is left untouched.
bool AVMRangeOfInterestEnd(const platform::MediaTimeRange& range, double* endSeconds) {
  // The timescales are divisors below, so zero or negative ones are refused along with invalid
  // ranges.
  if (!platform::MediaTimeRangeIsValid(range) || range.start.timescale <= 0 || range.duration.timescale <= 0) {
    return false;
  }
  *endSeconds = static_cast<double>(range.start.value) / range.start.timescale +
                static_cast<double>(range.duration.value) / range.duration.timescale;
  return true;
}

namespace {

// Compares the start of the sample with the end of the range, so a sample that begins inside and
// runs over the end is delivered whole. With an end of 4.0, a sample at 120/30 passes and one at
// 121/30 (about 4.03) ends the reading.
bool PastEnd(const platform::SampleBufferRef& sample, bool hasEnd, double endSeconds) {
  if (!hasEnd) return false;
  const platform::MediaTime pts = sample->presentationTimeStamp();
  // A sample without a usable time counts as inside the range; it cannot end the reading, and the
  // division below never sees a zero timescale.
  if (!platform::MediaTimeIsNumeric(pts) || pts.timescale <= 0) return false;
  // A sample exactly at the end is still delivered.
  return static_cast<double>(pts.value) / pts.timescale > endSeconds;
}

}  // namespace

// With a frame-rate converter a frame is dropped, delivered once, or delivered and cached for
// repeats; without one, each call yields the next sample. nextMediaBuffer takes any nullptr from
// here as the end of reading.
std::shared_ptr<AVMFoundationMediaBuffer> AVMFoundationMediaReaderOutput::nextSourceBuffer(
    const platform::AssetReaderRef&, bool hasEnd, double endSeconds) {
  const auto trackOutput = avReaderOutput();
  if (!trackOutput) return nullptr;
  const auto converter = frameRateConverter();
  if (converter) {
    // Repeats of the cached frame come first, whatever the end of the range.
    if (const auto cached = cachedPixelBuffer(); cached && remainingUsesOfCachedBuffer() > 0) {
      // Repeats are made with invalid timing, so they do not claim the presentation time of the
      // frame they repeat.
      auto repeat = AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(
          cached, platform::kSampleTimingInfoInvalid, nullptr);
      if (repeat) {
        const uint64_t left = remainingUsesOfCachedBuffer() - 1;
        setRemainingUsesOfCachedBuffer(left);
        // The last repeat releases the picture; the next call then reads a new sample.
        if (left == 0) {
          setCachedSampleBuffer(nullptr);
          setCachedPixelBuffer(nullptr);
        }
      } else {
        setCachedSampleBuffer(nullptr);
        setCachedPixelBuffer(nullptr);
        setRemainingUsesOfCachedBuffer(0);
      }
      return repeat;
    }
    // Runs until a frame is kept or the samples end. The end is tested before the converter is
    // asked, so a sample past the range does not count as a newly read frame.
    for (;;) {
      platform::SampleBufferRef sample = trackOutput->copyNextSampleBuffer();
      if (!sample || PastEnd(sample, hasEnd, endSeconds)) return nullptr;
      const int64_t usage = converter->usageRateForNewlyReadFrame();
      if (usage <= 0) continue;  // dropped: released here
      auto buffer = AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true);
      // A usage of 3 means three deliveries: this one now, and two more from the cache, hence the
      // count of usage - 1. If the picture cannot be copied, nothing is cached and the frame goes
      // out once.
      if (usage >= 2 && sample->imageBuffer()) {
        platform::PixelBufferRef copy;
        if (AVMImage::copyContentsOfPixelBuffer(sample->imageBuffer(), &copy) && copy) {
          setCachedPixelBuffer(copy);
          setRemainingUsesOfCachedBuffer(static_cast<uint64_t>(usage - 1));
        }
      }
      return buffer;
    }
  }

  platform::SampleBufferRef sample = trackOutput->copyNextSampleBuffer();
  if (!sample || PastEnd(sample, hasEnd, endSeconds)) return nullptr;
  auto buffer = AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true);
  // Durations are filled in only on this path; frames paced by a converter are returned as they
  // were wrapped.
  fillMissingDuration(*buffer);
  return buffer;
}

// The first positive distance found is kept and reused for later buffers, even if the spacing
// changes. With times 0/30, 1/30 and 2/30, the first buffer stays without a duration, the second
// sets 1/30, and the third reuses it.
void AVMFoundationMediaReaderOutput::fillMissingDuration(AVMMediaBuffer& buffer) {
  // Missing durations are the distance between successive presentation
  // times, which also holds for streams that start at a timecode-based time.
  const platform::MediaTime pts = buffer.pts();
  {
    std::lock_guard lock(fieldsMutex_);
    // Requiring a later time than the previous one keeps repeated or backward times from giving a
    // zero or negative duration.
    if (!platform::MediaTimeIsNumeric(cachedFrameDuration_) &&
        platform::MediaTimeIsNumeric(previousPresentationTime_) && platform::MediaTimeIsNumeric(pts) &&
        platform::MediaTimeCompare(pts, previousPresentationTime_) > 0) {
      cachedFrameDuration_ = platform::MediaTimeSubtract(pts, previousPresentationTime_);
    }
    if (platform::MediaTimeIsNumeric(pts)) previousPresentationTime_ = pts;
  }
  // Stays outside the locked block because cachedFrameDuration() takes the same mutex, which is
  // not recursive; calling it inside would deadlock.
  if (!platform::MediaTimeIsNumeric(buffer.duration())) buffer.setDuration(cachedFrameDuration());
}

void AVMFoundationMediaReaderOutput::configureTransformerOnce(const std::shared_ptr<AVMMediaBuffer>& firstBuffer,
                                                              const platform::PixelBufferRef& pixelBuffer,
                                                              bool askDelegate) {
  // The single run is spent even when it leaves early. A first buffer without a picture therefore
  // settles that no transformer is made here, and later changes of size or format are not looked
  // at again.
  transformationConfigurationToken.run([&] {
    if (mediaType() != platform::kAVMediaTypeVideo || !pixelBuffer) return;
    // The input essence is built from the picture actually decoded, not from what the track
    // declares.
    auto input = AVMFoundationVideoMediaEssence::mediaEssence();
    input->setPixelFormat(pixelBuffer->pixelFormatType());
    input->setDimensions(
        platform::Size{static_cast<double>(pixelBuffer->width()), static_cast<double>(pixelBuffer->height())});
    const platform::Dictionary currentOptions = options();
    const auto output = currentOptions.objectForKeyAs<AVMMediaEssence>(kAVMOutputEssenceKey);
    // Without a requested output essence, or when the two essences need no conversion, buffers go
    // out as decoded.
    if (!output || !AVMMediaTransformer::transformationNeededWhenGoingFromEssence(input, output)) return;
    std::shared_ptr<AVMMediaTransformer> made;
    if (askDelegate) {
      if (const auto supplier = delegate())
        made = supplier->mediaTransformerForInputEssence(input, output, currentOptions);
    }
    // Covers both a caller that does not want the delegate asked and a delegate that supplied
    // nothing.
    if (!made) {
      made = AVMFoundationVideoMediaFrameTransformer::videoTransformerWithInputEssence(input, output, firstBuffer,
                                                                                       currentOptions);
    }
    setTransformer(made);
    platform::Log("transformation needed");
  });
}

std::shared_ptr<AVMMediaBuffer> AVMFoundationMediaReaderOutput::nextMediaBuffer() {
  const auto parent = std::dynamic_pointer_cast<AVMFoundationMediaURLReader>(parentReader());
  if (!parent) return nullptr;
  // Called on each pull; the parent starts its platform reader once and afterwards only reports
  // the stored result.
  const bool started = parent->beginReading();
  double endSeconds = 0;
  const bool hasEnd = AVMRangeOfInterestEnd(parent->mediaRangeOfInterest(), &endSeconds);
  const auto platformReader = parent->avReader();
  // A completed reader may still leave repeats of the last frame to hand out.
  const bool completed =
      platformReader && started && platformReader->status() == platform::AssetReaderStatus::Completed;
  // A completed reader that never started properly counts as failed. The exchange lets only the
  // call that ends the reading set the error, and without a platform reader the output ends with
  // no error.
  if (!platformReader || (platformReader->status() != platform::AssetReaderStatus::Reading && !completed)) {
    // A consumer polling isFinished must stop; one that did not get the whole
    // source must be able to tell.
    if (!readingHasEnded.exchange(true) && platformReader &&
        (platformReader->status() != platform::AssetReaderStatus::Completed || !started)) {
      setReadingError(platformReader->status() == platform::AssetReaderStatus::Cancelled ? "Media reading was cancelled"
                                                                                         : "Media reading failed");
    }
    return nullptr;
  }
  // Reaching the end of the range leaves the platform reader in its reading state, so this flag is
  // what stops further pulls.
  if (readingHasEnded) return nullptr;

  auto buffer = nextSourceBuffer(platformReader, hasEnd, endSeconds);
  if (!buffer) {
    readingHasEnded = true;
    // The status is read again because a failure during the pull also shows up as a missing
    // sample; only the status tells it from a normal end.
    const auto status = platformReader->status();
    if (status == platform::AssetReaderStatus::Failed || status == platform::AssetReaderStatus::Cancelled) {
      setReadingError(status == platform::AssetReaderStatus::Failed ? "Media reading failed"
                                                                    : "Media reading was cancelled");
    }
    return nullptr;
  }
  const auto sample = buffer->sampleBuffer();
  // A buffer without a sample buffer skips the set-up and the transformation.
  if (!sample) return buffer;
  configureTransformerOnce(buffer, sample->imageBuffer(), false);
  // Fetched after the set-up, so the first buffer is transformed too.
  if (const auto converter = transformer()) return converter->transformedBuffer(buffer);
  return buffer;
}

// Returns a copy of the reference made under the lock, so a caller can go on using it while
// another thread sets a new one.
platform::AssetReaderTrackOutputRef AVMFoundationMediaReaderOutput::avReaderOutput() const {
  std::lock_guard lock(fieldsMutex_);
  return avReaderOutput_;
}

void AVMFoundationMediaReaderOutput::setAvReaderOutput(const platform::AssetReaderTrackOutputRef& output) {
  std::lock_guard lock(fieldsMutex_);
  avReaderOutput_ = output;
}

std::shared_ptr<AVMMediaReader> AVMFoundationMediaReaderOutput::parentReader() const {
  std::lock_guard lock(fieldsMutex_);
  // The weak pointer does not keep the reader alive. The result is nullptr before the output is
  // added to a reader and after that reader is gone.
  return parentReader_.lock();
}

void AVMFoundationMediaReaderOutput::setParentReader(const std::shared_ptr<AVMMediaReader>& reader) {
  std::lock_guard lock(fieldsMutex_);
  parentReader_ = reader;
}

std::shared_ptr<AVMMediaTransformer> AVMFoundationMediaReaderOutput::transformer() const {
  std::lock_guard lock(fieldsMutex_);
  return transformer_;
}

void AVMFoundationMediaReaderOutput::setTransformer(const std::shared_ptr<AVMMediaTransformer>& transformer) {
  std::lock_guard lock(fieldsMutex_);
  transformer_ = transformer;
}

platform::SampleBufferRef AVMFoundationMediaReaderOutput::cachedSampleBuffer() const {
  std::lock_guard lock(fieldsMutex_);
  return cachedSampleBuffer_;
}

void AVMFoundationMediaReaderOutput::setCachedSampleBuffer(const platform::SampleBufferRef& buffer) {
  std::lock_guard lock(fieldsMutex_);
  cachedSampleBuffer_ = buffer;
}

platform::PixelBufferRef AVMFoundationMediaReaderOutput::cachedPixelBuffer() const {
  std::lock_guard lock(fieldsMutex_);
  return cachedPixelBuffer_;
}

void AVMFoundationMediaReaderOutput::setCachedPixelBuffer(const platform::PixelBufferRef& buffer) {
  std::lock_guard lock(fieldsMutex_);
  cachedPixelBuffer_ = buffer;
}

platform::MediaTime AVMFoundationMediaReaderOutput::cachedFrameDuration() const {
  std::lock_guard lock(fieldsMutex_);
  return cachedFrameDuration_;
}

// A numeric duration set here takes the place of measuring in fillMissingDuration; an invalid one
// lets it measure again.
void AVMFoundationMediaReaderOutput::setCachedFrameDuration(const platform::MediaTime& duration) {
  std::lock_guard lock(fieldsMutex_);
  cachedFrameDuration_ = duration;
}

// Decoded pictures that the platform reader must deliver in another pixel
// format go through the system's own pixel converter wherever it has a
// function for the pair; the platform layer falls back to libswscale for the
// rest. Linking the platform reader output brings the registration along.
namespace {

// One converter per pair of formats, made on first use; nil entries remember
// the pairs without a function.
std::shared_ptr<AVMPixelConverter> ConverterForPair(uint32_t sourceFormatType, uint32_t destinationFormatType) {
  static std::mutex mutex;
  static std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<AVMPixelConverter>> converters;
  // Held while a converter is made as well, so two threads asking for the same pair cannot build
  // it twice.
  std::lock_guard lock(mutex);
  const auto key = std::make_pair(sourceFormatType, destinationFormatType);
  // The key is ordered, so the two directions between a pair of formats are separate entries. The
  // value found may be nullptr.
  if (auto found = converters.find(key); found != converters.end()) return found->second;
  const AVMPixelFormat input = AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(sourceFormatType);
  const AVMPixelFormat output = AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(destinationFormatType);
  std::shared_ptr<AVMPixelConverter> converter;
  // A code that maps to 0 has no usable format here, and the pair is stored as having no
  // converter.
  if (input != 0 && output != 0) {
    converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(input, output, false);
    // A converter object without a conversion method could not do the work, so it is treated like
    // a missing one.
    if (converter && converter->conversionMethod() == nullptr) converter = nullptr;
  }
  converters.emplace(key, converter);
  return converter;
}

// nullptr stands for a missing source, a pair without a converter and a failed conversion alike;
// the caller cannot tell them apart.
platform::PixelBufferRef ConvertDecodedPicture(const platform::PixelBufferRef& source, uint32_t destinationFormat) {
  if (!source) return nullptr;
  auto converter = ConverterForPair(source->pixelFormatType(), destinationFormat);
  if (!converter) return nullptr;
  platform::PixelBufferRef destination;
  if (!converter->convertDataHeldInPixelBufferRef(source, &destination)) return nullptr;
  return destination;
}

// Registered at start-up as well, for platform readers made without the URL
// reader; the platform keeps the function in a static made on first use, so
// the order in which files are initialised does not matter.
const bool kPictureConversionRegistered = (AVMRegisterPictureConversion(), true);

}  // namespace

// Each call sets the same function, so calling it again for another file changes nothing.
void AVMRegisterPictureConversion() { platform::SetPixelBufferConversionFunction(ConvertDecodedPicture); }
