// Card-shaped folder trees for discovery tests: the clip layout of an XDCAM
// EX card (<card>/BPAV/CLPR/<clip>/<clip>.MP4) holding small generated
// movies, and folders of DPX frames made by the `ffmpeg` command.
#pragma once

#include <string>
#include <vector>

namespace vardelune_testing {

struct CardClip {
  std::string card;  // folder name of the card below the root
  std::string clip;  // clip name, e.g. "438_0001_01"
};

// Writes one movie file per clip below `root` (copies of one small H.264
// movie in an MPEG-4 container) and answers their paths in the given order
// through `moviePaths`. False with the reason in *error.
bool WriteXDCAMEXCardTree(const std::string& root, const std::vector<CardClip>& clips,
                          std::vector<std::string>* moviePaths = nullptr, std::string* error = nullptr);

// The path a clip of WriteXDCAMEXCardTree has.
std::string XDCAMEXClipPath(const std::string& root, const CardClip& clip);

// A folder of `frames` DPX frames named frame_0001.dpx … (64 x 36 pixels).
bool WriteDPXFrameFolder(const std::string& folder, int frames, std::string* error = nullptr);

}  // namespace vardelune_testing
