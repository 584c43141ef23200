#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform {

// Writes the platform's keyed-archive layout as a binary property list:
// {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID},
//  "$objects": ["$null", ...]}. Each object is a dictionary of its keys and
// "$class", a UID of {"$classname": name, "$classes": [name, superclasses…]}.
// Strings, numbers and data are plain property-list values; dates, URLs,
// arrays, dictionaries, boxed values, colours and errors use the platform
// classes' own keys ("NS.time", "NS.relative", "NS.objects", "NS.keys", …).
// An object encoded twice is written once and referenced twice.
class KeyedArchiver {
 public:
  KeyedArchiver();
  ~KeyedArchiver();
  KeyedArchiver(const KeyedArchiver&) = delete;
  KeyedArchiver& operator=(const KeyedArchiver&) = delete;

  // The archive of `root` under the key "root".
  static Data archivedDataWithRootObject(const Value& root);

  // Keyed encoding, used from Archivable::encodeWithCoder. A key written
  // twice keeps the last value.
  void encodeObject(const Value& object, const std::string& key);
  void encodeBool(bool value, const std::string& key);
  void encodeInteger(int64_t value, const std::string& key);
  void encodeInt64(int64_t value, const std::string& key) { encodeInteger(value, key); }
  void encodeInt32(int32_t value, const std::string& key) { encodeInteger(value, key); }
  // Written as a 32-bit real; 0.9f reads back as 0.8999999761581421.
  void encodeFloat(float value, const std::string& key);
  void encodeDouble(double value, const std::string& key);
  // Plain data stored in the object's own dictionary.
  void encodeBytes(const void* bytes, size_t length, const std::string& key);
  void encodeBytes(const Data& bytes, const std::string& key) { encodeBytes(bytes.data(), bytes.size(), key); }

  // Ends the archive (root = the first object encoded at top level under
  // "root") and answers its bytes. Further encoding is ignored.
  Data finishEncoding();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class KeyedUnarchiver;

// Makes an object of an archived class from its keys; nullptr refuses the
// archive.
using ArchivableFactory = std::function<std::shared_ptr<Archivable>(KeyedUnarchiver&)>;

// The classes the unarchiver can make, by archived class name. Register
// each class once, before the first archive is read (a static registrar in
// a static library may be dropped by the linker: call a registration
// function from code that is known to run).
class ArchiveClassRegistry {
 public:
  // `superclassNames` are the class's superclasses as archived, nearest
  // first, e.g. {"AVMFoundationMediaEssence", "AVMMediaEssence", "NSObject"};
  // they decide which allowed-class sets accept the class. Registering a
  // name again replaces its entry.
  static void registerClass(const std::string& className, std::vector<std::string> superclassNames,
                            ArchivableFactory factory);
  static bool isRegistered(const std::string& className);
};

// Registers T, which must be default-constructible with
// `bool initWithCoder(KeyedUnarchiver&)` (false refuses the archive).
template <class T>
void RegisterArchivableClass(const std::string& className, std::vector<std::string> superclassNames = {"NSObject"}) {
  ArchiveClassRegistry::registerClass(className, std::move(superclassNames),
                                      [](KeyedUnarchiver& coder) -> std::shared_ptr<Archivable> {
                                        auto object = std::make_shared<T>();
                                        if (!object->initWithCoder(coder)) return nullptr;
                                        return object;
                                      });
}

// Reads archives written by KeyedArchiver (or the platform's own archiver).
// Nothing in the input is trusted: a class that is neither a platform value
// class nor registered, an object of a class the caller did not allow, a
// value of the wrong kind, a dangling or cyclic reference, an over-deep or
// oversized graph, or damaged bytes make the whole decode answer nil, with
// one log line naming the reason.
// How much an archive may cost to read. The defaults hold for every reader;
// a caller that expects a larger archive from a trusted source asks for
// more.
struct KeyedUnarchiverLimits {
  // Values of the property list once each shared object is counted every
  // time it is used.
  uint64_t maximumValues = uint64_t{1} << 22;
  // Bytes of parsed nodes, counted the same way; 0 allows 64 MB or 64 times
  // the archive, whichever is more.
  uint64_t maximumExpandedBytes = 0;
};

class KeyedUnarchiver {
 public:
  // The root object when it is of one of `classes` (class names; a class
  // also matches through its superclass chain, "NSArray" accepts a mutable
  // array, "NSObject" accepts any class). Objects deeper in the graph may be
  // of any known class unless the decoding object restricts them.
  static Value unarchivedObjectOfClasses(const std::set<std::string>& classes, const Data& data,
                                         std::shared_ptr<Error>* error = nullptr);
  template <class T>
  static std::shared_ptr<T> unarchivedObjectOfClass(const std::string& className, const Data& data,
                                                    std::shared_ptr<Error>* error = nullptr) {
    return unarchivedObjectOfClasses({className}, data, error).template objectAs<T>();
  }
  static Value unarchivedObjectOfClasses(const std::set<std::string>& classes, const Data& data,
                                         const KeyedUnarchiverLimits& limits, std::shared_ptr<Error>* error = nullptr);
  // The root object of any known class.
  static Value unarchiveObjectWithData(const Data& data, std::shared_ptr<Error>* error = nullptr);

  // Keyed decoding, used from factories / initWithCoder. An absent key reads
  // 0, NO, 0.0, nil or no bytes. A present key of the wrong kind fails the
  // whole archive (see failWithReason) and reads the same neutral values.
  bool containsValueForKey(const std::string& key) const;
  Value decodeObjectForKey(const std::string& key);
  // As decodeObjectForKey, but the object must be of one of `classes`.
  Value decodeObjectOfClassesForKey(const std::set<std::string>& classes, const std::string& key);
  template <class T>
  std::shared_ptr<T> decodeObjectOfClassForKey(const std::string& className, const std::string& key) {
    return decodeObjectOfClassesForKey({className}, key).template objectAs<T>();
  }
  bool decodeBoolForKey(const std::string& key);
  int64_t decodeIntegerForKey(const std::string& key);
  int64_t decodeInt64ForKey(const std::string& key) { return decodeIntegerForKey(key); }
  // A value outside the 32-bit range fails the archive.
  int32_t decodeInt32ForKey(const std::string& key);
  float decodeFloatForKey(const std::string& key);
  double decodeDoubleForKey(const std::string& key);
  // The bytes of a data entry; empty when absent.
  Data decodeBytesForKey(const std::string& key);

  // The archived class name of the object being decoded.
  std::string currentClassName() const;

  // Marks the archive as unusable: the top-level decode answers nil and
  // logs `reason` (only the first reason is logged).
  void failWithReason(const std::string& reason);
  bool failed() const noexcept;

  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;
  ~KeyedUnarchiver();

  struct State;  // opaque

 private:
  KeyedUnarchiver();
  std::unique_ptr<State> state_;
  friend struct UnarchiverAccess;
};

// The error domain of failed unarchiving; code 4864 as the platform's
// "could not read the data" code.
inline constexpr const char* kKeyedArchiveErrorDomain = "NSCocoaErrorDomain";
inline constexpr int64_t kKeyedArchiveReadCorruptError = 4864;

}  // namespace platform
