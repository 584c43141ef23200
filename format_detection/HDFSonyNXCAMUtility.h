// Sony NXCAM cards: AVCHD clips on a card whose AVF_INFO database is intact.
#pragma once

#include "format_detection/HDFAVCHDUtility.h"

class HDFSonyNXCAMUtility : public HDFAVCHDUtility {
 public:
  HDFSonyNXCAMUtility();
  static std::shared_ptr<HDFSonyNXCAMUtility> sharedInstance() { return HDFSharedInstanceOf<HDFSonyNXCAMUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFSonyNXCAMUtility", "HDFAVCHDUtility", "HDFUtility", "NSObject"};
  }
  static std::string videoDirectorySuffix() { return "/AVCHD/BDMV/STREAM"; }
  // The MDPM message header this maker's reader looks for (29 bytes).
  static platform::Data mtsTimecodeHeader();
  // The maker reader for every file, whatever its extension.
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  uint64_t bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) override;
  std::optional<std::vector<std::string>> volumeRootsList() override {
    return std::vector<std::string>{"/AVCHD/BDMV/"};
  }
};
