#include "conversion/AVCMediaAssetConverter.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "camera_raw/arri/ARRAssetIOPipeline.h"
#include "camera_raw/cinemadng/ADBAssetVolumeIOPipeline.h"
#include "camera_raw/red/REDAssetIOPipeline.h"
#include "conversion/AVCVolumeMediaAssetConverter.h"
#include "conversion/playback/AVPImageVolumeIOPipeline.h"
#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "platform/foundation/log.h"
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
