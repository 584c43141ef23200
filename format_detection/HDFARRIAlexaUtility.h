// ProRes movies recorded by ARRI Alexa cameras. The application offers it
// among the camera formats of presets; no discovery asks it.
#pragma once

#include "format_detection/HDFUtility.h"

class HDFARRIAlexaUtility : public HDFUtility {
 public:
  HDFARRIAlexaUtility();
  static std::shared_ptr<HDFARRIAlexaUtility> sharedInstance() { return HDFSharedInstanceOf<HDFARRIAlexaUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFARRIAlexaUtility", "HDFUtility", "NSObject"};
  }
  // The platform media engine's dictionary.
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // The movies of the folder whose names share everything after the first
  // "_" (A001C003_140101_R1AB.mov and A001C004_140101_R1AB.mov).
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
};
