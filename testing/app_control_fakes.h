// Stand-ins for the neighbours of the application's communication manager
// and format analysis manager: the transcode queue, the database, the watch
// folders, a metadata service that only records, shared presets and another
// application that uses the application as a transcoding server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/control/CT5AppCommunicationManager.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5TranscodeManager.h"
#include "testing/programs/test_requester/test_requester_protocol.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "platform/process/process.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSServicesCommProtocols.h"

namespace app_control_fakes {

// Ends the transcode services still running for the manager's items (a
// test that ends early leaves none behind).
inline void KillRunningServicesOfQueuedTranscodes(const CT5TranscodeManager& manager) {
  // An item without a distributed task, or one for which the launcher gives no child process, is
  // skipped.
  for (const auto& item : manager.queuedTranscodes()) {
    auto task = item->distributedTask();
    auto child = task ? CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(
                            static_cast<int32_t>(task->taskPid()))
                      : nullptr;
    if (child && child->isRunning()) {
      // SIGKILL cannot be caught or ignored, so even a hung or stopped service ends. The wait is
      // bounded, so one child cannot hold up the loop for good.
      child->sendSignal(SIGKILL);
      child->waitUntilExit(10);
    }
  }
}

// Waits on a condition that other threads change, within a time limit.
class Recorder {
 public:
  // `done` runs with the mutex held, so it may read the recorded lists directly but must not call
  // record() or take mutex() itself: the mutex is not recursive and the thread would block on
  // itself. A condition that already holds returns at once. After the time limit the answer is the
  // condition's last value, so false means it still did not hold.
  bool waitUntil(const std::function<bool()>& done, double seconds = 30) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), done);
  }
  // The change is made under the lock and has finished when this returns, so callers can capture
  // their arguments by reference. The notification comes after the lock is released, so a woken
  // waiter does not run straight into a held mutex.
  template <class F>
  void record(F change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  // For reading the recorded lists outside waitUntil() while other threads may still add to them.
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// One delivery of media file details to the queue. The fake queue fills it by position, so a new
// or moved field has to be matched in each of its push_back calls.
struct Handover {
  CT5MediaFileDetailList details;
  int64_t grouping = -1;
  int64_t discoveryType = -1;
  bool mergeIsOrganic = false;
  size_t presets = 0;
};

// Its callbacks append what they are told to a list under the Recorder's lock, so a test waits
// with waitUntil() on the size or content of a list and then compares it. Nothing is transcoded; a
// test plays the queue's further part itself.
class FakeTranscodeQueue : public CT5TranscodeQueueOperations, public Recorder {
 public:
  std::string imageFolder() override { return images; }
  std::string images = "/tmp/images";
  void receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping, int64_t type,
                                     bool organic) override {
    // A preset count of 0 stands for a handover without presets; one that came with an empty
    // preset list looks the same.
    record([&] { handovers.push_back({std::move(details), grouping, type, organic, 0}); });
  }
  void receiveListOfMediaFileDetailsWithPresets(CT5MediaFileDetailList details, int64_t grouping, int64_t type,
                                                bool organic, CT5TranscodePresetList presets) override {
    record([&] { handovers.push_back({std::move(details), grouping, type, organic, presets.size()}); });
  }
  void receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t type) override {
    // A single detail is stored as a list of one, with grouping 0 because this call carries none,
    // so tests can look at `handovers` for all three ways of delivery.
    record([&] { handovers.push_back({{detail}, 0, type, false, 0}); });
  }
  void analysisOfTranscodeFileHasCompletedWithMediaFileDetail(const CT5MediaFileDetailRef& detail) override {
    record([&] { outputsAnalysed.push_back(detail); });
  }
  void updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId, double fraction) override {
    record([&] { progress.emplace_back(taskId, fraction); });
  }
  void transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status) override {
    record([&] { ends.emplace_back(taskId, status); });
  }
  void transcodeTaskSuccededForTaskWithId(const std::string& taskId, const std::string& path,
                                          const std::optional<std::string>&,
                                          const std::optional<std::vector<std::string>>& forceToOutputPaths,
                                          std::function<void()> completion) override {
    // Both lists grow within one change, so entry i of `forcedOutputs` belongs to entry i of
    // `deliveries` and no waiter sees one without the other.
    record([&] {
      deliveries.emplace_back(taskId, path);
      forcedOutputs.push_back(forceToOutputPaths);
    });
    // Called once the lock is released, so whatever the completion sets off may record on this
    // queue again without a deadlock. It has to hold a function, as calling an empty std::function
    // throws.
    completion();
  }
  void imageFileCreatedForHDVideoFile(const std::string& video, const std::string& image) override {
    record([&] { posters.emplace_back(video, image); });
  }
  void cancelTranscodeWithId(const std::string& transcodeId) override {
    record([&] { cancels.push_back(transcodeId); });
  }

  std::vector<Handover> handovers;
  CT5MediaFileDetailList outputsAnalysed;
  std::vector<std::pair<std::string, double>> progress;
  std::vector<std::pair<std::string, int64_t>> ends;
  std::vector<std::pair<std::string, std::string>> deliveries;
  std::vector<std::optional<std::vector<std::string>>> forcedOutputs;  // one per delivery
  std::vector<std::pair<std::string, std::string>> posters;
  std::vector<std::string> cancels;
};

// Answers lookups from `knownDetails`, which a test fills beforehand, and keeps the entries it is
// asked to create. Created entries are not added to `knownDetails`, so a later lookup does not
// find them unless the test puts them there.
class FakeDetailStore : public CT5MediaFileDetailStore, public Recorder {
 public:
  void asynchronuslyRetrieveMediaFileDetailsForFilePaths(
      const std::vector<std::string>& paths,
      std::function<void(std::map<std::string, CT5MediaFileDetailRef>)> completion) override {
    std::map<std::string, CT5MediaFileDetailRef> found;
    {
      std::lock_guard lock(mutex());
      // Counts calls, not paths: one lookup of three paths adds 1.
      ++lookups;
      for (const auto& path : paths) {
        auto known = knownDetails.find(path);
        // Unknown paths are left out of the answer rather than mapped to null, and a path asked
        // for twice appears once.
        if (known != knownDetails.end()) found[path] = known->second;
      }
    }
    // Runs on the caller's thread before the method returns, but outside the lock, so the
    // completion may call createDatabaseEntryForMediaFileDetail() directly.
    completion(std::move(found));
  }
  void createDatabaseEntryForMediaFileDetail(const CT5MediaFileDetailRef& detail) override {
    record([&] { created.push_back(detail); });
  }
  std::map<std::string, CT5MediaFileDetailRef> knownDetails;
  int lookups = 0;
  CT5MediaFileDetailList created;
};

// `fresh` is the answer for any start date, none included. It is read without the lock, so set it
// before other threads start asking.
class FakeWatchFolders : public CT5WatchFolderOperations, public Recorder {
 public:
  bool watchTaskBeginningAtDateIsStillFresh(std::optional<double>) override { return fresh; }
  void analysisForWatchFolderPathsHasEnded(const std::vector<std::string>& paths, std::optional<double>) override {
    // One entry per call, holding all paths of that call; the start date is not kept.
    record([&] { endedWatches.push_back(paths); });
  }
  bool fresh = true;
  std::vector<std::vector<std::string>> endedWatches;
};

// Holds both kinds of recorded request. One for a file registry keeps `groupings` at -1, with no
// known paths and no posters.
struct DiscoveryRequest {
  std::vector<std::string> paths;
  int64_t groupings = -1;
  std::string discoveryId;
  std::vector<std::string> known;
  bool posters = false;
};

// A metadata service that records its requests and never answers.
class FakeDiscoveryProxy : public CT5MetadataDiscoveryProxy, public Recorder {
 public:
  void asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
      const std::vector<std::string>& paths, int64_t groupings, const std::string& id, const std::vector<std::string>&,
      const std::vector<std::string>& known, bool posters, const std::string&,
      const std::optional<platform::Dictionary>&, bool) override {
    record([&] { requests.push_back({paths, groupings, id, known, posters}); });
  }
  void asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(const std::vector<std::string>& paths,
                                                                  const std::string& id,
                                                                  const std::vector<std::string>&, bool,
                                                                  const std::string&,
                                                                  const std::vector<std::string>&) override {
    record([&] { requests.push_back({paths, -1, id, {}, false}); });
  }
  // Image requests leave no trace, so they do not add to the count of `requests`.
  void asynchronuslyCreateImageFileForHDVideoFileAtPath(const std::string&, const platform::Data&,
                                                        const std::string&) override {}
  std::vector<DiscoveryRequest> requests;
};

// Hands out the same `service` at each launch, so its requests add up over several launches. With
// `answers` false the completion receives null, as for a service that could not be reached. Either
// way it runs before the method returns.
class FakeLauncher : public CT5MetadataServiceLauncher {
 public:
  void createConnectionToExternalMetadataApplicationWithCompletionHandler(
      std::function<void(std::shared_ptr<CT5MetadataDiscoveryProxy>)> completion) override {
    ++launches;
    completion(answers ? service : nullptr);
  }
  std::shared_ptr<FakeDiscoveryProxy> service = std::make_shared<FakeDiscoveryProxy>();
  bool answers = true;
  // Atomic because this class has no Recorder lock to guard it; launches that answer null count
  // too.
  std::atomic<int> launches{0};
};

// A preset as far as the communication manager looks at it.
class FakePreset : public CT5TranscodePreset {
 public:
  explicit FakePreset(std::string moniker, bool shared = true) : moniker_(std::move(moniker)), shared_(shared) {}
  // The copy takes the id, outputs and watch folder as they are now; later changes to the original
  // do not reach it.
  std::shared_ptr<CT5TranscodePreset> copy() const override { return std::make_shared<FakePreset>(*this); }
  std::string presetId() const override { return id; }
  std::string moniker() const override { return moniker_; }
  std::vector<std::string> activeOutputPaths() const override { return outputs; }
  bool outputPathMaintainsVolumeStructure() const override { return false; }
  bool outputPathMaintainsWatchFolderStructure() const override { return false; }
  bool forgoLogEntries() const override { return false; }
  int64_t logSourceChecksumTypes() const override { return 0; }
  int64_t logOutputChecksumTypes() const override { return 0; }
  bool sharePreset() const override { return shared_; }
  bool excludeCertainAudioTracks() const override { return false; }
  platform::Array excludedAudioTrackDictionaries() const override { return {}; }
  bool atLeastOneActiveFormatMatchesUtilitiesInList(const HDFUtilityList&) const override { return true; }
  std::vector<std::string> activeWatchFoldersContainingMediaFilePath(const std::string& path) const override {
    // rfind at position 0 is a prefix test. The added slash keeps "/in" from matching "/in2/a.mov"
    // while "/in/a.mov" still matches. Without the check for empty, the prefix would be "/" and
    // match every absolute path.
    if (!watchFolder.empty() && path.rfind(watchFolder + "/", 0) == 0) return {watchFolder};
    return {};
  }
  bool customMergeAndSpanPreferences() const override { return false; }
  bool searchForSpanPartners() const override { return false; }
  bool searchForMergePartners() const override { return false; }
  bool outputMergedOrSpannedFileOnly() const override { return false; }
  void setTcInterface(CT5TimecodeSettingsRef) override {}
  void setColorLUTPath(std::optional<std::string>) override {}

  std::vector<std::string> outputs;
  std::string id = "Preset-1";
  std::string watchFolder;  // none when empty

 private:
  std::string moniker_;
  bool shared_;
};

// The list of titles holds shared presets only, while the lookup by title finds unshared ones too.
// That lets a test ask for a preset that exists but was never offered.
class FakePresets : public CT5SharedPresetLookup {
 public:
  std::vector<std::string> requestSharedPresetTitles() override {
    std::vector<std::string> titles;
    for (const auto& preset : presets)
      if (preset->sharePreset()) titles.push_back(preset->moniker());
    return titles;
  }
  CT5TranscodePresetRef presetWithTitle(const std::string& title) override {
    for (const auto& preset : presets) {
      // Case is ignored, so "proxy" finds "Proxy"; with equal titles the first one wins.
      if (strcasecmp(preset->moniker().c_str(), title.c_str()) == 0) return preset;
    }
    return nullptr;
  }
  // With these two, the shared titles are just "Proxy". Both carry the default id "Preset-1", so a
  // test that tells them apart by id has to change one.
  std::vector<CT5TranscodePresetRef> presets{std::make_shared<FakePreset>("Proxy"),
                                             std::make_shared<FakePreset>("Private", false)};
};

// Another application: registered under its own name, recording what the
// application sends it.
class FakeRequester : public Recorder {
 public:
  struct Message {
    std::string selector;
    platform::Array arguments;
  };
  explicit FakeRequester(std::string name) : name_(std::move(name)) {
    auto root = std::make_shared<platform::ipc::RootObject>(CCSServicesCommClientSideProtocolInternal());
    for (const auto& message : CCSServicesCommClientSideProtocolInternal().messages()) {
      // A handler is set for each message of the client-side protocol before the name is
      // registered, so no message can arrive ahead of its handler. The selector is copied into the
      // handler because the loop variable does not outlive the loop.
      root->setHandler(message.selector, [this, selector = message.selector](const platform::Array& arguments) {
        record([&] { messages.push_back({selector, arguments}); });
        return platform::Value();
      });
    }
    // Null when the registration fails, which registered() reports.
    connection_ = platform::ipc::Connection::registerName(name_, root);
  }
  const std::string& name() const { return name_; }
  bool registered() const { return connection_ != nullptr; }
  // Takes no lock, so it can be used in a waitUntil() condition. Elsewhere hold mutex() or count
  // over a snapshot().
  size_t countOf(const std::string& selector) {
    size_t count = 0;
    for (const auto& message : messages)
      if (message.selector == selector) ++count;
    return count;
  }
  // Locks the mutex itself, so it must not be called from a waitUntil() condition.
  std::vector<Message> snapshot() {
    std::lock_guard lock(mutex());
    return messages;
  }
  std::vector<Message> messages;

 private:
  std::string name_;
  // Declared last and so released first, while the message list and the Recorder that the handlers
  // use still exist.
  std::shared_ptr<platform::ipc::Connection> connection_;
};

// Another application in a process of its own (ct5_test_requester),
// registered under its own name, that sends its requests to the application
// registered as `applicationName` and records what it is told.
class RequesterProcess {
 public:
  struct Message {
    std::string selector;
    platform::Array arguments;
  };
  RequesterProcess(std::string name, const std::string& applicationName) : name_(std::move(name)) {
    // The child gets its own name first, then the application's. The proxy is looked up under that
    // same first name; if the launch or the lookup fails it stays null and ready() is false.
    child_ = platform::ChildProcess::launch(std::string(VARDELUNE_BUILD_DIR) + "/tests/ct5_test_requester",
                                            {name_, applicationName});
    if (child_) proxy_ = platform::ipc::Proxy::lookup(name_, ct5_test_requester::RequesterProtocol(), 200);
  }
  ~RequesterProcess() {
    if (child_ && child_->isRunning()) {
      // Also ends a child that a test has stopped through signal().
      child_->sendSignal(SIGKILL);
      child_->waitUntilExit(10);
    }
  }
  // A copy would share the child, and the first of the two to be destroyed would kill it for the
  // other.
  RequesterProcess(const RequesterProcess&) = delete;
  RequesterProcess& operator=(const RequesterProcess&) = delete;

  const std::string& name() const { return name_; }
  bool ready() const { return proxy_ != nullptr; }
  // Check for -1 before passing this to kill(), where -1 addresses every process the caller may
  // signal.
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  bool signal(int number) { return child_ && child_->sendSignal(number); }

  // A request sent by the requester's process; the application's answer.
  platform::Value ask(const std::string& selector, platform::Array arguments) {
    if (!proxy_) return {};
    // Two calls are nested here: this process calls the requester, which passes the selector and
    // arguments on, so the application sees the requester as the sender.
    return proxy_->call(ct5_test_requester::kAskApplication,
                        {platform::Value(selector), platform::Value(std::move(arguments))});
  }
  std::vector<Message> messages() {
    std::vector<Message> out;
    if (!proxy_) return out;
    const platform::Value recorded = proxy_->call(ct5_test_requester::kRecordedMessages);
    // An answer that is no array counts as no messages, so waitFor() simply asks again.
    if (!recorded.isArray()) return out;
    for (const auto& item : recorded.arrayValue()) {
      if (!item.isDictionary()) continue;
      const auto* arguments = item.dictionaryValue().arrayForKey("args");
      out.push_back({item.dictionaryValue().stringForKey("sel"), arguments ? *arguments : platform::Array{}});
    }
    return out;
  }
  // Works on a list already fetched, so waitFor() returns the very messages it counted.
  static size_t countOf(const std::vector<Message>& messages, const std::string& selector) {
    size_t count = 0;
    for (const auto& message : messages)
      if (message.selector == selector) ++count;
    return count;
  }
  // Every message once `count` of them carry the selector; nullopt when they
  // did not arrive within `seconds`. The requester is another process, so
  // its record is asked again until then.
  std::optional<std::vector<Message>> waitFor(const std::string& selector, size_t count = 1, double seconds = 60) {
    // The steady clock keeps the limit independent of changes to the system time. The deadline is
    // checked after asking, so the record is read at least once even with a limit of 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      auto now = messages();
      if (countOf(now, selector) >= count) return now;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The `count`-th message with the selector, once it has arrived.
  std::optional<Message> waitForMessage(const std::string& selector, size_t count = 1, double seconds = 60) {
    auto all = waitFor(selector, count, seconds);
    if (!all) return std::nullopt;
    for (const auto& message : *all)
      if (message.selector == selector && --count == 0) return message;
    return std::nullopt;
  }

 private:
  std::string name_;
  std::shared_ptr<platform::ChildProcess> child_;
  std::shared_ptr<platform::ipc::Proxy> proxy_;
};

}  // namespace app_control_fakes
