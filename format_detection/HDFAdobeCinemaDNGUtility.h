// CinemaDNG clip folders: one ".dng" file per frame, the sound in WAV files
// beside them. Sizes and posters come from the DNG decoder; the rate and the
// start timecode from the folder's sidecar, else from the first frame's own
// FrameRate and TimeCodes, as cameras record them.
#pragma once

#include "format_detection/HDFRawImageSequenceUtility.h"

class HDFAdobeCinemaDNGUtility : public HDFRawImageSequenceUtility, public HDFExternalAudioUtility {
 public:
  HDFAdobeCinemaDNGUtility();
  static std::shared_ptr<HDFAdobeCinemaDNGUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFAdobeCinemaDNGUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFAdobeCinemaDNGUtility", "HDFRawImageSequenceUtility", "HDFUtility", "NSObject"};
  }
  HDFFormatFamily formatFamily() const override { return HDFFormatFamily::CinemaDNG; }
  std::optional<HDFFrameList> orderedRawImageSequenceFilesAtURL(const platform::URL& url,
                                                                uint64_t limitSequenceToNumberOfImageFrames) override;
  using HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL;
  std::vector<std::string> validImageFilesExtensions() const override { return {"DNG"}; }
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // The sidecar's rate, else the first frame's; 0 without either.
  uint64_t videoFrameRateForFileAtURL(const platform::URL& url) override;
  // The sidecar's start timecode, else the first frame's.
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  // A sequence whose first frame the DNG decoder reads.
  bool fileAtURLHasVideoTrack(const platform::URL& url) override;
  bool fileAtURLHasAudioTrack(const platform::URL& url) override;
  HDFURLList associatedExternalAudioURLsForVideoFileAtURL(const platform::URL& url) override;
  // Decoded frames, or the platform engine's posters of the frame files.
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL& url,
                                                               const std::vector<double>& imageLocationPercentages,
                                                               uint64_t maximumImageWidth,
                                                               TiffDataCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t maximumImageWidth,
                                                       ImageCompletion completionHandler) override;
  using HDFRawImageSequenceUtility::asynchronuslyCreatePosterImageForVideoFileAtURL;

  // Locations are spread over n − 1 frames: 1.0 is the last, 0.5 the middle.
  static uint64_t spreadFrameIndex(double location, uint64_t count);

 protected:
  using HDFRawImageSequenceUtility::HDFRawImageSequenceUtility;
};

// URSA cameras' CinemaDNG: the CinemaDNG utility under a class of its own.
class HDFBlackMagicURSAUtility : public HDFAdobeCinemaDNGUtility {
 public:
  static std::shared_ptr<HDFBlackMagicURSAUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFBlackMagicURSAUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFBlackMagicURSAUtility", "HDFAdobeCinemaDNGUtility", "HDFRawImageSequenceUtility", "HDFUtility",
            "NSObject"};
  }
  HDFFormatFamily formatFamily() const override { return HDFFormatFamily::BlackMagicURSA; }
};
