// Readers and sources, essence negotiation and the reader and writer
// factories of the media-list road.
#include "services/transcode/ORVMediaListConversionRoad.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "conversion/AVCFormatFamilyFactories.h"
#include "conversion/AVCMediaBridge.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "format_detection/HDFMetadataKeys.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCMediaSource.h"
#include "ffmpeg_access/FFMBase.h"
#include "ffmpeg_access/FFMDNxHDProfile.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "ffmpeg_access/FFMMediaURLReader.h"
#include "ffmpeg_access/FFMMediaURLWriter.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "media/assets_io/model/AVMAudioConversions.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaFormat.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "media/assets_io/write/AVMBlankMovie.h"
#include "media/assets_io/write/AVMFoundationMediaURLWriter.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"
#include "services/transcode/AppDelegate.h"
#include "tasks/CCSFileConversionSource.h"

namespace {

// Turns a task's grouped sources into configured readers, settles the formats the output is
// written in, and chooses the platform or the FFmpeg side for reading and writing. Building the
// readers stores the negotiated essences on the sources. Validation reads those essences back and
// completes the task's conversion options, and the writer factory takes its codecs and start
// timecode from these options. So the steps need this order: readers, validation, writer. Calls to
// the service go through host hooks, and the running timecode falls back to a field of the object
// when the host has no hook for it.
constexpr const char* kVideo = platform::kAVMediaTypeVideo;
constexpr const char* kAudio = platform::kAVMediaTypeAudio;

// Null covers both a source without a detail and a detail of another class, so callers need one
// test before they touch the path or the metadata.
std::shared_ptr<HDFMediaFileDetail> DetailOf(const CCSFileConversionSource& source) {
  return std::dynamic_pointer_cast<HDFMediaFileDetail>(source.mediaFileDetail());
}

// Readers answer with a plain URL, where an invalid one means no file for that medium. As an
// optional, its presence alone decides how the survey counts the source.
std::optional<platform::URL> FileURL(const platform::URL& url) {
  if (!url.isValid()) return std::nullopt;
  return url;
}

// A source made for a blank fill-in file: the platform utility as its
// decoder and format utility, no metadata, no essences.
std::shared_ptr<CCSFileConversionSource> BlankSource(const std::string& path) {
  const HDFUtilityList platformUtility{HDFAppleAVUtility::sharedInstance()};
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, platformUtility, platformUtility, nullptr);
  return CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr);
}

// Works on a copy of the base, since the same base options serve source after source and one
// source's essences must not reach the next. A null essence leaves its key as the base has it.
platform::Dictionary EssenceOptions(const platform::Dictionary* base, const std::shared_ptr<AVMMediaEssence>& input,
                                    const std::shared_ptr<AVMMediaEssence>& output) {
  platform::Dictionary options = base ? *base : platform::Dictionary{};
  if (input) options.set(kAVMInputEssenceKey, input);
  if (output) options.set(kAVMOutputEssenceKey, output);
  return options;
}

// Keeps the order of the list, which callers use as the order of preference. Entries that are not
// numbers are left out; null options or a missing key give an empty list.
std::vector<int64_t> PixelFormatList(const platform::Dictionary* options, const char* key) {
  std::vector<int64_t> formats;
  if (!options) return formats;
  if (const platform::Array* list = options->arrayForKey(key)) {
    for (const platform::Value& value : *list) {
      if (value.isNumber()) formats.push_back(value.integerValue());
    }
  }
  return formats;
}

std::shared_ptr<AVMMediaEssence> FirstEssenceOfReader(const std::shared_ptr<AVMMediaURLReader>& reader,
                                                      const std::string& mediaType,
                                                      const platform::Dictionary* options) {
  std::shared_ptr<AVMMediaEssence> first;
  reader->enumerateMediaEssenceListForMediaTypes({mediaType}, options,
                                                 [&](const std::string&, const AVMMediaEssenceList& list, bool*) {
                                                   // The stop flag is left alone, so more lists may
                                                   // follow; the test on `first` keeps a later one from
                                                   // replacing the answer.
                                                   if (!list.empty() && !first) first = list.front();
                                                 });
  return first;
}

// The platform reader names its file for video even when the file holds
// only sound; such a file would count as a video source of its group and
// take the group's video place. Other readers answer for what they hold.
bool PlatformReaderMayHaveVideo(const AVMMediaURLReader& reader) {
  auto* platformReader = dynamic_cast<const AVMFoundationMediaURLReader*>(&reader);
  if (!platformReader) return true;
  const auto avReader = platformReader->avReader();
  // A platform reader that has no asset to look into keeps the benefit of the doubt. The answer is
  // false only for an asset that is there and lists no video track.
  return !avReader || !avReader->asset() || !avReader->asset()->tracksWithMediaType(kVideo).empty();
}

// 16-bit interleaved linear PCM at the configured essence's rate and
// channel count, else the source's (48 kHz stereo when neither knows).
platform::AudioStreamBasicDescription LinearPCMDescription(const AVMAudioMediaEssence& configured,
                                                           const std::shared_ptr<AVMMediaEssence>& source) {
  // A value may be missing in two ways, as the unset mark or as zero or less. Rate and channels
  // fall back separately: a configured 44100 Hz without channels over a 48000 Hz source of 6
  // channels gives 44100 Hz and 6 channels.
  auto known = [](int64_t value) { return value != kAVMUnsetEssenceValue && value > 0; };
  auto sourceAudio = std::dynamic_pointer_cast<AVMAudioMediaEssence>(source);
  int64_t rate = configured.sampleRate();
  if (!known(rate) && sourceAudio) rate = sourceAudio->sampleRate();
  if (!known(rate)) rate = 48000;
  int64_t channels = configured.channels();
  if (!known(channels) && sourceAudio) channels = sourceAudio->channels();
  if (!known(channels)) channels = 2;
  platform::AudioStreamBasicDescription description;
  description.mSampleRate = static_cast<double>(rate);
  description.mFormatID = platform::kAudioFormatLinearPCM;
  description.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  description.mChannelsPerFrame = static_cast<uint32_t>(channels);
  description.mBitsPerChannel = 16;
  // 16 bits are 2 bytes a sample, so stereo has 4 bytes a frame. A packet of linear PCM is one
  // frame, which makes the packet 4 bytes as well.
  description.mBytesPerFrame = 2 * description.mChannelsPerFrame;
  description.mFramesPerPacket = 1;
  description.mBytesPerPacket = description.mBytesPerFrame;
  return description;
}

// The first source's start timecode (with the rate it counts at) as the
// same label at the written rate; as it is when no rate is written.
std::pair<uint64_t, uint64_t> SourceTimecodeAtWrittenRate(uint64_t bcd, uint64_t code, bool dropFrame,
                                                          AVMFramesPerSeconds written) {
  // Without a written rate there is nothing to count at, and without a rate in the code the label
  // has no known counting to convert from. In both cases the pair goes back unchanged.
  if (!AVMFramesPerSecondsIsValid(written) || (code & kAVMFrameRateMask) == 0) return {bcd, code};
  // Drop-frame counting is carried over when either the caller or the source's own code tells of
  // it.
  const uint64_t counted =
      AVMFrameRate::timecodeFrameRateForFramesPerSeconds(written, dropFrame || AVMFrameRate::isDropframe(code));
  return {AVMTimeCode::bcdTimecodeCountedAtVideoFrameRate(bcd, code, counted), counted};
}

// The start timecode of a task's output and the rate it counts at: the
// timecode track's or the burnt-in timecode's when the task asks for one
// (counted at the written rate once the output rate is known), else the
// first source's own at the written rate; none (the invalid timecode)
// without either.
std::pair<uint64_t, uint64_t> StartTimecodeOfTask(const CCSInternalDistributedMediaListConversionTask& task,
                                                  const AVCMediaConversionOptions& options) {
  // Without video options the rate stays invalid, and the source's timecode is then returned at
  // its own rate.
  auto video = options.videoConversionOptions();
  const AVMFramesPerSeconds written = video ? video->outputFPS : kInvalidFramesPerSeconds;
  auto overlays = video ? video->overlayOptions() : nullptr;
  if (overlays) {
    // The timecode track is asked before the burnt-in timecode, so its start wins when both have
    // one. An overlay whose start is invalid does not end the search.
    if (auto track = overlays->avTimecodeTrackOverlay(); track && track->bcdStartTimecode != kInvalidBCDTimecode)
      return {track->bcdStartTimecode, track->timecodeFrameRate};
    if (auto burnt = overlays->timecodeOverlay(); burnt && burnt->bcdStartTimecode != kInvalidBCDTimecode)
      return {burnt->bcdStartTimecode, burnt->timecodeFrameRate};
  }
  for (const auto& group : task.groupedListsOfFileConversionSources().value_or(CCSFileConversionSourceGroups{})) {
    if (!group) continue;
    for (const auto& source : *group) {
      auto detail = source ? DetailOf(*source) : nullptr;
      auto metadata = detail ? detail->metadata() : nullptr;
      if (!metadata) continue;
      const platform::Value* rate = metadata->find(kHDFMediaMetadataFrameRate);
      // A missing rate, or one that is not a number, becomes code 0, which
      // SourceTimecodeAtWrittenRate takes as a label to leave alone.
      const uint64_t code = rate && rate->isNumber() ? rate->unsignedIntegerValue() : 0;
      const platform::Value* drop = metadata->find(kHDFMediaMetadataDropFrame);
      const bool dropFrame = drop && drop->isNumber() && drop->boolValue();
      // The encoded number is preferred to the text, which has to be parsed and may fail to give a
      // timecode.
      if (const platform::Value* encoded = metadata->find(kHDFMediaMetadataEncodedStartTimecode);
          encoded && encoded->isNumber())
        return SourceTimecodeAtWrittenRate(encoded->unsignedIntegerValue(), code, dropFrame, written);
      if (const platform::Value* text = metadata->find(kHDFMediaMetadataTextualStartTimecode);
          text && text->isString() && text->stringValue() != kHDFMetadataValueUnknown) {
        const uint64_t bcd = AVMTimeCode::bcdTimecodeFromTextualTimecode(text->stringValue());
        // A semicolon, as in 01:00:00;00, marks drop-frame counting even when the metadata has no
        // flag for it.
        if (bcd != kInvalidBCDTimecode)
          return SourceTimecodeAtWrittenRate(bcd, code, dropFrame || text->stringValue().find(';') != std::string::npos,
                                             written);
      }
      // The first source with metadata settles the matter even if it has no timecode. Going on to
      // later sources would start the output at the label of a clip that plays further on.
      return {kInvalidBCDTimecode, 0};
    }
  }
  return {kInvalidBCDTimecode, 0};
}

// What the user calls the item of these sources: its first source's name.
std::string ItemNameOfSources(const std::vector<std::shared_ptr<CCSFileConversionSource>>& sources) {
  // Sources without a path are passed over, and only the file name is taken, not its folder. The
  // fallback words keep a message readable when no source has a path.
  for (const auto& source : sources) {
    auto detail = source ? DetailOf(*source) : nullptr;
    if (detail && detail->filePath()) return std::filesystem::path(*detail->filePath()).filename().string();
  }
  return "the file";
}

}  // namespace

// Null means either no options or options of another class; the callers treat both as a task
// without settings.
std::shared_ptr<AVCMediaConversionOptions> ORVConversionOptionsOfTask(
    const CCSInternalDistributedMediaListConversionTask& task) {
  return std::dynamic_pointer_cast<AVCMediaConversionOptions>(task.conversionOptions());
}

std::optional<std::string> ORVReserveTimedFileName(const std::string& folder, const std::string& prefix,
                                                   const std::string& suffix) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char seconds[64];
    // "%f" prints six decimals, so the added microsecond moves the last printed digit. With the
    // clock at 1000.000010, the fourth attempt tries 1000.000013 or later instead of the name that
    // was just refused.
    std::snprintf(seconds, sizeof seconds, "%f", platform::TimeIntervalSinceReferenceDate() + attempt * 1e-6);
    const std::string path = folder + "/" + prefix + seconds + suffix;
    if (platform::ReserveNewFile(path)) return path;
    // Only a name already taken is worth another try; a missing folder or missing rights would
    // fail the same way a thousand times. errno has to be read right after the reservation, before
    // another call can change it.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The extractors sit in function members that start out at the FFmpeg bridge. The methods below
// test the plain one before calling it, so an empty one counts as nothing extracted. The running
// timecode starts as the invalid one, which is the answer without a host hook until a timecode is
// set.
ORVMediaListConversionRoad::ORVMediaListConversionRoad()
    : audioExtraction_(
          [](const platform::URL& file, const std::string& directory, const std::vector<int64_t>& trackNumbersToOmit) {
            return AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(
                file, directory, trackNumbersToOmit, nullptr);
          }),
      timedAudioExtraction_([](const platform::URL& file, const std::string& directory,
                               const std::vector<int64_t>& trackNumbersToOmit,
                               std::vector<platform::MediaTime>* firstSampleTimes) {
        return AVCFFAudioToAVAudioFileBridge::extractedAudioURLsWithFirstSampleTimesFromMultiMediaFileAtURL(
            file, directory, trackNumbersToOmit, firstSampleTimes);
      }),
      runningBCDTimecode_(kInvalidBCDTimecode) {}

void ORVMediaListConversionRoad::registerArchivableClasses() { AVCRegisterConversionArchiveClasses(); }

// The setting holds for the whole process, not just for this road. Naming a threshold also turns
// off glibc's own adjustment, which would otherwise raise it once large mapped blocks are freed. 1
// << 20 is 1,048,576 bytes.
void ORVMediaListConversionRoad::returnFreedPictureMemoryToTheSystem() {
  // Pictures of megabytes are made and freed on many threads (reader,
  // prefetcher, encoder). With the allocator's sliding threshold, freed
  // blocks that large end up kept in per-thread arenas: a service held a
  // third more than the ffmpeg command doing the same. Above one megabyte a
  // block is mapped for itself and unmapped when freed; pooled pictures are
  // not freed at all.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

// The hooks hold the service by reference and the mutex by address, so the returned host must not
// be used after the service is gone.
ORVListRoadHost ORVMediaListConversionRoad::hostForService(AppDelegate& service) {
  ORVListRoadHost host;
  host.applicationTempFolder = [&service] { return service.applicationTempFolder(); };
  host.setApplicationTempFolder = [&service](const std::string& folder) { service.setApplicationTempFolder(folder); };
  host.defaultTempFolderPath = [&service] { return service.defaultTempFolderPath(); };
  host.createCleanFolderAtPath = [&service](const std::string& path) { return service.createCleanFolderAtPath(path); };
  host.receivedCancelInstruction = [&service] { return service.receivedCancelInstruction(); };
  host.loadColorCorrectionFile = [&service](const platform::URL& url,
                                            const std::shared_ptr<platform::Archivable>& options) {
    return service.loadColorCorrectionFile(url, options);
  };
  host.updateCompletionPercentageForTask = [&service](const auto& task, double fraction) {
    service.updateCompletionPercentageForTask(task, fraction);
  };
  host.conversionTasksEndedForTask = [&service](const auto& task, const std::string& path, const auto& error) {
    service.conversionTasksEndedForTask(task, path, error);
  };
  host.primaryUtilityForURL = [&service](const platform::URL& url) {
    HDFUtilityRef found;
    service.enumerateMatchingHDUtilitiesForMediaFileAtURL(
        url, [&](const HDFUtilityRef& utility, const std::optional<std::vector<platform::URL>>&, bool* stop) {
          // The first utility told is the answer and the stop flag ends the search. Without a
          // match `found` stays null, which callers have to expect.
          if (!found) found = utility;
          *stop = true;
        });
    return found;
  };
  // A pointer to the service's own mutex, so that roads working for the same service lock the same
  // one.
  host.writersRegistryMutex = &service.writersRegistryMutex();
  host.runningBCDTimecode = [&service] { return service.runningBCDTimecode(); };
  host.setRunningBCDTimecode = [&service](int64_t timecode) { service.setRunningBCDTimecode(timecode); };
  return host;
}

void ORVMediaListConversionRoad::new_executeConversionListTask(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, AppDelegate& service) {
  executeConversionListTask(task, hostForService(service));
}

// Reading and setting look for their hooks separately. A host has to give both or neither: with
// only one, the value would be set in one place and read from the other.
int64_t ORVMediaListConversionRoad::runningBCDTimecode() const {
  const auto hook = hostHook(&ORVListRoadHost::runningBCDTimecode);
  return hook ? hook() : runningBCDTimecode_;
}

void ORVMediaListConversionRoad::setRunningBCDTimecode(int64_t timecode) {
  if (const auto hook = hostHook(&ORVListRoadHost::setRunningBCDTimecode)) {
    hook(timecode);
  } else {
    runningBCDTimecode_ = timecode;
  }
}

// Only the first reason is kept and logged, so failures that follow from it cannot hide the cause.
// The lock makes the test and the store one step when several threads report at once.
void ORVMediaListConversionRoad::noteConversionFailure(const std::string& reason) {
  std::lock_guard lock(hostMutex_);
  if (!conversionFailure_) {
    platform::Log("%s", reason.c_str());
    conversionFailure_ = reason;
  }
}

// Returns a copy made under the lock, so the caller can go on using it while other threads report.
std::optional<std::string> ORVMediaListConversionRoad::conversionFailure() const {
  std::lock_guard lock(hostMutex_);
  return conversionFailure_;
}

// A host without the hook cannot cancel: the answer is then false.
bool ORVMediaListConversionRoad::cancelled() const {
  const auto hook = hostHook(&ORVListRoadHost::receivedCancelInstruction);
  return hook && hook();
}

// Extracted sound and blank fill-in files are written here. A task that names no folder uses the
// system's temporary directory.
std::string ORVMediaListConversionRoad::conversionFolderOf(
    const CCSInternalDistributedMediaListConversionTask& task) const {
  return task.conversionFolder().value_or(std::filesystem::temp_directory_path().string());
}

// --- readers and sources ---

HDFUtilityRef ORVMediaListConversionRoad::primaryUtilityForFileSource(const CCSFileConversionSource& source) {
  // Goes from what is already known to what must be searched for: the utilities of the detail,
  // then its decoders, and only then a search by URL. A search set on this object goes before the
  // host's. Null means that no utility is known, and the reader is then chosen without one.
  auto detail = DetailOf(source);
  if (!detail) return nullptr;
  if (const HDFUtilityList list = detail->hdUtilities(); !list.empty()) return list.front();
  if (const HDFUtilityList list = detail->decoderUtilities(); !list.empty()) return list.front();
  const std::optional<std::string> path = detail->filePath();
  if (!path) return nullptr;
  const platform::URL url = platform::URL::fileURLWithPath(*path);
  if (utilitySearch_) return utilitySearch_(url);
  const auto hook = hostHook(&ORVListRoadHost::primaryUtilityForURL);
  return hook ? hook(url) : nullptr;
}

std::shared_ptr<AVMMediaURLReader> ORVMediaListConversionRoad::mediaReaderForFileConversionSource(
    const CCSFileConversionSource& source, const HDFUtilityRef& utility, const platform::Dictionary& options) {
  auto detail = DetailOf(source);
  const std::optional<std::string> path = detail ? detail->filePath() : std::nullopt;
  if (!path) return nullptr;
  // The essences the source already has let readerForMediaFileAtURL choose a library by their
  // class instead of probing the tracks.
  AVMMediaEssenceList known;
  if (auto video = source.videoMediaEssence()) known.push_back(video);
  if (auto audio = source.audioMediaEssence()) known.push_back(audio);
  const platform::URL url = platform::URL::fileURLWithPath(*path);
  auto reader = readerFactory_ ? readerFactory_(url, utility, known, options)
                               : readerForMediaFileAtURL(url, utility, known, options);
  // A reader that is not a URL reader counts as none, since the survey asks for file URLs by media
  // type. The caller then passes the source over.
  return std::dynamic_pointer_cast<AVMMediaURLReader>(reader);
}

std::optional<platform::URL> ORVMediaListConversionRoad::extractAndMergeAudioForMediaFileAtURL(
    const platform::URL& url, const std::string& folder, const std::string& mergeFileName, int64_t bitRate,
    int64_t sampleRate) {
  const std::vector<platform::URL> extracted =
      audioExtraction_ ? audioExtraction_(url, folder, {}) : std::vector<platform::URL>{};
  // Each failure from here on gives no URL rather than the original one. The caller then takes the
  // sound away from the reader, which could not read the original without extraction.
  if (extracted.empty()) return std::nullopt;
  const auto merged = ORVReserveTimedFileName(folder, mergeFileName, ".wav");
  if (!merged) return std::nullopt;
  const platform::URL mergedURL = platform::URL::fileURLWithPath(*merged);
  // One channel per extracted track, each kept as it is: a mix would lay
  // every track over every other.
  (void)bitRate;
  // A rate of zero or less is replaced by 48000, so the wave has a usable rate.
  if (!ORVWriteChannelsOfFilesIntoWave(extracted, *merged, sampleRate > 0 ? sampleRate : 48000)) {
    // The reserved name is already a file on disk, so a failed write has to remove it or a broken
    // wave would stay in the folder. The error code form keeps a failed removal from throwing.
    std::error_code error;
    std::filesystem::remove(*merged, error);
    return std::nullopt;
  }
  return mergedURL;
}

std::optional<platform::URL> ORVMediaListConversionRoad::nonAUAudioURLForAudioURL(
    const std::optional<platform::URL>& url, const std::string& folder) {
  if (!url) return std::nullopt;
  std::string extension = url->pathExtension();
  // The cast to unsigned char is needed: tolower is undefined for the negative values that bytes
  // outside ASCII can have as plain char. Lower case makes "AU" and "au" the same.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != "au") return url;
  // An AU file may hold several tracks, while a reader takes one sound URL. A single extracted
  // file is returned as it is and several are combined. If nothing is extracted or no name can be
  // reserved, the AU file itself is returned, so the source does not lose its sound here.
  const std::vector<platform::URL> extracted =
      audioExtraction_ ? audioExtraction_(*url, folder, {}) : std::vector<platform::URL>{};
  if (extracted.empty()) return url;
  if (extracted.size() == 1) return extracted.front();
  const auto combined = ORVReserveTimedFileName(folder, "AUConvert", ".wav");
  if (!combined) return url;
  const platform::URL combinedURL = platform::URL::fileURLWithPath(*combined);
  AVMAudioConversions::combineAudioFileURLs(extracted, combinedURL);
  return combinedURL;
}

namespace {

// What the first pass learns about a group and the second pass needs. It is kept for all groups
// because the choice of blank fill-ins depends on totals over the whole task.
struct GroupSurvey {
  // A handle to the task's own group, not a copy of its sources: what is removed or added through
  // it changes the task.
  CCSFileConversionSourceGroup group;
  int64_t videoSources = 0;
  int64_t audioSources = 0;
  platform::MediaTimeRange videoTimeRange = platform::kMediaTimeRangeInvalid;
  platform::MediaTimeRange audioTimeRange = platform::kMediaTimeRangeInvalid;
  // A reader goes into one of these lists, but one in `multiMedia` is counted in both videoSources
  // and audioSources.
  std::vector<ORVReaderPair> multiMedia, videoOnly, audioOnly;
};

}  // namespace

// Takes two passes, since a blank fill-in for one group depends on what the others hold. The first
// opens a reader per source and sorts it by its media; the second adds blanks, negotiates essences
// and attaches reader outputs. The task is changed on the way: sources whose readers add neither
// medium leave their group, blank ones join it, and essences are stored on the sources. A null
// task gives an empty list, and a group that ends up with nothing to read is left out.
std::vector<ORVGroupReaders> ORVMediaListConversionRoad::fullyConfiguredMediaReaderDictionariesForTask(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const platform::Dictionary* options) {
  std::vector<ORVGroupReaders> result;
  if (!task) return result;
  auto conversionOptions = ORVConversionOptionsOfTask(*task);
  const bool omitVideo = conversionOptions && conversionOptions->omitVideo;
  const bool omitAudio = conversionOptions && conversionOptions->omitAudio;
  // Stays null when video is omitted, so a format left in the options has no influence on the
  // readers.
  std::shared_ptr<AVMMediaEssence> videoOutputEssence;
  if (conversionOptions && !omitVideo) {
    if (auto video = conversionOptions->videoConversionOptions()) videoOutputEssence = video->outputEssence();
  }
  const std::string folder = conversionFolderOf(*task);
  platform::Dictionary sourceOptions = options ? *options : platform::Dictionary{};
  if (omitAudio) sourceOptions.set(kAVMOmitAudioKey, true);
  if (std::dynamic_pointer_cast<AVMFoundationMediaEssence>(videoOutputEssence)) {
    sourceOptions.set(kAVMBufferSupplyParadigmKey, int64_t{1});
  }

  // First pass: a reader per source, its media sorted and counted.
  std::vector<GroupSurvey> surveys;
  const auto groups = task->groupedListsOfFileConversionSources().value_or(CCSFileConversionSourceGroups{});
  for (const CCSFileConversionSourceGroup& group : groups) {
    if (!group) continue;
    GroupSurvey survey;
    survey.group = group;
    // Collected first and erased after the loop, since erasing from the group while the loop walks
    // it would invalidate its iterators.
    std::vector<std::shared_ptr<CCSFileConversionSource>> removals;
    // The sound files the group's sources read, each once: a frame folder
    // reads its side WAV itself, and the same file may come again as a
    // source of its own.
    std::vector<std::string> soundFiles;
    for (const auto& source : *group) {
      if (!source) continue;
      const HDFUtilityRef utility = primaryUtilityForFileSource(*source);
      auto reader = mediaReaderForFileConversionSource(*source, utility, sourceOptions);
      if (!reader) continue;
      const std::optional<platform::URL> videoURL = omitVideo || !PlatformReaderMayHaveVideo(*reader)
                                                        ? std::nullopt
                                                        : FileURL(reader->fileURLForMediaType(kVideo));
      std::optional<platform::URL> audioURL;
      if (!omitAudio) {
        audioURL = FileURL(reader->fileURLForMediaType(kAudio));
        if (audioURL) {
          if (reader->audioNeedsToBeExtracted()) {
            audioURL = extractAndMergeAudioForMediaFileAtURL(*audioURL, folder, "ExtractedAudio", 96000, 48000);
            // Failed extraction leaves the source without audio.
            reader->updateReaderForMediaType(kAudio, audioURL.value_or(platform::URL()));
          }
          // An extracted sound passes through here too: a merged .wav comes back unchanged, an .au
          // file as its converted copy. The reader is updated when the path differs or when no
          // sound is left.
          const std::optional<platform::URL> readable = nonAUAudioURLForAudioURL(audioURL, folder);
          if (!readable || !audioURL || readable->path() != audioURL->path()) {
            reader->updateReaderForMediaType(kAudio, readable.value_or(platform::URL()));
          }
          // Asked again because the updates above may have replaced or cleared the file; the count
          // and the search for duplicates go by what the reader holds now.
          audioURL = FileURL(reader->fileURLForMediaType(kAudio));
        }
        if (audioURL) {
          std::error_code error;
          // The canonical path makes two spellings of one file equal, such as /a/x.wav and
          // /a/b/../x.wav, and also resolves symbolic links. If it cannot be formed, the plain
          // path is compared.
          const std::string file = std::filesystem::weakly_canonical(audioURL->path(), error).string();
          const std::string known = error ? audioURL->path() : file;
          if (std::find(soundFiles.begin(), soundFiles.end(), known) != soundFiles.end()) {
            // Only the sound of this source is dropped; its pictures still count. When a frame
            // folder comes first and its side WAV follows as a source of its own, the WAV is left
            // with neither medium and goes into `removals`.
            audioURL.reset();
          } else {
            soundFiles.push_back(known);
          }
        }
      }
      if (videoURL) ++survey.videoSources;
      if (audioURL) ++survey.audioSources;
      const ORVReaderPair pair{source, reader};
      if (videoURL && audioURL) {
        survey.multiMedia.push_back(pair);
      } else if (videoURL) {
        survey.videoOnly.push_back(pair);
      } else if (audioURL) {
        survey.audioOnly.push_back(pair);
      } else {
        removals.push_back(source);
      }
      if (videoURL) survey.videoTimeRange = reader->timeRangeOfFirstTrackWithMediaType(kVideo, &sourceOptions);
      if (audioURL) survey.audioTimeRange = reader->timeRangeOfFirstTrackWithMediaType(kAudio, &sourceOptions);
    }
    for (const auto& removed : removals) {
      group->erase(std::remove(group->begin(), group->end(), removed), group->end());
    }
    surveys.push_back(std::move(survey));
  }

  int64_t totalVideo = 0, totalAudio = 0;
  bool anyGroupWithoutAudio = false;
  for (const GroupSurvey& survey : surveys) {
    totalVideo += survey.videoSources;
    totalAudio += survey.audioSources;
    if (survey.audioSources == 0) anyGroupWithoutAudio = true;
  }
  // With one source of each medium in the whole task there is nothing to join, so the sound can be
  // read through reader outputs instead of going to the merge. A single movie gives 1 and 1 and
  // qualifies; two movies with sound give 2 and 2 and do not.
  bool sharedAudioReader = totalVideo == 1 && totalAudio == 1;
  // Blank pictures only fill gaps beside real ones: a task made of sound alone stays without
  // video.
  const bool blankVideoAllowed = totalVideo >= 1 && !omitVideo;
  // A group without audio gets silence over its video when other groups
  // have audio: the audio of later groups would otherwise move forward
  // against their video. A task without any sound gets none: a silent
  // track would be sound the sources do not have.
  const bool blankAudioAllowed = anyGroupWithoutAudio && totalAudio > 0 && !omitAudio;

  // Second pass: blank fill-ins, then the reader outputs with their essences.
  for (GroupSurvey& survey : surveys) {
    ORVGroupReaders entry;
    std::optional<ORVReaderPair> videoPair;
    if (survey.videoSources >= 1) {
      // A group has one video reader, and a source that holds both media goes before one with
      // video only. Within each list the order of the group decides.
      videoPair = !survey.multiMedia.empty() ? survey.multiMedia.front() : survey.videoOnly.front();
    } else if (blankVideoAllowed && platform::MediaTimeRangeIsValid(survey.audioTimeRange)) {
      // The blank movie is timed in a scale of 30000: a sound of 96000 ticks at 48000 becomes
      // 60000 ticks, 2 s in both. Parts of a tick are rounded, so 1 tick at 48000, which is 0.625,
      // becomes 1.
      const auto method = platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero;
      const platform::MediaTimeRange range{
          platform::MediaTimeConvertScale(survey.audioTimeRange.start, 30000, method),
          platform::MediaTimeConvertScale(survey.audioTimeRange.duration, 30000, method)};
      // The fill-in is a real file, read like any other source. If no name can be reserved or the
      // write fails, the group goes on without video.
      if (const auto path = ORVReserveTimedFileName(folder, "video-", ".mov");
          path && writeBlankQuickTimeVideoFileToURL(platform::URL::fileURLWithPath(*path), range,
                                                    platform::kAVVideoCodecH264, platform::Size{1920, 1080})) {
        auto source = BlankSource(*path);
        auto reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(
            platform::URL::fileURLWithPath(*path), &sourceOptions);
        // As a member of the group, the fill-in is also seen by validation, where the essence
        // stored on it below counts towards the representative size and rate.
        survey.group->push_back(source);
        if (reader) videoPair = ORVReaderPair{source, reader};
      }
    }

    std::vector<ORVReaderPair> audioEntries;
    std::shared_ptr<CCSFileConversionSource> blankAudioSource;
    if (survey.audioSources >= 1) {
      // This order is the order of the merge items: sound that comes with pictures first, then the
      // sources with sound only.
      audioEntries = survey.multiMedia;
      audioEntries.insert(audioEntries.end(), survey.audioOnly.begin(), survey.audioOnly.end());
    } else if (blankAudioAllowed && platform::MediaTimeRangeIsValid(survey.videoTimeRange)) {
      // As long as the pictures, to the sample.
      const auto path = ORVReserveTimedFileName(folder, "audio-", ".wav");
      // The length is given in sample frames: 2 s of pictures need 96000 frames at 48000 Hz, in
      // each of the 2 channels.
      if (path && ORVWriteSilentWave(*path, ORVFramesInDuration(survey.videoTimeRange.duration, 48000), 48000, 2)) {
        auto source = BlankSource(*path);
        survey.group->push_back(source);
        auto reader =
            AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(*path));
        if (reader) {
          audioEntries.push_back(ORVReaderPair{source, reader});
          blankAudioSource = source;
        } else {
          platform::Log("Audio reader not created");
        }
      }
      // The blank source joins the merges, so the shared reader is off.
      sharedAudioReader = false;
    }

    if (videoPair) {
      // The builder calls the block before it returns, so the block may capture locals by
      // reference, and the source has its essence when the next statement runs.
      buildVideoMediaEssenceForMediaReader(
          videoPair->reader, videoPair->fileSource, videoOutputEssence, &sourceOptions,
          [&](const std::shared_ptr<AVMMediaEssence>& input, const std::shared_ptr<AVMMediaEssence>& output) {
            if (!input && !output) return;
            // The output essence goes first, because validation works from what the reader will
            // deliver; the input essence stands in only when there is no output.
            videoPair->fileSource->setVideoMediaEssence(output ? output : input);
            const platform::Dictionary outputOptions = EssenceOptions(&sourceOptions, input, output);
            for (const auto& readerOutput :
                 videoPair->reader->unattachedReaderOutputForMediaType(kVideo, &outputOptions)) {
              videoPair->reader->addOutput(readerOutput);
            }
          });
      entry.videoReaderPair = videoPair;
    }

    if (!audioEntries.empty()) {
      // When FFmpeg reads the pictures, the sound is not taken through reader outputs but goes
      // into the merge items below.
      if (sharedAudioReader && videoPair && std::dynamic_pointer_cast<FFMMediaURLReader>(videoPair->reader)) {
        sharedAudioReader = false;
      }
      for (const ORVReaderPair& audioPair : audioEntries) {
        ORVAudioMergeItem item{audioPair.fileSource, nullptr, nullptr, std::nullopt};
        buildAudioInputAndOutputEssenceForMediaReader(
            audioPair.reader, audioPair.fileSource, &sourceOptions,
            [&](const std::shared_ptr<AVMMediaEssence>& input, const std::shared_ptr<AVMMediaEssence>& output) {
              if (!input && !output) return;
              audioPair.fileSource->setAudioMediaEssence(output ? output : input);
              item.inputEssence = input;
              item.outputEssence = output;
            });
        // The shared case ends the loop after its first reader. So an entry has either an audio
        // reader pair or items to merge, not both.
        if (sharedAudioReader) {
          // One output per audio track, each decoded in its own channels
          // and rate: the source's essence describes its first track only.
          const platform::Dictionary essences = EssenceOptions(nullptr, item.inputEssence, nullptr);
          for (const auto& readerOutput : audioPair.reader->unattachedReaderOutputForMediaType(kAudio, &essences)) {
            audioPair.reader->addOutput(readerOutput);
          }
          entry.audioReaderPair = audioPair;
          break;
        }
        item.url = FileURL(audioPair.reader->fileURLForMediaType(kAudio));
        item.silence = blankAudioSource && audioPair.fileSource == blankAudioSource;
        entry.audioItemsToMerge.push_back(std::move(item));
      }
    }
    if (!entry.empty()) result.push_back(std::move(entry));
  }
  return result;
}

// --- essences ---

void ORVMediaListConversionRoad::buildVideoMediaEssenceForMediaReader(
    const std::shared_ptr<AVMMediaURLReader>& reader, const std::shared_ptr<CCSFileConversionSource>& source,
    const std::shared_ptr<AVMMediaEssence>& predeterminedOutputEssence, const platform::Dictionary* options,
    const EssenceCompletion& completion) {
  // The completion is called even without a reader, with two nulls, so the caller's block can rely
  // on being run.
  if (!reader) {
    if (completion) completion(nullptr, nullptr);
    return;
  }
  platform::Dictionary wish;
  if (predeterminedOutputEssence) wish.set(kAVMOutputEssenceKey, predeterminedOutputEssence);
  std::shared_ptr<AVMMediaEssence> input = source ? source->videoMediaEssence() : nullptr;
  // The reader is asked even when the source already has an essence, but its answer only fills a
  // gap. The wish lets it list its essences with the wanted output in view.
  if (auto listed = FirstEssenceOfReader(reader, kVideo, &wish); !input) input = listed;

  // The wanted size is put to the reader only if it can scale by itself and the size is valid.
  // Otherwise these options stay empty and the output essence is the reader's own.
  platform::Dictionary scaled;
  if (auto wanted = std::dynamic_pointer_cast<AVMVideoMediaEssence>(predeterminedOutputEssence);
      wanted && reader->canAutoScaleVideo() && AVMMediaFormat::frameDimensionsAreValid(wanted->dimensions())) {
    scaled.set(kAVMOutputEssenceKey, predeterminedOutputEssence);
  }
  std::shared_ptr<AVMMediaEssence> output = FirstEssenceOfReader(reader, kVideo, &scaled);

  if (reader->acceptsSuggestionsForOutputFormats() && output) {
    const uint64_t depth = reader->bitDepthOfFirstTrackOfMediaType(kVideo);
    // A depth that is not known comes as a huge value and is treated as 8 bits. So 8 takes the
    // 8-bit list, while 10 takes the 16-bit list, which keeps the finer steps.
    const bool shallow = depth <= 8 || depth >= static_cast<uint64_t>(platform::kNSNotFound);
    const std::vector<int64_t> candidates = PixelFormatList(options, shallow ? kORV8BitInputKey : kORV16BitInputKey);
    // The reader tells its formats in its own order, but the choice has to follow the order of the
    // candidates. Marking first and choosing afterwards separates the two: with candidates A, B
    // and a reader that tells B, then A, the choice is A.
    std::vector<bool> marked(candidates.size(), false);
    reader->enumerateReaderSupportedPixelFormatsWithBlock([&](uint64_t format, bool*) {
      for (size_t i = 0; i < candidates.size(); ++i) {
        if (static_cast<uint64_t>(candidates[i]) == format) marked[i] = true;
      }
    });
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (!marked[i]) continue;
      // The first marked candidate ends the search even when it is the not-found value; the pixel
      // format then stays as the reader gave it.
      if (candidates[i] != platform::kNSNotFound) {
        if (auto video = std::dynamic_pointer_cast<AVMVideoMediaEssence>(output)) video->setPixelFormat(candidates[i]);
      }
      break;
    }
  }
  if (completion) completion(input, output);
}

void ORVMediaListConversionRoad::buildAudioInputAndOutputEssenceForMediaReader(
    const std::shared_ptr<AVMMediaURLReader>& reader, const std::shared_ptr<CCSFileConversionSource>& source,
    const platform::Dictionary* options, const EssenceCompletion& completion) {
  std::shared_ptr<AVMMediaEssence> input = source ? source->audioMediaEssence() : nullptr;
  if (!input && reader) input = FirstEssenceOfReader(reader, kAudio, options);
  // The output is a copy, so fitting it to the writer later leaves the description of what is read
  // untouched. Without an input both are null, which the caller takes as nothing to store.
  if (completion) completion(input, input ? input->copy() : nullptr);
}

ORVRepresentativeVideo ORVMediaListConversionRoad::discoverRepresentativeVideoPropertiesFromListOfMediaSources(
    const std::vector<std::shared_ptr<CCSFileConversionSource>>& sources) {
  ORVRepresentativeVideo result;
  result.dimensions = kInvalidFrameDimensions;
  for (const auto& source : sources) {
    auto video = std::dynamic_pointer_cast<AVMVideoMediaEssence>(source ? source->videoMediaEssence() : nullptr);
    if (!video) continue;
    const platform::Size d = video->dimensions();
    if (AVMMediaFormat::frameDimensionsAreValid(d)) {
      if (AVMMediaFormat::frameDimensionsAreValid(result.dimensions)) {
        // Width and height grow separately, so the result can be a size that no source has:
        // 720x576 and 640x640 give 720x640. Sources with an invalid size take no part.
        result.dimensions.width = std::trunc(std::max(result.dimensions.width, d.width));
        result.dimensions.height = std::trunc(std::max(result.dimensions.height, d.height));
      } else {
        result.dimensions = d;
      }
    }
    const AVMFramesPerSeconds rate = video->frameRate();
    if (!AVMFramesPerSecondsIsValid(rate)) continue;
    const AVMFramesPerSeconds normalised = AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(rate);
    // The rate is stored back on the source, so calling this method changes the sources. In one
    // common form, equal rates have equal fields, which the comparison below depends on.
    video->setFrameRate(normalised);
    if (AVMFramesPerSecondsIsValid(result.frameRate)) {
      // Compared with the highest rate so far, and once set the flag stays. Rates of 25, 30 and 30
      // end as mixed with 30 as the result: the second differs from 25 and replaces it, the third
      // is equal.
      if (normalised.frames != result.frameRate.frames ||
          normalised.nominalSeconds != result.frameRate.nominalSeconds) {
        result.mixedFrameRates = true;
      }
      if (AVMFrameRate::numericFrameRateForFPS(normalised) > AVMFrameRate::numericFrameRateForFPS(result.frameRate)) {
        result.frameRate = normalised;
      }
    } else {
      result.frameRate = AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(normalised);
    }
  }
  if (AVMFramesPerSecondsIsValid(result.frameRate)) {
    // Pictures of one rate fit a base of one frame's duration. Mixed rates do not share such a
    // step, so they take the universally scaled base. Without a valid rate the duration keeps its
    // initial value.
    result.frameDuration = result.mixedFrameRates
                               ? AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds(result.frameRate)
                               : AVMFramesPerSecondsFrameDuration(result.frameRate);
  }
  return result;
}

// Settles one output essence for the task's sound. The configured essence is filled from a source
// or, when there is none, a source's essence is taken; it is exchanged for an FFmpeg one if the
// pictures are written by FFmpeg, then completed and stored in the options. The sources must have
// their audio essences by then, so the readers have to be built first.
void ORVMediaListConversionRoad::configureAudioOutputEssenceForConversionTask(
    const CCSInternalDistributedMediaListConversionTask& task) {
  // Cleared before the early returns, so the answer for an earlier task cannot hold for this one.
  platformTracksKeepTheirSize_ = false;
  auto options = ORVConversionOptionsOfTask(task);
  if (!options || options->omitAudio) return;
  auto audioOptions = options->audioConversionOptions();
  if (!audioOptions) return;
  const std::shared_ptr<AVMMediaEssence> configured = audioOptions->outputEssence();
  auto videoOptions = options->videoConversionOptions();
  const bool ffmpegVideo =
      videoOptions && std::dynamic_pointer_cast<FFMVideoMediaEssence>(videoOptions->outputEssence()) != nullptr;
  const auto groups = task.groupedListsOfFileConversionSources().value_or(CCSFileConversionSourceGroups{});
  std::shared_ptr<AVMMediaEssence> chosen;
  if (configured) {
    // A configured essence looks only at the first group, and there at the first source with
    // sound. Without one, the branch further down searches all groups.
    if (!groups.empty() && groups.front()) {
      for (const auto& source : *groups.front()) {
        if (auto audio = source ? source->audioMediaEssence() : nullptr) {
          // Linear PCM through FFmpeg whose size the preset leaves open keeps
          // it open: each track is then written in its own.
          auto ffmpegConfigured = std::dynamic_pointer_cast<FFMAudioMediaEssence>(configured);
          // Read before the fill, since afterwards a depth taken from the source could not be told
          // from one the preset named. An open preset over a 24-bit source goes back to unset
          // below, while a preset of 16 stays at 16.
          const int64_t namedBits = ffmpegConfigured ? ffmpegConfigured->bitDepth() : kAVMUnsetEssenceValue;
          configured->updateUninitializedAttributesToMatchEssence(audio);
          if (ffmpegConfigured && (namedBits == kAVMUnsetEssenceValue || namedBits <= 0))
            ffmpegConfigured->setBitDepth(kAVMUnsetEssenceValue);
          // The fill covers the shared attributes only: a platform essence
          // that names no format takes the source's stream as well.
          auto platformConfigured = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(configured);
          auto platformSource = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(audio);
          if (platformConfigured && platformSource && platformConfigured->streamDescription().mFormatID == 0) {
            platformConfigured->setStreamDescription(platformSource->streamDescription());
            platformTracksKeepTheirSize_ = true;
            // Only gaps are filled: a channel count or depth that the preset names stays, although
            // the stream description was taken whole from the source.
            if (platformConfigured->channels() == kAVMUnsetEssenceValue || platformConfigured->channels() == 0) {
              platformConfigured->setChannels(platformSource->channels());
            }
            if (platformConfigured->bitDepth() == kAVMUnsetEssenceValue || platformConfigured->bitDepth() == 0) {
              platformConfigured->setBitDepth(platformSource->bitDepth());
            }
          }
          if (platformConfigured && !platformSource && platformConfigured->streamDescription().mFormatID == 0) {
            // Sound read through FFmpeg names no platform format: the
            // platform writer takes it as 16-bit linear PCM at the
            // source's rate and channel count.
            platformConfigured->setStreamDescription(LinearPCMDescription(*platformConfigured, audio));
            // Settings the preset brings are kept. New ones are derived from the stream
            // description just made, so that both tell the same: 16-bit integer samples,
            // little-endian and interleaved.
            if (platformConfigured->avAudioSettings().empty()) {
              const auto stream = platformConfigured->streamDescription();
              platformConfigured->setAvAudioSettings(platform::Dictionary{
                  {platform::kAVFormatIDKey, static_cast<uint64_t>(stream.mFormatID)},
                  {platform::kAVSampleRateKey, stream.mSampleRate},
                  {platform::kAVNumberOfChannelsKey, static_cast<uint64_t>(stream.mChannelsPerFrame)},
                  {platform::kAVLinearPCMBitDepthKey, static_cast<uint64_t>(stream.mBitsPerChannel)},
                  {platform::kAVLinearPCMIsFloatKey, false},
                  {platform::kAVLinearPCMIsBigEndianKey, false},
                  {platform::kAVLinearPCMIsNonInterleaved, false}});
            }
          }
          // Only format, rate and channels are named here, without the linear PCM keys, because a
          // stream taken from the source need not be linear PCM.
          if (platformConfigured && platformSource && platformConfigured->avAudioSettings().empty()) {
            const auto stream = platformConfigured->streamDescription();
            platformConfigured->setAvAudioSettings(platform::Dictionary{
                {platform::kAVFormatIDKey, static_cast<uint64_t>(stream.mFormatID)},
                {platform::kAVSampleRateKey, stream.mSampleRate},
                {platform::kAVNumberOfChannelsKey, static_cast<uint64_t>(stream.mChannelsPerFrame)}});
          }
          break;
        }
      }
    }
    chosen = configured;
  } else {
    for (const auto& group : groups) {
      if (!group) continue;
      for (const auto& source : *group) {
        if (auto audio = source ? source->audioMediaEssence() : nullptr) {
          // This is the source's own essence, not a copy. Unless it is exchanged below, it ends up
          // in the options, and later changes to it are seen on the source too.
          chosen = audio;
          break;
        }
      }
      if (chosen) break;
    }
    // No source has sound, so there is nothing to describe and the options stay as they are.
    if (!chosen) return;
    platformTracksKeepTheirSize_ = true;
  }
  // mediaWriterForTask goes by the video essence alone, so FFmpeg pictures mean an FFmpeg writer,
  // and the sound then needs an FFmpeg essence as well.
  if (ffmpegVideo && !std::dynamic_pointer_cast<FFMAudioMediaEssence>(chosen)) {
    // Filled from the source's own stream first, so that its rate and
    // channel count survive when the options name none.
    auto fresh = FFMAudioMediaEssence::mediaEssence();
    if (configured) fresh->updateUninitializedAttributesToMatchEssence(configured);
    auto sourceAudio = std::dynamic_pointer_cast<AVMAudioMediaEssence>(chosen);
    if (sourceAudio) {
      // With nothing configured, `chosen` is still the source's essence here: sound at 44100 Hz
      // with 1 channel keeps both where the new essence leaves them unset. Values already filled
      // from the configured essence are not replaced.
      if (fresh->sampleRate() == kAVMUnsetEssenceValue) fresh->setSampleRate(sourceAudio->sampleRate());
      if (fresh->channels() == kAVMUnsetEssenceValue) fresh->setChannels(sourceAudio->channels());
    }
    chosen = fresh;
  }
  if (configured && !configured->isEqual(*chosen)) chosen->updateUninitializedAttributesToMatchEssence(configured);
  if (auto ffmpegAudio = std::dynamic_pointer_cast<FFMAudioMediaEssence>(chosen)) {
    // Comes after the fills, so that it works on the values that will be written.
    FFMBase::ensureAudioMediaEssenceIsValid(ffmpegAudio);
  }
  audioOptions->setOutputEssence(chosen);
}

// Completes the options for writing, from the essences that building the readers left on the
// sources. First come size and rate, then the sound, then what the codec demands, and last the
// rate told to the overlays. Each step uses what the one before has settled, so their order
// matters. A task without conversion options is left alone.
void ORVMediaListConversionRoad::validateAllOutputSourcesForConversionListTask(
    const CCSInternalDistributedMediaListConversionTask& task, const platform::Dictionary& options) {
  auto conversionOptions = ORVConversionOptionsOfTask(task);
  if (!conversionOptions) return;
  std::vector<std::shared_ptr<CCSFileConversionSource>> sources;
  for (const auto& group : task.groupedListsOfFileConversionSources().value_or(CCSFileConversionSourceGroups{})) {
    if (group) sources.insert(sources.end(), group->begin(), group->end());
  }
  std::shared_ptr<AVMMediaEssence> videoEssence;
  if (!conversionOptions->omitVideo) {
    auto videoOptions = conversionOptions->videoConversionOptions();
    videoEssence = videoOptions ? videoOptions->outputEssence() : nullptr;
    auto video = std::dynamic_pointer_cast<AVMVideoMediaEssence>(videoEssence);
    // Size and rate are filled independently, and a valid value from the preset is not replaced: a
    // preset of 1280x720 without a rate keeps its size and takes only the rate.
    const bool wantDimensions = !video || !AVMMediaFormat::frameDimensionsAreValid(video->dimensions());
    const bool wantRate = !video || !AVMFramesPerSecondsIsValid(video->frameRate());
    // Called even when the preset names both, and it also brings the sources' valid rates into
    // their common form.
    const ORVRepresentativeVideo representative = discoverRepresentativeVideoPropertiesFromListOfMediaSources(sources);
    if (video && wantDimensions && AVMMediaFormat::frameDimensionsAreValid(representative.dimensions)) {
      video->setDimensions(representative.dimensions);
    }
    if (video && wantRate) {
      // The preset's own rate, half the sources' rate, or the sources' rate.
      if (AVMFramesPerSecondsIsValid(representative.frameRate)) videoOptions->inputFPS = representative.frameRate;
      const AVMFramesPerSeconds rate = AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(
          videoOptions->outputFramesPerSecondsForSourceRate(representative.frameRate));
      if (AVMFramesPerSecondsIsValid(rate)) {
        video->setFrameRate(rate);
        // The representative duration may be the base for mixed rates, which fits only if the
        // sources' own rate is written. At another rate, such as 25 from sources of 50, one frame
        // of the written rate is the base, here 1/25 s. Both rates were scaled the same way, so
        // they can be compared directly.
        videoEssence->setTimeBase(rate == representative.frameRate ? representative.frameDuration
                                                                   : AVMFramesPerSecondsFrameDuration(rate));
      }
    }
  }
  if (!conversionOptions->omitAudio) configureAudioOutputEssenceForConversionTask(task);
  if (auto ffmpegVideo = std::dynamic_pointer_cast<FFMVideoMediaEssence>(videoEssence)) {
    // A DNxHD file is written at a rate of its profiles: the line that says
    // so when the sources' rate is not one names the item.
    if (FFMEssenceIsDNxHD(*ffmpegVideo)) FFMApplyDNxHDProfile(*ffmpegVideo, ItemNameOfSources(sources));
    // Has to follow the DNxHD profile, so that the remaining attributes are filled for the rate
    // the profile settled.
    FFMBase::populateOutputVideoEssence(ffmpegVideo, ffmpegVideo->ffCodecId());
  } else if (auto platformVideo = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(videoEssence)) {
    // The order is the preference: the 16-bit formats stand before the 8-bit ones, so depth is
    // kept where the writer can take either.
    std::vector<int64_t> preferred = PixelFormatList(&options, kORV16BitInputKey);
    const std::vector<int64_t> shallow = PixelFormatList(&options, kORV8BitInputKey);
    preferred.insert(preferred.end(), shallow.begin(), shallow.end());
    platformVideo->populateUninitializedAttributesWithOrderedListOfPreferredPixelFormats(preferred);
  }
  // The rate the pictures are written at (a codec's own rate where it has
  // only some) is the task's one answer: the writers, the timecode track and
  // the burnt-in timecode all count at it.
  auto writtenVideo = std::dynamic_pointer_cast<AVMVideoMediaEssence>(videoEssence);
  // Taken from the essence rather than from the rate computed above, because the codec steps may
  // have moved it. The start timecode reads outputFPS when the writer is made, so validation has
  // to run before mediaWriterForTask.
  if (auto videoOptions = conversionOptions->videoConversionOptions();
      videoOptions && writtenVideo && AVMFramesPerSecondsIsValid(writtenVideo->frameRate())) {
    videoOptions->outputFPS = writtenVideo->frameRate();
    if (auto overlays = videoOptions->overlayOptions())
      overlays->updateTimecodeOverlaysWithNaturalOutputFPS(videoOptions->outputFPS);
  }
}

bool ORVMediaListConversionRoad::conversionTaskIsUsingFFmpegOutput(
    const CCSInternalDistributedMediaListConversionTask& task) {
  auto options = ORVConversionOptionsOfTask(task);
  if (!options) return false;
  // A medium that is omitted is not asked, so an FFmpeg essence still present in its options does
  // not count.
  if (!options->omitVideo) {
    auto video = options->videoConversionOptions();
    if (video && std::dynamic_pointer_cast<FFMVideoMediaEssence>(video->outputEssence())) return true;
  }
  if (!options->omitAudio) {
    auto audio = options->audioConversionOptions();
    if (audio && std::dynamic_pointer_cast<FFMAudioMediaEssence>(audio->outputEssence())) return true;
  }
  return false;
}

// --- factories ---

std::shared_ptr<AVMMediaReader> ORVMediaListConversionRoad::readerForMediaFileAtURL(
    const platform::URL& url, const HDFUtilityRef& utility, const AVMMediaEssenceList& knownEssences,
    const platform::Dictionary& options) {
  // A format family with a reader of its own goes before both libraries. The utility is
  // dereferenced only after a factory was found for it.
  if (const auto family = AVCFormatFamilyFactoriesOf(utility.get()).mediaReader) return family(url, *utility, options);
  std::shared_ptr<AVMMediaEssence> video, audio;
  for (const auto& essence : knownEssences) {
    if (!video && std::dynamic_pointer_cast<AVMVideoMediaEssence>(essence)) video = essence;
    if (!audio && std::dynamic_pointer_cast<AVMAudioMediaEssence>(essence)) audio = essence;
  }
  bool ffmpeg;
  // The library whose essence class describes the source also reads it. Video decides when both
  // are known, since one reader serves both media; sound is asked only without video.
  if (video) {
    ffmpeg = std::dynamic_pointer_cast<FFMVideoMediaEssence>(video) != nullptr;
  } else if (audio) {
    ffmpeg = std::dynamic_pointer_cast<FFMAudioMediaEssence>(audio) != nullptr;
  } else {
    int64_t platformCount = 0, ffmpegCount = 0;
    if (auto source = AVCMediaURLSource::mediaSourceWithURL(url, 0)) {
      for (const auto& input : source->allTrackDecoderInputs()) {
        if (!input) continue;
        if (input->avPlayable()) ++platformCount;
        if (input->ffPlayable()) ++ffmpegCount;
      }
    }
    // A track that both libraries can play counts for both, and a tie goes to the platform. With
    // two tracks, 1 for the platform and 2 for FFmpeg choose FFmpeg; 2 and 2, or a file where
    // neither finds a track, choose the platform reader.
    ffmpeg = ffmpegCount > platformCount;
  }
  if (ffmpeg) return FFMMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
  return AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
}

std::shared_ptr<AVMMediaWriter> ORVMediaListConversionRoad::mediaWriterForTask(
    const CCSInternalDistributedMediaListConversionTask& task, const std::string& desiredFileName,
    const std::optional<std::string>& desiredExtension, const std::string& temporaryFolder) {
  auto options = ORVConversionOptionsOfTask(task);
  std::shared_ptr<AVMMediaEssence> videoEssence, audioEssence;
  if (options) {
    if (auto video = options->videoConversionOptions()) videoEssence = video->outputEssence();
    if (auto audio = options->audioConversionOptions()) audioEssence = audio->outputEssence();
  }
  auto ffmpegVideo = std::dynamic_pointer_cast<FFMVideoMediaEssence>(videoEssence);
  auto ffmpegAudio = std::dynamic_pointer_cast<FFMAudioMediaEssence>(audioEssence);
  // The video essence decides alone when there is one; the sound is asked only for output without
  // pictures.
  const bool ffmpeg = videoEssence ? ffmpegVideo != nullptr : ffmpegAudio != nullptr;
  if (ffmpeg) {
    platform::Dictionary writerOptions;
    if (videoEssence && desiredExtension) writerOptions.set(kAVMPreferredExtensionKey, *desiredExtension);
    if (ffmpegVideo) writerOptions.set(kAVMVideoFormatKey, static_cast<uint64_t>(ffmpegVideo->codecId()));
    if (ffmpegAudio) writerOptions.set(kAVMAudioFormatKey, static_cast<uint64_t>(ffmpegAudio->codecId()));
    // Only output with pictures gets a start timecode, as it is counted in frames. An invalid
    // start sets neither key, so a rate does not appear without its timecode.
    if (options && videoEssence) {
      const auto [start, rate] = StartTimecodeOfTask(task, *options);
      if (start != kInvalidBCDTimecode) {
        writerOptions.set(kAVMTimecodeEncodedStartTime, start);
        writerOptions.set(kAVMTimecodeFrameRateKey, rate);
      }
    }
    // The same options name the file and then open the writer, so both go by the same codecs and
    // extension. If no file can be named, the result is a null writer, which the caller has to
    // test for.
    const auto url =
        FFMMediaURLWriter::mediaURLToBeWrittenAtDirectory(temporaryFolder, desiredFileName, &writerOptions);
    if (!url) return nullptr;
    platform::Log("Output file:%s", url->path().c_str());
    return FFMMediaURLWriter::mediaWriterWithURL(*url, &writerOptions);
  }
  // The platform writer gets only the extension, and only for the name of the file. Codecs and
  // start timecode are not handed over at this point.
  platform::Dictionary naming;
  if (desiredExtension) naming.set(kAVMPreferredExtensionKey, *desiredExtension);
  const auto url = AVMMediaURLWriter::mediaURLToBeWrittenAtDirectory(temporaryFolder, desiredFileName, &naming);
  if (!url) return nullptr;
  return AVMFoundationMediaURLWriter::mediaWriterWithURL(*url, nullptr);
}
