// Numbered frame files: scanners, renderers and the `ffmpeg` command name
// the frames of a sequence with a number before the extension, after the
// clip's name and a separator or none ("A001_0001.dpx", "A001.0001.dpx",
// "A001001.dpx"). These records read such names, pick a folder's sequence
// among them and put its frames in number order, where name order would
// put "f10" before "f9".
//
// A number that no file has is a missing frame: the sequence keeps its place
// by holding the frame before it, so every later frame keeps its own time
// (and its timecode). A sequence missing more frames than it holds is not
// padded out that far: its frames are listed as they are and the gaps are
// reported as not held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A file name read as a frame of a numbered sequence.
struct HDFNumberedName {
  std::string prefix;  // the name before the number: "A001_", "A001.", "A001", or empty
  uint64_t number = 0;
  size_t digits = 0;  // how many digits the number is written with
};

// The name's trailing number before its extension; nullopt for a name
// without one, or with more digits than a frame count takes.
std::optional<HDFNumberedName> HDFNumberedNameOf(const std::string& fileName);

// A run of numbers, first to last, that no frame file has.
struct HDFMissingFrames {
  uint64_t first = 0;
  uint64_t last = 0;
  bool operator==(const HDFMissingFrames&) const = default;
};

// The frames of one sequence as file names, one per number from the first
// to the last while `gapsHeld` (a missing number repeats the name before
// it), else the present frames alone in number order.
struct HDFNumberedSequence {
  std::vector<std::string> names;
  std::vector<HDFMissingFrames> missing;
  bool gapsHeld = true;
  size_t framesPresent = 0;  // the distinct files among the names
};

// The sequence among a folder's file names (of the frame extension): the
// names sharing one prefix, the group whose prefix is the folder's name
// (followed by "_", ".", "-" or nothing) first, else the largest (the one
// listed first among equals). Where two names give one number (A_000001
// and A_0000001), the one written with the group's usual number of digits
// is the frame. nullopt when no name is numbered.
std::optional<HDFNumberedSequence> HDFFolderSequenceOfNames(const std::vector<std::string>& names,
                                                            const std::string& folderName);

// The missing numbers as a log line names them: "51", "51-60, 75", with at
// most eight runs and a count of the rest.
std::string HDFMissingFramesText(const std::vector<HDFMissingFrames>& missing);
