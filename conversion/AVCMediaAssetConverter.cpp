#include "conversion/AVCMediaAssetConverter.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "camera_raw/arri/ARRAssetIOPipeline.h"
#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/red/REDDecodeQueue.h"
#include "camera_raw/cinemadng/ADBAssetVolumeIOPipeline.h"
#include "camera_raw/red/REDAssetIOPipeline.h"
#include "conversion/AVCVolumeMediaAssetConverter.h"
#include "conversion/playback/AVPImageVolumeIOPipeline.h"
#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "platform/foundation/log.h"
#include "platform/media/asset_writer.h"
#include "platform/media/export_session.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/process/process.h"

AVCMediaAssetConverter::AVCMediaAssetConverter()
    : conversionQueue_(platform::DispatchQueue::serial("conversionQueue")),
      audioMergeQueue_(platform::DispatchQueue::serial("audioMergeQueue")),
      percentageUpdateQueue_(platform::DispatchQueue::serial("percentage queue")) {}

std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::converterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  auto converter = std::make_shared<AVCMediaAssetConverter>();
  converter->multiMediaFileURL_ = url;
  converter->temporaryDirectory_ = temporaryDirectory;
  if (additionalAudioFiles) converter->externalAudioURLs_ = *additionalAudioFiles;
  return converter;
}

std::optional<platform::URL> AVCMediaAssetConverter::ima4SideFileForMultiMediaFileAtURL(
    const platform::URL& url, const std::string& temporaryDirectory) {
  std::error_code error;
  std::filesystem::create_directories(temporaryDirectory, error);
  // A private folder per conversion: two IMA4 sources never share one file.
  std::string pattern = (std::filesystem::path(temporaryDirectory) / "addAudioOut-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    platform::Log("Could not make a folder for the IMA4 audio of %s", url.lastPathComponent().c_str());
    return std::nullopt;
  }
  const std::string output = pattern + "/AudioOut.wav";
  const std::string tool = platform::BundleLibexecFolder() + "/afconvert";
  platform::ProcessResult result = platform::RunAndCapture(tool, {"-f", "WAVE", "-d", "I16", url.path(), output},
                                                           std::nullopt, kAVCAudioSideFileTimeout);
  struct stat info {};
  if (!result.launched || result.timedOut || result.terminationStatus != 0 || ::stat(output.c_str(), &info) != 0 ||
      info.st_size == 0) {
    platform::Log("The audio converter could not convert the IMA4 audio of %s: %s", url.lastPathComponent().c_str(),
                  result.standardError.c_str());
    std::filesystem::remove_all(pattern, error);
    return std::nullopt;
  }
  return platform::URL::fileURLWithPath(output);
}

std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  auto inputs = HDFDecoderInput::decoderInputsFromMultiMediaFileAtURL(url);
  if (!inputs) return nullptr;
  std::shared_ptr<HDFDecoderVideoInput> video;
  std::shared_ptr<HDFDecoderAudioInput> audio;
  for (const auto& input : *inputs) {
    if (!video)
      if (auto v = std::dynamic_pointer_cast<HDFDecoderVideoInput>(input)) video = v;
    if (!audio)
      if (auto a = std::dynamic_pointer_cast<HDFDecoderAudioInput>(input)) audio = a;
    if (video && audio) break;
  }
  if (video && video->playbackCapability() == 0) return nullptr;
  if (audio && audio->playbackCapability() == 0) return nullptr;
  const bool platformRoad = (!video || video->avPlayable()) && (!audio || audio->avPlayable());
  const bool ffmpegRoad = (!video || video->ffPlayable()) && (!audio || audio->ffPlayable());
  const bool ima4 = audio && audio->isIMA4Audio();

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
    if (asset && reader && !error) return converter;
  }
  if (ffmpegRoad) {
    auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
    if (asset) {
      std::lock_guard lock(converter->mutex_);
      converter->nonNativeMediaFileAsset_ = asset;
      converter->intermediateAudioRequired_ = true;
      return converter;
    }
  }
  return nullptr;
}

std::shared_ptr<AVCMediaAssetConverter> AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioURLs,
    const std::string& temporaryDirectory) {
  auto frames = AVCImageSequenceMediaAssetConverter::sortedFrameFilesInFolder(url);
  if (frames.empty()) return nullptr;
  auto volume = AVPImageVolume::imageVolumeAtURL(url, std::move(frames), {}, {}, {});
  if (!volume) return nullptr;
  if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(0x4001E);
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
  converter->cinemaDNGVolume_ = volume;
  converter->nonNativeMediaFileAsset_ = ADBAssetVolumeIOPipeline::assetForMediaVolume(volume);
  return converter;
}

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
  converter->redR3DConversion_ = true;
  std::lock_guard lock(converter->mutex_);
  converter->nonNativeMediaFileAsset_ = asset;
  return converter;
}

bool AVCMediaAssetConverter::avFoundationCanHandleNativley() const {
  std::lock_guard lock(mutex_);
  return assetReader_ != nullptr;
}

void AVCMediaAssetConverter::updateCompletionPercentageForConverter(AVCMediaConverter&, float percentComplete) {
  if (!progressMayBeUpdated_) return;
  setPercentComplete(percentComplete);
  if (auto delegate = this->delegate()) delegate->updateCompletionPercentageForConverter(*this, percentComplete);
}

void AVCMediaAssetConverter::conversionTasksEndedForConverter(AVCMediaConverter&,
                                                              const std::shared_ptr<platform::Error>&) {}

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

std::shared_ptr<platform::Error> ExportError(const std::string& text) {
  return platform::Error::errorWithDomain(text, 0);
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
  struct Pair {
    platform::AssetReaderTrackOutputRef output;
    platform::AssetWriterInputRef input;
  };
  std::vector<Pair> pairs;
  for (const auto& track : asset->tracks()) {
    std::optional<platform::Dictionary> readSettings, writeSettings;
    if (track->mediaType() == platform::kAVMediaTypeVideo) {
      readSettings =
          platform::Dictionary{{platform::kCVPixelBufferPixelFormatTypeKey, int64_t(platform::FourCharCode("2vuy"))},
                               {platform::kCVPixelBufferIOSurfacePropertiesKey, platform::Dictionary{}}};
      writeSettings = platform::Dictionary{{platform::kAVVideoCodecKey, videoCodec},
                                           {platform::kAVVideoWidthKey, int64_t(track->naturalSize().width)},
                                           {platform::kAVVideoHeightKey, int64_t(track->naturalSize().height)}};
    } else if (track->mediaType() == platform::kAVMediaTypeAudio) {
      readSettings = platform::Dictionary{{platform::kAVFormatIDKey, int64_t(platform::FourCharCode("lpcm"))}};
    } else {
      continue;
    }
    auto output = platform::AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(track, readSettings);
    auto input = platform::AssetWriterInput::assetWriterInputWithMediaType(track->mediaType(), writeSettings);
    if (!output || !input || !reader->canAddOutput(output) || !writer->canAddInput(input))
      return ExportError("Track converter creation error");
    reader->addOutput(output);
    writer->addInput(input);
    pairs.push_back({output, input});
  }
  if (pairs.empty()) return ExportError("Track converter creation error");
  if (!reader->startReading()) return ExportError("Pipeline config error");
  if (!writer->startWriting()) return ExportError("Writer config error");
  writer->startSessionAtSourceTime(platform::MediaTimeMake(0, 1));
  bool appended = true;
  for (auto& pair : pairs) {
    while (auto sample = pair.output->copyNextSampleBuffer()) {
      if (!pair.input->appendSampleBuffer(sample)) {
        appended = false;
        break;
      }
    }
    pair.input->markAsFinished();
  }
  if (!appended || reader->status() == platform::AssetReaderStatus::Failed) {
    writer->cancelWriting();
    return ExportError("Track converter creation error");
  }
  if (!writer->finishWriting()) return ExportError("Writer config error");
  return nullptr;
}

}  // namespace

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
  std::filesystem::remove(destination.path(), removeError);
  const std::string fileType =
      options && options->convertedFileType() ? *options->convertedFileType() : platform::kAVFileTypeQuickTimeMovie;
  const bool network = options && options->prepareForInternetStreaming;
  const auto video = options ? options->videoConversionOptions() : nullptr;
  const bool hasVideo = !asset->tracksWithMediaType(platform::kAVMediaTypeVideo).empty();
  std::string preset = platform::kAVAssetExportPresetPassthrough;
  if (hasVideo && video && !video->exportPreset().empty()) preset = video->exportPreset();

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
  auto done = platform::DispatchGroup::create();
  done->enter();
  session->exportAsynchronouslyWithCompletionHandler([done] { done->leave(); });
  if (!done->wait(kExportTimeout)) {
    session->cancelExport();
    done->wait(60);
    return finish(ExportError("Export timed out"));
  }
  if (session->status() == platform::AssetExportSessionStatus::Completed) return finish(nullptr);
  finish(session->error() ? session->error() : ExportError("Export failed"));
}

// ---- source descriptions

platform::Dictionary AVCMediaAssetConverter::defaultVideoDecodingSettingsForCVPixelFormatType(uint32_t pixelFormat) {
  return {{platform::kCVPixelBufferPixelFormatTypeKey, int64_t(pixelFormat)},
          {platform::kCVPixelBufferIOSurfacePropertiesKey, platform::Dictionary{}}};
}

platform::MediaTime AVCMediaAssetConverter::outputFrameDurationForAVMAssetVideoTrack(
    const std::shared_ptr<AVMAssetTrack>&) const {
  if (auto volume = arriRawVolume()) {
    const AVMURLList frames = volume->orderedFrameURLs();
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
    if (rate.num > 0 && rate.den > 0) return platform::MediaTimeMake(rate.den, rate.num);
    if (video->avFPS() > 0) return AVCFrameDurationForRate(video->avFPS());
    break;
  }
  return platform::kMediaTimeInvalid;
}

std::optional<platform::Size> AVCMediaAssetConverter::decodedInputDimensionsForAVMAssetVideoTrack(
    const std::shared_ptr<AVMAssetTrack>&) const {
  auto tangible = [](platform::Size size) -> std::optional<platform::Size> {
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
  };
  if (auto volume = arriRawVolume()) {
    const AVMURLList frames = volume->orderedFrameURLs();
    if (frames.empty()) return std::nullopt;
    const platform::Dictionary metadata = ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(frames.front());
    if (!metadata.contains("Width") || !metadata.contains("Height")) return std::nullopt;
    return platform::Size{metadata.doubleForKey("Width"), metadata.doubleForKey("Height")};
  }
  if (auto volume = cinemaDNGVolume()) return tangible(volume->nativeDimensions());
  if (auto volume = imageVolume()) return tangible(volume->nativeSize());
  for (const auto& input : decoderInputs())
    if (auto video = std::dynamic_pointer_cast<HDFDecoderVideoInput>(input)) return tangible(video->ffDimensions());
  return std::nullopt;
}
