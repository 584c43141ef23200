// ARRI UDF volumes. The application offers it among the camera formats of
// presets; no discovery asks it.
#pragma once

#include "format_detection/HDFUtility.h"

class HDFARRIUDFUtility : public HDFUtility {
 public:
  HDFARRIUDFUtility()
      : HDFUtility("Arri UDF", "Arri UDF", kHDFPlaybackEngineNone, kHDFManufacturerNone, kHDFMediaFileFormatNone) {}
  static std::shared_ptr<HDFARRIUDFUtility> sharedInstance() { return HDFSharedInstanceOf<HDFARRIUDFUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFARRIUDFUtility", "HDFUtility", "NSObject"};
  }
  // The platform media engine's dictionary.
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
};
