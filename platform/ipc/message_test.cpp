/*
 * Checks the message codec from three sides: messages that must survive EncodeMessage and
 * DecodeMessage, values the encoder must refuse, and bytes the decoder must refuse or at least
 * survive. Input for the decoder comes from damaged encoder output, from libplist for sound lists
 * of the wrong shape, and from Handmade and ReplyWith for structures laid out object by object.
 * Payloads go straight from encoder to decoder without a frame header. Where a test dereferences
 * the result of EncodeMessage directly, it relies on that message being encodable.
 */
#include "platform/ipc/message.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <random>

#include "platform/foundation/boxed_value.h"
#include "platform/foundation/error.h"
#include "testing/plist_bomb_fixture.h"
#include "platform/ipc/frame.h"

namespace platform::ipc {
namespace {

// Wraps the text from the inside out in `depth` arrays. With Nested(100) as an argument, the
// argument list is depth 0, the outermost array depth 1 and the text depth 101, so ToWire gives up
// once it passes 64.
platform::Value Nested(int depth) {
  platform::Value value("leaf");
  for (int level = 0; level < depth; ++level) value = platform::Value(platform::Array{value});
  return value;
}

TEST(MessageTest, CallRoundTripsEveryPlainValue) {
  Message call;
  call.id = 42;
  call.selector = "invokeEncodeVideoConversionForTask:startAtSecond:durationInSeconds:";
  call.oneway = true;
  // The order matters: the check at the end of the test reads the dictionary at index 13. The null
  // values have no property list type of their own and travel as a UID.
  call.arguments = {
      platform::Value(),
      platform::Value(true),
      platform::Value(int64_t{-7}),
      platform::Value(int64_t{INT64_MIN}),
      platform::Value(uint64_t{12}),
      platform::Value(0.1),
      platform::Value(""),
      platform::Value("\xe6\x97\xa5\xe6\x9c\xac caf\xc3\xa9"),
      platform::Value(platform::Data{}),
      platform::Value(platform::Data{0, 0xff, 0x80}),
      platform::Value::date(123456.5),
      platform::Value(platform::URL::fileURLWithPath("/Volumes/Card A/clip.mov")),
      platform::Value(platform::Array{platform::Value(), platform::Value(platform::Array{})}),
      platform::Value(platform::Dictionary{{"z", platform::Value(1)}, {"a", platform::Value(platform::Dictionary{})}}),
  };
  auto payload = EncodeMessage(call);
  ASSERT_TRUE(payload);
  auto decoded = DecodeMessage(*payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->type, Message::Type::kCall);
  EXPECT_EQ(decoded->id, 42u);
  EXPECT_EQ(decoded->selector, call.selector);
  EXPECT_TRUE(decoded->oneway);
  // Must stop the test on a mismatch, because the loop indexes both lists by the size that was
  // sent.
  ASSERT_EQ(decoded->arguments.size(), call.arguments.size());
  for (size_t index = 0; index < call.arguments.size(); ++index) {
    // The unsigned 12 comes back as a signed 12, so this needs Value equality to go by the number
    // and not by the integer kind.
    EXPECT_EQ(decoded->arguments[index], call.arguments[index]) << "argument " << index;
  }
  // Dictionaries keep their order.
  EXPECT_EQ(decoded->arguments[13].dictionaryValue().allKeys(), (std::vector<std::string>{"z", "a"}));
}

TEST(MessageTest, RepliesAndPingsRoundTrip) {
  Message reply;
  reply.type = Message::Type::kReply;
  reply.id = 3;
  reply.result = platform::Value(platform::Array{platform::Value("x")});
  // The type itself is not written. A dictionary with neither "sel" nor "ping" is taken for a
  // reply.
  auto decoded = DecodeMessage(*EncodeMessage(reply));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->type, Message::Type::kReply);
  EXPECT_EQ(decoded->result, reply.result);

  Message failure;
  failure.type = Message::Type::kReply;
  failure.id = 4;
  // This flag selects the "error" dictionary in place of "result", so a result set here as well
  // would not be sent.
  failure.failed = true;
  failure.errorCode = 6;
  failure.errorText = "no such message";
  decoded = DecodeMessage(*EncodeMessage(failure));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->failed);
  EXPECT_EQ(decoded->errorCode, 6);
  EXPECT_EQ(decoded->errorText, "no such message");

  Message ping;
  ping.type = Message::Type::kPing;
  ping.id = 9;
  decoded = DecodeMessage(*EncodeMessage(ping));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->type, Message::Type::kPing);
  EXPECT_EQ(decoded->id, 9u);
}

TEST(MessageTest, UnsignedIntegersComeBackThroughTheirDeclaredKind) {
  Message call;
  call.selector = "echoUnsigned:";
  // All 64 bits are set, so ToWire's cast writes -1 and the decoded argument is a signed -1.
  // Casting that back to unsigned in RestoreDeclaredInteger gives the same 64 bits, and with them
  // the sent value.
  call.arguments = {platform::Value(UINT64_MAX)};
  auto decoded = DecodeMessage(*EncodeMessage(call));
  ASSERT_TRUE(decoded);
  const platform::Value restored = RestoreDeclaredInteger(decoded->arguments[0], ArgKind::kUInt64);
  EXPECT_EQ(restored.kind(), platform::Value::Kind::UnsignedInteger);
  EXPECT_EQ(restored.unsignedIntegerValue(), UINT64_MAX);
  // With a signed kind the value passes through unchanged; the cast would turn -1 into UINT64_MAX.
  EXPECT_EQ(RestoreDeclaredInteger(platform::Value(int64_t{-1}), ArgKind::kInt64).integerValue(), -1);
}

TEST(MessageTest, DatesTravelExactly) {
  // These are negative, fractional or large values: 2147483648 is one more than a signed 32-bit
  // integer holds, and 0.999999999 would become 1 if it were rounded to microseconds.
  for (double date : {-3.5, -0.25, 2147483648.0, 3e9, -3e9, 0.999999999}) {
    Message call;
    call.selector = "x:";
    call.arguments = {platform::Value::date(date)};
    const auto encoded = EncodeMessage(call);
    ASSERT_TRUE(encoded) << date;
    const auto decoded = DecodeMessage(*encoded);
    ASSERT_TRUE(decoded) << date;
    EXPECT_EQ(decoded->arguments, call.arguments) << date;
  }
}

// What a movie's metadata holds: sizes, numbers of every kind, dates and
// data, nested in dictionaries and arrays; objects travel as archives.
TEST(MessageTest, MetadataOfAMovieTravels) {
  // The objects sit at different depths: the size directly in the dictionary, the range in an
  // array and the error one array further down. ToWire and FromWire reach them only by recursing
  // through both container kinds.
  const platform::Dictionary metadata{
      {"Dimensions", platform::Value(platform::BoxedValue::valueWithSize(platform::Size{1920, 1080}))},
      {"Frame Rate", platform::Value(uint64_t{7})},
      {"Duration", platform::Value(2.002)},
      {"Audio Duration", platform::Value(2.0f)},
      {"Creation Date", platform::Value::date(788918400.5)},
      {"Thumbnail", platform::Value(platform::Data{1, 2, 3})},
      {"Audio Info",
       platform::Value(platform::Dictionary{
           {"0", platform::Value(platform::Dictionary{{"Sample Rate", platform::Value(int64_t{48000})}})}})},
      {"Ranges", platform::Value(platform::Array{
                     platform::Value(platform::BoxedValue::valueWithRange(platform::Range{2, 5})),
                     platform::Value(platform::Array{platform::Value(std::make_shared<platform::Error>("d", 3))})})},
  };
  Message call;
  call.selector = "fileAnalysisTaskHasEndedForTaskWithId:mediaURLDictionaries:nonMediaURLs:";
  call.arguments = {platform::Value("id"),
                    platform::Value(platform::Array{
                        platform::Value(platform::Dictionary{{"metadataDictionaryKey", platform::Value(metadata)}})}),
                    platform::Value(platform::Array{})};
  const auto frame = EncodeMessage(call);
  ASSERT_TRUE(frame);
  const auto decoded = DecodeMessage(*frame);
  ASSERT_TRUE(decoded);
  // Follows the shape of the call: argument 1 is the array, its first item the dictionary, and the
  // metadata lies under that dictionary's single key.
  const auto& back = decoded->arguments[1].arrayValue()[0].dictionaryValue().dictionaryForKey("metadataDictionaryKey");
  ASSERT_TRUE(back);
  // FromWire has replaced the one-key "$archive" dictionary with the object it held, so the entry
  // can be read as a BoxedValue again.
  const auto size = back->objectForKeyAs<platform::BoxedValue>("Dimensions");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->sizeValue().width, 1920);
  EXPECT_EQ(size->sizeValue().height, 1080);
  // Sent unsigned but read as signed: RestoreDeclaredInteger works on a whole argument and does
  // not reach into dictionaries.
  EXPECT_EQ(back->find("Frame Rate")->integerValue(), 7);
  EXPECT_EQ(back->find("Duration")->doubleValue(), 2.002);
  EXPECT_EQ(*back->find("Creation Date"), platform::Value::date(788918400.5));
  EXPECT_EQ(*back->find("Thumbnail"), platform::Value(platform::Data{1, 2, 3}));
  EXPECT_EQ(*back->find("Audio Info"), *metadata.find("Audio Info"));
  const auto& ranges = back->find("Ranges")->arrayValue();
  EXPECT_EQ(ranges[0].objectAs<platform::BoxedValue>()->rangeValue().length, 5u);
  const auto error = ranges[1].arrayValue()[0].objectAs<platform::Error>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 3);
}

TEST(MessageTest, ValuesThatCannotTravelAreRefused) {
  // This class name is neither in the list of platform value classes nor registered here, so
  // ClassCanTravel turns it down.
  struct Opaque : platform::Archivable {
    std::vector<std::string> archiveClassNames() const override { return {"Opaque"}; }
  };
  // Gives the pointer box a real address to hold. ObjectCanTravel refuses such a box by its type,
  // before looking at the class name, since an address has no meaning in another process.
  static int refusedMarker = 0;
  // The explicit lengths 3 and 2 keep the NUL inside the strings. Built from the literals alone
  // they would end before it, as "a" and "k", and both would be encoded.
  const std::vector<platform::Value> refused = {
      platform::Value(std::make_shared<Opaque>()),
      platform::Value(platform::BoxedValue::valueWithPointer(&refusedMarker)),
      platform::Value(std::string("a\0b", 3)),
      platform::Value(platform::Dictionary{{std::string("k\0", 2), platform::Value(1)}}),
      Nested(100),
  };
  for (const auto& value : refused) {
    // One value per call, because a single refused value fails the whole encoding and would hide
    // another that gets through.
    Message call;
    call.selector = "x:";
    call.arguments = {value};
    EXPECT_FALSE(EncodeMessage(call)) << value.description();
  }
}

// Takes ownership of `root` and frees it with everything attached to it, so a caller must not use
// those nodes afterwards. The bytes are copied into the vector before libplist's buffer is
// released.
std::vector<uint8_t> BinaryPlist(plist_t root) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  std::vector<uint8_t> payload(bytes, bytes + length);
  plist_to_bin_free(bytes);
  plist_free(root);
  return payload;
}

TEST(MessageTest, DecodingRefusesAnythingButAWellFormedMessage) {
  Message call;
  call.selector = "echoString:";
  call.arguments = {platform::Value("x")};
  const auto good = *EncodeMessage(call);

  // Starts from a call that would decode and replaces one entry, so a refusal comes down to that
  // entry. plist_dict_set_item frees the value it replaces and takes over the new one.
  auto callWith = [](const char* key, plist_t value) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "id", plist_new_uint(1));
    plist_dict_set_item(root, "sel", plist_new_string("echoString:"));
    plist_dict_set_item(root, "args", plist_new_array());
    plist_dict_set_item(root, "oneway", plist_new_bool(0));
    plist_dict_set_item(root, key, value);
    return BinaryPlist(root);
  };
  // Builds from the inside out, each array taking ownership of the one before. With the argument
  // list around it this makes 101 nested arrays, while WireOptions stops at a depth of 64 + 2 =
  // 66.
  plist_t deep = plist_new_string("leaf");
  for (int level = 0; level < 100; ++level) {
    plist_t outer = plist_new_array();
    plist_array_append_item(outer, deep);
    deep = outer;
  }
  plist_t deepArguments = plist_new_array();
  plist_array_append_item(deepArguments, deep);

  // The cases fail at different stages: some do not parse, some have the wrong root or entry
  // kinds, some are stopped in FromWire. Cutting 10 bytes damages the 32-byte trailer at the end
  // of the list. A numeric selector does not count as a selector, so that message is tried as a
  // reply and fails for want of a result.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"text", platform::DataFromString("hello world, this is not a property list at all")},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 10)},
      {"xml plist", platform::DataFromString("<?xml version=\"1.0\"?><plist><dict/></plist>")},
      {"root is an array", BinaryPlist(plist_new_array())},
      {"id is a string", callWith("id", plist_new_string("1"))},
      {"selector is a number", callWith("sel", plist_new_uint(5))},
      {"empty selector", callWith("sel", plist_new_string(""))},
      {"arguments are a dictionary", callWith("args", plist_new_dict())},
      {"oneway missing",
       [&] {
         // Built separately because callWith can replace an entry but not leave one out.
         plist_t root = plist_new_dict();
         plist_dict_set_item(root, "id", plist_new_uint(1));
         plist_dict_set_item(root, "sel", plist_new_string("echoString:"));
         plist_dict_set_item(root, "args", plist_new_array());
         return BinaryPlist(root);
       }()},
      {"uid other than null", callWith("args",
                                       [] {
                                         plist_t list = plist_new_array();
                                         plist_array_append_item(list, plist_new_uid(3));
                                         return list;
                                       }())},
      {"nesting too deep", callWith("args", deepArguments)},
      {"archive that is not data", callWith("args",
                                            [] {
                                              // A lone "$archive" key marks an archived object, so
                                              // FromWire fails on text there and does not keep it
                                              // as an ordinary dictionary.
                                              plist_t list = plist_new_array();
                                              plist_t box = plist_new_dict();
                                              plist_dict_set_item(box, "$archive", plist_new_string("x"));
                                              plist_array_append_item(list, box);
                                              return list;
                                            }())},
      {"damaged archive", callWith("args",
                                   [] {
                                     // The kind is right this time, but these eight bytes are just
                                     // the signature of a binary property list, with no objects
                                     // behind it to unarchive.
                                     plist_t list = plist_new_array();
                                     plist_t box = plist_new_dict();
                                     plist_dict_set_item(box, "$archive", plist_new_data("bplist00", 8));
                                     plist_array_append_item(list, box);
                                     return list;
                                   }())},
      {"reply without result",
       [] {
         // With no selector, ping or error this counts as a reply, and a reply that has not failed
         // must have a result.
         plist_t root = plist_new_dict();
         plist_dict_set_item(root, "id", plist_new_uint(1));
         return BinaryPlist(root);
       }()},
  };
  for (const auto& [label, bytes] : cases) {
    EXPECT_FALSE(DecodeMessage(bytes)) << label;
  }
}

TEST(MessageTest, DamagedBytesNeverCrash) {
  Message call;
  call.selector = "echoArguments:";
  call.arguments = {platform::Value("text"), platform::Value(platform::Array{platform::Value(1), platform::Value(2.5)}),
                    platform::Value(platform::Dictionary{{"k", platform::Value(platform::Data{1})}})};
  const auto good = *EncodeMessage(call);
  // The fixed seed repeats the same sequence of damage on every run, so a crash can be reproduced.
  // Some damaged messages may still decode, which is why the result is ignored.
  std::mt19937 random(1234);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = good;
    for (int flips = 0; flips < 3; ++flips) {
      // Positions start at 8 to leave the "bplist00" signature whole; otherwise many rounds would
      // end at the signature and not reach the damaged structure.
      bytes[8 + random() % (bytes.size() - 8)] = static_cast<uint8_t>(random());
    }
    (void)DecodeMessage(bytes);
  }
}

// A binary property list from encoded objects (1-byte references and
// offsets), for structures no writer produces.
std::vector<uint8_t> Handmade(const std::vector<std::vector<uint8_t>>& objects) {
  std::vector<uint8_t> out = platform::DataFromString("bplist00");
  std::vector<uint8_t> offsets;
  for (const auto& object : objects) {
    // An object's offset is the output size just before it is added, so the first object is at 8,
    // right behind the signature.
    offsets.push_back(static_cast<uint8_t>(out.size()));
    out.insert(out.end(), object.begin(), object.end());
  }
  // The table's own offset is also stored in one byte, so signature and objects together must stay
  // below 256 bytes. The longest list made here, with 22 levels, takes 8 + 17 + 66 + 1 = 92.
  const auto table = static_cast<uint8_t>(out.size());
  out.insert(out.end(), offsets.begin(), offsets.end());
  // The 32-byte trailer: six zero bytes, the sizes of an offset and of a reference (both 1), then
  // three big-endian 64-bit numbers for the object count, the root's index and the table's offset.
  // The root index is 0, so the first object passed in is the root.
  const std::vector<uint8_t> trailer = {
      0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(objects.size()),
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, table};
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// {"id": 1, "result": <object 4>}; `more` are objects 4, 5, ...
std::vector<uint8_t> ReplyWith(const std::vector<std::vector<uint8_t>>& more) {
  // 0xD2 opens a dictionary of two pairs, with the key references before the value references. Key
  // 1 ("id") therefore goes with object 3, the integer 1, and key 2 ("result") with object 4, so
  // `more` must hold at least one object.
  std::vector<std::vector<uint8_t>> objects = {
      {0xD2, 1, 2, 3, 4}, {0x52, 'i', 'd'}, {0x56, 'r', 'e', 's', 'u', 'l', 't'}, {0x10, 1}};
  objects.insert(objects.end(), more.begin(), more.end());
  return Handmade(objects);
}

TEST(MessageTest, HostilePropertyListsAreRefusedWithoutACrash) {
  // A dictionary key that names an object which is not text: libplist
  // aborts on it unless the structure is checked first.
  const std::vector<uint8_t> keyOfAnotherKind = {
      0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd2, 0x01, 0x02, 0x03, 0x04, 0x52, 0x69, 0x64, 0x56, 0x72, 0x65,
      0x73, 0x75, 0x6c, 0x74, 0x10, 0x04, 0xd1, 0x05, 0x06, 0x51, 0x61, 0xa3, 0x07, 0x08, 0x01, 0x5a, 0x00, 0x23, 0x40,
      0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x7a, 0x7a, 0x08, 0x0d, 0x10, 0x17, 0x19, 0x15, 0x1e, 0x22,
      0x24, 0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30};
  EXPECT_FALSE(DecodeMessage(keyOfAnotherKind));

  // The same shape, sound: {"id": 1, "result": {"a": "b"}} decodes.
  const auto sound = ReplyWith({{0xD1, 5, 6}, {0x51, 'a'}, {0x51, 'b'}});
  // Shows that the helper's own layout is accepted, so the refusals below come from the objects
  // that were changed.
  ASSERT_TRUE(DecodeMessage(sound));
  EXPECT_EQ(DecodeMessage(sound)->result, platform::Value(platform::Dictionary{{"a", platform::Value("b")}}));
  // Object 5 is the inner dictionary's key; replacing its text with the integer 7 is the one
  // difference from the sound list.
  EXPECT_FALSE(DecodeMessage(ReplyWith({{0xD1, 5, 6}, {0x10, 7}, {0x51, 'b'}}))) << "integer key";
  EXPECT_FALSE(DecodeMessage(ReplyWith({{0xD1, 5, 6}, {0xA0}, {0x51, 'b'}}))) << "array key";
  // 0x53 announces three characters, so the NUL counts as part of the text and does not end it.
  EXPECT_FALSE(DecodeMessage(ReplyWith({{0x53, 'a', 0, 'b'}}))) << "text with a NUL";

  // Twenty-two levels, each holding the next twice: a few hundred bytes that
  // spell out eight million values, more than a message may hold.
  std::vector<std::vector<uint8_t>> levels;
  // Level n is object 4 + n and refers twice to object 5 + n. Expanded, the 22 levels make 2^22 -
  // 1 arrays above 2^22 empty ones, 8388607 values against a limit of 4194304. The nesting stays
  // well below the depth limit, so it is the count that matters.
  for (uint8_t level = 0; level < 22; ++level) {
    const auto next = static_cast<uint8_t>(4 + level + 1);
    levels.push_back({0xA2, next, next});
  }
  // Object 26, which both references of the last level name. Without it they would point past the
  // end of the list, a different reason for refusal.
  levels.push_back({0xA0});
  EXPECT_FALSE(DecodeMessage(ReplyWith(levels)));

  // 8 KB that expand to 16 million values, 32 KB to 268 million.
  for (size_t size : {8192, 32768}) EXPECT_FALSE(DecodeMessage(platform::testing::TwoLevelReferenceBomb(size))) << size;
}

TEST(MessageTest, SharedValuesOfTheWriterDecode) {
  Message call;
  call.selector = "echoString:";
  // A writer may store the repeated text once and refer to it a thousand times. Such sharing is
  // legal; what counts is the expanded size, here little more than a thousand values and far below
  // the limit.
  call.arguments = {platform::Value(platform::Array(1000, platform::Value("same"))),
                    platform::Value(platform::Dictionary{{"k", platform::Value(1)}})};
  const auto decoded = DecodeMessage(*EncodeMessage(call));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->arguments, call.arguments);
}

}  // namespace
}  // namespace platform::ipc
