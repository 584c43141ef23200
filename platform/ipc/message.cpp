#include "platform/ipc/message.h"

#include <cmath>
#include <limits>

#include "platform/foundation/boxed_value.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/property_list.h"
#include "platform/ipc/frame.h"

namespace platform::ipc {
namespace {

using Kind = platform::Value::Kind;

// How deep arguments and results may nest; the message dictionary and its
// "args" or "result" entry add two more levels to the property list.
constexpr int kMaximumNesting = 64;
// Values of one message once shared objects are expanded; far above any
// real message, far below what would exhaust memory.
constexpr uint64_t kMaximumNodes = uint64_t{1} << 22;
// A file URL travels as a dictionary with this single key and its text.
constexpr const char* kURLKey = "$url";
// An archivable object (a boxed size, a colour, an error, a record) travels
// as a dictionary with this single key and the object's keyed archive.
constexpr const char* kArchiveKey = "$archive";
// The platform value classes the archiver writes itself; other classes
// travel only when registered, so the receiver can make them again.
constexpr const char* kPlatformValueClasses[] = {"NSValue", "NSColor", "NSError"};

bool ClassCanTravel(const std::string& name) {
  for (const char* platformClass : kPlatformValueClasses) {
    if (name == platformClass) return true;
  }
  return platform::ArchiveClassRegistry::isRegistered(name);
}

// The keyed archive of an object, nullopt for one that cannot travel.
std::optional<platform::Data> ArchiveOfObject(const platform::Value& value) {
  if (!ObjectCanTravel(value)) return std::nullopt;
  platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(value);
  if (archive.empty()) return std::nullopt;
  return archive;
}

platform::PropertyListOptions WireOptions() {
  platform::PropertyListOptions options;
  // Plain property lists have no null; a UID never occurs otherwise in a
  // message (archives travel as opaque data).
  options.nullAsUID = true;
  options.maximumDepth = kMaximumNesting + 2;
  options.maximumValues = kMaximumNodes;
  return options;
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The value as it travels: URLs become {"$url": text}, objects
// {"$archive": keyed archive}, unsigned integers
// keep their bits in the one integer type, dates travel as their exact
// seconds. nullopt when the value cannot travel.
std::optional<platform::Value> ToWire(const platform::Value& value, int depth) {
  if (depth > kMaximumNesting) return std::nullopt;
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::Integer:
    case Kind::Float:
    case Kind::Double:
    case Kind::Data:
    case Kind::Date:
      return value;
    case Kind::UnsignedInteger:
      return platform::Value(static_cast<int64_t>(value.unsignedIntegerValue()));
    case Kind::String:
      if (HasNul(value.stringValue())) return std::nullopt;
      return value;
    case Kind::URL: {
      std::string text = value.urlValue().absoluteString();
      if (HasNul(text)) return std::nullopt;
      return platform::Value(platform::Dictionary{{kURLKey, platform::Value(std::move(text))}});
    }
    case Kind::Array: {
      platform::Array items;
      items.reserve(value.arrayValue().size());
      for (const auto& item : value.arrayValue()) {
        auto wire = ToWire(item, depth + 1);
        if (!wire) return std::nullopt;
        items.push_back(std::move(*wire));
      }
      return platform::Value(std::move(items));
    }
    case Kind::Dictionary: {
      std::vector<platform::Dictionary::Entry> entries;
      entries.reserve(value.dictionaryValue().size());
      for (const auto& [key, item] : value.dictionaryValue()) {
        if (HasNul(key)) return std::nullopt;
        auto wire = ToWire(item, depth + 1);
        if (!wire) return std::nullopt;
        entries.emplace_back(key, std::move(*wire));
      }
      return platform::Value(platform::Dictionary(std::move(entries)));
    }
    case Kind::Object: {
      auto archive = ArchiveOfObject(value);
      if (!archive) return std::nullopt;
      return platform::Value(platform::Dictionary{{kArchiveKey, platform::Value(std::move(*archive))}});
    }
  }
  return std::nullopt;
}

// Turns a value read from the wire back into what was sent, in place: the
// "$url" dictionaries become URLs, the "$archive" dictionaries the objects
// they hold, and every integer comes back signed (the
// receiver restores unsigned arguments from their declared kinds,
// RestoreDeclaredInteger). false for a value no sender writes.
bool FromWire(platform::Value& value, int depth) {
  if (depth > kMaximumNesting) return false;
  if (value.kind() == Kind::UnsignedInteger) {
    value = platform::Value(static_cast<int64_t>(value.unsignedIntegerValue()));
    return true;
  }
  if (platform::Array* items = value.ifArray()) {
    for (auto& item : *items) {
      if (!FromWire(item, depth + 1)) return false;
    }
    return true;
  }
  if (platform::Dictionary* entries = value.ifDictionary()) {
    if (entries->size() == 1) {
      if (const platform::Value* url = entries->find(kURLKey)) {
        if (!url->isString()) return false;
        value = platform::Value(platform::URL::URLWithString(url->stringValue()));
        return true;
      }
      if (const platform::Value* archive = entries->find(kArchiveKey)) {
        if (!archive->isData()) return false;
        // The unarchiver checks every kind and refuses unknown classes.
        platform::Value object = platform::KeyedUnarchiver::unarchiveObjectWithData(archive->dataValue());
        if (!object.isObject()) return false;
        value = std::move(object);
        return true;
      }
    }
    for (auto& entry : *entries) {
      if (!FromWire(entry.second, depth + 1)) return false;
    }
  }
  return true;
}

// The bits of an integer, however it was read.
uint64_t IntegerBits(const platform::Value& value) {
  return value.kind() == Kind::UnsignedInteger ? value.unsignedIntegerValue()
                                               : static_cast<uint64_t>(value.integerValue());
}

const platform::Value* Item(const platform::Dictionary& dictionary, const char* key, Kind kind) {
  const platform::Value* item = dictionary.find(key);
  if (item == nullptr) return nullptr;
  const bool matches = kind == Kind::Integer ? item->isInteger() : item->kind() == kind;
  return matches ? item : nullptr;
}

// The binary property list of the message after `headerSpace` zero bytes.
std::optional<std::vector<uint8_t>> Encode(const Message& message, size_t headerSpace) {
  platform::Dictionary root;
  root.set("id", platform::Value(static_cast<int64_t>(message.id)));
  switch (message.type) {
    case Message::Type::kCall: {
      if (HasNul(message.selector)) return std::nullopt;
      root.set("sel", platform::Value(message.selector));
      auto arguments = ToWire(platform::Value(message.arguments), 0);
      if (!arguments) return std::nullopt;
      root.set("args", std::move(*arguments));
      root.set("oneway", platform::Value(message.oneway));
      break;
    }
    case Message::Type::kPing:
      root.set("ping", platform::Value(true));
      break;
    case Message::Type::kReply:
      if (message.failed) {
        if (HasNul(message.errorText)) return std::nullopt;
        root.set("error", platform::Value(platform::Dictionary{{"code", platform::Value(message.errorCode)},
                                                               {"text", platform::Value(message.errorText)}}));
      } else {
        auto result = ToWire(message.result, 0);
        if (!result) return std::nullopt;
        root.set("result", std::move(*result));
      }
      break;
  }
  const platform::Data bytes = platform::BinaryPropertyListWithValue(platform::Value(std::move(root)), WireOptions());
  if (bytes.empty()) return std::nullopt;
  std::vector<uint8_t> payload;
  payload.reserve(headerSpace + bytes.size());
  payload.resize(headerSpace);
  payload.insert(payload.end(), bytes.begin(), bytes.end());
  return payload;
}

}  // namespace

bool ObjectCanTravel(const platform::Value& value) {
  const auto& object = value.objectValue();
  if (!value.isObject() || !object) return false;
  if (const auto box = std::dynamic_pointer_cast<platform::BoxedValue>(object);
      box && box->type() == platform::BoxedValue::Type::Pointer) {
    return false;
  }
  return ClassCanTravel(object->archiveClassName());
}

std::optional<std::vector<uint8_t>> EncodeMessage(const Message& message) { return Encode(message, 0); }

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
  platform::Value parsed = platform::ValueWithBinaryPropertyList(payload, WireOptions());
  platform::Dictionary* root = parsed.ifDictionary();
  if (root == nullptr) return std::nullopt;

  Message message;
  const platform::Value* id = Item(*root, "id", Kind::Integer);
  if (id == nullptr) return std::nullopt;
  message.id = IntegerBits(*id);

  if (const platform::Value* selector = Item(*root, "sel", Kind::String)) {
    platform::Value* arguments = root->find("args");
    const platform::Value* oneway = Item(*root, "oneway", Kind::Bool);
    if (arguments == nullptr || !arguments->isArray() || oneway == nullptr) return std::nullopt;
    message.type = Message::Type::kCall;
    message.selector = selector->stringValue();
    if (message.selector.empty()) return std::nullopt;
    if (!FromWire(*arguments, 0)) return std::nullopt;
    message.arguments = std::move(*arguments->ifArray());
    message.oneway = oneway->boolValue();
    return message;
  }
  if (Item(*root, "ping", Kind::Bool) != nullptr) {
    message.type = Message::Type::kPing;
    return message;
  }
  message.type = Message::Type::kReply;
  if (const platform::Value* error = Item(*root, "error", Kind::Dictionary)) {
    const platform::Value* code = Item(error->dictionaryValue(), "code", Kind::Integer);
    const platform::Value* text = Item(error->dictionaryValue(), "text", Kind::String);
    if (code == nullptr || text == nullptr) return std::nullopt;
    message.failed = true;
    message.errorCode = static_cast<int64_t>(IntegerBits(*code));
    message.errorText = text->stringValue();
    return message;
  }
  platform::Value* result = root->find("result");
  if (result == nullptr || !FromWire(*result, 0)) return std::nullopt;
  message.result = std::move(*result);
  return message;
}

platform::Value RestoreDeclaredInteger(platform::Value value, ArgKind kind) {
  if (kind == ArgKind::kUInt64 && value.kind() == Kind::Integer) {
    return platform::Value(static_cast<uint64_t>(value.integerValue()));
  }
  return value;
}

}  // namespace platform::ipc
