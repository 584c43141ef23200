// Numbered frame files: scanners, renderers and the `ffmpeg` command name
// the frames of a sequence with a number before the extension, after the
// clip's name and a separator or none ("A001_0001.dpx", "A001.0001.dpx",
// "A001001.dpx"). These records read such names, pick a folder's sequence
// among them and put its frames in number order, where name order would
// put "f10" before "f9".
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

// The sequence among a folder's file names (of the frame extension): the
// names sharing one prefix, the group whose prefix is the folder's name
// (followed by "_", ".", "-" or nothing) first, else the largest (the one
// listed first among equals). Where two names give one number (A_000001
// and A_0000001), the one written with the group's usual number of digits
// is the frame. The names in number order; nullopt when no name is numbered.
std::optional<std::vector<std::string>> HDFFolderSequenceOfNames(const std::vector<std::string>& names,
                                                                 const std::string& folderName);
