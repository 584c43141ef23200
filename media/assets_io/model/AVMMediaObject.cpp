/*
 * Implements the object model of an asset: a composition holds tracks, a mutable track holds
 * numbered channels, and frames are passed on to a channel. Channels are made and filled through
 * two process-wide hooks, so these must be registered before a mutable track can get a channel or
 * accept a frame. A mutex guards the hooks, and each mutable track guards its channel registry
 * with its own. Both are released before a hook is called, so hooks run without either lock held.
 */
#include "media/assets_io/model/AVMMediaObject.h"

#include <limits>

#include "media/assets_io/model/AVMMediaFrame.h"

namespace {

// The hooks are set by the read layer while static objects are being made,
// so they live in function-local statics that exist before first use.
std::mutex& HooksMutex() {
  static std::mutex mutex;
  return mutex;
}

AVMMutableTrackChannelHooks& Hooks() {
  static AVMMutableTrackChannelHooks hooks;
  return hooks;
}

// Returns a copy so that the caller can run a hook after the lock is released. A hook that itself
// registers hooks would otherwise lock the same mutex twice.
AVMMutableTrackChannelHooks CurrentHooks() {
  std::lock_guard lock(HooksMutex());
  return Hooks();
}

// The first id from `preferred` upwards that `taken` lacks. Ids are 32-bit:
// when every id up to the largest is taken the preferred id comes back.
int32_t FirstFreeId(const std::set<int64_t>& taken, int32_t preferred) {
  // The counter is 64-bit so that it can step past the largest 32-bit id and end the loop; a
  // 32-bit counter would overflow there. With 1, 2 and 4 taken, a preferred 1 gives 3 and a
  // preferred 5 gives 5. Ids below the preferred one are not tried.
  for (int64_t id = preferred; id <= std::numeric_limits<int32_t>::max(); ++id) {
    if (!taken.count(id)) return static_cast<int32_t>(id);
  }
  return preferred;
}

}  // namespace

// Replaces the whole set under the lock, so a reader gets either the old hooks or the new ones,
// not a mixture. Calls already working on a copy finish with the old set.
void AVMRegisterMutableTrackChannelHooks(AVMMutableTrackChannelHooks hooks) {
  std::lock_guard lock(HooksMutex());
  Hooks() = std::move(hooks);
}

// ---- AVMMediaObject / AVMPlayableMediaObject

std::shared_ptr<AVMMediaObject> AVMMediaObject::mediaObjectWithTimeRange(AVMTimeRange range) {
  return AVMMakeMediaObject<AVMMediaObject>(range);
}

AVMTimeRange AVMMediaObject::naturalTimeRange() const { return naturalTimeRange_.get(); }

void AVMMediaObject::setNaturalTimeRange(AVMTimeRange range) { naturalTimeRange_.set(range); }

std::shared_ptr<AVMPlayableMediaObject> AVMPlayableMediaObject::mediaObjectWithTimeRange(AVMTimeRange range) {
  return AVMMakeMediaObject<AVMPlayableMediaObject>(range);
}

AVMTimeRange AVMPlayableMediaObject::playbackTimeRange() const { return playbackTimeRange_.get(); }

void AVMPlayableMediaObject::setPlaybackTimeRange(AVMTimeRange range) { playbackTimeRange_.set(range); }

// ---- AVMAsset

std::shared_ptr<AVMAsset> AVMAsset::mediaObjectWithTimeRange(AVMTimeRange range) {
  return AVMMakeMediaObject<AVMAsset>(range);
}

// Empty entries in the track list are skipped, and tracks sharing an id count once.
std::set<int64_t> AVMAsset::currentTrackIds() const {
  std::set<int64_t> ids;
  for (const auto& track : tracks()) {
    if (track) ids.insert(track->trackId());
  }
  return ids;
}

// Only proposes an id and reserves nothing: until a track with that id is in the list, a second
// call gives the same answer.
int32_t AVMAsset::uniqueTrackIdFromPreferredTrackId(int32_t preferredId) const {
  return FirstFreeId(currentTrackIds(), preferredId);
}

// Folds the time bases of the asset and its tracks into one common base, then expresses the
// asset's natural range in it. The tracks affect only the base, not the start or duration. The
// setters for tracks and natural range just store their values, so call this again after changing
// either.
void AVMAsset::updateUniversalTimeRange() {
  const AVMTimeRange natural = naturalTimeRange();
  AVMSecondsPerClockTicks common = natural.timeBase;
  for (const auto& track : tracks()) {
    // An empty entry takes part with the time base of a default-made range.
    const AVMTimeRange trackRange = track ? track->naturalTimeRange() : AVMTimeRange{};
    common = AVMTimeBaseMakeSmallestCommonTimeBase(common, trackRange.timeBase);
  }
  setUniversalTimeRange(AVMTimeRangeScaledToTimeBase(natural, common));
}

AVMAssetTrackList AVMAsset::tracks() const { return tracks_.get(); }

void AVMAsset::setTracks(AVMAssetTrackList tracks) { tracks_.set(std::move(tracks)); }

AVMTimeRange AVMAsset::universalTimeRange() const { return universalTimeRange_.get(); }

void AVMAsset::setUniversalTimeRange(AVMTimeRange range) { universalTimeRange_.set(range); }

// ---- Compositions

std::shared_ptr<AVMComposition> AVMComposition::mediaObjectWithTimeRange(AVMTimeRange range) {
  return AVMMakeMediaObject<AVMComposition>(range);
}

// The call is qualified with AVMAsset because a plain setTracks would call this override again
// without end.
void AVMComposition::setTracks(AVMAssetTrackList tracks) {
  // The vector is a value: storing it is the immutable copy.
  AVMAsset::setTracks(std::move(tracks));
}

std::shared_ptr<AVMMutableComposition> AVMMutableComposition::mediaObjectWithTimeRange(AVMTimeRange range) {
  return AVMMakeMediaObject<AVMMutableComposition>(range);
}

std::shared_ptr<AVMMutableComposition> AVMMutableComposition::mutableCompositionWithTimeRange(AVMTimeRange range) {
  return mediaObjectWithTimeRange(range);
}

// The two overloads differ only in the duration type: a double means seconds, a uint64_t means
// units of the time base. With 1/600 second units, 2.0 here matches 1200 in the other. A plain int
// literal converts equally well to both and is ambiguous, so spell out the type.
std::shared_ptr<AVMMutableComposition> AVMMutableComposition::mutableCompositionWithTimeBase(
    AVMSecondsPerClockTicks timeBase, double durationInSeconds) {
  return mutableCompositionWithTimeRange(AVMTimeRangeMakeFromSeconds(timeBase, 0, durationInSeconds));
}

std::shared_ptr<AVMMutableComposition> AVMMutableComposition::mutableCompositionWithTimeBase(
    AVMSecondsPerClockTicks timeBase, uint64_t durationInTimeBaseUnits) {
  return mutableCompositionWithTimeRange(AVMTimeRangeMake(timeBase, 0, durationInTimeBaseUnits));
}

// Creates the track with this composition as its asset, then appends it to the list. If no track
// comes back, the list is left alone and the result is nullptr.
std::shared_ptr<AVMMutableCompositionTrack> AVMMutableComposition::addMutableTrackOfMediaType(
    uint64_t mediaType, AVMTimeRange timeRange, int32_t preferredTrackId) {
  // lock() yields nullptr unless a shared_ptr owns this composition, so create it through a
  // factory, not on the stack.
  auto self = std::dynamic_pointer_cast<AVMAsset>(weak_from_this().lock());
  auto track = AVMMutableCompositionTrack::trackForAsset(self, mediaType, timeRange, preferredTrackId);
  if (!track) return nullptr;
  // tracks() returns a copy, so the appended track takes effect only once the list is stored again
  // with setTracks.
  AVMAssetTrackList list = tracks();
  list.push_back(track);
  setTracks(std::move(list));
  return track;
}

// ---- AVMAssetTrack

std::shared_ptr<AVMAssetTrack> AVMAssetTrack::mediaObjectWithTimeRange(AVMTimeRange range) {
  return AVMMakeMediaObject<AVMAssetTrack>(range);
}

std::shared_ptr<AVMAssetTrack> AVMAssetTrack::trackForAsset(const std::shared_ptr<AVMAsset>& asset, uint64_t mediaType,
                                                            AVMTimeRange timeRange, int32_t preferredTrackId) {
  return makeTrack<AVMAssetTrack>(asset, mediaType, timeRange, preferredTrackId);
}

// The reference to the asset is weak: the asset's list already holds its tracks, and a strong
// pointer back would keep both alive forever. The result is nullptr once the asset is gone, so
// hold on to it while using it.
std::shared_ptr<AVMAsset> AVMAssetTrack::asset() const { return asset_.get().lock(); }
void AVMAssetTrack::setAsset(const std::shared_ptr<AVMAsset>& asset) { asset_.set(asset); }
uint64_t AVMAssetTrack::mediaType() const { return mediaType_.get(); }
void AVMAssetTrack::setMediaType(uint64_t mediaType) { mediaType_.set(mediaType); }
int32_t AVMAssetTrack::trackId() const { return trackId_.get(); }
void AVMAssetTrack::setTrackId(int32_t trackId) { trackId_.set(trackId); }
AVMChannelRegistry AVMAssetTrack::channelRegistry() const { return channelRegistry_.get(); }
void AVMAssetTrack::setChannelRegistry(AVMChannelRegistry registry) { channelRegistry_.set(std::move(registry)); }
AVMFramesPerSeconds AVMAssetTrack::naturalFrameRate() const { return naturalFrameRate_.get(); }
void AVMAssetTrack::setNaturalFrameRate(AVMFramesPerSeconds rate) { naturalFrameRate_.set(rate); }
AVMFramesPerSeconds AVMAssetTrack::playbackFrameRate() const { return playbackFrameRate_.get(); }
void AVMAssetTrack::setPlaybackFrameRate(AVMFramesPerSeconds rate) { playbackFrameRate_.set(rate); }
AVMRatio AVMAssetTrack::timeBasesPerPlaybackFrame() const { return timeBasesPerPlaybackFrame_.get(); }
void AVMAssetTrack::setTimeBasesPerPlaybackFrame(AVMRatio ratio) { timeBasesPerPlaybackFrame_.set(ratio); }
AVMRatio AVMAssetTrack::timeBasesPerInternalFrame() const { return timeBasesPerInternalFrame_.get(); }
void AVMAssetTrack::setTimeBasesPerInternalFrame(AVMRatio ratio) { timeBasesPerInternalFrame_.set(ratio); }

// ---- AVMMutableCompositionTrack

std::shared_ptr<AVMMutableCompositionTrack> AVMMutableCompositionTrack::mediaObjectWithTimeRange(AVMTimeRange range) {
  return AVMMakeMediaObject<AVMMutableCompositionTrack>(range);
}

// A new track gets its first channel right away, with 0 as the preferred id. The result of that
// step is not passed on: without a registered channel hook the track is returned with no channel
// added.
std::shared_ptr<AVMMutableCompositionTrack> AVMMutableCompositionTrack::trackForAsset(
    const std::shared_ptr<AVMAsset>& asset, uint64_t mediaType, AVMTimeRange timeRange, int32_t preferredTrackId) {
  auto track = makeTrack<AVMMutableCompositionTrack>(asset, mediaType, timeRange, preferredTrackId);
  track->addMutableTrackChannelWithPreferredChannelId(0);
  return track;
}

// Returns a snapshot of this class's own registry, not the base property. Changing the returned
// map does not affect the track, but the channels in it are shared.
AVMChannelRegistry AVMMutableCompositionTrack::channelRegistry() const {
  std::lock_guard lock(mutex_);
  return mutChannelRegistry_;
}

void AVMMutableCompositionTrack::setChannelRegistry(AVMChannelRegistry registry) {
  std::lock_guard lock(mutex_);
  mutChannelRegistry_ = std::move(registry);
}

// Despite its name this collects the ids of the channels, which are the keys of the registry.
std::set<int64_t> AVMMutableCompositionTrack::currentTrackIds() const {
  std::set<int64_t> ids;
  for (const auto& [id, channel] : channelRegistry()) ids.insert(id);
  return ids;
}

int32_t AVMMutableCompositionTrack::uniqueChannelIdFromPreferredChannelId(int32_t preferredId) const {
  return FirstFreeId(currentTrackIds(), preferredId);
}

// Gets a channel from the hook and files it under the first free id from the preferred one
// upwards. Returns nullptr, with the registry unchanged, when no hook is set, when no shared_ptr
// owns the track, or when the hook makes no channel.
std::shared_ptr<AVMPlayableMediaObject> AVMMutableCompositionTrack::addMutableTrackChannelWithPreferredChannelId(
    int32_t preferredId) {
  const AVMMutableTrackChannelHooks hooks = CurrentHooks();
  if (!hooks.channelForTrack) return nullptr;
  auto self = std::dynamic_pointer_cast<AVMAssetTrack>(weak_from_this().lock());
  if (!self) return nullptr;
  // Runs before mutex_ is taken, so a hook may read the track's channel registry without locking
  // it twice.
  auto channel = hooks.channelForTrack(self);
  if (!channel) return nullptr;
  // Choosing the id and inserting happen under one lock, so two threads cannot pick the same free
  // id. The ids are read from the member directly, since uniqueChannelIdFromPreferredChannelId
  // would take mutex_ again.
  std::lock_guard lock(mutex_);
  std::set<int64_t> taken;
  for (const auto& [id, existing] : mutChannelRegistry_) taken.insert(id);
  mutChannelRegistry_[FirstFreeId(taken, preferredId)] = channel;
  return channel;
}

// Passes the frame to the channel with the given id. NO means nothing was handed over: no frame,
// no such channel, another media type or no hook. YES means that the hook was called; it reports
// no outcome of its own.
bool AVMMutableCompositionTrack::addMediaFrame(const std::shared_ptr<AVMMediaFrame>& frame, int32_t channelId) {
  if (!frame) return false;
  std::shared_ptr<AVMPlayableMediaObject> channel;
  {
    std::lock_guard lock(mutex_);
    auto found = mutChannelRegistry_.find(channelId);
    if (found == mutChannelRegistry_.end()) return false;
    // This copy of the pointer keeps the channel alive after the lock is released, even if the
    // registry is replaced meanwhile.
    channel = found->second;
  }
  // The types must match exactly, so a frame whose type was left at 0 is refused by a video track
  // of type 2.
  if (frame->mediaType() != mediaType()) return false;
  const AVMMutableTrackChannelHooks hooks = CurrentHooks();
  if (!hooks.addFrame) return false;
  hooks.addFrame(channel, frame);
  return true;
}
