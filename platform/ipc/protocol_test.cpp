/*
 * Checks which values fit each declared kind, what they are converted to, and which declarations a
 * protocol keeps. Values and protocols are built in memory, with no connection involved. A table
 * covers acceptance alone; the tests after it look at the resulting kinds, the time fields, the
 * error texts and the order of selectors.
 */
#include "platform/ipc/protocol.h"

#include <gtest/gtest.h>

#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

namespace platform::ipc {
namespace {

using K = ArgKind;
using V = platform::Value;

// One row of the table. The label is printed on a mismatch, since all rows fail at the same source
// line.
struct ConformCase {
  const char* label;
  V value;
  ArgKind kind;
  bool accepted;
};

TEST(ProtocolTest, ConformValueAcceptsOnlyTheDeclaredKind) {
  // An object that may not travel, neither by itself nor inside a list. The boxed size further
  // down is its counterpart: an object that may.
  struct Opaque : platform::Archivable {
    std::vector<std::string> archiveClassNames() const override { return {"Opaque"}; }
  };
  // Also supplies the start of the incomplete range below, so that row is refused for its missing
  // duration and not for a bad start.
  const V range = TimeRangeValue({{0, 600, 1, 0}, {6000, 600, 1, 0}});
  // Several integer rows sit at the edge of a range. INT32_MAX is widened to 64 bits before 1 is
  // added, since the sum would overflow an int.
  const ConformCase cases[] = {
      {"string", V("a"), K::kString, true},
      {"nil string", V(), K::kString, true},
      {"number as string", V(1), K::kString, false},
      {"data", V(platform::Data{1}), K::kData, true},
      {"string as data", V("a"), K::kData, false},
      {"list", V(platform::Array{V(1), V("x")}), K::kList, true},
      {"list holding an object", V(platform::Array{V(std::make_shared<Opaque>())}), K::kList, false},
      {"dictionary as list", V(platform::Dictionary{}), K::kList, false},
      {"dictionary", V(platform::Dictionary{{"k", V(1)}}), K::kDictionary, true},
      {"bool", V(false), K::kBool, true},
      {"integer as bool", V(1), K::kBool, false},
      {"nil bool", V(), K::kBool, false},
      {"int32 low end", V(int64_t{INT32_MIN}), K::kInt32, true},
      {"int32 overflow", V(int64_t{INT32_MAX} + 1), K::kInt32, false},
      {"int64", V(int64_t{INT64_MIN}), K::kInt64, true},
      {"huge unsigned as int64", V(UINT64_MAX), K::kInt64, false},
      {"bool as int64", V(true), K::kInt64, false},
      {"uint64", V(UINT64_MAX), K::kUInt64, true},
      {"positive signed as uint64", V(5), K::kUInt64, true},
      {"negative as uint64", V(-1), K::kUInt64, false},
      {"double", V(0.5), K::kDouble, true},
      {"float as double", V(0.5f), K::kDouble, true},
      {"integer as double", V(1), K::kDouble, false},
      {"time range", range, K::kTimeRange, true},
      {"nil time range", V(), K::kTimeRange, false},
      {"time range missing a field", V(platform::Dictionary{{"start", range.dictionaryValue().objectForKey("start")}}),
       K::kTimeRange, false},
      {"any plain value as object", V(platform::Dictionary{{"k", V(1)}}), K::kObject, true},
      {"archivable object", V(std::make_shared<Opaque>()), K::kObject, false},
      {"boxed size in a dictionary",
       V(platform::Dictionary{{"Dimensions", V(platform::BoxedValue::valueWithSize(platform::Size{7, 5}))}}),
       K::kDictionary, true},
      {"nothing", V(), K::kNone, true},
      {"something for nothing", V(1), K::kNone, false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(ConformValue(item.value, item.kind).has_value(), item.accepted) << item.label;
  }
}

// The table cannot show the resulting kind. Here a signed 5 must come out unsigned, an unsigned 5
// signed, and a float as a double. The optionals are dereferenced unchecked, so the inputs have to
// be ones that fit.
TEST(ProtocolTest, ConformValueConvertsToTheDeclaredWidth) {
  EXPECT_EQ(ConformValue(V(5), K::kUInt64)->kind(), V::Kind::UnsignedInteger);
  EXPECT_EQ(ConformValue(V(uint64_t{5}), K::kInt64)->kind(), V::Kind::Integer);
  EXPECT_EQ(ConformValue(V(0.5f), K::kDouble)->kind(), V::Kind::Double);
}

TEST(ProtocolTest, TimeRangeKeepsEveryField) {
  // Extremes catch a narrowing or a lost sign: flags of 0xffffffff read as a signed 32-bit number
  // would be -1 and be refused.
  const TimeRangeArgument range{{-1001, -30000, 0xffffffffu, INT64_MIN}, {INT64_MAX, 24, 1, 9}};
  // The range becomes a dictionary, is parsed and rebuilt by ConformValue, then parsed once more.
  auto back = TimeRangeFromValue(*ConformValue(TimeRangeValue(range), K::kTimeRange));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->start.value, -1001);
  EXPECT_EQ(back->start.timescale, -30000);
  EXPECT_EQ(back->start.flags, 0xffffffffu);
  EXPECT_EQ(back->start.epoch, INT64_MIN);
  EXPECT_EQ(back->duration.value, INT64_MAX);
  EXPECT_EQ(back->duration.timescale, 24);
}

TEST(ProtocolTest, ConformArgumentsChecksCountAndEveryKind) {
  const MessageDeclaration message{
      "invokeEncodeVideoConversionForTask:startAtSecond:durationInSeconds:", {K::kData, K::kUInt64, K::kUInt64}, true};
  platform::Array conformed;
  std::string problem;
  // V(0) and V(INT64_MAX) are signed integers offered for unsigned arguments; they are accepted
  // because neither is negative.
  EXPECT_TRUE(ConformArguments(message, {V(platform::Data{1}), V(0), V(INT64_MAX)}, conformed, problem));
  ASSERT_EQ(conformed.size(), 3u);
  EXPECT_EQ(conformed[1].kind(), V::Kind::UnsignedInteger);

  // Two arguments for three fail on the count, before any kind is looked at.
  EXPECT_FALSE(ConformArguments(message, {V(platform::Data{1}), V(0)}, conformed, problem));
  EXPECT_NE(problem.find("expected 3"), std::string::npos) << problem;
  // The first two arguments convert and the third fails, so the empty `conformed` below shows that
  // a partial result is dropped. The error text counts arguments from 1.
  EXPECT_FALSE(ConformArguments(message, {V(platform::Data{1}), V(0), V("ten")}, conformed, problem));
  EXPECT_NE(problem.find("argument 3"), std::string::npos) << problem;
  EXPECT_TRUE(conformed.empty());
}

TEST(ProtocolTest, IncludedProtocolsComeFirstAndBadDeclarationsAreLeftOut) {
  const Protocol server("CCSServicesCommServerSideProtocolInternal",
                        {{"cancelTask", {}, true}, {"pidOfDistributedApp", {}, false, K::kInt32}});
  // The capture starts after `server` is built, so the count below covers the declarations of
  // `daemon` only.
  platform::ScopedLogCapture log;
  // Three of the five are dropped: "missingArgument:" has one colon but no argument,
  // "onewayWithResult" is one-way yet declares a bool, and "cancelTask" already came in with
  // `server`.
  const Protocol daemon("CCSServicesCommDaemonProtocolInternal", {&server},
                        {{"forceDaemonTemporaryFolderToPath:", {K::kString}, false, K::kBool},
                         {"issueKillMessage", {}, true},
                         {"missingArgument:", {}, true},
                         {"onewayWithResult", {}, true, K::kBool},
                         {"cancelTask", {}, true}});
  std::vector<std::string> selectors;
  for (const auto& message : daemon.messages()) selectors.push_back(message.selector);
  EXPECT_EQ(selectors, (std::vector<std::string>{"cancelTask", "pidOfDistributedApp",
                                                 "forceDaemonTemporaryFolderToPath:", "issueKillMessage"}));
  EXPECT_EQ(log.count(), 3u);
  // Stops the test here on a miss, as the next line dereferences the pointer.
  ASSERT_NE(daemon.find("pidOfDistributedApp"), nullptr);
  EXPECT_EQ(daemon.find("pidOfDistributedApp")->result, K::kInt32);
  // Lookup takes the whole selector, so a trailing colon makes it a different message.
  EXPECT_EQ(daemon.find("pidOfDistributedApp:"), nullptr);
}

}  // namespace
}  // namespace platform::ipc
