#include "camera_raw/cinemadng/ADBDNGFrameBytes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "camera_raw/cinemadng/ADBDecodeQueue.h"
#include "platform/crypto/digest.h"

namespace {

constexpr uint16_t kNewSubFileType = 254;
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kPredictor = 317;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kSubIFDs = 330;
constexpr uint16_t kSampleFormat = 339;
constexpr uint16_t kLinearizationTable = 50712;
constexpr uint16_t kRawImageDigest = 50972;     // 0xC71C
constexpr uint16_t kNewRawImageDigest = 51111;  // 0xC7A7

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionDeflate = 8;
constexpr uint16_t kCompressionAdobeDeflate = 32946;
constexpr uint16_t kPredictorHorizontal = 2;
constexpr uint32_t kTransparencyMask = 4;  // NewSubFileType of a DNG transparency mask

constexpr size_t kMaximumIFDs = 64;
constexpr size_t kMaximumBlocks = 1000000;
constexpr uint64_t kLargestDeflateRatio = 1100;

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
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t>& bytes_;
  bool bigEndian_;
};

struct Entry {
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t valueOffset = 0;  // where the values lie (inside the entry when they fit)
  int typeSize() const { return type == 3 ? 2 : (type == 4 || type == 13) ? 4 : type == 1 || type == 7 ? 1 : 0; }
};

struct IFD {
  std::vector<std::pair<uint16_t, Entry>> entries;
  const Entry* find(uint16_t tag) const {
    for (const auto& [found, entry] : entries)
      if (found == tag) return &entry;
    return nullptr;
  }
};

bool ReadIFD(const TIFFBytes& file, uint64_t offset, IFD* ifd) {
  if (!file.has(offset, 2)) return false;
  const uint32_t count = file.read(offset, 2);
  if (!file.has(offset + 2, uint64_t(count) * 12 + 4)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = offset + 2 + uint64_t(i) * 12;
    Entry entry;
    entry.type = uint16_t(file.read(at + 2, 2));
    entry.count = file.read(at + 4, 4);
    const uint64_t size = uint64_t(entry.count) * uint64_t(std::max(1, entry.typeSize()));
    entry.valueOffset = size <= 4 ? at + 8 : file.read(at + 8, 4);
    if (entry.typeSize() != 0 && !file.has(entry.valueOffset, size)) return false;
    ifd->entries.emplace_back(uint16_t(file.read(at, 2)), entry);
  }
  return true;
}

// Value i of an integer entry; `fallback` when the entry is absent.
std::optional<uint32_t> Value(const TIFFBytes& file, const IFD& ifd, uint16_t tag, uint32_t fallback, uint32_t i = 0) {
  const Entry* entry = ifd.find(tag);
  if (!entry) return fallback;
  const int size = entry->typeSize();
  if ((size != 2 && size != 4 && size != 1) || i >= entry->count) return std::nullopt;
  return file.read(entry->valueOffset + uint64_t(i) * uint64_t(size), size);
}

struct RawLayout {
  uint32_t width = 0, height = 0, samples = 1, bits = 0, compression = 1, predictor = 1;
  bool tiled = false;
  uint32_t blockWidth = 0, blockHeight = 0;  // a tile, or a strip of the image's width
  const Entry* offsets = nullptr;
  const Entry* counts = nullptr;
  uint64_t compressionEntryValue = 0;
  uint64_t predictorEntryValue = 0;

  uint32_t blocksAcross() const { return (width + blockWidth - 1) / blockWidth; }
  uint32_t blocksDown() const { return (height + blockHeight - 1) / blockHeight; }
  uint32_t rowsOfBlock(uint32_t index) const {
    if (tiled) return blockHeight;
    const uint32_t first = index * blockHeight;
    return std::min(blockHeight, height - first);
  }
  uint64_t bytesPerRow() const { return uint64_t(blockWidth) * samples * (bits / 8); }
};

std::optional<RawLayout> LayoutOf(const TIFFBytes& file, const IFD& ifd, std::string* why) {
  RawLayout layout;
  const auto width = Value(file, ifd, kImageWidth, 0), height = Value(file, ifd, kImageLength, 0);
  const auto samples = Value(file, ifd, kSamplesPerPixel, 1), bits = Value(file, ifd, kBitsPerSample, 1);
  const auto compression = Value(file, ifd, kCompression, 1), predictor = Value(file, ifd, kPredictor, 1);
  const auto planar = Value(file, ifd, kPlanarConfiguration, 1);
  if (!width || !height || !samples || !bits || !compression || !predictor || !planar || *width == 0 || *height == 0 ||
      *samples == 0 || *samples > 4 || uint64_t(*width) * *height > kADBMaximumFramePixels) {
    *why = "its raw image's size or layout cannot be read";
    return std::nullopt;
  }
  layout.width = *width;
  layout.height = *height;
  layout.samples = *samples;
  layout.bits = *bits;
  layout.compression = *compression;
  layout.predictor = *predictor;
  layout.tiled = ifd.find(kTileOffsets) != nullptr;
  layout.offsets = ifd.find(layout.tiled ? kTileOffsets : kStripOffsets);
  layout.counts = ifd.find(layout.tiled ? kTileByteCounts : kStripByteCounts);
  if (const Entry* entry = ifd.find(kCompression); entry && entry->typeSize() == 2 && entry->count == 1)
    layout.compressionEntryValue = entry->valueOffset;
  if (const Entry* entry = ifd.find(kPredictor); entry && entry->typeSize() == 2 && entry->count == 1)
    layout.predictorEntryValue = entry->valueOffset;
  if (layout.tiled) {
    const auto tileWidth = Value(file, ifd, kTileWidth, 0), tileLength = Value(file, ifd, kTileLength, 0);
    layout.blockWidth = tileWidth.value_or(0);
    layout.blockHeight = tileLength.value_or(0);
  } else {
    layout.blockWidth = layout.width;
    layout.blockHeight = std::min(Value(file, ifd, kRowsPerStrip, layout.height).value_or(0), layout.height);
  }
  if (*planar != 1 || !layout.offsets || !layout.counts || layout.blockWidth == 0 || layout.blockHeight == 0 ||
      layout.blockWidth > 65536 || layout.offsets->count != layout.counts->count ||
      uint64_t(layout.blocksAcross()) * layout.blocksDown() != layout.offsets->count ||
      layout.offsets->count > kMaximumBlocks) {
    *why = "its raw image's strips or tiles do not match its size";
    return std::nullopt;
  }
  return layout;
}

// Undoes the horizontal difference predictor, row by row, in place.
void UndoHorizontalPredictor(TIFFBytes& file, uint64_t offset, const RawLayout& layout, uint32_t rows) {
  const int size = int(layout.bits / 8);
  const uint64_t values = uint64_t(layout.blockWidth) * layout.samples;
  const uint32_t mask = size == 2 ? 0xFFFF : 0xFF;
  for (uint32_t row = 0; row < rows; ++row) {
    const uint64_t start = offset + row * layout.bytesPerRow();
    for (uint64_t i = layout.samples; i < values; ++i) {
      const uint64_t at = start + i * uint64_t(size);
      file.write(at, size, (file.read(at, size) + file.read(at - uint64_t(size) * layout.samples, size)) & mask);
    }
  }
}

bool Inflate(const uint8_t* source, size_t sourceLength, uint8_t* target, size_t targetLength) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<uint8_t*>(source);
  stream.avail_in = uInt(std::min<size_t>(sourceLength, UINT32_MAX));
  stream.next_out = target;
  stream.avail_out = uInt(targetLength);
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = (result == Z_STREAM_END || result == Z_BUF_ERROR || result == Z_OK) && stream.avail_out == 0;
  inflateEnd(&stream);
  return whole;
}

// Inflates every block of the raw image to the end of the file and points
// the image at them, uncompressed.
bool InflateRawImage(TIFFBytes& file, RawLayout& layout, std::string* why) {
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
  if (layout.compressionEntryValue == 0 || (layout.predictor != 1 && layout.predictorEntryValue == 0)) {
    *why = "its compression entries cannot be rewritten";
    return false;
  }
  const int offsetSize = layout.offsets->typeSize(), countSize = layout.counts->typeSize();
  if ((offsetSize != 2 && offsetSize != 4) || (countSize != 2 && countSize != 4)) {
    *why = "its strip or tile entries have an unknown type";
    return false;
  }
  const uint32_t blocks = layout.offsets->count;
  std::vector<std::pair<uint32_t, uint32_t>> places(blocks);
  for (uint32_t i = 0; i < blocks; ++i)
    places[i] = {file.read(layout.offsets->valueOffset + uint64_t(i) * uint64_t(offsetSize), offsetSize),
                 file.read(layout.counts->valueOffset + uint64_t(i) * uint64_t(countSize), countSize)};
  std::vector<uint8_t>& bytes = file.bytes();
  for (uint32_t i = 0; i < blocks; ++i) {
    const auto [offset, count] = places[i];
    const uint32_t rows = layout.rowsOfBlock(i);
    const uint64_t inflated = uint64_t(rows) * layout.bytesPerRow();
    if (!file.has(offset, count) || inflated == 0 || inflated > UINT32_MAX ||
        bytes.size() + inflated + 1 > size_t(UINT32_MAX)) {
      *why = "a strip or tile lies outside the file";
      return false;
    }
    // Deflate expands at most about 1032 times: a block that claims more
    // cannot inflate, and is refused before its room is allocated.
    if (inflated > uint64_t(count) * kLargestDeflateRatio + 64) {
      *why = "strip or tile " + std::to_string(i) + " is too short for its pixels";
      return false;
    }
    if (bytes.size() % 2) bytes.push_back(0);
    const uint64_t target = bytes.size();
    bytes.resize(bytes.size() + size_t(inflated));
    if (!Inflate(bytes.data() + offset, count, bytes.data() + target, size_t(inflated))) {
      *why = "strip or tile " + std::to_string(i) + " does not inflate";
      return false;
    }
    if (layout.predictor == kPredictorHorizontal) UndoHorizontalPredictor(file, target, layout, rows);
    if ((offsetSize == 2 && target > 0xFFFF) || (countSize == 2 && inflated > 0xFFFF)) {
      *why = "its strip or tile entries are too short for the inflated data";
      return false;
    }
    file.write(layout.offsets->valueOffset + uint64_t(i) * uint64_t(offsetSize), offsetSize, uint32_t(target));
    file.write(layout.counts->valueOffset + uint64_t(i) * uint64_t(countSize), countSize, uint32_t(inflated));
  }
  file.write(layout.compressionEntryValue, 2, kCompressionNone);
  if (layout.predictorEntryValue) file.write(layout.predictorEntryValue, 2, 1);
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
  const int sizeOfOffset = layout.offsets->typeSize();
  for (uint32_t x = x0; x < x0 + columns;) {
    const uint32_t block = (y / layout.blockHeight) * layout.blocksAcross() + x / layout.blockWidth;
    const uint32_t inBlock = x % layout.blockWidth;
    const uint32_t run = std::min(layout.blockWidth - inBlock, x0 + columns - x);
    const uint64_t start =
        uint64_t(file.read(layout.offsets->valueOffset + uint64_t(block) * uint64_t(sizeOfOffset), sizeOfOffset)) +
        uint64_t(y % layout.blockHeight) * layout.bytesPerRow() + uint64_t(inBlock) * layout.samples * uint64_t(size);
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
  const bool little = bytes[0] == 'I' && bytes[1] == 'I', big = bytes[0] == 'M' && bytes[1] == 'M';
  std::vector<uint8_t> copy(bytes, bytes + length);
  TIFFBytes file(copy, big);
  if ((!little && !big) || file.read(2, 2) != 42) return prepared;  // not a classic TIFF: LibRaw decides

  // The first IFD and its sub-IFDs; the raw image is the first full-size one.
  std::vector<IFD> ifds(1);
  // A file whose structure cannot be read is left to LibRaw, which tells
  // a damaged frame from one that is no DNG.
  if (!ReadIFD(file, file.read(4, 4), &ifds[0])) return prepared;
  if (const Entry* sub = ifds[0].find(kSubIFDs); sub && sub->typeSize() == 4) {
    for (uint32_t i = 0; i < sub->count && ifds.size() < kMaximumIFDs; ++i) {
      IFD ifd;
      if (!ReadIFD(file, file.read(sub->valueOffset + uint64_t(i) * 4, 4), &ifd)) return prepared;
      ifds.push_back(std::move(ifd));
    }
  }
  const IFD* raw = nullptr;
  for (const IFD& ifd : ifds) {
    const auto kind = Value(file, ifd, kNewSubFileType, 0);
    if (kind && *kind == 0) {
      raw = &ifd;
      break;
    }
  }
  if (!raw) return prepared;
  auto layout = LayoutOf(file, *raw, why);
  if (!layout) return prepared;

  bool rewritten = false;
  if (layout->compression == kCompressionDeflate || layout->compression == kCompressionAdobeDeflate) {
    if (!InflateRawImage(file, *layout, why)) return std::nullopt;
    rewritten = true;
  }
  // The digests can be worked out from the samples as stored when they are
  // uncompressed (now) integers of whole bytes. Floating-point samples and a
  // transparency mask (which the newer digest covers too) leave them unchecked.
  const auto sampleFormat = Value(file, *raw, kSampleFormat, 1);
  const bool masked = std::any_of(ifds.begin(), ifds.end(), [&](const IFD& ifd) {
    const auto kind = Value(file, ifd, kNewSubFileType, 0);
    return kind && *kind == kTransparencyMask;
  });
  const bool walkable = layout->compression == kCompressionNone && (layout->bits == 8 || layout->bits == 16) &&
                        sampleFormat && *sampleFormat == 1 && !masked;
  const Entry* tableEntry = raw->find(kLinearizationTable);
  const bool byteSamples = layout->bits == 8 || (tableEntry && tableEntry->count <= 256);
  const struct {
    uint16_t tag;
    const char* name;
  } digests[] = {{kRawImageDigest, "raw image digest"}, {kNewRawImageDigest, "new raw image digest"}};
  for (const auto& kind : digests) {
    const Entry* digest = ifds[0].find(kind.tag);
    if (!walkable || !digest || digest->count != 16 || digest->typeSize() != 1) continue;
    const std::string recorded = platform::HexString(copy.data() + digest->valueOffset, 16);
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
