// Another application that uses Vardelune as a transcoding server, for the
// communication tests: a process of its own, registered under its own name.
//
//   ct5_test_requester <own name> <application's name>
//
// It records every client-side message it receives, in order, and answers
// the two messages of test_requester_protocol.h. It ends with the process that
// started it.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "testing/programs/test_requester/test_requester_protocol.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ct5_test_requester <own name> <application's name>\n");
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string name = argv[1];
  const std::string application = argv[2];

  std::mutex mutex;
  platform::Array recorded;
  auto root = std::make_shared<platform::ipc::RootObject>(ct5_test_requester::RequesterProtocol());
  for (const auto& message : CCSServicesCommClientSideProtocolInternal().messages()) {
    root->setHandler(message.selector, [&, selector = message.selector](const platform::Array& arguments) {
      std::lock_guard lock(mutex);
      recorded.emplace_back(
          platform::Dictionary{{"sel", platform::Value(selector)}, {"args", platform::Value(arguments)}});
      return platform::Value();
    });
  }
  root->setHandler(ct5_test_requester::kRecordedMessages, [&](const platform::Array&) {
    std::lock_guard lock(mutex);
    return platform::Value(recorded);
  });
  root->setHandler(ct5_test_requester::kAskApplication, [&](const platform::Array& arguments) {
    auto proxy = platform::ipc::Proxy::lookup(application, CCSServicesCommServerSideProtocolInternal());
    if (!proxy || !arguments[0].isString() || !arguments[1].isArray()) return platform::Value();
    return proxy->call(arguments[0].stringValue(), arguments[1].arrayValue());
  });
  auto connection = platform::ipc::Connection::registerName(name, root);
  if (!connection) {
    std::fprintf(stderr, "ct5_test_requester: could not register %s\n", name.c_str());
    return 1;
  }
  for (;;) ::pause();
}
