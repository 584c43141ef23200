#include "camera_raw/red/REDMediaURLReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "camera_raw/red/REDMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/date.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"

namespace {

std::shared_ptr<AVMMediaEssence> EssenceOption(const platform::Dictionary* options, const char* key) {
  return options ? options->objectForKeyAs<AVMMediaEssence>(key) : nullptr;
}

}  // namespace

// ---- REDMediaReaderOutput

std::shared_ptr<REDMediaReaderOutput> REDMediaReaderOutput::mediaReaderOutputWithMediaType(
    const std::string& mediaType, const platform::Dictionary* options,
    const std::shared_ptr<REDDecodeQueue>& decodeQueue) {
  auto output = AVMMediaReaderOutput::mediaReaderOutputWithMediaType<REDMediaReaderOutput>(mediaType, options);
  output->setDecodeQueue(decodeQueue);
  return output;
}

void REDMediaReaderOutput::applyRangeOfInterest() {
  readerOffsetToken.run([&] {
    const auto parent = reader();
    if (!parent) return;
    const platform::MediaTimeRange range = parent->mediaRangeOfInterest();
    if (!platform::MediaTimeRangeIsValid(range) || platform::MediaTimeRangeIsIndefinite(range)) return;
    const AVMFramesPerSeconds fps = nativeFPS();
    nextFrameToDecode_ = AVMFrameIndexAtRealTime(range.start, fps);
    lastIndexToDecode_ = AVMFrameIndexAtRealTime(platform::MediaTimeAdd(range.start, range.duration), fps);
  });
}

platform::SampleTimingInfo REDMediaReaderOutput::takeNextTiming() {
  const AVMFramesPerSeconds fps = nativeFPS();
  const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
  const auto slot = int64_t(framesReturned_++);
  platform::SampleTimingInfo timing = platform::kSampleTimingInfoInvalid;
  timing.presentationTimeStamp = platform::MediaTimeMake(int64_t(fps.nominalSeconds) * slot, timescale);
  timing.duration = platform::MediaTimeMake(int64_t(fps.nominalSeconds), timescale);
  return timing;
}

std::shared_ptr<AVMMediaBuffer> REDMediaReaderOutput::nextMediaBuffer() {
  applyRangeOfInterest();
  const auto queue = decodeQueue();
  if (!queue) {
    readingHasEnded = true;
    return nullptr;
  }

  int64_t usage = 1;
  if (const auto converter = frameRateConverter()) {
    if (const auto cached = cachedPixelBuffer(); cached && remainingUsesOfCachedBuffer() > 0) {
      if (auto repeat = AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(cached, takeNextTiming())) {
        const uint64_t left = remainingUsesOfCachedBuffer() - 1;
        setRemainingUsesOfCachedBuffer(left);
        if (left == 0) setCachedPixelBuffer(nullptr);
        return repeat;
      }
      setCachedPixelBuffer(nullptr);
      setRemainingUsesOfCachedBuffer(0);
    } else {
      // Dropped frames are skipped without being decoded; the skipping ends
      // at the last frame to read, so a converter that drops everything ends
      // the reading instead of spinning. The clip loads with its first
      // decode, so a converter that drops the first frame loads it here to
      // learn how many frames there are.
      usage = converter->usageRateForNewlyReadFrame();
      if (usage <= 0 && queue->clipLoadStatus() != 0) queue->loadClip();
      const uint64_t total = queue->totalClipFrames();
      while (usage <= 0 && nextFrameToDecode_ <= lastIndexToDecode_ && nextFrameToDecode_ < total) {
        ++nextFrameToDecode_;
        usage = converter->usageRateForNewlyReadFrame();
      }
    }
  }

  std::shared_ptr<AVMFoundationMediaBuffer> result;
  const uint64_t index = nextFrameToDecode_;
  platform::PixelBufferRef decoded;
  const bool wanted = usage > 0 && index <= lastIndexToDecode_;
  if (wanted && queue->decodeFrameAtIndex(index, &decoded) && decoded) {
    platform::PixelBufferRef picture = decoded;
    if (const auto converter = pixelConverter()) {
      platform::PixelBufferRef converted;
      if (converter->convertDataHeldInPixelBufferRef(decoded, &converted) && converted) picture = converted;
    }
    const platform::SampleTimingInfo timing = takeNextTiming();
    if (auto sample = AVMMediaFormat::sampleBufferFromPixelBuffer(picture, timing)) {
      result = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(picture, sample);
    }
    ++nextFrameToDecode_;
    if (result && usage >= 2) {
      platform::PixelBufferRef keep;
      if (AVMImage::copyContentsOfPixelBuffer(picture, &keep) && keep) {
        setCachedPixelBuffer(keep);
        setRemainingUsesOfCachedBuffer(uint64_t(usage - 1));
      }
    }
    if (!result) setReadingError("RED frame " + std::to_string(index) + " could not be wrapped in a sample buffer");
  } else if (wanted && index < queue->totalClipFrames()) {
    // A frame of the clip that does not decode cuts the stream short (the
    // clip is loaded by the first decode, so its length is known here).
    setReadingError("RED frame " + std::to_string(index) + " could not be decoded");
  }
  if (!result) readingHasEnded = true;
  return result;
}

std::shared_ptr<REDMediaURLReader> REDMediaReaderOutput::reader() const {
  std::lock_guard lock(redMutex_);
  return reader_.lock();
}
void REDMediaReaderOutput::setReader(const std::shared_ptr<REDMediaURLReader>& reader) {
  std::lock_guard lock(redMutex_);
  reader_ = reader;
}
std::shared_ptr<REDDecodeQueue> REDMediaReaderOutput::decodeQueue() const {
  std::lock_guard lock(redMutex_);
  return decodeQueue_;
}
void REDMediaReaderOutput::setDecodeQueue(const std::shared_ptr<REDDecodeQueue>& queue) {
  std::lock_guard lock(redMutex_);
  decodeQueue_ = queue;
}
std::shared_ptr<AVMPixelConverter> REDMediaReaderOutput::pixelConverter() const {
  std::lock_guard lock(redMutex_);
  return pixelConverter_;
}
void REDMediaReaderOutput::setPixelConverter(const std::shared_ptr<AVMPixelConverter>& converter) {
  std::lock_guard lock(redMutex_);
  pixelConverter_ = converter;
}
AVMFramesPerSeconds REDMediaReaderOutput::nativeFPS() const {
  std::lock_guard lock(redMutex_);
  return nativeFPS_;
}
void REDMediaReaderOutput::setNativeFPS(AVMFramesPerSeconds fps) {
  std::lock_guard lock(redMutex_);
  nativeFPS_ = fps;
}

// ---- REDMediaURLReader

std::shared_ptr<REDMediaURLReader> REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  if (!REDDecodeQueue::canLoadClipFileAtURL(url)) return nullptr;
  platform::URL audioURL;
  const bool omitAudio = options && options->boolForKey(kAVMOmitAudioKey);
  const std::string folder = options ? options->stringForKey(kAVMTempDirectory) : std::string();
  if (!omitAudio && !folder.empty() && REDDecodeQueue::clipFileAtURLHasAudio(url)) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const platform::URL candidate = platform::URL::fileURLWithPath(folder + "/ExtractedR3DAudio-" +
                                                                   platform::CurrentReferenceSecondsText() + ".au");
    if (REDDecodeQueue::extractAudioFromR3DFileAtURL(url, candidate)) audioURL = candidate;
  }
  return separatedReader<REDMediaURLReader>(url, audioURL, options);
}

int64_t REDMediaURLReader::scaleFactorForOption(double factor) {
  if (factor >= 1) return int64_t(factor);
  if (factor >= 0.5) return 2;
  if (factor >= 0.25) return 4;
  if (factor >= 0.125) return 8;
  return 16;
}

int64_t REDMediaURLReader::scaleFactorForOutputDimensions(platform::Size desired, platform::Size full) {
  // An essence without a size asks for none: the clip decodes whole.
  if (desired.width <= 0 || desired.height <= 0) return 1;
  if (desired.width > full.width || desired.height > full.height) return 1;
  const auto width = uint64_t(full.width), height = uint64_t(full.height);
  int64_t best = 1;
  for (const uint64_t t : {1, 2, 4, 8, 16}) {
    if (double(width / t) >= desired.width && double(height / t) >= desired.height) best = int64_t(t);
  }
  return best;
}

void REDMediaURLReader::enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                                               const platform::Dictionary* options,
                                                               const AVMMediaEssenceListBlock& block) {
  if (!block) return;
  const auto wanted = [&](const char* type) {
    return std::find(mediaTypes.begin(), mediaTypes.end(), type) != mediaTypes.end();
  };
  std::vector<std::pair<std::string, AVMMediaEssenceList>> lists;
  if (wanted(platform::kAVMediaTypeVideo)) {
    const platform::URL url = mediaFileURL();
    const platform::Size full = REDDecodeQueue::nativeDimensionsForR3DFile(url);
    const double rate = REDDecodeQueue::videoFrameRateForR3DFile(url);
    const auto output = EssenceOption(options, kAVMOutputEssenceKey);
    const auto* outputVideo = dynamic_cast<const AVMVideoMediaEssence*>(output.get());
    int64_t scale = 1, depth = 8;
    if (const platform::Value* factor = options ? options->find(kAVMScaleFactorKey) : nullptr;
        factor && factor->isNumber()) {
      scale = scaleFactorForOption(factor->doubleValue());
      depth = outputVideo ? outputVideo->pixelBitDepth() : 8;
    } else if (outputVideo) {
      scale = scaleFactorForOutputDimensions(outputVideo->dimensions(), full);
      depth = outputVideo->pixelBitDepth();
    }
    const platform::Size decoded =
        scale < 2 ? full : platform::SizeMake(full.width / double(scale), full.height / double(scale));
    auto essence = REDVideoMediaEssence::mediaEssence();
    const uint32_t format = REDDecodeQueue::nativePixelFormatAtBitDepth(depth);
    essence->setFormatId(format);
    essence->setMediaSource(0);
    essence->setPixelFormat(format);
    essence->setDimensions(decoded);
    essence->setScaleFactor(scale);
    essence->setNativeDimensions(full);
    essence->setFrameRate(AVMFrameRate::fpsForFloatingPointFrameRate(rate));
    lists.emplace_back(platform::kAVMediaTypeVideo, AVMMediaEssenceList{essence});
  }
  if (wanted(platform::kAVMediaTypeAudio)) {
    if (const auto audio = audioURLReader()) {
      AVMMediaEssenceList collected = AVMMediaEssencesOfType(*audio, platform::kAVMediaTypeAudio, options);
      if (!collected.empty()) lists.emplace_back(platform::kAVMediaTypeAudio, std::move(collected));
    }
  }
  AVMDeliverMediaEssenceLists(lists, block);
}

platform::MediaTimeRange REDMediaURLReader::timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                                               const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeVideo) {
    const platform::URL url = mediaFileURL();
    const platform::Value* given = options ? options->find(kAVMNumericFrameRateKey) : nullptr;
    const double rate = given && given->isNumber() ? double(float(given->doubleValue()))
                                                   : REDDecodeQueue::videoFrameRateForR3DFile(url);
    const AVMFramesPerSeconds fps = AVMFrameRate::fpsForFloatingPointFrameRate(rate);
    const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url);
    const uint64_t frames = queue ? queue->totalClipFrames() : 0;
    const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
    return platform::MediaTimeRangeMake(platform::MediaTimeMake(0, timescale),
                                        platform::MediaTimeMake(int64_t(frames * fps.nominalSeconds), timescale));
  }
  if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto audio = audioURLReader()) return audio->timeRangeOfFirstTrackWithMediaType(mediaType, options);
  }
  return platform::kMediaTimeRangeInvalid;
}

AVMMediaReaderOutputList REDMediaURLReader::unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                                               const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeVideo) {
    const auto input = EssenceOption(options, kAVMInputEssenceKey);
    const auto* inputVideo = dynamic_cast<const AVMVideoMediaEssence*>(input.get());
    const auto* inputScaled = dynamic_cast<const AVMAutoScaledVideoMediaEssence*>(input.get());
    if (!inputVideo || !inputScaled) return {};
    const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(mediaFileURL(), double(inputScaled->scaleFactor()),
                                                                  inputVideo->pixelBitDepth());
    if (!queue) return {};
    queue->setDecodedPixelFormat(uint32_t(uint64_t(input->formatId())));
    auto output = REDMediaReaderOutput::mediaReaderOutputWithMediaType(mediaType, options, queue);
    const auto outputEssence = EssenceOption(options, kAVMOutputEssenceKey);
    if (const auto* outputVideo = dynamic_cast<const AVMVideoMediaEssence*>(outputEssence.get())) {
      const bool gpu = options && options->boolForKey(kAVMUseGPUAccelerationKey, false);
      output->setPixelConverter(AVMPixelConverter::pixelConverterWithInputPixelFormat(
          AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(uint32_t(uint64_t(inputVideo->pixelFormat()))),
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

bool REDMediaURLReader::addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  if (const auto red = std::dynamic_pointer_cast<REDMediaReaderOutput>(output)) {
    red->setReader(std::static_pointer_cast<REDMediaURLReader>(shared_from_this()));
    red->setNativeFPS(
        AVMFrameRate::fpsForFloatingPointFrameRate(REDDecodeQueue::videoFrameRateForR3DFile(mediaFileURL())));
    return AVMMediaReader::addOutput(output);
  }
  if (output && output->mediaType() == platform::kAVMediaTypeAudio) {
    const auto audio = audioURLReader();
    if (audio && audio->addOutput(output)) return AVMMediaReader::addOutput(output);
  }
  return false;
}

void REDMediaURLReader::setMediaRangeOfInterest(const platform::MediaTimeRange& range) {
  AVMSeperatedAudioVideoMediaURLReader::setMediaRangeOfInterest(range);
  if (const auto audio = audioURLReader()) audio->setMediaRangeOfInterest(range);
}

const std::type_info* REDMediaURLReader::readerOutputClassForMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeVideo) return &typeid(REDMediaReaderOutput);
  return AVMSeperatedAudioVideoMediaURLReader::readerOutputClassForMediaType(mediaType);
}

uint64_t REDMediaURLReader::bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) {
  return mediaType == platform::kAVMediaTypeVideo ? 16 : uint64_t(platform::kNSNotFound);
}

void REDMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) {
  if (!block) return;
  REDDecodeQueue::enumerateNativePixelFormats([&](uint32_t format, bool* stop) { block(format, stop); });
}
