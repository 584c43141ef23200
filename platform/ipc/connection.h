#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/ipc/protocol.h"

namespace platform::ipc {

// Error domain of failed remote calls and registrations.
inline constexpr std::string_view kConnectionErrorDomain = "VardeluneConnectionErrorDomain";

enum ConnectionErrorCode : int64_t {
  kConnectionErrorInvalidName = 1,           // the name cannot become a socket
  kConnectionErrorNameAnswers = 2,           // another process answers the name
  kConnectionErrorSocket = 3,                // the socket could not be made
  kConnectionErrorNotDeclared = 4,           // the selector is not in the protocol
  kConnectionErrorArgumentMismatch = 5,      // arguments do not fit the declaration
  kConnectionErrorUnrecognizedSelector = 6,  // the peer does not implement it
  kConnectionErrorTimeout = 7,               // no reply in time
  kConnectionErrorPeerVanished = 8,          // the peer went away
  kConnectionErrorInvalidReply = 9,          // the reply does not fit the declaration
  kConnectionErrorRemoteFailure = 10,        // the peer's handler failed
};

// The root object of a connection: a table from full selector to handler,
// checked against one protocol. The handler gets the arguments already
// converted to their declared kinds and returns the result (ignored for
// one-way messages). The protocol must outlive the root object.
class RootObject {
 public:
  using Handler = std::function<platform::Value(const platform::Array& arguments)>;

  explicit RootObject(const Protocol& protocol) : protocol_(protocol) {}

  const Protocol& protocol() const { return protocol_; }

  // False (with a log line) when the selector is not part of the protocol.
  bool setHandler(std::string_view selector, Handler handler);
  Handler handlerFor(std::string_view selector) const;

  // Calls of the selector run on a thread of the connection beside the
  // executor, one at a time in the order they arrived: for a handler that
  // waits on another process (a look-up), which must not hold the queue
  // the other calls run on. False when the selector is not in the protocol.
  bool setRunsBesideExecutor(std::string_view selector);
  bool runsBesideExecutor(std::string_view selector) const;

 private:
  const Protocol& protocol_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Handler> handlers_;
  std::unordered_set<std::string> besideExecutor_;
};

// Runs the handlers of a connection. The default is a serial thread that the
// connection owns; a process may hand them to its main loop instead.
using CallExecutor = std::function<void(std::function<void()> work)>;

// A registered connection: the name answers while the object lives and until
// invalidate(). Incoming frames are read on a thread of the connection; calls
// run one at a time on the executor, in the order they arrived from each peer.
class Connection {
 public:
  // Registers `root` under `name`. nullptr (and `error`) when the name is
  // invalid, already answers, or the socket cannot be made. A socket left by
  // a process that no longer answers is replaced.
  static std::shared_ptr<Connection> registerName(const std::string& name, std::shared_ptr<RootObject> root,
                                                  std::shared_ptr<platform::Error>* error = nullptr,
                                                  CallExecutor executor = nullptr);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const;
  bool isValid() const;

  // Stops serving and removes the name. Calls already handed to the executor
  // still run; their replies are dropped.
  void invalidate();

  struct Impl;

 private:
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A registered name whose process has gone leaves its socket file behind
// (a process that is killed cannot remove it). These remove such files: only
// sockets of this user that no process listens behind (a connection to them
// is refused). A name with a listener stays, even one that is slow to answer.
// Whether the socket of `name` was removed (false also when there is none).
bool RemoveRegisteredNameIfStale(const std::string& name);
// Every such socket in the folder; answers how many were removed.
size_t RemoveStaleRegisteredNames();

namespace detail {

// How long a server waits for a new peer's first message and for the rest
// of a message a peer has begun. A message of the largest size crosses a
// local socket in well under a second, so a peer that holds one unfinished
// for longer is stalled or trickling on purpose; the time the server itself
// does not read the peer (its memory budget is spent) does not count.
struct PeerTimeouts {
  std::chrono::milliseconds silent{10000};
  std::chrono::milliseconds halfSent{5000};
};
// A program may link other time-outs than these: the test programs do
// (testing/seams/peer_timeouts.h); the shipped programs link none, so there
// the reference is null.
PeerTimeouts LinkedPeerTimeouts() __attribute__((weak));

}  // namespace detail

}  // namespace platform::ipc
