// Canon XF cards: MXF clips in clip folders inside a clips folder under
// CONTENTS, named with "XF". A clip recorded as several files in one clip
// folder is one span.
#pragma once

#include "format_detection/HDFUtility.h"

// The node type of Canon XF (wantXF) and EOS Cinema clips.
void HDFCanonClipsNodeType(HDFUtility& utility, const platform::URL& url, bool wantXF,
                           HDFNodeTypeCompletion completionHandler);

class HDFCanonXFUtility : public HDFUtility {
 public:
  HDFCanonXFUtility();
  static std::shared_ptr<HDFCanonXFUtility> sharedInstance() { return HDFSharedInstanceOf<HDFCanonXFUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFCanonXFUtility", "HDFUtility", "NSObject"};
  }
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  std::optional<std::vector<std::string>> volumeRootsList() override {
    return std::vector<std::string>{"/CONTENTS/CLIPS"};
  }
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override;
};
