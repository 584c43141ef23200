// Start and duration of a media time range brought to one timescale.
#pragma once

#include "platform/media/media_time.h"

// The range unchanged when start and duration share a timescale; otherwise
// both converted to the lcm of the two timescales, rounding half away from
// zero. kMediaTimeRangeInvalid when that lcm does not fit a timescale or a
// value no longer fits.
platform::MediaTimeRange normalizedTimeRange(const platform::MediaTimeRange& range) noexcept;
