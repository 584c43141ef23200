// The vocabulary of output encodings that presets choose from: the encoder
// registry (one entry per video codec identifier: containers and the engine
// that writes each, FFmpeg and platform codec values, what the editor may
// offer), the H.264 profile-level constants and their menu titles, the
// standard frame rates, the audio sample rates valid for an audio format and
// codec, and the restriction matrix of Avid DNxHD.
//
// The codec identifiers and the registry's keys are part of the stored
// preset format. FFmpeg codec numbers are the system's stable numbers
// (FFmpeg 3.0.2 numbering, see ffmpeg_access/FFMNumbers.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

// Video codec identifiers: values equal their names.
inline constexpr const char* kCT5H264Id = "h264Id";
inline constexpr const char* kCT5JPEG2000Id = "jpeg2000Id";
inline constexpr const char* kCT5MotionJPEGId = "motionJpegId";
inline constexpr const char* kCT5MPEG4Id = "mpeg4Id";
inline constexpr const char* kCT5MPEG2Id = "mpeg2Id";
inline constexpr const char* kCT5ProRes4444Id = "proRes4444Id";
inline constexpr const char* kCT5ProRes422Id = "proRes422Id";
inline constexpr const char* kCT5ProRes422HQId = "proRes422HQId";
inline constexpr const char* kCT5ProRes422LTId = "proRes422LTId";
inline constexpr const char* kCT5ProRes422ProxyId = "proRes422ProxyId";
inline constexpr const char* kCT5AvidDNxHDId = "avidDNxHDId";
inline constexpr const char* kCT5DigitalVideoId = "digitalVideoId";
inline constexpr const char* kCT5WindowsMediaId = "windowsMediaId";
// The codecs whose pictures reach their encoder with more than eight bits
// when the preset asks (the ProRes family); every other codec is written
// with eight.
inline bool CT5CodecKeepsDeepPictures(std::string_view codecId);
// The four ProRes 422 codecs (standard, HQ, LT, Proxy).
inline bool CT5CodecIsProRes422(std::string_view codecId) {
  return codecId == kCT5ProRes422Id || codecId == kCT5ProRes422HQId || codecId == kCT5ProRes422LTId ||
         codecId == kCT5ProRes422ProxyId;
}
inline bool CT5CodecKeepsDeepPictures(std::string_view codecId) {
  return codecId == kCT5ProRes4444Id || CT5CodecIsProRes422(codecId);
}

// Audio format types: one bit each; a registry entry holds a mask of them.
using CT5AudioFormatType = int64_t;
inline constexpr CT5AudioFormatType kCT5AudioFormatNative = -1;
inline constexpr CT5AudioFormatType kCT5AudioFormatBestFit = -2;
inline constexpr CT5AudioFormatType kCT5AudioFormatLPCM = 1;
inline constexpr CT5AudioFormatType kCT5AudioFormatAAC = 2;
inline constexpr CT5AudioFormatType kCT5AudioFormatAC3 = 4;
inline constexpr CT5AudioFormatType kCT5AudioFormatAC3Fixed = 8;
inline constexpr CT5AudioFormatType kCT5AudioFormatAppleLossless = 16;
inline constexpr CT5AudioFormatType kCT5AudioFormatMP2 = 32;
inline constexpr CT5AudioFormatType kCT5AudioFormatMP3 = 64;
inline constexpr CT5AudioFormatType kCT5AudioFormatWMA1 = 128;
inline constexpr CT5AudioFormatType kCT5AudioFormatWMA2 = 256;
inline constexpr CT5AudioFormatType kCT5AudioFormatMSADPCM = 512;
inline constexpr CT5AudioFormatType kCT5AudioFormatG726 = 1024;
inline constexpr CT5AudioFormatType kCT5AudioFormatALaw = 2048;
inline constexpr CT5AudioFormatType kCT5AudioFormatMuLaw = 4096;

// Keys of a registry entry.
inline constexpr const char* kCT5RegistryExtensionsKey = "extensions";
inline constexpr const char* kCT5RegistryOrderedExtensionsKey = "orderedExtensions";
inline constexpr const char* kCT5RegistryFFCodecKey = "ffCodec";
inline constexpr const char* kCT5RegistryQTCodecKey = "qtCodec";
inline constexpr const char* kCT5RegistryQTCodecCodeKey = "qtCodecCode";
inline constexpr const char* kCT5RegistryQTPixelFormatKey = "qtPixelFormat";
inline constexpr const char* kCT5RegistryValidBitDepthsKey = "validBitDepths";
inline constexpr const char* kCT5RegistryValidAudioFormatsKey = "validAudioFormats";
inline constexpr const char* kCT5RegistryValidFrameRatesKey = "validFrameRates";
inline constexpr const char* kCT5RegistryAllowsCustomExactFrameRatesKey = "allowsCustomExactFrameRates";
inline constexpr const char* kCT5RegistryAllowsCustomRestrictedFrameRatesKey = "allowsCustomRestrictedFrameRates";
inline constexpr const char* kCT5RegistryAllowsNativeVideoFrameRateKey = "allowsNativeVideoFrameRate";
inline constexpr const char* kCT5RegistryAllowsHalfStepVideoFrameRateKey = "allowsHalfStepVideoFrameRate";
inline constexpr const char* kCT5RegistryAllowsScalableDimensionsKey = "allowsScalableDimensions";
inline constexpr const char* kCT5RegistryAllowsCustomDimensionsKey = "allowsCustomDimensions";
inline constexpr const char* kCT5RegistryAllowRestrictedVideoBitRateKey = "allowRestrictedVideoBitRate";
inline constexpr const char* kCT5RegistryAllowProfileLevelKey = "allowProfileLevel";
inline constexpr const char* kCT5RegistryValidColorSpacesKey = "validColorSpaces";
inline constexpr const char* kCT5RegistryListOfExactDimensionsKey = "listOfExactDimensions";
inline constexpr const char* kCT5RegistryOrderedRestrictionsKey = "orderedRestrictions";

// Engines of "extensions".
inline constexpr const char* kCT5EnginePlatform = "qt";
inline constexpr const char* kCT5EngineFFmpeg = "ff";

// A four-character code as a number: CT5FourCharCode("avc1").
constexpr uint32_t CT5FourCharCode(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8) |
         uint32_t(uint8_t(code[3]));
}

// How the FFmpeg road writes a codec identifier: its FFmpeg video codec and
// a sound codec (both in the stored FFmpeg numbering) and the container, by
// file extension, that holds both. The container is the codec's own
// extension, except where that cannot hold a movie with sound: JPEG 2000
// (".jp2" is one picture) goes into QuickTime, Motion JPEG (".mjpeg" holds
// pictures only) into AVI.
struct CT5FFmpegOutput {
  const char* codecId;
  int64_t videoCodec;
  const char* extension;
  int64_t audioCodec;
  int64_t audioBitRate;  // bits per second; 0 for linear PCM
};
// The row of a codec identifier, or nullptr for one the FFmpeg road does not write.
const CT5FFmpegOutput* CT5FFmpegOutputForCodecId(const std::string& codecId);

class CT5PresetMediaEncodingOptions {
 public:
  static std::shared_ptr<CT5PresetMediaEncodingOptions> sharedInstance();

  // Calls `block` with each valid rate in hertz until it sets its stop flag.
  // `videoCodecId` may be empty (no codec).
  void enumerateAllValidAudioSampleRatesForAudioFormat(
      CT5AudioFormatType audioFormat, const std::string& videoCodecId,
      const std::function<void(int64_t sampleRate, bool* stop)>& block) const;

  // Fresh objects on every call: codec identifier → entry dictionary.
  static platform::Dictionary currentMediaEncoderRegistry();
  static platform::Dictionary standardRegistryEntry();
  static platform::Dictionary appleRegistryEntry() { return standardRegistryEntry(); }
  static platform::Dictionary avidDNxHDVideoRestrictionMatrix();
  static platform::Array standardFrameRates();
  static constexpr int64_t appleAudioFormats() { return 19; }
  static constexpr int64_t allAudioFormats() { return INT64_MAX; }

  // Profile-level constants in menu order.
  static std::vector<std::string> orderedBaseLineH264Keys();
  static std::vector<std::string> orderedMainH264Keys();
  static std::vector<std::string> orderedExtendedH264Keys();
  static std::vector<std::string> orderedHighH264Keys();
  // Profile-level constant → menu title ("H.264 High 4.1"), 32 entries.
  static platform::Dictionary h264ProfileDictionary();
};
