// FFmpeg asset pipelines: a media file that only FFmpeg reads described as a
// foundation composition — one track per audio or video stream, whose
// preferred id is the stream index — and track pipelines whose readers are
// FFmpeg track readers. Building, configuring and channels are the base
// classes' work.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_access/FFMAssetTrackReader.h"
#include "media/assets_io/model/AVMMediaObject.h"
#include "media/assets_io/read/AVMAssetIOPipeline.h"
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"

class FFMAssetTrackIOPipeline : public AVMAssetTrackIOPipeline {
 public:
  // An audio reader for media type 1, a video reader for 2, the base's
  // reader otherwise.
  std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
      uint64_t mediaType, const std::shared_ptr<AVMAssetTrack>& track,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& frameManagementDelegate) override;
  // A video reader for 2, an audio reader for any other value.
  std::shared_ptr<AVMAssetTrackReader> preferredAssetTrackReaderInstanceForMediaType(uint64_t mediaType) override;
  // The track reader when it is an FFmpeg one, else nullptr.
  std::shared_ptr<FFMAssetTrackReader> ffmpegTrackReader() const;
};

class FFMAssetFileIOPipeline : public AVMAssetFileIOPipeline {
 public:
  // Probes the streams and samples 2000 audio packets.
  static std::shared_ptr<AVMMutableComposition> assetForMediaFileAtURL(const platform::URL& url);
  // A quick description for poster images: no probing, 5 audio packets.
  static std::shared_ptr<AVMMutableComposition> pictureAssetForMediaFileAtURL(const platform::URL& url);
  // nullptr when the file does not open (or, when asked for, cannot be
  // probed); a composition without tracks when no stream is supported.
  static std::shared_ptr<AVMMutableComposition> assetForMediaFileAtURL(const platform::URL& url, bool findStreamInfo,
                                                                       uint64_t audioFramesToSample);
  static std::shared_ptr<AVMMutableCompositionTrack> addVideoTrackToComposition(
      const std::shared_ptr<AVMMutableComposition>& composition, const AVStream* fromStream,
      AVFormatContext* inContext);
  static std::shared_ptr<AVMMutableCompositionTrack> addAudioTrackToComposition(
      const std::shared_ptr<AVMMutableComposition>& composition, const AVStream* fromStream, AVFormatContext* inContext,
      uint64_t framesToSample = 1000);

  static std::shared_ptr<AVMAssetTrackIOPipeline> trackIOPipelineStub() {
    return std::make_shared<FFMAssetTrackIOPipeline>();
  }
  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackPipelineInstance() override { return trackIOPipelineStub(); }
  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackIOPipeline() override { return trackIOPipelineStub(); }
  // Filling every track pipeline at once is switched off: callers read the
  // tracks they need.
  void fillAllPipelinesToCapacity() override {}
};
