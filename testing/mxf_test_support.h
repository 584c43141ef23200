// Shared helpers of the MXF library's tests: clips opened from the test
// writer's bytes and a log handler that keeps the lines.
#pragma once

#include <string>
#include <vector>

#include "camera_raw/arri/mxf/arri_mxf_metadata.h"
#include "testing/mxf_test_writer.h"

namespace mxf_test {

inline std::vector<std::string>& LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline void KeepLogLine(const char* text, int level) { LogLines().push_back(std::to_string(level) + " " + text); }

inline bool Logged(const std::string& part) {
  for (const std::string& line : LogLines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Starts every test with an empty log at the default level.
inline void ResetLog(int level = 2) {
  LogLines().clear();
  mxf_log_init(level, KeepLogLine);
}

// A clip opened with mxf_open over bytes held in memory.
struct OpenClip {
  std::vector<uint8_t> bytes;
  mxf_file_t* file = nullptr;
  int32_t status = 0;
  vardelune_testing::MxfTestClipLayout layout;

  explicit OpenClip(const vardelune_testing::MxfTestClipOptions& options) {
    bytes = vardelune_testing::BuildMxfTestClip(options, &layout);
    open();
  }
  explicit OpenClip(std::vector<uint8_t> data) : bytes(std::move(data)) { open(); }
  ~OpenClip() { mxf_close(file); }
  OpenClip(const OpenClip&) = delete;
  OpenClip& operator=(const OpenClip&) = delete;

  void open() { file = mxf_open(vardelune_testing::MxfMemoryRead, &bytes, &status); }
};

}  // namespace mxf_test
