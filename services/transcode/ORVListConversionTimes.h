// Time arithmetic of the media-list road: the ranges of interest a task asks
// for on each source, the totals of video and audio that will be written,
// the frames written for a reader's pictures at the written rate, the
// progress shares of the FFmpeg pairs and the progress fraction of a
// platform pump reader. Exact rational times throughout; nothing here reads
// a file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/media/media_time.h"

class AVMMediaReader;
class AVMMediaWriter;
class AVMMediaWriterInput;

using ORVReaderList = std::vector<std::shared_ptr<AVMMediaReader>>;

// The range an entry of "timeRangeDictionaries" asks for: "inTime" and
// "duration" over "scale". Invalid for anything else (a null placeholder, a
// missing number, a scale that is not positive).
platform::MediaTimeRange ORVTimeRangeFromDictionaryEntry(const platform::Value& entry);

// The range clipped to a track of the given duration: start and duration in
// the track's scale (rounded half away from zero), shortened to end at the
// track's end. Invalid when the range starts at or after the end, or when
// either is not a numeric time. An unbounded duration (INT64_MAX ticks) ends
// at the track's end instead of overflowing.
platform::MediaTimeRange ORVClipTimeRangeToTrackDuration(const platform::MediaTimeRange& range,
                                                         const platform::MediaTime& trackDuration);

struct ORVListTotals {
  platform::MediaTime videoTotal = platform::kMediaTimeZero;
  platform::MediaTime audioTotal = platform::kMediaTimeZero;
};

// Sets the ranges of interest of the task's time-range list on the readers
// (entry i on video reader i and audio reader i), adds up the totals, gives
// the video writer input the frames the audio runs past the video and the
// writer the known duration. Either input or the writer may be missing.
ORVListTotals ORVApplyTimeRangesAndTotals(const platform::Array& timeRangeList, const ORVReaderList& videoReaders,
                                          const ORVReaderList& audioReaders,
                                          const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
                                          const std::shared_ptr<AVMMediaWriter>& writer);

// The frames the audio total runs past the video total (in the video total's
// scale, rounded to the nearest whole unit); 0 when it does not.
int64_t ORVAdditionalFramesNeeded(const platform::MediaTime& videoTotal, const platform::MediaTime& audioTotal);

// Written frames of one picture: `count` frames from frame number `first`.
struct ORVWrittenFrames {
  int64_t first = 0;
  int64_t count = 0;
};

// The frames written for the pictures of one reader, on the grid of the
// written rate from the reader's start: each frame shows the latest picture
// due by its time (a picture is due from half a frame before its own time),
// so every picture keeps its source time, repeated over gaps and dropped
// where pictures come faster than the grid. Pictures are told in order, and
// each answer is the frames of the picture told before, as only the next
// picture's time ends it. The first frame is the one nearest the first
// picture (a reader whose pictures start late starts late). No picture
// repeats past the reader's end, and each picture past it keeps one frame.
// A grid without a positive frame duration is not running.
class ORVWrittenFrameGrid {
 public:
  ORVWrittenFrameGrid() = default;
  // An `end` that is not a numeric time is not known: then nothing repeats.
  ORVWrittenFrameGrid(const platform::MediaTime& start, const platform::MediaTime& end,
                      const platform::MediaTime& frameDuration);
  bool running() const noexcept { return running_; }
  // The frames of the picture before this one (none for the first). A
  // picture without a time, or earlier than the one before (its times start
  // anew), leaves the one before one frame, and the grid goes on from there.
  ORVWrittenFrames framesBeforePictureAt(const platform::MediaTime& pts);
  // No picture follows: the frames of the last one, up to the end; one when
  // it lies at or past the end or the reader has written nothing else.
  ORVWrittenFrames framesOfLastPicture();
  // Where frame `index` lies on the reader's time line.
  platform::MediaTime timeOfFrame(int64_t index) const;

 private:
  // floor((time - start) / frameDuration + half / 2), exactly.
  int64_t frameIndex(const platform::MediaTime& time, int half) const;
  ORVWrittenFrames take(int64_t count);

  bool running_ = false;
  platform::MediaTime start_ = platform::kMediaTimeZero;
  platform::MediaTime end_ = platform::kMediaTimeInvalid;
  platform::MediaTime frameDuration_ = platform::kMediaTimeInvalid;
  int64_t endFrames_ = -1;  // -1: not known
  int64_t next_ = 0;        // the frame the held picture shows first
  bool holding_ = false;
  platform::MediaTime heldTime_ = platform::kMediaTimeInvalid;
  int64_t written_ = 0;
};

// Calls the block for each media type whose longest track has a valid,
// positive duration, until the block sets the stop flag.
void enumerateLongestTrackDurationForReader(
    const std::shared_ptr<AVMMediaReader>& reader, const std::vector<std::string>& mediaTypes,
    const std::function<void(const std::string& mediaType, bool* stop, const platform::MediaTime& duration)>& block);

// Sum over the readers of their longest track of the media type, in seconds.
double totalSecondsOfMediaType(const std::string& mediaType, const ORVReaderList& readers);

// Seconds of a reader for the pumps: its range of interest's duration when
// the range is valid, else its longest track of the media type.
double ORVReaderSecondsOfMediaType(const std::shared_ptr<AVMMediaReader>& reader, const std::string& mediaType);

// Video share and audio share of an FFmpeg pair from its seconds: 0.9 and
// 0.1, with 1.0 for the only media type present.
struct ORVPairShares {
  double video = 0.9;
  double audio = 0.1;
};
ORVPairShares ORVFFmpegPairShares(double videoSeconds, double audioSeconds);

// A progress fraction kept within 0 and 1 (0 for one that is not a number):
// a reader that delivers more than its stated length never reports more
// than the whole.
double ORVClampedFraction(double fraction) noexcept;

// Progress of a platform pump video reader: where `pts` lies in the reader's
// range (when a range is in use), else pts over the reader's seconds. false
// when no fraction can be told (a span or seconds that are not positive, a
// pts without a scale).
bool ORVVideoReaderFraction(const platform::MediaTime& pts, bool rangeInUse, const platform::MediaTime& rangeStart,
                            const platform::MediaTime& rangeEnd, double readerSeconds, double* fraction);
