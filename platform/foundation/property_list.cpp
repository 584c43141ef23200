/*
 * Converts between Value trees and binary property list bytes, with a tree of libplist nodes as
 * the step in between. Writing builds the nodes recursively from the top value and then serialises
 * them; reading has the bytes parsed first and then walks the nodes back into values. Both walks
 * count depth from 0 at the top and give up at the first item they cannot carry, so a caller gets
 * the whole tree or nothing.
 */
#include "platform/foundation/property_list.h"

#include <cmath>
#include <cstdlib>

#include "platform/foundation/plist_detail.h"

namespace platform {

namespace pd = plist_detail;

namespace {

// Returns a node that the caller must free or hand to a container, or nullptr when the value or
// anything inside it cannot be carried. The depth test covers scalars as well: with a maximum of
// 5, a string inside five nested arrays sits at depth 5 and is written, while a sixth array makes
// the whole tree fail.
plist_t NodeFromValue(const Value& value, size_t depth, const PropertyListOptions& options) {
  if (depth > options.maximumDepth) return nullptr;
  switch (value.kind()) {
    case Value::Kind::Null:
      return options.nullAsUID ? plist_new_uid(0) : nullptr;
    case Value::Kind::Bool:
      return plist_new_bool(value.boolValue() ? 1 : 0);
    case Value::Kind::Integer:
      return pd::NewSignedInteger(value.integerValue());
    case Value::Kind::UnsignedInteger:
      return pd::NewUnsignedInteger(value.unsignedIntegerValue());
    case Value::Kind::Float:
    // Both widths share one node type, so either one reads back as a value built from a double.
    case Value::Kind::Double:
      return plist_new_real(value.doubleValue());
    case Value::Kind::String:
      return pd::NewString(value.stringValue());
    case Value::Kind::Data:
      return pd::NewData(value.dataValue());
    case Value::Kind::Date:
      return pd::NewDate(value.dateValue());
    case Value::Kind::Array: {
      plist_t array = plist_new_array();
      for (const auto& element : value.arrayValue()) {
        plist_t node = NodeFromValue(element, depth + 1, options);
        if (node == nullptr) {
          // The array owns the items appended so far, so freeing it releases them too. The failed
          // item left no node behind.
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, node);
      }
      return array;
    }
    case Value::Kind::Dictionary: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, element] : value.dictionaryValue()) {
        plist_t node = NodeFromValue(element, depth + 1, options);
        if (node == nullptr) {
          plist_free(dict);
          return nullptr;
        }
        plist_dict_set_item(dict, pd::PlistTextOf(key).c_str(), node);
      }
      return dict;
    }
    // URLs and objects end here, and the nullptr also fails each container around them.
    default:
      return nullptr;
  }
}

// Sets `out` only once the node and everything below it has converted. The nodes stay with the
// owner of the root.
bool ValueFromNode(plist_t node, size_t depth, const PropertyListOptions& options, Value& out) {
  if (depth > options.maximumDepth) return false;
  switch (plist_get_node_type(node)) {
    case PLIST_UID: {
      // Starts at 1 so that a UID the call does not fill in is refused instead of passing for the
      // 0 that means null.
      uint64_t uid = 1;
      plist_get_uid_val(node, &uid);
      if (!options.nullAsUID || uid != 0) return false;
      out = Value();
      return true;
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      out = Value(b != 0);
      return true;
    }
    case PLIST_UINT:
      out = pd::IntegerNodeValue(node);
      return true;
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      out = Value(d);
      return true;
    }
    case PLIST_STRING:
      out = Value(pd::StringOf(node));
      return true;
    case PLIST_DATA:
      out = Value(pd::DataOf(node));
      return true;
    case PLIST_DATE:
      out = Value::date(pd::DateOf(node));
      return true;
    case PLIST_ARRAY: {
      Array array;
      const std::vector<plist_t> items = pd::ArrayItems(node);
      array.reserve(items.size());
      for (plist_t item : items) {
        Value element;
        if (!ValueFromNode(item, depth + 1, options, element)) return false;
        array.push_back(std::move(element));
      }
      out = Value(std::move(array));
      return true;
    }
    case PLIST_DICT: {
      std::vector<Dictionary::Entry> entries;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      // libplist allocates the key for each step, so it is freed on every path, while the item
      // still belongs to the dictionary. A null item marks the end, hence the fresh pointers on
      // each turn.
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (item == nullptr) {
          free(key);
          break;
        }
        Value element;
        const bool ok = ValueFromNode(item, depth + 1, options, element);
        if (ok && key != nullptr) entries.emplace_back(pd::TextOfPlistText(key), std::move(element));
        free(key);
        if (!ok) {
          free(it);
          return false;
        }
      }
      free(it);
      out = Value(Dictionary(std::move(entries)));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Answers for the default options: null is refused here even though the writer takes it under
// `nullAsUID`. Depth is not looked at, so a value that passes can still be too deep to write.
bool IsPropertyListValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
    case Value::Kind::URL:
    case Value::Kind::Object:
      return false;
    case Value::Kind::Array:
      for (const auto& element : value.arrayValue()) {
        if (!IsPropertyListValue(element)) return false;
      }
      return true;
    case Value::Kind::Dictionary:
      for (const auto& entry : value.dictionaryValue()) {
        if (!IsPropertyListValue(entry.second)) return false;
      }
      return true;
    default:
      return true;
  }
}

Data BinaryPropertyListWithValue(const Value& value) {
  return BinaryPropertyListWithValue(value, PropertyListOptions());
}

Data BinaryPropertyListWithValue(const Value& value, const PropertyListOptions& options) {
  pd::Node root(NodeFromValue(value, 0, options));
  if (!root) return {};
  return pd::ToBinary(root.get());
}

Value ValueWithBinaryPropertyList(const Data& data, std::string* reason) {
  return ValueWithBinaryPropertyList(data, PropertyListOptions(), reason);
}

// Parse gets the limits on values and expanded bytes because ValueFromNode applies only depth and
// kind. `reason` is left alone on success, so pass it in empty: with `nullAsUID` a top-level UID 0
// is a successful null, and only the unset reason tells it from a failure.
Value ValueWithBinaryPropertyList(const Data& data, const PropertyListOptions& options, std::string* reason) {
  pd::Node root =
      pd::Parse(data.data(), data.size(), options.maximumDepth, options.maximumValues, options.maximumExpandedBytes);
  if (!root) {
    if (reason) *reason = "not a sound binary property list";
    return Value();
  }
  Value value;
  if (!ValueFromNode(root.get(), 0, options, value)) {
    if (reason) *reason = "the property list holds a value of an unsupported kind";
    return Value();
  }
  return value;
}

}  // namespace platform
