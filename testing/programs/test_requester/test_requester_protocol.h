// The protocol of the test requester (ct5_test_requester): the client side
// of the server interface, which it records, and what the tests ask of it.
#pragma once

#include "platform/ipc/protocol.h"
#include "tasks/CCSServicesCommProtocols.h"

namespace ct5_test_requester {

// Every message recorded so far, in order of arrival, each as
// {"sel": selector, "args": [...]}.
inline constexpr const char* kRecordedMessages = "recordedMessages";
// Sends a server-side request to the application from the requester's
// process and answers its result.
inline constexpr const char* kAskApplication = "askApplicationWithSelector:arguments:";

inline const platform::ipc::Protocol& RequesterProtocol() {
  using K = platform::ipc::ArgKind;
  static const platform::ipc::Protocol protocol("CT5TestRequester", {&CCSServicesCommClientSideProtocolInternal()},
                                                {
                                                    {kRecordedMessages, {}, false, K::kList},
                                                    {kAskApplication, {K::kString, K::kList}, false, K::kObject},
                                                });
  return protocol;
}

}  // namespace ct5_test_requester
