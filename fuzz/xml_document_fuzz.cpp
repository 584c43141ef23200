// Feeds arbitrary bytes to the XML reader used for camera sidecar files.
// Every input must give a tree or an error without a crash or a hang, and
// without reaching the network or expanding entities.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/foundation/log.h"
#include "platform/system/xml_document.h"
#include "testing/seams/log_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static std::once_flag once;
  std::call_once(once, [] { platform::SetLogSinkForTesting([](const std::string&) {}); });
  const std::string text(reinterpret_cast<const char*>(bytes), length);
  (void)platform::ParseXmlData(text);
  return 0;
}
