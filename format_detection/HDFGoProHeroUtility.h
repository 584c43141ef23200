// GoPro cameras: MPEG-4 movies in a numbered folder under DCIM, read by the
// platform media engine.
#pragma once

#include "format_detection/HDFUtility.h"

class HDFGoProHeroUtility : public HDFUtility {
 public:
  HDFGoProHeroUtility();
  static std::shared_ptr<HDFGoProHeroUtility> sharedInstance() { return HDFSharedInstanceOf<HDFGoProHeroUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFGoProHeroUtility", "HDFUtility", "NSObject"};
  }
  // Names with "GO" or "GP" directly inside a DCIM folder: the platform engine's answer.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // The movies of the camera folder whose names hold "gopro".
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  std::optional<std::vector<std::string>> volumeRootsList() override { return std::vector<std::string>{"/DCIM/"}; }
};
