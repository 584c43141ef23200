#include "camera_raw/red/REDAssetIOPipeline.h"

#include <cmath>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/not_found.h"

namespace {

AVMTimeRange FrameRange(uint64_t index) {
  return AVMTimeRangeMake(AVMTimeBaseMake(kAVMFpsGlobal.realSeconds, kAVMFpsGlobal.frames), index, 1);
}

}  // namespace

// ---- REDVideoAssetTrackReader

uint64_t REDVideoAssetTrackReader::scaleFactorForOption(double factor) {
  if (factor >= 1) return uint64_t(factor);
  if (factor >= 0.5) return 2;
  if (factor >= 0.25) return 4;
  return 8;
}

void REDVideoAssetTrackReader::configureReaderWithVolumeAtURL(const platform::URL& url,
                                                              const platform::Dictionary& options,
                                                              AVMPlainBlock completionHandler) {
  std::shared_ptr<REDDecodeQueue> queue;
  if (url.isValid()) queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url, &options);
  if (queue) {
    queue->setColorTransformer(options.objectForKeyAs<platform::Archivable>(kAVMColorTransformerKey));
    if (const platform::Value* factor = options.find(kAVMScaleFactorKey); factor && factor->isNumber()) {
      queue->updateDecodeQueueScaleFactor(scaleFactorForOption(double(float(factor->doubleValue()))));
    }
    if (const platform::Value* format = options.find(kAVMFormatTypeKey); format && format->isNumber()) {
      queue->setDecodedPixelFormat(uint32_t(format->unsignedIntegerValue()));
    }
  }
  setDecodeQueue(queue);
  setConfigured(true);
  if (completionHandler) completionHandler();
}

std::optional<AVMMediaFrameList> REDVideoAssetTrackReader::nextDecodedAndTransformedFrames() {
  const uint64_t index = nextVideoFrameToDecode_++;
  const auto queue = decodeQueue();
  if (!queue || index >= queue->totalClipFrames()) return std::nullopt;
  const auto image = queue->decodedFrameAtIndex(index);
  if (!image) {
    // Nothing more comes; the error tells the consumer that the clip was
    // cut short rather than read to its end.
    setReadingError("RED frame " + std::to_string(index) + " could not be decoded");
    return std::nullopt;
  }
  return AVMMediaFrameList{AVMVideoMediaFrame::videoMediaFrameWithImage(image, FrameRange(index))};
}

void REDVideoAssetTrackReader::readNextDataSegment() {
  _readQueue->async([weak = weak_from_this()] {
    const auto self = std::static_pointer_cast<REDVideoAssetTrackReader>(weak.lock());
    if (!self || self->repositioningReadHead()) return;
    const auto queue = self->decodeQueue();
    if (!queue) return;
    const uint64_t index = self->nextVideoFrameToDecode_++;
    if (index >= queue->totalClipFrames()) return;
    queue->asynchronuslyDecodeFramesAtIndexes({index}, [weak, index](const REDDecodedImages& images) {
      const auto reader = std::static_pointer_cast<REDVideoAssetTrackReader>(weak.lock());
      const auto delegate = reader ? reader->frameManagementDelegate() : nullptr;
      if (!delegate) return;
      if (images.empty()) reader->setReadingError("RED frame " + std::to_string(index) + " could not be decoded");
      for (const auto& entry : images) {
        delegate->enqueueFrame(AVMVideoMediaFrame::videoMediaFrameWithImage(entry.second, FrameRange(index)));
      }
    });
  });
}

void REDVideoAssetTrackReader::repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) {
  setRepositioningReadHead(true);
  _readQueue->async([weak = weak_from_this(), index, completionBlock = std::move(completionBlock)] {
    const auto self = std::static_pointer_cast<REDVideoAssetTrackReader>(weak.lock());
    if (self) {
      self->nextVideoFrameToDecode_ = index;
      self->setRepositioningReadHead(false);
    }
    if (completionBlock) completionBlock(self != nullptr);
  });
}

std::shared_ptr<REDDecodeQueue> REDVideoAssetTrackReader::decodeQueue() const {
  std::lock_guard lock(queueMutex_);
  return decodeQueue_;
}

void REDVideoAssetTrackReader::setDecodeQueue(const std::shared_ptr<REDDecodeQueue>& queue) {
  std::lock_guard lock(queueMutex_);
  decodeQueue_ = queue;
}

// ---- REDAssetTrackIOPipeline

std::shared_ptr<AVMAssetTrackReader> REDAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(
    uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
    const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) {
  if (mediaType == kAVMMediaTypeVideo)
    return std::make_shared<REDVideoAssetTrackReader>(track, frameManagementDelegate);
  return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, frameManagementDelegate);
}

// ---- REDAssetIOPipeline

std::shared_ptr<AVMMutableComposition> REDAssetIOPipeline::assetForR3DFileAtURL(const platform::URL& url) {
  if (!url.isValid()) return nullptr;
  const auto rate = float(REDDecodeQueue::videoFrameRateForR3DFile(url));
  if (rate == 0) return nullptr;
  const auto whole = uint64_t(std::round(rate));
  const uint64_t frames = 1000 * whole;
  const uint64_t seconds = float(whole) == rate ? 1000 : 1001;
  const AVMFramesPerSeconds natural = AVMFramesPerSecondsMakeWithRealAndNominal(frames, 1000, seconds);
  const uint64_t count = REDDecodeQueue::videoFramesInR3DFileAtURL(url);
  if (count == uint64_t(platform::kNSNotFound)) return nullptr;
  auto composition = AVMMutableComposition::mutableCompositionWithTimeBase(AVMTimeBaseMake(seconds, frames), count);
  if (composition) addVideoTrackToComposition(composition, natural);
  return composition;
}

std::shared_ptr<AVMMutableCompositionTrack> REDAssetIOPipeline::addVideoTrackToComposition(
    const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate) {
  if (!composition) return nullptr;
  auto track = composition->addMutableTrackOfMediaType(kAVMMediaTypeVideo, composition->naturalTimeRange(), 0);
  if (track) {
    track->setNaturalFrameRate(naturalFrameRate);
    track->setPlaybackFrameRate(naturalFrameRate);
  }
  return track;
}
