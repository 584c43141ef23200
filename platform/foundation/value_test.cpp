/*
 * Pins down how values choose a kind, convert, compare and answer on a mismatch, and how
 * dictionaries keep order and fall back. The tests build their data in memory and share no state,
 * so they can run in any order. Error serves both as a sample archivable object inside values and
 * as the subject of the last test, which checks its description text, its user info and the
 * out-parameter helper.
 */
#include "platform/foundation/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/foundation/error.h"

namespace platform {
namespace {

TEST(ValueTest, IntegralTypesPickSignedOrUnsignedKinds) {
  EXPECT_EQ(Value(true).kind(), Value::Kind::Bool);
  EXPECT_EQ(Value(static_cast<int8_t>(-1)).kind(), Value::Kind::Integer);
  EXPECT_EQ(Value(-1).kind(), Value::Kind::Integer);
  EXPECT_EQ(Value(INT64_MIN).kind(), Value::Kind::Integer);
  EXPECT_EQ(Value(7u).kind(), Value::Kind::UnsignedInteger);
  EXPECT_EQ(Value(size_t{7}).kind(), Value::Kind::UnsignedInteger);
  EXPECT_EQ(Value(UINT64_MAX).kind(), Value::Kind::UnsignedInteger);
  EXPECT_EQ(Value(0.9f).kind(), Value::Kind::Float);
  EXPECT_EQ(Value(0.9).kind(), Value::Kind::Double);
  EXPECT_EQ(Value("text").kind(), Value::Kind::String);
  // An array of non-const char decays to char*. Without the constructor for that type, the deleted
  // pointer template would be the better match and this would not compile.
  char buffer[] = "mutable";
  EXPECT_EQ(Value(buffer).stringValue(), "mutable");
  EXPECT_EQ(Value(Data{1, 2}).kind(), Value::Kind::Data);
  EXPECT_EQ(Value::date(3.5).kind(), Value::Kind::Date);
  EXPECT_EQ(Value(URL::fileURLWithPath("/a")).kind(), Value::Kind::URL);
  // A null shared pointer is stored as null, so it does not produce an object kind with nothing
  // behind it.
  EXPECT_EQ(Value(std::shared_ptr<Error>()).kind(), Value::Kind::Null);
  EXPECT_EQ(Value(Error::errorWithDomain("d", 1)).kind(), Value::Kind::Object);
}

TEST(ValueTest, NumericReadingsConvertAndSaturate) {
  // One input with the result expected from each numeric reader.
  struct Case {
    Value value;
    int64_t integer;
    uint64_t unsignedInteger;
    bool boolean;
    double real;
  };
  // UINT64_MAX as a double rounds up to 2^64, hence the literal ending in 616. "-7.5" keeps its
  // fraction only as a real, truncates to -7 as an integer and clamps to 0 as unsigned. "YES" is
  // true yet has no leading number, so its other readings are 0.
  const Case cases[] = {
      {Value(-5), -5, 0, true, -5.0},
      {Value(UINT64_MAX), INT64_MAX, UINT64_MAX, true, 18446744073709551616.0},
      {Value(1e300), INT64_MAX, UINT64_MAX, true, 1e300},
      {Value(-2.75), -2, 0, true, -2.75},
      {Value(true), 1, 1, true, 1.0},
      {Value("  42abc"), 42, 42, true, 42.0},
      {Value("-7.5"), -7, 0, true, -7.5},
      {Value("YES"), 0, 0, true, 0.0},
      {Value("00"), 0, 0, false, 0.0},
      {Value(Data{1}), 0, 0, false, 0.0},
      {Value(), 0, 0, false, 0.0},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the same assertion lines.
    SCOPED_TRACE(c.value.description());
    EXPECT_EQ(c.value.integerValue(), c.integer);
    EXPECT_EQ(c.value.unsignedIntegerValue(), c.unsignedInteger);
    EXPECT_EQ(c.value.boolValue(), c.boolean);
    EXPECT_EQ(c.value.doubleValue(), c.real);
  }
  // NaN gets a check of its own because it is unequal to itself, so the table's comparison of
  // reals could not pass.
  EXPECT_EQ(Value(std::numeric_limits<double>::quiet_NaN()).integerValue(), 0);
  // The nearest float to 0.9 lies slightly below it, and widening keeps that value exactly instead
  // of restoring 0.9.
  EXPECT_EQ(Value(0.9f).doubleValue(), 0.8999999761581421);
}

TEST(ValueTest, AccessorsOfAnotherKindAnswerEmpty) {
  const Value number(3);
  EXPECT_EQ(number.stringValue(), "");
  EXPECT_TRUE(number.dataValue().empty());
  EXPECT_TRUE(number.arrayValue().empty());
  EXPECT_TRUE(number.dictionaryValue().empty());
  EXPECT_FALSE(number.urlValue().isValid());
  EXPECT_EQ(number.objectValue(), nullptr);
  EXPECT_EQ(number.ifString(), nullptr);
}

TEST(ValueTest, EqualityComparesKindAndContents) {
  EXPECT_EQ(Value(5), Value(5u));
  // Both have the same 64-bit pattern, so this fails if the comparison casts without looking at
  // the sign.
  EXPECT_NE(Value(-1), Value(UINT64_MAX));
  EXPECT_NE(Value(1), Value(true));
  // The numbers are equal; the differing real kinds alone make the values unequal.
  EXPECT_NE(Value(1.0f), Value(1.0));
  EXPECT_NE(Value(0.0), Value::date(0.0));
  EXPECT_EQ(Value(Array{Value(1), Value("a")}), Value(Array{Value(1), Value("a")}));
  EXPECT_NE(Value(Array{Value(1), Value("a")}), Value(Array{Value("a"), Value(1)}));
  // Here the result rests on the isEqual of Error whenever the two calls return different
  // pointers; the default identity test would then call them unequal.
  EXPECT_EQ(Value(Error::errorWithDomain("d", 2)), Value(Error::errorWithDomain("d", 2)));
  EXPECT_NE(Value(Error::errorWithDomain("d", 2)), Value(Error::errorWithDomain("d", 3)));
}

TEST(DictionaryTest, KeepsInsertionOrderAndReplacesInPlace) {
  Dictionary d{{"b", Value(1)}, {"a", Value(2)}};
  d.set("c", Value(3));
  // Changes both value and kind, yet b stays in front in the key list below.
  d.set("b", Value("replaced"));
  // The missing key first gets a null entry at the end, and the assignment then fills it.
  d["d"] = Value(4.0);
  EXPECT_EQ(d.allKeys(), (std::vector<std::string>{"b", "a", "c", "d"}));
  EXPECT_EQ(d.stringForKey("b"), "replaced");
  EXPECT_TRUE(d.remove("a"));
  // The second removal finds nothing and reports false.
  EXPECT_FALSE(d.remove("a"));
  EXPECT_EQ(d.allKeys(), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_TRUE(d.objectForKey("missing").isNull());

  // Equality does not depend on order.
  Dictionary same{{"d", Value(4.0)}, {"c", Value(3)}, {"b", Value("replaced")}};
  EXPECT_EQ(d, same);
  same.set("c", Value(30));
  EXPECT_FALSE(d == same);
}

TEST(DictionaryTest, FromEntriesKeepsFirstPositionAndLastValue) {
  // The explicit vector selects the constructor that indexes keys, not the initializer list one.
  // The third entry overwrites slot 0, and c lands at index 2.
  const Dictionary d(
      std::vector<Dictionary::Entry>{{"a", Value(1)}, {"b", Value(2)}, {"a", Value(3)}, {"c", Value(4)}});
  EXPECT_EQ(d.allKeys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(d.integerForKey("a"), 3);
}

TEST(DictionaryTest, TypedGettersAnswerFallbackForMissingOrOtherKinds) {
  const Dictionary d{{"n", Value(7)},
                     {"s", Value("text")},
                     {"f", Value(0.5f)},
                     {"sub", Value(Dictionary{{"x", Value(1)}})},
                     {"list", Value(Array{Value(1)})}};
  EXPECT_EQ(d.integerForKey("n"), 7);
  EXPECT_EQ(d.integerForKey("s", -1), -1);
  EXPECT_EQ(d.integerForKey("missing", -1), -1);
  EXPECT_EQ(d.stringForKey("n", "none"), "none");
  // 0.5 is exact in binary, so the widened float can be compared without a tolerance.
  EXPECT_EQ(d.doubleForKey("f"), 0.5);
  EXPECT_TRUE(d.boolForKey("n"));
  // "text" starts with t and would read as true through boolValue; the getter refuses strings
  // before getting there.
  EXPECT_FALSE(d.boolForKey("s"));
  // ASSERT leaves the test on failure, which keeps the next line from dereferencing null.
  ASSERT_NE(d.dictionaryForKey("sub"), nullptr);
  EXPECT_EQ(d.dictionaryForKey("sub")->integerForKey("x"), 1);
  EXPECT_EQ(d.dictionaryForKey("list"), nullptr);
  ASSERT_NE(d.arrayForKey("list"), nullptr);
  EXPECT_EQ(d.dataForKey("s"), nullptr);
}

TEST(ErrorTest, DescriptionComesFromUserInfoOrDomainAndCode) {
  EXPECT_EQ(Error("MyDomain", -3).localizedDescription(),
            "The operation couldn\u2019t be completed. (MyDomain error -3.)");
  // A description in the user info replaces the sentence built from domain and code.
  const auto error = Error::errorWithDomain("MyDomain", 1, {{kLocalizedDescriptionKey, Value("Disk full")}});
  EXPECT_EQ(error->localizedDescription(), "Disk full");
  const auto posix = Error::posixError(ENOENT, "/x");
  EXPECT_EQ(posix->domain(), kPOSIXErrorDomain);
  EXPECT_EQ(posix->userInfo().stringForKey(kFilePathErrorKey), "/x");
  std::shared_ptr<Error> out;
  SetError(&out, posix);
  // Compares the pointers, so out must hold the very same error object and not an equal copy.
  EXPECT_EQ(out, posix);
  SetError(nullptr, posix);  // no out-parameter: nothing happens
}

}  // namespace
}  // namespace platform
