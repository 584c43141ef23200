// Frame volumes on the asset road of the conversion engine (ARRI frame
// folders, RED clips, CinemaDNG folders, image volumes): the asset of a
// volume is a composition with one video track, one tick per frame; its
// track pipeline gives video tracks the family's video track reader, which
// reads frames by index, pulled one at a time or scheduled into the track
// pipeline's channel. Frame i carries the range (i, 1) in the shared time
// base of 1000 seconds per 600,000 ticks: the times count frames.
//
// A family supplies its frame count, the frames of an index when pulled and
// the scheduling of an index when pushed; the read head, the repositioning,
// the wiring of readers to track pipelines and of track pipelines to the
// asset pipeline are written here once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/assets_io/model/AVMMediaObject.h"
#include "media/assets_io/read/AVMAssetIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackReader.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/atomic_property.h"

// The range of frame `index`: start index, duration 1 in the time base of
// kAVMFpsGlobal (1000 seconds per 600,000 ticks).
AVMTimeRange AVMFrameVolumeFrameRange(uint64_t index);
// The natural rate of a clip shown at `rate` frames per second: 1000 × its
// nearest whole number of frames (halves away from zero) per 1000 real
// seconds, over 1001 nominal seconds when the rate is not whole (23.976
// gives 24000 / 1000 / 1001, 25 gives 25000 / 1000 / 1000).
AVMFramesPerSeconds AVMFrameVolumeNaturalRate(float rate);
// A composition of `frameCount` ticks in the time base of the rate's
// nominal seconds per its frames (one tick per frame), with one video track
// at the rate; nullptr when none can be made.
std::shared_ptr<AVMMutableComposition> AVMFrameVolumeComposition(AVMFramesPerSeconds rate, uint64_t frameCount);
// A mutable video track over the composition's natural time range with
// preferred id 0, its natural and playback rates set to the rate; nullptr
// without a composition.
std::shared_ptr<AVMMutableCompositionTrack> AVMFrameVolumeAddVideoTrack(
    const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate);

// The decoders a reader takes turns with.
template <class Decoder>
class AVMDecoderRotation {
 public:
  using List = std::vector<std::shared_ptr<Decoder>>;

  List decoders() const {
    std::lock_guard lock(mutex_);
    return decoders_;
  }
  // The turn starts again with the first.
  void setDecoders(List decoders) {
    std::lock_guard lock(mutex_);
    decoders_ = std::move(decoders);
    turn_ = 0;
  }
  // The decoder whose turn it is, after which the turn moves on (wrapping);
  // nullptr without decoders.
  std::shared_ptr<Decoder> next() {
    std::lock_guard lock(mutex_);
    if (decoders_.empty()) return nullptr;
    if (turn_ >= decoders_.size()) turn_ = 0;
    auto decoder = decoders_[turn_];
    turn_ = (turn_ + 1) % decoders_.size();
    return decoder;
  }
  uint64_t turn() const {
    std::lock_guard lock(mutex_);
    return turn_;
  }

 private:
  mutable std::mutex mutex_;
  List decoders_;
  uint64_t turn_ = 0;
};

// The video track reader of a family, over the family's own track reader
// class (which keeps its place in the class tree).
template <class TrackReader>
class AVMFrameVolumeVideoTrackReader : public TrackReader {
 public:
  using TrackReader::TrackReader;

  // The frames of the next index, read now; nullopt after the last frame.
  std::optional<AVMMediaFrameList> nextDecodedAndTransformedFrames() override {
    const uint64_t index = nextIndexToDecode_++;
    if (index >= frameCount()) return std::nullopt;
    return framesAtIndex(index);
  }
  // Frame-volume readers never skip frames on request.
  void bypassNumberOfFrames(uint64_t) override {}
  // On the read queue: schedules the next index unless the read head is
  // being moved.
  void readNextDataSegment() override {
    this->_readQueue->async([weak = this->weak_from_this()] {
      const auto self = std::dynamic_pointer_cast<AVMFrameVolumeVideoTrackReader>(weak.lock());
      if (!self || self->repositioningReadHead()) return;
      const uint64_t index = self->nextIndexToDecode_++;
      if (index < self->frameCount()) self->scheduleFrameAtIndex(index);
    });
  }
  // Marks the read head as moving at once; on the read queue, after the
  // segment requests queued before, moves it and tells the block YES.
  void repositionReadHeadToFrameAtIndex(uint64_t index, AVMBoolBlock completionBlock) override {
    this->setRepositioningReadHead(true);
    this->_readQueue->async([weak = this->weak_from_this(), index, completionBlock = std::move(completionBlock)] {
      const auto self = std::dynamic_pointer_cast<AVMFrameVolumeVideoTrackReader>(weak.lock());
      if (self) {
        self->nextIndexToDecode_ = index;
        self->setRepositioningReadHead(false);
      }
      if (completionBlock) completionBlock(self != nullptr);
    });
  }

  uint64_t nextIndexToDecode() const { return nextIndexToDecode_; }
  void setNextIndexToDecode(uint64_t index) { nextIndexToDecode_ = index; }
  platform::Dictionary configurationOptions() const { return configurationOptions_.get(); }
  void setConfigurationOptions(platform::Dictionary options) { configurationOptions_.set(std::move(options)); }

 protected:
  // How many frames there are; 0 while the reader is not configured.
  virtual uint64_t frameCount() const = 0;
  // The frames of `index` (below frameCount()), read now: an empty list
  // when the frame cannot be read, nullopt when reading cannot go on.
  virtual std::optional<AVMMediaFrameList> framesAtIndex(uint64_t index) = 0;
  // Starts reading `index` (below frameCount()); its frame goes to the
  // frame management delegate when it is ready.
  virtual void scheduleFrameAtIndex(uint64_t index) = 0;

  // The frames `count` places after the read head: the head moves past
  // them; past the last frame it moves beyond the end and the answer is
  // nullopt.
  std::optional<AVMMediaFrameList> framesAfterPassingOver(uint64_t count) {
    const uint64_t frames = frameCount();
    const uint64_t index = nextIndexToDecode_ + count;
    if (index >= frames || index < count) {
      nextIndexToDecode_ = std::max<uint64_t>(frames, nextIndexToDecode_) + 1;
      return std::nullopt;
    }
    nextIndexToDecode_ = index + 1;
    return framesAtIndex(index);
  }

 private:
  std::atomic<uint64_t> nextIndexToDecode_{0};
  platform::AtomicProperty<platform::Dictionary> configurationOptions_;
};

// The track pipeline of a family: video tracks get its video reader, other
// tracks a reader that reads nothing.
template <class VideoReader, class OtherReader>
class AVMFrameVolumeTrackIOPipeline : public AVMAssetTrackIOPipeline {
 public:
  std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
      uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) override {
    if (mediaType == kAVMMediaTypeVideo) return std::make_shared<VideoReader>(track, frameManagementDelegate);
    return AVMAssetTrackIOPipeline::unconfiguredTrackReaderForMediaType(mediaType, track, frameManagementDelegate);
  }
  std::shared_ptr<AVMAssetTrackReader> preferredAssetTrackReaderInstanceForMediaType(uint64_t mediaType) override {
    if (mediaType == kAVMMediaTypeVideo) return std::make_shared<VideoReader>();
    return std::make_shared<OtherReader>();
  }
  // 0, as the base answers; the first call stores two seconds of frames at
  // the track's natural rate.
  uint64_t mediaFramesNeededForSmoothPlayback() const override {
    if (cachedMediaFramesNeededForSmoothPlayback_ == uint64_t(INT64_MAX)) {
      const auto track = assetTrack();
      const AVMFramesPerSeconds rate = track ? track->naturalFrameRate() : kInvalidFramesPerSeconds;
      cachedMediaFramesNeededForSmoothPlayback_ = 2 * rate.frames / (rate.realSeconds ? rate.realSeconds : 1);
    }
    return 0;
  }
  uint64_t cachedMediaFramesNeededForSmoothPlayback() const { return cachedMediaFramesNeededForSmoothPlayback_; }

 private:
  mutable std::atomic<uint64_t> cachedMediaFramesNeededForSmoothPlayback_{uint64_t(INT64_MAX)};
};

// The asset pipeline of a family: every track pipeline it builds is the
// family's.
template <class TrackPipeline>
class AVMFrameVolumeIOPipeline : public AVMAssetFileIOPipeline {
 public:
  static std::shared_ptr<AVMMutableCompositionTrack> addVideoTrackToComposition(
      const std::shared_ptr<AVMMutableComposition>& composition, AVMFramesPerSeconds naturalFrameRate) {
    return AVMFrameVolumeAddVideoTrack(composition, naturalFrameRate);
  }
  static std::shared_ptr<AVMAssetTrackIOPipeline> trackIOPipelineStub() { return std::make_shared<TrackPipeline>(); }

  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackPipelineInstance() override { return trackIOPipelineStub(); }
  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackIOPipeline() override { return trackIOPipelineStub(); }
};
