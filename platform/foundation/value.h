#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/date.h"
#include "platform/foundation/url.h"

namespace platform {

class KeyedArchiver;
class Value;

// Bytes.
using Data = std::vector<uint8_t>;

inline Data DataFromString(std::string_view text) { return Data(text.begin(), text.end()); }
inline std::string StringFromData(const Data& data) { return std::string(data.begin(), data.end()); }

// An ordered list of values.
using Array = std::vector<Value>;

// An object that can archive itself into a keyed archive. Subclasses name
// their class and its superclass chain, most derived first, e.g.
// {"CT5Preset", "NSObject"}, and register a factory with the class registry
// of keyed_archive.h so that the unarchiver can make them again.
class Archivable {
 public:
  virtual ~Archivable() = default;

  // Class names as archived, most derived first. Must not be empty.
  virtual std::vector<std::string> archiveClassNames() const = 0;
  // Writes the object's keys. The platform value classes (errors, ...) are
  // written by the archiver itself and need not override this.
  virtual void encodeWithCoder(KeyedArchiver& coder) const;
  // Equality used by Value's operator==; identity unless overridden.
  virtual bool isEqual(const Archivable& other) const { return this == &other; }

  std::string archiveClassName() const;
};

// A dictionary with string keys that keeps the order in which keys were
// first inserted. Setting an existing key replaces its value in place.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);
  // Takes the entries in order; a repeated key keeps its first position and
  // its last value, as repeated set() calls would.
  explicit Dictionary(std::vector<Entry> entries);

  size_t size() const noexcept;
  bool empty() const noexcept;
  size_t count() const noexcept { return size(); }

  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // nullptr when the key is absent.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  // A copy of the value, or null when the key is absent.
  Value objectForKey(std::string_view key) const;

  void set(std::string key, Value value);
  void setObject(Value value, std::string key);
  // Inserts null when the key is absent.
  Value& operator[](std::string_view key);
  bool remove(std::string_view key);
  // Adds or replaces every entry of `other`, in its order.
  void addEntriesFromDictionary(const Dictionary& other);

  std::vector<std::string> allKeys() const;
  Array allValues() const;

  // Typed look-ups answering the fallback when the key is absent or holds
  // another kind. Numbers convert between each other as in Value.
  std::string stringForKey(std::string_view key, std::string fallback = {}) const;
  int64_t integerForKey(std::string_view key, int64_t fallback = 0) const;
  uint64_t unsignedIntegerForKey(std::string_view key, uint64_t fallback = 0) const;
  bool boolForKey(std::string_view key, bool fallback = false) const;
  double doubleForKey(std::string_view key, double fallback = 0) const;
  float floatForKey(std::string_view key, float fallback = 0) const;
  // nullptr when absent or of another kind.
  const Data* dataForKey(std::string_view key) const;
  const Array* arrayForKey(std::string_view key) const;
  const Dictionary* dictionaryForKey(std::string_view key) const;
  URL urlForKey(std::string_view key) const;
  template <class T>
  std::shared_ptr<T> objectForKeyAs(std::string_view key) const;

  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;

  // Same keys with equal values, in any order.
  friend bool operator==(const Dictionary& a, const Dictionary& b);

 private:
  std::vector<Entry> entries_;
};

// One value of a mixed collection: null, bool, signed or unsigned 64-bit
// integer, 32- or 64-bit real, string, data, date, URL, array, dictionary or
// an archivable shared object.
class Value {
 public:
  enum class Kind {
    Null,
    Bool,
    Integer,
    UnsignedInteger,
    Float,
    Double,
    String,
    Data,
    Date,
    URL,
    Array,
    Dictionary,
    Object,
  };

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : storage_(b) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Value(T i) noexcept : storage_(static_cast<int64_t>(i)) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Value(T u) noexcept : storage_(static_cast<uint64_t>(u)) {}
  Value(float f) noexcept : storage_(f) {}
  Value(double d) noexcept : storage_(d) {}
  Value(const char* s) : storage_(std::string(s ? s : "")) {}
  Value(char* s) : storage_(std::string(s ? s : "")) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(std::string_view s) : storage_(std::string(s)) {}
  Value(platform::Data d) : storage_(std::move(d)) {}
  Value(platform::URL u) : storage_(std::move(u)) {}
  Value(platform::Array a) : storage_(std::move(a)) {}
  Value(platform::Dictionary d) : storage_(std::move(d)) {}
  template <class T, std::enable_if_t<std::is_base_of_v<Archivable, T>, int> = 0>
  Value(std::shared_ptr<T> object) : storage_(std::static_pointer_cast<Archivable>(std::move(object))) {
    if (!std::get<std::shared_ptr<Archivable>>(storage_)) storage_ = std::monostate{};
  }
  // No accidental bool from an unrelated pointer.
  template <class T>
  Value(T*) = delete;

  // A date: seconds since the reference date.
  static Value date(TimeInterval secondsSinceReferenceDate) noexcept;

  Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
  bool isNull() const noexcept { return kind() == Kind::Null; }
  bool isBool() const noexcept { return kind() == Kind::Bool; }
  // Integer or UnsignedInteger.
  bool isInteger() const noexcept { return kind() == Kind::Integer || kind() == Kind::UnsignedInteger; }
  // Float or Double.
  bool isReal() const noexcept { return kind() == Kind::Float || kind() == Kind::Double; }
  // Bool, integer or real: what a number object holds.
  bool isNumber() const noexcept { return isBool() || isInteger() || isReal(); }
  bool isString() const noexcept { return kind() == Kind::String; }
  bool isData() const noexcept { return kind() == Kind::Data; }
  bool isDate() const noexcept { return kind() == Kind::Date; }
  bool isURL() const noexcept { return kind() == Kind::URL; }
  bool isArray() const noexcept { return kind() == Kind::Array; }
  bool isDictionary() const noexcept { return kind() == Kind::Dictionary; }
  bool isObject() const noexcept { return kind() == Kind::Object; }

  // Numeric readings. Numbers convert between each other (reals truncate
  // toward zero, out-of-range values saturate); a string is read from its
  // leading number as the platform's text does; anything else reads 0/false.
  bool boolValue() const noexcept;
  int64_t integerValue() const noexcept;
  uint64_t unsignedIntegerValue() const noexcept;
  double doubleValue() const noexcept;
  float floatValue() const noexcept;

  // Contents of the other kinds; an empty object when of another kind.
  const std::string& stringValue() const noexcept;
  const platform::Data& dataValue() const noexcept;
  TimeInterval dateValue() const noexcept;  // 0 when not a date
  const platform::URL& urlValue() const noexcept;
  const platform::Array& arrayValue() const noexcept;
  const platform::Dictionary& dictionaryValue() const noexcept;
  const std::shared_ptr<Archivable>& objectValue() const noexcept;
  template <class T>
  std::shared_ptr<T> objectAs() const {
    return std::dynamic_pointer_cast<T>(objectValue());
  }

  // nullptr when of another kind; for in-place changes.
  std::string* ifString() noexcept { return std::get_if<std::string>(&storage_); }
  platform::Array* ifArray() noexcept { return std::get_if<platform::Array>(&storage_); }
  platform::Dictionary* ifDictionary() noexcept { return std::get_if<platform::Dictionary>(&storage_); }
  const platform::Array* ifArray() const noexcept { return std::get_if<platform::Array>(&storage_); }
  const platform::Dictionary* ifDictionary() const noexcept { return std::get_if<platform::Dictionary>(&storage_); }
  const platform::Data* ifData() const noexcept { return std::get_if<platform::Data>(&storage_); }
  const std::string* ifString() const noexcept { return std::get_if<std::string>(&storage_); }

  // Kind and contents equal. Signed and unsigned integers compare by value;
  // objects compare with Archivable::isEqual.
  friend bool operator==(const Value& a, const Value& b);

  // A short human-readable text for logs and test failures.
  std::string description() const;

 private:
  struct DateBox {
    TimeInterval seconds = 0;
    bool operator==(const DateBox&) const = default;
  };

  std::variant<std::monostate, bool, int64_t, uint64_t, float, double, std::string, platform::Data, DateBox,
               platform::URL, platform::Array, platform::Dictionary, std::shared_ptr<Archivable>>
      storage_;
};

const char* ValueKindName(Value::Kind kind) noexcept;

// Lets gtest print values.
void PrintTo(const Value& value, std::ostream* out);

// Defined here, where Value is complete.
inline size_t Dictionary::size() const noexcept { return entries_.size(); }
inline bool Dictionary::empty() const noexcept { return entries_.empty(); }
inline Dictionary::const_iterator Dictionary::begin() const noexcept { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const noexcept { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() noexcept { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() noexcept { return entries_.end(); }

inline void Dictionary::setObject(Value value, std::string key) { set(std::move(key), std::move(value)); }

template <class T>
std::shared_ptr<T> Dictionary::objectForKeyAs(std::string_view key) const {
  const Value* value = find(key);
  return value ? value->objectAs<T>() : nullptr;
}

}  // namespace platform
