/*
 * Converts media files, camera raw clips and image sequences into one output file, and exports
 * movies with or without added audio. A static factory picks the reader for the source;
 * configureConversionOutputWithOptions then sets up the writer and the track converters;
 * asynchronuslyConvertAssetWithCompletionHandler runs them, in that order. Added or extracted
 * audio is converted by further instances of the same class and joined to the picture in a closing
 * export. Work goes to temporary files, and the result is moved to its final path last. Shared
 * members are guarded by mutex_.
 */
#include "conversion/AVCMediaAssetConverter.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "camera_raw/arri/ARRAssetIOPipeline.h"
#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/red/REDDecodeQueue.h"
#include "camera_raw/cinemadng/ADBAssetVolumeIOPipeline.h"
#include "camera_raw/red/REDAssetIOPipeline.h"
#include "conversion/AVCFormatFamilyFactories.h"
#include "conversion/AVCInternalMediaAssetConversionOutput.h"
#include "conversion/AVCInternalMediaAssetConverterInput.h"
#include "conversion/AVCMediaBridge.h"
#include "conversion/AVCNativeAVMediaTrackConverter.h"
#include "conversion/AVCNonNativeMediaTrackConverter.h"
#include "conversion/AVCVolumeMediaAssetConverter.h"
#include "ffmpeg_access/FFMAssetTrackReader.h"
#include "format_detection/HDFRawImageSequenceUtility.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/dispatch/callback_answer.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/media/audio_mix.h"
#include "conversion/playback/AVPImageVolumeIOPipeline.h"
#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/media/asset_writer.h"
#include "platform/media/export_session.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/process/process.h"

// The queues must stay separate. combineAudioFileURLs runs inside conversionQueue_ and blocks
// there until the blocks on audioMergeQueue_ have written the mix; on one shared serial queue that
// wait would hold up the very work it waits for.
AVCMediaAssetConverter::AVCMediaAssetConverter()
    : conversionQueue_(platform::DispatchQueue::serial("conversionQueue")),
      audioMergeQueue_(platform::DispatchQueue::serial("audioMergeQueue")),
      percentageUpdateQueue_(platform::DispatchQueue::serial("percentage queue")) {}

// Common start of the factories: it stores the URL, the scratch folder and the audio list, and
// opens nothing, so it does not check that the source exists. The result cannot convert until a
// factory adds an asset reader or a non-native asset. No lock is taken because nobody else holds
// the new object yet.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::converterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  auto converter = std::make_shared<AVCMediaAssetConverter>();
  converter->multiMediaFileURL_ = url;
  converter->temporaryDirectory_ = temporaryDirectory;
  if (additionalAudioFiles) converter->externalAudioURLs_ = *additionalAudioFiles;
  return converter;
}

// Has the bundled afconvert tool write the sound of the file as 16-bit integer WAVE and returns
// the new file. The call blocks until the tool ends or kAVCAudioSideFileTimeout has passed. No
// value means failure, and the failure has been logged by then.
std::optional<platform::URL> AVCMediaAssetConverter::ima4SideFileForMultiMediaFileAtURL(
    const platform::URL& url, const std::string& temporaryDirectory) {
  std::error_code error;
  std::filesystem::create_directories(temporaryDirectory, error);
  // A private folder per conversion: two IMA4 sources never share one file.
  std::string pattern = (std::filesystem::path(temporaryDirectory) / "addAudioOut-XXXXXX").string();
  // mkdtemp replaces the six X characters in the string itself, so from here on pattern is the
  // real folder path.
  if (!::mkdtemp(pattern.data())) {
    platform::Log("Could not make a folder for the IMA4 audio of %s", url.lastPathComponent().c_str());
    return std::nullopt;
  }
  const std::string output = pattern + "/AudioOut.wav";
  const std::string tool = platform::BundleLibexecFolder() + "/afconvert";
  platform::ProcessResult result = platform::RunAndCapture(tool, {"-f", "WAVE", "-d", "I16", url.path(), output},
                                                           std::nullopt, kAVCAudioSideFileTimeout);
  struct stat info {};
  // An exit status of 0 is not taken as proof of a result: the file must exist and hold at least
  // one byte. The stat call comes before the size test because it fills info.
  if (!result.launched || result.timedOut || result.terminationStatus != 0 || ::stat(output.c_str(), &info) != 0 ||
      info.st_size == 0) {
    platform::Log("The audio converter could not convert the IMA4 audio of %s: %s", url.lastPathComponent().c_str(),
                  result.standardError.c_str());
    // The folder goes too, so a failed run leaves neither an empty folder nor half a file behind.
    std::filesystem::remove_all(pattern, error);
    return std::nullopt;
  }
  return platform::URL::fileURLWithPath(output);
}

// Chooses between the platform reader and FFmpeg. A road is open when the video and the audio
// input can both use it, and a missing stream blocks neither. With video playable on both roads
// and audio only through FFmpeg, platformRoad is false and ffmpegRoad true. When both are open the
// platform is tried first. Null means that no road is open or that no asset could be opened.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(url);
  if (!inputs) return nullptr;
  std::shared_ptr<HDFDecoderVideoInput> video;
  std::shared_ptr<HDFDecoderAudioInput> audio;
  for (const auto& input : *inputs) {
    // The first video and the first audio input decide the road. Further inputs of the same kind
    // have no say here but stay in the list stored as decoderInputs_.
    if (!video)
      if (auto v = std::dynamic_pointer_cast<HDFDecoderVideoInput>(input)) video = v;
    if (!audio)
      if (auto a = std::dynamic_pointer_cast<HDFDecoderAudioInput>(input)) audio = a;
    if (video && audio) break;
  }
  // A capability of 0 in either stream refuses the whole file, even when the other stream could be
  // played.
  if (video && video->playbackCapability() == 0) return nullptr;
  if (audio && audio->playbackCapability() == 0) return nullptr;
  const bool platformRoad = (!video || video->avPlayable()) && (!audio || audio->avPlayable());
  const bool ffmpegRoad = (!video || video->ffPlayable()) && (!audio || audio->ffPlayable());
  const bool ima4 = audio && audio->isIMA4Audio();

  // A working copy: the side file can be added without changing the caller's list. It has to be
  // complete before converterForMultiMediaFileAtURL runs, since that call copies it into the
  // converter.
  std::optional<std::vector<platform::URL>> audioFiles = additionalAudioFiles;
  if (ima4) {
    // The IMA4 samples come from this side file only; the bridges write none.
    if (auto sideFile = ima4SideFileForMultiMediaFileAtURL(url, temporaryDirectory)) {
      if (!audioFiles) audioFiles.emplace();
      audioFiles->push_back(*sideFile);
    }
  }
  auto converter = converterForMultiMediaFileAtURL(url, audioFiles, temporaryDirectory);
  if (!converter) return nullptr;
  // Set for IMA4 sources even when the side file could not be made.
  if (ima4) converter->intermediateAudioRequired_ = true;
  {
    std::lock_guard lock(converter->mutex_);
    converter->decoderInputs_ = *inputs;
    converter->hasDecoderInputs_ = true;
  }
  if (platformRoad) {
    platform::Dictionary options{{platform::kAVURLAssetPreferPreciseDurationAndTimingKey, true}};
    auto asset = platform::Asset::assetWithURL(url, options);
    std::shared_ptr<platform::Error> error;
    std::shared_ptr<platform::AssetReader> reader;
    if (asset) reader = platform::AssetReader::assetReaderWithAsset(asset, &error);
    std::lock_guard lock(converter->mutex_);
    converter->inputAsset_ = asset;
    converter->assetReader_ = reader;
    // A platform failure is not the end: control falls through to FFmpeg when ffmpegRoad allows
    // it.
    if (asset && reader && !error) return converter;
  }
  if (ffmpegRoad) {
    auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
    if (asset) {
      std::lock_guard lock(converter->mutex_);
      // Only the asset is stored here. The reading pipeline for each video track is built later,
      // during configuration, when the options are known.
      converter->nonNativeMediaFileAsset_ = asset;
      converter->intermediateAudioRequired_ = true;
      return converter;
    }
  }
  return nullptr;
}

// Treats a folder of still frames as a movie. The frame list comes from the image sequence utility
// in playing order, and a folder without frames, or one that makes no volume, gives null.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioURLs,
    const std::string& temporaryDirectory) {
  auto frames = HDFRawImageSequenceUtility::sharedInstance()->orderedRawImageSequenceURLsAtURL(url);
  if (frames.empty()) return nullptr;
  auto volume = AVPImageVolume::imageVolumeAtURL(url, std::move(frames), {}, {}, {});
  if (!volume) return nullptr;
  // The sidecar's rate when the folder has one (as detection reports it),
  // else 30 frames per second.
  if (volume->videoFrameRate() == 0)
    volume->setVideoFrameRate(HDFRawImageSequenceUtility::sharedInstance()->videoFrameRateForFileAtURL(url));
  // A rate of 0 means that none is known yet. The value must be nonzero before the conversion is
  // configured, because outputFrameDurationForAVMAssetVideoTrack derives the length of each output
  // frame from it.
  if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(kHDFImageSequenceDefaultFrameRate);
  auto converter = converterForMultiMediaFileAtURL(url, additionalAudioURLs, temporaryDirectory);
  std::lock_guard lock(converter->mutex_);
  converter->imageVolume_ = volume;
  converter->nonNativeMediaFileAsset_ = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
  return converter;
}

std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::cinemanDNGMediaAssetConverterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  auto volume = ADBCinemaDNGVolume::volumeForURL(url);
  if (!volume) return nullptr;
  auto converter = converterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
  std::lock_guard lock(converter->mutex_);
  // The stored volume also marks the kind of source: the choice of pipeline, the frame duration
  // and the decoded size are each decided by testing which volume is set.
  converter->cinemaDNGVolume_ = volume;
  converter->nonNativeMediaFileAsset_ = ADBAssetVolumeIOPipeline::assetForMediaVolume(volume);
  return converter;
}

// Needs both the volume, which later supplies frame list and metadata, and the asset, which
// supplies the tracks. If either is missing no converter is built.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::arriRawMediaAssetConverterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  auto volume = ARRVolume::volumeForURL(url);
  if (!volume) return nullptr;
  auto asset = ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(url);
  if (!asset) return nullptr;
  auto converter = converterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
  std::lock_guard lock(converter->mutex_);
  converter->arriRawVolume_ = volume;
  converter->nonNativeMediaFileAsset_ = asset;
  return converter;
}

std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  auto asset = REDAssetIOPipeline::assetForR3DFileAtURL(url);
  if (!asset) return nullptr;
  auto converter = converterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
  // There is no volume object for this kind of source, so a flag takes its place when the pipeline
  // and the frame duration are chosen.
  converter->redR3DConversion_ = true;
  std::lock_guard lock(converter->mutex_);
  converter->nonNativeMediaFileAsset_ = asset;
  return converter;
}

// True once a platform reader exists for the source. configureConversionOutputWithOptions decides
// between its two roads by the same member.
bool AVCMediaAssetConverter::avFoundationCanHandleNativley() const {
  std::lock_guard lock(mutex_);
  return assetReader_ != nullptr;
}

// Deliberately empty: the results of the tracks arrive through the completions passed to
// convertMediaTrackWithCompletionHandler, not through this call.
void AVCMediaAssetConverter::conversionTasksEndedForConverter(AVCMediaConverter&,
                                                              const std::shared_ptr<platform::Error>&) {}

// The getters copy the value under mutex_, so a caller keeps a stable snapshot while another
// thread changes the member. Code that already holds mutex_ reads the members directly and does
// not go through a getter, so one thread does not take the lock twice.
platform::URL AVCMediaAssetConverter::multiMediaFileURL() const {
  std::lock_guard lock(mutex_);
  return multiMediaFileURL_;
}
HDFDecoderInputList AVCMediaAssetConverter::decoderInputs() const {
  std::lock_guard lock(mutex_);
  return decoderInputs_;
}
platform::AssetRef AVCMediaAssetConverter::inputAsset() const {
  std::lock_guard lock(mutex_);
  return inputAsset_;
}
std::shared_ptr<platform::AssetReader> AVCMediaAssetConverter::assetReader() const {
  std::lock_guard lock(mutex_);
  return assetReader_;
}
std::shared_ptr<AVMAsset> AVCMediaAssetConverter::nonNativeMediaFileAsset() const {
  std::lock_guard lock(mutex_);
  return nonNativeMediaFileAsset_;
}
std::vector<platform::URL> AVCMediaAssetConverter::externalAudioURLs() const {
  std::lock_guard lock(mutex_);
  return externalAudioURLs_;
}
std::string AVCMediaAssetConverter::temporaryDirectory() const {
  std::lock_guard lock(mutex_);
  return temporaryDirectory_;
}
std::shared_ptr<ARRVolume> AVCMediaAssetConverter::arriRawVolume() const {
  std::lock_guard lock(mutex_);
  return arriRawVolume_;
}
std::shared_ptr<ADBCinemaDNGVolume> AVCMediaAssetConverter::cinemaDNGVolume() const {
  std::lock_guard lock(mutex_);
  return cinemaDNGVolume_;
}
std::shared_ptr<AVPImageVolume> AVCMediaAssetConverter::imageVolume() const {
  std::lock_guard lock(mutex_);
  return imageVolume_;
}

// ---- export roads

namespace {

// The text is stored as the error's domain and the code is 0. Success is a null pointer, so the
// code must not be used to tell the two apart.
std::shared_ptr<platform::Error> ExportError(const std::string& text) {
  return platform::Error::errorWithDomain(text, 0);
}

// Sample copies from reader outputs to writer inputs, each pair pulled on
// its own queue as its input asks, so the writer can interleave the
// tracks. False when an input refused a sample, a reader failed or the
// copy did not end in time.
struct CopyPair {
  // The reader is kept beside its output because a null sample is ambiguous: only the reader's
  // status tells the end of the track from a failed read.
  platform::AssetReaderRef reader;
  platform::AssetReaderTrackOutputRef output;
  platform::AssetWriterInputRef input;
};

// One pull of a pump: moves samples while the input is ready. True when the
// pump has ended (no more samples, a refusal, a failed reader, or a writer
// that stopped and left the input not ready); false to wait for the next call.
template <class Next>
bool PumpSamples(const platform::AssetWriterInputRef& input, const platform::AssetWriterRef& writer, Next&& next,
                 const std::function<bool()>& readerFailed, std::atomic<bool>& failed) {
  // Readiness is asked again before each sample, so the writer can hold one track back while
  // another catches up.
  while (input->isReadyForMoreMediaData()) {
    auto sample = next();
    if (!sample) {
      if (readerFailed()) failed.store(true);
      return true;
    }
    if (!input->appendSampleBuffer(sample)) {
      failed.store(true);
      return true;
    }
  }
  // The input is not ready here. While the writer is still writing, another call will follow; once
  // it has stopped none can be expected, so the pump ends as failed instead of leaving the waiting
  // thread to its timeout.
  if (writer->status() != platform::AssetWriterStatus::Writing) {
    failed.store(true);
    return true;
  }
  return false;
}

// Blocks the caller until each pair has ended or the timeout has passed. The group holds one entry
// per pair, and failed is shared by the pairs, so one bad track makes the whole copy fail although
// the others may run to their end.
bool CopySamples(const std::vector<CopyPair>& pairs, const platform::AssetWriterRef& writer, double timeout) {
  auto done = platform::DispatchGroup::create();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  for (const auto& pair : pairs) {
    auto queue = platform::DispatchQueue::serial("export copy queue");
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The group is entered before the request, because the block may run at once on its queue and
    // its leave must not come before the enter.
    done->enter();
    // Everything is captured by value through shared pointers: after a timeout this function
    // returns while blocks may still run, and they must not touch its stack.
    pair.input->requestMediaDataWhenReadyOnQueue(queue, [pair, writer, done, failed, ended] {
      // The block can be called again after the track has ended. The flag stops such calls, and
      // the exchange below makes sure that markAsFinished and leave happen once per pair, since a
      // second leave would unbalance the group.
      if (ended->load()) return;
      const bool finished = PumpSamples(
          pair.input, writer, [&] { return pair.output->copyNextSampleBuffer(); },
          [&] { return pair.reader->status() == platform::AssetReaderStatus::Failed; }, *failed);
      if (!finished || ended->exchange(true)) return;
      pair.input->markAsFinished();
      done->leave();
    });
  }
  // On a timeout the pumps may still be at work. Both callers cancel the writer when they get
  // false, which makes PumpSamples see a writer that is no longer writing and stop.
  if (!done->wait(timeout)) return false;
  return !failed->load();
}

// Re-encodes the video tracks and copies the audio as linear PCM through the
// platform reader and writer.
std::shared_ptr<platform::Error> ReencodeExport(const platform::AssetRef& asset, const platform::URL& destination,
                                                const std::string& fileType, const std::string& videoCodec,
                                                bool optimizeForNetwork) {
  std::shared_ptr<platform::Error> error;
  auto reader = platform::AssetReader::assetReaderWithAsset(asset, &error);
  if (!reader) return error ? error : ExportError("Pipeline config error");
  auto writer = platform::AssetWriter::assetWriterWithURL(destination, fileType, &error);
  if (!writer) return error ? error : ExportError("Writer config error");
  writer->setShouldOptimizeForNetworkUse(optimizeForNetwork);
  // One reader serves all tracks here, so it is left out of the pair and added when the list is
  // turned into CopyPair entries.
  struct Pair {
    platform::AssetReaderTrackOutputRef output;
    platform::AssetWriterInputRef input;
  };
  std::vector<Pair> pairs;
  for (const auto& track : asset->tracks()) {
    // Read settings say what the samples are decoded to, write settings what they are encoded to.
    // Video gets both. Audio gets only the first, so the writer takes the PCM samples as the
    // reader delivers them.
    std::optional<platform::Dictionary> readSettings, writeSettings;
    if (track->mediaType() == platform::kAVMediaTypeVideo) {
      readSettings =
          platform::Dictionary{{platform::kCVPixelBufferPixelFormatTypeKey, int64_t(platform::FourCharCode("2vuy"))},
                               {platform::kCVPixelBufferIOSurfacePropertiesKey, platform::Dictionary{}}};
      // The frame keeps the track's natural size; the conversion to an integer cuts off any
      // fraction, so 1919.5 would become 1919.
      writeSettings = platform::Dictionary{{platform::kAVVideoCodecKey, videoCodec},
                                           {platform::kAVVideoWidthKey, int64_t(track->naturalSize().width)},
                                           {platform::kAVVideoHeightKey, int64_t(track->naturalSize().height)}};
    } else if (track->mediaType() == platform::kAVMediaTypeAudio) {
      readSettings = platform::Dictionary{{platform::kAVFormatIDKey, int64_t(platform::FourCharCode("lpcm"))}};
    } else {
      // Tracks that are neither video nor audio, such as timecode, are not carried into the
      // re-encoded file.
      continue;
    }
    auto output = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, readSettings);
    auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(track->mediaType(), writeSettings);
    // A track that cannot be added ends the whole export, so the result is never silently short of
    // a sound or picture track.
    if (!output || !input || !reader->canAddOutput(output) || !writer->canAddInput(input))
      return ExportError("Track converter creation error");
    reader->addOutput(output);
    writer->addInput(input);
    pairs.push_back({output, input});
  }
  // Reached when the source has no video or audio track. Failing here avoids starting a writer
  // that has no input.
  if (pairs.empty()) return ExportError("Track converter creation error");
  if (!reader->startReading()) return ExportError("Pipeline config error");
  if (!writer->startWriting()) return ExportError("Writer config error");
  // The session must be opened after startWriting and before the first sample is appended.
  // Starting it at zero leaves the sample times of the source as they are.
  writer->startSessionAtSourceTime(platform::MediaTimeMake(0, 1));
  std::vector<CopyPair> copies;
  for (const auto& pair : pairs) copies.push_back({reader, pair.output, pair.input});
  if (!CopySamples(copies, writer, AVCMediaAssetConverter::kExportTimeout)) {
    writer->cancelWriting();
    return ExportError("Track converter creation error");
  }
  if (!writer->finishWriting()) return ExportError("Writer config error");
  return nullptr;
}

}  // namespace

// Exports a movie either by pass-through, which copies the stored samples, or by re-encoding when
// the options name another preset. It blocks until the work is over, and the completion runs on
// the calling thread before the function returns.
void AVCMediaAssetConverter::exportMultiMediaFileAtURL(const platform::URL& source, const platform::URL& destination,
                                                       const std::shared_ptr<AVCMediaConversionOptions>& options,
                                                       const ExportCompletion& completion) {
  auto finish = [&](const std::shared_ptr<platform::Error>& error) {
    if (completion) completion(error);
  };
  std::shared_ptr<platform::Error> error;
  auto asset =
      platform::Asset::assetWithURL(source, {{platform::kAVURLAssetPreferPreciseDurationAndTimingKey, true}}, &error);
  if (!asset) return finish(error ? error : ExportError("Pipeline config error"));
  std::error_code removeError;
  // An old file is removed because the platform writers do not overwrite one. This comes after the
  // source has been opened, so an unreadable source leaves the old destination alone.
  std::filesystem::remove(destination.path(), removeError);
  const std::string fileType =
      options && options->convertedFileType() ? *options->convertedFileType() : platform::kAVFileTypeQuickTimeMovie;
  const bool network = options && options->prepareForInternetStreaming;
  const auto video = options ? options->videoConversionOptions() : nullptr;
  const bool hasVideo = !asset->tracksWithMediaType(platform::kAVMediaTypeVideo).empty();
  std::string preset = platform::kAVAssetExportPresetPassthrough;
  // The preset of the options counts only for a source with a video track. An audio-only source
  // stays with pass-through whatever the options say.
  if (hasVideo && video && !video->exportPreset().empty()) preset = video->exportPreset();

  // Inside this branch video cannot be null, because the preset can differ from pass-through only
  // when it was taken from that object. An empty codec name becomes "jpeg".
  if (preset != platform::kAVAssetExportPresetPassthrough) {
    // The platform layer exports by pass-through only: a preset export is a
    // re-encode through its reader and writer.
    const std::string codec = video->videoCodec().empty() ? "jpeg" : video->videoCodec();
    return finish(ReencodeExport(asset, destination, fileType, codec, network));
  }
  auto session = platform::AssetExportSession::exportSessionWithAsset(asset, preset);
  if (!session) return finish(ExportError("Writer config error"));
  session->setOutputURL(destination);
  session->setOutputFileType(fileType);
  session->setShouldOptimizeForNetworkUse(network);
  auto exported = platform::CallbackAnswer<>::create();
  session->exportAsynchronouslyWithCompletionHandler(exported->reply());
  if (!exported->waitFor(kExportTimeout)) {
    // After the cancel the session gets up to 60 more seconds to deliver its callback. The result
    // is a timeout error in either case.
    session->cancelExport();
    exported->wait(60);
    return finish(ExportError("Export timed out"));
  }
  exported->settle();
  // The callback only says that the session has ended. Whether it succeeded is read from its
  // status.
  if (session->status() == platform::AssetExportSessionStatus::Completed) return finish(nullptr);
  finish(session->error() ? session->error() : ExportError("Export failed"));
}

// ---- source descriptions

platform::Dictionary AVCMediaAssetConverter::defaultVideoDecodingSettingsForCVPixelFormatType(uint32_t pixelFormat) {
  // The empty IOSurface dictionary is not a leftover: in Core Video its presence asks for buffers
  // backed by an IOSurface with default properties.
  return {{platform::kCVPixelBufferPixelFormatTypeKey, int64_t(pixelFormat)},
          {platform::kCVPixelBufferIOSurfacePropertiesKey, platform::Dictionary{}}};
}

// Finds how long one output frame lasts, from the source object and not from the track passed in.
// The kinds of source are tested one after the other, and an invalid time at the end means that no
// rate is known. nonNativeVideoTrackConverterForTrack then builds no converter, unless its options
// bring a duration of their own.
platform::MediaTime AVCMediaAssetConverter::outputFrameDurationForAVMAssetVideoTrack(
    const std::shared_ptr<AVMAssetTrack>&) const {
  if (auto volume = arriRawVolume()) {
    const AVMURLList frames = volume->orderedFrameURLs();
    // The rate comes in thousandths, taken from the first frame file: 23976 becomes 23.976 frames
    // per second. INT64_MAX is the mark for an unknown rate, also used for an empty frame list,
    // and leads to 25.
    const uint64_t thousandths =
        frames.empty() ? uint64_t(INT64_MAX) : ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(frames.front());
    return AVCFrameDurationForRate(thousandths == uint64_t(INT64_MAX) ? 25.0f
                                                                      : static_cast<float>(thousandths) / 1000.0f);
  }
  if (redR3DConversion_) return AVCFrameDurationForRate(REDDecodeQueue::videoFrameRateForR3DFile(multiMediaFileURL()));
  if (auto volume = cinemaDNGVolume()) return AVCFrameDurationForFrameRateCode(volume->presentationFrameRate());
  if (auto volume = imageVolume()) return AVCFrameDurationForFrameRateCode(volume->videoFrameRate());
  for (const auto& input : decoderInputs()) {
    auto video = std::dynamic_pointer_cast<HDFDecoderVideoInput>(input);
    if (!video) continue;
    const AVRational rate = video->ffFrameRate();
    // The duration is the inverted rate, kept as an exact fraction: 30000/1001 frames per second
    // gives a time of 1001/30000 s. The floating-point avFPS is used only when this fraction is
    // unusable.
    if (rate.num > 0 && rate.den > 0) return platform::MediaTimeMake(rate.den, rate.num);
    if (video->avFPS() > 0) return AVCFrameDurationForRate(video->avFPS());
    // Only the first video input is asked; without a usable rate there, the duration is invalid.
    break;
  }
  return platform::kMediaTimeInvalid;
}

// Gives the size in which frames leave the reader, which becomes the output size when the options
// set none. No value means unknown, and the settings functions then depend on a size from the
// options.
std::optional<platform::Size> AVCMediaAssetConverter::decodedInputDimensionsForAVMAssetVideoTrack(
    const std::shared_ptr<AVMAssetTrack>&) const {
  // A size with a zero side is reported as unknown, so callers need not test for it separately.
  auto tangible = [](platform::Size size) -> std::optional<platform::Size> {
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
  };
  if (auto volume = arriRawVolume()) {
    const AVMURLList frames = volume->orderedFrameURLs();
    if (frames.empty()) return std::nullopt;
    // The metadata of the first frame stands for the whole clip. Both keys must be present, since
    // one side alone does not make a size.
    const platform::Dictionary metadata = ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(frames.front());
    if (!metadata.contains("Width") || !metadata.contains("Height")) return std::nullopt;
    return platform::Size{metadata.doubleForKey("Width"), metadata.doubleForKey("Height")};
  }
  if (auto volume = cinemaDNGVolume()) return tangible(volume->nativeDimensions());
  // The image-volume reader delivers the frames at their own size: the
  // declared size is the delivered one.
  if (auto volume = imageVolume()) return AVCImageVolumeDeliveredSize(*volume, platform::FourCharCode("2vuy"));
  for (const auto& input : decoderInputs())
    if (auto video = std::dynamic_pointer_cast<HDFDecoderVideoInput>(input)) return tangible(video->ffDimensions());
  return std::nullopt;
}

// ---- conversion roads

namespace {

// How long one step of a conversion may take before it is given up: the
// longest sources are hours long, so the limit only catches a step that
// will never end.
constexpr double kConversionStepTimeout = 24 * 3600;

// An error without text, for failures that have no better description. It is still a non-null
// pointer, so the tests for an error treat it like any other.
std::shared_ptr<platform::Error> EmptyError() { return platform::Error::errorWithDomain("", 0); }
std::shared_ptr<platform::Error> NamedError(const std::string& text) {
  return platform::Error::errorWithDomain(text, 0);
}

// A name taken from an input, fit to head a folder name: never "", "." or
// "..", never a path.
std::string FolderNameFrom(std::string name) {
  // Slashes are replaced before the test for reserved names. "Take/1" becomes "Take_1", while ".."
  // and an empty name become "Audio".
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") name = "Audio";
  return name;
}

// A new private folder "<prefix>-XXXXXX" inside parent; nullopt when it
// cannot be made.
std::optional<std::string> MakePrivateFolder(const std::string& parent, const std::string& prefix) {
  // The error of this step is not looked at, because mkdtemp fails in turn when the parent does
  // not exist. Its six X characters become a unique ending, so equal prefixes still give different
  // folders.
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  std::string pattern = (std::filesystem::path(parent) / (FolderNameFrom(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    platform::Log("Could not make a scratch folder in %s", parent.c_str());
    return std::nullopt;
  }
  return pattern;
}

// Moves a file into place (see platform::MoveFileIntoPlace): the final
// output never holds a partial file.
std::shared_ptr<platform::Error> MovedIntoPlace(const std::string& from, const std::string& to) {
  // Null means success. The reason is taken from errno straight after the failed move, before
  // another call can change it.
  if (platform::MoveFileIntoPlace(from, to)) return nullptr;
  return NamedError("The output could not be moved into place: " + std::string(std::strerror(errno)));
}

// The system clock counts from 1970 on the supported platforms. From there to 2001 are 31 years
// with 8 leap days, so 11323 days of 86400 s, which is the 978307200 taken off here.
double SecondsSinceReferenceDate() {
  using namespace std::chrono;
  // The reference date is 2001-01-01 00:00:00 UTC.
  return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0;
}

// The format must hold one floating-point conversion and then one %s, in that order.
// "CombinedAudio-%f.%s" with "m4a" at 700000000.5 s gives "CombinedAudio-700000000.500000.m4a". A
// longer name is cut at 127 characters.
std::string StampedName(const char* format, const std::string& extension) {
  char name[128];
  std::snprintf(name, sizeof name, format, SecondsSinceReferenceDate(), extension.c_str());
  return name;
}

}  // namespace

// The utility that recognised the volume selects the factory of its format family. A family
// without such a factory falls back to the road for plain media files.
std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(
    const platform::URL& url, const std::shared_ptr<HDFUtility>& volumeUtility,
    const std::optional<std::vector<platform::URL>>& additionalAudioFiles, const std::string& temporaryDirectory) {
  if (const auto factory = AVCFormatFamilyFactoriesOf(volumeUtility.get()).assetConverter)
    return factory(url, additionalAudioFiles, temporaryDirectory);
  return mediaAssetConverterForMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory);
}

// Configuration.

void AVCMediaAssetConverter::configureConversionOutputWithOptions(
    const std::shared_ptr<AVCMediaConversionOptions>& options, const platform::URL& outputURL,
    const Completion& completionHandler) {
  // The null delegate means that no delegate is set by this call; one set earlier stays in place.
  configureConversionOutputWithOptions(options, outputURL, nullptr, completionHandler);
}

// Prepares a conversion and must have succeeded before
// asynchronuslyConvertAssetWithCompletionHandler is called. The steps build on each other: scratch
// folder, temporary URL, writer, stored options, then the track converters that need all of these.
// The completion runs on the calling thread before the function returns, so a caller may start the
// conversion from inside it.
void AVCMediaAssetConverter::configureConversionOutputWithOptions(
    const std::shared_ptr<AVCMediaConversionOptions>& options, const platform::URL& outputURL,
    const std::shared_ptr<AVCMediaConverterDelegate>& conversionUpdateDelegate, const Completion& completionHandler) {
  auto finish = [&](const std::shared_ptr<platform::Error>& error) {
    if (completionHandler) completionHandler(error);
  };
  // These checks come before anything is created or stored, so a call without options or a valid
  // URL changes nothing.
  if (!options || !outputURL.isValid()) return finish(EmptyError());
  // The temporary output sits in a private folder: two conversions into
  // one temporary directory never write the same file.
  auto scratch = MakePrivateFolder(temporaryDirectory(), "Conversion");
  if (!scratch) return finish(NamedError("Writer config error"));
  const platform::URL temporaryURL =
      platform::URL::fileURLWithPath(*scratch, true).URLByAppendingPathComponent(outputURL.lastPathComponent());
  {
    // The final name is kept in parts because finishConversion builds a second name from them:
    // "clip.mov" is stored as "clip" and "mov" and later gives "clip-Exported.mov".
    std::lock_guard lock(mutex_);
    finalOutputURL_ = outputURL;
    finalOutputFileName_ = outputURL.URLByDeletingPathExtension().lastPathComponent();
    finalOutputExtension_ = outputURL.pathExtension();
    tempConvertedMultiMediaURL_ = temporaryURL;
  }
  if (conversionUpdateDelegate) {
    setDelegate(conversionUpdateDelegate);
  }
  std::shared_ptr<platform::Error> writerError;
  platform::AssetWriterRef writer;
  if (auto fileType = options->convertedFileType())
    writer = platform::AssetWriter::assetWriterWithURL(temporaryURL, *fileType, &writerError);
  // An option set without a file type also ends here, since no writer is made for it.
  if (!writer) return finish(writerError ? writerError : NamedError("Writer config error"));
  writer->setShouldOptimizeForNetworkUse(options->prepareForInternetStreaming);
  {
    // Both must be stored before a road is configured. The roads fetch the writer through
    // assetWriter(), and the settings functions read the options through conversionOptions(), not
    // from a parameter.
    std::lock_guard lock(mutex_);
    assetWriter_ = writer;
    conversionOptions_ = options;
  }
  std::shared_ptr<platform::Error> error =
      assetReader() ? configurePlatformRoad(options) : configureNonNativeRoad(options);
  {
    std::lock_guard lock(mutex_);
    // Progress follows one track alone: the registry gets a single entry of weight 1.0 for the
    // primary converter, which is a video track. Without one the registry stays as it is, and
    // localTaskPercentage_ is set to 1.0 at once.
    auto primary = std::dynamic_pointer_cast<AVCMediaTrackConverter>(primaryConverter_.lock());
    if (primary) registry_ = {{1.0f, primary}};
    localTaskPercentage_ = primary ? 0.0f : 1.0f;
  }
  finish(error);
}

// Builds a converter for each video track that is read without the platform reader. Audio tracks
// only raise handleNonNativeAudio_, and their sound is extracted when the conversion runs. A video
// track that fails does not stop the loop, but its error is still returned.
std::shared_ptr<platform::Error> AVCMediaAssetConverter::configureNonNativeRoad(
    const std::shared_ptr<AVCMediaConversionOptions>& options) {
  auto asset = nonNativeMediaFileAsset();
  if (!asset || asset->tracks().empty()) return EmptyError();
  auto video = options->videoConversionOptions();
  std::shared_ptr<platform::Error> error;
  for (const auto& track : asset->tracks()) {
    if (!track) continue;
    if (track->mediaType() == kAVMMediaTypeAudio) handleNonNativeAudio_ = true;
    if (track->mediaType() != kAVMMediaTypeVideo) continue;
    // Without video options there is no GPU acceleration and the reader is set up as for playback.
    // Only maintainBitDepth turns the playback setting off.
    platform::Dictionary reader{{"gpuAcceleration", platform::Value(video ? video->gpuAcceleration : false)},
                                {"configureForPlayback", platform::Value(!(video && video->maintainBitDepth))}};
    if (auto size = decodedInputDimensionsForAVMAssetVideoTrack(track))
      reader.set(kAVMDecodedVideoFrameDimensionsValue, AVCSizeValue(*size));
    if (video && video->convertedPixelFormat != 0)
      reader.set(kAVMDesiredOutputAVMPixelFormatKey,
                 platform::Value(static_cast<int64_t>(
                     AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(video->convertedPixelFormat))));
    // This dictionary is shared with the caller's options through a pointer. The reader keys set
    // below are therefore visible to the pipeline built from the options, and they stay there
    // after this call; with several video tracks the later ones overwrite the earlier.
    auto other = options->otherConversionOptions();
    if (!other) {
      other = std::make_shared<platform::Dictionary>();
      options->setOtherConversionOptions(other);
    }
    for (const auto& [key, value] : reader) other->set(key, value);
    // The converter reports its progress to this object. shared_from_this requires that the object
    // is owned by a shared_ptr, as the factories ensure.
    auto converter = nonNativeVideoTrackConverterForTrack(track, options, shared_from_this());
    if (!converter) {
      error = NamedError("Pipeline config error");
      continue;
    }
    std::lock_guard lock(mutex_);
    trackConverters_.push_back(converter);
    // With several video tracks the last one that could be converted becomes the primary one. The
    // strong reference lies in trackConverters_; primaryConverter_ must be locked before use.
    primaryConverter_ = converter;
    explicitVideoTimeRange_ = track->playbackTimeRange();
  }
  return error;
}

// Builds a converter for each track of the platform asset, all sharing one reader and one writer.
// Unlike configureNonNativeRoad it gives up at the first track that cannot be converted.
std::shared_ptr<platform::Error> AVCMediaAssetConverter::configurePlatformRoad(
    const std::shared_ptr<AVCMediaConversionOptions>& options) {
  auto asset = inputAsset();
  auto reader = assetReader();
  auto writer = assetWriter();
  if (!asset || !reader || !writer) return EmptyError();
  std::shared_ptr<HDFDecoderAudioInput> firstAudio;
  bool ima4 = false;
  // One IMA4 input is enough to leave out all audio tracks of the asset, while the format question
  // below is answered by the first audio input alone.
  for (const auto& input : decoderInputs()) {
    if (auto audio = std::dynamic_pointer_cast<HDFDecoderAudioInput>(input)) {
      if (!firstAudio) firstAudio = audio;
      if (audio->isIMA4Audio()) ima4 = true;
    }
  }
  auto audioOptions = options->audioConversionOptions();
  auto videoOptions = options->videoConversionOptions();
  for (const auto& track : asset->tracks()) {
    // Both settings stay empty for a track that is not to be decoded, such as audio without audio
    // options or a timecode track.
    std::optional<platform::Dictionary> readerSettings, writerSettings;
    if (track->mediaType() == platform::kAVMediaTypeAudio && audioOptions) {
      // IMA4 audio comes from its side file, never from the track itself.
      if (ima4) continue;
      const platform::FormatDescriptionRef description = firstAudio ? firstAudio->avAudioFormatDescription() : nullptr;
      const auto* stream = description ? description->streamBasicDescription() : nullptr;
      // Audio is decoded and encoded again when it is linear PCM or when no audio input was
      // detected. Sound in another format, such as AAC, or without a known description keeps empty
      // settings even though audio options exist.
      if (!firstAudio || (stream && stream->mFormatID == platform::kAudioFormatLinearPCM)) {
        readerSettings =
            platform::Dictionary{{platform::kAVFormatIDKey, platform::Value(platform::kAudioFormatLinearPCM)}};
        writerSettings = audioOptions->assetWriterFormatOptions();
      }
    } else if (track->mediaType() == platform::kAVMediaTypeVideo && videoOptions) {
      // The reader delivers exactly the pixel format that the options name; size, codec and colour
      // of the output come from the writer settings.
      readerSettings = defaultVideoDecodingSettingsForCVPixelFormatType(videoOptions->convertedPixelFormat);
      writerSettings = formatAndCompressionSettingsForAVVideoTrack(track);
    }
    auto converter = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
        track, reader, readerSettings, writer, writerSettings, shared_from_this(), options);
    if (!converter) return NamedError("Track converter creation error");
    converter->setReader(reader);
    std::lock_guard lock(mutex_);
    trackConverters_.push_back(converter);
    if (track->mediaType() == platform::kAVMediaTypeVideo) primaryConverter_ = converter;
  }
  return nullptr;
}

// Builds the reading pipeline that fits the source and wraps it in a track converter. The tests
// run from the special sources down to FFmpeg, which is recognised by its decoder inputs. Reader
// settings travel in the options' own dictionary, so they remain set for later users of the same
// options. Null means that the source fits no branch, or that its pipeline, output size or frame
// duration is missing.
std::shared_ptr<AVCMediaTrackConverter> AVCMediaAssetConverter::nonNativeVideoTrackConverterForTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const std::shared_ptr<AVCMediaConversionOptions>& options,
    const std::shared_ptr<AVCMediaConverterDelegate>& updateDelegate) {
  if (!track || !options) return nullptr;
  auto other = options->otherConversionOptions();
  if (!other) {
    other = std::make_shared<platform::Dictionary>();
    options->setOtherConversionOptions(other);
  }
  // A colour transformer in the options has its own say about the pixel format, so 2vuy is
  // requested only when there is none.
  const bool transformer = other->contains(kAVMColorTransformerKey);
  const platform::Value twoVuy(static_cast<int64_t>(platform::FourCharCode("2vuy")));
  auto setFormat = [&] {
    if (!transformer) other->set(kAVMFormatTypeKey, twoVuy);
  };
  const platform::URL url = multiMediaFileURL();
  std::shared_ptr<AVMAssetTrackIOPipeline> pipeline;
  if (auto volume = arriRawVolume()) {
    other->set(kARRRawVolumeKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume)));
    setFormat();
    other->set(kARRProxyModeKey, platform::Value(true));
    other->set(kARRProxyFactorKey, platform::Value(static_cast<int64_t>(2)));
    pipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<ARRAssetVolumeIOPipeline>(track, url, other.get());
  } else if (redR3DConversion()) {
    setFormat();
    pipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<REDAssetIOPipeline>(track, url, other.get());
    if (pipeline)
      if (auto reader = std::dynamic_pointer_cast<REDVideoAssetTrackReader>(pipeline->trackReader())) {
        // The reader is remembered only without ownership: the pipeline keeps it alive, and
        // redVideoAssetReader() gives null once it is gone.
        std::lock_guard lock(mutex_);
        redVideoAssetReader_ = reader;
      }
  } else if (cinemaDNGVolume()) {
    setFormat();
    other->set(kAVMScaleFactorKey, platform::Value(0.0625));
    pipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<ADBAssetVolumeIOPipeline>(track, url, other.get());
  } else if (auto volume = imageVolume()) {
    setFormat();
    other->set(kAVPImageVolumeObjectKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume)));
    // Converted frames are read at their own size, never reduced.
    other->remove(kAVMScaleFactorKey);
    pipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<AVPImageVolumeIOPipeline>(track, url, other.get());
  } else if (!decoderInputs().empty()) {
    if (!transformer)
      other->set(kAVMDesiredOutputAVMPixelFormatKey,
                 platform::Value(static_cast<int64_t>(
                     AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(platform::FourCharCode("2vuy")))));
    pipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<FFMAssetFileIOPipeline>(track, url, other.get());
    auto reader = pipeline ? std::dynamic_pointer_cast<FFMAssetTrackReader>(pipeline->trackReader()) : nullptr;
    // A track reader without a media transformer is of no use here, so the pipeline is dropped and
    // the function ends in null.
    if (!reader || !reader->mediaTransformer()) pipeline = nullptr;
  }
  if (!pipeline) return nullptr;

  // The settings are only tested at this point; the track converter receives the options
  // themselves. The test makes a missing output size show up during configuration and not in the
  // middle of a conversion.
  const auto settings = formatAndCompressionSettingsForAVMAssetVideoTrack(track);
  platform::MediaTime duration = outputFrameDurationForAVMAssetVideoTrack(track);
  auto video = options->videoConversionOptions();
  // The rate of the source must be recorded before the duration can be replaced below. A duration
  // of 1001/30000 is handed on as 30000 over 1001, so inputFPS describes the source even when the
  // output runs at another rate.
  if (video && platform::MediaTimeIsValid(duration) && duration.timescale > 0 && duration.value > 0) {
    video->inputFPS = AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(
        AVMFramesPerSecondsMake(static_cast<uint64_t>(duration.timescale), static_cast<uint64_t>(duration.value)));
  }
  // A valid duration in the options wins over the source, and it also rescues a source whose own
  // rate is unknown.
  if (video && platform::MediaTimeIsValid(video->convertedFrameDuration())) duration = video->convertedFrameDuration();
  // A frame that lasts zero or less would never move the output time forward, so such a duration
  // is refused.
  if (!settings || !platform::MediaTimeIsValid(duration) || duration.timescale <= 0 || duration.value <= 0)
    return nullptr;
  return AVCNonNativeVideoTrackConverter::trackConverterForAssetTrackIOPipeline(pipeline, assetWriter(), options,
                                                                                duration, updateDelegate);
}

std::shared_ptr<AVCMediaTrackConverter> AVCMediaAssetConverter::nonNativeVideoTrackConverterForTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& configurationOptions) {
  // The converter itself becomes the delegate, so the progress of the track ends up in
  // updateCompletionPercentageForConverter.
  return nonNativeVideoTrackConverterForTrack(track, configurationOptions, shared_from_this());
}

std::shared_ptr<AVCMediaTrackConverter> AVCMediaAssetConverter::nonNativeVideoTrackConverterForTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& configurationOptions,
    const std::shared_ptr<AVCMediaConverterDelegate>& updateDelegate) {
  if (!track) return nullptr;
  // The reader keys go into a copy, so the caller's dictionary is unchanged, in contrast to the
  // overload that takes conversion options. This overload serves ARRI, RED and FFmpeg sources and
  // uses the source's frame duration without an override.
  platform::Dictionary options = configurationOptions;
  const platform::URL url = multiMediaFileURL();
  std::shared_ptr<AVMAssetTrackIOPipeline> pipeline;
  if (auto volume = arriRawVolume()) {
    options.set(kARRRawVolumeKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume)));
    options.set(kAVMFormatTypeKey, platform::Value(static_cast<int64_t>(platform::FourCharCode("2vuy"))));
    pipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<ARRAssetVolumeIOPipeline>(track, url, &options);
  } else if (redR3DConversion()) {
    options.set(kAVMFormatTypeKey, platform::Value(static_cast<int64_t>(platform::FourCharCode("2vuy"))));
    pipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<REDAssetIOPipeline>(track, url, &options);
    if (pipeline)
      if (auto reader = std::dynamic_pointer_cast<REDVideoAssetTrackReader>(pipeline->trackReader())) {
        std::lock_guard lock(mutex_);
        redVideoAssetReader_ = reader;
      }
  } else if (!decoderInputs().empty()) {
    pipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<FFMAssetFileIOPipeline>(track, url, &options);
    auto reader = pipeline ? std::dynamic_pointer_cast<FFMAssetTrackReader>(pipeline->trackReader()) : nullptr;
    if (!reader || !reader->mediaTransformer()) pipeline = nullptr;
  }
  if (!pipeline) return nullptr;
  const auto settings = formatAndCompressionSettingsForAVMAssetVideoTrack(track);
  const platform::MediaTime duration = outputFrameDurationForAVMAssetVideoTrack(track);
  if (!settings || !platform::MediaTimeIsValid(duration) || duration.timescale <= 0 || duration.value <= 0)
    return nullptr;
  // Here the writer settings are handed over ready-made, because the dictionary of the caller need
  // not contain them.
  return AVCNonNativeVideoTrackConverter::trackConverterForAssetTrackIOPipeline(pipeline, assetWriter(), options,
                                                                                settings, duration, updateDelegate);
}

// Writer settings.

namespace {

// The output size is chosen in three steps: the desired size, else the converted size, else the
// source. A pair counts only when both numbers are set and nonzero, so a converted width of 1280
// without a height leaves the source size. With a source of 4096x2160 and a desired 1920x1080 the
// result is 1920x1080.
platform::Dictionary VideoWriterSettings(const AVCVideoConversionOptions& video, platform::Size source) {
  platform::Dictionary settings{{platform::kAVVideoCodecKey, platform::Value(video.videoCodec())}};
  const bool convertedSet = video.convertedWidth != kAVCUnsetConversionValue &&
                            video.convertedHeight != kAVCUnsetConversionValue && video.convertedWidth != 0 &&
                            video.convertedHeight != 0;
  platform::Size size = convertedSet ? platform::Size{static_cast<double>(video.convertedWidth),
                                                      static_cast<double>(video.convertedHeight)}
                                     : source;
  if (video.desiredWidth != kAVCUnsetConversionValue && video.desiredHeight != kAVCUnsetConversionValue &&
      video.desiredWidth != 0 && video.desiredHeight != 0) {
    size = {static_cast<double>(video.desiredWidth), static_cast<double>(video.desiredHeight)};
    // Only the desired size comes with a scaling mode. It fits the picture into the frame and
    // keeps its proportions, where plain width and height would leave the choice to the writer.
    settings.set(platform::kAVVideoScalingModeKey, platform::Value(platform::kAVVideoScalingModeResizeAspect));
  }
  settings.set(platform::kAVVideoWidthKey, platform::Value(static_cast<int64_t>(size.width)));
  settings.set(platform::kAVVideoHeightKey, platform::Value(static_cast<int64_t>(size.height)));
  return settings;
}

}  // namespace

std::optional<platform::Dictionary> AVCMediaAssetConverter::formatAndCompressionSettingsForAVMAssetVideoTrack(
    const std::shared_ptr<AVMAssetTrack>& track) const {
  auto options = conversionOptions();
  auto video = options ? options->videoConversionOptions() : nullptr;
  if (!video) return std::nullopt;
  const auto source = decodedInputDimensionsForAVMAssetVideoTrack(track);
  // An unknown source size goes in as 0x0. That is harmless when the options give a size, for
  // example 1280x720; otherwise the check below turns the zeros into no value.
  auto settings = VideoWriterSettings(*video, source.value_or(platform::Size{0, 0}));
  if (settings.integerForKey(platform::kAVVideoWidthKey) <= 0 ||
      settings.integerForKey(platform::kAVVideoHeightKey) <= 0)
    return std::nullopt;
  return settings;
}

// Same size rules as for non-native tracks, but the source size is read from the platform track.
// Rec. 709 colour properties are added, and compression settings are included only if there are
// some.
std::optional<platform::Dictionary> AVCMediaAssetConverter::formatAndCompressionSettingsForAVVideoTrack(
    const platform::AssetTrackRef& track) const {
  auto options = conversionOptions();
  auto video = options ? options->videoConversionOptions() : nullptr;
  if (!video || !track) return std::nullopt;
  auto settings = VideoWriterSettings(*video, trackDimensionsForVideoTrack(track));
  if (settings.integerForKey(platform::kAVVideoWidthKey) <= 0 ||
      settings.integerForKey(platform::kAVVideoHeightKey) <= 0)
    return std::nullopt;
  settings.set(platform::kAVVideoColorPropertiesKey, AVCRec709ColorProperties());
  if (auto compression = compressionSettingsForFormatDescription(formatDescriptionForVideoTrack(track)))
    settings.set(platform::kAVVideoCompressionPropertiesKey, platform::Value(*compression));
  return settings;
}

// The first format description stands for the whole track. Null is returned both for a missing
// track and for one without descriptions.
platform::FormatDescriptionRef AVCMediaAssetConverter::formatDescriptionForVideoTrack(
    const platform::AssetTrackRef& track) {
  if (!track || track->formatDescriptions().empty()) return nullptr;
  return track->formatDescriptions().front();
}

platform::Size AVCMediaAssetConverter::trackDimensionsForVideoTrack(const platform::AssetTrackRef& track) {
  return AVCInternalAVMediaAssetConverterInput::sizeDimensionsOfVideoTrack(track);
}

std::optional<platform::Dictionary> AVCMediaAssetConverter::compressionSettingsForFormatDescription(
    const platform::FormatDescriptionRef&) {
  // The clean aperture and pixel aspect of the source are not carried into
  // the writer settings.
  return std::nullopt;
}

// Run.

AVCMediaAssetConverter::Completion AVCMediaAssetConverter::wrapCompletion(const Completion& completionHandler) {
  // The returned completion holds a strong reference, so the converter lives at least as long as
  // somebody can still call it.
  auto self = shared_from_this();
  return [self, completionHandler](const std::shared_ptr<platform::Error>& error) {
    // Progress is closed before 1.0 is set, so track reports that come in later are not queued any
    // more. After an error the percentage stays where it was.
    if (!error) {
      self->progressMayBeUpdated_ = false;
      self->setPercentComplete(1.0f);
    }
    if (completionHandler) completionHandler(error);
  };
}

// Runs the configured conversion. Despite the name it blocks the caller until the result is in
// place, and the completion runs on this thread. A reader or writer that does not start ends the
// run at once. Later errors are recorded: they skip the steps that follow, and finishConversion
// cancels the writer and returns them.
void AVCMediaAssetConverter::asynchronuslyConvertAssetWithCompletionHandler(const Completion& completionHandler) {
  const Completion finish = wrapCompletion(completionHandler);
  auto writer = assetWriter();
  // There is no writer before a successful configuration, so calling the two steps in the wrong
  // order ends here.
  if (!writer) return finish(EmptyError());
  if (auto reader = assetReader()) {
    // The writer is cancelled because it was created during configuration and would otherwise be
    // left without a source.
    if (!reader->startReading()) {
      writer->cancelWriting();
      return finish(reader->error() ? reader->error() : EmptyError());
    }
  }
  if (!writer->startWriting()) return finish(writer->error() ? writer->error() : EmptyError());

  std::shared_ptr<platform::Error> recorded;
  if (handleNonNativeAudio_) {
    // The source's own audio, extracted by the bridges into a private folder.
    std::shared_ptr<platform::Error> extractionError;
    std::vector<platform::URL> extracted;
    if (auto folder = MakePrivateFolder(temporaryDirectory(), "Audio"))
      extracted = AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(multiMediaFileURL(), *folder,
                                                                                           &extractionError);
    // A missing folder also arrives here as an empty list. A source known to have audio must not
    // turn into a silent output, so the lack of files is an error.
    if (extracted.empty() || extractionError) {
      recorded = extractionError ? extractionError : NamedError("The audio of the source could not be extracted");
    } else {
      std::lock_guard lock(mutex_);
      // Extracted files join the list behind those given by the caller, and both kinds take the
      // same way from here on.
      externalAudioURLs_.insert(externalAudioURLs_.end(), extracted.begin(), extracted.end());
    }
  }
  // The track converters started below append samples to this session, so it has to be open before
  // the first of them runs.
  writer->startSessionAtSourceTime(platform::kMediaTimeZero);

  const auto options = conversionOptions();
  if (!externalAudioURLs().empty() && !recorded) {
    if (options && options->audioConversionOptions()) {
      // The handler calls back before it returns, which is why the lambda may refer to local
      // variables. Without audio options the files are used unchanged.
      handleExternalAudioConversionWithCompletionHandler(
          [&](const std::optional<std::vector<platform::URL>>& urls, const std::shared_ptr<platform::Error>& error) {
            if (error) recorded = error;
            std::lock_guard lock(mutex_);
            convertedExternalAudioURLs_ = urls.value_or(std::vector<platform::URL>{});
          });
    } else {
      std::lock_guard lock(mutex_);
      convertedExternalAudioURLs_ = externalAudioURLs_;
    }
  }

  // Shared with the track converters' completions, which may outlive a
  // wait that timed out.
  struct TrackOutcome {
    std::mutex mutex;
    std::shared_ptr<platform::Error> error;
  };
  auto group = platform::DispatchGroup::create();
  auto tracks = std::make_shared<TrackOutcome>();
  if (!recorded) {
    for (const auto& converter : trackConverters()) {
      // Timecode converters are not started by this loop and so do not count in the group.
      if (std::dynamic_pointer_cast<AVCTimecodeMediaTrackConverter>(converter)) continue;
      // Entered before the track is started, so a converter that finishes at once cannot make the
      // group look empty too early.
      group->enter();
      converter->convertMediaTrackWithCompletionHandler([group, tracks](const std::shared_ptr<platform::Error>& error) {
        if (error) {
          std::lock_guard lock(tracks->mutex);
          // The first error is kept, since failures of other tracks are often only its
          // consequence.
          if (!tracks->error) tracks->error = error;
        }
        group->leave();
      });
    }
  }
  // After a recorded audio error no track was started, the group is empty and the wait returns
  // immediately. On a real timeout the cancelled writer gives the tracks 60 more seconds to stop.
  if (!group->wait(kConversionStepTimeout)) {
    writer->cancelWriting();
    group->wait(60);
    return finish(NamedError("The tracks were not converted in time"));
  }
  // An audio error from the earlier steps takes precedence; otherwise the first track error is
  // used.
  if (!recorded) {
    std::lock_guard lock(tracks->mutex);
    recorded = tracks->error;
  }
  std::shared_ptr<platform::Error> outcome;
  // The closing steps run on the serial queue, but finish is called after leaving it, so a
  // completion that leads back to this queue does not wait for itself.
  conversionQueue_->sync([&] { outcome = finishConversion(recorded); });
  finish(outcome);
}

// Closes the writer and brings the result to its final path, with an extra export when there is
// audio to add. Cancellation, recorded errors and a failed reader are tested first, because
// finishing the writer after one of them would yield a cut-off movie that looks complete.
std::shared_ptr<platform::Error> AVCMediaAssetConverter::finishConversion(
    const std::shared_ptr<platform::Error>& recorded) {
  auto writer = assetWriter();
  auto reader = assetReader();
  auto stop = [&] {
    if (reader) reader->cancelReading();
    writer->cancelWriting();
  };
  if (canceled()) {
    // Cancelling both ends keeps the reader from decoding for a writer that no longer takes
    // samples.
    stop();
    return EmptyError();
  }
  if (recorded) {
    stop();
    return recorded;
  }
  if (reader && reader->status() == platform::AssetReaderStatus::Failed) {
    stop();
    return reader->error() ? reader->error() : EmptyError();
  }
  const bool written = writer->finishWriting();
  const auto temporary = tempConvertedMultiMediaURL();
  const auto final = finalOutputURL();
  // The URLs are empty only if the conversion was never configured. They are tested together with
  // the writer because the steps below dereference them.
  if (!written || !temporary || !final) return writer->error() ? writer->error() : EmptyError();
  std::error_code ignored;
  std::vector<platform::URL> audio = convertedExternalAudioURLs();
  // Converted files come first. The originals are the fallback when the list of converted ones is
  // empty.
  if (audio.empty()) audio = externalAudioURLs();
  if (audio.empty()) {
    std::filesystem::remove(final->path(), ignored);
    return MovedIntoPlace(temporary->path(), final->path());
  }
  // The export cannot write over the file it reads, so it gets a second name in the same private
  // folder, for example "clip-Exported.mov".
  const platform::URL exported = temporary->URLByDeletingLastPathComponent().URLByAppendingPathComponent(
      finalOutputFileName() + "-Exported." + finalOutputExtension());
  std::shared_ptr<platform::Error> exportError;
  // This export reports before it returns, so exportError holds the outcome on the next line.
  exportMultiMediaFileAtURL(*temporary, exported, conversionOptions(), audio,
                            [&](const std::shared_ptr<platform::Error>& error) { exportError = error; });
  if (exportError) return exportError;
  if (!std::filesystem::exists(exported.path(), ignored)) return NamedError("The export wrote no file");
  // Old files are deleted only after the export is known to exist. A conversion that fails earlier
  // therefore leaves an existing final file untouched.
  std::filesystem::remove(temporary->path(), ignored);
  std::filesystem::remove(final->path(), ignored);
  return MovedIntoPlace(exported.path(), final->path());
}

// External audio.

void AVCMediaAssetConverter::handleExternalAudioConversionWithCompletionHandler(
    const AudioURLsCompletion& completionHandler) {
  auto finish = [&](const std::optional<std::vector<platform::URL>>& urls,
                    const std::shared_ptr<platform::Error>& error) {
    if (completionHandler) completionHandler(urls, error);
  };
  // Converts each external audio file with a converter of its own and hands back a single file,
  // mixed if there were several. All converters are created before the first one runs, so a file
  // that cannot be opened stops the work before time is spent on the others. The completion is
  // called before the function returns.
  const std::vector<platform::URL> sources = externalAudioURLs();
  std::vector<std::shared_ptr<AVCMediaAssetConverter>> converters;
  for (const auto& url : sources) {
    auto converter = mediaAssetConverterForMultiMediaFileAtURL(url, std::nullopt, temporaryDirectory());
    if (!converter) return finish(std::nullopt, EmptyError());
    converters.push_back(converter);
  }
  auto options = conversionOptions();
  auto audio = options ? options->audioConversionOptions() : nullptr;
  // The container follows the audio format, and the name ending follows the container. If either
  // is unknown, no output can be named and the call fails.
  const auto fileType =
      audio ? AVCAudioConversionOptions::fileTypeForAudioSampleFormat(audio->convertedFormatId) : std::nullopt;
  const auto extension =
      fileType ? AVCMediaConversionOptions::fileExtensionForOutputFileType(*fileType, std::nullopt) : std::nullopt;
  if (!fileType || !extension) return finish(std::nullopt, EmptyError());

  std::vector<platform::URL> outputs;
  std::shared_ptr<platform::Error> error;
  auto group = platform::DispatchGroup::create();
  // The files are converted one after the other, and the first error ends the loop.
  for (size_t i = 0; i < converters.size() && !error; ++i) {
    // The child gets audio options but no video options, so it writes an audio file only.
    auto each = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(*fileType, nullptr, audio, nullptr);
    // The options cannot be null here, because a file type was found only through them. The
    // dictionary is copied since a child may write reader keys into it during configuration, and
    // these must not reach the parent or the next child.
    if (auto other = options->otherConversionOptions())
      each->setOtherConversionOptions(std::make_shared<platform::Dictionary>(*other));
    const std::string name = sources[i].URLByDeletingPathExtension().lastPathComponent();
    // Two sources may have the same name in different folders, such as two files called mix.wav. A
    // folder for each keeps their outputs apart.
    auto folder = MakePrivateFolder(converters[i]->temporaryDirectory(), name);
    if (!folder) {
      error = EmptyError();
      break;
    }
    const platform::URL output = platform::URL::fileURLWithPath(*folder, true)
                                     .URLByAppendingPathComponent(FolderNameFrom(name) + "." + *extension);
    // Listed before the conversion starts, so that the cleanup after an error also finds a partly
    // written file.
    outputs.push_back(output);
    group->enter();
    converters[i]->configureConversionOutputWithOptions(each, output, [&](const std::shared_ptr<platform::Error>& e) {
      if (e) {
        error = e;
        return;
      }
      // The conversion starts inside the configuration's completion and blocks there. When the
      // outer call returns, this file is done and error is final, which makes the captures by
      // reference valid.
      converters[i]->asynchronuslyConvertAssetWithCompletionHandler(
          [&](const std::shared_ptr<platform::Error>& converted) {
            if (converted) error = converted;
          });
    });
    group->leave();
  }
  group->wait(kConversionStepTimeout);
  std::optional<std::vector<platform::URL>> result;
  conversionQueue_->sync([&] {
    std::error_code ignored;
    if (error) {
      // If one file fails, the finished ones are of no use and are deleted as well; the caller
      // gets an error and no list.
      for (const auto& output : outputs) std::filesystem::remove(output.path(), ignored);
      return;
    }
    // A single file needs no mix and is returned as converted.
    if (outputs.size() < 2) {
      result = outputs;
      return;
    }
    // The mix goes directly into the scratch folder, so the time in its name is what sets it apart
    // from earlier mixes there.
    const platform::URL combined = platform::URL::fileURLWithPath(temporaryDirectory(), true)
                                       .URLByAppendingPathComponent(StampedName("CombinedAudio-%f.%s", *extension));
    combineAudioFileURLs(outputs, combined, [&](const std::shared_ptr<platform::Error>& e) {
      if (e) {
        error = e;
      } else {
        result = std::vector<platform::URL>{combined};
      }
    });
  });
  if (error) return finish(std::nullopt, error);
  finish(result, nullptr);
}

// Lays the sound of several files over each other and writes one file. Every file is inserted at
// time zero: sources of 10 s and 8 s start together and are not played one after the other. Blocks
// until the writer has finished or kConversionStepTimeout has passed.
void AVCMediaAssetConverter::combineAudioFileURLs(const std::vector<platform::URL>& urls,
                                                  const platform::URL& outputURL, const Completion& completionHandler) {
  auto finish = [&](const std::shared_ptr<platform::Error>& error) {
    if (completionHandler) completionHandler(error);
  };
  auto composition = platform::AudioMixComposition::create();
  std::vector<platform::AssetRef> assets;  // the composition refers to their tracks
  for (const auto& url : urls) {
    auto asset = platform::Asset::assetWithURL(url);
    if (!asset) continue;
    assets.push_back(asset);
    composition->insertAudioTracksOfAsset(
        asset, platform::MediaTimeRangeMake(platform::kMediaTimeZero, asset->duration()), platform::kMediaTimeZero);
  }
  // Without this test a mix with no tracks would go on to the writer, and there would be no sound
  // to feed it.
  if (composition->audioTrackCount() == 0) return finish(NamedError("No audio track could be combined"));
  auto reader = platform::AudioMixReader::readerWithComposition(composition, std::nullopt);
  auto options = conversionOptions();
  auto audio = options ? options->audioConversionOptions() : nullptr;
  // The combined file is of the type its name says: the type of the audio
  // format the options ask for (an M4A file for AAC).
  const std::string fileType =
      (audio ? AVCAudioConversionOptions::fileTypeForAudioSampleFormat(audio->convertedFormatId) : std::nullopt)
          .value_or(platform::kAVFileTypeAppleM4A);
  std::optional<platform::Dictionary> settings;
  if (audio) settings = audio->assetWriterFormatOptions();
  // An empty dictionary counts as no settings, so that linear PCM with a bit depth of 32 is used
  // in both cases.
  if (settings && settings->empty()) settings = std::nullopt;
  if (!settings)
    settings = platform::Dictionary{{platform::kAVFormatIDKey, platform::Value(platform::kAudioFormatLinearPCM)},
                                    {platform::kAVLinearPCMBitDepthKey, platform::Value(32)}};
  std::shared_ptr<platform::Error> writerError;
  std::error_code ignored;
  std::filesystem::remove(outputURL.path(), ignored);
  auto writer = platform::AssetWriter::assetWriterWithURL(outputURL, fileType, &writerError);
  auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(platform::kAVMediaTypeAudio, settings);
  // The null tests stand before canAddInput, which needs both the writer and the input. A writer
  // that could not be created passes on its own error.
  if (!writer || !input || !reader || !writer->canAddInput(input))
    return finish(writerError ? writerError : NamedError("Writer config error"));
  writer->addInput(input);
  if (!reader->startReading()) return finish(reader->error() ? reader->error() : EmptyError());
  if (!writer->startWriting()) return finish(writer->error() ? writer->error() : EmptyError());
  writer->startSessionAtSourceTime(platform::kMediaTimeZero);
  {
    std::lock_guard lock(mutex_);
    // The writer stays in this list while it is at work and is taken out after the wait, whether
    // that ended in time or not. cachedMiscWriterCount() reports the current number.
    cachedMiscWriters_.push_back(writer);
  }
  auto written = platform::CallbackAnswer<>::create();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // The captures are copies of shared pointers because a block may still run after a timed-out
  // wait has ended this function.
  input->requestMediaDataWhenReadyOnQueue(audioMergeQueue_, [input, reader, writer, finished = written->reply(), ended,
                                                             failed] {
    if (ended->load()) return;
    const bool pumped = PumpSamples(
        input, writer,
        [&] {
          // Once the reader has left the reading state no more samples are asked for. The null
          // then ends the pump, and the status test that follows separates a normal end from a
          // failure.
          return reader->status() == platform::AssetReaderStatus::Reading ? reader->copyNextSampleBuffer() : nullptr;
        },
        [&] { return reader->status() == platform::AssetReaderStatus::Failed; }, *failed);
    // The exchange lets only one call pass. Marking the input finished and finishing the writer
    // must each happen once, and in this order.
    if (!pumped || ended->exchange(true)) return;
    input->markAsFinished();
    writer->finishWritingWithCompletionHandler(finished);
  });
  // The answer comes from the writer's completion, so a positive result means that the file is
  // closed and not just that the last sample was handed over.
  const bool done = written->wait(kConversionStepTimeout).has_value();
  if (!done) writer->cancelWriting();
  {
    std::lock_guard lock(mutex_);
    cachedMiscWriters_.erase(std::remove(cachedMiscWriters_.begin(), cachedMiscWriters_.end(), writer),
                             cachedMiscWriters_.end());
  }
  // A mix that was not written completely is a failure, not a shorter file.
  if (!done) return finish(NamedError("The audio was not combined in time"));
  // The writer's status is tested before the pump's flag, so its more exact error is the one
  // reported. The flag then catches a reader that failed although the writer closed its file
  // normally.
  if (writer->status() != platform::AssetWriterStatus::Completed)
    return finish(writer->error() ? writer->error() : NamedError("Writer config error"));
  if (failed->load()) return finish(NamedError("Audio append failure"));
  finish(nullptr);
}

// Export with added audio.

void AVCMediaAssetConverter::exportMultiMediaFileAtURL(const platform::URL& source, const platform::URL& destination,
                                                       const std::shared_ptr<AVCMediaConversionOptions>& options,
                                                       const std::vector<platform::URL>& audioFileURLsToAdd,
                                                       const ExportCompletion& completion) {
  // Joins the picture of a movie with separate audio files without re-encoding anything. Like the
  // other exports it blocks, and it reports on the calling thread before it returns.
  auto finish = [&](const std::shared_ptr<platform::Error>& error) {
    if (completion) completion(error);
  };
  std::error_code ignored;
  std::filesystem::remove(destination.path(), ignored);
  std::shared_ptr<platform::Error> error;
  auto asset =
      platform::Asset::assetWithURL(source, {{platform::kAVURLAssetPreferPreciseDurationAndTimingKey, true}}, &error);
  if (!asset) return finish(error ? error : NamedError("Pipeline config error"));
  const auto videoTracks = asset->tracksWithMediaType(platform::kAVMediaTypeVideo);
  // Without a picture there is nothing to join. The first audio file then becomes the result by a
  // plain copy, and any further ones are not used.
  if (videoTracks.empty()) {
    if (audioFileURLsToAdd.empty()) return finish(NamedError("Nothing to export"));
    std::error_code copyError;
    std::filesystem::copy_file(audioFileURLsToAdd.front().path(), destination.path(), copyError);
    return finish(copyError ? NamedError("The audio file could not be copied: " + copyError.message()) : nullptr);
  }
  const std::string fileType =
      options && options->convertedFileType() ? *options->convertedFileType() : platform::kAVFileTypeQuickTimeMovie;
  auto writer = platform::AssetWriter::assetWriterWithURL(destination, fileType, &error);
  if (!writer) return finish(error ? error : NamedError("Writer config error"));
  writer->setShouldOptimizeForNetworkUse(options && options->prepareForInternetStreaming);

  std::vector<CopyPair> pairs;
  // Holds the assets until the copy has ended, since the readers work on their tracks.
  std::vector<platform::AssetRef> assets{asset};
  // Gives each track its own reader, so tracks from different files can be pulled at their own
  // pace. No settings on either side means that stored samples pass through unchanged; the format
  // hint tells the writer what they are, as it cannot learn that from encoder settings.
  auto addTrack = [&](const platform::AssetRef& owner, const platform::AssetTrackRef& track) -> bool {
    auto reader = platform::AssetReader::assetReaderWithAsset(owner);
    auto output = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, std::nullopt);
    auto hint = track->formatDescriptions().empty() ? nullptr : track->formatDescriptions().front();
    auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(track->mediaType(), std::nullopt, hint);
    if (!reader || !output || !input || !reader->canAddOutput(output) || !writer->canAddInput(input)) return false;
    reader->addOutput(output);
    writer->addInput(input);
    pairs.push_back({reader, output, input});
    return true;
  };
  // Only the first video track is taken. The movie's own audio tracks are not copied, so the sound
  // of the result comes from the added files alone.
  if (!addTrack(asset, videoTracks.front())) return finish(NamedError("Track insertion error"));
  for (const auto& url : audioFileURLsToAdd) {
    auto audioAsset = platform::Asset::assetWithURL(url);
    auto tracks = audioAsset ? audioAsset->tracksWithMediaType(platform::kAVMediaTypeAudio)
                             : std::vector<platform::AssetTrackRef>{};
    if (tracks.empty()) continue;
    assets.push_back(audioAsset);
    // Each file adds its first audio track as a separate track. A movie with two audio files thus
    // gives three pairs and three readers, and nothing is mixed here.
    if (!addTrack(audioAsset, tracks.front())) return finish(NamedError("Track insertion error"));
  }
  // All readers are started before the writer, so a source that cannot be read is reported before
  // writing begins.
  for (const auto& pair : pairs)
    if (!pair.reader->startReading()) return finish(pair.reader->error() ? pair.reader->error() : EmptyError());
  if (!writer->startWriting()) return finish(writer->error() ? writer->error() : EmptyError());
  writer->startSessionAtSourceTime(platform::kMediaTimeZero);
  if (!CopySamples(pairs, writer, kExportTimeout)) {
    writer->cancelWriting();
    // The writer's own error is preferred. A reader failure or a timeout leaves none there, and
    // the general text is used.
    return finish(writer->error() ? writer->error() : NamedError("Export failed"));
  }
  if (!writer->finishWriting()) return finish(writer->error() ? writer->error() : NamedError("Export failed"));
  finish(nullptr);
}

// Progress.

void AVCMediaAssetConverter::updateCompletionPercentageForConverter(AVCMediaConverter&, float) {
  // Called by the track converters as their delegate. The reported number is not used; the sum is
  // worked out again from the registry, so a report from an unregistered track cannot distort it.
  // Once the conversion has succeeded, further reports are dropped.
  if (!progressMayBeUpdated_) return;
  // The queued block holds only a weak reference, so a waiting update does not prolong the life of
  // the converter.
  std::weak_ptr<AVCMediaAssetConverter> weak = weak_from_this();
  percentageUpdateQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    float sum = 0.0f;
    // Each converter adds its weight times its own progress: a single entry of weight 1.0 at 0.4
    // gives 0.4. The serial queue keeps the updates in the order in which they came in.
    for (const auto& [weight, converter] : self->trackWeightedPercentageRegistry())
      sum += weight * converter->percentComplete();
    self->setPercentComplete(sum);
    if (auto delegate = self->delegate()) delegate->updateCompletionPercentageForConverter(*self, sum);
  });
}

// State.

std::shared_ptr<AVCMediaConversionOptions> AVCMediaAssetConverter::conversionOptions() const {
  std::lock_guard lock(mutex_);
  return conversionOptions_;
}
platform::AssetWriterRef AVCMediaAssetConverter::assetWriter() const {
  std::lock_guard lock(mutex_);
  return assetWriter_;
}
// Returns a copy of the list, so the conversion loop can run the converters without holding
// mutex_, which they may need through the delegate calls.
std::vector<std::shared_ptr<AVCMediaTrackConverter>> AVCMediaAssetConverter::trackConverters() const {
  std::lock_guard lock(mutex_);
  return trackConverters_;
}
std::vector<std::pair<float, std::shared_ptr<AVCMediaTrackConverter>>>
AVCMediaAssetConverter::trackWeightedPercentageRegistry() const {
  std::lock_guard lock(mutex_);
  return registry_;
}
// Null before a video track has been configured, and again once the track converter is gone,
// because the member does not own it.
std::shared_ptr<AVCMediaConverter> AVCMediaAssetConverter::primaryConverter() const {
  std::lock_guard lock(mutex_);
  return primaryConverter_.lock();
}
// Set only on the non-native road, where it holds the playback range of the video track that was
// configured last.
AVMTimeRange AVCMediaAssetConverter::explicitVideoTimeRange() const {
  std::lock_guard lock(mutex_);
  return explicitVideoTimeRange_;
}
std::vector<platform::URL> AVCMediaAssetConverter::convertedExternalAudioURLs() const {
  std::lock_guard lock(mutex_);
  return convertedExternalAudioURLs_;
}
// Has no value until the output has been configured; finishConversion relies on that to recognise
// a converter that was never set up.
std::optional<platform::URL> AVCMediaAssetConverter::tempConvertedMultiMediaURL() const {
  std::lock_guard lock(mutex_);
  return tempConvertedMultiMediaURL_;
}
std::optional<platform::URL> AVCMediaAssetConverter::finalOutputURL() const {
  std::lock_guard lock(mutex_);
  return finalOutputURL_;
}
std::string AVCMediaAssetConverter::finalOutputFileName() const {
  std::lock_guard lock(mutex_);
  return finalOutputFileName_;
}
std::string AVCMediaAssetConverter::finalOutputExtension() const {
  std::lock_guard lock(mutex_);
  return finalOutputExtension_;
}
std::shared_ptr<REDVideoAssetTrackReader> AVCMediaAssetConverter::redVideoAssetReader() const {
  std::lock_guard lock(mutex_);
  return redVideoAssetReader_.lock();
}
size_t AVCMediaAssetConverter::cachedMiscWriterCount() const {
  std::lock_guard lock(mutex_);
  return cachedMiscWriters_.size();
}
