#include "platform/ipc/message.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>

#include "platform/ipc/binary_plist_guard.h"
#include "platform/ipc/frame.h"

namespace platform::ipc {
namespace {

using Kind = platform::Value::Kind;

constexpr int kMaximumNesting = 64;
// Values of one message once shared objects are expanded; far above any
// real message, far below what would exhaust memory.
constexpr uint64_t kMaximumNodes = uint64_t{1} << 22;
// A file URL travels as a dictionary with this single key and its text.
constexpr const char* kURLKey = "$url";

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPointer = std::unique_ptr<void, PlistDeleter>;

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// nullptr when the value cannot travel.
plist_t ToPlist(const platform::Value& value, int depth) {
  if (depth > kMaximumNesting) return nullptr;
  switch (value.kind()) {
    case Kind::Null:
      // Plain property lists have no null; a UID never occurs otherwise in
      // a message (archives travel as opaque data).
      return plist_new_uid(0);
    case Kind::Bool:
      return plist_new_bool(value.boolValue() ? 1 : 0);
    case Kind::Integer:
      return plist_new_uint(static_cast<uint64_t>(value.integerValue()));
    case Kind::UnsignedInteger:
      return plist_new_uint(value.unsignedIntegerValue());
    case Kind::Float:
    case Kind::Double:
      return plist_new_real(value.doubleValue());
    case Kind::String:
      if (HasNul(value.stringValue())) return nullptr;
      return plist_new_string(value.stringValue().c_str());
    case Kind::Data: {
      const auto& bytes = value.dataValue();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case Kind::Date: {
      const double seconds = std::floor(value.dateValue());
      if (!std::isfinite(seconds) || seconds < std::numeric_limits<int32_t>::min() ||
          seconds > std::numeric_limits<int32_t>::max()) {
        return nullptr;
      }
      const auto microseconds =
          static_cast<int32_t>(std::lround((value.dateValue() - seconds) * 1e6));
      return plist_new_date(static_cast<int32_t>(seconds), std::min(microseconds, 999999));
    }
    case Kind::URL: {
      const std::string text = value.urlValue().absoluteString();
      if (HasNul(text)) return nullptr;
      plist_t node = plist_new_dict();
      plist_dict_set_item(node, kURLKey, plist_new_string(text.c_str()));
      return node;
    }
    case Kind::Array: {
      PlistPointer node(plist_new_array());
      for (const auto& item : value.arrayValue()) {
        plist_t child = ToPlist(item, depth + 1);
        if (child == nullptr) return nullptr;
        plist_array_append_item(node.get(), child);
      }
      return node.release();
    }
    case Kind::Dictionary: {
      PlistPointer node(plist_new_dict());
      for (const auto& [key, item] : value.dictionaryValue()) {
        if (HasNul(key)) return nullptr;
        plist_t child = ToPlist(item, depth + 1);
        if (child == nullptr) return nullptr;
        plist_dict_set_item(node.get(), key.c_str(), child);
      }
      return node.release();
    }
    case Kind::Object:
      return nullptr;
  }
  return nullptr;
}

std::string StringOf(plist_t node) {
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

std::optional<platform::Value> FromPlist(plist_t node, int depth) {
  if (node == nullptr || depth > kMaximumNesting) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_UID: {
      uint64_t uid = 1;
      plist_get_uid_val(node, &uid);
      if (uid != 0) return std::nullopt;
      return platform::Value();
    }
    case PLIST_BOOLEAN: {
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return platform::Value(flag != 0);
    }
    case PLIST_UINT: {
      // Integers come back signed; the receiver restores unsigned arguments
      // from their declared kinds (RestoreDeclaredIntegers).
      uint64_t bits = 0;
      plist_get_uint_val(node, &bits);
      return platform::Value(static_cast<int64_t>(bits));
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return platform::Value(number);
    }
    case PLIST_STRING:
      return platform::Value(StringOf(node));
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      if (bytes == nullptr) return platform::Value(platform::Data());
      // Same element type on both sides, so the copy is a plain memmove.
      const auto* first = reinterpret_cast<const uint8_t*>(bytes);
      return platform::Value(platform::Data(first, first + length));
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return platform::Value::date(seconds + microseconds / 1e6);
    }
    case PLIST_ARRAY: {
      platform::Array items;
      const uint32_t count = plist_array_get_size(node);
      items.reserve(count);
      for (uint32_t index = 0; index < count; ++index) {
        auto item = FromPlist(plist_array_get_item(node, index), depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return platform::Value(std::move(items));
    }
    case PLIST_DICT: {
      if (plist_dict_get_size(node) == 1) {
        plist_t url = plist_dict_get_item(node, kURLKey);
        if (url != nullptr) {
          if (plist_get_node_type(url) != PLIST_STRING) return std::nullopt;
          return platform::Value(platform::URL::URLWithString(StringOf(url)));
        }
      }
      platform::Dictionary entries;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      if (iterator == nullptr) return std::nullopt;
      std::optional<platform::Value> result;
      while (true) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iterator, &key, &child);
        if (child == nullptr) {
          std::free(key);
          result = platform::Value(std::move(entries));
          break;
        }
        auto item = FromPlist(child, depth + 1);
        std::string keyText = key ? key : "";
        std::free(key);
        if (!item) break;
        entries.set(std::move(keyText), std::move(*item));
      }
      std::free(iterator);
      return result;
    }
    default:
      return std::nullopt;
  }
}

plist_t Item(plist_t dictionary, const char* key, plist_type type) {
  plist_t item = plist_dict_get_item(dictionary, key);
  return (item != nullptr && plist_get_node_type(item) == type) ? item : nullptr;
}

}  // namespace

namespace {

// The binary property list of the message after `headerSpace` zero bytes.
std::optional<std::vector<uint8_t>> Encode(const Message& message, size_t headerSpace) {
  PlistPointer root(plist_new_dict());
  plist_dict_set_item(root.get(), "id", plist_new_uint(message.id));
  switch (message.type) {
    case Message::Type::kCall: {
      if (HasNul(message.selector)) return std::nullopt;
      plist_dict_set_item(root.get(), "sel", plist_new_string(message.selector.c_str()));
      plist_t arguments = ToPlist(platform::Value(message.arguments), 0);
      if (arguments == nullptr) return std::nullopt;
      plist_dict_set_item(root.get(), "args", arguments);
      plist_dict_set_item(root.get(), "oneway", plist_new_bool(message.oneway ? 1 : 0));
      break;
    }
    case Message::Type::kPing:
      plist_dict_set_item(root.get(), "ping", plist_new_bool(1));
      break;
    case Message::Type::kReply:
      if (message.failed) {
        if (HasNul(message.errorText)) return std::nullopt;
        plist_t error = plist_new_dict();
        plist_dict_set_item(error, "code", plist_new_uint(static_cast<uint64_t>(message.errorCode)));
        plist_dict_set_item(error, "text", plist_new_string(message.errorText.c_str()));
        plist_dict_set_item(root.get(), "error", error);
      } else {
        plist_t result = ToPlist(message.result, 0);
        if (result == nullptr) return std::nullopt;
        plist_dict_set_item(root.get(), "result", result);
      }
      break;
  }
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root.get(), &bytes, &length);
  if (bytes == nullptr) return std::nullopt;
  std::vector<uint8_t> payload(headerSpace + length);
  std::memcpy(payload.data() + headerSpace, bytes, length);
  plist_to_bin_free(bytes);
  return payload;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeMessage(const Message& message) {
  return Encode(message, 0);
}

std::optional<std::vector<uint8_t>> EncodeFrame(const Message& message) {
  auto frame = Encode(message, 4);
  if (!frame || frame->size() - 4 > kMaximumFrameLength) return std::nullopt;
  const auto length = static_cast<uint32_t>(frame->size() - 4);
  (*frame)[0] = static_cast<uint8_t>(length >> 24);
  (*frame)[1] = static_cast<uint8_t>(length >> 16);
  (*frame)[2] = static_cast<uint8_t>(length >> 8);
  (*frame)[3] = static_cast<uint8_t>(length);
  return frame;
}

std::optional<Message> DecodeMessage(const std::vector<uint8_t>& payload) {
  if (payload.size() > UINT32_MAX ||
      !IsSafeBinaryPlist(payload.data(), payload.size(), kMaximumNesting + 2, kMaximumNodes)) {
    return std::nullopt;
  }
  plist_t parsed = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(payload.data()),
                 static_cast<uint32_t>(payload.size()), &parsed);
  PlistPointer root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;

  Message message;
  plist_t id = Item(root.get(), "id", PLIST_UINT);
  if (id == nullptr) return std::nullopt;
  plist_get_uint_val(id, &message.id);

  if (plist_t selector = Item(root.get(), "sel", PLIST_STRING)) {
    plist_t arguments = Item(root.get(), "args", PLIST_ARRAY);
    plist_t oneway = Item(root.get(), "oneway", PLIST_BOOLEAN);
    if (arguments == nullptr || oneway == nullptr) return std::nullopt;
    message.type = Message::Type::kCall;
    message.selector = StringOf(selector);
    if (message.selector.empty()) return std::nullopt;
    auto values = FromPlist(arguments, 0);
    if (!values) return std::nullopt;
    message.arguments = std::move(*values->ifArray());
    uint8_t flag = 0;
    plist_get_bool_val(oneway, &flag);
    message.oneway = flag != 0;
    return message;
  }
  if (Item(root.get(), "ping", PLIST_BOOLEAN) != nullptr) {
    message.type = Message::Type::kPing;
    return message;
  }
  message.type = Message::Type::kReply;
  if (plist_t error = Item(root.get(), "error", PLIST_DICT)) {
    plist_t code = Item(error, "code", PLIST_UINT);
    plist_t text = Item(error, "text", PLIST_STRING);
    if (code == nullptr || text == nullptr) return std::nullopt;
    uint64_t bits = 0;
    plist_get_uint_val(code, &bits);
    message.failed = true;
    message.errorCode = static_cast<int64_t>(bits);
    message.errorText = StringOf(text);
    return message;
  }
  plist_t result = plist_dict_get_item(root.get(), "result");
  if (result == nullptr) return std::nullopt;
  auto value = FromPlist(result, 0);
  if (!value) return std::nullopt;
  message.result = std::move(*value);
  return message;
}

platform::Value RestoreDeclaredInteger(platform::Value value, ArgKind kind) {
  if (kind == ArgKind::kUInt64 && value.kind() == Kind::Integer) {
    return platform::Value(static_cast<uint64_t>(value.integerValue()));
  }
  return value;
}

}  // namespace platform::ipc
