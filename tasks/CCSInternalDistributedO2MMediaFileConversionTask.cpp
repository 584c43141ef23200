/*
 * Archives, restores and copies a task that converts one source into several outputs, along with
 * the record for each output. Encoding, decoding and field copying of the task run the base class
 * step first and then handle the source and the outputs. Both records guard their fields with a
 * mutex and decode into locals, so a failed decode leaves the fields declared here unchanged. The
 * list of outputs may be absent, which is kept distinct from empty.
 */
#include "tasks/CCSInternalDistributedO2MMediaFileConversionTask.h"

namespace {

constexpr const char* kO2MClass = "CCSInternalDistributedO2MMediaFileConversionTask";
constexpr const char* kTaskClass = "CCSInternalDistributedTask";

constexpr const char* kSourceKey = "source";
constexpr const char* kOutputsKey = "outputs";
constexpr const char* kOptionsKey = "options";
constexpr const char* kOutputPathKey = "outputPath";
constexpr const char* kErrorKey = "error";

}  // namespace

// CCSConversionFileOutput

CCSConversionOptionsObject CCSConversionFileOutput::conversionOptions() const {
  std::lock_guard lock(mutex_);
  return conversionOptions_;
}

void CCSConversionFileOutput::setConversionOptions(const CCSConversionOptionsObject& options) {
  // Copied outside the lock, which then covers only the move into the field.
  auto copy = CCSCopyOfArchivableRecord(options);
  std::lock_guard lock(mutex_);
  conversionOptions_ = std::move(copy);
}

std::optional<std::string> CCSConversionFileOutput::fileOutputPath() const {
  std::lock_guard lock(mutex_);
  return fileOutputPath_;
}

void CCSConversionFileOutput::setFileOutputPath(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  fileOutputPath_ = std::move(path);
}

std::shared_ptr<platform::Error> CCSConversionFileOutput::fileConversionError() const {
  std::lock_guard lock(mutex_);
  return fileConversionError_;
}

void CCSConversionFileOutput::setFileConversionError(const std::shared_ptr<platform::Error>& error) {
  auto copy = ccs_archive::CopyOfError(error);
  std::lock_guard lock(mutex_);
  fileConversionError_ = std::move(copy);
}

std::shared_ptr<CCSConversionFileOutput> CCSConversionFileOutput::copy() const {
  auto output = std::make_shared<CCSConversionFileOutput>();
  // Going through the setters duplicates the options and the error, so the new output does not
  // share the original's objects.
  output->setConversionOptions(conversionOptions());
  output->setFileOutputPath(fileOutputPath());
  output->setFileConversionError(fileConversionError());
  return output;
}

void CCSConversionFileOutput::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeObject(platform::Value(conversionOptions()), kOptionsKey);
  coder.encodeObject(ccs_archive::StringObject(fileOutputPath()), kOutputPathKey);
  coder.encodeObject(platform::Value(fileConversionError()), kErrorKey);
}

bool CCSConversionFileOutput::initWithCoder(platform::KeyedUnarchiver& coder) {
  auto options = ccs_archive::DecodeRecord<platform::Archivable>(coder, {kCCSConversionOptionsClassName}, kOptionsKey);
  auto path = ccs_archive::DecodeString(coder, kOutputPathKey);
  auto error = ccs_archive::DecodeError(coder, kErrorKey);
  // Checked once after the three decodes and before a field is touched, so false leaves the old
  // contents in place.
  if (coder.failed()) return false;
  std::lock_guard lock(mutex_);
  conversionOptions_ = std::move(options);
  fileOutputPath_ = std::move(path);
  fileConversionError_ = std::move(error);
  return true;
}

// CCSInternalDistributedO2MMediaFileConversionTask

std::shared_ptr<CCSInternalDistributedO2MMediaFileConversionTask>
CCSInternalDistributedO2MMediaFileConversionTask::distributedTaskWithTaskId(
    const std::optional<std::string>&, const std::optional<std::string>&,
    const std::shared_ptr<CCSFileConversionSource>&, const CCSConversionFileOutputs&) {
  // One-to-many conversions are not offered: the factory answers absent.
  return nullptr;
}

std::shared_ptr<CCSFileConversionSource> CCSInternalDistributedO2MMediaFileConversionTask::conversionSource() const {
  std::lock_guard lock(mutex_);
  // This is the stored source itself, not a copy, so changes made through the pointer reach the
  // task.
  return conversionSource_;
}

void CCSInternalDistributedO2MMediaFileConversionTask::setConversionSource(
    const std::shared_ptr<CCSFileConversionSource>& source) {
  // A null source is accepted and clears the field. Otherwise the copy gets its own detail but
  // shares the essences.
  auto copy = source ? source->copy() : nullptr;
  std::lock_guard lock(mutex_);
  conversionSource_ = std::move(copy);
}

std::optional<CCSConversionFileOutputs> CCSInternalDistributedO2MMediaFileConversionTask::conversionOutputs() const {
  std::lock_guard lock(mutex_);
  // The vector is copied but its elements are shared: adding to the result leaves the task alone,
  // while changing an output changes the task's output too.
  return conversionOutputs_;
}

void CCSInternalDistributedO2MMediaFileConversionTask::setConversionOutputs(
    std::optional<CCSConversionFileOutputs> outputs) {
  std::lock_guard lock(mutex_);
  conversionOutputs_ = std::move(outputs);
}

std::vector<std::string> CCSInternalDistributedO2MMediaFileConversionTask::archiveClassNames() const {
  return {kO2MClass, kTaskClass, "NSObject"};
}

void CCSInternalDistributedO2MMediaFileConversionTask::encodeWithCoder(platform::KeyedArchiver& coder) const {
  CCSInternalDistributedTask::encodeWithCoder(coder);
  coder.encodeObject(platform::Value(conversionSource()), kSourceKey);
  // Stays null when the outputs are absent. An empty list is written as an empty array instead, so
  // the two cases are still different after decoding.
  platform::Value outputsValue;
  if (const auto outputs = conversionOutputs()) {
    platform::Array list;
    list.reserve(outputs->size());
    for (const auto& output : *outputs) list.emplace_back(output);
    outputsValue = platform::Value(std::move(list));
  }
  coder.encodeObject(outputsValue, kOutputsKey);
}

bool CCSInternalDistributedO2MMediaFileConversionTask::initWithCoder(platform::KeyedUnarchiver& coder) {
  if (!CCSInternalDistributedTask::initWithCoder(coder)) return false;
  auto source = ccs_archive::DecodeRecord<CCSFileConversionSource>(coder, {"CCSFileConversionSource"}, kSourceKey);
  std::optional<CCSConversionFileOutputs> outputs;
  const platform::Value outputsValue = coder.decodeObjectOfClassesForKey({"NSArray"}, kOutputsKey);
  if (outputsValue.isArray()) {
    outputs.emplace();
    for (const auto& item : outputsValue.arrayValue()) {
      // One item of another class rejects the whole list: if the second of three is wrong, nothing
      // is stored, not even the first.
      auto output = item.objectAs<CCSConversionFileOutput>();
      if (!output) {
        coder.failWithReason("the outputs hold something other than conversion file outputs");
        return false;
      }
      outputs->push_back(std::move(output));
    }
  } else if (!outputsValue.isNull()) {
    coder.failWithReason("the outputs are not a list");
  }
  // Stops here for a source that failed to decode as well as for outputs that are not a list. Null
  // outputs pass and stay absent.
  if (coder.failed()) return false;
  // The mutex is inherited from the base class, and the getters and setters here lock it too, so
  // none of them may be called from this point on.
  std::lock_guard lock(mutex_);
  conversionSource_ = std::move(source);
  conversionOutputs_ = std::move(outputs);
  return true;
}

std::shared_ptr<CCSInternalDistributedTask> CCSInternalDistributedO2MMediaFileConversionTask::newInstance() const {
  // Must create this very class, because copyFieldsInto casts its target to it without a check.
  return std::make_shared<CCSInternalDistributedO2MMediaFileConversionTask>();
}

void CCSInternalDistributedO2MMediaFileConversionTask::copyFieldsInto(CCSInternalDistributedTask& target) const {
  CCSInternalDistributedTask::copyFieldsInto(target);
  auto& task = static_cast<CCSInternalDistributedO2MMediaFileConversionTask&>(target);
  // The setter copies the source once more, while the new task's outputs list is its own but
  // points to the same outputs.
  task.setConversionSource(conversionSource());
  task.setConversionOutputs(conversionOutputs());
}
