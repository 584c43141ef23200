/*
 * Builds each DNG with libtiff from one colour that covers the whole frame. MosaicSample works out
 * every image sample from the spec alone, and both the digests and the pixel writing call it, so a
 * matching digest and the stored picture agree without reading the file back. WriteDNGTestFrame
 * sets the tags, stores the directory, writes tiles or scanlines, and stores the directory again
 * before it closes the file. WriteDNGTestClip calls it once per frame with a changed colour and
 * timecode and stops at the first failure.
 */
#include "testing/dng_test_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/crypto/digest.h"

namespace vardelune_testing {

namespace {

constexpr uint16_t kBlackLevel = 256;
constexpr uint32_t kWhiteLevel = 65535;

// Maps 0 … 1 onto the span from black to white and clamps what lies outside. The fraction is cut
// off: 0.5 gives 256 + 32639.5 = 32895.5, stored as 32895.
uint16_t Encode(double linear) {
  const double clamped = std::clamp(linear, 0.0, 1.0);
  return uint16_t(kBlackLevel + clamped * double(kWhiteLevel - kBlackLevel));
}

// Tag numbers of the DNG format, from its own tag table; kept apart from the
// reader's constants so that a wrong number on either side shows.
struct DNGTag {
  const char* name;
  ttag_t number;
};
constexpr DNGTag kDNGTags[] = {
    {"RawImageDigest", 50972},     // 0xC71C
    {"NewRawImageDigest", 51111},  // 0xC7A7
    {"TimeCodes", 51043},          // 0xC763
    {"FrameRate", 51044},          // 0xC764
};

// Answers 0 for a name outside the table; the callers here pass names that are in it and do not
// check.
ttag_t DNGTagNumber(std::string_view name) {
  for (const DNGTag& tag : kDNGTags)
    if (name == tag.name) return tag.number;
  return 0;
}

// The sample at (x, y) of the frame's RGGB mosaic.
uint16_t MosaicSample(const DNGTestFrameSpec& spec, uint32_t x, uint32_t y) {
  // (0, 0) is red, (1, 0) and (0, 1) are green, (1, 1) is blue. The pattern bytes in
  // WriteDNGTestFrame must state the same order.
  const bool evenRow = y % 2 == 0, evenColumn = x % 2 == 0;
  return evenRow ? (evenColumn ? Encode(spec.red) : Encode(spec.green))
                 : (evenColumn ? Encode(spec.green) : Encode(spec.blue));
}

// Two digits make one byte, so "0a1f" gives 10 and 31; an odd last digit is dropped.
std::vector<uint8_t> BytesOfHex(const std::string& hex) {
  std::vector<uint8_t> result;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) result.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return result;
}

// RawImageDigest: the MD5 of the samples, row-scan order, 16-bit little-endian.
std::vector<uint8_t> RawDigest(const DNGTestFrameSpec& spec) {
  platform::Digest digest(platform::DigestAlgorithm::MD5);
  for (uint32_t y = 0; y < spec.height; ++y)
    for (uint32_t x = 0; x < spec.width; ++x) {
      const uint16_t sample = MosaicSample(spec, x, y);
      // Low byte first whatever the file's byte order, so the big-endian and little-endian files
      // of one spec carry the same digest.
      const uint8_t bytes[2] = {uint8_t(sample), uint8_t(sample >> 8)};
      digest.update(bytes, 2);
    }
  return BytesOfHex(digest.finalHex());
}

// NewRawImageDigest of the one-plane mosaic: the MD5 of the MD5s of its
// 256 × 256 cells (cut at the edges) in row-major order, each cell's samples
// row by row as 16-bit little-endian values.
std::vector<uint8_t> NewRawDigest(const DNGTestFrameSpec& spec) {
  // A frame smaller than 256 shrinks the cell. A 300 × 200 frame has cells 256 × 200, the second
  // of them cut to 44 columns.
  const uint32_t cellWidth = std::min(256u, spec.width), cellHeight = std::min(256u, spec.height);
  platform::Digest cells(platform::DigestAlgorithm::MD5);
  for (uint32_t top = 0; top < spec.height; top += cellHeight)
    for (uint32_t left = 0; left < spec.width; left += cellWidth) {
      platform::Digest cell(platform::DigestAlgorithm::MD5);
      for (uint32_t y = top; y < std::min(top + cellHeight, spec.height); ++y)
        for (uint32_t x = left; x < std::min(left + cellWidth, spec.width); ++x) {
          const uint16_t sample = MosaicSample(spec, x, y);
          const uint8_t bytes[2] = {uint8_t(sample), uint8_t(sample >> 8)};
          cell.update(bytes, 2);
        }
      const std::vector<uint8_t> digest = BytesOfHex(cell.finalHex());
      // The outer digest takes the 16 raw bytes of each cell's MD5, not its hex text.
      cells.update(digest.data(), digest.size());
    }
  return BytesOfHex(cells.finalHex());
}

}  // namespace

bool WriteDNGTestFrame(const std::string& path, const DNGTestFrameSpec& spec) {
  // TIFF wants tile sides in multiples of 16; a size of 0 passes this test too and selects the
  // single strip below.
  if (spec.width < 2 || spec.height < 2 || spec.tileSize % 16 != 0) return false;
  // In libtiff's mode string "b" asks for big-endian and "l" for little-endian; "b" does not mean
  // binary here.
  TIFF* tiff = TIFFOpen(path.c_str(), spec.bigEndian ? "wb" : "wl");
  if (!tiff) return false;

  const uint8_t version[4] = {1, 4, 0, 0};
  const uint8_t backward[4] = {1, 1, 0, 0};
  const uint16_t repeat[2] = {2, 2};
  const uint8_t pattern[4] = {0, 1, 1, 2};  // R G / G B
  // XYZ (D65) to linear sRGB: the camera's native space is sRGB itself.
  const float colorMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
  const float neutral[3] = {1, 1, 1};
  // TIFFSetField takes variable arguments and cannot convert arrays, so black must be floats and
  // white 32-bit integers.
  const float black[1] = {float(kBlackLevel)};
  const uint32_t white[1] = {kWhiteLevel};

  TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, spec.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, spec.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, spec.compression);
  // The predictor tag belongs to the compression codec, so it can be set only once a codec that
  // has it is chosen.
  if (spec.compression != COMPRESSION_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, spec.predictor);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (spec.tileSize) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, spec.tileSize);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, spec.tileSize);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, spec.height);
  }
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, spec.orientation);
  TIFFSetField(tiff, TIFFTAG_MAKE, "Vardelune");
  TIFFSetField(tiff, TIFFTAG_MODEL, "Test Frame");
  TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
  TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, backward);
  TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Vardelune Test Frame");
  TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
  TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
  TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, 1, black);
  TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, white);
  TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, colorMatrix);
  TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  if (spec.digest != DNGTestFrameSpec::Digest::None) {
    const bool newDigest = spec.digestTag == DNGTestFrameSpec::DigestTag::NewRawImageDigest;
    const char* name = newDigest ? "NewRawImageDigest" : "RawImageDigest";
    const ttag_t tag = DNGTagNumber(name);
    // libtiff must know a field before TIFFSetField accepts it. The pass-count flag (the second 1)
    // makes the call below give the length 16 ahead of the data.
    const TIFFFieldInfo digestField[] = {{tag, 16, 16, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>(name)}};
    TIFFMergeFieldInfo(tiff, digestField, 1);
    std::vector<uint8_t> digest = newDigest ? NewRawDigest(spec) : RawDigest(spec);
    // Inverting one byte makes the digest differ from the true one in every case.
    if (spec.digest == DNGTestFrameSpec::Digest::Wrong) digest[0] ^= 0xFF;
    TIFFSetField(tiff, tag, 16, digest.data());
  }

  if (!spec.timecode.empty()) {
    // Eight bytes of SMPTE 12M: frames, seconds, minutes and hours in BCD,
    // then the binary groups (none).
    const ttag_t tag = DNGTagNumber("TimeCodes");
    // TIFF_VARIABLE2 means a 32-bit count, hence the uint32_t cast in the TIFFSetField call.
    const TIFFFieldInfo timecodeField[] = {
        {tag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("TimeCodes")}};
    TIFFMergeFieldInfo(tiff, timecodeField, 1);
    uint8_t smpte[8] = {};
    const auto bcd = [&](size_t at) { return uint8_t((spec.timecode[at] - '0') << 4 | (spec.timecode[at + 1] - '0')); };
    // The tens of frames need only bits 4 and 5, so bit 6 is free for the drop-frame flag: ";12"
    // gives 0x12 | 0x40 = 0x52.
    smpte[0] = uint8_t(bcd(9) | (spec.timecode[8] == ';' ? 0x40 : 0));
    smpte[1] = bcd(6);
    smpte[2] = bcd(3);
    smpte[3] = bcd(0);
    TIFFSetField(tiff, tag, uint32_t(8), smpte);
  }

  if (spec.frameRate != 0) {
    const ttag_t tag = DNGTagNumber("FrameRate");
    // No pass-count flag here, so the rate itself is the argument, without a count.
    const TIFFFieldInfo rateField[] = {{tag, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("FrameRate")}};
    TIFFMergeFieldInfo(tiff, rateField, 1);
    TIFFSetField(tiff, tag, spec.frameRate);
  }

  // The directory goes first, so that a cut copy keeps its tags and loses
  // pixel data, as a file cut short by a full card does.
  TIFFCheckpointDirectory(tiff);

  bool written = true;
  if (spec.tileSize) {
    // Tiles past the image's edge are filled with black.
    const uint32_t size = spec.tileSize;
    std::vector<uint16_t> tile(size_t(size) * size);
    for (uint32_t top = 0; top < spec.height && written; top += size) {
      for (uint32_t left = 0; left < spec.width && written; left += size) {
        // The whole tile is filled anew each time, because libtiff may swap bytes or take
        // differences in the caller's buffer. The same holds for the row below.
        for (uint32_t y = 0; y < size; ++y)
          for (uint32_t x = 0; x < size; ++x)
            tile[size_t(y) * size + x] = left + x < spec.width && top + y < spec.height
                                             ? MosaicSample(spec, left + x, top + y)
                                             : uint16_t(kBlackLevel);
        written = TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, left, top, 0, 0), tile.data(),
                                       tmsize_t(tile.size() * sizeof tile[0])) >= 0;
      }
    }
  } else {
    std::vector<uint16_t> row(spec.width);
    for (uint32_t y = 0; y < spec.height && written; ++y) {
      for (uint32_t x = 0; x < spec.width; ++x) row[x] = MosaicSample(spec, x, y);
      written = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
  }
  // The directory is stored again with the pixel data in place; after a failed write it is
  // skipped, but the file is still closed.
  written = written && TIFFWriteDirectory(tiff) == 1;
  TIFFClose(tiff);
  return written;
}

bool WriteDNGTestClip(const std::string& folder, uint32_t frames, DNGTestFrameSpec base) {
  // The first frame's timecode is kept aside because base.timecode is overwritten in the loop.
  const std::string timecode = base.timecode;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (uint32_t i = 0; i < frames; ++i) {
    // Red runs from 0.05 to 0.95 and green from 0.1 to 0.9, so the pairs repeat after 19 × 9 = 171
    // frames. Frame 20 gets red 0.10 and green 0.2.
    base.red = 0.05 + 0.05 * (i % 19);
    base.green = 0.1 + 0.1 * (i / 19 % 9);
    if (!timecode.empty()) {
      const int rate = base.timecodeFramesPerSecond;
      const int start = ((std::stoi(timecode.substr(0, 2)) * 60 + std::stoi(timecode.substr(3, 2))) * 60 +
                         std::stoi(timecode.substr(6, 2))) *
                            rate +
                        std::stoi(timecode.substr(9, 2));
      // At 25 a second "01:00:00:24" is count 90024; the next frame, 90025, prints as
      // "01:00:01:00". Hours wrap at 24.
      const int count = start + int(i);
      char text[48];
      std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", count / rate / 3600 % 24, count / rate / 60 % 60,
                    count / rate % 60, timecode[8], count % rate);
      base.timecode = text;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/F_%04u.dng", i);
    if (!WriteDNGTestFrame(folder + name, base)) return false;
  }
  return true;
}

}  // namespace vardelune_testing
