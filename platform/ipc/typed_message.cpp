/*
 * Logs refused messages out of line, so the templates need no logging header.
 */
#include "platform/ipc/typed_message.h"

#include "platform/ipc/ipc_log.h"

namespace platform::ipc::detail {

void LogRefusedMessage(const std::string& selector, const std::string& problem) {
  LogLine("Refused \"" + selector + "\": " + problem);
}

}  // namespace platform::ipc::detail
