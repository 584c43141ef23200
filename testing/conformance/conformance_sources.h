// Making a row's source on disk and saying what each clip of it holds, from
// what was made (each movie's own ffprobe, the frames written, the sidecar
// and headers written), for the judge to compare the outputs with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/conformance/conformance_table.h"

namespace vardelune_conformance {

// One clip the system must deliver once per preset.
struct Clip {
  std::string name;                       // for messages
  std::vector<std::string> pictureFiles;  // probed; frames add up (a span)
  // The files of its sound, each a track or a group of channels (side WAVs,
  // per-channel card files); empty: the first picture file's own tracks.
  std::vector<std::string> soundFiles;
  bool soundInOwnFiles = false;  // soundFiles are channel files: judge the channels in order
  // Where the pictures are not a movie (sequences, raw frames): counted here.
  int64_t frames = -1;
  int width = 0, height = 0;
  int rateNumerator = 0, rateDenominator = 1;
  Scan scan = Scan::Progressive;
  // The start timecode the source states ("HH:MM:SS:FF" or with ";"); none
  // when empty and the picture file states none either.
  std::string timecode;
  bool timecodeFromFile = true;  // read it from the first picture file when `timecode` is empty
  // The tone of each channel in order (tracks one after another).
  std::vector<double> tones;
  // The source's picture is the conformance picture (grey with a red middle).
  bool standardPicture = true;
  bool variableRate = false;
  // Picture time (s) of the 60 ms gap in every channel's tone; negative: none.
  double gapAt = -1;
};

struct MadeSource {
  std::vector<std::string> openPaths;  // what the user opens with File › Open
  std::vector<Clip> clips;
};

// Makes the row's source below `folder`; false with the reason in *error.
bool MakeSource(const SourceRow& row, const std::string& folder, MadeSource* made, std::string* error);

// The gap in every tone: 60 ms long.
inline constexpr double kGapSeconds = 0.06;
// The conformance picture: grey with a red rectangle over its middle half.
inline constexpr int kRed[3] = {253, 0, 0};
inline constexpr int kGrey[3] = {96, 96, 96};

// The white bar an interlaced conformance picture moves along its top, one
// position a field: its width, and where its left edge lies `seconds` after
// the picture's start (it runs four picture widths a second, starting again
// at the left edge).
int MovingBarWidth(int pictureWidth);
double MovingBarLeft(int pictureWidth, double seconds);

}  // namespace vardelune_conformance
