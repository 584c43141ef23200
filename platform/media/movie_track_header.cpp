#include "platform/media/movie_track_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {
namespace {

// The movie box of a file is read whole; one larger than this is refused
// (a movie index of hours of media stays far below it).
constexpr uint64_t kMaximumMovieBoxBytes = 256ull << 20;

uint32_t Big32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t Big64(const uint8_t* p) { return (uint64_t(Big32(p)) << 32) | Big32(p + 4); }
void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

struct Box {
  uint64_t start;    // offset of the box's first byte
  uint64_t payload;  // offset of the first byte after the header
  uint64_t end;      // offset after the box
  char type[5];
};

// The box at `at` inside [at, limit) of the bytes; nullopt when damaged.
std::optional<Box> BoxAt(const uint8_t* bytes, uint64_t at, uint64_t limit) {
  if (limit < at || limit - at < 8) return std::nullopt;
  uint64_t size = Big32(bytes + at);
  uint64_t header = 8;
  if (size == 1) {
    if (limit - at < 16) return std::nullopt;
    size = Big64(bytes + at + 8);
    header = 16;
  } else if (size == 0) {
    size = limit - at;
  }
  if (size < header || size > limit - at) return std::nullopt;
  Box box{at, at + header, at + size, {}};
  std::memcpy(box.type, bytes + at + 4, 4);
  return box;
}

// The first child of the given type inside the parent's payload.
std::optional<Box> ChildOf(const uint8_t* bytes, const Box& parent, const char* type) {
  for (uint64_t at = parent.payload; at < parent.end;) {
    const auto box = BoxAt(bytes, at, parent.end);
    if (!box) return std::nullopt;
    if (std::memcmp(box->type, type, 4) == 0) return box;
    at = box->end;
  }
  return std::nullopt;
}

bool ReadAt(int fd, uint8_t* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The file offset and length of the top-level movie box.
std::optional<std::pair<uint64_t, uint64_t>> FindMovieBox(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
  for (uint64_t at = 0; at + 8 <= fileSize;) {
    uint8_t header[16];
    const size_t wanted = fileSize - at >= 16 ? 16 : 8;
    if (!ReadAt(fd, header, wanted, at)) return std::nullopt;
    uint64_t size = Big32(header);
    if (size == 1) {
      if (wanted < 16) return std::nullopt;
      size = Big64(header + 8);
    } else if (size == 0) {
      size = fileSize - at;
    }
    if (size < 8 || size > fileSize - at) return std::nullopt;
    if (std::memcmp(header + 4, "moov", 4) == 0) return std::make_pair(at, size);
    at += size;
  }
  return std::nullopt;
}

}  // namespace

bool SetTimecodeTrackDisplaySize(const std::string& path, double width, double height) {
  if (!(width >= 0 && width <= 65535 && height >= 0 && height <= 65535)) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool written = false;
  if (const auto movie = FindMovieBox(fd); movie && movie->second <= kMaximumMovieBoxBytes) {
    std::vector<uint8_t> bytes(static_cast<size_t>(movie->second));
    if (ReadAt(fd, bytes.data(), bytes.size(), movie->first)) {
      const auto moov = BoxAt(bytes.data(), 0, bytes.size());
      for (uint64_t at = moov ? moov->payload : bytes.size(); moov && at < moov->end && !written;) {
        const auto box = BoxAt(bytes.data(), at, moov->end);
        if (!box) break;
        at = box->end;
        if (std::memcmp(box->type, "trak", 4) != 0) continue;
        const auto media = ChildOf(bytes.data(), *box, "mdia");
        const auto handler = media ? ChildOf(bytes.data(), *media, "hdlr") : std::nullopt;
        // Version and flags, the component type, then the handler type.
        if (!handler || handler->end - handler->payload < 12 ||
            std::memcmp(bytes.data() + handler->payload + 8, "tmcd", 4) != 0)
          continue;
        const auto header = ChildOf(bytes.data(), *box, "tkhd");
        // Width and height are the header's last eight bytes (version 0 or 1).
        if (!header || header->end - header->payload < 84) break;
        uint8_t size[8];
        PutBig32(size, static_cast<uint32_t>(width * 65536.0));
        PutBig32(size + 4, static_cast<uint32_t>(height * 65536.0));
        const uint64_t offset = movie->first + header->end - 8;
        written = ::pwrite(fd, size, sizeof size, static_cast<off_t>(offset)) == static_cast<ssize_t>(sizeof size);
        break;
      }
    }
  }
  if (::close(fd) != 0) written = false;
  return written;
}

}  // namespace platform
