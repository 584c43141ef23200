/*
 * Puts the conversion library behind the service's engine interface. Options arrive as opaque
 * records and are cast to the library's own type; a record of another kind yields an empty answer,
 * or the same record back for the first tier. Converters made by the library are wrapped in an
 * object that relays progress to the service's delegate and reports the end through a completion.
 * A wrapper performs a single run on its own serial queue, where the block waits for the library's
 * report, cancels when the time limit passes, and then calls the completion. The remaining methods
 * forward audio extraction and camera volume lookups.
 */
#include "services/transcode/ORVConversionTranscodeEngine.h"

#include <filesystem>
#include <system_error>

#include "camera_raw/arri/ARRVolume.h"
#include "colour/CCFColorTransformer.h"
#include "conversion/AVCExternalMediaConverter.h"
#include "conversion/AVCMediaAssetConverter.h"
#include "conversion/AVCMediaBridge.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "format_detection/HDFPanasonicP2Utility.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/media/export_session.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"

namespace {

// Error domain of a run the engine did not end in time.
constexpr const char* kORVConversionEngineErrorDomain = "ORVConversionEngineErrorDomain";

// Gives null both for a null record and for a record of another class. The result shares ownership
// of the caller's object, so a setter called on it changes the caller's options.
std::shared_ptr<AVCMediaConversionOptions> EngineOptions(const CCSConversionOptionsObject& options) {
  return std::dynamic_pointer_cast<AVCMediaConversionOptions>(options);
}

}  // namespace

// --- converter ---

std::shared_ptr<ORVConversionAssetConverter> ORVConversionAssetConverter::converterWithEngineConverter(
    std::shared_ptr<AVCMediaAssetConverter2> converter) {
  // A null from the library's factory passes through here, so callers see one kind of failure: no
  // converter.
  if (!converter) return nullptr;
  auto wrapper = std::make_shared<ORVConversionAssetConverter>(std::move(converter));
  // The delegate must be a shared pointer to the finished wrapper, which a constructor cannot hand
  // out about itself. That is why wrappers are made through this function rather than directly.
  wrapper->converter_->setDelegate(std::static_pointer_cast<AVCMediaConverterDelegate>(wrapper));
  return wrapper;
}

ORVConversionAssetConverter::ORVConversionAssetConverter(std::shared_ptr<AVCMediaAssetConverter2> converter)
    : converter_(std::move(converter)), queue_(platform::DispatchQueue::serial("com.vardelune.transcode.conversion")) {}

bool ORVConversionAssetConverter::canDecodeVideo() const { return converter_->canDecodeVideo(); }

bool ORVConversionAssetConverter::canDecodeAudio() const { return converter_->canDecodeAudio(); }

// The lock pairs with the one taken in the progress relay, since a report may arrive on another
// thread while the delegate is being replaced.
void ORVConversionAssetConverter::setDelegate(std::weak_ptr<ORVTranscodeConverterDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::string ORVConversionAssetConverter::temporaryDirectory() const { return converter_->temporaryDirectory(); }

std::string ORVConversionAssetConverter::description() const {
  return "ORVConversionAssetConverter(" + converter_->multiMediaFileURL().path() + ")";
}

void ORVConversionAssetConverter::updateCompletionPercentageForConverter(AVCMediaConverter&, float percentComplete) {
  if (ended_.load()) return;
  std::shared_ptr<ORVTranscodeConverterDelegate> delegate;
  {
    // The lock covers just the promotion of the weak pointer. Calling the delegate while holding
    // this non-recursive mutex would deadlock if the delegate called setDelegate in turn.
    std::lock_guard lock(mutex_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->updateCompletionPercentageForConverter(this, percentComplete);
}

void ORVConversionAssetConverter::asynchronuslyConvertMediaAssetWithCompletionHandler(
    ORVConversionCompletion completion) {
  // The closure captures its own shared pointer to the library's converter, as it runs later on
  // the queue.
  auto engine = converter_;
  run([engine](
          const AVCConversionCompletion& done) { engine->asynchronuslyConvertMediaAssetWithCompletionHandler(done); },
      std::move(completion));
}

void ORVConversionAssetConverter::asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
    const std::vector<std::string>& audioFiles, ORVConversionCompletion completion) {
  // The paths are copied into the library's array type before the run is queued, so the caller's
  // vector may go away as soon as this returns.
  platform::Array files;
  for (const auto& file : audioFiles) files.push_back(file);
  auto engine = converter_;
  run(
      [engine, files](const AVCConversionCompletion& done) {
        engine->asynchronuslyConvertMediaAssetWithUniversalAudioFiles(files, done);
      },
      std::move(completion));
}

void ORVConversionAssetConverter::run(std::function<void(const AVCConversionCompletion&)> start,
                                      ORVConversionCompletion completion) {
  // The exchange lets one of several simultaneous callers through. The flag is not cleared
  // afterwards, so a failed or cancelled run cannot be repeated on the same wrapper. A refused
  // call gets error code 1 at once, on the calling thread.
  if (started_.exchange(true)) {
    // One converter makes one output: a second run would overwrite it.
    if (completion) completion(platform::Error::errorWithDomain(kORVConversionEngineErrorDomain, 1));
    return;
  }
  // The block holds the wrapper until the run is over, even if the caller drops its converter
  // right after starting it.
  auto self = shared_from_this();
  queue_->async([self, start = std::move(start), completion = std::move(completion)] {
    // The first report counts; a converter that does not report in time is
    // cancelled, and one that ignores the cancel too ends the run failed.
    auto reported = platform::CallbackAnswer<const std::shared_ptr<platform::Error>&>::create();
    start(reported->reply());
    // The first wait is 12 * 3600 = 43200 seconds. After the cancel the converter gets another 60
    // seconds to report, and a report arriving in that time still decides the result. The queue's
    // thread is blocked throughout.
    if (!reported->waitFor(kConversionTimeLimitSeconds)) {
      self->converter_->setCanceled(true);
      reported->waitFor(60);
    }
    // Without a report the run ends with code 2, which tells a timeout apart from the refused
    // second run. A null error inside a report means success.
    const auto report = reported->settle();
    const std::shared_ptr<platform::Error> error =
        report ? std::get<0>(*report) : platform::Error::errorWithDomain(kORVConversionEngineErrorDomain, 2);
    // Set before the completion is called, so that progress reports arriving from then on are
    // dropped by the relay.
    self->ended_.store(true);
    if (completion) completion(error);
  });
}

// --- engine ---

void ORVConversionTranscodeEngine::registerArchivableClasses() { AVCRegisterConversionArchiveClasses(); }

std::optional<std::string> ORVConversionTranscodeEngine::convertedFileType(
    const CCSConversionOptionsObject& options) const {
  auto engineOptions = EngineOptions(options);
  return engineOptions ? engineOptions->convertedFileType() : std::nullopt;
}

CCSConversionOptionsObject ORVConversionTranscodeEngine::tierOneConversionOptions(
    const CCSConversionOptionsObject& options) const {
  // The changes go to a copy because the caller still needs its own options unaltered. A record of
  // another kind is handed back as the same object.
  auto engineOptions = EngineOptions(options);
  if (!engineOptions) return options;
  auto tierOne = engineOptions->copy();
  tierOne->setConvertedFileType(std::string(platform::kAVFileTypeQuickTimeMovie));
  auto video = tierOne->videoConversionOptions();
  // Options without a video record get a new one, which is why the record is set on the copy again
  // below.
  if (!video) video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(platform::kAVVideoCodecH264);
  video->videoCodecCode = platform::FourCharCode("mp4v");
  tierOne->setVideoConversionOptions(video);
  return tierOne;
}

// Builds a fixed set from scratch, with no input from a task. The frame of 480 by 270 is 16:9.
CCSConversionOptionsObject ORVConversionTranscodeEngine::vuduConversionOptions() const {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(platform::kAVVideoCodecH264);
  video->videoCodecCode = platform::FourCharCode("avc1");
  video->setExportPreset(platform::kAVAssetExportPreset640x480);
  video->convertedPixelFormat = platform::FourCharCode("420v");
  video->gpuAcceleration = false;
  video->desiredWidth = 480;
  video->desiredHeight = 270;
  // Half the source's rate, decided once the converter knows the source.
  video->halfStepConversion = true;
  video->setOverlayOptions(nullptr);
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  audio->convertedFormatId = platform::FourCharCode("aac ");
  audio->convertedSampleRate = 44100;
  audio->convertedBitRate = 96000;
  audio->convertedNumberOfChannels = 2;
  auto options = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(
      platform::kAVFileTypeQuickTimeMovie, video, audio, nullptr);
  options->prepareForInternetStreaming = true;
  return options;
}

std::optional<std::string> ORVConversionTranscodeEngine::fileExtensionForOutputFileType(
    const std::string& fileType, const std::optional<std::string>& preferredExtension) const {
  return AVCMediaConversionOptions::fileExtensionForOutputFileType(fileType, preferredExtension);
}

std::shared_ptr<ORVTranscodeAssetConverter> ORVConversionTranscodeEngine::mediaAssetConverterForMultiMediaVolumeAtURL(
    const platform::URL& source, const platform::URL& output, const CCSConversionOptionsObject& options,
    const HDFUtilityRef& volumeUtility, const std::vector<platform::URL>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  auto engineOptions = EngineOptions(options);
  if (!engineOptions) return nullptr;
  // An empty list is passed on as no list at all, so the library is not told that additional files
  // were named.
  std::optional<std::vector<platform::URL>> additional;
  if (!additionalAudioFiles.empty()) additional = additionalAudioFiles;
  return ORVConversionAssetConverter::converterWithEngineConverter(
      AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(source, output, engineOptions, volumeUtility,
                                                                           additional, temporaryDirectory));
}

// There are three answers: no value when no converter could be made for the file, otherwise the
// converter's own yes or no.
std::optional<bool> ORVConversionTranscodeEngine::avFoundationCanHandleNativley(const platform::URL& file,
                                                                                const std::string& temporaryDirectory) {
  auto converter =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(file, std::nullopt, temporaryDirectory);
  if (!converter) return std::nullopt;
  return converter->avFoundationCanHandleNativley();
}

std::vector<platform::URL> ORVConversionTranscodeEngine::extractedAudioURLsFromMultiMediaFileAtURL(
    const platform::URL& file, const std::string& directory) {
  return AVCFFAudioToAVAudioFileBridge::extractedAudioURLsFromMultiMediaFileAtURL(file, directory, nullptr);
}

std::optional<std::vector<std::string>> ORVConversionTranscodeEngine::extractAndConvertToLPCMAudioChannelsInMediaFile(
    const std::string& sourcePath, const std::string& directory) {
  // The handler writes to this local by reference and the value is returned straight after the
  // call, so the handler has to run before the call returns. No value means the handler did not
  // run; the error itself is not passed on.
  std::optional<std::vector<std::string>> written;
  AVCExternalMediaConverter::asynchronuslyExtractAndConvertToLPCMAudioChannelsInMediaFile(
      sourcePath, directory, nullptr, nullptr,
      [&written](const std::vector<std::string>& paths, const std::shared_ptr<platform::Error>&) { written = paths; });
  return written;
}

bool ORVConversionTranscodeEngine::storeColorTransformer(const CCSConversionOptionsObject& options,
                                                         const std::shared_ptr<platform::Archivable>& transformer) {
  auto engineOptions = EngineOptions(options);
  auto colorTransformer = std::dynamic_pointer_cast<CCFColorTransformer>(transformer);
  // Both casts are checked before anything is changed, so a refusal leaves the options as they
  // were.
  if (!engineOptions || !colorTransformer) return false;
  auto other = engineOptions->otherConversionOptions();
  if (!other) {
    other = std::make_shared<platform::Dictionary>();
    // The new dictionary is attached first and filled afterwards; both pointers refer to the same
    // object, so the entry reaches the options.
    engineOptions->setOtherConversionOptions(other);
  }
  other->set(kAVMColorTransformerKey, platform::Value(colorTransformer));
  return true;
}

std::vector<platform::URL> ORVConversionTranscodeEngine::audioURLsForP2VideoFileURL(const platform::URL& url) {
  return HDFPanasonicP2Utility::sharedInstance()->audioURLsForP2VideoFileURL(url);
}

std::optional<platform::URL> ORVConversionTranscodeEngine::arriVolumeAudioFileURL(const platform::URL& url) {
  auto volume = ARRVolume::volumeForURL(url);
  if (!volume) return std::nullopt;
  const platform::URL audio = volume->audioFileURL();
  // A volume may name an audio file that is not on disk. That case, an invalid URL and a URL
  // without a volume all give no value.
  if (!audio.isValid() || !platform::Exists(audio.path())) return std::nullopt;
  return audio;
}
