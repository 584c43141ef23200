/*
 * Detects MXF files and reads timecode, frame rate, drop flag and duration from them by byte
 * search. An attribute name selects a row of kKeySets, the row becomes a small dictionary of tag
 * and length, and the bytes behind the first match of the two come back as decimal or hex text,
 * which the value functions then parse. The public getters each build their own Windows object,
 * while metadataDictionaryForFileAtURL passes one to all its reads. Detection takes another path:
 * a partition key near the start, then the platform engine, then FFmpeg.
 */
#include "format_detection/HDFMXFUtility.h"

#include <cstdlib>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "utilities/ORVConversionUtility.h"

namespace {

// The length is both the size of the value and part of the search pattern, so a property stored
// with another length is not found.
struct KeySetRow {
  const char* attribute;
  uint16_t tag;
  uint16_t length;
};

// Local tags of the header-metadata properties the utility can read.
constexpr KeySetRow kKeySets[] = {
    {kMXFMediaMetadataRoundedVideoFrameRateKey, 0x1502, 2},
    {kHDFMediaMetadataTextualStartTimecode, 0x1501, 8},
    {kHDFMediaMetadataDropFrame, 0x1503, 1},
    {kHDFMediaMetadataManufacturer, 0x3C01, 8},
    {kMXFMediaMetadataVersionKey, 0x3C04, 8},
    {kMXFMediaMetadataUMIDKey, 0x4401, 32},
    {kMXFMediaMetadataEditUnitsKey, 0x3F0B, 8},
    {kHDFMediaMetadataDuration, 0x0202, 8},
    {kHDFMediaMetadataVideoBitRate, 0x3D09, 4},
    {kMXFMediaMetadataUUIDKey, 0x3C05, 16},
    {kMXFMediaMetadataTrackEditRateKey, 0x4B01, 8},
};

// A file's first and last windows, each read when first looked in: the
// values of one reading of a file's metadata all come from the same two
// reads of it.
class Windows {
 public:
  // An invalid URL leaves the path empty, and value() then gives nothing without touching the
  // disk.
  explicit Windows(const platform::URL& url) : path_(url.isValid() ? url.path() : std::string()) {}

  // As HDFMXFUtility::valueForHexKeySetInFile.
  std::optional<std::string> value(const std::string& attribute, bool convertHex) {
    const auto keySet = HDFMXFUtility::mxfHexadecimalKeysForAttribute(attribute);
    if (!keySet || path_.empty()) return std::nullopt;
    if (!size_) size_ = hdf_card::FileSize(path_);
    if (!*size_) return std::nullopt;
    // A file of up to 1,000,000 bytes is its own window. In one of 3,000,000 bytes the windows
    // cover the first and last million, and the million between them is not searched.
    const uint64_t window = std::min<uint64_t>(**size_, HDFMXFUtility::kWindowBytes);
    if (!first_) first_ = hdf_card::ReadBytes(path_, 0, window);
    // A match whose value is cut off by the window's end also counts as no value, so the last
    // window still gets its turn.
    if (auto value = HDFMXFUtility::valueForHexKeySetInData(*keySet, *first_, convertHex)) return value;
    if (!last_) last_ = hdf_card::ReadBytes(path_, **size_ - window, window);
    return HDFMXFUtility::valueForHexKeySetInData(*keySet, *last_, convertHex);
  }

 private:
  std::string path_;
  // The outer optional tells whether the size was asked for, the inner one whether there was an
  // answer, so a failed lookup is remembered and not repeated.
  std::optional<std::optional<uint64_t>> size_;
  std::optional<platform::Data> first_, last_;
};

// A leading 1-9, Y or T is true, as a flag written as text reads.
bool TruthValue(const std::optional<std::string>& text) {
  // A missing property counts as false, so a file without a drop flag is treated as non-drop.
  if (!text || text->empty()) return false;
  const char c = (*text)[0];
  return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

std::optional<int64_t> SignedValue(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  // strtoll leaves end at the start when it finds no digits; without this test such text would
  // pass for a real 0.
  if (end == text->c_str()) return std::nullopt;
  return static_cast<int64_t>(value);
}

uint64_t HexField(const std::string& digits) {
  return ORVConversionUtility::binaryToNumber(ORVConversionUtility::hexToBinary(digits)).value_or(0);
}

}  // namespace

HDFMXFUtility::HDFMXFUtility()
    : HDFUtility("MXF", "MXF", kHDFPlaybackEngineNone, kHDFManufacturerNone, kHDFMediaFileFormatMXF) {}

platform::Data HDFMXFUtility::mxfHeaderBytes() {
  return platform::Data(std::begin(keyMxfHeader), std::end(keyMxfHeader));
}

void HDFMXFUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                           HDFNodeTypeCompletion completionHandler) {
  discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

void HDFMXFUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                      HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const auto head = hdf_card::ReadBytes(url.path(), 0, kDetectionBytes);
  // The key is searched for instead of being compared at offset 0, because an MXF file may begin
  // with a run-in.
  if (head.empty() || !hdf_card::Find(head, mxfHeaderBytes())) return completionHandler(0);
  // Only a video answer gains the decodable bit; an audio-only answer goes through unchanged.
  const auto withDecodable = [](HDFFormatNodeType n) {
    return (n & kHDFFormatNodeTypeVideo) ? (n | kHDFFormatNodeTypeDecodableVideo) : n;
  };
  // FFmpeg is asked only when the platform engine reports neither video nor audio. The lambdas
  // hold the URL and the handler by value, so they do not depend on this call's locals still
  // existing when an engine answers.
  HDFAppleAVUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
      url, [url, withDecodable, completionHandler](HDFFormatNodeType n) {
        if (n & (kHDFFormatNodeTypeVideo | kHDFFormatNodeTypeAudio)) return completionHandler(withDecodable(n));
        HDFFFmpegUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
            url, [withDecodable, completionHandler](HDFFormatNodeType m) { completionHandler(withDecodable(m)); });
      });
}

std::optional<platform::Dictionary> HDFMXFUtility::mxfHexadecimalKeysForAttribute(const std::string& attribute) {
  for (const auto& row : kKeySets) {
    if (attribute != row.attribute) continue;
    platform::Dictionary keySet;
    // High byte first, the order in which MXF stores its numbers: 0x4B01 becomes 4B 01. The bytes
    // are compared with the file as they are, so the order matters.
    keySet.set(kMXFLocalHexKey, platform::Data{static_cast<uint8_t>(row.tag >> 8), static_cast<uint8_t>(row.tag)});
    keySet.set(kMXFHexLengthKey,
               platform::Data{static_cast<uint8_t>(row.length >> 8), static_cast<uint8_t>(row.length)});
    return keySet;
  }
  return std::nullopt;
}

uint64_t HDFMXFUtility::byteSequenceLocation(const platform::Data& pattern, const platform::Data& data) {
  const auto found = hdf_card::Find(data, pattern);
  return found ? static_cast<uint64_t>(*found) : static_cast<uint64_t>(platform::kNSNotFound);
}

std::optional<std::string> HDFMXFUtility::valueForHexKeySetInData(const platform::Dictionary& keySet,
                                                                  const platform::Data& data, bool convertHex) {
  const platform::Data* tag = keySet.dataForKey(kMXFLocalHexKey);
  const platform::Data* length = keySet.dataForKey(kMXFHexLengthKey);
  if (!tag || !length) return std::nullopt;
  // Traced on the bytes FF 3D 09 00 04 00 01 00 0A: the pattern 3D 09 00 04 is found at 1, start
  // is 5, and the 4 value bytes exactly fill what remains of the 9.
  platform::Data pattern = *tag;
  pattern.insert(pattern.end(), length->begin(), length->end());
  const uint64_t valueLength = ORVConversionUtility::dataToNumber(*length).value_or(0);
  const auto at = hdf_card::Find(data, pattern);
  if (!at) return std::nullopt;
  // The match lies inside the data, so start is at most data.size() and the subtraction below
  // cannot wrap.
  const size_t start = *at + pattern.size();
  // The value must lie wholly inside the data.
  if (valueLength > data.size() - start) return std::nullopt;
  const platform::Data value(data.begin() + static_cast<std::ptrdiff_t>(start),
                             data.begin() + static_cast<std::ptrdiff_t>(start + valueLength));
  // Hex text keeps its leading zeros, two digits to a byte; EditUnit counts on that when it cuts
  // the text at fixed positions.
  if (!convertHex) return ORVConversionUtility::dataToString(value);
  return std::to_string(ORVConversionUtility::dataToNumber(value).value_or(0));
}

std::optional<std::string> HDFMXFUtility::valueForHexKeySetInFile(const platform::Dictionary& keySet,
                                                                  const std::string& path, bool convertHex) {
  // Reads the file anew on each call, where Windows keeps what it has read. The order of the two
  // windows must stay the same in both, or they could give different values for one file.
  const auto size = hdf_card::FileSize(path);
  if (!size) return std::nullopt;
  const uint64_t window = std::min<uint64_t>(*size, kWindowBytes);
  const auto first = hdf_card::ReadBytes(path, 0, window);
  if (auto value = valueForHexKeySetInData(keySet, first, convertHex)) return value;
  const auto last = hdf_card::ReadBytes(path, *size - window, window);
  return valueForHexKeySetInData(keySet, last, convertHex);
}

namespace {

uint64_t VideoFrameRate(Windows& file) {
  const auto base = file.value(kMXFMediaMetadataRoundedVideoFrameRateKey, true);
  if (!base) return 0;
  const bool drop = TruthValue(file.value(kHDFMediaMetadataDropFrame, true));
  double rate = std::strtod(base->c_str(), nullptr);
  // A base of 0 names no rate.
  if (!(rate > 0)) return 0;
  // Scales whole frames per second to thousandths: a base of 30 becomes 30000, which over 1001 is
  // 29.97 with the drop flag and over 1000 is 30 without it.
  if (rate < 1000) rate *= 1000;
  const AVMFramesPerSeconds fps = AVMFramesPerSecondsMake(static_cast<uint64_t>(rate), drop ? 1001 : 1000);
  uint64_t code = AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(fps);
  // The drop flag is carried in the code itself: 0x4501E becomes 0x4701E.
  if (drop) code |= 0x2000;
  return code;
}

uint64_t BCDStartTimecode(Windows& file, uint64_t explicitFrameRate) {
  // Despite the key's name the property holds a frame count, not text. With drop-frame at base 30,
  // 107892 frames are 01:00:00;00: 108000 less the 108 numbers skipped in an hour.
  const auto frames = SignedValue(file.value(kHDFMediaMetadataTextualStartTimecode, true));
  // A negative frame count is no timecode.
  if (!frames || *frames < 0) return kInvalidBCDTimecode;
  uint64_t rate = explicitFrameRate;
  if (rate == 0) rate = VideoFrameRate(file);
  if (rate == 0) return kInvalidBCDTimecode;
  return AVMTimeCode::bcdTimecodeFromVideoFrameNumber(static_cast<uint64_t>(*frames), rate);
}

int64_t DurationInEditUnits(Windows& file) {
  // A missing duration and a stored 0 both give 0.
  return SignedValue(file.value(kHDFMediaMetadataDuration, true)).value_or(0);
}

AVMRatio EditUnit(Windows& file) {
  const auto hex = file.value(kMXFMediaMetadataEditUnitsKey, false);
  // Two 32-bit numbers make 16 hex digits. For 00007530000003e9 the rate is 30000/1001, so the
  // result is 1001/30000 of a second; text of another size gives 0/0.
  if (!hex || hex->size() != 16) return {};
  // The index edit rate is stored numerator first; one edit unit lasts its inverse.
  return AVMRatio{HexField(hex->substr(8, 8)), HexField(hex->substr(0, 8))};
}

}  // namespace

uint64_t HDFMXFUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  return bcdStartTimecodeForVideoFileAtURL(url, 0);
}

uint64_t HDFMXFUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url, uint64_t explicitFrameRate) {
  Windows file(url);
  return BCDStartTimecode(file, explicitFrameRate);
}

uint64_t HDFMXFUtility::videoFrameRateForFileAtURL(const platform::URL& url) {
  Windows file(url);
  return VideoFrameRate(file);
}

int64_t HDFMXFUtility::durationInEditUnitsForVideoFile(const platform::URL& url) {
  Windows file(url);
  return DurationInEditUnits(file);
}

AVMRatio HDFMXFUtility::editUnitForVideoFile(const platform::URL& url) {
  Windows file(url);
  return EditUnit(file);
}

platform::Dictionary HDFMXFUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                   const std::vector<std::string>* keysToLoad) {
  platform::Dictionary d = HDFUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
  Windows file(url);
  // Rate 0 makes the timecode use the file's own rate, the same one read on the next line, so the
  // text below is formed with the rate the BCD value was made with.
  const uint64_t timecode = BCDStartTimecode(file, 0);
  const uint64_t rate = VideoFrameRate(file);
  if (rate != 0) {
    d.set(kHDFMediaMetadataFrameRate, platform::Value(rate));
    if (timecode != kInvalidBCDTimecode) {
      d.set(kHDFMediaMetadataTextualStartTimecode, AVMTimeCode::textualTimecodeFromBCDTimecode(timecode, rate));
    }
  }
  // Set only when the property is there, so that a missing flag is not reported as false.
  if (const auto drop = file.value(kHDFMediaMetadataDropFrame, true)) {
    d.set(kHDFMediaMetadataDropFrame, platform::Value(TruthValue(drop)));
  }
  const platform::Dictionary g = HDFFFmpegUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
  const AVMRatio unit = EditUnit(file);
  // A zero denominator means there is no edit rate to divide by, and no duration is set here.
  // Otherwise 300 units of 1001/30000 give 10.01 seconds; the division is done in doubles because
  // in integers it would give 0.
  if (unit.denominator != 0) {
    const double units = static_cast<double>(DurationInEditUnits(file));
    d.set(kHDFMediaMetadataDuration,
          static_cast<double>(unit.numerator) / static_cast<double>(unit.denominator) * units);
  }
  // The values read here come before FFmpeg's in the priority list.
  return mergeMetadataDictionariesInListOrderedByPriority({d, g});
}
