// Panasonic VariCam cards: the P2 layout with the video in CONTENTS/AVCLIP;
// the clip XML's one-line elements become additional metadata.
#pragma once

#include "format_detection/HDFUtility.h"

// Answers playback level and node type through a completion handler, while metadata and volumes
// are returned directly. The class adds no fields of its own, so its methods depend on the URL
// they are given and on what the base class holds.
class HDFPanasonicVaricamUtility : public HDFUtility {
 public:
  HDFPanasonicVaricamUtility();
  static std::shared_ptr<HDFPanasonicVaricamUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFPanasonicVaricamUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFPanasonicVaricamUtility", "HDFUtility", "NSObject"};
  }
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // Answers with an empty list for every URL, without looking at the card.
  HDFURLList associatedExternalAudioURLsForVideoFileAtURL(const platform::URL&) { return {}; }
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  // No clip is reported as continuing in other files.
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL&) override { return {}; }
};
