/*
 * Does the time arithmetic of a media list: which part of each source is used, how long the output
 * becomes, which output frames a picture fills and how far a reader has come. Range entries are
 * parsed, clipped to the tracks and set on the readers, where the progress functions later find
 * them. The frame grid keeps state between calls: it holds one picture back until the next one
 * arrives, so framesBeforePictureAt has to be called in picture order and framesOfLastPicture
 * after the last. Times that are not numeric lead to an invalid range, a zero or a one-frame
 * fallback.
 */
#include "services/transcode/ORVListConversionTimes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "media/assets_io/read/AVMMediaReader.h"
#include "media/assets_io/write/AVMMediaWriter.h"
#include "platform/media/format_description.h"

using platform::MediaTime;
using platform::MediaTimeRange;

namespace {

// A positive timescale is required as well, because callers divide by it and the frame arithmetic
// relies on a positive denominator.
bool IsNumericTime(const MediaTime& time) { return platform::MediaTimeIsNumeric(time) && time.timescale > 0; }

}  // namespace

// An entry of inTime 48, duration 120 and scale 24 gives a start of 2 s and a length of 5 s. A
// missing key, a non-integer or a negative number gives the invalid range, which
// ORVApplyTimeRangesAndTotals treats as a request for the whole source.
MediaTimeRange ORVTimeRangeFromDictionaryEntry(const platform::Value& entry) {
  if (!entry.isDictionary()) return platform::kMediaTimeRangeInvalid;
  const platform::Dictionary& dictionary = entry.dictionaryValue();
  const platform::Value* inTime = dictionary.find("inTime");
  const platform::Value* duration = dictionary.find("duration");
  const platform::Value* scale = dictionary.find("scale");
  if (!inTime || !duration || !scale || !inTime->isInteger() || !duration->isInteger() || !scale->isInteger()) {
    return platform::kMediaTimeRangeInvalid;
  }
  const int64_t timescale = scale->integerValue();
  // The bound keeps the cast to the 32-bit time scale below from changing the number.
  if (timescale <= 0 || timescale > std::numeric_limits<int32_t>::max()) return platform::kMediaTimeRangeInvalid;
  // The numbers are unsigned on the wire; anything past the signed range is
  // an absent (unbounded) value.
  const auto clampToSigned = [](const platform::Value& value) {
    const uint64_t number = value.unsignedIntegerValue();
    // The kind is tested first so that a large unsigned number is not judged by its signed
    // reading; -1 marks a negative entry, refused below.
    if (value.kind() != platform::Value::Kind::UnsignedInteger && value.integerValue() < 0) return int64_t{-1};
    return number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                               : static_cast<int64_t>(number);
  };
  const int64_t start = clampToSigned(*inTime);
  const int64_t length = clampToSigned(*duration);
  if (start < 0 || length < 0) return platform::kMediaTimeRangeInvalid;
  const auto scale32 = static_cast<platform::MediaTimeScale>(timescale);
  return platform::MediaTimeRangeMake(platform::MediaTimeMake(start, scale32),
                                      platform::MediaTimeMake(length, scale32));
}

// Works in the track's timescale. For a 10 s track at 600 (6000 ticks), a range from 2 s starts at
// 1200 and leaves 4800; a wanted 5 s stays 3000 ticks, while a wanted 10 s is cut from 6000 to
// 4800.
MediaTimeRange ORVClipTimeRangeToTrackDuration(const MediaTimeRange& range, const MediaTime& trackDuration) {
  if (!platform::MediaTimeRangeIsValid(range) || !IsNumericTime(trackDuration) || !IsNumericTime(range.start) ||
      !IsNumericTime(range.duration)) {
    return platform::kMediaTimeRangeInvalid;
  }
  const auto scale = trackDuration.timescale;
  const MediaTime start =
      platform::MediaTimeConvertScale(range.start, scale, platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
  // A start at or past the track's end leaves nothing to read, so the range becomes invalid, not
  // empty.
  if (!IsNumericTime(start) || trackDuration.value - start.value <= 0) return platform::kMediaTimeRangeInvalid;
  const MediaTime remaining = platform::MediaTimeMake(trackDuration.value - start.value, scale);
  // Compared before any addition: start + an unbounded duration would not fit.
  MediaTime duration =
      platform::MediaTimeConvertScale(range.duration, scale, platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
  if (!IsNumericTime(duration) || platform::MediaTimeCompare(duration, remaining) > 0) duration = remaining;
  return platform::MediaTimeRangeMake(start, duration);
}

namespace {

// floor(numerator / denominator) for a positive denominator.
__int128 FloorDivide(__int128 numerator, __int128 denominator) {
  // C++ division truncates toward zero: -1 / 2 gives 0, where the floor is -1. Times before the
  // grid's start depend on this correction.
  const __int128 quotient = numerator / denominator;
  return numerator % denominator != 0 && numerator < 0 ? quotient - 1 : quotient;
}

int64_t ClampedToInt64(__int128 value) {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(value);
}

}  // namespace

// Without a numeric start and a positive frame duration the grid does not run, and pictures get
// one frame apiece. The end is rounded to the nearest frame: 1.01 s at 30 frames a second is 30.3,
// so endFrames_ becomes 30. A negative endFrames_ means that no end is known.
ORVWrittenFrameGrid::ORVWrittenFrameGrid(const MediaTime& start, const MediaTime& end, const MediaTime& frameDuration)
    : running_(IsNumericTime(start) && IsNumericTime(frameDuration) && frameDuration.value > 0),
      start_(start),
      end_(end),
      frameDuration_(frameDuration) {
  if (running_ && IsNumericTime(end) && platform::MediaTimeCompare(end, start) > 0)
    endFrames_ = std::max<int64_t>(frameIndex(end, 1), 0);
}

// Computes floor(x + half / 2), x being the time in frames since the start. With `half` 1 that is
// the nearest frame, halves going up; with -1 it is the last frame lying at least half a frame
// earlier. For x = 3.5 the results are 4 and 3. The products of a 64-bit value and 32-bit
// timescales need the 128-bit type.
int64_t ORVWrittenFrameGrid::frameIndex(const MediaTime& time, int half) const {
  // (time - start) / d = (t.v × s.ts − s.v × t.ts) × d.ts ÷ (t.ts × s.ts × d.v)
  const __int128 numerator =
      (__int128(time.value) * start_.timescale - __int128(start_.value) * time.timescale) * frameDuration_.timescale;
  const __int128 denominator = __int128(time.timescale) * start_.timescale * frameDuration_.value;
  return ClampedToInt64(FloorDivide(2 * numerator + half * denominator, 2 * denominator));
}

// Advances next_ and written_ together. They may differ, since a first picture can move next_
// without anything being written.
ORVWrittenFrames ORVWrittenFrameGrid::take(int64_t count) {
  const ORVWrittenFrames frames{next_, std::max<int64_t>(count, 0)};
  next_ += frames.count;
  written_ += frames.count;
  return frames;
}

// Frame 90 at a duration of 1001/30000 lies 90090/30000 = 3.003 s after the start. A product
// beyond 64 bits gives the invalid time.
MediaTime ORVWrittenFrameGrid::timeOfFrame(int64_t index) const {
  if (!running_) return platform::kMediaTimeInvalid;
  const __int128 value = __int128(frameDuration_.value) * index;
  if (value > std::numeric_limits<int64_t>::max() || value < std::numeric_limits<int64_t>::min())
    return platform::kMediaTimeInvalid;
  return platform::MediaTimeAdd(start_, platform::MediaTimeMake(int64_t(value), frameDuration_.timescale));
}

// Returns the frames of the picture held so far, not of the one at `pts`, since a picture's length
// is known only once its successor arrives. With a start of 0 and pictures two frames apart, the
// first call returns no frames and the second returns 2, frames 0 and 1. A count of 0 drops the
// held picture, as happens when pictures come faster than frames.
ORVWrittenFrames ORVWrittenFrameGrid::framesBeforePictureAt(const MediaTime& pts) {
  const bool timed = running_ && IsNumericTime(pts);
  if (!holding_) {
    holding_ = true;
    heldTime_ = pts;
    // The first picture enters at its own nearest frame, so a gap before it is not filled; one
    // earlier than the start enters at frame 0.
    if (timed) next_ = std::max<int64_t>(frameIndex(pts, 1), 0);
    return {next_, 0};
  }
  // An equal time counts as later, so of two pictures with the same time the newer can replace the
  // held one.
  const bool later = timed && (!IsNumericTime(heldTime_) || platform::MediaTimeCompare(pts, heldTime_) >= 0);
  ORVWrittenFrames frames;
  if (later) {
    // The frames that lie half a frame or more before this picture; none
    // repeats past the end, and past it each picture keeps one.
    int64_t count = std::max<int64_t>(frameIndex(pts, -1) - next_ + 1, 0);
    // A picture without a time of its own is not dropped.
    if (!IsNumericTime(heldTime_)) count = std::max<int64_t>(count, 1);
    // With endFrames_ at 100 and next_ at 97, at most 3 frames are given. Where no end is known
    // the limit is 1, so gaps are not filled by repeats.
    const int64_t limit = endFrames_ < 0 ? 1 : next_ < endFrames_ ? endFrames_ - next_ : 1;
    frames = take(std::min(count, limit));
  } else {
    // Reached when the new picture has no usable time or goes back in time; the distance then says
    // nothing, and the held picture gets one frame. This must come before the new start is
    // computed, which uses the advanced next_.
    frames = take(1);
    if (timed) {
      // The times start anew: this picture is due at the next frame.
      start_ = platform::MediaTimeSubtract(pts, platform::MediaTimeSubtract(timeOfFrame(next_), start_));
      // The old end was counted from the old start and no longer fits. At 25 frames a second with
      // next_ at 50, a picture at 0 s moves the start to -2 s, so frame 50 falls at 0 s.
      endFrames_ = -1;
    }
  }
  heldTime_ = timed ? pts : platform::kMediaTimeInvalid;
  return frames;
}

// The last picture has no successor, so it fills the frames up to the end: 3 of them for
// endFrames_ 100 and next_ 97, or one where no end is known. Clearing holding_ makes a second call
// return no frames.
ORVWrittenFrames ORVWrittenFrameGrid::framesOfLastPicture() {
  if (!holding_) return {next_, 0};
  holding_ = false;
  int64_t count = running_ && endFrames_ >= 0 ? endFrames_ - next_ : 1;
  // A picture at or past the end keeps its one frame, and a reader always
  // writes something of its pictures.
  const bool pastTheEnd =
      IsNumericTime(heldTime_) && IsNumericTime(end_) && platform::MediaTimeCompare(heldTime_, end_) >= 0;
  if (count <= 0 && (written_ == 0 || pastTheEnd)) count = 1;
  return take(count);
}

int64_t ORVAdditionalFramesNeeded(const MediaTime& videoTotal, const MediaTime& audioTotal) {
  if (!IsNumericTime(videoTotal) || !IsNumericTime(audioTotal)) return 0;
  if (platform::MediaTimeCompare(audioTotal, videoTotal) <= 0) return 0;
  // Compared again after rounding to the video's timescale, since a lead of less than half a tick
  // can vanish there.
  const MediaTime audio = platform::MediaTimeConvertScale(audioTotal, videoTotal.timescale,
                                                          platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
  if (!IsNumericTime(audio) || audio.value <= videoTotal.value) return 0;
  return std::llround(static_cast<double>(audio.value - videoTotal.value) / videoTotal.timescale);
}

// Pairs readers and range entries by position; a list that is too short counts as having no reader
// or no range there. A range is applied to both media or to neither: if a wanted range starts at 8
// s, with 10 s of video and 7 s of audio, the audio cannot be clipped, so 10 s and 7 s are added
// whole.
ORVListTotals ORVApplyTimeRangesAndTotals(const platform::Array& timeRangeList, const ORVReaderList& videoReaders,
                                          const ORVReaderList& audioReaders,
                                          const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
                                          const std::shared_ptr<AVMMediaWriter>& writer) {
  ORVListTotals totals;
  const auto longest = [](const std::shared_ptr<AVMMediaReader>& reader, const char* mediaType) {
    return reader ? reader->durationOfLongestTrackOfMediaType(mediaType) : platform::kMediaTimeInvalid;
  };
  const auto addWhole = [](MediaTime& total, const MediaTime& duration) {
    if (platform::MediaTimeIsValid(duration)) total = platform::MediaTimeAdd(total, duration);
  };
  const size_t positions = std::max(videoReaders.size(), audioReaders.size());
  for (size_t i = 0; i < positions; ++i) {
    const auto videoReader = i < videoReaders.size() ? videoReaders[i] : nullptr;
    const auto audioReader = i < audioReaders.size() ? audioReaders[i] : nullptr;
    const MediaTime videoDuration = longest(videoReader, platform::kAVMediaTypeVideo);
    const MediaTime audioDuration = longest(audioReader, platform::kAVMediaTypeAudio);
    const MediaTimeRange wanted =
        i < timeRangeList.size() ? ORVTimeRangeFromDictionaryEntry(timeRangeList[i]) : platform::kMediaTimeRangeInvalid;
    bool ranged = platform::MediaTimeRangeIsValid(wanted) && (videoReader || audioReader);
    MediaTimeRange videoRange = platform::kMediaTimeRangeInvalid;
    MediaTimeRange audioRange = platform::kMediaTimeRangeInvalid;
    // Both ranges are worked out before either is set, so a failure for the audio leaves the video
    // reader untouched.
    if (ranged && videoReader) {
      videoRange = ORVClipTimeRangeToTrackDuration(wanted, videoDuration);
      ranged = platform::MediaTimeRangeIsValid(videoRange);
    }
    if (ranged && audioReader) {
      audioRange = ORVClipTimeRangeToTrackDuration(wanted, audioDuration);
      ranged = platform::MediaTimeRangeIsValid(audioRange);
    }
    if (ranged) {
      // What is written of a ranged source is its duration: the pumps offset
      // both media by the range's start.
      if (videoReader) {
        videoReader->setMediaRangeOfInterest(videoRange);
        totals.videoTotal = platform::MediaTimeAdd(totals.videoTotal, videoRange.duration);
      }
      if (audioReader) {
        audioReader->setMediaRangeOfInterest(audioRange);
        totals.audioTotal = platform::MediaTimeAdd(totals.audioTotal, audioRange.duration);
      }
    } else {
      if (videoReader) addWhole(totals.videoTotal, videoDuration);
      if (audioReader) addWhole(totals.audioTotal, audioDuration);
    }
  }
  if (videoWriterInput) {
    const int64_t frames = ORVAdditionalFramesNeeded(totals.videoTotal, totals.audioTotal);
    if (frames > 0) videoWriterInput->setAdditionalFramesNeeded(frames);
  }
  // The longer medium decides the length told to the writer, and a total of zero is not passed on.
  const MediaTime known =
      platform::MediaTimeCompare(totals.videoTotal, totals.audioTotal) > 0 ? totals.videoTotal : totals.audioTotal;
  if (writer && platform::MediaTimeCompare(known, platform::kMediaTimeZero) > 0)
    writer->setKnownDurationOfMediaSource(known);
  return totals;
}

// Visits the types in the order given, skipping those without a valid, positive duration. The
// block ends the walk by setting `*stop`.
void enumerateLongestTrackDurationForReader(
    const std::shared_ptr<AVMMediaReader>& reader, const std::vector<std::string>& mediaTypes,
    const std::function<void(const std::string& mediaType, bool* stop, const MediaTime& duration)>& block) {
  if (!reader || !block) return;
  for (const std::string& mediaType : mediaTypes) {
    const MediaTime duration = reader->durationOfLongestTrackOfMediaType(mediaType);
    if (!platform::MediaTimeIsValid(duration) || duration.value <= 0) continue;
    bool stop = false;
    block(mediaType, &stop, duration);
    if (stop) return;
  }
}

double totalSecondsOfMediaType(const std::string& mediaType, const ORVReaderList& readers) {
  double seconds = 0;
  for (const auto& reader : readers) {
    enumerateLongestTrackDurationForReader(reader, {mediaType},
                                           [&](const std::string& type, bool*, const MediaTime& d) {
                                             if (type == mediaType && d.timescale != 0)
                                               seconds += static_cast<double>(d.value) / d.timescale;
                                           });
  }
  return seconds;
}

// Prefers the range of interest that ORVApplyTimeRangesAndTotals may have set, so a clipped reader
// counts with its clipped length. An unknown or unbounded duration counts as 0.
double ORVReaderSecondsOfMediaType(const std::shared_ptr<AVMMediaReader>& reader, const std::string& mediaType) {
  if (!reader) return 0;
  const MediaTimeRange range = reader->mediaRangeOfInterest();
  const MediaTime duration =
      platform::MediaTimeRangeIsValid(range) ? range.duration : reader->durationOfLongestTrackOfMediaType(mediaType);
  if (!IsNumericTime(duration)) return 0;
  return static_cast<double>(duration.value) / duration.timescale;
}

// A medium that is alone gets the full share; with both present, or neither, the struct's initial
// shares stand.
ORVPairShares ORVFFmpegPairShares(double videoSeconds, double audioSeconds) {
  ORVPairShares shares;
  if (videoSeconds > 0 && audioSeconds <= 0) shares.video = 1.0;
  if (videoSeconds <= 0 && audioSeconds > 0) shares.audio = 1.0;
  return shares;
}

// In a range from 2 s to 7 s a picture at 4.5 s gives 0.5. The result is not bounded here: a
// picture outside the range gives less than 0 or more than 1. On false, `*fraction` is left
// unwritten.
bool ORVVideoReaderFraction(const MediaTime& pts, bool rangeInUse, const MediaTime& rangeStart,
                            const MediaTime& rangeEnd, double readerSeconds, double* fraction) {
  if (!IsNumericTime(pts)) return false;
  if (rangeInUse && !platform::MediaTimeIsIndefinite(rangeEnd)) {
    const auto method = platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero;
    // Bringing both ends to the picture's timescale lets plain tick values be subtracted.
    const MediaTime start = platform::MediaTimeConvertScale(rangeStart, pts.timescale, method);
    const MediaTime end = platform::MediaTimeConvertScale(rangeEnd, pts.timescale, method);
    if (!IsNumericTime(start) || !IsNumericTime(end) || end.value - start.value <= 0) return false;
    *fraction = static_cast<double>(pts.value - start.value) / static_cast<double>(end.value - start.value);
    return true;
  }
  // Without a usable range end the picture's time is measured from zero against the reader's
  // length, which must be positive to divide by.
  if (readerSeconds <= 0) return false;
  *fraction = (static_cast<double>(pts.value) / pts.timescale) / readerSeconds;
  return true;
}

double ORVClampedFraction(double fraction) noexcept {
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(fraction > 0)) return 0;
  return fraction < 1 ? fraction : 1;
}
