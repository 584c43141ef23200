#include "camera_raw/arri/ARRMediaURLReader.h"

#include <algorithm>

#include "camera_raw/arri/ARRDecodedRGBFrame.h"
#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"

namespace {

constexpr int64_t kUnset = INT64_MAX;

std::shared_ptr<AVMMediaEssence> EssenceOption(const platform::Dictionary* options, const char* key) {
  return options ? options->objectForKeyAs<AVMMediaEssence>(key) : nullptr;
}

bool Wanted(const std::vector<std::string>& types, const char* type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The playback rate of a header's "Playback FPS" (frames per second × 1000).
std::optional<AVMFramesPerSeconds> PlaybackRate(const platform::Dictionary& metadata) {
  const platform::Value* fps = metadata.find("Playback FPS");
  if (!fps || !fps->isNumber()) return std::nullopt;
  return AVMFrameRate::fpsForFloatingPointFrameRate(double(fps->integerValue()) / 1000.0);
}

}  // namespace

// ---- shared by the ARRI readers

platform::Dictionary ARRProxySettingsForOptions(const platform::Dictionary* options) {
  platform::Dictionary settings = ARRDecodeQueue::defaultProxySettings();
  const auto input = EssenceOption(options, kAVMInputEssenceKey);
  const auto* scaled = dynamic_cast<const AVMAutoScaledVideoMediaEssence*>(input.get());
  if (scaled && scaled->scaleFactor() != kUnset) {
    if (scaled->scaleFactor() < 1) {
      settings.set(kARRProxyModeKey, false);
      settings.remove(kARRProxyFactorKey);
    } else {
      settings.set(kARRProxyModeKey, true);
      settings.set(kARRProxyFactorKey, scaled->scaleFactor());
    }
  }
  return settings;
}

void ARRChooseProxyDecode(const platform::Dictionary* options,
                          const std::function<std::shared_ptr<AVMImage>(const platform::Dictionary&)>& decode,
                          ARRVideoMediaEssence& essence) {
  const auto output = EssenceOption(options, kAVMOutputEssenceKey);
  const auto* outputVideo = dynamic_cast<const AVMVideoMediaEssence*>(output.get());
  const bool steered = outputVideo && AVMMediaFormat::frameDimensionsAreValid(outputVideo->dimensions());
  const platform::Size wanted = steered ? outputVideo->dimensions() : platform::SizeMake(0, 0);
  double bestWidth = double(kUnset), bestHeight = double(kUnset);
  int64_t factor = kUnset;
  platform::Size native = platform::SizeMake(0, 0);
  ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder([&](const platform::Dictionary& settings, bool* stop) {
    const auto image = decode(settings);
    const platform::Size size = image ? image->dimensions() : platform::SizeMake(0, 0);
    if (!AVMMediaFormat::frameDimensionsAreValid(native)) native = size;
    if (!steered) {
      if (image) {
        bestWidth = size.width;
        bestHeight = size.height;
        factor = settings.integerForKey(kARRProxyFactorKey, 0);
      }
      *stop = true;
      return;
    }
    if (!image || size.width < wanted.width || size.height < wanted.height || size.width > bestWidth ||
        size.height > bestHeight) {
      *stop = true;
      return;
    }
    bestWidth = size.width;
    bestHeight = size.height;
    if (settings.contains(kARRProxyFactorKey)) factor = settings.integerForKey(kARRProxyFactorKey);
  });
  if (factor == kUnset && AVMMediaFormat::frameDimensionsAreValid(native)) {
    // Nothing covers the output: the full size is the closest decode.
    bestWidth = native.width;
    bestHeight = native.height;
    factor = 0;
  }
  essence.setDimensions(factor == kUnset ? platform::SizeMake(0, 0) : platform::SizeMake(bestWidth, bestHeight));
  essence.setScaleFactor(factor);
  essence.setNativeDimensions(native);
}

std::shared_ptr<AVMFoundationMediaBuffer> ARRDeliverNextFrame(const ARRFrameDelivery& delivery) {
  AVMFoundationMediaReaderOutput& output = delivery.output;
  int64_t usage = 1;
  if (const auto converter = output.frameRateConverter()) {
    if (const auto cached = output.cachedPixelBuffer(); cached && output.remainingUsesOfCachedBuffer() > 0) {
      if (auto repeat = AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(cached, delivery.nextTiming())) {
        const uint64_t left = output.remainingUsesOfCachedBuffer() - 1;
        output.setRemainingUsesOfCachedBuffer(left);
        if (left == 0) output.setCachedPixelBuffer(nullptr);
        return repeat;
      }
      output.setCachedPixelBuffer(nullptr);
      output.setRemainingUsesOfCachedBuffer(0);
    } else {
      // Dropped frames are skipped undecoded; the skipping stops at the end
      // of the range, so a converter that drops everything ends the reading.
      usage = converter->usageRateForNewlyReadFrame();
      while (usage <= 0 && delivery.nextIndexToDecode < delivery.lastIndexToDecode) {
        ++delivery.nextIndexToDecode;
        usage = converter->usageRateForNewlyReadFrame();
      }
    }
  }
  const uint64_t index = delivery.nextIndexToDecode;
  if (usage <= 0 || index >= delivery.lastIndexToDecode) return nullptr;
  const auto image = delivery.decode(index);
  const auto fail = [&](const char* what) {
    if (delivery.fail) delivery.fail("ARRI frame " + std::to_string(index) + " " + what);
    return nullptr;
  };
  if (!image) return fail("could not be decoded");
  platform::PixelBufferRef picture;
  if (!AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), &picture) || !picture)
    return fail("could not be copied");
  std::shared_ptr<AVMFoundationMediaBuffer> result;
  if (auto sample = AVMMediaFormat::sampleBufferFromPixelBuffer(picture, delivery.nextTiming()))
    result = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(picture, sample);
  if (!result) return fail("could not be wrapped in a sample buffer");
  ++delivery.nextIndexToDecode;
  if (usage > 1) {
    platform::PixelBufferRef keep;
    if (AVMImage::copyContentsOfPixelBuffer(picture, &keep) && keep) {
      output.setCachedPixelBuffer(keep);
      output.setRemainingUsesOfCachedBuffer(uint64_t(usage - 1));
    }
  }
  return result;
}

// ---- ARRVideoMediaReaderOutput

ARRVideoMediaReaderOutput::~ARRVideoMediaReaderOutput() { platform::Log("Destroying ARRI video reader output"); }

std::shared_ptr<ARRVideoMediaReaderOutput> ARRVideoMediaReaderOutput::mediaReaderOutputWithMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  if (!mediaType.empty() && mediaType != platform::kAVMediaTypeVideo) return nullptr;
  auto output = AVMMediaReaderOutput::mediaReaderOutputWithMediaType<ARRVideoMediaReaderOutput>(mediaType, options);
  auto queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
  const platform::Dictionary* proxy = options ? options->dictionaryForKey(kARRProxyOptionsKey) : nullptr;
  const platform::URL sample = options ? options->urlForKey(kARRSampleURLKey) : platform::URL();
  if (proxy && sample.isValid()) queue->configureSettingsBasedOnRawFile(sample, proxy);
  output->setDecodeQueue(queue);
  return output;
}

void ARRVideoMediaReaderOutput::applyRangeOfInterest(const std::shared_ptr<ARRMediaURLReader>& reader) {
  readerOffsetToken.run([&] {
    const auto volume = reader ? reader->arriVolume() : nullptr;
    const uint64_t count = volume ? volume->frameCount() : 0;
    const platform::MediaTimeRange range = reader ? reader->mediaRangeOfInterest() : platform::kMediaTimeRangeInvalid;
    const AVMFramesPerSeconds fps = nativeFPS();
    // A range needs the clip's rate to become frame indices; without a
    // rate the whole clip is read.
    if (platform::MediaTimeRangeIsValid(range) && !platform::MediaTimeRangeIsIndefinite(range) && fps.frames &&
        fps.realSeconds) {
      nextIndexToDecode_ = AVMFrameIndexAtRealTime(range.start, fps);
      lastIndexToDecode_ = AVMFrameIndexAtRealTime(platform::MediaTimeAdd(range.start, range.duration), fps);
    }
    if (lastIndexToDecode_ >= count) lastIndexToDecode_ = count;
  });
}

platform::SampleTimingInfo ARRVideoMediaReaderOutput::takeNextTiming() {
  const AVMFramesPerSeconds fps = nativeFPS();
  const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
  const auto n = int64_t(framesReturned_++);
  platform::SampleTimingInfo timing = platform::kSampleTimingInfoInvalid;
  timing.presentationTimeStamp = platform::MediaTimeMake(int64_t(fps.nominalSeconds) * n, timescale);
  timing.duration = platform::MediaTimeMake(int64_t(fps.nominalSeconds), timescale);
  return timing;
}

std::shared_ptr<AVMMediaBuffer> ARRVideoMediaReaderOutput::nextMediaBuffer() {
  const auto parent = reader();
  applyRangeOfInterest(parent);
  const auto queue = decodeQueue();
  const auto volume = parent ? parent->arriVolume() : nullptr;
  std::shared_ptr<AVMFoundationMediaBuffer> result;
  if (queue && volume) {
    const AVMURLList frames = volume->orderedFrameURLs();
    result = ARRDeliverNextFrame({*this, nextIndexToDecode_, std::min<uint64_t>(lastIndexToDecode_, frames.size()),
                                  [&](uint64_t index) { return queue->imageForRawFileAtURL(frames[index]); },
                                  [&] { return takeNextTiming(); },
                                  [&](const std::string& message) { setReadingError(message); }});
  }
  if (!result) readingHasEnded = true;
  return result;
}

std::shared_ptr<ARRMediaURLReader> ARRVideoMediaReaderOutput::reader() const {
  std::lock_guard lock(outputMutex_);
  return reader_.lock();
}
void ARRVideoMediaReaderOutput::setReader(const std::shared_ptr<ARRMediaURLReader>& reader) {
  std::lock_guard lock(outputMutex_);
  reader_ = reader;
}
std::shared_ptr<ARRDecodeQueue> ARRVideoMediaReaderOutput::decodeQueue() const {
  std::lock_guard lock(outputMutex_);
  return decodeQueue_;
}
void ARRVideoMediaReaderOutput::setDecodeQueue(const std::shared_ptr<ARRDecodeQueue>& queue) {
  std::lock_guard lock(outputMutex_);
  decodeQueue_ = queue;
}
AVMFramesPerSeconds ARRVideoMediaReaderOutput::nativeFPS() const {
  std::lock_guard lock(outputMutex_);
  return nativeFPS_;
}
void ARRVideoMediaReaderOutput::setNativeFPS(AVMFramesPerSeconds fps) {
  std::lock_guard lock(outputMutex_);
  nativeFPS_ = fps;
}

// ---- ARRMediaURLReader

ARRMediaURLReader::~ARRMediaURLReader() { platform::Log("Destroying ARRI reader"); }

std::shared_ptr<ARRMediaURLReader> ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  return mediaFileReaderWithFrameVolume(ARRVolume::volumeForURL(url), options);
}

std::shared_ptr<ARRMediaURLReader> ARRMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::URL&, const platform::Dictionary* options) {
  return mediaFileReaderWithMediaVolumeAtURL(url, options);
}

std::shared_ptr<ARRMediaURLReader> ARRMediaURLReader::mediaFileReaderWithFrameVolume(
    const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options) {
  if (!std::dynamic_pointer_cast<ARRVolume>(volume)) return nullptr;
  return frameSequenceReader<ARRMediaURLReader>(volume, options);
}

std::shared_ptr<ARRVolume> ARRMediaURLReader::arriVolume() const {
  return std::dynamic_pointer_cast<ARRVolume>(frameVolume());
}

void ARRMediaURLReader::setMediaRangeOfInterest(const platform::MediaTimeRange& range) {
  AVMFrameSequenceMediaURLReader::setMediaRangeOfInterest(range);
  if (const auto audio = audioURLReader()) audio->setMediaRangeOfInterest(range);
}

bool ARRMediaURLReader::addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) {
  if (const auto video = std::dynamic_pointer_cast<ARRVideoMediaReaderOutput>(output)) {
    video->setReader(std::static_pointer_cast<ARRMediaURLReader>(shared_from_this()));
    return AVMMediaReader::addOutput(output);
  }
  if (output && output->mediaType() == platform::kAVMediaTypeAudio) {
    const auto audio = audioURLReader();
    if (audio && audio->addOutput(output)) return AVMMediaReader::addOutput(output);
  }
  return false;
}

void ARRMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) {
  if (!block) return;
  bool stop = false;
  block(ARRDecodedRGBFrame::nativelyDecodedPixelFormat(), &stop);
}

uint64_t ARRMediaURLReader::bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) {
  return mediaType == platform::kAVMediaTypeVideo ? 16 : uint64_t(INT64_MAX);
}

platform::MediaTimeRange ARRMediaURLReader::timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                                               const platform::Dictionary* options) {
  if (mediaType != platform::kAVMediaTypeVideo)
    return AVMFrameSequenceMediaURLReader::timeRangeOfFirstTrackWithMediaType(mediaType, options);
  const auto volume = arriVolume();
  if (!volume || volume->frameCount() == 0) return platform::kMediaTimeRangeInvalid;
  AVMFramesPerSeconds fps;
  const platform::Value* given = options ? options->find(kAVMNumericFrameRateKey) : nullptr;
  if (given && given->isNumber()) {
    fps = AVMFrameRate::fpsForFloatingPointFrameRate(given->doubleValue());
  } else if (const auto playback = PlaybackRate(
                 ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(volume->orderedFrameURLs().front()))) {
    fps = *playback;
  } else {
    // Neither a given rate nor one in the header: the frame-sequence default.
    fps = AVMFrameRate::fpsForFloatingPointFrameRate(kAVMDefaultNumericFrameRate);
  }
  const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
  return platform::MediaTimeRangeMake(
      platform::MediaTimeMake(0, timescale),
      platform::MediaTimeMake(int64_t(fps.realSeconds * volume->frameCount()), timescale));
}

void ARRMediaURLReader::enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                                               const platform::Dictionary* options,
                                                               const AVMMediaEssenceListBlock& block) {
  if (!block) return;
  std::vector<std::pair<std::string, AVMMediaEssenceList>> lists;
  const auto volume = arriVolume();
  if (Wanted(mediaTypes, platform::kAVMediaTypeVideo) && volume && volume->frameCount() > 0) {
    const platform::URL first = volume->orderedFrameURLs().front();
    const platform::Dictionary metadata = ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(first);
    auto essence = ARRVideoMediaEssence::mediaEssence();
    const uint32_t format = ARRDecodedRGBFrame::nativelyDecodedPixelFormat();
    essence->setFormatId(format);
    essence->setPixelFormat(format);
    essence->setMediaSource(0);
    ARRChooseProxyDecode(
        options,
        [&](const platform::Dictionary& settings) {
          return ARRDecodeQueue::imageForSequenceFileAtURL<ARRCpuDecodeQueue>(first, &settings);
        },
        *essence);
    if (const auto playback = PlaybackRate(metadata)) essence->setFrameRate(*playback);
    lists.emplace_back(platform::kAVMediaTypeVideo, AVMMediaEssenceList{essence});
  }
  if (Wanted(mediaTypes, platform::kAVMediaTypeAudio)) {
    if (const auto audio = audioURLReader()) {
      AVMMediaEssenceList collected = AVMMediaEssencesOfType(*audio, platform::kAVMediaTypeAudio, options);
      lists.emplace_back(platform::kAVMediaTypeAudio, std::move(collected));
    }
  }
  AVMDeliverMediaEssenceLists(lists, block);
}

AVMMediaReaderOutputList ARRMediaURLReader::unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                                               const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeVideo) {
    const auto volume = arriVolume();
    if (!volume || volume->frameCount() == 0) return {};
    const platform::URL first = volume->orderedFrameURLs().front();
    platform::Dictionary outputOptions = options ? *options : platform::Dictionary();
    outputOptions.set(kARRProxyOptionsKey, ARRProxySettingsForOptions(options));
    outputOptions.set(kARRSampleURLKey, first);
    auto output = ARRVideoMediaReaderOutput::mediaReaderOutputWithMediaType(mediaType, &outputOptions);
    if (!output) return {};
    if (const auto playback = PlaybackRate(ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(first)))
      output->setNativeFPS(*playback);
    return {output};
  }
  if (mediaType == platform::kAVMediaTypeAudio) {
    if (const auto audio = audioURLReader()) return audio->unattachedReaderOutputForMediaType(mediaType, options);
  }
  return {};
}

const std::type_info* ARRMediaURLReader::readerOutputClassForMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeVideo) return &typeid(ARRVideoMediaReaderOutput);
  return AVMFrameSequenceMediaURLReader::readerOutputClassForMediaType(mediaType);
}
