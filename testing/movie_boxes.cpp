/*
 * Reads a whole file into memory and walks its nested boxes with one walker, going from moov to
 * trak to mdia to hdlr. Each trak adds one result, filled from its tkhd and hdlr boxes in
 * whichever order they occur; a missing box leaves the default values.
 */
#include "testing/movie_boxes.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vardelune_testing {
namespace {

// Big-endian, with no bounds check: the caller must know that count bytes exist at that offset.
uint64_t ReadBig(const std::vector<uint8_t>& bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<size_t>(i)];
  return value;
}

// Calls visit(type, payload start, end) for every box in [begin, end).
template <class Visit>
void EachBox(const std::vector<uint8_t>& bytes, size_t begin, size_t end, Visit&& visit) {
  while (end >= begin + 8) {
    uint64_t size = ReadBig(bytes, begin, 4);
    size_t header = 8;
    // A size of 1 means the real size follows the type as 64 bits.
    if (size == 1 && end >= begin + 16) {
      size = ReadBig(bytes, begin + 8, 8);
      header = 16;
    }
    // Rejecting sizes below the header also guarantees that the loop moves forward.
    if (size < header || size > end - begin) return;
    visit(std::string(bytes.begin() + static_cast<long>(begin) + 4, bytes.begin() + static_cast<long>(begin) + 8),
          begin + header, begin + static_cast<size_t>(size));
    begin += static_cast<size_t>(size);
  }
}

}  // namespace

std::vector<TrackHeaderSize> TrackHeaderSizes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<TrackHeaderSize> tracks;
  EachBox(bytes, 0, bytes.size(), [&](const std::string& type, size_t payload, size_t end) {
    if (type != "moov") return;
    EachBox(bytes, payload, end, [&](const std::string& child, size_t trackStart, size_t trackEnd) {
      if (child != "trak") return;
      TrackHeaderSize track;
      EachBox(bytes, trackStart, trackEnd, [&](const std::string& box, size_t start, size_t stop) {
        // Width and height are the last eight bytes, in 16.16 fixed point: 0x07800000 / 65536 =
        // 1920.
        if (box == "tkhd" && stop - start >= 84) {
          track.width = static_cast<double>(ReadBig(bytes, stop - 8, 4)) / 65536.0;
          track.height = static_cast<double>(ReadBig(bytes, stop - 4, 4)) / 65536.0;
        }
        if (box != "mdia") return;
        EachBox(bytes, start, stop, [&](const std::string& media, size_t at, size_t last) {
          if (media == "hdlr" && last - at >= 12)
            track.handler.assign(bytes.begin() + static_cast<long>(at) + 8, bytes.begin() + static_cast<long>(at) + 12);
        });
      });
      tracks.push_back(track);
    });
  });
  return tracks;
}

}  // namespace vardelune_testing
