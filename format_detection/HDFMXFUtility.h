// The format utility of any MXF file. It reads a handful of header-metadata
// values without parsing the KLV structure: a property's two-byte local tag
// and two-byte length are looked for as a byte pattern in the first and in
// the last 1,000,000 bytes of the file, and the bytes that follow are the
// value. From them come the start timecode, frame rate, drop-frame flag and
// duration; FFmpeg's reading of the same file fills in the rest. The card
// utilities of MXF cameras read their clips through it.
//
// The frame rate comes from the timecode component's rounded base and drop
// flag, as the card utilities report it: a 24 fps base without the flag is
// 24 fps even when the essence runs at 23.976, where FFmpeg reports the
// essence's edit rate.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "format_detection/HDFUtility.h"
#include "media/time_imaging/time/AVMTimeBase.h"

// The partition key prefix: the 11 bytes shared by the keys of every MXF
// partition pack (header, body and footer; open or closed; complete or not).
inline constexpr uint8_t keyMxfHeader[11] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02};

inline constexpr const char* kMXFMediaMetadataRoundedVideoFrameRateKey = "ORVMXFMediaMetadataRoundedVideoFrameRateKey";
inline constexpr const char* kMXFMediaMetadataSMPTEPrefixKey = "ORVMXFMediaMetadataSMPTEPrefixKey";
inline constexpr const char* kMXFMediaMetadataHeaderKey = "MXF Version";
inline constexpr const char* kMXFMediaMetadataVersionKey = "MXF Metadata Version";
inline constexpr const char* kMXFMediaMetadataUMIDKey = "MXF UMID";
inline constexpr const char* kMXFMediaMetadataEditUnitsKey = "Edit Units";
inline constexpr const char* kMXFMediaMetadataUUIDKey = "MXF UUID";
inline constexpr const char* kMXFMediaMetadataTrackEditRateKey = "Track Edit Rate";

// Keys of a hex key set.
inline constexpr const char* kMXFLocalHexKey = "localHex";
inline constexpr const char* kMXFHexLengthKey = "hexLength";

class HDFMXFUtility : public HDFUtility {
 public:
  HDFMXFUtility();
  static std::shared_ptr<HDFMXFUtility> sharedInstance() { return HDFSharedInstanceOf<HDFMXFUtility>(); }
  std::vector<std::string> archiveClassNames() const override { return {"HDFMXFUtility", "HDFUtility", "NSObject"}; }

  // Both answer the same: an MXF partition key in the first 100 bytes, then
  // the platform engine's answer (or FFmpeg's) with the decodable bit added.
  void determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                              HDFNodeTypeCompletion completionHandler) override;
  void discoverFormatNodeTypeOfItemAtURL(const platform::URL& url, HDFNodeTypeCompletion completionHandler) override;
  // The 11 bytes of keyMxfHeader.
  static platform::Data mxfHeaderBytes();

  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) override;
  // Rate 0 takes the rate from the file.
  uint64_t bcdStartTimecodeForVideoFileAtURL(const platform::URL& url, uint64_t explicitFrameRate);
  uint64_t videoFrameRateForFileAtURL(const platform::URL& url) override;
  platform::Dictionary metadataDictionaryForFileAtURL(const platform::URL& url,
                                                      const std::vector<std::string>* keysToLoad) override;

  // --- the byte reader ---
  // The value that follows the key set's tag and length in the data: decimal
  // text of the big-endian number (convertHex) or lower-case hex text.
  static std::optional<std::string> valueForHexKeySetInData(const platform::Dictionary& keySet,
                                                            const platform::Data& data, bool convertHex);
  // The same over the file's first window, then its last window.
  static std::optional<std::string> valueForHexKeySetInFile(const platform::Dictionary& keySet, const std::string& path,
                                                            bool convertHex);
  static std::optional<platform::Dictionary> mxfHexadecimalKeysForAttribute(const std::string& attribute);
  // kNSNotFound when absent.
  static uint64_t byteSequenceLocation(const platform::Data& pattern, const platform::Data& data);
  int64_t durationInEditUnitsForVideoFile(const platform::URL& url);
  // Seconds per edit unit; 0/0 when the file has no index edit rate.
  AVMRatio editUnitForVideoFile(const platform::URL& url);

  static constexpr uint64_t kWindowBytes = 1000000;
  static constexpr uint64_t kDetectionBytes = 100;

 protected:
  using HDFUtility::HDFUtility;
};
