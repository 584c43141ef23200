/*
 * Lets libtiff read a TIFF from a caller's byte buffer through a set of client callbacks that
 * share one read position. Opening checks the header by hand, then gives libtiff the callbacks and
 * the allocation limit. Later calls first go through select, which makes the wanted directory the
 * one libtiff holds, and only then ask for tags or pixels. Pointers that libtiff returns belong to
 * the directory it currently holds, so the code copies what it needs before selecting another.
 * Because all calls move this shared state, even queries such as valueCount change the object.
 */
#include "platform/graphics/tiff_directory.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace platform {

namespace {

// The bytes libtiff reads through its client procedures.
struct Memory {
  // Borrowed, not owned: the caller's buffer has to stay in place until the file is closed.
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  uint64_t position = 0;
};

tmsize_t ReadMemory(thandle_t handle, void* buffer, tmsize_t size) {
  auto* memory = static_cast<Memory*>(handle);
  // SeekMemory may leave the position past the end. Testing that first keeps the subtraction below
  // from wrapping to a huge count.
  if (size <= 0 || memory->position >= memory->length) return 0;
  // A read near the end is cut short: with length 100 and position 90, a request for 64 bytes gets
  // 10.
  const uint64_t count = std::min(uint64_t(size), memory->length - memory->position);
  std::memcpy(buffer, memory->bytes + memory->position, size_t(count));
  memory->position += count;
  return tmsize_t(count);
}

tmsize_t WriteNothing(thandle_t, void*, tmsize_t) { return 0; }

// Offsets are unsigned: a step back arrives wrapped and wraps back here.
toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* memory = static_cast<Memory*>(handle);
  const uint64_t base = whence == SEEK_CUR ? memory->position : whence == SEEK_END ? memory->length : 0;
  // From position 100, a step of -4 arrives as 2^64 - 4 and the sum wraps to 96. The result is not
  // clamped here; ReadMemory answers 0 for a position beyond the data.
  memory->position = base + offset;
  return memory->position;
}

int CloseNothing(thandle_t) { return 0; }

toff_t SizeOfMemory(thandle_t handle) { return static_cast<Memory*>(handle)->length; }

// The bytes are already in memory: libtiff reads strips straight from them.
int MapMemory(thandle_t handle, void** base, toff_t* size) {
  auto* memory = static_cast<Memory*>(handle);
  *base = const_cast<uint8_t*>(memory->bytes);
  *size = memory->length;
  return 1;
}

void UnmapNothing(thandle_t, void*, toff_t) {}

// A nonzero result tells libtiff that the message has been handled, so it does not go on to the
// process-wide handler.
int DropMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool HasPredictor(uint16_t compression) {
  return compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
         compression == COMPRESSION_LZW;
}

TIFFDirectory LayoutOfCurrentDirectory(TIFF* tiff) {
  TIFFDirectory directory;
  directory.offset = TIFFCurrentDirOffset(tiff);
  // These three have no default to fall back on: a missing tag leaves the field at the 0 set by
  // the struct. The Defaulted calls below fill in the format's standard value instead.
  TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &directory.subfileType);
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &directory.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &directory.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &directory.samplesPerPixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &directory.bitsPerSample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &directory.sampleFormat);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &directory.compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &directory.planarConfiguration);
  // The predictor belongs to the codec: only the codecs that have one can
  // be asked for it.
  if (HasPredictor(directory.compression)) TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &directory.predictor);
  directory.tiled = TIFFIsTiled(tiff) != 0;
  if (directory.tiled) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &directory.blockWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &directory.blockHeight);
  } else {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    directory.blockWidth = directory.width;
    // Without the tag, libtiff reports 2^32 - 1 rows per strip, meaning a single strip. Taking the
    // minimum turns that into the image height, for example 70.
    directory.blockHeight = std::min(rows, directory.height);
  }
  const uint32_t blocks = directory.tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  // Both arrays are needed to locate a block, so if either is missing both vectors stay empty.
  // They are copied because libtiff releases its own when another directory is loaded.
  if (TIFFGetField(tiff, directory.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
      TIFFGetField(tiff, directory.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 && offsets &&
      counts) {
    directory.blockOffsets.assign(offsets, offsets + blocks);
    directory.blockByteCounts.assign(counts, counts + blocks);
  }
  return directory;
}

// The values libtiff read for a tag of the current directory, by the
// calling convention its field description gives.
bool TagValues(TIFF* tiff, uint16_t tag, uint64_t* count, const void** data, TIFFDataType* type) {
  // The field description decides which pointers TIFFGetField expects. It takes variable
  // arguments, so a pointer of the wrong kind would not be caught by the compiler and would
  // corrupt memory.
  const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
  if (!field) return false;
  *type = TIFFFieldDataType(field);
  void* values = nullptr;
  if (TIFFFieldPassCount(field)) {
    // Fields marked TIFF_VARIABLE2 write a 32-bit count and the others a 16-bit one, so the
    // variable must have the matching width.
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
      uint32_t n = 0;
      if (TIFFGetField(tiff, tag, &n, &values) != 1) return false;
      *count = n;
    } else {
      uint16_t n = 0;
      if (TIFFGetField(tiff, tag, &n, &values) != 1) return false;
      *count = n;
    }
  } else if (TIFFFieldReadCount(field) > 1) {
    if (TIFFGetField(tiff, tag, &values) != 1) return false;
    *count = uint64_t(TIFFFieldReadCount(field));
  } else {
    return false;  // a single value, whose type only the tag's own code knows
  }
  *data = values;
  // A null pointer is accepted only together with a count of 0, so callers may use the pair as a
  // range.
  return values != nullptr || *count == 0;
}

}  // namespace

struct TIFFFile::Impl {
  // Its address is the handle libtiff keeps, so it must not move while the file is open. Holding
  // Impl through a pointer ensures that, even when ownership passes to the TIFFFile.
  Memory memory;
  TIFF* tiff = nullptr;
  uint64_t first = 0;    // offset of the first directory
  uint64_t current = 0;  // of the directory libtiff holds; 0 when unknown
};

TIFFFile::TIFFFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TIFFFile::~TIFFFile() {
  // Closing comes before Impl is destroyed, as libtiff may still use the handle that points into
  // it.
  if (impl_->tiff) TIFFClose(impl_->tiff);
}

std::unique_ptr<TIFFFile> TIFFFile::open(const uint8_t* bytes, size_t length, size_t largestAllocation) {
  // Eight bytes are the whole classic header: byte order, version and the offset of the first
  // directory.
  if (!bytes || length < 8) return nullptr;
  const bool little = bytes[0] == 'I' && bytes[1] == 'I', big = bytes[0] == 'M' && bytes[1] == 'M';
  // Both byte orders must give 42: "MM" 0 42 and "II" 42 0 do. BigTIFF carries 43 and is turned
  // away before libtiff, which would accept it.
  const unsigned version = big ? unsigned(bytes[2]) << 8 | bytes[3] : unsigned(bytes[3]) << 8 | bytes[2];
  if ((!little && !big) || version != 42) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->memory = Memory{bytes, length, 0};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  // libtiff takes a signed size, so the limit is capped at the largest signed value; a larger one
  // would turn negative in the cast.
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options, tmsize_t(std::min<uint64_t>(largestAllocation, uint64_t(std::numeric_limits<tmsize_t>::max()))));
  TIFFOpenOptionsSetErrorHandlerExtR(options, DropMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, DropMessage, nullptr);
  // "c": a large single strip is reported as stored, not cut into pieces.
  impl->tiff = TIFFClientOpenExt("memory", "rc", &impl->memory, ReadMemory, WriteNothing, SeekMemory, CloseNothing,
                                 SizeOfMemory, MapMemory, UnmapNothing, options);
  // The options are needed only during the open call. Freeing them before the null test covers
  // success and failure alike.
  TIFFOpenOptionsFree(options);
  if (!impl->tiff) return nullptr;
  // Opening for reading has already loaded the first directory, so it counts as selected and the
  // first select costs nothing.
  impl->first = impl->current = TIFFCurrentDirOffset(impl->tiff);
  return std::unique_ptr<TIFFFile>(new TIFFFile(std::move(impl)));
}

bool TIFFFile::bigEndian() const { return TIFFIsBigEndian(impl_->tiff) != 0; }

bool TIFFFile::select(const TIFFDirectory& directory) {
  // Offset 0 also stands for "unknown" in current. Without this test, a default TIFFDirectory
  // would seem to be loaded after a failed selection.
  if (directory.offset == 0) return false;
  if (impl_->current == directory.offset) return true;
  // Cleared before the attempt: if loading fails, libtiff's state matches no known directory and
  // the next select has to load afresh.
  impl_->current = 0;
  if (TIFFSetSubDirectory(impl_->tiff, directory.offset) != 1) return false;
  impl_->current = directory.offset;
  return true;
}

std::optional<std::vector<TIFFDirectory>> TIFFFile::directories(size_t limit) {
  std::vector<TIFFDirectory> found;
  // Only the offset matters to select, so an otherwise empty directory serves as the request.
  TIFFDirectory first;
  first.offset = impl_->first;
  if (limit == 0) return found;
  if (!select(first)) return std::nullopt;
  found.push_back(LayoutOfCurrentDirectory(impl_->tiff));
  uint16_t count = 0;
  uint64_t* listed = nullptr;
  std::vector<uint64_t> subDirectories;
  // The list is copied before the loop because selecting the first sub-directory invalidates
  // libtiff's array.
  if (TIFFGetField(impl_->tiff, TIFFTAG_SUBIFD, &count, &listed) == 1 && listed)
    subDirectories.assign(listed, listed + count);
  for (const uint64_t offset : subDirectories) {
    // The first directory counts towards the limit: with 64, at most 63 sub-directories follow.
    if (found.size() >= limit) break;
    TIFFDirectory sub;
    sub.offset = offset;
    if (!select(sub)) return std::nullopt;
    found.push_back(LayoutOfCurrentDirectory(impl_->tiff));
  }
  return found;
}

std::optional<std::vector<uint8_t>> TIFFFile::byteValues(const TIFFDirectory& directory, uint16_t tag) {
  uint64_t count = 0;
  const void* data = nullptr;
  TIFFDataType type = TIFF_NOTYPE;
  if (!select(directory) || !TagValues(impl_->tiff, tag, &count, &data, &type)) return std::nullopt;
  // Only these two types are accepted, so one value is one byte and the count can serve as the
  // length.
  if (type != TIFF_BYTE && type != TIFF_UNDEFINED) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + count);
}

// A tag with a single value, such as the image width, also gives 0, because TagValues declines
// those.
uint64_t TIFFFile::valueCount(const TIFFDirectory& directory, uint16_t tag) {
  uint64_t count = 0;
  const void* data = nullptr;
  TIFFDataType type = TIFF_NOTYPE;
  if (!select(directory) || !TagValues(impl_->tiff, tag, &count, &data, &type)) return 0;
  return count;
}

bool TIFFFile::readBlock(const TIFFDirectory& directory, uint32_t index, uint8_t* out, size_t size) {
  // A size beyond the signed range would turn negative in the cast, and libtiff reads -1 as "the
  // whole block", ignoring the buffer's real size.
  if (!out || size == 0 || size > size_t(std::numeric_limits<tmsize_t>::max()) || !select(directory)) return false;
  const tmsize_t read = directory.tiled ? TIFFReadEncodedTile(impl_->tiff, index, out, tmsize_t(size))
                                        : TIFFReadEncodedStrip(impl_->tiff, index, out, tmsize_t(size));
  // An error (-1) and a short block both fail here. The buffer may already have been partly
  // written by then.
  return read == tmsize_t(size);
}

}  // namespace platform
