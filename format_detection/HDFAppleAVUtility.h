// The format utility of any single media file the platform media layer can
// read: node type, metadata (duration, frame rate, bit rates, dimensions,
// codec, per-track audio values, the start timecode of a timecode track),
// video and audio presence, per-track decoding information and posters.
// It comes after every card and raw-format utility in the discovery order.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "platform/media/asset.h"
#include "platform/media/player.h"
#include "platform/media/sample_buffer.h"
#include "platform/media/timecode_sample.h"

class HDFAppleAVUtility : public HDFPlaybackEngineUtility, public HDFDecoderUtility {
 public:
  HDFAppleAVUtility();
  static std::shared_ptr<HDFAppleAVUtility> utility() { return std::make_shared<HDFAppleAVUtility>(); }
  static std::shared_ptr<HDFAppleAVUtility> sharedInstance() { return HDFSharedInstanceOf<HDFAppleAVUtility>(); }
  // Reader output settings of video tests: 32-bit ARGB pixels.
  static platform::Dictionary defaultVideoReaderOutputSettings();

  std::vector<std::string> archiveClassNames() const override {
    return {"HDFAppleAVUtility", "HDFPlaybackEngineUtility", "HDFUtility", "NSObject"};
  }

  // --- decoding ---
  bool fileAtURLHasVideoTrack(const platform::URL& url) override;
  bool fileAtURLHasAudioTrack(const platform::URL& url) override;
  std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL& url) override;
  bool canReadTrack(const platform::AssetTrackRef& track, const std::string& mediaType);

  // --- node types ---
  HDFFormatNodeType nodeTypeOfFileAtURL(const platform::URL& url) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void determineIfFileAtURLHasAudio(const platform::URL& url, std::function<void(bool)> completionHandler) override;
  // The format descriptions of the first video track once the asset's common
  // metadata is loaded; nullopt at once without a video track, and when the
  // asset cannot be loaded. The completion is called exactly once.
  void discoverAVMetadataForItemAtURL(
      const platform::URL& url,
      const std::function<void(const std::optional<std::vector<platform::FormatDescriptionRef>>&)>& completionHandler);
  // Observed changes need no answer here.
  void observeValueForKeyPath(const std::string&, const void*, const platform::Dictionary&, void*) {}
  bool pathSeemsToBeQuickTimeCompliant(const std::string& path);
  // Always 0.
  HDFFormatNodeType formatNodeTypeOfItemAtURL(const platform::URL& url);

  // --- metadata and timecode ---
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  static platform::SMPTETime outputTimecodeDescriptionForSampleBuffer(const platform::SampleBufferRef& sample);
  static uint32_t timecodeFlagsForTimecodeTrack(const platform::AssetTrackRef& track);
  static bool timecodeAssetTrackIsDropFrame(const platform::AssetTrackRef& track);
  // The frame number of the first timecode sample; 0 when none can be read.
  static int64_t frameNumberForFirstFrameInTimecodeTrack(const platform::AssetTrackRef& track);
  std::shared_ptr<AVMMediaEssence> videoMediaEssenceForMediaFileAtURL(const platform::URL& url) override;
  std::shared_ptr<AVMMediaEssence> audioMediaEssenceForMediaFileAtURL(const platform::URL& url) override;

  // --- posters ---
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                       ImageCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t maximumImageWidth,
                                                       ImageCompletion completionHandler) override;
  // Blocks until every position is answered; the completion runs on the caller's thread.
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL& url,
                                                               const std::vector<double>& imageLocationPercentages,
                                                               uint64_t maximumImageWidth,
                                                               TiffDataCompletion completionHandler) override;

  // Playback references the utility keeps; nothing plays through them. A new
  // utility has an empty player and neither item nor layer.
  std::shared_ptr<platform::PlayerItem> playerItem() const;
  void setPlayerItem(std::shared_ptr<platform::PlayerItem> item);
  std::shared_ptr<platform::PlayerLayer> playerLayer() const;
  void setPlayerLayer(std::shared_ptr<platform::PlayerLayer> layer);
  std::shared_ptr<platform::Player> player() const;
  void setPlayer(std::shared_ptr<platform::Player> player);

 private:
  mutable std::mutex playbackMutex_;
  std::shared_ptr<platform::PlayerItem> playerItem_;
  std::shared_ptr<platform::PlayerLayer> playerLayer_;
  std::shared_ptr<platform::Player> player_ = platform::Player::player();
};

// The platform describes a track completely (the platform's verbatim sample
// description) when it has a format description and decodes its codec.
bool HDFTrackHasCompleteDescription(const platform::AssetTrackRef& track);

// The TIFF data of a picture scaled to at most the maximum width (by halving).
std::optional<platform::Data> HDFPosterTiffData(const platform::ImageRef& picture, uint64_t maximumWidth);
// The picture scaled to at most the maximum width (by halving), as posters are.
platform::ImageRef HDFScaledPoster(const platform::ImageRef& picture, uint64_t maximumWidth);
