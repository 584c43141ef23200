/*
 * Reads the frame files of an ARRI volume for the asset pipeline and builds the matching asset.
 * Configuring gives the reader a volume and a decode queue; from then on framesAtIndex returns a
 * decoded frame to its caller, while scheduleFrameAtIndex hands the frame to the queue, whose
 * result comes back through videoFrameDecoded and goes on to the frame management delegate. Images
 * of a raw decoder come in through decodedAVMImage and are timed in the track's own time base. The
 * asset's length is the volume's frame count, and its rate comes from the first frame's header.
 */
#include "camera_raw/arri/ARRAssetIOPipeline.h"

#include "camera_raw/arri/ARRGpuDecodeQueue.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"

// ---- ARRVideoAssetTrackReader

void ARRVideoAssetTrackReader::configureReaderWithVolumeAtURL(const platform::URL& url,
                                                              const platform::Dictionary& options,
                                                              AVMPlainBlock completionHandler) {
  if (url.isValid()) {
    // A volume given in the options wins over the folder's, so a caller that built its asset from
    // that volume reads the same frame list here.
    auto volume = options.objectForKeyAs<ARRVolume>(kARRRawVolumeKey);
    if (!volume) volume = ARRVolume::volumeForURL(url);
    if (volume) {
      std::shared_ptr<ARRDecodeQueue> queue;
      if (options.boolForKey(kARRUseGPUDecoderKey, false)) {
        queue = ARRDecodeQueue::decodeQueue<ARRGpuDecodeQueue>();
      } else {
        queue = ARRDecodeQueue::decodeQueue<ARRCpuDecodeQueue>();
      }
      // shared_from_this needs a reader that a shared_ptr already owns. The queue refers back to
      // it weakly, so the two do not keep each other alive.
      queue->setDelegate(std::static_pointer_cast<ARRVideoAssetTrackReader>(shared_from_this()));
      queue->setColorTransformer(options.objectForKeyAs<platform::Archivable>(kAVMColorTransformerKey));
      rawVolume_.set(volume);
      setConfigurationOptions(options);
      decodeQueue_.set(queue);
      const AVMURLList frames = volume->orderedFrameURLs();
      // The result is not looked at. The CPU queue configures itself again from the frame it is
      // asked for, and framesAtIndex reports a failure there.
      if (!frames.empty()) queue->configureSettingsBasedOnRawFile(frames.front(), &options);
      setConfigured(true);
    }
  }
  if (completionHandler) completionHandler();
}

uint64_t ARRVideoAssetTrackReader::frameCount() const {
  const auto volume = rawVolume();
  // Without both a volume and a queue the count is 0, so an unconfigured reader has no frames to
  // offer.
  return volume && decodeQueue() ? volume->frameCount() : 0;
}

std::optional<AVMMediaFrameList> ARRVideoAssetTrackReader::framesAtIndex(uint64_t index) {
  const auto volume = rawVolume();
  const auto queue = decodeQueue();
  const AVMURLList urls = volume ? volume->orderedFrameURLs() : AVMURLList{};
  // No error is set here: an index past the last frame is the clip's normal end, unlike the
  // failures below.
  if (!queue || index >= urls.size()) return std::nullopt;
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
    frames.push_back(AVMVideoMediaFrame::videoMediaFrameWithImage(found->second, AVMFrameVolumeFrameRange(index)));
  } else {
    // The empty list ends the pull; the error tells the consumer that the
    // clip was cut short rather than read to its end.
    setReadingError("ARRI frame " + urls[index].lastPathComponent() + " could not be decoded");
  }
  return frames;
}

void ARRVideoAssetTrackReader::scheduleFrameAtIndex(uint64_t index) {
  const auto volume = rawVolume();
  const auto queue = decodeQueue();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  if (!queue || index >= frames.size()) return;
  // This copy ends with the call, while the decode may run later; the CPU queue therefore takes
  // its own copy before it returns.
  const platform::Dictionary options = configurationOptions();
  queue->scheduleFrameAtURLForDecoding(frames[index], AVMFrameVolumeFrameRange(index), &options);
}

void ARRVideoAssetTrackReader::videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>& frame) {
  // The CPU queue reports a frame it could not decode as nullptr.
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
    std::lock_guard lock(ticksMutex_);
    // INT64_MAX marks a value not worked out yet. The first image computes it under the lock and
    // later images reuse it.
    if (cachedTbsPerFrame_ == uint64_t(INT64_MAX)) {
      const AVMFramesPerSeconds rate = track ? track->naturalFrameRate() : AVMFramesPerSeconds{0, 0, 0};
      // At the nominal rate: the volume asset has one tick per frame.
      const AVMRatio ratio = AVMTimeBasesPerFrame(true, timeBase, rate);
      // A zero denominator gives 0 ticks instead of a division by zero. With one tick per frame,
      // image 3 gets the range (3, 1).
      cachedTbsPerFrame_ = ratio.denominator ? ratio.numerator / ratio.denominator : 0;
    }
    ticksPerFrame = cachedTbsPerFrame_;
  }
  const auto frame = AVMVideoMediaFrame::videoMediaFrameWithImage(
      image, AVMTimeRangeMake(timeBase, index * ticksPerFrame, ticksPerFrame));
  if (const auto delegate = frameManagementDelegate()) delegate->enqueueFrame(frame, 0, nullptr);
}

// ---- ARRAssetVolumeIOPipeline

std::shared_ptr<AVMMutableComposition> ARRAssetVolumeIOPipeline::assetForMediaVolume(
    const std::shared_ptr<ARRVolume>& volume) {
  // The empty volume has to be turned away first, because front() below needs at least one URL.
  if (!volume || volume->frameCount() == 0) return nullptr;
  const uint64_t projectFps =
      ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(volume->orderedFrameURLs().front());
  // The header's rate is in thousandths: 23976 becomes 23.976.
  const float rate = projectFps == uint64_t(INT64_MAX) ? 25.0f : float(projectFps) / 1000.0f;
  return AVMFrameVolumeComposition(AVMFrameVolumeNaturalRate(rate), volume->frameCount());
}

std::shared_ptr<AVMAsset> ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(const platform::URL& url) {
  return assetForMediaVolume(ARRVolume::volumeForURL(url));
}

void ARRAssetVolumeIOPipeline::fillAllPipelinesToCapacity() {
  for (const auto& pipeline : trackIOPipelines()) {
    const auto reader = pipeline ? pipeline->trackReader() : nullptr;
    if (!reader) continue;
    if (const auto arri = std::dynamic_pointer_cast<ARRVideoAssetTrackReader>(reader)) {
      // The bound is the number of raw decoders, so an empty list means no request at all.
      for (size_t i = 0; i < arri->videoDecoders().size(); ++i) arri->readNextDataSegment();
    } else {
      reader->readNextDataSegment();
    }
  }
}
