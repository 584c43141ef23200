/*
 * Puts a range's start and duration on the least common multiple of their timescales, so a start
 * of 10/24 and a duration of 10/30 become 50/120 and 40/120.
 */
#include "media/time_imaging/time/AVMNormalizedTimeRange.h"

#include <limits>

#include "media/time_imaging/time/AVMTimeBase.h"

platform::MediaTimeRange normalizedTimeRange(const platform::MediaTimeRange& range) noexcept {
  if (range.start.timescale == range.duration.timescale) return range;
  // Both timescales are cast to unsigned for the lcm, and a negative one would turn into a huge
  // factor there.
  if (range.start.timescale <= 0 || range.duration.timescale <= 0) return platform::kMediaTimeRangeInvalid;
  const uint64_t common =
      lcm_AVMTiming(static_cast<uint64_t>(range.start.timescale), static_cast<uint64_t>(range.duration.timescale));
  if (common == 0 || common > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return platform::kMediaTimeRangeInvalid;
  const auto timescale = static_cast<platform::MediaTimeScale>(common);
  const platform::MediaTime start = platform::MediaTimeConvertScale(range.start, timescale);
  const platform::MediaTime duration = platform::MediaTimeConvertScale(range.duration, timescale);
  if (platform::MediaTimeIsInvalid(start) || platform::MediaTimeIsInvalid(duration))
    return platform::kMediaTimeRangeInvalid;
  return platform::MediaTimeRangeMake(start, duration);
}
