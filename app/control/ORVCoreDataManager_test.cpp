/*
 * Runs a store manager against real SQLite files in temporary folders and checks the results
 * through separate database connections. TestManager overrides the manager's hooks for models,
 * names, flags and user interface, so that alerts, relaunches and terminations are recorded
 * instead of carried out. The store location is static state of the manager class, so it has to be
 * set before a test creates its managers. Creating a TestManager opens nothing; the store is
 * opened when a test first asks for the coordinator or a context. Contexts belong to threads, and
 * a change saved on one thread reaches another when that thread next asks for its context.
 */
#include "app/control/ORVCoreDataManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "platform/foundation/notification_center.h"
#include "platform/process/process.h"
#include "platform/store/sqlite_database.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Builds "Notes 1" or "Notes 2"; version 2 differs only by the added author attribute, so a
// version 1 row can be carried over without losing a value. The names must stay in step with
// TestManager::names, which are looked up in the bundle.
std::shared_ptr<const ORVManagedObjectModel> NoteModel(int version) {
  ORVEntityDescription note{
      "Note", "", {{"title", ORVAttributeType::String}, {"tags", ORVAttributeType::Transformable}}, {}, {}, {}};
  if (version >= 2) note.attributes.push_back({"author", ORVAttributeType::String});
  return std::make_shared<const ORVManagedObjectModel>("Notes " + std::to_string(version), version,
                                                       std::vector<ORVEntityDescription>{note});
}

// A manager over a store in a test folder, recording what it asks of the user.
class TestManager : public ORVCoreDataManager {
 public:
  // Both versions are built in memory and no mapping is supplied, so the step from 1 to 2 has to
  // use an inferred mapping.
  std::shared_ptr<const ORVModelBundle> bundle = std::make_shared<const ORVModelBundle>(
      "/bundle/Notes.momd", std::vector<std::shared_ptr<const ORVManagedObjectModel>>{NoteModel(1), NoteModel(2)});
  // The order is that of the migration path. Tests clear this list to take the path away while the
  // bundle still holds both models.
  std::vector<std::string> names{"Notes 1", "Notes 2"};
  bool deleteOnUnrecoverable = false;
  bool readOnly = false;
  std::vector<std::string> alerts;
  std::vector<std::shared_ptr<platform::Error>> presented;
  int relaunches = 0;
  int terminations = 0;

  // The callbacks capture this, so they hold only for as long as the manager stays alive at the
  // same address.
  TestManager() {
    ORVCoreDataUserInterface ui;
    ui.presentError = [this](const std::shared_ptr<platform::Error>& error) { presented.push_back(error); };
    // Only the title is kept. The answer 0 stands for the default button, which in the failed
    // upgrade test means quitting.
    ui.runAlert = [this](const std::string& title, const std::string&, const std::vector<std::string>&) {
      alerts.push_back(title);
      return 0;
    };
    // Unlike a real termination this returns, so the manager's code after the call runs too and
    // the test can look at what it leaves behind.
    ui.terminate = [this] { ++terminations; };
    ui.launchNewInstance = [this] {
      ++relaunches;
      return true;
    };
    setUserInterface(ui);
  }
  std::shared_ptr<const ORVModelBundle> modelBundle() override { return bundle; }
  std::vector<std::string> orderedModelNames() override { return names; }
  bool shouldDeletePersistantStoreInCaseOfUnrecoverableError() override { return deleteOnUnrecoverable; }
  bool defaultReadOnly() override { return readOnly; }
  // Opening waits for the test to configure the manager.
  void runIntialContextCreations() override {}
};

class CoreDataManagerTest : public ::testing::Test {
 protected:
  // The process id and test name in the folder's name keep parallel runs apart, and removing the
  // folder first clears what an interrupted run with the same name left.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("stack-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Two levels are left uncreated on purpose: opening the store has to make "deep" as well as
    // "Store".
    storeFolder_ = folder_ / "deep" / "Store";
    // The flag marks the location as absolute; locationBeingUsedIsAbosolute() reports it.
    ORVCoreDataManager::setLocationToUse(storeFolder_.string(), true);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The tests open this file behind the manager's back, so the name has to match the one the
  // manager gives its store.
  std::string storePath() const { return (storeFolder_ / "OrvantaProducts.sqlite").string(); }
  // Leaves a version 1 store with one row, as an older application would. A failed ASSERT in here
  // ends this helper but not the test that called it.
  void makeVersion1Store() {
    fs::create_directories(storeFolder_);
    auto db = platform::SQLiteDatabase::open(storePath(), platform::SQLiteDatabase::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db->executeScript(NoteModel(1)->schemaSQL() + "PRAGMA user_version = 1;"));
    ASSERT_TRUE(db->execute("INSERT INTO Note (Z_ENT, title) VALUES ('Note', 'old')"));
  }

  fs::path folder_;
  fs::path storeFolder_;
};

// Covers both outcomes of preparing the folder: first it is missing, then its path is taken by a
// plain file and no directory can be made there.
TEST_F(CoreDataManagerTest, AMissingFolderIsCreatedAndAFileInItsPlaceIsError101) {
  auto manager = ORVCoreDataManager::create<TestManager>();
  ASSERT_TRUE(manager->persistentStoreCoordinator());
  EXPECT_TRUE(manager->persistentStoreCoordinator()->hasStore());
  EXPECT_TRUE(fs::is_directory(storeFolder_));
  auto db = platform::SQLiteDatabase::open(storePath(), platform::SQLiteDatabase::OpenMode::ReadOnly);
  EXPECT_EQ(db->userVersion(), 2) << "the highest version is chosen";
  // With a rollback journal that is deleted after each transaction, the store at rest is a single
  // file, which can be moved or copied on its own.
  EXPECT_EQ(db->journalMode(), "delete");

  fs::remove_all(storeFolder_);
  std::ofstream(storeFolder_.string()) << "a file";
  auto blocked = ORVCoreDataManager::create<TestManager>();
  // Exactly one error is expected at this point, so the count has to be checked before the context
  // is asked for, which presents another.
  EXPECT_FALSE(blocked->persistentStoreCoordinator());
  ASSERT_EQ(blocked->presented.size(), 1u);
  EXPECT_EQ(blocked->presented[0]->domain(), "YOUR_ERROR_DOMAIN");
  EXPECT_EQ(blocked->presented[0]->code(), 101);
  // Without a coordinator there is no context, and asking for one adds error 9999 behind the 101
  // already recorded; hence back() below.
  EXPECT_EQ(blocked->mainManagedObjectContext(), nullptr);
  ASSERT_EQ(blocked->presented.back()->code(), 9999);
  EXPECT_EQ(blocked->presented.back()->localizedFailureReason(), "There was an error building up the data file.");
}

// A context made while another program holds the store's lock has no
// connection; once the lock is gone, its thread's next use of it opens one.
TEST_F(CoreDataManagerTest, AContextMadeWhileTheStoreIsLockedConnectsOnceItIsFree) {
  // The short timeout makes the open on the worker give up while the other process still holds the
  // lock, instead of waiting until it is free.
  class QuicklyBusyManager : public TestManager {
   public:
    double storeBusyTimeoutSeconds() override { return 0.2; }
  };
  auto manager = ORVCoreDataManager::create<QuicklyBusyManager>();
  // The store has to be opened and created before the child starts, since the child locks an
  // existing file and the test is about a later context, not the first open.
  ASSERT_TRUE(manager->persistentStoreCoordinator() && manager->persistentStoreCoordinator()->hasStore());
  auto holder = platform::ChildProcess::launch(std::string(VARDELUNE_BUILD_DIR) + "/tests/store_lock_holder",
                                               {storePath(), "2"}, std::nullopt, platform::ProcessOutputMode::Capture);
  ASSERT_TRUE(holder);
  // Waits for the child to report its lock. The loop also ends if the child exits early, and the
  // assertion after it tells the two apart.
  while (holder->isRunning() && holder->standardOutput().find("locked") == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(holder->standardOutput().find("locked"), std::string::npos);
  // A new thread has no context yet, so its first request makes one while the lock is held.
  std::thread worker([&] {
    EXPECT_FALSE(manager->contextForCurrentThread()->hasStore()) << "the store was locked";
    // An ASSERT inside the lambda returns from the lambda alone, so the thread still ends normally
    // and join() below is reached.
    ASSERT_TRUE(holder->waitUntilExit(30));
    // Past the interval between two tries.
    std::this_thread::sleep_for(kORVStoreReconnectInterval);
    // Asking again is what triggers the new try; the context does not reconnect by itself.
    auto context = manager->contextForCurrentThread();
    ASSERT_TRUE(context->hasStore());
    context->insertNewObjectForEntityForName("Note")->setValueForKey(Value("after the lock"), "title");
    EXPECT_TRUE(context->save());
  });
  worker.join();
}

// Follows one object through both directions of change: inserted on the main thread, changed on a
// second, changed back on the main one and deleted on a third.
TEST_F(CoreDataManagerTest, ASaveOnOneThreadIsSeenOnAnother) {
  auto manager = ORVCoreDataManager::create<TestManager>();
  auto main = manager->contextForCurrentThread();
  ASSERT_TRUE(main);
  auto note = manager->newBackupEntityInstanceForClass("Note");
  note->setValueForKey(Value("first"), "title");
  note->setValueForKey(Value(platform::Array{Value("a"), Value("b")}), "tags");
  manager->commitChangesToDisk();
  // An object has a temporary ID until its first save. The URI is taken after the save because
  // other contexts can find the row only by its permanent ID.
  ASSERT_FALSE(note->objectID().isTemporaryID());
  const std::string uri = note->objectID().URIRepresentation();

  // The worker looks the object up by URI in its own context instead of touching note, which
  // belongs to the main thread's context.
  std::thread([&] {
    auto context = manager->contextForCurrentThread();
    ASSERT_TRUE(context);
    EXPECT_NE(context, main);
    auto seen = context->objectWithURI(uri);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->valueForKey("title").stringValue(), "first");
    // The array goes through the store as a transformable value and has to come back equal, not
    // merely present.
    EXPECT_EQ(seen->valueForKey("tags"), Value(platform::Array{Value("a"), Value("b")}));
    EXPECT_EQ(manager->threadsWithObjectContextsCount(), 2u);
    seen->setValueForKey(Value("changed on a thread"), "title");
    manager->commitChangesToDisk();
  }).join();
  EXPECT_EQ(manager->threadsWithObjectContextsCount(), 1u) << "the ended thread left the list";

  // The main context takes the other thread's save in at its next use.
  manager->contextForCurrentThread();
  // The existing object is brought up to date in place; note was not fetched again. Since the
  // other save has been taken in, the save below meets no conflict.
  EXPECT_EQ(note->valueForKey("title").stringValue(), "changed on a thread");
  note->setValueForKey(Value("main wins"), "title");
  std::shared_ptr<platform::Error> error;
  EXPECT_TRUE(main->save(&error));

  std::thread([&] {
    auto context = manager->contextForCurrentThread();
    auto seen = context->objectWithURI(uri);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->valueForKey("title").stringValue(), "main wins");
    context->deleteObject(seen);
    ASSERT_TRUE(context->save());
  }).join();
  // The lookup yields null for a row deleted elsewhere, and by then the main context's own object
  // is marked deleted too.
  EXPECT_EQ(manager->getObjectWithURL(uri), nullptr) << "deleted in the store";
  EXPECT_TRUE(note->isDeleted());
  // An ID whose row part is not a number, and a null ID, both give null rather than an error.
  EXPECT_EQ(manager->getObjectWithURL("Note/x"), nullptr);
  EXPECT_EQ(manager->getObjectWithManagedObjectID(nullptr), nullptr);
}

// Shows that a change already taken in causes no conflict, while one made unseen after that fails
// the whole save until the merge policy allows overwriting.
TEST_F(CoreDataManagerTest, ConflictingSavesFailUnlessOverwriting) {
  auto manager = ORVCoreDataManager::create<TestManager>();
  auto note = manager->newBackupEntityInstanceForClass("Note");
  // This save gives note the permanent ID that the worker uses below.
  ASSERT_TRUE(manager->contextForCurrentThread()->save());
  std::thread([&] {
    auto seen = manager->contextForCurrentThread()->objectWithURI(note->objectID().URIRepresentation());
    seen->setValueForKey(Value("theirs"), "title");
    ASSERT_TRUE(manager->contextForCurrentThread()->save());
  }).join();
  auto main = manager->mainManagedObjectContext();  // takes the change in
  note->setValueForKey(Value("mine"), "title");
  // A second pending change that has no conflict of its own; it shows whether a failed save is
  // undone as a whole.
  auto added = manager->newBackupEntityInstanceForClass("Note");
  // A second writer behind the context's back.
  auto db = platform::SQLiteDatabase::open(storePath(), platform::SQLiteDatabase::OpenMode::ReadWrite);
  // Raising Z_OPT makes the row look changed since the main context last read it, though its title
  // is the same. That mismatch is what the save detects.
  ASSERT_TRUE(db->execute("UPDATE Note SET Z_OPT = Z_OPT + 1"));
  std::shared_ptr<platform::Error> error;
  EXPECT_FALSE(main->save(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kORVManagedObjectMergeError);
  EXPECT_TRUE(added->objectID().isTemporaryID()) << "nothing of the failed save stays";
  // Just the first note is in the table: the insert of added was rolled back together with the
  // conflicting update.
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM Note").integerValue(), 1);
  // The failed save kept its pending changes, so the same edits go through on the second try: the
  // title becomes "mine" and the count goes from 1 to 2.
  main->setMergePolicy(ORVMergePolicy::Overwrite);
  EXPECT_TRUE(main->save());
  EXPECT_EQ(db->queryValue("SELECT title FROM Note WHERE Z_PK = ?", {Value(note->objectID().rowid)}).stringValue(),
            "mine");
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM Note").integerValue(), 2);
}

// The manager migrates the file, then starts a new instance and quits rather than opening the
// store itself. As the fake termination returns, the test still gets a coordinator, but one
// without a store.
TEST_F(CoreDataManagerTest, AnOlderStoreIsMigratedAndTheApplicationRelaunched) {
  makeVersion1Store();
  std::vector<std::string> seen;
  auto center = platform::NotificationCenter::defaultCenter();
  // An empty name with no sender filter receives notifications of different names. The prefix
  // stops before the "n" because one of the three constants is spelled without it.
  auto token = center->addObserverForName("", nullptr, nullptr, [&](const platform::Notification& n) {
    if (n.name.find("kORVCoreDataMigratio") == 0) seen.push_back(n.name);
  });
  auto manager = ORVCoreDataManager::create<TestManager>();
  auto coordinator = manager->persistentStoreCoordinator();
  // Has to happen before the test ends, because the observer writes to the local vector seen.
  center->removeObserver(token);
  ASSERT_TRUE(coordinator);
  EXPECT_FALSE(coordinator->hasStore()) << "the relaunched application opens it";
  EXPECT_EQ(seen, (std::vector<std::string>{kORVCoreDataMigrationIsAboutToBeginNotification,
                                            kORVCoreDataMigratioHasBegunNotification,
                                            kORVCoreDataMigrationHasEndedNotification}));
  EXPECT_TRUE(manager->alerts.empty());
  EXPECT_EQ(manager->relaunches, 1);
  EXPECT_EQ(manager->terminations, 1);
  auto db = platform::SQLiteDatabase::open(storePath(), platform::SQLiteDatabase::OpenMode::ReadOnly);
  EXPECT_EQ(db->userVersion(), 2);
  EXPECT_EQ(db->queryValue("SELECT title FROM Note").stringValue(), "old");
}

// With no names there is no path, and iterativeMigrateURL returns true with the file still at
// version 1. The manager has to notice that the store does not fit; a relaunch would meet the same
// store again and loop.
TEST_F(CoreDataManagerTest, NoMigrationPathIsAFailedUpgradeNotAnotherRelaunch) {
  makeVersion1Store();
  auto manager = ORVCoreDataManager::create<TestManager>();
  manager->names.clear();
  manager->persistentStoreCoordinator();
  EXPECT_EQ(manager->relaunches, 0);
  EXPECT_EQ(manager->alerts, std::vector<std::string>{"Invalid Data Upgrade"});
  EXPECT_EQ(manager->terminations, 1);

  // The first manager left the file at version 1, so this one meets the same failure. Being
  // allowed to delete changes the alert, but the answer 0 still quits and the store stays.
  auto deleting = ORVCoreDataManager::create<TestManager>();
  deleting->names.clear();
  deleting->deleteOnUnrecoverable = true;
  deleting->persistentStoreCoordinator();
  EXPECT_EQ(deleting->alerts, std::vector<std::string>{"Upgrade failed"});
  EXPECT_EQ(deleting->terminations, 1) << "the default answer quits";
  EXPECT_TRUE(fs::exists(storePath()));
}

// Reads the bytes unchanged. A file that can't be opened gives an empty string, which the
// comparison with the damaged bytes would show as a difference.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A damaged store is kept under a dated name, a new one records from then on,
// and the user is told once where the old one went.
TEST_F(CoreDataManagerTest, ADamagedStoreIsMovedAsideAndANewOneMade) {
  // The fixed seed makes the same noise on each run, so a failing case can be repeated.
  std::mt19937 random(54);
  const auto noise = [&random](size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
  };
  // Each function spoils the file differently. Truncation leaves a broken last page: 409600 bytes
  // become 204800 + 1000 = 205800, which is 50 pages of 4096 and 1000 bytes over. The random
  // header covers SQLite's 100-byte file header. The damaged page is the middle one: with 101
  // pages, 101 / 2 = 50, so 4096 bytes from offset 204800 are replaced while the header stays
  // valid.
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"truncated", [](std::string& bytes) { bytes.resize(bytes.size() / 2 + 1000); }},
      {"garbage", [&](std::string& bytes) { bytes = noise(4096); }},
      {"random header", [&](std::string& bytes) { bytes.replace(0, 100, noise(100)); }},
      {"damaged page", [&](std::string& bytes) { bytes.replace((bytes.size() / 4096 / 2) * 4096, 4096, noise(4096)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Also removes the previous case's backup, so each case starts with no store at all.
    fs::remove_all(storeFolder_);
    {
      // The inner scope lets go of the manager and the second connection before the file is
      // rewritten underneath them.
      auto manager = ORVCoreDataManager::create<TestManager>();
      ASSERT_TRUE(manager->persistentStoreCoordinator()->hasStore());
      auto db = platform::SQLiteDatabase::open(storePath(), platform::SQLiteDatabase::OpenMode::ReadWrite);
      ASSERT_TRUE(db->beginTransaction());
      // 2000 titles of 200 characters make about 400000 bytes, or some 98 pages, so that the
      // middle page holds rows and is not an empty part of the file. One transaction spares a
      // commit per row.
      for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(db->execute("INSERT INTO Note (Z_ENT, title) VALUES ('Note', ?)", {Value(std::string(200, 'n'))}));
      }
      ASSERT_TRUE(db->commitTransaction());
    }
    std::string bytes = ReadFile(storePath());
    c.damage(bytes);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next manager opens the file.
    std::ofstream(storePath(), std::ios::binary | std::ios::trunc) << bytes;

    auto recovering = ORVCoreDataManager::create<TestManager>();
    ASSERT_TRUE(recovering->persistentStoreCoordinator());
    ASSERT_TRUE(recovering->persistentStoreCoordinator()->hasStore());
    const std::string backup = recovering->damagedStoreBackupPath();
    // The suffix is eight digits for the day and six for the time, appended after the full file
    // name.
    EXPECT_TRUE(std::regex_match(fs::path(backup).filename().string(),
                                 std::regex("OrvantaProducts\\.sqlite-damaged-[0-9]{8}-[0-9]{6}")))
        << backup;
    EXPECT_EQ(ReadFile(backup), bytes) << "the damaged store is kept as it was";
    EXPECT_EQ(recovering->alerts, std::vector<std::string>{"Database Damaged"});

    // Having a store is not enough; a save that can be read back shows that the new one takes
    // records.
    auto note = recovering->newBackupEntityInstanceForClass("Note");
    note->setValueForKey(Value("after"), "title");
    EXPECT_TRUE(recovering->contextForCurrentThread()->save());
    auto db = platform::SQLiteDatabase::open(storePath(), platform::SQLiteDatabase::OpenMode::ReadOnly);
    EXPECT_EQ(db->queryValue("SELECT title FROM Note").stringValue(), "after");

    // A later manager finds the new, intact store, so it has neither an alert to show nor a backup
    // path to report.
    auto next = ORVCoreDataManager::create<TestManager>();
    ASSERT_TRUE(next->persistentStoreCoordinator()->hasStore());
    EXPECT_TRUE(next->alerts.empty()) << "told once";
    EXPECT_TRUE(next->damagedStoreBackupPath().empty());
  }
}

// The cases also fix how ties are settled: of two models at version 3 the first is taken, of two
// at version 0 the last. The pointer comparison tells equal versions apart.
TEST_F(CoreDataManagerTest, ModelChoiceTakesTheHighestVersion) {
  struct Case {
    std::vector<int> versions;
    int64_t chosen;
    size_t index;
  };
  const Case cases[] = {{{1, 3, 2}, 3, 1}, {{0, 0}, 0, 1}, {{3, 3}, 3, 0}};
  for (const Case& c : cases) {
    auto manager = ORVCoreDataManager::create<TestManager>();
    std::vector<std::shared_ptr<const ORVManagedObjectModel>> models;
    for (int v : c.versions)
      models.push_back(std::make_shared<const ORVManagedObjectModel>("m", v, std::vector<ORVEntityDescription>{}));
    // Replaces the bundle before the model is first asked for, so the choice is made among these
    // models alone.
    manager->bundle = std::make_shared<const ORVModelBundle>("b", models);
    EXPECT_EQ(manager->managedObjectModel(), models[c.index]);
    EXPECT_EQ(manager->managedObjectModel()->version(), c.chosen);
  }
}

TEST_F(CoreDataManagerTest, ReadOnlyStoresAndTheLocationFlag) {
  // The writer creates the file first, as the reader is to open an existing store.
  auto writer = ORVCoreDataManager::create<TestManager>();
  ASSERT_TRUE(writer->persistentStoreCoordinator()->hasStore());
  auto reader = ORVCoreDataManager::create<TestManager>();
  reader->readOnly = true;
  ASSERT_TRUE(reader->persistentStoreCoordinator()->hasStore());
  EXPECT_TRUE(reader->persistentStoreCoordinator()->isReadOnly());
  // Inserting works in memory even on a read-only store; it is the save that fails.
  reader->newBackupEntityInstanceForClass("Note");
  EXPECT_FALSE(reader->contextForCurrentThread()->save());

  // Passing the location already in use leaves the earlier flag in place, so this false has no
  // effect.
  ORVCoreDataManager::setLocationToUse(storeFolder_.string(), false);
  EXPECT_TRUE(ORVCoreDataManager::create<TestManager>()->locationBeingUsedIsAbosolute())
      << "the same location keeps its flag";
}

// A context can be saved only on its own thread. A commit from a thread that has none therefore
// leaves a request, which the main thread meets when it next asks for its context.
TEST_F(CoreDataManagerTest, ACommitOnAThreadWithoutContextAsksTheOthersToSave) {
  auto manager = ORVCoreDataManager::create<TestManager>();
  auto note = manager->newBackupEntityInstanceForClass("Note");
  note->setValueForKey(Value("pending"), "title");
  std::thread([&] { manager->commitChangesToDisk(); }).join();
  auto db = platform::SQLiteDatabase::open(storePath(), platform::SQLiteDatabase::OpenMode::ReadOnly);
  EXPECT_EQ(db->queryValue("SELECT count(*) FROM Note").integerValue(), 0) << "saved on its own thread only";
  // Called for its effect: the pending save happens inside it, and the returned context is not
  // needed.
  manager->contextForCurrentThread();
  EXPECT_EQ(db->queryValue("SELECT title FROM Note").stringValue(), "pending");
}

// Deletion does nothing when the store file itself is missing, even if a journal lies beside its
// path.
TEST_F(CoreDataManagerTest, DeletingWithoutAStoreFileLeavesItsCompanions) {
  auto manager = ORVCoreDataManager::create<TestManager>();
  // The manager has opened nothing yet, so the folder for the stray journal has to be made here.
  fs::create_directories(storeFolder_);
  std::ofstream(storePath() + "-journal") << "x";
  manager->deleteEntireDatabaseAtLocation(platform::URL::fileURLWithPath(storePath()));
  EXPECT_TRUE(fs::exists(storePath() + "-journal"));
  ASSERT_TRUE(manager->persistentStoreCoordinator());
  // Opening the store may already have removed the stray journal; remove() returns false for a
  // missing file and does not throw.
  fs::remove(storePath() + "-journal");
  manager->deleteEntireDatabaseAtLocation(platform::URL::fileURLWithPath(storePath()));
  EXPECT_FALSE(fs::exists(storePath()));
}

// Gives ORVEntityGenerator the entity name to look up, which the shared instance's generic model
// lacks.
struct Note : ORVManagedObject {
  static constexpr const char* kEntityName = "Note";
};

// The shared instance outlives this test, so a later test in the same process that asks for it
// gets this one, with the location set here. That is why the other tests create their own
// managers.
TEST(CoreDataManagerShared, TheFirstClassToAskMakesTheSharedInstance) {
  const fs::path folder = fs::temp_directory_path() / ("stack-shared-" + std::to_string(::getpid()));
  ORVCoreDataManager::setLocationToUse(folder.string(), true);
  auto first = ORVCoreDataManager::sharedInstance<ORVCoreDataManager>();
  ASSERT_TRUE(first);
  // The class asked for matters on the first call only; afterwards the existing object is returned
  // even though it is no TestManager.
  EXPECT_EQ(ORVCoreDataManager::sharedInstance<TestManager>(), first);
  EXPECT_EQ(dynamic_cast<TestManager*>(first.get()), nullptr);
  EXPECT_EQ(first->managedObjectModelName(), "GenericModel");
  // The generic model has no entity of that name: nothing to make or count.
  EXPECT_EQ(ORVEntityGenerator<Note>::newBackupEntity(), nullptr);
  EXPECT_TRUE(ORVEntityGenerator<Note>::allBackupEntities().empty());
  // An unknown entity counts as kNSNotFound, not 0, which keeps it apart from an entity without
  // rows.
  EXPECT_EQ(ORVEntityGenerator<Note>::countOfAllBackupEntities(), platform::kNSNotFound);
  fs::remove_all(folder);
}

}  // namespace
