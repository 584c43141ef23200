/*
 * Converts between libplist nodes and the program's own values where a plain call would lose
 * something: integers above INT64_MAX, text that is not valid UTF-8 and the exact double of a
 * date. NewString and StringOf depend on one shared text encoding, so its two directions must
 * change together. Dates are written and read through the binary format itself. Parse is the way
 * in for outside bytes: it has the whole object graph checked for structure and expanded size
 * before libplist builds any node.
 */
#include "platform/foundation/plist_detail.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::plist_detail {

// A negative value is stored as its two's complement bits, so -1 becomes 0xFFFFFFFFFFFFFFFF;
// IntegerNodeValue casts it back.
plist_t NewSignedInteger(int64_t value) { return plist_new_uint(static_cast<uint64_t>(value)); }

// Above INT64_MAX the 64 bits are also those of a negative number: 2^63 looks just like INT64_MIN.
// Such a value is therefore given to libplist's XML reader as decimal text, where the lack of a
// minus sign shows that it is unsigned.
plist_t NewUnsignedInteger(uint64_t value) {
  if (value <= static_cast<uint64_t>(INT64_MAX)) return plist_new_uint(value);
  // The fixed text takes 69 characters and the number at most 20, so the result fits with room to
  // spare and `length` is never a truncated count.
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
    // Index 9 is the character right after the nine of "<integer>". When there is no output or no
    // such tag, the value is taken as negative.
    isNegative = tag == nullptr || tag[9] == '-';
    plist_to_xml_free(xml);
  }
  if (isNegative) return Value(static_cast<int64_t>(bits));
  return Value(bits);
}

namespace {

constexpr uint32_t kCarriedByteBase = 0xF700;  // U+F700 + b carries byte b; U+F700 marks a literal
constexpr uint32_t kCarriedRangeLast = 0xF7FF;

// The length of the UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are not UTF-8 (overlong forms and surrogates included).
size_t Utf8Sequence(const std::string& text, size_t at, uint32_t& point) {
  const auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char first = byte(at);
  if (first < 0x80) {
    point = first;
    return 1;
  }
  size_t length = 0;
  // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
  // to 0, which is below 0x80, and is refused.
  uint32_t minimum = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2;
    point = first & 0x1F;
    minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3;
    point = first & 0x0F;
    minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4;
    point = first & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t index = 1; index < length; ++index) {
    if ((byte(at + index) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: EF 9C 80 starts as 0xF, becomes 0x3DC and ends as
    // 0xF700.
    point = (point << 6) | (byte(at + index) & 0x3F);
  }
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// The inverse of Utf8Sequence for one code point. Carried bytes all take the three-byte branch:
// U+F7FF is written as EF 9F BF.
void AppendUtf8(std::string& out, uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

bool InCarriedRange(uint32_t point) { return point >= kCarriedByteBase && point <= kCarriedRangeLast; }

}  // namespace

// Makes any stray byte valid UTF-8 in a way that TextOfPlistText can undo. The byte FF becomes
// U+F7FF, while a U+F7FF that was already in the text becomes U+F700 U+F7FF, so the two stay
// distinct.
std::string PlistTextOf(const std::string& text) {
  // Most texts need nothing: UTF-8 without the private range.
  bool plain = true;
  for (size_t at = 0; at < text.size() && plain;) {
    uint32_t point = 0;
    const size_t length = Utf8Sequence(text, at, point);
    plain = length != 0 && !InCarriedRange(point);
    // A length of 0 has also cleared `plain`, so the loop ends here and does not spin on the same
    // byte.
    at += length;
  }
  if (plain) return text;
  std::string carried;
  carried.reserve(text.size() + text.size() / 2);
  for (size_t at = 0; at < text.size();) {
    uint32_t point = 0;
    const size_t length = Utf8Sequence(text, at, point);
    if (length == 0) {
      AppendUtf8(carried, kCarriedByteBase + static_cast<unsigned char>(text[at]));
      // Only one byte is carried at a time; the next one may start a valid sequence and gets its
      // own try.
      ++at;
      continue;
    }
    if (InCarriedRange(point)) AppendUtf8(carried, kCarriedByteBase);
    carried.append(text, at, length);
    at += length;
  }
  return carried;
}

std::string TextOfPlistText(const std::string& carried) {
  if (carried.find("\xef\x9c") == std::string::npos && carried.find("\xef\x9d") == std::string::npos &&
      carried.find("\xef\x9e") == std::string::npos && carried.find("\xef\x9f") == std::string::npos) {
    return carried;  // nothing of the private range (U+F700…U+F7FF is EF 9C 80 … EF 9F BF)
  }
  std::string text;
  text.reserve(carried.size());
  for (size_t at = 0; at < carried.size();) {
    uint32_t point = 0;
    const size_t length = Utf8Sequence(carried, at, point);
    if (length == 0) {  // not from PlistTextOf: kept as it came
      text += carried[at++];
      continue;
    }
    // The mark itself is dropped and the character after it is copied undecoded, even if it lies
    // in the carried range. A mark at the very end, or before bytes that are not UTF-8, just
    // disappears.
    if (point == kCarriedByteBase) {
      // The next character is the text's own.
      at += length;
      uint32_t next = 0;
      const size_t nextLength = at < carried.size() ? Utf8Sequence(carried, at, next) : 0;
      if (nextLength != 0) {
        text.append(carried, at, nextLength);
        at += nextLength;
      }
      continue;
    }
    // A byte below 0x80 is valid UTF-8 by itself, so PlistTextOf never carries one. An unmarked
    // U+F701 to U+F77F must then be foreign text and is kept.
    if (InCarriedRange(point) && point >= kCarriedByteBase + 0x80) {
      text += static_cast<char>(point - kCarriedByteBase);
    } else {
      text.append(carried, at, length);
    }
    at += length;
  }
  return text;
}

plist_t NewString(const std::string& text) {
  // libplist takes C strings; an embedded NUL would cut the text short.
  return plist_new_string(PlistTextOf(text).c_str());
}

plist_t NewData(const Data& data) { return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()); }

// The returned nodes still belong to the array: they must not be freed and are valid only as long
// as it is. Null or a node of another type gives an empty list.
std::vector<plist_t> ArrayItems(plist_t array) {
  std::vector<plist_t> items;
  if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) return items;
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (item == nullptr) break;
    items.push_back(item);
  }
  free(it);
  return items;
}

// A complete 50-byte file is built by hand because libplist's own date constructor takes whole
// seconds and microseconds, which cannot hold every double. Returns null if libplist does not read
// it back as a date.
plist_t NewDate(double seconds) {
  // "bplist00", the date object (marker 0x33 and a big-endian double), a
  // one-entry offset table and the trailer.
  uint8_t bytes[8 + 9 + 1 + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
  uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  // Index 0 shifts by 56 and so stores the most significant byte first, whatever the byte order of
  // the machine.
  for (int index = 0; index < 8; ++index) bytes[9 + index] = static_cast<uint8_t>(bits >> (56 - 8 * index));
  // The offset table's only entry: the date object starts at byte 8, right after the header.
  // Trailer bytes not set below stay zero, which makes object 0 the top object.
  bytes[17] = 8;
  uint8_t* trailer = bytes + 18;
  trailer[6] = 1;    // offset size
  trailer[7] = 1;    // reference size
  trailer[15] = 1;   // one object
  trailer[31] = 17;  // the offset table's position
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes), sizeof bytes, &node);
  if (node != nullptr && plist_get_node_type(node) == PLIST_DATE) return node;
  if (node != nullptr) plist_free(node);
  return nullptr;
}

// Gives 0 for null, for another node type and for output that cannot be read, so callers cannot
// tell these from a date of 0.
double DateOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATE) return 0;
  // libplist writes a date node as its exact double; read that back.
  Node copy(plist_copy(node));
  const Data bytes = ToBinary(copy.get());
  if (bytes.size() < 8 + 9 + 32) return 0;
  const uint8_t* trailer = bytes.data() + bytes.size() - 32;
  const size_t offsetSize = trailer[6];
  uint64_t top = 0;
  uint64_t table = 0;
  for (int index = 0; index < 8; ++index) {
    top = (top << 8) | trailer[16 + index];
    table = (table << 8) | trailer[24 + index];
  }
  // The table has to reach at least the top object's entry and still end before the trailer.
  if (offsetSize < 1 || offsetSize > 8 || table + (top + 1) * offsetSize > bytes.size() - 32) return 0;
  uint64_t at = 0;
  for (size_t index = 0; index < offsetSize; ++index) at = (at << 8) | bytes[table + top * offsetSize + index];
  // The marker and the eight bytes of the double must lie wholly before the offset table.
  if (at + 9 > table || bytes[at] != 0x33) return 0;
  uint64_t bits = 0;
  for (int index = 1; index <= 8; ++index) bits = (bits << 8) | bytes[at + index];
  double seconds = 0;
  std::memcpy(&seconds, &bits, sizeof seconds);
  return seconds;
}

// Undoes what NewString did to the text. Null and other node types give an empty string.
std::string StringOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return {};
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return text ? TextOfPlistText(std::string(text, static_cast<size_t>(length))) : std::string();
}

Data DataOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATA) return {};
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  if (bytes == nullptr) return {};
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
  return Data(begin, begin + length);
}

namespace {

// libplist copies an object each time it is referenced and trusts the
// offsets it is given, so a small hostile file could make it build an
// enormous tree or read out of bounds. The structure is checked here
// first: offsets and lengths inside the file, references in range, no
// cycles, bounded depth, and a bounded size once every reference is
// expanded.
class BinaryPlistChecker {
 public:
  BinaryPlistChecker(const uint8_t* bytes, size_t length, size_t maximumDepth, uint64_t maximumValues,
                     uint64_t maximumExpandedBytes)
      : p_(bytes),
        n_(length),
        maximumDepth_(maximumDepth),
        maximumValues_(maximumValues),
        maximumWeight_(maximumExpandedBytes) {}

  bool check() {
    // The smallest input is the 8-byte header plus the 32-byte trailer. The header's last
    // character, a version digit, is left open.
    if (n_ < 8 + 32 || std::memcmp(p_, "bplist0", 7) != 0) return false;
    const uint8_t* trailer = p_ + n_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    count_ = ReadBE(trailer + 8, 8);
    const uint64_t top = ReadBE(trailer + 16, 8);
    tableOffset_ = ReadBE(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    // Bounds the object count before the three vectors below are sized by it.
    if (count_ == 0 || count_ > std::max(kMaximumObjects, maximumValues_) || top >= count_) return false;
    // The table cannot begin before byte 9, as the header and at least one byte of object data
    // come first.
    if (tableOffset_ < 9 || tableOffset_ > n_ - 32) return false;
    // Dividing avoids the overflow that count times entry size could cause. For the file NewDate
    // builds, (50 - 32 - 17) / 1 leaves room for exactly one object.
    if (count_ > (n_ - 32 - tableOffset_) / offsetSize_) return false;
    state_.assign(count_, 0);
    weight_.assign(count_, 0);
    values_.assign(count_, 0);
    uint64_t total = 0;
    uint64_t values = 0;
    return visit(top, 0, total, values);
  }

 private:
  static constexpr uint64_t kMaximumObjects = 1u << 22;

  static uint64_t ReadBE(const uint8_t* b, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v = (v << 8) | b[i];
    return v;
  }

  // Needs an index below `count_`; check() has made sure that the table entries up to there are
  // inside the file.
  uint64_t offsetOf(uint64_t index) const { return ReadBE(p_ + tableOffset_ + index * offsetSize_, offsetSize_); }

  // Reads the element count of the object at `at` (marker already read);
  // `cursor` ends after the count.
  bool countOf(uint8_t info, uint64_t& cursor, uint64_t& count) const {
    // Counts up to 14 sit in the marker itself; 15 means that an integer object follows. The bytes
    // 5F 10 14 are a string of 20 characters: 10 announces a one-byte integer, and 14 is its
    // value.
    if (info != 0x0F) {
      count = info;
      return true;
    }
    if (cursor >= tableOffset_) return false;
    const uint8_t marker = p_[cursor++];
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return false;
    const uint64_t size = 1u << (marker & 0x0F);
    if (size > tableOffset_ - cursor) return false;
    count = ReadBE(p_ + cursor, size);
    cursor += size;
    return true;
  }

  bool stringObject(uint64_t index) const {
    const uint64_t at = offsetOf(index);
    if (at < 8 || at >= tableOffset_) return false;
    const uint8_t type = p_[at] >> 4;
    return type == 0x5 || type == 0x6;
  }

  // Walks the graph depth first and adds the object's expanded size and value count to the
  // caller's totals. The index must be below `count_`. False means the whole file is refused, so
  // the tables need no repair on the way out.
  bool visit(uint64_t index, size_t depth, uint64_t& total, uint64_t& values) {
    if (depth > maximumDepth_) return false;
    if (state_[index] == 1) return false;  // cycle
    // A finished object is not walked again, but its full cost is added for every reference. With
    // 20 arrays, each but the empty last referring twice to the next, each is walked once, yet the
    // count comes to 2^20 - 1 = 1048575 values.
    if (state_[index] == 2) {
      return add(total, weight_[index]) && addValues(values, values_[index]);
    }
    state_[index] = 1;

    const uint64_t at = offsetOf(index);
    if (at < 8 || at >= tableOffset_) return false;
    const uint8_t marker = p_[at];
    const uint8_t type = marker >> 4;
    const uint8_t info = marker & 0x0F;
    uint64_t cursor = at + 1;
    // What libplist will allocate for this object and everything below it.
    uint64_t weight = kEstimatedBytesPerValue;
    uint64_t valueCount = 1;
    // Bytes left between the marker and the offset table, the limit for every object's content. It
    // cannot wrap, since `at` is below the table's start.
    const uint64_t room = tableOffset_ - cursor;

    switch (type) {
      case 0x0:
        if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F) return false;
        break;
      case 0x1:
        if (info > 4 || (1u << info) > room) return false;
        break;
      case 0x2:
        if (info < 2 || info > 3 || (1u << info) > room) return false;
        break;
      case 0x3:
        if (marker != 0x33 || room < 8) return false;
        break;
      case 0x8:
        // This type stores one byte more than its low four bits say.
        if (uint64_t{info} + 1 > room) return false;
        break;
      case 0x4:
      case 0x5:
      case 0x6: {
        uint64_t count = 0;
        if (!countOf(info, cursor, count)) return false;
        // Type 6 holds two-byte units, so its count is half its length in bytes.
        const uint64_t unit = type == 0x6 ? 2 : 1;
        if (count > (tableOffset_ - cursor) / unit) return false;
        // libplist asserts on text with an embedded NUL (as a key it
        // aborts the process), so such text is refused here.
        if (type == 0x5 && std::memchr(p_ + cursor, 0, count) != nullptr) return false;
        if (type == 0x6) {
          for (uint64_t i = 0; i < count; ++i) {
            if (p_[cursor + 2 * i] == 0 && p_[cursor + 2 * i + 1] == 0) return false;
          }
        }
        weight += count * unit;
        break;
      }
      case 0xA:
      case 0xC:
      case 0xD: {
        uint64_t count = 0;
        if (!countOf(info, cursor, count)) return false;
        const uint64_t refs = type == 0xD ? 2 : 1;
        if (count > (tableOffset_ - cursor) / refSize_ / refs) return false;
        uint64_t children = 0;
        uint64_t childValues = 0;
        for (uint64_t i = 0; i < count * refs; ++i) {
          const uint64_t child = ReadBE(p_ + cursor + i * refSize_, refSize_);
          if (child >= count_) return false;
          // A dictionary lists all its key references first and then all its values: with 3 pairs,
          // references 0 to 2 are keys and must be strings.
          if (type == 0xD && i < count && !stringObject(child)) return false;
          if (!visit(child, depth + 1, children, childValues)) return false;
        }
        // The children were summed apart from the caller's totals, so what is stored for this
        // object covers just its own subtree and can be reused at the next reference.
        if (!add(weight, children) || !addValues(valueCount, childValues)) return false;
        break;
      }
      default:
        return false;
    }
    weight_[index] = weight;
    values_[index] = valueCount;
    state_[index] = 2;
    return add(total, weight) && addValues(values, valueCount);
  }

  bool add(uint64_t& total, uint64_t weight) const {
    // Comparing with the remaining allowance keeps the 64-bit sum from wrapping; the first test
    // keeps the subtraction itself from doing so.
    if (weight > maximumWeight_ || total > maximumWeight_ - weight) return false;
    total += weight;
    return true;
  }

  bool addValues(uint64_t& total, uint64_t count) const {
    if (count > maximumValues_ || total > maximumValues_ - count) return false;
    total += count;
    return true;
  }

  const uint8_t* p_;
  size_t n_;
  size_t maximumDepth_;
  uint64_t maximumValues_;
  uint64_t maximumWeight_;
  uint8_t offsetSize_ = 0;
  uint8_t refSize_ = 0;
  uint64_t count_ = 0;
  uint64_t tableOffset_ = 0;
  std::vector<uint8_t> state_;  // 0 unvisited, 1 on the path, 2 done
  // Estimated bytes for each object and everything below it, meaningful only once its state is 2.
  std::vector<uint64_t> weight_;
  std::vector<uint64_t> values_;  // values below each object, itself included
};

}  // namespace

uint64_t DefaultMaximumExpandedBytes(size_t length) {
  // Large inputs get a limit that grows with their length; small ones keep the fixed minimum.
  return std::max<uint64_t>(kDefaultMaximumExpandedBytes, kExpandedBytesPerInputByte * length);
}

bool IsSoundBinaryPropertyList(const uint8_t* bytes, size_t length, size_t maximumDepth, uint64_t maximumValues,
                               uint64_t maximumExpandedBytes) {
  if (bytes == nullptr || length > kMaximumPropertyListBytes) return false;
  // Zero means that the caller sets no limit of its own, not that nothing is allowed.
  if (maximumExpandedBytes == 0) maximumExpandedBytes = DefaultMaximumExpandedBytes(length);
  return BinaryPlistChecker(bytes, length, maximumDepth, maximumValues, maximumExpandedBytes).check();
}

// Every refusal gives an empty Node; otherwise the result owns the tree. The length is limited
// before it is narrowed to 32 bits for libplist, and the check must come before plist_from_bin.
Node Parse(const uint8_t* bytes, size_t length, size_t maximumDepth, uint64_t maximumValues,
           uint64_t maximumExpandedBytes) {
  if (bytes == nullptr || length < 8 || length > kMaximumPropertyListBytes) return nullptr;
  plist_t root = nullptr;
  const char* text = reinterpret_cast<const char*>(bytes);
  // Only the binary form is read: archives and settings are always written
  // that way, and it keeps the XML parser away from outside input.
  if (!plist_is_binary(text, static_cast<uint32_t>(length))) return nullptr;
  if (!IsSoundBinaryPropertyList(bytes, length, maximumDepth, maximumValues, maximumExpandedBytes)) return nullptr;
  plist_from_bin(text, static_cast<uint32_t>(length), &root);
  return Node(root);
}

Data ToBinary(plist_t root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  Data out;
  if (bytes != nullptr) {
    // Copied so that libplist's buffer can be released with its own function. If libplist gives no
    // buffer, the result is empty.
    out.assign(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
    plist_to_bin_free(bytes);
  }
  return out;
}

}  // namespace platform::plist_detail
