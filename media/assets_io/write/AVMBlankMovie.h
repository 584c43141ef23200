// A QuickTime movie holding one black frame that lasts a given time, for
// outputs that need a video track without a picture source. It belongs with
// the pixel converter by name, but needs the media layers above it, so it
// lives with the writers.
#pragma once

#include <string>

#include "platform/foundation/geometry.h"
#include "platform/foundation/url.h"
#include "platform/media/media_time.h"

// Writes one black '2vuy' frame presented at zero and lasting the range's
// duration (the start is not used) in the given codec and size. YES once
// the movie is complete; NO when anything failed, including the platform
// writer's final status.
bool writeBlankQuickTimeVideoFileToURL(const platform::URL& url, const platform::MediaTimeRange& timeRange,
                                       const std::string& videoCodec, const platform::Size& dimensions);
