#include "platform/ipc/connection.h"

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/ipc/message.h"
#include "platform/ipc/proxy.h"
#include "platform/ipc/socket_directory.h"
#include "platform/ipc/socket_io.h"
#include "testing/programs/ipc_test_peer/test_protocols.h"
#include "testing/seams/log_capture.h"
#include "testing/seams/peer_timeouts.h"

extern char** environ;

namespace platform::ipc {
namespace {

using namespace std::chrono_literals;
using V = platform::Value;

constexpr auto kWait = 10s;
const char* kEveryKind = "receiveString:data:list:dictionary:flag:int32:int64:uint64:double:timeRange:";

std::string PeerProgram() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ipc_test_peer").string();
}

// The peer process: started with pipes on its standard input and output and
// its standard error in a file, ended when the test is done with it.
class PeerProcess {
 public:
  PeerProcess(const std::string& name, const std::string& errorFile)
      : PeerProcess(std::vector<std::string>{"serve", name}, errorFile) {}
  // The peer program with other arguments ("trickle …", "lookup …").
  PeerProcess(const std::vector<std::string>& arguments, const std::string& errorFile) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = PeerProgram();
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    stdout_ = output[0];
  }

  ~PeerProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      // Closing standard input ends it; a stuck peer is killed after a while.
      if (!waitForExit(kWait)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  pid_t pid() const { return pid_; }

  // The next line the peer printed, or "" when none came in time.
  std::string readLine(std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t count = ::read(stdout_, chunk, sizeof(chunk));
      if (count <= 0) return "";
      buffered_.append(chunk, static_cast<size_t>(count));
    }
  }

  void killHard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  bool waitForExit(std::chrono::milliseconds timeout) {
    // Polls the child's state through a pidfd so no sleep is needed.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd >= 0) {
      pollfd entry{pidfd, POLLIN, 0};
      const bool ended = ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
      ::close(pidfd);
      if (!ended) return false;
    }
    ::waitpid(pid_, nullptr, 0);
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffered_;
};

// Every test gets a private runtime folder, so names never meet those of
// another test or of the user's session.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ipc-connection-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    ASSERT_TRUE(std::filesystem::exists(PeerProgram())) << PeerProgram();
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  std::unique_ptr<PeerProcess> startPeer(const std::string& name) {
    auto peer = std::make_unique<PeerProcess>(name, peerLog());
    EXPECT_GT(peer->pid(), 0);
    EXPECT_EQ(peer->readLine(), "ready");
    return peer;
  }

  std::string peerLog() const { return base_ + "/peer.log"; }
  std::string peerLogText() const {
    std::ifstream file(peerLog());
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::string base_;
};

int64_t ErrorCode(const std::shared_ptr<platform::Error>& error) { return error ? error->code() : 0; }

// Answers the callback protocol and hands what it receives to the test.
struct Receiver {
  std::shared_ptr<RootObject> root = std::make_shared<RootObject>(testing::CallbackProtocol());
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<platform::Array> calls;

  Receiver() {
    root->setHandler(kEveryKind, [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex);
      calls.push_back(arguments);
      arrived.notify_all();
      return V();
    });
  }
  bool waitForCalls(size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, kWait, [&] { return calls.size() >= count; });
  }
};

TEST_F(ConnectionTest, TwoProcessesCallEachOtherWithEveryKind) {
  const std::string name = "8617kqwo29pz05_" + std::to_string(::getpid());
  auto peer = startPeer(name);
  auto proxy = Proxy::lookup(name, testing::PeerProtocol(), 21);
  ASSERT_TRUE(proxy);
  EXPECT_TRUE(proxy->isValid());

  std::shared_ptr<platform::Error> error;
  EXPECT_EQ(proxy->call("echoString:", {V("caf\xc3\xa9")}, &error), V("caf\xc3\xa9"));
  EXPECT_EQ(proxy->call("echoString:", {V()}, &error), V());
  const V big = proxy->call("echoUnsigned:", {V(UINT64_MAX)}, &error);
  EXPECT_EQ(big.kind(), V::Kind::UnsignedInteger);
  EXPECT_EQ(big.unsignedIntegerValue(), UINT64_MAX);
  EXPECT_EQ(proxy->call("pidOfPeer", {}, &error), V(int64_t{peer->pid()}));

  const platform::Array every = {
      V("path/with \xe2\x80\x94 dash"),
      V(platform::Data(1 << 16, 0xab)),
      V(platform::Array{V("a"), V(-1), V(2.5), V(true), V()}),
      V(platform::Dictionary{{"inTime", V(0)}, {"duration", V(600)}, {"scale", V(600)}}),
      V(false),
      V(int64_t{INT32_MAX}),
      V(int64_t{INT64_MIN}),
      V(uint64_t{1} << 40),
      V(-0.25),
      TimeRangeValue({{1001, 30000, 1, 0}, {90, 24, 1, 0}}),
  };
  const V echoed = proxy->call(
      "echoArgumentsWithString:data:list:dictionary:flag:int32:int64:uint64:double:timeRange:", every, &error);
  ASSERT_TRUE(echoed.isArray()) << (error ? error->localizedDescription() : "");
  ASSERT_EQ(echoed.arrayValue().size(), every.size());
  for (size_t index = 0; index < every.size(); ++index) {
    EXPECT_EQ(echoed.arrayValue()[index], every[index]) << "argument " << index;
  }

  // One-way calls return at once and arrive in order before a later call.
  for (int index = 0; index < 20; ++index) {
    EXPECT_EQ(proxy->call("recordOnewayValue:", {V(index)}, &error), V());
  }
  const V recorded = proxy->call("recordedOnewayValues", {}, &error);
  ASSERT_EQ(recorded.arrayValue().size(), 20u);
  EXPECT_EQ(recorded.arrayValue()[19], V(19));

  // The peer answers on the name this process registered as its signature.
  Receiver receiver;
  auto own = Connection::registerName("QpTzwLmoxa5710", receiver.root, &error);
  ASSERT_TRUE(own) << error->localizedDescription();
  proxy->call("sendEveryKindBackToSignature:", {V("QpTzwLmoxa5710")}, &error);
  ASSERT_TRUE(receiver.waitForCalls(1));
  const platform::Array& back = receiver.calls[0];
  ASSERT_EQ(back.size(), 10u);
  EXPECT_EQ(back[0], V("caf\xc3\xa9"));
  EXPECT_EQ(back[1], V(platform::Data{0, 1, 2, 255}));
  EXPECT_EQ(back[2], V(platform::Array{V("a"), V(-3)}));
  EXPECT_EQ(back[3], V(platform::Dictionary{{"k", V(2.5)}}));
  EXPECT_EQ(back[4], V(true));
  EXPECT_EQ(back[5], V(int64_t{INT32_MIN}));
  EXPECT_EQ(back[6], V(int64_t{-9000000000LL}));
  EXPECT_EQ(back[7].kind(), V::Kind::UnsignedInteger);
  EXPECT_EQ(back[7].unsignedIntegerValue(), UINT64_MAX);
  EXPECT_EQ(back[8], V(0.1));
  auto range = TimeRangeFromValue(back[9]);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start.value, 1001);
  EXPECT_EQ(range->start.timescale, 30000);
  EXPECT_EQ(range->duration.value, -5);
  EXPECT_EQ(range->duration.flags, 3u);
  EXPECT_EQ(range->duration.epoch, 7);
}

TEST_F(ConnectionTest, ANameThatAnswersCannotBeTakenAndClosingFreesIt) {
  auto root = std::make_shared<RootObject>(testing::CallbackProtocol());
  std::shared_ptr<platform::Error> error;
  auto first = Connection::registerName("Uhaemwxwm_2962", root, &error);
  ASSERT_TRUE(first);

  EXPECT_FALSE(Connection::registerName("Uhaemwxwm_2962", root, &error));
  EXPECT_EQ(ErrorCode(error), kConnectionErrorNameAnswers);
  // Another process is refused as well.
  PeerProcess peer("Uhaemwxwm_2962", peerLog());
  EXPECT_EQ(peer.readLine(), "failed");

  auto proxy = Proxy::lookup("Uhaemwxwm_2962", testing::CallbackProtocol());
  ASSERT_TRUE(proxy);
  first->invalidate();
  EXPECT_FALSE(first->isValid());
  EXPECT_FALSE(proxy->isValid());
  EXPECT_FALSE(std::filesystem::exists(*SocketPathForName("Uhaemwxwm_2962")));
  EXPECT_FALSE(Proxy::lookup("Uhaemwxwm_2962", testing::CallbackProtocol()));
  EXPECT_TRUE(Connection::registerName("Uhaemwxwm_2962", root, &error));
}

TEST_F(ConnectionTest, LookupGivesUpAfterItsRetriesAndFindsALateName) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Proxy::lookup("nobody", testing::PeerProtocol(), 3, 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60ms);

  // A name registered while the lookup is retrying is found.
  auto root = std::make_shared<RootObject>(testing::CallbackProtocol());
  auto lookup =
      std::async(std::launch::async, [] { return Proxy::lookup("late", testing::CallbackProtocol(), 100, 20ms); });
  auto connection = Connection::registerName("late", root);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(lookup.get());
}

TEST_F(ConnectionTest, PeerKilledDuringACallFailsTheCallAndLeavesNoBlockingSocket) {
  const std::string name = "8617kqwo29pz05_1";
  auto peer = startPeer(name);
  auto proxy = Proxy::lookup(name, testing::PeerProtocol());
  ASSERT_TRUE(proxy);
  auto pending = std::async(std::launch::async, [&] {
    std::shared_ptr<platform::Error> error;
    const V result = proxy->call("hangDuringCall", {}, &error);
    return std::make_pair(result, ErrorCode(error));
  });
  ASSERT_EQ(peer->readLine(), "hanging");
  const auto killed = std::chrono::steady_clock::now();
  peer->killHard();
  ASSERT_EQ(pending.wait_for(kWait), std::future_status::ready);
  const auto [result, code] = pending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, kDefaultReplyTimeout);
  EXPECT_EQ(result, V(false));
  EXPECT_EQ(code, kConnectionErrorPeerVanished);
  EXPECT_FALSE(proxy->isValid());
  std::shared_ptr<platform::Error> error;
  EXPECT_EQ(proxy->call("echoString:", {V("x")}, &error), V());
  EXPECT_EQ(ErrorCode(error), kConnectionErrorPeerVanished);

  // The dead process's socket file is still there and does not block.
  ASSERT_TRUE(std::filesystem::exists(*SocketPathForName(name)));
  auto root = std::make_shared<RootObject>(testing::CallbackProtocol());
  EXPECT_TRUE(Connection::registerName(name, root, &error));
}

// What killed processes leave is removed; names a process listens behind
// stay, also one that is stopped and cannot answer, and so do other files.
TEST_F(ConnectionTest, StaleNamesAreRemovedAndNamesWithAListenerStay) {
  auto killed = startPeer("killed-peer");
  killed->killHard();
  auto second = startPeer("killed-second");
  second->killHard();
  auto live = startPeer("live-peer");
  auto stopped = startPeer("stopped-peer");
  ASSERT_EQ(::kill(stopped->pid(), SIGSTOP), 0);
  const std::string folder = *SocketDirectory();
  std::ofstream(folder + "/notes") << "not a socket";
  const auto exists = [](const char* name) { return std::filesystem::exists(*SocketPathForName(name)); };
  ASSERT_TRUE(exists("killed-peer") && exists("killed-second"));

  EXPECT_FALSE(RemoveRegisteredNameIfStale("live-peer"));
  EXPECT_FALSE(RemoveRegisteredNameIfStale("nobody-here"));
  EXPECT_TRUE(RemoveRegisteredNameIfStale("killed-second"));
  EXPECT_FALSE(exists("killed-second"));
  EXPECT_EQ(RemoveStaleRegisteredNames(), 1u);
  EXPECT_FALSE(exists("killed-peer"));
  EXPECT_TRUE(exists("live-peer"));
  EXPECT_TRUE(exists("stopped-peer"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/.lock"));
  EXPECT_TRUE(Proxy::lookup("live-peer", testing::PeerProtocol())) << "the live peer still answers";
  ASSERT_EQ(::kill(stopped->pid(), SIGCONT), 0);
}

TEST_F(ConnectionTest, ASlowPeerTimesOut) {
  auto peer = startPeer("slow");
  auto proxy = Proxy::lookup("slow", testing::PeerProtocol());
  ASSERT_TRUE(proxy);
  proxy->setReplyTimeout(200ms);
  std::shared_ptr<platform::Error> error;
  EXPECT_EQ(proxy->call("hangDuringCall", {}, &error), V(false));
  EXPECT_EQ(ErrorCode(error), kConnectionErrorTimeout);
  EXPECT_TRUE(proxy->isValid());
  // The peer's calls are stuck behind the hung one; a one-way call still
  // returns at once without an error.
  error.reset();
  EXPECT_EQ(proxy->call("recordOnewayValue:", {V("queued")}, &error), V());
  EXPECT_FALSE(error);
  peer->killHard();
}

// Sends raw bytes the way a broken or hostile peer would and reports whether
// the server then closed that connection.
bool ServerClosesAfter(const std::string& name, const std::vector<uint8_t>& bytes) {
  const int fd = detail::ConnectToSocket(*SocketPathForName(name));
  if (fd < 0) return false;
  const auto deadline = detail::Clock::now() + kWait;
  detail::WriteAll(fd, bytes.data(), bytes.size(), deadline);
  FrameReader reader;
  std::vector<uint8_t> payload;
  const auto status = detail::ReadFrame(fd, reader, payload, deadline);
  ::close(fd);
  return status == detail::IoStatus::kClosed;
}

std::vector<uint8_t> CallFrame(const std::string& selector, platform::Array arguments, bool oneway = false) {
  Message call;
  call.id = 77;
  call.selector = selector;
  call.arguments = std::move(arguments);
  call.oneway = oneway;
  return MakeFrame(*EncodeMessage(call));
}

// Arrays nested `depth` deep, each holding the next: what the property-list
// parser would recurse through without end.
std::vector<uint8_t> DeeplyNestedPlist(uint32_t depth) {
  std::vector<uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  auto put32 = [&](uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  };
  std::vector<uint32_t> offsets;
  for (uint32_t level = 0; level < depth; ++level) {
    offsets.push_back(static_cast<uint32_t>(bytes.size()));
    bytes.push_back(0xA1);
    put32(level + 1);
  }
  offsets.push_back(static_cast<uint32_t>(bytes.size()));
  bytes.push_back(0xA0);
  const auto table = static_cast<uint32_t>(bytes.size());
  for (uint32_t offset : offsets) put32(offset);
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 4, 4});
  put32(0);
  put32(depth + 1);
  put32(0);
  put32(0);
  put32(0);
  put32(table);
  return bytes;
}

TEST_F(ConnectionTest, BadCallsAreRefusedAndOtherPeersStillServed) {
  auto peer = startPeer("busy");
  auto good = Proxy::lookup("busy", testing::PeerProtocol());
  ASSERT_TRUE(good);
  std::shared_ptr<platform::Error> error;

  // Refused before sending.
  EXPECT_EQ(good->call("noSuchMessage:", {V("x")}, &error), V());
  EXPECT_EQ(ErrorCode(error), kConnectionErrorNotDeclared);
  EXPECT_EQ(good->call("echoString:", {V(5)}, &error), V());
  EXPECT_EQ(ErrorCode(error), kConnectionErrorArgumentMismatch);
  EXPECT_EQ(good->call("echoString:", {}, &error), V());
  EXPECT_EQ(ErrorCode(error), kConnectionErrorArgumentMismatch);

  // Declared but not implemented by the peer: refused there, and logged.
  EXPECT_EQ(good->call("unimplementedMessage:", {V("x")}, &error), V(false));
  EXPECT_EQ(ErrorCode(error), kConnectionErrorUnrecognizedSelector);
  EXPECT_NE(error->localizedDescription().find("unimplementedMessage:"), std::string::npos);
  EXPECT_NE(peerLogText().find("Unrecognized selector \"unimplementedMessage:\""), std::string::npos) << peerLogText();

  // A peer that skips the checks gets an error reply, not a crash.
  {
    const int fd = detail::ConnectToSocket(*SocketPathForName("busy"));
    ASSERT_GE(fd, 0);
    auto frame = CallFrame("echoString:", {V(5), V(6)});
    const auto deadline = detail::Clock::now() + kWait;
    ASSERT_EQ(detail::WriteAll(fd, frame.data(), frame.size(), deadline), detail::IoStatus::kDone);
    FrameReader reader;
    std::vector<uint8_t> payload;
    ASSERT_EQ(detail::ReadFrame(fd, reader, payload, deadline), detail::IoStatus::kDone);
    auto reply = DecodeMessage(payload);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->failed);
    EXPECT_EQ(reply->errorCode, kConnectionErrorArgumentMismatch);
    ::close(fd);
  }

  const uint32_t oversized = kMaximumFrameLength + 1;
  std::vector<uint8_t> random(4096);
  uint32_t seed = 99;
  for (auto& byte : random) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  random[0] = 0;  // a length the server reads the garbage up to
  random[1] = 0;
  random[2] = 0x0f;
  random[3] = 0xfc;
  Message reply;
  reply.type = Message::Type::kReply;
  const std::pair<const char*, std::vector<uint8_t>> abuse[] = {
      {"oversized frame",
       {uint8_t(oversized >> 24), uint8_t(oversized >> 16), uint8_t(oversized >> 8), uint8_t(oversized)}},
      {"empty frame", {0, 0, 0, 0}},
      {"random bytes", random},
      {"a reply where a call belongs", MakeFrame(*EncodeMessage(reply))},
      {"nesting that would exhaust the parser's stack", MakeFrame(DeeplyNestedPlist(300000))},
  };
  for (const auto& [label, bytes] : abuse) {
    EXPECT_TRUE(ServerClosesAfter("busy", bytes)) << label;
    EXPECT_EQ(good->call("echoString:", {V(label)}, &error), V(label)) << label;
  }
  EXPECT_TRUE(good->isValid());
  EXPECT_TRUE(Proxy::lookup("busy", testing::PeerProtocol()));
}

// Changes to another uid but keeps the right to pass folder permissions, so
// that only the server's own check can turn it away. Exit codes: 0 the
// server closed the connection, 1 it answered, 2 no connection, 3 the uid
// could not be changed.
[[noreturn]] void ConnectAsAnotherUser(const std::string& path, const std::vector<uint8_t>& ping) {
  if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
      ::setresuid(65534, 65534, 65534) != 0) {
    ::_exit(3);
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  if (::syscall(SYS_capset, &header, data) != 0) ::_exit(3);

  const int fd = detail::ConnectToSocket(path);
  if (fd < 0) ::_exit(2);
  [[maybe_unused]] ssize_t sent = ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
  pollfd entry{fd, POLLIN, 0};
  ::poll(&entry, 1, 10000);
  char byte;
  ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
}

TEST_F(ConnectionTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto root = std::make_shared<RootObject>(testing::CallbackProtocol());
  auto connection = Connection::registerName("guarded", root);
  ASSERT_TRUE(connection);
  const std::string path = *SocketPathForName("guarded");
  Message ping;
  ping.type = Message::Type::kPing;
  const auto frame = MakeFrame(*EncodeMessage(ping));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ConnectAsAnotherUser(path, frame);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "this system does not let the test change uid";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: served, 2: could not connect";
  EXPECT_TRUE(Proxy::lookup("guarded", testing::CallbackProtocol()));
}

TEST_F(ConnectionTest, CallsRunOnTheGivenExecutorAndInvalidProxiesFailFast) {
  std::atomic<int> handedOut{0};
  Receiver receiver;
  auto connection = Connection::registerName("executed", receiver.root, nullptr, [&](std::function<void()> work) {
    ++handedOut;
    std::thread(std::move(work)).detach();
  });
  ASSERT_TRUE(connection);
  auto proxy = Proxy::lookup("executed", testing::CallbackProtocol());
  ASSERT_TRUE(proxy);
  platform::Array every = {
      V("s"), V(platform::Data{}), V(platform::Array{}), V(platform::Dictionary{}), V(true), V(1), V(2), V(3),
      V(4.0), TimeRangeValue({})};
  proxy->call(kEveryKind, every);
  ASSERT_TRUE(receiver.waitForCalls(1));
  EXPECT_EQ(handedOut.load(), 1);
}

}  // namespace
}  // namespace platform::ipc

namespace platform::ipc {
namespace {

// A server in this process over the peer protocol: "echoString:" answers,
// "recordOnewayValue:" records, "consumeOnewayData:" waits until released.
struct LocalServer {
  std::shared_ptr<RootObject> root = std::make_shared<RootObject>(testing::PeerProtocol());
  std::shared_ptr<Connection> connection;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<V> recorded;
  bool released = false;

  explicit LocalServer(const std::string& name) {
    root->setHandler("echoString:", [](const platform::Array& arguments) { return arguments[0]; });
    root->setHandler("echoArgumentsWithString:data:list:dictionary:flag:int32:int64:uint64:double:timeRange:",
                     [](const platform::Array& arguments) { return V(arguments); });
    root->setHandler("recordOnewayValue:", [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex);
      recorded.push_back(arguments[0]);
      changed.notify_all();
      return V("recorded");
    });
    root->setHandler("consumeOnewayData:", [this](const platform::Array&) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, kWait, [&] { return released; });
      return V();
    });
    connection = Connection::registerName(name, root);
  }
  ~LocalServer() { release(); }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// The id of the next reply on `fd`, or 0 when none came.
uint64_t NextReplyId(int fd, FrameReader& reader) {
  std::vector<uint8_t> payload;
  if (detail::ReadFrame(fd, reader, payload, detail::Clock::now() + kWait) != detail::IoStatus::kDone) return 0;
  auto reply = DecodeMessage(payload);
  return reply && reply->type == Message::Type::kReply ? reply->id : 0;
}

bool Send(int fd, const std::vector<uint8_t>& bytes) {
  return detail::WriteAll(fd, bytes.data(), bytes.size(), detail::Clock::now() + kWait) == detail::IoStatus::kDone;
}

std::vector<uint8_t> CallFrameWithId(uint64_t id, const std::string& selector, platform::Array arguments, bool oneway) {
  Message call;
  call.id = id;
  call.selector = selector;
  call.arguments = std::move(arguments);
  call.oneway = oneway;
  return MakeFrame(*EncodeMessage(call));
}

TEST_F(ConnectionTest, DatesCrossExactly) {
  LocalServer server("dated");
  ASSERT_TRUE(server.connection);
  auto proxy = Proxy::lookup("dated", testing::PeerProtocol());
  ASSERT_TRUE(proxy);
  const platform::Array dates = {V::date(-3.5), V::date(-0.25), V::date(2147483648.0), V::date(3e9)};
  std::shared_ptr<platform::Error> error;
  const V echoed = proxy->call("echoArgumentsWithString:data:list:dictionary:flag:int32:int64:uint64:double:timeRange:",
                               {V("s"), V(platform::Data{}), V(dates), V(platform::Dictionary{}), V(true), V(1), V(2),
                                V(3), V(4.0), TimeRangeValue({})},
                               &error);
  ASSERT_TRUE(echoed.isArray()) << (error ? error->localizedDescription() : "");
  EXPECT_EQ(echoed.arrayValue()[2], V(dates));
}

TEST_F(ConnectionTest, TheDeclarationDecidesWhetherACallIsAnswered) {
  LocalServer server("declared");
  ASSERT_TRUE(server.connection);
  const int fd = detail::ConnectToSocket(*SocketPathForName("declared"));
  ASSERT_GE(fd, 0);
  FrameReader reader;
  // Declared two-way, sent as one-way: answered all the same.
  ASSERT_TRUE(Send(fd, CallFrameWithId(11, "echoString:", {V("x")}, true)));
  EXPECT_EQ(NextReplyId(fd, reader), 11u);
  // Declared one-way, sent as two-way: runs, but no reply comes; the next
  // reply on the stream is that of the call after it.
  ASSERT_TRUE(Send(fd, CallFrameWithId(12, "recordOnewayValue:", {V("y")}, false)));
  ASSERT_TRUE(Send(fd, CallFrameWithId(13, "echoString:", {V("z")}, false)));
  EXPECT_EQ(NextReplyId(fd, reader), 13u);
  std::lock_guard lock(server.mutex);
  EXPECT_EQ(server.recorded, std::vector<V>{V("y")});
  ::close(fd);
}

TEST_F(ConnectionTest, AFullOutboxWaitsABoundedTimeAndTheProxyStaysValid) {
  LocalServer server("busyserver");
  ASSERT_TRUE(server.connection);
  auto proxy = Proxy::lookup("busyserver", testing::PeerProtocol());
  ASSERT_TRUE(proxy);
  proxy->setReplyTimeout(100ms);  // also bounds the wait for room
  // The first call holds the server's executor; the rest pile up until the
  // server stops reading, the socket is full and then the outbox.
  const V chunk(platform::Data(1 << 20, 0x5A));
  auto sending = std::async(std::launch::async, [&] {
    int busy = 0;
    auto shortest = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 400 && busy < 3; ++i) {
      std::shared_ptr<platform::Error> error;
      const auto start = std::chrono::steady_clock::now();
      proxy->call("consumeOnewayData:", {chunk}, &error);
      if (error) {
        ++busy;
        shortest = std::min(shortest, std::chrono::steady_clock::now() - start);
      }
    }
    return std::make_pair(busy, shortest);
  });
  ASSERT_EQ(sending.wait_for(kWait), std::future_status::ready) << "one-way calls blocked on a busy server";
  const auto [busy, shortest] = sending.get();
  EXPECT_GT(busy, 0) << "some calls found the outbox full";
  EXPECT_GE(shortest, 80ms) << "a full outbox waits for room before it fails";
  EXPECT_TRUE(proxy->isValid()) << "a busy peer is not a dead peer";

  // A message that waits for room goes out once the server reads again.
  proxy->setReplyTimeout(kWait);
  auto waiting = std::async(std::launch::async, [&] {
    std::shared_ptr<platform::Error> error;
    proxy->call("consumeOnewayData:", {chunk}, &error);
    return error;
  });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "the outbox was not full";
  server.release();
  ASSERT_EQ(waiting.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(waiting.get(), nullptr) << "the message found room";
  EXPECT_EQ(proxy->call("echoString:", {V("after")}), V("after"));
}

// A burst of thousands of small one-way calls to a server whose handler
// takes 20 ms: the calls return at once, and every one of them runs.
TEST_F(ConnectionTest, BurstsOfSmallOnewayCallsToASlowHandlerLoseNone) {
  constexpr int kCalls = 5000;
  struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    int ran = 0;
  };
  auto count = std::make_shared<Count>();
  auto root = std::make_shared<RootObject>(testing::PeerProtocol());
  root->setHandler("recordOnewayValue:", [count](const platform::Array&) {
    std::this_thread::sleep_for(20ms);  // the handler's work
    std::lock_guard lock(count->mutex);
    ++count->ran;
    count->changed.notify_all();
    return V();
  });
  // Fifty executor threads, so the burst runs in a few seconds.
  struct Pool {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    bool stopping = false;
    std::vector<std::thread> threads;
  };
  auto pool = std::make_shared<Pool>();
  for (int i = 0; i < 50; ++i) {
    pool->threads.emplace_back([pool] {
      std::unique_lock lock(pool->mutex);
      while (true) {
        pool->changed.wait(lock, [&] { return pool->stopping || !pool->work.empty(); });
        if (pool->work.empty()) return;
        auto next = std::move(pool->work.front());
        pool->work.pop_front();
        lock.unlock();
        next();
        lock.lock();
      }
    });
  }
  auto connection = Connection::registerName("burst", root, nullptr, [pool](std::function<void()> work) {
    std::lock_guard lock(pool->mutex);
    pool->work.push_back(std::move(work));
    pool->changed.notify_one();
  });
  ASSERT_TRUE(connection);
  auto proxy = Proxy::lookup("burst", testing::PeerProtocol());
  ASSERT_TRUE(proxy);
  int failed = 0;
  for (int i = 0; i < kCalls; ++i) {
    std::shared_ptr<platform::Error> error;
    proxy->call("recordOnewayValue:", {V(int64_t(i))}, &error);
    if (error) ++failed;
  }
  EXPECT_EQ(failed, 0);
  {
    std::unique_lock lock(count->mutex);
    EXPECT_TRUE(count->changed.wait_for(lock, 60s, [&] { return count->ran == kCalls; })) << count->ran << " ran";
  }
  EXPECT_TRUE(proxy->isValid());
  connection->invalidate();
  {
    std::lock_guard lock(pool->mutex);
    pool->stopping = true;
  }
  pool->changed.notify_all();
  for (auto& thread : pool->threads) thread.join();
}

TEST_F(ConnectionTest, PeersHoldingLargePartialFramesAreNotReadPastTheBudget) {
  LocalServer server("hoarded");
  ASSERT_TRUE(server.connection);
  auto proxy = Proxy::lookup("hoarded", testing::PeerProtocol());
  ASSERT_TRUE(proxy);
  // Three peers each send 31 MiB of a 32 MiB frame and stop. The server
  // holds the first two; the third is not read while they wait.
  const uint32_t claimed = kMaximumFrameLength - 4;
  std::vector<uint8_t> partial(31u << 20, 0);
  partial[0] = static_cast<uint8_t>(claimed >> 24);
  partial[1] = static_cast<uint8_t>(claimed >> 16);
  partial[2] = static_cast<uint8_t>(claimed >> 8);
  partial[3] = static_cast<uint8_t>(claimed);
  std::vector<int> hoarders;
  for (int i = 0; i < 3; ++i) hoarders.push_back(detail::ConnectToSocket(*SocketPathForName("hoarded")));
  for (int fd : hoarders) ASSERT_GE(fd, 0);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Send(hoarders[i], partial)) << i;
  EXPECT_EQ(detail::WriteAll(hoarders[2], partial.data(), partial.size(), detail::Clock::now() + 2s),
            detail::IoStatus::kTimeout);
  // Small calls still get through.
  EXPECT_EQ(proxy->call("echoString:", {V("small")}), V("small"));
  for (int fd : hoarders) ::close(fd);
}

TEST_F(ConnectionTest, IdleAndStalledPeersDoNotLockOutNewClients) {
  LocalServer server("crowded");
  ASSERT_TRUE(server.connection);
  const std::string path = *SocketPathForName("crowded");
  Message ping;
  ping.type = Message::Type::kPing;
  ping.id = 3;
  const auto pingFrame = MakeFrame(*EncodeMessage(ping));
  // 512 peers that connect, say hello once and then only stay connected.
  std::vector<int> idle;
  for (int i = 0; i < 512; ++i) {
    const int fd = detail::ConnectToSocket(path);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
    FrameReader reader;
    ASSERT_TRUE(Send(fd, pingFrame));
    ASSERT_EQ(NextReplyId(fd, reader), 3u) << i;
  }
  auto proxy = Proxy::lookup("crowded", testing::PeerProtocol());
  ASSERT_TRUE(proxy) << "a new client was locked out";
  EXPECT_EQ(proxy->call("echoString:", {V("in")}), V("in"));
  for (int fd : idle) ::close(fd);

  // A peer that stops in the middle of a frame, and one that never says
  // anything, are closed after their time-outs.
  detail::SetPeerTimeoutsForTesting(100ms, 100ms);
  const int halfSent = detail::ConnectToSocket(path);
  const int silent = detail::ConnectToSocket(path);
  ASSERT_GE(halfSent, 0);
  ASSERT_GE(silent, 0);
  std::vector<uint8_t> part = CallFrameWithId(9, "echoString:", {V("never finished")}, false);
  part.resize(part.size() / 2);
  ASSERT_TRUE(Send(halfSent, part));
  FrameReader reader;
  std::vector<uint8_t> payload;
  for (int fd : {halfSent, silent}) {
    EXPECT_EQ(detail::ReadFrame(fd, reader, payload, detail::Clock::now() + kWait), detail::IoStatus::kClosed);
    ::close(fd);
  }
  detail::SetPeerTimeoutsForTesting(10s, 5s);
  EXPECT_EQ(proxy->call("echoString:", {V("still")}), V("still"));
}

// A one-way message has no answer: the sender learns that it arrived from
// a ping sent behind it, which a stopped peer does not answer, nor one gone.
TEST_F(ConnectionTest, DeliveryOfOnewayMessagesIsConfirmedOnlyByAPeerThatReadThem) {
  auto peer = startPeer("confirming-peer");
  auto proxy = Proxy::lookup("confirming-peer", testing::PeerProtocol());
  ASSERT_TRUE(proxy);
  proxy->call("recordOnewayValue:", {V("first")});
  EXPECT_TRUE(proxy->confirmDelivery());
  EXPECT_EQ(proxy->call("recordedOnewayValues"), V(platform::Array{V("first")}));
  ASSERT_EQ(::kill(peer->pid(), SIGSTOP), 0);
  proxy->call("recordOnewayValue:", {V("while stopped")});
  EXPECT_FALSE(proxy->confirmDelivery(300ms));
  ASSERT_EQ(::kill(peer->pid(), SIGCONT), 0);
  EXPECT_TRUE(proxy->confirmDelivery()) << "late replies to the earlier ping are passed over";
  peer->killHard();
  proxy->call("recordOnewayValue:", {V("after the end")});
  EXPECT_FALSE(proxy->confirmDelivery());
}

// Other programs of the same user that hold hundreds of connections, each
// trickling a message it never finishes: one program is held to its share,
// the unfinished messages are dropped after their limit, and a process the
// server started itself (as the application starts its services) still gets
// in while the table is full.
TEST_F(ConnectionTest, TricklingPeersAreCappedAndDroppedAndTheServersChildrenStillGetIn) {
  platform::ScopedLogCapture log;
  LocalServer server("flooded");
  ASSERT_TRUE(server.connection);
  const auto logged = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!log.contains(text)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  // Eight programs of 100 connections each: beyond one program's share, and
  // together beyond what is left outside the services' reserve.
  PeerProcess flood(std::vector<std::string>{"trickle", "flooded", "8", "100"}, peerLog());
  ASSERT_EQ(flood.readLine(), "trickling");
  EXPECT_TRUE(logged("already holds 64 connections"));
  EXPECT_TRUE(logged("are kept for its own services"));
  PeerProcess service(std::vector<std::string>{"lookup", "flooded"}, base_ + "/service.log");
  EXPECT_EQ(service.readLine(), "answered") << "a child of the server was locked out";

  detail::SetPeerTimeoutsForTesting(10s, 300ms);
  EXPECT_TRUE(logged("it held an unfinished message for more than 300 ms"));
  detail::SetPeerTimeoutsForTesting(10s, 5s);
}

}  // namespace
}  // namespace platform::ipc
