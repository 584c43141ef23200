/*
 * Turns an R3D clip into essences, outputs and time ranges for the read road. The factory checks
 * the clip and extracts its sound; videoEssence then settles the decode scale and pixel format
 * from the options. That essence comes back as the input essence, from which unattachedVideoOutput
 * opens a decode queue and a converter. The output pulls pictures from this queue by index. Clip
 * facts such as size and rate are asked of REDDecodeQueue by URL where they are needed.
 */
#include "camera_raw/red/REDMediaURLReader.h"

#include <sys/stat.h>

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

uint64_t REDMediaReaderOutput::frameCount() {
  const auto queue = decodeQueue();
  if (!queue) return 0;
  // The clip loads with its first decode; its length is known after that.
  if (queue->clipLoadStatus() != 0) queue->loadClip();
  return queue->totalClipFrames();
}

AVMFrameVolumeMediaReaderOutput::Picture REDMediaReaderOutput::pictureAtIndex(uint64_t index) {
  const auto queue = decodeQueue();
  platform::PixelBufferRef decoded;
  // A missing queue, a failed decode and a decode that leaves no buffer all become the same
  // failure text, so the caller has one case to handle.
  if (!queue || !queue->decodeFrameAtIndex(index, &decoded) || !decoded)
    return {.failure = "RED frame " + std::to_string(index) + " could not be decoded"};
  return {.pixels = decoded};
}

// ---- REDMediaURLReader

std::shared_ptr<REDMediaURLReader> REDMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  if (!REDDecodeQueue::canLoadClipFileAtURL(url)) return nullptr;
  platform::URL audioURL;
  const bool omitAudio = options && options->boolForKey(kAVMOmitAudioKey);
  const std::string folder = options ? options->stringForKey(kAVMTempDirectory) : std::string();
  // Without a folder in the options there is nowhere to extract to, so sound is left out just as
  // if kAVMOmitAudioKey were set.
  if (!omitAudio && !folder.empty() && REDDecodeQueue::clipFileAtURLHasAudio(url)) {
    std::error_code error;
    // The error code overload keeps a folder that cannot be made from throwing.
    std::filesystem::create_directories(folder, error);
    const platform::URL candidate = platform::URL::fileURLWithPath(folder + "/ExtractedR3DAudio-" +
                                                                   platform::CurrentReferenceSecondsText() + ".au");
    // audioURL stays empty unless the extraction succeeds, so a clip whose sound cannot be
    // extracted still gets a reader for its pictures.
    if (REDDecodeQueue::extractAudioFromR3DFileAtURL(url, candidate)) audioURL = candidate;
  }
  return separatedReader<REDMediaURLReader>(url, audioURL, options);
}

int64_t REDMediaURLReader::scaleFactorForOption(double factor) {
  // From 1 up the value is already a divisor and loses its fraction: 3.7 gives 3. Below 1 it is a
  // share of the full size, matched to a power of two: 0.3 misses 0.5 but reaches 0.25, giving 4.
  // Anything under 0.125 ends at 16, the largest divisor a share can give.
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
  // Sizes shrink as t grows, so the last t that fits is the largest. For 1920x1080 out of
  // 4096x2160, t = 2 gives 2048x1080 and fits, while t = 4 gives 1024x540 and does not, so the
  // result is 2. The integer division rounds odd sizes down before they are compared.
  for (const uint64_t t : {1, 2, 4, 8, 16}) {
    if (double(width / t) >= desired.width && double(height / t) >= desired.height) best = int64_t(t);
  }
  return best;
}

std::shared_ptr<AVMMediaEssence> REDMediaURLReader::videoEssence(const platform::Dictionary* options) {
  const platform::URL url = mediaFileURL();
  const platform::Size full = REDDecodeQueue::nativeDimensionsForR3DFile(url);
  const double rate = REDDecodeQueue::videoFrameRateForR3DFile(url);
  const auto output = EssenceOption(options, kAVMOutputEssenceKey);
  const auto* outputVideo = dynamic_cast<const AVMVideoMediaEssence*>(output.get());
  int64_t scale = 1, depth = 8;
  // A numeric scale factor wins over the output essence's size, but the depth is still taken from
  // that essence. A value that is not a number is passed over and the output size decides.
  if (const platform::Value* factor = options ? options->find(kAVMScaleFactorKey) : nullptr;
      factor && factor->isNumber()) {
    scale = scaleFactorForOption(factor->doubleValue());
    depth = outputVideo ? outputVideo->pixelBitDepth() : 8;
  } else if (outputVideo) {
    scale = scaleFactorForOutputDimensions(outputVideo->dimensions(), full);
    depth = outputVideo->pixelBitDepth();
  }
  // Sizes are not rounded here: a width of 4096 at scale 3 becomes 1365.33.
  const platform::Size decoded =
      scale < 2 ? full : platform::SizeMake(full.width / double(scale), full.height / double(scale));
  auto essence = REDVideoMediaEssence::mediaEssence();
  const uint32_t format = REDDecodeQueue::nativePixelFormatAtBitDepth(depth);
  // unattachedVideoOutput reads the format back from formatId, so it must hold the same value as
  // the pixel format.
  essence->setFormatId(format);
  essence->setMediaSource(0);
  essence->setPixelFormat(format);
  essence->setDimensions(decoded);
  essence->setScaleFactor(scale);
  essence->setNativeDimensions(full);
  essence->setFrameRate(AVMFrameRate::fpsForFloatingPointFrameRate(rate));
  return essence;
}

std::shared_ptr<REDMediaReaderOutput> REDMediaURLReader::unattachedVideoOutput(const platform::Dictionary* options) {
  const auto input = EssenceOption(options, kAVMInputEssenceKey);
  const auto* inputVideo = dynamic_cast<const AVMVideoMediaEssence*>(input.get());
  const auto* inputScaled = dynamic_cast<const AVMAutoScaledVideoMediaEssence*>(input.get());
  // The two casts view one object: the first gives the bit depth, the second the scale factor.
  // Both come out null when the option is absent.
  if (!inputVideo || !inputScaled) return nullptr;
  const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(mediaFileURL(), double(inputScaled->scaleFactor()),
                                                                inputVideo->pixelBitDepth());
  if (!queue) return nullptr;
  // REDVideoMediaEssence answers 16 bits even when its format is BGRA, so the depth passed above
  // cannot tell the queue which format was chosen. This call does.
  queue->setDecodedPixelFormat(uint32_t(uint64_t(input->formatId())));
  auto output = REDMediaReaderOutput::mediaReaderOutputWithMediaType(platform::kAVMediaTypeVideo, options, queue);
  output->setPixelConverter(AVMFrameVolumePixelConverterToOutputEssence(*inputVideo, options));
  return output;
}

void REDMediaURLReader::videoOutputAdded(REDMediaReaderOutput& output) {
  output.setNativeFPS(
      AVMFrameRate::fpsForFloatingPointFrameRate(REDDecodeQueue::videoFrameRateForR3DFile(mediaFileURL())));
}

platform::MediaTimeRange REDMediaURLReader::timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                                               const platform::Dictionary* options) {
  if (mediaType == platform::kAVMediaTypeVideo) {
    const platform::URL url = mediaFileURL();
    const platform::Value* given = options ? options->find(kAVMNumericFrameRateKey) : nullptr;
    // A numeric rate in the options replaces the clip's own; it is narrowed to float before the
    // frame rate lookup.
    const double rate = given && given->isNumber() ? double(float(given->doubleValue()))
                                                   : REDDecodeQueue::videoFrameRateForR3DFile(url);
    const AVMFramesPerSeconds fps = AVMFrameRate::fpsForFloatingPointFrameRate(rate);
    const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url);
    const uint64_t frames = queue ? queue->totalClipFrames() : 0;
    // The time scale is a signed 32-bit number, so the cap has to come before the cast. At 25
    // frames per second it is 25000 with 1000 ticks a frame, and 400 frames last 400000 ticks, or
    // 16 s. Without a queue the duration is zero.
    const auto timescale = int32_t(std::min<uint64_t>(fps.frames, uint64_t(INT32_MAX)));
    return platform::MediaTimeRangeMake(platform::MediaTimeMake(0, timescale),
                                        platform::MediaTimeMake(int64_t(frames * fps.nominalSeconds), timescale));
  }
  if (mediaType == platform::kAVMediaTypeAudio) {
    // Sound is timed by the reader of the extracted file; without one the answer is the invalid
    // range.
    if (const auto audio = audioURLReader()) return audio->timeRangeOfFirstTrackWithMediaType(mediaType, options);
  }
  return platform::kMediaTimeRangeInvalid;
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
