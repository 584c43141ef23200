// The format utility of any single media file the platform media layer can
// read: node type, metadata (duration, frame rate, bit rates, dimensions,
// codec, per-track audio values, the start timecode of a timecode track),
// video and audio presence, per-track decoding information and posters.
// It comes after every card and raw-format utility in the discovery order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "platform/media/asset.h"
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
};

// The platform describes a track completely (the platform's verbatim sample
// description) when it has a format description and decodes its codec.
bool HDFTrackHasCompleteDescription(const platform::AssetTrackRef& track);

// The TIFF data of a picture scaled to at most the maximum width (by halving).
std::optional<platform::Data> HDFPosterTiffData(const platform::ImageRef& picture, uint64_t maximumWidth);
// The picture scaled to at most the maximum width (by halving), as posters are.
platform::ImageRef HDFScaledPoster(const platform::ImageRef& picture, uint64_t maximumWidth);
