// DPX film scans: a folder holding numbered ".dpx" frames ("N_0000000.dpx",
// "N.0000000.dpx", "N0000000.dpx", …; the numbering named after the folder N
// first), in number order. Frames are still images FFmpeg's DPX decoder
// reads (8, 10, 12 and 16 bits); the scan's size, rate and start timecode
// come from the sidecar N.XML when it has them, else from the DPX header of
// the first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "format_detection/HDFRawImageSequenceUtility.h"

// What the header of one DPX frame says about the scan. Values a scanner
// leaves undefined (all bits set) or that make no sense are absent.
struct HDFDPXHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<double> framesPerSecond;  // film header's rate, else the television header's
  std::optional<uint64_t> bcdTimecode;    // the television header's SMPTE timecode, flags cleared
};

// The header in the first bytes of a DPX file (big- or little-endian);
// nullopt when the bytes are no DPX header.
std::optional<HDFDPXHeader> HDFDPXHeaderFromBytes(const uint8_t* bytes, size_t size);
std::optional<HDFDPXHeader> HDFDPXHeaderOfFile(const std::string& path);

class HDFDPXUtility : public HDFRawImageSequenceUtility {
 public:
  HDFDPXUtility();
  static std::shared_ptr<HDFDPXUtility> sharedInstance() { return HDFSharedInstanceOf<HDFDPXUtility>(); }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFDPXUtility", "HDFRawImageSequenceUtility", "HDFUtility", "NSObject"};
  }
  // Empty (not nullopt) when the folder holds no frames; stops at the limit.
  // A missing number holds the frame before it.
  std::optional<HDFFrameList> orderedRawImageSequenceFilesAtURL(const platform::URL& url,
                                                                uint64_t limitSequenceToNumberOfImageFrames) override;
  std::optional<HDFNumberedSequence> numberedFramesAtURL(const platform::URL& url) override;
  using HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL;
  std::vector<std::string> validImageFilesExtensions() const override { return {"DPX"}; }

  // The sidecar's, else the first frame's header's; 0 without either.
  uint64_t videoFrameRateForFileAtURL(const platform::URL& url) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  // The plain-still values with the header's size, duration and start timecode.
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;

 protected:
  bool framesAreStills() const override { return true; }

 private:
  std::optional<HDFDPXHeader> headerOfFirstFrame(const platform::URL& url);
};
