/*
 * Supplies R3D frames to a track pipeline from one decode queue, in two ways: framesAtIndex
 * decodes and returns a frame, while scheduleFrameAtIndex starts a decode whose result goes to the
 * delegate. Both need the queue that configureReaderWithVolumeAtURL installs; without it the clip
 * counts as having no frames. The asset is built apart from this, from the clip's rate and frame
 * count alone.
 */
#include "camera_raw/red/REDAssetIOPipeline.h"

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/not_found.h"

// ---- REDVideoAssetTrackReader

uint64_t REDVideoAssetTrackReader::scaleFactorForOption(double factor) {
  // Values from 1 up are divisors and lose their fraction; smaller ones are read as a share of
  // full size. So 3.0 gives 3, 0.5 gives 2, 0.3 gives 4 and 0.1 gives 8. The queue may still
  // settle on another factor than the one requested.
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
  // Published only after the options are applied, so a thread that fetches the queue does not see
  // it half set up. After a failed load this stores nullptr and the reader still becomes
  // configured.
  setDecodeQueue(queue);
  setConfigured(true);
  if (completionHandler) completionHandler();
}

uint64_t REDVideoAssetTrackReader::frameCount() const {
  const auto queue = decodeQueue();
  return queue ? queue->totalClipFrames() : 0;
}

std::optional<AVMMediaFrameList> REDVideoAssetTrackReader::framesAtIndex(uint64_t index) {
  const auto queue = decodeQueue();
  const auto image = queue ? queue->decodedFrameAtIndex(index) : nullptr;
  if (!image) {
    // Nothing more comes; the error tells the consumer that the clip was
    // cut short rather than read to its end.
    setReadingError("RED frame " + std::to_string(index) + " could not be decoded");
    return std::nullopt;
  }
  return AVMMediaFrameList{AVMVideoMediaFrame::videoMediaFrameWithImage(image, AVMFrameVolumeFrameRange(index))};
}

void REDVideoAssetTrackReader::scheduleFrameAtIndex(uint64_t index) {
  const auto queue = decodeQueue();
  if (!queue) return;
  // The weak pointer keeps a pending decode from prolonging the reader's life. If the reader or
  // its delegate is gone when the images arrive, they are dropped.
  queue->asynchronuslyDecodeFramesAtIndexes({index}, [weak = weak_from_this(), index](const REDDecodedImages& images) {
    const auto reader = std::static_pointer_cast<REDVideoAssetTrackReader>(weak.lock());
    const auto delegate = reader ? reader->frameManagementDelegate() : nullptr;
    if (!delegate) return;
    // An empty result enqueues nothing, so the error is the only sign that this frame failed.
    if (images.empty()) reader->setReadingError("RED frame " + std::to_string(index) + " could not be decoded");
    for (const auto& entry : images) {
      // A single index was requested, so the captured index gives the range.
      delegate->enqueueFrame(
          AVMVideoMediaFrame::videoMediaFrameWithImage(entry.second, AVMFrameVolumeFrameRange(index)));
    }
  });
}

// ---- REDAssetIOPipeline

std::shared_ptr<AVMMutableComposition> REDAssetIOPipeline::assetForR3DFileAtURL(const platform::URL& url) {
  if (!url.isValid()) return nullptr;
  const auto rate = float(REDDecodeQueue::videoFrameRateForR3DFile(url));
  // A zero rate means the clip could not be read, and no time base can be formed from it.
  if (rate == 0) return nullptr;
  const uint64_t count = REDDecodeQueue::videoFramesInR3DFileAtURL(url);
  if (count == uint64_t(platform::kNSNotFound)) return nullptr;
  return AVMFrameVolumeComposition(AVMFrameVolumeNaturalRate(rate), count);
}
