// The format utility of any single media file FFmpeg can open. It stands
// last in the discovery order, so it catches what no card or format utility
// and no platform reader claims. Every operation opens the file (local
// files only), reads what it needs and closes it again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "platform/dispatch/dispatch.h"

class HDFFFmpegUtility : public HDFPlaybackEngineUtility, public HDFDecoderUtility {
 public:
  HDFFFmpegUtility();
  static std::shared_ptr<HDFFFmpegUtility> sharedInstance() { return HDFSharedInstanceOf<HDFFFmpegUtility>(); }

  std::vector<std::string> archiveClassNames() const override {
    return {"HDFFFmpegUtility", "HDFPlaybackEngineUtility", "HDFUtility", "NSObject"};
  }

  bool fileAtURLHasVideoTrack(const platform::URL& url) override;
  bool fileAtURLHasAudioTrack(const platform::URL& url) override;
  // One dictionary per stream; codec and pixel-format numbers are the
  // system's stored numbers.
  std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL& url) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // 9 with a video stream, else 2 with an audio stream, else 0.
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void determineIfFileAtURLHasAudio(const platform::URL& url, std::function<void(bool)> completionHandler) override;

  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                       ImageCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t maximumImageWidth,
                                                       ImageCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL& url,
                                                               const std::vector<double>& imageLocationPercentages,
                                                               uint64_t maximumImageWidth,
                                                               TiffDataCompletion completionHandler) override;
  std::shared_ptr<AVMMediaEssence> videoMediaEssenceForMediaFileAtURL(const platform::URL&) override { return nullptr; }
  std::shared_ptr<AVMMediaEssence> audioMediaEssenceForMediaFileAtURL(const platform::URL&) override { return nullptr; }

  std::shared_ptr<platform::DispatchQueue> metadataQueue() const { return metadataQueue_; }
  platform::Dictionary openCodecs() const { return {}; }

 private:
  std::shared_ptr<platform::DispatchQueue> metadataQueue_;
};
