/*
 * Recognises AVCHD clips by their stream header, finds the files that belong to them on the card,
 * and extracts start timecodes from user data in the video stream. Detection ends in
 * avchdNodeType; cardWithoutAVFInfoNodeType reaches it only after its folder checks. Metadata
 * comes from HDFFFmpegUtility, and a missing start timecode is filled in by scanning the first
 * bytes of the file. HDFMakerMDPMTimecode is a separate reader that matches a maker's complete
 * header. Completion handlers, where given, are called once on every path.
 */
#include "format_detection/HDFAVCHDUtility.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>

#include "ffmpeg_access/FFMBase.h"
#include "format_detection/HDFCanonAVCHDUtility.h"
#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "format_detection/HDFPanasonicAVCCAMUtility.h"
#include "format_detection/HDFSonyNXCAMUtility.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/file_checks.h"
#include "platform/media/ffmpeg_support.h"
#include "utilities/ORVConversionUtility.h"
#include "utilities/ORVFileSystemUtility.h"

using namespace hdf_card;

namespace {

const platform::Data kIdentifier = {0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9,
                                    0x8C, 0xD6, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const platform::Data kMDPM = {0x4D, 0x44, 0x50, 0x4D};

platform::Data Join(std::initializer_list<platform::Data> parts) {
  platform::Data joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Start code, SEI unit, payload type 5 (user data unregistered).
const platform::Data kFirstMTSTimecodeBytePattern = {0x00, 0x00, 0x00, 0x01, 0x06, 0x05};
// Must stay below the two constants it joins: within one source file, such objects are initialised
// in the order of their definition.
const platform::Data kSecondMTSTimecodeBytePattern = Join({kIdentifier, kMDPM});
const platform::Data kTwoFrameOverageTimecodePreHeader = {0x01, 0xC4, 0x80, 0x00};
const platform::Data kFMDPMHeader = {0x66, 0x4D, 0x44, 0x50, 0x4D};

// Only this much of the file's beginning is searched, so a timecode message further in is not
// found.
constexpr uint64_t kGenericReadBytes = 50000;

// The four bytes at `at` when they lie wholly inside the data.
std::optional<platform::Data> FourBytesAt(const platform::Data& bytes, size_t at) {
  // The first test keeps the unsigned subtraction from wrapping. In 10 bytes, position 6 is
  // accepted and position 7, with 3 bytes left, is not.
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  return platform::Data(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

bool IsFrameRateNumber(const platform::Value* value) { return value && value->isNumber(); }

}  // namespace

// Offsets from the start pattern: 6 bytes of pattern, 1 size byte, 20 bytes of identifier and MDPM
// mark at 7, entry count and first tag at 27, and the value at 29.
std::optional<platform::Data> HDFGenericMDPMTimecodeBytes(const platform::Data& bytes) {
  // The window starts after each SEI start that does not carry the MDPM identifier.
  size_t start = 0;
  while (bytes.size() - start >= 30) {
    const auto found = Find(bytes, kFirstMTSTimecodeBytePattern, start);
    if (!found) return std::nullopt;
    const size_t h = *found - start;
    const size_t windowLength = bytes.size() - start;
    // Guarantees that the comparison at offset 7 stays inside the data. Giving up is enough, since
    // a later match would have even fewer bytes behind it.
    if (h + 29 >= windowLength) return std::nullopt;
    if (std::equal(kSecondMTSTimecodeBytePattern.begin(), kSecondMTSTimecodeBytePattern.end(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(*found + 7))) {
      // Only the first value byte is known to exist here: a match at 0 needs 30 bytes to get this
      // far but 33 for the whole value. A cut-off value ends the search.
      return FourBytesAt(bytes, *found + 29);
    }
    // Moves on by a single byte, so a pattern that begins inside the rejected unit is still seen.
    start = *found + 1;
  }
  return std::nullopt;
}

// Ends with the entry count and the first tag, so in the stream the timecode value follows
// directly after these bytes.
platform::Data HDFMTSTimecodeHeader(std::initializer_list<uint8_t> start, uint8_t entryCount, uint8_t firstTag) {
  return Join({platform::Data(start), kIdentifier, kMDPM, {entryCount, firstTag}});
}

uint64_t HDFMakerMDPMTimecode(HDFMDPMReader reader, const platform::Data& bytes) {
  // Built once, on the first call, and therefore after this file's constants when called at run
  // time.
  static const platform::Data kAVCCAMHeader = HDFPanasonicAVCCAMUtility::mtsTimecodeHeader();
  static const platform::Data kNXCAMHeader = HDFSonyNXCAMUtility::mtsTimecodeHeader();
  static const platform::Data kCanonHeader = HDFCanonAVCHDUtility::mtsTimecodeHeader();
  const platform::Data& header = reader == HDFMDPMReader::AVCCAM  ? kAVCCAMHeader
                                 : reader == HDFMDPMReader::NXCAM ? kNXCAMHeader
                                                                  : kCanonHeader;
  std::optional<platform::Data> value;
  // The complete header is tried first. Only HDFMDPMReader::Canon has a fallback, the shorter
  // mark, whose 5 bytes plus count and tag give the offset 7. A header found too close to the end
  // yields no value and no fallback.
  std::optional<size_t> headerAt = Find(bytes, header);
  if (headerAt) {
    value = FourBytesAt(bytes, *headerAt + header.size());
  } else if (reader == HDFMDPMReader::Canon) {
    // Past "fMDPM", the entry count and the tag byte.
    if (const auto f = Find(bytes, kFMDPMHeader)) value = FourBytesAt(bytes, *f + 7);
  }
  if (!value) return kInvalidBCDTimecode;
  const std::string text = ORVConversionUtility::dataToString(*value);
  // The value is stored with the frames byte first, so its text is turned round to start with the
  // hours.
  const auto timecode = AVMTimeCode::reverseTimecodeString(text);
  if (!timecode) return kInvalidBCDTimecode;
  // Only this reader insists on the proper form; the others replace the frames with a number taken
  // from the raw byte below.
  if (reader == HDFMDPMReader::AVCCAM && !AVMTimeCode::textualTimecodeHasProperForm(*timecode)) {
    return kInvalidBCDTimecode;
  }
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  AVMTimeCode::breakTextualTimecodeIntoComponents(*timecode, &hours, &minutes, &seconds, &frames);
  // The four marker bytes are compared only when at least that many precede the header, which
  // keeps the subtraction in range.
  if (reader == HDFMDPMReader::AVCCAM) {
    // These cameras mark, with four bytes before the message, a timecode
    // that runs two frames off; the reading is kept as they record it.
    if (headerAt && *headerAt >= 4 &&
        std::equal(kTwoFrameOverageTimecodePreHeader.begin(), kTwoFrameOverageTimecodePreHeader.end(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(*headerAt - 4))) {
      frames = frames >= 2 ? frames - 2 : 2 - frames;
    }
  } else {
    // The frames byte carries flags in its two high bits; only its six low
    // bits are the two BCD digits of the frame (0x42 is frame 02).
    const uint8_t framesByte = (*value)[0];
    // The mask keeps two bits of the tens digit: 0x64 gives 2 and 4, so frame 24.
    frames = ((framesByte >> 4) & 0x3) * 10 + (framesByte & 0x0F);
  }
  return AVMTimeCode::bcdTimecodeFromHours(hours, minutes, seconds, frames);
}

HDFAVCHDUtility::HDFAVCHDUtility()
    : HDFUtility("AVCHD", "AVCHD", kHDFPlaybackEngineFFmpeg, kHDFManufacturerNone, kHDFMediaFileFormatAVCHD) {}

// Answers 9 when the first video stream carries the HDMV tag, and 0 for anything else, including a
// file that cannot be opened.
void HDFAVCHDUtility::avchdNodeType(const platform::URL& url, const HDFNodeTypeCompletion& completionHandler) {
  if (!completionHandler) return;
  // The existence test comes first, so front() is only reached for a path that names a file.
  if (!itemAtURLExistsAndIsAFile(url) || url.path().front() != '/') return completionHandler(0);
  HDFFormatNodeType answer = 0;
  const auto context = platform::ffmpeg::OpenInputFile(url.path(), nullptr, platform::ffmpeg::InputProbe::HeaderOnly);
  if (const AVStream* video = context ? FFMBase::firstVideoStreamInContext(context.get()) : nullptr) {
    const uint32_t tag = video->codecpar->codec_tag;
    std::string text;
    // The tag holds its first character in the lowest byte: 0x564D4448 is read as "HDMV".
    for (int i = 0; i < 4; ++i) text += static_cast<char>((tag >> (8 * i)) & 0xFF);
    if (EqualsNoCase(text, "HDMV")) answer = 9;
  }
  completionHandler(answer);
}

// Playback level and node type are the same answer, and each request opens the file again.
void HDFAVCHDUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                             HDFNodeTypeCompletion completionHandler) {
  avchdNodeType(url, completionHandler);
}

void HDFAVCHDUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                        HDFNodeTypeCompletion completionHandler) {
  avchdNodeType(url, completionHandler);
}

bool HDFAVCHDUtility::avfInfoFolderIsIntactForItemAtURL(const platform::URL& url) {
  if (!url.isValid()) return false;
  // The upper-cased path finds the card's folders; each is then looked up
  // ignoring case, as the card may sit on a case-sensitive file system.
  const std::string& path = url.path();
  // The position found in the upper-cased copy is applied to the original path, so upper-casing
  // must not change the length.
  const size_t at = Upper(path).rfind("/AVCHD/");
  if (at == std::string::npos) return false;
  const std::string p = path.substr(0, at);
  // For /card/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS this tries /card/PRIVATE, then /card.
  for (const std::string& candidate : {p, FolderOf(p)}) {
    const auto folder = FindNoCase(candidate, "AVF_INFO");
    if (!folder || !platform::IsFolder(*folder)) continue;
    // The first AVF_INFO folder found decides: if one of its three files is missing, the parent is
    // not tried.
    for (const char* name : {"AVIN0001.BNP", "AVIN0001.INP", "AVIN0001.INT"}) {
      const auto file = FindNoCase(*folder, name);
      if (!file || !IsFile(*file)) return false;
    }
    return true;
  }
  return false;
}

// upperFolder must be the upper-cased folder of path, as a position in one is used to cut the
// other. The slash after AVCHD requires a clip folder below it.
bool HDFAVCHDUtility::canonFolderExistsForFolder(const std::string& upperFolder, const std::string& path) {
  const size_t at = upperFolder.find("/PRIVATE/AVCHD/");
  if (at == std::string::npos) return false;
  return ResolveNoCase(path.substr(0, at), {"PRIVATE", "AVCHD", "CANON"}).has_value();
}

// The suffix has to be given in upper case. The path and folder checks run before the stream is
// opened, and the presence of the CANON folder must equal onCanonCard, so the same layout can be
// told apart in both directions.
void HDFAVCHDUtility::cardWithoutAVFInfoNodeType(const platform::URL& url, const std::string& videoFolderSuffix,
                                                 bool onCanonCard, const HDFNodeTypeCompletion& completionHandler) {
  if (!completionHandler) return;
  if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const std::string upperFolder = Upper(FolderOf(url.path()));
  if (!EndsWith(upperFolder, videoFolderSuffix)) return completionHandler(0);
  if (avfInfoFolderIsIntactForItemAtURL(url)) return completionHandler(0);
  if (canonFolderExistsForFolder(upperFolder, url.path()) != onCanonCard) return completionHandler(0);
  avchdNodeType(url, completionHandler);
}

platform::Dictionary HDFAVCHDUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                     const std::vector<std::string>* keysToLoad) {
  platform::Dictionary d = HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, keysToLoad);
  const platform::Value* start = d.find(kHDFMediaMetadataTextualStartTimecode);
  // A start timecode that FFmpeg did report is left alone; only a missing or unknown one is looked
  // up.
  if (!start || (start->isString() && start->stringValue() == kHDFMetadataValueUnknown)) {
    const uint64_t timecode = bcdStartTimecodeForVideoFileAtURL(url);
    if (timecode != kInvalidBCDTimecode) {
      // The text form needs a numeric frame rate, while the encoded form is stored without one.
      if (const platform::Value* rate = d.find(kHDFMediaMetadataFrameRate); IsFrameRateNumber(rate)) {
        d.set(kHDFMediaMetadataTextualStartTimecode,
              AVMTimeCode::textualTimecodeFromBCDTimecode(timecode, rate->unsignedIntegerValue()));
      }
      d.set(kHDFMediaMetadataEncodedStartTimecode, platform::Value(timecode));
    }
  }
  return d;
}

uint64_t HDFAVCHDUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  if (!ContainsNoCase(ExtensionOf(url.path()), "MTS")) return kInvalidBCDTimecode;
  return bcdStartTimecodeFromMTSVideoFile(url);
}

uint64_t HDFAVCHDUtility::bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) {
  if (!url.isValid()) return kInvalidBCDTimecode;
  const auto bytes = ReadBytes(url.path(), 0, kGenericReadBytes);
  const auto value = HDFGenericMDPMTimecodeBytes(bytes);
  if (!value) return kInvalidBCDTimecode;
  const auto timecode = AVMTimeCode::reverseTimecodeString(ORVConversionUtility::dataToString(*value));
  if (!timecode) return kInvalidBCDTimecode;
  // Asked of HDFFFmpegUtility directly, because this class's own metadata method calls back for
  // the timecode and could recurse. It comes after the byte scan, so files without a timecode skip
  // the extra read.
  const auto d = HDFFFmpegUtility::sharedInstance()->metadataDictionaryForFileAtURL(url, nullptr);
  const platform::Value* rate = d.find(kHDFMediaMetadataFrameRate);
  // Without a frame rate the timecode is given up, even though its digits were found.
  if (!IsFrameRateNumber(rate)) return kInvalidBCDTimecode;
  return AVMTimeCode::bcdTimecodeFromTextualTimecode(*timecode, rate->unsignedIntegerValue());
}

// For BDMV/STREAM/00000.MTS it searches BDMV/CLIPINF for an entry matching "00000", the name
// without its extension.
std::optional<std::string> HDFAVCHDUtility::clipFileForAVCHDVideoFile(const std::string& path) {
  // The CLIPINF folder beside the clip's STREAM folder, found ignoring case.
  const std::string streamFolder = FolderOf(path);
  if (!EndsWith(Upper(streamFolder), "/BDMV/STREAM")) return std::nullopt;
  const auto clipInfo = FindNoCase(FolderOf(streamFolder), "CLIPINF");
  if (!clipInfo) return std::nullopt;
  const std::string& folder = *clipInfo;
  // Sorted listing: the first matching entry by name.
  const auto match = ORVFileSystemUtility::sharedInstance()->firstFileMatchingPattern(StemOf(path), folder);
  // A matching folder counts as no clip file; later matches are not tried.
  if (!match || !IsFile(*match)) return std::nullopt;
  return match;
}

// An empty URL tells the caller that there is no clip file.
platform::URL HDFAVCHDUtility::metadataFileCorrespondingToVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  const auto clip = clipFileForAVCHDVideoFile(url.path());
  return clip ? platform::URL::fileURLWithPath(*clip) : platform::URL();
}

HDFURLList HDFAVCHDUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  const std::string folder = FolderOf(url.path());
  // Clips are grouped only inside a STREAM folder, so loose .mts files copied elsewhere are not
  // taken for one volume.
  if (!EqualsNoCase(ExtensionOf(url.path()), "mts") || !EqualsNoCase(NameOf(folder), "STREAM")) return {};
  std::vector<std::string> clips;
  for (const auto& name : SortedEntries(folder)) {
    if (EqualsNoCase(ExtensionOf(name), "mts")) clips.push_back(folder + "/" + name);
  }
  // A single clip gives an empty list, as it needs no ordering.
  return AtLeastTwo(FileURLs(clips));
}
