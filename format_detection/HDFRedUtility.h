// RED clip files (".R3D"): RED's decoder says whether a clip loads and gives
// its frame count, rate, timecode, UUID and size; posters are decoded
// frames. A magazine folder (".RDM") holds one folder per clip (".RDC")
// with the clip's span files.
#pragma once

#include "format_detection/HDFUtility.h"

class HDFRedUtility : public HDFUtility, public HDFDecoderUtility {
 public:
  HDFRedUtility();
  static std::shared_ptr<HDFRedUtility> sharedInstance() { return HDFSharedInstanceOf<HDFRedUtility>(); }
  std::vector<std::string> archiveClassNames() const override { return {"HDFRedUtility", "HDFUtility", "NSObject"}; }
  HDFFormatFamily formatFamily() const override { return HDFFormatFamily::Red; }

  bool fileAtURLHasVideoTrack(const platform::URL& url) override;
  bool fileAtURLHasAudioTrack(const platform::URL& url) override;
  std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL&) override {
    return std::nullopt;
  }
  // 1 for an existing ".R3D" file that RED's decoder loads.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  // File-system values and what the decoder reads; no "Unknown" defaults.
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // The completions run on RED's frame decode queue, once.
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL& url,
                                                               const std::vector<double>& imageLocationPercentages,
                                                               uint64_t maximumImageWidth,
                                                               TiffDataCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t maximumImageWidth,
                                                       ImageCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                       ImageCompletion completionHandler) override;
  // The ".R3D" files of the clip's magazine.
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  // The magazine's files of the clip's shot (the name up to its span number).
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override;

  // The frame indexes of poster locations (fractions of the clip); none for a clip without frames.
  static std::vector<uint64_t> frameIndexesForLocations(const std::vector<double>& locations, uint64_t totalFrames);

 protected:
  using HDFUtility::HDFUtility;
};
