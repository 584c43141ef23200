// JVC ProHD cards in the QuickTime layout: MOV clips in CQAV/CLIP with one
// XML description per clip in CQAV/INFO.
#pragma once

#include "format_detection/HDFJVCProHDUtility.h"

class HDFJVCProHDProResUtility : public HDFJVCProHDUtility {
 public:
  HDFJVCProHDProResUtility();
  static std::shared_ptr<HDFJVCProHDProResUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFJVCProHDProResUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFJVCProHDProResUtility", "HDFJVCProHDUtility", "HDFUtility", "NSObject"};
  }
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  // CQAV/CLIP/A0001.MOV is described by CQAV/INFO/A0001.XML.
  platform::URL metadataFileCorrespondingToVideoFile(const platform::URL& url) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  bool videoFileIsDropFrame(const platform::URL& url);
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  std::optional<std::vector<std::string>> volumeRootsList() override {
    return std::vector<std::string>{"/PRIVATE/JVC/CQAV/CLIP/"};
  }
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  // The clips of the volume whose names share the part before the first "_".
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override;
};
