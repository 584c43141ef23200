#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ipc/protocol.h"

namespace platform::ipc {

// One message as it crosses a connection. A call is
// {"sel": selector, "args": [...], "id": n, "oneway": bool}; a ping is
// {"id": n, "ping": true}; a reply is {"id": n, "result": value} or
// {"id": n, "error": {"code": n, "text": "..."}}.
struct Message {
  enum class Type { kCall, kPing, kReply };

  Type type = Type::kCall;
  uint64_t id = 0;
  std::string selector;
  platform::Array arguments;
  bool oneway = false;
  platform::Value result;
  bool failed = false;
  int64_t errorCode = 0;
  std::string errorText;
};

// Whether an archivable object can cross a connection (as its keyed
// archive): a platform value class (boxed sizes, ranges, colours, errors)
// or a registered class the receiver can make again, never a box holding an
// in-process pointer.
bool ObjectCanTravel(const platform::Value& object);

// Binary property list of the message; nullopt when a value cannot travel
// (an object ObjectCanTravel refuses, a text holding NUL, nesting too deep).
std::optional<std::vector<uint8_t>> EncodeMessage(const Message& message);

// The message as one frame (length prefix and property list); nullopt also
// when it is longer than a frame may be.
std::optional<std::vector<uint8_t>> EncodeFrame(const Message& message);

// nullopt for anything that is not a well-formed message: not a binary
// property list, wrong shape, wrong kinds, nesting too deep.
std::optional<Message> DecodeMessage(const std::vector<uint8_t>& payload);

// Property lists carry one integer type, which comes back signed. An
// argument or result declared unsigned gets its unsigned value back here
// before it is checked. Integers nested in lists and dictionaries stay signed.
platform::Value RestoreDeclaredInteger(platform::Value value, ArgKind kind);

}  // namespace platform::ipc
