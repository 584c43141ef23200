// Fixtures of the read-side tests: temporary folders filled with small image
// files, and plain files of any content. Header-only so that a test program
// needs nothing else linked.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace read_fixtures {

// A folder under the test's temporary directory, removed with the object.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vardelune-read-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) path_ = buffer.data();
  }
  ~TemporaryFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline bool WriteText(const std::string& path, const std::string& text) {
  return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// An 8-bit RGBA PNG of the size whose red sample at every pixel is `marker`,
// so that a test can tell frames apart after decoding.
inline std::vector<uint8_t> MarkedPNG(size_t width, size_t height, uint8_t marker) {
  platform::Bitmap bitmap = platform::Bitmap::rgba8(width, height);
  for (size_t i = 0; i + 3 < bitmap.bytes.size(); i += 4) {
    bitmap.bytes[i] = marker;
    bitmap.bytes[i + 1] = 0x40;
    bitmap.bytes[i + 2] = 0x80;
    bitmap.bytes[i + 3] = 0xFF;
  }
  return platform::EncodePNG(bitmap);
}

// `count` PNG files "frame_00000.png", … in the folder, frame n marked n % 256.
inline void WriteNumberedPNGs(const TemporaryFolder& folder, size_t count, size_t width = 16, size_t height = 8) {
  for (size_t n = 0; n < count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05zu.png", n);
    WriteFile(folder.file(name), MarkedPNG(width, height, static_cast<uint8_t>(n % 256)));
  }
}

}  // namespace read_fixtures
