// Requests that other applications send to the application when they use it
// as a transcoding server: a file analysis request and a transcode request.
// The application decodes them and reads their fields; nothing in the system
// creates them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "tasks/CCSInternalDistributedTask.h"

class CCSSInternalDistributedServiceProviderFileAnalysisTask : public CCSInternalDistributedTask {
 public:
  // A new record has no paths and the flag false.
  CCSSInternalDistributedServiceProviderFileAnalysisTask() = default;

  // distributedTaskWithTaskId:appSignature:filePathsToAnalyze:deepAnalysis:
  static std::shared_ptr<CCSSInternalDistributedServiceProviderFileAnalysisTask> distributedTaskWithTaskId(
      const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
      const std::optional<std::vector<std::string>>& filePathsToAnalyze, bool deepAnalysis);
  using CCSInternalDistributedTask::distributedTaskWithTaskId;

  // "filePathsToAnalyze", written only when present.
  std::optional<std::vector<std::string>> filePathsToAnalyze() const;
  void setFilePathsToAnalyze(std::optional<std::vector<std::string>> paths);
  // "deepAnalysis".
  bool deepAnalysis() const;
  void setDeepAnalysis(bool deep);

  std::vector<std::string> archiveClassNames() const override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;

 protected:
  std::shared_ptr<CCSInternalDistributedTask> newInstance() const override;
  void copyFieldsInto(CCSInternalDistributedTask& target) const override;

 private:
  std::optional<std::vector<std::string>> filePathsToAnalyze_;
  bool deepAnalysis_ = false;
};

// Keys of the dictionaries that travel between the application and other
// programs: the file path, extra sound files, the start second and the
// duration of each media file grouping of a transcode request, and the
// metadata of each media file of a shallow analysis answer.
inline constexpr const char* kCCSMediaFilePathKey = "mediaFilePathKey";
inline constexpr const char* kCCSAdditionaAudioFilePathsKey = "additionalAudioFilePathsKey";
inline constexpr const char* kCCSInSecondKey = "inSecondKey";
inline constexpr const char* kCCSDurationInSecondsKey = "durationKey";
inline constexpr const char* kCCSMetadataDictionaryKey = "metadataDictionaryKey";

class CCSInternalDistributedServiceProviderTranscodeTask : public CCSInternalDistributedTask {
 public:
  // A new record has all four fields absent.
  CCSInternalDistributedServiceProviderTranscodeTask() = default;

  // distributedTaskWithTaskId:appSignature:mediaFileGroupings:outputDirectories:presetTitle:
  // `preferredFileName` stays absent and is set separately.
  static std::shared_ptr<CCSInternalDistributedServiceProviderTranscodeTask> distributedTaskWithTaskId(
      const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
      const std::optional<std::vector<platform::Dictionary>>& mediaFileGroupings,
      const std::optional<std::vector<std::string>>& outputDirectories, const std::optional<std::string>& presetTitle);
  using CCSInternalDistributedTask::distributedTaskWithTaskId;

  // "groupings": one dictionary per media file, its path under
  // "mediaFilePathKey". Each field below is written only when present.
  std::optional<std::vector<platform::Dictionary>> mediaFileGroupings() const;
  void setMediaFileGroupings(std::optional<std::vector<platform::Dictionary>> groupings);
  // "outDirs".
  std::optional<std::vector<std::string>> outputDirectories() const;
  void setOutputDirectories(std::optional<std::vector<std::string>> directories);
  // "presetTitle": title of a shared preset.
  std::optional<std::string> presetTitle() const;
  void setPresetTitle(std::optional<std::string> title);
  // "prefFileName".
  std::optional<std::string> preferredFileName() const;
  void setPreferredFileName(std::optional<std::string> name);

  std::vector<std::string> archiveClassNames() const override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;

 protected:
  std::shared_ptr<CCSInternalDistributedTask> newInstance() const override;
  void copyFieldsInto(CCSInternalDistributedTask& target) const override;

 private:
  std::optional<std::vector<platform::Dictionary>> mediaFileGroupings_;
  std::optional<std::vector<std::string>> outputDirectories_;
  std::optional<std::string> presetTitle_;
  std::optional<std::string> preferredFileName_;
};
