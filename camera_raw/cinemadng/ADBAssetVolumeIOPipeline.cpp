#include "camera_raw/cinemadng/ADBAssetVolumeIOPipeline.h"

#include <cmath>
#include <thread>

#include "camera_raw/cinemadng/ADBVideoMediaFrame.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"

namespace {

AVMTimeRange FrameRange(uint64_t index) {
  return AVMTimeRangeMake(AVMTimeBaseMake(kAVMFpsGlobal.realSeconds, kAVMFpsGlobal.frames), index, 1);
}

std::optional<platform::Size> SizeOption(const platform::Dictionary& options, const char* key) {
  const auto box = options.objectForKeyAs<platform::BoxedValue>(key);
  if (!box || box->type() != platform::BoxedValue::Type::Size) return std::nullopt;
  return box->sizeValue();
}

}  // namespace

// ---- ADBVideoAssetTrackReader

platform::Dictionary ADBVideoAssetTrackReader::decoderSettingsForFrameSize(
    const std::optional<platform::Size>& frameSize, const platform::Dictionary& options) {
  platform::Dictionary settings;
  if (!frameSize) return settings;
  const platform::Value* scaleValue = options.find(kAVMScaleFactorKey);
  const float scale = scaleValue && scaleValue->isNumber() ? scaleValue->floatValue() : 1.0f;
  if (const auto desired = SizeOption(options, kAVMDesiredOutputDimensionsValue)) {
    const double width = desired->width;
    settings.set(kADBMaximumWidth, int64_t(2 * width));
    settings.set(kADBPreferredWidth, float(width));
    settings.set(kADBMinimumWidth, float(width * 0.5));
  } else {
    const double width = frameSize->width;
    settings.set(kADBMaximumWidth, int64_t(width));
    settings.set(kADBPreferredWidth, float(scale * width));
    settings.set(kADBMinimumWidth, float(scale * 0.5 * width));
  }
  return settings;
}

void ADBVideoAssetTrackReader::configureReaderWithVolumeAtURL(const platform::URL& url,
                                                              const platform::Dictionary& options,
                                                              AVMPlainBlock completionHandler) {
  std::shared_ptr<ADBCinemaDNGVolume> volume;
  if (url.isValid()) {
    volume = options.objectForKeyAs<ADBCinemaDNGVolume>(kADBCinemaDNGVolumeObjectKey);
    if (!volume) volume = ADBCinemaDNGVolume::volumeForURL(url);
  }
  if (volume) {
    setRawVolume(volume);
    setConfigurationOptions(options);
    // At least one queue: frames without a queue would never get a picture.
    uint64_t count = std::max(1u, std::thread::hardware_concurrency());
    if (const platform::Value* processors = options.find(kADBMaximumProcessors); processors && processors->isNumber()) {
      count = std::max<uint64_t>(1, processors->unsignedIntegerValue());
    }
    // "Dimensions" decides when present; a value of another kind is not
    // replaced by "dimensions" but by the measured first frame.
    std::optional<platform::Size> frameSize =
        options.contains("Dimensions") ? SizeOption(options, "Dimensions") : SizeOption(options, "dimensions");
    const AVMURLList frames = volume->orderedFrameURLs();
    if (!frameSize && !frames.empty()) frameSize = ADBDecodeQueue::decodeQueue()->frameSizeForDNGFrameAtURL(frames[0]);
    const platform::Dictionary settings = decoderSettingsForFrameSize(frameSize, options);
    const auto transformer = options.objectForKeyAs<platform::Archivable>(kAVMColorTransformerKey);
    ADBDecodeQueueList decoders;
    for (uint64_t i = 0; i < count; ++i) {
      auto decoder = ADBDecodeQueue::decodeQueueWithDecoderSettings(settings);
      if (transformer) decoder->setColorTransformer(transformer);
      decoders.push_back(std::move(decoder));
    }
    setVideoDecoders(std::move(decoders));
    setConfigured(true);
  }
  if (completionHandler) completionHandler();
}

std::shared_ptr<ADBDecodeQueue> ADBVideoAssetTrackReader::nextDecoder() {
  std::lock_guard lock(fieldsMutex_);
  if (videoDecoders_.empty()) return nullptr;
  if (decoderToUseIndex_ >= videoDecoders_.size()) decoderToUseIndex_ = 0;
  auto decoder = videoDecoders_[decoderToUseIndex_];
  decoderToUseIndex_ = (decoderToUseIndex_ + 1) % videoDecoders_.size();
  return decoder;
}

void ADBVideoAssetTrackReader::readNextDataSegment() {
  _readQueue->async([weak = weak_from_this()] {
    const auto self = std::static_pointer_cast<ADBVideoAssetTrackReader>(weak.lock());
    if (!self || self->repositioningReadHead()) return;
    const auto volume = self->rawVolume();
    const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
    const uint64_t index = self->nextIndexToDecode_++;
    if (index >= frames.size()) return;
    const auto decoder = self->nextDecoder();
    const auto delegate = self->frameManagementDelegate();
    if (!decoder || !delegate) return;
    // Frames reach the pipeline in frame order; their pictures follow from
    // the decode queues in whatever order those finish.
    const auto frame = ADBVideoMediaFrame::pendingVideoMediaFrameWithTimeRange(FrameRange(index));
    delegate->enqueueFrame(frame);
    const platform::URL url = frames[index];
    decoder->asynchronuslyDecodeFrameURLs(
        {url}, self->configurationOptions(), [frame, url](const ADBDecodedFrameRegistry& registry) {
          const auto found = registry.find(url);
          if (found == registry.end() || !found->second) {
            platform::Log("CinemaDNG frame %s could not be developed", url.lastPathComponent().c_str());
            frame->markDevelopmentFailed();
          } else {
            frame->deliverImage(found->second);
          }
        });
  });
}

std::optional<AVMMediaFrameList> ADBVideoAssetTrackReader::nextDecodedAndTransformedFrames() {
  const auto volume = rawVolume();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  const uint64_t index = nextIndexToDecode_++;
  if (index >= frames.size()) return std::nullopt;
  const ADBDecodeQueueList decoders = videoDecoders();
  if (decoders.empty()) {
    setReadingError("CinemaDNG frame " + frames[index].lastPathComponent() + " has no decode queue");
    return AVMMediaFrameList{};
  }

  // The one URL of this call goes to the first queue; a completion that
  // comes after the wait ran out finds nobody to answer.
  const auto developed = platform::WaitForCallback<const ADBDecodedFrameRegistry&>(
      kADBOnDemandDevelopmentTimeout, [&](std::function<void(const ADBDecodedFrameRegistry&)> reply) {
        decoders.front()->asynchronuslyDecodeFrameURLs({frames[index]}, configurationOptions(), std::move(reply));
      });
  if (!developed) {
    setReadingError("CinemaDNG frame " + frames[index].lastPathComponent() + " did not develop in time");
    return AVMMediaFrameList{};
  }
  AVMMediaFrameList decoded;
  for (const auto& [url, image] : std::get<0>(*developed)) {
    const auto position = std::find(frames.begin(), frames.end(), url);
    if (position == frames.end() || !image) continue;
    decoded.push_back(
        AVMVideoMediaFrame::videoMediaFrameWithImage(image, FrameRange(uint64_t(position - frames.begin()))));
  }
  // The empty list ends the pull; the error tells the consumer that the
  // clip was cut short rather than read to its end.
  if (decoded.empty())
    setReadingError("CinemaDNG frame " + frames[index].lastPathComponent() + " could not be developed");
  return decoded;
}

void ADBVideoAssetTrackReader::repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) {
  setRepositioningReadHead(true);
  _readQueue->async([weak = weak_from_this(), index, completionBlock = std::move(completionBlock)] {
    const auto self = std::static_pointer_cast<ADBVideoAssetTrackReader>(weak.lock());
    if (self) {
      self->nextIndexToDecode_ = index;
      self->setRepositioningReadHead(false);
    }
    if (completionBlock) completionBlock(self != nullptr);
  });
}

void ADBVideoAssetTrackReader::advanceReadHeadByNumberOfFrames(int64_t, AVMBoolBlock completionBlock) {
  if (completionBlock) completionBlock(false);
}

std::shared_ptr<ADBCinemaDNGVolume> ADBVideoAssetTrackReader::rawVolume() const {
  std::lock_guard lock(fieldsMutex_);
  return rawVolume_;
}
void ADBVideoAssetTrackReader::setRawVolume(const std::shared_ptr<ADBCinemaDNGVolume>& volume) {
  std::lock_guard lock(fieldsMutex_);
  rawVolume_ = volume;
}
platform::Dictionary ADBVideoAssetTrackReader::configurationOptions() const {
  std::lock_guard lock(fieldsMutex_);
  return configurationOptions_;
}
void ADBVideoAssetTrackReader::setConfigurationOptions(platform::Dictionary options) {
  std::lock_guard lock(fieldsMutex_);
  configurationOptions_ = std::move(options);
}
ADBDecodeQueueList ADBVideoAssetTrackReader::videoDecoders() const {
  std::lock_guard lock(fieldsMutex_);
  return videoDecoders_;
}
void ADBVideoAssetTrackReader::setVideoDecoders(ADBDecodeQueueList decoders) {
  std::lock_guard lock(fieldsMutex_);
  videoDecoders_ = std::move(decoders);
  decoderToUseIndex_ = 0;
}
uint64_t ADBVideoAssetTrackReader::decoderToUseIndex() const {
  std::lock_guard lock(fieldsMutex_);
  return decoderToUseIndex_;
}

// ---- ADBAssetVolumeTrackIOPipeline

std::shared_ptr<AVMAssetTrackReader> ADBAssetVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(
    uint64_t mediaType) {
  if (mediaType == kAVMMediaTypeVideo) return std::make_shared<ADBVideoAssetTrackReader>();
  return std::make_shared<ADBAssetTrackReader>();
}

std::shared_ptr<AVMAssetTrackReader> ADBAssetVolumeTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) {
  if (mediaType == kAVMMediaTypeVideo)
    return std::make_shared<ADBVideoAssetTrackReader>(track, frameManagementDelegate);
  return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, frameManagementDelegate);
}

// ---- ADBAssetVolumeIOPipeline

std::shared_ptr<AVMMutableComposition> ADBAssetVolumeIOPipeline::assetForMediaVolume(
    const std::shared_ptr<ADBCinemaDNGVolume>& volume) {
  if (!volume || volume->frameCount() == 0) return nullptr;
  const uint64_t code = volume->presentationFrameRate();
  const AVMFramesPerSeconds presented = AVMFramesPerSecondsMakeWithFrameRate(code);
  float rate = 25.0f;
  if (code != 0 && AVMFramesPerSecondsIsValid(presented)) {
    rate = float(presented.frames) / float(presented.nominalSeconds);
  }
  const float whole = std::round(rate);
  const uint64_t frames = 1000 * uint64_t(whole);
  const uint64_t nominal = whole != rate ? 1001 : 1000;
  const AVMFramesPerSeconds natural = AVMFramesPerSecondsMakeWithRealAndNominal(frames, 1000, nominal);
  auto composition =
      AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(nominal, frames), volume->frameCount());
  if (composition) addVideoTrackToComposition(composition, natural);
  return composition;
}

std::shared_ptr<AVMAsset> ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(const platform::URL& url) {
  return assetForMediaVolume(ADBCinemaDNGVolume::volumeForURL(url));
}

std::shared_ptr<AVMMutableCompositionTrack> ADBAssetVolumeIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate) {
  if (!composition) return nullptr;
  auto track = composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
  if (track) {
    track->setNaturalFrameRate(naturalFrameRate);
    track->setPlaybackFrameRate(naturalFrameRate);
  }
  return track;
}
