/*
 * Tests the transcode service at three depths: its helpers and AppDelegate methods called in this
 * process, the service as a child process over a fake engine, and the shipped program doing real
 * conversions. In the child process tests the fixture registers a recorder under the application's
 * name, launches the service, looks up its proxy by process id and sends it archived tasks. The
 * service reports back to the recorder, and the tests compare those reports, the files on disk and
 * the captured log. The application or companion name has to be registered before the launch,
 * because the service ends itself when no parent answers. The recorder keeps its reports until
 * they are cleared, so a test that waits for a second end clears the first one beforehand.
 */
#include "services/transcode/AppDelegate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "colour/CCFColorTransformer.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "testing/seams/test_setting.h"
#include "platform/media/asset.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/process/process.h"
#include "platform/dispatch/dispatch.h"
#include "testing/programs/transcode_test_daemon/FakeConversionEngine.h"
#include "testing/ORVTranscodeTestSupport.h"
#include "testing/process_fixtures.h"
#include "testing/runtime_fixtures.h"
#include "testing/lut_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/output_probe.h"
#include "testing/red_test_clip.h"
#include "tasks/CCSFileConversionSource.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "utilities/ORVApplication.h"

namespace fs = std::filesystem;
namespace sel = ccs_selector;
using vardelune_testing::CountOccurrences;
using vardelune_testing::OnlyTheTestsBuildReadsTestSettings;
using vardelune_testing::ScopedEnvironmentVariable;
using vardelune_testing::WaitForStandardError;

namespace {

// --- pure parts ---

struct ThrottleCase {
  // Reports for one task in the order they arrive; passes holds the expected answer at the same
  // index, so both lists need the same length.
  std::vector<double> fractions;
  std::vector<bool> passes;
};

TEST(TranscodeProgressThrottle, PassesFirstReportThenRisesOfTwoThenEveryRiseFromNinetyFive) {
  // The registry keeps whole percents, cut and not rounded. In the first row 0.005 is stored as 0
  // and passes as the first report, 1 is only one above it and is held back, 2 passes, 3 is held
  // back against 2, and 5 passes. In the third row the drop to 40 neither passes nor lowers the
  // stored 50; otherwise the following 50 would count as a rise of ten and pass.
  const ThrottleCase cases[] = {
      {{0.005, 0.01, 0.02, 0.03, 0.05}, {true, false, true, false, true}},
      {{0.93, 0.95, 0.96, 0.96, 0.99, 1.0}, {true, true, true, false, true, true}},
      {{0.5, 0.4, 0.5, 0.52}, {true, false, false, true}},
      // 0.5 of a tier weighted in the service (0.9) and one whose weight
      // came through an archive as a 32-bit float.
      {{0.5 * 0.9, 0.46}, {true, false}},
      {{0.5 * static_cast<double>(0.9f), 0.46}, {true, true}},
  };
  for (const auto& item : cases) {
    // A fresh registry for each row, since the first report of a task passes only while the
    // registry has no entry for it.
    std::map<std::string, uint64_t> registry;
    for (size_t i = 0; i < item.fractions.size(); ++i)
      EXPECT_EQ(ORVProgressThrottlePasses(registry, "t", item.fractions[i]), item.passes[i])
          << "fraction " << item.fractions[i] << " at " << i;
  }
  std::map<std::string, uint64_t> registry;
  // 0.9f is slightly below 0.9, so half of it is about 0.44999999 and is cut to 44, where the
  // double gives 45. That one percent decides the last two rows above: 46 is two above 44 and
  // passes, but only one above 45 and is held back.
  ORVProgressThrottlePasses(registry, "w", 0.5 * static_cast<double>(0.9f));
  EXPECT_EQ(registry["w"], 44u);
  // Tasks are throttled apart.
  EXPECT_TRUE(ORVProgressThrottlePasses(registry, "other", 0.445));
}

TEST(TranscodeServiceFolders, DefaultFolderJoinsStemLastComponentAndPid) {
  // The last component of the base, T, goes between the fixed stem and the process id. The second
  // call shows that a trailing slash does not turn that component into an empty one.
  EXPECT_EQ(ORVDefaultTempFolderPath("/var/tmp/T", 4321), "/var/tmp/T/REDizeVivore-T4321");
  EXPECT_EQ(ORVDefaultTempFolderPath("/var/tmp/T/", 4321), "/var/tmp/T/REDizeVivore-T4321");
  AppDelegate delegate(std::make_shared<FakeConversionEngine>(), nullptr);
  delegate.setApplicationTempFolder("/base");
  const auto folder = delegate.tempFolderPathForMediaFile("/media/Clip0001.MXF");
  ASSERT_EQ(folder.rfind("/base/Clip0001-", 0), 0u) << folder;
  // What follows the dash is a time in seconds and differs on each run, so only its form is
  // checked: one digit or more, a dot and six decimals. In a text such as 12.345678, nine
  // characters long, the dot stands at index 9 - 7 = 2. The length check before it keeps that
  // index in range.
  const auto seconds = folder.substr(std::string("/base/Clip0001-").size());
  ASSERT_GT(seconds.size(), 7u);
  EXPECT_EQ(seconds[seconds.size() - 7], '.') << "six decimals: " << seconds;
}

// The service removes at its exit the folder it made for itself; one that
// the application handed over is the application's (see
// ForcedFolderMustLieInsideThePrivateBaseAndIsLeftToTheApplication).
TEST(TranscodeServiceFolders, TheExitRemovesTheServicesOwnFolder) {
  AppDelegate delegate(std::make_shared<FakeConversionEngine>(), nullptr);
  const std::string own = delegate.defaultTempFolderPath();
  ASSERT_FALSE(own.empty());
  // The folder gets a file so that the exit has to remove a folder with content. The stream is a
  // temporary and closes at the end of its statement, so the file is complete before the exit
  // runs.
  ASSERT_TRUE(delegate.createCleanFolderAtPath(own));
  std::ofstream(own + "/converted.mov") << "movie";
  // The folder in use is the very path defaultTempFolderPath gave, which is what makes it the
  // service's own at the exit.
  delegate.setApplicationTempFolder(own);
  delegate.applicationWillTerminate();
  EXPECT_FALSE(fs::exists(own));
}

TEST(TranscodeMerges, ConcatListQuotesEveryPathForTheConcatSyntax) {
  // The concat syntax has no escape inside single quotes. An apostrophe therefore closes the
  // quote, stands escaped outside it and opens a new one: it's becomes 'it'\''s'. A backslash
  // inside the quotes is plain text and stays single.
  EXPECT_EQ(ORVConcatListText({"/a b/c.mov", "/it's.mov", "/back\\slash.mov"}),
            std::optional<std::string>("file '/a b/c.mov'\nfile '/it'\\''s.mov'\nfile '/back\\slash.mov'\n"));
  // The list has one entry to a line, so a path with a line break is refused. The whole list is
  // given up then, including the good path before it, so no merge can silently miss a clip.
  EXPECT_EQ(ORVConcatListText({"/ok.mov", "/line\nbreak.mov"}), std::nullopt);
}

// --- fixtures for the service ---

using vardelune_testing::PrivateRuntime;

// What a requester receives.
class Recorder {
 public:
  // The four arguments of the end message in the order they arrive; the process id tells which
  // service sent it.
  struct End {
    std::string taskId;
    int64_t status;
    std::string path;
    uint64_t pid;
  };
  std::shared_ptr<platform::ipc::RootObject> root() {
    // The handlers capture this, so the recorder has to outlive each connection that serves this
    // root object. They may run on another thread than the test, which is why they append under
    // the mutex and then wake the waiter.
    auto root = std::make_shared<platform::ipc::RootObject>(CCSServicesCommClientSideProtocolInternal());
    root->setHandler(sel::kUpdateCompletionPercentageForTaskWithId, [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex_);
      // Only the fraction is kept. Argument 0 is left unread, so the progress of several tasks
      // would end up mixed in one list.
      progress.push_back(arguments[1].doubleValue());
      changed_.notify_all();
      return platform::Value();
    });
    root->setHandler(sel::kDistributedFileConversionTaskWithIDHasComeToAnEnd, [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex_);
      ends.push_back({arguments[0].stringValue(), arguments[1].integerValue(), arguments[2].stringValue(),
                      arguments[3].unsignedIntegerValue()});
      changed_.notify_all();
      return platform::Value();
    });
    return root;
  }
  bool waitForEnd(double seconds = 30) {
    std::unique_lock lock(mutex_);
    // The condition is also checked before waiting, so an end that came before this call counts at
    // once and no wake-up is lost. For the same reason an end left over from an earlier task
    // satisfies it immediately. The result is false when the time runs out.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !ends.empty(); });
  }
  std::vector<double> progressSnapshot() {
    // Returns a copy made under the lock, so that a report still arriving cannot change the vector
    // while a test compares it.
    std::lock_guard lock(mutex_);
    return progress;
  }
  // Both lists are open to the tests, which clear them between tasks and read ends directly once
  // waitForEnd has returned.
  std::vector<double> progress;
  std::vector<End> ends;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The recorder is registered under this name, and the tasks carry the same name, which is how the
// service's reports find their way to the recorder.
std::string ApplicationName() { return CT5Application::sharedInstance()->distributedId(); }
// The other name whose answer keeps the service running when the application itself does not
// answer.
std::string CompanionName() { return TVQCommApplication::sharedInstance()->servicesConnectionKey(); }

// Starts services as child processes and cleans up after them. Members are destroyed in reverse
// order of declaration: the proxy, the service and the application's connection go before the
// recorder that the connection's handlers point to, and the runtime and the watch setting go after
// them.
class TranscodeServiceProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Tasks are archived in this process too, so the engine's classes have to be registered here
    // as well as in the service. GoogleTest runs this once for each suite built on the fixture, so
    // the registration is repeated with the same engine, which lives until the program ends.
    static FakeConversionEngine engine;
    AppDelegate::registerArchivableClasses(engine);
  }
  // Only the service launched last is looked at, since each launch replaces service_. A service
  // that a signal ended has no exit status worth checking, and one still running is killed so that
  // it does not outlive the test.
  void TearDown() override {
    // A service that ended by itself ended cleanly (a sanitizer report
    // would have made its exit status non-zero).
    if (service_ && !service_->isRunning() &&
        service_->terminationReason() == platform::ProcessTerminationReason::Exit) {
      EXPECT_EQ(service_->terminationStatus(), 0) << service_->standardError();
    }
    if (service_ && service_->isRunning()) {
      service_->sendSignal(SIGKILL);
      service_->waitUntilExit(10);
    }
  }

  // The services this test starts watch their parents that often and log
  // each pass: 50 ms unless a test says otherwise, so nothing waits seconds
  // for a pass.
  void watchParentsEvery(const std::string& seconds) {
    // Has to be called before launch: a process gets its environment when it starts, so a running
    // service does not notice the change.
    parentWatch_.reset();
    parentWatch_.emplace(platform::kParentWatchSecondsTestSetting, seconds);
  }
  // Waits until the service has logged at least `passes` watch passes.
  bool waitForParentWatchPasses(size_t passes) {
    return WaitForStandardError(
        *service_, [passes](const std::string& log) { return CountOccurrences(log, "Parent watch pass") >= passes; });
  }

  void registerApplication() {
    // Call this before launch. The service looks for a parent right after it starts, and with no
    // name answering it would end before the test could talk to it.
    application_ = platform::ipc::Connection::registerName(ApplicationName(), recorder_.root());
    ASSERT_NE(application_, nullptr);
  }

  // Starts the service program and connects to it: the tests' build of the
  // service ("ORVTranscodeDaemon", which reads the watch setting) or the one
  // over the fake engine.
  void launch(const std::string& program = "orv_transcode_test_daemon", bool connect = true) {
    // A fatal assertion in here leaves only this helper, not the calling test, so the tests check
    // proxy_ themselves before they use it.
    const std::string path = std::string(VARDELUNE_BUILD_DIR) + "/tests/" + program;
    service_ = platform::ChildProcess::launch(path, {}, std::nullopt, platform::ProcessOutputMode::Capture);
    ASSERT_NE(service_, nullptr);
    // Without a connection proxy_ stays as it was. This is for a service that is expected to end
    // so early that a lookup could find it gone.
    if (!connect) return;
    // The service's name is derived from its process id, so the lookup reaches exactly the child
    // started above and not another service on the same machine.
    const auto name =
        CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(service_->pid());
    proxy_ = platform::ipc::Proxy::lookup(name, CCSServicesCommDaemonProtocolInternal(), 50);
  }

  std::string forceFolder(const std::string& name = "CTCommDaemon-1") {
    // The folder lies directly inside the private base, since the service refuses other places.
    // The returned path is where the tests then expect the converted files.
    const std::string folder = runtime_.scratchBase() + "/" + name;
    EXPECT_TRUE(proxy_->call(sel::kForceDaemonTemporaryFolderToPath, {folder}).boolValue());
    return folder;
  }

  platform::Data listTaskData(const std::string& taskId) {
    // A list task with no sources and no folder of its own, so it needs a folder forced
    // beforehand. It is enough for the fake engine, whose reports come from its settings.
    auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        taskId, ApplicationName(), std::vector<CCSFileConversionSourceList>{}, std::nullopt,
        FakeConversionOptions::withType(platform::kAVFileTypeQuickTimeMovie));
    return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
  }

  // Built in place as a member, so the short interval is already in the environment when the test
  // body launches its first service.
  std::optional<ScopedEnvironmentVariable> parentWatch_{std::in_place, platform::kParentWatchSecondsTestSetting,
                                                        "0.05"};
  PrivateRuntime runtime_;
  Recorder recorder_;
  std::shared_ptr<platform::ipc::Connection> application_;
  std::shared_ptr<platform::ChildProcess> service_;
  std::shared_ptr<platform::ipc::Proxy> proxy_;
};

// The shipped program reads no test setting and links no test seam; the
// tests' build of the same code reads the settings.
TEST(TranscodeServicePrograms, OnlyTheTestsBuildReadsTestSettings) {
  // The helper returns an optional. Comparing it with an engaged true makes the test fail on an
  // empty result as well as on false.
  EXPECT_EQ(OnlyTheTestsBuildReadsTestSettings(VARDELUNE_BUILD_DIR, "ORVTranscodeDaemon"), std::optional<bool>(true));
}

TEST_F(TranscodeServiceProcess, EndsAtOnceWhenNoParentAnswers) {
  // Passes a minute apart: only the first, right after start-up, can end
  // the service within the wait.
  watchParentsEvery("60");
  // No name is registered here, so nothing answers the first look for a parent. The connection is
  // left out because the service may be gone before a lookup is done.
  launch("ORVTranscodeDaemon", false);
  ASSERT_TRUE(service_->waitUntilExit(30));
  EXPECT_EQ(service_->terminationStatus(), 0);
  const auto log = service_->standardError();
  EXPECT_NE(log.find("No parent application answers"), std::string::npos) << log;
  // The pass that finds no parent logs its own line instead of the usual one, so the count stays
  // zero even though a check took place.
  EXPECT_EQ(CountOccurrences(log, "Parent watch pass"), 0u) << "no pass went on before it" << log;
}

TEST_F(TranscodeServiceProcess, RegistersAndEndsAtTheSecondPassAfterTheKillMessage) {
  registerApplication();
  launch("ORVTranscodeDaemon");
  ASSERT_NE(proxy_, nullptr);
  EXPECT_FALSE(proxy_->call(sel::kConnectCommServerToAppWithBroadcastSignature, {"x"}).boolValue());
  // Three passes have to go by before the kill message, which shows that it is the message and not
  // the watch itself that ends the service.
  ASSERT_TRUE(waitForParentWatchPasses(3)) << "the application answers, so the watch goes on";
  proxy_->call(sel::kIssueKillMessage);
  ASSERT_TRUE(service_->waitUntilExit(30));
  // The log is read only after the exit, when nothing more can be added to it.
  const auto log = service_->standardError();
  const auto ending = log.find("Kill message seen; ending");
  ASSERT_NE(ending, std::string::npos) << log;
  // The first pass that sees the flag goes on; only the one after it ends
  // the service.
  EXPECT_EQ(CountOccurrences(log, "kill flag seen"), 1u) << log;
  const std::string flagPass = "Parent watch pass: kill flag seen";
  // Searches backwards from the ending line for the nearest pass line and checks that it is the
  // one that saw the flag. This proves that no ordinary pass came between the two.
  const auto lastPass = log.rfind("Parent watch pass", ending);
  ASSERT_NE(lastPass, std::string::npos) << log;
  EXPECT_EQ(log.compare(lastPass, flagPass.size(), flagPass), 0) << log;
  // The three passes waited for above plus the one that saw the flag.
  EXPECT_GE(CountOccurrences(log, "Parent watch pass"), 4u) << log;
}

TEST_F(TranscodeServiceProcess, KeepsRunningWhileOnlyTheCompanionServerAnswers) {
  // Only the companion's name is registered and the application's is left free, so each pass
  // depends on this one connection.
  auto companion = platform::ipc::Connection::registerName(
      CompanionName(), std::make_shared<platform::ipc::RootObject>(CCSServicesCommServerSideProtocolInternal()));
  ASSERT_NE(companion, nullptr);
  launch("ORVTranscodeDaemon");
  ASSERT_NE(proxy_, nullptr);
  // Passes that find only the companion server go on.
  ASSERT_TRUE(waitForParentWatchPasses(3)) << service_->standardError();
  EXPECT_TRUE(service_->isRunning());
  // Takes the name away while the service runs. The next pass finds neither parent, and the
  // service ends just as it does when no parent was there at the start.
  companion->invalidate();
  ASSERT_TRUE(service_->waitUntilExit(30));
  EXPECT_NE(service_->standardError().find("No parent application answers"), std::string::npos);
}

TEST_F(TranscodeServiceProcess, ForcedFolderMustLieInsideThePrivateBaseAndIsLeftToTheApplication) {
  registerApplication();
  launch();
  ASSERT_NE(proxy_, nullptr);
  const std::string outside = runtime_.root() + "/elsewhere";
  EXPECT_FALSE(proxy_->call(sel::kForceDaemonTemporaryFolderToPath, {outside}).boolValue());
  // Checked before the test itself makes this folder further down; a refused request must not have
  // created it.
  EXPECT_FALSE(fs::exists(outside));
  // The path begins with the base as text but leads out of it, so comparing prefixes would not be
  // enough to refuse it.
  EXPECT_FALSE(proxy_->call(sel::kForceDaemonTemporaryFolderToPath, {runtime_.scratchBase() + "/../x"}).boolValue());
  // The base itself is refused too: a forced folder has to lie below it.
  EXPECT_FALSE(proxy_->call(sel::kForceDaemonTemporaryFolderToPath, {runtime_.scratchBase()}).boolValue());
  // A link inside the base that leads out of it is refused too.
  fs::create_directories(outside);
  // The target already exists, so the link resolves to a real folder outside. The requested path
  // looks as if it were inside the base until the link is followed.
  fs::create_symlink(outside, runtime_.scratchBase() + "/link");
  EXPECT_FALSE(
      proxy_->call(sel::kForceDaemonTemporaryFolderToPath, {runtime_.scratchBase() + "/link/sub"}).boolValue());

  const auto folder = forceFolder();
  EXPECT_TRUE(fs::is_directory(folder));
  proxy_->call(sel::kIssueKillMessage);
  // This is an orderly exit in which the service does its own clean-up, so the folder still being
  // there afterwards is its decision and not the effect of a kill.
  ASSERT_TRUE(service_->waitUntilExit(30));
  // The application's output removes it, once it has taken what it holds.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(TranscodeServiceProcess, ListRoadProgressIsThrottledAndEndsCompleted) {
  // Left, the fractions the fake engine reports; right, those that get through the throttle. In
  // the first row 0.01 and 0.03 are each only one percent above the last one sent. In the second
  // row only the repeated 0.96 is dropped, because from 95 percent on a rise of one is enough.
  const std::pair<const char*, std::vector<double>> cases[] = {
      {"0.005,0.01,0.02,0.03,0.05", {0.005, 0.02, 0.05}},
      {"0.93,0.95,0.96,0.96,0.99,1.0", {0.93, 0.95, 0.96, 0.99, 1.0}},
  };
  registerApplication();
  for (const auto& [fractions, expected] : cases) {
    // Set before the launch so that the child inherits it, which is also why each row needs a
    // service of its own.
    setenv("VARDELUNE_FAKE_FRACTIONS", fractions, 1);
    recorder_.progress.clear();
    // Without this the second round would return from waitForEnd at once with the first round's
    // result. No service is running at this point, so nothing else touches the lists.
    recorder_.ends.clear();
    launch();
    ASSERT_NE(proxy_, nullptr);
    const auto folder = forceFolder();
    proxy_->call(sel::kInvokeEncodeVideoConversionForTask, {listTaskData("taskId-1"), uint64_t{7}, uint64_t{9}});
    ASSERT_TRUE(recorder_.waitForEnd());
    // The fractions arrive unchanged: the whole percents serve only to decide which reports are
    // sent.
    EXPECT_EQ(recorder_.progressSnapshot(), expected) << fractions;
    ASSERT_EQ(recorder_.ends.size(), 1u);
    EXPECT_EQ(recorder_.ends[0].taskId, "taskId-1");
    EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted);
    EXPECT_EQ(recorder_.ends[0].path, folder + "/outFile.mov");
    EXPECT_EQ(recorder_.ends[0].pid, static_cast<uint64_t>(service_->pid()));
    service_->sendSignal(SIGTERM);
    // The old service is waited for, so that it can no longer report to the recorder when the next
    // round clears the lists.
    service_->waitUntilExit(10);
  }
  // Later tests launch services from this same environment and would otherwise inherit the
  // fractions.
  unsetenv("VARDELUNE_FAKE_FRACTIONS");
}

TEST_F(TranscodeServiceProcess, CancelBeforeTheListRoadEndsReportsCancelled) {
  registerApplication();
  launch();
  ASSERT_NE(proxy_, nullptr);
  forceFolder();
  // The cancel is sent before there is a task at all. It is remembered, and the task that follows
  // still gives an end report, with the cancelled status, instead of being dropped without a word.
  proxy_->call(sel::kCancelTask);
  proxy_->call(sel::kInvokeEncodeVideoConversionForTask, {listTaskData("taskId-2"), uint64_t{0}, uint64_t{0}});
  ASSERT_TRUE(recorder_.waitForEnd());
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCancelled);
}

TEST_F(TranscodeServiceProcess, UndecodableTaskDataEndsTheServiceWithALogLine) {
  registerApplication();
  const std::pair<const char*, std::string> cases[] = {
      {sel::kInvokeEncodeVideoConversionForTask, "Undecodable media list conversion task"},
      {sel::kInvokeEncodedVideoConversionTaskForVuduPreset, "Undecodable media file conversion task"},
  };
  for (const auto& [selector, line] : cases) {
    launch();
    ASSERT_NE(proxy_, nullptr);
    // The data begins with the header of a binary property list, so it looks like an archive at
    // first and fails only when its content is read.
    const platform::Data garbage = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    platform::Array arguments = {garbage};
    // The list message takes two numbers after the task and the file message none. The selectors
    // are C strings, so one is turned into a std::string to compare the text and not the
    // addresses.
    if (std::string(selector) == sel::kInvokeEncodeVideoConversionForTask) {
      arguments.push_back(uint64_t{0});
      arguments.push_back(uint64_t{0});
    }
    proxy_->call(selector, arguments);
    ASSERT_TRUE(service_->waitUntilExit(10));
    EXPECT_NE(service_->standardError().find(line), std::string::npos) << service_->standardError();
    // No end can be reported, since the task id and the application to tell are both inside the
    // data that cannot be read. The exit and its log line are the only signs.
    EXPECT_TRUE(recorder_.ends.empty());
  }
}

// --- media made by the ffmpeg command ---

bool MakeClip(const std::string& path, int seconds, const std::string& audioCodec = "pcm_s16le") {
  // Makes a small test picture with a mono tone, in the container that the path's extension names.
  // Two durations are passed because picture and sound come from separate generators. The
  // overwrite flag and the closed standard input keep ffmpeg from stopping to ask a question.
  const auto d = std::to_string(seconds);
  const auto result = platform::RunAndCapture(
      "/usr/bin/ffmpeg",
      {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=" + d + ":size=64x48:rate=10",
       "-f", "lavfi", "-i", "sine=duration=" + d + ":sample_rate=8000", "-c:v", "mpeg4", "-c:a", audioCodec, path},
      std::nullopt, 120);
  // The exit status means something only if the program started, so launched is tested first.
  return result.launched && result.terminationStatus == 0 && fs::exists(path);
}

double Seconds(const platform::MediaTime& time) {
  // Both parts become doubles before the division, so fractions of a second are kept: 6100 at a
  // timescale of 600 gives about 10.17 and not 10. A timescale of zero would give infinity or NaN,
  // which no EXPECT_NEAR accepts.
  return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

// Adds three clips with sound to the service fixture but launches nothing, so tests can also use
// them with a delegate in this process.
class TranscodeServiceMedia : public TranscodeServiceProcess {
 protected:
  void SetUp() override {
    media_ = runtime_.root() + "/media folder";
    fs::create_directories(media_);
    // The blanks and the apostrophe are there on purpose: the paths go through the concat list and
    // the ffmpeg arguments, where wrong quoting would break them. The lengths 10, 20 and 30
    // differ, so a missing or repeated clip shows in the total of 60 seconds.
    clips_ = {media_ + "/clip one.mov", media_ + "/it's.mov", media_ + "/three.mov"};
    ASSERT_TRUE(MakeClip(clips_[0], 10));
    ASSERT_TRUE(MakeClip(clips_[1], 20));
    ASSERT_TRUE(MakeClip(clips_[2], 30));
  }
  platform::Array clipList() const {
    platform::Array list;
    for (const auto& clip : clips_) list.push_back(clip);
    return list;
  }
  std::string media_;
  std::vector<std::string> clips_;
};

TEST_F(TranscodeServiceMedia, MergesJoinClipsOfTenTwentyAndThirtySeconds) {
  registerApplication();
  launch();
  ASSERT_NE(proxy_, nullptr);
  // The merge answers only when it is done, with its success as the reply, so the time allowed for
  // a reply has to cover the whole ffmpeg run.
  proxy_->setReplyTimeout(std::chrono::seconds(120));

  const std::string joined = media_ + "/joined out.mov";
  // The output already exists, so the merge has to replace it and not stop at it.
  std::ofstream(joined) << "old output";
  const std::string scratch = runtime_.scratchBase() + "/merge scratch";
  // This merge writes a list file into the scratch folder for ffmpeg to read and removes it
  // afterwards; the folder itself stays.
  ASSERT_TRUE(proxy_->call(sel::kNonNativeMergeFilesInList, {clipList(), joined, scratch}).boolValue());
  auto asset = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(joined));
  ASSERT_NE(asset, nullptr);
  EXPECT_NEAR(Seconds(asset->duration()), 60, 0.2);
  EXPECT_TRUE(fs::is_empty(scratch)) << "the list file is removed";

  const std::string composed = media_ + "/composed.mov";
  // The other merge builds a composition: the pictures follow one another in a single video track,
  // while the sound of each clip gets a track of its own.
  ASSERT_TRUE(proxy_->call(sel::kMergeFilesInList, {clipList(), composed}).boolValue());
  asset = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(composed));
  ASSERT_NE(asset, nullptr);
  const auto video = asset->tracksWithMediaType("vide");
  ASSERT_EQ(video.size(), 1u);
  EXPECT_NEAR(Seconds(video[0]->timeRange().duration), 60, 0.2);
  const auto audio = asset->tracksWithMediaType("soun");
  ASSERT_EQ(audio.size(), 3u);
  // One entry for each clip in list order. A track is as long as its own clip and not as the whole
  // movie, so the three lengths also show that the order was kept.
  const double expected[] = {10, 20, 30};
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_NEAR(Seconds(audio[i]->timeRange().start), 0, 0.01);
    EXPECT_NEAR(Seconds(audio[i]->timeRange().duration), expected[i], 0.2);
  }

  // Only the inputs and the outputs are left beside them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(media_)) names.push_back(entry.path().filename().string());
  // Three clips and two merged movies; a sixth name would be a temporary file left behind.
  EXPECT_EQ(names.size(), 5u);

  // One input is a copy; an input that is the output is refused and kept.
  const std::string copy = media_ + "/copy.mov";
  EXPECT_TRUE(proxy_->call(sel::kMergeFilesInList, {platform::Array{clips_[0]}, copy}).boolValue());
  EXPECT_EQ(fs::file_size(copy), fs::file_size(clips_[0]));
  const auto size = fs::file_size(clips_[1]);
  // Writing the output would destroy the input it is read from, so the merge has to refuse before
  // it touches the file. The size taken beforehand shows that it did.
  EXPECT_FALSE(proxy_->call(sel::kMergeFilesInList, {platform::Array{clips_[1]}, clips_[1]}).boolValue());
  EXPECT_FALSE(proxy_->call(sel::kNonNativeMergeFilesInList, {clipList(), clips_[2], scratch}).boolValue());
  EXPECT_EQ(fs::file_size(clips_[1]), size);
  EXPECT_TRUE(fs::exists(clips_[2]));
  // An empty list gives no movie and is answered with false.
  EXPECT_FALSE(proxy_->call(sel::kMergeFilesInList, {platform::Array{}, copy}).boolValue());
}

TEST_F(TranscodeServiceMedia, CompositionMergeCarriesEveryOtherTrackKindAsItsOwnTrack) {
  // One clip with a timecode track, one with a subtitle track, both with sound.
  const std::string timed = media_ + "/timed.mov";
  const std::string titled = media_ + "/titled.mov";
  const std::string subtitles = media_ + "/titles.srt";
  // A single subtitle of one second. The file has to be closed before ffmpeg reads it, which
  // happens at the end of this statement.
  std::ofstream(subtitles) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
  // Puts the common flags in front, so the calls below differ only in inputs and codecs.
  const auto ffmpeg = [](const std::vector<std::string>& arguments) {
    std::vector<std::string> full = {"-nostdin", "-loglevel", "error", "-y"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const auto result = platform::RunAndCapture("/usr/bin/ffmpeg", full, std::nullopt, 120);
    return result.launched && result.terminationStatus == 0;
  };
  // The timecode option makes ffmpeg add a timecode track to the movie, which ffprobe lists as a
  // data stream.
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=64x48:rate=10", "-f", "lavfi", "-i",
                      "sine=duration=2:sample_rate=8000", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-timecode",
                      "01:00:00:00", timed}));
  // Both inputs are mapped by hand so that each of their streams is taken. Picture and sound are
  // copied, while the subtitles have to become mov_text, the text form a QuickTime movie can hold.
  ASSERT_TRUE(
      ffmpeg({"-i", clips_[0], "-i", subtitles, "-map", "0", "-map", "1", "-c", "copy", "-c:s", "mov_text", titled}));
  registerApplication();
  launch();
  ASSERT_NE(proxy_, nullptr);
  proxy_->setReplyTimeout(std::chrono::seconds(120));
  const std::string composed = media_ + "/composed kinds.mov";
  ASSERT_TRUE(proxy_->call(sel::kMergeFilesInList, {platform::Array{timed, titled}, composed}).boolValue());
  const auto probe = platform::RunAndCapture(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", composed},
      std::nullopt, 60);
  ASSERT_EQ(probe.terminationStatus, 0);
  // One video stream for both clips, then the sound and the timecode of the first clip, then the
  // sound and the subtitles of the second. Only the pictures are joined into one track.
  EXPECT_EQ(probe.standardOutput, "video\naudio\ndata\naudio\nsubtitle\n");
}

TEST_F(TranscodeServiceMedia, MergeWithoutTheFFmpegProgramAnswersNoAndWritesNothing) {
  // No service is started: the missing program is set on a delegate in this process, and the merge
  // methods are called directly. TearDown skips its checks because service_ is null.
  AppDelegate delegate(std::make_shared<FakeConversionEngine>(), nullptr);
  delegate.setFFmpegProgramPath(runtime_.root() + "/no-ffmpeg");
  const std::string scratch = runtime_.root() + "/scratch";
  EXPECT_FALSE(delegate.nonNativeMergeFilesInList(clips_, media_ + "/out.mov", scratch));
  EXPECT_FALSE(delegate.mergeFilesInList(clips_, media_ + "/out2.mov"));
  EXPECT_FALSE(fs::exists(media_ + "/out.mov"));
  EXPECT_FALSE(fs::exists(media_ + "/out2.mov"));
}

platform::Data FileTaskData(const std::string& source, const std::string& type) {
  // No converted path is set, so the service makes one from the forced folder, the source's name
  // and the extension that belongs to the type. That is why the tests can predict the output path.
  auto task = CCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskIdSourceFile(
      "taskId-file", ApplicationName(), source, std::nullopt, std::nullopt);
  task->setConversionOptions(FakeConversionOptions::withType(type));
  return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
}

TEST_F(TranscodeServiceMedia, SingleFileMPEG4TaskReportsNinetyThenAllAndEndsWithTheWrappedFile) {
  registerApplication();
  launch();
  ASSERT_NE(proxy_, nullptr);
  const auto folder = forceFolder();
  const std::string source = media_ + "/clip aac.mov";
  // The setup's clips have PCM sound, which an MPEG-4 file cannot take, so this test makes its own
  // source with AAC.
  ASSERT_TRUE(MakeClip(source, 10, "aac"));
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPresetStartAtSecond,
               {FileTaskData(source, platform::kAVFileTypeMPEG4), uint64_t{1}, uint64_t{2}});
  ASSERT_TRUE(recorder_.waitForEnd(60));
  // The conversion counts for the first 90 percent and the wrap for the rest. The fake engine's
  // finished conversion, 1.0 * 0.9, arrives as 0.9 and the finished wrap as 1.0.
  EXPECT_EQ(recorder_.progressSnapshot(), (std::vector<double>{0.9, 1.0}));
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted);
  EXPECT_EQ(recorder_.ends[0].path, folder + "/clip aac-wrapped.mp4");
  // The conversion first writes this file and the wrap then makes the one above from it; after a
  // good wrap the first file is removed.
  EXPECT_FALSE(fs::exists(folder + "/clip aac.mp4"));
  auto wrapped = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(recorder_.ends[0].path));
  ASSERT_NE(wrapped, nullptr);
  EXPECT_NEAR(Seconds(wrapped->duration()), 10, 0.2);
}

TEST_F(TranscodeServiceMedia, SingleFileMPEG4TaskWhoseWrapFailsEndsFailedWithTheRequestedPath) {
  registerApplication();
  launch();
  ASSERT_NE(proxy_, nullptr);
  const auto folder = forceFolder();
  // PCM audio cannot be stored in an MPEG-4 file: the wrap fails.
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset,
               {FileTaskData(clips_[0], platform::kAVFileTypeMPEG4)});
  ASSERT_TRUE(recorder_.waitForEnd(60));
  // The conversion itself succeeded and filled its 90 percent. The failed wrap adds nothing, so
  // 1.0 never comes.
  EXPECT_EQ(recorder_.progressSnapshot(), std::vector<double>{0.9});
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusFailed);
  EXPECT_EQ(recorder_.ends[0].path, folder + "/clip one.mp4");
  // The end names the unwrapped file, and it is still there: only a successful wrap removes it.
  EXPECT_TRUE(fs::exists(folder + "/clip one.mp4"));
  // Ends the service in order, so that its captured log is complete when it is searched.
  proxy_->call(sel::kIssueKillMessage);
  ASSERT_TRUE(service_->waitUntilExit(30));
  EXPECT_NE(service_->standardError().find("Export failed: "), std::string::npos);
}

TEST_F(TranscodeServiceMedia, LegacyLiveTaskEntryConvertsWithTheFixedOptionsAfterTheAlert) {
  registerApplication();
  // The service in this process: its queues, its connection and its
  // parent watch (the application above answers it).
  auto delegate = std::make_shared<AppDelegate>(std::make_shared<FakeConversionEngine>(), nullptr);
  delegate->applicationDidFinishLaunching();
  auto task = CCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskIdSourceFile(
      "taskId-legacy", ApplicationName(), clips_[0], std::nullopt, std::nullopt);
  // Only the last component of this path is used; the folder is replaced by the service's own, as
  // the check on the reported path shows.
  task->setConvertedFilePath("/elsewhere/legacy out.mov");
  task->setConversionOptions(FakeConversionOptions::withType(platform::kAVFileTypeMPEG4));
  // With the service in this process nobody else runs the main queue. The loop alternates between
  // draining it and waiting 20 ms for the end, because waiting alone could block the very work
  // that leads to the end.
  const auto drainUntilEnd = [&](double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      platform::DrainMainQueue();
      if (recorder_.waitForEnd(0.02)) return true;
    }
    return false;
  };
  // The absent task (all a connection can carry) converts nothing.
  delegate->invokeVideoConversionTaskForVuduPreset(nullptr);
  // Nothing ending within 0.3 seconds is the expected result here. It also leaves ends empty, so
  // the end found later belongs to the real task.
  EXPECT_FALSE(drainUntilEnd(0.3));

  testing::internal::CaptureStderr();
  delegate->invokeVideoConversionTaskForVuduPreset(task);
  const bool ended = drainUntilEnd(60);
  // The capture is taken back before the first assertion that can leave the test, so a failure
  // does not leave standard error redirected.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_NE(log.find("About To Convert"), std::string::npos);
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted);
  ASSERT_TRUE(delegate->applicationTempFolder());
  EXPECT_EQ(recorder_.ends[0].path, *delegate->applicationTempFolder() + "/legacy out.mov");
  EXPECT_TRUE(fs::exists(recorder_.ends[0].path));
  // The options are read from the task object passed in, which works because the service runs in
  // this process and changes that same object. The task asked for MPEG-4.
  auto options = std::dynamic_pointer_cast<FakeConversionOptions>(task->conversionOptions());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->convertedFileType, platform::kAVFileTypeQuickTimeMovie) << "the fixed options replace the task's";
  delegate->terminate();
  // Work that is already waiting on the main queue runs now, while the recorder and the delegate
  // still exist, and not in a later test.
  platform::DrainMainQueue();
}

TEST_F(TranscodeServiceMedia, SingleFileQuickTimeTaskRunsThePlainRoadAndAnUnreadableSourceFails) {
  registerApplication();
  launch();
  ASSERT_NE(proxy_, nullptr);
  const auto folder = forceFolder();
  // No output path and a type without an extension: dropped, no report.
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset, {FileTaskData(clips_[0], "public.unknown")});
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset,
               {FileTaskData(clips_[1], platform::kAVFileTypeQuickTimeMovie)});
  ASSERT_TRUE(recorder_.waitForEnd(60));
  // Two tasks were sent and one end arrived, so the first was dropped without a report. Had it
  // reported, its end would stand here as well.
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted);
  EXPECT_EQ(recorder_.ends[0].path, folder + "/it's.mov");
  // A QuickTime task has no wrap, so the conversion fills the whole range and there is no step at
  // 0.9.
  EXPECT_EQ(recorder_.progressSnapshot(), std::vector<double>{1.0});

  // Only the ends are cleared; without that the next wait would return at once with the finished
  // task.
  recorder_.ends.clear();
  const std::string garbage = media_ + "/garbage.mov";
  std::ofstream(garbage) << "not a movie at all";
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset,
               {FileTaskData(garbage, platform::kAVFileTypeQuickTimeMovie)});
  ASSERT_TRUE(recorder_.waitForEnd(60));
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusFailed);
  proxy_->call(sel::kIssueKillMessage);
  ASSERT_TRUE(service_->waitUntilExit(30));
  const auto log = service_->standardError();
  EXPECT_NE(log.find("About to do universal conversion"), std::string::npos);
  EXPECT_NE(log.find("No format utility for"), std::string::npos);
}

// --- the real program over the conversion engine ---

// H.264 into MPEG-4 with the sound encoded as AAC.
std::shared_ptr<AVCMediaConversionOptions> MPEG4WithAACOptions() {
  auto options = ORVTestH264ConversionOptions(platform::kAVFileTypeMPEG4);
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  // The source's own sound format is given up, so that the AAC set below takes effect. With PCM
  // kept, the later wrap into MPEG-4 would fail.
  audio->preserveNativeAudioSettings = false;
  audio->convertedFormatId = platform::kAudioFormatMPEG4AAC;
  options->setAudioConversionOptions(audio);
  return options;
}

platform::Data EngineTaskData(const std::string& source, const std::shared_ptr<AVCMediaConversionOptions>& options) {
  // The counterpart of FileTaskData for the real engine: the options come ready-made, and again no
  // converted path is set, so the output lands in the forced folder under the source's name.
  auto task = CCSInternalDistributedMediaFileConversionTask::distributedMediaConversionTaskWithTaskIdSourceFile(
      "taskId-engine", ApplicationName(), source, std::nullopt, std::nullopt);
  task->setConversionOptions(options);
  return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
}

// The streams ffprobe finds in a file ("video,audio" order as stored) and
// the container's format names; empty when ffprobe refuses the file.
std::pair<std::string, std::string> Probe(const std::string& path) {
  // ffprobe prints one stream to a line, so picture and sound come back as "video\naudio\n", with
  // the line break at the end included. The tests compare the whole text, so an extra stream fails
  // them too.
  const auto streams = platform::RunAndCapture(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path}, std::nullopt,
      60);
  const auto format = platform::RunAndCapture(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", path}, std::nullopt,
      60);
  // A refused file gives two empty strings, which then fail the comparisons in the test instead of
  // stopping it here.
  if (!streams.launched || streams.terminationStatus != 0 || !format.launched || format.terminationStatus != 0)
    return {};
  return {streams.standardOutput, format.standardOutput};
}

// Runs the shipped program with the real engine. The setup goes as far as a connected service with
// its folder forced, so a test only has to send a task. If a fatal assertion fails on the way,
// GoogleTest skips the test body.
class TranscodeServiceEngine : public TranscodeServiceProcess {
 protected:
  void SetUp() override {
    media_ = runtime_.root() + "/media";
    fs::create_directories(media_);
    source_ = media_ + "/take one.mov";
    ASSERT_TRUE(MakeClip(source_, 2, "aac"));
    // The application has to answer before the service starts, and the proxy has to exist before
    // the folder can be forced, so these steps keep this order.
    registerApplication();
    launch("ORVTranscodeDaemon");
    ASSERT_NE(proxy_, nullptr);
    folder_ = forceFolder();
  }
  std::string media_, source_, folder_;
};

TEST_F(TranscodeServiceEngine, QuickTimeTaskEndsCompletedWithAMovieOfPictureAndSound) {
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset,
               {EngineTaskData(source_, ORVTestH264ConversionOptions(platform::kAVFileTypeQuickTimeMovie))});
  ASSERT_TRUE(recorder_.waitForEnd(120));
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted) << service_->standardError();
  // The output has the same file name as the source but lies in the forced folder, so the source
  // is not overwritten.
  EXPECT_EQ(recorder_.ends[0].path, folder_ + "/take one.mov");
  const auto [streams, format] = Probe(recorder_.ends[0].path);
  EXPECT_EQ(streams, "video\naudio\n");
  EXPECT_NE(format.find("mov"), std::string::npos) << format;
  const auto progress = recorder_.progressSnapshot();
  ASSERT_FALSE(progress.empty());
  // How many reports come depends on the engine's speed, so only the rules are checked: they never
  // fall, and the last one is complete.
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(TranscodeServiceEngine, MPEG4TaskEndsWithTheWrappedMPEG4File) {
  // PCM sound cannot be wrapped into MPEG-4: the first tier encodes AAC.
  const std::string source = media_ + "/take two.mov";
  ASSERT_TRUE(MakeClip(source, 2, "pcm_s16le"));
  const auto options = MPEG4WithAACOptions();
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset, {EngineTaskData(source, options)});
  ASSERT_TRUE(recorder_.waitForEnd(120));
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted) << service_->standardError();
  EXPECT_EQ(recorder_.ends[0].path, folder_ + "/take two-wrapped.mp4");
  EXPECT_FALSE(fs::exists(folder_ + "/take two.mp4")) << "the first tier's file is removed";
  const auto [streams, format] = Probe(recorder_.ends[0].path);
  EXPECT_EQ(streams, "video\naudio\n");
  EXPECT_NE(format.find("mp4"), std::string::npos) << format;
  // The first tier fills up to 90% (how close its last report comes depends
  // on when the reports fall), the wrap the rest: on a slow machine the wrap
  // reports on its way too, above 90%.
  const auto progress = recorder_.progressSnapshot();
  // At least one report from the conversion and the final one from the wrap; the number in between
  // is left open.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.front(), 0.9 + 1e-6) << "the first tier reported";
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(TranscodeServiceEngine, MPEG4TaskOfAnH264AndAACMovieEndsCompleted) {
  // Compressed sound is decoded for the first tier and encoded again as AAC.
  const std::string source = media_ + "/take three.mov";
  vardelune_testing::FFmpegMovieOptions movie;
  movie.videoCodec = "libx264";
  movie.audioCodec = "aac";
  movie.seconds = 2;
  // Takes the helper's message, so that a failure to make the source shows its cause in the test
  // output.
  std::string made;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(source, movie, &made)) << made;
  const auto options = MPEG4WithAACOptions();
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset, {EngineTaskData(source, options)});
  ASSERT_TRUE(recorder_.waitForEnd(120));
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted) << service_->standardError();
  EXPECT_EQ(recorder_.ends[0].path, folder_ + "/take three-wrapped.mp4");
  const auto [streams, format] = Probe(recorder_.ends[0].path);
  EXPECT_EQ(streams, "video\naudio\n");
  EXPECT_NE(format.find("mp4"), std::string::npos) << format;
  auto asset = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(recorder_.ends[0].path));
  ASSERT_TRUE(asset);
  const auto sound = asset->tracksWithMediaType(platform::kAVMediaTypeAudio);
  ASSERT_EQ(sound.size(), 1u);
  // The length of the sound track itself is measured, since the length of the whole file could
  // hide sound that was cut short.
  EXPECT_NEAR(Seconds(sound[0]->timeRange().duration), 2.0, 0.1);
}

TEST_F(TranscodeServiceEngine, MPEG4TaskKeepsEveryAudioTrack) {
  // Two mono tracks, 440 Hz and 1 kHz: both reach the MPEG-4 file, in order.
  const std::string source = media_ + "/two tracks.mov";
  // Each input is mapped by hand. Left to itself, ffmpeg would pick a single audio stream and the
  // source would have only one track.
  ASSERT_TRUE(
      vardelune_testing::RunFFmpeg({"-f",   "lavfi",     "-i",   "testsrc=size=64x48:rate=25:duration=2",
                                    "-f",   "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000:duration=2",
                                    "-f",   "lavfi",     "-i",   "sine=frequency=1000:sample_rate=48000:duration=2",
                                    "-map", "0",         "-map", "1",
                                    "-map", "2",         "-c:v", "mpeg4",
                                    "-c:a", "pcm_s16le", source}));
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset, {EngineTaskData(source, MPEG4WithAACOptions())});
  ASSERT_TRUE(recorder_.waitForEnd(120));
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted) << service_->standardError();
  const auto [streams, format] = Probe(recorder_.ends[0].path);
  // One line for each stream, so the second audio line is the proof that the second track was not
  // dropped or mixed into the first.
  EXPECT_EQ(streams, "video\naudio\naudio\n");
  EXPECT_NE(format.find("mp4"), std::string::npos) << format;
}

TEST_F(TranscodeServiceEngine, ImageSequenceFolderBecomesAMovieAtItsOwnSizeWithEveryFrame) {
  const std::string frames = media_ + "/SHOT";
  fs::create_directories(frames);
  // At 30 pictures a second, 91 frames are three seconds and one picture more, so a count rounded
  // to whole seconds or a lost last frame would show. The files are numbered from SHOT_0001.png
  // on.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-frames:v", "91", frames + "/SHOT_%04d.png"}));
  // The source path of the task is the folder and not one of its pictures.
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset,
               {EngineTaskData(frames, ORVTestH264ConversionOptions(platform::kAVFileTypeQuickTimeMovie))});
  ASSERT_TRUE(recorder_.waitForEnd(120));
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted) << service_->standardError();
  const auto streams = vardelune_testing::ProbeStreams(recorder_.ends[0].path, true);
  ASSERT_FALSE(streams.empty()) << recorder_.ends[0].path;
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[0].width, 640);
  EXPECT_EQ(streams[0].height, 360);
  EXPECT_EQ(streams[0].frames, 91);
}

TEST_F(TranscodeServiceEngine, ConversionOfACutFileEndsFailed) {
  // The index is at the front and the samples stop at 60%: the converter is
  // made, and the reading fails.
  vardelune_testing::TestMovieOptions movie;
  movie.width = 64;
  movie.height = 48;
  movie.audioEncoder = "pcm_s16le";
  movie.timecode.clear();
  movie.indexFirst = true;
  const std::string whole = media_ + "/whole.mov";
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(whole, movie));
  const std::string cut = media_ + "/cut.mov";
  // Multiplying before dividing keeps the whole-number arithmetic close to 60 percent: 100001 * 6
  // / 10 gives 60000.
  ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(whole, cut, fs::file_size(whole) * 6 / 10));
  proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset,
               {EngineTaskData(cut, ORVTestH264ConversionOptions(platform::kAVFileTypeQuickTimeMovie))});
  ASSERT_TRUE(recorder_.waitForEnd(120));
  ASSERT_EQ(recorder_.ends.size(), 1u);
  EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusFailed);
  // The conversion had begun to write before it failed, and the unfinished movie must not stay
  // behind under the name of a good one.
  EXPECT_FALSE(fs::exists(folder_ + "/cut.mov"));
}

// H.264 QuickTime options with a burnt-in timecode at the bottom right,
// counting at its own rate (0: none, as a source whose metadata names none
// gives it).
std::shared_ptr<AVCMediaConversionOptions> BurntInTimecodeOptions(
    AVMVideoFrameRate rate, std::shared_ptr<AVCMediaConversionOptions> options =
                                ORVTestH264ConversionOptions(platform::kAVFileTypeQuickTimeMovie)) {
  // The default options are created anew at each call, because C++ evaluates a default argument
  // every time. That matters since the overlay is put into the object passed in, and the same
  // object is returned.
  const platform::Dictionary font{{kCTFontAttributeName, platform::Value("Helvetica")},
                                  {kCTFontSizeAttributeName, platform::Value(20.0)}};
  // Counted at its own rate, not replaced by the rate the pictures come at.
  auto timecode = AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0x01000000, rate, font, nullptr, 36);
  timecode->useNaturalOutputFrameRate = false;
  options->videoConversionOptions()->setOverlayOptions(
      AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, timecode, nullptr));
  return options;
}

// Burnt-in timecode without a rate counts at the written rate (25 here: its
// pictures are those of a burn-in at 25, not those of one at 30) and is
// drawn; one that cannot be drawn (a frame too small for it) fails the task
// with its reason instead of being left out.
TEST_F(TranscodeServiceEngine, BurntInTimecodeIsDrawnAtTheWrittenRateOrTheTaskFails) {
  const std::string source = media_ + "/take four.mov";
  vardelune_testing::FFmpegMovieOptions movie;
  movie.videoCodec = "mpeg4";
  movie.seconds = 2;
  std::string made;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(source, movie, &made)) << made;
  // Sends one source with one rate and waits for its end. The lambda cannot use fatal assertions
  // because it returns a value, so if there is not exactly one end it returns an empty record,
  // which has no path.
  const auto convert = [&](const std::string& path, AVMVideoFrameRate rate) {
    recorder_.ends.clear();
    proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset,
                 {EngineTaskData(path, BurntInTimecodeOptions(rate))});
    EXPECT_TRUE(recorder_.waitForEnd(120));
    return recorder_.ends.size() == 1 ? recorder_.ends[0] : Recorder::End{};
  };
  std::map<AVMVideoFrameRate, std::string> outputs;
  for (const AVMVideoFrameRate rate : {AVMVideoFrameRate(0), AVMVideoFrameRate(0x40019), AVMVideoFrameRate(0x4001E)}) {
    const auto end = convert(source, rate);
    ASSERT_EQ(end.status, kCCSConversionStatusCompleted) << rate;
    outputs[rate] = media_ + "/burnt " + std::to_string(rate) + ".mov";
    // Each of these conversions writes to the same name in the forced folder, so the result is
    // moved away under its rate before the next one starts.
    fs::rename(end.path, outputs[rate]);
  }
  // The bottom half, where the digits are, is compared. From 40 dB on, two encodings of the same
  // picture count as equal; below 35 dB they differ visibly, as digits counted at another rate do.
  EXPECT_GE(vardelune_testing::HalfPicturesPSNR(outputs[0], outputs[0x40019], false), 40.0) << "counted at 25";
  EXPECT_LT(vardelune_testing::HalfPicturesPSNR(outputs[0], outputs[0x4001E], false), 35.0) << "not at 30";

  const std::string tiny = media_ + "/tiny.mov";
  // The settings of the first source are used again with a smaller frame, so the frame size is the
  // only change that can make the drawing fail.
  movie.extraArguments = {"-s", "16x16"};
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(tiny, movie, &made)) << made;
  EXPECT_EQ(convert(tiny, 0).status, kCCSConversionStatusFailed);
  proxy_->call(sel::kIssueKillMessage);
  ASSERT_TRUE(service_->waitUntilExit(30));
  const std::string log = service_->standardError();
  // The task without a rate has to be counted at the written rate without this complaint. Only the
  // frame that is too small gives an error line, the one checked next.
  EXPECT_EQ(log.find("Burnt-in timecode has no frame rate"), std::string::npos) << log;
  EXPECT_NE(log.find("The burnt-in timecode cannot be drawn into the pictures"), std::string::npos) << log;
}

// The burnt-in timecode changes the digits' corner and nothing else: the top
// half of every picture is that of the same conversion without it, and both
// files carry the same colour tags, for an H.264 and a ProRes output of a
// colourful BT.709 source.
TEST_F(TranscodeServiceEngine, BurntInTimecodeLeavesTheColoursAndTagsOfThePictureAlone) {
  const std::string source = media_ + "/colours.mov";
  // The colour tags are written into the source, so there is something definite for both outputs
  // to carry over.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1", "-c:v",
                                            "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                            "-color_primaries", "bt709", "-color_trc", "bt709", source}));
  const auto proRes = [] {
    auto options = ORVTestH264ConversionOptions(platform::kAVFileTypeQuickTimeMovie);
    // The codec is set twice, by its name and by its four-character code, so that both settings
    // agree.
    options->videoConversionOptions()->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
    options->videoConversionOptions()->videoCodecCode = platform::FourCharCode("apcn");
    return options;
  };
  // Functions instead of finished options: the plain and the burnt run each get an object of their
  // own, since adding the overlay changes the object it is given.
  const std::pair<const char*, std::function<std::shared_ptr<AVCMediaConversionOptions>()>> codecs[] = {
      {"h264", [] { return ORVTestH264ConversionOptions(platform::kAVFileTypeQuickTimeMovie); }},
      {"prores", proRes},
  };
  const std::vector<std::string> tags = {"color_range", "color_space", "color_transfer", "color_primaries"};
  for (const auto& [codec, make] : codecs) {
    std::string outputs[2];
    // Index 0 is the plain conversion and index 1 the one with the timecode. Apart from the
    // overlay both get equal options, so a difference between the files comes from it alone.
    for (int burnt = 0; burnt < 2; ++burnt) {
      recorder_.ends.clear();
      const auto options = burnt ? BurntInTimecodeOptions(0x40019, make()) : make();
      proxy_->call(sel::kInvokeEncodedVideoConversionTaskForVuduPreset, {EngineTaskData(source, options)});
      ASSERT_TRUE(recorder_.waitForEnd(120)) << codec;
      ASSERT_EQ(recorder_.ends.size(), 1u);
      ASSERT_EQ(recorder_.ends[0].status, kCCSConversionStatusCompleted) << codec << service_->standardError();
      outputs[burnt] = media_ + "/" + codec + (burnt ? " burnt.mov" : " plain.mov");
      fs::rename(recorder_.ends[0].path, outputs[burnt]);
    }
    EXPECT_GE(vardelune_testing::HalfPicturesPSNR(outputs[0], outputs[1], true), 40.0) << codec;
    // Equal pictures have an infinite PSNR, so a finite value below 1000 shows that the bottom
    // half did change. Without this check the test would also pass if no timecode were drawn.
    EXPECT_LT(vardelune_testing::HalfPicturesPSNR(outputs[0], outputs[1], false), 1000.0) << codec << ": no digits";
    const auto plain = vardelune_testing::ProbeStreamFields(outputs[0], "v:0");
    const auto burnt = vardelune_testing::ProbeStreamFields(outputs[1], "v:0");
    // The label of each case is also the codec name ffprobe reports, so one string serves for the
    // file name and for this check.
    EXPECT_EQ(plain.at("codec_name"), codec);
    // The loop below only compares the two files with each other, and two files without tags would
    // agree as well. This pins the tag to the source's value first.
    EXPECT_EQ(plain.at("color_space"), "bt709") << codec;
    for (const auto& tag : tags) EXPECT_EQ(burnt.at(tag), plain.at(tag)) << codec << " " << tag;
  }
}

// A list task of one source whose working folder is the task's own: no folder
// is forced first.
platform::Data ListTaskWithFolder(const std::string& source, const std::string& folder) {
  const HDFUtilityList utility{HDFAppleAVUtility::sharedInstance()};
  // The details are read from the file in this process, so the source has to exist before the task
  // is built, not only when the service opens it.
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(source, utility, utility, nullptr);
  // One group with one source, in the nested form that the list task expects.
  CCSFileConversionSourceList group{
      CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr)};
  auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      std::string("taskId-list"), ApplicationName(), std::vector<CCSFileConversionSourceList>{group}, folder,
      ORVTestH264ConversionOptions(platform::kAVFileTypeQuickTimeMovie));
  return platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
}

TEST_F(TranscodeServiceProcess, ListTaskNamingAFolderOutsideThePrivateBaseLeavesItAndEndsFailed) {
  const std::string media = runtime_.root() + "/media";
  fs::create_directories(media);
  const std::string source = media + "/take.mov";
  ASSERT_TRUE(MakeClip(source, 1, "aac"));
  const std::string outside = runtime_.root() + "/user folder";
  struct Case {
    std::string folder;
    bool refused;
  };
  // A refused folder has to fail the task, give its log line and keep its content. The second path
  // starts with the private base and still leads to the same outside folder as the first. The last
  // one lies inside the base and is accepted.
  const Case cases[] = {
      {outside, true},
      // Through a ".." that leads out of the base.
      {runtime_.scratchBase() + "/../../../user folder", true},
      {runtime_.scratchBase() + "/CTCommDaemon-own", false},
  };
  registerApplication();
  for (const auto& item : cases) {
    fs::create_directories(outside);
    // The file is written again for each case, so each one starts with something that emptying the
    // folder would destroy.
    std::ofstream(outside + "/keep.txt") << "the user's";
    recorder_.ends.clear();
    launch("ORVTranscodeDaemon");
    ASSERT_NE(proxy_, nullptr);
    proxy_->call(sel::kInvokeEncodeVideoConversionForTask,
                 {ListTaskWithFolder(source, item.folder), uint64_t{0}, uint64_t{0}});
    ASSERT_TRUE(recorder_.waitForEnd(120)) << item.folder;
    ASSERT_EQ(recorder_.ends.size(), 1u);
    // A killed process cannot run its clean-up at exit, so the folders are found just as the task
    // left them. After the wait the log is complete as well.
    service_->sendSignal(SIGKILL);
    service_->waitUntilExit(10);
    EXPECT_TRUE(fs::exists(outside + "/keep.txt")) << item.folder;
    const bool refusedLine =
        service_->standardError().find("Refusing to empty a folder outside the private base") != std::string::npos;
    EXPECT_EQ(refusedLine, item.refused) << item.folder << service_->standardError();
    if (item.refused) {
      EXPECT_EQ(recorder_.ends[0].status, kCCSConversionStatusFailed);
    } else {
      EXPECT_TRUE(fs::is_directory(item.folder)) << "the service's own folder is made";
    }
  }
}

TEST(TranscodeAudioPreparation, FlagsDecideBetweenTheFileItselfAndItsExtractedAudio) {
  PrivateRuntime runtime;
  AppDelegate delegate(std::make_shared<FakeConversionEngine>(), nullptr);
  const std::string folder = runtime.root() + "/prep";
  // One file that can be used as it is, one whose sound has to be extracted and one that gives
  // nothing in any of the cases.
  const std::vector<std::string> files = {"/m/a.native.wav", "/m/b.mxf", "/m/c.none.mov"};
  struct Case {
    bool force, convert;
    std::vector<std::string> expected;
  };
  // Without flags only the usable file is returned and the others are left out. With convert the
  // second file is added as extracted sound. With force even the usable file is extracted, and the
  // second one too, although convert is off. Extracted files go into the folder under the source's
  // stem with -1 added.
  const Case cases[] = {
      {false, false, {"/m/a.native.wav"}},
      {false, true, {"/m/a.native.wav", folder + "/b-1.wav"}},
      {true, false, {folder + "/a.native-1.wav", folder + "/b-1.wav"}},
  };
  for (const auto& item : cases)
    EXPECT_EQ(delegate.audioPathsAppleCanUnderstandFromListOfAudioFiles(files, item.force, item.convert, folder),
              item.expected)
        << item.force << item.convert;
}

TEST(TranscodeAudioPreparation, RedClipAudioIsExtractedOnlyFromClipsWithSound) {
  PrivateRuntime runtime;
  AppDelegate delegate(std::make_shared<FakeConversionEngine>(), nullptr);
  const std::string folder = runtime.root() + "/prep";
  fs::create_directories(folder);
  // The extraction has a fixed name that does not depend on the clip, so a second clip extracted
  // into the same folder replaces the first one's sound.
  const std::string target = folder + "/ExtractedR3DAudio.au";
  vardelune_testing::REDTestClipSpec spec;
  const std::string silent = runtime.root() + "/silent.R3D";
  ASSERT_TRUE(vardelune_testing::WriteREDTestClip(silent, spec));
  // A clip without audio gives nothing and leaves an older extraction alone.
  std::ofstream(target) << "older";
  EXPECT_EQ(delegate.extractRedAudioFromR3DFileAtPath(silent, folder), std::nullopt);
  // The five letters of "older": the clip without sound must not have emptied or replaced the file
  // before it gave up.
  EXPECT_EQ(fs::file_size(target), 5u);

  spec.channelMask = 3;
  spec.audioBlockCount = 2;
  spec.audioBlockSize = 96;
  const std::string sound = runtime.root() + "/sound.R3D";
  ASSERT_TRUE(vardelune_testing::WriteREDTestClip(sound, spec));
  // The same target still holds the five bytes from before, so the larger size checked next shows
  // that the extraction really wrote over them.
  EXPECT_EQ(delegate.extractRedAudioFromR3DFileAtPath(sound, folder), std::optional<std::string>(target));
  EXPECT_GT(fs::file_size(target), 5u);
}

TEST(TranscodeColorCorrection, LoadsATransformerIntoTheOptionsOnlyFromAUsableFile) {
  PrivateRuntime runtime;
  AppDelegate delegate(std::make_shared<FakeConversionEngine>(), nullptr);
  auto options = FakeConversionOptions::withType(platform::kAVFileTypeQuickTimeMovie);
  // Three unusable inputs in turn: an empty URL, a file that does not exist and a table that is
  // incomplete. Each answers false, and the options are checked after all three.
  EXPECT_FALSE(delegate.loadColorCorrectionFile(platform::URL(), options));
  EXPECT_FALSE(
      delegate.loadColorCorrectionFile(platform::URL::fileURLWithPath(runtime.root() + "/none.cube"), options));
  const std::string broken = runtime.root() + "/broken.cube";
  // A cube of size 2 needs 2 * 2 * 2 = 8 rows of three numbers. This file has one row with two.
  std::ofstream(broken) << "LUT_3D_SIZE 2\n0 0\n";
  EXPECT_FALSE(delegate.loadColorCorrectionFile(platform::URL::fileURLWithPath(broken), options));
  EXPECT_EQ(options->colorTransformer, nullptr);
  const std::string cube = runtime.root() + "/good.cube";
  vardelune_testing::CubeLUTTextOptions lut;
  lut.face = 2;
  ASSERT_TRUE(vardelune_testing::WriteTextFile(cube, vardelune_testing::CubeLUTText(lut)));
  EXPECT_TRUE(delegate.loadColorCorrectionFile(platform::URL::fileURLWithPath(cube), options));
  // The cast shows that the loaded object is of the expected transformer class and not merely
  // something that is not null.
  EXPECT_NE(std::dynamic_pointer_cast<CCFColorTransformer>(options->colorTransformer), nullptr);
}

TEST(TranscodeServiceStartUp, QuitsWithoutRegisteringWhenItsNameAlreadyAnswers) {
  PrivateRuntime runtime;
  // Another connection holds the name for the whole test, as a second copy of the service would.
  // It has to stay alive, or the name would be free again.
  auto other = platform::ipc::Connection::registerName(
      "8617kqwo29pz05_1", std::make_shared<platform::ipc::RootObject>(CCSServicesCommDaemonProtocolInternal()));
  ASSERT_NE(other, nullptr);
  auto delegate = std::make_shared<AppDelegate>(std::make_shared<FakeConversionEngine>(), nullptr);
  EXPECT_FALSE(delegate->vendCommunicationServicesUsingSignature("8617kqwo29pz05_1"));
  // The delegate asks for its own end but does not leave the process, so its state can still be
  // looked at. No signature is kept, since nothing was registered.
  EXPECT_TRUE(delegate->isTerminating());
  EXPECT_EQ(delegate->connectionSignature(), std::nullopt);
  // A free name works on the same delegate, so the refusal before came from the name being taken
  // and left nothing behind that blocks a registration.
  EXPECT_TRUE(delegate->vendCommunicationServicesUsingSignature("8617kqwo29pz05_2"));
  EXPECT_EQ(delegate->connectionSignature(), std::optional<std::string>("8617kqwo29pz05_2"));
}

}  // namespace
