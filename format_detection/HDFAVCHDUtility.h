// AVCHD clips: MPEG transport streams (".MTS") in BDMV/STREAM whose video
// carries the registration tag "HDMV", with clip information files in
// BDMV/CLIPINF and the recording's timecode inside the H.264 stream as an
// "MDPM" user-data message. The maker utilities (Sony NXCAM, Panasonic
// AVCCAM, Canon AVCHD) narrow it to their card layouts and read the
// timecode with their own byte patterns.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "format_detection/HDFUtility.h"

// The MDPM timecode readers over bytes read from the start of a clip.
enum class HDFMDPMReader { NXCAM, AVCCAM, Canon };
// The generic reader: the 4 timecode bytes (frames, seconds, minutes, hours)
// of the first SEI message that carries the MDPM identifier.
std::optional<platform::Data> HDFGenericMDPMTimecodeBytes(const platform::Data& bytes);
// A maker's reader: the BCD timecode, or kInvalidBCDTimecode. Each reader
// looks for the mtsTimecodeHeader of its maker's utility.
uint64_t HDFMakerMDPMTimecode(HDFMDPMReader reader, const platform::Data& bytes);
// A maker's MDPM message header: the `start` bytes (start code, SEI unit,
// payload type 5, payload size), the 16 identifier bytes, "MDPM", then the
// entry count and the first entry's tag.
platform::Data HDFMTSTimecodeHeader(std::initializer_list<uint8_t> start, uint8_t entryCount, uint8_t firstTag);

class HDFAVCHDUtility : public HDFUtility {
 public:
  HDFAVCHDUtility();
  static std::shared_ptr<HDFAVCHDUtility> sharedInstance() { return HDFSharedInstanceOf<HDFAVCHDUtility>(); }
  std::vector<std::string> archiveClassNames() const override { return {"HDFAVCHDUtility", "HDFUtility", "NSObject"}; }

  // 9 for a transport stream whose first video stream carries "HDMV".
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  // The card's AVF_INFO folder holds its three AVIN0001 files.
  bool avfInfoFolderIsIntactForItemAtURL(const platform::URL& url);
  // FFmpeg's dictionary with the MDPM start timecode where FFmpeg has none.
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  std::optional<std::string> clipFileForAVCHDVideoFile(const std::string& path);
  platform::URL metadataFileCorrespondingToVideoFile(const platform::URL& url) override;
  virtual uint64_t bcdStartTimecodeFromMTSVideoFile(const platform::URL& url);
  std::optional<std::vector<std::string>> volumeRootsList() override { return std::vector<std::string>{"/PRIVATE/"}; }
  // The MTS files of a STREAM folder.
  HDFURLList orderedVolumeURLsForVideoFile(const platform::URL& url) override;

  // The generic node type (both questions of this class).
  void avchdNodeType(const platform::URL& url, const HDFNodeTypeCompletion& completionHandler);

 protected:
  using HDFUtility::HDFUtility;
  // The card folder "PRIVATE/AVCHD/CANON" of the clip's card exists.
  bool canonFolderExistsForFolder(const std::string& upperFolder, const std::string& path);
  // The playback level of a clip on a card without an intact AVF_INFO folder:
  // a Canon card (with its CANON folder) when `onCanonCard`, any other such
  // card otherwise; 0 for a clip outside the card's video folder (the one
  // whose path ends in `videoFolderSuffix`) or on the other card.
  void cardWithoutAVFInfoNodeType(const platform::URL& url, const std::string& videoFolderSuffix, bool onCanonCard,
                                  const HDFNodeTypeCompletion& completionHandler);
};
