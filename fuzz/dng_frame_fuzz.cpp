// Feeds arbitrary bytes to the CinemaDNG frame developer as a frame file.
// Every input must develop or be refused without a crash, a hang or an
// allocation its size does not justify. Both the whole and the reduced
// development are run, as the reader and the track reader use them, and
// the frame's timecode and rate are read as format detection reads them.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "camera_raw/cinemadng/ADBDecodeQueue.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static std::once_flag once;
  std::call_once(once, [] { platform::SetLogSinkForTesting([](const std::string&) {}); });
  (void)ADBDevelopDNGFrameInMemory(bytes, length, 240, 0, 1920);
  (void)ADBDevelopDNGFrameInMemory(bytes, length, 32, 32, 64);
  (void)ADBDNGTimeCodeOfFrameBytes(bytes, length);
  (void)ADBDNGFrameRateOfFrameBytes(bytes, length);
  return 0;
}
