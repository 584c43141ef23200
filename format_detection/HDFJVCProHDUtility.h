// The common base of the JVC ProHD utilities; it is asked in no discovery.
#pragma once

#include "format_detection/HDFUtility.h"

class HDFJVCProHDUtility : public HDFUtility {
 public:
  HDFJVCProHDUtility()
      : HDFUtility("JVC ProHD", "JVC ProHD", kHDFPlaybackEngineNone, kHDFManufacturerNone, kHDFMediaFileFormatNone) {}
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFJVCProHDUtility", "HDFUtility", "NSObject"};
  }

 protected:
  // The subclasses keep the display mask "JVC ProHD".
  HDFJVCProHDUtility(std::string name, HDFPlaybackEngine engine, HDFMediaFileFormat format)
      : HDFUtility(std::move(name), "JVC ProHD", engine, kHDFManufacturerJVC, format) {}
};
