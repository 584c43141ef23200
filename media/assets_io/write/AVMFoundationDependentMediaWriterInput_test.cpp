/*
 * Checks how many samples a dependent track writes, and when it ends, against a parent imitated by
 * plain counters. SimulatedParent supplies the context callbacks, raises its counters frame by
 * frame, services the track after each frame and then ends the source. The timecode tests look at
 * sample counts, time stamps, rollover, refused samples and a rate that makes none, while the base
 * class is tested for ending with the source. Everything runs on the test's own thread, so the
 * results do not depend on timing.
 */
#include "media/assets_io/write/AVMFoundationDependentMediaWriterInput.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/time_imaging/time/AVMTimeCode.h"

namespace {

constexpr AVMVideoFrameRate k25p = 0x70019;
constexpr AVMVideoFrameRate k23976p = 0x45018;

// Plays the part of a parent video input: frames are written one by one
// and the track is serviced after each, then the source ends.
struct SimulatedParent {
  int64_t framesWritten = 0;
  platform::MediaTime ptsOfLastFrame = platform::kMediaTimeZero;
  std::shared_ptr<std::atomic<bool>> endOfSource = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<platform::TimeCodeSampleBuffer>> samples;
  int completions = 0;
  int markedFinished = 0;
  bool refuseAppends = false;

  AVMDependentTrackContext context(int64_t additional) {
    AVMDependentTrackContext c;
    c.endOfSource = endOfSource;
    // The callbacks hold a plain pointer to this object, so it must outlive the context and stay
    // where it is. They read the counters when called, so one context follows later changes.
    c.parentProgress = [this](int64_t* w, platform::MediaTime* l) {
      *w = framesWritten;
      *l = ptsOfLastFrame;
    };
    c.additionalFramesNeeded = additional;
    c.isReadyForMoreMediaData = [] { return true; };
    c.appendTimecodeSample = [this](const auto& sample) {
      // The sample is stored before the answer is given, so refused samples are counted too.
      samples.push_back(sample);
      return !refuseAppends;
    };
    c.markAsFinished = [this] { ++markedFinished; };
    c.completion = [this] { ++completions; };
    return c;
  }

  // Frames written through a compression session advance both counters.
  void run(AVMFoundationDependentMediaWriterInput& track, int frames, platform::MediaTime frameDuration,
           int64_t additional, bool advanceCounters = true) {
    const auto ctx = context(additional);
    for (int i = 0; i < frames; ++i) {
      if (advanceCounters) {
        framesWritten = i + 1;
        // Frame i starts at i durations, so the last time trails the count by one: after 100
        // frames of 1000/25000 the count is 100 and the last time is 99000/25000, or 3.96 s.
        ptsOfLastFrame = platform::MediaTimeMake(frameDuration.value * i, frameDuration.timescale);
      }
      track.serviceTrack(ctx);
    }
    endOfSource->store(true);
    // The samples beyond the video are written in this one call. With 100 frames and 5 extra, the
    // track stands at 100 samples when the source ends, and the loop adds five before it
    // completes.
    track.serviceTrack(ctx);
    track.serviceTrack(ctx);  // once finished, further calls do nothing
  }
};

AVMBCDTimecode tc(uint64_t h, uint64_t m, uint64_t s, uint64_t f) {
  return AVMTimeCode::bcdTimecodeFromHours(h, m, s, f);
}

TEST(AVMFoundationTimecodeMediaWriterInputTest, SampleCountsFollowTheVideoWritten) {
  struct Case {
    const char* name;
    AVMVideoFrameRate code;
    platform::MediaTime videoFrameDuration;
    int64_t additional;
    size_t expectedSamples;
  };
  const Case cases[] = {
      {"25 fps, same code", k25p, platform::MediaTimeMake(1000, 25000), 0, 100},
      {"25 fps, five more", k25p, platform::MediaTimeMake(1000, 25000), 5, 105},
      // The default code counts at 23.976: one sample per frame of such video.
      {"23.976 fps video at the default code", k23976p, platform::MediaTimeMake(1001, 24000), 0, 100},
      {"negative extra counts as none", k25p, platform::MediaTimeMake(1000, 25000), -3, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AVMFoundationTimecodeMediaWriterInput track;
    track.setTimecodeFrameRate(c.code);
    track.setBcdTimecode(tc(10, 0, 0, 0));
    SimulatedParent parent;
    parent.run(track, 100, c.videoFrameDuration, c.additional);
    EXPECT_EQ(parent.samples.size(), c.expectedSamples);
    EXPECT_TRUE(track.isFinished());
    // The track is serviced twice after the source ends, so a count of one shows that the ending
    // is not repeated.
    EXPECT_EQ(parent.completions, 1);
    EXPECT_EQ(parent.markedFinished, 1);
    ASSERT_FALSE(parent.samples.empty());
    // One frame of the code's rate apart.
    for (size_t i = 0; i < parent.samples.size(); ++i) {
      const auto& frame = parent.samples[i]->formatDescription->frameDuration;
      EXPECT_EQ(
          platform::MediaTimeCompare(parent.samples[i]->timing.presentationTimeStamp,
                                     platform::MediaTimeMake(static_cast<int64_t>(i) * frame.value, frame.timescale)),
          0)
          << i;
    }
  }
}

TEST(AVMFoundationTimecodeMediaWriterInputTest, LastSampleCarriesStartPlusItsNumber) {
  AVMFoundationTimecodeMediaWriterInput track;
  track.setTimecodeFrameRate(k25p);
  track.setBcdTimecode(tc(10, 0, 0, 0));
  SimulatedParent parent;
  parent.run(track, 100, platform::MediaTimeMake(1000, 25000), 5);
  ASSERT_EQ(parent.samples.size(), 105u);
  // Numbers rise by one per sample, so the 105th sample lies 104 after the first.
  EXPECT_EQ(platform::TimeCodeSampleBufferFrameNumber(*parent.samples.back()),
            platform::TimeCodeSampleBufferFrameNumber(*parent.samples.front()) + 104);
  // The track already holds the timecode for the sample after the last one. At 25 frames a second,
  // 105 frames are 4 seconds and 5 frames, which makes 10:00:04:05.
  EXPECT_EQ(track.bcdTimecode(), AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(105, tc(10, 0, 0, 0), k25p));
  EXPECT_EQ(track.frameNumber(), 105u);
}

TEST(AVMFoundationTimecodeMediaWriterInputTest, NoSamplesBeforeTwoFrames) {
  AVMFoundationTimecodeMediaWriterInput track;
  track.setTimecodeFrameRate(k25p);
  SimulatedParent parent;
  const auto ctx = parent.context(0);
  // The last video time is still zero, equal to the track's starting time stamp, so the track
  // counts as caught up although one frame has been written.
  parent.framesWritten = 1;  // first frame at time zero
  track.serviceTrack(ctx);
  EXPECT_TRUE(parent.samples.empty());
  parent.framesWritten = 2;
  // The track is now behind by time. One call writes sample 0 at zero, which leaves the time stamp
  // where it was, and then sample 1 at 1/25 s, which brings it level.
  parent.ptsOfLastFrame = platform::MediaTimeMake(1, 25);
  track.serviceTrack(ctx);
  EXPECT_EQ(parent.samples.size(), 2u);
  EXPECT_FALSE(track.isFinished());
}

TEST(AVMFoundationTimecodeMediaWriterInputTest, TimecodeRollsOverIntoTheNextMinute) {
  AVMFoundationTimecodeMediaWriterInput track;
  track.setTimecodeFrameRate(k23976p);
  // Frame 23 is the last of its second at this code, so one step has to carry through both the
  // seconds and the minutes.
  track.setBcdTimecode(tc(0, 0, 59, 23));
  ASSERT_TRUE(track.makeNextSample(platform::kMediaTimeZero));
  EXPECT_EQ(AVMTimeCode::textualTimecodeFromBCDTimecode(track.bcdTimecode(), k23976p), "00:01:00:00");
  EXPECT_EQ(track.frameNumber(), 1u);
}

TEST(AVMFoundationTimecodeMediaWriterInputTest, ParentWithoutCompressionCountersGetsOnlyTheExtraFrames) {
  AVMFoundationTimecodeMediaWriterInput track;
  track.setTimecodeFrameRate(k25p);
  SimulatedParent parent;
  // With the counters left at zero the track is caught up in all 50 calls and writes nothing. At
  // the end the amount due is 0 + 5, so the last run writes five samples.
  parent.run(track, 50, platform::MediaTimeMake(1000, 25000), 5, /*advanceCounters=*/false);
  EXPECT_EQ(parent.samples.size(), 5u);
  EXPECT_EQ(parent.completions, 1);
}

TEST(AVMFoundationTimecodeMediaWriterInputTest, RefusedSamplesStillAdvance) {
  AVMFoundationTimecodeMediaWriterInput track;
  track.setTimecodeFrameRate(k25p);
  SimulatedParent parent;
  parent.refuseAppends = true;
  parent.run(track, 10, platform::MediaTimeMake(1, 25), 0);
  // Ten samples offered for ten frames means that none was offered a second time after being
  // refused.
  EXPECT_EQ(parent.samples.size(), 10u);
  EXPECT_EQ(track.frameNumber(), 10u);
  EXPECT_EQ(parent.completions, 1);
}

TEST(AVMFoundationDependentMediaWriterInputTest, TracksThatCanGetNoSamplesEndWithTheSource) {
  // A rate code of 0 makes no sample: the track ends instead of retrying.
  AVMFoundationTimecodeMediaWriterInput zeroRate;
  SimulatedParent parent;
  // The first call finds the track caught up at time zero. The second frame, at 1/25 s, asks for a
  // sample that cannot be made, so the track ends there, well before the source does.
  parent.run(zeroRate, 10, platform::MediaTimeMake(1, 25), 0);
  EXPECT_TRUE(parent.samples.empty());
  EXPECT_TRUE(zeroRate.isFinished());
  EXPECT_EQ(parent.completions, 1);

  // Any other dependent track gets nothing and ends with the source.
  AVMFoundationDependentMediaWriterInput other;
  SimulatedParent otherParent;
  const auto ctx = otherParent.context(0);
  // The source is still open, so the base class has nothing to do and must stay unfinished.
  other.serviceTrack(ctx);
  EXPECT_FALSE(other.isFinished());
  otherParent.endOfSource->store(true);
  other.serviceTrack(ctx);
  other.serviceTrack(ctx);
  EXPECT_TRUE(other.isFinished());
  EXPECT_EQ(otherParent.completions, 1);
  EXPECT_EQ(otherParent.markedFinished, 1);
}

TEST(AVMFoundationDependentMediaWriterInputTest, NotReadyWritesNothing) {
  AVMFoundationTimecodeMediaWriterInput track;
  track.setTimecodeFrameRate(k25p);
  SimulatedParent parent;
  auto ctx = parent.context(3);
  // Three samples are due and the source has ended, yet readiness is checked first, so the track
  // neither writes nor finishes.
  ctx.isReadyForMoreMediaData = [] { return false; };
  parent.endOfSource->store(true);
  track.serviceTrack(ctx);
  EXPECT_TRUE(parent.samples.empty());
  EXPECT_FALSE(track.isFinished());
}

}  // namespace
