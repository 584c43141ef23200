#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/control/CT5DatabaseEntities.h"
#include "app/control/CT5TranscodeController.h"
#include "app/control/ORVCoreDataManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"

// The application's database of media files and finished transcodes:
// "Vardelune.sqlite" in "OrvantaProducts/Vardelune" of the application's
// data folder, with the poster images in "Thumbnails" beside it. Work marked
// "request queue" runs in order on the serial "data request queue"; the
// other operations run at once in the caller's own context.
class CT5CoreDataManager : public ORVCoreDataManager {
 public:
  // `defaults` holds the purge keys; the process's standard store when nullptr.
  explicit CT5CoreDataManager(std::shared_ptr<platform::UserDefaults> defaults = nullptr);
  ~CT5CoreDataManager() override;

  // Hooks.
  std::string centralIndexFileNameWithExtension() override { return "Vardelune.sqlite"; }
  std::string managedObjectModelName() override { return "Vardelune"; }
  std::string cdLocationOfStore() override { return "OrvantaProducts/Vardelune"; }
  platform::URL applicationFilesDirectory() override;
  std::shared_ptr<const ORVModelBundle> modelBundle() override { return CT5DatabaseModelBundle(); }
  bool shouldDeleteDatabaseAtLaunch() override;
  // The purge keeps the old store: it is moved aside under a dated name
  // ("Vardelune.sqlite-purged-20261226-101500") instead of being deleted.
  void deleteEntireDatabaseAtLocation(const platform::URL& storeURL) override;
  void deleteManagedObjectInManagedObjectContext(const std::shared_ptr<ORVManagedObject>& object,
                                                 const std::shared_ptr<ORVManagedObjectContext>& context) override;
  void runIntialContextCreations() override;
  // The application's short version ("CFBundleShortVersionString").
  virtual std::string applicationShortVersionString();

  const std::shared_ptr<platform::DispatchQueue>& requestQueue() const noexcept { return requestQueue_; }
  // The names of the decoder and format utilities that still exist; names
  // a record holds that are not among them are left out of rebuilt details.
  void setKnownUtilityNames(std::vector<std::string> decoderNames, std::vector<std::string> hdUtilityNames);

  // The thumbnails folder, created with its parents when missing.
  std::string thumbnailDirectoryPath();
  // Request queue: deletes thumbnail files that no file record names.
  void removeOrphanedThumbnailFiles();

  std::vector<std::shared_ptr<CT5File>> filesForFileAtPath(const std::string& path);
  std::vector<std::shared_ptr<CT5File>> filesForFileAtPathWithSize(const std::string& path, uint64_t size);
  std::vector<std::shared_ptr<CT5File>> filesWithThumbnailAtPath(const std::string& path);
  std::shared_ptr<CT5File> fileForPath(const std::string& path);
  std::shared_ptr<CT5File> fileForMediaFileDetail(const CT5MediaFileDetailRecord& detail);
  // Request queue.
  void createDatabaseEntryForMediaFileDetail(const CT5MediaFileDetailRecord& detail);
  std::optional<CT5MediaFileDetailRecord> mediaFileDetailForLogFile(const std::shared_ptr<CT5File>& file);
  // Request queue; the handler runs there. Nothing happens without a handler.
  void asynchronuslyRetrieveMediaFileDetailsForFilePaths(
      const std::vector<std::string>& paths,
      std::function<void(const std::map<std::string, CT5MediaFileDetailRecord>&)> completionHandler);

  // Request queue: one finished-transcode record; a null task is ignored.
  // `written` runs on the request queue once the record is saved. A record
  // that cannot be written (the store is locked by another program, or
  // cannot be opened) is kept, with the ones after it in order, and tried
  // again every kCT5KeptRecordRetrySeconds until it is written; the user is
  // told when records have been kept for kCT5KeptRecordNoticeSeconds.
  void createLogEntryForTranscodeTask(const std::shared_ptr<CT5TranscodeController>& task,
                                      const std::vector<std::string>& outputPathsPendingAnalysis = {},
                                      int64_t sourceChecksumType = 0, int64_t outputChecksumType = 0,
                                      std::function<void()> written = nullptr);
  // The records still kept back.
  size_t keptLogEntryCount() const;
  // The application quits: writes what is kept, trying for up to `seconds`;
  // answers how many could not be written (the user is told, and each of
  // their `written` runs all the same).
  size_t writeKeptLogEntriesBeforeQuitting(double seconds);
  // Request queue: every finished transcode and every file record.
  void removeAllFinishedTranscodeLogs();
  void removeFinishedTranscodesInList(const std::vector<std::shared_ptr<CT5FinishedTranscode>>& records);
  // Why a transcode logged in this run failed, as its item said; the stored
  // record keeps no reason, so records of earlier runs have none.
  std::optional<std::string> failureReasonOfThisRun(const std::shared_ptr<CT5FinishedTranscode>& record) const;

  using PathBlock = std::function<void(const std::string& path, bool* stop)>;
  using DetailBlock = std::function<void(const CT5MediaFileDetailRecord& detail, bool* stop)>;
  void enumerateSourceFilePathsForFinishedTranscode(const std::shared_ptr<CT5FinishedTranscode>& record,
                                                    const PathBlock& block);
  // Sources without a thumbnail give "".
  void enumerateSourceFilePathThumbnailsForFinishedTranscode(const std::shared_ptr<CT5FinishedTranscode>& record,
                                                             const PathBlock& block);
  void enumerateSourceFileFormatNamesForFinishedTranscode(const std::shared_ptr<CT5FinishedTranscode>& record,
                                                          const PathBlock& block);
  void enumerateSourceMediaFileDetailsForFinishedTranscode(const std::shared_ptr<CT5FinishedTranscode>& record,
                                                           const DetailBlock& block);
  void enumerateOutputMediaFileDetailsForFinishedTranscode(const std::shared_ptr<CT5FinishedTranscode>& record,
                                                           const DetailBlock& block);
  // Output paths of earlier transcodes of a source that has one of the
  // registry's checksum values (its keys are not used).
  void enumerateOutputFilePathsForSourceFileAtPath(const std::string& sourcePath, const std::string& presetTitle,
                                                   const platform::Dictionary& knownChecksumRegistry,
                                                   const PathBlock& block);

  // (startDate >= first moment of the start's day) AND (endDate < first
  // moment of the day after the end's day), in local time.
  static std::shared_ptr<ORVPredicate> predicateWithDateRange(platform::TimeInterval startDate,
                                                              platform::TimeInterval endDate);
  // nullptr for an empty list.
  static std::shared_ptr<ORVPredicate> predicateWithPresetTitles(const std::vector<std::string>& titles);
  static std::shared_ptr<ORVPredicate> predicateWithUtilityNames(const std::vector<std::string>& names);

 private:
  struct PendingChecksums;
  struct LogRequest;
  // Request queue: makes and saves one record; false (and why) when the save
  // failed, the record's objects taken back out of the context.
  bool writeLogEntry(const LogRequest& request, std::string* failure);
  // Request queue: writes the kept records in order until one fails (then a
  // retry is scheduled); answers how many are still kept.
  size_t writeKeptLogEntries();
  void scheduleKeptLogEntries();
  void tellUser(const std::string& text);
  std::shared_ptr<CT5File> fileForPathInContext(const std::string& path,
                                                const std::shared_ptr<ORVManagedObjectContext>& context);
  std::shared_ptr<CT5TranscodeFileEntry> makeEntry(const CT5MediaFileDetailRecord& detail, bool source,
                                                   int64_t sourceChecksumType,
                                                   const std::shared_ptr<ORVManagedObjectContext>& context,
                                                   const std::map<std::string, std::vector<CT5ChecksumResult>>& ready);
  int64_t missingChecksumTypes(const std::shared_ptr<CT5File>& file, int64_t wanted);
  platform::TimeInterval thumbnailTime();
  std::vector<std::shared_ptr<CT5File>> fetchFiles(const std::shared_ptr<ORVPredicate>& predicate);

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::DispatchQueue> requestQueue_;
  std::shared_ptr<platform::DispatchQueue> checksumQueue_;
  std::mutex lookupMutex_;
  std::set<std::string> decoderLookup_;
  std::set<std::string> hdUtilityLookup_;
  std::mutex thumbnailMutex_;
  platform::TimeInterval lastThumbnailTime_ = 0;
  mutable std::mutex reasonsMutex_;
  std::map<int64_t, std::string> failureReasons_;  // by the record's row
  mutable std::mutex keptMutex_;
  std::deque<std::shared_ptr<LogRequest>> keptLogRequests_;  // waiting to be written, in order
  bool keptRetryScheduled_ = false;
  bool userToldOfKeptRecords_ = false;
};

// How often kept records are tried again, and how long they may wait before
// the user is told that the history is behind.
inline constexpr double kCT5KeptRecordRetrySeconds = 5;
inline constexpr double kCT5KeptRecordNoticeSeconds = 60;
// The error code of that notice.
inline constexpr int64_t kCT5KeptRecordsError = 9998;

// How long a record write waits for the checksums of its sources.
inline constexpr double kCT5ChecksumWaitSeconds = 6 * 3600;
