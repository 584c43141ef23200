// The transcode service's delegate: the process frame (start-up, the
// registered connection, the parent watch, temporary folders, exit clean-up),
// the remote interface with its progress throttle and end reports, the file
// merges and the single-file conversion road. One instance per process; it is
// the root object of the service's connection.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "services/transcode/ORVListConversionRoad.h"
#include "services/transcode/ORVTranscodeEngine.h"
#include "tasks/CCSInternalDistributedTask.h"

// Error domain of a converter that could not be made.
inline constexpr const char* kORVConverterNotCreatedDomain = "Converter could not be created";
// Error domain of the service's own failures (no utility, no output, wrap failed).
inline constexpr const char* kORVTranscodeServiceErrorDomain = "ORVTranscodeServiceErrorDomain";

// The progress throttle: whether a report of `fraction` for the task passes,
// given the last whole percent that passed for it; records the percent when
// it does.
bool ORVProgressThrottlePasses(std::map<std::string, uint64_t>& percentCompleteRegistry, const std::string& taskId,
                               double fraction);

// "<temporary directory>/REDizeVivore-<last component of it><pid>".
std::string ORVDefaultTempFolderPath(const std::string& temporaryDirectory, int64_t processId);

// FFmpeg's concat list text for the inputs: one "file '<path>'" line each,
// quoted for the concat syntax. Absent when a path cannot be written there
// (a line break inside it).
std::optional<std::string> ORVConcatListText(const std::vector<std::string>& paths);

class AppDelegate : public ORVTranscodeConverterDelegate, public std::enable_shared_from_this<AppDelegate> {
 public:
  AppDelegate(std::shared_ptr<ORVTranscodeEngine> engine, std::shared_ptr<ORVListConversionRoad> listRoad);
  ~AppDelegate() override;

  // Registers the task records, the format utilities and the engine's
  // records with the unarchiver, and the media file detail operations.
  static void registerArchivableClasses(ORVTranscodeEngine& engine);

  // --- process frame ---
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  // Ends the process normally: the exit clean-up runs on the main queue,
  // then the main loop stops. Safe to call from any queue, more than once.
  void terminate();
  bool isTerminating() const { return terminating_.load(); }
  bool vendCommunicationServicesUsingSignature(const std::string& signature);
  void ensureParentAppIsAlive();
  // How often the parent watch looks for the application (5 seconds unless
  // set before start-up), and whether each pass that goes on logs a line.
  void setParentWatchInterval(double seconds) { parentWatchInterval_ = std::chrono::duration<double>(seconds); }
  void setLogsParentWatchPasses(bool logs) { logsParentWatchPasses_ = logs; }
  std::string defaultTempFolderPath() const;
  std::string tempFolderPathForMediaFile(const std::string& sourcePath) const;
  // Empties and recreates a folder strictly inside the private base; any
  // other folder is left untouched, refused with a log line and false.
  bool createCleanFolderAtPath(const std::string& path) const;
  // The service's temporary directory: the private base, the transcode
  // scratch folder the application shares with its services.
  static std::string temporaryDirectory();
  // Whether the folder lies strictly inside the private base, with its links
  // and ".." resolved: the only folders the service empties or writes
  // scratch into.
  static bool isInsidePrivateBase(const std::string& path);

  std::optional<std::string> applicationTempFolder() const;
  // Leaves the error's text in the application's folder for the service,
  // where the application reads why the transcode failed.
  void leaveFailureReason(const std::shared_ptr<platform::Error>& conversionError);
  void setApplicationTempFolder(std::optional<std::string> folder);
  std::optional<std::string> connectionSignature() const;

  // --- remote interface ---
  bool forceDaemonTemporaryFolderToPath(const std::string& path);
  // The legacy single-file entry with the task as a live object. Over a
  // connection only nil can arrive, which converts nothing; in the process
  // the task gets the service folder, the fixed legacy options and, after
  // the "About To Convert" alert, the single-file road.
  void invokeVideoConversionTaskForVuduPreset(
      const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task);
  void invokeEncodedVideoConversionTaskForVuduPreset(const platform::Data& data);
  void invokeEncodeVideoConversionForTask(const platform::Data& data);
  void cancelTask();
  void issueKillMessage();
  bool killMessageIssued() const { return killMessageIssued_.load(); }
  bool receivedCancelInstruction() const { return receivedCancelInstruction_.load(); }

  // --- reports ---
  void updateCompletionPercentageForTask(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                         double percentComplete);
  void conversionTasksEndedForTask(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                   const std::string& outputFile,
                                   const std::shared_ptr<platform::Error>& conversionError);
  void updateCompletionPercentageForConverter(ORVTranscodeAssetConverter* converter, float percentComplete) override;
  void conversionTasksEndedForConverter(ORVTranscodeAssetConverter* converter,
                                        const std::shared_ptr<platform::Error>& conversionError) override;
  void conversionTasksEndedForConverterWithTask(
      ORVTranscodeAssetConverter* converter, const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task,
      const std::shared_ptr<platform::Error>& conversionError);
  std::shared_ptr<platform::ipc::Proxy> connectionForTask(const CCSInternalDistributedTask& task) const;
  std::shared_ptr<CCSInternalDistributedMediaFileConversionTask> taskForConverter(
      const ORVTranscodeAssetConverter* converter) const;

  // --- file merges ---
  bool nonNativeMergeFilesInList(const std::vector<std::string>& inputs, const std::string& outputFile,
                                 const std::string& tempFolder);
  bool mergeFilesInList(const std::vector<std::string>& inputs, const std::string& outputFile);
  // The FFmpeg program the merges run (Debian's by default).
  void setFFmpegProgramPath(std::string path) { ffmpegProgramPath_ = std::move(path); }

  // --- audio preparation ---
  std::optional<std::string> extractRedAudioFromR3DFileAtPath(const std::string& clipPath,
                                                              const std::string& extractionDirectory);
  std::vector<std::string> audioPathsAppleCanUnderstandFromListOfAudioFiles(const std::vector<std::string>& files,
                                                                            bool forceConversion,
                                                                            bool convertIfUnableToUnderstand,
                                                                            const std::string& conversionDirectory);

  // --- single-file road ---
  void findHDUtilityForAndExecuteConversionTask(
      const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task);
  HDFUtilityRef hdUtilityForTask(const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task);
  void enumerateMatchingHDUtilitiesForMediaFileAtURL(
      const platform::URL& url,
      const std::function<void(const HDFUtilityRef&, const std::optional<std::vector<platform::URL>>&, bool*)>& block);
  bool conversionTaskNeedsMultiTieredProcessing(const CCSInternalDistributedMediaFileConversionTask& task) const;
  void executeConversionTask(const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task,
                             const HDFUtilityRef& utility);
  void executeMultiTieredConversionTask(const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task,
                                        const HDFUtilityRef& utility);
  using ConverterCompletion =
      std::function<void(ORVTranscodeAssetConverter* converter, const std::shared_ptr<platform::Error>& error)>;
  void executeConversionTaskWithCompletionBlock(
      const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task, const HDFUtilityRef& utility,
      ConverterCompletion completion);
  void executeUniversalConversionForTask(const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task,
                                         const HDFUtilityRef& utility);

  // Builds a colour transformer from the LUT file and stores it in the
  // options; false for a missing or unusable file.
  bool loadColorCorrectionFile(const platform::URL& lutFile, const CCSConversionOptionsObject& conversionOptions);

  std::shared_ptr<platform::DispatchQueue> processingQueue() const { return processingQueue_; }
  std::shared_ptr<platform::DispatchQueue> communicationQueue() const { return communicationQueue_; }
  // The writers' semaphore of the list road's platform pump.
  platform::DispatchSemaphore& writersRegistryMutex() { return *writersRegistryMutex_; }
  int64_t runningBCDTimecode() const { return runningBCDTimecode_.load(); }
  void setRunningBCDTimecode(int64_t timecode) { runningBCDTimecode_.store(timecode); }

 private:
  struct RegistryEntry {
    std::shared_ptr<ORVTranscodeAssetConverter> converter;
    std::shared_ptr<CCSInternalDistributedMediaFileConversionTask> task;
  };

  void installHandlers();
  void parentWatchLoop();
  void logAlert(const std::string& title, const std::string& message) const;
  void addRegistryEntry(const std::shared_ptr<ORVTranscodeAssetConverter>& converter,
                        const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task);
  // Steps 2 to 5 of the plain road: folders, audio, converter.
  std::shared_ptr<ORVTranscodeAssetConverter> prepareConverterForTask(
      const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task, const HDFUtilityRef& utility,
      std::vector<platform::URL>* additionalAudioOut);
  HDFUtilityRef searchUtility(const platform::URL& url, std::optional<std::vector<platform::URL>>* extraAudio);
  std::string serviceFolder();
  bool runFFmpeg(const std::vector<std::string>& arguments);

  std::shared_ptr<ORVTranscodeEngine> engine_;
  std::shared_ptr<ORVListConversionRoad> listRoad_;
  std::string ffmpegProgramPath_ = "/usr/bin/ffmpeg";

  std::shared_ptr<platform::ipc::RootObject> rootObject_;
  std::shared_ptr<platform::ipc::Connection> registeredConnection_;
  std::shared_ptr<platform::DispatchQueue> parentSearchQueue_;
  std::shared_ptr<platform::DispatchQueue> processingQueue_;
  std::shared_ptr<platform::DispatchQueue> communicationQueue_;
  std::unique_ptr<platform::DispatchSemaphore> writersRegistryMutex_;

  mutable std::mutex mutex_;
  std::optional<std::string> connectionSignature_;
  std::optional<std::string> applicationTempFolder_;
  std::vector<RegistryEntry> conversionRegistry_;
  // Touched only on the communication queue.
  std::map<std::string, uint64_t> percentCompleteRegistry_;

  std::atomic<bool> killMessageIssued_{false};
  std::atomic<bool> receivedCancelInstruction_{false};
  std::atomic<bool> terminating_{false};
  std::atomic<int64_t> runningBCDTimecode_{kInvalidBCDTimecode};

  // Set before start-up; read by the watch thread.
  std::chrono::duration<double> parentWatchInterval_ = std::chrono::seconds(5);
  bool logsParentWatchPasses_ = false;
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
};

// The whole service process: set-up, start-up on the main queue, the main
// loop until termination. Answers the process's exit status. With
// `parentWatchSeconds` the parent watch runs at that interval instead of
// every 5 seconds and logs each pass (the tests' builds of the service pass
// it; the shipped program does not).
int ORVTranscodeDaemonMain(std::shared_ptr<ORVTranscodeEngine> engine, std::shared_ptr<ORVListConversionRoad> listRoad,
                           std::optional<double> parentWatchSeconds = std::nullopt);
