/*
 * Turns ARRI raw frames into images and reads the display metadata in their headers. A
 * configuration call loads the header, derives the decoder settings from it, lays the caller's
 * options over them and sets up the decoder; only then can frame bytes be decoded and passed
 * through the pixel converter. The decoder and its settings are guarded by sdkMutex_, the
 * converter, delegate and colour transformer by fieldsMutex_. The CPU queue runs its asynchronous
 * work on a serial dispatch queue and configures itself anew for each list of frame files.
 */
#include "camera_raw/arri/ARRDecodeQueue.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMPixelConverterImage.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/four_char_code.h"

namespace Offset = ArriRawMeta::Offset;

namespace {

// The exception a failing configuration step raises: its name is the step,
// its reason the decoder's message. Caught by the configuring operation.
class ARRConfigurationException : public std::runtime_error {
 public:
  // Carries the step's name separately, because runtime_error has room only for the reason.
  ARRConfigurationException(std::string name, const std::string& reason)
      : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Says how a header field is read and stored. TimeBase and DropFrame are two readings of the same
// 32-bit word.
enum class FieldKind { Unsigned, TimeBase, DropFrame, Float, Signed, YesNo, Text };

// One row of the table below: the key in the resulting dictionary and where its value lies in the
// header. The size matters only for Text, since the numeric kinds read 4 bytes.
struct MetadataField {
  const char* key;
  size_t offset;
  size_t size;
  FieldKind kind;
};

// The display metadata read from a frame header.
constexpr MetadataField kMetadataFields[] = {
    {"Height", Offset::Height, 4, FieldKind::Unsigned},
    {"Width", Offset::Width, 4, FieldKind::Unsigned},
    {"ImageDataSize", Offset::ImageDataSize, 4, FieldKind::Unsigned},
    {"TimeCode", Offset::MasterTcTimeCode, 4, FieldKind::Unsigned},
    {"tcTimebase", Offset::MasterTcTimeBase, 4, FieldKind::TimeBase},
    {"DropFrameFlag", Offset::MasterTcTimeBase, 4, FieldKind::DropFrame},
    {"Tint", Offset::GreenTintFactor, 4, FieldKind::Float},
    {"Sharpness", Offset::Sharpness, 4, FieldKind::Signed},
    {"Pixel Aspect Ratio", Offset::PixelAspectRatio, 4, FieldKind::Float},
    {"Flipped", Offset::Flip, 4, FieldKind::YesNo},
    {"Look File", Offset::LookFile, 32, FieldKind::Text},
    {"Camera Firmware Version", Offset::FirmwareVersion, 4, FieldKind::Signed},
    {"Camera Serial Number", Offset::CameraSerialNumber, 4, FieldKind::Signed},
    {"Camera ID", Offset::CameraID, 4, FieldKind::Signed},
    {"Camera Sensor FPS", Offset::SensorFps, 4, FieldKind::Signed},
    {"Playback FPS", Offset::ProjectFps, 4, FieldKind::Signed},
    {"Camera Type", Offset::CameraType, 8, FieldKind::Text},
    {"Camera Model", Offset::CameraModel, 20, FieldKind::Text},
    {"Camera ARRI UUID", Offset::ArriUUID, 16, FieldKind::Text},
    {"Camera Recoder Type", Offset::RecorderType, 32, FieldKind::Text},
    {"Lens Serial Number", Offset::LensSerialNumber, 4, FieldKind::Signed},
    {"Lens Model", Offset::LensModel, 32, FieldKind::Text},
    {"Reel", Offset::ReelName, 8, FieldKind::Text},
    {"Scene", Offset::SceneName, 16, FieldKind::Text},
    {"Take", Offset::TakeName, 8, FieldKind::Text},
    {"Director", Offset::Director, 32, FieldKind::Text},
    {"DoP", Offset::DoP, 32, FieldKind::Text},
    {"Production", Offset::ProductionName, 32, FieldKind::Text},
    {"Company", Offset::Company, 32, FieldKind::Text},
    {"Notes", Offset::Notes, 256, FieldKind::Text},
    {"Camera Clip Name", Offset::CameraClipName, 24, FieldKind::Text},
};

// The lead byte tells how many continuation bytes follow, and each of these must have the form
// 10xxxxxx. The bytes C3 A9 pass: C3 announces one more byte and A9 is one. An empty text passes
// too.
bool IsUTF8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // 4 marks a byte that cannot start a character, such as a lone 0x80. The second test catches a
    // character cut off by the end of the text: C3 as the last byte needs one byte more than there
    // is.
    if (extra == 4 || (extra > 0 && i + extra >= text.size())) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    // Steps over the whole character, lead byte included.
    i += extra + 1;
  }
  return true;
}

int ProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; the decoder still gets one
  // thread.
  return count ? int(count) : 1;
}

// Builds the options that configureArriSettingsFromDecoderSettings reads back. That method looks
// at the factor and the ISO value only when proxy is true.
platform::Dictionary ProxySettings(bool proxy, int64_t factor) {
  return platform::Dictionary{{kARRProxyModeKey, platform::Value(proxy)},
                              {kARRProxyFactorKey, platform::Value(factor)},
                              {kARRISOFactorKey, platform::Value(int64_t(800))}};
}

}  // namespace

// A serial queue runs the jobs one after the other, so frames scheduled in order are also reported
// in order.
ARRDecodeQueue::ARRDecodeQueue() : decodeQueue_(platform::DispatchQueue::serial("decodeQueue")) {}

// ---- class operations

platform::Dictionary ARRDecodeQueue::defaultProxySettings() {
  // The same settings as the last entry of the enumeration below, its lowest quality.
  platform::Dictionary settings = ProxySettings(true, 2);
  return settings;
}

// Goes from full decoding through proxy factor 1 to proxy factor 2. The block can set the flag to
// end the walk, for example once it has found settings that suit it.
void ARRDecodeQueue::enumerateProxySettingsInDecendingQualityOrder(const ARRProxySettingsBlock& block) {
  if (!block) return;
  bool stop = false;
  for (const platform::Dictionary& settings :
       {ProxySettings(false, 0), ProxySettings(true, 1), ProxySettings(true, 2)}) {
    block(settings, &stop);
    if (stop) return;
  }
}

uint64_t ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(const platform::URL& url) {
  ArriRaw::ArriRawImageReader reader;
  ArriRaw::RawImageMetadata metadata;
  // INT64_MAX says that the rate could not be read. It cannot be mistaken for a real one, as the
  // header field has only 32 bits.
  if (!url.isValid() || reader.read(metadata, url.path().c_str()).isError()) return uint64_t(INT64_MAX);
  return metadata.arriFileHeader().u32(Offset::ProjectFps);
}

platform::Dictionary ARRDecodeQueue::metadataForRawVolumeHeader(const ArriRawMeta::ArriFileHeaderV3* header) {
  platform::Dictionary metadata;
  if (!header) return metadata;
  for (const MetadataField& field : kMetadataFields) {
    switch (field.kind) {
      case FieldKind::Unsigned:
        metadata.set(field.key, platform::Value(uint64_t(header->u32(field.offset))));
        break;
      case FieldKind::TimeBase:
        // The lower 31 bits are the time base and the top bit is the drop-frame flag. The word
        // 0x80000018 gives a base of 24 here and a flag of 1 in the next case.
        metadata.set(field.key, platform::Value(uint64_t(header->u32(field.offset) & 0x7FFFFFFFu)));
        break;
      case FieldKind::DropFrame:
        metadata.set(field.key, platform::Value(uint64_t(header->u32(field.offset) >> 31)));
        break;
      case FieldKind::Float:
        metadata.set(field.key, platform::Value(header->f32(field.offset)));
        break;
      case FieldKind::Signed:
        metadata.set(field.key, platform::Value(int64_t(header->s32(field.offset))));
        break;
      case FieldKind::YesNo:
        metadata.set(field.key, platform::Value(header->u32(field.offset) != 0 ? "Yes" : "No"));
        break;
      case FieldKind::Text: {
        const std::string text = header->text(field.offset, field.size);
        // Empty or malformed text leaves its key out, so a reader of the dictionary must expect
        // text keys to be missing. Numeric fields are set even when they are 0.
        if (!text.empty() && IsUTF8(text)) metadata.set(field.key, platform::Value(text));
        break;
      }
    }
  }
  return metadata;
}

platform::Dictionary ARRDecodeQueue::metadataForRawFileHeader(const std::shared_ptr<platform::BoxedValue>& value) {
  if (!value || !value->pointerValue()) return {};
  // The cast is not checked: the box has to hold a pointer to an ArriFileHeaderV3 that stays valid
  // during this call.
  return metadataForRawVolumeHeader(static_cast<const ArriRawMeta::ArriFileHeaderV3*>(value->pointerValue()));
}

platform::Dictionary ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(const platform::URL& url) {
  ArriRaw::ArriRawImageReader reader;
  ArriRaw::RawImageMetadata metadata;
  // A file that cannot be read gives an empty dictionary, not one filled with zeros.
  if (!url.isValid() || reader.read(metadata, url.path().c_str()).isError()) return {};
  return metadataForRawVolumeHeader(&metadata.arriFileHeader());
}

// ---- configuration

void ARRDecodeQueue::requireStep(const ArriRaw::ErrorValue& result, const char* stepName) {
  // Throws on a failed step, so that a chain of steps stops at the first failure. Callers need a
  // try block around it.
  if (result.isError()) throw ARRConfigurationException(stepName, result.message());
}

bool ARRDecodeQueue::configureSettingsBasedOnRawFile(const platform::URL& url,
                                                     const platform::Dictionary* decoderSettings) {
  // Held to the end, so that no frame is decoded with half-changed settings.
  // configureArriSettingsFromDecoderSettings takes the same mutex again on this thread, so it must
  // be one that allows this.
  std::lock_guard lock(sdkMutex_);
  try {
    ArriRaw::ArriRawImageReader reader;
    // The order matters: the header supplies the metadata, the settings are derived from it, the
    // caller's options then override them, and setup comes last because it takes the finished
    // settings.
    requireStep(reader.read(_metaData, url.path().c_str()), kARRMetadataStepName);
    requireStep(_settings.setFromFileHeader(_metaData), kARRSettingsStepName);
    // The returned error is not looked at. If no usable converter was found, the conversion after
    // decoding returns nullptr instead.
    configureArriSettingsFromDecoderSettings(decoderSettings);
    requireStep(_imageDecoder.setup(_settings), kARRSetupStepName);
  } catch (const ARRConfigurationException&) {
    return false;
  }
  _imageDecoder.setNumberOfThreads(ProcessorCount());
  struct stat status {};
  // A failed stat counts as size 0 and leads to the default. The number only sets how much buffer
  // is reserved up front, so a wrong guess costs a reallocation, not a frame.
  const uint64_t size = ::stat(url.path().c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
  bytesPerFrame_ = (size == 0 || size == uint64_t(INT64_MAX)) ? kARRDefaultBytesPerFrame : size;
  return true;
}

bool ARRDecodeQueue::configureSettingsBasedOnWrappedMXFStruct(const std::shared_ptr<platform::BoxedValue>& mxfStruct,
                                                              const std::shared_ptr<platform::BoxedValue>& headerStruct,
                                                              const platform::Dictionary* decoderSettings) {
  if (!mxfStruct || !headerStruct || !headerStruct->pointerValue()) return false;
  const auto* header = static_cast<const ArriRawMeta::ArriFileHeaderV3*>(headerStruct->pointerValue());
  // Locked for the whole change, as in the configuration from a file.
  std::lock_guard lock(sdkMutex_);
  _metaData.setArriFileHeader(*header);
  _settings.setFromFileHeader(_metaData);  // a refusal is ignored: setup then fails
  configureArriSettingsFromDecoderSettings(decoderSettings);
  try {
    requireStep(_imageDecoder.setup(_settings), kARRSetupStepName);
  } catch (const ARRConfigurationException&) {
    return false;
  }
  _imageDecoder.setNumberOfThreads(ProcessorCount());
  // The header of an MXF clip states the size of the image data itself, so no file is measured
  // here.
  const uint32_t size = header->u32(Offset::ImageDataSize);
  bytesPerFrame_ = size == 0 ? kARRDefaultBytesPerFrame : size;
  return true;
}

std::shared_ptr<platform::Error> ARRDecodeQueue::configureArriSettingsFromDecoderSettings(
    const platform::Dictionary* decoderSettings) {
  // Without options the settings and the pixel converter stay as they are.
  if (!decoderSettings) return nullptr;
  std::lock_guard lock(sdkMutex_);
  std::shared_ptr<platform::Error> error;
  const platform::Value* iso = decoderSettings->find(kARRISOFactorKey);
  const platform::Value* factor = decoderSettings->find(kARRProxyFactorKey);
  const bool proxy = decoderSettings->boolForKey(kARRProxyModeKey, false);
  const bool gpu = decoderSettings->boolForKey(kAVMUseGPUAccelerationKey, false);
  // This takes fieldsMutex_ while sdkMutex_ is held. The accessors below never take the two the
  // other way round, which is what keeps them from blocking each other.
  setColorTransformer(decoderSettings->objectForKeyAs<platform::Archivable>(kAVMColorTransformerKey));
  // Factor and ISO are applied only in proxy mode. A refused factor is recorded, but the remaining
  // options are still processed.
  if (proxy) {
    _settings.setProxyMode(true);
    if (factor && factor->isNumber() && _settings.setProxyFactor(int(factor->integerValue())).isError())
      error = platform::Error::errorWithDomain("Proxy Error", 0);
    if (iso && iso->isNumber()) _settings.setISO(int(iso->integerValue()));
  }
  const auto format = uint32_t(decoderSettings->unsignedIntegerForKey(kAVMFormatTypeKey, 32));
  const auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(
      kAVMPixelFormat_r48p, AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(format), gpu);
  // Stored before it is checked, so an unusable converter also replaces the previous one. The
  // conversion step tests it again before use.
  setPixelConverter(converter);
  if (!converter || !converter->conversionMethod())
    error = platform::Error::errorWithDomain("No configuration method found", 0);
  return error;
}

// ---- decoding

bool ARRDecodeQueue::readFrameFile(const platform::URL& url, platform::Data& buffer) {
  // A pipe or a device in a frame's place would keep the reader waiting.
  if (!url.isValid() || !platform::IsRegularFile(url.path())) return false;
  FILE* file = std::fopen(url.path().c_str(), "rb");
  if (!file) return false;
  struct stat status {};
  // Type and size are taken from the open file, not from the path, so they belong to the file that
  // is read even if the path has changed since the first check.
  bool ok = ::fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
            uint64_t(status.st_size) <= kARRMaximumFrameFileBytes;
  if (ok) {
    // Resizing to the exact file size matters when one buffer serves several frames: after a frame
    // of 8 MB, one of 6 MB must not hand the decoder 2 MB of old bytes.
    buffer.resize(size_t(status.st_size));
    // A short read is a failure; the buffer then holds an incomplete frame and must not be
    // decoded.
    ok = std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size();
  }
  std::fclose(file);
  return ok;
}

std::shared_ptr<AVMImage> ARRDecodeQueue::imageForFrameBytes(const uint8_t* bytes, size_t length) {
  ArriRaw::RgbImageDataTpl<uint16_t> frame;
  ArriRaw::ErrorValue result;
  {
    // Only the decoder needs the lock. The conversion works on the local frame, so it runs after
    // the lock is released and does not hold up others.
    std::lock_guard lock(sdkMutex_);
    result = _imageDecoder.read(frame, bytes, length);
  }
  if (result.isError()) {
    platform::Log("Read error");
    return nullptr;
  }
  return coreVideoPlaybackImageWithDataConvertedFromRGBImageData(&frame);
}

std::shared_ptr<AVMImage> ARRDecodeQueue::imageForRawFileAtURL(const platform::URL& url) {
  // The whole file is read, whatever the sample frame's size was, so that a
  // longer frame is never cut short.
  platform::Data buffer;
  if (!readFrameFile(url, buffer)) {
    platform::Log("Read error");
    return nullptr;
  }
  return imageForFrameBytes(buffer.data(), buffer.size());
}

std::shared_ptr<AVMImage> ARRDecodeQueue::imageForRawFrameData(const platform::Data& data) {
  return imageForFrameBytes(data.data(), data.size());
}

std::shared_ptr<AVMImage> ARRDecodeQueue::coreVideoPlaybackImageWithDataConvertedFromRGBImageData(
    const ArriRaw::RgbImageDataTpl<uint16_t>* frame) {
  const auto converter = pixelConverter();
  // No converter is set before the first configuration with options, so a frame decoded earlier
  // than that gives nullptr.
  if (!frame || !converter || !converter->conversionMethod()) return nullptr;
  // Each channel is a plane of its own with 2 bytes per sample: a width of 1920 makes lines of
  // 3840 bytes.
  const uint64_t lineSize = 2 * uint64_t(frame->width());
  return AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(
      *converter, {frame->channelData(0), frame->channelData(1), frame->channelData(2)}, {lineSize, lineSize, lineSize},
      platform::SizeMake(double(frame->width()), double(frame->height())));
}

// ---- accessors

std::shared_ptr<AVMPixelConverter> ARRDecodeQueue::pixelConverter() const {
  std::lock_guard lock(fieldsMutex_);
  // The caller gets its own shared_ptr, so a conversion under way keeps its converter when another
  // one is set.
  return pixelConverter_;
}
void ARRDecodeQueue::setPixelConverter(const std::shared_ptr<AVMPixelConverter>& converter) {
  std::lock_guard lock(fieldsMutex_);
  pixelConverter_ = converter;
}
std::weak_ptr<ARRDecodeQueueDelegate> ARRDecodeQueue::weakDelegate() const {
  std::lock_guard lock(fieldsMutex_);
  return delegate_;
}
std::shared_ptr<ARRDecodeQueueDelegate> ARRDecodeQueue::delegate() const {
  std::lock_guard lock(fieldsMutex_);
  // Gives nullptr once the delegate is gone, so callers must check. The returned pointer keeps it
  // alive while they use it.
  return delegate_.lock();
}
void ARRDecodeQueue::setDelegate(const std::shared_ptr<ARRDecodeQueueDelegate>& delegate) {
  std::lock_guard lock(fieldsMutex_);
  delegate_ = delegate;
}
std::shared_ptr<platform::Archivable> ARRDecodeQueue::colorTransformer() const {
  std::lock_guard lock(fieldsMutex_);
  return colorTransformer_;
}
void ARRDecodeQueue::setColorTransformer(const std::shared_ptr<platform::Archivable>& transformer) {
  std::lock_guard lock(fieldsMutex_);
  colorTransformer_ = transformer;
}
ArriRaw::ArriRawDecoderSettings ARRDecodeQueue::settings() const {
  // Returns a copy made under the lock, so the caller never sees a configuration in progress.
  std::lock_guard lock(sdkMutex_);
  return _settings;
}

// ---- ARRCpuDecodeQueue

std::optional<ARRDecodedFrameRegistry> ARRCpuDecodeQueue::decodedFrameRegistryForFrameURLs(
    const std::vector<platform::URL>& urls, const platform::Dictionary* decoderSettings) {
  // The whole list is decoded with the settings derived from its first file. nullopt means that
  // nothing was tried; a frame that fails later is merely absent from the registry.
  if (urls.empty() || !configureSettingsBasedOnRawFile(urls.front(), decoderSettings)) return std::nullopt;
  ARRDecodedFrameRegistry registry;
  // One buffer for the whole list; each file is read whole into it, so
  // frames of different sizes all decode.
  platform::Data buffer;
  // A first guess from the sample file, capped at the largest frame size readFrameFile accepts. A
  // longer frame still makes the buffer grow.
  buffer.reserve(size_t(std::min<uint64_t>(bytesPerFrame(), kARRMaximumFrameFileBytes)));
  for (const platform::URL& url : urls) {
    std::shared_ptr<AVMImage> image;
    if (readFrameFile(url, buffer)) {
      image = imageForFrameBytes(buffer.data(), buffer.size());
    } else {
      platform::Log("Read error");
    }
    // Only decoded images get an entry, and the loop goes on after a failure: of three URLs with a
    // bad second one, two are returned. A URL listed twice is decoded twice and has one entry.
    if (image) registry[url] = image;
  }
  return registry;
}

void ARRCpuDecodeQueue::asynchronuslyDecodeFrameURLs(
    std::vector<platform::URL> urls, const platform::Dictionary* decoderSettings,
    std::function<void(const std::optional<ARRDecodedFrameRegistry>&)> completion) {
  std::optional<platform::Dictionary> settings;
  // The options are copied because the caller's dictionary may be gone when the job runs;
  // scheduleFrameAtIndex, for one, passes a local.
  if (decoderSettings) settings = *decoderSettings;
  // The job holds the queue, so it lives until the decoding is done even if its owner lets go of
  // it. This needs a queue owned by a shared_ptr.
  auto self = std::static_pointer_cast<ARRCpuDecodeQueue>(shared_from_this());
  decodeQueueObject()->async(
      [self, urls = std::move(urls), settings = std::move(settings), completion = std::move(completion)] {
        // Passes nullptr on when the caller gave no options, so that the configuration can tell
        // this from an empty dictionary.
        const auto registry = self->decodedFrameRegistryForFrameURLs(urls, settings ? &*settings : nullptr);
        if (completion) completion(registry);
      });
}

void ARRCpuDecodeQueue::scheduleFrameAtURLForDecoding(const platform::URL& url, AVMTimeRange timeRange,
                                                      const platform::Dictionary* decoderSettings) {
  std::weak_ptr<ARRDecodeQueue> weak = shared_from_this();
  asynchronuslyDecodeFrameURLs({url}, decoderSettings,
                               [weak, url, timeRange](const std::optional<ARRDecodedFrameRegistry>& registry) {
                                 const auto self = weak.lock();
                                 const auto delegate = self ? self->delegate() : nullptr;
                                 // The delegate is looked up after decoding, so one released in
                                 // the meantime is not called.
                                 if (!delegate) return;
                                 std::shared_ptr<AVMVideoMediaFrame> frame;
                                 if (registry) {
                                   if (const auto found = registry->find(url); found != registry->end())
                                     frame = AVMVideoMediaFrame::videoMediaFrameWithImage(found->second, timeRange);
                                 }
                                 // Called for a failed frame too, with nullptr, so the delegate
                                 // gets one call per scheduled frame while it exists. It runs on
                                 // the decode queue's thread.
                                 delegate->videoFrameDecoded(frame);
                               });
}

void ARRCpuDecodeQueue::asynchronuslyDecodeRawFrameData(
    std::shared_ptr<const platform::Data> data,
    std::function<void(const std::shared_ptr<AVMImage>&)> completionHandler) {
  // Without data there is nothing to decode and the handler is not called, so a caller must not
  // wait for it in that case.
  if (!data || !completionHandler) return;
  auto self = std::static_pointer_cast<ARRCpuDecodeQueue>(shared_from_this());
  // The job shares ownership of the data, so the bytes stay valid until it has run, and it holds
  // the queue for the same time.
  decodeQueueObject()->async([self, data = std::move(data), completionHandler = std::move(completionHandler)] {
    // The decoder must have been configured before, since bare frame data does not configure it. A
    // failed decode reaches the handler as nullptr.
    completionHandler(self->imageForRawFrameData(*data));
  });
}
