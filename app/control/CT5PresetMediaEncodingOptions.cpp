/*
 * Describes, as constant tables, which containers, engines, frame rates, bit depths, sound formats
 * and H.264 profile levels each video codec may be offered with, and turns those tables into
 * dictionaries keyed by codec id. The main path is currentMediaEncoderRegistry, which starts every
 * codec row from a fresh standard entry, adds the row's own keys and then overrides some defaults.
 * DNxHD takes a separate path, since its choices depend on one another and are spelled out row by
 * row. Both paths ask CT5FFmpegOutputForCodecId for the FFmpeg codec number. Nothing here changes
 * after start-up: the tables are constexpr and each call builds new containers.
 */
#include "app/control/CT5PresetMediaEncodingOptions.h"

#include <array>
#include <string_view>

#include "platform/foundation/boxed_value.h"
#include "platform/media/media_settings.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// The parameter is an array of exactly five chars, four characters plus the closing NUL, so a
// literal of any other length does not compile.
constexpr uint32_t FourCC(const char (&code)[5]) { return CT5FourCharCode(code); }

// CoreVideo gives this format the plain number 32 instead of a four-character code, which is why
// it does not go through FourCC like the pixel formats of the ProRes rows.
constexpr int64_t kPixelFormat32ARGB = 32;

// How the FFmpeg road writes each codec, and the one owner of a codec's
// FFmpeg video codec number. Numbers of FFmpeg 3.0.2: h264 28, mpeg4 13,
// mpeg2video 2, mjpeg 8, jpeg2000 89, wmv2 19, dvvideo 25, dnxhd 100; for the
// sound pcm_s16le 0x10000, mp2 0x15000, aac 0x15002, wmav2 0x15008.
// Compressed sound gets a rate every one of these encoders takes (a source's
// PCM rate would be refused).
constexpr CT5FFmpegOutput kFFmpegOutputs[] = {
    {.codecId = kCT5H264Id, .videoCodec = 28, .extension = "mp4", .audioCodec = 0x15002, .audioBitRate = 192000},
    {.codecId = kCT5JPEG2000Id, .videoCodec = 89, .extension = "mov", .audioCodec = 0x10000, .audioBitRate = 0},
    {.codecId = kCT5MotionJPEGId, .videoCodec = 8, .extension = "avi", .audioCodec = 0x10000, .audioBitRate = 0},
    {.codecId = kCT5MPEG4Id, .videoCodec = 13, .extension = "mp4", .audioCodec = 0x15002, .audioBitRate = 192000},
    {.codecId = kCT5MPEG2Id, .videoCodec = 2, .extension = "mpg", .audioCodec = 0x15000, .audioBitRate = 192000},
    {.codecId = kCT5AvidDNxHDId, .videoCodec = 100, .extension = "mxf", .audioCodec = 0x10000, .audioBitRate = 0},
    {.codecId = kCT5DigitalVideoId, .videoCodec = 25, .extension = "mxf", .audioCodec = 0x10000, .audioBitRate = 0},
    {.codecId = kCT5WindowsMediaId,
     .videoCodec = 19,
     .extension = "wmv",
     .audioCodec = 0x15008,
     .audioBitRate = 192000},
};

// One row of the codec table; entries built on the standard entry add these.
// The FFmpeg codec number of an entry ("ffCodec") is the FFmpeg road's row
// (kFFmpegOutputs), so that the two never disagree.
struct CodecRow {
  const char* codecId;
  // Unused slots are zero-filled to nullptr, so a one-container row ends after its first pair. A
  // row that uses both slots has no end mark and stops at the array bound.
  std::array<std::pair<const char*, const char*>, 2> extensions;  // extension, engine; nullptr ends
  const char* qtCodec;
  // This code is what tells the ProRes 422 variants apart: they share one qtCodec and differ only
  // here, as in "apcn", "apch", "apcs" and "apco".
  int64_t qtCodecCode;
  int64_t qtPixelFormat;
  // Depths must start in the first slot, because only that slot decides whether the key is
  // written. {8} is stored as 8, 0, 0 and yields a list with the single depth 8.
  std::array<int64_t, 3> bitDepths;  // 0 ends; all 0 = key absent
  int64_t audioFormats;              // 0 = key absent
  bool profileLevel;
  // Replaces the value true that the standard entry sets; the ProRes rows switch it off.
  bool restrictedBitRate;
};

// Audio formats of the rows, as masks of the format bits.
constexpr CT5AudioFormatType kLPCM = kCT5AudioFormatLPCM, kAAC = kCT5AudioFormatAAC, kAC3 = kCT5AudioFormatAC3,
                             kAC3Fixed = kCT5AudioFormatAC3Fixed, kAppleLossless = kCT5AudioFormatAppleLossless,
                             kMP2 = kCT5AudioFormatMP2, kMP3 = kCT5AudioFormatMP3, kWMA1 = kCT5AudioFormatWMA1,
                             kWMA2 = kCT5AudioFormatWMA2, kMSADPCM = kCT5AudioFormatMSADPCM,
                             kG726 = kCT5AudioFormatG726, kALaw = kCT5AudioFormatALaw, kMuLaw = kCT5AudioFormatMuLaw;
constexpr CT5AudioFormatType kAppleAudio = CT5PresetMediaEncodingOptions::appleAudioFormats();
constexpr CT5AudioFormatType kAllAudio = CT5PresetMediaEncodingOptions::allAudioFormats();
// Ties the set computed by the class to the names used in the rows. If appleAudioFormats gains or
// loses a format, the build stops here, before the rows that use kAppleAudio change unnoticed.
static_assert(kAppleAudio == (kLPCM | kAAC | kAppleLossless));

// DNxHD has no row here because currentMediaEncoderRegistry adds its entry separately. A codec
// that also has a row in kFFmpegOutputs gets its FFmpeg number from there by codecId, so both
// tables must use the same id.
constexpr CodecRow kCodecRows[] = {
    {.codecId = kCT5H264Id,
     .extensions = {{{"mov", kCT5EnginePlatform}, {"mp4", kCT5EngineFFmpeg}}},
     .qtCodec = platform::kAVVideoCodecH264,
     .qtCodecCode = FourCC("avc1"),
     .qtPixelFormat = kPixelFormat32ARGB,
     .bitDepths = {8},
     .audioFormats = kAppleAudio,
     .profileLevel = true,
     .restrictedBitRate = true},
    {.codecId = kCT5MPEG4Id,
     .extensions = {{{"mp4", kCT5EngineFFmpeg}}},
     .qtCodec = platform::kAVVideoCodecH264,
     .qtCodecCode = FourCC("avc1"),
     .qtPixelFormat = kPixelFormat32ARGB,
     .bitDepths = {8},
     .audioFormats = kAAC | kAC3 | kAC3Fixed | kAppleLossless | kMP2 | kMP3,
     .profileLevel = false,
     .restrictedBitRate = true},
    {.codecId = kCT5MPEG2Id,
     .extensions = {{{"mpg", kCT5EngineFFmpeg}}},
     .qtCodec = platform::kAVVideoCodecH264,
     .qtCodecCode = FourCC("avc1"),
     .qtPixelFormat = kPixelFormat32ARGB,
     .bitDepths = {8},
     .audioFormats = kLPCM | kAC3 | kAC3Fixed | kMP2,
     .profileLevel = false,
     .restrictedBitRate = true},
    {.codecId = kCT5MotionJPEGId,
     .extensions = {{{"mov", kCT5EnginePlatform}, {"mjpeg", kCT5EngineFFmpeg}}},
     .qtCodec = platform::kAVVideoCodecJPEG,
     .qtCodecCode = FourCC("jpeg"),
     .qtPixelFormat = kPixelFormat32ARGB,
     .bitDepths = {8},
     .audioFormats = kAppleAudio,
     .profileLevel = false,
     .restrictedBitRate = true},
    {.codecId = kCT5JPEG2000Id,
     .extensions = {{{"jp2", kCT5EngineFFmpeg}}},
     .qtCodec = platform::kAVVideoCodecJPEG,
     .qtCodecCode = FourCC("jpeg"),
     .qtPixelFormat = kPixelFormat32ARGB,
     .bitDepths = {8},
     .audioFormats = kAllAudio,
     .profileLevel = false,
     .restrictedBitRate = true},
    {.codecId = kCT5WindowsMediaId,
     .extensions = {{{"wmv", kCT5EngineFFmpeg}}},
     .qtCodec = platform::kAVVideoCodecH264,
     .qtCodecCode = FourCC("avc1"),
     .qtPixelFormat = kPixelFormat32ARGB,
     .bitDepths = {8},
     .audioFormats = kLPCM | kMP3 | kWMA1 | kWMA2 | kMSADPCM | kG726 | kALaw | kMuLaw,
     .profileLevel = false,
     .restrictedBitRate = true},
    {.codecId = kCT5ProRes4444Id,
     .extensions = {{{"mov", kCT5EnginePlatform}}},
     .qtCodec = platform::kAVVideoCodecAppleProRes4444,
     .qtCodecCode = FourCC("ap4h"),
     .qtPixelFormat = FourCC("y416"),
     .bitDepths = {8, 16},
     .audioFormats = kAppleAudio,
     .profileLevel = false,
     .restrictedBitRate = false},
    {.codecId = kCT5ProRes422Id,
     .extensions = {{{"mov", kCT5EnginePlatform}}},
     .qtCodec = platform::kAVVideoCodecAppleProRes422,
     .qtCodecCode = FourCC("apcn"),
     .qtPixelFormat = FourCC("2vuy"),
     .bitDepths = {8, 10, 16},
     .audioFormats = kAppleAudio,
     .profileLevel = false,
     .restrictedBitRate = false},
    {.codecId = kCT5ProRes422HQId,
     .extensions = {{{"mov", kCT5EnginePlatform}}},
     .qtCodec = platform::kAVVideoCodecAppleProRes422,
     .qtCodecCode = FourCC("apch"),
     .qtPixelFormat = FourCC("2vuy"),
     .bitDepths = {8, 10, 16},
     .audioFormats = kAppleAudio,
     .profileLevel = false,
     .restrictedBitRate = false},
    {.codecId = kCT5ProRes422LTId,
     .extensions = {{{"mov", kCT5EnginePlatform}}},
     .qtCodec = platform::kAVVideoCodecAppleProRes422,
     .qtCodecCode = FourCC("apcs"),
     .qtPixelFormat = FourCC("2vuy"),
     .bitDepths = {8, 10, 16},
     .audioFormats = kAppleAudio,
     .profileLevel = false,
     .restrictedBitRate = false},
    {.codecId = kCT5ProRes422ProxyId,
     .extensions = {{{"mov", kCT5EnginePlatform}}},
     .qtCodec = platform::kAVVideoCodecAppleProRes422,
     .qtCodecCode = FourCC("apco"),
     .qtPixelFormat = FourCC("2vuy"),
     .bitDepths = {8, 10, 16},
     .audioFormats = kAppleAudio,
     .profileLevel = false,
     .restrictedBitRate = false},
    {.codecId = kCT5DigitalVideoId,
     .extensions = {{{"mxf", kCT5EngineFFmpeg}}},
     .qtCodec = platform::kAVVideoCodecAppleProRes422,
     .qtCodecCode = FourCC("apcn"),
     .qtPixelFormat = FourCC("2vuy"),
     .bitDepths = {0},
     .audioFormats = kLPCM,
     .profileLevel = false,
     .restrictedBitRate = true},
};

// Rates are text, highest first, and spelled exactly as in kDNxHDGroups, so that "23.976" in one
// equals "23.976" in the other. The array size must match the number of entries: a larger size
// would leave a nullptr that standardFrameRates passes on to Value.
constexpr std::array<const char*, 8> kStandardFrameRates = {"60", "59.94", "50", "30", "29.97", "25", "24", "23.976"};

// Writes the keys that ordinary codecs and DNxHD have in common into an entry the caller already
// owns. Keys the caller set under other names stay as they are.
void AddCodecKeys(Dictionary& entry, const std::array<std::pair<const char*, const char*>, 2>& extensions,
                  int64_t ffCodec, const char* qtCodec, int64_t qtCodecCode, int64_t qtPixelFormat,
                  const std::array<int64_t, 3>& bitDepths) {
  // The same pairs are stored twice: once to look up the engine by extension, once as a list that
  // keeps the table's order. For Motion JPEG the first maps "mov" and "mjpeg" to their engines,
  // and the second is "mov", "mjpeg".
  Dictionary engines;
  Array ordered;
  for (const auto& [extension, engine] : extensions) {
    if (extension == nullptr) break;
    engines.set(extension, Value(engine));
    ordered.push_back(Value(extension));
  }
  entry.set(kCT5RegistryExtensionsKey, Value(std::move(engines)));
  entry.set(kCT5RegistryOrderedExtensionsKey, Value(std::move(ordered)));
  // Zero stands for a codec without an FFmpeg row, such as the ProRes ones. Their entries lack the
  // key altogether instead of holding a 0.
  if (ffCodec != 0) entry.set(kCT5RegistryFFCodecKey, Value(ffCodec));
  entry.set(kCT5RegistryQTCodecKey, Value(qtCodec));
  entry.set(kCT5RegistryQTCodecCodeKey, Value(qtCodecCode));
  entry.set(kCT5RegistryQTPixelFormatKey, Value(qtPixelFormat));
  // Digital Video has 0 in the first slot and so gets no bit depth key. For {8, 10} the third slot
  // is 0 and is skipped, which leaves the list 8, 10.
  if (bitDepths[0] != 0) {
    Array depths;
    for (int64_t depth : bitDepths) {
      if (depth != 0) depths.push_back(Value(depth));
    }
    entry.set(kCT5RegistryValidBitDepthsKey, Value(std::move(depths)));
  }
}

// Boxes a size so that it can be held in a Value. The list of exact DNxHD dimensions and the
// "dimensions" field of the restriction rows both use it, so they hold sizes in the same form.
Value SizeValue(double width, double height) {
  return Value(platform::BoxedValue::valueWithSize(platform::SizeMake(width, height)));
}

// One group of DNxHD rows: size, rate and its "colour space/bit depth/bit
// rate" triples.
struct DNxHDGroup {
  double width, height;
  const char* frameRate;
  // Seven is the longest group, 1920x1080 at 29.97, which fills the array and has no nullptr end
  // mark. An eighth triple there needs a larger bound.
  std::array<std::array<const char*, 3>, 7> rows;  // nullptr ends
};

// Within a group the bit rates run from highest to lowest, and that order carries over into the
// restriction rows. The 4:4:4 triples occur only at 1920x1080 and 29.97 or slower.
constexpr std::array<DNxHDGroup, 12> kDNxHDGroups = {{
    {1920,
     1080,
     "60",
     {{{"422", "10", "440"}, {"422", "8", "440"}, {"422", "8", "365"}, {"422", "8", "290"}, {"422", "8", "90"}}}},
    {1920, 1080, "59.94", {{{"422", "10", "440"}, {"422", "8", "440"}, {"422", "8", "290"}, {"422", "8", "90"}}}},
    {1920, 1080, "50", {{{"422", "10", "365"}, {"422", "8", "365"}, {"422", "8", "240"}, {"422", "8", "75"}}}},
    {1920,
     1080,
     "29.97",
     {{{"444", "10", "440"},
       {"422", "10", "220"},
       {"422", "8", "220"},
       {"422", "8", "145"},
       {"422", "8", "100"},
       {"422", "8", "75"},
       {"422", "8", "36"}}}},
    {1920,
     1080,
     "25",
     {{{"444", "10", "367"}, {"422", "10", "185"}, {"422", "8", "185"}, {"422", "8", "120"}, {"422", "8", "36"}}}},
    {1920,
     1080,
     "24",
     {{{"444", "10", "352"},
       {"422", "10", "176"},
       {"422", "8", "176"},
       {"422", "8", "116"},
       {"422", "8", "80"},
       {"422", "8", "36"}}}},
    {1920,
     1080,
     "23.976",
     {{{"444", "10", "352"},
       {"422", "10", "176"},
       {"422", "8", "176"},
       {"422", "8", "116"},
       {"422", "8", "80"},
       {"422", "8", "36"}}}},
    {1280, 720, "59.94", {{{"422", "10", "220"}, {"422", "8", "220"}, {"422", "8", "145"}, {"422", "8", "100"}}}},
    {1280, 720, "50", {{{"422", "10", "175"}, {"422", "8", "175"}, {"422", "8", "115"}, {"422", "8", "85"}}}},
    {1280, 720, "29.97", {{{"422", "10", "110"}, {"422", "8", "110"}, {"422", "8", "72"}, {"422", "8", "51"}}}},
    {1280, 720, "25", {{{"422", "10", "92"}, {"422", "8", "92"}, {"422", "8", "60"}, {"422", "8", "25"}}}},
    {1280, 720, "23.976", {{{"422", "10", "92"}, {"422", "8", "92"}, {"422", "8", "60"}, {"422", "8", "43"}}}},
}};

// The platform's profile-level constants carry the text after
// "kVTProfileLevel_" as their value: "H264_High_4_1".
std::string ProfileLevelKey(std::string_view profile, std::string_view level) {
  std::string key = "H264_";
  key.append(profile).append("_");
  // Only dots are replaced, so "4.1" becomes "4_1" while "AutoLevel" passes through unchanged and
  // gives "H264_High_AutoLevel".
  for (char c : level) key.push_back(c == '.' ? '_' : c);
  return key;
}

// The keys come out in the order of the levels given, which is what makes the results of the
// ordered...H264Keys methods ordered.
std::vector<std::string> ProfileKeys(std::string_view profile, std::initializer_list<const char*> levels) {
  std::vector<std::string> keys;
  for (const char* level : levels) keys.push_back(ProfileLevelKey(profile, level));
  return keys;
}

}  // namespace

// The static local is built on the first call, and C++ guarantees that this happens once even if
// several threads arrive together. It holds its own reference, so the object outlives callers that
// drop theirs.
std::shared_ptr<CT5PresetMediaEncodingOptions> CT5PresetMediaEncodingOptions::sharedInstance() {
  static const auto instance = std::make_shared<CT5PresetMediaEncodingOptions>();
  return instance;
}

// Passes the sample rates to the block one at a time in ascending order. The general list applies
// to every pairing except MPEG-2 video with MP2 or LPCM sound, which have short lists of their
// own.
void CT5PresetMediaEncodingOptions::enumerateAllValidAudioSampleRatesForAudioFormat(
    CT5AudioFormatType audioFormat, const std::string& videoCodecId,
    const std::function<void(int64_t sampleRate, bool* stop)>& block) const {
  // Calling an empty std::function would throw std::bad_function_call, so a missing block simply
  // ends the enumeration.
  if (!block) return;
  std::vector<int64_t> rates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 192000};
  // The format is compared as a whole, not tested for a bit. A mask that combines MP2 and LPCM
  // matches neither case and gets the general list.
  if (videoCodecId == kCT5MPEG2Id && audioFormat == kCT5AudioFormatMP2) {
    rates = {48000};
  } else if (videoCodecId == kCT5MPEG2Id && audioFormat == kCT5AudioFormatLPCM) {
    rates = {48000, 96000};
  }
  // One flag serves all calls and is read after each of them, so the rate during which the block
  // sets it has already been delivered and is the last.
  bool stop = false;
  for (int64_t rate : rates) {
    block(rate, &stop);
    if (stop) break;
  }
}

platform::Array CT5PresetMediaEncodingOptions::standardFrameRates() {
  Array rates;
  for (const char* rate : kStandardFrameRates) rates.push_back(Value(rate));
  return rates;
}

// Holds the permissive defaults for a codec. Each call returns a separate dictionary, so changes
// made for one codec do not reach another.
platform::Dictionary CT5PresetMediaEncodingOptions::standardRegistryEntry() {
  Dictionary entry;
  entry.set(kCT5RegistryValidFrameRatesKey, Value(standardFrameRates()));
  for (const char* key : {kCT5RegistryAllowsCustomExactFrameRatesKey, kCT5RegistryAllowsCustomRestrictedFrameRatesKey,
                          kCT5RegistryAllowsNativeVideoFrameRateKey, kCT5RegistryAllowsHalfStepVideoFrameRateKey,
                          kCT5RegistryAllowsScalableDimensionsKey, kCT5RegistryAllowsCustomDimensionsKey,
                          kCT5RegistryAllowRestrictedVideoBitRateKey}) {
    entry.set(key, Value(true));
  }
  entry.set(kCT5RegistryAllowProfileLevelKey, Value(false));
  return entry;
}

// Does not start from standardRegistryEntry, so flags such as the custom frame rate ones are
// absent from this entry, not false. Whatever DNxHD needs must be set here.
platform::Dictionary CT5PresetMediaEncodingOptions::avidDNxHDVideoRestrictionMatrix() {
  Dictionary entry;
  // The lookup result is dereferenced without a check, so kFFmpegOutputs must keep its DNxHD row.
  AddCodecKeys(entry, {{{"mxf", kCT5EngineFFmpeg}, {"mov", kCT5EnginePlatform}}},
               CT5FFmpegOutputForCodecId(kCT5AvidDNxHDId)->videoCodec, platform::kAVVideoCodecAppleProRes422,
               FourCC("ap4h"), FourCC("y416"), {8, 10});
  // The menu lists "mxf" first.
  entry.set(kCT5RegistryValidColorSpacesKey, Value(Array{Value("422"), Value("444")}));
  entry.set(kCT5RegistryValidFrameRatesKey, Value(standardFrameRates()));
  // Dimensions are closed to the two sizes listed below, which are also the only sizes in
  // kDNxHDGroups. A group with a new size needs that size added to the list too.
  entry.set(kCT5RegistryAllowsScalableDimensionsKey, Value(false));
  entry.set(kCT5RegistryAllowsCustomDimensionsKey, Value(false));
  entry.set(kCT5RegistryListOfExactDimensionsKey, Value(Array{SizeValue(1920, 1080), SizeValue(1280, 720)}));

  // Flattens the groups into one dictionary per permitted combination. The first is 1920x1080,
  // "422", "10", "60", "440"; apart from the dimensions, all fields are text, including the
  // numbers.
  Array rows;
  for (const DNxHDGroup& group : kDNxHDGroups) {
    for (const auto& row : group.rows) {
      if (row[0] == nullptr) break;
      rows.push_back(Value(Dictionary{{"dimensions", SizeValue(group.width, group.height)},
                                      {"colorSpace", Value(row[0])},
                                      {"bitDepth", Value(row[1])},
                                      {"frameRate", Value(group.frameRate)},
                                      {"videoBitRate", Value(row[2])}}));
    }
  }
  // The names must match the keys of the rows above, each of which appears in exactly one tier.
  // Taking the tiers in turn narrows the rows: 1920x1080, then "60", "422" and "8", leaves the bit
  // rates 440, 365, 290 and 90.
  Array tiers{Value(Array{Value("dimensions")}),
              Value(Array{Value("frameRate"), Value("colorSpace"), Value("bitDepth")}),
              Value(Array{Value("videoBitRate")})};
  Dictionary restrictionSet{{"restrictions", Value(std::move(rows))}, {"tiers", Value(std::move(tiers))}};
  entry.set(kCT5RegistryOrderedRestrictionsKey, Value(Array{Value(std::move(restrictionSet))}));
  return entry;
}

platform::Dictionary CT5PresetMediaEncodingOptions::currentMediaEncoderRegistry() {
  Dictionary registry;
  for (const CodecRow& row : kCodecRows) {
    // The defaults have to go in first, since the profile level and restricted bit rate values set
    // further down replace the ones written here.
    Dictionary entry = standardRegistryEntry();
    const CT5FFmpegOutput* ffmpeg = CT5FFmpegOutputForCodecId(row.codecId);
    // A null result is normal for a codec that only the platform engine writes. It becomes 0,
    // which AddCodecKeys takes as a sign to leave out the FFmpeg key.
    AddCodecKeys(entry, row.extensions, ffmpeg ? ffmpeg->videoCodec : 0, row.qtCodec, row.qtCodecCode,
                 row.qtPixelFormat, row.bitDepths);
    if (row.audioFormats != 0) entry.set(kCT5RegistryValidAudioFormatsKey, Value(row.audioFormats));
    entry.set(kCT5RegistryAllowProfileLevelKey, Value(row.profileLevel));
    entry.set(kCT5RegistryAllowRestrictedVideoBitRateKey, Value(row.restrictedBitRate));
    registry.set(row.codecId, Value(std::move(entry)));
  }
  registry.set(kCT5AvidDNxHDId, Value(avidDNxHDVideoRestrictionMatrix()));
  return registry;
}

// Every level listed here also needs to be in h264ProfileDictionary, or its key has no title. The
// same holds for the Main, Extended and High lists.
std::vector<std::string> CT5PresetMediaEncodingOptions::orderedBaseLineH264Keys() {
  return ProfileKeys("Baseline", {"AutoLevel", "1.3", "3.1", "3.2", "4.0", "4.1", "4.2", "5.0", "5.1"});
}

std::vector<std::string> CT5PresetMediaEncodingOptions::orderedMainH264Keys() {
  return ProfileKeys("Main", {"AutoLevel", "3.0", "3.1", "3.2", "4.0", "4.1", "4.2", "5.0", "5.1", "5.2"});
}

std::vector<std::string> CT5PresetMediaEncodingOptions::orderedExtendedH264Keys() {
  return ProfileKeys("Extended", {"AutoLevel", "5.0"});
}

std::vector<std::string> CT5PresetMediaEncodingOptions::orderedHighH264Keys() {
  return ProfileKeys("High", {"AutoLevel", "3.0", "3.1", "3.2", "4.0", "4.1", "4.2", "5.0", "5.1", "5.2"});
}

platform::Dictionary CT5PresetMediaEncodingOptions::h264ProfileDictionary() {
  struct Profile {
    const char* name;
    // An initializer_list does not own its elements. The arrays behind these lists live as long as
    // the local profiles array, so a Profile must not be kept beyond this function.
    std::initializer_list<const char*> levels;
  };
  // Baseline 5.2 has a title although the Baseline menu stops at 5.1.
  const Profile profiles[] = {
      {"Baseline", {"AutoLevel", "1.3", "3.1", "3.2", "4.0", "4.1", "4.2", "5.0", "5.1", "5.2"}},
      {"Main", {"AutoLevel", "3.0", "3.1", "3.2", "4.0", "4.1", "4.2", "5.0", "5.1", "5.2"}},
      {"Extended", {"AutoLevel", "5.0"}},
      {"High", {"AutoLevel", "3.0", "3.1", "3.2", "4.0", "4.1", "4.2", "5.0", "5.1", "5.2"}},
  };
  Dictionary titles;
  for (const Profile& profile : profiles) {
    for (const char* level : profile.levels) {
      // The key and the title come from the same level text, but only the key has its dots
      // replaced: "H264_High_4_1" maps to "H.264 High 4.1".
      titles.set(ProfileLevelKey(profile.name, level), Value(std::string("H.264 ") + profile.name + " " + level));
    }
  }
  return titles;
}

// Compares ids by content and returns a pointer into the constant table, which stays valid for the
// whole run and must not be freed. Callers have to expect nullptr for a codec without a row, such
// as ProRes.
const CT5FFmpegOutput* CT5FFmpegOutputForCodecId(const std::string& codecId) {
  for (const CT5FFmpegOutput& row : kFFmpegOutputs)
    if (codecId == row.codecId) return &row;
  return nullptr;
}
