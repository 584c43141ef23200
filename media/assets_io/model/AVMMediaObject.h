// The media object model: every timed thing has a natural time range, every
// playable thing a playback time range; assets are made of tracks, tracks of
// channels, channels hold frames. Compositions are assets that readers of raw
// frames, image sequences and FFmpeg sources build track by track.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/atomic_property.h"

class AVMAssetTrack;
class AVMMediaFrame;
class AVMMutableCompositionTrack;

// Media type numbers of tracks and frames.
inline constexpr uint64_t kAVMMediaTypeNone = 0;
inline constexpr uint64_t kAVMMediaTypeAudio = 1;
inline constexpr uint64_t kAVMMediaTypeVideo = 2;

// Marks the objects that may be built up after creation.
class AVMMutableMediaObject {
 public:
  virtual ~AVMMutableMediaObject() = default;
};

class AVMMediaObject : public std::enable_shared_from_this<AVMMediaObject> {
 public:
  AVMMediaObject() = default;
  virtual ~AVMMediaObject() = default;
  AVMMediaObject(const AVMMediaObject&) = delete;
  AVMMediaObject& operator=(const AVMMediaObject&) = delete;

  static std::shared_ptr<AVMMediaObject> mediaObjectWithTimeRange(AVMTimeRange range);

  AVMTimeRange naturalTimeRange() const;
  void setNaturalTimeRange(AVMTimeRange range);

 protected:
  // For subclasses whose operations touch several of their fields at once.
  mutable std::mutex mutex_;

 private:
  platform::AtomicProperty<AVMTimeRange> naturalTimeRange_;
};

class AVMPlayableMediaObject : public AVMMediaObject {
 public:
  static std::shared_ptr<AVMPlayableMediaObject> mediaObjectWithTimeRange(AVMTimeRange range);

  AVMTimeRange playbackTimeRange() const;
  void setPlaybackTimeRange(AVMTimeRange range);

 private:
  platform::AtomicProperty<AVMTimeRange> playbackTimeRange_;
};

// A new T with its natural time range set, and for playable objects its
// playback time range too: what the mediaObjectWithTimeRange factories give
// for the class they are called on.
template <class T>
std::shared_ptr<T> AVMMakeMediaObject(AVMTimeRange range) {
  auto object = std::make_shared<T>();
  object->setNaturalTimeRange(range);
  if constexpr (std::is_base_of_v<AVMPlayableMediaObject, T>) object->setPlaybackTimeRange(range);
  return object;
}

using AVMAssetTrackList = std::vector<std::shared_ptr<AVMAssetTrack>>;
// Channels of a track by channel id. Channels are playable media objects of
// the read side (AVMAssetTrackChannel); the model holds them by their base.
using AVMChannelRegistry = std::map<int64_t, std::shared_ptr<AVMPlayableMediaObject>>;

class AVMAsset : public AVMMediaObject {
 public:
  static std::shared_ptr<AVMAsset> mediaObjectWithTimeRange(AVMTimeRange range);

  std::set<int64_t> currentTrackIds() const;
  // The preferred id when no track has it, else the first id above it that
  // no track has.
  int32_t uniqueTrackIdFromPreferredTrackId(int32_t preferredId) const;
  // The natural time range in the smallest time base common to the asset and
  // all its tracks.
  void updateUniversalTimeRange();

  AVMAssetTrackList tracks() const;
  virtual void setTracks(AVMAssetTrackList tracks);
  AVMTimeRange universalTimeRange() const;
  void setUniversalTimeRange(AVMTimeRange range);

  static std::shared_ptr<AVMAsset> temp() { return nullptr; }
  static std::shared_ptr<AVMAsset> snapShotForRange(platform::MediaTimeRange) { return nullptr; }
  static std::shared_ptr<AVMAsset> timeFrameForRange(platform::MediaTimeRange) { return nullptr; }

 private:
  platform::AtomicProperty<AVMAssetTrackList> tracks_;
  platform::AtomicProperty<AVMTimeRange> universalTimeRange_;
};

class AVMComposition : public AVMAsset {
 public:
  static std::shared_ptr<AVMComposition> mediaObjectWithTimeRange(AVMTimeRange range);
  // Keeps its own copy of the list.
  void setTracks(AVMAssetTrackList tracks) override;
};

class AVMMutableComposition : public AVMComposition, public AVMMutableMediaObject {
 public:
  static std::shared_ptr<AVMMutableComposition> mediaObjectWithTimeRange(AVMTimeRange range);
  static std::shared_ptr<AVMMutableComposition> mutableCompositionWithTimeRange(AVMTimeRange range);
  static std::shared_ptr<AVMMutableComposition> mutableCompositionWithTimeBase(AVMSecondsPerClockTicks timeBase,
                                                                               double durationInSeconds);
  static std::shared_ptr<AVMMutableComposition> mutableCompositionWithTimeBase(AVMSecondsPerClockTicks timeBase,
                                                                               uint64_t durationInTimeBaseUnits);

  // A new composition track appended to the tracks. The preferred id is used
  // as given: two calls with one id give two tracks with that id.
  std::shared_ptr<AVMMutableCompositionTrack> addMutableTrackOfMediaType(uint64_t mediaType, AVMTimeRange timeRange,
                                                                         int32_t preferredTrackId);
};

class AVMAssetTrack : public AVMPlayableMediaObject {
 public:
  AVMAssetTrack() = default;

  static std::shared_ptr<AVMAssetTrack> mediaObjectWithTimeRange(AVMTimeRange range);
  // A track of this class for the range, with asset, media type and id set;
  // the id is taken as given.
  static std::shared_ptr<AVMAssetTrack> trackForAsset(const std::shared_ptr<AVMAsset>& asset, uint64_t mediaType,
                                                      AVMTimeRange timeRange, int32_t preferredTrackId);

  std::shared_ptr<AVMAsset> asset() const;
  void setAsset(const std::shared_ptr<AVMAsset>& asset);
  uint64_t mediaType() const;
  void setMediaType(uint64_t mediaType);
  int32_t trackId() const;
  void setTrackId(int32_t trackId);
  virtual AVMChannelRegistry channelRegistry() const;
  virtual void setChannelRegistry(AVMChannelRegistry registry);
  AVMFramesPerSeconds naturalFrameRate() const;
  void setNaturalFrameRate(AVMFramesPerSeconds rate);
  AVMFramesPerSeconds playbackFrameRate() const;
  void setPlaybackFrameRate(AVMFramesPerSeconds rate);
  AVMRatio timeBasesPerPlaybackFrame() const;
  void setTimeBasesPerPlaybackFrame(AVMRatio ratio);
  AVMRatio timeBasesPerInternalFrame() const;
  void setTimeBasesPerInternalFrame(AVMRatio ratio);

 protected:
  template <class T>
  static std::shared_ptr<T> makeTrack(const std::shared_ptr<AVMAsset>& asset, uint64_t mediaType,
                                      AVMTimeRange timeRange, int32_t trackId) {
    auto track = AVMMakeMediaObject<T>(timeRange);
    track->setAsset(asset);
    track->setMediaType(mediaType);
    track->setTrackId(trackId);
    return track;
  }

 private:
  platform::AtomicProperty<int32_t> trackId_{0};
  platform::AtomicProperty<std::weak_ptr<AVMAsset>> asset_;
  platform::AtomicProperty<uint64_t> mediaType_{kAVMMediaTypeNone};
  platform::AtomicProperty<AVMChannelRegistry> channelRegistry_;
  platform::AtomicProperty<AVMRatio> timeBasesPerPlaybackFrame_{AVMRatio{0, 0}};
  platform::AtomicProperty<AVMRatio> timeBasesPerInternalFrame_{AVMRatio{0, 0}};
  platform::AtomicProperty<AVMFramesPerSeconds> naturalFrameRate_{AVMFramesPerSeconds{0, 0, 0}};
  platform::AtomicProperty<AVMFramesPerSeconds> playbackFrameRate_{AVMFramesPerSeconds{0, 0, 0}};
};

class AVMCompositionTrack : public AVMAssetTrack {
 public:
  static std::shared_ptr<AVMCompositionTrack> mediaObjectWithTimeRange(AVMTimeRange range) {
    return AVMMakeMediaObject<AVMCompositionTrack>(range);
  }
};

// How composition tracks make and feed their channels. The channel classes
// live on the read side, above this layer, which registers these once; until
// then a composition track cannot make channels (it then has none).
struct AVMMutableTrackChannelHooks {
  // A new mutable channel for the track (channelForTrack:), or nullptr.
  std::function<std::shared_ptr<AVMPlayableMediaObject>(const std::shared_ptr<AVMAssetTrack>&)> channelForTrack;
  // Hands a frame to a channel made by channelForTrack (addFrame:).
  std::function<void(const std::shared_ptr<AVMPlayableMediaObject>& channel,
                     const std::shared_ptr<AVMMediaFrame>& frame)>
      addFrame;
};
void AVMRegisterMutableTrackChannelHooks(AVMMutableTrackChannelHooks hooks);

class AVMMutableCompositionTrack : public AVMCompositionTrack, public AVMMutableMediaObject {
 public:
  static std::shared_ptr<AVMMutableCompositionTrack> mediaObjectWithTimeRange(AVMTimeRange range);
  // The track factory on this class, then one channel under id 0.
  static std::shared_ptr<AVMMutableCompositionTrack> trackForAsset(const std::shared_ptr<AVMAsset>& asset,
                                                                   uint64_t mediaType, AVMTimeRange timeRange,
                                                                   int32_t preferredTrackId);
  static std::shared_ptr<AVMMutableCompositionTrack> trackWithNumberOfChannels(uint64_t) { return nullptr; }
  static std::shared_ptr<AVMPlayableMediaObject> assetTrackChannelWithChannels(
      const std::vector<std::shared_ptr<AVMPlayableMediaObject>>&, platform::MediaTime, platform::MediaTimeRange) {
    return nullptr;
  }

  // The mutable registry.
  AVMChannelRegistry channelRegistry() const override;
  void setChannelRegistry(AVMChannelRegistry registry) override;
  AVMChannelRegistry mutChannelRegistry() const { return channelRegistry(); }
  void setMutChannelRegistry(AVMChannelRegistry registry) { setChannelRegistry(std::move(registry)); }

  // Editing by range is not offered: these answer NO and change nothing.
  bool insertTimeRange(platform::MediaTimeRange, const std::shared_ptr<AVMAssetTrack>&, platform::MediaTime) {
    return false;
  }
  bool insertTimeRangeOfChannel(platform::MediaTimeRange, const std::shared_ptr<AVMPlayableMediaObject>&,
                                platform::MediaTime) {
    return false;
  }
  void addChannel(const std::shared_ptr<AVMPlayableMediaObject>&, uint64_t) {}

  // Ids of the registered channels.
  std::set<int64_t> currentTrackIds() const;
  int32_t uniqueChannelIdFromPreferredChannelId(int32_t preferredId) const;
  // A new mutable channel under the first free id from the preferred one.
  std::shared_ptr<AVMPlayableMediaObject> addMutableTrackChannelWithPreferredChannelId(int32_t preferredId);
  // YES when a channel has the id and the frame is of the track's media type.
  bool addMediaFrame(const std::shared_ptr<AVMMediaFrame>& frame, int32_t channelId);

 private:
  AVMChannelRegistry mutChannelRegistry_;
};
