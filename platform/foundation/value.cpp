/*
 * Stores mixed data as tagged values and as string-keyed dictionaries, which can nest inside one
 * another. A value's kind is the index of the alternative its variant holds, so the Kind
 * enumerators and the variant's types must stay in the same order. Readers switch on that kind or
 * probe with get_if, and answer zero, false or a shared empty object on a mismatch instead of
 * throwing. A dictionary is a vector of pairs; set and the keyed getters go through find, and the
 * typed getters hand what it finds to the value's own readers.
 */
#include "platform/foundation/value.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <sstream>
#include <unordered_map>

namespace platform {

void Archivable::encodeWithCoder(KeyedArchiver&) const {}

// The chain's front is the object's own class. An empty chain gives an empty name, because front()
// on an empty vector is undefined.
std::string Archivable::archiveClassName() const {
  const auto names = archiveClassNames();
  return names.empty() ? std::string() : names.front();
}

// ---------------------------------------------------------------- Dictionary

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set makes a repeated key overwrite the earlier value. Initializer list elements
  // are const, so keys and values are copied, not moved.
  for (const auto& entry : entries) set(entry.first, entry.second);
}

// A hash map of positions spares the rescan that set would do for each entry. For a=1, b=2, a=3 it
// maps a to 0 and b to 1, and the third entry overwrites slot 0, giving a=3, b=2.
Dictionary::Dictionary(std::vector<Entry> entries) {
  std::unordered_map<std::string_view, size_t> positions;
  positions.reserve(entries.size());
  // The map's keys are views into strings held by entries_. Reserving the full count rules out a
  // reallocation, which would move those strings and leave the views dangling.
  entries_.reserve(entries.size());
  for (auto& entry : entries) {
    const auto found = positions.find(entry.first);
    if (found != positions.end()) {
      entries_[found->second].second = std::move(entry.second);
      continue;
    }
    entries_.push_back(std::move(entry));
    // The view has to come from the stored entry, since the key in the source vector has just been
    // moved from.
    positions.emplace(entries_.back().first, entries_.size() - 1);
  }
}

// Linear scan from the front. The result points into the vector, so inserting or removing entries
// can invalidate it.
const Value* Dictionary::find(std::string_view key) const noexcept {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Value* Dictionary::find(std::string_view key) noexcept {
  for (auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// A stored null and an absent key look the same here; contains tells them apart.
Value Dictionary::objectForKey(std::string_view key) const {
  const Value* value = find(key);
  return value ? *value : Value();
}

void Dictionary::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  // Reached only when find has missed, so appending cannot create a duplicate key.
  entries_.emplace_back(std::move(key), std::move(value));
}

// The reference points into the vector, so use it before the next insertion, which may reallocate.
// Merely reading a missing key this way adds an entry, unlike find.
Value& Dictionary::operator[](std::string_view key) {
  if (Value* existing = find(key)) return *existing;
  entries_.emplace_back(std::string(key), Value());
  return entries_.back().second;
}

bool Dictionary::remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // Later entries shift down and keep their order. Returning at once avoids the invalidated
      // iterator, and is enough because keys are unique.
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// With keys a, b here and c, b in the other, the order becomes a, b, c and b takes the other's
// value.
void Dictionary::addEntriesFromDictionary(const Dictionary& other) {
  for (const auto& entry : other) set(entry.first, entry.second);
}

std::vector<std::string> Dictionary::allKeys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

Array Dictionary::allValues() const {
  Array values;
  values.reserve(entries_.size());
  for (const auto& entry : entries_) values.push_back(entry.second);
  return values;
}

// Nothing is converted to text: a number under the key gives the fallback, not its digits.
std::string Dictionary::stringForKey(std::string_view key, std::string fallback) const {
  const Value* value = find(key);
  return value && value->isString() ? value->stringValue() : fallback;
}

// Bools count as numbers, so a stored true reads as 1, while the string "42" gives the fallback
// although integerValue could parse it. The other numeric getters apply the same isNumber test.
int64_t Dictionary::integerForKey(std::string_view key, int64_t fallback) const {
  const Value* value = find(key);
  return value && value->isNumber() ? value->integerValue() : fallback;
}

// A negative number that is present reads as 0, not as the fallback.
uint64_t Dictionary::unsignedIntegerForKey(std::string_view key, uint64_t fallback) const {
  const Value* value = find(key);
  return value && value->isNumber() ? value->unsignedIntegerValue() : fallback;
}

bool Dictionary::boolForKey(std::string_view key, bool fallback) const {
  const Value* value = find(key);
  return value && value->isNumber() ? value->boolValue() : fallback;
}

double Dictionary::doubleForKey(std::string_view key, double fallback) const {
  const Value* value = find(key);
  return value && value->isNumber() ? value->doubleValue() : fallback;
}

float Dictionary::floatForKey(std::string_view key, float fallback) const {
  const Value* value = find(key);
  return value && value->isNumber() ? value->floatValue() : fallback;
}

// Points at the stored bytes without copying them, so the pointer must not outlive the entry or a
// change to it. The array and dictionary getters work alike.
const Data* Dictionary::dataForKey(std::string_view key) const {
  const Value* value = find(key);
  return value ? value->ifData() : nullptr;
}

const Array* Dictionary::arrayForKey(std::string_view key) const {
  const Value* value = find(key);
  return value ? value->ifArray() : nullptr;
}

const Dictionary* Dictionary::dictionaryForKey(std::string_view key) const {
  const Value* value = find(key);
  return value ? value->ifDictionary() : nullptr;
}

// Only a stored URL counts; a string that spells one gives an empty URL.
URL Dictionary::urlForKey(std::string_view key) const {
  const Value* value = find(key);
  return value ? value->urlValue() : URL();
}

bool operator==(const Dictionary& a, const Dictionary& b) {
  // With equal sizes and unique keys, finding each key of a in b is enough, as b then has no room
  // for an extra one.
  if (a.size() != b.size()) return false;
  for (const auto& entry : a) {
    const Value* other = b.find(entry.first);
    if (other == nullptr || !(*other == entry.second)) return false;
  }
  return true;
}

// --------------------------------------------------------------------- Value

namespace {

// Casting NaN or an out-of-range double to an integer is undefined, so those cases are settled
// before the cast. -2.75 truncates to -2 for int64_t; for uint64_t kMin is 0, so it gives 0.
template <class Int>
Int SaturatingFromDouble(double d) noexcept {
  if (std::isnan(d)) return 0;
  // INT64_MAX has no exact double and rounds up to 2^63, which does not fit the type. Hence the
  // comparison below is >= and not >, keeping 2^63 itself away from the cast.
  constexpr double kMax = static_cast<double>(std::numeric_limits<Int>::max());
  constexpr double kMin = static_cast<double>(std::numeric_limits<Int>::min());
  if (d >= kMax) return std::numeric_limits<Int>::max();
  if (d <= kMin) return std::numeric_limits<Int>::min();
  return static_cast<Int>(d);
}

// The platform's text reads its leading number, skipping white space.
const char* SkipSpace(const std::string& s) {
  // The cast to unsigned char in the loop matters, as isspace is undefined for negative values,
  // which bytes of non-ASCII text can be. The pointer aims into s and is valid only while s is
  // unchanged.
  const char* p = s.c_str();
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace

Value Value::date(TimeInterval secondsSinceReferenceDate) noexcept {
  Value value;
  // The box gives dates an alternative of their own, so that a date and a plain number of seconds
  // stay different kinds.
  value.storage_ = DateBox{secondsSinceReferenceDate};
  return value;
}

bool Value::boolValue() const noexcept {
  switch (kind()) {
    case Kind::Bool:
      return std::get<bool>(storage_);
    case Kind::Integer:
      return std::get<int64_t>(storage_) != 0;
    case Kind::UnsignedInteger:
      return std::get<uint64_t>(storage_) != 0;
    // Reals are compared without truncation, so 0.5 is true although its integer reading is 0. NaN
    // is true as well.
    case Kind::Float:
      return std::get<float>(storage_) != 0;
    case Kind::Double:
      return std::get<double>(storage_) != 0;
    case Kind::String: {
      // "YES", "true", "1"…"9" read as true, after white space, sign and zeros.
      const char* p = SkipSpace(std::get<std::string>(storage_));
      // The first letter alone decides, so any text starting with Y or T, in either case, is true.
      if (*p == 'Y' || *p == 'y' || *p == 'T' || *p == 't') return true;
      // "-007" loses its sign and zeros, and the 7 makes it true. "0.5" stops at the point and is
      // false, unlike the real 0.5.
      if (*p == '+' || *p == '-') ++p;
      while (*p == '0') ++p;
      return *p >= '1' && *p <= '9';
    }
    default:
      return false;
  }
}

int64_t Value::integerValue() const noexcept {
  switch (kind()) {
    case Kind::Bool:
      return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Integer:
      return std::get<int64_t>(storage_);
    case Kind::UnsignedInteger: {
      const uint64_t u = std::get<uint64_t>(storage_);
      return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
    }
    case Kind::Float:
      return SaturatingFromDouble<int64_t>(std::get<float>(storage_));
    case Kind::Double:
      return SaturatingFromDouble<int64_t>(std::get<double>(storage_));
    case Kind::String: {
      errno = 0;
      // strtoll stops at the first non-digit, gives 0 when no digits lead, and clamps on overflow,
      // so strings saturate as numbers do. "-7.5" reads as -7.
      return std::strtoll(SkipSpace(std::get<std::string>(storage_)), nullptr, 10);
    }
    default:
      return 0;
  }
}

uint64_t Value::unsignedIntegerValue() const noexcept {
  switch (kind()) {
    case Kind::Bool:
      return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Integer: {
      const int64_t i = std::get<int64_t>(storage_);
      return i < 0 ? 0 : static_cast<uint64_t>(i);
    }
    case Kind::UnsignedInteger:
      return std::get<uint64_t>(storage_);
    case Kind::Float:
      return SaturatingFromDouble<uint64_t>(std::get<float>(storage_));
    case Kind::Double:
      return SaturatingFromDouble<uint64_t>(std::get<double>(storage_));
    case Kind::String: {
      const char* p = SkipSpace(std::get<std::string>(storage_));
      // strtoull accepts a minus sign and wraps, so "-1" would become UINT64_MAX. Answering 0
      // matches how negative numbers read.
      if (*p == '-') return 0;
      return std::strtoull(p, nullptr, 10);
    }
    default:
      return 0;
  }
}

// Integers beyond 2^53 may be rounded; UINT64_MAX becomes 2^64.
double Value::doubleValue() const noexcept {
  switch (kind()) {
    case Kind::Bool:
      return std::get<bool>(storage_) ? 1 : 0;
    case Kind::Integer:
      return static_cast<double>(std::get<int64_t>(storage_));
    case Kind::UnsignedInteger:
      return static_cast<double>(std::get<uint64_t>(storage_));
    case Kind::Float:
      return std::get<float>(storage_);
    case Kind::Double:
      return std::get<double>(storage_);
    case Kind::String:
      // strtod understands exponents, so "1e3" is 1000 here but 1 in integerValue. Its decimal
      // point follows the current C locale.
      return std::strtod(SkipSpace(std::get<std::string>(storage_)), nullptr);
    default:
      return 0;
  }
}

float Value::floatValue() const noexcept {
  if (kind() == Kind::Float) return std::get<float>(storage_);
  return static_cast<float>(doubleValue());
}

// A reference is returned, so the mismatch case needs an object that outlives the call: the static
// empty string. A reference to real contents holds only while the value lives and is not
// reassigned. The other reference accessors below follow this pattern.
const std::string& Value::stringValue() const noexcept {
  static const std::string kEmpty;
  const auto* s = std::get_if<std::string>(&storage_);
  return s ? *s : kEmpty;
}

const Data& Value::dataValue() const noexcept {
  static const Data kEmpty;
  const auto* d = std::get_if<platform::Data>(&storage_);
  return d ? *d : kEmpty;
}

// 0 is also the reference date itself; isDate tells the two apart.
TimeInterval Value::dateValue() const noexcept {
  const auto* d = std::get_if<DateBox>(&storage_);
  return d ? d->seconds : 0;
}

const URL& Value::urlValue() const noexcept {
  static const URL kEmpty;
  const auto* u = std::get_if<platform::URL>(&storage_);
  return u ? *u : kEmpty;
}

const Array& Value::arrayValue() const noexcept {
  static const Array kEmpty;
  const auto* a = std::get_if<platform::Array>(&storage_);
  return a ? *a : kEmpty;
}

const Dictionary& Value::dictionaryValue() const noexcept {
  static const Dictionary kEmpty;
  const auto* d = std::get_if<platform::Dictionary>(&storage_);
  return d ? *d : kEmpty;
}

const std::shared_ptr<Archivable>& Value::objectValue() const noexcept {
  static const std::shared_ptr<Archivable> kNone;
  const auto* o = std::get_if<std::shared_ptr<Archivable>>(&storage_);
  return o ? *o : kNone;
}

bool operator==(const Value& a, const Value& b) {
  using Kind = Value::Kind;
  if (a.isInteger() && b.isInteger()) {
    if (a.kind() == b.kind()) return a.storage_ == b.storage_;
    const Value& s = a.kind() == Kind::Integer ? a : b;
    const Value& u = a.kind() == Kind::Integer ? b : a;
    const int64_t i = std::get<int64_t>(s.storage_);
    // The sign test comes first because -1 cast to uint64_t equals UINT64_MAX and would otherwise
    // match it.
    return i >= 0 && static_cast<uint64_t>(i) == std::get<uint64_t>(u.storage_);
  }
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Kind::Object) {
    const auto& x = a.objectValue();
    const auto& y = b.objectValue();
    // Shared identity settles the common case without a virtual call. Otherwise the left operand
    // decides, so an isEqual override must be symmetric for a == b to agree with b == a.
    return x == y || x->isEqual(*y);
  }
  // Arrays and dictionaries recurse into this operator for their elements. A NaN is unequal to
  // itself.
  return a.storage_ == b.storage_;
}

const char* ValueKindName(Value::Kind kind) noexcept {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Integer:
      return "integer";
    case Value::Kind::UnsignedInteger:
      return "unsigned integer";
    case Value::Kind::Float:
      return "float";
    case Value::Kind::Double:
      return "double";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Data:
      return "data";
    case Value::Kind::Date:
      return "date";
    case Value::Kind::URL:
      return "URL";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Dictionary:
      return "dictionary";
    case Value::Kind::Object:
      return "object";
  }
  // The switch has no default, so compilers can warn about an enumerator without a name. This
  // answers for a number cast to Kind that matches none.
  return "?";
}

std::string Value::description() const {
  std::ostringstream out;
  // Seventeen significant digits tell any two doubles apart; 0.1 shows as 0.10000000000000001.
  out.precision(17);
  switch (kind()) {
    case Kind::Null:
      out << "null";
      break;
    case Kind::Bool:
      out << (boolValue() ? "YES" : "NO");
      break;
    case Kind::Integer:
      out << std::get<int64_t>(storage_);
      break;
    case Kind::UnsignedInteger:
      out << std::get<uint64_t>(storage_);
      break;
    case Kind::Float:
      // The suffix marks the narrower type: 0.5 prints as 0.5f from a float and as 0.5 from a
      // double.
      out << std::get<float>(storage_) << "f";
      break;
    case Kind::Double:
      out << std::get<double>(storage_);
      break;
    case Kind::String:
      // Quotes inside the text are not escaped, so the output cannot be parsed back reliably.
      out << '"' << stringValue() << '"';
      break;
    case Kind::Data:
      out << "<" << dataValue().size() << " bytes>";
      break;
    case Kind::Date:
      out << DateDescription(dateValue());
      break;
    case Kind::URL:
      out << urlValue().absoluteString();
      break;
    case Kind::Array: {
      out << "(";
      // Empty before the first element and a comma afterwards, so no separator leads or trails.
      // Nested collections recurse through description.
      const char* separator = "";
      for (const auto& element : arrayValue()) {
        out << separator << element.description();
        separator = ", ";
      }
      out << ")";
      break;
    }
    case Kind::Dictionary: {
      out << "{";
      const char* separator = "";
      for (const auto& [key, element] : dictionaryValue()) {
        out << separator << key << " = " << element.description();
        separator = "; ";
      }
      out << "}";
      break;
    }
    case Kind::Object:
      out << "<" << objectValue()->archiveClassName() << ">";
      break;
  }
  return out.str();
}

void PrintTo(const Value& value, std::ostream* out) { *out << value.description(); }

}  // namespace platform
