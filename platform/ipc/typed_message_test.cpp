/*
 * Checks that message structs can be declared from their field lists, encoded to an array of
 * values, decoded back and served over a live connection. Three structs feed one protocol, which
 * both the serving root object and the calling proxy are built from. The sample message is the
 * shared good case: tests encode it, then spoil a copy of its array to see what decoding refuses.
 * The last test needs its name registered before the proxy looks it up.
 */
#include "platform/ipc/typed_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"

namespace platform::ipc {
namespace {

using V = platform::Value;

// One field of every kind a message can hold.
struct EveryKind {
  // Holds twelve colons, one for each field listed below, just as "unsent:" has one for its single
  // field and "ping" has none.
  static constexpr const char* kSelector = "every:kind:of:field:there:is:to:send:across:a:connection:now:";
  using Result = std::vector<std::string>;
  std::string text;
  std::optional<std::string> maybeText;
  platform::Data bytes;
  platform::Array list;
  std::vector<std::string> texts;
  std::optional<platform::Dictionary> maybeDictionary;
  bool flag = false;
  int32_t small = 0;
  int64_t signedNumber = 0;
  uint64_t unsignedNumber = 0;
  double fraction = 0;
  TimeRangeArgument range;
  // This order is the wire order. The tests address slots by number, so moving a name here moves
  // them: unsignedNumber is tenth and is read as wire[9].
  VARDELUNE_IPC_FIELDS(text, maybeText, bytes, list, texts, maybeDictionary, flag, small, signedNumber, unsignedNumber,
                       fraction, range)
};

// The void result is what makes this declaration one-way; the other two structs return something
// and so wait for a reply.
struct Unsent {
  static constexpr const char* kSelector = "unsent:";
  using Result = void;
  NilObject object;
  VARDELUNE_IPC_FIELDS(object)
};

struct Ping {
  static constexpr const char* kSelector = "ping";
  using Result = bool;
  VARDELUNE_IPC_FIELDS()
};

const Protocol& TestProtocol() {
  // Built once on first use and kept until the process ends, so the returned reference stays valid
  // for each test.
  static const Protocol protocol("TypedMessageTest",
                                 {Declaration<EveryKind>(), Declaration<Unsent>(), Declaration<Ping>()});
  return protocol;
}

// Values sit at the edges on purpose: UINT64_MAX does not fit a signed 64-bit number, and 0.25 is
// exact in binary, so comparing for equality is sound. One optional is left absent and the other
// filled, which covers both forms.
EveryKind Sample() {
  EveryKind message;
  message.text = "clip..v2.mov";
  message.maybeText = std::nullopt;
  message.bytes = {0, 1, 2};
  message.list = {V(1), V("a")};
  message.texts = {"x", "y"};
  message.maybeDictionary = platform::Dictionary{{"width", V(640.0)}, {"height", V(360.0)}};
  message.flag = true;
  message.small = -7;
  message.signedNumber = INT64_MIN;
  message.unsignedNumber = UINT64_MAX;
  message.fraction = 0.25;
  message.range = {{1, 600, 1, 0}, {6000, 600, 1, 0}};
  return message;
}

TEST(TypedMessageTest, TheDeclarationComesFromTheFields) {
  using K = ArgKind;
  const MessageDeclaration& every = Declaration<EveryKind>();
  EXPECT_EQ(every.selector, EveryKind::kSelector);
  // An optional declares the same kind as the value inside it, and a vector of strings declares
  // the same kind as a plain array.
  EXPECT_EQ(every.arguments,
            (std::vector<ArgKind>{K::kString, K::kString, K::kData, K::kList, K::kList, K::kDictionary, K::kBool,
                                  K::kInt32, K::kInt64, K::kUInt64, K::kDouble, K::kTimeRange}));
  EXPECT_FALSE(every.oneway);
  EXPECT_EQ(every.result, K::kList);
  EXPECT_EQ(Declaration<Unsent>().arguments, std::vector<ArgKind>{K::kNone});
  EXPECT_TRUE(Declaration<Unsent>().oneway);
  EXPECT_EQ(Declaration<Ping>().result, K::kBool);
  EXPECT_EQ(TestProtocol().messages().size(), 3u) << "every declaration is well formed";
}

TEST(TypedMessageTest, EncodeLaysTheFieldsOutInOrderAndDecodeReadsThemBack) {
  const platform::Array wire = Encode(Sample());
  ASSERT_EQ(wire.size(), 12u);
  EXPECT_EQ(wire[0], V("clip..v2.mov"));
  EXPECT_TRUE(wire[1].isNull()) << "an absent optional travels as nil";
  EXPECT_EQ(wire[4], V(platform::Array{V("x"), V("y")}));
  EXPECT_EQ(wire[9], V(UINT64_MAX));
  EXPECT_EQ(wire[11], TimeRangeValue(Sample().range));

  auto decoded = Decode<EveryKind>(wire);
  ASSERT_TRUE(decoded);
  // Encoding the decoded struct again compares all twelve fields at once without needing an
  // equality operator on the struct.
  EXPECT_EQ(Encode(*decoded), wire);
  EXPECT_EQ(decoded->small, -7);
  EXPECT_EQ(decoded->signedNumber, INT64_MIN);
  EXPECT_EQ(decoded->maybeDictionary->doubleForKey("width"), 640.0);
  EXPECT_EQ(decoded->range.duration.value, 6000);
}

TEST(TypedMessageTest, ArgumentsThatDoNotFitAreRefusedWithALogLine) {
  const platform::Array good = Encode(Sample());
  // Each call changes a fresh copy, so cases cannot affect one another. The index counts from 0
  // while the log counts from 1: with(7, ...) leads to "argument 8 is".
  const auto with = [&](size_t index, V value) {
    platform::Array arguments = good;
    arguments[index] = std::move(value);
    return arguments;
  };
  struct Case {
    const char* label;
    platform::Array arguments;
    const char* problem;
  };
  platform::Array shorter = good;
  shorter.pop_back();
  platform::Array longer = good;
  longer.push_back(V(1));
  // In the 32-bit case INT32_MAX is widened to 64 bits before 1 is added; adding in 32 bits would
  // overflow before the value was ever encoded.
  const Case cases[] = {
      {"one argument short", shorter, "expected 12 arguments, got 11"},
      {"one too many", longer, "expected 12 arguments, got 13"},
      {"none at all", {}, "expected 12 arguments, got 0"},
      {"a number for a string", with(0, V(5)), "argument 1 is"},
      {"nil for a string that must be there", with(0, V()), "argument 1 is"},
      {"nil for data", with(2, V()), "argument 3 is"},
      {"a string for a list", with(4, V("x")), "argument 5 is"},
      {"an integer for a flag", with(6, V(1)), "argument 7 is"},
      {"a 32-bit overflow", with(7, V(int64_t{INT32_MAX} + 1)), "argument 8 is"},
      {"a negative unsigned", with(9, V(-1)), "argument 10 is"},
      {"an integer for a double", with(10, V(1)), "argument 11 is"},
      {"half a time range", with(11, V(platform::Dictionary{})), "argument 12 is"},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps a line logged by an earlier case from satisfying the
    // checks of this one.
    platform::ScopedLogCapture capture;
    EXPECT_FALSE(Decode<EveryKind>(c.arguments)) << c.label;
    EXPECT_TRUE(capture.contains(std::string("Refused \"") + EveryKind::kSelector + "\"")) << c.label;
    EXPECT_TRUE(capture.contains(c.problem)) << c.label;
  }
  platform::ScopedLogCapture capture;
  EXPECT_FALSE(Decode<Unsent>({V("an object")})) << "only nil fits an unsent object";
  EXPECT_TRUE(Decode<Unsent>({V()}));
  // Items of a list of strings that are not strings are passed over.
  auto lenient = Decode<EveryKind>(with(4, V(platform::Array{V("x"), V(3), V("y")})));
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->texts, (std::vector<std::string>{"x", "y"}));
}

// Both ends over a real connection: the handler sees the sent struct, a
// sender gets its typed result, and a peer that sends what does not fit gets
// the neutral answer while the handler never runs.
TEST(TypedMessageTest, ServedMessagesRoundTripAndMisfitsAreAnsweredNeutrally) {
  auto root = std::make_shared<RootObject>(TestProtocol());
  std::vector<EveryKind> received;
  int pings = 0;
  ASSERT_TRUE(Serve<EveryKind>(*root, [&](EveryKind message) {
    received.push_back(message);
    return std::vector<std::string>{message.text, "done"};
  }));
  ASSERT_TRUE(Serve<Ping>(*root, [&](Ping) { return ++pings > 0; }));
  // The process ID keeps test runs going on at the same time from claiming the same name.
  const std::string name = "typed-message-test-" + std::to_string(::getpid());
  auto connection = Connection::registerName(name, root);
  ASSERT_TRUE(connection);
  auto proxy = Proxy::lookup(name, TestProtocol());
  ASSERT_TRUE(proxy);

  EXPECT_EQ(Send(*proxy, Sample()), (std::vector<std::string>{"clip..v2.mov", "done"}));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(Encode(received[0]), Encode(Sample()));
  EXPECT_TRUE(Send(*proxy, Ping{}));

  // A nil where a string must be passes the connection's kind check but not
  // the struct's.
  platform::ScopedLogCapture capture;
  // The raw array goes through call() because a typed Send could not produce it: a std::string
  // field has no nil state.
  platform::Array misfit = Encode(Sample());
  misfit[0] = V();
  EXPECT_TRUE(proxy->call(EveryKind::kSelector, misfit).isNull());
  // The count is still 1 from the earlier good message, which shows that the handler did not run
  // for the misfit.
  EXPECT_EQ(received.size(), 1u);
  EXPECT_TRUE(capture.contains("Refused"));

  // A served object that is gone answers neutrally.
  auto owner = std::make_shared<int>(0);
  // Serving Ping again takes over from the first handler. That one would go on answering true, so
  // the false expected below also proves the replacement.
  ASSERT_TRUE(Serve<Ping>(*root, std::weak_ptr<int>(owner), [](int&, Ping) { return true; }));
  EXPECT_TRUE(Send(*proxy, Ping{}));
  // This was the only strong reference, so the weak pointer held by the handler expires here and
  // the bool answer falls back to false.
  owner.reset();
  EXPECT_FALSE(Send(*proxy, Ping{}));
  // The handlers capture locals of this test by reference, so the connection is shut down before
  // those go out of scope.
  connection->invalidate();
}

}  // namespace
}  // namespace platform::ipc
