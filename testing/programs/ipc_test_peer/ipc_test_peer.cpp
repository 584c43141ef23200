// A second process for the connection tests and the benchmark.
//
//   ipc_test_peer serve <name>
//
// Registers <name> with the test peer protocol and prints "ready" (or
// "failed") on standard output. Serves until standard input closes, so the
// peer never outlives the process that started it.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "testing/programs/ipc_test_peer/test_protocols.h"

using namespace platform::ipc;

namespace {

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

platform::Array EveryKind() {
  TimeRangeArgument range{{1001, 30000, 1, 0}, {-5, 600, 3, 7}};
  return {platform::Value("caf\xc3\xa9"),
          platform::Value(platform::Data{0, 1, 2, 255}),
          platform::Value(platform::Array{platform::Value("a"), platform::Value(int64_t{-3})}),
          platform::Value(platform::Dictionary{{"k", platform::Value(2.5)}}),
          platform::Value(true),
          platform::Value(int64_t{-2147483648LL}),
          platform::Value(int64_t{-9000000000LL}),
          platform::Value(uint64_t{18446744073709551615ULL}),
          platform::Value(0.1),
          TimeRangeValue(range)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "serve") {
    std::fprintf(stderr, "usage: ipc_test_peer serve <name>\n");
    return 2;
  }
  const std::string name = argv[2];

  std::mutex mutex;
  platform::Array recorded;

  auto root = std::make_shared<RootObject>(testing::PeerProtocol());
  root->setHandler("echoString:", [](const platform::Array& a) { return a[0]; });
  root->setHandler("echoUnsigned:", [](const platform::Array& a) { return a[0]; });
  root->setHandler("echoArgumentsWithString:data:list:dictionary:flag:int32:int64:uint64:double:timeRange:",
                   [](const platform::Array& a) { return platform::Value(a); });
  root->setHandler("sendEveryKindBackToSignature:", [](const platform::Array& a) {
    auto back = Proxy::lookup(a[0].stringValue(), testing::CallbackProtocol());
    if (back) {
      back->call("receiveString:data:list:dictionary:flag:int32:int64:uint64:double:timeRange:", EveryKind());
    }
    return platform::Value();
  });
  root->setHandler("recordOnewayValue:", [&](const platform::Array& a) {
    std::lock_guard lock(mutex);
    recorded.push_back(a[0]);
    return platform::Value();
  });
  root->setHandler("recordedOnewayValues", [&](const platform::Array&) {
    std::lock_guard lock(mutex);
    return platform::Value(recorded);
  });
  root->setHandler("pidOfPeer", [](const platform::Array&) { return platform::Value(int64_t{::getpid()}); });
  root->setHandler("hangDuringCall", [](const platform::Array&) {
    Say("hanging");
    std::mutex never;
    std::condition_variable forever;
    std::unique_lock lock(never);
    forever.wait(lock, [] { return false; });
    return platform::Value(true);
  });
  root->setHandler("consumeOnewayData:", [](const platform::Array&) { return platform::Value(); });
  root->setHandler("lengthOfData:",
                   [](const platform::Array& a) { return platform::Value(uint64_t{a[0].dataValue().size()}); });

  auto connection = Connection::registerName(name, root);
  if (!connection) {
    Say("failed");
    return 1;
  }
  Say("ready");
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
  connection->invalidate();
  return 0;
}
