// RED ONE magazines: clip files and the platform-playable proxy movies in
// the clip folders of a ".RDM" magazine; otherwise the RED utility.
#pragma once

#include "format_detection/HDFRedUtility.h"

class HDFRedONEUtility : public HDFRedUtility {
 public:
  HDFRedONEUtility();
  static std::shared_ptr<HDFRedONEUtility> sharedInstance() { return HDFSharedInstanceOf<HDFRedONEUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFRedONEUtility", "HDFRedUtility", "HDFUtility", "NSObject"};
  }
  // 137 for any ".R3D" file by its name, 513 for a playable proxy movie.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  std::optional<std::vector<std::string>> volumeRootsList() override { return std::vector<std::string>{".RDM/"}; }
};
