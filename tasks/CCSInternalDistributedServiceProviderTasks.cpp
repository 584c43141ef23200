/*
 * Builds, archives and copies two kinds of request, one to analyse files and one to transcode
 * them, both layered on the task base class that holds the id, signature and pid. A request is
 * filled by its factory or by initWithCoder, which lets the base read its part first and stores
 * its own fields only once the decoder reports no failure. Encoding and copying go through the
 * locking accessors one field at a time, so each value is read whole but the set is not one
 * snapshot. Optional fields keep absent and empty apart all the way through.
 */
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"

namespace {

// The doubled S belongs to the stored name. It must match the string that
// registerArchivableClasses registers for this class, because that call repeats the literal
// instead of using this constant.
constexpr const char* kFileAnalysisClass = "CCSSInternalDistributedServiceProviderFileAnalysisTask";
constexpr const char* kTranscodeClass = "CCSInternalDistributedServiceProviderTranscodeTask";
constexpr const char* kTaskClass = "CCSInternalDistributedTask";

constexpr const char* kFilePathsKey = "filePathsToAnalyze";
constexpr const char* kDeepAnalysisKey = "deepAnalysis";
// Several stored keys are shorter than the fields they carry, such as "outDirs" for the output
// directories. Encoding and decoding share these constants, so changing one makes earlier archives
// lose that field.
constexpr const char* kGroupingsKey = "groupings";
constexpr const char* kOutputDirectoriesKey = "outDirs";
constexpr const char* kPresetTitleKey = "presetTitle";
constexpr const char* kPreferredFileNameKey = "prefFileName";

// Reads a list of dictionaries with three outcomes: a null value gives nullopt and no failure, a
// list gives its copied entries, and a wrong type gives nullopt and marks the coder as failed.
// Callers must therefore check coder.failed() to tell an absent list from a bad one. An empty
// stored list comes back as a present, empty vector.
std::optional<std::vector<platform::Dictionary>> DecodeDictionaryList(platform::KeyedUnarchiver& coder,
                                                                      const std::string& key) {
  platform::Value value = coder.decodeObjectOfClassesForKey({"NSArray"}, key);
  if (value.isNull()) return std::nullopt;
  if (!value.isArray()) {
    coder.failWithReason("the value for key \"" + key + "\" is not a list");
    return std::nullopt;
  }
  std::vector<platform::Dictionary> list;
  list.reserve(value.arrayValue().size());
  for (const auto& item : value.arrayValue()) {
    // One wrong entry rejects the whole list: with two dictionaries followed by a string, the two
    // already collected are dropped too, so a caller doesn't get a shortened list.
    if (!item.isDictionary()) {
      coder.failWithReason("the list for key \"" + key + "\" holds something other than dictionaries");
      return std::nullopt;
    }
    list.push_back(item.dictionaryValue());
  }
  return list;
}

}  // namespace

// CCSSInternalDistributedServiceProviderFileAnalysisTask

std::shared_ptr<CCSSInternalDistributedServiceProviderFileAnalysisTask>
CCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId(
    const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
    const std::optional<std::vector<std::string>>& filePathsToAnalyze, bool deepAnalysis) {
  // The explicit template argument picks the base class's factory template, which makes the object
  // of this type with id and signature; the setters then add what is specific to file analysis.
  auto task =
      CCSInternalDistributedTask::distributedTaskWithTaskId<CCSSInternalDistributedServiceProviderFileAnalysisTask>(
          taskId, appSignature);
  task->setFilePathsToAnalyze(filePathsToAnalyze);
  task->setDeepAnalysis(deepAnalysis);
  return task;
}

std::optional<std::vector<std::string>> CCSSInternalDistributedServiceProviderFileAnalysisTask::filePathsToAnalyze()
    const {
  // The list is copied while the lock is held, so the caller's copy stays valid when another
  // thread replaces the paths.
  std::lock_guard lock(mutex_);
  return filePathsToAnalyze_;
}

void CCSSInternalDistributedServiceProviderFileAnalysisTask::setFilePathsToAnalyze(
    std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  filePathsToAnalyze_ = std::move(paths);
}

bool CCSSInternalDistributedServiceProviderFileAnalysisTask::deepAnalysis() const {
  std::lock_guard lock(mutex_);
  return deepAnalysis_;
}

void CCSSInternalDistributedServiceProviderFileAnalysisTask::setDeepAnalysis(bool deep) {
  std::lock_guard lock(mutex_);
  deepAnalysis_ = deep;
}

std::vector<std::string> CCSSInternalDistributedServiceProviderFileAnalysisTask::archiveClassNames() const {
  return {kFileAnalysisClass, kTaskClass, "NSObject"};
}

// The base fields and these share one archive, so the keys of this class must stay different from
// "sig", "taskId" and "taskPID".
void CCSSInternalDistributedServiceProviderFileAnalysisTask::encodeWithCoder(platform::KeyedArchiver& coder) const {
  CCSInternalDistributedTask::encodeWithCoder(coder);
  // An absent list writes nothing, while an empty one is still written as an empty array. The
  // local copy also ensures that the list tested is the list encoded, even if a setter runs in
  // between.
  if (const auto paths = filePathsToAnalyze()) coder.encodeObject(ccs_archive::StringListObject(paths), kFilePathsKey);
  coder.encodeBool(deepAnalysis(), kDeepAnalysisKey);
}

// Returns false on any decoding failure. By then the base may already have stored its own fields,
// so a record that returned false is only partly filled and should be dropped.
bool CCSSInternalDistributedServiceProviderFileAnalysisTask::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!CCSInternalDistributedTask::initWithCoder(coder)) return false;
  auto paths = ccs_archive::DecodeStringList(coder, kFilePathsKey);
  const bool deep = coder.decodeBoolForKey(kDeepAnalysisKey);
  // Both reads come before this single check, and the members are assigned after it, so a failure
  // leaves this class's two fields as they were.
  if (coder.failed()) return false;
  // The lock is taken only now because the base's initWithCoder uses setters that lock the same
  // mutex.
  std::lock_guard lock(mutex_);
  filePathsToAnalyze_ = std::move(paths);
  deepAnalysis_ = deep;
  return true;
}

std::shared_ptr<CCSInternalDistributedTask> CCSSInternalDistributedServiceProviderFileAnalysisTask::newInstance()
    const {
  return std::make_shared<CCSSInternalDistributedServiceProviderFileAnalysisTask>();
}

void CCSSInternalDistributedServiceProviderFileAnalysisTask::copyFieldsInto(CCSInternalDistributedTask& target) const {
  CCSInternalDistributedTask::copyFieldsInto(target);
  // The cast is unchecked. It holds because copy() gets its target from newInstance, which this
  // class overrides to return its own type; a subclass that adds fields must override both methods
  // together.
  auto& task = static_cast<CCSSInternalDistributedServiceProviderFileAnalysisTask&>(target);
  task.setFilePathsToAnalyze(filePathsToAnalyze());
  task.setDeepAnalysis(deepAnalysis());
}

// CCSInternalDistributedServiceProviderTranscodeTask

std::shared_ptr<CCSInternalDistributedServiceProviderTranscodeTask>
CCSInternalDistributedServiceProviderTranscodeTask::distributedTaskWithTaskId(
    const std::optional<std::string>& taskId, const std::optional<std::string>& appSignature,
    const std::optional<std::vector<platform::Dictionary>>& mediaFileGroupings,
    const std::optional<std::vector<std::string>>& outputDirectories, const std::optional<std::string>& presetTitle) {
  // Four of the five arguments besides the groupings' contents are optional and pass through
  // unchecked, so a request without directories or preset is possible here and readers must handle
  // the absent values.
  auto task = CCSInternalDistributedTask::distributedTaskWithTaskId<CCSInternalDistributedServiceProviderTranscodeTask>(
      taskId, appSignature);
  task->setMediaFileGroupings(mediaFileGroupings);
  task->setOutputDirectories(outputDirectories);
  task->setPresetTitle(presetTitle);
  return task;
}

std::optional<std::vector<platform::Dictionary>>
CCSInternalDistributedServiceProviderTranscodeTask::mediaFileGroupings() const {
  std::lock_guard lock(mutex_);
  return mediaFileGroupings_;
}

void CCSInternalDistributedServiceProviderTranscodeTask::setMediaFileGroupings(
    std::optional<std::vector<platform::Dictionary>> groupings) {
  // The argument arrives by value, so any copying is finished before the lock is taken and only a
  // move happens under it.
  std::lock_guard lock(mutex_);
  mediaFileGroupings_ = std::move(groupings);
}

std::optional<std::vector<std::string>> CCSInternalDistributedServiceProviderTranscodeTask::outputDirectories() const {
  std::lock_guard lock(mutex_);
  return outputDirectories_;
}

void CCSInternalDistributedServiceProviderTranscodeTask::setOutputDirectories(
    std::optional<std::vector<std::string>> directories) {
  std::lock_guard lock(mutex_);
  outputDirectories_ = std::move(directories);
}

std::optional<std::string> CCSInternalDistributedServiceProviderTranscodeTask::presetTitle() const {
  std::lock_guard lock(mutex_);
  return presetTitle_;
}

void CCSInternalDistributedServiceProviderTranscodeTask::setPresetTitle(std::optional<std::string> title) {
  std::lock_guard lock(mutex_);
  presetTitle_ = std::move(title);
}

std::optional<std::string> CCSInternalDistributedServiceProviderTranscodeTask::preferredFileName() const {
  std::lock_guard lock(mutex_);
  return preferredFileName_;
}

void CCSInternalDistributedServiceProviderTranscodeTask::setPreferredFileName(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  preferredFileName_ = std::move(name);
}

std::vector<std::string> CCSInternalDistributedServiceProviderTranscodeTask::archiveClassNames() const {
  return {kTranscodeClass, kTaskClass, "NSObject"};
}

void CCSInternalDistributedServiceProviderTranscodeTask::encodeWithCoder(platform::KeyedArchiver& coder) const {
  CCSInternalDistributedTask::encodeWithCoder(coder);
  // Each of the four fields is fetched once into a local and written only when present, so a
  // missing field leaves no key behind and a concurrent setter can't empty it between test and
  // use.
  if (const auto groupings = mediaFileGroupings()) {
    platform::Array list;
    list.reserve(groupings->size());
    // Each dictionary is wrapped in a platform value in its original order. Its keys are not
    // checked here, so a grouping without a file path is archived as it is.
    for (const auto& grouping : *groupings) list.emplace_back(grouping);
    coder.encodeObject(platform::Value(std::move(list)), kGroupingsKey);
  }
  if (const auto directories = outputDirectories()) {
    coder.encodeObject(ccs_archive::StringListObject(directories), kOutputDirectoriesKey);
  }
  if (const auto title = presetTitle()) coder.encodeObject(platform::Value(*title), kPresetTitleKey);
  if (const auto name = preferredFileName()) coder.encodeObject(platform::Value(*name), kPreferredFileNameKey);
}

bool CCSInternalDistributedServiceProviderTranscodeTask::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!CCSInternalDistributedTask::initWithCoder(coder)) return false;
  // The four readers return nullopt both for a missing value and for a wrong type. They run one
  // after another without individual checks, and the failed() test below catches an error from
  // whichever of them met it.
  auto groupings = DecodeDictionaryList(coder, kGroupingsKey);
  auto directories = ccs_archive::DecodeStringList(coder, kOutputDirectoriesKey);
  auto title = ccs_archive::DecodeString(coder, kPresetTitleKey);
  auto name = ccs_archive::DecodeString(coder, kPreferredFileNameKey);
  if (coder.failed()) return false;
  // All four fields change under one lock, so a reader on another thread can't see new groupings
  // between the old directories and the old title through a single accessor call sequence that
  // started after this block.
  std::lock_guard lock(mutex_);
  mediaFileGroupings_ = std::move(groupings);
  outputDirectories_ = std::move(directories);
  presetTitle_ = std::move(title);
  preferredFileName_ = std::move(name);
  return true;
}

std::shared_ptr<CCSInternalDistributedTask> CCSInternalDistributedServiceProviderTranscodeTask::newInstance() const {
  return std::make_shared<CCSInternalDistributedServiceProviderTranscodeTask>();
}

void CCSInternalDistributedServiceProviderTranscodeTask::copyFieldsInto(CCSInternalDistributedTask& target) const {
  CCSInternalDistributedTask::copyFieldsInto(target);
  auto& task = static_cast<CCSInternalDistributedServiceProviderTranscodeTask&>(target);
  // Each getter returns a copy and each setter moves it in, so source and target own separate
  // lists. The two locks are taken one after the other, not nested, which rules out a lock-order
  // deadlock between two tasks copied into each other.
  task.setMediaFileGroupings(mediaFileGroupings());
  task.setOutputDirectories(outputDirectories());
  task.setPresetTitle(presetTitle());
  task.setPreferredFileName(preferredFileName());
}
