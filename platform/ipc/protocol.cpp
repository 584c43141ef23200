/*
 * Decides whether a value fits the kind a message declares, and keeps a protocol's declarations
 * for lookup by selector. A Protocol is filled by its constructor through add() and only read
 * afterwards, by find() and messages(). Proxy::call finds the declaration, passes the arguments
 * through ConformArguments before encoding them, and passes the result of the reply through
 * ConformValue. A value that does not fit comes back as nullopt or false; a declaration that does
 * not is logged and dropped.
 */
#include "platform/ipc/protocol.h"

#include <algorithm>
#include <limits>

#include "platform/ipc/ipc_log.h"
#include "platform/ipc/message.h"

namespace platform::ipc {
namespace {

using Kind = platform::Value::Kind;

// Lists and dictionaries nest at most this deep, on both sides.
constexpr int kMaximumNesting = 64;

// Walks lists and dictionaries recursively, with the outermost value at depth 0. The depth counts
// for scalars too: a number inside 64 nested lists passes, inside 65 it fails. Within the limit an
// empty container passes, since all_of holds for no elements.
bool IsPlain(const platform::Value& value, int depth) {
  if (depth > kMaximumNesting) return false;
  switch (value.kind()) {
    case Kind::Object:
      return ObjectCanTravel(value);
    case Kind::Array:
      return std::all_of(value.arrayValue().begin(), value.arrayValue().end(),
                         [&](const platform::Value& item) { return IsPlain(item, depth + 1); });
    case Kind::Dictionary:
      return std::all_of(value.dictionaryValue().begin(), value.dictionaryValue().end(),
                         [&](const auto& entry) { return IsPlain(entry.second, depth + 1); });
    default:
      return true;
  }
}

// The integer as a signed 64-bit value, when it is one.
std::optional<int64_t> SignedInteger(const platform::Value& value) {
  if (value.kind() == Kind::Integer) return value.integerValue();
  // The bound comes before the cast, which would turn UINT64_MAX into -1. Kinds other than the two
  // integer ones, bool included, give nullopt.
  if (value.kind() == Kind::UnsignedInteger &&
      value.unsignedIntegerValue() <= uint64_t{std::numeric_limits<int64_t>::max()}) {
    return static_cast<int64_t>(value.unsignedIntegerValue());
  }
  return std::nullopt;
}

// Takes a pointer so that what find() gives for a missing key can be passed straight in; null
// fails like any other misfit.
std::optional<TimeArgument> TimeFromValue(const platform::Value* value) {
  if (value == nullptr || !value->isDictionary()) return std::nullopt;
  const auto& fields = value->dictionaryValue();
  // Exactly four entries, together with all four names being found below, leave no room for an
  // unknown key.
  if (fields.size() != 4) return std::nullopt;
  const platform::Value* number = fields.find("value");
  const platform::Value* timescale = fields.find("timescale");
  const platform::Value* flags = fields.find("flags");
  const platform::Value* epoch = fields.find("epoch");
  if (!number || !timescale || !flags || !epoch) return std::nullopt;
  auto numberValue = SignedInteger(*number);
  auto timescaleValue = SignedInteger(*timescale);
  auto flagsValue = SignedInteger(*flags);
  auto epochValue = SignedInteger(*epoch);
  if (!numberValue || !timescaleValue || !flagsValue || !epochValue) return std::nullopt;
  // Both narrowing casts below depend on this check. A timescale of 2147483648 or flags of -1 are
  // refused, while flags of 4294967295 pass; value and epoch use all 64 bits and need no bound.
  if (*timescaleValue < std::numeric_limits<int32_t>::min() || *timescaleValue > std::numeric_limits<int32_t>::max() ||
      *flagsValue < 0 || *flagsValue > int64_t{std::numeric_limits<uint32_t>::max()}) {
    return std::nullopt;
  }
  return TimeArgument{*numberValue, static_cast<int32_t>(*timescaleValue), static_cast<uint32_t>(*flagsValue),
                      *epochValue};
}

// The flags are widened from unsigned, so 0xffffffff travels as 4294967295 and not as -1, which
// TimeFromValue would refuse.
platform::Value TimeValue(const TimeArgument& time) {
  return platform::Dictionary{{"value", platform::Value(time.value)},
                              {"timescale", platform::Value(int64_t{time.timescale})},
                              {"flags", platform::Value(int64_t{time.flags})},
                              {"epoch", platform::Value(time.epoch)}};
}

size_t ColonCount(std::string_view selector) {
  return static_cast<size_t>(std::count(selector.begin(), selector.end(), ':'));
}

}  // namespace

// With no default case, compilers that check enum switches can point out a kind added without a
// name. ConformArguments puts these texts into its `problem`.
std::string_view ArgKindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::kNone:
      return "nothing";
    case ArgKind::kString:
      return "string";
    case ArgKind::kData:
      return "data";
    case ArgKind::kList:
      return "list";
    case ArgKind::kDictionary:
      return "dictionary";
    case ArgKind::kBool:
      return "bool";
    case ArgKind::kInt32:
      return "32-bit integer";
    case ArgKind::kInt64:
      return "signed 64-bit integer";
    case ArgKind::kUInt64:
      return "unsigned 64-bit integer";
    case ArgKind::kDouble:
      return "double";
    case ArgKind::kTimeRange:
      return "time range";
    case ArgKind::kObject:
      return "object";
  }
  return "unknown";
}

Protocol::Protocol(std::string name, std::initializer_list<MessageDeclaration> messages)
    : Protocol(std::move(name), {}, messages) {}

Protocol::Protocol(std::string name, std::initializer_list<const Protocol*> included,
                   std::initializer_list<MessageDeclaration> messages)
    : name_(std::move(name)) {
  // Included declarations are copied in, so a base must be constructed before this protocol but
  // need not outlive it. As they are added first, an included message wins over an own one with
  // the same selector.
  for (const Protocol* base : included) {
    for (const auto& message : base->messages()) add(message);
  }
  for (const auto& message : messages) add(message);
}

// The first declaration of a selector stands and later ones are dropped. A one-way message may not
// declare a result because its sender returns without reading a reply.
void Protocol::add(const MessageDeclaration& message) {
  // A declaration whose selector does not name one argument per ":" could
  // never be called correctly; it is left out loudly.
  if (ColonCount(message.selector) != message.arguments.size() ||
      (message.oneway && message.result != ArgKind::kNone) || index_.count(message.selector)) {
    detail::LogLine("Ignored the declaration of \"" + message.selector + "\" in " + name_);
    return;
  }
  // The size before push_back is the position the message is about to take. Positions stay right
  // when the vector reallocates, where pointers would dangle.
  index_.emplace(message.selector, messages_.size());
  messages_.push_back(message);
}

// The pointer leads into messages_, which gains nothing after construction, so it holds as long as
// the protocol lives. std::less<> in the index allows the search by string_view without building a
// string.
const MessageDeclaration* Protocol::find(std::string_view selector) const {
  auto found = index_.find(selector);
  return found == index_.end() ? nullptr : &messages_[found->second];
}

std::optional<platform::Value> ConformValue(platform::Value value, ArgKind kind) {
  switch (kind) {
    case ArgKind::kNone:
      return value.isNull() ? std::optional<platform::Value>(value) : std::nullopt;
    case ArgKind::kString:
      if (value.isNull() || value.isString()) return value;
      return std::nullopt;
    case ArgKind::kData:
      if (value.isNull() || value.isData()) return value;
      return std::nullopt;
    case ArgKind::kList:
      // The array test is needed beside IsPlain, which would accept a string or a dictionary just
      // as well.
      if (value.isNull() || (value.isArray() && IsPlain(value, 0))) return value;
      return std::nullopt;
    case ArgKind::kDictionary:
      if (value.isNull() || (value.isDictionary() && IsPlain(value, 0))) return value;
      return std::nullopt;
    case ArgKind::kObject:
      if (IsPlain(value, 0)) return value;
      return std::nullopt;
    case ArgKind::kBool:
      if (value.isBool()) return value;
      return std::nullopt;
    case ArgKind::kDouble:
      // Rewrapping turns a float into a double. An integer is not a real, so 1 is refused where
      // 1.0 passes.
      if (value.isReal()) return platform::Value(value.doubleValue());
      return std::nullopt;
    case ArgKind::kInt64: {
      auto number = SignedInteger(value);
      if (number) return platform::Value(*number);
      return std::nullopt;
    }
    case ArgKind::kInt32: {
      auto number = SignedInteger(value);
      // Only the range is 32-bit; the value handed on stays a signed 64-bit one. 2147483647
      // passes, 2147483648 does not.
      if (number && *number >= std::numeric_limits<int32_t>::min() && *number <= std::numeric_limits<int32_t>::max()) {
        return platform::Value(*number);
      }
      return std::nullopt;
    }
    case ArgKind::kUInt64:
      if (value.kind() == Kind::UnsignedInteger) return value;
      // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
      if (value.kind() == Kind::Integer && value.integerValue() >= 0) {
        return platform::Value(static_cast<uint64_t>(value.integerValue()));
      }
      return std::nullopt;
    case ArgKind::kTimeRange: {
      // Parsing and rebuilding gives the handler signed integers in every field, even where the
      // sender used unsigned ones.
      auto range = TimeRangeFromValue(value);
      if (range) return TimeRangeValue(*range);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool ConformArguments(const MessageDeclaration& message, platform::Array arguments, platform::Array& conformed,
                      std::string& problem) {
  conformed.clear();
  if (arguments.size() != message.arguments.size()) {
    problem =
        "expected " + std::to_string(message.arguments.size()) + " arguments, got " + std::to_string(arguments.size());
    return false;
  }
  conformed.reserve(arguments.size());
  for (size_t index = 0; index < arguments.size(); ++index) {
    // Read before the move below, because the error text needs the kind after the value has been
    // given away.
    const auto kind = arguments[index].kind();
    auto value = ConformValue(std::move(arguments[index]), message.arguments[index]);
    if (!value) {
      problem = "argument " + std::to_string(index + 1) + " is " + ValueKindName(kind) + ", not " +
                std::string(ArgKindName(message.arguments[index]));
      // Drops what was converted so far, so the caller gets no partial list: when the third
      // argument is bad, the first two go as well.
      conformed.clear();
      return false;
    }
    conformed.push_back(std::move(*value));
  }
  return true;
}

platform::Value TimeRangeValue(const TimeRangeArgument& range) {
  return platform::Dictionary{{"start", TimeValue(range.start)}, {"duration", TimeValue(range.duration)}};
}

std::optional<TimeRangeArgument> TimeRangeFromValue(const platform::Value& value) {
  // If one of the two entries has another name, its lookup misses and TimeFromValue turns the null
  // into nullopt.
  if (!value.isDictionary() || value.dictionaryValue().size() != 2) return std::nullopt;
  auto start = TimeFromValue(value.dictionaryValue().find("start"));
  auto duration = TimeFromValue(value.dictionaryValue().find("duration"));
  if (!start || !duration) return std::nullopt;
  return TimeRangeArgument{*start, *duration};
}

}  // namespace platform::ipc
