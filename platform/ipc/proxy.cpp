#include "platform/ipc/proxy.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <poll.h>
#include <sys/socket.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/ipc/connection.h"
#include "platform/ipc/ipc_log.h"
#include "platform/ipc/message.h"
#include "platform/ipc/peer_probe.h"
#include "platform/ipc/socket_directory.h"
#include "platform/ipc/socket_io.h"

namespace platform::ipc {

namespace detail {

int OpenAnsweringSocket(const std::string& path, std::chrono::milliseconds timeout, FrameReader& reader) {
  const int fd = ConnectToSocket(path);
  if (fd < 0) return -1;
  if (!PeerIsSameUser(fd)) {
    LogLine("Refused \"" + path + "\": it is served by another user");
    ::close(fd);
    return -1;
  }
  Message ping;
  ping.type = Message::Type::kPing;
  ping.id = 0;
  const auto frame = *EncodeFrame(ping);
  const auto deadline = Clock::now() + timeout;
  std::vector<uint8_t> payload;
  if (WriteAll(fd, frame.data(), frame.size(), deadline) == IoStatus::kDone &&
      ReadFrame(fd, reader, payload, deadline) == IoStatus::kDone) {
    auto pong = DecodeMessage(payload);
    if (pong && pong->type == Message::Type::kReply && pong->id == 0 && !pong->failed) {
      return fd;
    }
  }
  ::close(fd);
  return -1;
}

}  // namespace detail

namespace {

// Bytes of frames waiting for a busy peer to read them, beyond the one being
// sent: bursts of many thousands of small messages fit, and so do two of the
// largest.
constexpr size_t kMaximumQueuedBytes = 2 * size_t{kMaximumFrameLength};
// How long a message waits for room in a full outbox before it fails (never
// longer than the proxy's reply timeout).
constexpr auto kFullOutboxWait = std::chrono::seconds(5);
// How long a proxy that goes away keeps trying to hand over what it queued.
constexpr auto kDrainTimeout = std::chrono::seconds(2);

}  // namespace

// Frames go out in the order they were sent. What the socket does not take
// at once waits in the outbox and a writer thread sends it as the peer reads,
// so a call waits for a busy peer only when the outbox is full, and then for
// a bounded time.
struct Proxy::Impl {
  enum class SendResult { kSent, kQueued, kBusy, kClosed };

  std::string name;
  const Protocol* protocol = nullptr;
  int fd = -1;
  FrameReader reader;  // guarded by callMutex
  std::atomic<bool> valid{true};
  std::atomic<int64_t> timeoutMilliseconds{kDefaultReplyTimeout.count()};
  std::atomic<uint64_t> nextId{1};
  std::mutex callMutex;  // one two-way call waits for its reply at a time

  std::mutex sendMutex;  // guards the outbox and the socket's sending side
  std::condition_variable outboxChanged;
  std::condition_variable roomMade;  // frames left the outbox, or it closed
  std::deque<std::vector<uint8_t>> outbox;
  size_t sentOfFront = 0;
  size_t queuedBytes = 0;
  bool stopping = false;
  std::thread writer;

  ~Impl() {
    {
      std::lock_guard lock(sendMutex);
      stopping = true;
    }
    outboxChanged.notify_all();
    if (writer.joinable()) writer.join();
    if (fd >= 0) ::close(fd);
  }

  // Sends what the socket takes without waiting; false when the peer is gone.
  bool sendFrontLocked() {
    while (!outbox.empty()) {
      auto& front = outbox.front();
      const ssize_t sent =
          ::send(fd, front.data() + sentOfFront, front.size() - sentOfFront, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return false;
      }
      sentOfFront += static_cast<size_t>(sent);
      if (sentOfFront == front.size()) {
        queuedBytes -= front.size();
        outbox.pop_front();
        sentOfFront = 0;
        roomMade.notify_all();
      }
    }
    return true;
  }

  void closeLocked() {
    valid = false;
    outbox.clear();
    queuedBytes = 0;
    sentOfFront = 0;
    roomMade.notify_all();
  }

  // Queues the frame behind the others. A full outbox waits until `deadline`
  // for the writer to make room; kBusy when none came, with nothing of the
  // frame sent.
  SendResult send(std::vector<uint8_t> frame, detail::Clock::time_point deadline) {
    std::unique_lock lock(sendMutex);
    auto full = [&] { return valid && !outbox.empty() && queuedBytes + frame.size() > kMaximumQueuedBytes; };
    if (full() && !roomMade.wait_until(lock, deadline, [&] { return !full(); })) return SendResult::kBusy;
    if (!valid) return SendResult::kClosed;
    queuedBytes += frame.size();
    outbox.push_back(std::move(frame));
    if (!sendFrontLocked()) {
      closeLocked();
      return SendResult::kClosed;
    }
    if (outbox.empty()) return SendResult::kSent;
    if (!writer.joinable()) writer = std::thread([this] { writeQueued(); });
    outboxChanged.notify_all();
    return SendResult::kQueued;
  }

  void writeQueued() {
    std::unique_lock lock(sendMutex);
    auto drainDeadline = Clock::time_point::max();
    while (true) {
      outboxChanged.wait(lock, [&] { return stopping || !outbox.empty(); });
      if (outbox.empty()) return;
      if (stopping) {
        if (drainDeadline == Clock::time_point::max()) drainDeadline = Clock::now() + kDrainTimeout;
        if (Clock::now() >= drainDeadline) return;
      }
      lock.unlock();
      pollfd entry{fd, POLLOUT, 0};
      ::poll(&entry, 1, 100);
      lock.lock();
      if (!sendFrontLocked()) {
        closeLocked();
        return;
      }
    }
  }

  using Clock = std::chrono::steady_clock;
};

Proxy::Proxy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Proxy::~Proxy() = default;

std::shared_ptr<Proxy> Proxy::lookup(const std::string& name, const Protocol& protocol) {
  auto path = SocketPathForName(name);
  if (!path) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->fd = detail::OpenAnsweringSocket(*path, kLookupTimeout, impl->reader);
  if (impl->fd < 0) return nullptr;
  impl->name = name;
  impl->protocol = &protocol;
  return std::shared_ptr<Proxy>(new Proxy(std::move(impl)));
}

std::shared_ptr<Proxy> Proxy::lookup(const std::string& name, const Protocol& protocol, int retries,
                                     std::chrono::milliseconds interval) {
  auto proxy = lookup(name, protocol);
  for (int attempt = 0; !proxy && attempt < retries; ++attempt) {
    // The next try comes when the name appears, at the latest after the
    // interval; a name that is there already but did not answer (a service
    // still starting, or a stale socket) is tried again after the interval.
    if (WaitForRegisteredName(name, std::chrono::milliseconds(0))) {
      std::this_thread::sleep_for(interval);
    } else {
      WaitForRegisteredName(name, interval);
    }
    proxy = lookup(name, protocol);
  }
  return proxy;
}

const std::string& Proxy::name() const { return impl_->name; }

const Protocol& Proxy::protocol() const { return *impl_->protocol; }

bool Proxy::isValid() const {
  if (!impl_->valid) return false;
  if (detail::PeerHungUp(impl_->fd)) impl_->valid = false;
  return impl_->valid;
}

void Proxy::setReplyTimeout(std::chrono::milliseconds timeout) { impl_->timeoutMilliseconds = timeout.count(); }

bool Proxy::confirmDelivery(std::chrono::milliseconds timeout) {
  if (!impl_->valid) return false;
  Message ping;
  ping.type = Message::Type::kPing;
  ping.id = impl_->nextId++;
  auto frame = EncodeFrame(ping);
  if (!frame) return false;
  const auto deadline = detail::Clock::now() + std::chrono::duration_cast<detail::Clock::duration>(timeout);
  std::unique_lock<std::mutex> callLock(impl_->callMutex);
  const auto sent = impl_->send(std::move(*frame), deadline);
  if (sent == Impl::SendResult::kBusy || sent == Impl::SendResult::kClosed) return false;
  while (true) {
    std::vector<uint8_t> payload;
    const auto status = detail::ReadFrame(impl_->fd, impl_->reader, payload, deadline);
    if (status == detail::IoStatus::kTimeout) return false;
    if (status != detail::IoStatus::kDone) {
      impl_->valid = false;
      return false;
    }
    auto reply = DecodeMessage(payload);
    if (!reply || reply->type != Message::Type::kReply) {
      impl_->valid = false;
      return false;
    }
    if (reply->id == ping.id) return !reply->failed;
    // A late reply to an earlier call that timed out.
  }
}

platform::Value Proxy::call(const std::string& selector, const platform::Array& arguments,
                            std::shared_ptr<platform::Error>* error) {
  const MessageDeclaration* declaration = impl_->protocol->find(selector);
  if (declaration == nullptr) {
    detail::SetError(error, kConnectionErrorNotDeclared,
                     "\"" + selector + "\" is not a message of " + impl_->protocol->name());
    return platform::Value();
  }
  const platform::Value failed = declaration->result == ArgKind::kBool ? platform::Value(false) : platform::Value();

  Message call;
  call.type = Message::Type::kCall;
  call.selector = selector;
  call.oneway = declaration->oneway;
  std::string problem;
  if (!ConformArguments(*declaration, arguments, call.arguments, problem)) {
    detail::SetError(error, kConnectionErrorArgumentMismatch, "Refused to send \"" + selector + "\": " + problem);
    return failed;
  }
  if (!impl_->valid) {
    detail::SetError(error, kConnectionErrorPeerVanished,
                     "The connection to \"" + impl_->name + "\" is no longer valid");
    return failed;
  }
  call.id = impl_->nextId++;
  auto encoded = EncodeFrame(call);
  if (!encoded) {
    detail::SetError(
        error, kConnectionErrorArgumentMismatch,
        "Refused to send \"" + selector + "\": the message is too large or holds a value that cannot travel");
    return failed;
  }
  std::vector<uint8_t> frame = std::move(*encoded);
  const auto deadline = detail::Clock::now() + std::chrono::milliseconds(impl_->timeoutMilliseconds.load());

  auto vanished = [&] {
    impl_->valid = false;
    detail::SetError(error, kConnectionErrorPeerVanished,
                     "The connection to \"" + impl_->name + "\" went away during \"" + selector + "\"");
    return failed;
  };

  std::unique_lock<std::mutex> callLock(impl_->callMutex, std::defer_lock);
  if (!call.oneway) callLock.lock();
  const auto roomDeadline =
      std::min(deadline, detail::Clock::now() + std::chrono::duration_cast<detail::Clock::duration>(kFullOutboxWait));
  switch (impl_->send(std::move(frame), roomDeadline)) {
    case Impl::SendResult::kSent:
    case Impl::SendResult::kQueued:
      break;
    case Impl::SendResult::kBusy:
      // Nothing of this message was sent; the connection stays usable.
      detail::SetError(error, kConnectionErrorTimeout,
                       "\"" + impl_->name + "\" is busy: \"" + selector + "\" was not sent in time");
      return failed;
    case Impl::SendResult::kClosed:
      return vanished();
  }
  if (call.oneway) return platform::Value();

  while (true) {
    std::vector<uint8_t> replyPayload;
    const auto status = detail::ReadFrame(impl_->fd, impl_->reader, replyPayload, deadline);
    if (status == detail::IoStatus::kTimeout) {
      detail::SetError(error, kConnectionErrorTimeout,
                       "No reply to \"" + selector + "\" from \"" + impl_->name + "\" in time");
      return failed;
    }
    if (status != detail::IoStatus::kDone) return vanished();
    auto reply = DecodeMessage(replyPayload);
    if (!reply || reply->type != Message::Type::kReply) {
      impl_->valid = false;
      detail::SetError(error, kConnectionErrorInvalidReply, "\"" + impl_->name + "\" sent a malformed reply");
      return failed;
    }
    if (reply->id != call.id) continue;  // late reply to a call that timed out
    if (reply->failed) {
      detail::SetError(error, reply->errorCode, reply->errorText);
      return failed;
    }
    if (declaration->result == ArgKind::kNone) return platform::Value();
    auto result =
        ConformValue(RestoreDeclaredInteger(std::move(reply->result), declaration->result), declaration->result);
    if (!result) {
      detail::SetError(error, kConnectionErrorInvalidReply,
                       "The reply to \"" + selector + "\" is not a " + std::string(ArgKindName(declaration->result)));
      return failed;
    }
    return *result;
  }
}

}  // namespace platform::ipc
