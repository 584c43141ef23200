// The display size of a written movie's timecode track. The muxer makes the
// timecode track itself and gives it no size; a timecode track that is
// shown has one (the output's width by the text size), stored in the
// track header of the finished file.
#pragma once

#include <string>

namespace platform {

// Writes width × height (16.16 fixed point) into the track header of the
// first track whose handler is 'tmcd' in the QuickTime or MPEG-4 file at the
// path, in place. NO when the file holds no such track, its boxes are
// damaged or it cannot be written. Sizes outside 0..65535 are refused.
bool SetTimecodeTrackDisplaySize(const std::string& path, double width, double height);

}  // namespace platform
