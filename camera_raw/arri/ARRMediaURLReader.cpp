/*
 * Turns a folder of ARRI raw frames into a video description and a stream of decoded pictures. To
 * describe the clip, the reader decodes its first frame at one proxy setting after another and
 * records the chosen size and factor in the essence. When that essence comes back as the input
 * essence of an output, its factor becomes the proxy setting of the output's decode queue. From
 * then on each picture is decoded on request from the volume's ordered frame files, which the
 * output finds through the reader it belongs to, so it has no frames without one.
 */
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

}  // namespace

// ---- shared by the ARRI readers

platform::Dictionary ARRProxySettingsForOptions(const platform::Dictionary* options) {
  platform::Dictionary settings = ARRDecodeQueue::defaultProxySettings();
  const auto input = EssenceOption(options, kAVMInputEssenceKey);
  const auto* scaled = dynamic_cast<const AVMAutoScaledVideoMediaEssence*>(input.get());
  // An unset factor keeps the defaults; it must not reach the queue as a number.
  if (scaled && scaled->scaleFactor() != kUnset) {
    if (scaled->scaleFactor() < 1) {
      settings.set(kARRProxyModeKey, false);
      // The defaults may carry a factor of their own, so it is removed along with switching the
      // proxy mode off.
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
  // An output essence without usable dimensions counts as no output essence at all.
  const bool steered = outputVideo && AVMMediaFormat::frameDimensionsAreValid(outputVideo->dimensions());
  const platform::Size wanted = steered ? outputVideo->dimensions() : platform::SizeMake(0, 0);
  // The best size starts huge so that the first decode always passes the "not larger than the
  // best" test below.
  double bestWidth = double(kUnset), bestHeight = double(kUnset);
  int64_t factor = kUnset;
  platform::Size native = platform::SizeMake(0, 0);
  // The walk goes from best quality down and keeps the last setting that still covers the output.
  // For a 64 × 32 clip and a 20 × 10 output, 64 × 32 and 32 × 16 both cover it; 16 × 8 is narrower
  // than 20 and stops the walk, which leaves factor 1. Each step costs a full decode call.
  ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder([&](const platform::Dictionary& settings, bool* stop) {
    const auto image = decode(settings);
    const platform::Size size = image ? image->dimensions() : platform::SizeMake(0, 0);
    // The first valid size is taken as the native one, which holds only while the enumeration
    // starts at full size.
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
    // A decode of exactly the wanted size still covers it. A failed decode, or one larger than the
    // step before, also ends the walk and keeps the last good choice.
    if (!image || size.width < wanted.width || size.height < wanted.height || size.width > bestWidth ||
        size.height > bestHeight) {
      *stop = true;
      return;
    }
    bestWidth = size.width;
    bestHeight = size.height;
    // A setting without a factor key leaves the factor as it was. If that was the only one to
    // cover the output, the factor is still unset here and the step after the walk makes it 0 with
    // the native size.
    if (settings.contains(kARRProxyFactorKey)) factor = settings.integerForKey(kARRProxyFactorKey);
  });
  if (factor == kUnset && AVMMediaFormat::frameDimensionsAreValid(native)) {
    // Nothing covers the output: the full size is the closest decode.
    bestWidth = native.width;
    bestHeight = native.height;
    factor = 0;
  }
  // If no decode gave a size, the factor is still unset and the dimensions must be 0 × 0 rather
  // than the huge starting values.
  essence.setDimensions(factor == kUnset ? platform::SizeMake(0, 0) : platform::SizeMake(bestWidth, bestHeight));
  essence.setScaleFactor(factor);
  essence.setNativeDimensions(native);
}

std::shared_ptr<ARRVideoMediaEssence> ARRProxyDecodedVideoEssence(
    const platform::Dictionary* options,
    const std::function<std::shared_ptr<AVMImage>(const platform::Dictionary&)>& decode,
    const platform::Dictionary& headerMetadata) {
  auto essence = ARRVideoMediaEssence::mediaEssence();
  const uint32_t format = ARRDecodedRGBFrame::nativelyDecodedPixelFormat();
  essence->setFormatId(format);
  essence->setPixelFormat(format);
  essence->setMediaSource(0);
  ARRChooseProxyDecode(options, decode, *essence);
  // Without a rate in the header the essence keeps its unset frame rate.
  if (const auto playback = ARRPlaybackRate(headerMetadata)) essence->setFrameRate(*playback);
  return essence;
}

std::optional<AVMFramesPerSeconds> ARRPlaybackRate(const platform::Dictionary& headerMetadata) {
  const platform::Value* fps = headerMetadata.find("Playback FPS");
  if (!fps || !fps->isNumber()) return std::nullopt;
  // The entry counts thousandths: 25000 becomes 25.0, and 23976 becomes 23.976, which the
  // conversion turns into 24000 frames over 1001 nominal seconds.
  return AVMFrameRate::fpsForFloatingPointFrameRate(double(fps->integerValue()) / 1000.0);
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
  // Both the settings and a sample file are needed; with either missing, the queue keeps the
  // settings it was made with.
  if (proxy && sample.isValid()) queue->configureSettingsBasedOnRawFile(sample, proxy);
  output->setDecodeQueue(queue);
  return output;
}

uint64_t ARRVideoMediaReaderOutput::frameCount() {
  const auto parent = reader();
  const auto volume = parent ? parent->arriVolume() : nullptr;
  // Without a reader, an ARRI volume or a queue there is nothing to decode, so the output counts
  // no frames.
  return volume && decodeQueue() ? volume->frameCount() : 0;
}

AVMFrameVolumeMediaReaderOutput::Picture ARRVideoMediaReaderOutput::pictureAtIndex(uint64_t index) {
  const auto parent = reader();
  const auto volume = parent ? parent->arriVolume() : nullptr;
  const auto queue = decodeQueue();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  const std::string name = "ARRI frame " + std::to_string(index);
  // Covers a missing volume too, since its list is then empty and every index is past the end.
  if (!queue || index >= frames.size()) return {.failure = name + " is gone"};
  const auto image = queue->imageForRawFileAtURL(frames[index]);
  if (!image) return {.failure = name + " could not be decoded"};
  platform::PixelBufferRef picture;
  // Hands out a copy, not the decoded image's own buffer. A copy that reports success but yields
  // no buffer is also a failure.
  if (!AVMImage::copyContentsOfPixelBuffer(image->pixelBuffer(), &picture) || !picture)
    return {.failure = name + " could not be copied"};
  return {.pixels = picture};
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
  // The cast fails for a null volume as well, so a folder that gives no ARRI volume ends here with
  // nullptr.
  if (!std::dynamic_pointer_cast<ARRVolume>(volume)) return nullptr;
  return frameSequenceReader<ARRMediaURLReader>(volume, options);
}

std::shared_ptr<ARRVolume> ARRMediaURLReader::arriVolume() const {
  return std::dynamic_pointer_cast<ARRVolume>(frameVolume());
}

void ARRMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) {
  if (!block) return;
  // With a single format to offer, the caller's stop request has nothing left to cut short.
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
  // A rate given in the options wins over the header's, and the header's over the default. The
  // header is read only when no number was given.
  const platform::Value* given = options ? options->find(kAVMNumericFrameRateKey) : nullptr;
  if (given && given->isNumber()) {
    fps = AVMFrameRate::fpsForFloatingPointFrameRate(given->doubleValue());
  } else if (const auto playback = ARRPlaybackRate(
                 ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(volume->orderedFrameURLs().front()))) {
    fps = *playback;
  } else {
    // Neither a given rate nor one in the header: the frame-sequence default.
    fps = AVMFrameRate::fpsForFloatingPointFrameRate(kAVMDefaultNumericFrameRate);
  }
  // The rate's frame count becomes the timescale and realSeconds the ticks per frame, so five
  // frames at 25 per second last 0.2 s. The limit keeps the count within the 32 bits of a
  // timescale.
  const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
  return platform::MediaTimeRangeMake(
      platform::MediaTimeMake(0, timescale),
      platform::MediaTimeMake(int64_t(fps.realSeconds * volume->frameCount()), timescale));
}

std::shared_ptr<AVMMediaEssence> ARRMediaURLReader::videoEssence(const platform::Dictionary* options) {
  const auto volume = arriVolume();
  // The first frame file stands for the whole clip, so an empty volume has to be turned away
  // before front() is called.
  if (!volume || volume->frameCount() == 0) return nullptr;
  const platform::URL first = volume->orderedFrameURLs().front();
  return ARRProxyDecodedVideoEssence(
      options,
      [&](const platform::Dictionary& settings) {
        return ARRDecodeQueue::imageForSequenceFileAtURL<ARRCpuDecodeQueue>(first, &settings);
      },
      ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(first));
}

std::shared_ptr<ARRVideoMediaReaderOutput> ARRMediaURLReader::unattachedVideoOutput(
    const platform::Dictionary* options) {
  const auto volume = arriVolume();
  if (!volume || volume->frameCount() == 0) return nullptr;
  const platform::URL first = volume->orderedFrameURLs().front();
  // Works on a copy, so the caller's options stay as they were. Proxy options or a sample URL
  // already in them are replaced.
  platform::Dictionary outputOptions = options ? *options : platform::Dictionary();
  outputOptions.set(kARRProxyOptionsKey, ARRProxySettingsForOptions(options));
  outputOptions.set(kARRSampleURLKey, first);
  auto output = ARRVideoMediaReaderOutput::mediaReaderOutputWithMediaType(platform::kAVMediaTypeVideo, &outputOptions);
  if (!output) return nullptr;
  if (const auto playback = ARRPlaybackRate(ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(first)))
    output->setNativeFPS(*playback);
  return output;
}

const std::type_info* ARRMediaURLReader::readerOutputClassForMediaType(const std::string& mediaType) {
  if (mediaType == platform::kAVMediaTypeVideo) return &typeid(ARRVideoMediaReaderOutput);
  return AVMFrameSequenceMediaURLReader::readerOutputClassForMediaType(mediaType);
}
