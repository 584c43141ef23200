// One place to include the media layer's records together.
#pragma once

#include "platform/media/media_time.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/timecode_sample.h"
