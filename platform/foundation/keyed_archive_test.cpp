/*
 * Checks that values and objects written by KeyedArchiver come back equal through KeyedUnarchiver,
 * that the stored property list has the expected layout, and that damaged or oversized input is
 * refused. Round-trip tests archive and decode directly; layout and refusal tests parse the
 * archive with plist_detail, or build one by hand, and inspect or change its nodes. A refusal
 * shows as a null value, usually with a captured log message. The record classes must be
 * registered before an archive naming them is decoded. A registration outlives its test, so a test
 * that replaces one puts the usual one back.
 */
#include "platform/foundation/keyed_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>

#include <unistd.h>

#include "platform/foundation/boxed_value.h"
#include "platform/foundation/archivable_color.h"
#include "platform/foundation/geometry.h"
#include "testing/plist_bomb_fixture.h"
#include "platform/foundation/log.h"
#include "platform/foundation/plist_detail.h"
#include "testing/seams/log_capture.h"

namespace platform {
namespace {

// A small class family like the system's records: a base that writes its
// own keys and a subclass that adds more and holds nested objects.
class TestRecord : public Archivable {
 public:
  int64_t count = 0;
  std::string name;

  std::vector<std::string> archiveClassNames() const override { return {"TestRecord", "NSObject"}; }
  // The subclass calls this version with the same coder, so base and subclass keys share one space
  // and the subclass has to avoid "count" and "name".
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeInteger(count, "count");
    coder.encodeObject(Value(name), "name");
  }
  // Returning true does not mean the reads went well. In the hostile case with a string under
  // "count" this method still returns true, and the refusal comes from the failure the coder keeps
  // for itself.
  virtual bool initWithCoder(KeyedUnarchiver& coder) {
    count = coder.decodeIntegerForKey("count");
    name = coder.decodeObjectForKey("name").stringValue();
    return true;
  }
};

// One record that exercises narrow and wide numbers, raw bytes, a nested value and two references
// that may share a target. Reading mirrors writing key by key, so a new field needs a line in both
// coder methods.
class TestDetailedRecord : public TestRecord {
 public:
  float ratio = 0;
  double gamma = 0;
  bool active = false;
  int32_t small = 0;
  Data bytes;
  Value options;
  std::shared_ptr<TestRecord> child;
  std::shared_ptr<TestRecord> sameChild;

  std::vector<std::string> archiveClassNames() const override {
    return {"TestDetailedRecord", "TestRecord", "NSObject"};
  }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    TestRecord::encodeWithCoder(coder);
    coder.encodeFloat(ratio, "ratio");
    coder.encodeDouble(gamma, "gamma");
    coder.encodeBool(active, "active");
    coder.encodeInt32(small, "small");
    coder.encodeBytes(bytes, "bytes");
    coder.encodeObject(options, "options");
    coder.encodeObject(Value(child), "child");
    coder.encodeObject(Value(sameChild), "sameChild");
    coder.encodeInteger(7, "$class");  // a key that looks like the archive's own
  }
  bool initWithCoder(KeyedUnarchiver& coder) override {
    // The base part is read first and its failure stops the rest, so the subclass fields keep
    // their defaults in that case.
    if (!TestRecord::initWithCoder(coder)) return false;
    ratio = coder.decodeFloatForKey("ratio");
    gamma = coder.decodeDoubleForKey("gamma");
    active = coder.decodeBoolForKey("active");
    small = coder.decodeInt32ForKey("small");
    bytes = coder.decodeBytesForKey("bytes");
    options = coder.decodeObjectForKey("options");
    // The first child is read with a class check, the second as a plain object that is then cast.
    // When one object was archived under both keys, both ways must give the same pointer.
    child = coder.decodeObjectOfClassForKey<TestRecord>("TestRecord", "child");
    sameChild = coder.decodeObjectForKey("sameChild").objectAs<TestRecord>();
    // The archive stores each object's class under "$class" too. If the two entries were mixed up,
    // 7 would not come back and the record would report failure.
    return coder.decodeIntegerForKey("$class") == 7;
  }
};

// Every test that decodes the records calls this, in whatever order the tests run; the once flag
// makes the later calls do nothing. It therefore does not restore a registration that a test has
// replaced in between.
void RegisterTestClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterArchivableClass<TestRecord>("TestRecord");
    // The superclass names repeat what archiveClassNames reports after the class itself; keep the
    // two lists in step.
    RegisterArchivableClass<TestDetailedRecord>("TestDetailedRecord", {"TestRecord", "NSObject"});
  });
}

// Builds one dictionary with the edge values of each kind: both ends of the signed range, 2^63 as
// the first integer that needs an unsigned type, empty containers, multi-byte UTF-8 and a string
// that merely ends in the archive's null marker. The fractions in the date, point and rect are
// exact in binary, so they compare equal without a tolerance.
Dictionary EveryValueKind() {
  Dictionary nested{{"inner", Value(Array{Value(1), Value("two"), Value(Array{})})}};
  return Dictionary{
      {"null", Value()},
      {"yes", Value(true)},
      {"no", Value(false)},
      {"zero", Value(0)},
      {"minusOne", Value(-1)},
      {"int64Min", Value(INT64_MIN)},
      {"int64Max", Value(INT64_MAX)},
      {"twoTo63", Value(uint64_t{1} << 63)},
      {"uint64Max", Value(UINT64_MAX)},
      {"double", Value(-1234.5678e-9)},
      {"infinity", Value(std::numeric_limits<double>::infinity())},
      {"string", Value("Caf\xC3\xA9 \xE2\x80\x94 $null")},
      {"emptyString", Value("")},
      {"data", Value(Data{0, 1, 2, 255})},
      {"emptyData", Value(Data{})},
      {"date", Value::date(630000000.125)},
      {"url", Value(URL::fileURLWithPath("/Volumes/Card 1/CLIP.MXF"))},
      {"emptyArray", Value(Array{})},
      {"emptyDictionary", Value(Dictionary{})},
      {"nested", Value(nested)},
      {"size", Value(BoxedValue::valueWithSize({1920, 1080}))},
      {"point", Value(BoxedValue::valueWithPoint({-0.5, 2.25}))},
      {"rect", Value(BoxedValue::valueWithRect({{1, 2}, {3.5, 4}}))},
      {"range", Value(BoxedValue::valueWithRange({5, UINT64_MAX}))},
      {"record", Value(BoxedValue::valueWithBytes("\x01\x02\x03", 3, "{R=CCC}"))},
      {"color", Value(ArchivableColor::colorWithRed(0.1, 0.2, 0.3, 0.4))},
      {"error", Value(Error::errorWithDomain("MyDomain", -42, {{"reason", Value("why")}}))},
  };
}

TEST(KeyedArchiveTest, EveryValueKindRoundTrips) {
  const Dictionary original = EveryValueKind();
  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(original));
  ASSERT_FALSE(archive.empty());
  // Only the root's class is named here, yet the dictionary holds many other kinds. The test thus
  // also requires that naming NSDictionary admits the platform value classes inside it.
  const Value decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"NSDictionary"}, archive);
  ASSERT_TRUE(decoded.isDictionary()) << decoded.description();
  const Dictionary& d = decoded.dictionaryValue();
  // The key lists are compared first, so an entry that was lost, added or moved is reported even
  // if the remaining values match.
  EXPECT_EQ(d.allKeys(), original.allKeys());
  for (const auto& [key, value] : original) {
    SCOPED_TRACE(key);
    // A missing key ends the test here, because the next line dereferences the pointer that find
    // returned.
    ASSERT_NE(d.find(key), nullptr);
    EXPECT_EQ(*d.find(key), value);
  }
  // Kinds are checked apart from equality. Both 2^63 and UINT64_MAX exceed INT64_MAX and must stay
  // unsigned, while -1 must come back signed and not as 18446744073709551615.
  EXPECT_EQ(d.find("minusOne")->kind(), Value::Kind::Integer);
  EXPECT_EQ(d.find("uint64Max")->kind(), Value::Kind::UnsignedInteger);
  EXPECT_EQ(d.find("twoTo63")->kind(), Value::Kind::UnsignedInteger);
  EXPECT_EQ(d.find("int64Min")->integerValue(), INT64_MIN);
}

// The platform value classes must be written with the platform's own keys,
// or archives exchanged with other programs would not read; a round trip
// alone cannot show that.
TEST(KeyedArchiveTest, ValueClassesUseThePlatformKeys) {
  const Dictionary root{
      {"size", Value(BoxedValue::valueWithSize({1920, 1080}))},
      {"date", Value::date(12.5)},
      {"url", Value(URL::fileURLWithPath("/a b/c.mov"))},
      {"error", Value(Error::errorWithDomain("D", 7))},
      {"color", Value(ArchivableColor::colorWithRed(1, 0.5, 0, 1))},
      {"list", Value(Array{Value("x")})},
  };
  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(root));
  auto plist = plist_detail::Parse(archive.data(), archive.size());
  ASSERT_NE(plist, nullptr);
  EXPECT_EQ(plist_detail::StringOf(plist_dict_get_item(plist.get(), "$archiver")), "NSKeyedArchiver");
  const auto objects = plist_detail::ArrayItems(plist_dict_get_item(plist.get(), "$objects"));
  ASSERT_FALSE(objects.empty());
  // Slot 0 holds the null marker, so a reference with index 0 stands for no object and real
  // objects start at index 1.
  EXPECT_EQ(plist_detail::StringOf(objects[0]), "$null");

  // Follows one reference: a UID node holds an index into $objects. A missing node, a node of
  // another type or an index past the end gives null, so a wrong layout fails an expectation
  // instead of reading outside the list.
  auto uidTarget = [&](plist_t node) -> plist_t {
    uint64_t index = 0;
    if (node == nullptr || plist_get_node_type(node) != PLIST_UID) return nullptr;
    plist_get_uid_val(node, &index);
    return index < objects.size() ? objects[index] : nullptr;
  };
  // Finds the first object whose "$class" reference leads to a record with the wanted
  // "$classname". Entries without a "$class" give null from uidTarget and are passed over. Since
  // the first match wins, the root dictionary must come before any other dictionary in the list.
  auto objectOfClass = [&](const std::string& className) -> plist_t {
    for (plist_t object : objects) {
      if (plist_get_node_type(object) != PLIST_DICT) continue;
      plist_t record = uidTarget(plist_dict_get_item(object, "$class"));
      if (record && plist_detail::StringOf(plist_dict_get_item(record, "$classname")) == className) {
        return object;
      }
    }
    return nullptr;
  };

  plist_t size = objectOfClass("NSValue");
  ASSERT_NE(size, nullptr);
  // The size is kept as text in an object of its own, so NS.sizeval is a reference that has to be
  // followed, whereas NS.special sits directly in the dictionary.
  EXPECT_EQ(plist_detail::StringOf(uidTarget(plist_dict_get_item(size, "NS.sizeval"))), "{1920, 1080}");
  EXPECT_EQ(plist_detail::IntegerNodeValue(plist_dict_get_item(size, "NS.special")), Value(2));

  plist_t date = objectOfClass("NSDate");
  ASSERT_NE(date, nullptr);
  double time = 0;
  plist_get_real_val(plist_dict_get_item(date, "NS.time"), &time);
  EXPECT_EQ(time, 12.5);

  plist_t url = objectOfClass("NSURL");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(plist_detail::StringOf(uidTarget(plist_dict_get_item(url, "NS.relative"))), "file:///a%20b/c.mov");

  plist_t error = objectOfClass("NSError");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(plist_detail::StringOf(uidTarget(plist_dict_get_item(error, "NSDomain"))), "D");
  EXPECT_EQ(plist_detail::IntegerNodeValue(plist_dict_get_item(error, "NSCode")), Value(7));

  plist_t color = objectOfClass("NSColor");
  ASSERT_NE(color, nullptr);
  // The text has 9 characters; the length of 10 takes in the literal's terminating NUL, which the
  // stored bytes must have as well.
  EXPECT_EQ(plist_detail::DataOf(plist_dict_get_item(color, "NSRGB")), DataFromString(std::string("1 0.5 0 1", 10)));

  plist_t dict = objectOfClass("NSDictionary");
  ASSERT_NE(dict, nullptr);
  const auto keys = plist_detail::ArrayItems(plist_dict_get_item(dict, "NS.keys"));
  ASSERT_EQ(keys.size(), 6u);
  // "size" comes first in the literal but not in the alphabet, where "color" would lead. This pins
  // insertion order in the archive.
  EXPECT_EQ(plist_detail::StringOf(uidTarget(keys[0])), "size");
  // NS.keys and NS.objects are parallel lists, the value of key i being object i, so their lengths
  // must agree.
  EXPECT_EQ(plist_detail::ArrayItems(plist_dict_get_item(dict, "NS.objects")).size(), 6u);
  plist_t list = objectOfClass("NSArray");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(plist_detail::ArrayItems(plist_dict_get_item(list, "NS.objects")).size(), 1u);
}

TEST(KeyedArchiveTest, Float32ReadsBackWidened) {
  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(Array{Value(0.9f), Value(0.9)}));
  const Value decoded = KeyedUnarchiver::unarchiveObjectWithData(archive);
  ASSERT_EQ(decoded.arrayValue().size(), 2u);
  // The float nearest to 0.9 is slightly below it, and widening it to double is exact, giving
  // 0.8999999761581421. Reading 0.9 here would mean the value had been rounded again on the way;
  // the second element was a double from the start and keeps 0.9.
  EXPECT_EQ(decoded.arrayValue()[0].doubleValue(), 0.8999999761581421);
  EXPECT_EQ(decoded.arrayValue()[1].doubleValue(), 0.9);
}

TEST(KeyedArchiveTest, ObjectsWithClassChainsRoundTrip) {
  RegisterTestClasses();
  auto child = std::make_shared<TestRecord>();
  child->count = -3;
  child->name = "child";
  auto record = std::make_shared<TestDetailedRecord>();
  record->count = INT64_MIN;
  record->name = "parent";
  record->ratio = 0.9f;
  record->gamma = 2.2;
  record->active = true;
  record->small = INT32_MIN;
  record->bytes = Data(48, 0xAB);
  // The child is also placed in the options list. Options are encoded before "child", so the
  // archiver first meets the shared object inside a container and must recognise it again under
  // the two later keys.
  record->options = Value(Dictionary{{"list", Value(Array{Value(child), Value(5u)})}});
  record->child = child;
  record->sameChild = child;

  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(record));
  // The typed call checks the root's class name and returns a pointer to the C++ type, or null on
  // refusal.
  const auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<TestDetailedRecord>("TestDetailedRecord", archive);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->count, INT64_MIN);
  EXPECT_EQ(decoded->name, "parent");
  EXPECT_EQ(decoded->ratio, 0.9f);
  EXPECT_EQ(decoded->gamma, 2.2);
  EXPECT_TRUE(decoded->active);
  EXPECT_EQ(decoded->small, INT32_MIN);
  EXPECT_EQ(decoded->bytes, record->bytes);
  ASSERT_NE(decoded->child, nullptr);
  EXPECT_EQ(decoded->child->count, -3);
  EXPECT_EQ(decoded->child->name, "child");
  // One object archived three times is read back as one object.
  EXPECT_EQ(decoded->sameChild, decoded->child);
  const Array* list = decoded->options.dictionaryValue().arrayForKey("list");
  ASSERT_NE(list, nullptr);
  // Pointer equality is the point here: equal fields would also hold for two separate copies,
  // while a shared object must be decoded once.
  EXPECT_EQ((*list)[0].objectAs<TestRecord>(), decoded->child);

  // Allowed through a superclass; refused when neither class nor superclass.
  EXPECT_NE(KeyedUnarchiver::unarchivedObjectOfClass<TestRecord>("TestRecord", archive), nullptr);
  // The capture starts after the successful reads, so the count below covers the refused one
  // alone.
  ScopedLogCapture log;
  std::shared_ptr<Error> error;
  // A refusal is reported in three ways that must agree: the null value, the error object with its
  // code and a single log line naming the class.
  EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses({"NSDictionary"}, archive, &error).isNull());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), kKeyedArchiveReadCorruptError);
  EXPECT_EQ(log.count(), 1u);
  EXPECT_TRUE(log.contains("TestDetailedRecord is not of an allowed class"));
}

// Reads an archived TestRecord under another class name and checks what
// keys that the record never wrote read as.
class AbsentKeyProbe : public Archivable {
 public:
  std::vector<std::string> archiveClassNames() const override { return {"AbsentKeyProbe", "NSObject"}; }
  // Runs while the archive is being decoded, so its expectations are checked only if the renamed
  // class reaches this reader. The test confirms that by asking for a non-null AbsentKeyProbe
  // afterwards.
  bool initWithCoder(KeyedUnarchiver& coder) {
    EXPECT_FALSE(coder.containsValueForKey("ratio"));
    // A key that was written counts as present whatever it holds. "missing" yields zero, false,
    // null or empty for each type, so containsValueForKey is the way to tell a stored zero from an
    // absent key.
    EXPECT_TRUE(coder.containsValueForKey("count"));
    EXPECT_EQ(coder.decodeIntegerForKey("missing"), 0);
    EXPECT_EQ(coder.decodeInt32ForKey("missing"), 0);
    EXPECT_FALSE(coder.decodeBoolForKey("missing"));
    EXPECT_EQ(coder.decodeDoubleForKey("missing"), 0.0);
    EXPECT_EQ(coder.decodeFloatForKey("missing"), 0.0f);
    EXPECT_TRUE(coder.decodeObjectForKey("missing").isNull());
    EXPECT_TRUE(coder.decodeBytesForKey("missing").empty());
    EXPECT_EQ(coder.decodeIntegerForKey("count"), 9);
    EXPECT_EQ(coder.decodeObjectForKey("name").stringValue(), "");
    EXPECT_EQ(coder.currentClassName(), "AbsentKeyProbe");
    // Reading absent keys must not put the coder into its failed state; otherwise archives without
    // newer keys could not be read.
    return !coder.failed();
  }
};

// Encodes two short-lived objects one after the other; the second must not
// be taken for the first when it reuses its address.
class TemporaryChildren : public TestRecord {
 public:
  // Reports TestRecord as its class, so the archive is decoded by the TestRecord factory, which
  // the test replaces with one that looks for the two extra keys.
  std::vector<std::string> archiveClassNames() const override { return {"TestRecord", "NSObject"}; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    TestRecord::encodeWithCoder(coder);
    for (int i = 0; i < 2; ++i) {
      // The pointer's scope is one pass of the loop. Unless the archiver keeps the object alive,
      // the second allocation may get the first one's address, and an archiver that tells objects
      // apart by address would then write 100 twice.
      auto temporary = std::make_shared<TestRecord>();
      temporary->count = 100 + i;
      coder.encodeObject(Value(temporary), "child" + std::to_string(i));
    }
  }
};

TEST(KeyedArchiveTest, TemporaryObjectsAreArchivedSeparately) {
  RegisterTestClasses();
  // This factory also decodes the two children, since they carry the same class name. They have no
  // "child0" key, so first is null for them and the count checks run for the outer record alone.
  ArchiveClassRegistry::registerClass("TestRecord", {"NSObject"}, [](KeyedUnarchiver& coder) {
    auto record = std::make_shared<TestRecord>();
    record->initWithCoder(coder);
    const Value first = coder.decodeObjectForKey("child0");
    const Value second = coder.decodeObjectForKey("child1");
    if (!first.isNull()) {
      EXPECT_EQ(first.objectAs<TestRecord>()->count, 100);
      EXPECT_EQ(second.objectAs<TestRecord>()->count, 101);
    }
    return std::static_pointer_cast<Archivable>(record);
  });
  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<TemporaryChildren>()));
  EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(archive).isObject());
  // Puts the usual factory back. RegisterTestClasses cannot do it, because its once flag is
  // already set, and later tests in the same process would otherwise get the factory above.
  RegisterArchivableClass<TestRecord>("TestRecord");
}

TEST(KeyedArchiveTest, AbsentKeysReadNeutralValues) {
  RegisterArchivableClass<AbsentKeyProbe>("AbsentKeyProbe");
  auto base = std::make_shared<TestRecord>();
  base->count = 9;
  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(base));
  auto root = plist_detail::Parse(archive.data(), archive.size());
  plist_t objects = plist_dict_get_item(root.get(), "$objects");
  // Renames the class in the class record, not in the object: objects only refer to that record,
  // so one change moves the TestRecord data to the probe's reader.
  for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
    plist_t item = plist_array_get_item(objects, i);
    if (plist_get_node_type(item) == PLIST_DICT && plist_dict_get_item(item, "$classname")) {
      plist_dict_set_item(item, "$classname", plist_new_string("AbsentKeyProbe"));
    }
  }
  const Value decoded = KeyedUnarchiver::unarchiveObjectWithData(plist_detail::ToBinary(root.get()));
  EXPECT_NE(decoded.objectAs<AbsentKeyProbe>(), nullptr);
}

TEST(KeyedArchiveTest, PlistutilShowsTheKeyedArchiveLayout) {
  // The shell returns 0 only when it finds the tool; without it the test is skipped, not failed,
  // as the tool is no part of the code under test.
  if (std::system("command -v plistutil >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "plistutil (libplist-utils) is not installed";
  }
  RegisterTestClasses();
  auto record = std::make_shared<TestRecord>();
  record->name = "shown";
  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(record));
  // mkstemp writes the chosen name over the X characters, so the path has to be a writable array
  // and not a pointer to a literal.
  char path[] = "/tmp/vardelune-archive-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
  close(fd);
  const std::string command = std::string("plistutil -i ") + path + " -o " + path + ".xml";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(std::string(path) + ".xml");
  // The extra parentheses round the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both files are removed before the text is checked, so a failed expectation leaves neither
  // behind.
  unlink(path);
  unlink((std::string(path) + ".xml").c_str());
  for (const char* expected :
       {"<key>$archiver</key>", "<string>NSKeyedArchiver</string>", "<key>$top</key>", "<key>$objects</key>",
        "<key>$class</key>", "<string>TestRecord</string>", "<string>shown</string>", "<key>$version</key>"}) {
    EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;
  }
}

// ------------------------------------------------------------ hostile input

using Mutation = void (*)(plist_t root, plist_t objects);

// Parses the archive afresh for each call, so changes never add up between cases and the good
// bytes stay as they were. The mutation gets borrowed nodes: the tree belongs to root, and
// whatever is added to it is freed with it.
Data Mutated(const Data& archive, Mutation mutate) {
  auto root = plist_detail::Parse(archive.data(), archive.size());
  mutate(root.get(), plist_dict_get_item(root.get(), "$objects"));
  return plist_detail::ToBinary(root.get());
}

// The child record has a "count" key too, so the parent must come before it in $objects. Cases
// that change "child" or "small" depend on getting the parent.
plist_t RecordDictionary(plist_t objects) {
  // The first object with a "count" key: the record itself.
  for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
    plist_t item = plist_array_get_item(objects, i);
    if (plist_get_node_type(item) == PLIST_DICT && plist_dict_get_item(item, "count")) return item;
  }
  return nullptr;
}

TEST(KeyedArchiveTest, HostileArchivesAreRefusedWithOneLogLine) {
  RegisterTestClasses();
  auto record = std::make_shared<TestDetailedRecord>();
  record->name = "n";
  record->child = std::make_shared<TestRecord>();
  record->bytes = Data(70000, 7);
  record->options = Value(Dictionary{{"k", Value(Array{Value(Array{})})}});
  const Data good = KeyedArchiver::archivedDataWithRootObject(Value(record));
  // The untouched archive has to decode first; otherwise each case below could be refused for a
  // reason unrelated to its mutation.
  ASSERT_NE(KeyedUnarchiver::unarchiveObjectWithData(good).objectAs<TestDetailedRecord>(), nullptr);

  struct Case {
    const char* name;
    Mutation mutate;
    const char* logged;
  };
  const Case cases[] = {
      {"UID out of range",
       [](plist_t, plist_t objects) { plist_dict_set_item(RecordDictionary(objects), "child", plist_new_uid(100000)); },
       "out of range"},
      {"reference cycle",
       [](plist_t, plist_t objects) {
         // The record's child is the record itself.
         for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
           // Comparing node pointers gives the record's own index, which is what a UID must hold.
           // If the record sits at index 1, its child becomes UID 1 and decoding it would lead
           // back to itself.
           if (plist_array_get_item(objects, i) == RecordDictionary(objects)) {
             plist_dict_set_item(RecordDictionary(objects), "child", plist_new_uid(i));
           }
         }
       },
       "reference cycle"},
      {"string where an integer is expected",
       [](plist_t, plist_t objects) {
         // The text is numeric on purpose: it must be refused and not converted to 12.
         // plist_dict_set_item takes over the new node and drops the old one.
         plist_dict_set_item(RecordDictionary(objects), "count", plist_new_string("12"));
       },
       "is not an integer"},
      {"unknown class",
       [](plist_t, plist_t objects) {
         for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
           plist_t item = plist_array_get_item(objects, i);
           if (plist_get_node_type(item) == PLIST_DICT &&
               plist_detail::StringOf(plist_dict_get_item(item, "$classname")) == "TestRecord") {
             // Only the child's class record matches, as the parent has one named
             // TestDetailedRecord. The failure thus happens one level down and must still refuse
             // the whole archive.
             plist_dict_set_item(item, "$classname", plist_new_string("EvilRecord"));
           }
         }
       },
       "class EvilRecord is unknown"},
      {"object without class",
       [](plist_t, plist_t objects) { plist_dict_remove_item(RecordDictionary(objects), "$class"); }, "has no class"},
      {"not a keyed archive",
       [](plist_t root, plist_t) { plist_dict_set_item(root, "$archiver", plist_new_string("X")); },
       "not a keyed archive"},
      {"objects not a list", [](plist_t root, plist_t) { plist_dict_set_item(root, "$objects", plist_new_dict()); },
       "no top or no objects"},
      {"root is not a reference",
       [](plist_t root, plist_t) { plist_dict_set_item(plist_dict_get_item(root, "$top"), "root", plist_new_uint(1)); },
       "no root object"},
      {"bytes where an object is expected",
       [](plist_t, plist_t objects) {
         plist_dict_set_item(RecordDictionary(objects), "child", plist_new_data("x", 1));
       },
       "not an object reference"},
      {"dictionary key that is not a string",
       [](plist_t, plist_t objects) {
         for (uint32_t i = 0; i < plist_array_get_size(objects); ++i) {
           plist_t item = plist_array_get_item(objects, i);
           if (plist_get_node_type(item) == PLIST_DICT && plist_dict_get_item(item, "NS.keys")) {
             // The keys become references to the values, here an array, while both lists keep the
             // same length, so the type of the key is what fails. The copy is needed because a
             // node can have only one parent.
             plist_dict_set_item(item, "NS.keys", plist_copy(plist_dict_get_item(item, "NS.objects")));
           }
         }
       },
       "key that is not a string"},
      {"32-bit value out of range",
       [](plist_t, plist_t objects) {
         // 2^40 is 1099511627776, far above the INT32_MAX of 2147483647. Cutting it to 32 bits
         // would give a plausible 0, so the decoder must refuse it.
         plist_dict_set_item(RecordDictionary(objects), "small", plist_new_uint(1ull << 40));
       },
       "does not fit a 32-bit integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Data hostile = Mutated(good, c.mutate);
    // A new capture for each case starts the count at zero, so a decoder that logs again while it
    // unwinds is noticed.
    ScopedLogCapture log;
    EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(hostile).isNull());
    // Must stop the test on failure, because the message on the next line reads lines()[0], which
    // needs at least one entry.
    ASSERT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.contains(c.logged)) << log.lines()[0];
  }
}

TEST(KeyedArchiveTest, DamagedBytesAreRefused) {
  RegisterTestClasses();
  auto record = std::make_shared<TestDetailedRecord>();
  record->bytes = Data(70000, 7);
  record->options = Value(EveryValueKind());
  const Data good = KeyedArchiver::archivedDataWithRootObject(Value(record));

  ScopedLogCapture log;
  // Every truncation is refused.
  for (size_t length = 0; length < good.size(); length += (length < 64 ? 1 : 997)) {
    const Data truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(length));
    EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(truncated).isNull()) << length;
  }
  EXPECT_GT(log.count(), 0u);

  // A data object whose length claims 1 GB: the 70000-byte data has the
  // marker 0x4F 0x12 followed by a 4-byte big-endian length.
  Data claim = good;
  // 0x00011170 is 70000. Searching for marker and length together finds the data object without
  // knowing its offset.
  const uint8_t marker[] = {0x4F, 0x12, 0x00, 0x01, 0x11, 0x70};
  auto at = std::search(claim.begin(), claim.end(), std::begin(marker), std::end(marker));
  ASSERT_NE(at, claim.end());
  // The length bytes become 40 00 00 00, which is 2^30. The file stays about 70 KB, so the claim
  // must be checked against the real size before memory is reserved.
  at[2] = 0x40;
  at[3] = at[4] = at[5] = 0;
  log.clear();
  EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(claim).isNull());
  EXPECT_EQ(log.count(), 1u);

  // Random byte flips never crash; most are refused.
  Data flipped = good;
  // A fixed seed gives the same damage on every run, so a crash can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 300; ++round) {
    // Each round starts from the good archive; otherwise the damage would pile up and later rounds
    // would test little but a ruined header.
    flipped = good;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The shift binds tighter than the OR, so the mask is the top byte with its lowest bit set.
      // It can never be zero, and each step therefore changes the byte it picks.
      flipped[(seed >> 8) % flipped.size()] ^= static_cast<uint8_t>(seed >> 24 | 1);
    }
    (void)KeyedUnarchiver::unarchiveObjectWithData(flipped);
  }
}

// A binary plist whose object i is an array referring 16 times to object
// i + 1: tiny on disk, 16^levels nodes when every reference is expanded.
Data ReferenceBomb(int levels) {
  Data out = DataFromString("bplist00");
  std::vector<size_t> offsets;
  for (int i = 0; i < levels; ++i) {
    offsets.push_back(out.size());
    // An array marker whose length does not fit in its low four bits, then a one-byte integer
    // holding that length, 16. Each level so takes 3 + 16 = 19 bytes.
    out.insert(out.end(), {0xAF, 0x10, 16});
    out.insert(out.end(), 16, static_cast<uint8_t>(i + 1));
  }
  offsets.push_back(out.size());
  out.insert(out.end(), {0x51, 'a'});
  const size_t table = out.size();
  // The offset table stores positions high byte first; for 9 levels the leaf is at 8 + 9 * 19 =
  // 179, written as 00 B3.
  for (size_t offset : offsets) out.insert(out.end(), {uint8_t(offset >> 8), uint8_t(offset)});
  // Starts the 32-byte trailer: six zero bytes, the offset size 2, the reference size 1, then
  // three 64-bit numbers for the object count, the root's index and the table's position.
  out.insert(out.end(), 6, 0);
  out.insert(out.end(), {2, 1});
  auto put64 = [&](uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  };
  put64(offsets.size());
  put64(0);
  put64(table);
  return out;
}

TEST(KeyedArchiveTest, PropertyListStructureIsCheckedBeforeParsing) {
  // Two levels expand to only 16 * 16 = 256 leaves and must be accepted, which shows that repeated
  // references are not refused as such.
  const Data small = ReferenceBomb(2);
  EXPECT_NE(plist_detail::Parse(small.data(), small.size()), nullptr);
  const Data bomb = ReferenceBomb(9);
  EXPECT_FALSE(plist_detail::IsSoundBinaryPropertyList(bomb.data(), bomb.size()));
  ScopedLogCapture log;
  EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(bomb).isNull());
  EXPECT_EQ(log.count(), 1u);
  // A reference to itself.
  Data cycle = ReferenceBomb(1);
  // Object 0 starts at byte 8 with a 3-byte head, so byte 11 is its first reference. Changing it
  // from 1 to 0 makes the array contain itself.
  cycle[11] = 0;
  EXPECT_FALSE(plist_detail::IsSoundBinaryPropertyList(cycle.data(), cycle.size()));

  // {"a\0b": true}: libplist would abort the process on this key.
  Data nulKey = DataFromString("bplist00");
  // A dictionary with one entry at offset 8, its 3-character key at 11 and the value true at 15,
  // followed by the offset table 8, 11, 15, which itself starts at 16.
  nulKey.insert(nulKey.end(), {0xD1, 1, 2, 0x53, 'a', 0, 'b', 0x09, 8, 11, 15});
  nulKey.insert(nulKey.end(), {0, 0, 0, 0, 0, 0, 1, 1});
  for (uint64_t v : {uint64_t{3}, uint64_t{0}, uint64_t{16}}) {
    for (int shift = 56; shift >= 0; shift -= 8) nulKey.push_back(uint8_t(v >> shift));
  }
  EXPECT_EQ(plist_detail::Parse(nulKey.data(), nulKey.size()), nullptr);
  Data plainKey = nulKey;
  // Byte 13 is the middle character of the key. With "axb" the same bytes parse, so the NUL alone
  // explains the refusal above.
  plainKey[13] = 'x';
  EXPECT_NE(plist_detail::Parse(plainKey.data(), plainKey.size()), nullptr);
}

TEST(KeyedArchiveTest, ReferenceBombsAndOversizedArchivesAreRefused) {
  ScopedLogCapture log;
  for (size_t size : {8192, 32768}) {
    EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(platform::testing::TwoLevelReferenceBomb(size)).isNull());
  }
  EXPECT_EQ(log.count(), 2u);

  // An honest archive of 2,000 strings reads by default and is refused when
  // the caller allows fewer values; a caller may also allow more.
  Array strings;
  // The strings are all different, so the archive cannot store them as one shared object, and the
  // count of values really grows with the list.
  for (int i = 0; i < 2000; ++i) strings.push_back(Value("s" + std::to_string(i)));
  const Data archive = KeyedArchiver::archivedDataWithRootObject(Value(strings));
  ASSERT_FALSE(archive.empty());
  EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray"}, archive).arrayValue().size(), 2000u);
  KeyedUnarchiverLimits limits;
  // The 2000 strings alone exceed 1000 values, so the call must return null although the archive
  // is well formed.
  limits.maximumValues = 1000;
  EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray"}, archive, limits).isNull());
  // Both limits go up together, to 16777216 values and 4 GiB, so neither one is what stops the
  // read.
  limits.maximumValues = uint64_t{1} << 24;
  limits.maximumExpandedBytes = uint64_t{1} << 32;
  EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray"}, archive, limits).arrayValue().size(), 2000u);
}

TEST(KeyedArchiveTest, SharedSubgraphsCannotBlowUpMemory) {
  // Each level is an array holding the level below 16 times: 16^12 values
  // when expanded. The decoder must refuse rather than copy them all.
  plist_detail::Node objects(plist_new_array());
  plist_array_append_item(objects.get(), plist_new_string("$null"));
  plist_t classRecord = plist_new_dict();
  plist_dict_set_item(classRecord, "$classname", plist_new_string("NSArray"));
  plist_array_append_item(objects.get(), classRecord);               // index 1
  plist_array_append_item(objects.get(), plist_new_string("leaf"));  // index 2
  // Index of the object that the next level refers to. It starts at the leaf, 2; the arrays then
  // take indexes 3 to 14, and the last of them becomes the root.
  uint64_t below = 2;
  for (int level = 0; level < 12; ++level) {
    plist_t array = plist_new_dict();
    plist_dict_set_item(array, "$class", plist_new_uid(1));
    plist_t members = plist_new_array();
    for (int i = 0; i < 16; ++i) plist_array_append_item(members, plist_new_uid(below));
    plist_dict_set_item(array, "NS.objects", members);
    plist_array_append_item(objects.get(), array);
    below = plist_array_get_size(objects.get()) - 1;
  }
  plist_detail::Node root(plist_new_dict());
  plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(root.get(), "$version", plist_new_uint(100000));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(below));
  plist_dict_set_item(root.get(), "$top", top);
  // release hands the list over to root. Without it both owners would free the same nodes.
  plist_dict_set_item(root.get(), "$objects", objects.release());
  ScopedLogCapture log;
  EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(plist_detail::ToBinary(root.get())).isNull());
  EXPECT_TRUE(log.contains("too large"));
}

}  // namespace
}  // namespace platform
