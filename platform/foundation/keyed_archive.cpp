/*
 * Writes graphs of values as binary property lists in the keyed archive layout and reads them
 * back. Objects go into one flat "$objects" array and refer to each other by UID, an index in that
 * array; index 0 holds "$null" and means nil. Reading starts at the "root" UID in "$top" and goes
 * through decodeIndex, which checks range, cycles, depth, budget and class, and caches what it has
 * decoded. Other classes join through a shared registry, whose factories read their keys from the
 * coder while their dictionary is the top frame. The first failure sticks, and run turns its
 * reason into an Error.
 */
#include "platform/foundation/keyed_archive.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/archivable_color.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"
#include "platform/foundation/plist_detail.h"

namespace platform {

namespace pd = plist_detail;

namespace {

// Keys that start with "$" are written with one more "$" so that they never
// clash with "$class"; the reader takes it off again.
std::string EscapeKey(const std::string& key) { return !key.empty() && key[0] == '$' ? "$" + key : key; }

// to_chars without a precision gives the shortest text that reads back as the same double, with a
// '.' in every locale: 0.5 becomes "0.5" and 1.0 becomes "1". It adds no terminating NUL, so the
// string ends at `result.ptr`.
std::string NumberText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Reads up to `count` numbers from geometry text such as "{{0, 1}, {2, 3}}"
// or colour text such as "0.5 0.25 1".
size_t ReadNumbers(const std::string& text, double* out, size_t count) {
  size_t found = 0;
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end && found < count) {
    // Characters that cannot begin a number are stepped over, so braces, commas and blanks need no
    // parsing of their own: "{{0, 1}, {2, 3}}" gives 0, 1, 2 and 3.
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
      double value = 0;
      // from_chars does not accept a leading '+', so it is passed by first. A lone sign or a
      // number out of range ends the reading with the count so far, which the callers compare with
      // the count they need.
      const auto result = std::from_chars(*p == '+' ? p + 1 : p, end, value);
      if (result.ec != std::errc() || result.ptr == p) return found;
      out[found++] = value;
      p = result.ptr;
    } else {
      ++p;
    }
  }
  return found;
}

// The platform value classes the archive carries, by archived class name.
enum class Builtin {
  String,
  Data,
  Date,
  URL,
  Array,
  Dictionary,
  Null,
  BoxedValue,
  Color,
  Error,
};

// `chain` holds the class itself, then its superclasses up to NSObject. Several archived names
// share one Builtin and are then decoded by the same code.
struct BuiltinClass {
  const char* name;
  Builtin builtin;
  std::vector<std::string> chain;
};

// Built at the first call and kept until the program ends, so the pointers FindBuiltin hands out
// stay valid. Sets and ordered sets map to Array: they read as plain arrays in archive order, and
// repeated members are not merged.
const std::vector<BuiltinClass>& BuiltinClasses() {
  static const std::vector<BuiltinClass> classes = {
      {"NSString", Builtin::String, {"NSString", "NSObject"}},
      {"NSMutableString", Builtin::String, {"NSMutableString", "NSString", "NSObject"}},
      {"NSData", Builtin::Data, {"NSData", "NSObject"}},
      {"NSMutableData", Builtin::Data, {"NSMutableData", "NSData", "NSObject"}},
      {"NSDate", Builtin::Date, {"NSDate", "NSObject"}},
      {"NSURL", Builtin::URL, {"NSURL", "NSObject"}},
      {"NSArray", Builtin::Array, {"NSArray", "NSObject"}},
      {"NSMutableArray", Builtin::Array, {"NSMutableArray", "NSArray", "NSObject"}},
      {"NSSet", Builtin::Array, {"NSSet", "NSObject"}},
      {"NSMutableSet", Builtin::Array, {"NSMutableSet", "NSSet", "NSObject"}},
      {"NSOrderedSet", Builtin::Array, {"NSOrderedSet", "NSObject"}},
      {"NSMutableOrderedSet", Builtin::Array, {"NSMutableOrderedSet", "NSOrderedSet", "NSObject"}},
      {"NSDictionary", Builtin::Dictionary, {"NSDictionary", "NSObject"}},
      {"NSMutableDictionary", Builtin::Dictionary, {"NSMutableDictionary", "NSDictionary", "NSObject"}},
      {"NSNull", Builtin::Null, {"NSNull", "NSObject"}},
      {"NSValue", Builtin::BoxedValue, {"NSValue", "NSObject"}},
      {"NSColor", Builtin::Color, {"NSColor", "NSObject"}},
      {"NSError", Builtin::Error, {"NSError", "NSObject"}},
  };
  return classes;
}

// Gives nullptr for a name outside the table. The reader then turns to the registry, so a built-in
// class wins over a registered one of the same name.
const BuiltinClass* FindBuiltin(const std::string& name) {
  for (const auto& entry : BuiltinClasses()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Chains for values stored as bare property list nodes, which carry no "$class" of their own. They
// let such values be checked like objects: a number passes when NSNumber, NSValue or NSObject is
// allowed.
const std::vector<std::string> kStringChain = {"NSString", "NSObject"};
const std::vector<std::string> kNumberChain = {"NSNumber", "NSValue", "NSObject"};
const std::vector<std::string> kDataChain = {"NSData", "NSObject"};
const std::vector<std::string> kDateChain = {"NSDate", "NSObject"};

// One name in common is enough: NSMutableString, with the chain NSMutableString, NSString,
// NSObject, passes where NSString is allowed. A null set means no restriction, while an empty set
// allows nothing.
bool ChainAllowed(const std::vector<std::string>& chain, const std::set<std::string>* allowed) {
  if (allowed == nullptr) return true;
  for (const auto& name : chain) {
    if (allowed->count(name) != 0) return true;
  }
  return false;
}

struct RegistryEntry {
  std::vector<std::string> chain;
  ArchivableFactory factory;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, RegistryEntry> entries;
};

// A static inside the function is built at the first call, so classes registered from static
// initialisers elsewhere find the registry ready.
Registry& SharedRegistry() {
  static Registry registry;
  return registry;
}

// The entry is copied out under the lock and used after it is released. A factory may decode
// nested objects, which look up the registry again; holding this non-recursive mutex across the
// factory call would deadlock.
bool LookUpRegistered(const std::string& name, RegistryEntry& out) {
  Registry& registry = SharedRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto it = registry.entries.find(name);
  if (it == registry.entries.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

// ------------------------------------------------------------------ registry

void ArchiveClassRegistry::registerClass(const std::string& className, std::vector<std::string> superclassNames,
                                         ArchivableFactory factory) {
  std::vector<std::string> chain;
  chain.push_back(className);
  for (auto& name : superclassNames) chain.push_back(std::move(name));
  Registry& registry = SharedRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Registering a name again replaces its earlier chain and factory. Objects whose entry was
  // already copied out finish with the old factory.
  registry.entries[className] = RegistryEntry{std::move(chain), std::move(factory)};
}

// Answers for the registry alone; the built-in classes are readable without being in it.
bool ArchiveClassRegistry::isRegistered(const std::string& className) {
  RegistryEntry entry;
  return LookUpRegistered(className, entry);
}

// ------------------------------------------------------------------ archiver

struct KeyedArchiver::State {
  pd::Node top{plist_new_dict()};
  pd::Node objects{plist_new_array()};
  // Equals the number of items in `objects`, so the next index is known in advance. It stays right
  // only while append is the sole way to add an item.
  uint64_t count = 0;
  std::vector<plist_t> current;  // dictionaries being filled; empty: "$top"
  // Keyed by address, so that an object reached along two paths is written once and referred to
  // twice.
  std::unordered_map<const Archivable*, uint64_t> objectIds;
  // Keeps every archived object alive until the archive is done, so that a
  // temporary freed after encoding cannot hand its address to a new object
  // and be taken for it.
  std::vector<std::shared_ptr<Archivable>> keptAlive;
  // Equal texts share one entry, whether they serve as values, dictionary keys or parts of other
  // objects.
  std::unordered_map<std::string, uint64_t> stringIds;
  std::unordered_map<std::string, uint64_t> classIds;
  bool finished = false;
  KeyedArchiver* owner = nullptr;

  // Where the next key goes: the object being filled by its encodeWithCoder, or "$top" outside of
  // one.
  plist_t target() { return current.empty() ? top.get() : current.back(); }

  // The array takes over the node, which can still be filled through its pointer. The returned
  // index is what a UID refers to.
  uint64_t append(plist_t node) {
    plist_array_append_item(objects.get(), node);
    return count++;
  }

  // Finds or writes the class record, such as "$classname" NSArray with "$classes" NSArray,
  // NSObject. Records are looked up by the first name alone, so the first chain written for a
  // class serves its later objects too. The chain must not be empty.
  uint64_t classId(const std::vector<std::string>& chain) {
    const auto it = classIds.find(chain.front());
    if (it != classIds.end()) return it->second;
    plist_t record = plist_new_dict();
    plist_dict_set_item(record, "$classname", pd::NewString(chain.front()));
    plist_t classes = plist_new_array();
    for (const auto& name : chain) plist_array_append_item(classes, pd::NewString(name));
    plist_dict_set_item(record, "$classes", classes);
    const uint64_t id = append(record);
    classIds.emplace(chain.front(), id);
    return id;
  }

  uint64_t stringId(const std::string& text) {
    const auto it = stringIds.find(text);
    if (it != stringIds.end()) return it->second;
    const uint64_t id = append(pd::NewString(text));
    stringIds.emplace(text, id);
    return id;
  }

  // Appends an empty object dictionary; it is filled while on `current`.
  std::pair<uint64_t, plist_t> newObject() {
    plist_t dict = plist_new_dict();
    return {append(dict), dict};
  }

  // Called once the members are encoded, so a class record written for the first time comes after
  // them in "$objects".
  void finishObject(plist_t dict, const std::vector<std::string>& chain) {
    plist_dict_set_item(dict, "$class", plist_new_uid(classId(chain)));
  }

  uint64_t encodeValue(const Value& value);
  uint64_t encodeArchivable(const std::shared_ptr<Archivable>& object);
};

// Returns the index of the value in "$objects". Archiving the array ["a", "a"] as root gives 1 for
// the array, 2 for the text and 3 for the class record, and "NS.objects" holds the UIDs 2 and 2.
// Numbers and data are not shared: each use appends a new entry.
uint64_t KeyedArchiver::State::encodeValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return 0;
    case Value::Kind::Bool:
      return append(plist_new_bool(value.boolValue() ? 1 : 0));
    case Value::Kind::Integer:
      return append(pd::NewSignedInteger(value.integerValue()));
    case Value::Kind::UnsignedInteger:
      return append(pd::NewUnsignedInteger(value.unsignedIntegerValue()));
    case Value::Kind::Float:
      return append(plist_new_real(static_cast<double>(value.floatValue())));
    case Value::Kind::Double:
      return append(plist_new_real(value.doubleValue()));
    case Value::Kind::String:
      return stringId(value.stringValue());
    case Value::Kind::Data:
      return append(pd::NewData(value.dataValue()));
    case Value::Kind::Date: {
      auto [id, dict] = newObject();
      plist_dict_set_item(dict, "NS.time", plist_new_real(value.dateValue()));
      finishObject(dict, kDateChain);
      return id;
    }
    case Value::Kind::URL: {
      auto [id, dict] = newObject();
      // UID 0 is nil: there is no base, because "NS.relative" receives the whole absolute address.
      plist_dict_set_item(dict, "NS.base", plist_new_uid(0));
      plist_dict_set_item(dict, "NS.relative", plist_new_uid(stringId(value.urlValue().absoluteString())));
      finishObject(dict, {"NSURL", "NSObject"});
      return id;
    }
    case Value::Kind::Array: {
      auto [id, dict] = newObject();
      plist_t members = plist_new_array();
      for (const auto& element : value.arrayValue()) {
        // The container has its index before its members are encoded, so nested containers can
        // append freely while this one is unfinished.
        plist_array_append_item(members, plist_new_uid(encodeValue(element)));
      }
      plist_dict_set_item(dict, "NS.objects", members);
      finishObject(dict, {"NSArray", "NSObject"});
      return id;
    }
    case Value::Kind::Dictionary: {
      auto [id, dict] = newObject();
      // Two parallel lists: the key at position i belongs to the member at position i. For {"a":
      // 1} as root, the dictionary is object 1, the key 2, the number 3 and the class record 4.
      // The reader refuses lists of unequal length.
      plist_t keys = plist_new_array();
      plist_t members = plist_new_array();
      for (const auto& [key, element] : value.dictionaryValue()) {
        plist_array_append_item(keys, plist_new_uid(stringId(key)));
        plist_array_append_item(members, plist_new_uid(encodeValue(element)));
      }
      plist_dict_set_item(dict, "NS.keys", keys);
      plist_dict_set_item(dict, "NS.objects", members);
      finishObject(dict, {"NSDictionary", "NSObject"});
      return id;
    }
    case Value::Kind::Object:
      return encodeArchivable(value.objectValue());
  }
  return 0;
}

uint64_t KeyedArchiver::State::encodeArchivable(const std::shared_ptr<Archivable>& object) {
  // Must come before anything is appended: a known object gives back its index and adds nothing.
  const auto known = objectIds.find(object.get());
  if (known != objectIds.end()) return known->second;

  std::vector<std::string> chain = object->archiveClassNames();
  // Checked while nothing has been appended yet, so returning nil leaves no half-made entry
  // behind. It also guarantees classId a first name to work with.
  if (chain.empty() || chain.front().empty()) {
    Log("Keyed archiver: an object without a class name was archived as nil");
    return 0;
  }
  // An address has no meaning outside this process, so such a box becomes nil like an object
  // without a class name.
  if (const auto* box = dynamic_cast<const BoxedValue*>(object.get());
      box != nullptr && box->type() == BoxedValue::Type::Pointer) {
    Log("Keyed archiver: a pointer value cannot be archived; written as nil");
    return 0;
  }

  const auto created = newObject();
  const uint64_t id = created.first;
  plist_t dict = created.second;
  // The index is recorded before the contents are encoded. An object that reaches itself through
  // its members then gets this index instead of recursing without end; the reader refuses such a
  // cycle.
  objectIds.emplace(object.get(), id);
  keptAlive.push_back(object);
  auto putInt = [&](const char* key, int64_t v) { plist_dict_set_item(dict, key, pd::NewSignedInteger(v)); };
  auto putString = [&](const char* key, const std::string& text) {
    plist_dict_set_item(dict, key, plist_new_uid(stringId(text)));
  };

  if (const auto* error = dynamic_cast<const Error*>(object.get())) {
    putString("NSDomain", error->domain());
    putInt("NSCode", error->code());
    // An empty dictionary is left out, and the reader accepts an NSError without this key.
    if (!error->userInfo().empty()) {
      const uint64_t info = encodeValue(Value(error->userInfo()));
      plist_dict_set_item(dict, "NSUserInfo", plist_new_uid(info));
    }
  } else if (const auto* color = dynamic_cast<const ArchivableColor*>(object.get())) {
    putInt("NSColorSpace", 1);
    // The components become text separated by blanks and ended by a NUL, stored as data. Red 1,
    // green 0.5, blue 0 and alpha 1 give "1 0.5 0 1" and the NUL, 10 bytes. The reader cuts the
    // text at the first NUL.
    std::string text = NumberText(color->redComponent()) + " " + NumberText(color->greenComponent()) + " " +
                       NumberText(color->blueComponent()) + " " + NumberText(color->alphaComponent());
    Data bytes(text.begin(), text.end());
    bytes.push_back(0);
    plist_dict_set_item(dict, "NSRGB", pd::NewData(bytes));
  } else if (const auto* box = dynamic_cast<const BoxedValue*>(object.get())) {
    // "NS.special" tells the reader which form follows: 1 point, 2 size, 3 rectangle, 4 range. The
    // bytes form writes no such key; the reader then gets 0 and takes its default branch. These
    // numbers and the reader's cases must change together.
    switch (box->type()) {
      case BoxedValue::Type::Point:
        putInt("NS.special", 1);
        // The point (1.5, 2) is written as the text "{1.5, 2}", and ReadNumbers takes the two
        // numbers out again.
        putString("NS.pointval", "{" + NumberText(box->pointValue().x) + ", " + NumberText(box->pointValue().y) + "}");
        break;
      case BoxedValue::Type::Size:
        putInt("NS.special", 2);
        putString("NS.sizeval",
                  "{" + NumberText(box->sizeValue().width) + ", " + NumberText(box->sizeValue().height) + "}");
        break;
      case BoxedValue::Type::Rect: {
        const Rect r = box->rectValue();
        putInt("NS.special", 3);
        putString("NS.rectval", "{{" + NumberText(r.origin.x) + ", " + NumberText(r.origin.y) + "}, {" +
                                    NumberText(r.size.width) + ", " + NumberText(r.size.height) + "}}");
        break;
      }
      case BoxedValue::Type::Range:
        putInt("NS.special", 4);
        // Both parts are unsigned 64-bit numbers placed directly in the dictionary, not as UIDs.
        // The reader insists on integer nodes here and does not follow references.
        plist_dict_set_item(dict, "NS.rangeval.location", pd::NewUnsignedInteger(box->rangeValue().location));
        plist_dict_set_item(dict, "NS.rangeval.length", pd::NewUnsignedInteger(box->rangeValue().length));
        break;
      case BoxedValue::Type::Bytes:
        putString("NS.objctype", box->objCType());
        plist_dict_set_item(dict, "NS.bytes", pd::NewData(box->bytes()));
        break;
      // Not reached, since pointer boxes were turned into nil above; the case completes the
      // switch.
      case BoxedValue::Type::Pointer:
        break;
    }
  } else {
    // While the dictionary is on this stack, the coder's encode calls write into it. Nested
    // objects push their own and pop it again, so the outer object resumes where it was. Push and
    // pop must stay paired, or later keys land in the wrong object.
    current.push_back(dict);
    object->encodeWithCoder(*owner);
    current.pop_back();
  }
  finishObject(dict, chain);
  return id;
}

KeyedArchiver::KeyedArchiver() : state_(std::make_unique<State>()) {
  // Custom objects encode through the public coder, not through State, so State has to know its
  // owner before the first object arrives.
  state_->owner = this;
  // Has to be the first entry: encodeValue returns 0 for nil, and the reader takes index 0 as nil
  // without looking at the entry.
  state_->append(pd::NewString("$null"));
}

KeyedArchiver::~KeyedArchiver() = default;

void KeyedArchiver::encodeObject(const Value& object, const std::string& key) {
  // After finishEncoding the trees belong to the finished archive, so a late call is ignored
  // instead of writing into released nodes.
  if (state_->finished) return;
  plist_t target = state_->target();
  // Encoding may push and pop nested dictionaries, but the stack is back to its former state
  // afterwards. The target receives just the UID, whereas the scalar methods below store their
  // value in place.
  const uint64_t id = state_->encodeValue(object);
  plist_dict_set_item(target, EscapeKey(key).c_str(), plist_new_uid(id));
}

void KeyedArchiver::encodeBool(bool value, const std::string& key) {
  if (state_->finished) return;
  plist_dict_set_item(state_->target(), EscapeKey(key).c_str(), plist_new_bool(value ? 1 : 0));
}

void KeyedArchiver::encodeInteger(int64_t value, const std::string& key) {
  if (state_->finished) return;
  plist_dict_set_item(state_->target(), EscapeKey(key).c_str(), pd::NewSignedInteger(value));
}

void KeyedArchiver::encodeFloat(float value, const std::string& key) {
  if (state_->finished) return;
  plist_dict_set_item(state_->target(), EscapeKey(key).c_str(), plist_new_real(static_cast<double>(value)));
}

void KeyedArchiver::encodeDouble(double value, const std::string& key) {
  if (state_->finished) return;
  plist_dict_set_item(state_->target(), EscapeKey(key).c_str(), plist_new_real(value));
}

void KeyedArchiver::encodeBytes(const void* bytes, size_t length, const std::string& key) {
  if (state_->finished) return;
  // A null pointer is stored as empty data whatever the length says, so no range is built from it.
  const auto* begin = static_cast<const uint8_t*>(bytes);
  plist_dict_set_item(state_->target(), EscapeKey(key).c_str(),
                      pd::NewData(begin ? Data(begin, begin + length) : Data()));
}

Data KeyedArchiver::finishEncoding() {
  if (state_->finished) return {};
  // A second call returns empty data, because the trees can be handed over once.
  state_->finished = true;
  pd::Node root(plist_new_dict());
  plist_dict_set_item(root.get(), "$archiver", pd::NewString("NSKeyedArchiver"));
  plist_dict_set_item(root.get(), "$version", pd::NewSignedInteger(100000));
  // release passes ownership to the new root, which frees the whole tree when this method returns.
  // Keeping the nodes in State as well would free them twice.
  plist_dict_set_item(root.get(), "$top", state_->top.release());
  plist_dict_set_item(root.get(), "$objects", state_->objects.release());
  return pd::ToBinary(root.get());
}

Data KeyedArchiver::archivedDataWithRootObject(const Value& root) {
  KeyedArchiver archiver;
  // The key must be "root": that is the entry of "$top" where reading begins.
  archiver.encodeObject(root, "root");
  return archiver.finishEncoding();
}

// ---------------------------------------------------------------- unarchiver

namespace {

// Limits that keep a hostile archive from exhausting the stack or memory.
constexpr size_t kMaximumDepth = 200;
// 4,194,304 objects. An archive may hold more only when the caller's limit on values is larger
// still.
constexpr uint32_t kMaximumObjects = 1u << 22;
// What one decoded value costs in memory, about: objects shared in the
// archive are decoded once but copied at every use.
constexpr uint64_t kBytesPerDecodedValue = 64;

// What a copy of a decoded value costs, counted against the graph budget:
// one per value plus one per 16 bytes of text or data.
size_t ValueWeight(const Value& value) {
  // An array of two 40-byte texts weighs 1 + (1 + 2) + (1 + 2) = 7, as 40 / 16 rounds down to 2. A
  // value that is neither text, data nor a container weighs 1.
  size_t weight = 1 + value.stringValue().size() / 16 + value.dataValue().size() / 16;
  if (const Array* array = value.ifArray()) {
    for (const auto& element : *array) weight += ValueWeight(element);
  } else if (const Dictionary* dict = value.ifDictionary()) {
    for (const auto& entry : *dict) weight += ValueWeight(entry.second);
  }
  return weight;
}

}  // namespace

// What one decoding run shares. `root` owns the property list; the node pointers in `objects`,
// `objectNodes` and `frames` are borrowed from it and valid only as long as it lives.
struct KeyedUnarchiver::State {
  pd::Node root;
  plist_t objects = nullptr;
  std::vector<plist_t> objectNodes;
  uint32_t count = 0;

  // The chain is kept because a later use may come with a different set of allowed classes. The
  // weight is kept so that charging a copy does not mean walking the value again.
  struct Cached {
    Value value;
    std::vector<std::string> chain;
    size_t weight = 1;
  };
  std::unordered_map<uint64_t, Cached> cache;
  // Marks the dictionary objects on the path now being decoded, one flag per entry of "$objects";
  // meeting a marked one again means a cycle.
  std::vector<bool> inProgress;

  struct Frame {
    plist_t dict;
    std::string className;
  };
  std::vector<Frame> frames;  // objects being decoded; back() is current
  bool failed = false;
  std::string reason;
  uint64_t decodedValues = 0;
  uint64_t maximumDecodedValues = 0;

  // Looks in the current object only. The key is escaped just as when writing, so "$x" is looked
  // up as "$$x" and cannot hit "$class".
  plist_t item(const std::string& key) const {
    if (frames.empty()) return nullptr;
    return plist_dict_get_item(frames.back().dict, EscapeKey(key).c_str());
  }
};

// The decoding functions call each other in a circle: decodeIndex picks an object,
// decodeDictionaryObject settles its class, decodeBuiltin or a factory reads its keys, and those
// lead through decodeNode back to decodeIndex. `allowed` is null where classes are not restricted.
struct UnarchiverAccess {
  static KeyedUnarchiver::State& state(KeyedUnarchiver& coder) { return *coder.state_; }
  static Value decodeIndex(KeyedUnarchiver& coder, uint64_t index, const std::set<std::string>* allowed);
  static Value decodeNode(KeyedUnarchiver& coder, plist_t node, const std::set<std::string>* allowed,
                          const std::string& key);
  static Value decodeDictionaryObject(KeyedUnarchiver& coder, uint64_t index, plist_t dict,
                                      const std::set<std::string>* allowed, std::vector<std::string>& chain);
  static Value decodeBuiltin(KeyedUnarchiver& coder, Builtin builtin);
  static Value run(const Data& data, const std::set<std::string>* allowed, const KeyedUnarchiverLimits& limits,
                   std::shared_ptr<Error>* error);
};

KeyedUnarchiver::KeyedUnarchiver() : state_(std::make_unique<State>()) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

void KeyedUnarchiver::failWithReason(const std::string& reason) {
  // Later failures tend to follow from the first, so the first reason is the one kept and
  // reported.
  if (state_->failed) return;
  state_->failed = true;
  state_->reason = reason;
}

bool KeyedUnarchiver::failed() const noexcept { return state_->failed; }

// Empty at top level, where the frame for "$top" carries no class name.
std::string KeyedUnarchiver::currentClassName() const {
  return state_->frames.empty() ? std::string() : state_->frames.back().className;
}

bool KeyedUnarchiver::containsValueForKey(const std::string& key) const { return state_->item(key) != nullptr; }

Value UnarchiverAccess::decodeIndex(KeyedUnarchiver& coder, uint64_t index, const std::set<std::string>* allowed) {
  auto& s = *coder.state_;
  if (s.failed) return Value();
  if (index == 0) return Value();
  // Usable indexes run from 1 to count - 1. The check protects the direct indexing of
  // `objectNodes` and `inProgress` below.
  if (index >= s.count) {
    coder.failWithReason("object reference " + std::to_string(index) + " is out of range (" + std::to_string(s.count) +
                         " objects)");
    return Value();
  }
  // Comes before the cycle check: a finished object is in the cache, so a set mark further down
  // can only mean an object that is still open.
  if (const auto cached = s.cache.find(index); cached != s.cache.end()) {
    if (!ChainAllowed(cached->second.chain, allowed)) {
      coder.failWithReason("object of class " + cached->second.chain.front() + " is not of an allowed class");
      return Value();
    }
    // A shared value is charged in full at each use, before it is copied. If a number weighs 1, an
    // array holding it twice weighs 3, an array holding that twice 7, and so on; after 30 such
    // levels the weight is 2,147,483,647, though the archive has few objects.
    s.decodedValues += cached->second.weight;
    if (s.decodedValues > s.maximumDecodedValues) {
      coder.failWithReason("the object graph is too large");
      return Value();
    }
    return cached->second.value;
  }
  if (s.inProgress[index]) {
    coder.failWithReason("object " + std::to_string(index) + " refers to itself (reference cycle)");
    return Value();
  }
  // Each open dictionary object holds one frame, and "$top" holds the first, so the 200th object
  // of a nested chain is refused. This bounds the recursion through all the decoding functions.
  if (s.frames.size() >= kMaximumDepth) {
    coder.failWithReason("objects are nested too deeply");
    return Value();
  }
  // A newly decoded object is charged 1 here; its members are charged as they are decoded in turn.
  if (++s.decodedValues > s.maximumDecodedValues) {
    coder.failWithReason("the object graph is too large");
    return Value();
  }

  plist_t node = s.objectNodes[index];
  std::vector<std::string> chain;
  Value value;
  // Bare nodes have no class record, so their chain is set by the node type. Dictionaries are the
  // objects proper and name their class themselves.
  switch (plist_get_node_type(node)) {
    case PLIST_STRING:
      chain = kStringChain;
      value = Value(pd::StringOf(node));
      break;
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      chain = kNumberChain;
      value = Value(b != 0);
      break;
    }
    case PLIST_UINT:
      chain = kNumberChain;
      value = pd::IntegerNodeValue(node);
      break;
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      chain = kNumberChain;
      value = Value(d);
      break;
    }
    case PLIST_DATA:
      chain = kDataChain;
      value = Value(pd::DataOf(node));
      break;
    case PLIST_DATE:
      chain = kDateChain;
      value = Value::date(pd::DateOf(node));
      break;
    case PLIST_DICT:
      // The mark covers exactly the time in which members are decoded. It is cleared on failure
      // too, and a failed object does not reach the cache.
      s.inProgress[index] = true;
      value = decodeDictionaryObject(coder, index, node, allowed, chain);
      s.inProgress[index] = false;
      if (s.failed) return Value();
      break;
    default:
      coder.failWithReason("object " + std::to_string(index) + " is of a kind an archive cannot hold");
      return Value();
  }
  // Needed for the bare nodes, whose chain is known only now. Dictionary objects were checked
  // already, before their contents were read.
  if (!ChainAllowed(chain, allowed)) {
    coder.failWithReason("object of class " + (chain.empty() ? std::string("?") : chain.front()) +
                         " is not of an allowed class");
    return Value();
  }
  const size_t weight = ValueWeight(value);
  s.cache.emplace(index, KeyedUnarchiver::State::Cached{value, chain, weight});
  return value;
}

Value UnarchiverAccess::decodeDictionaryObject(KeyedUnarchiver& coder, uint64_t index, plist_t dict,
                                               const std::set<std::string>* allowed, std::vector<std::string>& chain) {
  auto& s = *coder.state_;
  plist_t classRef = plist_dict_get_item(dict, "$class");
  if (classRef == nullptr || plist_get_node_type(classRef) != PLIST_UID) {
    coder.failWithReason("object " + std::to_string(index) + " has no class");
    return Value();
  }
  uint64_t classIndex = 0;
  plist_get_uid_val(classRef, &classIndex);
  // A class index of 0, one out of range and an entry that is not a dictionary all end as a null
  // name node, and so in one failure below.
  plist_t record = classIndex > 0 && classIndex < s.count ? s.objectNodes[classIndex] : nullptr;
  plist_t nameNode = record != nullptr && plist_get_node_type(record) == PLIST_DICT
                         ? plist_dict_get_item(record, "$classname")
                         : nullptr;
  if (nameNode == nullptr || plist_get_node_type(nameNode) != PLIST_STRING) {
    coder.failWithReason("object " + std::to_string(index) + " has a damaged class record");
    return Value();
  }
  const std::string className = pd::StringOf(nameNode);

  // The superclasses come from the table or the registry, not from the "$classes" list in the
  // archive. What the archive claims there has no say in whether the object is allowed.
  const BuiltinClass* builtin = FindBuiltin(className);
  RegistryEntry registered;
  if (builtin != nullptr) {
    chain = builtin->chain;
  } else if (LookUpRegistered(className, registered)) {
    chain = registered.chain;
  } else {
    coder.failWithReason("class " + className + " is unknown");
    return Value();
  }
  // Tested before the frame is pushed and before a factory runs, so no code of a class that is not
  // allowed is called.
  if (!ChainAllowed(chain, allowed)) {
    coder.failWithReason("object of class " + className + " is not of an allowed class");
    return Value();
  }

  // From here to the pop, the coder's decode methods look up their keys in this dictionary.
  s.frames.push_back(KeyedUnarchiver::State::Frame{dict, className});
  Value value;
  if (builtin != nullptr) {
    value = decodeBuiltin(coder, builtin->builtin);
  } else {
    std::shared_ptr<Archivable> object = registered.factory ? registered.factory(coder) : nullptr;
    // A missing factory and one that returns null both fail the archive. When the factory's own
    // reads have failed already, that more exact reason stands.
    if (object == nullptr && !s.failed) {
      coder.failWithReason("an object of class " + className + " could not be read");
    }
    value = Value(std::move(object));
  }
  s.frames.pop_back();
  return s.failed ? Value() : value;
}

Value UnarchiverAccess::decodeNode(KeyedUnarchiver& coder, plist_t node, const std::set<std::string>* allowed,
                                   const std::string& key) {
  // A missing key reads as nil and is no failure; a key that holds something other than a
  // reference is one.
  if (node == nullptr) return Value();
  if (plist_get_node_type(node) == PLIST_UID) {
    uint64_t index = 0;
    plist_get_uid_val(node, &index);
    return decodeIndex(coder, index, allowed);
  }
  coder.failWithReason("the value for key \"" + key + "\" is not an object reference");
  return Value();
}

Value UnarchiverAccess::decodeBuiltin(KeyedUnarchiver& coder, Builtin builtin) {
  auto& s = *coder.state_;
  auto objectFor = [&](const char* key) { return decodeNode(coder, s.item(key), nullptr, key); };
  // Collects the indexes of a list of references. A missing key counts as an empty list. On false,
  // `out` may hold the first few members, so the callers must give up.
  auto uidList = [&](const char* key, std::vector<uint64_t>& out) {
    plist_t list = s.item(key);
    if (list == nullptr) return true;
    if (plist_get_node_type(list) != PLIST_ARRAY) return false;
    for (plist_t member : pd::ArrayItems(list)) {
      if (plist_get_node_type(member) != PLIST_UID) return false;
      uint64_t index = 0;
      plist_get_uid_val(member, &index);
      out.push_back(index);
    }
    return true;
  };
  // A copy: nested decoding grows `frames`.
  const std::string name = s.frames.back().className;

  switch (builtin) {
    case Builtin::String: {
      // The text may stand in the dictionary itself or be a reference to a string object; both are
      // accepted, and a missing text is a failure.
      plist_t text = s.item("NS.string");
      if (text != nullptr && plist_get_node_type(text) == PLIST_STRING) {
        return Value(pd::StringOf(text));
      }
      const Value value = text ? objectFor("NS.string") : Value();
      if (!value.isString()) {
        coder.failWithReason(name + " without text");
        return Value();
      }
      return value;
    }
    case Builtin::Data: {
      // "NS.data" is tried first, and "NS.bytes" only if that key is missing. A key that is
      // present but leads to something other than data ends the search, so the second cannot hide
      // a damaged first.
      for (const char* key : {"NS.data", "NS.bytes"}) {
        plist_t bytes = s.item(key);
        if (bytes == nullptr) continue;
        if (plist_get_node_type(bytes) == PLIST_DATA) return Value(pd::DataOf(bytes));
        const Value value = objectFor(key);
        if (value.isData()) return value;
        break;
      }
      coder.failWithReason(name + " without bytes");
      return Value();
    }
    case Builtin::Date: {
      plist_t time = s.item("NS.time");
      // Checked before decodeDoubleForKey, which would give 0 for a missing key and would accept
      // booleans and references as well.
      if (time == nullptr || (plist_get_node_type(time) != PLIST_REAL && plist_get_node_type(time) != PLIST_UINT)) {
        coder.failWithReason("NSDate without a time");
        return Value();
      }
      return Value::date(coder.decodeDoubleForKey("NS.time"));
    }
    case Builtin::URL: {
      const Value base = objectFor("NS.base");
      const Value relative = objectFor("NS.relative");
      if (s.failed) return Value();
      if (!relative.isString() || !(base.isNull() || base.isURL())) {
        coder.failWithReason("NSURL without a usable address");
        return Value();
      }
      // The text is first taken as a complete address. Only when that fails is it treated as
      // relative to the base.
      URL url = URL::URLWithString(relative.stringValue());
      if (!url.isValid() && base.isURL()) {
        std::string decoded;
        // The percent escapes are undone before the text is appended, so "a%20b" is added as "a
        // b". If they cannot be undone, the address stays invalid and reads as nil below.
        if (PercentDecode(relative.stringValue(), decoded)) {
          url = base.urlValue().URLByAppendingPathComponent(decoded);
        }
      }
      if (!url.isValid()) {
        // Not a file address: the value reads as nil without failing the
        // records around it.
        Log("Keyed unarchiver: the address \"%s\" is not a file URL; read as nil", relative.stringValue().c_str());
        return Value();
      }
      return Value(url);
    }
    case Builtin::Array: {
      std::vector<uint64_t> members;
      if (!uidList("NS.objects", members)) {
        coder.failWithReason(name + " with damaged members");
        return Value();
      }
      Array array;
      array.reserve(members.size());
      for (uint64_t index : members) {
        // Null means that members may be of any known class: the set given for the array applies
        // to the array itself.
        array.push_back(decodeIndex(coder, index, nullptr));
        if (s.failed) return Value();
      }
      return Value(std::move(array));
    }
    case Builtin::Dictionary: {
      std::vector<uint64_t> keys, members;
      // Unequal lists are refused here, so the loop can use one position for both.
      if (!uidList("NS.keys", keys) || !uidList("NS.objects", members) || keys.size() != members.size()) {
        coder.failWithReason(name + " with damaged keys or values");
        return Value();
      }
      std::vector<Dictionary::Entry> entries;
      entries.reserve(keys.size());
      for (size_t i = 0; i < keys.size(); ++i) {
        Value key = decodeIndex(coder, keys[i], nullptr);
        if (s.failed) return Value();
        // Only text keys fit the Dictionary type; one key of another kind fails the whole archive
        // instead of being dropped.
        if (!key.isString()) {
          coder.failWithReason(name + " with a key that is not a string");
          return Value();
        }
        Value member = decodeIndex(coder, members[i], nullptr);
        if (s.failed) return Value();
        entries.emplace_back(key.stringValue(), std::move(member));
      }
      return Value(Dictionary(std::move(entries)));
    }
    case Builtin::Null:
      return Value();
    case Builtin::BoxedValue: {
      // Gives 0 when the key is missing, which leads to the default branch, where the bytes form
      // is read.
      const int64_t special = coder.decodeIntegerForKey("NS.special");
      double n[4] = {0, 0, 0, 0};
      auto numbersOf = [&](const char* key, size_t count) {
        const Value text = objectFor(key);
        // At least `count` numbers must be found, and further ones are not read. `n` has room for
        // four, the number a rectangle needs, so no caller may ask for more.
        if (!text.isString() || text.stringValue().size() > 512 || ReadNumbers(text.stringValue(), n, count) != count) {
          coder.failWithReason(std::string("NSValue with damaged ") + key);
          return false;
        }
        return true;
      };
      switch (special) {
        case 1:
          if (!numbersOf("NS.pointval", 2)) return Value();
          return Value(BoxedValue::valueWithPoint({n[0], n[1]}));
        case 2:
          if (!numbersOf("NS.sizeval", 2)) return Value();
          return Value(BoxedValue::valueWithSize({n[0], n[1]}));
        case 3:
          if (!numbersOf("NS.rectval", 4)) return Value();
          return Value(BoxedValue::valueWithRect({{n[0], n[1]}, {n[2], n[3]}}));
        case 4: {
          plist_t loc = s.item("NS.rangeval.location");
          plist_t len = s.item("NS.rangeval.length");
          if (loc == nullptr || len == nullptr || plist_get_node_type(loc) != PLIST_UINT ||
              plist_get_node_type(len) != PLIST_UINT) {
            coder.failWithReason("NSValue with a damaged range");
            return Value();
          }
          return Value(BoxedValue::valueWithRange(
              {pd::IntegerNodeValue(loc).unsignedIntegerValue(), pd::IntegerNodeValue(len).unsignedIntegerValue()}));
        }
        default: {
          // The 0 may also come from a failed read of "NS.special", in which case there is nothing
          // further to try.
          if (s.failed) return Value();
          const Value type = objectFor("NS.objctype");
          plist_t bytes = s.item("NS.bytes");
          if (!type.isString() || bytes == nullptr || plist_get_node_type(bytes) != PLIST_DATA) {
            coder.failWithReason("NSValue of an unknown kind");
            return Value();
          }
          const Data content = pd::DataOf(bytes);
          return Value(BoxedValue::valueWithBytes(content.data(), content.size(), type.stringValue()));
        }
      }
    }
    case Builtin::Color: {
      const int64_t space = coder.decodeIntegerForKey("NSColorSpace");
      const bool rgb = space == 1 || space == 2;
      const bool white = space == 3 || space == 4;
      // An unknown colour space looks up "NSWhite" as well, but is refused below whatever is found
      // there.
      const Data text = coder.decodeBytesForKey(rgb ? "NSRGB" : "NSWhite");
      if (s.failed) return Value();
      if ((!rgb && !white) || text.empty() || text.size() > 512) {
        coder.failWithReason("NSColor of an unsupported colour space");
        return Value();
      }
      std::string components(text.begin(), text.end());
      components = components.c_str();  // up to the terminating NUL
      double c[4] = {0, 0, 0, 1};
      const size_t wanted = rgb ? 3 : 1;
      // The alpha part is asked for but not required: "0.5 0.25 1" gives three numbers and alpha
      // 1, while grey "0.5" gives one number and alpha 1. Fewer than `wanted` numbers is a
      // failure.
      const size_t found = ReadNumbers(components, c, rgb ? 4 : 2);
      if (found < wanted) {
        coder.failWithReason("NSColor with damaged components");
        return Value();
      }
      if (white) return Value(ArchivableColor::colorWithWhite(c[0], found > 1 ? c[1] : 1.0));
      return Value(ArchivableColor::colorWithRed(c[0], c[1], c[2], found > 3 ? c[3] : 1.0));
    }
    case Builtin::Error: {
      const Value domain = objectFor("NSDomain");
      const int64_t code = coder.decodeIntegerForKey("NSCode");
      const Value info = objectFor("NSUserInfo");
      if (s.failed) return Value();
      // Missing user info is accepted as nil. The domain is required, whereas a missing code reads
      // as 0.
      if (!domain.isString() || !(info.isNull() || info.isDictionary())) {
        coder.failWithReason("NSError with a damaged domain or user info");
        return Value();
      }
      return Value(Error::errorWithDomain(domain.stringValue(), code, info.dictionaryValue()));
    }
  }
  return Value();
}

Value KeyedUnarchiver::decodeObjectForKey(const std::string& key) {
  return UnarchiverAccess::decodeNode(*this, state_->item(key), nullptr, key);
}

Value KeyedUnarchiver::decodeObjectOfClassesForKey(const std::set<std::string>& classes, const std::string& key) {
  return UnarchiverAccess::decodeNode(*this, state_->item(key), &classes, key);
}

namespace {

// A scalar entry: inline, or (leniently) a reference to a number object.
plist_t ScalarNode(KeyedUnarchiver::State& s, plist_t node) {
  // Follows a single reference and goes no further, so it cannot loop. Index 0 or one out of range
  // gives nullptr, which the callers report like a value of the wrong kind. The object is neither
  // cached nor charged to the budget.
  if (node != nullptr && plist_get_node_type(node) == PLIST_UID) {
    uint64_t index = 0;
    plist_get_uid_val(node, &index);
    if (index == 0 || index >= s.count) return nullptr;
    return s.objectNodes[index];
  }
  return node;
}

}  // namespace

bool KeyedUnarchiver::decodeBoolForKey(const std::string& key) {
  plist_t raw = state_->item(key);
  // A missing key gives false without failing; containsValueForKey tells it apart from a stored
  // false.
  if (raw == nullptr || state_->failed) return false;
  plist_t node = ScalarNode(*state_, raw);
  switch (node ? plist_get_node_type(node) : PLIST_NONE) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return v != 0;
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d != 0;
    }
    default:
      failWithReason("the value for key \"" + key + "\" is not a boolean");
      return false;
  }
}

int64_t KeyedUnarchiver::decodeIntegerForKey(const std::string& key) {
  plist_t raw = state_->item(key);
  if (raw == nullptr || state_->failed) return 0;
  plist_t node = ScalarNode(*state_, raw);
  switch (node ? plist_get_node_type(node) : PLIST_NONE) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0 ? 1 : 0;
    }
    case PLIST_UINT: {
      const Value value = pd::IntegerNodeValue(node);
      // An integer that comes back as unsigned is refused, since reading it as signed would turn
      // it negative.
      if (value.kind() == Value::Kind::UnsignedInteger) {
        failWithReason("the value for key \"" + key + "\" does not fit a signed 64-bit integer");
        return 0;
      }
      return value.integerValue();
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      // The constant is 2^63, the first double past the int64_t range; casting it, an infinity or
      // a NaN would be undefined. Comparing magnitudes refuses -2^63 as well. What passes loses
      // its fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2233720368547758e18) {
        failWithReason("the value for key \"" + key + "\" does not fit a 64-bit integer");
        return 0;
      }
      return static_cast<int64_t>(d);
    }
    default:
      failWithReason("the value for key \"" + key + "\" is not an integer");
      return 0;
  }
}

int32_t KeyedUnarchiver::decodeInt32ForKey(const std::string& key) {
  const int64_t value = decodeIntegerForKey(key);
  // Tested on the 64-bit value, since narrowing first would hide the excess. A read that has
  // failed already returns 0 and passes through.
  if (value < INT32_MIN || value > INT32_MAX) {
    failWithReason("the value for key \"" + key + "\" does not fit a 32-bit integer");
    return 0;
  }
  return static_cast<int32_t>(value);
}

double KeyedUnarchiver::decodeDoubleForKey(const std::string& key) {
  plist_t raw = state_->item(key);
  if (raw == nullptr || state_->failed) return 0;
  plist_t node = ScalarNode(*state_, raw);
  switch (node ? plist_get_node_type(node) : PLIST_NONE) {
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return d;
    }
    case PLIST_UINT:
      // Integers beyond 2^53 may be rounded, as a double cannot hold them all exactly.
      return pd::IntegerNodeValue(node).doubleValue();
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0 ? 1.0 : 0.0;
    }
    default:
      failWithReason("the value for key \"" + key + "\" is not a number");
      return 0;
  }
}

float KeyedUnarchiver::decodeFloatForKey(const std::string& key) { return static_cast<float>(decodeDoubleForKey(key)); }

Data KeyedUnarchiver::decodeBytesForKey(const std::string& key) {
  plist_t raw = state_->item(key);
  if (raw == nullptr || state_->failed) return {};
  plist_t node = ScalarNode(*state_, raw);
  // The null test comes first: ScalarNode gives nullptr for a reference that leads nowhere.
  if (node == nullptr || plist_get_node_type(node) != PLIST_DATA) {
    failWithReason("the value for key \"" + key + "\" is not bytes");
    return {};
  }
  return pd::DataOf(node);
}

// The order matters: the bytes are parsed, the budget is set, the frame of the archive is checked,
// the object tables are filled and the "$top" frame is pushed, and only then does decodeIndex
// start, which relies on all of these.
Value UnarchiverAccess::run(const Data& data, const std::set<std::string>* allowed, const KeyedUnarchiverLimits& limits,
                            std::shared_ptr<Error>* error) {
  KeyedUnarchiver coder;
  auto& s = *coder.state_;
  // Each failure in this function leaves through here: it is logged, the error gets the reason,
  // and the caller gets a nil value.
  auto refuse = [&](const std::string& reason) {
    Log("Keyed unarchiver: could not read the archive: %s", reason.c_str());
    SetError(error, Error::errorWithDomain(
                        kKeyedArchiveErrorDomain, kKeyedArchiveReadCorruptError,
                        {{kLocalizedDescriptionKey, Value("The data couldn\u2019t be read because it isn\u2019t in the "
                                                          "correct format.")},
                         {kLocalizedFailureReasonErrorKey, Value(reason)}}));
    return Value();
  };

  s.root = pd::Parse(data.data(), data.size(), pd::kMaximumPropertyListDepth, limits.maximumValues,
                     limits.maximumExpandedBytes);
  // The decoded graph keeps to the same budget as the parsed property list.
  const uint64_t expandedBytes =
      limits.maximumExpandedBytes ? limits.maximumExpandedBytes : pd::DefaultMaximumExpandedBytes(data.size());
  // The smaller limit wins. With 64 MiB of expanded bytes, 67,108,864 / 64 allows 1,048,576
  // values, unless `maximumValues` is lower.
  s.maximumDecodedValues = std::min(limits.maximumValues, expandedBytes / kBytesPerDecodedValue);
  plist_t root = s.root.get();
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
    return refuse("the bytes are not a binary property list");
  }
  if (pd::StringOf(plist_dict_get_item(root, "$archiver")) != "NSKeyedArchiver") {
    return refuse("the property list is not a keyed archive");
  }
  plist_t top = plist_dict_get_item(root, "$top");
  s.objects = plist_dict_get_item(root, "$objects");
  if (top == nullptr || plist_get_node_type(top) != PLIST_DICT || s.objects == nullptr ||
      plist_get_node_type(s.objects) != PLIST_ARRAY) {
    return refuse("the archive has no top or no objects");
  }
  s.objectNodes = pd::ArrayItems(s.objects);
  if (s.objectNodes.empty() || s.objectNodes.size() > std::max<uint64_t>(kMaximumObjects, limits.maximumValues)) {
    return refuse("the archive holds " + std::to_string(s.objectNodes.size()) + " objects");
  }
  s.count = static_cast<uint32_t>(s.objectNodes.size());
  // One mark per object: decodeIndex uses the object index here after checking it against `count`.
  s.inProgress.assign(s.count, false);
  plist_t rootRef = plist_dict_get_item(top, "root");
  if (rootRef == nullptr || plist_get_node_type(rootRef) != PLIST_UID) {
    return refuse("the archive has no root object");
  }
  // Reads keyed at top level come from "$top".
  s.frames.push_back(KeyedUnarchiver::State::Frame{top, ""});
  uint64_t rootIndex = 0;
  plist_get_uid_val(rootRef, &rootIndex);
  Value value = decodeIndex(coder, rootIndex, allowed);
  if (s.failed) return refuse(s.reason);
  // A caller who names classes expects one of them, so nil is an error there. Without a set nil is
  // a valid result, and the error tells it apart from a failure.
  if (allowed != nullptr && value.isNull()) return refuse("the root object is nil");
  return value;
}

Value KeyedUnarchiver::unarchivedObjectOfClasses(const std::set<std::string>& classes, const Data& data,
                                                 std::shared_ptr<Error>* error) {
  return UnarchiverAccess::run(data, &classes, KeyedUnarchiverLimits(), error);
}

Value KeyedUnarchiver::unarchivedObjectOfClasses(const std::set<std::string>& classes, const Data& data,
                                                 const KeyedUnarchiverLimits& limits, std::shared_ptr<Error>* error) {
  return UnarchiverAccess::run(data, &classes, limits, error);
}

// No set of classes is given, so the root may be of any built-in or registered class, or nil.
Value KeyedUnarchiver::unarchiveObjectWithData(const Data& data, std::shared_ptr<Error>* error) {
  return UnarchiverAccess::run(data, nullptr, KeyedUnarchiverLimits(), error);
}

}  // namespace platform
