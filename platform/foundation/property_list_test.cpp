#include "platform/foundation/property_list.h"

#include <gtest/gtest.h>

#include "platform/foundation/plist_detail.h"
#include "testing/plist_bomb_fixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace platform {
namespace {

// A binary property list written by hand, so that tests can spell out
// structures no writer produces: 2-byte references, 4-byte offsets. Objects
// are numbered in the order they are added and may refer to later ones.
class PlistBytes {
 public:
  uint16_t add(std::vector<uint8_t> encoded) {
    objects_.push_back(std::move(encoded));
    return static_cast<uint16_t>(objects_.size() - 1);
  }
  uint16_t array(const std::vector<uint16_t>& items) {
    std::vector<uint8_t> out = Marker(0xA0, items.size());
    for (uint16_t item : items) Reference(out, item);
    return add(std::move(out));
  }
  uint16_t dictionary(const std::vector<uint16_t>& keys, const std::vector<uint16_t>& values) {
    std::vector<uint8_t> out = Marker(0xD0, keys.size());
    for (uint16_t key : keys) Reference(out, key);
    for (uint16_t value : values) Reference(out, value);
    return add(std::move(out));
  }
  uint16_t string(const std::string& text) {
    std::vector<uint8_t> out = Marker(0x50, text.size());
    out.insert(out.end(), text.begin(), text.end());
    return add(std::move(out));
  }
  uint16_t integer(uint8_t value) { return add({0x10, value}); }
  uint16_t uid(uint8_t value) { return add({0x80, value}); }

  Data bytes(uint64_t top = 0, uint64_t claimedObjects = 0) const {
    Data out = DataFromString("bplist00");
    std::vector<uint32_t> offsets;
    for (const auto& object : objects_) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      out.insert(out.end(), object.begin(), object.end());
    }
    const uint64_t table = out.size();
    for (uint32_t offset : offsets) {
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(offset >> shift));
    }
    std::vector<uint8_t> trailer(32, 0);
    trailer[6] = 4;
    trailer[7] = 2;
    const uint64_t count = claimedObjects ? claimedObjects : objects_.size();
    for (int index = 0; index < 8; ++index) {
      trailer[8 + index] = static_cast<uint8_t>(count >> (56 - 8 * index));
      trailer[16 + index] = static_cast<uint8_t>(top >> (56 - 8 * index));
      trailer[24 + index] = static_cast<uint8_t>(table >> (56 - 8 * index));
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }

 private:
  static std::vector<uint8_t> Marker(uint8_t type, size_t count) {
    if (count < 15) return {static_cast<uint8_t>(type | count)};
    return {static_cast<uint8_t>(type | 0x0F), 0x11, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
  }
  static void Reference(std::vector<uint8_t>& out, uint16_t object) {
    out.push_back(static_cast<uint8_t>(object >> 8));
    out.push_back(static_cast<uint8_t>(object));
  }

  std::vector<std::vector<uint8_t>> objects_;
};

// A chain of arrays, each holding the next, `levels` deep below the top.
PlistBytes Chain(uint16_t levels) {
  PlistBytes plist;
  for (uint16_t level = 0; level < levels; ++level) plist.array({static_cast<uint16_t>(level + 1)});
  plist.array({});
  return plist;
}

// `levels` arrays, each holding the next one twice: 2^(levels+1) - 1 values
// once expanded, from a few bytes.
PlistBytes SharedTree(uint16_t levels) {
  PlistBytes plist;
  for (uint16_t level = 0; level < levels; ++level) {
    plist.array({static_cast<uint16_t>(level + 1), static_cast<uint16_t>(level + 1)});
  }
  plist.array({});
  return plist;
}

PropertyListOptions Limits(size_t depth, uint64_t values) {
  PropertyListOptions options;
  options.maximumDepth = depth;
  options.maximumValues = values;
  return options;
}

bool Reads(const Data& bytes, const PropertyListOptions& options = {}) {
  std::string reason;
  const Value value = ValueWithBinaryPropertyList(bytes, options, &reason);
  EXPECT_EQ(value.isNull(), !reason.empty());
  return !value.isNull();
}

TEST(PropertyListTest, RefusesGraphsThatWouldExhaustTheParser) {
  EXPECT_TRUE(Reads(Chain(60).bytes(), Limits(66, uint64_t{1} << 22)));
  EXPECT_FALSE(Reads(Chain(5000).bytes()));

  PlistBytes cycle;
  cycle.array({1});
  cycle.array({0});
  EXPECT_FALSE(Reads(cycle.bytes()));
  PlistBytes self;
  self.array({0});
  EXPECT_FALSE(Reads(self.bytes()));

  EXPECT_FALSE(Reads(SharedTree(40).bytes()));
}

TEST(PropertyListTest, ReferenceBombsAreRefusedBeforeTheParserBuildsThem) {
  // 4, 8 and 32 KB files that expand to 4, 16 and 268 million values.
  for (size_t size : {4096, 8192, 32768}) {
    EXPECT_FALSE(Reads(platform::testing::TwoLevelReferenceBomb(size))) << size;
  }
  // The same shape at a size that costs little reads.
  const Data small = platform::testing::TwoLevelReferenceBomb(300);  // 15,376 values
  EXPECT_TRUE(Reads(small));
  // The cost in bytes is bounded on its own: 15,376 values of about 128
  // bytes each do not fit in 1 MB.
  PropertyListOptions tight;
  tight.maximumExpandedBytes = 1 << 20;
  EXPECT_FALSE(Reads(small, tight));
  tight.maximumExpandedBytes = 4 << 20;
  EXPECT_TRUE(Reads(small, tight));
  // Five million values: refused by the values bound by default, and by the
  // bytes bound when only more values are asked for.
  const Data fiveMillion = platform::testing::TwoLevelReferenceBomb(4500);
  EXPECT_FALSE(Reads(fiveMillion));
  EXPECT_FALSE(Reads(fiveMillion, Limits(512, uint64_t{1} << 23)));
}

TEST(PropertyListTest, DepthAndValueLimitsAreExact) {
  // The leaf of Chain(n) lies n levels below the top.
  EXPECT_TRUE(Reads(Chain(20).bytes(), Limits(20, UINT64_MAX)));
  EXPECT_FALSE(Reads(Chain(21).bytes(), Limits(20, UINT64_MAX)));

  // SharedTree(10) expands to 2047 values; a repeated object counts each time.
  const Data tree = SharedTree(10).bytes();
  EXPECT_TRUE(Reads(tree));
  EXPECT_TRUE(Reads(tree, Limits(512, 2047)));
  EXPECT_FALSE(Reads(tree, Limits(512, 2046)));

  // Dictionary keys count as values: {"k": 1} holds three.
  PlistBytes dictionary;
  dictionary.dictionary({1}, {2});
  dictionary.string("k");
  dictionary.integer(1);
  EXPECT_TRUE(Reads(dictionary.bytes(), Limits(512, 3)));
  EXPECT_FALSE(Reads(dictionary.bytes(), Limits(512, 2)));

  // Writing keeps to the depth too.
  Value nested("leaf");
  for (int level = 0; level < 5; ++level) nested = Value(Array{nested});
  EXPECT_FALSE(BinaryPropertyListWithValue(nested, Limits(5, UINT64_MAX)).empty());
  EXPECT_TRUE(BinaryPropertyListWithValue(nested, Limits(4, UINT64_MAX)).empty());
}

TEST(PropertyListTest, RefusesBrokenStructure) {
  PlistBytes good;
  good.array({1});
  good.array({});
  ASSERT_TRUE(Reads(good.bytes()));

  PlistBytes dangling;
  dangling.array({7});
  EXPECT_FALSE(Reads(dangling.bytes())) << "reference past the objects";
  EXPECT_FALSE(Reads(good.bytes(5))) << "top object past the objects";
  EXPECT_FALSE(Reads(good.bytes(0, 1000000))) << "more objects than the table holds";

  PlistBytes longArray;
  longArray.array(std::vector<uint16_t>(20, 1));
  longArray.array({});
  Data bytes = longArray.bytes();
  ASSERT_TRUE(Reads(bytes));
  bytes[10] = 0xff;  // high byte of the two-byte count: runs past the objects
  EXPECT_FALSE(Reads(bytes));

  Data truncated = good.bytes();
  truncated.pop_back();
  EXPECT_FALSE(Reads(truncated));
  EXPECT_FALSE(Reads({}));
}

TEST(PropertyListTest, DictionaryKeysMustBeText) {
  // libplist aborts the process when a key is anything but text.
  struct Case {
    const char* label;
    uint16_t (*key)(PlistBytes&);
  };
  const Case cases[] = {
      {"text", [](PlistBytes& plist) { return plist.string("k"); }},
      {"integer", [](PlistBytes& plist) { return plist.integer(5); }},
      {"array", [](PlistBytes& plist) { return plist.array({}); }},
      {"dictionary", [](PlistBytes& plist) { return plist.dictionary({}, {}); }},
      {"uid", [](PlistBytes& plist) { return plist.uid(0); }},
  };
  for (const auto& item : cases) {
    PlistBytes plist;
    plist.dictionary({1}, {2});
    item.key(plist);
    plist.string("value");
    PropertyListOptions options;
    options.nullAsUID = true;
    EXPECT_EQ(Reads(plist.bytes(), options), std::string(item.label) == "text") << item.label;
  }
}

TEST(PropertyListTest, NullTravelsAsUIDZeroOnlyWhenAsked) {
  const Value list(Array{Value(), Value(Dictionary{{"k", Value()}}), Value(1)});
  PropertyListOptions options;
  options.nullAsUID = true;
  EXPECT_TRUE(BinaryPropertyListWithValue(list).empty());
  const Data bytes = BinaryPropertyListWithValue(list, options);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(ValueWithBinaryPropertyList(bytes, options), list);
  std::string reason;
  EXPECT_TRUE(ValueWithBinaryPropertyList(bytes, &reason).isNull());
  EXPECT_FALSE(reason.empty());

  PlistBytes otherUID;
  otherUID.array({1});
  otherUID.uid(3);
  EXPECT_FALSE(Reads(otherUID.bytes(), options));
}

// Texts that are not UTF-8 (file names written on another system) come
// back byte for byte, as values and as keys, and so do texts that hold the
// private characters their carriage uses; UTF-8 texts travel unchanged.
TEST(PropertyListTest, EveryTextRoundTripsByItsBytes) {
  const std::string texts[] = {
      "plain",
      "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xac",   // UTF-8 of every length
      "Caf\xe9-\xff.mov",                            // Latin-1, and a byte no encoding gives
      "\x80\xbf\xc3",                                // stray continuations, a cut sequence
      "\xed\xa0\x80\xc0\xaf",                        // a surrogate, an overlong "/"
      "pua \xef\x9c\x80 \xef\x9e\x80 \xef\x9f\xbf",  // U+F700, U+F780, U+F7FF themselves
      "\xef\x9c\x80\xff",                            // the marker before a raw byte
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const Value value(Dictionary{{text, Value(Array{Value(text)})}});
    const Data bytes = BinaryPropertyListWithValue(value);
    ASSERT_FALSE(bytes.empty());
    const Value back = ValueWithBinaryPropertyList(bytes);
    ASSERT_TRUE(back.isDictionary());
    ASSERT_EQ(back.dictionaryValue().size(), 1u);
    EXPECT_EQ(back.dictionaryValue().begin()->first, text) << "as a key";
    EXPECT_EQ(back.dictionaryValue().begin()->second, Value(Array{Value(text)})) << "as a value";
  }
  EXPECT_EQ(plist_detail::PlistTextOf("caf\xc3\xa9"), "caf\xc3\xa9") << "UTF-8 is carried as it is";
}

TEST(PropertyListTest, DatesRoundTripExactly) {
  // Negative fractions, dates past 2069 and before 1933, and values that are
  // not finite all come back as written, as they do from keyed archives.
  const double dates[] = {-3.5, -0.25, 0.0,   123456.5, 2147483647.5, 2147483648.0, -2147483649.0,
                          3e9,  -3e9,  1e300, 0.000001, -1e-9,        HUGE_VAL,     -HUGE_VAL};
  for (double date : dates) {
    const Value read = ValueWithBinaryPropertyList(BinaryPropertyListWithValue(Value(Array{Value::date(date)})));
    ASSERT_TRUE(read.isArray()) << date;
    ASSERT_TRUE(read.arrayValue()[0].isDate()) << date;
    EXPECT_EQ(read.arrayValue()[0].dateValue(), date);
  }
  const Value nan = ValueWithBinaryPropertyList(BinaryPropertyListWithValue(Value::date(std::nan(""))));
  ASSERT_TRUE(nan.isDate());
  EXPECT_TRUE(std::isnan(nan.dateValue()));
}

}  // namespace
}  // namespace platform
