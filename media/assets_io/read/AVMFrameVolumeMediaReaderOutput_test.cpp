#include "media/assets_io/read/AVMFrameVolumeMediaReaderOutput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "media/assets_io/read/AVMMediaReader.h"
#include "platform/media/four_char_code.h"
#include "testing/frame_reading_fixtures.h"

namespace {

using vardelune_testing::PatternRateConverter;

// A family of `count` frames at 25 fps whose pictures carry their index in
// their first byte; the frames of `failing` cannot be read.
class CountingOutput : public AVMFrameVolumeMediaReaderOutput {
 public:
  CountingOutput(AVMFrameVolumeReading reading, uint64_t count, std::set<uint64_t> failing = {})
      : AVMFrameVolumeMediaReaderOutput(reading), count_(count), failing_(std::move(failing)) {
    setNativeFPS(AVMFramesPerSecondsMakeWithRealAndNominal(25000, 1000, 1000));
  }
  std::vector<uint64_t> asked;

 protected:
  uint64_t frameCount() override { return count_; }
  Picture pictureAtIndex(uint64_t index) override {
    asked.push_back(index);
    if (failing_.count(index)) return {.failure = "frame " + std::to_string(index) + " is broken"};
    auto pixels = platform::PixelBuffer::create(2, 2, platform::FourCharCode("BGRA"));
    pixels->lockBaseAddress(0);
    std::memset(pixels->baseAddress(), 0, pixels->dataSize());
    static_cast<uint8_t*>(pixels->baseAddress())[0] = uint8_t(index);
    pixels->unlockBaseAddress(0);
    return {.pixels = pixels};
  }

 private:
  uint64_t count_;
  std::set<uint64_t> failing_;
};

int FrameOf(const std::shared_ptr<AVMMediaBuffer>& buffer) {
  const auto foundation = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
  const auto pixels = foundation ? foundation->sampleBuffer()->imageBuffer() : nullptr;
  if (!pixels) return -1;
  pixels->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const int frame = static_cast<const uint8_t*>(pixels->baseAddress())[0];
  pixels->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return frame;
}

struct Pulled {
  std::vector<int> frames;
  std::vector<double> seconds;
};

Pulled PullAll(AVMFrameVolumeMediaReaderOutput& output) {
  Pulled pulled;
  while (const auto buffer = output.nextMediaBuffer()) {
    pulled.frames.push_back(FrameOf(buffer));
    pulled.seconds.push_back(platform::MediaTimeGetSeconds(buffer->pts()));
  }
  return pulled;
}

std::shared_ptr<CountingOutput> Attached(const std::shared_ptr<AVMMediaReader>& reader, AVMFrameVolumeReading reading,
                                         uint64_t count, std::set<uint64_t> failing = {}) {
  auto output = std::make_shared<CountingOutput>(reading, count, std::move(failing));
  output->setParentReader(reader);
  return output;
}

// Each rule of a family, over one range (0.4 s for 0.4 s over 24 frames at
// 25 fps ends at frame 20) with a converter that shows each frame twice:
// how many buffers go out, and the frame and time (in frame periods) of the
// first two and the last two.
TEST(AVMFrameVolumeMediaReaderOutput, ReadingRulesShapeTheFramesAndTheirTimes) {
  using Slot = std::pair<int, double>;
  const struct {
    const char* name;
    AVMFrameVolumeReading reading;
    size_t buffers;
    std::vector<Slot> firstAndLast;
  } cases[] = {
      {"end excluded, counted stamps", {}, 20, {{10, 0}, {10, 1}, {19, 18}, {19, 19}}},
      {"end read", {.readsTheEndFrame = true}, 22, {{10, 0}, {10, 1}, {20, 20}, {20, 21}}},
      // A repeat carries the time of the index after its frame.
      {"stamps of the index", {.stampsTheFrameIndex = true}, 20, {{10, 10}, {10, 11}, {19, 19}, {19, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reader = std::make_shared<AVMMediaURLReader>();
    reader->setMediaRangeOfInterest(
        platform::MediaTimeRangeMake(platform::MediaTimeMake(400, 1000), platform::MediaTimeMake(400, 1000)));
    const auto output = Attached(reader, c.reading, 24);
    output->setFrameRateConverter(std::make_shared<PatternRateConverter>(std::vector<int64_t>{2}));
    const Pulled pulled = PullAll(*output);
    ASSERT_EQ(pulled.frames.size(), c.buffers);
    std::vector<Slot> firstAndLast;
    for (const size_t i : {size_t(0), size_t(1), c.buffers - 2, c.buffers - 1})
      firstAndLast.emplace_back(pulled.frames[i], pulled.seconds[i] * 25);
    EXPECT_EQ(firstAndLast, c.firstAndLast);
    EXPECT_EQ(output->lastIndexToDecode(), 20u);
    EXPECT_EQ(output->readingError(), nullptr);
    EXPECT_TRUE(output->isFinished());
  }
}

// A range without an end, or one that no rate can turn into indices, reads
// every frame instead of none or one.
TEST(AVMFrameVolumeMediaReaderOutput, RangesWithoutAnEndOrARateReadEveryFrame) {
  const auto reader = std::make_shared<AVMMediaURLReader>();
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(0, 1), platform::kMediaTimeIndefinite));
  const auto endless = Attached(reader, {.readsTheEndFrame = true}, 5);
  EXPECT_EQ(PullAll(*endless).frames, (std::vector<int>{0, 1, 2, 3, 4}));

  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(1, 1), platform::MediaTimeMake(1, 1)));
  const auto rateless = Attached(reader, {}, 5);
  rateless->setNativeFPS(kInvalidFramesPerSeconds);
  EXPECT_EQ(PullAll(*rateless).frames, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A frame that cannot be read ends the reading with its reason; the next
// pull tries it again, or goes on after it, as the family says.
TEST(AVMFrameVolumeMediaReaderOutput, AFrameThatFailsEndsTheReadingWithItsReason) {
  const auto reader = std::make_shared<AVMMediaURLReader>();
  for (const bool passOver : {false, true}) {
    SCOPED_TRACE(passOver);
    const auto output = Attached(reader, {.passesOverAFrameThatFails = passOver}, 6, {2});
    EXPECT_EQ(PullAll(*output).frames, (std::vector<int>{0, 1}));
    EXPECT_TRUE(output->isFinished());
    ASSERT_NE(output->readingError(), nullptr);
    EXPECT_EQ(output->readingError()->domain(), "frame 2 is broken");
    const auto next = output->nextMediaBuffer();
    if (passOver) {
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(FrameOf(next), 3);
      EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(next->pts()), 2 / 25.0);  // the third slot
    } else {
      EXPECT_EQ(next, nullptr);
      EXPECT_EQ(output->nextIndexToDecode(), 2u);
      EXPECT_EQ(output->asked, (std::vector<uint64_t>{0, 1, 2, 2}));
    }
  }
}

}  // namespace
