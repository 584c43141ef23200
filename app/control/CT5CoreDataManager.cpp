/*
 * Records finished transcodes with their files, posters and checksums in the application's store,
 * and answers queries on that history. A finished task is copied into a LogRequest, whose sources
 * are hashed on a concurrent queue while the write waits its turn on the serial request queue.
 * There the request joins a first-in, first-out list that writeKeptLogEntries drains from the
 * front, so a failed save holds back later records until a timed retry or the last attempt at
 * quitting. File records are looked up by path plus size, so a file whose size changed gets a new
 * record.
 */
#include "app/control/CT5CoreDataManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <future>

#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/store/store_location.h"
#include "platform/system/file_tree.h"

#ifndef VARDELUNE_SHORT_VERSION
// Used when the build defines no version. The purge key then reads PurgedLogsForBuild-0.0.0 and
// stays the same from one such build to the next.
#define VARDELUNE_SHORT_VERSION "0.0.0"
#endif

namespace fs = std::filesystem;
using platform::Value;

namespace {

constexpr const char* kCachedCoreDataVersionKey = "cachedCoreDataVersion";

// An empty path or a failed stat gives nullopt, so a caller can tell a missing file from an empty
// one, whose size is 0.
std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

// Seconds since the reference date of local midnight of the date's day,
// `dayOffset` days later.
platform::TimeInterval StartOfLocalDay(platform::TimeInterval date, int dayOffset) {
  // Floor instead of truncation keeps a fractional time before 1970 in its own second: -0.5
  // becomes -1, not 0.
  auto unix = static_cast<time_t>(std::floor(platform::UnixTimeFromDate(date)));
  struct tm local {};
  localtime_r(&unix, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // mktime normalises a day outside the month: 31 January plus 1 is 32 January, which comes out as
  // 1 February.
  local.tm_mday += dayOffset;
  // With -1 mktime works out whether daylight saving applies on the new day. Keeping the flag of
  // the original time could put midnight an hour off across a clock change.
  local.tm_isdst = -1;
  return platform::DateFromUnixTime(static_cast<double>(mktime(&local)));
}

}  // namespace

// Null `defaults` fall back to the standard ones. The request queue is serial so that records are
// written in order; the checksum queue is concurrent, so the sources of a transcode can be hashed
// side by side.
CT5CoreDataManager::CT5CoreDataManager(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(defaults ? std::move(defaults) : platform::UserDefaults::standard()),
      requestQueue_(platform::DispatchQueue::serial("data request queue")),
      checksumQueue_(platform::DispatchQueue::concurrent("checksum queue", platform::DispatchQueuePriority::Low)) {}

CT5CoreDataManager::~CT5CoreDataManager() = default;

std::string CT5CoreDataManager::applicationShortVersionString() { return VARDELUNE_SHORT_VERSION; }

// An absolute store location is left to the base class; otherwise the folder lies below
// Application Support. The Thumbnails folder is placed in it too, so a change here moves the
// posters as well.
platform::URL CT5CoreDataManager::applicationFilesDirectory() {
  if (locationBeingUsedIsAbosolute()) return ORVCoreDataManager::applicationFilesDirectory();
  return platform::URL::fileURLWithPath(platform::ApplicationSupportFolder(), true)
      .URLByAppendingPathComponent(cdLocationOfStore(), true);
}

// The base class makes its contexts first, because the sweep queued afterwards asks the store
// about each file it finds.
void CT5CoreDataManager::runIntialContextCreations() {
  ORVCoreDataManager::runIntialContextCreations();
  removeOrphanedThumbnailFiles();
}

void CT5CoreDataManager::setKnownUtilityNames(std::vector<std::string> decoderNames,
                                              std::vector<std::string> hdUtilityNames) {
  // mediaFileDetailForLogFile reads both sets under this mutex, so it sees either the old pair or
  // the new pair, not a mixture.
  std::lock_guard<std::mutex> lock(lookupMutex_);
  decoderLookup_ = std::set<std::string>(decoderNames.begin(), decoderNames.end());
  hdUtilityLookup_ = std::set<std::string>(hdUtilityNames.begin(), hdUtilityNames.end());
}

std::string CT5CoreDataManager::thumbnailDirectoryPath() {
  std::string path = applicationFilesDirectory().URLByAppendingPathComponent("Thumbnails", true).path();
  // The posters show which files the user has: other users see none of them.
  if (!platform::MakePrivateFolder(path))
    platform::Log("The thumbnail folder %s cannot be made private: %s", path.c_str(), std::strerror(errno));
  return path;
}

// Due when this application version has not purged yet, or when the model's version differs from
// the recorded one. A true answer is also an action: it records both versions and removes the
// thumbnails. The caller must act on it at once, since asking again with the same versions gives
// false.
bool CT5CoreDataManager::shouldDeleteDatabaseAtLaunch() {
  const std::string buildKey = "PurgedLogsForBuild-" + applicationShortVersionString();
  bool due = !defaults_->boolForKey(buildKey);
  std::optional<float> modelVersion;
  if (auto model = managedObjectModel(); model && !model->versionIdentifiers().empty()) {
    // strtof stops at the first character that is not part of the number, so "2.1b" counts as 2.1,
    // and an identifier without a leading number counts as 0.
    modelVersion = std::strtof(model->versionIdentifiers().front().c_str(), nullptr);
  }
  if (!due && modelVersion) {
    Value cached = defaults_->objectForKey(kCachedCoreDataVersionKey);
    // Without a recorded version -1 stands in. It differs from every version of 0 or more, so the
    // purge becomes due.
    float recorded = cached.isNull() ? -1.0f : defaults_->floatForKey(kCachedCoreDataVersionKey);
    due = *modelVersion != recorded;
  }
  if (!due) return false;
  defaults_->setBool(true, buildKey);
  if (modelVersion) defaults_->setFloat(*modelVersion, kCachedCoreDataVersionKey);
  platform::RemoveItemNoFollow(applicationFilesDirectory().URLByAppendingPathComponent("Thumbnails", true).path());
  return true;
}

void CT5CoreDataManager::deleteEntireDatabaseAtLocation(const platform::URL& storeURL) {
  const std::string path = storeURL.path();
  if (!platform::ExistsNoFollow(path)) return;
  std::shared_ptr<platform::Error> error;
  // The store is moved, not erased. An empty result is taken as failure and shown to the user,
  // with the path as the text when no error was filled in.
  const std::string backup = moveStoreAside(path, "purged", &error);
  if (backup.empty()) {
    runAlert("Unable to delete database", error ? error->localizedDescription() : path, {"Ok"});
    return;
  }
  platform::Log("The log history of an earlier build was moved to %s", backup.c_str());
}

void CT5CoreDataManager::deleteManagedObjectInManagedObjectContext(
    const std::shared_ptr<ORVManagedObject>& object, const std::shared_ptr<ORVManagedObjectContext>& context) {
  if (!context) return;
  // The policy stays set on the context after this call. It has to be in place before the commit,
  // so that the deletion wins over a conflicting change in the store.
  context->setMergePolicy(ORVMergePolicy::Overwrite);
  context->deleteObject(object);
  commitChangesToDisk();
}

// ---- thumbnails ----

void CT5CoreDataManager::removeOrphanedThumbnailFiles() {
  // The queued block owns a shared pointer, so the manager lives until the sweep has run. This
  // needs a manager that is itself held by a shared_ptr, as do the other methods that queue work
  // this way.
  auto self = std::static_pointer_cast<CT5CoreDataManager>(shared_from_this());
  requestQueue_->async([self] {
    // Paths are gathered first and removed later, because it is unspecified whether a directory
    // iterator notices changes made while it walks.
    const fs::path folder = self->thumbnailDirectoryPath();
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    std::error_code failure;
    for (fs::recursive_directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
      std::string relative = it->path().lexically_relative(folder).string();
      // The first character of the path relative to the folder decides. ".x/a" is left alone
      // together with its whole folder, while "x/.a" is handled like other files.
      if (relative.empty() || relative[0] == '.') {
        if (it->is_directory(failure) && !it->is_symlink(failure)) it.disable_recursion_pending();
        continue;
      }
      // A symbolic link to a folder counts as a file. If no record names it, the link goes and its
      // target stays.
      if (it->is_directory(failure) && !it->is_symlink(failure)) {
        folders.push_back(it->path());
      } else {
        files.push_back(it->path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (self->filesWithThumbnailAtPath(file.string()).empty()) {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
    }
    // Folders go once nothing named is left in them, deepest first; a
    // folder holding a named thumbnail stays with it.
    std::sort(folders.rbegin(), folders.rend());
    // A path sorts after its own prefix, so in reverse order "a/b" comes before "a", and "a" can
    // already be empty when its turn comes.
    for (const auto& sub : folders) {
      std::error_code ignored;
      if (fs::is_empty(sub, ignored) && self->filesWithThumbnailAtPath(sub.string()).empty()) fs::remove(sub, ignored);
    }
  });
}

// The step of 2 microseconds is wider than the last of the six decimals that
// fileForMediaFileDetail prints. If the clock still reads 5.000000 after a poster got that time,
// the next one gets 5.000002. The value also keeps rising when the clock is set back.
platform::TimeInterval CT5CoreDataManager::thumbnailTime() {
  std::lock_guard<std::mutex> lock(thumbnailMutex_);
  // Two posters made in the same microsecond still get two names.
  lastThumbnailTime_ = std::max(platform::TimeIntervalSinceReferenceDate(), lastThumbnailTime_ + 2e-6);
  return lastThumbnailTime_;
}

// ---- file records ----

std::vector<std::shared_ptr<CT5File>> CT5CoreDataManager::fetchFiles(const std::shared_ptr<ORVPredicate>& predicate) {
  ORVFetchRequest request = CT5File::fetchRequest();
  request.predicate = predicate;
  return ORVObjectsOfClass<CT5File>(performPredicateOnStorage(&request));
}

std::vector<std::shared_ptr<CT5File>> CT5CoreDataManager::filesForFileAtPath(const std::string& path) {
  return fetchFiles(ORVPredicate::equal("filePath", Value(path)));
}

std::vector<std::shared_ptr<CT5File>> CT5CoreDataManager::filesForFileAtPathWithSize(const std::string& path,
                                                                                     uint64_t size) {
  // The size is cast to int64_t just as fileForPathInContext stores it, so both sides of the
  // comparison have the same type.
  return fetchFiles(ORVPredicate::andPredicate({ORVPredicate::equal("filePath", Value(path)),
                                                ORVPredicate::equal("fileSize", Value(static_cast<int64_t>(size)))}));
}

std::vector<std::shared_ptr<CT5File>> CT5CoreDataManager::filesWithThumbnailAtPath(const std::string& path) {
  return fetchFiles(ORVPredicate::equal("thumbnailPath", Value(path)));
}

std::shared_ptr<CT5File> CT5CoreDataManager::fileForPath(const std::string& path) {
  return fileForPathInContext(path, contextForCurrentThread());
}

// Finds the record of this path at its present size, or makes one and commits it. When a file is
// overwritten and grows from 100 to 120 bytes, the old record keeps its entries and checksums and
// the new contents get a record of their own. The lookup takes no context; `context` serves the
// insertion alone.
std::shared_ptr<CT5File> CT5CoreDataManager::fileForPathInContext(
    const std::string& path, const std::shared_ptr<ORVManagedObjectContext>& context) {
  if (!context) return nullptr;
  // A missing file counts as size 0, so its record is a different one from that of the same path
  // holding 500 bytes.
  uint64_t size = FileSize(path).value_or(0);
  auto found = filesForFileAtPathWithSize(path, size);
  if (!found.empty()) return found.front();
  auto file = std::dynamic_pointer_cast<CT5File>(context->insertNewObjectForEntityForName(CT5File::kEntityName));
  if (!file) return nullptr;
  file->setFilePath(path);
  file->setFileSize(static_cast<int64_t>(size));
  commitChangesToDisk();
  return file;
}

// Fills in what the record lacks. Formats, metadata and the representative format already stored
// win over those in `detail`, so calling this again for the same file does not overwrite them. The
// poster is replaced only when its file is gone.
std::shared_ptr<CT5File> CT5CoreDataManager::fileForMediaFileDetail(const CT5MediaFileDetailRecord& detail) {
  auto file = fileForPath(detail.filePath);
  if (!file) return nullptr;
  auto thumbnail = file->thumbnailPath();
  if (!thumbnail || !platform::ExistsNoFollow(*thumbnail)) {
    std::string name = platform::URL::fileURLWithPath(detail.filePath).URLByDeletingPathExtension().lastPathComponent();
    // A stem of "." would give a name starting with a dot, which the orphan sweep passes over, so
    // such stems get a plain word instead.
    if (name.empty() || name == "." || name == "..") name = "thumbnail";
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%f", thumbnailTime());
    std::string fresh = thumbnailDirectoryPath() + "/" + name + "-" + seconds + ".tiff";
    if (!detail.imageFile.empty()) {
      std::error_code failure;
      // With copy_options::none an existing target is an error, so a poster already on disk is not
      // overwritten.
      fs::copy_file(detail.imageFile, fresh, fs::copy_options::none, failure);
      if (failure)
        platform::Log("Could not copy the poster %s: %s", detail.imageFile.c_str(), failure.message().c_str());
    }
    // What is on disk decides, not the result of the copy. Without a poster the field is cleared,
    // and the next call for this file tries again under a new name.
    file->setThumbnailPath(platform::ExistsNoFollow(fresh) ? std::optional<std::string>(fresh) : std::nullopt);
  }
  // The first HD name goes before the first decoder name, and a list is considered only if it was
  // filled in just now. On a new record HD names {A, B} and decoder names {C} give A; without HD
  // names the result is C. If both lists were stored earlier the candidate stays empty.
  std::optional<std::string> candidate;
  if (auto formats = file->hdFormats(); !formats || formats->empty()) {
    file->setHdFormats(detail.hdUtilityNames);
    if (!detail.hdUtilityNames.empty()) candidate = detail.hdUtilityNames.front();
  }
  if (auto formats = file->decoderFormats(); !formats || formats->empty()) {
    file->setDecoderFormats(detail.decoderUtilityNames);
    if (!candidate && !detail.decoderUtilityNames.empty()) candidate = detail.decoderUtilityNames.front();
  }
  if (!file->metadata()) file->setMetadata(detail.metadata);
  if (!file->representiveFormat()) file->setRepresentiveFormat(candidate);
  commitChangesToDisk();
  return file;
}

void CT5CoreDataManager::createDatabaseEntryForMediaFileDetail(const CT5MediaFileDetailRecord& detail) {
  auto self = std::static_pointer_cast<CT5CoreDataManager>(shared_from_this());
  // `detail` is captured by value, because the caller's record may be gone when the block runs.
  requestQueue_->async([self, detail] { self->fileForMediaFileDetail(detail); });
}

// Turns a stored file record back into the detail that fileForMediaFileDetail takes. Format names
// that are not in the lookup sets are dropped, so a utility that setKnownUtilityNames did not list
// does not reappear from old records. A null record or an empty path gives nullopt.
std::optional<CT5MediaFileDetailRecord> CT5CoreDataManager::mediaFileDetailForLogFile(
    const std::shared_ptr<CT5File>& file) {
  if (!file || file->filePath().empty()) return std::nullopt;
  CT5MediaFileDetailRecord detail;
  detail.filePath = file->filePath();
  {
    std::lock_guard<std::mutex> lock(lookupMutex_);
    for (const auto& name : file->decoderFormats().value_or(std::vector<std::string>{})) {
      if (decoderLookup_.count(name)) detail.decoderUtilityNames.push_back(name);
    }
    for (const auto& name : file->hdFormats().value_or(std::vector<std::string>{})) {
      if (hdUtilityLookup_.count(name)) detail.hdUtilityNames.push_back(name);
    }
  }
  detail.metadata = file->metadata().value_or(platform::Dictionary{});
  detail.imageFile = file->thumbnailPath().value_or("");
  return detail;
}

// The handler runs on the request queue, not on the caller's thread. Paths that are missing on
// disk, unknown, or recorded only at another size are left out of the map; the handler is called
// even when the map is empty.
void CT5CoreDataManager::asynchronuslyRetrieveMediaFileDetailsForFilePaths(
    const std::vector<std::string>& paths,
    std::function<void(const std::map<std::string, CT5MediaFileDetailRecord>&)> completionHandler) {
  if (!completionHandler) return;
  auto self = std::static_pointer_cast<CT5CoreDataManager>(shared_from_this());
  requestQueue_->async([self, paths, completionHandler] {
    std::map<std::string, CT5MediaFileDetailRecord> details;
    for (const auto& path : paths) {
      auto size = FileSize(path);
      if (!size) continue;
      auto files = self->filesForFileAtPathWithSize(path, *size);
      if (files.empty()) continue;
      if (auto detail = self->mediaFileDetailForLogFile(files.front())) details[path] = *detail;
    }
    completionHandler(details);
  });
}

// ---- finished transcodes ----

int64_t CT5CoreDataManager::missingChecksumTypes(const std::shared_ptr<CT5File>& file, int64_t wanted) {
  auto checksums = file->checksums();
  if (checksums.empty()) return wanted;
  // Types are bit flags, and each stored checksum that has a value clears its own. Wanted 3 with a
  // stored type 1 leaves 2; a result of 0 means that nothing is missing. A checksum record without
  // a value does not count.
  int64_t missing = wanted;
  for (const auto& checksum : checksums) {
    if ((checksum->checksumType() & wanted) && checksum->checksumValue()) missing &= ~checksum->checksumType();
  }
  return missing;
}

// Links the file record to a new source or output entry; the caller still has to set the transcode
// and save. Null means that no file record could be had. `ready` holds checksums made beforehand
// for source files.
std::shared_ptr<CT5TranscodeFileEntry> CT5CoreDataManager::makeEntry(
    const CT5MediaFileDetailRecord& detail, bool source, int64_t sourceChecksumType,
    const std::shared_ptr<ORVManagedObjectContext>& context,
    const std::map<std::string, std::vector<CT5ChecksumResult>>& ready) {
  auto file = fileForMediaFileDetail(detail);
  if (!file) return nullptr;
  if (source && sourceChecksumType != 0 && missingChecksumTypes(file, sourceChecksumType) != 0) {
    // The whole wanted set is made again, as the checksum reader does, so a
    // kind that was present gets a second record.
    auto found = ready.find(detail.filePath);
    // An empty list leads to hashing here as well. The hashing job leaves it empty when the file
    // had its checksums at that time, but a removal of all records queued in between may have
    // taken them away.
    std::vector<CT5ChecksumResult> results = found != ready.end() && !found->second.empty()
                                                 ? found->second
                                                 : CT5GenerateChecksums(detail.filePath, sourceChecksumType);
    for (const auto& result : results) {
      auto checksum =
          std::dynamic_pointer_cast<CT5Checksum>(context->insertNewObjectForEntityForName(CT5Checksum::kEntityName));
      checksum->setChecksumType(result.checksumType);
      checksum->setChecksumValue(result.checksumValue);
      checksum->setFile(file);
    }
  }
  const char* entity = source ? CT5TranscodeSourceFileEntry::kEntityName : CT5TranscodeOutputFileEntry::kEntityName;
  auto entry = std::dynamic_pointer_cast<CT5TranscodeFileEntry>(context->insertNewObjectForEntityForName(entity));
  entry->setFile(file);
  return entry;
}

// One finished transcode as it is recorded: taken from its item when it
// ends, kept until it is written.
struct CT5CoreDataManager::LogRequest {
  std::string preset;
  int64_t status = 0;
  std::optional<std::string> failureReason;
  platform::TimeInterval begin = 0, end = 0;
  std::vector<CT5MediaFileDetailRecord> sources, outputs;
  // Outputs without details yet; they are recorded by path and size alone.
  std::vector<std::string> pendingOutputs;
  int64_t sourceChecksumType = 0;
  // One future for each source path, so a source that occurs twice in a transcode is hashed once.
  std::map<std::string, std::shared_future<std::vector<CT5ChecksumResult>>> checksums;
  // The checksums that came in time, once the write has waited for them.
  std::optional<std::map<std::string, std::vector<CT5ChecksumResult>>> ready;
  // May be empty. Called after the record is saved or when quitting gives it up, without being
  // told which of the two happened.
  std::function<void()> written;
  // When its first write failed.
  std::optional<std::chrono::steady_clock::time_point> keptSince;
};

// Copies what the record needs out of the task on the caller's thread, so the task may change or
// go away while the request waits. With a null task nothing is recorded and `written` is not
// called.
void CT5CoreDataManager::createLogEntryForTranscodeTask(const std::shared_ptr<CT5TranscodeController>& task,
                                                        const std::vector<std::string>& outputPathsPendingAnalysis,
                                                        int64_t sourceChecksumType, int64_t outputChecksumType,
                                                        std::function<void()> written) {
  (void)outputChecksumType;  // outputs get no checksums
  if (!task) return;
  auto request = std::make_shared<LogRequest>();
  request->preset = task->presetMoniker();
  request->status = task->conversionStatus();
  request->failureReason = task->failureReason();
  request->begin = task->beginDate();
  request->end = task->endDate();
  request->sources = task->allAssociatedSourceMediaFileDetails();
  request->outputs = task->transcodedMediaFileDetails();
  request->pendingOutputs = outputPathsPendingAnalysis;
  request->sourceChecksumType = sourceChecksumType;
  request->written = std::move(written);
  auto self = std::static_pointer_cast<CT5CoreDataManager>(shared_from_this());

  // Sources are hashed off the request queue, ahead of the write; the write
  // itself keeps its place in the queue's order.
  if (sourceChecksumType != 0) {
    for (const auto& source : request->sources) {
      if (request->checksums.count(source.filePath)) continue;
      // A std::promise cannot be copied; behind a shared pointer the block that captures it can
      // be.
      auto promise = std::make_shared<std::promise<std::vector<CT5ChecksumResult>>>();
      request->checksums[source.filePath] = promise->get_future().share();
      std::string path = source.filePath;
      checksumQueue_->async([self, promise, path, sourceChecksumType] {
        std::vector<CT5ChecksumResult> results;
        auto size = FileSize(path);
        auto known = size ? self->filesForFileAtPathWithSize(path, *size) : std::vector<std::shared_ptr<CT5File>>{};
        // A file recorded at this size with nothing missing is not read again, which spares
        // hashing a large source for each transcode made from it.
        if (known.empty() || self->missingChecksumTypes(known.front(), sourceChecksumType) != 0) {
          results = CT5GenerateChecksums(path, sourceChecksumType);
        }
        // Set for an empty list too; otherwise the write would wait out the full time for a source
        // that needed no hashing.
        promise->set_value(std::move(results));
      });
    }
  }

  requestQueue_->async([self, request] {
    std::map<std::string, std::vector<CT5ChecksumResult>> ready;
    for (const auto& [path, future] : request->checksums) {
      // The waits follow one another and block the request queue. Three sources that are all late
      // hold it for up to three times kCT5ChecksumWaitSeconds.
      if (future.wait_for(std::chrono::duration<double>(kCT5ChecksumWaitSeconds)) == std::future_status::ready) {
        ready[path] = future.get();
      } else {
        platform::Log("Checksums of %s took too long; the log entry is written without them", path.c_str());
      }
    }
    // Has to be set before the request joins the kept list, because writeLogEntry reads the
    // checksums through this optional.
    request->ready = std::move(ready);
    {
      std::lock_guard lock(self->keptMutex_);
      self->keptLogRequests_.push_back(request);
    }
    // Records are written in the order they were asked for: one kept back
    // holds the later ones behind it.
    self->writeKeptLogEntries();
  });
}

// Makes the transcode record with its entries and saves it in the calling thread's context. On
// false `failure` holds the reason and the request itself is unchanged, so the same request can be
// tried again later.
bool CT5CoreDataManager::writeLogEntry(const LogRequest& request, std::string* failure) {
  auto context = contextForCurrentThread();
  if (!context || !context->hasStore()) {
    *failure = "the application database cannot be opened";
    return false;
  }
  // Counted before the first insertion, as the point to go back to when the save fails.
  const size_t mark = context->unsavedInsertionCount();
  const auto& ready = *request.ready;
  auto transcode = std::dynamic_pointer_cast<CT5FinishedTranscode>(
      context->insertNewObjectForEntityForName(CT5FinishedTranscode::kEntityName));
  if (!transcode) {
    *failure = "the record cannot be made";
    return false;
  }
  transcode->setStartDate(request.begin);
  transcode->setEndDate(request.end);
  transcode->setStatus(request.status);
  transcode->setPreset(request.preset);
  for (const auto& detail : request.sources) {
    auto found = ready.find(detail.filePath);
    // A source whose checksums came too late gets 0, which keeps makeEntry from hashing it on the
    // request queue after all. If A is ready and B is late, A keeps the requested types and B is
    // written without checksums.
    int64_t wanted = found == ready.end() && !request.checksums.empty() ? 0 : request.sourceChecksumType;
    if (auto entry = makeEntry(detail, true, wanted, context, ready)) entry->setTranscode(transcode);
  }
  for (const auto& detail : request.outputs) {
    if (auto entry = makeEntry(detail, false, 0, context, ready)) entry->setTranscode(transcode);
  }
  for (const auto& path : request.pendingOutputs) {
    // If a later analysis finds the same path and size, fileForMediaFileDetail gets this very
    // record and fills in its formats and poster.
    auto file = fileForPath(path);
    if (!file) continue;
    auto entry = std::dynamic_pointer_cast<CT5TranscodeOutputFileEntry>(
        context->insertNewObjectForEntityForName(CT5TranscodeOutputFileEntry::kEntityName));
    entry->setFile(file);
    entry->setTranscode(transcode);
  }
  std::shared_ptr<platform::Error> error;
  if (!context->save(&error)) {
    // Taken back, so that the next try makes the record afresh and no later
    // save of this context writes it twice.
    context->discardInsertionsFrom(mark);
    *failure = error ? error->localizedDescription() : "the save failed";
    return false;
  }
  // The reason goes into a map in memory, not into the record. The key is the row number, which is
  // lasting only once the record has left its temporary ID.
  if (request.failureReason && !transcode->objectID().isTemporaryID()) {
    std::lock_guard lock(reasonsMutex_);
    failureReasons_[transcode->objectID().rowid] = *request.failureReason;
  }
  return true;
}

// Returns how many requests are still kept, 0 once the list is empty. The callers run it on the
// serial request queue, which keeps two runs from writing the same front request; the mutex guards
// only the list and its flags.
size_t CT5CoreDataManager::writeKeptLogEntries() {
  while (true) {
    std::shared_ptr<LogRequest> next;
    size_t kept = 0;
    {
      std::lock_guard lock(keptMutex_);
      if (keptLogRequests_.empty()) break;
      // The request is read but stays in the list during the write. The lock is released first, so
      // keptLogEntryCount need not wait for the database.
      next = keptLogRequests_.front();
      kept = keptLogRequests_.size();
    }
    std::string failure;
    if (!writeLogEntry(*next, &failure)) {
      const auto now = std::chrono::steady_clock::now();
      // The first failure alone is logged and sets the time from which the user notice is
      // reckoned; later tries leave both as they are.
      if (!next->keptSince) {
        next->keptSince = now;
        platform::Log("A finished transcode could not be recorded yet (%s); it is kept and tried again every %.0f s",
                      failure.c_str(), kCT5KeptRecordRetrySeconds);
      }
      bool tell = false;
      {
        std::lock_guard lock(keptMutex_);
        // The user is told once per backlog, at the first failed try that comes
        // kCT5KeptRecordNoticeSeconds or more after the first failure. The flag is reset when the
        // list runs empty.
        tell = !userToldOfKeptRecords_ &&
               now - *next->keptSince >= std::chrono::duration<double>(kCT5KeptRecordNoticeSeconds);
        if (tell) userToldOfKeptRecords_ = true;
      }
      if (tell) {
        const std::string text = std::to_string(kept) + " finished transcode" + (kept == 1 ? " has" : "s have") +
                                 " not been recorded in the application database yet (" + failure +
                                 "). They are kept and recorded as soon as the database can be written.";
        platform::Log("%s", text.c_str());
        tellUser(text);
      }
      scheduleKeptLogEntries();
      return kept;
    }
    {
      std::lock_guard lock(keptMutex_);
      // Removed only after the save, so a request that fails stays first in line.
      keptLogRequests_.pop_front();
      if (keptLogRequests_.empty()) userToldOfKeptRecords_ = false;
    }
    if (next->keptSince) platform::Log("A finished transcode that was kept back is now recorded");
    // Runs without the lock held, so the handler may itself call a method that takes keptMutex_.
    if (next->written) next->written();
  }
  return 0;
}

void CT5CoreDataManager::scheduleKeptLogEntries() {
  {
    std::lock_guard lock(keptMutex_);
    // One timer serves the whole list; failures that come before it fires add no second one.
    if (keptRetryScheduled_) return;
    keptRetryScheduled_ = true;
  }
  // A weak pointer, so a waiting retry does not keep the manager alive.
  std::weak_ptr<CT5CoreDataManager> weak = std::static_pointer_cast<CT5CoreDataManager>(shared_from_this());
  requestQueue_->after(kCT5KeptRecordRetrySeconds, [weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->keptMutex_);
      // Cleared before the try: a write that fails again calls scheduleKeptLogEntries, which would
      // refuse a new timer while the flag is still set.
      self->keptRetryScheduled_ = false;
    }
    self->writeKeptLogEntries();
  });
}

// Makes a last attempt to empty the list, then gives up what is left and returns its count. The
// attempt takes its turn on the request queue behind work queued earlier.
size_t CT5CoreDataManager::writeKeptLogEntriesBeforeQuitting(double seconds) {
  size_t left = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Each try waits out the store's busy time-out, so this is no busy loop.
  requestQueue_->sync([&] {
    // The deadline already runs during the wait for the queue, yet there is at least one try, even
    // with `seconds` at 0. A try under way is not cut short.
    do {
      left = writeKeptLogEntries();
    } while (left != 0 && std::chrono::steady_clock::now() < deadline);
  });
  if (left == 0) return 0;
  const std::string text = std::to_string(left) + " finished transcode" + (left == 1 ? " was" : "s were") +
                           " not recorded in the application database: it could not be written before the "
                           "application quit.";
  platform::Log("%s", text.c_str());
  tellUser(text);
  std::vector<std::shared_ptr<LogRequest>> unwritten;
  {
    std::lock_guard lock(keptMutex_);
    unwritten.assign(keptLogRequests_.begin(), keptLogRequests_.end());
    // Clearing the list also means that a retry timer still pending finds nothing to write. The
    // handlers are called from the copy, after the lock is released.
    keptLogRequests_.clear();
  }
  // Every request hears once that it is over.
  for (const auto& request : unwritten)
    if (request->written) request->written();
  return left;
}

size_t CT5CoreDataManager::keptLogEntryCount() const {
  std::lock_guard lock(keptMutex_);
  return keptLogRequests_.size();
}

void CT5CoreDataManager::tellUser(const std::string& text) {
  auto error =
      platform::Error::errorWithDomain(kORVCoreDataErrorDomain, kCT5KeptRecordsError,
                                       platform::Dictionary{{platform::kLocalizedDescriptionKey, Value(text)}});
  // The interface shows it from the main queue, as every error of a save
  // made on another thread.
  if (!platform::IsMainThread() && platform::IsMainQueueDriven()) {
    // Done only if something drives the main queue. Otherwise a block sent there might not run, so
    // the error is presented on the current thread.
    auto self = std::static_pointer_cast<CT5CoreDataManager>(shared_from_this());
    platform::DispatchQueue::main()->async([self, error] { self->presentError(error); });
    return;
  }
  presentError(error);
}

std::optional<std::string> CT5CoreDataManager::failureReasonOfThisRun(
    const std::shared_ptr<CT5FinishedTranscode>& record) const {
  // writeLogEntry stores no reason under a temporary ID, so there is nothing to look up for one.
  if (!record || record->objectID().isTemporaryID()) return std::nullopt;
  std::lock_guard lock(reasonsMutex_);
  const auto found = failureReasons_.find(record->objectID().rowid);
  if (found == failureReasons_.end()) return std::nullopt;
  return found->second;
}

void CT5CoreDataManager::removeAllFinishedTranscodeLogs() {
  auto self = std::static_pointer_cast<CT5CoreDataManager>(shared_from_this());
  requestQueue_->async([self] {
    auto context = self->contextForCurrentThread();
    if (!context) return;
    for (const auto& transcode : self->allEntitiesWithDescription(CT5FinishedTranscode::kEntityName)) {
      self->deleteManagedObjectInManagedObjectContext(transcode, context);
    }
    for (const auto& file : self->allEntitiesWithDescription(CT5File::kEntityName)) {
      self->deleteManagedObjectInManagedObjectContext(file, context);
    }
    self->commitChangesToDisk();
    // A row number may be given again to a later record.
    std::lock_guard lock(self->reasonsMutex_);
    // Cleared within the same block as the deletions. writeLogEntry runs on this serial queue too,
    // so no new record can get its reason in between and lose it here.
    self->failureReasons_.clear();
  });
}

void CT5CoreDataManager::removeFinishedTranscodesInList(
    const std::vector<std::shared_ptr<CT5FinishedTranscode>>& records) {
  // Works at once in the calling thread's context, unlike removeAllFinishedTranscodeLogs, which
  // queues its work.
  auto context = contextForCurrentThread();
  if (!context) return;
  for (const auto& record : records) {
    if (!record) continue;
    {
      std::lock_guard lock(reasonsMutex_);
      failureReasons_.erase(record->objectID().rowid);
    }
    deleteManagedObjectInManagedObjectContext(record, context);
  }
  commitChangesToDisk();
}

// ---- enumerations ----

void CT5CoreDataManager::enumerateSourceFilePathsForFinishedTranscode(
    const std::shared_ptr<CT5FinishedTranscode>& record, const PathBlock& block) {
  if (!record || !block) return;
  bool stop = false;
  for (const auto& entry : record->sourceFiles()) {
    auto file = entry->file();
    // An entry without a file gives an empty string instead of being skipped, so the block is
    // called once per source entry unless it stops early.
    block(file ? file->filePath() : std::string(), &stop);
    if (stop) return;
  }
}

void CT5CoreDataManager::enumerateSourceFilePathThumbnailsForFinishedTranscode(
    const std::shared_ptr<CT5FinishedTranscode>& record, const PathBlock& block) {
  if (!record || !block) return;
  bool stop = false;
  for (const auto& entry : record->sourceFiles()) {
    auto file = entry->file();
    // Both a missing file and a missing poster give an empty string, which keeps the count equal
    // to that of the source entries.
    block(file ? file->thumbnailPath().value_or("") : std::string(), &stop);
    if (stop) return;
  }
}

void CT5CoreDataManager::enumerateSourceFileFormatNamesForFinishedTranscode(
    const std::shared_ptr<CT5FinishedTranscode>& record, const PathBlock& block) {
  if (!record || !block) return;
  bool stop = false;
  for (const auto& entry : record->sourceFiles()) {
    auto file = entry->file();
    // Entries without a file are skipped here. For each file the HD names come before the decoder
    // names, and a name that two sources share is reported twice.
    if (!file) continue;
    for (const auto& list : {file->hdFormats(), file->decoderFormats()}) {
      for (const auto& name : list.value_or(std::vector<std::string>{})) {
        block(name, &stop);
        if (stop) return;
      }
    }
  }
}

void CT5CoreDataManager::enumerateSourceMediaFileDetailsForFinishedTranscode(
    const std::shared_ptr<CT5FinishedTranscode>& record, const DetailBlock& block) {
  if (!record || !block) return;
  bool stop = false;
  for (const auto& entry : record->sourceFiles()) {
    // Entries without a file or with an empty path give no detail and are passed over, so the
    // number of calls can be smaller than the number of sources.
    if (auto detail = mediaFileDetailForLogFile(entry->file())) {
      block(*detail, &stop);
      if (stop) return;
    }
  }
}

void CT5CoreDataManager::enumerateOutputMediaFileDetailsForFinishedTranscode(
    const std::shared_ptr<CT5FinishedTranscode>& record, const DetailBlock& block) {
  if (!record || !block) return;
  bool stop = false;
  for (const auto& entry : record->outputFiles()) {
    if (auto detail = mediaFileDetailForLogFile(entry->file())) {
      block(*detail, &stop);
      if (stop) return;
    }
  }
}

// Looks for earlier outputs by checksum, so a source that was moved or renamed is still
// recognised. The registry's values are the checksums to find; its keys play no part. A file
// matched by two of its checksums has its outputs reported twice.
void CT5CoreDataManager::enumerateOutputFilePathsForSourceFileAtPath(const std::string& sourcePath,
                                                                     const std::string& presetTitle,
                                                                     const platform::Dictionary& knownChecksumRegistry,
                                                                     const PathBlock& block) {
  (void)sourcePath;
  if (!block || knownChecksumRegistry.empty()) return;
  ORVFetchRequest request = CT5Checksum::fetchRequest();
  request.predicate =
      ORVPredicate::compare("checksumValue", ORVPredicate::Operator::In, Value(knownChecksumRegistry.allValues()));
  // Gathered in full before the first call of the block, so a block that changes records does not
  // disturb the loops over them.
  std::vector<std::string> paths;
  for (const auto& checksum : ORVObjectsOfClass<CT5Checksum>(performPredicateOnStorage(&request))) {
    auto file = checksum->file();
    if (!file) continue;
    for (const auto& entry : file->transcodeEntries()) {
      std::vector<std::shared_ptr<CT5TranscodeFileEntry>> contributed;
      // A file matched as a source contributes the outputs of that transcode, provided the preset
      // is the same. One matched as an output contributes itself, whatever its preset.
      if (entry->isSourceEntry()) {
        auto transcode = entry->transcode();
        if (!transcode || transcode->preset() != presetTitle) continue;
        for (const auto& output : transcode->outputFiles()) contributed.push_back(output);
      } else {
        contributed.push_back(entry);
      }
      for (const auto& output : contributed) {
        auto outputFile = output->file();
        // Outputs that are no longer on disk are left out.
        if (outputFile && platform::ExistsNoFollow(outputFile->filePath())) paths.push_back(outputFile->filePath());
      }
    }
  }
  bool stop = false;
  for (const auto& path : paths) {
    block(path, &stop);
    if (stop) return;
  }
}

// ---- predicates ----

std::shared_ptr<ORVPredicate> CT5CoreDataManager::predicateWithDateRange(platform::TimeInterval startDate,
                                                                         platform::TimeInterval endDate) {
  // Covers whole local days, with the end day included. From 3 May 15:00 to 5 May 09:00 it asks
  // for a start at or after 3 May 00:00 and an end before 6 May 00:00. A transcode that begins on
  // 5 May and ends after midnight is not matched.
  return ORVPredicate::andPredicate(
      {ORVPredicate::compare("startDate", ORVPredicate::Operator::GreaterOrEqual,
                             Value::date(StartOfLocalDay(startDate, 0))),
       ORVPredicate::compare("endDate", ORVPredicate::Operator::Less, Value::date(StartOfLocalDay(endDate, 1)))});
}

// One matching title is enough. writeLogEntry stores the task's presetMoniker in this field, so
// titles have to be given in that form.
std::shared_ptr<ORVPredicate> CT5CoreDataManager::predicateWithPresetTitles(const std::vector<std::string>& titles) {
  std::vector<std::shared_ptr<ORVPredicate>> parts;
  for (const auto& title : titles) parts.push_back(ORVPredicate::equal("preset", Value(title)));
  return ORVPredicate::orPredicate(std::move(parts));
}

std::shared_ptr<ORVPredicate> CT5CoreDataManager::predicateWithUtilityNames(const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<ORVPredicate>> parts;
  for (const auto& name : names) {
    // The key path leads from a transcode over its source entries to their files, so the predicate
    // suits a fetch of finished transcodes. Only the one representative name is compared: a file
    // stored with HD names A and B and represented by A is not found under B.
    parts.push_back(ORVPredicate::equal("sourceFiles.file.representiveFormat", Value(name)));
  }
  return ORVPredicate::orPredicate(std::move(parts));
}
