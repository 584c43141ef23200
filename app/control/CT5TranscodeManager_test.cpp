/*
 * Runs a real CT5TranscodeManager against fakes of its neighbours and checks the queue, the
 * service slots, watch folders, delivery, records and grouping. The fixture builds an environment,
 * lets derived fixtures change it through customise, and only then creates the manager. A test
 * hands in file details, calls settle so that work passed between the manager's queues has run,
 * and reads the statuses; it then plays the service by reporting ends under the item's task id.
 * Statuses are compared as numbers: 1 is ready, 2 processing, 3 cancelled, 4 failed and 5
 * complete. The fakes record what they are asked, partly under a mutex, because calls can come
 * from the manager's queues while the test thread reads.
 */
#include "app/control/CT5TranscodeManager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/control/CT5CoreDataManager.h"
#include "app/control/CT5Preferences.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/system/recent_documents.h"
#include "testing/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vardelune_testing::TemporaryFolder;

// Keeps what the manager sets on the options, for the tests to read back. ranges stays unset until
// it is given, so a test can tell no call from an empty list. Nothing is encoded, but the class
// names let the options go into a task archive.
class FakeOptions : public platform::Archivable {
 public:
  std::vector<std::string> archiveClassNames() const override { return {"AVCMediaConversionOptions", "NSObject"}; }
  void encodeWithCoder(platform::KeyedArchiver&) const override {}
  platform::Dictionary registry;
  std::optional<platform::Array> ranges;
};

class FakePreset : public CT5TranscodePreset {
 public:
  explicit FakePreset(std::string moniker) : moniker_(std::move(moniker)) {}
  // Copies every field into a new object. Settings the manager makes on its copy leave the test's
  // preset alone, and a comparison with the test's pointer shows whether an item holds the
  // original.
  CT5TranscodePresetRef copy() const override { return std::make_shared<FakePreset>(*this); }
  std::string presetId() const override { return "id-" + moniker_; }
  std::string moniker() const override { return moniker_; }
  std::vector<std::string> activeOutputPaths() const override { return outputs; }
  bool outputPathMaintainsVolumeStructure() const override { return volumeStructure; }
  bool outputPathMaintainsWatchFolderStructure() const override { return watchStructure; }
  bool forgoLogEntries() const override { return forgoLog; }
  int64_t logSourceChecksumTypes() const override { return 2; }
  int64_t logOutputChecksumTypes() const override { return 0; }
  bool sharePreset() const override { return false; }
  bool excludeCertainAudioTracks() const override { return excludeTracks; }
  platform::Array excludedAudioTrackDictionaries() const override { return excluded; }
  bool atLeastOneActiveFormatMatchesUtilitiesInList(const HDFUtilityList&) const override { return true; }
  std::vector<std::string> activeWatchFoldersContainingMediaFilePath(const std::string& path) const override {
    // rfind with position 0 matches only at the start of the path: with "/W", the file "/W/a.mov"
    // belongs to the watch folder and "/X/b.mov" does not. An empty watchFolder contains nothing.
    if (!watchFolder.empty() && path.rfind(watchFolder, 0) == 0) return {watchFolder};
    return {};
  }
  bool customMergeAndSpanPreferences() const override { return customGroups; }
  bool searchForSpanPartners() const override { return spanPartners; }
  bool searchForMergePartners() const override { return false; }
  bool outputMergedOrSpannedFileOnly() const override { return groupOnly; }
  void setTcInterface(CT5TimecodeSettingsRef) override {}
  void setColorLUTPath(std::optional<std::string>) override {}

  std::string moniker_;
  std::vector<std::string> outputs;
  bool volumeStructure = false, watchStructure = false, forgoLog = false, excludeTracks = false;
  // With groupOnly left true, a series is made without its single files; tests that expect both
  // set it to false.
  bool customGroups = false, spanPartners = false, groupOnly = true;
  platform::Array excluded;
  std::string watchFolder;
};

// Hands out fresh options on each request and remembers the last ones, so a test can look at what
// the manager wrote into them after assembling a task.
class FakePresets : public CT5TranscodePresetOperations {
 public:
  CT5TranscodePresetList activePresets() override { return active; }
  CT5TranscodePresetRef dunmerrowPostPreset() override { return std::make_shared<FakePreset>("Dunmerrow Post"); }
  bool activeWatchFolderAnalysis() override { return watching; }
  bool managedPresetsAreFreeOfProblems(int64_t, bool) override { return true; }
  CCSConversionOptionsObject conversionOptionsForPreset(
      const CT5TranscodePresetRef&, const std::vector<std::shared_ptr<HDFMediaFileDetail>>&) override {
    // Null options make configureTranscodeForProcessing return false, which is how a test gets a
    // task that cannot be assembled.
    if (noOptions) return nullptr;
    lastOptions = std::make_shared<FakeOptions>();
    return lastOptions;
  }
  void setAudioTrackOmissionRegistry(const CCSConversionOptionsObject& options,
                                     const platform::Dictionary& r) override {
    // The cast holds because the options reaching this fake were made by
    // conversionOptionsForPreset above. A test that passes options of another type into the
    // manager would break it.
    std::static_pointer_cast<FakeOptions>(options)->registry = r;
  }
  void setTimeRangeDictionaries(const CCSConversionOptionsObject& options, const platform::Array& ranges) override {
    std::static_pointer_cast<FakeOptions>(options)->ranges = ranges;
  }
  CT5TimecodeSettingsRef newTimecodeInterface() override { return nullptr; }
  CT5TranscodePresetList active;
  std::shared_ptr<FakeOptions> lastOptions;
  bool watching = false;
  bool noOptions = false;
};

// Records what a service is sent. An empty archive means that no task was handed over, and tests
// rely on this to show that an ended or removed item was not started after all.
class FakeService : public CT5TranscodeServiceProxy {
 public:
  bool forceDaemonTemporaryFolderToPath(const std::string& path) override {
    folder = path;
    // The folder is stored before the callback runs, so it can be read while the hand-over is held
    // up.
    if (handOver) handOver();
    return true;
  }
  // Runs inside the hand-over of the folder, as a service that is slow to answer.
  std::function<void()> handOver;
  void invokeEncodeVideoConversionForTask(const platform::Data& task, int64_t, int64_t) override { archive = task; }
  void cancelTask() override { ++cancels; }
  std::string folder;
  platform::Data archive;
  // Atomic, because the test thread reads the count without a lock while a queue of the manager
  // may still be adding to it.
  std::atomic<int> cancels{0};
};

// Notes the requests for posters but answers none of them. A test that wants a poster to arrive
// calls imageFileCreatedForHDVideoFile on the manager itself.
class FakeMetadata : public CT5MetadataServiceProxy {
 public:
  void asynchronuslyCreateImageFileForHDVideoFileAtPath(const std::string& path, const platform::Data&,
                                                        const std::string&) override {
    std::lock_guard lock(mutex);
    requested.push_back(path);
  }
  std::mutex mutex;
  std::vector<std::string> requested;
};

class FakeCommunication : public CT5TranscodeCommunication {
 public:
  // Answer gives a new service at once, NoProxy answers with a null service, and Never keeps the
  // completion in held, so that the test can call it late or not at all.
  enum class Launch { Answer, NoProxy, Never };
  std::string broadcastSignature() override { return "QpTzwLmoxa5710"; }
  void launchAndConnectToExternalTranscodingApp(LaunchCompletion completion) override {
    // The lock is still held when the completion is called below. The completion must therefore
    // not call back into this object on the same thread, since the mutex is not recursive.
    std::lock_guard lock(mutex);
    if (launch == Launch::Never) {
      held.push_back(std::move(completion));
      heldArrived.notify_all();
      return;
    }
    if (launch == Launch::NoProxy) return completion(nullptr, 0);
    auto service = std::make_shared<FakeService>();
    // Only the first service is held up: services is still empty when it is made, and any later
    // one hands over at once.
    if (holdFirstHandOver && services.empty()) {
      service->handOver = [this] {
        std::unique_lock lock(mutex);
        handOverHeld = true;
        handOverChanged.notify_all();
        // Waiting gives the mutex back, so other calls into this object go through while the
        // hand-over is held. The ten-second limit keeps a test that never releases it from
        // hanging.
        handOverChanged.wait_for(lock, std::chrono::seconds(10), [&] { return handOverReleased; });
      };
    }
    services.push_back(service);
    // Process ids count up from 1000 in launch order, so services[0] has 1000 and services[1] has
    // 1001. Tests name a vanished process by these numbers.
    completion(service, nextPid++);
  }
  bool holdFirstHandOver = false;
  bool handOverHeld = false;
  bool handOverReleased = false;
  std::condition_variable_any handOverChanged;
  bool waitForHeldHandOver() {
    std::unique_lock lock(mutex);
    return handOverChanged.wait_for(lock, std::chrono::seconds(10), [&] { return handOverHeld; });
  }
  void releaseHandOver() {
    std::lock_guard lock(mutex);
    handOverReleased = true;
    handOverChanged.notify_all();
  }
  std::shared_ptr<CT5TranscodeServiceProxy> proxyForProcessingDaemon(int32_t pid) override {
    std::lock_guard lock(mutex);
    // Undoes that numbering: 1001 gives index 1. An id below 1000 turns into a huge unsigned
    // index, fails the bound check and gives null like an id that was never handed out.
    size_t index = static_cast<size_t>(pid - 1000);
    return index < services.size() ? services[index] : nullptr;
  }
  void transcodingAboutToBeginForTranscodeGUIItemWithId(const std::string&, const std::string&) override {}
  void beginObservingProcessWithId(int64_t pid) override {
    std::lock_guard lock(mutex);
    watched.push_back(pid);
  }
  std::vector<int64_t> watched;
  void endTranscodeServiceWithProcessId(int64_t pid) override {
    std::lock_guard lock(mutex);
    ended.push_back(pid);
  }
  std::vector<int64_t> ended;
  void transcodeFinishedWithId(const std::string& taskId, int64_t status,
                               const std::vector<std::string>& paths) override {
    std::lock_guard lock(mutex);
    finished.push_back({taskId, status, paths});
  }
  void makeTranscodeObservationEntryForTranscodeWithId(const std::string& transcodeId,
                                                       const std::vector<std::string>& paths,
                                                       const std::string& moniker) override {
    std::lock_guard lock(mutex);
    observed.push_back({transcodeId, paths, moniker});
  }
  // Shared by two lists: observed fills all the fields, while entries in queuedForUser leave the
  // moniker empty.
  struct Observed {
    std::string transcodeId;
    std::vector<std::string> paths;
    std::string moniker;
  };
  std::vector<Observed> observed;
  void transcodeQueuedForSourcePaths(const std::string& transcodeId, const std::vector<std::string>& paths) override {
    std::lock_guard lock(mutex);
    queuedForUser.push_back({transcodeId, paths, ""});
  }
  std::vector<Observed> queuedForUser;
  void createConnectionToExternalMetadataApplication(
      std::function<void(std::shared_ptr<CT5MetadataServiceProxy>)> completion) override {
    // Answers on the caller's thread before returning, and with null once a test has cleared
    // metadata, which stands for a service that cannot be reached.
    completion(metadata);
  }
  struct Finished {
    std::string taskId;
    int64_t status;
    std::vector<std::string> paths;
  };
  std::mutex mutex;
  Launch launch = Launch::Answer;
  int64_t nextPid = 1000;
  std::vector<std::shared_ptr<FakeService>> services;
  std::vector<LaunchCompletion> held;
  std::condition_variable_any heldArrived;
  // Returns true once a launch completion is waiting in held, or false after ten seconds. Needed
  // because the launch request arrives on another thread than the test's.
  bool waitForHeldLaunch() {
    std::unique_lock lock(mutex);
    return heldArrived.wait_for(lock, std::chrono::seconds(10), [&] { return !held.empty(); });
  }
  std::vector<Finished> finished;
  std::shared_ptr<FakeMetadata> metadata = std::make_shared<FakeMetadata>();
};

// Notes the paths sent for analysis together with their type, and gives back whatever groups the
// test has put in. There is no lock, so tests read it once the manager's work has settled.
class FakeAnalysis : public CT5TranscodeFormatAnalysis {
 public:
  void analyzeFilePathsForHDMediaFiles(const std::vector<std::string>& paths, int64_t type) override {
    analysed.push_back({paths, type});
  }
  std::vector<std::set<std::string>> knownGroupsOfFilePathsConformingToGroupingParadigm(int64_t) override {
    return groups;
  }
  std::vector<std::pair<std::vector<std::string>, int64_t>> analysed;
  std::vector<std::set<std::string>> groups;
};

struct LoggedTranscode {
  int64_t status;
  std::vector<std::string> delivered;
};

class TranscodeManagerTest : public ::testing::Test {
 protected:
  // Starts each test with one slot, files going straight into the queue, no merging of volumes,
  // and spans delivered as the joined file only. Tests change single settings afterwards, also
  // while the manager is running.
  void SetUp() override {
    defaults = std::make_shared<platform::UserDefaults>("CT5TranscodeManagerTest", folder.file("settings"));
    defaults->setInteger(1, kCT5MaximumConcurrentTranscodesKey);
    // With 2, received files become queue items at once; with 0 they wait as entries in
    // itemsToConfigure. Tests of grouping switch between the two.
    defaults->setInteger(2, "automaticProcessingSelectionIndex");
    defaults->setBool(false, "mergeVolumesPref");
    defaults->setBool(true, "mergeSpanPref");
    defaults->setBool(true, "outputMergeOnlyPref");
    preset = std::make_shared<FakePreset>("Proxy");
    presets->active = {preset};
    CT5TranscodeManagerEnvironment environment = environmentWithFolder(folder.file("Transcode"));
    environment.formatAnalysis = analysis;
    environment.launchTimeoutSeconds = 5;
    // Called by the manager when an item is recorded, possibly on one of its queues, hence the
    // lock. The writer holds a plain pointer to the fixture, so the manager must not outlive it.
    environment.logWriter = [this](const std::shared_ptr<CT5TranscodeController>& item,
                                   const std::vector<std::string>& delivered, int64_t, int64_t) {
      std::lock_guard lock(logMutex);
      logged.push_back({item->conversionStatus(), delivered});
    };
    // Runs after the defaults above are in place, so a derived fixture can replace any of them. It
    // is called from SetUp and not from a constructor, where the derived version would not be
    // reached.
    customise(environment);
    manager = CT5TranscodeManager::create(environment);
  }
  virtual void customise(CT5TranscodeManagerEnvironment&) {}
  // The fixture's neighbours, a main queue of its own and the temporary folder.
  CT5TranscodeManagerEnvironment environmentWithFolder(const std::string& tempFolder) {
    CT5TranscodeManagerEnvironment environment;
    environment.defaults = defaults;
    environment.notificationCenter = center;
    environment.mainQueue = platform::DispatchQueue::serial("test main queue");
    environment.presets = presets;
    environment.communication = communication;
    environment.tempFolder = tempFolder;
    return environment;
  }

  // Lets the work handed between the manager's queues run out.
  void settle() {
    // An empty sync returns after the work queued before it on a serial queue. That work may queue
    // more on another queue, so one pass would not do; eight rounds let it hop several times.
    // Delayed work, such as a poster time limit, is not waited for.
    for (int round = 0; round < 8; ++round) {
      manager->configurationQueue()->sync([] {});
      manager->processingQueue()->sync([] {});
      manager->externalCommunicationAppLaunchQueue()->sync([] {});
      manager->mainQueue()->sync([] {});
    }
  }

  // The path need not exist. With the default image set, the item does not have to wait for a
  // poster; passing false sends it down the path that asks the metadata service for one.
  CT5MediaFileDetailRef detail(const std::string& path, bool withImage = true) {
    auto d = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {HDFUtility::utility()},
                                                              std::make_shared<platform::Dictionary>());
    if (withImage) d->setImageFile(path + ".jpg");
    return d;
  }

  // The names of the configuration entries, which are then removed.
  std::vector<std::string> configuredMonikers() {
    std::vector<std::string> names;
    for (const auto& entry : manager->itemsToConfigure()) names.push_back(entry->moniker().value_or(""));
    manager->removeConfigurationInterfaces(manager->itemsToConfigure());
    settle();
    return names;
  }

  std::vector<int64_t> statuses() {
    std::vector<int64_t> result;
    for (const auto& item : manager->queuedTranscodes()) result.push_back(item->status());
    return result;
  }

  // Valid only for an item whose task has been assembled, since a waiting item may have no task to
  // read from. An index past the end throws.
  std::string taskIdOf(size_t index) { return *manager->queuedTranscodes().at(index)->distributedTask()->taskId(); }

  TemporaryFolder folder;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
  std::shared_ptr<FakePreset> preset;
  std::shared_ptr<FakePresets> presets = std::make_shared<FakePresets>();
  std::shared_ptr<FakeCommunication> communication = std::make_shared<FakeCommunication>();
  std::shared_ptr<FakeAnalysis> analysis = std::make_shared<FakeAnalysis>();
  std::mutex logMutex;
  std::vector<LoggedTranscode> logged;
  // Declared last and therefore released first, while the mutex and the list that the log writer
  // uses still exist.
  std::shared_ptr<CT5TranscodeManager> manager;
};

TEST_F(TranscodeManagerTest, MaximumOfOneRunsItemsOneAfterAnother) {
  std::vector<bool> idleChanges;
  manager->setIsIdleObserver([&](bool idle) { idleChanges.push_back(idle); });
  // The second argument tells how the files belong together: 0 for separate files, 1 for a span, 2
  // for a merge. The third tells where they came from: 1 for the user, 2 for a watch folder.
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov"), detail("/m/b.mov"), detail("/m/c.mov")}, 0, 1, true);
  settle();
  ASSERT_EQ(statuses(), (std::vector<int64_t>{2, 1, 1}));
  EXPECT_EQ(manager->enqueuedTranscodes(), 3u);
  EXPECT_EQ(manager->activeTranscodes(), 1u);
  EXPECT_FALSE(manager->isIdle());

  // The service got its own folder and a task archive that decodes.
  ASSERT_EQ(communication->services.size(), 1u);
  auto service = communication->services[0];
  EXPECT_TRUE(fs::is_directory(service->folder));
  // The service's folder lies directly in the manager's temporary folder, so clearing that folder
  // also takes the scratch of each service with it.
  EXPECT_EQ(fs::path(service->folder).parent_path(), fs::path(manager->tempFolder()));
  EXPECT_FALSE(service->archive.empty());
  auto task = manager->queuedTranscodes()[0]->distributedTask();
  EXPECT_EQ(task->taskPid(), 1000);
  EXPECT_EQ(task->conversionFolder(), service->folder);

  manager->updateTranscodePercentageCompleteForTaskWithId(taskIdOf(0), 0.42);
  settle();
  EXPECT_DOUBLE_EQ(manager->queuedTranscodes()[0]->percentComplete(), 0.42);

  // A failure frees the slot just as a success would: the next waiting item moves from 1 to 2, and
  // the failed one keeps its place in the list.
  manager->transcodedTaskWithIdDidComeToAnEnd(taskIdOf(0), 4);
  settle();
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 2, 1}));
  manager->transcodedTaskWithIdDidComeToAnEnd(taskIdOf(1), 3);
  settle();
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 3, 2}));
  manager->transcodedTaskWithIdDidComeToAnEnd(taskIdOf(2), 3);
  settle();
  EXPECT_TRUE(manager->isIdle());
  // With one slot, the manager falls idle after each end before it takes the next item. Three
  // items thus give three pairs of busy and idle, not one pair around the whole run.
  EXPECT_EQ(idleChanges, (std::vector<bool>{false, true, false, true, false, true}));
  // A second end report for the same task does not count a service off twice.
  manager->transcodedTaskWithIdDidComeToAnEnd(taskIdOf(2), 3);
  settle();
  EXPECT_EQ(manager->activeTranscodes(), 0u);
}

TEST_F(TranscodeManagerTest, ReprocessingAndForcingFollowTheirStatusTables) {
  // With a limit of 0 nothing starts by itself, so a status changes only through the call a case
  // makes. Forcing and reprocessing start the item in spite of the limit.
  defaults->setInteger(0, kCT5MaximumConcurrentTranscodesKey);
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov"), detail("/m/b.mov"), detail("/m/c.mov")}, 0, 1, true);
  settle();
  ASSERT_EQ(statuses(), (std::vector<int64_t>{1, 1, 1}));
  struct Case {
    const char* name;
    int64_t before;
    std::function<void()> act;
    int64_t after;
  };
  // Each case sets item 0 to a status, makes one call and compares. Going by the results, a
  // complete item restarts only through the call for successful items, a failed one is forced only
  // if a restart is allowed, and an index past the list is passed over.
  const std::vector<Case> cases = {
      {"complete, list [4, 3]", 5, [&] { manager->reprocessPrematurelyFinishedItemsAtIndexes({0}); }, 5},
      {"complete, list [5]", 5, [&] { manager->reprocessSuccessfulItemsAtIndexes({0}); }, 2},
      {"failed, force without restart", 4, [&] { manager->forceProcessingOfPendingTranscodesAtIndexes({0}, false); },
       4},
      {"failed, force with restart", 4, [&] { manager->forceProcessingOfPendingTranscodesAtIndexes({0}, true); }, 2},
      {"ready, force", 1, [&] { manager->forceProcessingOfPendingTranscodesAtIndexes({0}, false); }, 2},
      {"index beyond the list", 1, [&] { manager->forceProcessingOfPendingTranscodesAtIndexes({9}, true); }, 1},
  };
  for (const auto& c : cases) {
    // Set anew for each case, so the outcome of one case does not carry into the next.
    manager->queuedTranscodes()[0]->setStatus(c.before);
    c.act();
    settle();
    EXPECT_EQ(manager->queuedTranscodes()[0]->status(), c.after) << c.name;
  }
  int emptied = 0;
  center->addObserver(
      this, [&](const platform::Notification&) { ++emptied; }, kCT5ListEmptyNotification);
  manager->removeAllTranscodesAtIndexes({1});
  settle();
  EXPECT_EQ(manager->queuedTranscodes().size(), 2u);
  // Two items are still queued when the notification is counted, so it does not mean that the
  // transcode queue is empty.
  EXPECT_EQ(emptied, 1);
  // The observer writes to a local variable by reference, so it has to go before the function
  // returns.
  center->removeObserver(this);
}

TEST_F(TranscodeManagerTest, FilesTheUserGaveBecomeRecentDocuments) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Kept as an optional because a variable that was not set must be unset again, which is
  // different from setting it to an empty text.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // The recent documents list is found through this variable. Pointing it into the temporary
  // folder keeps the test away from the real list of whoever runs it; it is put back before the
  // checks because it holds for the whole process.
  setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov"), detail("/m/b c.mov")}, 0, 1, true);
  manager->receiveMediaFileDetail(detail("/watched/w.mov"), 2);
  settle();
  std::ifstream in(platform::RecentDocumentsListPath());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (saved)
    setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  EXPECT_NE(text.find("href=\"file:///m/a.mov\""), std::string::npos) << text;
  // The list holds URLs, so the space in "b c.mov" is expected as %20.
  EXPECT_NE(text.find("href=\"file:///m/b%20c.mov\""), std::string::npos) << text;
  EXPECT_EQ(text.find("w.mov"), std::string::npos) << "only what the user gave";
}

TEST_F(TranscodeManagerTest, AVanishedPidEndsOnlyTheItemThatIsProcessing) {
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov"), detail("/m/b.mov")}, 0, 1, true);
  settle();
  manager->transcodedTaskWithIdDidComeToAnEnd(taskIdOf(0), 4, "the first failed");
  settle();
  ASSERT_EQ(statuses(), (std::vector<int64_t>{4, 2}));
  // The system gave the ended service's pid to the second one.
  const int64_t reused = manager->queuedTranscodes()[0]->distributedTask()->taskPid();
  // Both items now carry the same process id, one failed and one processing. The notice must be
  // matched on status as well as on id, or the first item's end would be overwritten.
  manager->queuedTranscodes()[1]->distributedTask()->setTaskPid(reused);
  center->postNotificationName(kCT5ObservedDaemonProcessNoLongerExistsNotification, nullptr,
                               platform::Dictionary{{kCT5ObservedDaemonProcessIdKey, platform::Value(reused)}});
  settle();
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 4}));
  EXPECT_EQ(manager->activeTranscodes(), 0u);
  EXPECT_EQ(manager->queuedTranscodes()[0]->failureReason(), std::optional<std::string>("the first failed"));
  // The notice carried no reason, so the manager puts in its own text. The first item keeps the
  // reason it was given when it failed.
  EXPECT_NE(manager->queuedTranscodes()[1]->failureReason().value_or("").find("ended before it reported"),
            std::string::npos);
  // Both failures are recorded, with status 4.
  std::lock_guard lock(logMutex);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].status, 4);
  EXPECT_EQ(logged[1].status, 4);
}

TEST_F(TranscodeManagerTest, NoItemStaysProcessingWhenItsServiceFailsOrVanishes) {
  // With three slots and two files both items run at once, so the end of one must leave the other
  // at 2.
  defaults->setInteger(3, kCT5MaximumConcurrentTranscodesKey);
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov"), detail("/m/b.mov")}, 0, 1, true);
  settle();
  ASSERT_EQ(statuses(), (std::vector<int64_t>{2, 2}));
  // The watchdog saw the first service's process vanish.
  center->postNotificationName(kCT5ObservedDaemonProcessNoLongerExistsNotification, nullptr,
                               platform::Dictionary{{kCT5ObservedDaemonProcessIdKey, platform::Value(int64_t{1000})}});
  settle();
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 2}));
  {
    // Its end is relayed, so a program that asked for it hears status 4.
    std::lock_guard lock(communication->mutex);
    ASSERT_EQ(communication->finished.size(), 1u);
    EXPECT_EQ(communication->finished[0].taskId, taskIdOf(0));
    EXPECT_EQ(communication->finished[0].status, 4);
  }
  // The second is cancelled: the request goes to its service; its end report decides.
  manager->cancelTranscodesAtIndexes({1}, nullptr);
  settle();
  EXPECT_EQ(communication->services[1]->cancels, 1);
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 2}));
  manager->transcodedTaskWithIdDidComeToAnEnd(taskIdOf(1), 3);
  settle();
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 3}));
  EXPECT_EQ(manager->activeTranscodes(), 0u);

  // A service that does not answer fails its item and frees its slot.
  communication->launch = FakeCommunication::Launch::NoProxy;
  manager->receiveMediaFileDetail(detail("/m/c.mov"), 1);
  settle();
  EXPECT_EQ(statuses().back(), 4);
  EXPECT_EQ(communication->finished.back().status, 4);

  // A task that cannot be assembled fails at once.
  communication->launch = FakeCommunication::Launch::Answer;
  // Assembly now returns false, so the item ends with 4 before any service is asked for, and the
  // count of processing tasks must be back at zero.
  presets->noOptions = true;
  manager->receiveMediaFileDetail(detail("/m/d.mov"), 1);
  settle();
  EXPECT_EQ(statuses().back(), 4);
  EXPECT_EQ(manager->countOfCurrentlyProcessingTasks(), 0u);
}

TEST_F(TranscodeManagerTest, WatchFolderFilesAreQueuedOncePerPreset) {
  defaults->setInteger(0, kCT5MaximumConcurrentTranscodesKey);
  presets->watching = true;
  preset->watchFolder = "/W";
  auto other = std::make_shared<FakePreset>("Other");
  // The same file twice gives one item, and "/X/b.mov" lies outside the preset's watch folder and
  // gives none, hence the single queued item after three calls.
  manager->receiveListOfMediaFileDetails({detail("/W/a.mov")}, 0, 2, true, {preset}, false);
  manager->receiveListOfMediaFileDetails({detail("/W/a.mov")}, 0, 2, true, {preset}, false);
  manager->receiveListOfMediaFileDetails({detail("/X/b.mov")}, 0, 2, true, {preset}, false);
  settle();
  EXPECT_EQ(manager->queuedTranscodes().size(), 1u);
  other->watchFolder = "/W";
  // The file has already been queued for the first preset, so only the second one, which now
  // watches "/W" too, gets an item. What has been processed is remembered per preset id, not per
  // file alone.
  manager->receiveListOfMediaFileDetails({detail("/W/a.mov")}, 0, 2, true, {preset, other}, false);
  settle();
  auto queued = manager->queuedTranscodes();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1]->presetInterface()->preset(), other);
  EXPECT_EQ(manager->watchFolderItemsProcessedRegistry().at("id-Other"), (std::vector<std::string>{"/W/a.mov"}));
}

// A movie copied into a watch folder is seen part-written by a search: it is
// queued only once it has stood still for a search interval, and again once
// it has changed and stands still anew (its conversion failed as it grew).
TEST_F(TranscodeManagerTest, AWatchFolderFileIsQueuedOnceItStandsStillAndAgainAfterItChanged) {
  defaults->setInteger(0, kCT5MaximumConcurrentTranscodesKey);
  // A file must have stood untouched for these 20 seconds. The test ages its file by 1 second for
  // one that is still being written and by 25 for one that has come to rest, so no real waiting is
  // needed.
  defaults->setInteger(20, "secondsBetweenWatchFolderSearches");
  presets->watching = true;
  const std::string watch = folder.file("Watch");
  fs::create_directories(watch);
  preset->watchFolder = watch;
  const std::string movie = watch + "/clip.mov";
  // Written `secondsAgo` before this search.
  const auto write = [&](const std::string& bytes, double secondsAgo) {
    std::ofstream(movie, std::ios::app) << bytes;
    const auto when = std::chrono::system_clock::now() - std::chrono::duration<double>(secondsAgo);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // The two fields are whole seconds and the remainder: 1250000000 nanoseconds become 1 second
    // and 250000000, since the second field must stay below one thousand million.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)}};
    ::utimensat(AT_FDCWD, movie.c_str(), times, 0);
  };
  // Plays one watch folder search that finds the file, and gives the length of the queue
  // afterwards. Ended items stay in the list, so the number can only grow in this test.
  const auto search = [&] {
    manager->receiveListOfMediaFileDetails({detail(movie)}, 0, kCT5FileDiscoveryTypeWatchFolder, true, {preset}, false);
    settle();
    return manager->queuedTranscodes().size();
  };
  write("the index, first", 1);
  EXPECT_EQ(search(), 0u) << "just written";
  write(std::string(4096, 'm'), 1);
  EXPECT_EQ(search(), 0u) << "still growing";
  write("", 25);
  EXPECT_EQ(search(), 1u) << "untouched for a whole interval";
  EXPECT_EQ(search(), 1u) << "queued once";

  // The copy went on after the item was taken: its conversion fails.
  defaults->setInteger(1, kCT5MaximumConcurrentTranscodesKey);
  manager->findNextTaskToProcess();
  settle();
  ASSERT_EQ(statuses(), std::vector<int64_t>{2});
  // The file grows while its item converts, so what was remembered about it at queueing no longer
  // fits. That difference, not the failure alone, is what the later searches go by.
  write(std::string(4096, 'n'), 1);
  manager->transcodedTaskWithIdDidComeToAnEnd(taskIdOf(0), kCT5ConversionStatusFailed);
  settle();
  ASSERT_EQ(statuses(), std::vector<int64_t>{4});
  EXPECT_EQ(search(), 1u) << "changed: it must stand still first";
  write("", 25);
  EXPECT_EQ(search(), 2u) << "queued again, now whole";
}

// Files queued from a watch folder are remembered in the store: a manager of
// a later start queues them no more, and passes them over in its searches.
// The posters of what is not queued go at once; an item's stays with it
// until its row is removed.
class RememberingWatchTest : public TranscodeManagerTest {
 protected:
  void customise(CT5TranscodeManagerEnvironment& environment) override {
    environment.watchFolderStorePath = folder.file("data/watch.plist");
  }
  CT5MediaFileDetailRef watched(const std::string& name) {
    const std::string path = folder.file("W/" + name);
    fs::create_directories(folder.file("W"));
    // Written only if it is missing. Writing it again would change the file, and a changed file
    // counts as new, which would defeat the second search in the test.
    if (!fs::exists(path)) std::ofstream(path) << "clip";
    auto found = detail(path, false);
    // The running number gives two details of the same file a poster each, so a test can see one
    // removed while the other stays.
    const std::string poster = manager->imageFolder() + "/" + name + "_" + std::to_string(++posters) + ".tiff";
    std::ofstream(poster) << "poster";
    found->setImageFile(poster);
    return found;
  }
  int posters = 0;
};

TEST_F(RememberingWatchTest, QueuedFilesAreNotQueuedAgainAfterARestart) {
  defaults->setInteger(0, kCT5MaximumConcurrentTranscodesKey);
  presets->watching = true;
  preset->watchFolder = folder.file("W");
  const auto first = watched("a.mov");
  manager->receiveListOfMediaFileDetails({first}, 0, 2, true, {preset}, false);
  settle();
  ASSERT_EQ(manager->queuedTranscodes().size(), 1u);
  const auto again = watched("a.mov");
  manager->receiveListOfMediaFileDetails({again}, 0, 2, true, {preset}, false);
  settle();
  EXPECT_EQ(manager->queuedTranscodes().size(), 1u);
  EXPECT_TRUE(fs::exists(*first->imageFile())) << "the item's poster stays";
  EXPECT_FALSE(fs::exists(*again->imageFile())) << "the poster of what was not queued goes";
  EXPECT_EQ(manager->watchFolderFilesToPassOver(), std::vector<std::string>{folder.file("W/a.mov")});

  // The next start: the store is read, the file is passed over and not queued.
  CT5TranscodeManagerEnvironment environment = environmentWithFolder(folder.file("Transcode2"));
  // The same store path as the first manager's; it is the only thing the two share about the files
  // already queued.
  environment.watchFolderStorePath = folder.file("data/watch.plist");
  auto later = CT5TranscodeManager::create(environment);
  EXPECT_EQ(later->watchFolderFilesToPassOver(), std::vector<std::string>{folder.file("W/a.mov")});
  later->receiveListOfMediaFileDetails({detail(folder.file("W/a.mov"))}, 0, 2, true, {preset}, false);
  // settle works on the fixture's manager only, so the queues of this second one are waited for by
  // hand.
  later->configurationQueue()->sync([] {});
  later->processingQueue()->sync([] {});
  EXPECT_TRUE(later->queuedTranscodes().empty());
  // Written again, the file is new.
  std::ofstream(folder.file("W/a.mov"), std::ios::app) << " retaken";
  EXPECT_TRUE(later->watchFolderFilesToPassOver().empty());

  // Removing the row removes its poster.
  manager->removeAllTranscodes();
  settle();
  EXPECT_FALSE(fs::exists(*first->imageFile()));
}

// The communication manager takes requests for shared presets only; every
// item made for one is observed, so its requester hears of it.
TEST_F(TranscodeManagerTest, EveryItemOfAnotherApplicationIsObserved) {
  defaults->setInteger(0, kCT5MaximumConcurrentTranscodesKey);
  manager->receiveListOfMediaFileDetails({detail("/R/a.mov")}, 0, kCT5FileDiscoveryTypeRequestingApplication, false,
                                         {preset}, false);
  manager->receiveListOfMediaFileDetails({detail("/U/b.mov")}, 0, kCT5FileDiscoveryTypeUser, false, {preset}, false);
  settle();
  // Taken because the lists below are filled under the same mutex from the manager's side.
  std::lock_guard lock(communication->mutex);
  ASSERT_EQ(communication->observed.size(), 1u);
  EXPECT_EQ(communication->observed[0].paths, std::vector<std::string>{"/R/a.mov"});
  EXPECT_EQ(communication->observed[0].moniker, preset->moniker());
  // The requested file was handed in first and is therefore item 0. The id given to the observer
  // must be that of the queued item, or the requester could not be told of its end.
  EXPECT_EQ(communication->observed[0].transcodeId, manager->queuedTranscodes()[0]->transcodeId().value_or(""));
  // The user's item is announced by its sources, for single-file requests.
  ASSERT_EQ(communication->queuedForUser.size(), 1u);
  EXPECT_EQ(communication->queuedForUser[0].paths, std::vector<std::string>{"/U/b.mov"});
}

TEST_F(TranscodeManagerTest, AStartFindsTheTemporaryFolderEmpty) {
  std::ofstream(manager->tempFolder() + "/left-over") << "x";
  // Presets, communication and the main queue are left out: creating a manager and preparing its
  // folders does not need them. Only assembling a task tests for presets, and fails without them.
  CT5TranscodeManagerEnvironment environment;
  environment.defaults = defaults;
  environment.notificationCenter = center;
  environment.tempFolder = manager->tempFolder();
  auto second = CT5TranscodeManager::create(environment);
  EXPECT_FALSE(fs::exists(second->tempFolder() + "/left-over"));
  EXPECT_TRUE(fs::is_directory(second->imageFolder()));
  EXPECT_EQ(fs::status(second->imageFolder()).permissions(), fs::perms::owner_all) << "posters are private";
}

// Clearing the queue while items convert: each running item is cancelled as
// its row's Cancel would, and its end report, though its row is gone, removes
// its scratch and frees its slot; whatever that report says, nothing is
// delivered or recorded.
TEST_F(TranscodeManagerTest, RemovingRunningItemsCancelsThemAndTheirEndsStillCountThemOff) {
  defaults->setInteger(2, kCT5MaximumConcurrentTranscodesKey);
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov"), detail("/m/b.mov"), detail("/m/c.mov")}, 0, 1, true);
  settle();
  ASSERT_EQ(statuses(), (std::vector<int64_t>{2, 2, 1}));
  // Read before the queue is cleared. Afterwards there is no row to ask, yet the services still
  // report under these ids.
  const std::string first = taskIdOf(0), second = taskIdOf(1);
  const std::string firstScratch = communication->services[0]->folder;
  const std::string secondScratch = communication->services[1]->folder;
  manager->removeAllTranscodes();
  settle();
  EXPECT_TRUE(manager->queuedTranscodes().empty());
  EXPECT_EQ(communication->services[0]->cancels, 1);
  EXPECT_EQ(communication->services[1]->cancels, 1);
  EXPECT_EQ(communication->services.size(), 2u) << "the waiting item is not started";
  // A cleared list is not an idle manager: both services were only asked to stop and keep their
  // slots until they report.
  EXPECT_FALSE(manager->isIdle()) << "until the services have ended";

  // One service ends as cancelled; the other had just finished its file.
  manager->transcodedTaskWithIdDidComeToAnEnd(first, 3);
  // This service had finished before the cancel reached it and reports 5. As its row is gone, the
  // requester is told 3 and nothing is delivered or logged.
  manager->transcodedTaskWithIdDidComeToAnEnd(second, 5);
  std::atomic<bool> delivered{false};
  manager->transcodeTaskSuccededForTaskWithId(second, secondScratch + "/outFile.mov", std::nullopt, std::nullopt,
                                              [&] { delivered = true; });
  settle();
  EXPECT_TRUE(delivered) << "the delivery's handler still runs";
  EXPECT_FALSE(fs::exists(firstScratch));
  EXPECT_FALSE(fs::exists(secondScratch));
  EXPECT_EQ(manager->activeTranscodes(), 0u);
  EXPECT_TRUE(manager->isIdle());
  {
    std::lock_guard lock(logMutex);
    EXPECT_TRUE(logged.empty());
  }
  {
    std::lock_guard lock(communication->mutex);
    ASSERT_FALSE(communication->finished.empty());
    EXPECT_EQ(communication->finished.back().taskId, second);
    EXPECT_EQ(communication->finished.back().status, 3) << "a requester hears of a cancel, not a success";
  }
  // The slots are free again.
  manager->receiveMediaFileDetail(detail("/m/d.mov"), 1);
  settle();
  EXPECT_EQ(statuses(), (std::vector<int64_t>{2}));
}

// The application quits while one item converts and one waits: both end
// Canceled and are recorded, with the reason, beside what had ended already;
// the scratch goes, and then the whole temporary folder with its posters.
TEST_F(TranscodeManagerTest, QuittingCancelsAndRecordsWhatIsUnfinished) {
  // With one slot the three items end up in the three states the test needs: one ended, one
  // converting and one still waiting.
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov"), detail("/m/b.mov"), detail("/m/c.mov")}, 0, 1, true);
  settle();
  manager->transcodedTaskWithIdDidComeToAnEnd(taskIdOf(0), 4, "it failed");
  settle();
  ASSERT_EQ(statuses(), (std::vector<int64_t>{4, 2, 1}));
  const std::string scratch = communication->services.at(1)->folder;
  ASSERT_TRUE(fs::is_directory(scratch));
  std::ofstream(manager->imageFolder() + "/poster.tiff") << "x";
  manager->cancelUnfinishedItemsBecauseTheApplicationQuits();
  // Read without settle in between, so the call must have finished its work on the items before it
  // returns; an application that quits gives queued work no more time.
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 3, 3}));
  const auto items = manager->queuedTranscodes();
  EXPECT_EQ(items[1]->failureReason(), std::optional<std::string>("The application quit during the conversion"));
  EXPECT_EQ(items[2]->failureReason(), std::optional<std::string>("The application quit before the conversion began"));
  // The waiting item never started, but it still gets an end date and a record like the one that
  // was converting.
  EXPECT_TRUE(items[2]->endDateValue().has_value());
  EXPECT_FALSE(fs::exists(scratch));
  {
    std::lock_guard lock(logMutex);
    std::vector<int64_t> recorded;
    for (const auto& entry : logged) recorded.push_back(entry.status);
    // The first entry is the earlier failure, logged once at its own time. Quitting adds the two
    // unfinished items and does not log the failed one again.
    EXPECT_EQ(recorded, (std::vector<int64_t>{4, 3, 3}));
  }
  manager->removeTemporaryFolders();
  EXPECT_FALSE(fs::exists(manager->tempFolder()));
}

class SlowLaunchTest : public TranscodeManagerTest {
  // Short enough to run out within the test. The other fixtures allow five seconds, which is why
  // they must not settle while a launch is left unanswered.
  void customise(CT5TranscodeManagerEnvironment& environment) override { environment.launchTimeoutSeconds = 0.05; }
};

TEST_F(SlowLaunchTest, ALauncherThatNeverAnswersFailsTheItem) {
  communication->launch = FakeCommunication::Launch::Never;
  manager->receiveMediaFileDetail(detail("/m/a.mov"), 1);
  settle();  // the launch queue's wait is bounded by the time limit
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4}));
  // A late answer changes nothing.
  auto late = std::make_shared<FakeService>();
  // Calls the completion after the time limit has failed the item. The service is cancelled once
  // and gets no task, and the slot, already given back, is not counted off a second time.
  communication->held.at(0)(late, 77);
  settle();
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4}));
  EXPECT_EQ(late->cancels, 1);
  EXPECT_TRUE(late->archive.empty());
  EXPECT_EQ(manager->activeTranscodes(), 0u);
}

// A service that stops while it is handed its folder is watched from its
// first answer: the watchdog's end fails its item, and the hand-over that
// returns after it neither sends the task nor counts the item again, so the
// next item has the slot.
TEST_F(TranscodeManagerTest, AServiceEndedDuringItsHandOverIsWatchedAndNotCountedAgain) {
  communication->holdFirstHandOver = true;
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov"), detail("/m/b.mov")}, 0, 1, true);
  // Waits for the held hand-over itself; settle could block here on the queue that is running it.
  ASSERT_TRUE(communication->waitForHeldHandOver());
  {
    std::lock_guard lock(communication->mutex);
    EXPECT_EQ(communication->watched, std::vector<int64_t>{1000}) << "watched while it is handed its folder";
  }
  center->postNotificationName(
      kCT5ObservedDaemonProcessNoLongerExistsNotification, nullptr,
      platform::Dictionary{{kCT5ObservedDaemonProcessIdKey, platform::Value(int64_t{1000})},
                           {kCT5ObservedDaemonProcessReasonKey, platform::Value(std::string("it gave no sign"))}});
  // Only the processing queue is waited for, so that the end is dealt with while the hand-over is
  // still held. Releasing it first would test the other order.
  manager->processingQueue()->sync([] {});
  communication->releaseHandOver();
  settle();
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 2}));
  // The reason sent with the notice is used as it stands, unlike the notice without one, where the
  // manager fills in its own text.
  EXPECT_EQ(manager->queuedTranscodes()[0]->failureReason(), std::optional<std::string>("it gave no sign"));
  ASSERT_EQ(communication->services.size(), 2u);
  EXPECT_TRUE(communication->services[0]->archive.empty()) << "the ended item's task is not sent";
  EXPECT_EQ(communication->services[0]->cancels, 1);
  EXPECT_FALSE(communication->services[1]->archive.empty());
  EXPECT_EQ(manager->activeTranscodes(), 1u) << "only the running item is counted";
}

// An item removed while its service is still starting: the service that
// answers gets no task and is ended.
TEST_F(TranscodeManagerTest, AServiceThatAnswersForARemovedItemIsEnded) {
  communication->launch = FakeCommunication::Launch::Never;
  manager->receiveMediaFileDetail(detail("/m/a.mov"), 1);
  // The launch queue is left out on purpose. It may be waiting for the answer until the time
  // limit, and by then the item would have failed instead of being removed while it starts.
  for (int round = 0; round < 4; ++round) {
    manager->configurationQueue()->sync([] {});
    manager->processingQueue()->sync([] {});
  }
  ASSERT_EQ(statuses(), (std::vector<int64_t>{2}));
  manager->removeAllTranscodes();
  manager->processingQueue()->sync([] {});
  manager->processingQueue()->sync([] {});
  ASSERT_TRUE(manager->queuedTranscodes().empty());
  auto service = std::make_shared<FakeService>();
  // The request for a service is made on another queue, so held may still be empty at this point
  // even though the item is already at 2.
  ASSERT_TRUE(communication->waitForHeldLaunch());
  communication->held[0](service, 4242);
  settle();
  EXPECT_TRUE(service->archive.empty());
  // The service was never given a task, so there is nothing to cancel; it is ended through the
  // process id that came with its late answer.
  EXPECT_EQ(communication->ended, std::vector<int64_t>{4242});
  EXPECT_EQ(manager->activeTranscodes(), 0u);
}

TEST_F(TranscodeManagerTest, AudioOmissionAndTimeRanges) {
  // Track numbers are given as text here, while the registry is compared with whole numbers, so
  // the conversion from text is tested along the way.
  auto track = [](const char* number, bool inUse) {
    return platform::Value(
        platform::Dictionary{{"trackNum", platform::Value(number)}, {"inUse", platform::Value(inUse)}});
  };
  auto source = [](const std::string& path, std::optional<platform::Array> tracks, bool withInUse = true) {
    auto s = std::make_shared<platform::Dictionary>();
    s->set("filePath", platform::Value(path));
    // Leaving the key out differs from setting it to false: the manager asks both whether the key
    // is present and what it says.
    if (withInUse) s->set("inUse", platform::Value(true));
    if (tracks) s->set("tracks", platform::Value(*tracks));
    return s;
  };
  auto video = detail("/m/v.mov");
  auto groupsFor = [&](std::shared_ptr<CT5TranscodeMediaInformation> info, CT5TranscodePresetRef p) {
    std::pair<std::vector<CCSFileConversionSourceList>, platform::Dictionary> result;
    // The block runs before the call returns, so result is complete when the helper gives it back.
    manager->constructTranscodeGroupsAndAudioOmissionRegistryForListOfTranscodeFileInterfaces(
        {{video, info}}, p, [&](const auto& groups, const auto& registry) {
          result = {groups, registry};
        });
    return result;
  };
  auto paths = [](const CCSFileConversionSourceList& group) {
    std::vector<std::string> result;
    for (const auto& s : group) {
      result.push_back(*std::static_pointer_cast<HDFMediaFileDetail>(s->mediaFileDetail())->filePath());
    }
    return result;
  };

  {  // no extra audio: one group of one source
    auto [groups, registry] = groupsFor(std::make_shared<CT5TranscodeMediaInformation>(), preset);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{"/m/v.mov"}));
    EXPECT_TRUE(registry.empty());
  }
  {  // custom omission: one of three own tracks off, a source without "inUse", a source without tracks
    auto info = std::make_shared<CT5TranscodeMediaInformation>();
    info->customAudioTrackOmission = true;
    // In the first source track 2 is off, so the registry gets 2 for the video. The second has no
    // "inUse", so both tracks are omitted and 2 < 2 keeps it out. The third has no tracks: 0 < 0
    // keeps it out as well, without a registry entry.
    info->audioSourceDictionaries = {
        source("/m/v.mov", platform::Array{track("1", true), track("2", false), track("3", true)}),
        source("/m/x.wav", platform::Array{track("1", true), track("2", true)}, false),
        source("/m/y.wav", std::nullopt),
    };
    auto [groups, registry] = groupsFor(info, preset);
    EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{"/m/v.mov"}));
    ASSERT_NE(registry.arrayForKey("/m/v.mov"), nullptr);
    EXPECT_EQ(*registry.arrayForKey("/m/v.mov"), (platform::Array{platform::Value(int64_t{2})}));
    EXPECT_EQ(registry.arrayForKey("/m/x.wav")->size(), 2u);
  }
  {  // preset excludes track 2: the second external file stays out
    // The order of this list gives the files their positions: e1.wav is 1 and e2.wav is 2. The
    // detail is shared by the blocks of this test, so it is changed only after the earlier ones
    // are done.
    video->setExternalAudioDictionaries(
        platform::Array{platform::Value(platform::Dictionary{{"path", platform::Value("/m/e1.wav")}}),
                        platform::Value(platform::Dictionary{{"path", platform::Value("/m/e2.wav")}})});
    auto excluding = std::make_shared<FakePreset>("Excluding");
    excluding->excludeTracks = true;
    excluding->excluded = {platform::Value(platform::Dictionary{{"trackNumber", platform::Value(int64_t{2})}})};
    auto info = std::make_shared<CT5TranscodeMediaInformation>();
    // The video is not in the external list, so the excluded number 2 goes into the registry under
    // its path. For e1.wav position 1 differs from 2 and it stays; for e2.wav position 2 matches
    // and it is dropped without an entry.
    info->audioSourceDictionaries = {source("/m/v.mov", platform::Array{}), source("/m/e1.wav", platform::Array{}),
                                     source("/m/e2.wav", platform::Array{})};
    auto [groups, registry] = groupsFor(info, excluding);
    EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{"/m/v.mov", "/m/e1.wav"}));
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(*registry.arrayForKey("/m/v.mov"), (platform::Array{platform::Value(int64_t{2})}));
  }

  // A requested in-point without a duration.
  auto first = detail("/m/r1.mov");
  first->setAdditionalInformation(
      std::make_shared<platform::Dictionary>(platform::Dictionary{{"inSecondKey", platform::Value(int64_t{10})}}));
  auto group =
      CT5GroupTranscodeInterface::transcodeInterfaceWithMoniker("Merge Series", {first, detail("/m/r2.mov")}, preset);
  ASSERT_TRUE(manager->configureTranscodeForProcessing(group));
  auto taskId = *group->distributedTask()->taskId();
  ASSERT_TRUE(presets->lastOptions->ranges);
  // Refers into the options of the last assembly. The next call to configureTranscodeForProcessing
  // replaces lastOptions, so ranges must not be read after it.
  const auto& ranges = *presets->lastOptions->ranges;
  ASSERT_EQ(ranges.size(), 2u);
  // 10 seconds times 600 is 6000. The duration was not given and shows as the largest 64-bit
  // number, which must not have been multiplied on the way.
  EXPECT_EQ(ranges[0].dictionaryValue().integerForKey("inTime"), 6000);
  EXPECT_EQ(ranges[0].dictionaryValue().integerForKey("duration"), INT64_MAX);
  EXPECT_EQ(ranges[0].dictionaryValue().integerForKey("scale"), 600);
  EXPECT_TRUE(ranges[1].isNull());
  // Built again, the task has a new id.
  ASSERT_TRUE(manager->configureTranscodeForProcessing(group));
  EXPECT_NE(*group->distributedTask()->taskId(), taskId);
  // A merge keeps one source group per member, so two files give two groups and not one group of
  // two sources.
  EXPECT_EQ(group->distributedTask()->groupedListsOfFileConversionSources()->size(), 2u);
}

TEST_F(TranscodeManagerTest, IdentifiersMadeInALoopNeverRepeat) {
  std::set<std::string> ids;
  // Many of these calls may fall into the same microsecond. The ids differ only because the time
  // text they are made from is pushed up by one whenever the clock has not moved.
  for (int i = 0; i < 2000; ++i) ids.insert(CT5TranscodeManager::randomTaskId());
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_EQ(ids.begin()->size(), 32u);
  EXPECT_EQ(CT5TranscodeManager::md5ValueForStrings({"a", "bc"}), "900150983cd24fb0d6963f7d28e17f72");
}

// --- delivery ---

class DeliveryTest : public TranscodeManagerTest {
 protected:
  void write(const std::string& path, const std::string& text = "movie") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  // Queues one item for `source`, runs it and reports its output.
  CT5RunnableTranscodeRef deliver(CT5MediaFileDetailRef source, std::optional<std::string> preferred = std::nullopt,
                                  std::string output = "") {
    if (output.empty()) {
      output = folder.file("service/outFile.mov");
      write(output);
    }
    manager->receiveMediaFileDetail(source, 1);
    settle();
    // The newest item is the last one. Items of earlier calls stay in the queue, so an index
    // counted from the front would be wrong on a second delivery.
    auto item = manager->queuedTranscodes().back();
    std::string taskId = *item->distributedTask()->taskId();
    manager->transcodedTaskWithIdDidComeToAnEnd(taskId, 5);
    platform::DispatchSemaphore done(0);
    manager->transcodeTaskSuccededForTaskWithId(taskId, output, preferred, std::nullopt, [&] { done.signal(); });
    // Waits for the handler of the delivery, which may run after queues have been drained; the
    // settle after it lets the last status and log work finish.
    EXPECT_TRUE(done.wait(10));
    settle();
    return item;
  }
  std::string a() { return folder.file("A"); }
  std::string b() { return folder.file("B"); }
};

TEST_F(DeliveryTest, OneFreeNameInEveryFolder) {
  preset->outputs = {a(), b()};
  // The name must be free in both folders. "clip.mov" is free in A but taken in B, so both get
  // "clip-2.mov". In the second round "clip.mov" and "clip-2.mov" are taken and both get
  // "clip-3.mov".
  write(b() + "/clip.mov", "old");
  auto item = deliver(detail("/cards/clip.MXF"));
  EXPECT_EQ(item->status(), 5);
  EXPECT_EQ(item->completedFilePaths(), (std::vector<std::string>{a() + "/clip-2.mov", b() + "/clip-2.mov"}));
  EXPECT_FALSE(fs::exists(a() + "/clip.mov"));  // the released reservation leaves nothing behind
  // The first character is still that of "old", so the file that was there has not been written
  // over.
  EXPECT_EQ(std::ifstream(b() + "/clip.mov").rdbuf()->sgetc(), 'o');

  write(a() + "/clip.mov");
  item = deliver(detail("/cards/clip.MXF"));
  EXPECT_EQ(item->completedFilePaths(), (std::vector<std::string>{a() + "/clip-3.mov", b() + "/clip-3.mov"}));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].status, 5);
  EXPECT_EQ(logged[1].delivered, item->completedFilePaths());
  // Only the copy in the first output folder is sent for analysis, although the file was delivered
  // to two.
  EXPECT_EQ(analysis->analysed.back(), (std::pair<std::vector<std::string>, int64_t>{{a() + "/clip-3.mov"}, 4}));
  EXPECT_EQ(communication->finished.back().status, 5);
  EXPECT_DOUBLE_EQ(item->percentComplete(), 1.0);
}

TEST_F(DeliveryTest, PreferredNamesFromOtherProgramsAreChecked) {
  preset->outputs = {a()};
  std::string mp4 = folder.file("service/outFile.mp4");
  // Written once and reported by both deliveries below, so the test relies on a delivery leaving
  // the reported file in place.
  write(mp4);
  auto item = deliver(detail("/cards/clip.MXF"), "Take 7", mp4);
  EXPECT_EQ(item->completedFilePaths(), (std::vector<std::string>{a() + "/Take 7.mp4"}));
  // A name with path parts is not cut down but dropped, and the source's own name is used instead.
  // The extension comes from the converted file in both cases, not from the source.
  item = deliver(detail("/cards/clip.MXF"), "../../escape", mp4);
  EXPECT_EQ(item->completedFilePaths(), (std::vector<std::string>{a() + "/clip.mp4"}));
  EXPECT_FALSE(fs::exists(folder.file("escape.mp4")));
}

class CardUtility : public HDFUtility {
 public:
  std::optional<std::vector<std::string>> volumeRootsList() override { return roots; }
  // Read again on each call, so a test can change the roots between two deliveries of the same
  // source.
  std::vector<std::string> roots;
};

TEST_F(DeliveryTest, VolumeAndWatchFolderSubFolders) {
  preset->outputs = {a(), b()};
  preset->volumeStructure = true;
  auto card = std::make_shared<CardUtility>();
  card->roots = {"PRIVATE"};
  auto source =
      HDFMediaFileDetail::mediaFileDetailForFileAtPath("/x/CARD01/PRIVATE/M4ROOT/CLIP/C0001.MP4", {}, {card}, nullptr);
  source->setImageFile("/x/poster.jpg");
  // The root "PRIVATE" is found in the path and the folder above it, CARD01, names the sub-folder.
  // With a root that does not occur in the path, the next delivery falls back to the folder the
  // file lies in, CLIP.
  auto item = deliver(source);
  EXPECT_EQ(item->completedFilePaths(),
            (std::vector<std::string>{a() + "/CARD01/C0001.mov", b() + "/CARD01/C0001.mov"}));
  card->roots = {"NOTHERE"};
  item = deliver(source);
  EXPECT_EQ(item->completedFilePaths().front(), a() + "/CLIP/C0001.mov");

  preset->volumeStructure = false;
  preset->watchStructure = true;
  auto watched = detail("/W/day1/cam/a.mov");
  // The sub-folders are the part of the path between the discovery root and the file:
  // "/W/day1/cam/a.mov" under "/W" gives "day1/cam".
  watched->setAdditionalInformation(
      std::make_shared<platform::Dictionary>(platform::Dictionary{{"discoveryRoot", platform::Value("/W")}}));
  item = deliver(watched);
  EXPECT_EQ(item->completedFilePaths().front(), a() + "/day1/cam/a.mov");
}

TEST_F(DeliveryTest, FailedDeliveriesAreFailedItems) {
  // No output folder.
  auto item = deliver(detail("/cards/a.mov"));
  EXPECT_EQ(item->status(), 4);
  // The reported file does not exist.
  preset->outputs = {a()};
  item = deliver(detail("/cards/b.mov"), std::nullopt, folder.file("service/missing.mov"));
  EXPECT_EQ(item->status(), 4);
  EXPECT_TRUE(item->completedFilePaths().empty());
  // One folder cannot be written: the item fails before its service is
  // launched, and a late converted file is not delivered.
  std::string locked = folder.file("locked");
  fs::create_directories(locked);
  // Readable but not writable. The permissions are put back right after the delivery, before any
  // check, so that the temporary folder can be removed again.
  chmod(locked.c_str(), 0500);
  preset->outputs = {a(), locked};
  const size_t launched = communication->services.size();
  // The helper still reads a task id from this item, so its task is assembled before the folder is
  // found to be locked; only the launch is left out.
  item = deliver(detail("/cards/c.mov"));
  chmod(locked.c_str(), 0700);
  // The superuser can write in spite of the permission bits, so the folder would not count as
  // locked and these checks would not hold.
  if (geteuid() != 0) {
    EXPECT_EQ(item->status(), 4);
    EXPECT_EQ(communication->services.size(), launched);
    EXPECT_NE(item->failureReason().value_or("").find("The output folder is not writable: " + locked),
              std::string::npos);
    EXPECT_TRUE(item->completedFilePaths().empty());
    EXPECT_EQ(logged.back().status, 4);
    EXPECT_TRUE(logged.back().delivered.empty());
    EXPECT_EQ(communication->finished.back().status, 4);
  }
  // Every failed item freed its slot: the queue is not stuck.
  EXPECT_EQ(manager->countOfCurrentlyProcessingTasks(), 0u);
}

// Delivery recorded in a real, temporary application database.
class DeliveryIntoDatabaseTest : public DeliveryTest {
 protected:
  void customise(CT5TranscodeManagerEnvironment& environment) override {
    // Set before the database is created, so that it is made in the test's folder.
    ORVCoreDataManager::setLocationToUse(folder.file("store"), true);
    database = ORVCoreDataManager::create<CT5CoreDataManager>(
        std::make_shared<platform::UserDefaults>("Vardelune", folder.file("db-settings")));
    // The manager keeps the log writer, and with a strong pointer it would keep the database too.
    // The weak one lets TearDown really close it, and an entry that comes later is skipped.
    std::weak_ptr<CT5CoreDataManager> weak = database;
    // Takes the place of the fixture's own writer, so logged stays empty in these tests and the
    // outcome is read from the database instead.
    environment.logWriter = [weak](const std::shared_ptr<CT5TranscodeController>& item,
                                   const std::vector<std::string>& delivered, int64_t source, int64_t output) {
      if (auto db = weak.lock()) db->createLogEntryForTranscodeTask(item, delivered, source, output);
    };
  }
  void TearDown() override {
    // The manager goes first, because its log writer works on the database.
    manager.reset();
    database.reset();
  }
  std::vector<std::shared_ptr<CT5FinishedTranscode>> records() {
    platform::DispatchSemaphore done(0);
    // Entries are written through this queue, so a block placed behind them shows that what was
    // asked for earlier has been stored before the fetch reads it.
    database->requestQueue()->async([&] { done.signal(); });
    EXPECT_TRUE(done.wait(30));
    ORVFetchRequest request = CT5FinishedTranscode::fetchRequest();
    std::vector<std::shared_ptr<CT5FinishedTranscode>> found;
    for (auto& object : database->performPredicateOnStorage(&request)) {
      found.push_back(std::dynamic_pointer_cast<CT5FinishedTranscode>(object));
    }
    return found;
  }
  std::shared_ptr<CT5CoreDataManager> database;
};

TEST_F(DeliveryIntoDatabaseTest, TheRecordCarriesTheDeliveryOutcome) {
  std::string sourcePath = folder.file("cards/clip.mov");
  write(sourcePath, "source");
  auto source = detail(sourcePath);
  preset->outputs = {a()};
  deliver(source);
  auto found = records();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->status(), 5);
  EXPECT_EQ(found[0]->preset(), "Proxy");
  ASSERT_EQ(found[0]->sourceFiles().size(), 1u);

  // The same source is delivered again, but from a file that does not exist. The failure gets a
  // record of its own beside the first one, with status 4 and no output files.
  deliver(source, std::nullopt, folder.file("service/missing.mov"));
  found = records();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1]->status(), 4);
  EXPECT_TRUE(found[1]->outputFiles().empty());
}

// --- intake, posters and groups ---

TEST_F(TranscodeManagerTest, PosterWaitKeepsGroupsAndReleasesEveryone) {
  defaults->setInteger(0, "automaticProcessingSelectionIndex");
  auto a = detail("/m/a.mov", false);
  auto b = detail("/m/b.mov", false);
  // Handed in as a span without posters. Only its first file waits for an image, so together with
  // b.mov two details are waiting and two images are requested, not three.
  manager->receiveListOfMediaFileDetails({a, detail("/m/a2.mov", false)}, 1, 1, true);
  manager->receiveListOfMediaFileDetails({b}, 0, 1, true);
  settle();
  EXPECT_EQ(manager->fileDetailsWaitingForAnImage().size(), 2u);
  EXPECT_EQ(communication->metadata->requested, (std::vector<std::string>{"/m/a.mov", "/m/b.mov"}));
  EXPECT_TRUE(manager->itemsToConfigure().empty());

  std::string image = folder.file("a.jpg");
  std::ofstream(image) << "jpeg";
  // Only a.mov gets an image, yet b.mov is let go as well and appears without one: the files wait
  // together, and the first poster to arrive ends the wait for both.
  manager->imageFileCreatedForHDVideoFile("/m/a.mov", image);
  settle();
  EXPECT_TRUE(manager->fileDetailsWaitingForAnImage().empty());
  auto entries = manager->itemsToConfigure();
  ASSERT_EQ(entries.size(), 2u);
  // The span series came back as one group, with its poster.
  EXPECT_EQ(entries[0]->moniker(), "Span Series");
  EXPECT_EQ(entries[0]->imageFilePath(), image);
  EXPECT_EQ(entries[1]->moniker(), "b.mov");
  EXPECT_FALSE(entries[1]->imageFilePath());
}

TEST_F(TranscodeManagerTest, TwoWaitingDetailsForOneFileGetTwoImages) {
  defaults->setInteger(0, "automaticProcessingSelectionIndex");
  auto first = detail("/m/a.mov", false);
  auto second = detail("/m/a.mov", false);
  manager->receiveListOfMediaFileDetails({first}, 0, 1, true);
  settle();
  // The same file again while its poster is pending goes on without one.
  manager->receiveListOfMediaFileDetails({second}, 0, 1, true);
  settle();
  EXPECT_EQ(manager->itemsToConfigure().size(), 1u);
  EXPECT_EQ(manager->fileDetailsWaitingForAnImage().size(), 1u);
}

class PosterTimeoutTest : public TranscodeManagerTest {
  // Far below any normal wait, so the test sees the time limit expire without slowing the run.
  void customise(CT5TranscodeManagerEnvironment& environment) override { environment.posterWaitSeconds = 0.05; }
};

TEST_F(PosterTimeoutTest, ADetailWithoutPosterIsReleasedAfterTheTimeLimit) {
  defaults->setInteger(0, "automaticProcessingSelectionIndex");
  // Shared and captured by value: a notification that comes after the test has returned would
  // still find a living semaphore.
  auto appeared = std::make_shared<platform::DispatchSemaphore>(0);
  center->addObserver(
      this, [appeared](const platform::Notification&) { appeared->signal(); }, kCT5ListNotEmptyNotification);
  communication->metadata = nullptr;  // no metadata service answers
  manager->receiveListOfMediaFileDetails({detail("/m/a.mov", false)}, 0, 1, true);
  // The release comes from a time limit, which settle does not wait for, so the test waits for the
  // notification that the list is no longer empty.
  ASSERT_TRUE(appeared->wait(10));
  EXPECT_EQ(manager->itemsToConfigure().size(), 1u);
  EXPECT_TRUE(manager->fileDetailsWaitingForAnImage().empty());
  center->removeObserver(this);
}

TEST_F(TranscodeManagerTest, SpanAndMergeGroupingFollowTheSettings) {
  defaults->setInteger(0, "automaticProcessingSelectionIndex");
  // The span setting is on and only the joined file is wanted, so one entry appears. The merge in
  // the next step has its setting off and falls apart into its two files.
  manager->receiveListOfMediaFileDetails({detail("/m/1.mov"), detail("/m/2.mov")}, 1, 1, true);
  settle();
  EXPECT_EQ(configuredMonikers(), (std::vector<std::string>{"Span Series"}));
  manager->receiveListOfMediaFileDetails({detail("/m/1.mov"), detail("/m/2.mov")}, 2, 1, true);
  settle();
  EXPECT_EQ(configuredMonikers(), (std::vector<std::string>{"1.mov", "2.mov"}));
  // With merging on and the single files no longer held back, the series comes first and its
  // members follow as entries of their own.
  defaults->setBool(true, "mergeVolumesPref");
  defaults->setBool(false, "outputMergeOnlyPref");
  manager->receiveListOfMediaFileDetails({detail("/m/1.mov"), detail("/m/2.mov")}, 2, 1, true);
  settle();
  EXPECT_EQ(configuredMonikers(), (std::vector<std::string>{"Merge Series", "1.mov", "2.mov"}));
  // A forced merge is one item whatever the settings say.
  manager->receiveListOfMediaFileDetails({detail("/m/1.mov"), detail("/m/2.mov")}, 2, 1, false);
  settle();
  EXPECT_EQ(configuredMonikers(), (std::vector<std::string>{"Merge Series"}));

  // Straight to processing, a preset's own preferences decide.
  defaults->setInteger(2, "automaticProcessingSelectionIndex");
  defaults->setInteger(0, kCT5MaximumConcurrentTranscodesKey);
  // From here the preset's own three settings are used in place of the defaults: it wants spans,
  // and the single files beside them.
  preset->customGroups = true;
  preset->spanPartners = true;
  preset->groupOnly = false;
  manager->receiveListOfMediaFileDetails({detail("/m/1.mov"), detail("/m/2.mov")}, 1, 1, true);
  settle();
  std::vector<std::string> queued;
  for (const auto& item : manager->queuedTranscodes()) {
    queued.push_back(item->moniker().value_or(""));
    EXPECT_EQ(item->presetInterface()->preset(), preset);
  }
  EXPECT_EQ(queued, (std::vector<std::string>{"Span Series", "1.mov", "2.mov"}));
}

// A card utility whose recordings named "<take>_<part>" span their parts,
// as the camera split them.
class SpanningCardUtility : public HDFUtility {
 public:
  SpanningCardUtility() : HDFUtility("Spanning Card", "Spanning Card", 0, 0, 0) {}
  HDFURLList orderedSpanURLsForVideoFile(const platform::URL& url) override {
    const std::string name = url.lastPathComponent();
    // "b_1.mov" gives the take "b", and the parts beginning with "/m/b_" make up its span. A name
    // without an underscore stays whole, so "a.mov" looks for "/m/a.mov_" and finds nothing. Fewer
    // than two parts are not a span.
    const std::string take = name.substr(0, name.find('_'));
    HDFURLList span;
    for (const auto& part : parts)
      if (part.rfind("/m/" + take + "_", 0) == 0) span.push_back(platform::URL::fileURLWithPath(part));
    return span.size() >= 2 ? span : HDFURLList{};
  }
  std::vector<std::string> parts;
};

// A card volume arrives as a merge series of all its files and each spanned
// recording as a span series of its own: the merge's single files leave the
// spans' parts to their span, whose whole set of parts lies in the merge.
TEST_F(TranscodeManagerTest, AMergeSeriesLeavesTheMembersOfItsSpansToTheirSpan) {
  defaults->setInteger(0, "automaticProcessingSelectionIndex");
  auto card = std::make_shared<SpanningCardUtility>();
  // The utility knows c_2.mov although the test never hands it in. That makes the span of c
  // incomplete in the merge, and c_1.mov must then appear as a file of its own.
  card->parts = {"/m/b_1.mov", "/m/b_2.mov", "/m/c_1.mov", "/m/c_2.mov"};
  const auto onCard = [&](const std::string& path) {
    auto d = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {HDFUtility::utility()}, {card},
                                                              std::make_shared<platform::Dictionary>());
    d->setImageFile(path + ".jpg");
    return d;
  };
  // c_2 is not on this volume: c_1 stays a file of its own.
  manager->receiveListOfMediaFileDetails(
      {onCard("/m/a.mov"), onCard("/m/b_1.mov"), onCard("/m/b_2.mov"), onCard("/m/c_1.mov")}, 2, 1, true);
  manager->receiveListOfMediaFileDetails({onCard("/m/b_1.mov"), onCard("/m/b_2.mov")}, 1, 1, true);
  settle();
  EXPECT_EQ(configuredMonikers(), (std::vector<std::string>{"a.mov", "c_1.mov", "Span Series"}));

  // Straight to processing, with the span's single files asked for too.
  defaults->setInteger(2, "automaticProcessingSelectionIndex");
  defaults->setInteger(0, kCT5MaximumConcurrentTranscodesKey);
  preset->customGroups = true;
  preset->spanPartners = true;
  preset->groupOnly = false;
  // The merge adds only a.mov to the queue. The single files b_1.mov and b_2.mov in the result
  // come from the span handed in next, so each appears once and behind its series.
  manager->receiveListOfMediaFileDetails({onCard("/m/a.mov"), onCard("/m/b_1.mov"), onCard("/m/b_2.mov")}, 2, 1, true);
  manager->receiveListOfMediaFileDetails({onCard("/m/b_1.mov"), onCard("/m/b_2.mov")}, 1, 1, true);
  settle();
  std::vector<std::string> queued;
  for (const auto& item : manager->queuedTranscodes()) queued.push_back(item->moniker().value_or(""));
  EXPECT_EQ(queued, (std::vector<std::string>{"a.mov", "Span Series", "b_1.mov", "b_2.mov"}));
}

TEST_F(TranscodeManagerTest, MergingAndSplittingConfigurationEntries) {
  defaults->setInteger(0, "automaticProcessingSelectionIndex");
  for (const char* path : {"/m/1.mov", "/m/2.mov", "/m/3.mov"}) manager->receiveMediaFileDetail(detail(path), 1);
  settle();
  analysis->groups = {{"/m/1.mov", "/m/3.mov"}};
  platform::DispatchSemaphore done(0);
  // Starts at a value the handler would not report here, so a handler that never ran is not
  // mistaken for one that reported 0.
  uint64_t made = 99;
  manager->createMergeSeriesForAllRelatedConfigurationInterfacesWithCompletionHandler([&](uint64_t count) {
    made = count;
    done.signal();
  });
  ASSERT_TRUE(done.wait(10));
  settle();
  EXPECT_EQ(made, 1u);
  auto entries = manager->itemsToConfigure();
  ASSERT_EQ(entries.size(), 2u);
  // The two merged entries are taken out and the new group is put at the end, so the untouched
  // 2.mov moves up to the front.
  EXPECT_EQ(entries[0]->moniker(), "2.mov");
  EXPECT_EQ(entries[1]->moniker(), "Merge Series");
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(entries[1]->transcodeToConfigure());
  ASSERT_EQ(group->transcodeFileInterfaces().size(), 2u);

  // Splitting one member off a two-member group: the rest goes on as a single file.
  manager->removeTranscodeFileInterfacesFromGroupConfigurationInterface(entries[1], {0}, false);
  settle();
  entries = manager->itemsToConfigure();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]->moniker(), "3.mov");

  // Starting an entry makes one Ready item per active preset and removes it.
  defaults->setInteger(0, kCT5MaximumConcurrentTranscodesKey);
  // Two active presets turn the one started entry into two queue items. The limit of 0 set just
  // before keeps both at 1, so the statuses can be compared.
  presets->active = {preset, std::make_shared<FakePreset>("Other")};
  manager->configurationInterfaceIsReadyForProcessing(entries[0]);
  settle();
  EXPECT_EQ(manager->itemsToConfigure().size(), 1u);
  EXPECT_EQ(statuses(), (std::vector<int64_t>{1, 1}));
}

}  // namespace
