// Canon AVCHD cards: PRIVATE/AVCHD cards with a PRIVATE/AVCHD/CANON folder.
#pragma once

#include "format_detection/HDFAVCHDUtility.h"

class HDFCanonAVCHDUtility : public HDFAVCHDUtility {
 public:
  HDFCanonAVCHDUtility();
  static std::shared_ptr<HDFCanonAVCHDUtility> sharedInstance() { return HDFSharedInstanceOf<HDFCanonAVCHDUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFCanonAVCHDUtility", "HDFAVCHDUtility", "HDFUtility", "NSObject"};
  }
  static std::string videoDirectorySuffix() { return "/PRIVATE/AVCHD/BDMV/STREAM"; }
  // The MDPM message header this maker's reader looks for (29 bytes).
  static platform::Data mtsTimecodeHeader();

  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  uint64_t bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) override;
  std::optional<std::vector<std::string>> volumeRootsList() override {
    return std::vector<std::string>{"/PRIVATE/AVCHD/"};
  }
};
