/*
 * Implements the task records for distributed conversion: a base with id, signature and pid, a
 * file task that adds a source file detail, and conversion tasks for one file or for grouped lists
 * of sources, plus the shared helpers that turn optional strings, lists and errors into archive
 * values and back. Decoding runs from the base class outwards, and each level stores its fields
 * only after the coder shows no failure. Copying pairs a virtual newInstance with a chain of
 * copyFieldsInto calls. The levels share one mutex, held just while fields are read or assigned.
 */
#include "tasks/CCSInternalDistributedTask.h"

#include <cctype>
#include <functional>

#include "platform/foundation/date.h"
#include "platform/foundation/log.h"
#include "tasks/CCSInternalDistributedO2MMediaFileConversionTask.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"

namespace {

// Archive keys.
constexpr const char* kSignatureKey = "sig";
constexpr const char* kTaskIdKey = "taskId";
constexpr const char* kTaskPidKey = "taskPID";
constexpr const char* kSourceFileDetailKey = "sourceFileDetail";
// Used by both the single-file and the list conversion task. They sit on separate branches below
// the base class, so the key isn't written twice for one object.
constexpr const char* kConversionFolderKey = "conversionFolder";
constexpr const char* kConvertedFileKey = "convertedFile";
constexpr const char* kExternalAudioListKey = "externalAudioList";
// The single-file task stores its options under this key, while the list task uses
// "conversionOptions". The two are not interchangeable when reading an archive.
constexpr const char* kOptionsKey = "options";
constexpr const char* kStatusKey = "status";
constexpr const char* kErrorKey = "error";
constexpr const char* kWeightKey = "weight";
// Lower-case "l", singular "list": the stored key, not the field name.
constexpr const char* kGroupsKey = "groupedlistOfConversionSources";
constexpr const char* kListConversionOptionsKey = "conversionOptions";

// These names appear both in the registration and in archiveClassNames, where a class lists itself
// first and then its ancestors up to NSObject. The two places must agree for an archived object to
// be matched to its class.
constexpr const char* kTaskClass = "CCSInternalDistributedTask";
constexpr const char* kFileTaskClass = "CCSInternalDistributedFileTask";
constexpr const char* kMediaFileConversionTaskClass = "CCSInternalDistributedMediaFileConversionTask";
constexpr const char* kMediaListConversionTaskClass = "CCSInternalDistributedMediaListConversionTask";

// The platform's case-insensitive comparison folds letter case; task ids are
// ASCII, and equality and hash fold the same way.
std::string FoldedCase(const std::string& text) {
  std::string folded = text;
  // The cast to unsigned char is required: std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold for non-ASCII bytes.
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Wraps a copy of each list in its own shared object, so groups can grow later without changing
// the caller's lists. Order and count are kept: lists of 3 and 0 entries give two groups of 3 and
// 0 entries.
CCSFileConversionSourceGroups GrowableGroupsFrom(const std::vector<CCSFileConversionSourceList>& lists) {
  CCSFileConversionSourceGroups groups;
  groups.reserve(lists.size());
  for (const auto& list : lists) groups.push_back(std::make_shared<CCSFileConversionSourceList>(list));
  return groups;
}

}  // namespace

namespace ccs_archive {

// An absent string becomes a null value, while an empty string stays a string. DecodeString maps
// these back to nullopt and to an empty string.
platform::Value StringObject(const std::optional<std::string>& text) {
  return text ? platform::Value(*text) : platform::Value();
}

// Keeps absent and empty apart: nullopt gives a null value, a list without entries gives an empty
// array, and DecodeStringList reverses both.
platform::Value StringListObject(const std::optional<std::vector<std::string>>& list) {
  if (!list) return platform::Value();
  platform::Array array;
  array.reserve(list->size());
  for (const auto& item : *list) array.emplace_back(item);
  return platform::Value(std::move(array));
}

// A null value is accepted as absent. Any other non-string marks the coder as failed, so nullopt
// alone doesn't say which happened and callers check coder.failed() after their reads.
std::optional<std::string> DecodeString(platform::KeyedUnarchiver& coder, const std::string& key) {
  platform::Value value = coder.decodeObjectOfClassesForKey({"NSString"}, key);
  if (value.isString()) return value.stringValue();
  if (!value.isNull()) coder.failWithReason("the value for key \"" + key + "\" is not a string");
  return std::nullopt;
}

std::optional<std::vector<std::string>> DecodeStringList(platform::KeyedUnarchiver& coder, const std::string& key) {
  platform::Value value = coder.decodeObjectOfClassesForKey({"NSArray"}, key);
  if (value.isNull()) return std::nullopt;
  if (!value.isArray()) {
    coder.failWithReason("the value for key \"" + key + "\" is not a list");
    return std::nullopt;
  }
  std::vector<std::string> list;
  list.reserve(value.arrayValue().size());
  for (const auto& item : value.arrayValue()) {
    // A single non-string entry fails the whole list; entries read before it are discarded and no
    // partial list is returned.
    if (!item.isString()) {
      coder.failWithReason("the list for key \"" + key + "\" holds something other than strings");
      return std::nullopt;
    }
    list.push_back(item.stringValue());
  }
  return list;
}

std::shared_ptr<platform::Error> DecodeError(platform::KeyedUnarchiver& coder, const std::string& key) {
  return DecodeRecord<platform::Error>(coder, {"NSError"}, key);
}

// Makes a separate error object, so a task that stores the copy isn't affected when the caller
// later changes its own. Null stays null.
std::shared_ptr<platform::Error> CopyOfError(const std::shared_ptr<platform::Error>& error) {
  return error ? std::make_shared<platform::Error>(*error) : nullptr;
}

}  // namespace ccs_archive

// CCSInternalDistributedTask

std::string CCSInternalDistributedTask::generateTaskId() {
  return std::string(kCCSDistributedTaskIdPrefix) + "-" + platform::CurrentReferenceSecondsText();
}

void CCSInternalDistributedTask::registerArchivableClasses() {
  // The flag makes registration run once even when several threads call this together; the late
  // callers wait until the first has finished, so the classes are registered when any call
  // returns.
  static std::once_flag once;
  std::call_once(once, [] {
    AVMMediaEssence::registerArchivableClasses();
    using platform::RegisterArchivableClass;
    // Each entry gives the class's own name and then its ancestors, nearest first. A new task type
    // needs an entry here with the same chain that its archiveClassNames returns, minus its own
    // name.
    RegisterArchivableClass<CCSInternalDistributedTask>(kTaskClass, {"NSObject"});
    RegisterArchivableClass<CCSInternalDistributedFileTask>(kFileTaskClass, {kTaskClass, "NSObject"});
    RegisterArchivableClass<CCSInternalDistributedMediaFileConversionTask>(kMediaFileConversionTaskClass,
                                                                           {kFileTaskClass, kTaskClass, "NSObject"});
    RegisterArchivableClass<CCSInternalDistributedMediaListConversionTask>(kMediaListConversionTaskClass,
                                                                           {kTaskClass, "NSObject"});
    RegisterArchivableClass<CCSFileConversionSource>("CCSFileConversionSource", {"NSObject"});
    // The names of the service provider tasks are written out because their constants are private
    // to another source file. Both spellings must be changed together.
    RegisterArchivableClass<CCSSInternalDistributedServiceProviderFileAnalysisTask>(
        "CCSSInternalDistributedServiceProviderFileAnalysisTask", {kTaskClass, "NSObject"});
    RegisterArchivableClass<CCSInternalDistributedServiceProviderTranscodeTask>(
        "CCSInternalDistributedServiceProviderTranscodeTask", {kTaskClass, "NSObject"});
    RegisterArchivableClass<CCSInternalDistributedO2MMediaFileConversionTask>(
        "CCSInternalDistributedO2MMediaFileConversionTask", {kTaskClass, "NSObject"});
    RegisterArchivableClass<CCSConversionFileOutput>("CCSConversionFileOutput", {"NSObject"});
  });
}

// Returns a copy made under the lock, so the caller's string isn't affected by a later setter on
// another thread.
std::optional<std::string> CCSInternalDistributedTask::signatureOfRequestingApp() const {
  std::lock_guard lock(mutex_);
  return signatureOfRequestingApp_;
}

void CCSInternalDistributedTask::setSignatureOfRequestingApp(std::optional<std::string> signature) {
  std::lock_guard lock(mutex_);
  signatureOfRequestingApp_ = std::move(signature);
}

std::optional<std::string> CCSInternalDistributedTask::taskId() const {
  std::lock_guard lock(mutex_);
  return taskId_;
}

void CCSInternalDistributedTask::setTaskId(std::optional<std::string> taskId) {
  std::lock_guard lock(mutex_);
  taskId_ = std::move(taskId);
}

int64_t CCSInternalDistributedTask::taskPid() const {
  std::lock_guard lock(mutex_);
  return taskPid_;
}

void CCSInternalDistributedTask::setTaskPid(int64_t pid) {
  std::lock_guard lock(mutex_);
  taskPid_ = pid;
}

// Identity is the task id alone, without regard to letter case. Class, pid, signature and the
// fields of subclasses are ignored, so a file task and a list task with the same id count as
// equal.
bool CCSInternalDistributedTask::isEqualToTask(const CCSInternalDistributedTask& other) const {
  if (this == &other) return true;
  // Each id is copied under its own task's lock, and the first lock is released before the second
  // is taken. Two threads comparing the same pair in opposite order therefore can't deadlock.
  const auto mine = taskId();
  const auto theirs = other.taskId();
  // A task without an id is equal only to itself.
  if (!mine || !theirs) return false;
  return FoldedCase(*mine) == FoldedCase(*theirs);
}

bool CCSInternalDistributedTask::isEqual(const platform::Archivable& other) const {
  if (this == &other) return true;
  // The cast yields null for an archivable object that isn't a task, which then compares as
  // unequal.
  const auto* task = dynamic_cast<const CCSInternalDistributedTask*>(&other);
  return task != nullptr && isEqualToTask(*task);
}

// Folds case as isEqualToTask does, so ids that differ only in case hash alike. Tasks without an
// id all hash to 0, which is allowed because equality still separates them. Changing the id of a
// task held in a hash container changes its hash and makes it hard to find there.
size_t CCSInternalDistributedTask::hash() const {
  const auto id = taskId();
  return id ? std::hash<std::string>{}(FoldedCase(*id)) : 0;
}

// newInstance supplies an empty object of the most derived type, and copyFieldsInto then fills it
// from the base down. A subclass must override both: without its own newInstance the target would
// be of a parent type, and the static_cast in its copyFieldsInto would be invalid.
std::shared_ptr<CCSInternalDistributedTask> CCSInternalDistributedTask::copy() const {
  auto target = newInstance();
  copyFieldsInto(*target);
  return target;
}

std::shared_ptr<CCSInternalDistributedTask> CCSInternalDistributedTask::newInstance() const {
  return std::make_shared<CCSInternalDistributedTask>();
}

void CCSInternalDistributedTask::copyFieldsInto(CCSInternalDistributedTask& target) const {
  target.setSignatureOfRequestingApp(signatureOfRequestingApp());
  target.setTaskId(taskId());
  target.setTaskPid(taskPid());
}

std::vector<std::string> CCSInternalDistributedTask::archiveClassNames() const { return {kTaskClass, "NSObject"}; }

// Signature and id are handed to the coder even when absent, as null values, unlike the optional
// fields that some subclasses leave out.
void CCSInternalDistributedTask::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeObject(ccs_archive::StringObject(signatureOfRequestingApp()), kSignatureKey);
  coder.encodeObject(ccs_archive::StringObject(taskId()), kTaskIdKey);
  coder.encodeInteger(taskPid(), kTaskPidKey);
}

bool CCSInternalDistributedTask::initWithCoder(platform::KeyedUnarchiver& coder) {
  // The values go into locals first and are stored only after the failure check, so a bad
  // signature or id leaves this level's fields unchanged.
  auto signature = ccs_archive::DecodeString(coder, kSignatureKey);
  auto taskId = ccs_archive::DecodeString(coder, kTaskIdKey);
  const int64_t pid = coder.decodeIntegerForKey(kTaskPidKey);
  if (coder.failed()) return false;
  setSignatureOfRequestingApp(std::move(signature));
  setTaskId(std::move(taskId));
  setTaskPid(pid);
  return true;
}

// CCSInternalDistributedFileTask

CCSMediaFileDetailObject CCSInternalDistributedFileTask::MediaFileDetailForPath(const std::string& path) {
  // The operations are a set of replaceable functions. An unset function is treated like a failed
  // lookup: null is returned and the path is logged.
  const auto operations = CCSCurrentMediaFileDetailOperations();
  CCSMediaFileDetailObject detail =
      operations.mediaFileDetailForFileAtPath ? operations.mediaFileDetailForFileAtPath(path) : nullptr;
  if (!detail) platform::Log("Could not make a media file detail for \"%s\"", path.c_str());
  return detail;
}

// Hands out the stored object itself, not a copy; the lock covers only the pointer.
CCSMediaFileDetailObject CCSInternalDistributedFileTask::sourceFileDetail() const {
  std::lock_guard lock(mutex_);
  return sourceFileDetail_;
}

void CCSInternalDistributedFileTask::setSourceFileDetail(const CCSMediaFileDetailObject& detail) {
  // The detail is copied before locking, which keeps the lock short and means the task holds its
  // own object, apart from the caller's.
  auto copy = CCSCopyOfMediaFileDetail(detail);
  std::lock_guard lock(mutex_);
  sourceFileDetail_ = std::move(copy);
}

// Derives the path from the detail on each call and doesn't cache it. The result is absent when
// there is no detail, when the path function isn't set, or when that function itself returns
// nothing.
std::optional<std::string> CCSInternalDistributedFileTask::taskSourceFile() const {
  const auto detail = sourceFileDetail();
  if (!detail) return std::nullopt;
  const auto operations = CCSCurrentMediaFileDetailOperations();
  return operations.filePath ? operations.filePath(*detail) : std::nullopt;
}

std::vector<std::string> CCSInternalDistributedFileTask::archiveClassNames() const {
  return {kFileTaskClass, kTaskClass, "NSObject"};
}

void CCSInternalDistributedFileTask::encodeWithCoder(platform::KeyedArchiver& coder) const {
  // This level writes before its base, though initWithCoder reads the base first. Values are found
  // by key, so the two orders don't have to match.
  coder.encodeObject(platform::Value(sourceFileDetail()), kSourceFileDetailKey);
  CCSInternalDistributedTask::encodeWithCoder(coder);
}

bool CCSInternalDistributedFileTask::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!CCSInternalDistributedTask::initWithCoder(coder)) return false;
  // The class list admits only the media file detail class by name, while the result is held as a
  // general archivable record.
  auto detail =
      ccs_archive::DecodeRecord<platform::Archivable>(coder, {kCCSMediaFileDetailClassName}, kSourceFileDetailKey);
  if (coder.failed()) return false;
  std::lock_guard lock(mutex_);
  // The freshly decoded object is stored directly, without the copy that setSourceFileDetail
  // makes.
  sourceFileDetail_ = std::move(detail);
  return true;
}

std::shared_ptr<CCSInternalDistributedTask> CCSInternalDistributedFileTask::newInstance() const {
  return std::make_shared<CCSInternalDistributedFileTask>();
}

void CCSInternalDistributedFileTask::copyFieldsInto(CCSInternalDistributedTask& target) const {
  CCSInternalDistributedTask::copyFieldsInto(target);
  // The setter copies the detail, so the new task doesn't share it with this one.
  static_cast<CCSInternalDistributedFileTask&>(target).setSourceFileDetail(sourceFileDetail());
}

// CCSInternalDistributedMediaFileConversionTask

std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>
CCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskId(
    const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
    const CCSMediaFileDetailObject& sourceFileDetail, const std::optional<std::string>& convertedFilePath,
    const std::optional<std::vector<std::string>>& externalAudioFilePaths) {
  // The template builds the object with id, signature and detail, and the calls below give every
  // field of this class a starting value: no folder, options or error, status new and weight 1.0.
  // Folder and options are not parameters, so callers set them afterwards.
  auto task = distributedFileTaskWithTaskId<CCSInternalDistributedMediaFileConversionTask>(taskId, appSignature,
                                                                                           sourceFileDetail);
  task->setConversionFolder(std::nullopt);
  task->setConvertedFilePath(convertedFilePath);
  task->setExternalAudioFilePaths(externalAudioFilePaths);
  task->setConversionOptions(nullptr);
  task->setConversionStatus(kCCSConversionStatusNew);
  task->setConversionError(nullptr);
  task->setTaskWeight(1.0);
  return task;
}

std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>
CCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskIdSourceFile(
    const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
    const std::string& sourceFile, const std::optional<std::string>& convertedFilePath,
    const std::optional<std::vector<std::string>>& externalAudioFilePaths) {
  // The lookup comes first so that no task is made for a file whose detail can't be built. Callers
  // must be ready for a null result; the failure has already been logged.
  auto detail = MediaFileDetailForPath(sourceFile);
  if (!detail) return nullptr;
  return distributedMediaConversionTaskWithTaskId(taskId, appSignature, detail, convertedFilePath,
                                                  externalAudioFilePaths);
}

std::optional<std::string> CCSInternalDistributedMediaFileConversionTask::conversionFolder() const {
  std::lock_guard lock(mutex_);
  return conversionFolder_;
}

void CCSInternalDistributedMediaFileConversionTask::setConversionFolder(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  conversionFolder_ = std::move(folder);
}

std::optional<std::string> CCSInternalDistributedMediaFileConversionTask::convertedFilePath() const {
  std::lock_guard lock(mutex_);
  return convertedFilePath_;
}

void CCSInternalDistributedMediaFileConversionTask::setConvertedFilePath(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  convertedFilePath_ = std::move(path);
}

std::optional<std::vector<std::string>> CCSInternalDistributedMediaFileConversionTask::externalAudioFilePaths() const {
  std::lock_guard lock(mutex_);
  return externalAudioFilePaths_;
}

void CCSInternalDistributedMediaFileConversionTask::setExternalAudioFilePaths(
    std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  externalAudioFilePaths_ = std::move(paths);
}

CCSConversionOptionsObject CCSInternalDistributedMediaFileConversionTask::conversionOptions() const {
  std::lock_guard lock(mutex_);
  return conversionOptions_;
}

void CCSInternalDistributedMediaFileConversionTask::setConversionOptions(const CCSConversionOptionsObject& options) {
  // The task keeps its own copy of the options, made before the lock is taken, so later changes to
  // the caller's object don't reach the task.
  auto copy = CCSCopyOfArchivableRecord(options);
  std::lock_guard lock(mutex_);
  conversionOptions_ = std::move(copy);
}

int64_t CCSInternalDistributedMediaFileConversionTask::conversionStatus() const {
  std::lock_guard lock(mutex_);
  return conversionStatus_;
}

void CCSInternalDistributedMediaFileConversionTask::setConversionStatus(int64_t status) {
  std::lock_guard lock(mutex_);
  conversionStatus_ = status;
}

std::shared_ptr<platform::Error> CCSInternalDistributedMediaFileConversionTask::conversionError() const {
  std::lock_guard lock(mutex_);
  return conversionError_;
}

void CCSInternalDistributedMediaFileConversionTask::setConversionError(const std::shared_ptr<platform::Error>& error) {
  // Copied for the same reason as the options; passing null clears the stored error.
  auto copy = ccs_archive::CopyOfError(error);
  std::lock_guard lock(mutex_);
  conversionError_ = std::move(copy);
}

double CCSInternalDistributedMediaFileConversionTask::taskWeight() const {
  std::lock_guard lock(mutex_);
  return taskWeight_;
}

void CCSInternalDistributedMediaFileConversionTask::setTaskWeight(double weight) {
  std::lock_guard lock(mutex_);
  taskWeight_ = weight;
}

std::vector<std::string> CCSInternalDistributedMediaFileConversionTask::archiveClassNames() const {
  return {kMediaFileConversionTaskClass, kFileTaskClass, kTaskClass, "NSObject"};
}

void CCSInternalDistributedMediaFileConversionTask::encodeWithCoder(platform::KeyedArchiver& coder) const {
  // The folder is the only field here that is skipped when absent; the converted path and the
  // audio list are passed on as null values instead.
  if (const auto folder = conversionFolder()) coder.encodeObject(platform::Value(*folder), kConversionFolderKey);
  coder.encodeObject(ccs_archive::StringObject(convertedFilePath()), kConvertedFileKey);
  coder.encodeObject(ccs_archive::StringListObject(externalAudioFilePaths()), kExternalAudioListKey);
  coder.encodeObject(platform::Value(conversionOptions()), kOptionsKey);
  coder.encodeObject(platform::Value(conversionError()), kErrorKey);
  coder.encodeInteger(conversionStatus(), kStatusKey);
  // The weight is held as a double but stored as a float, so a round trip can change it: 1.0 comes
  // back exactly, 0.1 as about 0.1000000015. Don't compare a decoded weight with the original for
  // exact equality.
  coder.encodeFloat(static_cast<float>(taskWeight()), kWeightKey);
  CCSInternalDistributedFileTask::encodeWithCoder(coder);
}

bool CCSInternalDistributedMediaFileConversionTask::initWithCoder(platform::KeyedUnarchiver& coder) {
  // The call climbs through the file task to the base, and each level stores its fields as it
  // succeeds. A failure further down still returns false, but leaves the upper levels filled, so
  // such a record shouldn't be used.
  if (!CCSInternalDistributedFileTask::initWithCoder(coder)) return false;
  auto folder = ccs_archive::DecodeString(coder, kConversionFolderKey);
  auto converted = ccs_archive::DecodeString(coder, kConvertedFileKey);
  auto audio = ccs_archive::DecodeStringList(coder, kExternalAudioListKey);
  auto options = ccs_archive::DecodeRecord<platform::Archivable>(coder, {kCCSConversionOptionsClassName}, kOptionsKey);
  auto error = ccs_archive::DecodeError(coder, kErrorKey);
  const int64_t status = coder.decodeIntegerForKey(kStatusKey);
  const double weight = static_cast<double>(coder.decodeFloatForKey(kWeightKey));
  // One check covers all seven reads above, since the string, list and record readers return an
  // empty result on failure. Nothing of this class is assigned before it.
  if (coder.failed()) return false;
  std::lock_guard lock(mutex_);
  conversionFolder_ = std::move(folder);
  convertedFilePath_ = std::move(converted);
  externalAudioFilePaths_ = std::move(audio);
  conversionOptions_ = std::move(options);
  conversionError_ = std::move(error);
  conversionStatus_ = status;
  taskWeight_ = weight;
  return true;
}

std::shared_ptr<CCSInternalDistributedTask> CCSInternalDistributedMediaFileConversionTask::newInstance() const {
  return std::make_shared<CCSInternalDistributedMediaFileConversionTask>();
}

void CCSInternalDistributedMediaFileConversionTask::copyFieldsInto(CCSInternalDistributedTask& target) const {
  CCSInternalDistributedFileTask::copyFieldsInto(target);
  // Valid because copy() takes the target from this class's newInstance. The setters for options
  // and error make copies, so neither object is shared between the two tasks.
  auto& task = static_cast<CCSInternalDistributedMediaFileConversionTask&>(target);
  task.setConversionFolder(conversionFolder());
  task.setConvertedFilePath(convertedFilePath());
  task.setExternalAudioFilePaths(externalAudioFilePaths());
  task.setConversionOptions(conversionOptions());
  task.setConversionStatus(conversionStatus());
  task.setConversionError(conversionError());
  task.setTaskWeight(taskWeight());
}

// CCSInternalDistributedMediaListConversionTask

std::shared_ptr<CCSInternalDistributedMediaListConversionTask>
CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
    const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
    const std::vector<CCSFileConversionSourceList>& fileConversionSourceGroups,
    const std::optional<std::string>& outputFolder, const CCSConversionOptionsObject& conversionOptions) {
  // Turns plain lists into shared groups and passes them to the other overload. Since the lists
  // are copied on the way, later additions to a group don't show up in the caller's lists.
  return distributedMediaListConversionTaskWithId(taskId, appSignature, GrowableGroupsFrom(fileConversionSourceGroups),
                                                  outputFolder, conversionOptions);
}

std::shared_ptr<CCSInternalDistributedMediaListConversionTask>
CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
    const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
    const CCSFileConversionSourceGroups& fileConversionSourceGroups, const std::optional<std::string>& outputFolder,
    const CCSConversionOptionsObject& conversionOptions) {
  // In this overload the outer list is new, but each group that isn't null is the caller's own
  // object. A change made to it in place is seen by both the caller and the task.
  auto task = distributedTaskWithTaskId<CCSInternalDistributedMediaListConversionTask>(taskId, appSignature);
  CCSFileConversionSourceGroups groups;
  groups.reserve(fileConversionSourceGroups.size());
  for (const auto& group : fileConversionSourceGroups) {
    // A missing group still takes its place, as an empty growable one, so
    // that group i keeps matching entry i of the time ranges.
    groups.push_back(group ? group : std::make_shared<CCSFileConversionSourceList>());
  }
  task->setGroupedListsOfFileConversionSources(std::move(groups));
  task->setConversionFolder(outputFolder);
  task->setConversionOptions(conversionOptions);
  return task;
}

// Returns a copy of the outer list whose entries point to the same groups. Adding a group to the
// result doesn't affect the task, but adding a source to one of its groups does. The mutex doesn't
// protect the contents of the groups, so threads that change them need their own coordination.
std::optional<CCSFileConversionSourceGroups>
CCSInternalDistributedMediaListConversionTask::groupedListsOfFileConversionSources() const {
  std::lock_guard lock(mutex_);
  return groups_;
}

void CCSInternalDistributedMediaListConversionTask::setGroupedListsOfFileConversionSources(
    std::optional<CCSFileConversionSourceGroups> groups) {
  std::lock_guard lock(mutex_);
  groups_ = std::move(groups);
}

std::optional<std::string> CCSInternalDistributedMediaListConversionTask::conversionFolder() const {
  std::lock_guard lock(mutex_);
  return conversionFolder_;
}

void CCSInternalDistributedMediaListConversionTask::setConversionFolder(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  conversionFolder_ = std::move(folder);
}

CCSConversionOptionsObject CCSInternalDistributedMediaListConversionTask::conversionOptions() const {
  std::lock_guard lock(mutex_);
  return conversionOptions_;
}

void CCSInternalDistributedMediaListConversionTask::setConversionOptions(const CCSConversionOptionsObject& options) {
  std::lock_guard lock(mutex_);
  // Keeps the pointer it is given, without copying, so the task and the caller share one options
  // object. The single-file task differs here, as its setter makes a copy.
  conversionOptions_ = options;
}

int64_t CCSInternalDistributedMediaListConversionTask::conversionStatus() const {
  std::lock_guard lock(mutex_);
  return conversionStatus_;
}

void CCSInternalDistributedMediaListConversionTask::setConversionStatus(int64_t status) {
  std::lock_guard lock(mutex_);
  conversionStatus_ = status;
}

std::shared_ptr<platform::Error> CCSInternalDistributedMediaListConversionTask::conversionError() const {
  std::lock_guard lock(mutex_);
  return conversionError_;
}

void CCSInternalDistributedMediaListConversionTask::setConversionError(const std::shared_ptr<platform::Error>& error) {
  std::lock_guard lock(mutex_);
  conversionError_ = error;
}

std::vector<std::string> CCSInternalDistributedMediaListConversionTask::archiveClassNames() const {
  return {kMediaListConversionTaskClass, kTaskClass, "NSObject"};
}

// Stores the base fields, groups, folder and options. Status and error are not written, so they
// don't travel with an archived list task.
void CCSInternalDistributedMediaListConversionTask::encodeWithCoder(platform::KeyedArchiver& coder) const {
  CCSInternalDistributedTask::encodeWithCoder(coder);
  // Starts as null and is replaced only when groups are present, so a task without groups encodes
  // null while one with zero groups encodes an empty array.
  platform::Value groupsValue;
  if (const auto groups = groupedListsOfFileConversionSources()) {
    platform::Array outer;
    outer.reserve(groups->size());
    for (const auto& group : *groups) {
      // A null group is written as an empty array, not skipped, which keeps the positions: a group
      // of two sources, a null and a group of one become arrays of 2, 0 and 1 entries.
      platform::Array inner;
      if (group) {
        inner.reserve(group->size());
        for (const auto& source : *group) inner.emplace_back(source);
      }
      outer.emplace_back(std::move(inner));
    }
    groupsValue = platform::Value(std::move(outer));
  }
  coder.encodeObject(groupsValue, kGroupsKey);
  coder.encodeObject(ccs_archive::StringObject(conversionFolder()), kConversionFolderKey);
  coder.encodeObject(platform::Value(conversionOptions()), kListConversionOptionsKey);
}

bool CCSInternalDistributedMediaListConversionTask::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!CCSInternalDistributedTask::initWithCoder(coder)) return false;
  std::optional<CCSFileConversionSourceGroups> groups;
  const platform::Value groupsValue = coder.decodeObjectOfClassesForKey({"NSArray"}, kGroupsKey);
  // An array is rebuilt level by level, a null value leaves the groups absent, and anything else
  // marks the coder as failed. That last case doesn't return at once; the failed() check further
  // down turns it into false.
  if (groupsValue.isArray()) {
    groups.emplace();
    groups->reserve(groupsValue.arrayValue().size());
    for (const auto& groupValue : groupsValue.arrayValue()) {
      if (!groupValue.isArray()) {
        coder.failWithReason("a group of conversion sources is not a list");
        return false;
      }
      // Decoded groups are growable: the service changes them in place.
      auto group = std::make_shared<CCSFileConversionSourceList>();
      group->reserve(groupValue.arrayValue().size());
      for (const auto& sourceValue : groupValue.arrayValue()) {
        // The conversion gives null for an entry that isn't a source. One such entry rejects the
        // whole task, so a group without null sources is what later code receives from decoding.
        auto source = sourceValue.objectAs<CCSFileConversionSource>();
        if (!source) {
          coder.failWithReason("a group of conversion sources holds something other than a source");
          return false;
        }
        group->push_back(std::move(source));
      }
      groups->push_back(std::move(group));
    }
  } else if (!groupsValue.isNull()) {
    coder.failWithReason("the conversion source groups are not a list");
  }
  auto folder = ccs_archive::DecodeString(coder, kConversionFolderKey);
  auto options = ccs_archive::DecodeRecord<platform::Archivable>(coder, {kCCSConversionOptionsClassName},
                                                                 kListConversionOptionsKey);
  if (coder.failed()) return false;
  // The groups were built entirely in locals, so the lock is needed only for three moves, and the
  // early returns above leave these fields as they were.
  std::lock_guard lock(mutex_);
  groups_ = std::move(groups);
  conversionFolder_ = std::move(folder);
  conversionOptions_ = std::move(options);
  return true;
}

std::shared_ptr<CCSInternalDistributedTask> CCSInternalDistributedMediaListConversionTask::newInstance() const {
  return std::make_shared<CCSInternalDistributedMediaListConversionTask>();
}

void CCSInternalDistributedMediaListConversionTask::copyFieldsInto(CCSInternalDistributedTask& target) const {
  CCSInternalDistributedTask::copyFieldsInto(target);
  auto& task = static_cast<CCSInternalDistributedMediaListConversionTask&>(target);
  // A new outer list holding the same groups; status and error stay new.
  task.setGroupedListsOfFileConversionSources(groupedListsOfFileConversionSources());
  // The folder is copied as a string, but the options setter stores the pointer, so both tasks
  // refer to the same options object after a copy.
  task.setConversionFolder(conversionFolder());
  task.setConversionOptions(conversionOptions());
}
