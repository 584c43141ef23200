// Track channels: the buffer of decoded frames of one channel of a track that
// a consumer has not taken yet. Time-ordered use keeps the frames sorted by
// start and linked to their neighbours; slot use appends frames or fills
// numbered slots, with the shared empty frame as placeholder. All queued work
// of one channel runs on its serial "channel buffer gatekeeper" queue, and
// completion blocks run there too: a block may queue more work on the same
// channel but must not call its synchronous operations.
#pragma once

#include "platform/foundation/not_found.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/geometry.h"
#include "platform/media/media_time.h"

using AVMMediaFrameList = std::vector<std::shared_ptr<AVMMediaFrame>>;
// (frames in the buffer afterwards, the frame concerned or nullptr)
using AVMFrameCountBlock = std::function<void(uint64_t, const std::shared_ptr<AVMMediaFrame>&)>;
using AVMPlainBlock = std::function<void()>;

inline constexpr uint64_t kAVMNotFound = platform::kNSNotFound;

class AVMAssetTrackChannel : public AVMPlayableMediaObject {
 public:
  AVMAssetTrackChannel();
  ~AVMAssetTrackChannel() override;

  // Channels are made with the constructor or channelForTrack; this answers nil.
  static std::shared_ptr<AVMAssetTrackChannel> assetTrackChannelWithTimebase(platform::MediaTime timebase,
                                                                             platform::MediaTimeRange validTimeRange);

  // Does nothing; the block is not called.
  void replaceBufferedFrameWithPlaceHolder(const std::shared_ptr<AVMMediaFrame>& frame,
                                           const AVMPlainBlock& completionBlock);
  // Every slot gets the shared empty frame; the real-slot bookkeeping is cleared.
  void removeFramesAllNonEmptyFramesWithCompletionHandler(AVMPlainBlock completionHandler);
  // Unlinks the frame from its neighbours (caller's thread).
  void cutFrameOutOfFrameReferenceChain(const std::shared_ptr<AVMMediaFrame>& frame);
  // The new frame takes the old frame's place in the chain (caller's thread).
  void replaceFrameLinksForFrame(const std::shared_ptr<AVMMediaFrame>& oldFrame,
                                 const std::shared_ptr<AVMMediaFrame>& newFrame);
  // Queues an empty task; the handler is never called
  // (locateQueuedMediaFrameEncompassingTimeStamp does the search).
  void asynchronuslyLocateMediaFrameThatBoundsTimeStamp(
      double seconds, std::function<void(const std::shared_ptr<AVMMediaFrame>&)> completionHandler);
  // Unlinks every frame and empties the buffer; the block gets (0, nullptr).
  void asynchronuslyRemoveAllFramesFromTheFrameBufferWithCompletionHandler(AVMFrameCountBlock completionHandler);
  void asynchronuslyRemoveFramesFromTheFrameBuffer(AVMMediaFrameList frames, AVMFrameCountBlock completionHandler);
  // Removes every slot that holds the frame.
  void asynchronuslyRemoveFrameFromTheFrameBuffer(std::shared_ptr<AVMMediaFrame> frame,
                                                  AVMFrameCountBlock completionHandler);
  // Time-ordered insertion, waiting for the gatekeeper.
  void simpleInsertionOfFrameIntoTheBuffer(const std::shared_ptr<AVMMediaFrame>& frame,
                                           uint64_t* bufferedFramesAfterInsertion);
  void simpleDeletionOfFrameFromTheBuffer(const std::shared_ptr<AVMMediaFrame>& frame,
                                          uint64_t* bufferedFramesAfterDeletion);
  // Time-ordered insertion; the block gets (frames afterwards, the frame).
  void asynchronuslyInsertFrameIntoTheFrameBuffer(std::shared_ptr<AVMMediaFrame> frame,
                                                  AVMFrameCountBlock completionHandler);
  // Slot append after the last real slot.
  void asynchronuslyAppendFrameToTheFrameBuffer(std::shared_ptr<AVMMediaFrame> frame,
                                                AVMFrameCountBlock completionHandler);
  // Slot replacement; the block gets (real frames afterwards, the frame).
  void replaceFrameAtIndex(uint64_t index, std::shared_ptr<AVMMediaFrame> frame, bool expandBufferIfNeeded,
                           AVMFrameCountBlock completionBlock);
  void mediaFrameAtIndex(uint64_t index, std::function<void(const std::shared_ptr<AVMMediaFrame>&)> completionHandler);
  // nullopt when the range starts at or past the end.
  void mediaFramesForRange(platform::Range range,
                           std::function<void(const std::optional<AVMMediaFrameList>&)> completionHandler);
  // The frames at the indexes, in ascending order, up to the first index past the end.
  void asynchronuslyFindMediaFramesAtIndexes(
      std::set<uint64_t> indexes,
      std::function<void(const std::map<uint64_t, std::shared_ptr<AVMMediaFrame>>&)> completionHandler);
  void inspectAllQueuedMediaFrames();
  void asynchronuslyFindAllMediaFrames(std::function<void(const AVMMediaFrameList&)> completionHandler);
  // The first frame whose natural in and out times enclose t (both included),
  // with its index; (nullptr, kAVMNotFound) when none does.
  void locateQueuedMediaFrameEncompassingTimeStamp(
      double seconds, std::function<void(const std::shared_ptr<AVMMediaFrame>&, uint64_t)> completionHandler);
  // The nearest frame passing the class test within the tolerance; at equal
  // distance the later slot wins.
  void mediaFrameOfClass(std::function<bool(const AVMMediaFrame&)> isOfClass, uint64_t closestToIndex,
                         uint64_t tolerance,
                         std::function<void(const std::shared_ptr<AVMMediaFrame>&, uint64_t)> completionHandler);

  // A snapshot of the buffer (not synchronised with queued work).
  AVMMediaFrameList channelFrames() const;
  uint64_t totalFrameSlots() const;
  uint64_t totalEnqueuedMediaFrames() const;

  std::shared_ptr<AVMAssetTrack> assetTrack() const;
  void setAssetTrack(const std::shared_ptr<AVMAssetTrack>& track);
  AVMMediaFrameList frames() const;
  void setFrames(AVMMediaFrameList frames);
  std::shared_ptr<platform::DispatchQueue> bufferGatekeeper() const;
  void setBufferGatekeeper(std::shared_ptr<platform::DispatchQueue> queue);
  uint64_t bufferSlots() const;
  void setBufferSlots(uint64_t slots);
  uint64_t realFramesEnqueud() const;
  void setRealFramesEnqueud(uint64_t count);
  std::set<uint64_t> indexesContainingRealFrames() const;
  void setIndexesContainingRealFrames(std::set<uint64_t> indexes);
  uint64_t lastPTSEnqueued() const;
  void setLastPTSEnqueued(uint64_t start);

 protected:
  // Appends without the gatekeeper or bookkeeping (mutable channels).
  void appendFrameDirectly(const std::shared_ptr<AVMMediaFrame>& frame);
  // Gives the first slot holding the frame the shared empty frame.
  void placeholdFrameDirectly(const std::shared_ptr<AVMMediaFrame>& frame);

 private:
  // These run on the gatekeeper and take framesMutex_ themselves.
  uint64_t insertInTimeOrder(const std::shared_ptr<AVMMediaFrame>& frame);
  uint64_t removeFrames(const AVMMediaFrameList& frames);

  mutable std::mutex framesMutex_;
  std::weak_ptr<AVMAssetTrack> assetTrack_;
  AVMMediaFrameList frames_;
  std::shared_ptr<platform::DispatchQueue> bufferGatekeeper_;
  uint64_t bufferSlots_ = 0;
  uint64_t realFramesEnqueud_ = 0;
  std::set<uint64_t> indexesContainingRealFrames_;
  uint64_t lastPTSEnqueued_ = kAVMNotFound;
};

class AVMMutableAssetTrackChannel : public AVMAssetTrackChannel, public AVMMutableMediaObject {
 public:
  // A channel over the track's natural time range (all zero without a track).
  static std::shared_ptr<AVMMutableAssetTrackChannel> channelForTrack(const std::shared_ptr<AVMAssetTrack>& track);
  // Appends a frame at the end; nullptr is ignored. No links, no bookkeeping.
  void addFrame(const std::shared_ptr<AVMMediaFrame>& frame);
  // The first slot holding the frame gets the shared empty frame.
  void removeFrame(const std::shared_ptr<AVMMediaFrame>& frame);
};

// Lets composition tracks of the model make and feed mutable channels.
void AVMRegisterTrackChannelClasses();
