// Canon DSLR and consumer cameras: QuickTime movies in DCIM folders whose
// names hold "EOS", read by the platform media engine.
#pragma once

#include "format_detection/HDFCanonEOSUtility.h"

class HDFCanonEOSConsumerUtility : public HDFCanonEOSUtility {
 public:
  HDFCanonEOSConsumerUtility();
  static std::shared_ptr<HDFCanonEOSConsumerUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFCanonEOSConsumerUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFCanonEOSConsumerUtility", "HDFCanonEOSUtility", "HDFUtility", "NSObject"};
  }
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // The movies of the EOS folder.
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL&) override { return {}; }
};
