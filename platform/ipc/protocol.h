#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace platform::ipc {

// What one argument (or a result) of a remote message is. Object kinds
// (string, data, list, dictionary, object) also accept null, as a nil object
// argument would; the scalar kinds do not.
enum class ArgKind {
  kNone,  // result of a message that returns nothing
  kString,
  kData,        // bytes, usually a keyed archive of a record
  kList,        // array of plain values
  kDictionary,  // dictionary of plain values
  kBool,
  kInt32,
  kInt64,
  kUInt64,
  kDouble,
  kTimeRange,  // media time range by value, see TimeRangeArgument
  kObject,     // any plain value (objects the system never sends across)
};

std::string_view ArgKindName(ArgKind kind);

// One message of a protocol: the full selector text, its argument kinds in
// order, whether the sender waits, and what a two-way message returns.
struct MessageDeclaration {
  std::string selector;
  std::vector<ArgKind> arguments;
  bool oneway = false;
  ArgKind result = ArgKind::kNone;
};

// A one-way message: the sender does not wait and nothing comes back.
inline MessageDeclaration OneWay(const char* selector, std::vector<ArgKind> arguments) {
  return MessageDeclaration{selector, std::move(arguments), true, ArgKind::kNone};
}

// A two-way message: the sender waits for its result.
inline MessageDeclaration TwoWay(const char* selector, std::vector<ArgKind> arguments, ArgKind result) {
  return MessageDeclaration{selector, std::move(arguments), false, result};
}

// A protocol declared once and shared by both peers. A protocol may include
// others; their messages come first.
class Protocol {
 public:
  Protocol(std::string name, std::initializer_list<MessageDeclaration> messages);
  Protocol(std::string name, std::initializer_list<const Protocol*> included,
           std::initializer_list<MessageDeclaration> messages);

  const std::string& name() const { return name_; }
  const std::vector<MessageDeclaration>& messages() const { return messages_; }
  const MessageDeclaration* find(std::string_view selector) const;

 private:
  void add(const MessageDeclaration& message);

  std::string name_;
  std::vector<MessageDeclaration> messages_;
  std::map<std::string, size_t, std::less<>> index_;
};

// A value kind check with the conversion the receiver relies on: integers
// become the declared width and sign, a time range must have all its fields.
// Returns the value as the handler sees it, or nullopt when it does not fit.
std::optional<platform::Value> ConformValue(platform::Value value, ArgKind kind);

// Checks every argument against the declaration; on success `conformed` holds
// the converted arguments. `problem` says what did not fit.
bool ConformArguments(const MessageDeclaration& message, platform::Array arguments, platform::Array& conformed,
                      std::string& problem);

// A media time (value, timescale, flags, epoch) and a range of two of them, as
// they cross a connection. The media layer converts its own records to and
// from this; the connection layer knows nothing more about time.
struct TimeArgument {
  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;
  int64_t epoch = 0;
};

struct TimeRangeArgument {
  TimeArgument start;
  TimeArgument duration;
};

// The dictionary a time range travels as: {"start": {...}, "duration": {...}}
// with "value", "timescale", "flags", "epoch" integers in each.
platform::Value TimeRangeValue(const TimeRangeArgument& range);
std::optional<TimeRangeArgument> TimeRangeFromValue(const platform::Value& value);

}  // namespace platform::ipc
