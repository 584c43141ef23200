// ARRI raw clip folders: one ".ari" file per frame, the clip's sound in WAV
// files beside them or in a sibling "wav" folder. The header metadata and
// the posters come from ARRI's decoder.
#pragma once

#include "format_detection/HDFRawImageSequenceUtility.h"

// The entries of a folder whose names contain ".wav" (exact case, so
// "take1.wav.bak" counts and "TAKE1.WAV" does not, as the cameras' files are
// named), in name order.
HDFURLList HDFWaveFilesInFolder(const std::string& folder);

class HDFARRIRawUtility : public HDFRawImageSequenceUtility, public HDFExternalAudioUtility {
 public:
  HDFARRIRawUtility();
  static std::shared_ptr<HDFARRIRawUtility> sharedInstance() { return HDFSharedInstanceOf<HDFARRIRawUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFARRIRawUtility", "HDFRawImageSequenceUtility", "HDFUtility", "NSObject"};
  }
  HDFFormatFamily formatFamily() const override { return HDFFormatFamily::ARRIRaw; }
  // The sidecar's start timecode, only when it has the proper form.
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  // From the first frame's header: no defaults, no file-system values.
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  std::optional<HDFFrameList> orderedRawImageSequenceFilesAtURL(const platform::URL& url,
                                                                uint64_t limitSequenceToNumberOfImageFrames) override;
  using HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL;
  std::vector<std::string> validImageFilesExtensions() const override { return {"ARI"}; }
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL& url,
                                                               const std::vector<double>& imageLocationPercentages,
                                                               uint64_t maximumImageWidth,
                                                               TiffDataCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t maximumImageWidth,
                                                       ImageCompletion completionHandler) override;
  using HDFRawImageSequenceUtility::asynchronuslyCreatePosterImageForVideoFileAtURL;
  // The clip folder's WAV files, then those of a sibling "wav" folder.
  HDFURLList associatedExternalAudioURLsForVideoFileAtURL(const platform::URL& url) override;
};
