// The interface's value transformers, as free functions over plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/control/CT5TranscodeMediaInformation.h"
#include "app/interface/CT5InterfaceServices.h"
#include "platform/foundation/value.h"

// Whether a list value is empty: null, a value without a count (strings,
// numbers, data) and an empty array or dictionary count as empty.
bool CT5ListIsEmpty(const platform::Value& value);
bool CT5ListIsNotEmpty(const platform::Value& value);

// "Ready to Process", "Processing", "Canceled", "Failed", "Complete" for the
// statuses 1 to 5; nothing for any other status.
std::optional<std::string> CT5ConversionStatusToInterfaceText(int64_t status);
// The check-mark image is shown for Complete items only.
bool CT5TranscodeStatusShowsCheckMark(int64_t status);

// The format text of a configuration tile: the file's format name for a
// single file; for a group the distinct names in file order, "Multiple
// Formats" for two or more; "" otherwise.
std::string CT5TranscodeInterfaceFormatDescription(const CT5ConfigurationItemSnapshot* item);

// "Processing" while transcodes run, "Searching for video files" while only
// analysis runs, "Idle" otherwise.
std::string CT5CurrentStatusText(bool transcodeManagerIsIdle, bool analysisManagerIsIdle);
// "Completed 3 / 5".
std::string CT5CompletedTranscodesText(uint64_t completed, uint64_t total);
