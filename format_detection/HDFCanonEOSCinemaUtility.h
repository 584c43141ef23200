// EOS Cinema cards: the Canon XF layout with clips whose names lack "XF";
// the grouping is the Canon XF utility's.
#pragma once

#include "format_detection/HDFCanonEOSUtility.h"

// Deriving from the EOS base supplies the DCIM roots; the Canon XF utility is used by delegation,
// not inheritance.
class HDFCanonEOSCinemaUtility : public HDFCanonEOSUtility {
 public:
  HDFCanonEOSCinemaUtility();
  static std::shared_ptr<HDFCanonEOSCinemaUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFCanonEOSCinemaUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    // Runs from this class up through its bases, so it must change with the inheritance above.
    return {"HDFCanonEOSCinemaUtility", "HDFCanonEOSUtility", "HDFUtility", "NSObject"};
  }
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // Works although these clips fail the Canon XF name test: the grouping compares file names with
  // folder names and does not look for "XF".
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override;
  std::optional<std::vector<std::string>> volumeRootsList() override;
};
