// The judge of the conformance matrix: what each clip of a source holds (its
// own ffprobe, its decoded sound and pictures), what a preset asks for, and
// for each cell (source × preset) every property of the outputs held to
// both. Never compared with a worked example or with an earlier output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/conformance/conformance_sources.h"
#include "testing/conformance/conformance_table.h"

namespace vardelune_conformance {

struct SoundTrackTruth {
  int channels = 0;
  int sampleRate = 0;
  std::string codec;
  int bits = 0;  // linear PCM bits (32 for float); 0 compressed
  bool isFloat = false;
};

// What a clip holds, as its own files say.
struct ClipTruth {
  Clip clip;
  int64_t frames = 0;
  double rate = 0;      // frames a second (the stated rate of a variable-rate clip)
  double duration = 0;  // seconds of pictures
  int width = 0, height = 0;
  std::string timecode;  // "" when none
  std::vector<SoundTrackTruth> tracks;
  // Where the first track's sound lies on the picture's clock (seconds).
  double soundFrom = 0, soundTo = 0;
  std::string problem;  // why the clip could not be read; empty when it could
};
ClipTruth ReadClipTruth(const Clip& clip);

// One queue item as it ended.
struct ItemEnd {
  int64_t status = 0;
  std::string reason;
  std::string moniker;
};

struct Cell {
  std::string row, preset;
  std::string verdict;                    // "ok", "known" or "fail"
  std::vector<std::string> differs;       // property names that differ
  std::vector<std::string> details;       // what differs, one line each
  std::vector<std::string> knownReasons;  // the known limits the cell met
  std::vector<std::string> unjudged;      // what could not be judged and why
};

struct CellInput {
  const SourceRow* row = nullptr;
  const PresetRow* preset = nullptr;
  std::vector<ClipTruth> clips;
  std::vector<std::string> outputs;  // the files the preset delivered
  std::vector<ItemEnd> items;        // its queue items
  std::string log;                   // what the application and its services logged
};
Cell JudgeCell(const CellInput& input);

// The digits of a burnt-in timecode in a picture (text of the colour in a
// box of its colour, as the system's own overlay font draws them); empty
// when none can be read.
struct RGBImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
std::string ReadBurntInTimecode(const RGBImage& picture, const int textColour[3], const int boxColour[3]);

// The same for picture `index` of a file's first video stream, yellow in blue.
std::string ReadBurntInTimecodeOfFile(const std::string& path, int index);

// Timecode text helpers (drop-frame counted SMPTE 12M style when `drop`).
int64_t TimecodeToFrames(const std::string& text, int base, bool drop);
std::string FramesToTimecode(int64_t frames, int base, bool drop);

}  // namespace vardelune_conformance
