/*
 * Feeds IsSafeBinaryPlist one encoded message and a range of hand-built graphs, under fixed
 * limits. PlistBuilder numbers arrays in the order they are added and does not check the
 * references, so a test can describe cycles, dangling numbers or false counts. Its bytes method
 * lays out header, objects, offset table and trailer in that order, noting each offset as it goes.
 * Each refusal test alters one aspect of such a graph.
 */
#include "platform/ipc/binary_plist_guard.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/ipc/message.h"

namespace platform::ipc {
namespace {

// A binary property list written by hand: objects are one-byte-count arrays
// (marker 0xA0 | n) with 2-byte references, 4-byte offsets.
class PlistBuilder {
 public:
  // Adds an array whose elements are the given object numbers.
  void array(std::vector<uint16_t> elements) { objects_.push_back(std::move(elements)); }

  // A claimedObjects of 0 means the true number of arrays; other values go into the trailer
  // unchecked.
  std::vector<uint8_t> bytes(uint64_t top = 0, uint64_t claimedObjects = 0) const {
    std::vector<uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint32_t> offsets;
    for (const auto& elements : objects_) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      // Up to 14 elements fit in the marker's low nibble. From 15 on, the nibble is 15 and a
      // two-byte count follows: 20 elements give AF 11 00 14.
      if (elements.size() < 15) {
        out.push_back(static_cast<uint8_t>(0xA0 | elements.size()));
      } else {
        out.push_back(0xAF);
        out.push_back(0x11);
        out.push_back(static_cast<uint8_t>(elements.size() >> 8));
        out.push_back(static_cast<uint8_t>(elements.size()));
      }
      for (uint16_t element : elements) {
        out.push_back(static_cast<uint8_t>(element >> 8));
        out.push_back(static_cast<uint8_t>(element));
      }
    }
    const uint64_t table = out.size();
    for (uint32_t offset : offsets) {
      // High byte first, so offset 258 is written as 00 00 01 02.
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(offset >> shift));
    }
    std::vector<uint8_t> trailer(32, 0);
    // Bytes 6 and 7 give the widths of offsets and references; they must match the 4 and 2 bytes
    // written above.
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
  std::vector<std::vector<uint16_t>> objects_;
};

// Allows a depth of 66 and 2^22 = 4,194,304 expanded values. The expectations below depend on
// these two numbers.
bool Safe(const std::vector<uint8_t>& bytes) {
  return IsSafeBinaryPlist(bytes.data(), bytes.size(), 66, uint64_t{1} << 22);
}

TEST(BinaryPlistGuardTest, PassesWhatTheWriterProduces) {
  Message call;
  call.selector = "echoString:";
  call.arguments = {platform::Value(platform::Array(1000, platform::Value("same"))),
                    platform::Value(platform::Dictionary{{"k", platform::Value(1)}})};
  const auto bytes = *EncodeMessage(call);
  EXPECT_TRUE(Safe(bytes));

  PlistBuilder nested;
  // Object n holds only object n + 1, and the empty array ends the chain. Its height is 60, within
  // the limit of 66.
  for (uint16_t level = 0; level < 60; ++level) nested.array({static_cast<uint16_t>(level + 1)});
  nested.array({});
  EXPECT_TRUE(Safe(nested.bytes()));
}

TEST(BinaryPlistGuardTest, RefusesGraphsThatWouldExhaustTheParser) {
  PlistBuilder deep;  // a chain far deeper than any message
  // The walk gives up when the 68th object is pushed, long before the end of the chain.
  for (uint16_t level = 0; level < 5000; ++level) deep.array({static_cast<uint16_t>(level + 1)});
  deep.array({});
  EXPECT_FALSE(Safe(deep.bytes()));

  PlistBuilder cycle;
  cycle.array({1});
  cycle.array({0});
  EXPECT_FALSE(Safe(cycle.bytes()));

  PlistBuilder self;
  self.array({0});
  EXPECT_FALSE(Safe(self.bytes()));

  // Forty levels, each using the next level twice: tiny bytes, 2^40 values.
  PlistBuilder bomb;
  // An object of height h expands to 2^(h + 1) - 1 values. Height 21 gives 4,194,303 and still
  // passes; height 22 exceeds the limit. The 41 levels are within the depth limit, so it is the
  // value count that refuses this graph.
  for (uint16_t level = 0; level < 40; ++level) {
    bomb.array({static_cast<uint16_t>(level + 1), static_cast<uint16_t>(level + 1)});
  }
  bomb.array({});
  EXPECT_FALSE(Safe(bomb.bytes()));
}

TEST(BinaryPlistGuardTest, RefusesBrokenStructure) {
  PlistBuilder good;
  good.array({1});
  good.array({});
  // Establishes that the unaltered list passes, so the refusals that reuse it come from the
  // altered part.
  ASSERT_TRUE(Safe(good.bytes()));

  PlistBuilder dangling;
  dangling.array({7});
  EXPECT_FALSE(Safe(dangling.bytes())) << "reference past the objects";
  EXPECT_FALSE(Safe(good.bytes(5))) << "top object past the objects";
  // The table has 8 bytes, room for two 4-byte offsets, against a million claimed.
  EXPECT_FALSE(Safe(good.bytes(0, 1000000))) << "more objects than the table holds";

  PlistBuilder tooMany;  // a count that runs past the object area
  tooMany.array(std::vector<uint16_t>(20, 0));
  auto bytes = tooMany.bytes();
  // The array starts at byte 8 with AF 11, so its count is in bytes 10 and 11. It becomes 0xFF14 =
  // 65,300 references, or 130,600 bytes.
  bytes[10] = 0xff;  // high byte of the extended count
  EXPECT_FALSE(Safe(bytes));

  auto truncated = good.bytes();
  // The trailer is found from the end, so losing one byte shifts each field: the offset width is
  // now read from a zero byte and refused.
  truncated.resize(truncated.size() - 1);
  EXPECT_FALSE(Safe(truncated));
  // With no bytes at all, the size test answers before the data pointer is used.
  EXPECT_FALSE(Safe({}));
}

}  // namespace
}  // namespace platform::ipc
