#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/ipc/protocol.h"

namespace platform::ipc {

// How long lookups wait for the answer to their ping.
inline constexpr std::chrono::milliseconds kLookupTimeout{2000};
// How long a two-way call waits for its reply unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultReplyTimeout{60000};

// The root proxy of a connection registered by another process. Calls are
// checked against the protocol before anything is sent. The protocol must
// outlive the proxy (protocols are declared once, as static objects). Calls
// may come from any thread.
class Proxy {
 public:
  // One try: nullptr when nothing answers the name on this host.
  static std::shared_ptr<Proxy> lookup(const std::string& name, const Protocol& protocol);
  // One try and then up to `retries` more, `interval` apart.
  static std::shared_ptr<Proxy> lookup(const std::string& name, const Protocol& protocol, int retries,
                                       std::chrono::milliseconds interval = std::chrono::milliseconds(100));

  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  const std::string& name() const;
  const Protocol& protocol() const;

  // False once the peer has gone away or the connection broke.
  bool isValid() const;

  void setReplyTimeout(std::chrono::milliseconds timeout);

  // Sends a message. A one-way message returns null as soon as it is written
  // to the socket; a two-way message waits for the peer's result. On any
  // failure the result is null (false for a bool result) and `error` says
  // why: not declared, arguments of the wrong kinds (nothing is sent), no
  // reply in time, the peer went away, or the peer does not implement it.
  platform::Value call(const std::string& selector, const platform::Array& arguments = {},
                       std::shared_ptr<platform::Error>* error = nullptr);

  // Whether everything sent so far on this connection has reached the peer:
  // a ping sent behind it is answered within `timeout` (the peer reads in
  // order, and answers a ping as it reads it). A one-way message has no
  // answer of its own; this is how its sender learns that it arrived.
  bool confirmDelivery(std::chrono::milliseconds timeout = kLookupTimeout);

  struct Impl;

 private:
  explicit Proxy(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ipc
