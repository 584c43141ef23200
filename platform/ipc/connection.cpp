#include "platform/ipc/connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ipc/frame.h"
#include "platform/ipc/ipc_log.h"
#include "platform/ipc/message.h"
#include "platform/ipc/peer_probe.h"
#include "platform/ipc/proxy.h"
#include "platform/ipc/serial_worker.h"
#include "platform/ipc/socket_directory.h"
#include "platform/ipc/socket_io.h"

namespace platform::ipc {
namespace {

// A peer with this many calls waiting for the executor is not read from
// until some have run, so one busy peer cannot make the server hoard memory.
constexpr size_t kMaximumPendingCalls = 256;
// A peer that does not read its replies is dropped once this much waits.
constexpr size_t kMaximumQueuedReplyBytes = 2 * size_t{kMaximumFrameLength};
constexpr size_t kMaximumPeers = 512;
// Of those, these are kept for the processes this server started (the
// application's own services): other peers that crowd the table, however
// many, never lock them out.
constexpr size_t kPeersReservedForChildren = 64;
// Connections one other process may hold at once; a program that opens
// more is refused the rest, so it cannot fill the table alone. The server's
// own process and its children are not counted here.
constexpr size_t kMaximumPeersPerProcess = 64;
// Refusals of one kind are logged once, then at most once in this long
// with the count since, so a flood of connections cannot flood the log.
constexpr auto kRefusalLogInterval = std::chrono::seconds(10);
// Bytes read from one peer before the others get their turn.
constexpr size_t kReadBudget = 1 << 20;
// Bytes all peers together may hold in the server: frames partly received
// and calls received but not yet run. Past it nobody is read until some
// have run or a stalled peer is dropped.
constexpr size_t kMaximumBufferedBytes = 2 * size_t{kMaximumFrameLength} + kReadBudget;
// Past that budget a peer holding less than this is still read, so small
// calls go on while large frames wait.
constexpr size_t kSmallMessageAllowance = 64 * 1024;

using Clock = std::chrono::steady_clock;

platform::Array RestoredArguments(const MessageDeclaration& declaration, platform::Array restored) {
  for (size_t index = 0; index < restored.size() && index < declaration.arguments.size(); ++index) {
    restored[index] = RestoreDeclaredInteger(std::move(restored[index]), declaration.arguments[index]);
  }
  return restored;
}

}  // namespace

bool RootObject::setHandler(std::string_view selector, Handler handler) {
  if (protocol_.find(selector) == nullptr) {
    detail::LogLine("\"" + std::string(selector) + "\" is not a message of " + protocol_.name());
    return false;
  }
  std::lock_guard lock(mutex_);
  handlers_[std::string(selector)] = std::move(handler);
  return true;
}

bool RootObject::setRunsBesideExecutor(std::string_view selector) {
  if (protocol_.find(selector) == nullptr) return false;
  std::lock_guard lock(mutex_);
  besideExecutor_.insert(std::string(selector));
  return true;
}

bool RootObject::runsBesideExecutor(std::string_view selector) const {
  std::lock_guard lock(mutex_);
  return besideExecutor_.count(std::string(selector)) != 0;
}

RootObject::Handler RootObject::handlerFor(std::string_view selector) const {
  std::lock_guard lock(mutex_);
  auto found = handlers_.find(std::string(selector));
  return found == handlers_.end() ? Handler() : found->second;
}

struct Peer {
  int fd = -1;
  pid_t pid = 0;
  FrameReader reader;
  std::deque<std::vector<uint8_t>> outbox;
  size_t sentOfFront = 0;
  size_t queuedBytes = 0;
  size_t pendingCalls = 0;
  size_t pendingBytes = 0;  // payloads of calls not yet run
  Clock::time_point connectedAt;
  Clock::time_point lastActivity;
  Clock::time_point partialSince;  // when the frame now arriving began
  bool hasPartial = false;
  bool spoke = false;  // sent one whole frame
  bool child = false;  // a process this server's process started

  bool isIdle() const { return pendingCalls == 0 && outbox.empty() && reader.buffered() == 0; }
  // Bytes of this peer the server holds: a frame arriving, calls not yet run.
  size_t holds() const { return reader.buffered() + pendingBytes; }
};

// A frame read from a peer, decoded once the peers lock is released.
struct Incoming {
  uint64_t peerId;
  std::vector<uint8_t> payload;
};

// Everything the reading thread and the executor share. Work handed to the
// executor holds it alive, so it outlives the Connection object if need be.
struct ServerState : std::enable_shared_from_this<ServerState> {
  std::string name;
  std::string path;
  std::shared_ptr<RootObject> root;
  CallExecutor executor;
  std::unique_ptr<detail::SerialWorker> worker;
  // Runs the calls that go beside the executor; made on the first of them.
  std::unique_ptr<detail::SerialWorker> besideWorker;  // serving thread only

  int listenFd = -1;
  int wakeFd = -1;
  dev_t socketDevice = 0;
  ino_t socketInode = 0;

  std::atomic<bool> running{true};
  std::mutex mutex;  // guards peers
  std::unordered_map<uint64_t, Peer> peers;
  uint64_t nextPeerId = 1;
  // Refusals not yet logged, by kind, and when each kind was last logged.
  enum RefusalKind { kProcessFull, kTableFull, kRefusalKinds };
  struct Refusals {
    size_t unlogged = 0;
    std::optional<Clock::time_point> lastLogged;
  } refusals[kRefusalKinds];

  ~ServerState() {
    for (auto& [id, peer] : peers) ::close(peer.fd);
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd, &one, sizeof(one));
  }

  void post(std::function<void()> work, bool beside) {
    if (beside) {
      if (!besideWorker) besideWorker = std::make_unique<detail::SerialWorker>();
      besideWorker->post(std::move(work));
    } else if (executor) {
      executor(std::move(work));
    } else {
      worker->post(std::move(work));
    }
  }

  static std::vector<uint8_t> ReplyFrame(const Message& reply) {
    auto frame = EncodeFrame(reply);
    if (!frame) {
      Message failure;
      failure.type = Message::Type::kReply;
      failure.id = reply.id;
      failure.failed = true;
      failure.errorCode = kConnectionErrorRemoteFailure;
      failure.errorText = "The result cannot be sent";
      frame = EncodeFrame(failure);
    }
    return std::move(*frame);
  }

  void queueFrameLocked(Peer& peer, std::vector<uint8_t> frame) {
    peer.queuedBytes += frame.size();
    peer.outbox.push_back(std::move(frame));
  }

  // Called on the executor when a call has run. The reply is sent from here
  // when the socket takes it, so a round trip needs no extra thread hop.
  void finishCall(uint64_t peerId, const Message* reply, size_t payloadBytes) {
    std::vector<uint8_t> frame;
    if (reply != nullptr) frame = ReplyFrame(*reply);
    bool needsReadingThread = false;
    {
      std::lock_guard lock(mutex);
      auto found = peers.find(peerId);
      if (found == peers.end() || !running) return;
      Peer& peer = found->second;
      // A throttled peer, or a server that stopped reading for memory, reads
      // again now.
      needsReadingThread = peer.pendingCalls >= kMaximumPendingCalls || payloadBytes >= kReadBudget;
      if (peer.pendingCalls > 0) --peer.pendingCalls;
      peer.pendingBytes -= std::min(peer.pendingBytes, payloadBytes);
      peer.lastActivity = Clock::now();
      if (reply != nullptr) {
        queueFrameLocked(peer, std::move(frame));
        writePeerLocked(peerId, peer);
        found = peers.find(peerId);
        if (found != peers.end() && !found->second.outbox.empty()) needsReadingThread = true;
      }
    }
    if (needsReadingThread) wake();
  }

  void perform(uint64_t peerId, Message& call, size_t payloadBytes) {
    Message reply;
    reply.type = Message::Type::kReply;
    reply.id = call.id;
    auto fail = [&](int64_t code, const std::string& text) {
      detail::LogLine(text);
      reply.failed = true;
      reply.errorCode = code;
      reply.errorText = text;
    };

    const Protocol& protocol = root->protocol();
    const MessageDeclaration* declaration = protocol.find(call.selector);
    // The declaration says whether the caller waits for a reply; the flag on
    // the wire only counts for a selector the protocol does not know.
    const bool oneway = declaration ? declaration->oneway : call.oneway;
    RootObject::Handler handler = declaration ? root->handlerFor(call.selector) : nullptr;
    platform::Array arguments;
    std::string problem;
    if (!handler) {
      fail(kConnectionErrorUnrecognizedSelector,
           "Unrecognized selector \"" + call.selector + "\" sent to the root object of \"" + name + "\"");
    } else if (!ConformArguments(*declaration, RestoredArguments(*declaration, std::move(call.arguments)), arguments,
                                 problem)) {
      fail(kConnectionErrorArgumentMismatch, "Refused \"" + call.selector + "\" on \"" + name + "\": " + problem);
    } else {
      try {
        platform::Value result = handler(arguments);
        if (!oneway && declaration->result != ArgKind::kNone) {
          auto conformed = ConformValue(result, declaration->result);
          if (conformed) {
            reply.result = std::move(*conformed);
          } else {
            fail(kConnectionErrorRemoteFailure,
                 "The result of \"" + call.selector + "\" is not a " + std::string(ArgKindName(declaration->result)));
          }
        }
      } catch (const std::exception& exception) {
        fail(kConnectionErrorRemoteFailure, "\"" + call.selector + "\" failed: " + exception.what());
      } catch (...) {
        fail(kConnectionErrorRemoteFailure, "\"" + call.selector + "\" failed");
      }
    }
    finishCall(peerId, oneway ? nullptr : &reply, payloadBytes);
  }

  void dropPeerLocked(uint64_t peerId, const std::string& reason) {
    auto found = peers.find(peerId);
    if (found == peers.end()) return;
    if (!reason.empty()) {
      detail::LogLine("Closed the connection of process " + std::to_string(found->second.pid) + " to \"" + name +
                      "\": " + reason);
    }
    ::close(found->second.fd);
    peers.erase(found);
  }

  // Closes one idle peer to make room; a new peer that is not a child only
  // takes the room of another such peer, so the children's reserve holds.
  bool dropIdlestPeerLocked(bool forChild) {
    auto idlest = peers.end();
    for (auto it = peers.begin(); it != peers.end(); ++it) {
      if (!it->second.isIdle() || (!forChild && it->second.child)) continue;
      if (idlest == peers.end() || std::make_pair(it->second.spoke, it->second.lastActivity) <
                                       std::make_pair(idlest->second.spoke, idlest->second.lastActivity)) {
        idlest = it;
      }
    }
    if (idlest == peers.end()) return false;
    dropPeerLocked(idlest->first, "the server needed its slot for a new client");
    return true;
  }

  void refuseLocked(int fd, RefusalKind kind, const std::string& reason) {
    ::close(fd);
    const auto now = Clock::now();
    Refusals& counted = refusals[kind];
    ++counted.unlogged;
    if (counted.lastLogged && now - *counted.lastLogged < kRefusalLogInterval) return;
    const std::string what =
        counted.unlogged == 1 ? std::string("a connection") : std::to_string(counted.unlogged) + " connections";
    detail::LogLine("Refused " + what + " to \"" + name + "\": " + reason);
    counted.unlogged = 0;
    counted.lastLogged = now;
  }

  size_t bufferedBytesLocked() const {
    size_t total = 0;
    for (const auto& [id, peer] : peers) total += peer.holds();
    return total;
  }

  // Whether the server reads this peer now: not while it has too many calls
  // waiting, nor while the server's memory budget is spent (unless what the
  // peer holds is small).
  static bool isReadable(const Peer& peer, bool roomToRead) {
    return peer.pendingCalls < kMaximumPendingCalls && (roomToRead || peer.holds() < kSmallMessageAllowance);
  }

  // Drops peers that stay silent after connecting or stop in the middle of
  // a frame; answers how long until the next of them is due.
  int sweepPeersLocked(bool roomToRead) {
    const auto now = Clock::now();
    // A peer must send its first whole frame within `silent` of connecting,
    // and every frame it starts within `halfSent` of its first byte.
    const detail::PeerTimeouts limits =
        detail::LinkedPeerTimeouts ? detail::LinkedPeerTimeouts() : detail::PeerTimeouts{};
    const auto silent = limits.silent;
    const auto halfSent = limits.halfSent;
    auto next = Clock::time_point::max();
    std::vector<std::pair<uint64_t, std::string>> stale;
    const std::string stalled =
        "it held an unfinished message for more than " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(halfSent).count()) + " ms";
    for (auto& [id, peer] : peers) {
      if (peer.hasPartial && !isReadable(peer, roomToRead)) {
        // The server keeps it waiting: its time starts again once it is read.
        peer.partialSince = now;
      } else if (peer.hasPartial) {
        if (now - peer.partialSince >= halfSent) {
          stale.emplace_back(id, stalled);
        } else {
          next = std::min(next, peer.partialSince + halfSent);
        }
      } else if (!peer.spoke) {
        if (now - peer.connectedAt >= silent) {
          stale.emplace_back(id, "it sent nothing after connecting");
        } else {
          next = std::min(next, peer.connectedAt + silent);
        }
      }
    }
    for (const auto& [id, reason] : stale) dropPeerLocked(id, reason);
    if (next == Clock::time_point::max()) return -1;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return static_cast<int>(std::clamp<int64_t>(wait, 1, 60000));
  }

  void acceptPeers() {
    while (true) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;  // EAGAIN, or a transient failure the next round retries
      }
      pid_t pid = 0;
      if (!detail::PeerIsSameUser(fd, &pid)) {
        detail::LogLine("Refused a connection to \"" + name + "\" from process " + std::to_string(pid) +
                        " of another user");
        ::close(fd);
        continue;
      }
      const bool self = pid == ::getpid();
      const bool child = !self && detail::IsChildOfThisProcess(pid);
      std::lock_guard lock(mutex);
      size_t others = 0;       // peers that are not children
      size_t sameProcess = 0;  // peers of the new peer's process
      for (const auto& [id, existing] : peers) {
        others += !existing.child;
        sameProcess += existing.pid == pid;
      }
      if (!self && !child && sameProcess >= kMaximumPeersPerProcess) {
        refuseLocked(fd, kProcessFull,
                     "process " + std::to_string(pid) + " already holds " + std::to_string(kMaximumPeersPerProcess) +
                         " connections");
        continue;
      }
      // A full table makes room by closing the peer idle longest, so that
      // connections that merely stay open cannot lock new clients out.
      const bool full =
          peers.size() >= kMaximumPeers || (!child && others >= kMaximumPeers - kPeersReservedForChildren);
      if (full && !dropIdlestPeerLocked(child)) {
        refuseLocked(fd, kTableFull,
                     child ? "too many peers"
                           : "too many peers (the last " + std::to_string(kPeersReservedForChildren) +
                                 " are kept for its own services)");
        continue;
      }
      Peer peer;
      peer.fd = fd;
      peer.pid = pid;
      peer.child = child;
      peer.connectedAt = peer.lastActivity = Clock::now();
      peers.emplace(nextPeerId++, std::move(peer));
    }
  }

  // Reads what one peer sent and collects its whole frames, to be decoded
  // once the lock is released. `buffered` is what all peers hold; reading
  // stops when it reaches the budget.
  void readPeerLocked(uint64_t peerId, Peer& peer, std::vector<Incoming>& incoming, size_t& buffered) {
    uint8_t chunk[65536];
    size_t budget = kReadBudget;
    while (budget > 0 && peer.pendingCalls < kMaximumPendingCalls &&
           (buffered < kMaximumBufferedBytes || peer.holds() < kSmallMessageAllowance)) {
      const ssize_t received = ::recv(peer.fd, chunk, sizeof(chunk), 0);
      if (received == 0) {
        dropPeerLocked(peerId, "");
        return;
      }
      if (received < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        dropPeerLocked(peerId, "");
        return;
      }
      const auto now = Clock::now();
      peer.lastActivity = now;
      budget -= std::min(budget, static_cast<size_t>(received));
      buffered += static_cast<size_t>(received);
      peer.reader.append(chunk, static_cast<size_t>(received));
      bool completed = false;
      while (true) {
        std::vector<uint8_t> payload;
        const auto status = peer.reader.next(payload);
        if (status == FrameReader::Status::kNeedMore) break;
        if (status == FrameReader::Status::kMalformed) {
          dropPeerLocked(peerId, "frame too large or empty");
          return;
        }
        completed = true;
        peer.spoke = true;
        ++peer.pendingCalls;
        peer.pendingBytes += payload.size();
        buffered -= std::min(buffered, size_t{4});  // the length prefix is gone
        incoming.push_back(Incoming{peerId, std::move(payload)});
      }
      if (peer.reader.buffered() == 0) {
        peer.hasPartial = false;
      } else if (completed || !peer.hasPartial) {
        peer.hasPartial = true;
        peer.partialSince = now;
      }
    }
  }

  // Hands out what was decoded: pings are answered here, calls go to the
  // executor (collected in `work` so it is never called with the lock held)
  // even when the peer hung up right after sending them, anything else
  // closes that peer's connection.
  void dispatchLocked(uint64_t peerId, std::optional<Message>& message, size_t payloadBytes,
                      std::vector<std::pair<std::function<void()>, bool>>& work) {
    auto found = peers.find(peerId);
    if (!message || message->type == Message::Type::kReply) {
      dropPeerLocked(peerId, "malformed message");
      return;
    }
    if (message->type == Message::Type::kPing) {
      if (found == peers.end()) return;
      Peer& peer = found->second;
      if (peer.pendingCalls > 0) --peer.pendingCalls;
      peer.pendingBytes -= std::min(peer.pendingBytes, payloadBytes);
      Message pong;
      pong.type = Message::Type::kReply;
      pong.id = message->id;
      pong.result = platform::Value(true);
      queueFrameLocked(peer, ReplyFrame(pong));
      return;
    }
    const bool beside = root->runsBesideExecutor(message->selector);
    work.emplace_back(
        [self = shared_from_this(), peerId, payloadBytes, call = std::make_shared<Message>(std::move(*message))] {
          self->perform(peerId, *call, payloadBytes);
        },
        beside);
  }

  void writePeerLocked(uint64_t peerId, Peer& peer) {
    while (!peer.outbox.empty()) {
      auto& front = peer.outbox.front();
      const ssize_t sent =
          ::send(peer.fd, front.data() + peer.sentOfFront, front.size() - peer.sentOfFront, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        dropPeerLocked(peerId, "");
        return;
      }
      peer.sentOfFront += static_cast<size_t>(sent);
      if (peer.sentOfFront == front.size()) {
        peer.queuedBytes -= front.size();
        peer.outbox.pop_front();
        peer.sentOfFront = 0;
      }
    }
    if (peer.queuedBytes > kMaximumQueuedReplyBytes) {
      dropPeerLocked(peerId, "replies are not being read");
    }
  }

  void serve() {
    std::vector<pollfd> entries;
    std::vector<uint64_t> ids;
    while (running) {
      entries.clear();
      ids.clear();
      entries.push_back({wakeFd, POLLIN, 0});
      entries.push_back({listenFd, POLLIN, 0});
      int timeout = -1;
      {
        std::lock_guard lock(mutex);
        const bool roomToRead = bufferedBytesLocked() < kMaximumBufferedBytes;
        timeout = sweepPeersLocked(roomToRead);
        for (auto& [id, peer] : peers) {
          short events = 0;
          if (isReadable(peer, roomToRead)) events |= POLLIN;
          if (!peer.outbox.empty()) events |= POLLOUT;
          // A throttled peer with nothing to send is left out entirely, so a
          // hang-up it may have done cannot make the loop spin.
          if (events == 0) continue;
          entries.push_back({peer.fd, events, 0});
          ids.push_back(id);
        }
      }
      if (::poll(entries.data(), entries.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        detail::LogLine("Connection \"" + name + "\" stopped: " + std::strerror(errno));
        return;
      }
      if (!running) return;
      if (entries[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t ignored = ::read(wakeFd, &count, sizeof(count));
      }
      if (entries[1].revents != 0) acceptPeers();

      std::vector<Incoming> incoming;
      {
        std::lock_guard lock(mutex);
        size_t buffered = bufferedBytesLocked();
        for (size_t index = 0; index < ids.size(); ++index) {
          const short events = entries[index + 2].revents;
          if (events == 0) continue;
          auto found = peers.find(ids[index]);
          if (found == peers.end()) continue;
          if (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            readPeerLocked(ids[index], found->second, incoming, buffered);
            found = peers.find(ids[index]);
            if (found == peers.end()) continue;
            if (events & (POLLERR | POLLNVAL)) {
              dropPeerLocked(ids[index], "");
              continue;
            }
          }
          writePeerLocked(ids[index], found->second);
        }
      }
      if (incoming.empty()) continue;

      // Decoding a large message takes time: other peers' replies and the
      // executor must not wait for it.
      std::vector<std::optional<Message>> decoded;
      decoded.reserve(incoming.size());
      for (const auto& item : incoming) decoded.push_back(DecodeMessage(item.payload));

      std::vector<std::pair<std::function<void()>, bool>> work;
      {
        std::lock_guard lock(mutex);
        for (size_t index = 0; index < incoming.size(); ++index) {
          dispatchLocked(incoming[index].peerId, decoded[index], incoming[index].payload.size(), work);
        }
        // Send the answers to pings at once.
        for (const auto& item : incoming) {
          auto found = peers.find(item.peerId);
          if (found != peers.end() && !found->second.outbox.empty()) writePeerLocked(item.peerId, found->second);
        }
      }
      for (auto& [item, beside] : work) post(std::move(item), beside);
    }
  }
};

struct Connection::Impl {
  std::shared_ptr<ServerState> state;
  std::thread thread;
  std::mutex mutex;
  bool invalidated = false;
};

namespace {

// Serialises registration in the socket folder so two processes that take
// the same name at once cannot both win.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    const std::string path = folder + "/.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A socket of this user with no listener behind it. Called under the
// folder's lock, so no registration can put a new socket in its place
// between the test and the removal.
bool IsStaleSocket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
                       (errno == ECONNREFUSED || errno == ENOENT);
  ::close(fd);
  return refused;
}

}  // namespace

bool RemoveRegisteredNameIfStale(const std::string& name) {
  auto path = SocketPathForName(name);
  if (!path) return false;
  FolderLock lock(path->substr(0, path->rfind('/')));
  if (!lock.held() || !IsStaleSocket(*path)) return false;
  return ::unlink(path->c_str()) == 0;
}

size_t RemoveStaleRegisteredNames() {
  auto folder = SocketDirectory();
  if (!folder) return 0;
  FolderLock lock(*folder);
  if (!lock.held()) return 0;
  DIR* directory = ::opendir(folder->c_str());
  if (!directory) return 0;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;  // the lock file, "." and ".."
    const std::string path = *folder + "/" + entry->d_name;
    if (IsStaleSocket(path)) stale.push_back(path);
  }
  ::closedir(directory);
  size_t removed = 0;
  for (const auto& path : stale) removed += ::unlink(path.c_str()) == 0;
  return removed;
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() { invalidate(); }

std::shared_ptr<Connection> Connection::registerName(const std::string& name, std::shared_ptr<RootObject> root,
                                                     std::shared_ptr<platform::Error>* error, CallExecutor executor) {
  auto path = SocketPathForName(name);
  if (!path || !root) {
    detail::SetError(error, kConnectionErrorInvalidName, "Cannot register the connection name \"" + name + "\"");
    return nullptr;
  }
  const std::string folder = path->substr(0, path->rfind('/'));
  FolderLock lock(folder);
  if (!lock.held()) {
    detail::SetError(error, kConnectionErrorSocket, "Cannot lock the connection folder");
    return nullptr;
  }

  struct stat existing {};
  if (::lstat(path->c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      detail::SetError(error, kConnectionErrorSocket, "\"" + *path + "\" exists and is not a connection");
      return nullptr;
    }
    FrameReader reader;
    const int probe = detail::OpenAnsweringSocket(*path, kLookupTimeout, reader);
    if (probe >= 0) {
      ::close(probe);
      detail::SetError(error, kConnectionErrorNameAnswers, "Another process already answers the name \"" + name + "\"");
      return nullptr;
    }
    // Left behind by a process that no longer answers.
    ::unlink(path->c_str());
  }

  auto state = std::make_shared<ServerState>();
  state->name = name;
  state->path = *path;
  state->root = std::move(root);
  state->executor = std::move(executor);
  if (!state->executor) state->worker = std::make_unique<detail::SerialWorker>();

  auto failSocket = [&](const std::string& step) {
    detail::SetError(error, kConnectionErrorSocket,
                     "Cannot register \"" + name + "\": " + step + ": " + std::strerror(errno));
    return nullptr;
  };
  state->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wakeFd < 0) return failSocket("eventfd");
  state->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (state->listenFd < 0) return failSocket("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);
  if (::bind(state->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return failSocket("bind");
  }
  ::chmod(path->c_str(), 0600);
  struct stat bound {};
  if (::listen(state->listenFd, 128) != 0 || ::stat(path->c_str(), &bound) != 0) {
    const int saved = errno;
    ::unlink(path->c_str());
    errno = saved;
    return failSocket("listen");
  }
  state->socketDevice = bound.st_dev;
  state->socketInode = bound.st_ino;

  auto impl = std::make_unique<Impl>();
  impl->state = state;
  impl->thread = std::thread([state] { state->serve(); });
  return std::shared_ptr<Connection>(new Connection(std::move(impl)));
}

const std::string& Connection::name() const { return impl_->state->name; }

bool Connection::isValid() const { return impl_->state->running; }

void Connection::invalidate() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->invalidated) return;
  impl_->invalidated = true;
  auto& state = *impl_->state;
  state.running = false;
  state.wake();
  if (impl_->thread.joinable()) impl_->thread.join();

  // Remove the name only while it is still this connection's socket.
  struct stat current {};
  if (::lstat(state.path.c_str(), &current) == 0 && current.st_dev == state.socketDevice &&
      current.st_ino == state.socketInode) {
    ::unlink(state.path.c_str());
  }
  std::lock_guard peersLock(state.mutex);
  for (auto& [id, peer] : state.peers) ::close(peer.fd);
  state.peers.clear();
  ::close(state.listenFd);
  state.listenFd = -1;
}

}  // namespace platform::ipc
