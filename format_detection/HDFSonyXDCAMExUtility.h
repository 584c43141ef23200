// XDCAM EX cards: MP4 clips in their own folders under BPAV/CLPR, with the
// start timecode in the clip's sidecar XML.
#pragma once

#include "format_detection/HDFUtility.h"

class HDFSonyXDCAMExUtility : public HDFUtility {
 public:
  HDFSonyXDCAMExUtility();
  static std::shared_ptr<HDFSonyXDCAMExUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFSonyXDCAMExUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFSonyXDCAMExUtility", "HDFUtility", "NSObject"};
  }

  // 137 (139 with audio) for BPAV/CLPR/<clip>/<clip>.MP4 outside PRIVATE/JVC.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  std::optional<std::vector<std::string>> volumeRootsList() override { return std::vector<std::string>{"/BPAV/CLPR/"}; }
  // Every clip file of the card, clip folder by clip folder.
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  // The clips of the volume sharing the first 8 characters of the name.
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override;
};
