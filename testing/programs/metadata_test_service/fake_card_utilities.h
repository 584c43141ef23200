// Stand-in card utilities for the service's tests, registered under class
// names of the discovery order so that the format aggregate asks them where
// the real ones stand. They read the layout of the card tree fixture:
//   <root>/<card>/BPAV/CLPR/<take>_<part>/<take>_<part>.MP4
// A clip's volumes are the clips of the same name on every card below the
// root (in card order); its spans are the clips of the same take on its own
// card (in part order); a <clip>.WAV beside a clip is its external audio.
// Folders holding .dpx files are DPX image sequences.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format_detection/HDFMetadataKeys.h"
#include "format_detection/HDFUtility.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "platform/system/file_tree.h"

namespace orv_fakes {

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The frame-rate code the card utility reports (30 fps NTSC, 29.97): it
// differs from what the engines read, so a test sees whose value won.
inline constexpr uint64_t kFakeCardFrameRateCode = 0x1000 | 30;

class FakeXDCAMExUtility : public HDFUtility {
 public:
  FakeXDCAMExUtility()
      : HDFUtility("Sony XDCAM EX", "XDCAM EX", kHDFPlaybackEngineAVFoundation, kHDFManufacturerSony,
                   kHDFMediaFileFormatXDCAMEX) {}
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFSonyXDCAMExUtility", "HDFUtility", "NSObject"};
  }
  static bool isClip(const platform::URL& url) {
    return Lower(url.pathExtension()) == "mp4" && Lower(url.path()).find("/bpav/clpr/") != std::string::npos;
  }
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completion) override {
    completion(isClip(url) ? kHDFFormatNodeTypeVideo | kHDFFormatNodeTypeDecodableVideo | kHDFFormatNodeTypeCameraClip
                           : 0);
  }
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completion) override {
    determineMediaPlaybackLevelOfItemAtURL(url, std::move(completion));
  }
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keys) override {
    platform::Dictionary metadata = HDFUtility::metadataDictionaryForFileAtURL(url, keys);
    metadata.set(kHDFMediaMetadataFrameRate, platform::Value(kFakeCardFrameRateCode));
    // A clip's sound may sit beside it as <clip>.WAV.
    const platform::URL sound = url.URLByDeletingPathExtension().URLByAppendingPathExtension("WAV");
    if (::access(sound.path().c_str(), F_OK) == 0) {
      metadata.set(kHDFMediaMetadataExternalAudioURLs, platform::Value(platform::Array{platform::Value(sound)}));
    }
    return metadata;
  }
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override {
    if (!isClip(url)) return {};
    // <root>/<card>/BPAV/CLPR/<clip>/<file>
    const platform::URL clipFolder = url.URLByDeletingLastPathComponent();
    const platform::URL card =
        clipFolder.URLByDeletingLastPathComponent().URLByDeletingLastPathComponent().URLByDeletingLastPathComponent();
    const platform::URL root = card.URLByDeletingLastPathComponent();
    HDFURLList volumes;
    for (const auto& name : platform::SortedDirectoryEntries(root.path()).value_or(std::vector<std::string>{})) {
      const platform::URL candidate = root.URLByAppendingPathComponent(name)
                                          .URLByAppendingPathComponent("BPAV/CLPR")
                                          .URLByAppendingPathComponent(clipFolder.lastPathComponent())
                                          .URLByAppendingPathComponent(url.lastPathComponent());
      if (::access(candidate.path().c_str(), F_OK) == 0) volumes.push_back(candidate);
    }
    return volumes;
  }
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override {
    if (!isClip(url)) return {};
    const platform::URL clipFolder = url.URLByDeletingLastPathComponent();
    const platform::URL clpr = clipFolder.URLByDeletingLastPathComponent();
    const std::string clip = clipFolder.lastPathComponent();
    const std::string take = clip.substr(0, clip.rfind('_'));
    HDFURLList spans;
    for (const auto& name : platform::SortedDirectoryEntries(clpr.path()).value_or(std::vector<std::string>{})) {
      if (name.rfind(take + "_", 0) != 0) continue;
      const platform::URL candidate =
          clpr.URLByAppendingPathComponent(name).URLByAppendingPathComponent(name + "." + url.pathExtension());
      if (::access(candidate.path().c_str(), F_OK) == 0) spans.push_back(candidate);
    }
    return spans;
  }
};

class FakeDPXUtility : public HDFUtility, public HDFDecoderUtility {
 public:
  FakeDPXUtility()
      : HDFUtility("DPX", "DPX", kHDFPlaybackEngineNone, kHDFManufacturerNone, kHDFMediaFileFormatImageSequence) {}
  std::vector<std::string> archiveClassNames() const override { return {"HDFDPXUtility", "HDFUtility", "NSObject"}; }
  static bool holdsFrames(const platform::URL& url) {
    for (const auto& name : platform::SortedDirectoryEntries(url.path()).value_or(std::vector<std::string>{})) {
      if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".dpx") return true;
    }
    return false;
  }
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completion) override {
    completion(holdsFrames(url) ? kHDFFormatNodeTypeImageSequenceFolder | kHDFFormatNodeTypeVideo : 0);
  }
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completion) override {
    determineMediaPlaybackLevelOfItemAtURL(url, std::move(completion));
  }
  bool fileAtURLHasVideoTrack(const platform::URL& url) override { return holdsFrames(url); }
  bool fileAtURLHasAudioTrack(const platform::URL&) override { return false; }
  std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL&) override {
    return std::nullopt;
  }
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL&, ImageCompletion c) override { c(nullptr); }
  // A folder named "stalled" never gets its poster: the service waits for it
  // as for a decoder that hangs.
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t, ImageCompletion c) override {
    if (url.lastPathComponent() != "stalled") c(nullptr);
  }
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL&, const std::vector<double>&,
                                                               uint64_t, TiffDataCompletion c) override {
    c({});
  }
};

// Registers both, once the real utilities are registered.
inline void RegisterFakeCardUtilities() {
  HDFRegisterFormatUtilities();
  HDFRegisterUtilityClass<FakeXDCAMExUtility>();
  HDFRegisterUtilityClass<FakeDPXUtility>();
}

}  // namespace orv_fakes
