// The entries of the transcode queue: configuration entries that wait for
// presets to be chosen, and runnable queue items (one file, or a merge or
// span group of files) that carry one transcode from "Ready to Process" to
// an end state. The records keep their own small invariants (member order
// and poster of a group, the produced outputs); the transcode manager does
// all scheduling. Every field access is atomic on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeController.h"
#include "app/control/CT5TranscodeManagerEnvironment.h"
#include "app/control/CT5TranscodeMediaInformation.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "tasks/CCSInternalDistributedTask.h"

// Item status.
enum : int64_t {
  kCT5ConversionStatusNone = 0,
  kCT5ConversionStatusReady = 1,
  kCT5ConversionStatusProcessing = 2,
  kCT5ConversionStatusCanceled = 3,
  kCT5ConversionStatusFailed = 4,
  kCT5ConversionStatusComplete = 5,
};
// How an item's media reached the application.
enum : int64_t {
  kCT5FileDiscoveryTypeUser = 1,
  kCT5FileDiscoveryTypeWatchFolder = 2,
  kCT5FileDiscoveryTypeTranscodedOutput = 4,
  kCT5FileDiscoveryTypeRequestingApplication = 16,
};
inline constexpr const char* kCT5TranscodeStatusDidChangeNotification = "transcodeStatusDidChange";

using CT5MediaFileDetailRef = std::shared_ptr<HDFMediaFileDetail>;
using CT5MediaFileDetailList = std::vector<CT5MediaFileDetailRef>;

class CT5TranscodePresetInterface {
 public:
  // `preset` the preset itself, `editedPreset` a copy of it.
  static std::shared_ptr<CT5TranscodePresetInterface> presetInterfaceWithPreset(const CT5TranscodePresetRef& preset);
  CT5TranscodePresetRef preset() const;
  CT5TranscodePresetRef editedPreset() const;

 private:
  mutable std::mutex mutex_;
  CT5TranscodePresetRef preset_;
  CT5TranscodePresetRef editedPreset_;
};
using CT5TranscodePresetInterfaceRef = std::shared_ptr<CT5TranscodePresetInterface>;

class CT5TranscodeInterface : public std::enable_shared_from_this<CT5TranscodeInterface> {
 public:
  CT5TranscodeInterface() = default;
  virtual ~CT5TranscodeInterface() = default;
  CT5TranscodeInterface(const CT5TranscodeInterface&) = delete;
  CT5TranscodeInterface& operator=(const CT5TranscodeInterface&) = delete;

  static std::shared_ptr<CT5TranscodeInterface> transcodeInterfaceWithMoniker(std::optional<std::string> moniker);

  std::optional<std::string> moniker() const;
  void setMoniker(std::optional<std::string> moniker);
  std::optional<std::string> imageFilePath() const;
  void setImageFilePath(std::optional<std::string> path);

  // A new object of the same class carrying what its class carries.
  virtual std::shared_ptr<CT5TranscodeInterface> copy() const;

 protected:
  virtual std::shared_ptr<CT5TranscodeInterface> newInstance() const;
  virtual void copyFieldsInto(CT5TranscodeInterface& target) const;
  mutable std::recursive_mutex mutex_;

 private:
  std::optional<std::string> moniker_;
  std::optional<std::string> imageFilePath_;
};
using CT5TranscodeInterfaceRef = std::shared_ptr<CT5TranscodeInterface>;

class CT5ConfiguredTranscodeInterface : public CT5TranscodeInterface {
 public:
  int64_t status() const;
  // Sets the value without announcing it.
  void setStatus(int64_t status);
  // Sets the value and, for a runnable item with a `transcodeId`, posts
  // "transcodeStatusDidChange" (object {"status", "transcodeId"}) on the
  // calling thread.
  void updateStatus(int64_t status);
  double percentComplete() const;
  void setPercentComplete(double fraction);
  int64_t discoveryType() const;
  void setDiscoveryType(int64_t type);
  std::optional<platform::TimeInterval> beginDateValue() const;
  void setBeginDate(std::optional<platform::TimeInterval> date);
  std::optional<platform::TimeInterval> endDateValue() const;
  void setEndDate(std::optional<platform::TimeInterval> date);
  CT5MediaFileDetailList transcodedMediaFileDetailObjects() const;
  void addCompletedMediaFileDetails(const CT5MediaFileDetailList& details);
  std::vector<std::string> completedFilePaths() const;
  // Appends unless an equal string is already listed.
  void addCompletedFilePath(const std::string& path);
  // Letter case ignored.
  bool hasTranscodedFileAtPath(const std::string& path) const;

 protected:
  std::shared_ptr<CT5TranscodeInterface> newInstance() const override;
  void copyFieldsInto(CT5TranscodeInterface& target) const override;

 private:
  int64_t status_ = kCT5ConversionStatusNone;
  double percentComplete_ = 0;
  int64_t discoveryType_ = 0;
  std::optional<platform::TimeInterval> beginDate_;
  std::optional<platform::TimeInterval> endDate_;
  CT5MediaFileDetailList transcodedDetails_;
  std::vector<std::string> completedFilePaths_;
};
using CT5ConfiguredTranscodeInterfaceRef = std::shared_ptr<CT5ConfiguredTranscodeInterface>;

// The runnable items' controller fields, shared by the two runnable classes.
class CT5RunnableTranscodeInterface : public CT5ConfiguredTranscodeInterface, public CT5TranscodeController {
 public:
  std::shared_ptr<CT5TranscodePresetInterface> presetInterface() const override;
  void setPresetInterface(std::shared_ptr<CT5TranscodePresetInterface> preset) override;
  std::shared_ptr<CCSInternalDistributedMediaListConversionTask> distributedTask() const override;
  void setDistributedTask(std::shared_ptr<CCSInternalDistributedMediaListConversionTask> task) override;
  std::optional<std::string> transcodeId() const override;
  void setTranscodeId(std::optional<std::string> transcodeId) override;
  // Why the last run failed, for the row's details; nil unless it failed.
  std::optional<std::string> failureReason() const override;
  void setFailureReason(std::optional<std::string> reason);

  // The database's view.
  std::string presetMoniker() const override;
  int64_t conversionStatus() const override;
  platform::TimeInterval beginDate() const override { return beginDateValue().value_or(0); }
  platform::TimeInterval endDate() const override { return endDateValue().value_or(0); }
  std::vector<CT5MediaFileDetailRecord> allAssociatedSourceMediaFileDetails() const override;
  std::vector<CT5MediaFileDetailRecord> transcodedMediaFileDetails() const override;

 protected:
  // The presetInterface and transcodeId; never the task.
  void copyFieldsInto(CT5TranscodeInterface& target) const override;

 private:
  std::shared_ptr<CT5TranscodePresetInterface> presetInterface_;
  std::shared_ptr<CCSInternalDistributedMediaListConversionTask> distributedTask_;
  std::optional<std::string> transcodeId_;
  std::optional<std::string> failureReason_;
};
using CT5RunnableTranscodeRef = std::shared_ptr<CT5RunnableTranscodeInterface>;

class CT5TranscodeConfigurationInterface : public CT5TranscodeInterface {
 public:
  // Keeps the non-null presets, each wrapped.
  static std::shared_ptr<CT5TranscodeConfigurationInterface> transcodeInterfaceWithMoniker(
      std::optional<std::string> moniker, const CT5TranscodePresetList& presets, CT5RunnableTranscodeRef item);
  static std::shared_ptr<CT5TranscodeConfigurationInterface> transcodeInterfaceWithMonikerPresetInterfaces(
      std::optional<std::string> moniker, std::vector<CT5TranscodePresetInterfaceRef> presetInterfaces,
      CT5RunnableTranscodeRef item);

  std::vector<CT5TranscodePresetInterfaceRef> presetInterfaces() const;
  CT5RunnableTranscodeRef transcodeToConfigure() const;
  // A group item with members: the entry shows its first member's poster.
  void updateInterfaceRepresentation();

 protected:
  std::shared_ptr<CT5TranscodeInterface> newInstance() const override;
  void copyFieldsInto(CT5TranscodeInterface& target) const override;

 private:
  std::vector<CT5TranscodePresetInterfaceRef> presetInterfaces_;
  CT5RunnableTranscodeRef transcodeToConfigure_;
};
using CT5TranscodeConfigurationRef = std::shared_ptr<CT5TranscodeConfigurationInterface>;

// The file part of a single-file item and of a group's members.
struct CT5TranscodeFileFields {
  CT5MediaFileDetailRef mediaFileDetail;
  std::shared_ptr<CT5TranscodeMediaInformation> mediaInformation;
};

class CT5TranscodeFileInterface : public CT5ConfiguredTranscodeInterface {
 public:
  // Moniker: the file name without its extension.
  static std::shared_ptr<CT5TranscodeFileInterface> transcodeFileInterfaceWithMediaFileDetail(
      const CT5MediaFileDetailRef& detail);
  static std::shared_ptr<CT5TranscodeFileInterface> transcodeFileInterfaceWithMoniker(
      std::optional<std::string> moniker, const CT5MediaFileDetailRef& detail);

  CT5MediaFileDetailRef mediaFileDetail() const;
  std::shared_ptr<CT5TranscodeMediaInformation> mediaInformation() const;

 protected:
  std::shared_ptr<CT5TranscodeInterface> newInstance() const override;
  void copyFieldsInto(CT5TranscodeInterface& target) const override;
  CT5TranscodeFileFields file_;
};
using CT5TranscodeFileRef = std::shared_ptr<CT5TranscodeFileInterface>;

class CT5IndependentFileTranscodeInterface : public CT5RunnableTranscodeInterface {
 public:
  static std::shared_ptr<CT5IndependentFileTranscodeInterface> transcodeInterfaceWithMoniker(
      std::optional<std::string> moniker, const CT5MediaFileDetailRef& detail, const CT5TranscodePresetRef& preset);

  CT5MediaFileDetailRef mediaFileDetail() const;
  std::shared_ptr<CT5TranscodeMediaInformation> mediaInformation() const;
  std::vector<std::shared_ptr<HDFMediaFileDetail>> sourceMediaFileDetails() const override;

 protected:
  std::shared_ptr<CT5TranscodeInterface> newInstance() const override;
  void copyFieldsInto(CT5TranscodeInterface& target) const override;

 private:
  CT5TranscodeFileFields file_;
};
using CT5IndependentFileRef = std::shared_ptr<CT5IndependentFileTranscodeInterface>;

class CT5GroupTranscodeInterface : public CT5RunnableTranscodeInterface {
 public:
  static std::shared_ptr<CT5GroupTranscodeInterface> transcodeInterfaceWithMoniker(
      std::optional<std::string> moniker, const CT5MediaFileDetailList& details, const CT5TranscodePresetRef& preset,
      bool groupIsOrganic = false);

  std::vector<CT5TranscodeFileRef> transcodeFileInterfaces() const;
  void setTranscodeFileInterfaces(std::vector<CT5TranscodeFileRef> members);
  bool organicGroup() const;
  void setOrganicGroup(bool organic);
  std::vector<std::shared_ptr<HDFMediaFileDetail>> sourceMediaFileDetails() const override;

  // New members made from the given details (of single-file items or of
  // another group's members), after the others; the image stays.
  void addTranscodeFileInterfaces(const std::vector<CT5MediaFileDetailRef>& details);
  // Removes the members that are these very objects; a new head's poster
  // becomes the group's.
  void removeTranscodeFileInterfaces(const std::vector<CT5TranscodeFileRef>& members);
  void moveInterfacesAtIndexesCloserToHeadOfList(const std::vector<uint64_t>& ascendingIndexes);
  void moveInterfacesAtIndexesCloserToTailOfList(const std::vector<uint64_t>& ascendingIndexes);

 protected:
  std::shared_ptr<CT5TranscodeInterface> newInstance() const override;
  void copyFieldsInto(CT5TranscodeInterface& target) const override;

 private:
  std::vector<CT5TranscodeFileRef> members_;
  bool organicGroup_ = false;
};
using CT5GroupTranscodeRef = std::shared_ptr<CT5GroupTranscodeInterface>;

// The record the database keeps of a detail.
CT5MediaFileDetailRecord CT5RecordOfMediaFileDetail(const HDFMediaFileDetail& detail);
