// The media-list road of the transcode service: the readers of every source
// group with their blank fill-ins and prepared audio, the essences on both
// sides, the writer and its inputs, the ranges of interest, and the pumps
// that move every buffer of all sources, one group after the other, into
// one output file "outFile" in the service's temporary folder. It succeeds
// only when the writer was made, began writing, every source was read to
// its end and the file finished without error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format_detection/HDFUtility.h"
#include "media/assets_io/read/AVMMediaReader.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "services/transcode/ORVListAudioTracks.h"
#include "services/transcode/ORVListConversionRoad.h"
#include "services/transcode/ORVListConversionTimes.h"

class AVCMediaConversionOptions;
class AVCVideoOverlayOptions;
class AVMVideoTransformationProtocol;
class CCFColorTransformer;
class AVMMediaBuffer;
class AVMMediaEssence;
class AVMMediaWriter;
class AVMMediaWriterInput;
class CCSFileConversionSource;

// Keys of the reader options.
inline constexpr const char* kORV8BitInputKey = "8BitInputKey";
inline constexpr const char* kORV16BitInputKey = "16BitInputKey";

// A source with the reader made for it.
struct ORVReaderPair {
  std::shared_ptr<CCSFileConversionSource> fileSource;
  std::shared_ptr<AVMMediaURLReader> reader;
};

// One audio file to merge: the source, its essences (input and/or output)
// and the file its audio is read from (absent when the reader has none).
struct ORVAudioMergeItem {
  std::shared_ptr<CCSFileConversionSource> fileSource;
  std::shared_ptr<AVMMediaEssence> inputEssence;
  std::shared_ptr<AVMMediaEssence> outputEssence;
  std::optional<platform::URL> url;
  // The silence made for a group without sound of its own.
  bool silence = false;
};

// A file one audio track of a group is read from, and where the file's time
// zero lies on the source's time line (see ORVAudioTrackSource).
struct ORVAudioTrackFile {
  platform::URL url;
  platform::MediaTime zero = platform::kMediaTimeZero;
  bool startsWithTheClip = true;
  bool silence = false;
};

// The readers of one source group.
struct ORVGroupReaders {
  std::optional<ORVReaderPair> videoReaderPair;
  std::optional<ORVReaderPair> audioReaderPair;
  std::vector<ORVAudioMergeItem> audioItemsToMerge;
  bool empty() const { return !videoReaderPair && !audioReaderPair && audioItemsToMerge.empty(); }
};

// One member of a video transformer list: a frame transformer, the colour
// transformer (in place) or an overlay set (blended in place).
struct ORVVideoTransformerMember {
  std::shared_ptr<AVMVideoTransformationProtocol> frameTransformer;
  // What the frame transformer does, for the reason a conversion fails with
  // when it gives a picture nothing.
  std::string step;
  std::shared_ptr<CCFColorTransformer> colorTransformer;
  std::shared_ptr<AVCVideoOverlayOptions> overlays;
};
using ORVVideoTransformerList = std::vector<ORVVideoTransformerMember>;

// Representative video properties of a list of sources.
struct ORVRepresentativeVideo {
  platform::Size dimensions;
  AVMFramesPerSeconds frameRate = kInvalidFramesPerSeconds;
  platform::MediaTime frameDuration = platform::kMediaTimeInvalid;
  bool mixedFrameRates = false;
};

// What the road needs of the service it runs in. The service gives its own
// operations (hostForService); tests give their own.
struct ORVListRoadHost {
  std::function<std::optional<std::string>()> applicationTempFolder;
  std::function<void(const std::string&)> setApplicationTempFolder;
  std::function<std::string()> defaultTempFolderPath;
  // False when the host refused the folder (it is not the service's own).
  std::function<bool(const std::string&)> createCleanFolderAtPath;
  std::function<bool()> receivedCancelInstruction;
  std::function<bool(const platform::URL&, const std::shared_ptr<platform::Archivable>&)> loadColorCorrectionFile;
  std::function<void(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>&, double)>
      updateCompletionPercentageForTask;
  std::function<void(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>&, const std::string&,
                     const std::shared_ptr<platform::Error>&)>
      conversionTasksEndedForTask;
  std::function<HDFUtilityRef(const platform::URL&)> primaryUtilityForURL;
  // Held while the platform pump's supplies switch readers; may be null.
  platform::DispatchSemaphore* writersRegistryMutex = nullptr;
  std::function<int64_t()> runningBCDTimecode;
  std::function<void(int64_t)> setRunningBCDTimecode;
};

// One source group of a list task as its plan lays it out: its pictures
// reader, its sound (a reader of its own, or files to merge), the audio
// tracks read for it and where it lies on the output's time line.
struct ORVListGroupMedia {
  std::shared_ptr<AVMMediaReader> videoReader;
  std::shared_ptr<CCSFileConversionSource> videoSource;
  std::shared_ptr<AVMMediaReader> audioReader;
  std::vector<ORVAudioMergeItem> audioItems;  // only without an audio reader
  bool hasAudio() const { return audioReader || !audioItems.empty(); }
  ORVGroupAudioTracks tracks;
  // Where the group starts on the output's time line, how long it is, and
  // where what is written of it starts on the source's own time line.
  platform::MediaTime outputStart = platform::kMediaTimeZero;
  platform::MediaTime duration = platform::kMediaTimeZero;
  platform::MediaTime writtenStart = platform::kMediaTimeZero;
  platform::MediaTime origin = platform::kMediaTimeZero;
};

// What planning a list task makes, step by step, before anything is
// written: the folders, the option dictionaries, the readers of every
// group, the writer with its inputs, and each output audio track's pieces
// on the output's time line. The pump then only moves buffers.
struct ORVListConversionPlan {
  std::string serviceFolder;     // the output file is written here
  std::string conversionFolder;  // the task's working folder inside it
  std::shared_ptr<AVCMediaConversionOptions> options;
  int64_t outputBitDepth = 8;
  platform::Dictionary transformationOptions;
  platform::Dictionary readerOptions;
  platform::Dictionary validationOptions;
  ORVReaderList videoReaders;
  std::vector<ORVListGroupMedia> groups;
  std::shared_ptr<AVMMediaWriter> writer;
  std::string outputPath;  // empty until the writer is made
  std::shared_ptr<AVMMediaWriterInput> videoInput;
  std::vector<std::shared_ptr<AVMMediaWriterInput>> audioInputs;  // one per output audio track
  bool audioUsed = false;
  // The channels and rate of each output audio track (0: not known).
  struct TrackFormat {
    int64_t channels = 0;
    double sampleRate = 0;
    int64_t bits = 0;  // of linear PCM; 0: not known
  };
  std::vector<TrackFormat> trackFormats;
  std::vector<std::vector<ORVAudioFeedEntry>> pieces;  // [group][output track]
  // The silence that fills a track out to its group's pictures where its
  // sound ends before them (no reader where none is needed).
  std::vector<std::vector<ORVAudioFeedEntry>> padding;  // [group][output track]
  std::vector<ORVAudioTrackFeed> feeds;                 // one per output audio track
  bool soundWritten() const { return audioUsed && !audioInputs.empty(); }
};

class ORVMediaListConversionRoad : public ORVListConversionRoad {
 public:
  // The reader of a source file: its format utility, the essences already
  // known for it and the per-source options.
  using ReaderFactory = std::function<std::shared_ptr<AVMMediaReader>(
      const platform::URL& url, const HDFUtilityRef& utility, const AVMMediaEssenceList& knownEssences,
      const platform::Dictionary& options)>;
  // One audio file per audio stream of a media file, the listed track
  // numbers left out; empty when nothing could be extracted. The road
  // extracts through the conversion engine's audio bridge unless told
  // otherwise.
  using AudioExtraction = std::function<std::vector<platform::URL>(
      const platform::URL& file, const std::string& directory, const std::vector<int64_t>& trackNumbersToOmit)>;
  // The same, with the source time of each file's first sample (invalid
  // when not known). Used unless an untimed extraction was set.
  using TimedAudioExtraction = std::function<std::vector<platform::URL>(
      const platform::URL& file, const std::string& directory, const std::vector<int64_t>& trackNumbersToOmit,
      std::vector<platform::MediaTime>* firstSampleTimes)>;
  // The primary utility of a file nobody recognised yet.
  using UtilitySearch = std::function<HDFUtilityRef(const platform::URL& url)>;

  ORVMediaListConversionRoad();

  void setReaderFactory(ReaderFactory factory) { readerFactory_ = std::move(factory); }
  void setAudioExtraction(AudioExtraction extraction) {
    audioExtraction_ = std::move(extraction);
    timedAudioExtraction_ = nullptr;
  }
  void setUtilitySearch(UtilitySearch search) { utilitySearch_ = std::move(search); }

  // Makes the unarchiver know the conversion options the tasks carry.
  static void registerArchivableClasses();
  // Makes every freed picture-sized block go back to the system at once;
  // called once at the start of a transcode service.
  static void returnFreedPictureMemoryToTheSystem();
  static ORVListRoadHost hostForService(AppDelegate& service);

  void new_executeConversionListTask(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                     AppDelegate& service) override;
  // The execution with the given host: the plan, then the pump; ends with
  // exactly one end report.
  void executeConversionListTask(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                 const ORVListRoadHost& host);

  // --- plan and pump of a list task ---
  // Each answers why the task fails, or nothing when it goes on. The plan
  // runs the steps below in their order, each adding to the plan.
  std::optional<std::string> planConversionListTask(
      const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const ORVListRoadHost& host,
      ORVListConversionPlan& plan);
  // Begins writing, pumps every buffer of the plan and finishes the file.
  std::optional<std::string> pumpConversionListPlan(
      const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const ORVListRoadHost& host,
      ORVListConversionPlan& plan);
  // The service folder and a clean working folder inside it, which the task
  // then names.
  std::optional<std::string> prepareFoldersOfPlan(CCSInternalDistributedMediaListConversionTask& task,
                                                  const ORVListRoadHost& host, ORVListConversionPlan& plan);
  // The output bit depth, the readers' pixel-format preferences, the
  // transformation and reader options (the colour table is loaded here).
  std::optional<std::string> chooseOptionsOfPlan(const CCSInternalDistributedMediaListConversionTask& task,
                                                 const ORVListRoadHost& host, ORVListConversionPlan& plan);
  std::optional<std::string> openReadersOfPlan(
      const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, ORVListConversionPlan& plan);
  // The output essences, then the writer of "outFile" in the service folder.
  std::optional<std::string> makeWriterOfPlan(const CCSInternalDistributedMediaListConversionTask& task,
                                              ORVListConversionPlan& plan);
  // Every group's audio tracks and the format of each output track.
  std::optional<std::string> readGroupSoundOfPlan(ORVListConversionPlan& plan);
  // The writer inputs, the timecode track and the readers' rate converters.
  std::optional<std::string> addWriterInputsOfPlan(ORVListConversionPlan& plan);
  // Ranges of interest, each group's place on the output's time line and
  // every output track's pieces (silence made where a group has none).
  std::optional<std::string> layOutTimeLineOfPlan(ORVListConversionPlan& plan);

  // --- readers and sources ---
  std::vector<ORVGroupReaders> fullyConfiguredMediaReaderDictionariesForTask(
      const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const platform::Dictionary* options);
  HDFUtilityRef primaryUtilityForFileSource(const CCSFileConversionSource& source);
  std::shared_ptr<AVMMediaURLReader> mediaReaderForFileConversionSource(const CCSFileConversionSource& source,
                                                                        const HDFUtilityRef& utility,
                                                                        const platform::Dictionary& options);
  std::optional<platform::URL> extractAndMergeAudioForMediaFileAtURL(const platform::URL& url,
                                                                     const std::string& folder,
                                                                     const std::string& mergeFileName, int64_t bitRate,
                                                                     int64_t sampleRate);
  std::optional<platform::URL> nonAUAudioURLForAudioURL(const std::optional<platform::URL>& url,
                                                        const std::string& folder);

  // --- essences ---
  using EssenceCompletion = std::function<void(const std::shared_ptr<AVMMediaEssence>& input,
                                               const std::shared_ptr<AVMMediaEssence>& output)>;
  void buildVideoMediaEssenceForMediaReader(const std::shared_ptr<AVMMediaURLReader>& reader,
                                            const std::shared_ptr<CCSFileConversionSource>& source,
                                            const std::shared_ptr<AVMMediaEssence>& predeterminedOutputEssence,
                                            const platform::Dictionary* options, const EssenceCompletion& completion);
  void buildAudioInputAndOutputEssenceForMediaReader(const std::shared_ptr<AVMMediaURLReader>& reader,
                                                     const std::shared_ptr<CCSFileConversionSource>& source,
                                                     const platform::Dictionary* options,
                                                     const EssenceCompletion& completion);
  static ORVRepresentativeVideo discoverRepresentativeVideoPropertiesFromListOfMediaSources(
      const std::vector<std::shared_ptr<CCSFileConversionSource>>& sources);
  void configureAudioOutputEssenceForConversionTask(const CCSInternalDistributedMediaListConversionTask& task);
  void validateAllOutputSourcesForConversionListTask(const CCSInternalDistributedMediaListConversionTask& task,
                                                     const platform::Dictionary& options);
  static bool conversionTaskIsUsingFFmpegOutput(const CCSInternalDistributedMediaListConversionTask& task);

  // --- factories ---
  std::shared_ptr<AVMMediaReader> readerForMediaFileAtURL(const platform::URL& url, const HDFUtilityRef& utility,
                                                          const AVMMediaEssenceList& knownEssences,
                                                          const platform::Dictionary& options);
  std::shared_ptr<AVMMediaWriter> mediaWriterForTask(const CCSInternalDistributedMediaListConversionTask& task,
                                                     const std::string& desiredFileName,
                                                     const std::optional<std::string>& desiredExtension,
                                                     const std::string& temporaryFolder);

  // The files one merged audio file is made of: an item's own file, or for
  // an FFmpeg essence one extracted file per audio stream not listed under
  // the item's path in the omission registry.
  std::vector<platform::URL> audioFilesToMergeForItems(const std::vector<ORVAudioMergeItem>& items,
                                                       const platform::Dictionary& audioTrackOmissionRegistry,
                                                       const std::string& folder);
  // The same files, each with where its time zero lies: an extracted
  // stream at its first sample's source time, the file of the group's own
  // video source (`videoSource`) on that source's time line, any other
  // file (the silence made for a group among them) with its clip.
  std::vector<ORVAudioTrackFile> audioTrackFilesForItems(const std::vector<ORVAudioMergeItem>& items,
                                                         const platform::Dictionary& audioTrackOmissionRegistry,
                                                         const std::string& folder,
                                                         const std::shared_ptr<CCSFileConversionSource>& videoSource);

  // --- pumps ---
  using ProgressBlock = std::function<void(double fraction)>;
  // Both answer whether every source of their media was read to its end
  // (false after a cancel, a reader that gave nothing, a failed read).
  bool executeAVCovnversionForOrderedVideoReaders(
      ORVReaderList orderedVideoReaders, ORVReaderList orderedAudioReaders,
      const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
      const std::shared_ptr<AVMMediaWriterInput>& audioWriterInput,
      const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
      const platform::Dictionary& videoTransformationOptions, const ProgressBlock& percentCompleteBlock);
  bool executeFFmpegConversionForVideoReader(const std::shared_ptr<AVMMediaReader>& videoReader,
                                             const std::shared_ptr<AVMMediaReader>& audioReader,
                                             const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
                                             const std::shared_ptr<AVMMediaWriterInput>& audioWriterInput,
                                             const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                             const platform::Dictionary& videoTransformationOptions,
                                             const ProgressBlock& percentCompleteBlock);
  // The same pumps with the sound track by track: each feed takes its
  // pieces to its own writer input. The platform pump takes every group's
  // piece of a feed in order; an FFmpeg pair takes the first piece of each
  // feed (the pair's group), the first feed's piece counting as the pair's
  // audio for the progress shares.
  bool executeAVCovnversionForOrderedVideoReaders(
      ORVReaderList orderedVideoReaders, std::vector<ORVAudioTrackFeed> audioTracks,
      const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
      const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
      const platform::Dictionary& videoTransformationOptions, const ProgressBlock& percentCompleteBlock);
  bool executeFFmpegConversionForVideoReader(const std::shared_ptr<AVMMediaReader>& videoReader,
                                             const std::vector<ORVAudioTrackFeed>& audioTracks,
                                             const std::shared_ptr<AVMMediaWriterInput>& videoWriterInput,
                                             const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                             const platform::Dictionary& videoTransformationOptions,
                                             const ProgressBlock& percentCompleteBlock);

  // --- video transformer chain ---
  ORVVideoTransformerList orderedListOfVideoTransformersBasedOnReaderOutput(
      const std::shared_ptr<AVMMediaReaderOutput>& output, const std::shared_ptr<AVMMediaBuffer>& readBuffer,
      const CCSInternalDistributedMediaListConversionTask& task, const platform::Dictionary& overlayOptions);
  void transformMediaBuffer(const std::shared_ptr<AVMMediaBuffer>& buffer, const ORVVideoTransformerList& transformers,
                            const std::function<void(const std::shared_ptr<AVMMediaBuffer>&)>& block);
  static void findDimensionsAndPixelFormatForVideoMediaBuffer(
      const std::shared_ptr<AVMMediaBuffer>& buffer,
      const std::function<void(int64_t pixelFormat, platform::Size dimensions)>& completion);

  // The host of the current task (empty outside a task). A pump that gave
  // up waiting may still have writer inputs calling its supplies: they reach
  // the host only through hostHook, under the lock this takes.
  void setHost(ORVListRoadHost host) {
    std::lock_guard lock(hostMutex_);
    host_ = std::move(host);
  }
  // A part of the task that cannot be honoured (the first one is kept): the
  // task then fails with this reason once its pumps have ended.
  void noteConversionFailure(const std::string& reason);
  std::optional<std::string> conversionFailure() const;

  // The running burnt-in timecode (the host's when it keeps one).
  int64_t runningBCDTimecode() const;
  void setRunningBCDTimecode(int64_t timecode);

 private:
  std::string conversionFolderOf(const CCSInternalDistributedMediaListConversionTask& task) const;
  void addTimecodeTrackOfPlan(const ORVListConversionPlan& plan,
                              const std::shared_ptr<AVMMediaEssence>& videoOutputEssence);
  // The field detail the writer keeps: the first source's, when its woven
  // fields keep their rows in the written frame; empty otherwise.
  static std::string keptFieldDetailOfPlan(const ORVListConversionPlan& plan,
                                           const std::shared_ptr<AVMMediaEssence>& videoOutputEssence);
  // The FFmpeg pump of a plan: group by group, its pictures and its sound.
  bool pumpPlanThroughFFmpegPairs(const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task,
                                  const ORVListConversionPlan& plan, const ProgressBlock& report);
  bool cancelled() const;

  ReaderFactory readerFactory_;
  AudioExtraction audioExtraction_;
  TimedAudioExtraction timedAudioExtraction_;
  UtilitySearch utilitySearch_;
  // A copy of one of the host's operations, taken under the lock.
  template <class Hook>
  Hook hostHook(Hook ORVListRoadHost::*member) const {
    std::lock_guard lock(hostMutex_);
    return host_.*member;
  }

  mutable std::mutex hostMutex_;
  ORVListRoadHost host_;                          // under hostMutex_
  std::optional<std::string> conversionFailure_;  // under hostMutex_
  int64_t runningBCDTimecode_;
  // Video already written by earlier FFmpeg pairs of the task.
  platform::MediaTime ffmpegVideoWritten_ = platform::kMediaTimeZero;
  // The platform writer's sound is the sources' own: each track keeps its
  // own sample size.
  bool platformTracksKeepTheirSize_ = false;
};

// The conversion options of a list task, or nullptr.
std::shared_ptr<AVCMediaConversionOptions> ORVConversionOptionsOfTask(
    const CCSInternalDistributedMediaListConversionTask& task);

// "<folder>/<prefix><seconds since the reference date, six decimals><suffix>",
// reserved by creating it exclusively so that two files never share a name.
std::optional<std::string> ORVReserveTimedFileName(const std::string& folder, const std::string& prefix,
                                                   const std::string& suffix);
