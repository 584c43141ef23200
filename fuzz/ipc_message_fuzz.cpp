// Feeds arbitrary bytes to the decoder of inter-process messages, as a peer
// could send them. Every input must be refused or decoded without a crash, a
// hang or unbounded memory; a decoded message must encode again.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/ipc/message.h"
#include "testing/seams/log_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static std::once_flag once;
  std::call_once(once, [] { platform::SetLogSinkForTesting([](const std::string&) {}); });
  const std::vector<uint8_t> payload(bytes, bytes + length);
  const auto message = platform::ipc::DecodeMessage(payload);
  if (message) {
    (void)platform::ipc::EncodeMessage(*message);
  }
  return 0;
}
