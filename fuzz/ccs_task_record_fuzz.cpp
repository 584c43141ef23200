// Feeds arbitrary bytes to the task record decoders, as a transcode service
// or the application would receive them from another process. Every input
// must be refused or decoded without a crash, a hang or unbounded memory,
// and whatever decodes must survive being used, copied and archived again.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "tasks/CCSInternalDistributedO2MMediaFileConversionTask.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "testing/seams/log_capture.h"

namespace {

void Exercise(const std::shared_ptr<CCSInternalDistributedTask>& task) {
  if (!task) return;
  (void)task->hash();
  (void)task->isEqual(*task);
  auto copy = task->copy();
  (void)platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(copy));
  if (auto list = std::dynamic_pointer_cast<CCSInternalDistributedMediaListConversionTask>(task)) {
    if (auto groups = list->groupedListsOfFileConversionSources()) {
      for (const auto& group : *groups) {
        for (const auto& source : *group) (void)source->copy();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::SetLogSinkForTesting([](const std::string&) {});
    CCSInternalDistributedTask::registerArchivableClasses();
  });
  const platform::Data data(bytes, bytes + length);
  Exercise(platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSInternalDistributedTask>("CCSInternalDistributedTask",
                                                                                          data));
  (void)platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSFileConversionSource>("CCSFileConversionSource", data);
  return 0;
}
