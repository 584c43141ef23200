// XAVC cards: the XDCAM HD layout inside an XDROOT folder.
#pragma once

#include "format_detection/HDFUtility.h"

// Overrides what depends on the card's folder layout and inherits the rest from HDFUtility.
class HDFSonyXAVCMXFUtility : public HDFUtility {
 public:
  HDFSonyXAVCMXFUtility();
  static std::shared_ptr<HDFSonyXAVCMXFUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFSonyXAVCMXFUtility>();
  }
  // Runs from this class up to NSObject, so a change of base class has to be repeated here.
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFSonyXAVCMXFUtility", "HDFUtility", "NSObject"};
  }
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // The slashes on both sides make each entry a whole folder name: /XDROOT/ does not occur in
  // /MYXDROOT/.
  std::optional<std::vector<std::string>> volumeRootsList() override {
    return std::vector<std::string>{"/XDROOT/", "/CINEROOT/"};
  }
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  // XDROOT/Sub/<clip>Snn.MXF is the proxy of XDROOT/Clip/<clip>.MXF.
  platform::URL fullClipURLOfProxyFile(const platform::URL& url) override;
};
