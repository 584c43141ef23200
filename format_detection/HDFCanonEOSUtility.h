// The common base of the two EOS utilities; it is asked in no discovery.
#pragma once

#include "format_detection/HDFUtility.h"

class HDFCanonEOSUtility : public HDFUtility {
 public:
  HDFCanonEOSUtility()
      : HDFUtility("Canon EOS", "Canon EOS", kHDFPlaybackEngineNone, kHDFManufacturerNone, kHDFMediaFileFormatNone) {}
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFCanonEOSUtility", "HDFUtility", "NSObject"};
  }
  std::optional<std::vector<std::string>> volumeRootsList() override {
    return std::vector<std::string>{"/DCIM/", "EOS"};
  }

 protected:
  using HDFUtility::HDFUtility;
};
