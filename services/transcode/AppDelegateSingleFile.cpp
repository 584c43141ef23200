// The single-file conversion road: the format utility search, the plain road
// (one converter run), the two-tier road for MPEG-4 outputs (a QuickTime
// conversion weighted 90% and a pass-through wrap into MPEG-4) and the audio
// preparation the roads add to a conversion.

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "camera_raw/red/REDDecodeQueue.h"
#include "colour/CCFColorTransformer.h"
#include "conversion/AVCFormatFamilyFactories.h"
#include "format_detection/HDFFormatAggregate.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/asset.h"
#include "platform/media/export_session.h"
#include "platform/media/media_settings.h"
#include "services/transcode/AppDelegate.h"

namespace fs = std::filesystem;

namespace {

// The utility search and the wrap are awaited; neither may hold the
// processing queue for ever.
constexpr double kUtilitySearchTimeLimitSeconds = 600;
constexpr double kWrapTimeLimitSeconds = 4 * 3600;

// Says where a format keeps sound outside the picture file. searchUtility acts on the card and
// volume kinds, prepareConverterForTask on the clip kind.
AVCFamilyExternalAudio ExternalAudioOf(const HDFUtilityRef& utility) {
  return AVCFormatFamilyFactoriesOf(utility.get()).externalAudio;
}

std::string Lowercase(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes of
  // non-ASCII names can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// --- audio preparation ---

std::optional<std::string> AppDelegate::extractRedAudioFromR3DFileAtPath(const std::string& clipPath,
                                                                         const std::string& extractionDirectory) {
  const auto clip = platform::URL::fileURLWithPath(clipPath);
  if (!REDDecodeQueue::clipFileAtURLHasAudio(clip)) return std::nullopt;
  const std::string target = (fs::path(extractionDirectory) / "ExtractedR3DAudio.au").string();
  std::error_code error;
  // The target name is fixed, so a file left from an earlier extraction is removed first. One
  // folder therefore holds the extracted sound of one clip at a time.
  fs::remove(target, error);
  if (!REDDecodeQueue::extractAudioFromR3DFileAtURL(clip, platform::URL::fileURLWithPath(target))) return std::nullopt;
  return target;
}

// Keeps the order of the input list. With forceConversion even natively readable files are
// extracted; with both flags false only native files pass, and the rest are dropped without an
// error.
std::vector<std::string> AppDelegate::audioPathsAppleCanUnderstandFromListOfAudioFiles(
    const std::vector<std::string>& files, bool forceConversion, bool convertIfUnableToUnderstand,
    const std::string& conversionDirectory) {
  std::vector<std::string> paths;
  for (const auto& file : files) {
    const auto url = platform::URL::fileURLWithPath(file);
    const auto native = engine_->avFoundationCanHandleNativley(url, conversionDirectory);
    if (!native) continue;  // no converter for the file
    if (!forceConversion && *native) {
      paths.push_back(file);
    } else if (forceConversion || convertIfUnableToUnderstand) {
      // One file may yield several audio files. Those not found on disk are left out, so the
      // result can be shorter or longer than the input.
      for (const auto& extracted : engine_->extractedAudioURLsFromMultiMediaFileAtURL(url, conversionDirectory))
        if (platform::Exists(extracted.path())) paths.push_back(extracted.path());
    }
  }
  return paths;
}

// --- utility search ---

HDFUtilityRef AppDelegate::searchUtility(const platform::URL& url,
                                         std::optional<std::vector<platform::URL>>* extraAudio) {
  auto aggregate = HDFFormatAggregate::sharedInstance();
  // Turns the callback search into a wait of up to 600 seconds on the calling thread. That is why
  // findHDUtilityForAndExecuteConversionTask calls it from the processing queue and not from its
  // caller's thread.
  const auto answer = platform::WaitForCallback<const HDFUtilityRef&, const platform::URL&, HDFFormatNodeType>(
      kUtilitySearchTimeLimitSeconds,
      [&](std::function<void(const HDFUtilityRef&, const platform::URL&, HDFFormatNodeType)> reply) {
        aggregate->discoverFormatUtilityForItemAtURL(url, aggregate->orderedUtilitiesByFormatDiscoverySpeed(),
                                                     std::move(reply));
      });
  if (!answer) {
    platform::Log("No answer from the format search for %s", url.path().c_str());
    return nullptr;
  }
  const auto& [utility, item, nodeType] = *answer;
  if (utility) {
    std::vector<platform::URL> audio;
    const AVCFamilyExternalAudio external = ExternalAudioOf(utility);
    // Card audio is looked up from the URL asked for, and only when the item is video. Volume
    // audio is looked up from the item the search answered with, which may be another URL.
    if (external == AVCFamilyExternalAudio::CardAudioFiles && HDFormat::nodeTypeConstitutesVideoEssence(nodeType)) {
      audio = engine_->audioURLsForP2VideoFileURL(url);
    } else if (external == AVCFamilyExternalAudio::VolumeAudioFile) {
      if (auto file = engine_->arriVolumeAudioFileURL(item)) audio.push_back(*file);
    }
    // An empty find leaves *extraAudio absent, and hdUtilityForTask then does not touch the task's
    // own audio list.
    if (!audio.empty() && extraAudio) *extraAudio = audio;
  }
  // A utility alone is not enough: if the item is neither video nor audio essence, the caller gets
  // null and treats the file as having no utility.
  if (HDFormat::nodeTypeConstitutesVideoEssence(nodeType) || HDFormat::nodeTypeConstitutesAudioEssence(nodeType))
    return utility;
  return nullptr;
}

// Besides answering the utility, this changes the task: audio found by the search goes before the
// paths it already had, so {a, b} found with {c} present gives {a, b, c}. Duplicates are not
// removed, so a second call on the same task would list the found files again.
HDFUtilityRef AppDelegate::hdUtilityForTask(
    const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task) {
  const auto source = task ? task->taskSourceFile() : std::nullopt;
  if (!source) return nullptr;
  std::optional<std::vector<platform::URL>> extraAudio;
  auto utility = searchUtility(platform::URL::fileURLWithPath(*source), &extraAudio);
  if (extraAudio) {
    std::vector<std::string> paths;
    for (const auto& url : *extraAudio) paths.push_back(url.path());
    for (const auto& earlier : task->externalAudioFilePaths().value_or(std::vector<std::string>{}))
      paths.push_back(earlier);
    task->setExternalAudioFilePaths(paths);
  }
  return utility;
}

void AppDelegate::enumerateMatchingHDUtilitiesForMediaFileAtURL(
    const platform::URL& url,
    const std::function<void(const HDFUtilityRef&, const std::optional<std::vector<platform::URL>>&, bool*)>& block) {
  std::optional<std::vector<platform::URL>> extraAudio;
  auto utility = searchUtility(url, &extraAudio);
  bool stop = false;
  // The block runs once even when nothing matched, so it must accept a null utility.
  if (block) block(utility, extraAudio, &stop);
}

// --- roads ---

bool AppDelegate::conversionTaskNeedsMultiTieredProcessing(
    const CCSInternalDistributedMediaFileConversionTask& task) const {
  // An absent file type compares unequal to MPEG-4, so such a task takes the plain road.
  return engine_->convertedFileType(task.conversionOptions()) == std::optional<std::string>(platform::kAVFileTypeMPEG4);
}

void AppDelegate::findHDUtilityForAndExecuteConversionTask(
    const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task) {
  if (!task) return;
  const bool multiTiered = conversionTaskNeedsMultiTieredProcessing(*task);
  auto self = shared_from_this();
  // The search and the preparation run here, off the caller's thread. The captured self and task
  // keep both alive until the block has run.
  processingQueue_->async([self, task, multiTiered] {
    auto utility = self->hdUtilityForTask(task);
    if (!utility) {
      // Without a utility nothing can read the source: the task fails
      // rather than leaving the requester waiting.
      platform::Log("No format utility for %s", task->taskSourceFile().value_or("(null)").c_str());
      // No converter exists yet, hence the null first argument; the task itself carries the
      // identity for the end report.
      self->conversionTasksEndedForConverterWithTask(
          nullptr, task, platform::Error::errorWithDomain(kORVTranscodeServiceErrorDomain, 3));
      return;
    }
    if (multiTiered)
      self->executeMultiTieredConversionTask(task, utility);
    else
      self->executeConversionTask(task, utility);
  });
}

void AppDelegate::executeUniversalConversionForTask(
    const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>&, const HDFUtilityRef&) {
  platform::Log("About to do universal conversion");
  platform::Log("Universal conversion complete");
}

// Shared by both roads. Null means a refused folder or no converter from the engine; callers
// report both as "Converter could not be created". It neither registers nor starts the converter,
// which the caller must do in that order.
std::shared_ptr<ORVTranscodeAssetConverter> AppDelegate::prepareConverterForTask(
    const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task, const HDFUtilityRef& utility,
    std::vector<platform::URL>* additionalAudioOut) {
  const std::string source = task->taskSourceFile().value_or("");
  const std::string serviceFolderPath = serviceFolder();
  const std::string perFileFolder = tempFolderPathForMediaFile(source);
  // Scratch goes only into the service's own folders.
  if (!createCleanFolderAtPath(serviceFolderPath) || !createCleanFolderAtPath(perFileFolder)) return nullptr;

  // A copy, so the sound extracted below reaches the converter without being added to the task's
  // own list.
  auto audioList = task->externalAudioFilePaths();
  // Both tests are needed: the utility must keep sound in the clip, and the source must be an R3D
  // file. Lowercasing lets "A001.R3D" match.
  if (ExternalAudioOf(utility) == AVCFamilyExternalAudio::ClipAudio &&
      Lowercase(fs::path(source).extension().string()) == ".r3d") {
    if (auto extracted = extractRedAudioFromR3DFileAtPath(source, perFileFolder)) {
      if (!audioList) audioList.emplace();
      audioList->push_back(*extracted);
    }
  }
  std::vector<platform::URL> additionalAudio;
  if (audioList) {
    // Conversion is forced, so even files that are natively readable are extracted into the
    // per-file folder before the converter gets them.
    for (const auto& path : audioPathsAppleCanUnderstandFromListOfAudioFiles(*audioList, true, true, perFileFolder))
      additionalAudio.push_back(platform::URL::fileURLWithPath(path));
  }
  if (additionalAudioOut) *additionalAudioOut = additionalAudio;
  return engine_->mediaAssetConverterForMultiMediaVolumeAtURL(
      platform::URL::fileURLWithPath(source), platform::URL::fileURLWithPath(task->convertedFilePath().value_or("")),
      task->conversionOptions(), utility, additionalAudio, perFileFolder);
}

void AppDelegate::addRegistryEntry(const std::shared_ptr<ORVTranscodeAssetConverter>& converter,
                                   const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task) {
  // Set before the entry is added and before either road starts the converter, so its first
  // progress report already has a receiver.
  converter->setDelegate(std::static_pointer_cast<ORVTranscodeConverterDelegate>(shared_from_this()));
  // In place before the converter starts, under the lock lookups take.
  std::lock_guard lock(mutex_);
  // The entry holds converter and task strongly, which matters because the completion blocks keep
  // just a raw converter pointer.
  conversionRegistry_.push_back({converter, task});
}

void AppDelegate::executeConversionTask(const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task,
                                        const HDFUtilityRef& utility) {
  executeUniversalConversionForTask(task, utility);
  std::vector<platform::URL> additionalAudio;
  auto converter = prepareConverterForTask(task, utility, &additionalAudio);
  // Being able to decode either picture or sound is enough, so audio-only sources pass. On failure
  // the end report is sent here, since no completion block will run.
  if (!converter || !(converter->canDecodeVideo() || converter->canDecodeAudio())) {
    conversionTasksEndedForConverterWithTask(converter.get(), task,
                                             platform::Error::errorWithDomain(kORVConverterNotCreatedDomain, 0));
    return;
  }
  addRegistryEntry(converter, task);
  // An absent result means no extra channels and is not a failure. The files made here come first
  // in the list, followed by the additional audio from the preparation.
  std::vector<std::string> universalAudio =
      engine_
          ->extractAndConvertToLPCMAudioChannelsInMediaFile(task->taskSourceFile().value_or(""),
                                                            converter->temporaryDirectory())
          .value_or(std::vector<std::string>{});
  for (const auto& url : additionalAudio) universalAudio.push_back(url.path());
  auto self = shared_from_this();
  // The block captures a raw pointer because a shared one could make a converter that stores the
  // block keep itself alive.
  ORVTranscodeAssetConverter* raw = converter.get();
  converter->asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
      universalAudio, [self, raw, task](const std::shared_ptr<platform::Error>& error) {
        // The full-progress report goes out before the end report, and only on success.
        if (!error) self->updateCompletionPercentageForConverter(raw, 1.0f);
        self->conversionTasksEndedForConverterWithTask(raw, task, error);
      });
}

// The first tier's variant of executeConversionTask: it sends no end report, so the completion
// must. On failure the completion runs before this method returns, and its converter may be null.
void AppDelegate::executeConversionTaskWithCompletionBlock(
    const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task, const HDFUtilityRef& utility,
    ConverterCompletion completion) {
  auto converter = prepareConverterForTask(task, utility, nullptr);
  if (!converter || !(converter->canDecodeVideo() || converter->canDecodeAudio())) {
    if (completion) completion(converter.get(), platform::Error::errorWithDomain(kORVConverterNotCreatedDomain, 0));
    return;
  }
  addRegistryEntry(converter, task);
  auto self = shared_from_this();
  ORVTranscodeAssetConverter* raw = converter.get();
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler(
      [self, raw, completion](const std::shared_ptr<platform::Error>& error) {
        if (!error) self->updateCompletionPercentageForConverter(raw, 1.0f);
        if (completion) completion(raw, error);
      });
}

// Converts a copy of the task to the first tier's options, wraps the result into MPEG-4 without
// re-encoding, and then reports the end for the original task. The copy keeps the requested
// options of the original intact.
void AppDelegate::executeMultiTieredConversionTask(
    const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task, const HDFUtilityRef& utility) {
  if (!conversionTaskNeedsMultiTieredProcessing(*task)) return;
  auto tierOne = CCSCopyOfTask(task);
  if (!tierOne) return;
  tierOne->setConversionOptions(engine_->tierOneConversionOptions(task->conversionOptions()));
  tierOne->setTaskWeight(0.9);
  auto self = shared_from_this();
  executeConversionTaskWithCompletionBlock(
      tierOne, utility,
      [self, task, tierOne](ORVTranscodeAssetConverter* converter, const std::shared_ptr<platform::Error>& error) {
        const std::string converted = tierOne->convertedFilePath().value_or("");
        const fs::path convertedPath(converted);
        // "/out/Clip.mov" gives "/out/Clip-wrapped.mp4". A leftover of that name is removed first,
        // so that the existence test further down does not mistake it for this run's result.
        const std::string wrapped =
            (convertedPath.parent_path() / (convertedPath.stem().string() + "-wrapped.mp4")).string();
        std::error_code removeError;
        fs::remove(wrapped, removeError);

        bool wrappedOK = false;
        std::shared_ptr<platform::Error> wrapError;
        auto asset = platform::Asset::assetWithURL(platform::URL::fileURLWithPath(converted));
        auto session = asset ? platform::AssetExportSession::exportSessionWithAsset(
                                   asset, platform::kAVAssetExportPresetPassthrough)
                             : nullptr;
        if (session) {
          session->setOutputURL(platform::URL::fileURLWithPath(wrapped));
          session->setOutputFileType(platform::kAVFileTypeMPEG4);
          auto exported = platform::CallbackAnswer<>::create();
          session->exportAsynchronouslyWithCompletionHandler(exported->reply());
          // The export is awaited for up to 14400 seconds. After a time-out it is cancelled and
          // awaited again under the same limit, so that the status below is read after the export
          // has answered, where possible.
          if (!exported->waitFor(kWrapTimeLimitSeconds)) {
            session->cancelExport();
            exported->waitFor(kWrapTimeLimitSeconds);
          }
          exported->settle();
          const auto status = session->status();
          if (status == platform::AssetExportSessionStatus::Cancelled) {
            platform::Log("Export canceled");
          } else if (status == platform::AssetExportSessionStatus::Failed) {
            wrapError = session->error();
            platform::Log("Export failed: %s", wrapError ? wrapError->localizedDescription().c_str() : "(null)");
          } else {
            // Any status but cancelled or failed lands here, so this flag alone does not prove a
            // file was written; the existence test below completes the check.
            wrappedOK = true;
          }
        } else {
          platform::Log("Export failed: %s", "the converted file cannot be opened");
        }

        // An error of the first tier takes precedence: the wrap's error is used only when there is
        // none. A cancelled export leaves wrapError null and so ends with code 4.
        std::shared_ptr<platform::Error> endError = error;
        if (wrappedOK && platform::Exists(wrapped)) {
          // The QuickTime file is deleted only once the wrapped one exists. The task's path then
          // moves to the .mp4, so it must change before the end report is sent.
          fs::remove(converted, removeError);
          task->setConvertedFilePath(wrapped);
          // The converter is registered with tierOne, not with the original task, so the weight is
          // raised from 0.9 to 1.0 on both before the last progress report.
          tierOne->setTaskWeight(1.0);
          task->setTaskWeight(1.0);
          self->updateCompletionPercentageForConverter(converter, 1.0f);
        } else if (!endError) {
          // The MPEG-4 file was asked for: without it the task failed.
          endError = wrapError ? wrapError : platform::Error::errorWithDomain(kORVTranscodeServiceErrorDomain, 4);
        }
        self->conversionTasksEndedForConverterWithTask(converter, task, endError);
      });
}

bool AppDelegate::loadColorCorrectionFile(const platform::URL& lutFile,
                                          const CCSConversionOptionsObject& conversionOptions) {
  if (!lutFile.isValid() || !platform::Exists(lutFile.path())) return false;
  // The build completes before it returns.
  std::shared_ptr<CCFColorTransformer> built;
  // The callback writes to a local variable by reference, which holds only while the build calls
  // back before returning. A build that answered later would write to a variable that is gone.
  CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
      lutFile, [&built](std::shared_ptr<CCFColorTransformer> transformer) { built = std::move(transformer); });
#if defined(__GLIBC__)
  // Reading the file's text makes tens of megabytes of small records, all
  // freed by now; the allocator would keep them for the whole conversion.
  malloc_trim(0);
#endif
  // Null means the file gave no transformer. Otherwise the answer is the engine's, so false can
  // also mean that storing it in the options failed.
  if (!built) return false;
  return engine_->storeColorTransformer(conversionOptions, built);
}
