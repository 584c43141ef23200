#include "platform/foundation/plist_detail.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::plist_detail {

plist_t NewSignedInteger(int64_t value) { return plist_new_uint(static_cast<uint64_t>(value)); }

plist_t NewUnsignedInteger(uint64_t value) {
  if (value <= static_cast<uint64_t>(INT64_MAX)) return plist_new_uint(value);
  char xml[160];
  const int length = std::snprintf(xml, sizeof xml,
                                   "<?xml version=\"1.0\"?><plist version=\"1.0\">"
                                   "<integer>%" PRIu64 "</integer></plist>",
                                   value);
  plist_t node = nullptr;
  plist_from_xml(xml, static_cast<uint32_t>(length), &node);
  if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) {
    if (node != nullptr) plist_free(node);
    return plist_new_uint(value);
  }
  return node;
}

Value IntegerNodeValue(plist_t node) {
  uint64_t bits = 0;
  plist_get_uint_val(node, &bits);
  if (bits <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(bits));
  // The high bit is set: either a negative 8-byte value or a 16-byte
  // unsigned one. libplist only says which when it prints the node.
  plist_t copy = plist_copy(node);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(copy, &xml, &length);
  plist_free(copy);
  bool isNegative = true;
  if (xml != nullptr) {
    const char* tag = std::strstr(xml, "<integer>");
    isNegative = tag == nullptr || tag[9] == '-';
    plist_to_xml_free(xml);
  }
  if (isNegative) return Value(static_cast<int64_t>(bits));
  return Value(bits);
}

plist_t NewString(const std::string& text) {
  // libplist takes C strings; an embedded NUL would cut the text short.
  return plist_new_string(text.c_str());
}

plist_t NewData(const Data& data) {
  return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
}

std::string StringOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return {};
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

Data DataOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATA) return {};
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  if (bytes == nullptr) return {};
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
  return Data(begin, begin + length);
}

Node Parse(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < 8 || length > kMaximumPropertyListBytes) return nullptr;
  plist_t root = nullptr;
  const char* text = reinterpret_cast<const char*>(bytes);
  // Only the binary form is read: archives and settings are always written
  // that way, and it keeps the XML parser away from outside input.
  if (!plist_is_binary(text, static_cast<uint32_t>(length))) return nullptr;
  plist_from_bin(text, static_cast<uint32_t>(length), &root);
  return Node(root);
}

Data ToBinary(plist_t root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  Data out;
  if (bytes != nullptr) {
    out.assign(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
    plist_to_bin_free(bytes);
  }
  return out;
}

}  // namespace platform::plist_detail
