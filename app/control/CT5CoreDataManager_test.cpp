#include "app/control/CT5CoreDataManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/crypto/digest.h"
#include "platform/process/process.h"
#include "platform/store/sqlite_database.h"
#include "testing/seams/log_capture.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// A transcode task with settable answers, so a test can log a finished transcode without running
// one. The manager reads it from the request queue, so the fields are set before the task is
// handed over and left alone until the queue is drained.
class FakeTask : public CT5TranscodeController {
 public:
  std::string preset = "Preset A";
  // The tests use 5 for a completed transcode and set 4 for one that failed.
  int64_t status = 5;
  std::vector<CT5MediaFileDetailRecord> sources, outputs;
  std::string presetMoniker() const override { return preset; }
  int64_t conversionStatus() const override { return status; }
  // Begin and end are fixed 1000 seconds apart; the date-range test depends on these exact values,
  // and another test reads the start back from the stored record.
  platform::TimeInterval beginDate() const override { return 1000; }
  platform::TimeInterval endDate() const override { return 2000; }
  std::vector<CT5MediaFileDetailRecord> allAssociatedSourceMediaFileDetails() const override { return sources; }
  std::vector<CT5MediaFileDetailRecord> transcodedMediaFileDetails() const override { return outputs; }
  // Stays empty unless a test sets it, which stands for a task that has no failure to report.
  std::optional<std::string> reason;
  std::optional<std::string> failureReason() const override { return reason; }
};

// Lets a test choose the application version, which forms the end of the purge key: version "1.0"
// gives "PurgedLogsForBuild-1.0".
class VersionedManager : public CT5CoreDataManager {
 public:
  using CT5CoreDataManager::CT5CoreDataManager;
  // Must be changed before init() runs to have an effect on the purge at launch.
  std::string version = "1.0";
  std::string applicationShortVersionString() override { return version; }
};

// Holds one temporary folder per test with the store, the defaults and the media files inside it,
// plus the manager under test.
class ApplicationDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("appdb-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers of an aborted run are cleared before the
    // folder is made.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "media");
    storeFolder_ = folder_ / "OrvantaProducts" / "Vardelune";
    // The location is set through a static call, not on a manager, so it has to be in place before
    // a manager is created.
    ORVCoreDataManager::setLocationToUse(storeFolder_.string(), true);
    // Keeping the defaults inside the folder means a purge key written by one test cannot suppress
    // the purge in another.
    defaults_ = std::make_shared<platform::UserDefaults>("Vardelune", (folder_ / "config").string());
  }
  void TearDown() override {
    // The manager goes first, so that its store is no longer in use when the folder is deleted.
    manager_.reset();
    fs::remove_all(folder_);
  }
  // Creates a manager on the current folder and waits for the work its launch queued. Called again
  // after manager_.reset(), it acts as a second launch of the same build, because the defaults
  // object is kept.
  std::shared_ptr<CT5CoreDataManager> open() {
    manager_ = ORVCoreDataManager::create<CT5CoreDataManager>(defaults_);
    drain();
    return manager_;
  }
  // Waits until every request queued so far has run.
  void drain() {
    // The queue is serial, so a block added last runs after all those queued before it. The
    // semaphore is shared with the block because, after a timeout, the block may still run when
    // this function has returned.
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    manager_->requestQueue()->async([done] { done->signal(); });
    ASSERT_TRUE(done->wait(30));
  }
  // Writing a name again replaces the content, which is how tests change a file's size under an
  // unchanged path.
  std::string media(const std::string& name, const std::string& content) {
    std::string path = (folder_ / "media" / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Describes a file with one format name, one decoder name and one metadata value, enough to tell
  // whether each kind survives storage.
  CT5MediaFileDetailRecord detail(const std::string& path) {
    CT5MediaFileDetailRecord record;
    record.filePath = path;
    record.hdUtilityNames = {"Apple"};
    record.decoderUtilityNames = {"FFmpeg"};
    record.metadata = platform::Dictionary{{"Frame Rate", Value(int64_t{9})}};
    return record;
  }
  // Without a predicate this returns all finished transcodes. No sort order is set, so callers
  // that need a fixed order sort the result or key it themselves.
  std::vector<std::shared_ptr<CT5FinishedTranscode>> transcodes(std::shared_ptr<ORVPredicate> predicate = nullptr) {
    ORVFetchRequest request = CT5FinishedTranscode::fetchRequest();
    request.predicate = std::move(predicate);
    std::vector<std::shared_ptr<CT5FinishedTranscode>> found;
    for (auto& object : manager_->performPredicateOnStorage(&request))
      found.push_back(std::dynamic_pointer_cast<CT5FinishedTranscode>(object));
    return found;
  }

  fs::path folder_;
  fs::path storeFolder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<CT5CoreDataManager> manager_;
};

// Three launches: the first finds a store from before and purges it, the second has the same
// version and keeps its records, the third has a new version and purges again.
TEST_F(ApplicationDatabaseTest, ANewBuildPurgesOnceAndKeepsTheOldStoreAside) {
  fs::create_directories(storeFolder_ / "Thumbnails");
  std::ofstream((storeFolder_ / "Thumbnails" / "old.tiff").string()) << "poster";
  {
    // The inner scope closes this connection before the manager opens and moves the same file.
    auto db = platform::SQLiteDatabase::open((storeFolder_ / "Vardelune.sqlite").string(),
                                             platform::SQLiteDatabase::OpenMode::ReadWriteCreate);
    // The row is a marker that identifies the old store once it has been renamed.
    ASSERT_TRUE(db->executeScript("CREATE TABLE history (v); INSERT INTO history VALUES ('earlier build');"));
  }
  auto first = ORVCoreDataManager::create<VersionedManager>(defaults_);
  manager_ = first;
  drain();
  EXPECT_TRUE(defaults_->boolForKey("PurgedLogsForBuild-1.0"));
  EXPECT_EQ(defaults_->floatForKey("cachedCoreDataVersion"), 1.0f);
  EXPECT_FALSE(fs::exists(storeFolder_ / "Thumbnails" / "old.tiff"));
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(storeFolder_)) {
    // Only the prefix is compared, since the rest of the name is the date and time of the purge.
    if (entry.path().filename().string().find("Vardelune.sqlite-purged-") == 0) backups.push_back(entry.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  auto old = platform::SQLiteDatabase::open(backups[0].string(), platform::SQLiteDatabase::OpenMode::ReadOnly);
  EXPECT_EQ(old->queryValue("SELECT v FROM history").stringValue(), "earlier build");

  first->fileForPath(media("kept.mov", "x"));
  // Both pointers own the manager, so both must be released before the next launch can be
  // simulated.
  manager_.reset();
  first.reset();
  auto same = ORVCoreDataManager::create<VersionedManager>(defaults_);
  manager_ = same;
  drain();
  EXPECT_EQ(same->filesForFileAtPath((folder_ / "media" / "kept.mov").string()).size(), 1u) << "same build: no purge";

  manager_.reset();
  same.reset();
  // Built without create() so that the version is already "1.1" when init() looks at it.
  auto next = std::make_shared<VersionedManager>(defaults_);
  next->version = "1.1";
  next->init();
  manager_ = next;
  drain();
  EXPECT_TRUE(next->filesForFileAtPath((folder_ / "media" / "kept.mov").string()).empty());
  EXPECT_TRUE(defaults_->boolForKey("PurgedLogsForBuild-1.1"));
}

// The same path with a different size is a different record: 5 bytes give the first, 10 bytes the
// second, and the first remains. A path with no file behind it still gets a record, with size 0.
TEST_F(ApplicationDatabaseTest, FileRecordsAreKeyedByPathAndSize) {
  open();
  std::string path = media("clip.mov", "12345");
  auto first = manager_->fileForPath(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fileSize(), 5);
  // Compares pointers: an unchanged file gives back the very same object, not an equal copy.
  EXPECT_EQ(manager_->fileForPath(path), first);
  media("clip.mov", "1234567890");
  auto second = manager_->fileForPath(path);
  EXPECT_NE(second, first);
  EXPECT_EQ(manager_->filesForFileAtPath(path).size(), 2u);
  EXPECT_EQ(manager_->filesForFileAtPathWithSize(path, 10).size(), 1u);
  auto missing = manager_->fileForPath((folder_ / "media" / "gone.mov").string());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->fileSize(), 0);
}

TEST_F(ApplicationDatabaseTest, DetailsAreKeptAndRebuiltWithTheUtilitiesThatStillExist) {
  open();
  // "Apple", the format name that detail() sets, is left out on purpose, so that rebuilding has a
  // name to drop.
  manager_->setKnownUtilityNames({"FFmpeg"}, {"Sony"});
  auto record = detail(media("clip.mov", "abc"));
  record.imageFile = media("poster.tiff", "poster");
  auto file = manager_->fileForMediaFileDetail(record);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->representiveFormat(), "Apple");
  ASSERT_TRUE(file->thumbnailPath());
  EXPECT_EQ(fs::path(*file->thumbnailPath()).parent_path(), storeFolder_ / "Thumbnails");
  // The stored poster takes its name from the media file, "clip.mov" giving "clip-", and not from
  // "poster.tiff".
  EXPECT_EQ(fs::path(*file->thumbnailPath()).filename().string().rfind("clip-", 0), 0u);
  // A second detail for the same file differs only in its format name; the record must go on
  // holding "Apple".
  auto other = record;
  other.hdUtilityNames = {"Sony"};
  manager_->fileForMediaFileDetail(other);
  EXPECT_EQ(file->hdFormats(), std::vector<std::string>{"Apple"}) << "values already held are kept";

  auto rebuilt = manager_->mediaFileDetailForLogFile(file);
  ASSERT_TRUE(rebuilt);
  // The filter applies to the rebuilt detail only; the record itself still holds the name, as the
  // check above shows.
  EXPECT_TRUE(rebuilt->hdUtilityNames.empty()) << "no utility named Apple exists any more";
  EXPECT_EQ(rebuilt->decoderUtilityNames, std::vector<std::string>{"FFmpeg"});
  EXPECT_EQ(rebuilt->metadata.integerForKey("Frame Rate"), 9);
  EXPECT_EQ(rebuilt->imageFile, *file->thumbnailPath());

  std::map<std::string, CT5MediaFileDetailRecord> found;
  auto done = std::make_shared<platform::DispatchSemaphore>(0);
  // Recorded at 1 byte and then rewritten with 10, so the record no longer describes the file on
  // disk.
  std::string changed = media("grown.mov", "a");
  manager_->fileForPath(changed);
  media("grown.mov", "longer now");
  // Of the three paths only the unchanged clip may come back. The handler fills a local map from
  // the request queue, so the test waits on the semaphore before reading it.
  manager_->asynchronuslyRetrieveMediaFileDetailsForFilePaths(
      {record.filePath, changed, "/no/such/file"}, [&](const std::map<std::string, CT5MediaFileDetailRecord>& d) {
        found = d;
        done->signal();
      });
  ASSERT_TRUE(done->wait(30));
  EXPECT_EQ(found.size(), 1u);
  EXPECT_TRUE(found.count(record.filePath));
}

// When at least one wanted kind is missing, all the wanted kinds are added again. MD5 alone stores
// one checksum; MD5 with SHA1 then finds SHA1 missing and adds both, giving MD5 twice and SHA1
// once; MD5 alone afterwards adds nothing.
TEST_F(ApplicationDatabaseTest, AWantedKindPartlyPresentGetsADuplicateRecord) {
  open();
  std::string source = media("source.mov", "source bytes");
  auto task = std::make_shared<FakeTask>();
  task->sources = {detail(source)};
  manager_->createLogEntryForTranscodeTask(task, {}, kCT5ChecksumTypeMD5, 0);
  drain();
  auto file = manager_->filesForFileAtPath(source).at(0);
  ASSERT_EQ(file->checksums().size(), 1u);
  EXPECT_EQ(file->checksums()[0]->checksumValue(), platform::MD5Hex(std::string_view("source bytes")));

  manager_->createLogEntryForTranscodeTask(task, {}, kCT5ChecksumTypeMD5 | kCT5ChecksumTypeSHA1, 0);
  drain();
  // A multiset, because a plain set would hide the second MD5.
  std::multiset<int64_t> kinds;
  for (const auto& checksum : file->checksums()) kinds.insert(checksum->checksumType());
  EXPECT_EQ(kinds, (std::multiset<int64_t>{kCT5ChecksumTypeMD5, kCT5ChecksumTypeMD5, kCT5ChecksumTypeSHA1}));

  manager_->createLogEntryForTranscodeTask(task, {}, kCT5ChecksumTypeMD5, 0);
  drain();
  EXPECT_EQ(file->checksums().size(), 3u) << "nothing missing, nothing new";
  // Each request still makes its own transcode record, even when it adds no checksum.
  EXPECT_EQ(transcodes().size(), 3u);
  manager_->createLogEntryForTranscodeTask(nullptr);
  drain();
  EXPECT_EQ(transcodes().size(), 3u);
}

// A failed transcode's record carries its status; the reason it failed is
// known for the records of this run, for the logs to show beside it.
TEST_F(ApplicationDatabaseTest, AFailedRecordKeepsItsStatusAndThisRunKnowsWhy) {
  open();
  auto failed = std::make_shared<FakeTask>();
  failed->status = 4;
  failed->reason = "The output folder is not writable: /full";
  failed->sources = {detail(media("failed.mov", "f"))};
  auto done = std::make_shared<FakeTask>();
  done->sources = {detail(media("done.mov", "d"))};
  manager_->createLogEntryForTranscodeTask(failed);
  manager_->createLogEntryForTranscodeTask(done);
  drain();
  auto records = transcodes();
  ASSERT_EQ(records.size(), 2u);
  // Keyed by status, so the check doesn't depend on the order in which the two records are
  // fetched.
  std::map<int64_t, std::optional<std::string>> reasons;
  for (const auto& record : records) reasons[record->status()] = manager_->failureReasonOfThisRun(record);
  EXPECT_EQ(reasons[4], failed->reason);
  EXPECT_EQ(reasons[5], std::nullopt);
  // The records outlive the manager but the reasons don't, as they are held in memory only.
  manager_.reset();
  open();
  for (const auto& record : transcodes()) EXPECT_EQ(manager_->failureReasonOfThisRun(record), std::nullopt);
}

// A store damaged between two launches of the same build is moved aside, and
// the next transcode is recorded in the new one.
TEST_F(ApplicationDatabaseTest, ADamagedStoreIsMovedAsideAndTheNextTranscodeRecorded) {
  open();
  auto first = std::make_shared<FakeTask>();
  first->sources = {detail(media("first.mov", "f"))};
  manager_->createLogEntryForTranscodeTask(first);
  drain();
  ASSERT_EQ(transcodes().size(), 1u);
  // Releases the store before its file is overwritten below.
  manager_.reset();

  const fs::path store = storeFolder_ / "Vardelune.sqlite";
  // Replaces the whole store with bytes that are no SQLite database; the length of 3000 later
  // proves that the backup is this very file.
  std::ofstream(store.string(), std::ios::binary | std::ios::trunc) << std::string(3000, 'g');
  open();
  const std::string backup = manager_->damagedStoreBackupPath();
  EXPECT_EQ(fs::path(backup).parent_path(), storeFolder_);
  EXPECT_EQ(fs::path(backup).filename().string().rfind("Vardelune.sqlite-damaged-", 0), 0u) << backup;
  EXPECT_EQ(fs::file_size(backup), 3000u);

  auto next = std::make_shared<FakeTask>();
  next->preset = "after the damage";
  next->sources = {detail(media("next.mov", "n"))};
  manager_->createLogEntryForTranscodeTask(next);
  drain();
  const auto records = transcodes();
  // Exactly one record: the one from before the damage went with the old store.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->preset(), "after the damage");
}

// Another program holds the store's lock for longer than a write waits for
// it: the finished transcodes are kept, in order, and written once the lock
// is free; the quit writes what is still kept, and tells the user of what it
// could not write.
TEST_F(ApplicationDatabaseTest, RecordsMadeWhileAnotherProgramLocksTheStoreAreKeptAndWritten) {
  // Waits a fraction of a second for a lock, so that a few seconds of
  // another program's lock outlast many reads and writes.
  class QuicklyBusyManager : public CT5CoreDataManager {
   public:
    using CT5CoreDataManager::CT5CoreDataManager;
    // With half a second per attempt, a lock of a few seconds makes writes fail quickly instead of
    // blocking the queue.
    double storeBusyTimeoutSeconds() override { return 0.5; }
  };
  manager_ = ORVCoreDataManager::create<QuicklyBusyManager>(defaults_);
  drain();
  std::vector<std::string> told;
  ORVCoreDataUserInterface interface;
  // Collects the messages meant for the user, so the text shown at the quit can be checked.
  interface.presentError = [&](const std::shared_ptr<platform::Error>& error) {
    told.push_back(error ? error->localizedDescription() : "");
  };
  manager_->setUserInterface(interface);
  const std::string store = (storeFolder_ / "Vardelune.sqlite").string();
  const std::string holder = std::string(VARDELUNE_BUILD_DIR) + "/tests/store_lock_holder";
  // Starts a helper process that locks the store for the given number of seconds, and returns once
  // it has printed "locked". The wait also ends when the helper exits early or after 30 seconds,
  // so callers check the output again.
  const auto lock = [&](const std::string& seconds) {
    auto process =
        platform::ChildProcess::launch(holder, {store, seconds}, std::nullopt, platform::ProcessOutputMode::Capture);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process && process->isRunning() && process->standardOutput().find("locked") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return process;
  };

  // Four seconds outlast the 0.5 second wait of a write but are shorter than the 5 second retry
  // interval, so early attempts fail and a later one can succeed.
  auto holding = lock("4");
  ASSERT_TRUE(holding && holding->standardOutput().find("locked") != std::string::npos);
  platform::ScopedLogCapture log;
  // Atomic because the callbacks count on the request queue while this thread polls.
  auto written = std::make_shared<std::atomic<int>>(0);
  for (int index = 0; index < 5; ++index) {
    auto task = std::make_shared<FakeTask>();
    task->preset = "Locked " + std::to_string(index);
    task->sources = {detail(media("locked" + std::to_string(index) + ".mov", "l"))};
    manager_->createLogEntryForTranscodeTask(task, {}, 0, 0, [written] { ++*written; });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (*written < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(*written, 5) << "every record is written once the lock is free";
  // Shows that the lock really got in the way; without this the test could pass with no record
  // ever kept.
  EXPECT_TRUE(log.contains("could not be recorded yet"));
  std::vector<std::string> presets;
  for (const auto& record : transcodes()) presets.push_back(record->preset());
  std::sort(presets.begin(), presets.end());
  // The complete list proves that no record was lost and none was written twice by a retry.
  // Sorting means that the order of writing is not checked here.
  EXPECT_EQ(presets, (std::vector<std::string>{"Locked 0", "Locked 1", "Locked 2", "Locked 3", "Locked 4"}));
  EXPECT_EQ(manager_->keptLogEntryCount(), 0u);
  // The first helper must be gone before a second one asks for the same lock.
  ASSERT_TRUE(holding->waitUntilExit(30));

  // Locked past the quit: the record is reported to the user, not lost silently.
  holding = lock("60");
  ASSERT_TRUE(holding && holding->standardOutput().find("locked") != std::string::npos);
  auto last = std::make_shared<FakeTask>();
  last->sources = {detail(media("last.mov", "z"))};
  manager_->createLogEntryForTranscodeTask(last, {}, 0, 0, [written] { ++*written; });
  // Lets the first attempt fail, so that the record is among the kept ones when the quit is
  // simulated.
  drain();
  // One second of trying cannot outlast the 60 second lock, so the single record is counted as
  // unwritten.
  EXPECT_EQ(manager_->writeKeptLogEntriesBeforeQuitting(1), 1u);
  // Five callbacks from the first part and one for the record that was given up.
  EXPECT_EQ(*written, 6) << "its completion still ran";
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const std::string& text) {
    return text.find("1 finished transcode was not recorded") != std::string::npos;
  })) << ::testing::PrintToString(told);
  // Ends the helper at once; otherwise it would hold the lock for the rest of its 60 seconds.
  holding->sendSignal(SIGKILL);
  holding->waitUntilExit(10);
}

TEST_F(ApplicationDatabaseTest, RecordsKeepTheOrderOfTheirRequestsWhileSourcesAreHashed) {
  open();
  auto slow = std::make_shared<FakeTask>();
  slow->preset = "hashed first";
  // 24 << 20 is 25,165,824 bytes, enough for hashing to take noticeable time while the quick
  // request is already waiting behind it.
  slow->sources = {detail(media("large.mov", std::string(24 << 20, 'v')))};
  auto quick = std::make_shared<FakeTask>();
  quick->preset = "plain second";
  quick->sources = {detail(media("small.mov", "s"))};
  manager_->createLogEntryForTranscodeTask(slow, {}, kCT5ChecksumTypeAll, 0);
  manager_->createLogEntryForTranscodeTask(quick);
  drain();
  auto records = transcodes();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->preset(), "hashed first");
  EXPECT_EQ(records[1]->preset(), "plain second");
  // The row numbers confirm that the slow record was really inserted first, independent of the
  // order of the fetch.
  EXPECT_LT(records[0]->objectID().rowid, records[1]->objectID().rowid);
  // Asking for all kinds stores three checksums for the source.
  EXPECT_EQ(manager_->filesForFileAtPath(slow->sources[0].filePath).at(0)->checksums().size(), 3u);
}

// A failure logged in this run keeps its item's reason beside its record,
// until the record goes; a new database (the next run) knows none.
TEST_F(ApplicationDatabaseTest, FailureReasonsOfThisRunFollowTheirRecords) {
  open();
  auto failed = std::make_shared<FakeTask>();
  failed->preset = "failed";
  failed->status = 4;
  failed->reason = "The output folder is not writable";
  auto complete = std::make_shared<FakeTask>();
  complete->preset = "complete";
  manager_->createLogEntryForTranscodeTask(failed);
  manager_->createLogEntryForTranscodeTask(complete);
  drain();
  auto records = transcodes();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(manager_->failureReasonOfThisRun(records[0]), failed->reason);
  EXPECT_EQ(manager_->failureReasonOfThisRun(records[1]), std::nullopt);
  EXPECT_EQ(manager_->failureReasonOfThisRun(nullptr), std::nullopt);

  // Reasons are filed by row, so removing a record has to remove its reason too, or a later record
  // in that row would inherit it.
  manager_->removeFinishedTranscodesInList({records[0]});
  manager_->createLogEntryForTranscodeTask(complete);
  drain();
  for (const auto& record : transcodes()) EXPECT_EQ(manager_->failureReasonOfThisRun(record), std::nullopt);

  manager_->createLogEntryForTranscodeTask(failed);
  drain();
  // With the table emptied, the next record can take a row that the failed one had, which is the
  // case the check below is after.
  manager_->removeAllFinishedTranscodeLogs();
  manager_->createLogEntryForTranscodeTask(complete);
  drain();
  ASSERT_EQ(transcodes().size(), 1u);
  EXPECT_EQ(manager_->failureReasonOfThisRun(transcodes()[0]), std::nullopt) << "a reused row has no old reason";

  manager_->createLogEntryForTranscodeTask(failed);
  drain();
  manager_.reset();
  open();
  for (const auto& record : transcodes()) EXPECT_EQ(manager_->failureReasonOfThisRun(record), std::nullopt);
}

// A checksum leads to earlier outputs in two ways: it belongs to an output itself, or it belongs
// to a source whose transcode used the same preset.
TEST_F(ApplicationDatabaseTest, KnownChecksumsFindEarlierOutputs) {
  open();
  std::string source = media("source.mov", "s");
  std::string output = media("output.mov", "o");
  std::string pending = media("pending.mov", "p");
  auto task = std::make_shared<FakeTask>();
  task->sources = {detail(source)};
  task->outputs = {detail(output)};
  // The pending path has no detail of its own yet still counts as an output, hence two output
  // files below.
  manager_->createLogEntryForTranscodeTask(task, {pending}, kCT5ChecksumTypeSHA256, 0);
  drain();
  auto record = transcodes().at(0);
  EXPECT_EQ(record->sourceFiles().size(), 1u);
  EXPECT_EQ(record->outputFiles().size(), 2u);
  EXPECT_EQ(record->status(), 5);
  EXPECT_EQ(record->startDate(), 1000);

  // An output's own checksum finds it whatever the preset.
  auto context = manager_->contextForCurrentThread();
  // Adds a checksum to the output record by hand, with a made-up value that no real hash of these
  // files equals.
  auto checksum = std::dynamic_pointer_cast<CT5Checksum>(context->insertNewObjectForEntityForName("CT5Checksum"));
  checksum->setChecksumType(kCT5ChecksumTypeMD5);
  checksum->setChecksumValue("output-sum");
  checksum->setFile(manager_->filesForFileAtPath(output).at(0));
  manager_->commitChangesToDisk();

  // Gathers the paths reported for one preset and registry. The stop flag is left alone, so the
  // enumeration runs to its end.
  auto paths = [&](const std::string& preset, platform::Dictionary registry) {
    std::vector<std::string> found;
    manager_->enumerateOutputFilePathsForSourceFileAtPath(source, preset, registry,
                                                          [&](const std::string& p, bool*) { found.push_back(p); });
    return found;
  };
  const std::string sourceSum = platform::SHA256Hex(std::string_view("s"));
  // Only the file holding "output-sum" is found, not the other output of the same transcode. The
  // key "x" is arbitrary, as only the values are compared.
  EXPECT_EQ(paths("other preset", {{"x", Value("output-sum")}}), std::vector<std::string>{output});
  // The source's checksum leads to the whole transcode, so both of its outputs are reported; with
  // another preset the same checksum finds nothing.
  auto fromSource = paths("Preset A", {{"x", Value(sourceSum)}});
  std::sort(fromSource.begin(), fromSource.end());
  EXPECT_EQ(fromSource, (std::vector<std::string>{output, pending}));
  EXPECT_TRUE(paths("other preset", {{"x", Value(sourceSum)}}).empty());
  EXPECT_TRUE(paths("Preset A", {}).empty());
  // The record remains, but an output that is no longer on disk is not reported.
  fs::remove(output);
  EXPECT_EQ(paths("Preset A", {{"x", Value(sourceSum)}}), std::vector<std::string>{pending});
}

TEST_F(ApplicationDatabaseTest, PredicatesBindTheirValues) {
  open();
  // Holds both kinds of quote, a statement separator and a comment mark; pasted into SQL text
  // instead of bound, it would break or change the query.
  const std::string tricky = "Web \"final\" cut's; DROP TABLE CT5File; --";
  // The second preset is the beginning of the first, so a match that stopped at the semicolon
  // would give a wrong record.
  for (const std::string& preset : {tricky, std::string("Web \"final\" cut's"), std::string("Other")}) {
    auto task = std::make_shared<FakeTask>();
    task->preset = preset;
    // The first two transcodes share "a.mov" and the third uses "b.mov", which is why three
    // transcodes leave only two file records.
    task->sources = {detail(media(preset == "Other" ? "b.mov" : "a.mov", "x"))};
    manager_->createLogEntryForTranscodeTask(task);
  }
  drain();
  auto matched = transcodes(CT5CoreDataManager::predicateWithPresetTitles({tricky}));
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0]->preset(), tricky);
  EXPECT_EQ(transcodes(CT5CoreDataManager::predicateWithPresetTitles({tricky, "Other"})).size(), 2u);
  EXPECT_EQ(CT5CoreDataManager::predicateWithPresetTitles({}), nullptr);
  EXPECT_EQ(CT5CoreDataManager::predicateWithUtilityNames({}), nullptr);
  EXPECT_EQ(transcodes(CT5CoreDataManager::predicateWithUtilityNames({"Apple"})).size(), 3u);
  EXPECT_TRUE(transcodes(CT5CoreDataManager::predicateWithUtilityNames({"Apple'"})).empty());
  // Begin 1000 and end 2000 seconds after the reference date fall on its day.
  EXPECT_EQ(transcodes(CT5CoreDataManager::predicateWithDateRange(1500, 1500)).size(), 3u);
  // Day two begins after second 1000 in any time zone, so the start date falls outside the range.
  EXPECT_TRUE(transcodes(CT5CoreDataManager::predicateWithDateRange(2 * 86400, 3 * 86400)).empty());
  EXPECT_EQ(manager_->allEntitiesWithDescription("CT5File").size(), 2u) << "the table survived";

  std::vector<std::string> names;
  manager_->enumerateSourceFileFormatNamesForFinishedTranscode(matched[0], [&](const std::string& n, bool* stop) {
    names.push_back(n);
    *stop = true;
  });
  EXPECT_EQ(names, std::vector<std::string>{"Apple"});
  manager_->removeFinishedTranscodesInList({matched[0]});
  EXPECT_EQ(transcodes().size(), 2u);
  manager_->removeAllFinishedTranscodeLogs();
  // The removal runs on the request queue, so its effect can only be checked after draining.
  drain();
  manager_->contextForCurrentThread();
  EXPECT_TRUE(transcodes().empty());
  EXPECT_TRUE(manager_->allEntitiesWithDescription("CT5File").empty());
}

TEST_F(ApplicationDatabaseTest, OrphanedThumbnailsGoAtLaunchWhereverTheyAre) {
  open();
  const fs::path thumbs = manager_->thumbnailDirectoryPath();
  EXPECT_EQ(fs::status(thumbs).permissions(), fs::perms::owner_all) << "thumbnails are private";
  // Covers a nested folder, a folder that is empty and hidden entries, as each is treated
  // differently.
  fs::create_directories(thumbs / "sub" / "empty");
  fs::create_directories(thumbs / ".hidden");
  for (const char* name : {"sub/named.tiff", "sub/orphan.tiff", "top.tiff", ".hidden/kept.tiff", ".dotfile"})
    std::ofstream((thumbs / name).string()) << "x";
  auto file = manager_->fileForPath(media("clip.mov", "x"));
  file->setThumbnailPath((thumbs / "sub" / "named.tiff").string());
  // Saves the one path that is in use before the cleanup is queued, so that the cleanup can see
  // it.
  manager_->commitChangesToDisk();
  manager_->removeOrphanedThumbnailFiles();
  drain();
  EXPECT_TRUE(fs::exists(thumbs / "sub" / "named.tiff"));
  EXPECT_FALSE(fs::exists(thumbs / "sub" / "orphan.tiff"));
  EXPECT_FALSE(fs::exists(thumbs / "top.tiff"));
  EXPECT_FALSE(fs::exists(thumbs / "sub" / "empty"));
  // No record names this file; it stays because hidden folders and hidden files are passed over.
  EXPECT_TRUE(fs::exists(thumbs / ".hidden" / "kept.tiff"));
  EXPECT_TRUE(fs::exists(thumbs / ".dotfile"));
}

// Random text of every kind the store must keep intact: quotes, SQL
// punctuation, multi-byte UTF-8 and NUL.
std::string RandomText(std::mt19937& random) {
  // The NUL piece is built with a length, because a literal would end at the NUL and add nothing.
  static const std::vector<std::string> pieces = {"a", "Z",  "\"", "'",         ";",    "--", "%",
                                                  "_", "\\", " ",  "é",         "日本", "🎬",  std::string(1, '\0'),
                                                  "?", "%@", "\n", "DROP TABLE"};
  // Both ends are included, so a text has 0 to 24 pieces and may be empty; the last index is
  // size() - 1.
  std::uniform_int_distribution<size_t> length(0, 24), pick(0, pieces.size() - 1);
  std::string text;
  for (size_t i = length(random); i > 0; --i) text += pieces[pick(random)];
  return text;
}

TEST_F(ApplicationDatabaseTest, TenThousandRecordsOfRandomTextReadBackExactly) {
  open();
  // A fixed seed repeats the same texts on each run, so a failing index can be looked at again.
  std::mt19937 random(20261226);
  struct Written {
    std::string preset, path;
    int64_t status;
  };
  std::vector<Written> written;
  auto context = manager_->contextForCurrentThread();
  for (int i = 0; i < 10000; ++i) {
    // None of the random pieces contains a digit, so the number at the end makes each path unique.
    // Statuses cycle through 3, 4 and 5.
    Written w{RandomText(random), "/media/" + RandomText(random) + std::to_string(i), 3 + i % 3};
    auto transcode = std::dynamic_pointer_cast<CT5FinishedTranscode>(
        context->insertNewObjectForEntityForName("CT5FinishedTranscode"));
    transcode->setPreset(w.preset);
    transcode->setStatus(w.status);
    // The start date doubles as the index, which lets the reader below restore the order of
    // writing.
    transcode->setStartDate(i);
    auto file = std::dynamic_pointer_cast<CT5File>(context->insertNewObjectForEntityForName("CT5File"));
    file->setFilePath(w.path);
    auto entry = std::dynamic_pointer_cast<CT5TranscodeSourceFileEntry>(
        context->insertNewObjectForEntityForName("CT5TranscodeSourceFileEntry"));
    // The entry joins a file to its transcode; without it the source path could not be reached
    // from the record.
    entry->setFile(file);
    entry->setTranscode(transcode);
    written.push_back(w);
  }
  std::shared_ptr<platform::Error> error;
  // A single save writes 30,000 objects, three for each round.
  ASSERT_TRUE(context->save(&error)) << (error ? error->localizedDescription() : "");

  std::vector<std::string> presets, paths;
  // Another thread has its own context, so the texts are read back from the store rather than from
  // the objects just written. The vectors are compared only after join().
  std::thread([&] {
    auto reader = manager_->contextForCurrentThread();
    ORVFetchRequest request = CT5FinishedTranscode::fetchRequest();
    // Sorted by start date ascending, so that position i holds what round i wrote.
    request.sortDescriptors = {{"startDate", true}};
    for (const auto& object : reader->executeFetchRequest(request)) {
      auto transcode = std::dynamic_pointer_cast<CT5FinishedTranscode>(object);
      presets.push_back(transcode->preset());
      std::string path;
      manager_->enumerateSourceFilePathsForFinishedTranscode(transcode, [&](const std::string& p, bool*) { path = p; });
      paths.push_back(path);
    }
  }).join();
  // Must hold before the loop indexes both vectors; paths grows in step with presets.
  ASSERT_EQ(presets.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(presets[i], written[i].preset) << i;
    ASSERT_EQ(paths[i], written[i].path) << i;
  }
  // Samples 11 of the presets, from 0 to 9970. Random presets can repeat, so a query may match
  // several records, and each match has to carry exactly the text that was asked for.
  for (size_t i = 0; i < written.size(); i += 997) {
    for (const auto& match : transcodes(CT5CoreDataManager::predicateWithPresetTitles({written[i].preset}))) {
      EXPECT_EQ(match->preset(), written[i].preset);
    }
  }
}

}  // namespace
