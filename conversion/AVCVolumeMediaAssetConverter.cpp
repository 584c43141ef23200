#include "conversion/AVCVolumeMediaAssetConverter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "camera_raw/arri/ARRAssetIOPipeline.h"
#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/cinemadng/ADBAssetVolumeIOPipeline.h"
#include "camera_raw/red/REDAssetIOPipeline.h"
#include "camera_raw/red/REDDecodeQueue.h"
#include "conversion/playback/AVPImageVolumeIOPipeline.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/four_char_code.h"

namespace {

constexpr const char* kMediaTimeType = "{CMTime=qiIq}";
constexpr const char* kNativeFrameDurationKey = "nativeFrameDuration";

platform::Value SizeValue(platform::Size size) {
  return platform::Value(std::static_pointer_cast<platform::Archivable>(platform::BoxedValue::valueWithSize(size)));
}

}  // namespace

platform::Value AVCMediaTimeValue(const platform::MediaTime& time) {
  return platform::Value(std::static_pointer_cast<platform::Archivable>(
      platform::BoxedValue::valueWithBytes(&time, sizeof time, kMediaTimeType)));
}

std::optional<platform::MediaTime> AVCMediaTimeFromValue(const platform::Value* value) {
  if (!value) return std::nullopt;
  auto boxed = value->objectAs<platform::BoxedValue>();
  platform::MediaTime time;
  if (!boxed || boxed->objCType() != kMediaTimeType || !boxed->getValue(&time, sizeof time)) return std::nullopt;
  return time;
}

// ---- base

platform::MediaTime AVCVolumeMediaAssetConverter::frameDurationForRate(double rate) noexcept {
  const float r = static_cast<float>(rate);
  const int64_t n = std::isfinite(r) ? static_cast<int64_t>(std::lround(r)) : 0;
  const bool whole = static_cast<float>(n) == r;
  return platform::MediaTimeMake(whole ? 1000 : 1001,
                                 static_cast<int32_t>(std::clamp<int64_t>(n * 1000, 0, INT32_MAX)));
}

platform::MediaTime AVCVolumeMediaAssetConverter::frameDurationForFrameRateCode(uint64_t code) noexcept {
  return platform::MediaTimeMake((code & 0x1000) ? 1001 : 1000, static_cast<int32_t>((code & 0xFFF) * 1000));
}

bool AVCVolumeMediaAssetConverter::initBase(const platform::URL& url,
                                            const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
                                            const std::string& temporaryDirectory, uint64_t knownPlaybackCapability) {
  if (!url.isValid()) return false;
  std::lock_guard lock(mutex_);
  url_ = url;
  additionalAudio_ = additionalAudioFiles.value_or(std::vector<platform::URL>{});
  temporaryDirectory_ = temporaryDirectory;
  knownPlaybackCapability_ = knownPlaybackCapability;
  return true;
}

void AVCVolumeMediaAssetConverter::setInput(std::shared_ptr<AVMAsset> asset,
                                            std::shared_ptr<AVMAssetIOPipeline> pipeline) {
  std::lock_guard lock(mutex_);
  asset_ = std::move(asset);
  pipeline_ = std::move(pipeline);
}

std::shared_ptr<AVMAsset> AVCVolumeMediaAssetConverter::inputAsset() const {
  std::lock_guard lock(mutex_);
  return asset_;
}

std::shared_ptr<AVMAssetIOPipeline> AVCVolumeMediaAssetConverter::inputPipeline() const {
  std::lock_guard lock(mutex_);
  return pipeline_;
}

void AVCVolumeMediaAssetConverter::setBaseVideoConversionOptions(BaseOptionsProvider provider) {
  std::lock_guard lock(mutex_);
  baseOptions_ = std::move(provider);
}

platform::Dictionary AVCVolumeMediaAssetConverter::baseOptions(const std::shared_ptr<AVMAssetTrack>& track) const {
  BaseOptionsProvider provider;
  {
    std::lock_guard lock(mutex_);
    provider = baseOptions_;
  }
  return provider ? provider(track) : platform::Dictionary{};
}

platform::Dictionary AVCVolumeMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const std::shared_ptr<AVMAssetTrack>& track) const {
  return baseOptions(track);
}

// ---- ARRI raw

bool AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  if (!initBase(url, additionalAudioFiles, temporaryDirectory, kAVCKnownPlaybackCapabilityARRIRaw)) return false;
  auto volume = ARRVolume::volumeForURL(url);
  if (!volume) return false;
  auto asset = ARRAssetVolumeIOPipeline::assetForMediaVolume(volume);
  setInput(asset, asset ? AVMAssetIOPipeline::pipelineForAsset<ARRAssetVolumeIOPipeline>(asset) : nullptr);
  std::lock_guard lock(mutex_);
  volume_ = volume;
  return true;
}

std::shared_ptr<ARRVolume> AVCARRIRawMediaAssetConverter::arriRawVolume() const {
  std::lock_guard lock(mutex_);
  return volume_;
}

platform::MediaTime AVCARRIRawMediaAssetConverter::nativeFrameDuration() const {
  auto volume = arriRawVolume();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  if (frames.empty()) return platform::kMediaTimeInvalid;
  const uint64_t thousandths = ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(frames.front());
  const float rate =
      thousandths == static_cast<uint64_t>(INT64_MAX) ? 25.0f : static_cast<float>(thousandths) / 1000.0f;
  return frameDurationForRate(rate);
}

platform::Dictionary AVCARRIRawMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const std::shared_ptr<AVMAssetTrack>& track) const {
  platform::Dictionary options = baseOptions(track);
  auto volume = arriRawVolume();
  if (!volume) return options;
  options.set(kARRRawVolumeKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume)));
  const uint32_t format = decodedPixelFormat() ? decodedPixelFormat() : platform::FourCharCode("2vuy");
  options.set(kAVMFormatTypeKey, platform::Value(static_cast<int64_t>(format)));
  options.set(kARRProxyModeKey, platform::Value(true));
  options.set(kARRProxyFactorKey, platform::Value(static_cast<int64_t>(2)));
  if (const AVMURLList frames = volume->orderedFrameURLs(); !frames.empty()) {
    platform::Dictionary metadata = ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(frames.front());
    if (metadata.contains("Width") && metadata.contains("Height"))
      options.set(kAVMDecodedVideoFrameDimensionsValue,
                  SizeValue({metadata.floatForKey("Width"), metadata.floatForKey("Height")}));
  }
  options.set(kNativeFrameDurationKey, AVCMediaTimeValue(nativeFrameDuration()));
  return options;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVCARRIRawMediaAssetConverter::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  return AVMAssetFileIOPipeline::trackPipelineForAssetTrack<ARRAssetVolumeIOPipeline>(track, multiMediaFileURL(),
                                                                                      &options);
}

// ---- CinemaDNG

bool AVCCinemaDNGMediaAssetConverter::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  if (!initBase(url, additionalAudioFiles, temporaryDirectory, kAVCKnownPlaybackCapabilityCinemaDNG)) return false;
  auto volume = ADBCinemaDNGVolume::volumeForURL(url);
  if (!volume) return false;
  auto asset = ADBAssetVolumeIOPipeline::assetForMediaVolume(volume);
  setInput(asset, asset ? AVMAssetIOPipeline::pipelineForAsset<ADBAssetVolumeIOPipeline>(asset) : nullptr);
  std::lock_guard lock(mutex_);
  volume_ = volume;
  return true;
}

std::shared_ptr<ADBCinemaDNGVolume> AVCCinemaDNGMediaAssetConverter::cinemaDNGVolume() const {
  std::lock_guard lock(mutex_);
  return volume_;
}

platform::MediaTime AVCCinemaDNGMediaAssetConverter::nativeFrameDuration() const {
  auto volume = cinemaDNGVolume();
  if (!volume) return platform::kMediaTimeInvalid;
  return frameDurationForFrameRateCode(volume->presentationFrameRate());
}

platform::Dictionary AVCCinemaDNGMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const std::shared_ptr<AVMAssetTrack>& track) const {
  platform::Dictionary options = baseOptions(track);
  auto volume = cinemaDNGVolume();
  if (!volume) return options;
  const platform::Size size = volume->nativeDimensions();
  if (size.width != 0 && size.height != 0) options.set(kAVMDecodedVideoFrameDimensionsValue, SizeValue(size));
  return options;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVCCinemaDNGMediaAssetConverter::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  return AVMAssetFileIOPipeline::trackPipelineForAssetTrack<ADBAssetVolumeIOPipeline>(track, multiMediaFileURL(),
                                                                                      &options);
}

// ---- image sequence

AVCImageSequenceMediaAssetConverter::AVCImageSequenceMediaAssetConverter(FrameLister frameLister)
    : frameLister_(frameLister ? std::move(frameLister) : FrameLister(&sortedFrameFilesInFolder)) {}

std::vector<platform::URL> AVCImageSequenceMediaAssetConverter::sortedFrameFilesInFolder(const platform::URL& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.front() != '.' && entry.is_regular_file(error)) names.push_back(name);
  }
  // Listings are sorted: an unsorted frame list is corrupted output.
  std::sort(names.begin(), names.end());
  std::vector<platform::URL> urls;
  for (const auto& name : names) urls.push_back(folder.URLByAppendingPathComponent(name));
  return urls;
}

bool AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  if (!initBase(url, additionalAudioFiles, temporaryDirectory, kAVCKnownPlaybackCapabilityImageSequence)) return false;
  std::vector<platform::URL> frames = frameLister_(url);
  if (frames.empty()) return false;
  auto volume = AVPImageVolume::imageVolumeAtURL(url, std::move(frames), {}, {}, {});
  if (!volume) return false;
  if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(0x4001E);
  auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
  setInput(asset, asset ? AVMAssetIOPipeline::pipelineForAsset<AVPImageVolumeIOPipeline>(asset) : nullptr);
  std::lock_guard lock(mutex_);
  volume_ = volume;
  return true;
}

std::shared_ptr<AVPImageVolume> AVCImageSequenceMediaAssetConverter::imageVolume() const {
  std::lock_guard lock(mutex_);
  return volume_;
}

platform::MediaTime AVCImageSequenceMediaAssetConverter::nativeFrameDuration() const {
  auto volume = imageVolume();
  if (!volume) return platform::kMediaTimeInvalid;
  return frameDurationForFrameRateCode(volume->videoFrameRate());
}

platform::Dictionary AVCImageSequenceMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const std::shared_ptr<AVMAssetTrack>& track) const {
  platform::Dictionary options = baseOptions(track);
  auto volume = imageVolume();
  if (!volume) return options;
  if (!options.contains(kAVMColorTransformerKey))
    options.set(kAVMFormatTypeKey, platform::Value(static_cast<int64_t>(platform::FourCharCode("2vuy"))));
  options.set(kAVPImageVolumeObjectKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume)));
  options.set(kAVMScaleFactorKey, platform::Value(static_cast<double>(kReaderScale)));
  // The size the reader delivers at this scale: the first frame decoded the
  // way the reader decodes it.
  const platform::Size native = volume->nativeSize();
  if (native.width != 0 && native.height != 0 && !volume->rawFrameURLs().empty()) {
    const uint64_t factor = AVPImageVolumeVideoTrackReader::scaleFactorForScale(kReaderScale);
    const uint32_t format = static_cast<uint32_t>(options.unsignedIntegerForKey(kAVMFormatTypeKey, 0));
    auto first = AVMImage::imageFromFileAtURL(volume->rawFrameURLs().front(), 1.0 / double(factor), format);
    if (first) {
      const platform::Size delivered = AVPImageVolumeVideoTrackReader::pictureSize(*first);
      if (delivered.width != 0 && delivered.height != 0)
        options.set(kAVMDecodedVideoFrameDimensionsValue, SizeValue(delivered));
    }
  }
  return options;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVCImageSequenceMediaAssetConverter::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  return AVMAssetFileIOPipeline::trackPipelineForAssetTrack<AVPImageVolumeIOPipeline>(track, multiMediaFileURL(),
                                                                                      &options);
}

// ---- RED

bool AVCRedMediaAssetConverter::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  if (!initBase(url, additionalAudioFiles, temporaryDirectory, kAVCKnownPlaybackCapabilityRED)) return false;
  // A clip that does not open leaves no input; the factory refuses it.
  auto asset = REDAssetIOPipeline::assetForR3DFileAtURL(url);
  setInput(asset, asset ? AVMAssetIOPipeline::pipelineForAsset<REDAssetIOPipeline>(asset) : nullptr);
  return true;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVCRedMediaAssetConverter::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  auto pipeline =
      AVMAssetFileIOPipeline::trackPipelineForAssetTrack<REDAssetIOPipeline>(track, multiMediaFileURL(), &options);
  if (pipeline)
    if (auto reader = std::dynamic_pointer_cast<REDVideoAssetTrackReader>(pipeline->trackReader()))
      setRedVideoAssetReader(reader);
  return pipeline;
}

platform::MediaTime AVCRedMediaAssetConverter::nativeFrameDuration() const {
  return frameDurationForRate(REDDecodeQueue::videoFrameRateForR3DFile(multiMediaFileURL()));
}

platform::Dictionary AVCRedMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const std::shared_ptr<AVMAssetTrack>& track) const {
  platform::Dictionary options = baseOptions(track);
  auto reader = redVideoAssetReader();
  if (!reader) reader = std::make_shared<REDVideoAssetTrackReader>(track, nullptr);
  if (!reader) return options;
  options.set(kAVMFormatTypeKey, platform::Value(static_cast<uint64_t>(decodedPixelFormat())));
  if (auto queue = reader->decodeQueue()) {
    const platform::Size size = queue->decodedVideoDimensions();
    if (size.width != 0 && size.height != 0) options.set(kAVMDecodedVideoFrameDimensionsValue, SizeValue(size));
  }
  return options;
}

std::shared_ptr<REDVideoAssetTrackReader> AVCRedMediaAssetConverter::redVideoAssetReader() const {
  std::lock_guard lock(mutex_);
  return reader_.lock();
}

void AVCRedMediaAssetConverter::setRedVideoAssetReader(const std::shared_ptr<REDVideoAssetTrackReader>& reader) {
  std::lock_guard lock(mutex_);
  reader_ = reader;
}
