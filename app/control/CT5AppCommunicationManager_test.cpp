#include "app/control/CT5AppCommunicationManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/control/AppDelegate.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5Preferences.h"
#include "app/control/CT5TranscodeManager.h"
#include "format_detection/HDFUtility.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/ipc/proxy.h"
#include "platform/process/process.h"
#include "testing/programs/transcode_test_daemon/FakeConversionEngine.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "testing/CT5ApplicationTestSupport.h"
#include "testing/runtime_fixtures.h"
#include "testing/app_control_fakes.h"
#include "testing/media_fixtures.h"
#include "utilities/ORVApplication.h"
#include "testing/seams/log_capture.h"

using namespace app_control_fakes;
namespace fs = std::filesystem;
namespace sel = ccs_selector;

namespace {

using vardelune_testing::PrivateRuntime;

std::string ApplicationName() { return CT5Application::sharedInstance()->distributedId(); }

platform::Data ShallowRequest(const std::string& id, const std::string& signature,
                              const std::vector<std::string>& paths) {
  auto task =
      CCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId(id, signature, paths, false);
  return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
}

struct Launched {
  std::shared_ptr<CT5TranscodeServiceProxy> proxy;
  int64_t pid = 0;
  bool done = false;
};

class CommunicationManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HDFRegisterFormatUtilities();
    CCSInternalDistributedTask::registerArchivableClasses();
  }
  void SetUp() override {
    defaults_ = std::make_shared<platform::UserDefaults>("test.comm", folder_.path());
    CT5FormatAnalysisEnvironment analysis;
    analysis.defaults = defaults_;
    analysis.transcodeQueue = queue_;
    analysis.database = store_;
    analysis.watchFolders = std::make_shared<FakeWatchFolders>();
    formatAnalysis_ = CT5FormatAnalysisManager::create(analysis);
    CT5AppCommunicationEnvironment environment;
    environment.mainQueue = main_;
    environment.notificationCenter = center_;
    environment.defaults = defaults_;
    environment.transcodeQueue = queue_;
    environment.formatAnalysis = formatAnalysis_;
    environment.presets = presets_;
    environment.transcodeServicePath = std::string(VARDELUNE_BUILD_DIR) + "/tests/orv_transcode_test_daemon";
    environment.metadataServicePath = std::string(VARDELUNE_BUILD_DIR) + "/libexec/vardelune/ORVMetadataDaemon";
    environment.metadataLookups = 100;  // sanitizer builds start slowly
    configure(environment);
    manager_ = CT5AppCommunicationManager::create(environment);
    std::string message;
    ASSERT_TRUE(manager_->registerBroadcastConnection(&message)) << message;
  }
  // What a fixture of its own changes in the manager's environment.
  virtual void configure(CT5AppCommunicationEnvironment&) {}
  void TearDown() override {
    for (const auto& child : children_) {
      if (child && child->isRunning()) {
        child->sendSignal(SIGKILL);
        child->waitUntilExit(10);
      }
    }
    unsetenv("VARDELUNE_FAKE_FRACTIONS");
  }
  // Blocks already queued on the main stand-in and the manager's queues have run.
  void flush() {
    for (int round = 0; round < 2; ++round) {
      manager_->incomingCommunicationQueue()->sync([] {});
      formatAnalysis_->discoveryQueue()->sync([] {});
      manager_->activityQueue()->sync([] {});
      main_->sync([] {});
    }
  }
  Launched launchService() {
    auto result = std::make_shared<Launched>();
    Recorder waiter;
    manager_->launchAndConnectToExternalTranscodingApp(
        [result, &waiter](std::shared_ptr<CT5TranscodeServiceProxy> proxy, int64_t pid) {
          waiter.record([&] {
            result->proxy = std::move(proxy);
            result->pid = pid;
            result->done = true;
          });
        });
    EXPECT_TRUE(waiter.waitUntil([&] { return result->done; }));
    if (result->pid > 0)
      children_.push_back(
          CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(static_cast<int32_t>(result->pid)));
    return *result;
  }
  // The transcode manager's hand-over of one list task.
  void handOver(const Launched& service, const std::string& taskId) {
    manager_->transcodingAboutToBeginForTranscodeGUIItemWithId("item-" + taskId, taskId);
    ASSERT_TRUE(service.proxy->forceDaemonTemporaryFolderToPath(runtime_.scratchBase() + "/CTCommDaemon-" + taskId));
    manager_->beginObservingProcessWithId(service.pid);
    auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        taskId, manager_->broadcastSignature(), std::vector<CCSFileConversionSourceList>{}, std::nullopt, nullptr);
    service.proxy->invokeEncodeVideoConversionForTask(
        platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task)), INT64_MAX, INT64_MAX);
  }
  std::shared_ptr<platform::ipc::Proxy> applicationProxy() {
    return platform::ipc::Proxy::lookup(ApplicationName(), CCSServicesCommServerSideProtocolInternal());
  }
  // Kills each of the first `kills` metadata services a little after its
  // connection appears (its socket), when the manager has found it and sent
  // its request: a few hundred movies keep it busy well beyond that.
  std::thread killMetadataServicesAsTheyRegister(int kills, int signal = SIGKILL) {
    return std::thread([this, kills, signal] {
      const std::string sockets = runtime_.root() + "/vardelune";
      const std::string prefix = ApplicationName() + "-";
      std::set<std::string> seen;
      std::set<pid_t> killed;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (static_cast<int>(killed.size()) < kills && std::chrono::steady_clock::now() < until) {
        bool registered = false;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(sockets, ignored)) {
          const std::string name = entry.path().filename().string();
          if (name.rfind(prefix, 0) == 0 && seen.insert(name).second) registered = true;
        }
        if (registered) {
          std::this_thread::sleep_for(std::chrono::milliseconds(400));
          // Our own unreaped children: a pid cannot belong to another process.
          for (pid_t pid : manager_->launchedMetadataServices())
            if (killed.insert(pid).second) ::kill(pid, signal);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // `count` copies of one movie the ffmpeg command made, in `folder`.
  std::vector<std::string> copiesOfAMovie(const std::string& folder, int count) {
    fs::create_directories(folder);
    const std::string first = folder + "/clip-0.mov";
    std::string error;
    EXPECT_TRUE(vardelune_testing::WriteFFmpegMovie(first, {}, &error)) << error;
    std::vector<std::string> movies{first};
    for (int i = 1; i < count; ++i) {
      movies.push_back(folder + "/clip-" + std::to_string(i) + ".mov");
      fs::copy_file(first, movies.back());
    }
    return movies;
  }

  PrivateRuntime runtime_;
  vardelune_testing::TemporaryFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::serial("main stand-in");
  std::shared_ptr<platform::NotificationCenter> center_ = std::make_shared<platform::NotificationCenter>();
  std::shared_ptr<FakeTranscodeQueue> queue_ = std::make_shared<FakeTranscodeQueue>();
  std::shared_ptr<FakeDetailStore> store_ = std::make_shared<FakeDetailStore>();
  std::shared_ptr<FakePresets> presets_ = std::make_shared<FakePresets>();
  std::shared_ptr<CT5FormatAnalysisManager> formatAnalysis_;
  std::shared_ptr<CT5AppCommunicationManager> manager_;
  std::vector<std::shared_ptr<platform::ChildProcess>> children_;
};

TEST(CommunicationRegistration, StaleSocketIsReplacedAndANameThatAnswersStopsStartUp) {
  PrivateRuntime runtime;
  // What a crashed run leaves: the socket file with nobody behind it.
  const std::string folder = runtime.root() + "/vardelune";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/stale-name";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(fd);
  ASSERT_TRUE(fs::exists(path));

  CT5AppCommunicationEnvironment environment;
  environment.mainQueue = platform::DispatchQueue::serial("main stand-in");
  environment.notificationCenter = std::make_shared<platform::NotificationCenter>();
  environment.connectionName = "stale-name";
  auto first = CT5AppCommunicationManager::create(environment);
  std::string message;
  EXPECT_TRUE(first->registerBroadcastConnection(&message)) << message;
  auto second = CT5AppCommunicationManager::create(environment);
  EXPECT_FALSE(second->registerBroadcastConnection(&message));
  EXPECT_NE(message.find("could not be registered"), std::string::npos) << message;
  EXPECT_EQ(second->broadcastSignature(), "stale-name") << "the name is kept all the same";
}

// A transcode service is launched off the main thread, relayed and killed
// after its end report.
TEST_F(CommunicationManager, TranscodeServiceIsRelayedDeliveredAndKilled) {
  setenv("VARDELUNE_FAKE_FRACTIONS", "0.25,0.5", 1);
  const auto service = launchService();
  ASSERT_TRUE(service.proxy);
  ASSERT_GT(service.pid, 0);
  handOver(service, "taskId-road");
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->deliveries.empty(); }));
  auto child = CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(static_cast<int32_t>(service.pid));
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->waitUntilExit(10)) << "the service is killed after its end";
  EXPECT_EQ(child->terminationReason(), platform::ProcessTerminationReason::UncaughtSignal);
  EXPECT_EQ(child->terminationStatus(), SIGKILL);
  flush();
  std::lock_guard lock(queue_->mutex());
  EXPECT_EQ(queue_->progress,
            (std::vector<std::pair<std::string, double>>{{"taskId-road", 0.25}, {"taskId-road", 0.5}}));
  ASSERT_EQ(queue_->ends.size(), 1u);
  EXPECT_EQ(queue_->ends[0], (std::pair<std::string, int64_t>{"taskId-road", kCCSConversionStatusCompleted}));
  EXPECT_EQ(queue_->deliveries[0].second.substr(queue_->deliveries[0].second.size() - 12), "/outFile.mov");
  EXPECT_TRUE(manager_->pidsToWatch().empty());
}

// The watchdog every 50 ms, its passes counted in the log.
class CommunicationManagerWatchdog : public CommunicationManager {
 protected:
  void configure(CT5AppCommunicationEnvironment& environment) override {
    environment.watchdogIntervalSeconds = 0.05;
    environment.logsWatchdogPasses = true;
  }
  size_t passes() const {
    const auto lines = log_.lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), "Watchdog pass"));
  }
  platform::ScopedLogCapture log_;
};

TEST_F(CommunicationManagerWatchdog, ServiceThatDiesUnannouncedIsReportedOnceAtThePassAfterTheOneThatFindsIt) {
  Recorder seen;
  struct Announcement {
    int64_t pid;
    size_t pass;  // the passes begun when it was posted
  };
  std::vector<Announcement> announced;
  center_->addObserver(
      this,
      [&](const platform::Notification& notification) {
        const int64_t pid = notification.userInfo.integerForKey(kCT5ObservedDaemonProcessIdKey);
        const size_t pass = passes();
        seen.record([&] { announced.push_back({pid, pass}); });
      },
      kCT5ObservedDaemonProcessNoLongerExistsNotification);
  const auto service = launchService();
  ASSERT_TRUE(service.proxy);
  manager_->beginObservingProcessWithId(service.pid);
  auto child = children_.back();
  // The service dies between two passes, on the watchdog's own queue: every
  // pass before saw it running, the next one is the first to find it gone.
  size_t passesWhileItRan = 0;
  manager_->daemonObservationQueue()->sync([&] {
    ASSERT_TRUE(child->sendSignal(SIGKILL));
    ASSERT_TRUE(child->waitUntilExit(10));
    passesWhileItRan = passes();
  });
  ASSERT_GT(passesWhileItRan, 0u);
  ASSERT_TRUE(seen.waitUntil([&] { return !announced.empty(); }, 30));
  {
    std::lock_guard lock(seen.mutex());
    EXPECT_EQ(announced[0].pid, service.pid);
    EXPECT_EQ(announced[0].pass, passesWhileItRan + 2) << "found by one pass, announced at the start of the next";
  }
  // The pass that announced it dropped it from the watch list: later passes
  // announce nothing.
  const size_t later = passesWhileItRan + 5;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (passes() < later && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(passes(), later);
  manager_->daemonObservationQueue()->sync([] {});
  EXPECT_TRUE(manager_->pidsToWatch().empty()) << "no longer watched";
  std::lock_guard lock(seen.mutex());
  EXPECT_EQ(announced.size(), 1u) << "announced once";
  center_->removeObserver(this);
}

TEST_F(CommunicationManager, ReportsForUnsentTasksAreIgnoredAndAnUnwatchedEndKillsNothing) {
  manager_->updateCompletionPercentageForDistributedMediaFileConversionTaskWithId("taskId-never", 0.5);
  manager_->distributedFileConversionTaskWithIDHasComeToAnEnd("taskId-never", 4, std::nullopt, 1);
  flush();
  EXPECT_TRUE(queue_->progress.empty());
  EXPECT_TRUE(queue_->ends.empty());

  const auto service = launchService();
  ASSERT_TRUE(service.proxy);
  manager_->transcodingAboutToBeginForTranscodeGUIItemWithId("item-x", "taskId-X");
  // Task ids compare without regard to case; the pid is not watched.
  manager_->distributedFileConversionTaskWithIDHasComeToAnEnd("TASKID-x", 4, std::nullopt,
                                                              static_cast<uint64_t>(service.pid));
  manager_->distributedFileConversionTaskWithIDHasComeToAnEnd("taskId-X", 4, std::nullopt,
                                                              static_cast<uint64_t>(service.pid));
  flush();
  EXPECT_EQ(queue_->ends, (std::vector<std::pair<std::string, int64_t>>{{"TASKID-x", 4}})) << "ended once";

  // Progress is relayed while the task runs and dropped once it has ended.
  manager_->transcodingAboutToBeginForTranscodeGUIItemWithId("item-y", "taskId-Y");
  manager_->updateCompletionPercentageForDistributedMediaFileConversionTaskWithId("taskId-Y", 0.3);
  manager_->distributedFileConversionTaskWithIDHasComeToAnEnd("taskId-Y", 3, std::nullopt, 1);
  manager_->updateCompletionPercentageForDistributedMediaFileConversionTaskWithId("taskId-Y", 0.4);
  flush();
  EXPECT_EQ(queue_->progress, (std::vector<std::pair<std::string, double>>{{"taskId-Y", 0.3}}));
  EXPECT_TRUE(children_.back()->isRunning()) << "an unwatched service is not signalled";
}

TEST_F(CommunicationManager, SuggestedParallelismIsClamped) {
  const std::pair<uint64_t, int64_t> cases[] = {{0, 1}, {1, 1}, {7, 7}, {30, 30}, {31, 30}, {UINT64_MAX, 30}};
  for (const auto& [given, stored] : cases) {
    manager_->updateSuggestedNumberOfSimultaneousConversions(given);
    EXPECT_EQ(defaults_->integerForKey(kCT5MaximumConcurrentTranscodesKey), stored) << given;
  }
}

class ServerInterface : public CommunicationManager {
 protected:
  void SetUp() override {
    CommunicationManager::SetUp();
    formatAnalysis_->setMetadataServiceLauncher(launcher_);
    ASSERT_TRUE(requester_.registered());
    knownPath_ = folder_.file("known.mov");
    unknownPath_ = folder_.file("unknown.txt");
    std::ofstream(knownPath_) << "x";
    std::ofstream(unknownPath_) << "x";
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(
        knownPath_, {}, {}, std::make_shared<platform::Dictionary>(platform::Dictionary{{"Duration", "4"}}));
    store_->knownDetails[knownPath_] = detail;
    proxy_ = applicationProxy();
    ASSERT_TRUE(proxy_);
  }
  platform::Data shallowRequest(const std::string& id, const std::vector<std::string>& paths) {
    auto task = CCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId(id, requester_.name(),
                                                                                                  paths, false);
    return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
  }
  platform::Data transcodeRequest(const std::string& id, const std::string& title,
                                  std::optional<std::vector<std::string>> outputs = std::nullopt,
                                  std::optional<std::string> preferred = std::nullopt,
                                  std::optional<std::string> source = std::nullopt) {
    auto task = std::make_shared<CCSInternalDistributedServiceProviderTranscodeTask>();
    task->setTaskId(id);
    task->setSignatureOfRequestingApp(requester_.name());
    task->setPresetTitle(title);
    // Extra audio: a regular file, a folder and a path with nothing at it.
    fs::create_directories(folder_.file("audio-folder"));
    std::ofstream(folder_.file("extra.wav")) << "x";
    task->setMediaFileGroupings(std::vector<platform::Dictionary>{
        {{"mediaFilePathKey", platform::Value(source.value_or(knownPath_))},
         {"inSecondKey", platform::Value(int64_t{2})},
         {"additionalAudioFilePathsKey",
          platform::Value(platform::Array{platform::Value(folder_.file("extra.wav")),
                                          platform::Value(folder_.file("audio-folder")),
                                          platform::Value(folder_.file("gone.wav"))})}}});
    task->setOutputDirectories(outputs);
    task->setPreferredFileName(preferred);
    return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
  }
  FakeRequester::Message waitForMessage(const std::string& selector, size_t count = 1) {
    EXPECT_TRUE(requester_.waitUntil([&] { return requester_.countOf(selector) >= count; }));
    for (const auto& message : requester_.snapshot())
      if (message.selector == selector && --count == 0) return message;
    return {};
  }

  FakeRequester requester_{"Requester-" + std::to_string(::getpid())};
  std::shared_ptr<FakeLauncher> launcher_ = std::make_shared<FakeLauncher>();
  std::shared_ptr<platform::ipc::Proxy> proxy_;
  std::string knownPath_;
  std::string unknownPath_;
};

TEST_F(ServerInterface, SynchronousRequestsAnswerTitlesPidAndWhetherAPeerAnswers) {
  EXPECT_EQ(proxy_->call(sel::kRequestSharedPresetTitles).arrayValue(), platform::Array{platform::Value("Proxy")});
  EXPECT_EQ(proxy_->call(sel::kPidOfDistributedApp).integerValue(), ::getpid());
  EXPECT_TRUE(proxy_->call(sel::kConnectCommServerToAppWithBroadcastSignature, {requester_.name()}).boolValue());
  EXPECT_FALSE(proxy_->call(sel::kConnectCommServerToAppWithBroadcastSignature, {"nobody"}).boolValue());
  EXPECT_FALSE(proxy_->call(sel::kMergeFilesInList, {platform::Array{}, "/x"}).boolValue());
}

// The look-up that answers whether a requester's name answers waits for
// that requester: it never runs on the main queue, nor waits for it.
TEST_F(ServerInterface, AskingWhetherAPeerAnswersNeverWaitsForTheMainQueue) {
  auto released = std::make_shared<platform::DispatchSemaphore>(0);
  main_->async([released] { released->wait(60); });
  proxy_->setReplyTimeout(std::chrono::seconds(10));
  EXPECT_TRUE(proxy_->call(sel::kConnectCommServerToAppWithBroadcastSignature, {requester_.name()}).boolValue());
  released->signal();
}

// Known paths are answered from the database without a service; a path
// that does not exist, or is relative, is in neither set; an unknown one is
// non-media.
TEST_F(ServerInterface, ShallowAnalysisWithoutAServiceAnswersAtOnce) {
  launcher_->answers = false;
  const std::string missing = folder_.file("missing.mov");
  proxy_->call(sel::kInvokeShallowMediaFormatDiscoveryTask,
               {shallowRequest("req-1", {knownPath_, missing, unknownPath_, "known.mov"}), int64_t{600}});
  const auto answer = waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId);
  ASSERT_EQ(answer.arguments.size(), 3u);
  EXPECT_EQ(answer.arguments[0].stringValue(), "req-1");
  const auto& media = answer.arguments[1].arrayValue();
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].dictionaryValue().stringForKey("mediaFilePathKey"), knownPath_);
  EXPECT_EQ(media[0].dictionaryValue().dictionaryForKey("metadataDictionaryKey")->stringForKey("Duration"), "4");
  const auto& nonMedia = answer.arguments[2].arrayValue();
  ASSERT_EQ(nonMedia.size(), 1u);
  EXPECT_EQ(nonMedia[0].urlValue().path(), unknownPath_);

  // A known file the user cannot read is described to nobody.
  if (::geteuid() != 0) {
    const std::string locked = folder_.file("locked.mov");
    std::ofstream(locked) << "x";
    chmod(locked.c_str(), 0);
    store_->knownDetails[locked] = HDFMediaFileDetail::mediaFileDetailForFileAtPath(locked, {}, {}, nullptr);
    proxy_->call(sel::kInvokeShallowMediaFormatDiscoveryTask, {shallowRequest("req-locked", {locked}), int64_t{600}});
    const auto hidden = waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 2);
    EXPECT_EQ(hidden.arguments[0].stringValue(), "req-locked");
    EXPECT_TRUE(hidden.arguments[1].arrayValue().empty());
    EXPECT_TRUE(hidden.arguments[2].arrayValue().empty());
  }
  const size_t before = requester_.snapshot().size();
  proxy_->call(sel::kInvokeShallowMediaFormatDiscoveryTask, {shallowRequest("req-empty", {}), int64_t{0}});
  const auto empty = waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, before + 1);
  EXPECT_EQ(empty.arguments[0].stringValue(), "req-empty");
  EXPECT_TRUE(empty.arguments[1].arrayValue().empty());
  EXPECT_TRUE(empty.arguments[2].arrayValue().empty());
}

TEST_F(ServerInterface, TimedOutShallowAnalysisIsAnsweredOnceWithWhatIsKnown) {
  proxy_->call(sel::kInvokeShallowMediaFormatDiscoveryTask,
               {shallowRequest("req-late", {knownPath_, unknownPath_}), int64_t{1}});
  auto& service = *launcher_->service;
  ASSERT_TRUE(service.waitUntil([&] { return !service.requests.empty(); }));
  EXPECT_EQ(service.requests[0].groupings, 0) << "no groupings for another application";
  EXPECT_EQ(service.requests[0].known, std::vector<std::string>{knownPath_});
  const auto answer = waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId);
  EXPECT_EQ(answer.arguments[1].arrayValue().size(), 1u);
  EXPECT_TRUE(answer.arguments[2].arrayValue().empty()) << "a file not reached is not answered as non-media";
  // The discovery ends later; its entry is gone, so nothing is sent again.
  manager_->totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(service.requests[0].discoveryId, 0,
                                                                        static_cast<uint64_t>(INT64_MAX));
  flush();
  proxy_->call(sel::kInvokeShallowMediaFormatDiscoveryTask, {shallowRequest("req-marker", {}), int64_t{600}});
  const auto marker = waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 2);
  EXPECT_EQ(marker.arguments[0].stringValue(), "req-marker");
  EXPECT_EQ(requester_.snapshot().size(), 2u);
  EXPECT_TRUE(formatAnalysis_->isIdle());
}

// The grouped reply fills the request's file list before its total, so
// the answer lists every file found.
TEST_F(ServerInterface, GroupedReplyFillsTheRequestBeforeItsTotalIsAnswered) {
  proxy_->call(sel::kInvokeShallowMediaFormatDiscoveryTask,
               {shallowRequest("req-found", {knownPath_, unknownPath_}), int64_t{600}});
  auto& service = *launcher_->service;
  ASSERT_TRUE(service.waitUntil([&] { return !service.requests.empty(); }));
  const std::string id = service.requests[0].discoveryId;
  // The registration hook runs on the main queue before the request goes out.
  flush();
  platform::Array decoders{platform::Value(std::make_shared<HDFUtility>())};
  const platform::Array found{
      platform::Value(platform::Dictionary{{"filePath", platform::Value(unknownPath_)},
                                           {"decoders", platform::Value(decoders)},
                                           {"metadata", platform::Value(platform::Dictionary{})}})};
  // An empty reply changes nothing and blocks nothing.
  manager_->encodedHDInformationFileRegistryGroupings(
      platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(platform::Array{})), 0, id);
  manager_->encodedHDInformationFileRegistryGroupings(
      platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(found)), 0, id);
  manager_->totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(id, 1, static_cast<uint64_t>(INT64_MAX));
  const auto answer = waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId);
  EXPECT_EQ(answer.arguments[0].stringValue(), "req-found");
  EXPECT_EQ(answer.arguments[1].arrayValue().size(), 2u);
  EXPECT_TRUE(answer.arguments[2].arrayValue().empty());
  flush();
  EXPECT_TRUE(queue_->handovers.empty()) << "another application's files are not queued";
  EXPECT_TRUE(formatAnalysis_->isIdle());
}

// A transcode request is queued with the one preset, observed once its
// queue item exists, cancelled through the item and relayed to the end.
TEST_F(ServerInterface, TranscodeRequestIsQueuedObservedCancelledAndRelayed) {
  const std::string output = folder_.file("their-output");
  fs::create_directories(output);
  // The title differs from the moniker in case: the request still finds its item.
  proxy_->call(sel::kInvokeEncodedDistributedServiceProviderTask,
               {transcodeRequest("their-1", "PROXY", std::vector<std::string>{output})});
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->handovers.empty(); }));
  {
    std::lock_guard lock(queue_->mutex());
    const auto& handover = queue_->handovers[0];
    EXPECT_EQ(handover.grouping, 0);
    EXPECT_EQ(handover.discoveryType, kCT5DiscoveryTypeOtherApplication);
    EXPECT_EQ(handover.presets, 1u);
    ASSERT_EQ(handover.details.size(), 1u);
    EXPECT_EQ(handover.details[0]->additionalInformation()->integerForKey("inSecondKey"), 2);
    const auto audio = handover.details[0]->externalAudioDictionaries().value_or(platform::Array{});
    ASSERT_EQ(audio.size(), 1u) << "only regular files become external audio";
    EXPECT_EQ(audio[0].dictionaryValue().stringForKey("path"), folder_.file("extra.wav"));
  }
  ASSERT_EQ(manager_->itemsThatWillBeWatched().size(), 1u);
  EXPECT_EQ(manager_->itemsThatWillBeWatched()[0].stringForKey(kCT5PresetKey), "Proxy");
  // Before the transcode starts there is nothing to cancel.
  proxy_->call(sel::kCanacelTranscodeTaskWithId, {"their-1"});
  flush();
  EXPECT_TRUE(queue_->cancels.empty());
  // A moniker that differs in case, or other sources, find no watch item.
  manager_->makeTranscodeObservationEntryForTranscodeWithId("item-6", {knownPath_}, "PROXY");
  manager_->makeTranscodeObservationEntryForTranscodeWithId("item-6", {knownPath_, unknownPath_}, "Proxy");
  EXPECT_EQ(manager_->itemsThatWillBeWatched().size(), 1u);
  manager_->makeTranscodeObservationEntryForTranscodeWithId("item-7", {knownPath_}, "Proxy");
  EXPECT_TRUE(manager_->itemsThatWillBeWatched().empty());
  manager_->transcodingAboutToBeginForTranscodeGUIItemWithId("item-7", "taskId-7");
  ASSERT_TRUE(manager_->observationEntryForKey("taskId-7"));
  proxy_->call(sel::kCanacelTranscodeTaskWithId, {"their-1"});
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->cancels.empty(); }));
  EXPECT_EQ(queue_->cancels[0], "item-7");

  center_->postNotificationName(
      kCT5TranscodeStatusDidChangeNotification,
      std::make_shared<platform::Dictionary>(
          platform::Dictionary{{"status", platform::Value(int64_t{2})}, {"transcodeId", platform::Value("item-7")}}));
  const auto status = waitForMessage(sel::kTranscodeStatusDidChangeForTaskWithId);
  EXPECT_EQ(status.arguments[0].stringValue(), "their-1");
  EXPECT_EQ(status.arguments[1].integerValue(), 2);
  // The service's end: the delivery goes into the folder the request named.
  const std::string converted = folder_.file("converted.mov");
  std::ofstream(converted) << "x";
  {
    std::lock_guard lock(queue_->mutex());
    queue_->ends.clear();
  }
  manager_->distributedFileConversionTaskWithIDHasComeToAnEnd("taskId-7", 5, converted, INT32_MAX - 1);
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->deliveries.empty(); }));
  {
    std::lock_guard lock(queue_->mutex());
    EXPECT_EQ(queue_->deliveries[0].second, converted);
    EXPECT_EQ(queue_->forcedOutputs[0], std::vector<std::string>{output});
  }
  manager_->transcodeFinishedWithId("taskId-7", 5, {"/out/known.mov"});
  const auto end = waitForMessage(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths);
  EXPECT_EQ(end.arguments[1].integerValue(), 5);
  EXPECT_EQ(end.arguments[2].arrayValue(), platform::Array{platform::Value("/out/known.mov")});
  const auto messages = requester_.snapshot();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 2].selector, sel::kUpdateCompletionPercentageForTaskWithId);
  EXPECT_EQ(messages[messages.size() - 2].arguments[1].doubleValue(), 1.0) << "1.0 before the end";
  // A second end of the same transcode (its service vanished as well) is not relayed again.
  manager_->transcodeFinishedWithId("taskId-7", 4, {});
  flush();
  EXPECT_EQ(requester_.countOf(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths), 1u);
}

// An item that fails before its transcode starts (its service could not be
// reached) has no end report: its requester hears status 4 and an end.
TEST_F(ServerInterface, AnItemThatFailsBeforeItStartsEndsItsRequest) {
  const std::string output = folder_.file("their-output");
  fs::create_directories(output);
  proxy_->call(sel::kInvokeEncodedDistributedServiceProviderTask,
               {transcodeRequest("their-early", "Proxy", std::vector<std::string>{output})});
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->handovers.empty(); }));
  manager_->makeTranscodeObservationEntryForTranscodeWithId("item-early", {knownPath_}, "Proxy");
  center_->postNotificationName(
      kCT5TranscodeStatusDidChangeNotification,
      std::make_shared<platform::Dictionary>(platform::Dictionary{{"status", platform::Value(int64_t{4})},
                                                                  {"transcodeId", platform::Value("item-early")}}));
  const auto end = waitForMessage(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths);
  EXPECT_EQ(end.arguments[0].stringValue(), "their-early");
  EXPECT_EQ(end.arguments[1].integerValue(), 4);
  const auto status = waitForMessage(sel::kTranscodeStatusDidChangeForTaskWithId);
  EXPECT_EQ(status.arguments[1].integerValue(), 4);
  EXPECT_FALSE(manager_->observationEntryForKey("item-early"));
}

// A single-file request: its file is queued as the user's, and the progress
// and end of the item made for it reach the requester under its own id.
TEST_F(ServerInterface, SingleFileRequestHearsItsProgressAndEnd) {
  // Made as the manager's own set-up lets this process make details.
  auto task = CCSInternalDistributedFileTask::distributedFileTaskWithTaskIdSourceFile("their-single", requester_.name(),
                                                                                      unknownPath_);
  ASSERT_TRUE(task);
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset,
               {platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task))});
  auto& service = *launcher_->service;
  ASSERT_TRUE(service.waitUntil([&] { return !service.requests.empty(); }));
  flush();
  // The transcode manager queues the file for the user's presets and starts it.
  manager_->transcodeQueuedForSourcePaths("item-other", {folder_.file("other.mov")});
  manager_->transcodeQueuedForSourcePaths("item-s", {unknownPath_});
  manager_->transcodingAboutToBeginForTranscodeGUIItemWithId("item-s", "task-s");
  manager_->updateCompletionPercentageForDistributedMediaFileConversionTaskWithId("task-s", 0.5);
  const auto progress = waitForMessage(sel::kUpdateCompletionPercentageForTaskWithId);
  EXPECT_EQ(progress.arguments[0].stringValue(), "their-single");
  EXPECT_EQ(progress.arguments[1].doubleValue(), 0.5);
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->progress.empty(); })) << "the queue's item moves on too";
  manager_->transcodeFinishedWithId("task-s", 5, {"/out/unknown.mov"});
  const auto end = waitForMessage(sel::kDistributedFileConversionTaskWithIDHasComeToAnEnd);
  EXPECT_EQ(end.arguments[0].stringValue(), "their-single");
  EXPECT_EQ(end.arguments[1].integerValue(), 5);
  EXPECT_EQ(end.arguments[2].stringValue(), "/out/unknown.mov");
  const auto messages = requester_.snapshot();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].arguments[1].doubleValue(), 1.0) << "1.0 before the end";
  // A second end of the same task is not relayed again.
  manager_->transcodeFinishedWithId("task-s", 4, {});
  flush();
  EXPECT_EQ(requester_.snapshot().size(), 3u);
}

// A burst of shallow analyses from one peer: only a few run at once, each
// starting its own analysis; the others wait their turn in the order they
// came, up to a bound on what may wait. The requests beyond it are not taken,
// each answered once with an end that holds no sets (not the two empty sets
// of an analysis that found nothing). The application's own analyses go on
// all the while.
TEST_F(ServerInterface, ABurstOfRequestsFromOnePeerWaitsItsTurn) {
  constexpr size_t kLimit = CT5AppCommunicationManager::kMaximumRequestsUnderWay;
  constexpr size_t kWaiting = CT5AppCommunicationManager::kMaximumWaitingRequests;
  constexpr size_t kBeyond = 3;
  constexpr size_t kBurst = kLimit + kWaiting + kBeyond;
  for (size_t index = 0; index < kBurst; ++index) {
    proxy_->call(sel::kInvokeShallowMediaFormatDiscoveryTask,
                 {shallowRequest("burst-" + std::to_string(index), {unknownPath_}), int64_t{600}});
  }
  proxy_->call(sel::kPidOfDistributedApp);  // every request has been handed on
  auto& service = *launcher_->service;
  const auto answered = [&] { return requester_.countOf(sel::kFileAnalysisTaskHasEndedForTaskWithId); };
  const auto answers = [&] {
    std::vector<FakeRequester::Message> ended;
    for (const auto& message : requester_.snapshot())
      if (message.selector == sel::kFileAnalysisTaskHasEndedForTaskWithId) ended.push_back(message);
    return ended;
  };
  ASSERT_TRUE(requester_.waitUntil([&] { return answered() >= kBeyond; }, 60));
  flush();
  const auto notTaken = answers();
  ASSERT_EQ(notTaken.size(), kBeyond);
  for (size_t index = 0; index < kBeyond; ++index) {
    EXPECT_EQ(notTaken[index].arguments[0].stringValue(), "burst-" + std::to_string(kLimit + kWaiting + index));
    EXPECT_TRUE(notTaken[index].arguments[1].isNull());
    EXPECT_TRUE(notTaken[index].arguments[2].isNull());
  }
  EXPECT_EQ(launcher_->launches.load(), static_cast<int>(kLimit));
  {
    std::lock_guard lock(service.mutex());
    EXPECT_EQ(service.requests.size(), kLimit);
  }

  // The user's own drop is analysed meanwhile.
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({folder_.file("mine.mov")}, kCT5DiscoveryTypeUser);
  ASSERT_TRUE(service.waitUntil([&] { return service.requests.size() == kLimit + 1; }));

  // Each analysis that ends is answered and lets the first waiting one start:
  // burst-32 takes the place of burst-0, and is answered once it ends too.
  const auto discoveryAt = [&](size_t index) {
    std::lock_guard lock(service.mutex());
    return service.requests[index].discoveryId;
  };
  manager_->totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(discoveryAt(0), 0,
                                                                        static_cast<uint64_t>(INT64_MAX));
  ASSERT_TRUE(service.waitUntil([&] { return service.requests.size() == kLimit + 2; }));
  ASSERT_TRUE(requester_.waitUntil([&] { return answered() == kBeyond + 1; }));
  EXPECT_EQ(answers().back().arguments[0].stringValue(), "burst-0");
  manager_->totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(discoveryAt(kLimit + 1), 0,
                                                                        static_cast<uint64_t>(INT64_MAX));
  ASSERT_TRUE(requester_.waitUntil([&] { return answered() == kBeyond + 2; }));
  EXPECT_EQ(answers().back().arguments[0].stringValue(), "burst-" + std::to_string(kLimit));
  EXPECT_TRUE(answers().back().arguments[1].isArray()) << "an analysis that ran answers with its sets";
  ASSERT_TRUE(service.waitUntil([&] { return service.requests.size() == kLimit + 3; }));
}

// Every refused request is answered: a title that names no shared preset
// with presetWithTitleDoesNotExist:, the others with status 4 and an end
// with status 4 and no output. Nothing is queued.
TEST_F(ServerInterface, BadTranscodeRequestsAreAnsweredAndQueueNothing) {
  const std::string output = folder_.file("their-output");
  fs::create_directories(output);
  for (const char* title : {"No Such Preset", "Private"}) {
    proxy_->call(sel::kInvokeEncodedDistributedServiceProviderTask,
                 {transcodeRequest("their-2", title, std::vector<std::string>{output})});
  }
  const auto missing = waitForMessage(sel::kPresetWithTitleDoesNotExist, 2);
  EXPECT_EQ(missing.arguments[0].stringValue(), "Private") << "an unshared preset is no preset for them";
  const std::string readOnly = folder_.file("read-only");
  fs::create_directories(readOnly);
  chmod(readOnly.c_str(), 0500);
  struct Case {
    const char* label;
    std::optional<std::vector<std::string>> outputs;
    std::optional<std::string> preferred;
    std::optional<std::string> source = std::nullopt;
  };
  std::vector<Case> cases = {
      {"no such folder", std::vector<std::string>{folder_.file("no-such-folder")}, std::nullopt},
      {"a file as folder", std::vector<std::string>{knownPath_}, std::nullopt},
      {"no folder anywhere", std::nullopt, std::nullopt},
      {"name with ..", std::vector<std::string>{output}, std::string("../escape")},
      {"name with /", std::vector<std::string>{output}, std::string("a/b")},
      {"empty name", std::vector<std::string>{output}, std::string("")},
      {"name with a newline", std::vector<std::string>{output}, std::string("two\nlines")},
  };
  if (::geteuid() != 0) cases.push_back({"read-only folder", std::vector<std::string>{readOnly}, std::nullopt});
  cases.push_back({"relative folder", std::vector<std::string>{"their-output"}, std::nullopt});
  cases.push_back({"relative source", std::vector<std::string>{output}, std::nullopt, "known.mov"});
  cases.push_back({"missing source", std::vector<std::string>{output}, std::nullopt, folder_.file("gone.mov")});
  for (size_t index = 0; index < cases.size(); ++index) {
    proxy_->call(sel::kInvokeEncodedDistributedServiceProviderTask,
                 {transcodeRequest("their-bad-" + std::to_string(index), "Proxy", cases[index].outputs,
                                   cases[index].preferred, cases[index].source)});
  }
  for (size_t index = 0; index < cases.size(); ++index) {
    const auto end = waitForMessage(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths, index + 1);
    EXPECT_EQ(end.arguments[0].stringValue(), "their-bad-" + std::to_string(index)) << cases[index].label;
    EXPECT_EQ(end.arguments[1].integerValue(), 4) << cases[index].label;
    EXPECT_TRUE(end.arguments[2].isNull()) << cases[index].label;
    const auto status = waitForMessage(sel::kTranscodeStatusDidChangeForTaskWithId, index + 1);
    EXPECT_EQ(status.arguments[0].stringValue(), "their-bad-" + std::to_string(index)) << cases[index].label;
    EXPECT_EQ(status.arguments[1].integerValue(), 4) << cases[index].label;
  }
  // A source the metadata service finds no media in is refused once its
  // discovery ends.
  proxy_->call(sel::kInvokeEncodedDistributedServiceProviderTask,
               {transcodeRequest("their-text", "Proxy", std::vector<std::string>{output}, std::nullopt, unknownPath_)});
  auto& service = *launcher_->service;
  ASSERT_TRUE(service.waitUntil([&] { return !service.requests.empty(); }));
  flush();
  manager_->totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(service.requests[0].discoveryId, 0,
                                                                        static_cast<uint64_t>(INT64_MAX));
  const auto text = waitForMessage(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths, cases.size() + 1);
  EXPECT_EQ(text.arguments[0].stringValue(), "their-text");
  EXPECT_EQ(text.arguments[1].integerValue(), 4);
  // Garbage and records of the wrong kind are dropped.
  proxy_->call(sel::kInvokeEncodedDistributedServiceProviderTask, {platform::Data{1, 2, 3}});
  proxy_->call(sel::kInvokeEncodedDistributedServiceProviderTask, {shallowRequest("wrong-kind", {knownPath_})});
  proxy_->call(sel::kPidOfDistributedApp);  // the one-way calls before it have been handed on
  main_->sync([] {});
  flush();
  EXPECT_TRUE(queue_->handovers.empty());
  chmod(readOnly.c_str(), 0700);
}

// The road of a drop with the real metadata service: a movie the ffmpeg
// command made becomes a detail handed to the queue; the service is killed
// after its total and the analysis is idle again.
TEST_F(CommunicationManager, DroppedMovieGoesThroughTheRealMetadataService) {
  const std::string movie = folder_.file("drop/clip.mov");
  fs::create_directories(folder_.file("drop"));
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, {}, &error)) << error;
  Recorder idle;
  std::vector<bool> idleChanges;
  formatAnalysis_->setIsIdleObserver([&](bool now) { idle.record([&] { idleChanges.push_back(now); }); });
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({folder_.file("drop")}, kCT5DiscoveryTypeUser);
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->handovers.empty(); }, 120));
  {
    std::lock_guard lock(queue_->mutex());
    ASSERT_EQ(queue_->handovers[0].details.size(), 1u);
    EXPECT_EQ(queue_->handovers[0].details[0]->filePath(), movie);
    EXPECT_EQ(queue_->handovers[0].discoveryType, kCT5DiscoveryTypeUser);
    EXPECT_FALSE(queue_->handovers[0].details[0]->decoderUtilities().empty());
  }
  ASSERT_TRUE(idle.waitUntil([&] { return idleChanges == std::vector<bool>{false, true}; }, 60));
  manager_->incomingCommunicationQueue()->sync([] {});
  EXPECT_TRUE(manager_->launchedMetadataServices().empty()) << "killed after its total";

  // A poster service is ended once its one request is answered.
  CT5MediaFileDetailRef detail;
  {
    std::lock_guard lock(queue_->mutex());
    detail = queue_->handovers[0].details[0];
  }
  platform::Array decoders;
  for (const auto& utility : detail->decoderUtilities()) decoders.emplace_back(utility);
  Recorder connected;
  std::shared_ptr<CT5MetadataServiceProxy> poster;
  bool answered = false;
  manager_->createConnectionToExternalMetadataApplication([&](std::shared_ptr<CT5MetadataServiceProxy> proxy) {
    connected.record([&] {
      poster = std::move(proxy);
      answered = true;
    });
  });
  ASSERT_TRUE(connected.waitUntil([&] { return answered; }, 60));
  ASSERT_TRUE(poster);
  fs::create_directories(folder_.file("posters"));
  poster->asynchronuslyCreateImageFileForHDVideoFileAtPath(
      movie, platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(decoders)), folder_.file("posters"));
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->posters.empty(); }, 60));
  manager_->incomingCommunicationQueue()->sync([] {});
  EXPECT_EQ(queue_->posters[0].first, movie);
  EXPECT_TRUE(manager_->launchedMetadataServices().empty()) << "the poster service was ended";
}

// Movies swapped with named pipes while the real metadata service analyses
// them (a rename exchange each time, so a path that was a movie when it was
// looked at may be a pipe when it is opened): no open waits on a pipe, the
// discovery reaches its end and what it found is only ever the movies.
TEST_F(CommunicationManager, MoviesSwappedWithPipesWhileAnalysedNeverHoldTheDiscovery) {
  constexpr int kMovies = 12;
  fs::create_directories(folder_.file("swap"));
  fs::create_directories(folder_.file("pipes"));
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 1;
  options.extraArguments = {"-s", "160x90"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int index = 0; index < kMovies; ++index) {
    const std::string movie = folder_.file("swap/clip" + std::to_string(index) + ".mov");
    const std::string pipe = folder_.file("pipes/pipe" + std::to_string(index));
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, options, &error)) << error;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    pairs.emplace_back(movie, pipe);
  }
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      for (const auto& [movie, pipe] : pairs) {
        ::renameat2(AT_FDCWD, movie.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
        std::this_thread::yield();
        ::renameat2(AT_FDCWD, movie.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
      }
    }
  });
  Recorder idle;
  std::vector<bool> idleChanges;
  formatAnalysis_->setIsIdleObserver([&](bool now) { idle.record([&] { idleChanges.push_back(now); }); });
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({folder_.file("swap")}, kCT5DiscoveryTypeUser);
  // Well within the service's own time limit for one analysis (120 s),
  // which is what would end an open blocked on a pipe.
  const bool ended = idle.waitUntil([&] { return idleChanges == std::vector<bool>{false, true}; }, 90);
  stop = true;
  swapper.join();
  ASSERT_TRUE(ended) << "the discovery never ended";
  manager_->incomingCommunicationQueue()->sync([] {});
  EXPECT_TRUE(manager_->launchedMetadataServices().empty());
  std::lock_guard lock(queue_->mutex());
  for (const auto& handover : queue_->handovers) {
    for (const auto& detail : handover.details) {
      const std::string path = detail->filePath().value_or("");
      EXPECT_TRUE(std::any_of(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == path; }))
          << path;
      EXPECT_FALSE(detail->decoderUtilities().empty()) << path;
    }
  }
}

// Metadata services this process started that are still there, ended but
// not yet reaped ones included unless `live`.
std::vector<pid_t> MetadataServiceChildren(bool live = false) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid …; the command name is cut to 15 characters.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(ORVMetadataDaem") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && !(live && state == "Z")) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// Four other programs ask for many analyses at once, each within its own
// budget: the metadata services of all of them together never pass the
// bound, the others wait their turn, and every analysis is answered.
class BoundedServices : public CommunicationManager {
 protected:
  void configure(CT5AppCommunicationEnvironment& environment) override { environment.maximumMetadataServices = 2; }
};

TEST_F(BoundedServices, FourRequestersTogetherNeverRunMoreServicesThanTheBound) {
  constexpr int kRequesters = 4;
  constexpr int kEach = 5;
  const auto movies = copiesOfAMovie(folder_.file("four"), kRequesters * kEach);
  std::vector<std::unique_ptr<RequesterProcess>> requesters;
  for (int index = 0; index < kRequesters; ++index) {
    requesters.push_back(std::make_unique<RequesterProcess>(
        "Requester-" + std::to_string(::getpid()) + "-four-" + std::to_string(index), ApplicationName()));
    ASSERT_TRUE(requesters.back()->ready());
  }
  platform::ScopedLogCapture log;
  std::atomic<bool> sampling{true};
  std::atomic<size_t> most{0};
  std::thread sampler([&] {
    while (sampling) {
      most = std::max(most.load(), MetadataServiceChildren(true).size());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the sampler's pace
    }
  });
  for (int round = 0; round < kEach; ++round) {
    for (int index = 0; index < kRequesters; ++index) {
      auto& requester = *requesters[index];
      const std::string id = "four-" + std::to_string(index) + "-" + std::to_string(round);
      requester.ask(
          sel::kInvokeShallowMediaFormatDiscoveryTask,
          {platform::Value(ShallowRequest(id, requester.name(), {movies[index * kEach + round]})), int64_t{600}});
    }
  }
  bool answered = true;
  for (auto& requester : requesters) {
    const auto all = requester->waitFor(sel::kFileAnalysisTaskHasEndedForTaskWithId, kEach, 180);
    answered = answered && all.has_value();
    if (!all) continue;
    for (const auto& message : *all) {
      if (message.selector == sel::kFileAnalysisTaskHasEndedForTaskWithId) {
        EXPECT_EQ(message.arguments[1].arrayValue().size(), 1u) << message.arguments[0].stringValue();
      }
    }
  }
  sampling = false;
  sampler.join();
  EXPECT_TRUE(answered) << "every analysis is answered";
  EXPECT_LE(most.load(), 2u) << "services running at once";
  EXPECT_GE(most.load(), 1u);
  EXPECT_TRUE(log.contains("a new one waits its turn"));
}

// Asks a new metadata service for the poster of `path` as the transcode
// manager does, with the FFmpeg decoder.
void RequestPoster(CT5AppCommunicationManager& manager, const std::string& path, const std::string& folder) {
  platform::Array decoders{platform::Value(HDFSharedUtilityOfClass("HDFFFmpegUtility"))};
  const platform::Data encoded = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(decoders));
  manager.createConnectionToExternalMetadataApplication(
      [path, encoded, folder](std::shared_ptr<CT5MetadataServiceProxy> proxy) {
        if (proxy) proxy->asynchronuslyCreateImageFileForHDVideoFileAtPath(path, encoded, folder);
      });
}

// Damaged movies give no poster: each service answers nil, and that answer
// ends and reaps it as an image would, so none is left running however many
// posters failed.
TEST_F(CommunicationManager, EveryFailedPosterEndsItsService) {
  const std::string movie = folder_.file("whole.mov");
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, {}, &error)) << error;
  fs::create_directories(folder_.file("posters"));
  constexpr int kDamaged = 100;
  std::vector<std::string> damaged;
  for (int i = 0; i < kDamaged; ++i) {
    damaged.push_back(folder_.file("damaged-" + std::to_string(i) + ".mov"));
    ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(movie, damaged.back(), 2048));
  }
  for (const auto& path : damaged) RequestPoster(*manager_, path, folder_.file("posters"));
  ASSERT_TRUE(queue_->waitUntil([&] { return queue_->posters.size() == damaged.size(); }, 120));
  {
    std::lock_guard lock(queue_->mutex());
    for (const auto& [video, image] : queue_->posters) EXPECT_EQ(image, "") << video << " has no poster";
  }
  manager_->incomingCommunicationQueue()->sync([] {});
  EXPECT_TRUE(manager_->launchedMetadataServices().empty());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!MetadataServiceChildren().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(MetadataServiceChildren().empty()) << "no service is left 5 s after its answer, ended or not reaped";
}

// A service whose poster never comes is ended once its time is up.
class PosterTimeOut : public CommunicationManager {
  void configure(CT5AppCommunicationEnvironment& environment) override {
    environment.metadataServicePath = std::string(VARDELUNE_BUILD_DIR) + "/tests/orv_metadata_fake_card_daemon";
    environment.posterAnswerSeconds = 1;
  }
};

TEST_F(PosterTimeOut, AServiceWhosePosterNeverComesIsEnded) {
  // The stand-in DPX decoder never delivers the poster of a folder named so.
  const std::string stalled = folder_.file("stalled");
  fs::create_directories(stalled);
  std::ofstream(stalled + "/frame_0001.dpx") << "frame";
  platform::Array decoders{platform::Value(HDFSharedUtilityOfClass("HDFDPXUtility"))};
  Recorder connected;
  bool answered = false;
  manager_->createConnectionToExternalMetadataApplication([&](std::shared_ptr<CT5MetadataServiceProxy> proxy) {
    if (proxy)
      proxy->asynchronuslyCreateImageFileForHDVideoFileAtPath(
          stalled, platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(decoders)), folder_.path());
    connected.record([&] { answered = true; });
  });
  ASSERT_TRUE(connected.waitUntil([&] { return answered; }, 60));
  EXPECT_EQ(manager_->launchedMetadataServices().size(), 1u) << "waiting for its poster";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((!manager_->launchedMetadataServices().empty() || !MetadataServiceChildren().empty()) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(manager_->launchedMetadataServices().empty());
  EXPECT_TRUE(MetadataServiceChildren().empty());
  EXPECT_TRUE(queue_->posters.empty()) << "no answer came";
}

// A metadata service that dies before its total ends its discovery as the
// total would, so the analysis is not busy for the rest of the run.
TEST_F(CommunicationManager, ADropWithNothingConvertibleIsToldOnceWithItsPaths) {
  // Not media, a movie name over bytes without a header, a folder without media.
  const std::string text = folder_.file("notes.txt");
  const std::string broken = folder_.file("broken.mov");
  const std::string empty = folder_.file("no media");
  std::ofstream(text) << "just words";
  std::ofstream(broken) << std::string(4096, '\x5a');
  fs::create_directories(empty);
  std::ofstream(empty + "/readme.md") << "# nothing";
  Recorder told;
  std::vector<platform::Array> notices;
  auto center = platform::NotificationCenter::defaultCenter();
  center->addObserver(
      this,
      [&](const platform::Notification& notification) {
        const platform::Array* paths = notification.userInfo.arrayForKey(kCT5NothingConvertibleFoundPathsKey);
        told.record([&] { notices.push_back(paths ? *paths : platform::Array{}); });
      },
      kCT5NothingConvertibleFoundNotification);
  Recorder idle;
  std::vector<bool> idleChanges;
  formatAnalysis_->setIsIdleObserver([&](bool now) { idle.record([&] { idleChanges.push_back(now); }); });
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({text, broken, empty}, kCT5DiscoveryTypeUser);
  ASSERT_TRUE(idle.waitUntil([&] { return idleChanges == std::vector<bool>{false, true}; }, 120));
  ASSERT_TRUE(told.waitUntil([&] { return !notices.empty(); }, 10));
  formatAnalysis_->discoveryQueue()->sync([] {});
  {
    std::lock_guard lock(told.mutex());
    ASSERT_EQ(notices.size(), 1u) << "once per drop";
    EXPECT_EQ(notices[0], (platform::Array{platform::Value(text), platform::Value(broken), platform::Value(empty)}));
  }
  EXPECT_TRUE(queue_->handovers.empty());

  // A drop with a movie in it is not told about.
  const std::string movie = folder_.file("clip.mov");
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, {}, &error)) << error;
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({movie, text}, kCT5DiscoveryTypeUser);
  ASSERT_TRUE(queue_->waitUntil([&] { return !queue_->handovers.empty(); }, 120));
  ASSERT_TRUE(idle.waitUntil([&] { return idleChanges.size() == 4u; }, 60));
  formatAnalysis_->discoveryQueue()->sync([] {});
  std::lock_guard lock(told.mutex());
  EXPECT_EQ(notices.size(), 1u);
  center->removeObserver(this);
}

TEST_F(CommunicationManager, MetadataServiceThatDiesBeforeItsTotalEndsItsDiscovery) {
  std::ofstream(folder_.file("a.mov")) << "x";
  Recorder idle;
  std::vector<bool> idleChanges;
  formatAnalysis_->setIsIdleObserver([&](bool now) { idle.record([&] { idleChanges.push_back(now); }); });
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({folder_.file("a.mov")}, kCT5DiscoveryTypeUser, nullptr,
                                                   [&](const std::optional<std::string>& id) {
                                                     ASSERT_TRUE(id);
                                                     // The service goes away just as its request is sent. It is our
                                                     // unreaped child, so the pid cannot belong to another process.
                                                     for (pid_t pid : manager_->launchedMetadataServices())
                                                       ::kill(pid, SIGKILL);
                                                   });
  ASSERT_TRUE(idle.waitUntil([&] { return idleChanges == std::vector<bool>{false, true}; }, 20));
  EXPECT_TRUE(formatAnalysis_->activeDiscoveryIds().empty());
  EXPECT_TRUE(manager_->launchedMetadataServices().empty());
}

// Another program asks for a shallow analysis of a movie the ffmpeg command
// made; the answer reaches its process with the metadata the real service
// found: a boxed size, numbers and texts.
TEST_F(CommunicationManager, ShallowAnalysisOfAnFFmpegMovieReachesAnotherProcess) {
  const std::string movie = folder_.file("their/clip.mov");
  fs::create_directories(folder_.file("their"));
  vardelune_testing::FFmpegMovieOptions options;
  options.timecode = "01:00:00:00";
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, options, &error)) << error;
  RequesterProcess requester("Requester-" + std::to_string(::getpid()) + "-shallow", ApplicationName());
  ASSERT_TRUE(requester.ready());
  requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                {platform::Value(ShallowRequest("their-shallow", requester.name(), {movie})), int64_t{600}});
  const auto answer = requester.waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 1, 120);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->arguments.size(), 3u);
  EXPECT_EQ(answer->arguments[0].stringValue(), "their-shallow");
  const auto& media = answer->arguments[1].arrayValue();
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].dictionaryValue().stringForKey("mediaFilePathKey"), movie);
  const auto* metadata = media[0].dictionaryValue().dictionaryForKey("metadataDictionaryKey");
  ASSERT_TRUE(metadata);
  const auto dimensions = metadata->objectForKeyAs<platform::BoxedValue>("Dimensions");
  ASSERT_TRUE(dimensions);
  EXPECT_EQ(dimensions->sizeValue().width, 320);
  EXPECT_EQ(dimensions->sizeValue().height, 180);
  ASSERT_TRUE(metadata->find("Frame Rate"));
  EXPECT_TRUE(metadata->find("Frame Rate")->isInteger());
  EXPECT_EQ(metadata->stringForKey("Start Timecode"), "01:00:00:00");
  EXPECT_TRUE(answer->arguments[2].arrayValue().empty());
}

// The metadata service of a shallow analysis is killed: the files it had not
// reached go to a new service, once, and come back as media; when that one is
// killed too, what neither reached is answered as neither media nor non-media.
TEST_F(CommunicationManager, AKilledAnalysisNeverAnswersItsFilesAsNonMedia) {
  const std::vector<std::string> movies = copiesOfAMovie(folder_.file("their"), 200);
  RequesterProcess requester("Requester-" + std::to_string(::getpid()) + "-killed", ApplicationName());
  ASSERT_TRUE(requester.ready());
  const auto killServices = [&](int kills) { return killMetadataServicesAsTheyRegister(kills); };
  // Twice killed, what the services reported before they ended is media and
  // the rest is in neither list.
  const struct {
    const char* id;
    int kills;
    bool allMedia;
  } cases[] = {{"killed-once", 1, true}, {"killed-twice", 2, false}};
  size_t answers = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::thread killer = killServices(c.kills);
    requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                  {platform::Value(ShallowRequest(c.id, requester.name(), movies)), int64_t{600}});
    const auto all = requester.waitFor(sel::kFileAnalysisTaskHasEndedForTaskWithId, ++answers, 120);
    killer.join();
    ASSERT_TRUE(all);
    const RequesterProcess::Message* answer = nullptr;
    for (const auto& message : *all)
      if (message.selector == sel::kFileAnalysisTaskHasEndedForTaskWithId && message.arguments[0].stringValue() == c.id)
        answer = &message;
    ASSERT_NE(answer, nullptr);
    if (c.allMedia) {
      EXPECT_EQ(answer->arguments[1].arrayValue().size(), movies.size());
    }
    EXPECT_TRUE(answer->arguments[2].arrayValue().empty()) << "no movie is answered as non-media";
  }
}

// The posters the real service makes for another program's analysis are
// removed once it is answered: only metadata travels to that program, and
// the cache does not grow with every analysis it asks for.
TEST_F(CommunicationManager, PostersOfAnotherProgramsAnalysisGoOnceItIsAnswered) {
  queue_->images = folder_.file("images");
  fs::create_directories(queue_->images);
  const auto movies = copiesOfAMovie(folder_.file("shown"), 3);
  RequesterProcess requester("Requester-" + std::to_string(::getpid()) + "-posters", ApplicationName());
  ASSERT_TRUE(requester.ready());
  requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                {platform::Value(ShallowRequest("with-posters", requester.name(), movies)), int64_t{600}});
  const auto answer = requester.waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 1, 120);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->arguments[1].arrayValue().size(), movies.size());
  flush();
  size_t made = 0;
  {
    std::lock_guard lock(store_->mutex());
    for (const auto& detail : store_->created) {
      const auto image = detail->imageFile();
      if (!image || image->rfind(queue_->images + "/", 0) != 0) continue;
      ++made;
      EXPECT_FALSE(fs::exists(*image)) << *image;
    }
  }
  EXPECT_EQ(made, movies.size()) << "a poster was made for each movie";
  EXPECT_TRUE(fs::is_empty(queue_->images));
}

// A shallow analysis of many good movies answered by its time-out, long
// before the real service has reached them all: what it reached is media,
// and what it did not reach is in neither list.
TEST_F(CommunicationManager, ATimedOutAnalysisNeverAnswersTheFilesItDidNotReachAsNonMedia) {
  const std::vector<std::string> movies = copiesOfAMovie(folder_.file("many"), 500);
  RequesterProcess requester("Requester-" + std::to_string(::getpid()) + "-late", ApplicationName());
  ASSERT_TRUE(requester.ready());
  requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                {platform::Value(ShallowRequest("in-time", requester.name(), movies)), int64_t{1}});
  const auto answer = requester.waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 1, 60);
  ASSERT_TRUE(answer);
  EXPECT_LT(answer->arguments[1].arrayValue().size(), movies.size()) << "the time-out came first";
  EXPECT_TRUE(answer->arguments[2].arrayValue().empty()) << "no movie is answered as non-media";
}

// A metadata service stopped (SIGSTOP) in the middle of a drop's discovery
// answers nothing: after its silence it is ended, a new service goes on with
// what it had not reported, and the discovery ends with every movie.
class SilentServices : public CommunicationManager {
 protected:
  void configure(CT5AppCommunicationEnvironment& environment) override {
    environment.watchdogIntervalSeconds = 0.5;
    environment.serviceQuietSeconds = 0.5;
    environment.metadataServiceSilenceSeconds = 3;
  }
};

TEST_F(SilentServices, AStoppedMetadataServiceIsEndedAndItsDiscoveryGoesOn) {
  const auto movies = copiesOfAMovie(folder_.file("stopped"), 200);
  Recorder idle;
  std::vector<bool> idleChanges;
  formatAnalysis_->setIsIdleObserver([&](bool now) { idle.record([&] { idleChanges.push_back(now); }); });
  platform::ScopedLogCapture log;
  std::thread stopper = killMetadataServicesAsTheyRegister(1, SIGSTOP);
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({folder_.file("stopped")}, kCT5DiscoveryTypeUser);
  const bool ended = idle.waitUntil([&] { return idleChanges == std::vector<bool>{false, true}; }, 120);
  stopper.join();
  ASSERT_TRUE(ended) << "the discovery waited on its stopped service";
  EXPECT_TRUE(log.contains("gave no sign of life for 3 s and was ended"));
  std::set<std::string> found;
  {
    std::lock_guard lock(queue_->mutex());
    for (const auto& handover : queue_->handovers)
      for (const auto& detail : handover.details) found.insert(detail->filePath().value_or(""));
  }
  EXPECT_EQ(found.size(), movies.size()) << "every movie was analysed, by the service that took over";
  manager_->incomingCommunicationQueue()->sync([] {});
  EXPECT_TRUE(manager_->launchedMetadataServices().empty());
}

// A drop whose metadata services are killed twice before they reach its
// end: the user is told which of the dropped items were not analysed (in
// one alert with what could not be read), never that nothing was found.
TEST_F(CommunicationManager, ADropWhoseServicesAreLostTwiceNamesWhatWasNotAnalysed) {
  copiesOfAMovie(folder_.file("dropped"), 200);
  auto center = platform::NotificationCenter::defaultCenter();
  Recorder told;
  std::vector<std::string> notices;
  std::vector<std::string> named;
  for (const char* name : {kCT5NothingConvertibleFoundNotification, kCT5UnreadableItemsFoundNotification}) {
    center->addObserver(
        this,
        [&, name](const platform::Notification& notification) {
          told.record([&] {
            notices.push_back(name);
            if (const auto* paths = notification.userInfo.arrayForKey(kCT5UnreadablePathsKey))
              for (const auto& path : *paths) named.push_back(path.stringValue());
          });
        },
        name);
  }
  std::thread killer = killMetadataServicesAsTheyRegister(2);
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({folder_.file("dropped")}, kCT5DiscoveryTypeUser);
  const bool heard = told.waitUntil([&] { return !notices.empty(); }, 120);
  killer.join();
  center->removeObserver(this);
  ASSERT_TRUE(heard);
  EXPECT_EQ(notices, std::vector<std::string>{kCT5UnreadableItemsFoundNotification});
  EXPECT_EQ(named, std::vector<std::string>{folder_.file("dropped")});
}

// A requester stopped by SIGSTOP: replies due to it never hold the main
// queue, the first one that finds no answer drops it, later ones are skipped,
// and once it asks again it is answered again.
TEST_F(CommunicationManager, AStoppedRequesterNeverHoldsTheMainQueue) {
  RequesterProcess requester("Requester-" + std::to_string(::getpid()) + "-stopped", ApplicationName());
  ASSERT_TRUE(requester.ready());
  requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                {platform::Value(ShallowRequest("before", requester.name(), {})), int64_t{600}});
  ASSERT_TRUE(requester.waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 1));

  ASSERT_TRUE(requester.signal(SIGSTOP));
  auto proxy = applicationProxy();
  ASSERT_TRUE(proxy);
  const auto start = std::chrono::steady_clock::now();
  for (int index = 0; index < 5; ++index) {
    proxy->call(sel::kInvokeShallowMediaFormatDiscoveryTask,
                {platform::Value(ShallowRequest("while-stopped-" + std::to_string(index), requester.name(), {})),
                 int64_t{600}});
  }
  // A timer on the main queue while the answers are due.
  Recorder timer;
  std::optional<double> firedAfter;
  main_->after(0.1, [&] {
    timer.record([&] { firedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); });
  });
  ASSERT_TRUE(timer.waitUntil([&] { return firedAfter.has_value(); }, 30));
  // Held by even one look-up of the stopped requester, the timer would fire
  // only after that look-up's whole time limit.
  const double lookupLimit = std::chrono::duration<double>(platform::ipc::kLookupTimeout).count();
  EXPECT_LT(*firedAfter, lookupLimit) << "the main queue was held";
  // One look-up waits out its time limit; the others are skipped.
  flush();
  const double drained = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(drained, 6.0) << "every message to the stopped requester waited again";

  ASSERT_TRUE(requester.signal(SIGCONT));
  requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                {platform::Value(ShallowRequest("after", requester.name(), {})), int64_t{600}});
  // An answer sent while it was stopped may still reach it after it goes on,
  // before or after the answer to its new request: wait for that one.
  std::vector<std::string> answered;
  for (size_t count = 2; count <= 7; ++count) {
    const auto all = requester.waitFor(sel::kFileAnalysisTaskHasEndedForTaskWithId, count);
    ASSERT_TRUE(all);
    answered.clear();
    for (const auto& message : *all)
      if (message.selector == sel::kFileAnalysisTaskHasEndedForTaskWithId)
        answered.push_back(message.arguments[0].stringValue());
    if (std::find(answered.begin(), answered.end(), "after") != answered.end()) break;
  }
  EXPECT_EQ(answered.front(), "before");
  EXPECT_NE(std::find(answered.begin(), answered.end(), "after"), answered.end()) << "answered again";
}

// A shallow analysis answered by its time-out stops the walk of its
// metadata service: a folder as large as /usr is not probed to its end.
TEST_F(CommunicationManager, AnAnsweredShallowAnalysisStopsItsWalk) {
  RequesterProcess requester("Requester-" + std::to_string(::getpid()) + "-walk", ApplicationName());
  ASSERT_TRUE(requester.ready());
  Recorder idle;
  std::vector<bool> idleChanges;
  formatAnalysis_->setIsIdleObserver([&](bool now) { idle.record([&] { idleChanges.push_back(now); }); });
  requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                {platform::Value(ShallowRequest("their-walk", requester.name(), {"/usr"})), int64_t{1}});
  ASSERT_TRUE(requester.waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 1, 60));
  ASSERT_TRUE(idle.waitUntil([&] { return idleChanges == std::vector<bool>{false, true}; }, 30));
  manager_->incomingCommunicationQueue()->sync([] {});
  EXPECT_TRUE(manager_->launchedMetadataServices().empty());
  EXPECT_EQ(requester.messages().size(), 1u) << "answered once";
}

// The application on settings of its own in `folder`, launched as it
// launches: the user's presets are copies of the given ones under their
// monikers, the first `shared` of them shared with other programs; `prepare`
// may change the settings and presets before the launch.
std::shared_ptr<Vardelune::AppDelegate> LaunchApplicationWithUserPresets(
    const vardelune_testing::TemporaryFolder& folder, const std::string& domain,
    const std::vector<std::pair<std::shared_ptr<CT5Preset>, std::string>>& userPresets, size_t shared,
    const std::function<void(platform::UserDefaults&, CT5PresetManager&)>& prepare = nullptr) {
  auto defaults = std::make_shared<platform::UserDefaults>(domain, folder.path());
  Vardelune::AppDelegate::initialize(*defaults);
  auto presets = CT5PresetManager::managerWithDefaults(defaults);
  for (size_t index = 0; index < userPresets.size(); ++index) {
    userPresets[index].first->setMoniker(userPresets[index].second);
    presets->copyPresetAndAddToUserDefinedPresets(userPresets[index].first);
    if (index >= shared) continue;
    for (const auto& preset : presets->userDefinedPresets())
      if (preset->moniker() == userPresets[index].second) preset->setSharePreset(true);
  }
  if (prepare) prepare(*defaults, *presets);
  bool launched = false;
  std::string message;
  auto application = CT5LaunchTestApplication(defaults, presets, folder.file("crash"), &launched, &message);
  if (!launched) {
    ADD_FAILURE() << message;
    return nullptr;
  }
  return application;
}

// The whole road as another program takes it, against the application as
// it launches: the requester, a process of its own, finds the shared preset,
// analyses a movie the ffmpeg command made, and has it converted into its own
// folder with the real services, hearing status, rising progress and the end.
// The preset is shared in code here, as the editor's sharing control leaves it.
TEST(ServerRoad, AnotherProgramConvertsAMovieWithASharedPreset) {
  PrivateRuntime runtime;
  vardelune_testing::TemporaryFolder folder;
  const std::string movie = folder.file("their-clip.mov");
  vardelune_testing::FFmpegMovieOptions options;
  options.timecode = "10:00:00:00";
  options.seconds = 2;
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, options, &error)) << error;
  const std::string output = folder.file("their-output");
  fs::create_directories(output);

  const std::string text = folder.file("notes.txt");
  std::ofstream(text) << "not a movie";
  auto application = LaunchApplicationWithUserPresets(
      folder, "test.road",
      {{CT5PresetManager::h264Preset(), "Shared H.264"}, {CT5PresetManager::proRes422Preset(), "Private ProRes"}}, 1);
  ASSERT_TRUE(application);

  // The application's main queue runs on this thread; the requester's road
  // runs beside it.
  std::thread road([&] {
    struct StopAtEnd {
      ~StopAtEnd() { platform::StopMainQueue(); }
    } stop;
    RequesterProcess requester("RoadRequester-" + std::to_string(::getpid()), ApplicationName());
    ASSERT_TRUE(requester.ready());
    const auto titles = requester.ask(sel::kRequestSharedPresetTitles, {});
    ASSERT_TRUE(titles.isArray());
    EXPECT_NE(std::find(titles.arrayValue().begin(), titles.arrayValue().end(), platform::Value("Shared H.264")),
              titles.arrayValue().end());
    EXPECT_EQ(std::find(titles.arrayValue().begin(), titles.arrayValue().end(), platform::Value("Private ProRes")),
              titles.arrayValue().end());

    requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                  {platform::Value(ShallowRequest("road-shallow", requester.name(), {movie})), int64_t{600}});
    const auto analysis = requester.waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 1, 120);
    ASSERT_TRUE(analysis);
    ASSERT_EQ(analysis->arguments[1].arrayValue().size(), 1u);
    const auto* metadata =
        analysis->arguments[1].arrayValue()[0].dictionaryValue().dictionaryForKey("metadataDictionaryKey");
    ASSERT_TRUE(metadata);
    const auto size = metadata->objectForKeyAs<platform::BoxedValue>("Dimensions");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->sizeValue().width, 320);
    EXPECT_TRUE(metadata->find("Frame Rate"));
    EXPECT_EQ(metadata->stringForKey("Start Timecode"), "10:00:00:00");

    auto request = std::make_shared<CCSInternalDistributedServiceProviderTranscodeTask>();
    request->setTaskId("road-transcode");
    request->setSignatureOfRequestingApp(requester.name());
    request->setPresetTitle("Shared H.264");
    request->setMediaFileGroupings(std::vector<platform::Dictionary>{{{"mediaFilePathKey", platform::Value(movie)}}});
    request->setOutputDirectories(std::vector<std::string>{output});
    requester.ask(sel::kInvokeEncodedDistributedServiceProviderTask,
                  {platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(request)))});
    // Refusals: a preset that is not shared, a source that is not media.
    const auto requestFor = [&](const std::string& id, const std::string& title, const std::string& source) {
      auto other = std::make_shared<CCSInternalDistributedServiceProviderTranscodeTask>();
      other->setTaskId(id);
      other->setSignatureOfRequestingApp(requester.name());
      other->setPresetTitle(title);
      other->setMediaFileGroupings(std::vector<platform::Dictionary>{{{"mediaFilePathKey", platform::Value(source)}}});
      other->setOutputDirectories(std::vector<std::string>{output});
      return platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(other)));
    };
    requester.ask(sel::kInvokeEncodedDistributedServiceProviderTask,
                  {requestFor("road-private", "Private ProRes", movie)});
    requester.ask(sel::kInvokeEncodedDistributedServiceProviderTask, {requestFor("road-text", "Shared H.264", text)});
    const auto all = requester.waitFor(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths, 2, 240);
    ASSERT_TRUE(all);
    ASSERT_EQ(RequesterProcess::countOf(*all, sel::kPresetWithTitleDoesNotExist), 1u);
    std::vector<int64_t> statuses;
    std::vector<double> fractions;
    std::optional<RequesterProcess::Message> end;
    for (const auto& received : *all) {
      if (received.arguments.empty() || received.arguments[0] != platform::Value("road-transcode")) continue;
      if (received.selector == sel::kTranscodeStatusDidChangeForTaskWithId)
        statuses.push_back(received.arguments[1].integerValue());
      if (received.selector == sel::kUpdateCompletionPercentageForTaskWithId)
        fractions.push_back(received.arguments[1].doubleValue());
      if (received.selector == sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths) end = received;
    }
    const auto textEnd = std::find_if(all->begin(), all->end(), [](const RequesterProcess::Message& received) {
      return received.selector == sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths &&
             received.arguments[0] == platform::Value("road-text");
    });
    ASSERT_NE(textEnd, all->end());
    EXPECT_EQ(textEnd->arguments[1].integerValue(), 4);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->arguments[1].integerValue(), 5);
    ASSERT_TRUE(end->arguments[2].isArray());
    ASSERT_EQ(end->arguments[2].arrayValue().size(), 1u);
    const std::string delivered = end->arguments[2].arrayValue()[0].stringValue();
    EXPECT_EQ(fs::path(delivered).parent_path(), fs::path(output));
    EXPECT_TRUE(fs::is_regular_file(delivered));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 2), statuses.end()) << "Processing was relayed";
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << "progress rises";
    EXPECT_EQ(fractions.back(), 1.0);
  });
  platform::RunMainQueue();
  road.join();
  application->applicationWillTerminate();
}

// Another program sends 100 shallow analyses and 40 transcodes at once,
// beyond what one requester may have under way: every request waits its
// turn, every analysis is answered, and every transcode is queued and heard
// of as Ready. None is refused or taken for a failure.
TEST(ServerRoad, ABurstOfAnalysesAndTranscodesIsAnsweredInFull) {
  constexpr size_t kAnalyses = 100;
  constexpr size_t kTranscodes = 40;
  PrivateRuntime runtime;
  vardelune_testing::TemporaryFolder folder;
  const std::string movie = folder.file("burst-clip.mov");
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 1;
  options.extraArguments = {"-s", "160x90"};
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, options, &error)) << error;
  const std::string output = folder.file("burst-output");
  fs::create_directories(output);

  auto application =
      LaunchApplicationWithUserPresets(folder, "test.burst", {{CT5PresetManager::h264Preset(), "Burst H.264"}}, 1);
  ASSERT_TRUE(application);

  std::thread road([&] {
    struct StopAtEnd {
      ~StopAtEnd() { platform::StopMainQueue(); }
    } stop;
    RequesterProcess requester("BurstRequester-" + std::to_string(::getpid()), ApplicationName());
    ASSERT_TRUE(requester.ready());
    // One conversion at a time: the queue holds the others Ready.
    requester.ask(sel::kUpdateSuggestedNumberOfSimultaneousConversions, {uint64_t{1}});
    // The movie becomes known to the application, as it would after a first look.
    requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                  {platform::Value(ShallowRequest("first-look", requester.name(), {movie})), int64_t{600}});
    ASSERT_TRUE(requester.waitForMessage(sel::kFileAnalysisTaskHasEndedForTaskWithId, 1, 120));

    // The transcodes come two in every seven requests.
    size_t transcodes = 0;
    for (size_t index = 0; index < kAnalyses + kTranscodes; ++index) {
      if ((index % 7 != 2 && index % 7 != 5) || transcodes == kTranscodes) {
        requester.ask(sel::kInvokeShallowMediaFormatDiscoveryTask,
                      {platform::Value(ShallowRequest("look-" + std::to_string(index), requester.name(), {movie})),
                       int64_t{600}});
        continue;
      }
      auto request = std::make_shared<CCSInternalDistributedServiceProviderTranscodeTask>();
      request->setTaskId("convert-" + std::to_string(transcodes++));
      request->setSignatureOfRequestingApp(requester.name());
      request->setPresetTitle("Burst H.264");
      request->setMediaFileGroupings(std::vector<platform::Dictionary>{{{"mediaFilePathKey", platform::Value(movie)}}});
      request->setOutputDirectories(std::vector<std::string>{output});
      requester.ask(sel::kInvokeEncodedDistributedServiceProviderTask,
                    {platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(request)))});
    }
    const auto answers = requester.waitFor(sel::kFileAnalysisTaskHasEndedForTaskWithId, kAnalyses + 1, 240);
    ASSERT_TRUE(answers);
    std::set<std::string> ready;
    for (size_t seen = kTranscodes; ready.size() < kTranscodes; ++seen) {
      const auto all = requester.waitFor(sel::kTranscodeStatusDidChangeForTaskWithId, seen, 240);
      ASSERT_TRUE(all) << ready.size() << " of the transcodes were heard of as Ready";
      ready.clear();
      for (const auto& received : *all) {
        if (received.selector == sel::kTranscodeStatusDidChangeForTaskWithId && received.arguments[1] == int64_t{1})
          ready.insert(received.arguments[0].stringValue());
      }
    }
    const auto all = requester.messages();
    size_t answered = 0;
    for (const auto& received : all) {
      EXPECT_NE(received.selector, sel::kPresetWithTitleDoesNotExist);
      if (received.selector == sel::kFileAnalysisTaskHasEndedForTaskWithId) {
        ++answered;
        ASSERT_TRUE(received.arguments[1].isArray()) << "an analysis was not taken";
        EXPECT_EQ(received.arguments[1].arrayValue().size(), 1u) << received.arguments[0].stringValue();
      }
      if (received.selector == sel::kTranscodeStatusDidChangeForTaskWithId) {
        EXPECT_NE(received.arguments[1], int64_t{4}) << received.arguments[0].stringValue();
        EXPECT_NE(received.arguments[1], int64_t{kCT5RequestNotTakenStatus}) << received.arguments[0].stringValue();
      }
    }
    EXPECT_EQ(answered, kAnalyses + 1);
    EXPECT_EQ(ready.size(), kTranscodes);
  });
  platform::RunMainQueue();
  road.join();
  application->applicationWillTerminate();
}

// Another program sends bursts of transcode requests for damaged movies
// (cut short, bytes overwritten, a header over noise, nothing at all): every
// request hears its end, and no metadata service outlives its request.
TEST(ServerRoad, EveryRequestOfABurstOfDamagedMoviesHearsItsEnd) {
  constexpr int kBursts = 2;
  constexpr int kPerBurst = 12;
  PrivateRuntime runtime;
  vardelune_testing::TemporaryFolder folder;
  const std::string good = folder.file("good.mov");
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 1;
  options.extraArguments = {"-s", "160x90"};
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(good, options, &error)) << error;
  const auto size = fs::file_size(good);
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Damage of each kind in turn, at places that move from movie to movie.
  const auto damaged = [&](int index) {
    const std::string path = folder.file("damaged-" + std::to_string(index) + ".mov");
    std::string copy = bytes;
    switch (index % 4) {
      case 0:
        copy.resize(size * static_cast<size_t>(1 + index % 9) / 10);
        break;
      case 1:
        for (size_t at = (size * static_cast<size_t>(index)) / 97 % size; at < copy.size(); at += size / 7 + 1)
          copy.replace(at, std::min<size_t>(64, copy.size() - at), std::string(64, '\xff').substr(0, 64));
        copy.resize(bytes.size());
        break;
      case 2:
        copy = bytes.substr(0, 64) + std::string(size, static_cast<char>(index));
        break;
      default:
        copy.clear();
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << copy;
    return path;
  };
  const std::string output = folder.file("damaged-output");
  fs::create_directories(output);
  auto application =
      LaunchApplicationWithUserPresets(folder, "test.damaged", {{CT5PresetManager::h264Preset(), "Damaged H.264"}}, 1);
  ASSERT_TRUE(application);

  std::thread road([&] {
    struct StopAtEnd {
      ~StopAtEnd() { platform::StopMainQueue(); }
    } stop;
    RequesterProcess requester("DamagedRequester-" + std::to_string(::getpid()), ApplicationName());
    ASSERT_TRUE(requester.ready());
    int sent = 0;
    for (int burst = 0; burst < kBursts; ++burst) {
      for (int index = 0; index < kPerBurst; ++index, ++sent) {
        auto request = std::make_shared<CCSInternalDistributedServiceProviderTranscodeTask>();
        request->setTaskId("damaged-" + std::to_string(sent));
        request->setSignatureOfRequestingApp(requester.name());
        request->setPresetTitle("Damaged H.264");
        request->setMediaFileGroupings(
            std::vector<platform::Dictionary>{{{"mediaFilePathKey", platform::Value(damaged(sent))}}});
        request->setOutputDirectories(std::vector<std::string>{output});
        requester.ask(sel::kInvokeEncodedDistributedServiceProviderTask,
                      {platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(request)))});
      }
      const auto ends = requester.waitFor(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths, sent, 240);
      std::set<std::string> ended;
      for (const auto& message : requester.messages())
        if (message.selector == sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths)
          ended.insert(message.arguments[0].stringValue());
      ASSERT_TRUE(ends) << ended.size() << " of " << sent << " requests heard their end";
      EXPECT_EQ(ended.size(), static_cast<size_t>(sent)) << "each end once";
    }
    auto communication = CT5AppCommunicationManager::sharedInstance();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!communication->launchedMetadataServices().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(communication->launchedMetadataServices().empty()) << "a metadata service outlived its request";
  });
  platform::RunMainQueue();
  road.join();
  application->applicationWillTerminate();
}

// The files of a folder whose names begin with `stem`.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& stem) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (entry.is_regular_file() && entry.path().filename().string().rfind(stem, 0) == 0)
      found.push_back(entry.path().string());
  return found;
}

// A watch folder holding a named pipe and movies, one of them written slowly
// with its index first while searches run: the pipe holds nothing up, every
// movie converts, and the slow one only once it is whole.
TEST(WatchFolderRoad, APipeIsSkippedAndASlowlyWrittenMovieConvertsOnceWhole) {
  PrivateRuntime runtime;
  vardelune_testing::TemporaryFolder folder;
  const std::string watch = folder.file("Watch");
  const std::string output = folder.file("Output");
  fs::create_directories(watch);
  fs::create_directories(output);
  ASSERT_EQ(::mkfifo((watch + "/pipe.mov").c_str(), 0600), 0);
  vardelune_testing::TestMovieOptions movie;
  movie.frameCount = 50;
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(watch + "/first.mov", movie));
  movie.frameCount = 75;
  movie.indexFirst = true;
  const std::string whole = folder.file("slow-whole.mov");
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(whole, movie));

  auto application =
      LaunchApplicationWithUserPresets(folder, "test.watch", {{CT5PresetManager::h264Preset(), "Watched H.264"}}, 0,
                                       [&](platform::UserDefaults& defaults, CT5PresetManager& presets) {
                                         defaults.setInteger(1, "secondsBetweenWatchFolderSearches");
                                         for (const auto& each : presets.userDefinedPresets()) {
                                           if (each->moniker() != "Watched H.264") continue;
                                           each->addWatchFolders({watch});
                                           each->addListOfPathsToOutputLocations({output});
                                           each->setActive(true);
                                         }
                                       });
  ASSERT_TRUE(application);
  platform::ScopedLogCapture log;
  const auto waitFor = [](const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };

  std::thread road([&] {
    struct StopAtEnd {
      ~StopAtEnd() { platform::StopMainQueue(); }
    } stop;
    platform::DispatchQueue::main()->sync([&] { application->beginTranscodeRoutines(); });
    ASSERT_TRUE(waitFor([&] { return !FilesStartingWith(output, "first").empty(); }, 180))
        << "the movie beside the pipe converts";

    // Copied in slowly, as from a card: a chunk every 20 ms for about three
    // search intervals, so that searches find it part-written.
    const std::string slow = watch + "/slow.mov";
    std::ifstream source(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    const auto sightings = [&] {
      size_t seen = 0;
      for (const auto& line : log.lines())
        if (line.find(slow) != std::string::npos && line.find(" still") != std::string::npos) ++seen;
      return seen;
    };
    constexpr size_t kChunks = 150;
    for (size_t chunk = 0; chunk < kChunks; ++chunk) {
      std::ofstream(slow, std::ios::binary | std::ios::app) << bytes.substr(
          bytes.size() * chunk / kChunks, bytes.size() * (chunk + 1) / kChunks - bytes.size() * chunk / kChunks);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the writer's pace, not a wait for an event
    }
    EXPECT_GE(sightings(), 1u) << "a search found it part-written";
    EXPECT_TRUE(FilesStartingWith(output, "slow").empty()) << "taken part-written";
    ASSERT_TRUE(waitFor([&] { return !FilesStartingWith(output, "slow").empty(); }, 180));
    ASSERT_TRUE(waitFor(
        [&] {
          const auto items = application->transcodeManager()->queuedTranscodes();
          return std::all_of(items.begin(), items.end(), [](const auto& item) { return item->status() >= 3; });
        },
        60));
    for (const auto& item : application->transcodeManager()->queuedTranscodes())
      EXPECT_EQ(item->status(), kCT5ConversionStatusComplete)
          << item->moniker().value_or("") << ": " << item->failureReason().value_or("");
    const auto delivered = FilesStartingWith(output, "slow");
    ASSERT_EQ(delivered.size(), 1u);
    const auto streams = vardelune_testing::ProbeStreams(delivered[0], true);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].frames, 75) << "every frame of the whole movie";
  });
  platform::RunMainQueue();
  road.join();
  application->applicationWillTerminate();
}

// --- watch-folder searches behind the communication manager ---

// The application's watch-folder road without its interface: the real
// preset manager and its search timer, the analysis and the communication
// manager with the metadata service program at `metadataServicePath`; what
// the searches find reaches a recording queue.
class WatchFolderSearches : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HDFRegisterFormatUtilities();
    CCSInternalDistributedTask::registerArchivableClasses();
  }
  void SetUp() override {
    fs::create_directories(watch_);
    fs::create_directories(output_);
    vardelune_testing::FFmpegMovieOptions options;
    options.seconds = 1;
    options.extraArguments = {"-s", "160x90"};
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(watch_ + "/first.mov", options, &error)) << error;
    defaults_ = std::make_shared<platform::UserDefaults>("test.searches", folder_.path());
    defaults_->setInteger(1, kCT5SecondsBetweenWatchFolderSearchesKey);
    presets_ = CT5PresetManager::managerWithDefaults(defaults_);
    auto preset = CT5PresetManager::h264Preset();
    preset->setMoniker("Watched");
    presets_->copyPresetAndAddToUserDefinedPresets(preset);
    for (const auto& each : presets_->userDefinedPresets()) {
      if (each->moniker() != "Watched") continue;
      each->addWatchFolders({watch_});
      each->addListOfPathsToOutputLocations({output_});
      each->setActive(true);
    }
    CT5FormatAnalysisEnvironment analysis;
    analysis.defaults = defaults_;
    analysis.transcodeQueue = queue_;
    analysis.database = std::make_shared<FakeDetailStore>();
    analysis.watchFolders = CT5WatchFolderOperationsForPresetManager(presets_);
    analysis_ = CT5FormatAnalysisManager::create(analysis);
    CT5AppCommunicationEnvironment communication;
    communication.mainQueue = main_;
    communication.notificationCenter = std::make_shared<platform::NotificationCenter>();
    communication.defaults = defaults_;
    communication.transcodeQueue = queue_;
    communication.formatAnalysis = analysis_;
    communication.metadataServicePath = metadataServicePath_;
    communication.metadataLookups = 100;  // sanitizer builds start slowly
    manager_ = CT5AppCommunicationManager::create(communication);
    std::string message;
    ASSERT_TRUE(manager_->registerBroadcastConnection(&message)) << message;
    std::weak_ptr<CT5FormatAnalysisManager> weak = analysis_;
    presets_->setWatchFolderAnalysisHandler([weak](const std::vector<std::string>& paths, int64_t type) {
      if (auto analysis = weak.lock()) analysis->analyzeFilePathsForHDMediaFiles(paths, type);
    });
  }
  void TearDown() override {
    presets_->ceaseWatchFolderObservation();
    manager_->endServicesAndConnection();
  }
  // Whether a search has handed `path` to the queue as found in a watch folder.
  bool waitUntilFound(const std::string& path, double seconds) {
    return queue_->waitUntil(
        [&] {
          return std::any_of(queue_->handovers.begin(), queue_->handovers.end(), [&](const Handover& handover) {
            return handover.discoveryType == kCT5DiscoveryTypeWatchFolder &&
                   std::any_of(handover.details.begin(), handover.details.end(),
                               [&](const auto& detail) { return detail->filePath() == path; });
          });
        },
        seconds);
  }
  static bool waitForLine(const platform::ScopedLogCapture& log, const std::string& text, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!log.contains(text)) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  PrivateRuntime runtime_;
  vardelune_testing::TemporaryFolder folder_;
  const std::string watch_ = folder_.file("Watch");
  const std::string output_ = folder_.file("Output");
  std::string metadataServicePath_ = std::string(VARDELUNE_BUILD_DIR) + "/libexec/vardelune/ORVMetadataDaemon";
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<CT5PresetManager> presets_;
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::serial("main stand-in");
  std::shared_ptr<FakeTranscodeQueue> queue_ = std::make_shared<FakeTranscodeQueue>();
  std::shared_ptr<CT5FormatAnalysisManager> analysis_;
  std::shared_ptr<CT5AppCommunicationManager> manager_;
};

// The metadata service of a search and its retry cannot be started (its
// program is not there yet): the search fails, and the next search comes at
// the next interval, finds the program there and the movie in the folder.
class WatchFolderWithoutService : public WatchFolderSearches {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.file("services"));
    metadataServicePath_ = folder_.file("services/ORVMetadataDaemon");
    WatchFolderSearches::SetUp();
  }
};

TEST_F(WatchFolderWithoutService, AFailedSearchIsTriedAgainAtTheNextInterval) {
  platform::ScopedLogCapture log;
  presets_->commandCommencmentOfWatchFolderObservation();
  ASSERT_TRUE(waitForLine(log, "No metadata service answered; the paths were not analysed", 60));
  fs::create_symlink(std::string(VARDELUNE_BUILD_DIR) + "/libexec/vardelune/ORVMetadataDaemon", metadataServicePath_);
  EXPECT_TRUE(waitUntilFound(watch_ + "/first.mov", 120)) << "no later search found the movie";
}

// Another program of this user holds a thousand connections to the
// application, each trickling a message it never finishes: the services
// the searches start still reach the application, the movie is found, and
// another program still gets its answer.
TEST_F(WatchFolderSearches, ATricklingFloodStopsNeitherTheSearchesNorOtherPrograms) {
  const std::string peer = std::string(VARDELUNE_BUILD_DIR) + "/tests/ipc_test_peer";
  auto flood = platform::ChildProcess::launch(peer, {"trickle", ApplicationName(), "1", "1000"});
  ASSERT_TRUE(flood);
  platform::ScopedLogCapture log;
  ASSERT_TRUE(waitForLine(log, "Refused ", 30)) << "the flood did not reach the application";
  presets_->commandCommencmentOfWatchFolderObservation();
  EXPECT_TRUE(waitUntilFound(watch_ + "/first.mov", 120)) << "the search found nothing";
  RequesterProcess requester("Requester-" + std::to_string(::getpid()) + "-flood", ApplicationName());
  ASSERT_TRUE(requester.ready());
  EXPECT_EQ(requester.ask(sel::kPidOfDistributedApp, {}), platform::Value(int64_t{::getpid()}));
  flood->sendSignal(SIGKILL);
  flood->waitUntilExit(10);
}

// A watch-folder movie whose name is not UTF-8 (as a card formatted on
// another system may leave it): it converts, by its very bytes, once; later
// searches pass over it and make it no new poster.
TEST(WatchFolderRoad, AMovieWhoseNameIsNotUTF8ConvertsOnceByItsBytes) {
  PrivateRuntime runtime;
  vardelune_testing::TemporaryFolder folder;
  const std::string watch = folder.file("Watch");
  const std::string output = folder.file("Output");
  fs::create_directories(watch);
  fs::create_directories(output);
  const std::string name = "Caf\xe9-\xff.mov";  // Latin-1 and a byte no encoding gives
  vardelune_testing::FFmpegMovieOptions options;
  options.seconds = 1;
  options.extraArguments = {"-s", "160x90"};
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(folder.file("made.mov"), options, &error)) << error;
  fs::rename(folder.file("made.mov"), watch + "/" + name);
  auto application =
      LaunchApplicationWithUserPresets(folder, "test.bytes", {{CT5PresetManager::h264Preset(), "Watched H.264"}}, 0,
                                       [&](platform::UserDefaults& defaults, CT5PresetManager& presets) {
                                         defaults.setInteger(1, "secondsBetweenWatchFolderSearches");
                                         for (const auto& each : presets.userDefinedPresets()) {
                                           each->addWatchFolders({watch});
                                           each->addListOfPathsToOutputLocations({output});
                                           each->setActive(true);
                                         }
                                       });
  ASSERT_TRUE(application);
  platform::ScopedLogCapture log;
  const auto waitFor = [](const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  const auto searches = [&] {
    const auto lines = log.lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), "See"));
  };
  const auto posters = [&] {
    size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(application->tempFolder() + "/Images", ignored))
      count += entry.is_regular_file();
    return count;
  };
  std::thread road([&] {
    struct StopAtEnd {
      ~StopAtEnd() { platform::StopMainQueue(); }
    } stop;
    platform::DispatchQueue::main()->sync([&] { application->beginTranscodeRoutines(); });
    const auto items = [&] { return application->transcodeManager()->queuedTranscodes(); };
    ASSERT_TRUE(waitFor(
        [&] {
          const auto all = items();
          return !all.empty() &&
                 std::all_of(all.begin(), all.end(), [](const auto& item) { return item->status() >= 3; });
        },
        180));
    for (const auto& item : items())
      EXPECT_EQ(item->status(), kCT5ConversionStatusComplete) << item->failureReason().value_or("");
    const size_t made = posters();
    const size_t searched = searches();
    ASSERT_TRUE(waitFor([&] { return searches() >= searched + 3; }, 60));
    EXPECT_EQ(items().size(), 1u) << "converted once";
    EXPECT_EQ(posters(), made) << "no new poster at later searches";
    std::vector<std::string> delivered;
    for (const auto& entry : fs::directory_iterator(output)) delivered.push_back(entry.path().filename().string());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].rfind("Caf\xe9-\xff", 0), 0u) << "named by the source's own bytes";
  });
  platform::RunMainQueue();
  road.join();
  application->applicationWillTerminate();
}

// --- the real transcode queue behind the communication manager ---

// The manager is made after the communication manager it needs: reports
// reach it through this stand-in once it exists, as in the application.
class LateQueue : public CT5TranscodeQueueOperations {
 public:
  std::shared_ptr<CT5TranscodeQueueOperations> target;
  std::string imageFolder() override { return target->imageFolder(); }
  void receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping, int64_t type,
                                     bool organic) override {
    target->receiveListOfMediaFileDetails(std::move(details), grouping, type, organic);
  }
  void receiveListOfMediaFileDetailsWithPresets(CT5MediaFileDetailList details, int64_t grouping, int64_t type,
                                                bool organic, CT5TranscodePresetList presets) override {
    target->receiveListOfMediaFileDetailsWithPresets(std::move(details), grouping, type, organic, std::move(presets));
  }
  void receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t type) override {
    target->receiveMediaFileDetail(detail, type);
  }
  void analysisOfTranscodeFileHasCompletedWithMediaFileDetail(const CT5MediaFileDetailRef& detail) override {
    target->analysisOfTranscodeFileHasCompletedWithMediaFileDetail(detail);
  }
  void updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId, double fraction) override {
    target->updateTranscodePercentageCompleteForTaskWithId(taskId, fraction);
  }
  void transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status) override {
    target->transcodedTaskWithIdDidComeToAnEnd(taskId, status);
  }
  void transcodedTaskWithIdDidComeToAnEndWithReason(const std::string& taskId, int64_t status,
                                                    const std::string& reason) override {
    target->transcodedTaskWithIdDidComeToAnEndWithReason(taskId, status, reason);
  }
  void transcodeTaskSuccededForTaskWithId(const std::string& taskId, const std::string& path,
                                          const std::optional<std::string>& name,
                                          const std::optional<std::vector<std::string>>& outputs,
                                          std::function<void()> completion) override {
    target->transcodeTaskSuccededForTaskWithId(taskId, path, name, outputs, std::move(completion));
  }
  void imageFileCreatedForHDVideoFile(const std::string& video, const std::string& image) override {
    target->imageFileCreatedForHDVideoFile(video, image);
  }
  void cancelTranscodeWithId(const std::string& transcodeId) override { target->cancelTranscodeWithId(transcodeId); }
};

class QueuePresets : public CT5TranscodePresetOperations {
 public:
  CT5TranscodePresetList activePresets() override { return {preset}; }
  CT5TranscodePresetRef dunmerrowPostPreset() override { return std::make_shared<FakePreset>("Dunmerrow Post"); }
  bool activeWatchFolderAnalysis() override { return false; }
  bool managedPresetsAreFreeOfProblems(int64_t, bool) override { return true; }
  CCSConversionOptionsObject conversionOptionsForPreset(
      const CT5TranscodePresetRef&, const std::vector<std::shared_ptr<HDFMediaFileDetail>>&) override {
    return FakeConversionOptions::withType("com.apple.quicktime-movie");
  }
  void setAudioTrackOmissionRegistry(const CCSConversionOptionsObject&, const platform::Dictionary&) override {}
  void setTimeRangeDictionaries(const CCSConversionOptionsObject&, const platform::Array&) override {}
  CT5TimecodeSettingsRef newTimecodeInterface() override { return nullptr; }
  std::shared_ptr<FakePreset> preset = std::make_shared<FakePreset>("Proxy");
};

struct LoggedTranscode {
  int64_t status;
  std::optional<std::string> reason;
};

// Whether the process is gone, reaped: a zombie keeps its /proc entry.
bool ProcessIsReaped(int64_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

class QueueBehindCommunication : public ::testing::Test, public Recorder {
 protected:
  static void SetUpTestSuite() {
    HDFRegisterFormatUtilities();
    CCSInternalDistributedTask::registerArchivableClasses();
  }
  // What a fixture of its own changes in the communication manager's environment.
  virtual void configure(CT5AppCommunicationEnvironment&) {}
  void SetUp() override {
    defaults_ = std::make_shared<platform::UserDefaults>("test.queue", folder_.path());
    defaults_->setInteger(1, kCT5MaximumConcurrentTranscodesKey);
    defaults_->setInteger(2, "automaticProcessingSelectionIndex");
    defaults_->setBool(false, "mergeVolumesPref");
    defaults_->setBool(false, "mergeSpanPref");
    CT5AppCommunicationEnvironment environment;
    environment.mainQueue = main_;
    environment.notificationCenter = center_;
    environment.defaults = defaults_;
    environment.transcodeQueue = late_;
    environment.transcodeServicePath = std::string(VARDELUNE_BUILD_DIR) + "/tests/orv_transcode_test_daemon";
    configure(environment);
    communication_ = CT5AppCommunicationManager::create(environment);
    std::string message;
    ASSERT_TRUE(communication_->registerBroadcastConnection(&message)) << message;
    CT5TranscodeManagerEnvironment transcodes;
    transcodes.defaults = defaults_;
    transcodes.notificationCenter = center_;
    transcodes.mainQueue = platform::DispatchQueue::serial("queue main stand-in");
    transcodes.presets = presets_;
    transcodes.communication = communication_;
    transcodes.logWriter = [this, open = logOpen_](const std::shared_ptr<CT5TranscodeController>& item,
                                                   const std::vector<std::string>&, int64_t, int64_t) {
      // Items the manager ends after the test (a service killed at its end)
      // are not recorded into a fixture that is going away.
      std::lock_guard held(open->mutex);
      if (!open->open) return;
      auto runnable = std::dynamic_pointer_cast<CT5RunnableTranscodeInterface>(item);
      record([&] {
        logged_.push_back({item->conversionStatus(), runnable ? runnable->failureReason() : std::nullopt});
      });
    };
    manager_ = CT5TranscodeManager::create(transcodes);
    late_->target = CT5TranscodeQueueOperationsForManager(manager_);
    output_ = runtime_.root() + "/output";
    fs::create_directories(output_);
    presets_->preset->outputs = {output_};
  }
  void TearDown() override {
    for (const char* name : {"VARDELUNE_FAKE_NO_OUTPUT", "VARDELUNE_FAKE_HOLD_SECONDS", "VARDELUNE_FAKE_OUTPUT_LINK"})
      unsetenv(name);
    KillRunningServicesOfQueuedTranscodes(*manager_);
    std::lock_guard held(logOpen_->mutex);
    logOpen_->open = false;
  }
  void queueFiles(const std::vector<std::string>& names) {
    CT5MediaFileDetailList details;
    for (const auto& name : names) {
      const std::string path = runtime_.root() + "/" + name;
      std::ofstream(path) << "source";
      auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {HDFUtility::utility()},
                                                                     std::make_shared<platform::Dictionary>());
      detail->setImageFile(path + ".jpg");
      details.push_back(detail);
    }
    manager_->receiveListOfMediaFileDetails(details, 0, 1, true);
  }
  std::vector<int64_t> statuses() {
    std::vector<int64_t> result;
    for (const auto& item : manager_->queuedTranscodes()) result.push_back(item->status());
    return result;
  }
  // Polls a condition that no notification announces, within a time limit.
  static bool eventually(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool waitForStatuses(const std::vector<int64_t>& wanted, double seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (statuses() == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return statuses() == wanted;
  }
  std::vector<std::string> scratchLeft() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(manager_->tempFolder()))
      if (entry.path().filename() != "Images") names.push_back(entry.path().filename().string());
    return names;
  }

  PrivateRuntime runtime_;
  vardelune_testing::TemporaryFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::serial("main stand-in");
  std::shared_ptr<platform::NotificationCenter> center_ = std::make_shared<platform::NotificationCenter>();
  std::shared_ptr<LateQueue> late_ = std::make_shared<LateQueue>();
  std::shared_ptr<QueuePresets> presets_ = std::make_shared<QueuePresets>();
  std::shared_ptr<CT5AppCommunicationManager> communication_;
  std::shared_ptr<CT5TranscodeManager> manager_;
  std::string output_;
  std::vector<LoggedTranscode> logged_;
  struct LogOpen {
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<LogOpen> logOpen_ = std::make_shared<LogOpen>();
};

TEST_F(QueueBehindCommunication, CompletionWithoutItsFileFailsTheItemFreesTheSlotAndReapsTheService) {
  setenv("VARDELUNE_FAKE_NO_OUTPUT", "1", 1);
  queueFiles({"a.mov", "b.mov"});
  // One at a time: the second starts only because the first ended.
  ASSERT_TRUE(waitForStatuses({4, 4})) << ::testing::PrintToString(statuses());
  for (const auto& item : manager_->queuedTranscodes()) {
    ASSERT_TRUE(item->failureReason());
    EXPECT_NE(item->failureReason()->find("does not exist"), std::string::npos) << *item->failureReason();
    // Killed after its end report and reaped within a second of it.
    const int64_t pid = item->distributedTask()->taskPid();
    EXPECT_TRUE(eventually([&] { return ProcessIsReaped(pid); }, 1.5)) << pid;
  }
  EXPECT_TRUE(eventually([&] { return manager_->activeTranscodes() == 0; }, 5));
  EXPECT_TRUE(eventually([&] { return scratchLeft().empty(); }, 5)) << ::testing::PrintToString(scratchLeft());
  EXPECT_TRUE(waitUntil([&] { return logged_.size() == 2; }));
  std::lock_guard lock(mutex());
  for (const auto& entry : logged_) {
    EXPECT_EQ(entry.status, kCCSConversionStatusFailed);
    EXPECT_TRUE(entry.reason && entry.reason->find("does not exist") != std::string::npos);
  }
}

TEST_F(QueueBehindCommunication, OutputOnTheScratchFileSystemIsMovedAndNoScratchRemains) {
  // The hard link shares the converted file's inode: the delivered file has
  // that inode only when it was moved, not copied.
  const std::string link = runtime_.root() + "/converted-link";
  setenv("VARDELUNE_FAKE_OUTPUT_LINK", link.c_str(), 1);
  EXPECT_EQ(manager_->tempFolder(), runtime_.scratchBase());
  queueFiles({"take.mov"});
  ASSERT_TRUE(waitForStatuses({5})) << ::testing::PrintToString(statuses());
  const auto delivered = manager_->queuedTranscodes()[0]->completedFilePaths();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(fs::path(delivered[0]).parent_path(), fs::path(output_));
  struct stat deliveredInfo {
  }, linkInfo{};
  ASSERT_EQ(stat(delivered[0].c_str(), &deliveredInfo), 0);
  ASSERT_EQ(stat(link.c_str(), &linkInfo), 0);
  EXPECT_EQ(deliveredInfo.st_ino, linkInfo.st_ino) << "moved into place";
  EXPECT_EQ(deliveredInfo.st_mode & 0777, 0644u);
  EXPECT_TRUE(eventually([&] { return scratchLeft().empty(); }, 5)) << ::testing::PrintToString(scratchLeft());
  EXPECT_EQ(manager_->queuedTranscodes()[0]->failureReason(), std::nullopt);
}

TEST_F(QueueBehindCommunication, UnwritableOutputFolderFailsTheItemBeforeAServiceStarts) {
  // A folder that cannot be made, even by the superuser: its parent is a file.
  const std::string file = runtime_.root() + "/a file";
  std::ofstream(file) << "x";
  presets_->preset->outputs = {output_, file + "/out"};
  queueFiles({"take.mov"});
  ASSERT_TRUE(waitForStatuses({4})) << ::testing::PrintToString(statuses());
  auto item = manager_->queuedTranscodes()[0];
  ASSERT_TRUE(item->failureReason());
  EXPECT_NE(item->failureReason()->find("not writable"), std::string::npos);
  EXPECT_EQ(item->distributedTask()->taskPid(), kCCSNoAssignedProcess) << "no service was launched";
}

TEST_F(QueueBehindCommunication, KilledServiceLeavesAFailedRecordWithItsReason) {
  setenv("VARDELUNE_FAKE_HOLD_SECONDS", "60", 1);
  queueFiles({"take.mov"});
  ASSERT_TRUE(waitForStatuses({2}));
  auto item = manager_->queuedTranscodes()[0];
  std::shared_ptr<platform::ChildProcess> child;
  ASSERT_TRUE(eventually(
      [&] {
        const int64_t pid = item->distributedTask()->taskPid();
        if (pid != kCCSNoAssignedProcess)
          child = CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(static_cast<int32_t>(pid));
        return child != nullptr;
      },
      10));
  ASSERT_TRUE(child->sendSignal(SIGKILL));
  ASSERT_TRUE(waitForStatuses({4}, 15));
  EXPECT_TRUE(eventually([&] { return scratchLeft().empty(); }, 5)) << ::testing::PrintToString(scratchLeft());
  ASSERT_TRUE(waitUntil([&] { return !logged_.empty(); }));
  std::lock_guard lock(mutex());
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_EQ(logged_[0].status, kCCSConversionStatusFailed);
  ASSERT_TRUE(logged_[0].reason);
  EXPECT_NE(logged_[0].reason->find("ended before it reported an end"), std::string::npos) << *logged_[0].reason;
}

// A transcode service stopped (SIGSTOP) in the middle of its transcode gives
// no sign of life: after its silence it is ended, its item fails with that
// reason and the slot goes to the next item, while a service that only works
// long (it answers the watchdog) is left alone.
class SilentTranscodeService : public QueueBehindCommunication {
 protected:
  void configure(CT5AppCommunicationEnvironment& environment) override {
    environment.watchdogIntervalSeconds = 0.5;
    environment.serviceQuietSeconds = 0.5;
    environment.transcodeServiceSilenceSeconds = 3;
  }
};

TEST_F(SilentTranscodeService, AStoppedServiceIsEndedAndItsItemFailsWithTheReason) {
  setenv("VARDELUNE_FAKE_HOLD_SECONDS", "60", 1);
  queueFiles({"stopped.mov", "working.mov"});
  ASSERT_TRUE(waitForStatuses({2, 1}));
  auto item = manager_->queuedTranscodes()[0];
  std::shared_ptr<platform::ChildProcess> child;
  ASSERT_TRUE(eventually(
      [&] {
        const int64_t pid = item->distributedTask()->taskPid();
        if (pid != kCCSNoAssignedProcess)
          child = CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(static_cast<int32_t>(pid));
        return child != nullptr;
      },
      10));
  ASSERT_TRUE(child->sendSignal(SIGSTOP));
  ASSERT_TRUE(waitForStatuses({4, 2}, 60)) << ::testing::PrintToString(statuses());
  ASSERT_TRUE(item->failureReason());
  EXPECT_NE(item->failureReason()->find("gave no sign of life for 3 s"), std::string::npos) << *item->failureReason();
  EXPECT_TRUE(eventually([&] { return !child->isRunning(); }, 10)) << "the stopped service was ended";
  // The next one works on past several silences: it answers, so it stays.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < until && statuses() == std::vector<int64_t>{4, 2})
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(statuses(), (std::vector<int64_t>{4, 2}));
  ASSERT_TRUE(waitUntil([&] { return !logged_.empty(); }));
  std::lock_guard lock(mutex());
  ASSERT_TRUE(logged_[0].reason);
  EXPECT_NE(logged_[0].reason->find("gave no sign of life"), std::string::npos) << *logged_[0].reason;
}

}  // namespace
