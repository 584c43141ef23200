// JVC ProHD cards in the XDCAM EX layout below PRIVATE/JVC: the Sony
// utilities read their sidecars, timecode, volumes and spans.
#pragma once

#include "format_detection/HDFJVCProHDUtility.h"

class HDFJVCProHDXDCAMUtility : public HDFJVCProHDUtility {
 public:
  HDFJVCProHDXDCAMUtility();
  static std::shared_ptr<HDFJVCProHDXDCAMUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFJVCProHDXDCAMUtility>();
  }
  // The class's own name comes first, then its bases out to NSObject, so a change of base class
  // must be made here too.
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFJVCProHDXDCAMUtility", "HDFJVCProHDUtility", "HDFUtility", "NSObject"};
  }
  // The handler receives 0 for a missing file, a folder, or a path outside the clip layout; an
  // empty handler ends the call with nothing done.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  platform::URL metadataFileCorrespondingToVideoFile(const platform::URL& url) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // The same folder that determineMediaPlaybackLevelOfItemAtURL looks for in a clip's path; the
  // two strings must change together.
  std::optional<std::vector<std::string>> volumeRootsList() override {
    return std::vector<std::string>{"/PRIVATE/JVC/BPAV/CLPR/"};
  }
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override;
};
