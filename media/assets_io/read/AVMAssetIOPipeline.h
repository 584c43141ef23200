// Asset IO pipelines tie an asset to one track IO pipeline per track: they
// build the track pipelines and their readers, configure the readers for the
// media file, set each pipeline's frame limit and start the read-ahead.
// Format-specific pipelines (FFmpeg, camera raw, image volumes) subclass the
// file pipeline, hiding the class operations assetForMediaFileAtURL and
// trackIOPipelineStub and passing themselves as the template argument of the
// class-side builders.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"

using AVMAssetTrackIOPipelineList = std::vector<std::shared_ptr<AVMAssetTrackIOPipeline>>;

// Frames per channel a track pipeline built with options reads ahead:
// "secondsToBufferKey" seconds (3 when absent or negative) of video at the
// track's natural rate, 1000 audio frames, the bounded default otherwise and
// for video without a known rate.
uint64_t AVMChannelFrameLimitForTrack(const AVMAssetTrack& track, const platform::Dictionary* options);

class AVMAssetIOPipeline : public std::enable_shared_from_this<AVMAssetIOPipeline> {
 public:
  AVMAssetIOPipeline() = default;
  virtual ~AVMAssetIOPipeline() = default;
  AVMAssetIOPipeline(const AVMAssetIOPipeline&) = delete;
  AVMAssetIOPipeline& operator=(const AVMAssetIOPipeline&) = delete;

  // A pipeline of class P whose track pipelines are built at once.
  template <class P = AVMAssetIOPipeline>
  static std::shared_ptr<P> pipelineForAsset(const std::shared_ptr<AVMAsset>& asset) {
    auto pipeline = std::make_shared<P>();
    pipeline->buildTrackPipelinesNow(asset);
    return pipeline;
  }

  // Builds the track pipelines on the global queue; the block runs once, there.
  virtual void buildPipelineAsynchronouslyForAsset(const std::shared_ptr<AVMAsset>& asset,
                                                   AVMPlainBlock completionHandler);
  // Asks every track pipeline's reader for data; read-ahead fills each channel.
  virtual void fillAllPipelinesToCapacity();
  void updateMediaFrameCapacityForTrackPipelinesOfMediaType(uint64_t mediaType, uint64_t capacity);
  // A track pipeline of the class that makes this pipeline's track pipelines.
  virtual std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackPipelineInstance();

  AVMAssetTrackIOPipelineList trackIOPipelines() const;
  void setTrackIOPipelines(AVMAssetTrackIOPipelineList pipelines);
  std::shared_ptr<AVMAsset> asset() const;
  void setAsset(const std::shared_ptr<AVMAsset>& asset);

 protected:
  void buildTrackPipelinesNow(const std::shared_ptr<AVMAsset>& asset);

 private:
  mutable std::mutex mutex_;
  AVMAssetTrackIOPipelineList trackIOPipelines_;
  std::shared_ptr<AVMAsset> asset_;
};

class AVMAssetFileIOPipeline : public AVMAssetIOPipeline {
 public:
  template <class P = AVMAssetFileIOPipeline>
  static std::shared_ptr<P> pipelineForMediaFileAtURL(const platform::URL& url,
                                                      const platform::URL& outputURL = platform::URL()) {
    auto pipeline = std::make_shared<P>();
    pipeline->setInputFileURL(url);
    pipeline->setOutputFileURL(outputURL);
    return pipeline;
  }
  // The asset of the file; the base has none.
  static std::shared_ptr<AVMAsset> assetForMediaFileAtURL(const platform::URL&) { return nullptr; }
  // A new, empty track pipeline of the class to use.
  static std::shared_ptr<AVMAssetTrackIOPipeline> trackIOPipelineStub() {
    return std::make_shared<AVMAssetTrackIOPipeline>();
  }

  // A configured track pipeline, made at once; the frame limit keeps its default.
  template <class P = AVMAssetFileIOPipeline>
  static std::shared_ptr<AVMAssetTrackIOPipeline> trackPipelineForAssetTrack(
      const std::shared_ptr<AVMAssetTrack>& track, const platform::URL& url, const platform::Dictionary* options) {
    return configuredTrackPipeline(P::trackIOPipelineStub(), track, url, options);
  }
  // In the background, per track in order: a configured track pipeline with
  // the frame limit of AVMChannelFrameLimitForTrack; the block gets the list.
  template <class P = AVMAssetFileIOPipeline>
  static void asynchronuslyBuildTrackPipelinesForAssetTracks(
      AVMAssetTrackList tracks, const platform::URL& url, const platform::Dictionary* options,
      std::function<void(const AVMAssetTrackIOPipelineList&)> completionHandler) {
    std::optional<platform::Dictionary> optionsCopy;
    if (options) optionsCopy = *options;
    platform::DispatchQueue::global()->async([tracks = std::move(tracks), url, optionsCopy = std::move(optionsCopy),
                                              completionHandler = std::move(completionHandler)] {
      const platform::Dictionary* options = optionsCopy ? &*optionsCopy : nullptr;
      AVMAssetTrackIOPipelineList pipelines;
      for (const auto& track : tracks) {
        auto pipeline = configuredTrackPipeline(P::trackIOPipelineStub(), track, url, options);
        if (!pipeline) continue;
        if (track) pipeline->updateChannelMediaFrameLimit(AVMChannelFrameLimitForTrack(*track, options));
        pipelines.push_back(std::move(pipeline));
      }
      if (completionHandler) completionHandler(pipelines);
    });
  }
  template <class P = AVMAssetFileIOPipeline>
  static void asynchronuslyBuildTrackPipelinesForAssetTracks(
      AVMAssetTrackList tracks, const platform::URL& url,
      std::function<void(const AVMAssetTrackIOPipelineList&)> completionHandler) {
    asynchronuslyBuildTrackPipelinesForAssetTracks<P>(std::move(tracks), url, nullptr, std::move(completionHandler));
  }

  // A new, empty track pipeline of the class this file pipeline uses.
  virtual std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackIOPipeline();
  // One track pipeline with an unconfigured reader per track, then every
  // reader configured with inputFileURL; the block runs once, when all
  // readers have reported (at once without tracks).
  void buildPipelineAsynchronouslyForAsset(const std::shared_ptr<AVMAsset>& asset,
                                           AVMPlainBlock completionHandler) override;

  platform::URL inputFileURL() const;
  void setInputFileURL(const platform::URL& url);
  platform::URL outputFileURL() const;
  void setOutputFileURL(const platform::URL& url);

 private:
  static std::shared_ptr<AVMAssetTrackIOPipeline> configuredTrackPipeline(std::shared_ptr<AVMAssetTrackIOPipeline> stub,
                                                                          const std::shared_ptr<AVMAssetTrack>& track,
                                                                          const platform::URL& url,
                                                                          const platform::Dictionary* options);

  mutable std::mutex urlMutex_;
  platform::URL inputFileURL_;
  platform::URL outputFileURL_;
};
