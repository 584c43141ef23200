// A second process for the connection tests and the benchmark.
//
//   ipc_test_peer serve <name>
//
// Registers <name> with the test peer protocol and prints "ready" (or
// "failed") on standard output. Serves until standard input closes, so the
// peer never outlives the process that started it.
//
//   ipc_test_peer trickle <name> <processes> <connections>
//
// A hostile peer of the same user: <processes> processes of their own (not
// children of the one that started this program) each keep <connections>
// connections to <name> open, each sending one byte of a message it never
// finishes every 200 ms, and open again every connection the server closes.
// Prints "trickling" once each has made its first round and goes on until
// standard input closes (a pipe) or, without one, until it is killed.
//
//   ipc_test_peer lookup <name>
//
// Prints "answered" when <name> answers a look-up, else "silent".

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "platform/ipc/socket_directory.h"
#include "platform/ipc/socket_io.h"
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

// Keeps `count` connections to `path` trickling, for ever.
[[noreturn]] void Trickle(const std::string& path, size_t count, int readyFd) {
  // The length of a 1 MiB message, then one byte of it at a time.
  const uint8_t prefix[4] = {0, 0x10, 0, 0};
  std::vector<int> connections(count, -1);
  while (true) {
    for (int& fd : connections) {
      if (fd >= 0 && detail::PeerHungUp(fd)) {
        ::close(fd);
        fd = -1;
      }
      if (fd < 0) {
        fd = detail::ConnectToSocket(path);
        if (fd >= 0 && ::send(fd, prefix, sizeof(prefix), MSG_NOSIGNAL) < 0) {
          ::close(fd);
          fd = -1;
        }
        continue;
      }
      const uint8_t byte = 0;
      [[maybe_unused]] ssize_t ignored = ::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (readyFd >= 0) {
      const char done = 1;
      [[maybe_unused]] ssize_t ignored = ::write(readyFd, &done, 1);
      ::close(readyFd);
      readyFd = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the trickler's pace
  }
}

int TrickleMain(const std::string& name, size_t processes, size_t count) {
  const auto path = SocketPathForName(name);
  if (!path || processes == 0) return 2;
  // The connections come from processes that the starter's process did not
  // start itself, as another program's would. They end with this process.
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t self = ::getpid();
  size_t started = 0;
  for (; started < processes; ++started) {
    const pid_t worker = ::fork();
    if (worker < 0) break;
    if (worker == 0) {
      ::close(ready[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != self) ::_exit(0);
      Trickle(*path, count, ready[1]);
    }
  }
  ::close(ready[1]);
  // Each worker writes one byte after its first round.
  size_t rounds = 0;
  char byte = 0;
  while (rounds < started && ::read(ready[0], &byte, 1) == 1) ++rounds;
  ::close(ready[0]);
  Say(rounds == processes ? "trickling" : "failed");
  // Until standard input closes when it is a pipe; else until killed.
  struct stat input {};
  if (::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)) {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
    return 0;
  }
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "trickle" && argc == 5)
    return TrickleMain(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  if (mode == "lookup" && argc == 3) {
    Say(Proxy::lookup(argv[2], testing::PeerProtocol()) ? "answered" : "silent");
    return 0;
  }
  if (argc != 3 || mode != "serve") {
    std::fprintf(stderr, "usage: ipc_test_peer serve|lookup <name> | trickle <name> <processes> <connections>\n");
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
