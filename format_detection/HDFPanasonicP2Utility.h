// Panasonic P2 cards: each kind of clip file in its own folder under
// CONTENTS (VIDEO, AUDIO one file per channel, CLIP descriptions, ICON
// thumbnails, PROXY movies). The MXF values come from the generic MXF
// utility; the clip XML adds the aspect ratio.
#pragma once

#include "format_detection/HDFUtility.h"

// What the P2 and VariCam utilities share; `videoFolder` is "VIDEO" or "AVCLIP".
void HDFPanasonicCardPlaybackLevel(HDFUtility& utility, const platform::URL& url, const std::string& videoFolder,
                                   HDFNodeTypeCompletion completionHandler);
void HDFPanasonicCardNodeType(const platform::URL& url, const std::string& videoFolder,
                              HDFNodeTypeCompletion completionHandler);
HDFURLList HDFPanasonicCardVolume(const platform::URL& url, const std::string& videoFolder);
// The clip's XML description in CONTENTS/CLIP (found ignoring case); nullopt when there is none.
std::optional<std::string> HDFPanasonicClipXML(const platform::URL& url, const std::string& videoFolder);

class HDFPanasonicP2Utility : public HDFUtility, public HDFExternalAudioUtility {
 public:
  HDFPanasonicP2Utility();
  static std::shared_ptr<HDFPanasonicP2Utility> sharedInstance() {
    return HDFSharedInstanceOf<HDFPanasonicP2Utility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFPanasonicP2Utility", "HDFUtility", "NSObject"};
  }
  HDFFormatFamily formatFamily() const override { return HDFFormatFamily::PanasonicP2; }

  // 137 in VIDEO, 2050 in AUDIO, 257 for a playable PROXY movie.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  // The card channels 00 to 03 of the clip in AUDIO, in channel order.
  HDFURLList audioURLsForP2VideoFileURL(const platform::URL& url);
  // Also 4096 for a CLIP XML and 1028 for an ICON picture.
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  HDFURLList associatedExternalAudioURLsForVideoFileAtURL(const platform::URL& url) override {
    return audioURLsForP2VideoFileURL(url);
  }
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;
  // Span grouping of P2 clips is not defined: always empty.
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL&) override { return {}; }
  std::optional<std::vector<std::string>> volumeRootsList() override { return std::vector<std::string>{"/CONTENTS/"}; }
};
