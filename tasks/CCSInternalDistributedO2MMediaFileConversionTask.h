// A conversion of one source into several outputs. Nothing in the system
// creates or sends one: its factory answers absent. The records still
// archive, unarchive and copy like the rest of the family.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "tasks/CCSFileConversionSource.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSNestedRecords.h"

// One output of a one-to-many conversion.
class CCSConversionFileOutput : public platform::Archivable {
 public:
  CCSConversionFileOutput() = default;
  CCSConversionFileOutput(const CCSConversionFileOutput&) = delete;
  CCSConversionFileOutput& operator=(const CCSConversionFileOutput&) = delete;

  // "options", copied.
  CCSConversionOptionsObject conversionOptions() const;
  void setConversionOptions(const CCSConversionOptionsObject& options);
  // "outputPath".
  std::optional<std::string> fileOutputPath() const;
  void setFileOutputPath(std::optional<std::string> path);
  // "error", copied.
  std::shared_ptr<platform::Error> fileConversionError() const;
  void setFileConversionError(const std::shared_ptr<platform::Error>& error);

  std::shared_ptr<CCSConversionFileOutput> copy() const;

  std::vector<std::string> archiveClassNames() const override { return {"CCSConversionFileOutput", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder);

 private:
  mutable std::mutex mutex_;
  CCSConversionOptionsObject conversionOptions_;
  std::optional<std::string> fileOutputPath_;
  std::shared_ptr<platform::Error> fileConversionError_;
};

using CCSConversionFileOutputs = std::vector<std::shared_ptr<CCSConversionFileOutput>>;

class CCSInternalDistributedO2MMediaFileConversionTask : public CCSInternalDistributedTask {
 public:
  CCSInternalDistributedO2MMediaFileConversionTask() = default;

  // distributedTaskWithTaskId:appSignature:conversionSource:fileOutputs:
  // always answers absent.
  static std::shared_ptr<CCSInternalDistributedO2MMediaFileConversionTask> distributedTaskWithTaskId(
      const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
      const std::shared_ptr<CCSFileConversionSource>& conversionSource, const CCSConversionFileOutputs& fileOutputs);
  using CCSInternalDistributedTask::distributedTaskWithTaskId;

  // "source", copied.
  std::shared_ptr<CCSFileConversionSource> conversionSource() const;
  void setConversionSource(const std::shared_ptr<CCSFileConversionSource>& source);
  // "outputs", copied (a new list of the same outputs).
  std::optional<CCSConversionFileOutputs> conversionOutputs() const;
  void setConversionOutputs(std::optional<CCSConversionFileOutputs> outputs);

  std::vector<std::string> archiveClassNames() const override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;

 protected:
  std::shared_ptr<CCSInternalDistributedTask> newInstance() const override;
  void copyFieldsInto(CCSInternalDistributedTask& target) const override;

 private:
  std::shared_ptr<CCSFileConversionSource> conversionSource_;
  std::optional<CCSConversionFileOutputs> conversionOutputs_;
};
