// ARRI raw frames recorded into one MXF file per clip: the generic MXF
// utility's reading plus ARRI's reader for the recognition, the header
// metadata and the poster frames.
#pragma once

#include "format_detection/HDFMXFUtility.h"

class HDFArriMXFUtility : public HDFMXFUtility, public HDFDecoderUtility {
 public:
  HDFArriMXFUtility();
  static std::shared_ptr<HDFArriMXFUtility> sharedInstance() { return HDFSharedInstanceOf<HDFArriMXFUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFArriMXFUtility", "HDFMXFUtility", "HDFUtility", "NSObject"};
  }
  HDFFormatFamily formatFamily() const override { return HDFFormatFamily::ArriMXF; }
  // 9, or 11 with sound, for an ARRI raw MXF file; 0 for anything else.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  // The generic MXF dictionary with the clip's ARRI header entries over it.
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // Decoded frames at their decoded size, in frame order; the completion runs before returning.
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL& url,
                                                               const std::vector<double>& imageLocationPercentages,
                                                               uint64_t maximumImageWidth,
                                                               TiffDataCompletion completionHandler) override;
  // The frame at 2 % of the clip.
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t maximumImageWidth,
                                                       ImageCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                       ImageCompletion completionHandler) override;
  bool fileAtURLHasVideoTrack(const platform::URL& url) override;
  bool fileAtURLHasAudioTrack(const platform::URL& url) override;
  std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL&) override {
    return std::nullopt;
  }

  // The frame indexes of poster locations over frames 0 … n − 1; none for a clip without frames.
  static std::set<uint64_t> frameIndexesForLocations(const std::vector<double>& locations, int64_t frameCount);
};
