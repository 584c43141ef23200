// The supporting utility of Sony-style sidecars: finds a clip's sidecar XML
// in its folder and reads the linear timecode recorded there. It is in no
// discovery list; the XDCAM EX and JVC XDCAM utilities ask it.
#pragma once

#include <optional>
#include <string>

#include "format_detection/HDFUtility.h"

class HDFSonyXDCAMUtility : public HDFUtility {
 public:
  HDFSonyXDCAMUtility() = default;
  static std::shared_ptr<HDFSonyXDCAMUtility> sharedInstance() { return HDFSharedInstanceOf<HDFSonyXDCAMUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFSonyXDCAMUtility", "HDFUtility", "NSObject"};
  }

  // The first XML file of the clip's folder, in name order, whose name holds
  // the clip's base name (ignoring case); the empty URL when none.
  platform::URL metadataFileCorrespondingToVideoFile(const platform::URL& url) override;
  // From the sidecar's LTC table; kInvalidBCDTimecode when there is none.
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  std::optional<std::string> xmlValueInMetadataFile(const std::string& path, const std::string& tag,
                                                    const std::string& descriptor, const std::string& valueLine);
  // Only the two start-timecode keys, when the timecode is valid.
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
};
