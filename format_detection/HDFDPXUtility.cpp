/*
 * Reads the size, frame rate and start timecode of a folder of DPX frames from the first frame's
 * header and offers them through the raw image sequence interface. The folder's names are filtered
 * and ordered into a sequence, the first path is opened, and its leading bytes are parsed into an
 * HDFDPXHeader. Rate and timecode queries ask the base class first and open a frame only when it
 * has no answer. The metadata dictionary starts from the base class's and gains a duration and
 * timecode entries. No header is cached, so queries that reach a frame read it again.
 */
#include "format_detection/HDFDPXUtility.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/file_checks.h"

using namespace hdf_card;

namespace {

// Where the DPX header keeps what the scan's metadata needs (SMPTE 268M):
// the file information header's magic and picture data offset, the image
// information header's size, the film header's frame rate and the
// television header's timecode and frame rate. A field lies in the header
// only when the picture data starts after it.
constexpr size_t kDataOffset = 4;
constexpr size_t kPixelsPerLine = 772;
constexpr size_t kLinesPerElement = 776;
constexpr size_t kFilmFrameRate = 1724;
constexpr size_t kTelevisionTimecode = 1920;
constexpr size_t kTelevisionFrameRate = 1940;
constexpr size_t kHeaderBytes = 2048;
constexpr uint32_t kUndefined = 0xFFFFFFFF;

// The word is already in host byte order and holds the bits of an IEEE float: 0x41C00000 gives
// 24.0. The finite test is needed because NaN passes both range comparisons.
std::optional<double> RateAt(uint32_t word) {
  if (word == 0 || word == kUndefined) return std::nullopt;
  const float rate = std::bit_cast<float>(word);
  if (!std::isfinite(rate) || rate < 1 || rate > 1000) return std::nullopt;
  return double(rate);
}

// HHMMSSFF in BCD, the top byte the hours; the frames byte's two high bits
// are flags (drop frame, colour frame).
std::optional<uint64_t> TimecodeAt(uint32_t word) {
  // Zero is not rejected here as it is for a rate, since it reads as 00:00:00:00. As an example,
  // 0x10304552 gives 10:30:45:12, the frames byte 0x52 losing its flag bit to become 0x12.
  if (word == kUndefined) return std::nullopt;
  const uint8_t hours = uint8_t(word >> 24), minutes = uint8_t(word >> 16), seconds = uint8_t(word >> 8),
                frames = uint8_t(word) & 0x3F;
  const auto digits = [](uint8_t byte, unsigned limit) -> std::optional<unsigned> {
    // Each nibble must be a decimal digit before the two are combined, otherwise 0x1A would pass
    // as 20.
    if ((byte & 0x0F) > 9 || (byte >> 4) > 9) return std::nullopt;
    const unsigned value = unsigned(byte >> 4) * 10 + (byte & 0x0F);
    return value <= limit ? std::optional<unsigned>(value) : std::nullopt;
  };
  const auto h = digits(hours, 23), m = digits(minutes, 59), s = digits(seconds, 59), f = digits(frames, 59);
  if (!h || !m || !s || !f) return std::nullopt;
  return AVMTimeCode::bcdTimecodeFromHours(*h, *m, *s, *f);
}

}  // namespace

std::optional<HDFDPXHeader> HDFDPXHeaderFromBytes(const uint8_t* bytes, size_t size) {
  // 780 bytes cover the data offset and both size fields, which are read below without a further
  // bounds check. An empty read has size 0 and stops here too.
  if (!bytes || size < kLinesPerElement + 4) return std::nullopt;
  bool big = false;
  if (std::memcmp(bytes, "SDPX", 4) == 0) {
    big = true;
  } else if (std::memcmp(bytes, "XPDS", 4) != 0) {
    return std::nullopt;
  }
  // Assembles the value byte by byte, so neither host byte order nor alignment matters. The bytes
  // 00 00 08 00 in a big-endian file and 00 08 00 00 in a little-endian one both give 2048.
  const auto word = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[at + size_t(i)]) << (big ? 8 * (3 - i) : 8 * i);
    return value;
  };
  HDFDPXHeader header;
  const uint64_t dataOffset = word(kDataOffset);
  header.width = word(kPixelsPerLine);
  header.height = word(kLinesPerElement);
  if (header.width == kUndefined) header.width = 0;
  if (header.height == kUndefined) header.height = 0;
  // The second test keeps the read inside the buffer even when the data offset is huge or
  // undefined. With picture data at 1664, the film rate at 1724 counts as absent.
  const auto inHeader = [&](size_t at) { return at + 4 <= dataOffset && at + 4 <= size; };
  if (inHeader(kFilmFrameRate)) header.framesPerSecond = RateAt(word(kFilmFrameRate));
  if (!header.framesPerSecond && inHeader(kTelevisionFrameRate))
    header.framesPerSecond = RateAt(word(kTelevisionFrameRate));
  if (inHeader(kTelevisionTimecode)) header.bcdTimecode = TimecodeAt(word(kTelevisionTimecode));
  return header;
}

std::optional<HDFDPXHeader> HDFDPXHeaderOfFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path, 0, kHeaderBytes);
  return HDFDPXHeaderFromBytes(bytes.data(), bytes.size());
}

HDFDPXUtility::HDFDPXUtility()
    : HDFRawImageSequenceUtility("DPX", "DPX", kHDFPlaybackEngineNone, kHDFManufacturerNone,
                                 kHDFMediaFileFormatImageSequence) {}

std::optional<HDFNumberedSequence> HDFDPXUtility::numberedFramesAtURL(const platform::URL& url) {
  if (!url.isValid() || !platform::IsFolder(url.path())) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& name : SortedEntries(url.path())) {
    if (EqualsNoCase(ExtensionOf(name), "dpx")) names.push_back(name);
  }
  return HDFFolderSequenceOfNames(names, NameOf(url.path()));
}

std::optional<HDFFrameList> HDFDPXUtility::orderedRawImageSequenceFilesAtURL(
    const platform::URL& url, uint64_t limitSequenceToNumberOfImageFrames) {
  HDFFrameList frames;
  // A URL that is no folder ends up here as well, so callers see an empty list for it.
  const auto sequence = numberedFramesAtURL(url);
  if (!sequence) return frames;
  for (const auto& name : sequence->names) {
    if (frames.size() >= limitSequenceToNumberOfImageFrames) break;
    frames.push_back(url.path() + "/" + name);
  }
  return frames;
}

std::optional<HDFDPXHeader> HDFDPXUtility::headerOfFirstFrame(const platform::URL& url) {
  const auto frames = orderedRawImageSequenceFilesAtURL(url, 1);
  if (!frames || frames->empty()) return std::nullopt;
  return HDFDPXHeaderOfFile(frames->front());
}

uint64_t HDFDPXUtility::videoFrameRateForFileAtURL(const platform::URL& url) {
  // A base class rate of 0 means it has none, so only then is a frame opened.
  if (const uint64_t sidecar = HDFRawImageSequenceUtility::videoFrameRateForFileAtURL(url)) return sidecar;
  const auto header = headerOfFirstFrame(url);
  if (!header || !header->framesPerSecond) return 0;
  // As a sidecar's rate: thousandths of a frame per second (23.976 stays 23.976).
  return AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
      AVMFramesPerSecondsMake(static_cast<uint64_t>(std::llround(*header->framesPerSecond * 1000)), 1000));
}

uint64_t HDFDPXUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  // Absence is tested against the sentinel, not against zero as for the rate.
  if (const uint64_t sidecar = HDFRawImageSequenceUtility::bcdStartTimecodeForVideoFileAtURL(url);
      sidecar != kInvalidBCDTimecode) {
    return sidecar;
  }
  const auto header = headerOfFirstFrame(url);
  return header && header->bcdTimecode ? *header->bcdTimecode : kInvalidBCDTimecode;
}

platform::Dictionary HDFDPXUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                   const std::vector<std::string>* keysToLoad) {
  platform::Dictionary d = HDFRawImageSequenceUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
  const auto frames = orderedRawImageSequenceFilesAtURL(url);
  if (!frames || frames->empty()) return d;
  const platform::Value* rate = d.find(kHDFMediaMetadataFrameRate);
  const uint64_t code = rate && rate->isNumber() ? rate->unsignedIntegerValue() : 0;
  // The rate comes from the dictionary, and a missing or non-numeric entry becomes code 0. The
  // test on fps prevents a division by zero; 240 frames at 24 give 10 seconds.
  if (const double fps = AVMFrameRate::numericFrameRateForVideoFrameRate(code); fps > 0) {
    d.set(kHDFMediaMetadataDuration, platform::Value(static_cast<double>(frames->size()) / fps));
  }
  if (const uint64_t timecode = bcdStartTimecodeForVideoFileAtURL(url); timecode != kInvalidBCDTimecode) {
    d.set(kHDFMediaMetadataEncodedStartTimecode, platform::Value(timecode));
    d.set(kHDFMediaMetadataTextualStartTimecode,
          platform::Value(AVMTimeCode::textualTimecodeFromBCDTimecode(timecode, code)));
  }
  return d;
}
