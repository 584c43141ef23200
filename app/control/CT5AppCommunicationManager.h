// The application's one point of contact with other processes. It registers
// the application's connection ("QpTzwLmoxa5710"), on which the reports of
// transcode services, the replies of metadata services and the requests of
// other applications all arrive on the main queue. Each protocol's module
// decodes them and hands them to that protocol's relay
// (CT5AppCommunicationRelays.h), which calls the manager's method for each;
// the methods move the work to the manager's serial queues. It starts
// transcode and metadata services through their launchers, watches the
// transcode services every 3 seconds, relays reports to the transcode
// manager and to requesting applications, and ends each service with SIGKILL
// once its last message has been handled — only ever through its launcher's
// child handle of a live child.
//
// One class, one file per part: CT5AppCommunicationManager.cpp (life and the
// registered connection), …Services.cpp (launching, watching and ending
// services; the watchdog), …TranscodeReports.cpp, …MetadataReplies.cpp,
// …Requests.cpp (requests of other applications) and …Bookkeeping.cpp
// (requested transcodes, messages to requesters and their budgets).
#pragma once

#include <sys/types.h>

#include <chrono>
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

#include "app/control/CT5AppCommunicationRelays.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5MetadataServiceConnection.h"
#include "app/control/CT5TranscodeManagerEnvironment.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/value.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/typed_message.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "tasks/ORVMetadataProtocols.h"
#include "tasks/ORVMetadataServiceLauncher.h"

class CCSInternalDistributedTask;
class CCSInternalDistributedServiceProviderTranscodeTask;

inline constexpr const char* kCT5RegistrationErrorMessage = "Registration Error!";
// Entry keys of the inter-application bookkeeping.
inline constexpr const char* kCT5AnalysisIdKey = "analysisId";
inline constexpr const char* kCT5AppIdKey = "appId";
inline constexpr const char* kCT5TranscodeDictionaryKey = "transcodeDictionaryKey";
inline constexpr const char* kCT5PresetKey = "presetKey";
inline constexpr const char* kCT5GroupDictionariesKey = "groupDictionariesKey";
inline constexpr const char* kCT5GroupRelationshipKey = "groupRelationshipKey";
inline constexpr const char* kCT5OutputPathsKey = "outputPathsKey";
inline constexpr const char* kCT5PreferredFileNameKey = "preferredFileName";
inline constexpr const char* kCT5TranscodeIdKey = "transcodeId";
inline constexpr const char* kCT5WatchMediaFilePathKey = "mediaFilePathKey";
// A request the application did not take because its requester has too many
// waiting: a transcode request is answered with this status (it was never
// queued) in its status change and its end, a shallow analysis with an end
// that holds no sets at all. A request that ran never gets either answer.
inline constexpr int64_t kCT5RequestNotTakenStatus = 0;
// A service that gives no sign of life for this long (no reply, no answer to
// the watchdog's look-up: a stopped or frozen process) is ended: longer than
// any legitimate first frame or file. Its transcode's item fails with that
// reason; its discovery goes on with a new service, as for a service killed.
inline constexpr double kCT5ServiceSilenceSeconds = 120;
// The watchdog looks a service up only once it has given no sign for this long.
inline constexpr double kCT5ServiceQuietSeconds = 10;
// A metadata service that nothing has been asked of for this long is ended.
inline constexpr double kCT5IdleMetadataServiceSeconds = 60;

// The presets other applications may name.
class CT5SharedPresetLookup {
 public:
  virtual ~CT5SharedPresetLookup() = default;
  // Monikers of the presets marked for sharing, predefined ones first.
  virtual std::vector<std::string> requestSharedPresetTitles() = 0;
  // The first preset whose moniker equals the title without regard to case.
  virtual CT5TranscodePresetRef presetWithTitle(const std::string& title) = 0;
};

// A format analysis request of another application, while it runs.
struct CT5AnalysisEntry {
  std::mutex mutex;        // guards the fields below
  bool completed = false;  // answered; an entry is completed once
  std::optional<std::string> analysisId;
  std::optional<std::string> appId;
  // Source path → its detail, or nullptr until one is known.
  std::map<std::string, CT5MediaFileDetailRef> fileList;
  // What a request stores in its entry beside the file list: the transcode
  // dictionary of a transcode request under "transcodeDictionaryKey".
  platform::Dictionary values;
  // The services that analysed it ended before they reached every file: the
  // files without a detail are not known to hold no media.
  bool unanalysedPathsAreUnknown = false;
  // The requester's share of the request budget, given back once the entry
  // is completed (or gone).
  std::shared_ptr<void> budget;
};
using CT5AnalysisEntryRef = std::shared_ptr<CT5AnalysisEntry>;

struct CT5AppCommunicationEnvironment {
  std::shared_ptr<platform::DispatchQueue> mainQueue;                // the main queue when null
  std::shared_ptr<platform::NotificationCenter> notificationCenter;  // defaultCenter() when null
  std::shared_ptr<platform::UserDefaults> defaults;                  // standard() when null
  std::shared_ptr<CT5TranscodeQueueOperations> transcodeQueue;
  std::shared_ptr<CT5FormatAnalysisManager> formatAnalysis;
  std::shared_ptr<CT5SharedPresetLookup> presets;
  // The name to register; CT5Application's distributedId when empty.
  std::string connectionName;
  // The service programs; the bundle's libexec programs when empty.
  std::string transcodeServicePath;
  std::string metadataServicePath;
  double watchdogIntervalSeconds = 3;
  // Tests: each watchdog pass logs "Watchdog pass" as it begins, so a test
  // counts passes instead of timing them.
  bool logsWatchdogPasses = false;
  // Look-ups of a new metadata service's name, 100 ms apart: a loaded
  // machine can take seconds to start one.
  int metadataLookups = 150;
  // How long a queue waits for the analysis' hooks before going on.
  double hookWaitSeconds = 60;
  // How long a poster service may take to answer before it is ended.
  double posterAnswerSeconds = 30;
  // Metadata services that may run at once, whoever asked for them; 0 for
  // the processor count.
  size_t maximumMetadataServices = 0;
  // How long a service may give no sign of life before it is ended, and how
  // long it may be quiet before the watchdog looks it up.
  double transcodeServiceSilenceSeconds = kCT5ServiceSilenceSeconds;
  double metadataServiceSilenceSeconds = kCT5ServiceSilenceSeconds;
  double serviceQuietSeconds = kCT5ServiceQuietSeconds;
};

class CT5AppCommunicationManager : public CT5TranscodeCommunication,
                                   public CT5MetadataServiceLauncher,
                                   public std::enable_shared_from_this<CT5AppCommunicationManager> {
 public:
  // Analyses and transcode requests that one requester may have under way at
  // once (each may start a metadata service); more wait their turn, in the
  // order they came. A few dozen at once is ordinary for a client that
  // submits a card.
  static constexpr size_t kMaximumRequestsUnderWay = 32;
  // Requests of one requester that may wait for their turn: what a waiting
  // request holds is its decoded record, so this bounds the memory a
  // requester can make the application keep. A request beyond it is not
  // taken, with an answer of its own (kCT5RequestNotTakenStatus).
  static constexpr size_t kMaximumWaitingRequests = 1024;

  // The process's manager, made on first use with `environment`.
  static std::shared_ptr<CT5AppCommunicationManager> sharedInstance(CT5AppCommunicationEnvironment environment = {});
  // A manager of its own (tests): its queues and the watchdog, nothing registered.
  static std::shared_ptr<CT5AppCommunicationManager> create(CT5AppCommunicationEnvironment environment);
  ~CT5AppCommunicationManager() override;

  // Registers the connection and observes "transcodeStatusDidChange". A name
  // that another running application answers is a failure: "Registration
  // Error!" is logged, `message` says what happened and start-up must stop.
  // A socket left by a crashed run is replaced.
  bool registerBroadcastConnection(std::string* message = nullptr);
  // Whether a running application already answers the name (the
  // application's own name when empty); `message` then says so.
  static bool anotherApplicationAnswersConnectionName(const std::string& name = {}, std::string* message = nullptr);
  void invalidateBroadcastConnection();

  std::string broadcastSignature() override;
  std::string connectionName();
  std::shared_ptr<platform::ipc::Connection> broadcastConnection();
  std::string pathToCastoraneDaemonApp() const;
  std::string pathToMetadataDaemonApp() const;

  const std::shared_ptr<platform::DispatchQueue>& incomingCommunicationQueue() const { return incomingQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& activityQueue() const { return activityQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& daemonObservationQueue() const { return observationQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& timeoutQueue() const { return timeoutQueue_; }

  // --- services ---
  // The handler runs once on the main queue; the launch and its look-ups
  // run off the main thread.
  void launchAndConnectToExternalTranscodingApp(LaunchCompletion completion) override;
  std::shared_ptr<CT5TranscodeServiceProxy> proxyForProcessingDaemon(int32_t pid) override;
  void createConnectionToExternalMetadataApplicationWithCompletionHandler(
      std::function<void(std::shared_ptr<CT5MetadataDiscoveryProxy>)> completion) override;
  void createConnectionToExternalMetadataApplication(
      std::function<void(std::shared_ptr<CT5MetadataServiceProxy>)> completion) override;
  void beginObservingProcessWithId(int64_t pid) override;
  void endTranscodeServiceWithProcessId(int64_t pid) override;
  // The application quits: every service it started is ended and reaped
  // (within a few seconds each) and its socket removed, then the
  // application's own name is removed.
  void endServicesAndConnection();
  void stopObservingProcessWithId(int64_t pid);
  std::vector<int32_t> pidsToWatch() const;
  std::vector<pid_t> launchedMetadataServices() const;

  // --- reports of transcode services (also what the connection calls) ---
  void updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(const std::string& taskId,
                                                                             double updatedPercentage);
  void distributedFileConversionTaskWithIDHasComeToAnEnd(const std::string& taskId, int64_t conversionStatus,
                                                         const std::optional<std::string>& convertedFilePath,
                                                         uint64_t daemonProcessId);

  // --- replies of metadata services ---
  void encodedHDInformationFileRegistryGroupings(const platform::Data& data, int64_t groupingParadigm,
                                                 const std::string& identifier);
  void encodedHDInformationRegistry(const platform::Data& data, const std::string& path, const std::string& identifier);
  void totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(const std::string& discoveryId,
                                                                   uint64_t numberOfDecodableFiles,
                                                                   uint64_t daemonProcessId);
  // `imagePath` is empty when no image could be made.
  void imageCreatedForVideoFile(const std::string& videoPath, const std::string& imagePath);

  // --- requests of other applications ---
  bool connectCommServerToAppWithBroadcastSignature(const std::string& signature);
  void invokeEncodedVideoConversionTaskForVuduPreset(const platform::Data& data);
  void updateSuggestedNumberOfSimultaneousConversions(uint64_t count);
  std::vector<std::string> requestSharedPresetTitles();
  void invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(const platform::Data& data, int64_t timeout);
  void invokeEncodedDistributedServiceProviderTask(const platform::Data& data);
  void canacelTranscodeTaskWithId(const std::string& taskId);
  int32_t pidOfDistributedApp() const;

  // --- bookkeeping of requested transcodes ---
  void transcodingAboutToBeginForTranscodeGUIItemWithId(const std::string& transcodeId,
                                                        const std::string& taskId) override;
  void makeTranscodeObservationEntryForTranscodeWithId(const std::string& transcodeId,
                                                       const std::vector<std::string>& sourcePaths,
                                                       const std::string& titleOfPreset) override;
  std::optional<std::vector<std::string>> outputPathsForTranscodeWithId(const std::string& transcodeId) override;
  void transcodeFinishedWithId(const std::string& taskId, int64_t status,
                               const std::vector<std::string>& outputFilePaths) override;
  // Ties a waiting single-file request for one of the paths to the item.
  void transcodeQueuedForSourcePaths(const std::string& transcodeId,
                                     const std::vector<std::string>& sourcePaths) override;
  CT5AnalysisEntryRef fileAnalysisDictionaryForFilePaths(const platform::Array& paths,
                                                         const std::optional<std::string>& analysisId,
                                                         const std::optional<std::string>& appSignature);
  // Activity queue; blocks it until the analysis has called both hooks.
  void analyzeFileAnalysisRegistryEntry(const CT5AnalysisEntryRef& entry);
  void analysisForTaskRegistryDidComplete(const CT5AnalysisEntryRef& entry);
  void fileAnalysisTaskDidTimeOut(const std::string& analysisId);
  std::vector<platform::Dictionary> itemsThatWillBeWatched() const;
  std::optional<platform::Dictionary> observationEntryForKey(const std::string& key) const;

  // --- messages to requesters (sent from the activity queue) ---
  // A requester whose connection does not answer within the look-up's time
  // limit is dropped: later messages to it are skipped until it sends a
  // request again.
  void informApplicationWithSignature(const std::optional<std::string>& signature, const std::string& selector,
                                      platform::Array arguments);
  // The same with a typed message of the requesters' protocol.
  template <class Message>
  void informApplicationWithSignature(const std::optional<std::string>& signature, const Message& message) {
    informApplicationWithSignature(signature, Message::kSelector, platform::ipc::Encode(message));
  }

 private:
  explicit CT5AppCommunicationManager(CT5AppCommunicationEnvironment environment);
  std::shared_ptr<platform::ipc::RootObject> makeRootObject();
  void runOnMain(std::function<void()> work);

  // --- services and the watchdog (…Services.cpp) ---
  // What a metadata service the launcher started is asked for.
  struct MetadataService {
    std::set<std::string> openDiscoveries;
    std::set<std::string> pendingPosters;
    // Its last sign of life: its start, a reply, an answered look-up.
    std::chrono::steady_clock::time_point lastSign = std::chrono::steady_clock::now();
    // Its place among the services that may run at once, given back when
    // it is no longer listed.
    std::shared_ptr<void> slot;
  };
  // Runs `start` with a place for one more metadata service, now or once a
  // service has gone, in the order asked; with none once the services are
  // ended for good.
  void takeMetadataServiceSlot(std::function<void(std::shared_ptr<void> slot)> start);
  std::shared_ptr<void> metadataServiceSlot();
  size_t maximumMetadataServices() const;
  bool servicesEnded() const;
  void launchMetadataService(std::shared_ptr<void> slot,
                             const std::function<void(std::shared_ptr<CT5MetadataDiscoveryProxy>)>& completion);
  // Kills the service when it still runs and removes its socket once it is
  // reaped; the slot it held (when given) is given back then.
  void endMetadataService(std::optional<pid_t> pid, std::shared_ptr<void> slot = nullptr);
  void killWatchedTranscodeService(int32_t pid, bool wasWatched);
  void startWatchdog();
  void watchdogPass();
  // The watchdog's look at the services that are asked for work: those quiet
  // for a while are looked up, those silent past their limit ended.
  void endSilentServices();
  // Ends the service when nothing is asked of it.
  void endIdleMetadataService(pid_t pid);
  // A reply of a discovery is its service's sign of life.
  void noteReplyOfDiscovery(const std::string& discoveryId);
  // Incoming comm queue: the service of the discovery ended before its total.
  void discoveryLostItsService(const std::string& discoveryId);

  // --- reports of transcode services (…TranscodeReports.cpp) ---
  bool isKnownTask(const std::string& taskId);
  void forgetTask(const std::string& taskId);
  std::shared_ptr<CCSInternalDistributedTask> externalTask(const std::string& taskId);

  // --- replies of metadata services (…MetadataReplies.cpp) ---
  // `reachedEveryPath` is false when its services ended before their total.
  void endDiscovery(const std::string& discoveryId, std::optional<pid_t> pidToKill, bool reachedEveryPath = true);
  // A poster request of the service (any service when none is named) has
  // been answered or has timed out; the service is ended once nothing else
  // is asked of it.
  void posterAnswered(std::optional<pid_t> servicePid, const std::string& videoPath, bool timedOut);

  // --- requests of other applications (…Requests.cpp) ---
  // Ends the metadata service that walks only for this discovery.
  void stopMetadataServiceOfDiscovery(const std::string& discoveryId);
  // The preset a request names, when it is offered to other programs; the
  // output folders are not used.
  CT5TranscodePresetRef preparedPresetWithTitle(
      const std::string& title, const std::vector<std::string>& forDistriubtedConversionWithOutputFolderPaths);
  // Checks a transcode request whose turn has come and starts its analysis.
  void takeTranscodeRequest(const std::shared_ptr<CCSInternalDistributedServiceProviderTranscodeTask>& task,
                            const std::shared_ptr<void>& budget);
  // Logs why and tells the requester that its transcode failed: status 4,
  // then an end with status 4 and no output.
  void refuseTranscodeRequest(const std::optional<std::string>& signature, const std::optional<std::string>& taskId,
                              const std::string& reason);

  // --- bookkeeping and requesters (…Bookkeeping.cpp) ---
  // The single-file request a transcode of this task id runs for, if any.
  std::shared_ptr<CCSInternalDistributedTask> singleFileRequestForTask(const std::string& taskId);
  void relayStatus(const platform::Dictionary& change);
  // Activity queue: one message, unless the requester has been dropped.
  void sendToRequester(const std::string& signature, const std::string& selector, const platform::Array& arguments);
  void requesterIsAsking(const std::optional<std::string>& signature);
  // Runs `start` with a share of the requester's budget of requests under
  // way, now or once an earlier request of the same requester has given its
  // share back; false (and a log line) when the requester already has
  // kMaximumWaitingRequests waiting, and `start` is dropped.
  using BudgetedStart = std::function<void(std::shared_ptr<void> share)>;
  bool admitRequest(const std::optional<std::string>& signature, BudgetedStart start);
  std::shared_ptr<void> budgetShare(const std::string& requester);

  CT5AppCommunicationEnvironment env_;
  // The receiving ends of the three protocols that arrive on the
  // application's connection.
  CT5ServerSideRelay serverSideRelay_{*this};
  CT5ClientSideRelay clientSideRelay_{*this};
  CT5MetadataRecipientRelay metadataRecipientRelay_{*this};
  std::shared_ptr<platform::DispatchQueue> outgoingQueue_;
  std::shared_ptr<platform::DispatchQueue> incomingQueue_;
  std::shared_ptr<platform::DispatchQueue> observationQueue_;
  std::shared_ptr<platform::DispatchQueue> activityQueue_;
  std::shared_ptr<platform::DispatchQueue> timeoutQueue_;

  mutable std::mutex connectionMutex_;
  std::string broadcastSignature_;
  std::shared_ptr<platform::ipc::Connection> broadcastConnection_;
  bool observingStatus_ = false;

  mutable std::mutex pidsMutex_;
  std::vector<int32_t> pidsToWatch_;
  // The last sign of life of each watched transcode service (its start, an
  // answered look-up).
  std::map<int32_t, std::chrono::steady_clock::time_point> transcodeSigns_;
  std::vector<int32_t> vanished_;  // daemon observation queue only

  mutable std::mutex sentTasksMutex_;
  std::set<std::string> sentTaskIds_;  // lower-cased

  mutable std::mutex externalAnalysisMutex_;
  std::map<std::string, std::shared_ptr<CCSInternalDistributedTask>> externalAnalysisRegistry_;
  mutable std::mutex formatAnalysisMutex_;
  std::map<std::string, CT5AnalysisEntryRef> externalFormatAnalysisRegistry_;
  mutable std::mutex observationMutex_;
  std::map<std::string, platform::Dictionary> externalTranscodeObservationRegistry_;
  std::set<std::string> endedObservations_;  // task ids whose end was relayed, for a while
  mutable std::mutex watchItemsMutex_;
  std::vector<platform::Dictionary> itemsThatWillBeWatched_;
  ORVMetadataServiceLauncher metadataLauncher_;
  mutable std::mutex slotsMutex_;
  size_t metadataSlotsInUse_ = 0;
  std::deque<std::function<void(std::shared_ptr<void>)>> waitingForSlots_;  // in order of asking
  bool servicesEnded_ = false;
  mutable std::mutex metadataMutex_;
  std::map<pid_t, MetadataService> metadataServices_;  // by the pid of a launched service
  std::set<std::string> stoppedDiscoveries_;           // ended here on purpose, not asked again
  // Single-file requests of other programs (under externalAnalysisMutex_):
  // waiting for their queue item, by source path; then by the item's id and,
  // once it starts, by its distributed task's id.
  std::map<std::string, std::shared_ptr<CCSInternalDistributedTask>> singleFileRequestsBySource_;
  std::map<std::string, std::shared_ptr<CCSInternalDistributedTask>> singleFileRequestsByItem_;
  mutable std::mutex requestersMutex_;
  std::set<std::string> droppedRequesters_;  // requesters that did not answer
  struct RequesterBudget {
    size_t underWay = 0;
    std::deque<BudgetedStart> waiting;  // in order of arrival
  };
  std::map<std::string, RequesterBudget> budgets_;  // by requester
  // Shallow analyses that may still time out, by the requester's id.
  std::map<std::string, CT5AnalysisEntryRef> shallowAnalyses_;  // under formatAnalysisMutex_
};
