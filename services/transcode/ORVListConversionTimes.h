// Time arithmetic of the media-list road: the ranges of interest a task asks
// for on each source, the totals of video and audio that will be written,
// the progress shares of the FFmpeg pairs and the progress fraction of a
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
