// One place to include the media layer's records together. The time and
// pixel-buffer records each declare their own four-character-code helper;
// the pixel buffer's is renamed here so that both records can live in one
// translation unit (the two helpers compute the same value).
#pragma once

#include "platform/media/media_time.h"
#include "platform/media/timecode_sample.h"

#define FourCharCode PixelBufferFourCharCode
#include "platform/media/pixel_buffer.h"
#undef FourCharCode
