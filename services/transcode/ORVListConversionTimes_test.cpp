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

namespace {

// The frames each picture shows, in order, when pictures at these times
// (in 1/600 s) meet the grid.
std::vector<int64_t> FramesOfPictures(const std::vector<int64_t>& times, const MediaTime& start, const MediaTime& end,
                                      const MediaTime& frameDuration, std::vector<int64_t>* firsts = nullptr) {
  ORVWrittenFrameGrid grid(start, end, frameDuration);
  std::vector<int64_t> frames;
  if (firsts) firsts->clear();
  for (size_t i = 0; i < times.size(); ++i) {
    const ORVWrittenFrames before =
        grid.framesBeforePictureAt(times[i] < 0 ? platform::kMediaTimeInvalid : MediaTimeMake(times[i], 600));
    if (i > 0) frames.push_back(before.count);
    if (firsts && i > 0) firsts->push_back(before.first);
  }
  const ORVWrittenFrames last = grid.framesOfLastPicture();
  frames.push_back(last.count);
  if (firsts) firsts->push_back(last.first);
  return frames;
}

std::vector<int64_t> Times(int64_t count, int64_t step, int64_t from = 0) {
  std::vector<int64_t> times;
  for (int64_t i = 0; i < count; ++i) times.push_back(from + i * step);
  return times;
}

int64_t Sum(const std::vector<int64_t>& frames) {
  int64_t sum = 0;
  for (int64_t count : frames) sum += count;
  return sum;
}

}  // namespace

TEST(ORVWrittenFrameGrid, PicturesKeepTheirTimesAtTheWrittenRate) {
  const MediaTime zero = platform::kMediaTimeZero;
  // 25 fps for two seconds written at 30: every fifth picture twice.
  auto frames = FramesOfPictures(Times(50, 24), zero, MediaTimeMake(2, 1), MediaTimeMake(1, 30));
  EXPECT_EQ(Sum(frames), 60);
  EXPECT_EQ(std::vector<int64_t>(frames.begin(), frames.begin() + 5), (std::vector<int64_t>{1, 1, 2, 1, 1}));
  // 50 fps written at 25: every other picture.
  frames = FramesOfPictures(Times(50, 12), zero, MediaTimeMake(1, 1), MediaTimeMake(1, 25));
  EXPECT_EQ(Sum(frames), 25);
  EXPECT_EQ(std::vector<int64_t>(frames.begin(), frames.begin() + 4), (std::vector<int64_t>{1, 0, 1, 0}));
  // The same rate: one frame each, although the times wander by a quarter frame.
  std::vector<int64_t> wandering = Times(25, 24);
  for (size_t i = 1; i < wandering.size(); i += 2) wandering[i] += 6;
  frames = FramesOfPictures(wandering, zero, MediaTimeMake(1, 1), MediaTimeMake(1, 25));
  EXPECT_EQ(frames, std::vector<int64_t>(25, 1));

  // A 30 fps phone clip of 3.5 s whose pictures 40 to 59 were dropped: the
  // picture before the gap stays until the next picture is due, and the
  // pictures after it keep their own frames.
  std::vector<int64_t> phone;
  for (int64_t i = 0; i < 105; ++i)
    if (i < 40 || i > 59) phone.push_back(i * 20);
  std::vector<int64_t> firsts;
  frames = FramesOfPictures(phone, zero, MediaTimeMake(7, 2), MediaTimeMake(1, 30), &firsts);
  EXPECT_EQ(Sum(frames), 105);
  EXPECT_EQ(frames[39], 21);
  EXPECT_EQ(firsts[40], 60) << "the first picture after the gap at its own time";
  // At 24 fps the same clip still ends with the sound: 84 frames in 3.5 s.
  frames = FramesOfPictures(phone, zero, MediaTimeMake(7, 2), MediaTimeMake(1, 24), &firsts);
  EXPECT_EQ(Sum(frames), 84);
  EXPECT_EQ(firsts[40], 48);
}

TEST(ORVWrittenFrameGrid, StartsEndsAndTimesThatCannotBeTrusted) {
  const MediaTime zero = platform::kMediaTimeZero;
  const MediaTime second = MediaTimeMake(1, 1);
  const MediaTime frame = MediaTimeMake(1, 25);
  // Pictures that start 0.3 s late start at the nearest frame.
  std::vector<int64_t> firsts;
  FramesOfPictures(Times(10, 24, 180), zero, second, frame, &firsts);
  EXPECT_EQ(firsts.front(), 8);
  // A time that jumps ahead past the end repeats nothing past the end.
  auto frames = FramesOfPictures({0, 24, 600 * 3600}, zero, second, frame);
  EXPECT_EQ(frames, (std::vector<int64_t>{1, 24, 1}));
  // Times that start anew, and pictures without a time, keep one frame each.
  frames = FramesOfPictures({0, 24, 0, 24, -1, 48}, zero, second, frame);
  EXPECT_EQ(frames, (std::vector<int64_t>{1, 1, 1, 1, 1, 1}));
  // An unknown end repeats nothing at the end; a lone picture writes one frame.
  EXPECT_EQ(FramesOfPictures({0, 48}, zero, platform::kMediaTimeInvalid, frame), (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(FramesOfPictures({0}, zero, platform::kMediaTimeZero, frame), (std::vector<int64_t>{1}));
  // Without a frame duration the grid does not run.
  EXPECT_FALSE(ORVWrittenFrameGrid(zero, second, platform::kMediaTimeInvalid).running());
  EXPECT_EQ(ORVWrittenFrameGrid(zero, second, frame).timeOfFrame(30), MediaTimeMake(30, 25));
}
