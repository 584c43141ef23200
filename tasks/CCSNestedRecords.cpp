/*
 * Copies the records nested in task records, preferring a copy function installed at run time and
 * falling back to a round trip through the keyed archive. The installed functions sit in one
 * mutex-guarded slot for the whole process.
 */
#include "tasks/CCSNestedRecords.h"

#include <mutex>

#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"

namespace {

struct DetailOperationsSlot {
  std::mutex mutex;
  CCSMediaFileDetailOperations operations;
};

DetailOperationsSlot& Slot() {
  static DetailOperationsSlot slot;
  return slot;
}

}  // namespace

void CCSSetMediaFileDetailOperations(CCSMediaFileDetailOperations operations) {
  std::lock_guard lock(Slot().mutex);
  Slot().operations = std::move(operations);
}

CCSMediaFileDetailOperations CCSCurrentMediaFileDetailOperations() {
  std::lock_guard lock(Slot().mutex);
  // The whole set is copied out before the lock is released, so a caller can run the functions
  // unlocked while another thread replaces them.
  return Slot().operations;
}

std::shared_ptr<platform::Archivable> CCSCopyOfArchivableRecord(const std::shared_ptr<platform::Archivable>& record) {
  if (!record) return nullptr;
  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(record));
  std::shared_ptr<platform::Archivable> copy;
  if (!archive.empty()) {
    copy = platform::KeyedUnarchiver::unarchivedObjectOfClasses({record->archiveClassName()}, archive).objectValue();
  }
  if (!copy) {
    platform::Log("Could not copy a record of class %s through its archive; keeping the original",
                  record->archiveClassName().c_str());
    return record;
  }
  return copy;
}

CCSMediaFileDetailObject CCSCopyOfMediaFileDetail(const CCSMediaFileDetailObject& detail) {
  if (!detail) return nullptr;
  const auto operations = CCSCurrentMediaFileDetailOperations();
  if (operations.copy) {
    // A copy function that returns nullptr counts as a missing one, and the archive is tried next.
    if (auto copy = operations.copy(*detail)) return copy;
  }
  return CCSCopyOfArchivableRecord(detail);
}
