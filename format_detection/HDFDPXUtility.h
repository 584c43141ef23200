// DPX film scans: a folder N holding frames named N_ with seven characters
// and ".dpx".
#pragma once

#include "format_detection/HDFRawImageSequenceUtility.h"

class HDFDPXUtility : public HDFRawImageSequenceUtility {
 public:
  HDFDPXUtility();
  static std::shared_ptr<HDFDPXUtility> sharedInstance() { return HDFSharedInstanceOf<HDFDPXUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFDPXUtility", "HDFRawImageSequenceUtility", "HDFUtility", "NSObject"};
  }
  // Empty (not nullopt) when the folder holds no frames; stops at the limit.
  std::optional<HDFFrameList> orderedRawImageSequenceFilesAtURL(const platform::URL& url,
                                                                uint64_t limitSequenceToNumberOfImageFrames) override;
  using HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL;
  std::vector<std::string> validImageFilesExtensions() const override { return {"DPX"}; }
};
