// The directories of a classic TIFF file held in memory, read with libtiff:
// the first directory and the SubIFDs it lists, the layout of each one's
// image (size, samples, compression, strips or tiles), the values of a tag,
// and each strip or tile decoded. libtiff's messages are dropped (whether a
// damaged file is refused is the caller's to say), its single allocations
// are bounded, and it reads nothing outside the bytes given. Strips are
// reported as the file stores them (libtiff does not cut a large one up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

struct TIFFDirectory {
  uint64_t offset = 0;       // where the directory starts in the file
  uint32_t subfileType = 0;  // NewSubfileType
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samplesPerPixel = 1;
  uint16_t bitsPerSample = 1;
  uint16_t sampleFormat = 1;
  uint16_t compression = 1;
  // Read only for the codecs that have one (deflate, LZW); 1 otherwise.
  uint16_t predictor = 1;
  uint16_t planarConfiguration = 1;
  bool tiled = false;
  // A tile's size, or the image's width and the rows of a strip (at most
  // the image's height).
  uint32_t blockWidth = 0;
  uint32_t blockHeight = 0;
  std::vector<uint64_t> blockOffsets;
  std::vector<uint64_t> blockByteCounts;
};

class TIFFFile {
 public:
  // nullptr for bytes that are not a classic TIFF (BigTIFF included) or
  // whose first directory libtiff cannot read. The bytes must outlive the
  // file; no single allocation of libtiff's exceeds `largestAllocation`.
  static std::unique_ptr<TIFFFile> open(const uint8_t* bytes, size_t length, size_t largestAllocation);
  ~TIFFFile();
  TIFFFile(const TIFFFile&) = delete;
  TIFFFile& operator=(const TIFFFile&) = delete;

  // "MM": the file's numbers are big-endian.
  bool bigEndian() const;

  // The first directory, then the SubIFDs it lists, at most `limit` in all;
  // nullopt when one of them cannot be read.
  std::optional<std::vector<TIFFDirectory>> directories(size_t limit);

  // The values of a tag of BYTE or UNDEFINED values in the directory;
  // nullopt when it has no such tag.
  std::optional<std::vector<uint8_t>> byteValues(const TIFFDirectory& directory, uint16_t tag);
  // How many values a tag holds in the directory; 0 when it has none.
  uint64_t valueCount(const TIFFDirectory& directory, uint16_t tag);

  // Strip or tile `index` of the directory decoded (decompressed, the
  // predictor undone, samples in this machine's byte order) into `out`,
  // which holds exactly the block's decoded size; false when libtiff cannot
  // decode it whole.
  bool readBlock(const TIFFDirectory& directory, uint32_t index, uint8_t* out, size_t size);

 private:
  struct Impl;
  explicit TIFFFile(std::unique_ptr<Impl> impl);
  bool select(const TIFFDirectory& directory);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
