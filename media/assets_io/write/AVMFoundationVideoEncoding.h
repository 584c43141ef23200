// Decisions of the platform writer input's video encoders that depend only
// on settings and pixel layouts: which frames need a clean copy, the copy
// itself, the scaling mode of the fallback settings, and the compression
// properties taken from the writer input's options.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/media/media_records.h"

// YES for 'y416' and 'b64a', whose frames the conversion engine resizes
// itself before they reach an encoder.
bool AVMOutputPixelFormatNeedsExplicitResizing(uint32_t pixelFormat) noexcept;

// YES exactly for 'y416' frames bound for 'avc1', 'mp4v', 'apch', 'apcn',
// 'apco', 'apcs' or '2vuy'.
bool AVMVideoOutputRequiresCleanVideoFrame(uint32_t pixelFormat, uint32_t codecType) noexcept;

// A new buffer with its own memory holding the pixels of `source`, copied
// row by row so that differing bytes per row on either side are honoured.
// The copy owns its memory, so it stays valid for as long as anyone holds
// it. nullptr when the layout is unknown or the source cannot be locked.
platform::PixelBufferRef AVMCleanCopyOfPixelBuffer(const platform::PixelBufferRef& source);

// Puts the Rec. 709 matrix, primaries and transfer function on a buffer.
void AVMAttachRec709ColorAttachments(platform::PixelBuffer& buffer);

// The scaling mode of the fallback writer settings for a resize type of
// kAVMImageResizeTypeKey (nullptr: no value): 0 and 5 resize, 3 fills
// keeping the aspect, everything else fits keeping the aspect.
const char* AVMScalingModeForResizeType(const platform::Value* resizeType) noexcept;

// Sets a property on a compression session; answers the session's status
// (0 when accepted).
using AVMCompressionPropertySetter = std::function<int(const std::string& key, const platform::Value& value)>;

// Applies the colour, gamma, profile and bit-rate options of a writer
// input's settings, in their fixed order, through `setProperty`. Refused
// properties are logged and skipped.
void AVMApplyCompressionSessionOptions(const platform::Dictionary& settings,
                                       const AVMCompressionPropertySetter& setProperty);
