#include "camera_raw/cinemadng/ADBMediaURLReader.h"

#include <algorithm>

#include "camera_raw/cinemadng/ADBMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"

namespace {

std::shared_ptr<AVMMediaEssence> EssenceOption(const platform::Dictionary* options, const char* key) {
  return options ? options->objectForKeyAs<AVMMediaEssence>(key) : nullptr;
}

}  // namespace

// ---- ADBMediaReaderOutput

std::shared_ptr<ADBMediaURLReader> ADBMediaReaderOutput::reader() const {
  std::lock_guard lock(readerMutex_);
  return reader_.lock();
}

void ADBMediaReaderOutput::setReader(const std::shared_ptr<ADBMediaURLReader>& reader) {
  std::lock_guard lock(readerMutex_);
  reader_ = reader;
}

// ---- ADBVideoMediaReaderOutput

std::shared_ptr<AVMMediaReaderOutput> ADBVideoMediaReaderOutput::mediaReaderOutputWithMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeVideo) return videoMediaReaderOutputWithOptions(options, nullptr);
  return AVMMediaReaderOutput::mediaReaderOutputWithMediaType<AVMMediaReaderOutput>(mediaType, options);
}

std::shared_ptr<ADBVideoMediaReaderOutput> ADBVideoMediaReaderOutput::videoMediaReaderOutputWithOptions(
    const platform::Dictionary* options, const std::shared_ptr<ADBDecodeQueue>& decodeQueue) {
  auto output = AVMMediaReaderOutput::mediaReaderOutputWithMediaType<ADBVideoMediaReaderOutput>(
      platform::kAVMediaTypeVideo, options);
  output->setDecodeQueue(decodeQueue);
  return output;
}

void ADBVideoMediaReaderOutput::applyRangeOfInterest(const AVMFramesPerSeconds& fps, uint64_t frameCount) {
  readerOffsetToken.run([&] {
    const auto parent = reader();
    const platform::MediaTimeRange range = parent ? parent->mediaRangeOfInterest() : platform::kMediaTimeRangeInvalid;
    if (platform::MediaTimeRangeIsValid(range) && !platform::MediaTimeRangeIsIndefinite(range) &&
        range.duration.epoch == 0 && range.duration.value >= 0) {
      nextIndexToDecode_ = int64_t(AVMFrameIndexAtRealTime(range.start, fps));
      lastIndexToDecode_ = AVMFrameIndexAtRealTime(platform::MediaTimeAdd(range.start, range.duration), fps);
    }
    if (lastIndexToDecode_ >= frameCount) lastIndexToDecode_ = frameCount - 1;
  });
}

platform::SampleTimingInfo ADBVideoMediaReaderOutput::takeNextTiming(const AVMFramesPerSeconds& fps) {
  const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
  const auto slot = int64_t(framesReturned_++);
  platform::SampleTimingInfo timing = platform::kSampleTimingInfoInvalid;
  timing.presentationTimeStamp = platform::MediaTimeMake(int64_t(fps.nominalSeconds) * slot, timescale);
  timing.duration = platform::MediaTimeMake(int64_t(fps.nominalSeconds), timescale);
  return timing;
}

std::shared_ptr<AVMMediaBuffer> ADBVideoMediaReaderOutput::nextMediaBuffer() {
  const auto parent = reader();
  const auto volume = parent ? std::dynamic_pointer_cast<ADBCinemaDNGVolume>(parent->frameVolume()) : nullptr;
  const auto queue = decodeQueue();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  if (!queue || frames.empty()) {
    readingHasEnded = true;
    return nullptr;
  }
  const uint64_t frameCount = frames.size();
  const AVMFramesPerSeconds fps = AVMFrameRate::fpsForVideoFrameRate(volume->presentationFrameRate());
  applyRangeOfInterest(fps, frameCount);

  // Repeats of the frame developed last go out first, also when that frame
  // was the last one: the clip ends after its final repeat, not before.
  const auto converter = frameRateConverter();
  bool repeatFailed = false;
  if (const auto cached = cachedPixelBuffer(); converter && cached && remainingUsesOfCachedBuffer() > 0) {
    if (auto repeat = AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(cached, takeNextTiming(fps))) {
      const uint64_t left = remainingUsesOfCachedBuffer() - 1;
      setRemainingUsesOfCachedBuffer(left);
      if (left == 0) setCachedPixelBuffer(nullptr);
      return repeat;
    }
    // No copy: the next frame is developed once.
    setCachedPixelBuffer(nullptr);
    setRemainingUsesOfCachedBuffer(0);
    repeatFailed = true;
  }
  if (nextIndexToDecode_ < 0 || uint64_t(nextIndexToDecode_) >= frameCount) {
    readingHasEnded = true;
    return nullptr;
  }

  int64_t usage = 1;
  if (converter && !repeatFailed) {
    // Dropped frames are skipped without being developed. The skipping stops
    // past the last frame, so that a converter that drops everything ends
    // the reading instead of spinning.
    usage = converter->usageRateForNewlyReadFrame();
    while (usage <= 0 && uint64_t(nextIndexToDecode_) < frameCount &&
           uint64_t(nextIndexToDecode_) <= lastIndexToDecode_) {
      ++nextIndexToDecode_;
      usage = converter->usageRateForNewlyReadFrame();
    }
  }

  std::shared_ptr<AVMFoundationMediaBuffer> result;
  const auto index = uint64_t(nextIndexToDecode_.load());
  if (usage > 0 && index <= lastIndexToDecode_ && index < frameCount) {
    platform::PixelBufferRef developed;
    if (queue->decodeFrameAtURL(frames[index], &developed) && developed) {
      platform::PixelBufferRef picture = developed;
      if (const auto converter = pixelConverter()) {
        platform::PixelBufferRef converted;
        if (converter->convertDataHeldInPixelBufferRef(developed, &converted) && converted) picture = converted;
      }
      if (auto sample = AVMMediaFormat::sampleBufferFromPixelBuffer(picture, takeNextTiming(fps))) {
        result = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(picture, sample);
      }
      if (result && usage > 1) {
        platform::PixelBufferRef keep;
        if (AVMImage::copyContentsOfPixelBuffer(picture, &keep) && keep) {
          setCachedPixelBuffer(keep);
          setRemainingUsesOfCachedBuffer(uint64_t(usage - 1));
        }
      }
      ++nextIndexToDecode_;
    } else {
      setReadingError("CinemaDNG frame " + frames[index].lastPathComponent() + " could not be developed");
    }
  }
  if (!result) readingHasEnded = true;
  return result;
}

std::shared_ptr<ADBDecodeQueue> ADBVideoMediaReaderOutput::decodeQueue() const {
  std::lock_guard lock(outputMutex_);
  return decodeQueue_;
}
void ADBVideoMediaReaderOutput::setDecodeQueue(const std::shared_ptr<ADBDecodeQueue>& queue) {
  std::lock_guard lock(outputMutex_);
  decodeQueue_ = queue;
}
std::shared_ptr<AVMPixelConverter> ADBVideoMediaReaderOutput::pixelConverter() const {
  std::lock_guard lock(outputMutex_);
  return pixelConverter_;
}
void ADBVideoMediaReaderOutput::setPixelConverter(const std::shared_ptr<AVMPixelConverter>& converter) {
  std::lock_guard lock(outputMutex_);
  pixelConverter_ = converter;
}

// ---- ADBMediaURLReader

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  return mediaFileReaderWithFrameVolume(ADBCinemaDNGVolume::volumeForURL(url), options);
}

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::URL&, const platform::Dictionary* options) {
  return mediaFileReaderWithMediaVolumeAtURL(url, options);
}

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithFrameVolume(
    const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options) {
  if (!std::dynamic_pointer_cast<ADBCinemaDNGVolume>(volume)) return nullptr;
  return frameSequenceReader<ADBMediaURLReader>(volume, options);
}

void ADBMediaURLReader::setMediaRangeOfInterest(const platform::MediaTimeRange& range) {
  AVMFrameSequenceMediaURLReader::setMediaRangeOfInterest(range);
  if (const auto audio = audioURLReader()) audio->setMediaRangeOfInterest(range);
}

bool ADBMediaURLReader::addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  if (const auto video = std::dynamic_pointer_cast<ADBVideoMediaReaderOutput>(output)) {
    video->setReader(std::static_pointer_cast<ADBMediaURLReader>(shared_from_this()));
    return AVMMediaReader::addOutput(output);
  }
  if (output && output->mediaType() == platform::kAVMediaTypeAudio) {
    const auto audio = audioURLReader();
    if (audio && audio->addOutput(output)) return AVMMediaReader::addOutput(output);
  }
  return false;
}

void ADBMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) {
  if (!block) return;
  ADBDecodeQueue::enumerateNativePixelFormats([&](uint32_t format, bool* stop) { block(format, stop); });
}

uint64_t ADBMediaURLReader::bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) {
  return mediaType == platform::kAVMediaTypeVideo ? 8 : uint64_t(platform::kNSNotFound);
}

void ADBMediaURLReader::enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                                               const platform::Dictionary* options,
                                                               const AVMMediaEssenceListBlock& block) {
  if (!block) return;
  const auto wanted = [&](const char* type) {
    return std::find(mediaTypes.begin(), mediaTypes.end(), type) != mediaTypes.end();
  };
  std::vector<std::pair<std::string, AVMMediaEssenceList>> lists;
  const auto volume = std::dynamic_pointer_cast<ADBCinemaDNGVolume>(frameVolume());
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  if (wanted(platform::kAVMediaTypeVideo) && !frames.empty() && ADBDecodeQueue::frameURLCanBeRead(frames.front()) &&
      AVMMediaFormat::frameDimensionsAreValid(ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(frames.front()))) {
    const platform::Size native = volume->nativeDimensions();
    const auto output = EssenceOption(options, kAVMOutputEssenceKey);
    const auto* outputVideo = dynamic_cast<const AVMVideoMediaEssence*>(output.get());
    platform::Size queueSize = native;
    int64_t depth = 8;
    const platform::Value* scale = options ? options->find(kAVMScaleFactorKey) : nullptr;
    if (scale && scale->isNumber() && scale->doubleValue() > 0) {
      const double divisor = scale->doubleValue();
      queueSize = platform::SizeMake(native.width / divisor, native.height / divisor);
      depth = outputVideo ? outputVideo->pixelBitDepth() : 8;
    } else if (outputVideo) {
      queueSize = outputVideo->dimensions();
      depth = outputVideo->pixelBitDepth();
    }
    const auto queueWidth = int64_t(queueSize.width);
    const auto queue = ADBDecodeQueue::decodeQueueWithPreferredWidth(queueWidth, queueWidth, int64_t(native.width));
    platform::PixelBufferRef developed;
    if (queue->decodeFrameAtURL(frames.front(), &developed) && developed) {
      developed->lockBaseAddress(platform::kPixelBufferLockReadOnly);
      const auto width = double(developed->width()), height = double(developed->height());
      developed->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
      auto essence = ADBVideoMediaEssence::mediaEssence();
      const uint32_t format = ADBDecodeQueue::nativePixelFormatAtBitDepth(uint64_t(depth));
      essence->setFormatId(format);
      essence->setMediaSource(0);
      essence->setPixelFormat(format);
      essence->setDimensions(platform::SizeMake(width, height));
      essence->setQueueDimensions(queueSize);
      essence->setScaleFactor(width > 0 ? int64_t(native.width / width) : 1);
      essence->setNativeDimensions(native);
      const platform::Value* rate = options ? options->find(kAVMNumericFrameRateKey) : nullptr;
      essence->setFrameRate(rate && rate->isNumber()
                                ? AVMFrameRate::fpsForFloatingPointFrameRate(rate->doubleValue())
                                : AVMFrameRate::fpsForVideoFrameRate(volume->presentationFrameRate()));
      lists.emplace_back(platform::kAVMediaTypeVideo, AVMMediaEssenceList{essence});
      platform::Log("Decode success");
    }
  }
  if (wanted(platform::kAVMediaTypeAudio)) {
    if (const auto audio = audioURLReader()) {
      AVMMediaEssenceList collected = AVMMediaEssencesOfType(*audio, platform::kAVMediaTypeAudio, options);
      lists.emplace_back(platform::kAVMediaTypeAudio, std::move(collected));
    }
  }
  AVMDeliverMediaEssenceLists(lists, block);
}

AVMMediaReaderOutputList ADBMediaURLReader::unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                                               const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeVideo) {
    const auto input = std::dynamic_pointer_cast<ADBVideoMediaEssence>(EssenceOption(options, kAVMInputEssenceKey));
    if (!input) return {};
    const auto queueWidth = int64_t(input->queueDimensions().width);
    const auto queue =
        ADBDecodeQueue::decodeQueueWithPreferredWidth(queueWidth, queueWidth, int64_t(input->nativeDimensions().width));
    auto output = ADBVideoMediaReaderOutput::videoMediaReaderOutputWithOptions(options, queue);
    const auto outputEssence = EssenceOption(options, kAVMOutputEssenceKey);
    if (const auto* outputVideo = dynamic_cast<const AVMVideoMediaEssence*>(outputEssence.get())) {
      const bool gpu = options && options->boolForKey(kAVMUseGPUAccelerationKey, false);
      output->setPixelConverter(AVMPixelConverter::pixelConverterWithInputPixelFormat(
          AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(uint32_t(uint64_t(input->pixelFormat()))),
          AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(uint32_t(uint64_t(outputVideo->pixelFormat()))),
          gpu));
    }
    return {output};
  }
  if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto audio = audioURLReader()) return audio->unattachedReaderOutputForMediaType(mediaType, options);
  }
  return {};
}

const std::type_info* ADBMediaURLReader::readerOutputClassForMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeVideo) return &typeid(ADBVideoMediaReaderOutput);
  return AVMFrameSequenceMediaURLReader::readerOutputClassForMediaType(mediaType);
}
