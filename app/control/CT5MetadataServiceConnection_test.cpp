#include "app/control/CT5MetadataServiceConnection.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/control/CT5AppCommunicationManager.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/ipc/proxy.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "testing/app_control_fakes.h"
#include "testing/media_fixtures.h"
#include "testing/runtime_fixtures.h"
#include "utilities/ORVApplication.h"

using namespace app_control_fakes;
namespace fs = std::filesystem;
namespace sel = ccs_selector;

namespace {

const std::string kMetadataDaemon = std::string(VARDELUNE_BUILD_DIR) + "/libexec/vardelune/ORVMetadataDaemon";

// True once no process has the pid (the services are our children and are
// reaped by the manager, so a pid that is gone is not taken for another's).
bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The ends the test gives the transcodes: alternately complete and failed.
int64_t StatusOfEnd(int request) {
  return request % 2 == 0 ? kCCSConversionStatusCompleted : kCCSConversionStatusFailed;
}

// Looks at a state no one signals until it holds or the time runs out.
bool PollUntil(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The application's side of metadata services on a loaded machine: each
// service is started through a wrapper that holds it back before it starts,
// as a busy machine does.
class LoadedMetadataServices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HDFRegisterFormatUtilities();
    CCSInternalDistributedTask::registerArchivableClasses();
  }
  // `wrapper` is the shell text run before (or instead of) the service.
  void start(const std::string& wrapper, int lookups) {
    const std::string script = folder_.file("slow-metadata-service");
    std::ofstream(script) << "#!/bin/sh\n" << wrapper << "\n";
    ::chmod(script.c_str(), 0755);
    defaults_ = std::make_shared<platform::UserDefaults>("test.metadata", folder_.path());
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
    environment.metadataServicePath = script;
    environment.metadataLookups = lookups;
    manager_ = CT5AppCommunicationManager::create(environment);
    std::string message;
    ASSERT_TRUE(manager_->registerBroadcastConnection(&message)) << message;
    ASSERT_TRUE(requester_.registered());
  }
  void TearDown() override {
    stopWatchingServices();
    if (manager_) manager_->invalidateBroadcastConnection();
  }
  // Notes every metadata service the manager holds while the test runs.
  void watchServices() {
    watching_ = true;
    watcher_ = std::thread([this] {
      while (watching_) {
        for (pid_t pid : manager_->launchedMetadataServices()) {
          std::lock_guard lock(seenMutex_);
          if (std::find(seen_.begin(), seen_.end(), pid) == seen_.end()) seen_.push_back(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  std::vector<pid_t> stopWatchingServices() {
    watching_ = false;
    if (watcher_.joinable()) watcher_.join();
    std::lock_guard lock(seenMutex_);
    return seen_;
  }
  platform::Data transcodeRequest(const std::string& id, const std::string& source) {
    auto task = std::make_shared<CCSInternalDistributedServiceProviderTranscodeTask>();
    task->setTaskId(id);
    task->setSignatureOfRequestingApp(requester_.name());
    task->setPresetTitle("Proxy");
    task->setMediaFileGroupings(std::vector<platform::Dictionary>{{{"mediaFilePathKey", platform::Value(source)}}});
    task->setOutputDirectories(std::vector<std::string>{folder_.path()});
    return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
  }

  vardelune_testing::PrivateRuntime runtime_;
  vardelune_testing::TemporaryFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::serial("main stand-in");
  std::shared_ptr<platform::NotificationCenter> center_ = std::make_shared<platform::NotificationCenter>();
  std::shared_ptr<FakeTranscodeQueue> queue_ = std::make_shared<FakeTranscodeQueue>();
  std::shared_ptr<FakeDetailStore> store_ = std::make_shared<FakeDetailStore>();
  std::shared_ptr<FakePresets> presets_ = std::make_shared<FakePresets>();
  FakeRequester requester_{"Requester-" + std::to_string(::getpid())};
  std::shared_ptr<CT5FormatAnalysisManager> formatAnalysis_;
  std::shared_ptr<CT5AppCommunicationManager> manager_;
  std::atomic<bool> watching_{false};
  std::thread watcher_;
  std::mutex seenMutex_;
  std::vector<pid_t> seen_;
};

// Thirty transcode requests sent at once over the application's connection,
// each analysed by a metadata service that registers 3 s after its launch:
// every one reaches the queue, its end is told to its requester, and no
// service is left once its work is done.
TEST_F(LoadedMetadataServices, ThirtyRequestsAtOnceAllReachAnEnd) {
  start("sleep 3\nexec '" + kMetadataDaemon + "' \"$@\"", 150);
  const std::string movie = folder_.file("clip-0.mov");
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(movie, {}, &error)) << error;
  constexpr int kRequests = 30;
  std::vector<std::string> sources{movie};
  for (int i = 1; i < kRequests; ++i) {
    sources.push_back(folder_.file("clip-" + std::to_string(i) + ".mov"));
    fs::copy_file(movie, sources.back());
  }

  watchServices();
  // Each request from its own connection, all at once.
  std::vector<std::thread> senders;
  for (int i = 0; i < kRequests; ++i) {
    senders.emplace_back([this, i, &sources] {
      auto application = platform::ipc::Proxy::lookup(CT5Application::sharedInstance()->distributedId(),
                                                      CCSServicesCommServerSideProtocolInternal());
      ASSERT_TRUE(application);
      application->call(sel::kInvokeEncodedDistributedServiceProviderTask,
                        {transcodeRequest("theirs-" + std::to_string(i), sources[i])});
    });
  }
  for (auto& sender : senders) sender.join();

  ASSERT_TRUE(queue_->waitUntil([&] { return queue_->handovers.size() >= kRequests; }, 480))
      << queue_->handovers.size() << " of " << kRequests << " requests reached the queue";
  std::set<std::string> queued;
  {
    std::lock_guard lock(queue_->mutex());
    for (const auto& handover : queue_->handovers) {
      ASSERT_EQ(handover.details.size(), 1u);
      queued.insert(handover.details[0]->filePath().value_or(""));
    }
  }
  EXPECT_EQ(queued, std::set<std::string>(sources.begin(), sources.end()));

  // The transcode queue's side: each item starts and ends, alternately
  // complete and failed.
  for (int i = 0; i < kRequests; ++i) {
    const std::string item = "item-" + std::to_string(i);
    const std::string taskId = "taskId-" + std::to_string(i);
    manager_->makeTranscodeObservationEntryForTranscodeWithId(item, {sources[i]}, "Proxy");
    manager_->transcodingAboutToBeginForTranscodeGUIItemWithId(item, taskId);
    manager_->transcodeFinishedWithId(taskId, StatusOfEnd(i), {});
  }
  ASSERT_TRUE(requester_.waitUntil(
      [&] { return requester_.countOf(sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths) >= kRequests; },
      60));
  std::map<std::string, int64_t> ended;
  size_t ends = 0;
  for (const auto& message : requester_.snapshot()) {
    if (message.selector != sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths) continue;
    ended[message.arguments[0].stringValue()] = message.arguments[1].integerValue();
    ++ends;
  }
  EXPECT_EQ(ends, size_t{kRequests});
  ASSERT_EQ(ended.size(), size_t{kRequests}) << "each requester is told of its own end once";
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(ended["theirs-" + std::to_string(i)], StatusOfEnd(i)) << i;

  // Every service was ended after its total.
  EXPECT_TRUE(PollUntil([&] { return manager_->launchedMetadataServices().empty(); }, 30));
  const std::vector<pid_t> services = stopWatchingServices();
  EXPECT_GE(services.size(), size_t{kRequests});
  for (pid_t pid : services) EXPECT_TRUE(PollUntil([pid] { return ProcessIsGone(pid); }, 10)) << pid;
}

// A service that never registers is ended when its wait runs out, one more
// is tried, and the analysis then fails where its requester sees it.
TEST_F(LoadedMetadataServices, AServiceThatNeverRegistersIsEndedAndTheAnalysisFails) {
  start("exec sleep 60", 10);
  std::ofstream(folder_.file("a.mov")) << "x";
  Recorder failed;
  bool told = false;
  watchServices();
  formatAnalysis_->analyzeFilePathsForHDMediaFiles({folder_.file("a.mov")}, kCT5DiscoveryTypeUser, nullptr,
                                                   [&](const std::optional<std::string>& id) {
                                                     EXPECT_FALSE(id);
                                                     failed.record([&] { told = true; });
                                                   });
  const bool answered = failed.waitUntil([&] { return told; }, 30);
  const std::vector<pid_t> seen = stopWatchingServices();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(manager_->launchedMetadataServices().empty());
  EXPECT_EQ(seen.size(), 2u) << "one launch and one retry";
  for (pid_t pid : seen) EXPECT_TRUE(ProcessIsGone(pid)) << pid;
  EXPECT_TRUE(formatAnalysis_->activeDiscoveryIds().empty());
}

}  // namespace
