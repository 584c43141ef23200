/*
 * Turns a folder's file names into one numbered sequence and words its gaps for a log. Each name
 * is split into a prefix and a trailing number, names are grouped by prefix, one group is chosen,
 * its duplicates are settled and its frames are walked in number order. That walk runs twice,
 * because whether gaps are filled depends on their total, which is known only after the first
 * pass.
 */
#include "format_detection/HDFFrameNumbering.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "utilities/ORVPathText.h"

namespace {

// Frame numbers of at most 15 digits: their count stays far inside 64 bits.
constexpr size_t kLargestNumberDigits = 15;
// How many runs a log line names before it counts the rest.
constexpr size_t kNamedRuns = 8;

using ORVPathText::DeletingPathExtension;

// The prefix without its separator, as a folder would be named.
std::string ClipNameOfPrefix(const std::string& prefix) {
  std::string clip = prefix;
  // Only one separator goes, and the empty prefix of "0042.png" stays empty.
  if (!clip.empty() && (clip.back() == '_' || clip.back() == '.' || clip.back() == '-')) clip.pop_back();
  return clip;
}

struct Frame {
  std::string name;
  HDFNumberedName numbered;
};

}  // namespace

std::optional<HDFNumberedName> HDFNumberedNameOf(const std::string& fileName) {
  const std::string stem = DeletingPathExtension(fileName);
  size_t start = stem.size();
  while (start > 0 && std::isdigit(static_cast<unsigned char>(stem[start - 1]))) --start;
  const size_t digits = stem.size() - start;
  // A tail of 16 digits rejects the whole name; it is not cut to its last 15.
  if (digits == 0 || digits > kLargestNumberDigits) return std::nullopt;
  HDFNumberedName numbered;
  numbered.prefix = stem.substr(0, start);
  numbered.digits = digits;
  for (size_t i = start; i < stem.size(); ++i) numbered.number = numbered.number * 10 + uint64_t(stem[i] - '0');
  return numbered;
}

std::optional<HDFNumberedSequence> HDFFolderSequenceOfNames(const std::vector<std::string>& names,
                                                            const std::string& folderName) {
  // Groups by prefix, in the order their first names come.
  std::vector<std::string> order;
  std::map<std::string, std::vector<Frame>> groups;
  for (const auto& name : names) {
    const auto numbered = HDFNumberedNameOf(name);
    if (!numbered) continue;
    auto& group = groups[numbered->prefix];
    // An empty group means the prefix is new, so this test must come before the push.
    if (group.empty()) order.push_back(numbered->prefix);
    group.push_back({name, *numbered});
  }
  if (order.empty()) return std::nullopt;
  const std::string* chosen = nullptr;
  // The first pass admits only prefixes that match the folder; the second, over all prefixes, runs
  // only when the first found none. In folder "SCAN", two "SCAN_" files win over three "OTHER_"
  // files.
  for (const bool folderOnly : {true, false}) {
    for (const auto& prefix : order) {
      if (folderOnly && ClipNameOfPrefix(prefix) != folderName) continue;
      // The strict comparison keeps the earlier prefix on a tie. The pointer aims into `order`,
      // which must not grow from here on.
      if (!chosen || groups[prefix].size() > groups[*chosen].size()) chosen = &prefix;
    }
    if (chosen) break;
  }
  std::vector<Frame>& frames = groups[*chosen];

  // One frame per number: the one written with the usual number of digits.
  std::map<size_t, size_t> widths;
  for (const auto& frame : frames) ++widths[frame.numbered.digits];
  // The map is sorted by width and max_element returns the first maximum, so on a tie the smaller
  // digit count is the usual one.
  const size_t usual = std::max_element(widths.begin(), widths.end(), [](const auto& a, const auto& b) {
                         return a.second < b.second;
                       })->first;
  std::map<uint64_t, const Frame*> byNumber;
  for (const auto& frame : frames) {
    auto [at, added] = byNumber.emplace(frame.numbered.number, &frame);
    // A later duplicate takes the place only if it has the usual width and the held one has not;
    // otherwise the first listed stays.
    if (!added && frame.numbered.digits == usual && at->second->numbered.digits != usual) at->second = &frame;
  }

  HDFNumberedSequence sequence;
  sequence.framesPresent = byNumber.size();
  uint64_t previous = 0;
  uint64_t missingCount = 0;
  bool first = true;
  for (const auto& [number, frame] : byNumber) {
    // From 3 to 7 the run is 4 to 6 and the count grows by 7 - 3 - 1 = 3. Numbers before the first
    // frame are not missing.
    if (!first && number > previous + 1) {
      sequence.missing.push_back({previous + 1, number - 1});
      missingCount += number - previous - 1;
    }
    first = false;
    previous = number;
  }
  // Equality still counts as held, so the list has at most twice as many names as there are
  // frames.
  sequence.gapsHeld = missingCount <= byNumber.size();
  previous = 0;
  first = true;
  for (const auto& [number, frame] : byNumber) {
    if (!first && sequence.gapsHeld) {
      // The back of the list is the previous frame or a repeat of it; the `first` test keeps this
      // off an empty list.
      for (uint64_t held = previous + 1; held < number; ++held) sequence.names.push_back(sequence.names.back());
    }
    sequence.names.push_back(frame->name);
    first = false;
    previous = number;
  }
  return sequence;
}

std::string HDFMissingFramesText(const std::vector<HDFMissingFrames>& missing) {
  std::string text;
  for (size_t i = 0; i < missing.size() && i < kNamedRuns; ++i) {
    if (!text.empty()) text += ", ";
    text += std::to_string(missing[i].first);
    if (missing[i].last != missing[i].first) text += "-" + std::to_string(missing[i].last);
  }
  if (missing.size() > kNamedRuns) text += " and " + std::to_string(missing.size() - kNamedRuns) + " more runs";
  return text;
}
