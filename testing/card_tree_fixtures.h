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

// A DPX scan as film scanners leave it: a folder N holding N_0000000.dpx …,
// the `ffmpeg` command's test picture at the bit depth asked, every frame
// with the whole 2048-byte header whose film and television headers state
// the rate and the frame's own SMPTE timecode (counting on from `timecode`).
struct DPXScanOptions {
  int frames = 10;
  int bitDepth = 10;  // 8, 10, 12 or 16
  int width = 320;
  int height = 180;
  int framesPerSecond = 25;
  std::string timecode = "01:00:00:00";  // "HH:MM:SS:FF"; empty leaves it undefined
  // The pictures as an `ffmpeg` lavfi source at the size and rate; empty:
  // the command's test picture.
  std::string picture;
};
bool WriteDPXScan(const std::string& folder, const DPXScanOptions& options, std::string* error = nullptr);

}  // namespace vardelune_testing
