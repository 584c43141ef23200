#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/control/CT5DatabaseEntities.h"
#include "platform/foundation/date.h"

// What a queue item that runs a transcode tells the database about it when
// it has finished: its preset, its end status, its times and its media.
class CT5TranscodeController {
 public:
  virtual ~CT5TranscodeController() = default;
  // The moniker of the item's preset.
  virtual std::string presetMoniker() const = 0;
  // The distributed task's conversion status (3 canceled, 4 failed, 5 complete).
  virtual int64_t conversionStatus() const = 0;
  virtual platform::TimeInterval beginDate() const = 0;
  virtual platform::TimeInterval endDate() const = 0;
  virtual std::vector<CT5MediaFileDetailRecord> allAssociatedSourceMediaFileDetails() const = 0;
  virtual std::vector<CT5MediaFileDetailRecord> transcodedMediaFileDetails() const = 0;
};
