// The task records that cross between the application and its transcode
// services: a requester, a task identifier and the service's process id, with
// the file, single-file conversion and list conversion tasks built on them.
// Records travel only as keyed archives; each class is archived under its own
// name on both sides. Every property access is atomic on its own; strings,
// lists, media file details, conversion options and errors are copied on set
// unless a field says it is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/not_found.h"
#include "tasks/CCSFileConversionSource.h"
#include "tasks/CCSNestedRecords.h"

// Prefix of generated task identifiers.
inline constexpr const char* kCCSDistributedTaskIdPrefix = "OtherX47261h5rtqqyb9";
// `taskPid` while no service is assigned.
inline constexpr int64_t kCCSNoAssignedProcess = platform::kNSNotFound;

// Conversion status of the conversion tasks (no named constants in stored
// records: these are the values).
enum : int64_t {
  kCCSConversionStatusNew = 0,
  kCCSConversionStatusWaiting = 1,
  kCCSConversionStatusProcessing = 2,
  kCCSConversionStatusCancelled = 3,
  kCCSConversionStatusFailed = 4,
  kCCSConversionStatusCompleted = 5,
};

// True for the statuses that end a task: 3, 4 and 5.
constexpr bool CCSConversionStatusIsOver(int64_t status) noexcept {
  return status == kCCSConversionStatusCancelled || status == kCCSConversionStatusFailed ||
         status == kCCSConversionStatusCompleted;
}

class CCSInternalDistributedTask : public platform::Archivable {
 public:
  // A plain new record: no signature, no id, process id 0 (what a decoded
  // archive without "taskPID" holds). The factories set the defaults.
  CCSInternalDistributedTask() = default;
  ~CCSInternalDistributedTask() override = default;
  CCSInternalDistributedTask(const CCSInternalDistributedTask&) = delete;
  CCSInternalDistributedTask& operator=(const CCSInternalDistributedTask&) = delete;

  // distributedTaskWithTaskId:appSignature: on the class `Task`: the given
  // id or a generated one, the signature, no assigned process.
  template <class Task = CCSInternalDistributedTask>
  static std::shared_ptr<Task> distributedTaskWithTaskId(const std::optional<std::string>& taskId,
                                                         const std::optional<std::string>& appSignature) {
    auto task = std::make_shared<Task>();
    task->setTaskId(taskId ? *taskId : generateTaskId());
    task->setSignatureOfRequestingApp(appSignature);
    task->setTaskPid(kCCSNoAssignedProcess);
    return task;
  }

  // "OtherX47261h5rtqqyb9-" and the seconds since the reference date with
  // six decimals.
  static std::string generateTaskId();

  // Makes the unarchiver know every task record class (and the essences they
  // hold). Called from the set-up of each program; safe to call again.
  static void registerArchivableClasses();

  // The registered connection name of the requester ("sig").
  std::optional<std::string> signatureOfRequestingApp() const;
  void setSignatureOfRequestingApp(std::optional<std::string> signature);
  // "taskId".
  std::optional<std::string> taskId() const;
  void setTaskId(std::optional<std::string> taskId);
  // Process id of the service working on the task ("taskPID").
  int64_t taskPid() const;
  void setTaskPid(int64_t pid);

  // Ids equal ignoring letter case. A task without an id (the factories
  // always set one) is equal only to itself.
  bool isEqualToTask(const CCSInternalDistributedTask& other) const;
  // The same object, or any task record for which isEqualToTask holds.
  bool isEqual(const platform::Archivable& other) const override;
  bool isEqualTo(const platform::Archivable& other) const { return isEqual(other); }
  // Consistent with isEqual: the hash of the id folded to lower case.
  size_t hash() const;

  // copyWithZone: a new record of the same class carrying exactly the fields
  // its archive carries.
  std::shared_ptr<CCSInternalDistributedTask> copy() const;

  std::vector<std::string> archiveClassNames() const override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  // Reads the base keys; false (and a failed coder) for a value of the wrong
  // kind.
  virtual bool initWithCoder(platform::KeyedUnarchiver& coder);

 protected:
  // A new, plain record of this object's own class.
  virtual std::shared_ptr<CCSInternalDistributedTask> newInstance() const;
  // Copies the fields this class's archive carries into `target`, an object
  // of this class.
  virtual void copyFieldsInto(CCSInternalDistributedTask& target) const;

  mutable std::mutex mutex_;

 private:
  std::optional<std::string> signatureOfRequestingApp_;
  std::optional<std::string> taskId_;
  int64_t taskPid_ = 0;
};

// The copy of a task as its own class.
template <class Task>
std::shared_ptr<Task> CCSCopyOfTask(const std::shared_ptr<Task>& task) {
  return task ? std::dynamic_pointer_cast<Task>(task->copy()) : nullptr;
}

// Hash and equality of shared task records for unordered containers.
struct CCSDistributedTaskHash {
  size_t operator()(const std::shared_ptr<CCSInternalDistributedTask>& task) const { return task ? task->hash() : 0; }
};
struct CCSDistributedTaskEqual {
  bool operator()(const std::shared_ptr<CCSInternalDistributedTask>& a,
                  const std::shared_ptr<CCSInternalDistributedTask>& b) const {
    if (!a || !b) return a == b;
    return a->isEqual(*b);
  }
};

// A task on one source file.
class CCSInternalDistributedFileTask : public CCSInternalDistributedTask {
 public:
  CCSInternalDistributedFileTask() = default;

  template <class Task = CCSInternalDistributedFileTask>
  static std::shared_ptr<Task> distributedFileTaskWithTaskId(const std::optional<std::string>& taskId,
                                                             const std::optional<std::string>& appSignature,
                                                             const CCSMediaFileDetailObject& sourceFileDetail) {
    auto task = distributedTaskWithTaskId<Task>(taskId, appSignature);
    task->setSourceFileDetail(sourceFileDetail);
    return task;
  }
  // The same with a detail made from the path with no utilities and no
  // metadata; nullptr (and a log line) when this process has no way to make
  // media file details.
  template <class Task = CCSInternalDistributedFileTask>
  static std::shared_ptr<Task> distributedFileTaskWithTaskIdSourceFile(const std::optional<std::string>& taskId,
                                                                       const std::optional<std::string>& appSignature,
                                                                       const std::string& sourceFile) {
    auto detail = MediaFileDetailForPath(sourceFile);
    if (!detail) return nullptr;
    return distributedFileTaskWithTaskId<Task>(taskId, appSignature, detail);
  }

  // "sourceFileDetail", copied.
  CCSMediaFileDetailObject sourceFileDetail() const;
  void setSourceFileDetail(const CCSMediaFileDetailObject& detail);
  // File path of the detail; absent without a detail.
  std::optional<std::string> taskSourceFile() const;

  std::vector<std::string> archiveClassNames() const override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;

 protected:
  static CCSMediaFileDetailObject MediaFileDetailForPath(const std::string& path);
  std::shared_ptr<CCSInternalDistributedTask> newInstance() const override;
  void copyFieldsInto(CCSInternalDistributedTask& target) const override;

 private:
  CCSMediaFileDetailObject sourceFileDetail_;
};

// Conversion of one source file into one output file.
class CCSInternalDistributedMediaFileConversionTask : public CCSInternalDistributedFileTask {
 public:
  CCSInternalDistributedMediaFileConversionTask() = default;

  // File task plus: no folder, the output path, the audio paths, no options,
  // status 0, no error, weight 1.0.
  static std::shared_ptr<CCSInternalDistributedMediaFileConversionTask> distributedMediaConversionTaskWithTaskId(
      const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
      const CCSMediaFileDetailObject& sourceFileDetail, const std::optional<std::string>& convertedFilePath,
      const std::optional<std::vector<std::string>>& externalAudioFilePaths);
  // The same with the detail made from the source path; nullptr when no
  // detail can be made.
  static std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>
  distributedMediaConversionTaskWithTaskIdSourceFile(
      const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
      const std::string& sourceFile, const std::optional<std::string>& convertedFilePath,
      const std::optional<std::vector<std::string>>& externalAudioFilePaths);

  // "conversionFolder", written only when set.
  std::optional<std::string> conversionFolder() const;
  void setConversionFolder(std::optional<std::string> folder);
  // "convertedFile".
  std::optional<std::string> convertedFilePath() const;
  void setConvertedFilePath(std::optional<std::string> path);
  // "externalAudioList".
  std::optional<std::vector<std::string>> externalAudioFilePaths() const;
  void setExternalAudioFilePaths(std::optional<std::vector<std::string>> paths);
  // "options", copied.
  CCSConversionOptionsObject conversionOptions() const;
  void setConversionOptions(const CCSConversionOptionsObject& options);
  // "status".
  int64_t conversionStatus() const;
  void setConversionStatus(int64_t status);
  // "error", copied.
  std::shared_ptr<platform::Error> conversionError() const;
  void setConversionError(const std::shared_ptr<platform::Error>& error);
  // "weight", archived as a 32-bit float: 0.9 comes back as
  // 0.8999999761581421.
  double taskWeight() const;
  void setTaskWeight(double weight);

  bool conversionTaskIsOver() const { return CCSConversionStatusIsOver(conversionStatus()); }

  std::vector<std::string> archiveClassNames() const override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;

 protected:
  std::shared_ptr<CCSInternalDistributedTask> newInstance() const override;
  void copyFieldsInto(CCSInternalDistributedTask& target) const override;

 private:
  std::optional<std::string> conversionFolder_;
  std::optional<std::string> convertedFilePath_;
  std::optional<std::vector<std::string>> externalAudioFilePaths_;
  CCSConversionOptionsObject conversionOptions_;
  int64_t conversionStatus_ = kCCSConversionStatusNew;
  std::shared_ptr<platform::Error> conversionError_;
  double taskWeight_ = 1.0;
};

// Conversion of grouped lists of sources into one output file. The groups
// are growable lists shared with whoever holds them: the service removes
// unreadable sources and appends blank fill-ins in place.
class CCSInternalDistributedMediaListConversionTask : public CCSInternalDistributedTask {
 public:
  CCSInternalDistributedMediaListConversionTask() = default;

  // Groups given as fixed lists: each becomes a new growable group.
  static std::shared_ptr<CCSInternalDistributedMediaListConversionTask> distributedMediaListConversionTaskWithId(
      const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
      const std::vector<CCSFileConversionSourceList>& fileConversionSourceGroups,
      const std::optional<std::string>& outputFolder, const CCSConversionOptionsObject& conversionOptions);
  // Groups given as growable lists: the task holds those very groups.
  static std::shared_ptr<CCSInternalDistributedMediaListConversionTask> distributedMediaListConversionTaskWithId(
      const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
      const CCSFileConversionSourceGroups& fileConversionSourceGroups, const std::optional<std::string>& outputFolder,
      const CCSConversionOptionsObject& conversionOptions);

  // "groupedlistOfConversionSources", shared. The outer list handed out is
  // the task's own snapshot; the groups in it are the shared growable lists.
  std::optional<CCSFileConversionSourceGroups> groupedListsOfFileConversionSources() const;
  void setGroupedListsOfFileConversionSources(std::optional<CCSFileConversionSourceGroups> groups);
  // "conversionFolder".
  std::optional<std::string> conversionFolder() const;
  void setConversionFolder(std::optional<std::string> folder);
  // "conversionOptions", shared.
  CCSConversionOptionsObject conversionOptions() const;
  void setConversionOptions(const CCSConversionOptionsObject& options);
  // Not archived: a decoded or copied list task has status 0.
  int64_t conversionStatus() const;
  void setConversionStatus(int64_t status);
  // Not archived, shared.
  std::shared_ptr<platform::Error> conversionError() const;
  void setConversionError(const std::shared_ptr<platform::Error>& error);

  bool conversionTaskIsOver() const { return CCSConversionStatusIsOver(conversionStatus()); }

  std::vector<std::string> archiveClassNames() const override;
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  bool initWithCoder(platform::KeyedUnarchiver& coder) override;

 protected:
  std::shared_ptr<CCSInternalDistributedTask> newInstance() const override;
  void copyFieldsInto(CCSInternalDistributedTask& target) const override;

 private:
  std::optional<CCSFileConversionSourceGroups> groups_;
  std::optional<std::string> conversionFolder_;
  CCSConversionOptionsObject conversionOptions_;
  int64_t conversionStatus_ = kCCSConversionStatusNew;
  std::shared_ptr<platform::Error> conversionError_;
};

// Archive helpers shared by the task record classes.
namespace ccs_archive {

// An optional string as an archived object (nil when absent).
platform::Value StringObject(const std::optional<std::string>& text);
// A list of strings as an archived array (nil when absent).
platform::Value StringListObject(const std::optional<std::vector<std::string>>& list);
// Reads an optional string; a value of another kind fails the coder.
std::optional<std::string> DecodeString(platform::KeyedUnarchiver& coder, const std::string& key);
// Reads an optional list of strings; a list holding anything else fails the
// coder.
std::optional<std::vector<std::string>> DecodeStringList(platform::KeyedUnarchiver& coder, const std::string& key);
// Reads an optional object of one of `classes` that is also a T.
template <class T>
std::shared_ptr<T> DecodeRecord(platform::KeyedUnarchiver& coder, const std::set<std::string>& classes,
                                const std::string& key) {
  platform::Value value = coder.decodeObjectOfClassesForKey(classes, key);
  if (value.isNull()) return nullptr;
  auto object = value.template objectAs<T>();
  if (!object) coder.failWithReason("the value for key \"" + key + "\" is not of the expected class");
  return object;
}
// Reads an optional error.
std::shared_ptr<platform::Error> DecodeError(platform::KeyedUnarchiver& coder, const std::string& key);
// A copy of an error, nullptr for nullptr.
std::shared_ptr<platform::Error> CopyOfError(const std::shared_ptr<platform::Error>& error);

}  // namespace ccs_archive
