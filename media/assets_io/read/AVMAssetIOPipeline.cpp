/*
 * Builds the list of track pipelines for an asset and keeps it, with the asset, behind a mutex.
 * The base build creates bare pipelines that adopt their tracks, stores the asset and the list,
 * and then runs the block. The file build stores the asset on the calling thread, then creates
 * readers in the background, stores the list, and configures the readers with the input URL. Its
 * block runs after the last reader reports. Loops over the pipelines work on a copy of the list,
 * so the mutex is not held while they call into pipelines and readers.
 */
#include "media/assets_io/read/AVMAssetIOPipeline.h"

uint64_t AVMChannelFrameLimitForTrack(const AVMAssetTrack& track, const platform::Dictionary* options) {
  switch (track.mediaType()) {
    case kAVMMediaTypeVideo: {
      int64_t seconds = kAVMDefaultSecondsToBuffer;
      if (options) {
        if (const platform::Value* value = options->find(kAVMTotalNumberOfSecondsToBufferKey)) {
          // Read as a 32-bit integer; a negative count of seconds means the default.
          const int32_t given = static_cast<int32_t>(value->integerValue());
          if (given >= 0) seconds = given;
        }
      }
      const AVMFramesPerSeconds rate = track.naturalFrameRate();
      // A zero divisor means the rate is unknown, and this check must come before the division
      // below.
      if (rate.realSeconds == 0) return kAVMDefaultChannelMediaFrameLimit;
      // The product is formed in 128 bits so that a large number of seconds cannot overflow it.
      // With 3 seconds and 25000 frames per 1000 seconds the result is 75000 / 1000 = 75;
      // fractions are dropped.
      const unsigned __int128 frames = static_cast<unsigned __int128>(seconds) * rate.frames / rate.realSeconds;
      // Caps the result at kAVMNotFound before narrowing, so that a huge value does not wrap round
      // to a small limit.
      return frames > kAVMNotFound ? kAVMNotFound : static_cast<uint64_t>(frames);
    }
    case kAVMMediaTypeAudio:
      return 1000;
    default:
      return kAVMDefaultChannelMediaFrameLimit;
  }
}

// Collects the pipelines in a local list and stores it when finished, so other threads do not see
// a half-built one. A null asset stores null and an empty list.
void AVMAssetIOPipeline::buildTrackPipelinesNow(const std::shared_ptr<AVMAsset>& asset) {
  AVMAssetTrackIOPipelineList pipelines;
  if (asset) {
    for (const auto& track : asset->tracks()) {
      auto pipeline = defaultTrackPipelineInstance();
      // A subclass may return null for its instance; that track is then left out, and list
      // positions no longer match track positions.
      if (!pipeline) continue;
      pipeline->adoptAssetTrack(track);
      pipelines.push_back(std::move(pipeline));
    }
  }
  setAsset(asset);
  setTrackIOPipelines(std::move(pipelines));
}

void AVMAssetIOPipeline::buildPipelineAsynchronouslyForAsset(const std::shared_ptr<AVMAsset>& asset,
                                                             AVMPlainBlock completionHandler) {
  // Keeps this object alive until the background block has finished. The object must already be
  // owned by a shared_ptr.
  auto self = shared_from_this();
  platform::DispatchQueue::global()->async([self, asset, completionHandler = std::move(completionHandler)] {
    self->buildTrackPipelinesNow(asset);
    if (completionHandler) completionHandler();
  });
}

// Pipelines without a reader are passed over; the others are asked for one more segment.
void AVMAssetIOPipeline::fillAllPipelinesToCapacity() {
  for (const auto& pipeline : trackIOPipelines()) {
    if (!pipeline) continue;
    if (const auto reader = pipeline->trackReader()) reader->readNextDataSegment();
  }
}

void AVMAssetIOPipeline::updateMediaFrameCapacityForTrackPipelinesOfMediaType(uint64_t mediaType, uint64_t capacity) {
  for (const auto& pipeline : trackIOPipelines()) {
    if (!pipeline) continue;
    const auto track = pipeline->assetTrack();
    if (track && track->mediaType() == mediaType) pipeline->updateChannelMediaFrameLimit(capacity);
  }
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVMAssetIOPipeline::defaultTrackPipelineInstance() {
  return std::make_shared<AVMAssetTrackIOPipeline>();
}

// Returns a copy that shares the pipelines themselves, so a caller can loop over it while another
// thread stores a new list.
AVMAssetTrackIOPipelineList AVMAssetIOPipeline::trackIOPipelines() const {
  std::lock_guard lock(mutex_);
  return trackIOPipelines_;
}

void AVMAssetIOPipeline::setTrackIOPipelines(AVMAssetTrackIOPipelineList pipelines) {
  std::lock_guard lock(mutex_);
  trackIOPipelines_ = std::move(pipelines);
}

std::shared_ptr<AVMAsset> AVMAssetIOPipeline::asset() const {
  std::lock_guard lock(mutex_);
  return asset_;
}

void AVMAssetIOPipeline::setAsset(const std::shared_ptr<AVMAsset>& asset) {
  std::lock_guard lock(mutex_);
  asset_ = asset;
}

// Turns an empty stub into a track pipeline with a reader. The stub is also handed to its own
// reader as the delegate. A null track is treated as media of no type.
std::shared_ptr<AVMAssetTrackIOPipeline> AVMAssetFileIOPipeline::configuredTrackPipeline(
    std::shared_ptr<AVMAssetTrackIOPipeline> stub, const std::shared_ptr<AVMAssetTrack>& track,
    const platform::URL& url, const platform::Dictionary* options) {
  if (!stub) return nullptr;
  stub->setAssetTrack(track);
  auto reader = stub->unconfiguredTrackReaderForMediaType(track ? track->mediaType() : kAVMMediaTypeNone, track, stub);
  stub->setTrackReader(reader);
  // No block is passed, so the caller is not told when the configuration has finished.
  if (reader) reader->configureReaderWithVolumeAtURL(url, options ? *options : platform::Dictionary{}, nullptr);
  return stub;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVMAssetFileIOPipeline::defaultTrackIOPipeline() {
  return std::make_shared<AVMAssetTrackIOPipeline>();
}

void AVMAssetFileIOPipeline::buildPipelineAsynchronouslyForAsset(const std::shared_ptr<AVMAsset>& asset,
                                                                 AVMPlainBlock completionHandler) {
  // Stored here, before the background work, so that asset() is right as soon as the call returns.
  setAsset(asset);
  auto self = std::static_pointer_cast<AVMAssetFileIOPipeline>(shared_from_this());
  platform::DispatchQueue::global()->async([self, asset, completionHandler = std::move(completionHandler)] {
    const AVMAssetTrackList tracks = asset ? asset->tracks() : AVMAssetTrackList{};
    AVMAssetTrackIOPipelineList pipelines;
    std::vector<std::shared_ptr<AVMAssetTrackReader>> readers;
    // This first pass only creates readers. Their number has to be known before the first one is
    // configured, as the countdown below depends on it.
    for (const auto& track : tracks) {
      auto pipeline = self->defaultTrackIOPipeline();
      if (!pipeline) continue;
      pipeline->setAssetTrack(track);
      auto reader = pipeline->unconfiguredTrackReaderForMediaType(track ? track->mediaType() : kAVMMediaTypeNone, track,
                                                                  pipeline);
      pipeline->setTrackReader(reader);
      if (reader) readers.push_back(reader);
      pipelines.push_back(std::move(pipeline));
    }
    // Stored before the readers are configured, so the completion block finds the new pipelines in
    // place.
    self->setTrackIOPipelines(pipelines);
    // Without a reader nobody would count down, so the block has to run from here.
    if (readers.empty()) {
      if (completionHandler) completionHandler();
      return;
    }
    // Readers may report on different queues; the last one to report runs the block.
    struct Countdown {
      std::atomic<size_t> remaining;
      AVMPlainBlock block;
    };
    auto countdown = std::make_shared<Countdown>();
    // Starts at the full count, because a quick reader may report while others are still waiting
    // to be configured. With two readers fetch_sub returns 2 and then 1, and the one that sees 1
    // runs the block.
    countdown->remaining = readers.size();
    countdown->block = completionHandler;
    // Read when the background work gets here, so a URL set after the build call but before this
    // point is the one used.
    const platform::URL url = self->inputFileURL();
    for (const auto& reader : readers) {
      reader->configureReaderWithVolumeAtURL(url, platform::Dictionary{}, [countdown] {
        if (countdown->remaining.fetch_sub(1) == 1 && countdown->block) countdown->block();
      });
    }
  });
}

// The two URLs have their own mutex, separate from the one guarding the asset and the list.
platform::URL AVMAssetFileIOPipeline::inputFileURL() const {
  std::lock_guard lock(urlMutex_);
  return inputFileURL_;
}

void AVMAssetFileIOPipeline::setInputFileURL(const platform::URL& url) {
  std::lock_guard lock(urlMutex_);
  inputFileURL_ = url;
}

platform::URL AVMAssetFileIOPipeline::outputFileURL() const {
  std::lock_guard lock(urlMutex_);
  return outputFileURL_;
}

void AVMAssetFileIOPipeline::setOutputFileURL(const platform::URL& url) {
  std::lock_guard lock(urlMutex_);
  outputFileURL_ = url;
}
