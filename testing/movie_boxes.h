// What a test reads back from the boxes of a QuickTime or MPEG-4 file
// written by the system: each track's handler type and the display size in
// its track header.
#pragma once

#include <string>
#include <vector>

namespace vardelune_testing {

struct TrackHeaderSize {
  std::string handler;  // "vide", "soun", "tmcd", ...
  double width = 0;
  double height = 0;
};

// In file order; empty when the file cannot be read or has no movie box.
std::vector<TrackHeaderSize> TrackHeaderSizes(const std::string& path);

}  // namespace vardelune_testing
