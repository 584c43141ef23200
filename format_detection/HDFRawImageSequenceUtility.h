// Image sequences: a folder whose files are the frames of one clip, one
// still per frame. This utility decides whether a folder holds a sequence,
// lists its frames (in name order), reads the frame rate and start timecode
// from the folder's sidecar N.XML, and makes posters from plain stills. Its
// subclasses (DPX, ARRI raw, CinemaDNG) replace the frame list and the
// extensions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFFrameNumbering.h"
#include "format_detection/HDFUtility.h"

using HDFFrameList = std::vector<std::string>;

// The rate a sequence without a sidecar rate is written at: 30 frames per
// second, progressive (a frame-rate code).
inline constexpr uint64_t kHDFImageSequenceDefaultFrameRate = 0x4001E;

class HDFRawImageSequenceUtility : public HDFUtility, public HDFDecoderUtility {
 public:
  HDFRawImageSequenceUtility();
  static std::shared_ptr<HDFRawImageSequenceUtility> sharedInstance() {
    return HDFSharedInstanceOf<HDFRawImageSequenceUtility>();
  }
  std::vector<std::string> archiveClassNames() const override {
    return {"HDFRawImageSequenceUtility", "HDFUtility", "NSObject"};
  }
  HDFFormatFamily formatFamily() const override { return HDFFormatFamily::ImageSequence; }

  // Entries grouped by the letters of their names, then by their digits.
  std::optional<std::map<std::string, std::map<std::string, platform::URL>>> rawImageSequenceGroupsAtDirectoryURL(
      const platform::URL& url, const std::vector<std::string>& imageFilesExtensions);
  // Entries holding "<folder name>_" with one of the extensions (any case).
  HDFURLList orderedRawImageSequenceFileURLsAtURL(const platform::URL& url,
                                                  const std::vector<std::string>& imageFileExtension);
  // Entry names holding "<folder name>_" with the extension, at most the maximum.
  std::vector<std::string> orderedRawImageSequenceFilesAtURL(const platform::URL& url,
                                                             const std::string& imageFileExtension,
                                                             uint64_t maximumFramesDesired);
  // The frames of the folder (full paths); nullopt when the folder holds no
  // sequence. Plain stills: at least 90 frames of one extension making at
  // least 90 % of at least 91 entries, in number order when all of them are
  // numbered frames of one sequence (a missing number holding the frame
  // before it), else in name order; the limit is not used.
  virtual std::optional<HDFFrameList> orderedRawImageSequenceFilesAtURL(const platform::URL& url,
                                                                        uint64_t limitSequenceToNumberOfImageFrames);
  std::optional<HDFFrameList> orderedRawImageSequenceFilesAtURL(const platform::URL& url);
  HDFURLList orderedRawImageSequenceURLsAtURL(const platform::URL& url);
  virtual std::vector<std::string> validImageFilesExtensions() const;
  std::string rawImageFileExtension() const { return validImageFilesExtensions().front(); }

  bool fileAtURLHasVideoTrack(const platform::URL& url) override;
  bool fileAtURLHasAudioTrack(const platform::URL&) override { return false; }
  std::optional<platform::Array> trackDecodingInformationForMediaVolumeAtURL(const platform::URL&) override {
    return std::nullopt;
  }
  // 65544 for a folder with more than one frame; 0 for anything else,
  // frame files included.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  platform::URL metadataFileCorrespondingToVideoFile(const platform::URL& url) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  uint64_t videoFrameRateForFileAtURL(const platform::URL& url) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  // The sidecar N.XML of the folder N (found ignoring case); nullopt when there is none.
  std::optional<std::string> metadataFilePathForVideoFile(const std::string& path);

  // Posters of still frames only; raw subclasses without their own get none.
  void asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(const platform::URL& url,
                                                               const std::vector<double>& imageLocationPercentages,
                                                               uint64_t maximumImageWidth,
                                                               TiffDataCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url, uint64_t maximumImageWidth,
                                                       ImageCompletion completionHandler) override;
  void asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                       ImageCompletion completionHandler) override;

  // The folder's frames of still images (plain stills and DPX) as file
  // names, with the numbers missing among them; nullopt for no sequence and
  // for the camera raw subclasses.
  virtual std::optional<HDFNumberedSequence> numberedFramesAtURL(const platform::URL& url);

  // The frame index of a location over `count` frames: truncated, at most count − 1.
  static uint64_t frameIndexForLocation(double location, uint64_t count);

 protected:
  using HDFUtility::HDFUtility;
  // Whether the frames are still images the platform opens, which give the
  // metadata its size and make the posters: the plain stills of this class
  // and DPX scans, not the camera raw frames of the other subclasses.
  virtual bool framesAreStills() const;
  // The full paths of the folder's entries with the extension (any case), at most `limit`.
  static HDFFrameList framesWithExtension(const platform::URL& url, const std::string& extension, uint64_t limit);
};

// A picture no wider than the maximum, scaled proportionally when wider.
platform::ImageRef HDFProportionalPoster(const platform::ImageRef& picture, uint64_t maximumWidth);
std::optional<platform::Data> HDFTiffData(const platform::ImageRef& picture);
