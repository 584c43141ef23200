// Panasonic AVCCAM cards: PRIVATE/AVCHD cards without an intact AVF_INFO
// database and without a CANON folder.
#pragma once

#include "format_detection/HDFAVCHDUtility.h"

class HDFPanasonicAVCCAMUtility : public HDFAVCHDUtility {
 public:
  HDFPanasonicAVCCAMUtility();
  static std::shared_ptr<HDFPanasonicAVCCAMUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFPanasonicAVCCAMUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFPanasonicAVCCAMUtility", "HDFAVCHDUtility", "HDFUtility", "NSObject"};
  }
  static std::string videoDirectorySuffix() { return "/PRIVATE/AVCHD/BDMV/STREAM"; }
  // The MDPM message header this maker's reader looks for (28 bytes).
  static platform::Data mtsTimecodeHeader();
  static std::string avchdtnFolderSuffix() { return "/PRIVATE/AVCHD/AVCHDTN"; }
  static std::string playlistDirectorySuffix() { return "/PRIVATE/AVCHD/BDMV/PLAYLIST/"; }
  static std::string clipInfDirectorySuffix() { return "/PRIVATE/AVCHD/BDMV/CLIPINF/"; }
  // 0 when nothing exists at the path, else the generic node type.
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  // The maker reader for every file, whatever its extension.
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  uint64_t bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) override;
  std::optional<std::vector<std::string>> volumeRootsList() override {
    return std::vector<std::string>{"/PRIVATE/AVCHD/BDMV/"};
  }
};
