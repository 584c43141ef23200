#include "camera_raw/arri/ARRAssetIOPipeline.h"

#include <cmath>

#include "camera_raw/arri/ARRGpuDecodeQueue.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"

namespace {

AVMTimeRange FrameRange(uint64_t index) {
  return AVMTimeRangeMake(AVMTimeBaseMake(kAVMFpsGlobal.realSeconds, kAVMFpsGlobal.frames), index, 1);
}

}  // namespace

// ---- ARRVideoAssetTrackReader

void ARRVideoAssetTrackReader::configureReaderWithVolumeAtURL(const platform::URL& url,
                                                              const platform::Dictionary& options,
                                                              AVMPlainBlock completionHandler) {
  if (url.isValid()) {
    auto volume = options.objectForKeyAs<ARRVolume>(kARRRawVolumeKey);
    if (!volume) volume = ARRVolume::volumeForURL(url);
    if (volume) {
      std::shared_ptr<ARRDecodeQueue> queue;
      if (options.boolForKey(kARRUseGPUDecoderKey, false)) {
        queue = ARRDecodeQueue::decodeQueue<ARRGpuDecodeQueue>();
      } else {
        queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
      }
      queue->setDelegate(std::static_pointer_cast<ARRVideoAssetTrackReader>(shared_from_this()));
      queue->setColorTransformer(options.objectForKeyAs<platform::Archivable>(kAVMColorTransformerKey));
      {
        std::lock_guard lock(readerMutex_);
        rawVolume_ = volume;
        configurationOptions_ = options;
        decodeQueue_ = queue;
      }
      const AVMURLList frames = volume->orderedFrameURLs();
      if (!frames.empty()) queue->configureSettingsBasedOnRawFile(frames.front(), &options);
      setConfigured(true);
    }
  }
  if (completionHandler) completionHandler();
}

std::optional<AVMMediaFrameList> ARRVideoAssetTrackReader::decodeFrameNow(uint64_t index) {
  const auto volume = rawVolume();
  const auto queue = decodeQueue();
  if (!volume || !queue) return std::nullopt;
  const AVMURLList urls = volume->orderedFrameURLs();
  if (index >= urls.size()) return std::nullopt;
  const platform::Dictionary options = configurationOptions();
  // The GPU queue keeps no frame registry: its frames come only by push.
  const auto registry = queue->decodedFrameRegistryForFrameURLs({urls[index]}, &options);
  if (!registry) {
    // The GPU queue keeps no registry, and the CPU queue gives none when it
    // cannot configure from the frame: either way the frame is not read.
    setReadingError("ARRI frame " + urls[index].lastPathComponent() + " could not be decoded");
    return std::nullopt;
  }
  AVMMediaFrameList frames;
  if (const auto found = registry->find(urls[index]); found != registry->end() && found->second) {
    frames.push_back(AVMVideoMediaFrame::videoMediaFrameWithImage(found->second, FrameRange(index)));
  } else {
    // The empty list ends the pull; the error tells the consumer that the
    // clip was cut short rather than read to its end.
    setReadingError("ARRI frame " + urls[index].lastPathComponent() + " could not be decoded");
  }
  return frames;
}

std::optional<AVMMediaFrameList> ARRVideoAssetTrackReader::nextDecodedAndTransformedFrames() {
  const uint64_t index = nextIndexToDecode_++;
  const auto volume = rawVolume();
  if (!volume || index >= volume->frameCount()) return std::nullopt;
  return decodeFrameNow(index);
}

std::optional<AVMMediaFrameList> ARRVideoAssetTrackReader::nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(
    uint64_t count) {
  const auto volume = rawVolume();
  const uint64_t frames = volume ? volume->frameCount() : 0;
  const uint64_t index = nextIndexToDecode_ + count;
  if (index > frames || index < count) {
    nextIndexToDecode_ = std::max<uint64_t>(frames, nextIndexToDecode_) + 1;
    return std::nullopt;
  }
  nextIndexToDecode_ = index + 1;
  if (index == frames) return std::nullopt;
  return decodeFrameNow(index);
}

void ARRVideoAssetTrackReader::readNextDataSegment() {
  _readQueue->async([weak = weak_from_this()] {
    const auto self = std::static_pointer_cast<ARRVideoAssetTrackReader>(weak.lock());
    if (!self || self->repositioningReadHead()) return;
    const auto volume = self->rawVolume();
    const auto queue = self->decodeQueue();
    if (!volume || !queue) return;
    const uint64_t index = self->nextIndexToDecode_++;
    const AVMURLList frames = volume->orderedFrameURLs();
    if (index >= frames.size()) return;
    const platform::Dictionary options = self->configurationOptions();
    queue->scheduleFrameAtURLForDecoding(frames[index], FrameRange(index), &options);
  });
}

void ARRVideoAssetTrackReader::repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) {
  setRepositioningReadHead(true);
  _readQueue->async([weak = weak_from_this(), index, completionBlock = std::move(completionBlock)] {
    const auto self = std::static_pointer_cast<ARRVideoAssetTrackReader>(weak.lock());
    if (self) {
      self->nextIndexToDecode_ = index;
      self->setRepositioningReadHead(false);
    }
    if (completionBlock) completionBlock(self != nullptr);
  });
}

void ARRVideoAssetTrackReader::videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>& frame) {
  if (!frame) return;
  if (const auto delegate = frameManagementDelegate()) delegate->enqueueFrame(frame);
}

void ARRVideoAssetTrackReader::decodedRGBFrame(const std::shared_ptr<ARRDecodedRGBFrame>& frame, uint64_t,
                                               const std::shared_ptr<ARRRawDecoder>&) {
  // Frames of the raw decoder are not used on this road.
  if (frame) _gatekeeperQueue->async([] {});
}

void ARRVideoAssetTrackReader::decodedAVMImage(const std::shared_ptr<AVMImage>& image, uint64_t index,
                                               const std::shared_ptr<ARRRawDecoder>&) {
  const auto track = assetTrack();
  const AVMSecondsPerClockTicks timeBase = track ? track->naturalTimeRange().timeBase : AVMTimeBaseMake(0, 0);
  uint64_t ticksPerFrame;
  {
    std::lock_guard lock(readerMutex_);
    if (cachedTbsPerFrame_ == uint64_t(INT64_MAX)) {
      const AVMFramesPerSeconds rate = track ? track->naturalFrameRate() : AVMFramesPerSeconds{0, 0, 0};
      // At the nominal rate: the volume asset has one tick per frame.
      const AVMRatio ratio = AVMTimeBasesPerFrame(true, timeBase, rate);
      cachedTbsPerFrame_ = ratio.denominator ? ratio.numerator / ratio.denominator : 0;
    }
    ticksPerFrame = cachedTbsPerFrame_;
  }
  const auto frame = AVMVideoMediaFrame::videoMediaFrameWithImage(
      image, AVMTimeRangeMake(timeBase, index * ticksPerFrame, ticksPerFrame));
  if (const auto delegate = frameManagementDelegate()) delegate->enqueueFrame(frame, 0, nullptr);
}

std::shared_ptr<ARRRawDecoder> ARRVideoAssetTrackReader::nextDecoder() {
  std::lock_guard lock(readerMutex_);
  if (videoDecoders_.empty()) return nullptr;
  if (decoderToUseIndex_ >= videoDecoders_.size()) decoderToUseIndex_ = 0;
  auto decoder = videoDecoders_[decoderToUseIndex_];
  decoderToUseIndex_ = (decoderToUseIndex_ + 1) % videoDecoders_.size();
  return decoder;
}

std::string ARRVideoAssetTrackReader::videoCodec() const {
  std::lock_guard lock(readerMutex_);
  return videoCodec_;
}
std::shared_ptr<AVMPixelConverter> ARRVideoAssetTrackReader::pixelConverter() const {
  std::lock_guard lock(readerMutex_);
  return pixelConverter_;
}
std::vector<std::shared_ptr<ARRRawDecoder>> ARRVideoAssetTrackReader::videoDecoders() const {
  std::lock_guard lock(readerMutex_);
  return videoDecoders_;
}
std::shared_ptr<ARRVolume> ARRVideoAssetTrackReader::rawVolume() const {
  std::lock_guard lock(readerMutex_);
  return rawVolume_;
}
std::shared_ptr<ARRDecodeQueue> ARRVideoAssetTrackReader::decodeQueue() const {
  std::lock_guard lock(readerMutex_);
  return decodeQueue_;
}
platform::Dictionary ARRVideoAssetTrackReader::configurationOptions() const {
  std::lock_guard lock(readerMutex_);
  return configurationOptions_;
}

// ---- ARRAssetVolumeTrackIOPipeline

std::shared_ptr<AVMAssetTrackReader> ARRAssetVolumeTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) {
  if (mediaType == kAVMMediaTypeVideo)
    return std::make_shared<ARRVideoAssetTrackReader>(track, frameManagementDelegate);
  return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, frameManagementDelegate);
}

std::shared_ptr<AVMAssetTrackReader> ARRAssetVolumeTrackIOPipeline::preferredAssetTrackReaderInstanceForMediaType(
    uint64_t mediaType) {
  if (mediaType == kAVMMediaTypeVideo) return std::make_shared<ARRVideoAssetTrackReader>();
  return std::make_shared<ARRAssetTrackReader>();
}

uint64_t ARRAssetVolumeTrackIOPipeline::mediaFramesNeededForSmoothPlayback() const {
  if (cachedMediaFramesNeededForSmoothPlayback_ == uint64_t(INT64_MAX)) {
    const auto track = assetTrack();
    const AVMFramesPerSeconds rate = track ? track->naturalFrameRate() : AVMFramesPerSeconds{0, 0, 0};
    cachedMediaFramesNeededForSmoothPlayback_ = 2 * rate.frames / (rate.realSeconds ? rate.realSeconds : 1);
  }
  return 0;
}

// ---- ARRAssetVolumeIOPipeline

std::shared_ptr<AVMMutableComposition> ARRAssetVolumeIOPipeline::assetForMediaVolume(
    const std::shared_ptr<ARRVolume>& volume) {
  if (!volume || volume->frameCount() == 0) return nullptr;
  const uint64_t projectFps =
      ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(volume->orderedFrameURLs().front());
  const float rate = projectFps == uint64_t(INT64_MAX) ? 25.0f : float(projectFps) / 1000.0f;
  const auto whole = uint64_t(std::lround(rate));
  const uint64_t frames = 1000 * whole;
  const uint64_t nominal = float(whole) == rate ? 1000 : 1001;
  const AVMFramesPerSeconds natural = AVMFramesPerSecondsMakeWithRealAndNominal(frames, 1000, nominal);
  auto composition =
      AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(nominal, frames), volume->frameCount());
  if (composition) addVideoTrackToComposition(composition, natural);
  return composition;
}

std::shared_ptr<AVMAsset> ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(const platform::URL& url) {
  return assetForMediaVolume(ARRVolume::volumeForURL(url));
}

std::shared_ptr<AVMMutableCompositionTrack> ARRAssetVolumeIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate) {
  if (!composition) return nullptr;
  auto track = composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
  if (track) {
    track->setNaturalFrameRate(naturalFrameRate);
    track->setPlaybackFrameRate(naturalFrameRate);
  }
  return track;
}

void ARRAssetVolumeIOPipeline::fillAllPipelinesToCapacity() {
  for (const auto& pipeline : trackIOPipelines()) {
    const auto reader = pipeline ? pipeline->trackReader() : nullptr;
    if (!reader) continue;
    if (const auto arri = std::dynamic_pointer_cast<ARRVideoAssetTrackReader>(reader)) {
      for (size_t i = 0; i < arri->videoDecoders().size(); ++i) arri->readNextDataSegment();
    } else {
      reader->readNextDataSegment();
    }
  }
}
