#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5DatabaseEntities.h"
#include "platform/foundation/date.h"

class CT5TranscodePresetInterface;
class CCSInternalDistributedMediaListConversionTask;
class HDFMediaFileDetail;

// A queue item that runs a transcode: what it tells the database about
// itself when it has finished (its preset, its end status, its times and
// its media), and the runnable part the transcode manager drives (its
// source details, preset, distributed task and queue id). The runnable
// operations answer the neutral value unless a queue item overrides them.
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
  // Why it ended without output (it failed, or the quit cancelled it), when
  // it did.
  virtual std::optional<std::string> failureReason() const { return std::nullopt; }

  // The source files' details in transcode order.
  virtual std::vector<std::shared_ptr<HDFMediaFileDetail>> sourceMediaFileDetails() const { return {}; }
  virtual std::shared_ptr<CT5TranscodePresetInterface> presetInterface() const { return nullptr; }
  virtual void setPresetInterface(std::shared_ptr<CT5TranscodePresetInterface>) {}
  virtual std::shared_ptr<CCSInternalDistributedMediaListConversionTask> distributedTask() const { return nullptr; }
  virtual void setDistributedTask(std::shared_ptr<CCSInternalDistributedMediaListConversionTask>) {}
  virtual std::optional<std::string> transcodeId() const { return std::nullopt; }
  virtual void setTranscodeId(std::optional<std::string>) {}
};
