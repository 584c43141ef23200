// The tables of the options records: extensions of output file types, file
// types and extensions of audio formats, writer settings of audio formats,
// and the codec types and pixel formats of video codec names.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "conversion/AVCMediaConversionOptions.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"

using platform::FourCharCode;
using platform::Value;

namespace {

// The order of the extensions matters: fileExtensionForOutputFileType falls back on the first.
// Three slots is the limit, so a file type with a fourth extension needs a wider array.
struct FileTypeExtensions {
  const char* fileType;
  std::array<const char*, 3> extensions;  // nullptr ends a shorter list
};

// Scanned from the top, and the first row with the file type wins. The count of 12 has to follow
// the rows: one too small does not compile, one too large adds rows whose null fileType would then
// be compared as text.
constexpr std::array<FileTypeExtensions, 12> kFileTypeExtensions = {{
    {platform::kAVFileTypeQuickTimeMovie, {"mov", "qt", nullptr}},
    {platform::kAVFileTypeMPEG4, {"mp4", nullptr, nullptr}},
    {platform::kAVFileTypeAppleM4V, {"m4v", nullptr, nullptr}},
    {platform::kAVFileTypeAppleM4A, {"m4a", nullptr, nullptr}},
    {platform::kAVFileTypeCoreAudioFormat, {"caf", nullptr, nullptr}},
    {platform::kAVFileTypeWAVE, {"wav", "wave", "bwf"}},
    {platform::kAVFileTypeAIFF, {"aif", "aiff", nullptr}},
    {platform::kAVFileTypeAIFC, {"aifc", "cdda", nullptr}},
    {kAVCFileTypeAMR, {"amr", nullptr, nullptr}},
    {kAVCFileTypeMPEGLayer3, {"mp3", nullptr, nullptr}},
    {kAVCFileTypeSunAU, {"au", "snd", nullptr}},
    {kAVCFileTypeAC3, {"ac3", nullptr, nullptr}},
}};

// Many format codes share one answer. The answer is a borrowed pointer to constant text that has
// to outlive the table.
struct AudioCodes {
  std::vector<uint32_t> codes;
  const char* answer;
};

// The table is built on the first call and is read-only from then on; C++ makes that first
// initialization thread-safe. Codes such as ac-3 and samr are absent here although AudioExtensions
// has them, so those formats have an extension but no file type.
const std::vector<AudioCodes>& AudioFileTypes() {
  static const std::vector<AudioCodes> table = {
      {{FourCharCode("alac"), FourCharCode("celp"), FourCharCode("hvxc"), FourCharCode("twvq"), FourCharCode("aac "),
        FourCharCode("aace"), FourCharCode("aacf"), FourCharCode("aacg"), FourCharCode("aach"), FourCharCode("aacl"),
        FourCharCode("aacp"), FourCharCode("aacs")},
       platform::kAVFileTypeAppleM4A},
      {{FourCharCode("alaw"), FourCharCode("ulaw"), FourCharCode("midi"), FourCharCode("MAC3"), FourCharCode("MAC6"),
        FourCharCode("QDM2"), FourCharCode("QDMC"), FourCharCode("Qclp")},
       platform::kAVFileTypeAIFF},
      {{FourCharCode("lpcm"), 0x6D730011u, 0x6D730031u}, platform::kAVFileTypeWAVE},
      {{FourCharCode(".mp3")}, kAVCFileTypeMPEGLayer3},
  };
  return table;
}

// Kept apart from AudioFileTypes, so a new format may need a row in both. The answers need not
// agree with the file type's default: ulaw gives "aiff" here, while the AIFF file type lists "aif"
// first. Linear PCM has no row and gets its "wav" from the caller's fallback.
const std::vector<AudioCodes>& AudioExtensions() {
  static const std::vector<AudioCodes> table = {
      {{FourCharCode("ac-3"), FourCharCode("aes3"), FourCharCode("cac3")}, "ac3"},
      {{FourCharCode("alac"), FourCharCode("celp"), FourCharCode("hvxc"), FourCharCode("twvq"), FourCharCode("aac "),
        FourCharCode("aace"), FourCharCode("aacf"), FourCharCode("aacg"), FourCharCode("aach"), FourCharCode("aacl"),
        FourCharCode("aacp"), FourCharCode("aacs")},
       "m4a"},
      {{FourCharCode("alaw"), FourCharCode("ulaw"), FourCharCode("midi"), FourCharCode("MAC3"), FourCharCode("MAC6"),
        FourCharCode("QDM2"), FourCharCode("QDMC"), FourCharCode("Qclp")},
       "aiff"},
      {{FourCharCode("ilbc")}, "lbc"},
      {{FourCharCode("ima4")}, "ima4"},
      {{FourCharCode("samr"), FourCharCode("sawb")}, "amr"},
      {{FourCharCode(".mp1")}, "mp1"},
      {{FourCharCode(".mp2")}, "mp2"},
      {{FourCharCode(".mp3")}, "mp3"},
      {{FourCharCode("AUDB")}, "aa"},
  };
  return table;
}

// The first row holding the code answers, so a code listed in two rows would take the earlier one.
// Null means that no row has it, and callers must test for that before making a string.
const char* LookUpAudioCode(const std::vector<AudioCodes>& table, uint32_t code) {
  for (const auto& row : table) {
    if (std::find(row.codes.begin(), row.codes.end(), code) != row.codes.end()) return row.answer;
  }
  return nullptr;
}

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. The casts are needed since std::tolower is undefined for negative char values.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The parameter type takes a literal of four characters plus its terminator, and rejects other
// lengths at compile time. Widening to uint64_t gives these values the same type as the codec
// types written in hex below.
Value FourCharValue(const char (&code)[5]) { return Value(static_cast<uint64_t>(FourCharCode(code))); }

}  // namespace

// Nullopt means an unknown file type. A known one gives at least one extension, as the first slot
// of every row is filled.
std::optional<std::vector<std::string>> AVCMediaConversionOptions::validExtensionsForOutputFileType(
    const std::string& fileType) {
  for (const auto& row : kFileTypeExtensions) {
    if (!EqualIgnoringCase(fileType, row.fileType)) continue;
    std::vector<std::string> extensions;
    for (const char* extension : row.extensions) {
      // Building a string from a null slot would be undefined, so empty slots are skipped.
      if (extension != nullptr) extensions.emplace_back(extension);
    }
    return extensions;
  }
  return std::nullopt;
}

// A preferred extension is honoured only if the file type allows it, and comes back in the
// caller's spelling: "QT" for a QuickTime movie stays "QT". For WAVE, "mp3" is not in the list and
// gives "wav". An unknown file type gives nullopt whatever is preferred.
std::optional<std::string> AVCMediaConversionOptions::fileExtensionForOutputFileType(
    const std::string& fileType, const std::optional<std::string>& preferred) {
  const auto extensions = validExtensionsForOutputFileType(fileType);
  if (!extensions || extensions->empty()) return std::nullopt;
  if (preferred) {
    for (const auto& extension : *extensions) {
      if (EqualIgnoringCase(extension, *preferred)) return *preferred;
    }
  }
  return extensions->front();
}

std::optional<std::string> AVCAudioConversionOptions::fileTypeForAudioSampleFormat(uint32_t audioFormat) {
  const char* fileType = LookUpAudioCode(AudioFileTypes(), audioFormat);
  return fileType ? std::optional<std::string>(fileType) : std::nullopt;
}

// Unlike the file type lookup, this has an answer for every code, so "wav" may also stand for a
// format the table does not know.
std::string AVCAudioConversionOptions::defaultConvertedFormatExtensionForAudioSampleFormat(uint32_t audioFormat) {
  const char* extension = LookUpAudioCode(AudioExtensions(), audioFormat);
  return extension ? extension : "wav";
}

// A null description, or one without a stream description, gives an empty dictionary. Linear PCM
// goes to its own function because it also needs the sample layout; other formats get three keys.
platform::Dictionary AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
    const platform::FormatDescriptionRef& description) {
  const auto* asbd = description ? description->streamBasicDescription() : nullptr;
  if (asbd == nullptr) return {};
  if (asbd->mFormatID == platform::kAudioFormatLinearPCM) {
    return lpcmAssetWriterFormatOptionsFromCMAudioFormatDescriptionRef(description);
  }
  platform::Dictionary settings;
  settings.set(platform::kAVFormatIDKey, Value(static_cast<uint64_t>(asbd->mFormatID)));
  settings.set(platform::kAVSampleRateKey, Value(static_cast<float>(asbd->mSampleRate)));
  settings.set(platform::kAVNumberOfChannelsKey, Value(static_cast<uint64_t>(asbd->mChannelsPerFrame)));
  return settings;
}

// Repeats the null checks because it can be called directly. It does not test the format itself
// and writes whatever format ID it finds.
platform::Dictionary AVCAudioConversionOptions::lpcmAssetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
    const platform::FormatDescriptionRef& description) {
  const auto* asbd = description ? description->streamBasicDescription() : nullptr;
  if (asbd == nullptr) return {};
  platform::Dictionary settings;
  settings.set(platform::kAVFormatIDKey, Value(static_cast<uint64_t>(asbd->mFormatID)));
  settings.set(platform::kAVSampleRateKey, Value(static_cast<float>(asbd->mSampleRate)));
  settings.set(platform::kAVNumberOfChannelsKey, Value(static_cast<uint64_t>(asbd->mChannelsPerFrame)));
  // Without a layout the key is left out. With one, its bytes are copied, so the settings do not
  // depend on the life of the description.
  if (const auto* layout = description->channelLayout()) {
    platform::Data bytes(sizeof(platform::AudioChannelLayout));
    std::memcpy(bytes.data(), layout, bytes.size());
    settings.set(platform::kAVChannelLayoutKey, Value(std::move(bytes)));
  }
  settings.set(platform::kAVLinearPCMIsBigEndianKey, Value(false));
  // Writers are always given integer samples, whatever the source holds.
  settings.set(platform::kAVLinearPCMIsFloatKey, Value(false));
  // The depth is the source's even though the float flag is not: 32-bit float samples are asked
  // for as 32-bit integers.
  settings.set(platform::kAVLinearPCMBitDepthKey, Value(static_cast<int64_t>(asbd->mBitsPerChannel)));
  // Interleaving follows the source's flag, whereas byte order and float are fixed above.
  settings.set(platform::kAVLinearPCMIsNonInterleaved,
               Value((asbd->mFormatFlags & platform::kAudioFormatFlagIsNonInterleaved) != 0));
  return settings;
}

// The format ID is written in every case. The other settings are left out while they hold the
// unset mark, so a missing key means that nothing was chosen: with just a format set, the
// dictionary has one entry.
platform::Dictionary AVCAudioConversionOptions::assetWriterFormatOptions() const {
  platform::Dictionary settings;
  settings.set(platform::kAVFormatIDKey, Value(static_cast<uint64_t>(convertedFormatId)));
  if (convertedBitRate != kAVCUnsetConversionValue)
    settings.set(platform::kAVEncoderBitRateKey, Value(convertedBitRate));
  if (convertedSampleRate != kAVCUnsetConversionValue) {
    settings.set(platform::kAVSampleRateKey, Value(convertedSampleRate));
  }
  if (convertedNumberOfChannels != kAVCUnsetConversionValue) {
    settings.set(platform::kAVNumberOfChannelsKey, Value(convertedNumberOfChannels));
  }
  return settings;
}

// Codec names are compared exactly, case included, unlike file types. One name may stand for
// several codec types, and an unknown name gives an empty array.
platform::Array AVCVideoConversionOptions::validCMVideoCodecTypesForVideoCodec(const std::string& videoCodec) {
  if (videoCodec == platform::kAVVideoCodecH264) return {FourCharValue("avc1")};
  if (videoCodec == platform::kAVVideoCodecJPEG) return {FourCharValue("jpeg")};
  if (videoCodec == platform::kAVVideoCodecAppleProRes4444) return {FourCharValue("ap4h")};
  if (videoCodec == platform::kAVVideoCodecAppleProRes422) {
    return {Value(uint64_t{0x6170636E}), Value(uint64_t{0x61706368}), Value(uint64_t{0x61706373}),
            Value(uint64_t{0x6170636F})};
  }
  return {};
}

// An unknown codec name is not told apart here: every name other than H.264 and JPEG gets the same
// single format.
platform::Array AVCVideoConversionOptions::supportedPixelFormatsForVideoEncodingCodec(const std::string& videoCodec) {
  if (videoCodec == platform::kAVVideoCodecH264) return {FourCharValue("420f"), FourCharValue("420v")};
  if (videoCodec == platform::kAVVideoCodecJPEG) return {FourCharValue("yuvf")};
  return {FourCharValue("2vuy")};
}
