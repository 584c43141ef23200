#include "camera_raw/cinemadng/ADBDNGFrameBytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "camera_raw/cinemadng/ADBDecodeQueue.h"
#include "platform/crypto/digest.h"
#include "platform/graphics/tiff_directory.h"

namespace {

constexpr uint16_t kCompression = 259;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPredictor = 317;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kLinearizationTable = 50712;
constexpr uint16_t kRawImageDigest = 50972;     // 0xC71C
constexpr uint16_t kNewRawImageDigest = 51111;  // 0xC7A7
constexpr uint16_t kTimeCodes = 51043;          // 0xC763
constexpr uint16_t kFrameRate = 51044;          // 0xC764

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionDeflate = 8;
constexpr uint16_t kCompressionAdobeDeflate = 32946;
constexpr uint16_t kPredictorHorizontal = 2;
constexpr uint32_t kTransparencyMask = 4;  // NewSubFileType of a DNG transparency mask

constexpr size_t kMaximumIFDs = 64;
constexpr size_t kMaximumBlocks = 1000000;
constexpr uint64_t kLargestDeflateRatio = 1100;
// libtiff's largest single allocation (its strip and tile tables; the
// pixels are decoded into our own memory).
constexpr size_t kLargestTIFFAllocation = size_t(64) << 20;

// The bytes of the file in its own byte order.
class TIFFBytes {
 public:
  TIFFBytes(std::vector<uint8_t>& bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}
  bool has(uint64_t offset, uint64_t size) const { return offset <= bytes_.size() && size <= bytes_.size() - offset; }
  uint32_t read(uint64_t offset, int size) const {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
      const uint32_t byte = bytes_[size_t(offset) + size_t(bigEndian_ ? i : size - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }
  void write(uint64_t offset, int size, uint32_t value) {
    for (int i = 0; i < size; ++i) {
      const uint8_t byte = uint8_t(value >> (8 * i));
      bytes_[size_t(offset) + size_t(bigEndian_ ? size - 1 - i : i)] = byte;
    }
  }
  bool bigEndian() const { return bigEndian_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t>& bytes_;
  bool bigEndian_;
};

// Where the values of a directory's entry lie in the file. libtiff reads
// the values but does not say where they are; rewriting the entries of an
// inflated image needs their places.
struct EntryPlace {
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t values = 0;  // inside the entry when they fit
  int typeSize() const { return type == 3 ? 2 : (type == 4 || type == 13) ? 4 : type == 1 || type == 7 ? 1 : 0; }
};

std::optional<EntryPlace> FindEntry(const TIFFBytes& file, uint64_t directory, uint16_t tag) {
  if (!file.has(directory, 2)) return std::nullopt;
  const uint32_t entries = file.read(directory, 2);
  if (!file.has(directory + 2, uint64_t(entries) * 12)) return std::nullopt;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint64_t at = directory + 2 + uint64_t(i) * 12;
    if (file.read(at, 2) != tag) continue;
    EntryPlace place;
    place.type = uint16_t(file.read(at + 2, 2));
    place.count = file.read(at + 4, 4);
    const uint64_t size = uint64_t(place.count) * uint64_t(place.typeSize());
    place.values = size <= 4 ? at + 8 : file.read(at + 8, 4);
    if (place.typeSize() == 0 || !file.has(place.values, size)) return std::nullopt;
    return place;
  }
  return std::nullopt;
}

struct RawLayout {
  uint32_t width = 0, height = 0, samples = 1, bits = 0, compression = 1, predictor = 1;
  bool tiled = false;
  uint32_t blockWidth = 0, blockHeight = 0;  // a tile, or a strip of the image's width
  // Where each strip or tile lies, and its stored size.
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> counts;

  uint32_t blocksAcross() const { return (width + blockWidth - 1) / blockWidth; }
  uint32_t blocksDown() const { return (height + blockHeight - 1) / blockHeight; }
  uint32_t rowsOfBlock(uint32_t index) const {
    if (tiled) return blockHeight;
    const uint32_t first = index * blockHeight;
    return std::min(blockHeight, height - first);
  }
  uint64_t bytesPerRow() const { return uint64_t(blockWidth) * samples * (bits / 8); }
};

std::optional<RawLayout> LayoutOf(const platform::TIFFDirectory& directory, std::string* why) {
  if (directory.width == 0 || directory.height == 0 || directory.samplesPerPixel == 0 ||
      directory.samplesPerPixel > 4 || uint64_t(directory.width) * directory.height > kADBMaximumFramePixels) {
    *why = "its raw image's size or layout cannot be read";
    return std::nullopt;
  }
  RawLayout layout;
  layout.width = directory.width;
  layout.height = directory.height;
  layout.samples = directory.samplesPerPixel;
  layout.bits = directory.bitsPerSample;
  layout.compression = directory.compression;
  layout.predictor = directory.predictor;
  layout.tiled = directory.tiled;
  layout.blockWidth = directory.blockWidth;
  layout.blockHeight = directory.blockHeight;
  layout.offsets = directory.blockOffsets;
  layout.counts = directory.blockByteCounts;
  if (directory.planarConfiguration != 1 || layout.offsets.empty() || layout.blockWidth == 0 ||
      layout.blockHeight == 0 || layout.blockWidth > 65536 || layout.offsets.size() != layout.counts.size() ||
      uint64_t(layout.blocksAcross()) * layout.blocksDown() != layout.offsets.size() ||
      layout.offsets.size() > kMaximumBlocks) {
    *why = "its raw image's strips or tiles do not match its size";
    return std::nullopt;
  }
  return layout;
}

// Inflates every block of the raw image (libtiff undoes the deflate and the
// horizontal predictor) to the end of the file and points the image at
// them, uncompressed.
bool InflateRawImage(TIFFBytes& file, size_t fileLength, platform::TIFFFile& tiff,
                     const platform::TIFFDirectory& directory, RawLayout& layout, std::string* why) {
  if (layout.bits != 8 && layout.bits != 16) {
    // Packed samples of other depths could not be told apart from their
    // predictor rows; no camera writes them deflated.
    *why = "it holds deflated samples of " + std::to_string(layout.bits) + " bits";
    return false;
  }
  if (layout.predictor != 1 && layout.predictor != kPredictorHorizontal) {
    *why = "it uses predictor " + std::to_string(layout.predictor) + ", which is not supported";
    return false;
  }
  const auto compressionEntry = FindEntry(file, directory.offset, kCompression);
  const auto predictorEntry = FindEntry(file, directory.offset, kPredictor);
  const auto isOneShort = [](const std::optional<EntryPlace>& entry) {
    return entry && entry->typeSize() == 2 && entry->count == 1;
  };
  if (!isOneShort(compressionEntry) || (layout.predictor != 1 && !isOneShort(predictorEntry))) {
    *why = "its compression entries cannot be rewritten";
    return false;
  }
  const auto offsets = FindEntry(file, directory.offset, layout.tiled ? kTileOffsets : kStripOffsets);
  const auto counts = FindEntry(file, directory.offset, layout.tiled ? kTileByteCounts : kStripByteCounts);
  const uint32_t blocks = uint32_t(layout.offsets.size());
  if (!offsets || !counts || offsets->count != blocks || counts->count != blocks) {
    *why = "its strip or tile entries cannot be rewritten";
    return false;
  }
  const int offsetSize = offsets->typeSize(), countSize = counts->typeSize();
  if ((offsetSize != 2 && offsetSize != 4) || (countSize != 2 && countSize != 4)) {
    *why = "its strip or tile entries have an unknown type";
    return false;
  }
  // libtiff hands samples over in this machine's byte order; the copy
  // states the file's.
  const bool swapped = layout.bits == 16 && file.bigEndian() != (std::endian::native == std::endian::big);
  std::vector<uint8_t>& bytes = file.bytes();
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint64_t offset = layout.offsets[i], count = layout.counts[i];
    const uint32_t rows = layout.rowsOfBlock(i);
    const uint64_t inflated = uint64_t(rows) * layout.bytesPerRow();
    if (offset > fileLength || count > fileLength - offset || inflated == 0 || inflated > UINT32_MAX ||
        bytes.size() + inflated + 1 > size_t(UINT32_MAX)) {
      *why = "a strip or tile lies outside the file";
      return false;
    }
    // Deflate expands at most about 1032 times: a block that claims more
    // cannot inflate, and is refused before its room is allocated.
    if (inflated > count * kLargestDeflateRatio + 64) {
      *why = "strip or tile " + std::to_string(i) + " is too short for its pixels";
      return false;
    }
    if (bytes.size() % 2) bytes.push_back(0);
    const uint64_t target = bytes.size();
    bytes.resize(bytes.size() + size_t(inflated));
    if (!tiff.readBlock(directory, i, bytes.data() + target, size_t(inflated))) {
      *why = "strip or tile " + std::to_string(i) + " does not inflate";
      return false;
    }
    if (swapped) {
      for (uint64_t at = target; at + 1 < target + inflated; at += 2)
        std::swap(bytes[size_t(at)], bytes[size_t(at + 1)]);
    }
    if ((offsetSize == 2 && target > 0xFFFF) || (countSize == 2 && inflated > 0xFFFF)) {
      *why = "its strip or tile entries are too short for the inflated data";
      return false;
    }
    file.write(offsets->values + uint64_t(i) * uint64_t(offsetSize), offsetSize, uint32_t(target));
    file.write(counts->values + uint64_t(i) * uint64_t(countSize), countSize, uint32_t(inflated));
    layout.offsets[i] = target;
    layout.counts[i] = inflated;
  }
  file.write(compressionEntry->values, 2, kCompressionNone);
  if (layout.predictor != 1) file.write(predictorEntry->values, 2, 1);
  layout.compression = kCompressionNone;
  layout.predictor = 1;
  return true;
}

// Calls `sample` with every sample of row y from column x0 on, `columns`
// pixels with all their samples, in stored order. Samples outside the file
// read as 0 (their block was checked against the file when it was laid out
// or inflated).
template <typename Sample>
void WalkRow(const TIFFBytes& file, const RawLayout& layout, uint32_t y, uint32_t x0, uint32_t columns,
             const Sample& sample) {
  const int size = int(layout.bits / 8);
  for (uint32_t x = x0; x < x0 + columns;) {
    const uint32_t block = (y / layout.blockHeight) * layout.blocksAcross() + x / layout.blockWidth;
    const uint32_t inBlock = x % layout.blockWidth;
    const uint32_t run = std::min(layout.blockWidth - inBlock, x0 + columns - x);
    const uint64_t start = layout.offsets[block] + uint64_t(y % layout.blockHeight) * layout.bytesPerRow() +
                           uint64_t(inBlock) * layout.samples * uint64_t(size);
    for (uint64_t i = 0; i < uint64_t(run) * layout.samples; ++i) {
      const uint64_t at = start + i * uint64_t(size);
      sample(file.has(at, uint64_t(size)) ? file.read(at, size) : 0);
    }
    x += run;
  }
}

// RawImageDigest: the MD5 of every sample in row-scan order, each as a
// 16-bit little-endian value (8-bit samples too).
std::string RawDigestHex(const TIFFBytes& file, const RawLayout& layout) {
  platform::Digest digest(platform::DigestAlgorithm::MD5);
  std::vector<uint8_t> row;
  row.reserve(size_t(layout.width) * layout.samples * 2);
  for (uint32_t y = 0; y < layout.height; ++y) {
    row.clear();
    WalkRow(file, layout, y, 0, layout.width, [&](uint32_t value) {
      row.push_back(uint8_t(value));
      row.push_back(uint8_t(value >> 8));
    });
    digest.update(row.data(), row.size());
  }
  return digest.finalHex();
}

std::vector<uint8_t> BytesOfHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// NewRawImageDigest: the image is cut into cells of 256 × 256 pixels (fewer
// at the right and bottom edges, or for a smaller image); each cell's
// samples are digested plane by plane, row by row, as single bytes for 8-bit
// samples (and for 16-bit ones whose linearization table has at most 256
// entries, which hold 8-bit values), else as 16-bit little-endian values;
// the digest is the MD5 of the cells' MD5s in row-major cell order.
std::string NewRawDigestHex(const TIFFBytes& file, const RawLayout& layout, bool oneBytePerSample) {
  constexpr uint32_t kCell = 256;
  const uint32_t cellWidth = std::min(kCell, layout.width), cellHeight = std::min(kCell, layout.height);
  platform::Digest cells(platform::DigestAlgorithm::MD5);
  platform::Digest cell(platform::DigestAlgorithm::MD5);
  std::vector<uint8_t> run;
  std::vector<uint32_t> pixels;
  for (uint32_t top = 0; top < layout.height; top += cellHeight) {
    for (uint32_t left = 0; left < layout.width; left += cellWidth) {
      const uint32_t width = std::min(cellWidth, layout.width - left);
      const uint32_t height = std::min(cellHeight, layout.height - top);
      for (uint32_t plane = 0; plane < layout.samples; ++plane) {
        for (uint32_t y = top; y < top + height; ++y) {
          pixels.clear();
          WalkRow(file, layout, y, left, width, [&](uint32_t value) { pixels.push_back(value); });
          run.clear();
          for (size_t i = plane; i < pixels.size(); i += layout.samples) {
            run.push_back(uint8_t(pixels[i]));
            if (!oneBytePerSample) run.push_back(uint8_t(pixels[i] >> 8));
          }
          cell.update(run.data(), run.size());
        }
      }
      const std::vector<uint8_t> digest = BytesOfHex(cell.finalHex());
      cells.update(digest.data(), digest.size());
    }
  }
  return cells.finalHex();
}

}  // namespace

std::optional<ADBDNGPreparedFrame> ADBPrepareDNGFrameBytes(const uint8_t* bytes, size_t length, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  ADBDNGPreparedFrame prepared;
  if (!bytes || length < 8 || length > size_t(UINT32_MAX)) return prepared;
  // Bytes that are not a classic TIFF, or whose structure cannot be read,
  // are left to LibRaw, which tells a damaged frame from one that is no DNG.
  const auto tiff = platform::TIFFFile::open(bytes, length, kLargestTIFFAllocation);
  if (!tiff) return prepared;
  // The first IFD and its sub-IFDs; the raw image is the first full-size one.
  const auto ifds = tiff->directories(kMaximumIFDs);
  if (!ifds || ifds->empty()) return prepared;
  const auto raw =
      std::find_if(ifds->begin(), ifds->end(), [](const platform::TIFFDirectory& ifd) { return ifd.subfileType == 0; });
  if (raw == ifds->end()) return prepared;
  auto layout = LayoutOf(*raw, why);
  if (!layout) return prepared;

  std::vector<uint8_t> copy(bytes, bytes + length);
  TIFFBytes file(copy, tiff->bigEndian());
  bool rewritten = false;
  if (layout->compression == kCompressionDeflate || layout->compression == kCompressionAdobeDeflate) {
    if (!InflateRawImage(file, length, *tiff, *raw, *layout, why)) return std::nullopt;
    rewritten = true;
  }
  // The digests can be worked out from the samples as stored when they are
  // uncompressed (now) integers of whole bytes. Floating-point samples and a
  // transparency mask (which the newer digest covers too) leave them unchecked.
  const bool masked = std::any_of(ifds->begin(), ifds->end(), [](const platform::TIFFDirectory& ifd) {
    return ifd.subfileType == kTransparencyMask;
  });
  const bool walkable = layout->compression == kCompressionNone && (layout->bits == 8 || layout->bits == 16) &&
                        raw->sampleFormat == 1 && !masked;
  const uint64_t tableEntries = tiff->valueCount(*raw, kLinearizationTable);
  const bool byteSamples = layout->bits == 8 || (tableEntries > 0 && tableEntries <= 256);
  const struct {
    uint16_t tag;
    const char* name;
  } digests[] = {{kRawImageDigest, "raw image digest"}, {kNewRawImageDigest, "new raw image digest"}};
  for (const auto& kind : digests) {
    if (!walkable) break;
    const auto digest = tiff->byteValues(ifds->front(), kind.tag);
    if (!digest || digest->size() != 16) continue;
    const std::string recorded = platform::HexString(digest->data(), 16);
    const std::string found =
        kind.tag == kRawImageDigest ? RawDigestHex(file, *layout) : NewRawDigestHex(file, *layout, byteSamples);
    if (found != recorded) {
      *why = std::string("its ") + kind.name + " does not match its raw image";
      return std::nullopt;
    }
    prepared.digestChecked = true;
  }
  if (rewritten) prepared.rewritten = std::move(copy);
  return prepared;
}

std::optional<ADBDNGTimeCode> ADBDNGTimeCodeOfFrameBytes(const uint8_t* bytes, size_t length) {
  if (!bytes || length < 8 || length > size_t(UINT32_MAX)) return std::nullopt;
  const auto tiff = platform::TIFFFile::open(bytes, length, kLargestTIFFAllocation);
  const auto ifds = tiff ? tiff->directories(1) : std::nullopt;
  if (!ifds || ifds->empty()) return std::nullopt;
  const auto codes = tiff->byteValues(ifds->front(), kTimeCodes);
  if (!codes || codes->size() < 8) return std::nullopt;
  // A two-digit BCD field with `tensBits` bits of tens, at most `limit`.
  const auto field = [](uint8_t byte, int tensBits, unsigned limit) -> std::optional<uint8_t> {
    const unsigned units = byte & 0x0F, tens = (byte >> 4) & ((1u << tensBits) - 1);
    if (units > 9 || tens * 10 + units > limit) return std::nullopt;
    return uint8_t(tens * 10 + units);
  };
  const auto frames = field((*codes)[0], 2, 59), seconds = field((*codes)[1], 3, 59),
             minutes = field((*codes)[2], 3, 59), hours = field((*codes)[3], 2, 23);
  if (!frames || !seconds || !minutes || !hours) return std::nullopt;
  return ADBDNGTimeCode{*hours, *minutes, *seconds, *frames, ((*codes)[0] & 0x40) != 0};
}

std::optional<ADBDNGFrameRate> ADBDNGFrameRateOfFrameBytes(const uint8_t* bytes, size_t length) {
  // libtiff does not know the tag (it would hand its value over as a float):
  // the entry of the first directory is read from the bytes themselves.
  if (!bytes || length < 8 || length > size_t(UINT32_MAX)) return std::nullopt;
  const bool bigEndian = bytes[0] == 'M' && bytes[1] == 'M';
  if (!bigEndian && !(bytes[0] == 'I' && bytes[1] == 'I')) return std::nullopt;
  const auto read = [&](uint64_t offset, int size) -> std::optional<uint32_t> {
    if (offset > length || uint64_t(size) > length - offset) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | bytes[size_t(offset) + size_t(bigEndian ? i : size - 1 - i)];
    return value;
  };
  const auto magic = read(2, 2), directory = read(4, 4);
  if (magic != 42u || !directory) return std::nullopt;
  const auto entries = read(*directory, 2);
  if (!entries) return std::nullopt;
  constexpr uint16_t kRational = 5, kSignedRational = 10;
  for (uint32_t i = 0; i < *entries; ++i) {
    const uint64_t at = *directory + 2 + uint64_t(i) * 12;
    const auto tag = read(at, 2), type = read(at + 2, 2), count = read(at + 4, 4), values = read(at + 8, 4);
    if (!tag || !type || !count || !values) return std::nullopt;
    if (*tag != kFrameRate) continue;
    if ((*type != kRational && *type != kSignedRational) || *count < 1) return std::nullopt;
    const auto numerator = read(*values, 4), denominator = read(*values + 4, 4);
    if (!numerator || !denominator) return std::nullopt;
    // Both as signed values: a rate of a signed rational below 0 is none.
    const int64_t top = *type == kSignedRational ? int64_t(int32_t(*numerator)) : int64_t(*numerator);
    const int64_t bottom = *type == kSignedRational ? int64_t(int32_t(*denominator)) : int64_t(*denominator);
    if (top <= 0 || bottom <= 0 || top > INT32_MAX || bottom > INT32_MAX || top > bottom * 1000) return std::nullopt;
    return ADBDNGFrameRate{int32_t(top), int32_t(bottom)};
  }
  return std::nullopt;
}
