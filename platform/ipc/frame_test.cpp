/*
 * Feeds FrameReader with frames built by MakeFrame and with bare length headers. A test hands
 * bytes over with append and then asks next for frames, so what is checked is the state kept
 * between calls: the partial frame in the buffer and the malformed state that lasts.
 */
#include "platform/ipc/frame.h"

#include <gtest/gtest.h>

namespace platform::ipc {
namespace {

TEST(FrameReaderTest, CutsFramesAcrossArbitraryChunks) {
  std::vector<uint8_t> stream;
  for (const auto& payload : {std::vector<uint8_t>{1}, std::vector<uint8_t>(70000, 7), std::vector<uint8_t>{9, 8, 7}}) {
    auto frame = MakeFrame(payload);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // One-byte chunks split even the 4-byte length, while the last size passes all 70016 bytes
  // (70004 of payload, 12 of lengths) at once, so one append must yield three frames.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    FrameReader reader;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t offset = 0; offset < stream.size(); offset += chunk) {
      reader.append(stream.data() + offset, std::min(chunk, stream.size() - offset));
      std::vector<uint8_t> payload;
      while (reader.next(payload) == FrameReader::Status::kFrame) frames.push_back(payload);
    }
    ASSERT_EQ(frames.size(), 3u) << "chunk " << chunk;
    EXPECT_EQ(frames[0], std::vector<uint8_t>{1});
    EXPECT_EQ(frames[1].size(), 70000u);
    EXPECT_EQ(frames[2], (std::vector<uint8_t>{9, 8, 7}));
  }
}

TEST(FrameReaderTest, RefusesEmptyAndOversizedFramesForGood) {
  // A length equal to the limit passes, so this is the smallest one refused for its size.
  const uint32_t oversized = kMaximumFrameLength + 1;
  const std::vector<std::vector<uint8_t>> headers = {
      {0, 0, 0, 0},
      {uint8_t(oversized >> 24), uint8_t(oversized >> 16), uint8_t(oversized >> 8), uint8_t(oversized)},
      {0xff, 0xff, 0xff, 0xff},
  };
  for (const auto& header : headers) {
    FrameReader reader;
    reader.append(header.data(), header.size());
    std::vector<uint8_t> payload;
    EXPECT_EQ(reader.next(payload), FrameReader::Status::kMalformed);
    // Nothing that follows can resynchronise the stream.
    auto good = MakeFrame({1, 2});
    // append returns at once on a broken reader, so this sound frame is not stored.
    reader.append(good.data(), good.size());
    EXPECT_EQ(reader.next(payload), FrameReader::Status::kMalformed);
  }
}

TEST(FrameReaderTest, WaitsForTheWholeFrame) {
  FrameReader reader;
  auto frame = MakeFrame(std::vector<uint8_t>(10, 1));
  // Leaves 13 of 14 bytes: the length says 10, but 9 payload bytes have arrived.
  reader.append(frame.data(), frame.size() - 1);
  std::vector<uint8_t> payload;
  EXPECT_EQ(reader.next(payload), FrameReader::Status::kNeedMore);
  reader.append(frame.data() + frame.size() - 1, 1);
  EXPECT_EQ(reader.next(payload), FrameReader::Status::kFrame);
  EXPECT_EQ(payload.size(), 10u);
  EXPECT_EQ(reader.next(payload), FrameReader::Status::kNeedMore);
}

}  // namespace
}  // namespace platform::ipc
