/*
 * Turns a CinemaDNG volume into video pictures in two stages that must agree on a decode width.
 * videoEssence develops the first frame to learn the real picture size and records in the essence
 * the queue size it asked for; unattachedVideoOutput reads that size back from the input essence
 * and builds a queue of the same width. The output made there holds the queue but looks up the
 * volume through its reader on each call. It therefore has frames to give only once it is attached
 * to a reader and has a queue.
 */
#include "camera_raw/cinemadng/ADBMediaURLReader.h"

#include "camera_raw/cinemadng/ADBMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"

namespace {

// Null options count as "no essence given", so callers need no check of their own before asking
// for an optional essence.
std::shared_ptr<AVMMediaEssence> EssenceOption(const platform::Dictionary* options, const char* key) {
  return options ? options->objectForKeyAs<AVMMediaEssence>(key) : nullptr;
}

}  // namespace

// ---- ADBVideoMediaReaderOutput

std::shared_ptr<AVMMediaReaderOutput> ADBVideoMediaReaderOutput::mediaReaderOutputWithMediaType(
    const std::string& mediaType, const platform::Dictionary* options) {
  // The output made here has a null queue, so it reports zero frames until a queue is set on it.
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

// Without a reader, or with a reader over another kind of volume, the result is nullptr, which the
// callers treat as a clip without frames or rate.
std::shared_ptr<ADBCinemaDNGVolume> ADBVideoMediaReaderOutput::volume() const {
  const auto parent = reader();
  return parent ? std::dynamic_pointer_cast<ADBCinemaDNGVolume>(parent->frameVolume()) : nullptr;
}

uint64_t ADBVideoMediaReaderOutput::frameCount() {
  const auto frames = volume();
  // A missing queue also counts as zero frames, since no index could be developed without one.
  return frames && decodeQueue() ? frames->frameCount() : 0;
}

AVMFramesPerSeconds ADBVideoMediaReaderOutput::frameRate() {
  const auto frames = volume();
  return frames ? AVMFrameRate::fpsForVideoFrameRate(frames->presentationFrameRate()) : kInvalidFramesPerSeconds;
}

AVMFrameVolumeMediaReaderOutput::Picture ADBVideoMediaReaderOutput::pictureAtIndex(uint64_t index) {
  const auto frames = volume();
  const auto queue = decodeQueue();
  // One local list serves the bound check and the later uses of urls[index], so they cannot
  // disagree about which frames exist. Without a volume it is empty and every index fails the
  // check.
  const AVMURLList urls = frames ? frames->orderedFrameURLs() : AVMURLList{};
  if (!queue || index >= urls.size()) return {.failure = "CinemaDNG frame " + std::to_string(index) + " is gone"};
  platform::PixelBufferRef developed;
  // Success needs both a true result and a buffer. The failure text carries only the last path
  // component, enough to find the frame in its folder.
  if (!queue->decodeFrameAtURL(urls[index], &developed) || !developed)
    return {.failure = "CinemaDNG frame " + urls[index].lastPathComponent() + " could not be developed"};
  return {.pixels = developed};
}

// ---- ADBMediaURLReader

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::Dictionary* options) {
  // The volume is not tested here: for a URL that gives none, the next method receives nullptr and
  // refuses it.
  return mediaFileReaderWithFrameVolume(ADBCinemaDNGVolume::volumeForURL(url), options);
}

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
    const platform::URL& url, const platform::URL&, const platform::Dictionary* options) {
  return mediaFileReaderWithMediaVolumeAtURL(url, options);
}

std::shared_ptr<ADBMediaURLReader> ADBMediaURLReader::mediaFileReaderWithFrameVolume(
    const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options) {
  // The cast is only a test, and a null volume fails it too. Refusing other volumes here matters
  // because the output's volume() could not cast them and would report an empty clip.
  if (!std::dynamic_pointer_cast<ADBCinemaDNGVolume>(volume)) return nullptr;
  return frameSequenceReader<ADBMediaURLReader>(volume, options);
}

void ADBMediaURLReader::enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) {
  if (!block) return;
  // The queue reports 32-bit formats, so a small wrapper adapts its callback to the caller's
  // block. The stop pointer is passed straight through, which lets the block end the queue's
  // enumeration early.
  ADBDecodeQueue::enumerateNativePixelFormats([&](uint32_t format, bool* stop) { block(format, stop); });
}

uint64_t ADBMediaURLReader::bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) {
  // A fixed answer that does not look at the clip; other media types get the platform's not-found
  // value as an unsigned number.
  return mediaType == platform::kAVMediaTypeVideo ? 8 : uint64_t(platform::kNSNotFound);
}

std::shared_ptr<AVMMediaEssence> ADBMediaURLReader::videoEssence(const platform::Dictionary* options) {
  const auto volume = std::dynamic_pointer_cast<ADBCinemaDNGVolume>(frameVolume());
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  // This return also covers a missing volume, because the list is then empty. The code below
  // relies on that when it uses volume without another test.
  if (frames.empty() || !ADBDecodeQueue::frameURLCanBeRead(frames.front()) ||
      !AVMMediaFormat::frameDimensionsAreValid(ADBDecodeQueue::nativeFrameSizeForDNGFrameAtURL(frames.front())))
    return nullptr;
  const platform::Size native = volume->nativeDimensions();
  const auto output = EssenceOption(options, kAVMOutputEssenceKey);
  const auto* outputVideo = dynamic_cast<const AVMVideoMediaEssence*>(output.get());
  platform::Size queueSize = native;
  int64_t depth = 8;
  const platform::Value* scale = options ? options->find(kAVMScaleFactorKey) : nullptr;
  // A positive numeric scale wins over the output essence's dimensions, while the bit depth still
  // comes from that essence. For a 256x128 clip and a scale of 2 the queue size is 128x64. A zero,
  // negative or non-numeric scale is ignored and the next branch decides.
  if (scale && scale->isNumber() && scale->doubleValue() > 0) {
    const double divisor = scale->doubleValue();
    queueSize = platform::SizeMake(native.width / divisor, native.height / divisor);
    depth = outputVideo ? outputVideo->pixelBitDepth() : 8;
  } else if (outputVideo) {
    queueSize = outputVideo->dimensions();
    depth = outputVideo->pixelBitDepth();
  }
  // Only the width steers the decoder; the height of queueSize is merely recorded. The conversion
  // cuts off any fraction.
  const auto queueWidth = int64_t(queueSize.width);
  const auto queue = ADBDecodeQueue::decodeQueueWithPreferredWidth(queueWidth, queueWidth, int64_t(native.width));
  platform::PixelBufferRef developed;
  if (!queue->decodeFrameAtURL(frames.front(), &developed) || !developed) return nullptr;
  developed->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto width = double(developed->width()), height = double(developed->height());
  developed->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  auto essence = ADBVideoMediaEssence::mediaEssence();
  const uint32_t format = ADBDecodeQueue::nativePixelFormatAtBitDepth(uint64_t(depth));
  essence->setFormatId(format);
  essence->setMediaSource(0);
  essence->setPixelFormat(format);
  // These are the dimensions the decoder really produced, while queueDimensions below keeps what
  // was requested. The two can differ, and only the requested width may be used to build a
  // matching queue later.
  essence->setDimensions(platform::SizeMake(width, height));
  essence->setQueueDimensions(queueSize);
  // Rounded down to a whole number: native 256 over a developed width of 128 gives 2, over 100 it
  // would also give 2. The test on width avoids a division by zero.
  essence->setScaleFactor(width > 0 ? int64_t(native.width / width) : 1);
  essence->setNativeDimensions(native);
  const platform::Value* rate = options ? options->find(kAVMNumericFrameRateKey) : nullptr;
  // A numeric rate option overrides the volume's own rate; 29.97, for example, becomes 30000/1001.
  essence->setFrameRate(rate && rate->isNumber() ? AVMFrameRate::fpsForFloatingPointFrameRate(rate->doubleValue())
                                                 : AVMFrameRate::fpsForVideoFrameRate(volume->presentationFrameRate()));
  platform::Log("Decode success");
  return essence;
}

std::shared_ptr<ADBVideoMediaReaderOutput> ADBMediaURLReader::unattachedVideoOutput(
    const platform::Dictionary* options) {
  // Only this essence class carries the queue and native dimensions needed below, so any other
  // input essence yields no output.
  const auto input = std::dynamic_pointer_cast<ADBVideoMediaEssence>(EssenceOption(options, kAVMInputEssenceKey));
  if (!input) return nullptr;
  // Must be computed as in videoEssence, or the pulled pictures would no longer have the size the
  // essence announces. An essence measured at half of 256 asks for width 128 again, with 256 as
  // the native width.
  const auto queueWidth = int64_t(input->queueDimensions().width);
  const auto queue =
      ADBDecodeQueue::decodeQueueWithPreferredWidth(queueWidth, queueWidth, int64_t(input->nativeDimensions().width));
  auto output = ADBVideoMediaReaderOutput::videoMediaReaderOutputWithOptions(options, queue);
  output->setPixelConverter(AVMFrameVolumePixelConverterToOutputEssence(*input, options));
  return output;
}

const std::type_info* ADBMediaURLReader::readerOutputClassForMediaType(const std::string& mediaType) {
  // type_info objects live until the program ends, so the caller may keep the pointer.
  if (mediaType == platform::kAVMediaTypeVideo) return &typeid(ADBVideoMediaReaderOutput);
  return AVMFrameSequenceMediaURLReader::readerOutputClassForMediaType(mediaType);
}
