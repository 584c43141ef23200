// Typed messages over a declared protocol. A message is a struct that names
// its full selector, its result (void for a one-way message) and its fields
// in the order they cross the connection:
//
//   struct CancelRequest {
//     static constexpr const char* kSelector = "cancelTaskWithId:";
//     using Result = void;
//     std::string taskId;
//     VARDELUNE_IPC_FIELDS(taskId)
//   };
//
// The declaration the protocol holds (argument kinds, one-way flag, result
// kind) is derived from the struct, and Encode/Decode are the one pair both
// peers use, so a sender and a receiver cannot disagree on what a message
// holds. Each field type has one codec:
//
//   std::string, platform::Data, platform::Array, platform::Dictionary
//       string, data, list, dictionary; nil does not fit
//   std::vector<std::string>
//       list; items that are not strings are passed over
//   std::optional<T> of one of the above
//       the same kind, nil for nullopt
//   bool, int32_t, int64_t, uint64_t, double, TimeRangeArgument
//       the scalar kinds, as ConformValue converts them
//   NilObject
//       an object argument that only nil fits (nothing the system sends)
//
// A message that does not fit its struct is refused with a log line that
// names the selector and what did not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/protocol.h"
#include "platform/ipc/proxy.h"

// The fields of a message, in wire order.
#define VARDELUNE_IPC_FIELDS(...)                 \
  auto fields() { return std::tie(__VA_ARGS__); } \
  auto fields() const { return std::tie(__VA_ARGS__); }

namespace platform::ipc {

// An object argument that only nil fits, and the result of a two-way message
// that returns nothing.
struct NilObject {
  bool operator==(const NilObject&) const = default;
};

template <class T>
struct ArgumentCodec;

namespace detail {

// Object kinds travel as nil when absent; the scalar kinds never do.
constexpr bool IsObjectKind(ArgKind kind) {
  return kind == ArgKind::kString || kind == ArgKind::kData || kind == ArgKind::kList || kind == ArgKind::kDictionary;
}

template <class T, ArgKind Kind, bool (platform::Value::*Is)() const noexcept,
          const T& (platform::Value::*Get)() const noexcept>
struct ObjectCodec {
  static constexpr ArgKind kKind = Kind;
  static platform::Value encode(const T& value) { return platform::Value(value); }
  static std::optional<T> decode(const platform::Value& value) {
    if (!(value.*Is)()) return std::nullopt;
    return (value.*Get)();
  }
};

}  // namespace detail

template <>
struct ArgumentCodec<std::string>
    : detail::ObjectCodec<std::string, ArgKind::kString, &platform::Value::isString, &platform::Value::stringValue> {};
template <>
struct ArgumentCodec<platform::Data>
    : detail::ObjectCodec<platform::Data, ArgKind::kData, &platform::Value::isData, &platform::Value::dataValue> {};
template <>
struct ArgumentCodec<platform::Array>
    : detail::ObjectCodec<platform::Array, ArgKind::kList, &platform::Value::isArray, &platform::Value::arrayValue> {};
template <>
struct ArgumentCodec<platform::Dictionary>
    : detail::ObjectCodec<platform::Dictionary, ArgKind::kDictionary, &platform::Value::isDictionary,
                          &platform::Value::dictionaryValue> {};

template <>
struct ArgumentCodec<std::vector<std::string>> {
  static constexpr ArgKind kKind = ArgKind::kList;
  static platform::Value encode(const std::vector<std::string>& texts) {
    platform::Array list;
    list.reserve(texts.size());
    for (const auto& text : texts) list.emplace_back(text);
    return platform::Value(std::move(list));
  }
  static std::optional<std::vector<std::string>> decode(const platform::Value& value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : value.arrayValue())
      if (item.isString()) texts.push_back(item.stringValue());
    return texts;
  }
};

template <class T>
struct ArgumentCodec<std::optional<T>> {
  static_assert(detail::IsObjectKind(ArgumentCodec<T>::kKind), "only object kinds travel as nil");
  static constexpr ArgKind kKind = ArgumentCodec<T>::kKind;
  static platform::Value encode(const std::optional<T>& value) {
    return value ? ArgumentCodec<T>::encode(*value) : platform::Value();
  }
  static std::optional<std::optional<T>> decode(const platform::Value& value) {
    if (value.isNull()) return std::optional<T>();
    auto decoded = ArgumentCodec<T>::decode(value);
    if (!decoded) return std::nullopt;
    return std::optional<T>(std::move(*decoded));
  }
};

template <>
struct ArgumentCodec<bool> {
  static constexpr ArgKind kKind = ArgKind::kBool;
  static platform::Value encode(bool value) { return platform::Value(value); }
  static std::optional<bool> decode(const platform::Value& value) {
    if (!value.isBool()) return std::nullopt;
    return value.boolValue();
  }
};

template <>
struct ArgumentCodec<int32_t> {
  static constexpr ArgKind kKind = ArgKind::kInt32;
  static platform::Value encode(int32_t value) { return platform::Value(int64_t{value}); }
  static std::optional<int32_t> decode(const platform::Value& value) {
    auto conformed = ConformValue(value, kKind);
    if (!conformed) return std::nullopt;
    return static_cast<int32_t>(conformed->integerValue());
  }
};

template <>
struct ArgumentCodec<int64_t> {
  static constexpr ArgKind kKind = ArgKind::kInt64;
  static platform::Value encode(int64_t value) { return platform::Value(value); }
  static std::optional<int64_t> decode(const platform::Value& value) {
    auto conformed = ConformValue(value, kKind);
    if (!conformed) return std::nullopt;
    return conformed->integerValue();
  }
};

template <>
struct ArgumentCodec<uint64_t> {
  static constexpr ArgKind kKind = ArgKind::kUInt64;
  static platform::Value encode(uint64_t value) { return platform::Value(value); }
  static std::optional<uint64_t> decode(const platform::Value& value) {
    auto conformed = ConformValue(value, kKind);
    if (!conformed) return std::nullopt;
    return conformed->unsignedIntegerValue();
  }
};

template <>
struct ArgumentCodec<double> {
  static constexpr ArgKind kKind = ArgKind::kDouble;
  static platform::Value encode(double value) { return platform::Value(value); }
  static std::optional<double> decode(const platform::Value& value) {
    if (!value.isReal()) return std::nullopt;
    return value.doubleValue();
  }
};

template <>
struct ArgumentCodec<TimeRangeArgument> {
  static constexpr ArgKind kKind = ArgKind::kTimeRange;
  static platform::Value encode(const TimeRangeArgument& range) { return TimeRangeValue(range); }
  static std::optional<TimeRangeArgument> decode(const platform::Value& value) { return TimeRangeFromValue(value); }
};

template <>
struct ArgumentCodec<NilObject> {
  static constexpr ArgKind kKind = ArgKind::kNone;
  static platform::Value encode(const NilObject&) { return platform::Value(); }
  static std::optional<NilObject> decode(const platform::Value& value) {
    if (!value.isNull()) return std::nullopt;
    return NilObject{};
  }
};

namespace detail {

template <class M>
using Fields = decltype(std::declval<M&>().fields());

template <class M>
constexpr bool IsOneWay() {
  return std::is_void_v<typename M::Result>;
}

template <class M, size_t... I>
std::vector<ArgKind> ArgumentKinds(std::index_sequence<I...>) {
  return {ArgumentCodec<std::remove_cvref_t<std::tuple_element_t<I, Fields<M>>>>::kKind...};
}

// The answer of a two-way message whose handler could not run: NO for a
// flag, nil for anything else.
template <class M>
platform::Value NeutralAnswer() {
  if constexpr (std::is_same_v<typename M::Result, bool>) {
    return platform::Value(false);
  } else {
    return platform::Value();
  }
}

void LogRefusedMessage(const std::string& selector, const std::string& problem);

}  // namespace detail

// The declaration of a typed message, as its protocol holds it.
template <class M>
const MessageDeclaration& Declaration() {
  static const MessageDeclaration declaration = [] {
    MessageDeclaration made;
    made.selector = M::kSelector;
    made.arguments = detail::ArgumentKinds<M>(std::make_index_sequence<std::tuple_size_v<detail::Fields<M>>>{});
    made.oneway = detail::IsOneWay<M>();
    if constexpr (!detail::IsOneWay<M>()) made.result = ArgumentCodec<typename M::Result>::kKind;
    return made;
  }();
  return declaration;
}

// The arguments of the message, in wire order.
template <class M>
platform::Array Encode(const M& message) {
  return std::apply(
      [](const auto&... field) {
        return platform::Array{ArgumentCodec<std::remove_cvref_t<decltype(field)>>::encode(field)...};
      },
      message.fields());
}

// The message the arguments hold; nullopt, with a log line, when they are
// too few or too many or one does not fit its field.
template <class M>
std::optional<M> Decode(const platform::Array& arguments) {
  const MessageDeclaration& declaration = Declaration<M>();
  platform::Array conformed;
  std::string problem;
  if (!ConformArguments(declaration, arguments, conformed, problem)) {
    detail::LogRefusedMessage(declaration.selector, problem);
    return std::nullopt;
  }
  M message;
  size_t index = 0;
  bool fits = true;
  std::apply(
      [&](auto&... field) {
        [[maybe_unused]] const auto decodeOne = [&](auto& target) {
          if (!fits) return;
          auto decoded = ArgumentCodec<std::remove_cvref_t<decltype(target)>>::decode(conformed[index]);
          if (!decoded) {
            fits = false;
            problem = "argument " + std::to_string(index + 1) + " is " + ValueKindName(conformed[index].kind()) +
                      ", not " + std::string(ArgKindName(declaration.arguments[index]));
            return;
          }
          target = std::move(*decoded);
          ++index;
        };
        (decodeOne(field), ...);
      },
      message.fields());
  if (!fits) {
    detail::LogRefusedMessage(declaration.selector, problem);
    return std::nullopt;
  }
  return message;
}

// The result of a two-way message as its handler answered it.
template <class M>
platform::Value EncodeResult(const typename M::Result& result) {
  return ArgumentCodec<typename M::Result>::encode(result);
}

// Sends the message. A one-way message returns once it is written; a two-way
// message answers its result, or the result type's empty value (NO, 0, an
// empty list) when the call failed or the result did not fit; `error` says
// why a call failed.
template <class M>
typename M::Result Send(Proxy& proxy, const M& message, std::shared_ptr<platform::Error>* error = nullptr) {
  if constexpr (detail::IsOneWay<M>()) {
    proxy.call(M::kSelector, Encode(message), error);
  } else {
    using Result = typename M::Result;
    const platform::Value result = proxy.call(M::kSelector, Encode(message), error);
    if (result.isNull()) return Result{};
    auto decoded = ArgumentCodec<Result>::decode(result);
    return decoded ? std::move(*decoded) : Result{};
  }
}

namespace detail {

template <class M, class Invoke>
platform::Value Answer(const platform::Array& arguments, Invoke&& invoke) {
  auto message = Decode<M>(arguments);
  if (!message) return NeutralAnswer<M>();
  if constexpr (IsOneWay<M>()) {
    invoke(std::move(*message));
    return platform::Value();
  } else {
    return EncodeResult<M>(invoke(std::move(*message)));
  }
}

}  // namespace detail

// Makes `handler` (called with the decoded message; answering the result
// for a two-way message) the root object's handler of the message. A message
// that does not fit is refused with a log line and answered neutrally.
template <class M, class Handler>
bool Serve(RootObject& root, Handler handler) {
  return root.setHandler(M::kSelector, [handler = std::move(handler)](const platform::Array& arguments) {
    return detail::Answer<M>(arguments, handler);
  });
}

// The same for a handler of an object that may be gone: `body` is called
// with the object and the message while the object lives; afterwards the
// message is answered neutrally.
template <class M, class Owner, class Body>
bool Serve(RootObject& root, std::weak_ptr<Owner> owner, Body body) {
  return root.setHandler(
      M::kSelector, [owner = std::move(owner), body = std::move(body)](const platform::Array& arguments) {
        auto self = owner.lock();
        if (!self) return detail::NeutralAnswer<M>();
        return detail::Answer<M>(arguments, [&](M message) { return body(*self, std::move(message)); });
      });
}

// The same for a receiver interface: the message is handed to `method` of
// the receiver while it lives.
template <class M, class Receiver, class Result>
bool Serve(RootObject& root, std::weak_ptr<Receiver> receiver, Result (Receiver::*method)(const M&)) {
  return Serve<M>(root, std::move(receiver), [method](Receiver& self, M message) { return (self.*method)(message); });
}

}  // namespace platform::ipc
