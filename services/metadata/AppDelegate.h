// The root object of the metadata service ORVMetadataDaemon: one per
// process. It reads the command line, registers the service's connection,
// watches the parent application, answers the ORVMetadataDelegate requests
// (grouping discovery, per-file registry, format discovery, posters and
// snapshots, known extensions, a presence test) and sends every reply to the
// parent named on the command line, looked up afresh for each message.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/value.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "platform/media/probed_input.h"

// Keys of a discovery entry.
inline constexpr const char* kORVEntryFilePathKey = "filePath";
inline constexpr const char* kORVEntryDecodersKey = "decoders";
inline constexpr const char* kORVEntryHDUtilitiesKey = "hdUtilities";
inline constexpr const char* kORVEntryMetadataKey = "metadata";
inline constexpr const char* kORVEntryImageFileKey = "imageFile";
inline constexpr const char* kORVEntryListOfImageFilesKey = "listOfImageFiles";
inline constexpr const char* kORVMetadataPrettyFrameRateKey = "prettyFrameRate";

// A grouping discovery as the service runs it, made from either grouping
// request (ORVDiscoverGroupingsRequest, ORVDiscoverGroupingsShortRequest).
struct ORVGroupingDiscoveryRequest {
  platform::Array paths;  // strings or file URLs
  int64_t desiredGroupings = 0;
  std::string discoveryId;
  std::vector<std::string> extensionsToIgnore;
  std::vector<std::string> knownMediaFilesToIgnore;
  bool createImagesForVideoFiles = false;
  std::string imageOutputDirectory;
  std::optional<std::pair<double, double>> desiredImageSize;  // width, height
  std::vector<double> desiredImagePercentageLocations;
  std::optional<std::vector<std::string>> keysToIgnore;
  bool performDeepSearchOfSubDirectories = true;
};

// One partner search: the clip's volumes and spans that have entries, and
// every entry known to the search by path.
struct ORVPartnerAssociations {
  platform::Array volumeEntries;
  platform::Array spanEntries;
  platform::Dictionary knownEntries;
  // The spans of the volume's other clips, each whole among the known entries.
  std::vector<platform::Array> otherSpanEntries;
};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  AppDelegate();
  ~AppDelegate();

  // --- process frame ---
  // The start-up sequence; `arguments` is the argument list, program path first.
  void applicationDidFinishLaunching(const std::vector<std::string>& arguments);
  void applicationWillTerminate() {}
  // Schedules one parent check on "parent queue" and returns.
  void ensureParentAppIsAlive(const std::string& parent);
  // Returns at once; ends the process after the suicide delay.
  void beginSuicideTimer();
  // Ends the process with SIGKILL; never returns.
  [[noreturn]] static void commitSuicide();

  // The table of request handlers the connection serves.
  std::shared_ptr<platform::ipc::RootObject> makeRootObject();

  // --- requests ---
  void createFFmpegSnapShotForFileAtPath(const std::string& videoPath, const std::string& imagePath);
  bool createSynchronusFFmpegSnapShotForFileAtPath(const std::string& videoPath, const std::string& imagePath);
  void asynchronuslyCreateImageFileForHDVideoFileAtPath(const std::string& videoPath,
                                                        const platform::Data& encodedDecoderUtilitiesList,
                                                        const std::string& outputImageToDirectory);
  void asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(const platform::Array& paths);
  void asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(
      const std::vector<std::string>& paths, const std::string& discoveryId,
      const std::vector<std::string>& extensionsToIgnore, bool createImagesForVideoFiles,
      const std::string& imageOutputDirectory, const std::vector<std::string>& knownMediaFilesToIgnore);
  platform::Array synchronusListOfKnownVideoFileExtensions();
  platform::Dictionary synchronuslyDiscoverPresenceOfVideoFilesForEachFileSystemPath(
      const platform::Array& items, const std::vector<std::string>& extensionsToIgnore);
  void asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(ORVGroupingDiscoveryRequest request);
  void asynchronuslyDiscoverHDFormatsForFilePaths(const std::vector<std::string>& filePaths,
                                                  const std::vector<std::string>& leafDirectories,
                                                  const std::string& discoveryId,
                                                  const std::vector<std::string>& extensionsToIgnore);

  // --- the grouping discovery, synchronous (runs on the calling thread) ---
  void discoverGroupings(const ORVGroupingDiscoveryRequest& request);
  using EntriesCallback = std::function<void(const platform::Array& entries, int64_t grouping)>;
  void enumerateMediaFileInformationDictionariesForFileSystemPaths(
      const std::vector<std::string>& paths, const std::vector<std::string>& extensionsToIgnore,
      const std::vector<std::string>& knownMediaFilesToIgnore, bool deepSearch, int64_t desiredGroupings,
      const EntriesCallback& fileEnumerationBlock, const std::function<void(uint64_t)>& knownItemsToEvaluateBlock,
      const std::function<void(uint64_t)>& itemsEvaluatedBlock);
  // Accepted files and folders, each in acceptance order.
  static std::pair<std::vector<std::string>, std::vector<std::string>>
  filePathsBrokenIntoDisjointDirectoriesAndFilePaths(const std::vector<std::string>& paths,
                                                     bool groupSubPathsUnderParent);
  static bool filePathHasExtensionInList(const std::string& path, const std::vector<std::string>& list);

  // --- analysis entries and partners ---
  HDFUtilityList decoderUtilitiesThatIdentifyAVideoTrackInFileAtURL(const platform::URL& url,
                                                                    const HDFUtilityList& decoderUtilitiesToCheck);
  platform::Dictionary mergedMetadataForFileAtURL(const platform::URL& url, const HDFUtilityList& utilities);
  // nullopt when the format search or the metadata load ran out of time.
  std::optional<platform::Dictionary> analysisEntryForFileURL(const platform::URL& url,
                                                              const HDFUtilityList& matchingDecoders,
                                                              const HDFUtilityList& hdUtilitiesToReference);
  std::optional<platform::Dictionary> analysisEntryForFileURL(const platform::URL& url,
                                                              const HDFUtilityList& knownDecoders,
                                                              const HDFUtilityRef& knownHDUtility);
  // What the grouped analysis finds for one path: the decoders that find a
  // video track in it and its entry, which names its format utility (none
  // when no decoder finds one, no utility recognises it or an answer came
  // too late).
  struct SinglePathAnalysis {
    HDFUtilityList decoders;
    std::optional<platform::Dictionary> entry;
  };
  // A path's analysis begun ahead of the search, claimed on the calling
  // thread: an empty function when there is none, else one that answers it
  // (from any thread) once it is done, or nullopt when it never began.
  using AnalysisAhead = std::function<std::optional<SinglePathAnalysis>()>;
  using AnalysesAhead = std::function<AnalysisAhead(const std::string& path)>;
  // Entries made with the known utility, in URL order. An analysis begun
  // ahead that came to the same decoders and utility is that entry already.
  platform::Array analysisEntriesForFileURLs(const std::vector<platform::URL>& urls,
                                             const HDFUtilityList& knownDecoders, const HDFUtilityRef& knownHDUtility,
                                             const AnalysesAhead& madeAhead = nullptr);
  using GroupCallback =
      std::function<void(const HDFUtilityRef& utility, const platform::Array& entries, bool lastGroup)>;
  void analysisEntriesForFilePathsGroupedByHDMediaUtility(const std::vector<std::string>& paths,
                                                          const HDFUtilityList& decodersToReference,
                                                          const GroupCallback& enumerationBlock);
  SinglePathAnalysis analysisOfSinglePath(const std::string& path, const HDFUtilityList& decodersToReference,
                                          const HDFUtilityList& reference);
  // The analyses of distinct paths, in their order, grouped by the name of
  // their format utility; the groups go to the block in the order formed.
  static void groupAnalyses(const std::vector<SinglePathAnalysis>& analyses, const GroupCallback& enumerationBlock);
  ORVPartnerAssociations partnershipAssociationsForHDMediaEntry(const platform::Dictionary& entry,
                                                                const platform::Dictionary* registry,
                                                                const std::string* commonAncestor,
                                                                const AnalysesAhead& madeAhead = nullptr);
  ORVPartnerAssociations partnershipAssociationsForHDMediaEntry(const platform::Dictionary& entry,
                                                                const platform::Array* limitToEntries);

  // --- posters ---
  std::vector<std::string> createImagesForVideoFile(const std::string& videoPath, const HDFUtilityList& decoders,
                                                    const std::vector<double>& imageLocationPercentages,
                                                    const std::string& outputDirectory, uint64_t maxPosterWidth,
                                                    const std::optional<std::pair<double, double>>& exactImageSize);
  std::optional<std::string> createImageForVideoFile(const std::string& videoPath, const HDFUtilityList& decoders,
                                                     const std::string& outputDirectory, uint64_t maxPosterWidth,
                                                     const std::optional<std::pair<double, double>>& exactImageSize);

  // --- replies ---
  void sendGroupedInformationEntries(const platform::Array& entries, int64_t groupingType, const std::string& taskId);
  void sendInformationDictionaryToParentApp(const platform::Dictionary& entry, const std::string& path,
                                            const std::string& taskId);
  // False (and the suicide timer started) when the parent does not answer.
  bool sendFinalCount(const std::string& discoveryId, uint64_t count);
  // Reply 6; nil as image path when no image was made.
  void sendImageCreated(const std::string& videoPath, const std::optional<std::string>& imagePath);

  // --- state ---
  std::string parentSignature() const;
  void setParentSignature(std::string signature);
  std::vector<std::string> keysToOmit() const;
  std::shared_ptr<platform::DispatchQueue> decoderDiscoveryQueue() const { return decoderDiscoveryQueue_; }
  std::shared_ptr<platform::DispatchQueue> hdFormatDiscoveryQueue() const { return hdFormatDiscoveryQueue_; }
  std::shared_ptr<platform::DispatchQueue> parentApplicationSearchQueue() const {
    return parentApplicationSearchQueue_;
  }
  std::shared_ptr<platform::ipc::Connection> broadcastConnection() const;

  // --- settings for tests: the defaults are the service's own ---
  // What ending the process does (SIGKILL by default).
  void setTerminationHandler(std::function<void()> handler);
  void setParentWatchInterval(double seconds) { parentWatchInterval_ = seconds; }
  // Whether each pass that finds the parent logs "Parent watch pass".
  void setLogsParentWatchPasses(bool logs) { logsParentWatchPasses_ = logs; }
  void setSuicideDelay(double seconds) { suicideDelay_ = seconds; }
  // How long one format search, metadata load or poster answer may take.
  void setAnalysisTimeLimit(double seconds) { analysisTimeLimit_ = seconds; }
  double analysisTimeLimit() const { return analysisTimeLimit_; }
  // How long the analysis of one path may take in all: its format search,
  // its metadata and its decoders' checks.
  double analysisPieceLimit() const { return 4 * analysisTimeLimit_ + 60; }
  // The executor of incoming calls (the main queue in the service).
  void setCallExecutor(platform::ipc::CallExecutor executor) { callExecutor_ = std::move(executor); }

 private:
  void terminate();
  // Sends one reply of ORVMetadataRecipient; false when the parent does not
  // answer. A reply counts as sent only once the parent has read it.
  template <class Reply>
  bool sendToParent(const Reply& reply);
  void parentWatchPass(const std::string& parent);
  platform::Dictionary externalAudioDictionary(const platform::Dictionary& metadata);
  // The first utility of the list that recognises the item (or the known
  // one), its metadata merged over `merged`; nullptr when none recognises
  // it, nullopt when an answer did not come in time.
  std::optional<HDFUtilityRef> formatSearch(const platform::URL& url, const HDFUtilityList& searchList,
                                            const HDFUtilityRef& knownUtility, platform::Dictionary& merged);
  std::optional<platform::Dictionary> completeEntry(platform::Dictionary entry, const platform::URL& url,
                                                    platform::Dictionary merged, const HDFUtilityList& searchList,
                                                    const HDFUtilityRef& knownUtility);
  std::optional<platform::Dictionary> registryEntry(const std::string& path, const HDFUtilityList& decoders,
                                                    bool createImages, const std::string& imageDirectory);
  void describeFormatItem(const std::string& path, const HDFUtilityList& decoders, const std::string& discoveryId,
                          const std::vector<std::string>& extensionsToIgnore);
  std::optional<platform::Data> posterTiffData(const platform::Data& delivered,
                                               const std::optional<std::pair<double, double>>& exactImageSize);
  // While a discovery makes posters, an analysed file's probe is kept until
  // its poster is made (or the discovery ends), so the poster does not read
  // the file's stream information again; only while few paths are held.
  void keepProbeForPoster(const std::string& path);
  void releaseProbesForPosters(const std::string& path = {});

  std::shared_ptr<platform::DispatchQueue> parentApplicationSearchQueue_;
  std::shared_ptr<platform::DispatchQueue> decoderDiscoveryQueue_;
  std::shared_ptr<platform::DispatchQueue> hdFormatDiscoveryQueue_;
  mutable std::mutex mutex_;
  std::string parentSignature_;
  std::shared_ptr<platform::ipc::Connection> broadcastConnection_;
  std::vector<std::string> keysToOmit_;
  std::atomic<bool> keepsProbesForPosters_{false};
  std::map<std::string, std::unique_ptr<platform::ffmpeg::ProbedInputHold>> posterProbes_;  // under mutex_
  std::function<void()> terminationHandler_;
  platform::ipc::CallExecutor callExecutor_;
  std::atomic<double> parentWatchInterval_{5};
  std::atomic<bool> logsParentWatchPasses_{false};
  std::atomic<double> suicideDelay_{5};
  std::atomic<double> analysisTimeLimit_{120};
  std::atomic<bool> stopped_{false};
  std::mutex replyMutex_;
  std::shared_ptr<platform::ipc::Proxy> replyProxy_;
};

// The whole service: registers the format utilities, runs the start-up with
// the process arguments and then the main queue for the life of the process.
// A program that registers further utilities does so before calling it.
// With `parentWatchSeconds` the parent watch runs at that interval instead of
// every 5 seconds and logs each pass (the tests' builds of the service pass
// it; the shipped program does not).
int ORVMetadataDaemonMain(int argc, char** argv, std::optional<double> parentWatchSeconds = std::nullopt);
