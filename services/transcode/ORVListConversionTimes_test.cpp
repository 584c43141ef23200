#include "services/transcode/ORVListConversionTimes.h"

#include <gtest/gtest.h>

#include <limits>

#include "media/assets_io/read/AVMMediaReader.h"
#include "media/assets_io/write/AVMMediaWriter.h"
#include "platform/media/format_description.h"

namespace {

using platform::MediaTime;
using platform::MediaTimeMake;

// A reader of fixed track durations, remembering its range of interest.
class FixedDurationReader : public AVMMediaURLReader {
 public:
  FixedDurationReader(MediaTime video, MediaTime audio) : video_(video), audio_(audio) {}
  platform::MediaTime durationOfLongestTrackOfMediaType(const std::string& mediaType) override {
    if (mediaType == platform::kAVMediaTypeVideo) return video_;
    if (mediaType == platform::kAVMediaTypeAudio) return audio_;
    return platform::kMediaTimeZero;
  }

 private:
  MediaTime video_, audio_;
};

std::shared_ptr<FixedDurationReader> Reader(double videoSeconds, double audioSeconds) {
  return std::make_shared<FixedDurationReader>(MediaTimeMake(static_cast<int64_t>(videoSeconds * 600), 600),
                                               MediaTimeMake(static_cast<int64_t>(audioSeconds * 48000), 48000));
}

platform::Value RangeEntry(uint64_t inTime, uint64_t duration, int64_t scale) {
  return platform::Dictionary{{"inTime", inTime}, {"duration", duration}, {"scale", scale}};
}

double Seconds(const MediaTime& time) { return platform::MediaTimeGetSeconds(time); }

TEST(ORVListConversionTimes, ClipsRangesToTheTrack) {
  struct Case {
    const char* name;
    platform::Value entry;
    double trackSeconds;
    bool valid;
    double start, duration;
  };
  const uint64_t absent = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const Case cases[] = {
      {"inside", RangeEntry(600, 1200, 600), 10, true, 1, 2},
      {"runs past the end", RangeEntry(5400, 1200, 600), 10, true, 9, 1},
      {"starts at the end", RangeEntry(6000, 600, 600), 10, false, 0, 0},
      {"starts beyond the end", RangeEntry(9000, 600, 600), 10, false, 0, 0},
      {"absent duration saturates", RangeEntry(600, absent, 600), 10, true, 1, 9},
      {"scale zero", RangeEntry(600, 1200, 0), 10, false, 0, 0},
      {"null placeholder", platform::Value(), 10, false, 0, 0},
      {"missing scale", platform::Dictionary{{"inTime", 1}, {"duration", 2}}, 10, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto range = ORVClipTimeRangeToTrackDuration(ORVTimeRangeFromDictionaryEntry(c.entry),
                                                       MediaTimeMake(static_cast<int64_t>(c.trackSeconds * 600), 600));
    ASSERT_EQ(platform::MediaTimeRangeIsValid(range), c.valid);
    if (!c.valid) continue;
    EXPECT_DOUBLE_EQ(Seconds(range.start), c.start);
    EXPECT_DOUBLE_EQ(Seconds(range.duration), c.duration);
  }
}

TEST(ORVListConversionTimes, ConvertsToTheTrackScaleRoundingHalfAwayFromZero) {
  // 1/1200 s is half a tick of 600: it rounds up, not to even.
  const auto range = ORVClipTimeRangeToTrackDuration(
      platform::MediaTimeRangeMake(MediaTimeMake(1, 1200), MediaTimeMake(3, 1200)), MediaTimeMake(6000, 600));
  ASSERT_TRUE(platform::MediaTimeRangeIsValid(range));
  EXPECT_EQ(range.start.value, 1);
  EXPECT_EQ(range.duration.value, 2);
  EXPECT_EQ(range.start.timescale, 600);
}

TEST(ORVListConversionTimes, TotalsRangesAndWholeSources) {
  auto first = Reader(10, 10);
  auto second = Reader(30, 40);
  auto audioOnly = Reader(0, 20);
  AVMMediaWriter writer;
  auto videoInput = std::make_shared<AVMMediaWriterInput>();
  auto writerRef = std::shared_ptr<AVMMediaWriter>(&writer, [](AVMMediaWriter*) {});
  // One range for the first position; the second position counts whole.
  const platform::Array list{RangeEntry(600, 1200, 600)};
  const auto totals = ORVApplyTimeRangesAndTotals(list, {first, second}, {first, second}, videoInput, writerRef);
  EXPECT_DOUBLE_EQ(Seconds(first->mediaRangeOfInterest().start), 1);
  EXPECT_FALSE(platform::MediaTimeRangeIsValid(second->mediaRangeOfInterest()));
  // Both media are offset by the range start, so a range adds its duration.
  EXPECT_DOUBLE_EQ(Seconds(totals.videoTotal), 32);
  EXPECT_DOUBLE_EQ(Seconds(totals.audioTotal), 42);
  EXPECT_EQ(videoInput->additionalFramesNeeded(), 10);
  EXPECT_DOUBLE_EQ(Seconds(writer.knownDurationOfMediaSource()), 42);

  AVMMediaWriter audioWriter;
  auto audioWriterRef = std::shared_ptr<AVMMediaWriter>(&audioWriter, [](AVMMediaWriter*) {});
  const auto audioTotals = ORVApplyTimeRangesAndTotals({}, {}, {audioOnly}, nullptr, audioWriterRef);
  EXPECT_DOUBLE_EQ(Seconds(audioTotals.audioTotal), 20);
  EXPECT_DOUBLE_EQ(Seconds(audioWriter.knownDurationOfMediaSource()), 20);
}

TEST(ORVListConversionTimes, RangePastTheEndOfOneReaderCountsWhole) {
  auto video = Reader(10, 0);
  auto audio = Reader(0, 4);
  const auto totals = ORVApplyTimeRangesAndTotals({RangeEntry(3000, 600, 600)}, {video}, {audio}, nullptr, nullptr);
  EXPECT_FALSE(platform::MediaTimeRangeIsValid(video->mediaRangeOfInterest()));
  EXPECT_DOUBLE_EQ(Seconds(totals.videoTotal), 10);
  EXPECT_DOUBLE_EQ(Seconds(totals.audioTotal), 4);
}

TEST(ORVListConversionTimes, PairSharesAndSeconds) {
  struct Case {
    double video, audio, videoShare, audioShare;
  } cases[] = {{60, 0, 1.0, 0.1}, {60, 60, 0.9, 0.1}, {0, 60, 0.9, 1.0}, {0, 0, 0.9, 0.1}};
  for (const auto& c : cases) {
    const auto shares = ORVFFmpegPairShares(c.video, c.audio);
    EXPECT_DOUBLE_EQ(shares.video, c.videoShare);
    EXPECT_DOUBLE_EQ(shares.audio, c.audioShare);
  }
  EXPECT_DOUBLE_EQ(totalSecondsOfMediaType(platform::kAVMediaTypeVideo, {Reader(10, 1), Reader(30, 1), nullptr}), 40);
}

TEST(ORVListConversionTimes, VideoFractionsInAndOutOfRanges) {
  double fraction = -1;
  const auto start = MediaTimeMake(5, 1);
  const auto end = MediaTimeMake(15, 1);
  ASSERT_TRUE(ORVVideoReaderFraction(MediaTimeMake(125, 25), true, start, end, 10, &fraction));
  EXPECT_DOUBLE_EQ(fraction, 0);
  ASSERT_TRUE(ORVVideoReaderFraction(MediaTimeMake(250, 25), true, start, end, 10, &fraction));
  EXPECT_DOUBLE_EQ(fraction, 0.5);
  ASSERT_TRUE(ORVVideoReaderFraction(MediaTimeMake(75, 25), false, platform::kMediaTimeZero,
                                     platform::kMediaTimeIndefinite, 30, &fraction));
  EXPECT_DOUBLE_EQ(fraction, 0.1);
  EXPECT_FALSE(ORVVideoReaderFraction(MediaTimeMake(75, 25), false, platform::kMediaTimeZero,
                                      platform::kMediaTimeIndefinite, 0, &fraction));
  EXPECT_FALSE(ORVVideoReaderFraction(platform::kMediaTimeInvalid, false, platform::kMediaTimeZero,
                                      platform::kMediaTimeIndefinite, 30, &fraction));
}

}  // namespace
