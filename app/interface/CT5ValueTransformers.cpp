/*
 * Turns model values into what the interface displays: emptiness flags, status texts, format
 * descriptions and progress lines. The functions keep no state, and a value without a text gives
 * nullopt or an empty string.
 */
#include "app/interface/CT5ValueTransformers.h"

#include <array>
#include <string_view>
#include <vector>

// Anything that is neither an array nor a dictionary, such as a number, counts as empty.
bool CT5ListIsEmpty(const platform::Value& value) {
  if (value.isArray()) {
    return value.arrayValue().empty();
  }
  if (value.isDictionary()) {
    return value.dictionaryValue().empty();
  }
  return true;
}

bool CT5ListIsNotEmpty(const platform::Value& value) { return !CT5ListIsEmpty(value); }

namespace {

// The order is that of the status numbers, which start at 1.
constexpr std::array<std::string_view, 5> kStatusTexts = {"Ready to Process", "Processing", "Canceled", "Failed",
                                                          "Complete"};

}  // namespace

std::optional<std::string> CT5ConversionStatusToInterfaceText(int64_t status) {
  // Keeps the index below inside the table: status 4 reads entry 3, "Failed", while 0 and 6 give
  // nothing.
  if (status < kCT5StatusReadyToProcess || status > kCT5StatusComplete) {
    return std::nullopt;
  }
  return std::string(kStatusTexts[size_t(status - 1)]);
}

bool CT5TranscodeStatusShowsCheckMark(int64_t status) { return status == kCT5StatusComplete; }

std::string CT5TranscodeInterfaceFormatDescription(const CT5ConfigurationItemSnapshot* item) {
  if (item == nullptr) {
    return "";
  }
  using Kind = CT5ConfigurationItemSnapshot::Kind;
  if (item->kind == Kind::IndependentFile) {
    if (item->files.empty() || !item->files.front().formatName) {
      return "";
    }
    return *item->files.front().formatName;
  }
  if (item->kind != Kind::Group) {
    return "";
  }
  std::vector<std::string> names;
  for (const auto& file : item->files) {
    if (!file.formatName) {
      continue;
    }
    // Files without a format name are skipped and repeats dropped, so two files of one format
    // still show its name.
    bool seen = false;
    for (const auto& name : names) {
      seen = seen || name == *file.formatName;
    }
    if (!seen) {
      names.push_back(*file.formatName);
    }
  }
  if (names.empty()) {
    return "";
  }
  return names.size() == 1 ? names.front() : "Multiple Formats";
}

std::string CT5CurrentStatusText(bool transcodeManagerIsIdle, bool analysisManagerIsIdle) {
  // Transcoding takes precedence when both managers are busy.
  if (!transcodeManagerIsIdle) {
    return "Processing";
  }
  return analysisManagerIsIdle ? "Idle" : "Searching for video files";
}

std::string CT5CompletedTranscodesText(uint64_t completed, uint64_t total) {
  return "Completed " + std::to_string(completed) + " / " + std::to_string(total);
}
