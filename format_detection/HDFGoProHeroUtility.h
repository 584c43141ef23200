// GoPro cameras: MPEG-4 movies in a numbered folder under DCIM, read by the
// platform media engine.
#pragma once

#include <optional>
#include <string>

#include "format_detection/HDFUtility.h"

// Where a movie file stands in a GoPro recording the camera split into
// chapters: GOPRnnnn.MP4 is chapter 0 of clip nnnn, GPccnnnn.MP4 chapter cc.
struct HDFGoProChapter {
  unsigned long clip = 0;
  unsigned chapter = 0;
};

class HDFGoProHeroUtility : public HDFUtility {
 public:
  HDFGoProHeroUtility();
  static std::shared_ptr<HDFGoProHeroUtility> sharedInstance() { return HDFSharedInstanceOf<HDFGoProHeroUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFGoProHeroUtility", "HDFUtility", "NSObject"};
  }
  // Names with "GO" or "GP" directly inside a DCIM folder: the platform engine's answer.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  // The movies of the camera folder named as chapters, or whose names hold "gopro".
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  // The chapters of the file's recording, in chapter order.
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override;
  // nullopt for a name that is no chapter name (any letter case).
  static std::optional<HDFGoProChapter> chapterOfMovieNamed(const std::string& name);
  std::optional<std::vector<std::string>> volumeRootsList() override { return std::vector<std::string>{"/DCIM/"}; }
};
