// XDCAM HD discs and cards: MXF clips in "Clip" folders and proxies in "Sub"
// folders, outside an XDROOT folder (the XAVC layout keeps them inside one).
#pragma once

#include "format_detection/HDFUtility.h"

// What the XDCAM HD and XAVC utilities share: the node type of a clip whose
// path must (XAVC) or must not (XDCAM HD) hold "/XDROOT/", the MXF clips of
// a "Clip" folder (below XDROOT when asked), and the full clip of a Sub
// proxy: Sub/<clip>Snn.MXF is the proxy of Clip/<clip>.MXF beside the Sub
// folder, while that clip is there.
void HDFSonyMXFCardNodeType(HDFUtility& utility, const platform::URL& url, bool insideXDROOT,
                            HDFNodeTypeCompletion completionHandler);
HDFURLList HDFSonyMXFCardVolume(const platform::URL& url, bool insideXDROOT);
platform::URL HDFSonyMXFCardFullClipOfProxy(const platform::URL& url, bool insideXDROOT);
platform::Dictionary HDFSonyMXFCardMetadata(HDFUtility& utility, const platform::URL& url,
                                            const std::vector<std::string>* keysToLoad);

class HDFSonyXDCAMHDUtility : public HDFUtility {
 public:
  HDFSonyXDCAMHDUtility();
  static std::shared_ptr<HDFSonyXDCAMHDUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFSonyXDCAMHDUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFSonyXDCAMHDUtility", "HDFUtility", "NSObject"};
  }
  // 137 in a CLIP folder, 273 in a SUB folder (plus the audio bit).
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  std::optional<std::vector<std::string>> volumeRootsList() override { return std::vector<std::string>{"/Clip/"}; }
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  // Sub/<clip>Snn.MXF is the proxy of Clip/<clip>.MXF beside the Sub folder.
  platform::URL fullClipURLOfProxyFile(const platform::URL& url) override;
};
