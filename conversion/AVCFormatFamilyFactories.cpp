#include "conversion/AVCFormatFamilyFactories.h"

#include "camera_raw/arri/ARRMediaURLReader.h"
#include "camera_raw/arri/ARRMxfMediaURLReader.h"
#include "camera_raw/cinemadng/ADBMediaURLReader.h"
#include "camera_raw/red/REDMediaURLReader.h"
#include "conversion/AVCMediaAssetConverter.h"
#include "conversion/AVCMediaAssetConverter2.h"
#include "conversion/AVCVolumeMediaAssetConverter.h"
#include "format_detection/HDFRawImageSequenceUtility.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "media/assets_io/read/AVMFrameVolume.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/foundation/log.h"

namespace {

template <class Reader>
std::shared_ptr<AVMMediaReader> VolumeReader(const platform::URL& url, HDFUtility&,
                                             const platform::Dictionary& options) {
  return Reader::mediaFileReaderWithMediaVolumeAtURL(url, &options);
}

// URSA folders have no reader of the list road.
std::shared_ptr<AVMMediaReader> NoReader(const platform::URL&, HDFUtility&, const platform::Dictionary&) {
  return nullptr;
}

// The frames of a sequence utility with the folder's sound and metadata
// files; nullptr without frames. A missing frame's place is held by the
// frame before it, which the log says; a sequence missing more frames than
// it holds is not converted.
std::shared_ptr<AVMFrameVolume> SequenceVolume(const platform::URL& url, HDFRawImageSequenceUtility& sequence) {
  if (const auto numbered = sequence.numberedFramesAtURL(url); numbered && !numbered->missing.empty()) {
    const std::string missing = HDFMissingFramesText(numbered->missing);
    if (!numbered->gapsHeld) {
      platform::Log("Frames missing from %s: %s, more than the sequence holds; it is not converted", url.path().c_str(),
                    missing.c_str());
      return nullptr;
    }
    platform::Log("Frames missing from %s: %s; the frame before each holds its place", url.path().c_str(),
                  missing.c_str());
  }
  AVMURLList frames = sequence.orderedRawImageSequenceURLsAtURL(url);
  if (frames.empty()) return nullptr;
  auto volume =
      AVMPhotoVolume::volumeForURL(url, sequence.validImageFilesExtensions(), AVMPhotoVolume::audioFileExtensions(),
                                   AVMPhotoVolume::metadataFileExtensions());
  if (!volume) return nullptr;
  volume->setOrderedFrameURLs(std::move(frames));
  return volume;
}

// The frames the utility recognised (a DPX scan's frames are no photo
// volume's images), presented at the rate the sequence is shown at when no
// rate is set: its sidecar's, else the still sequences' default (the asset
// converters present them at the same rate).
std::shared_ptr<AVMMediaReader> SequenceReader(const platform::URL& url, HDFUtility& utility,
                                               const platform::Dictionary& options) {
  auto* sequence = dynamic_cast<HDFRawImageSequenceUtility*>(&utility);
  if (!sequence) return nullptr;
  platform::Dictionary sequenceOptions = options;
  if (!sequenceOptions.contains(kAVMNumericFrameRateKey)) {
    uint64_t rate = sequence->videoFrameRateForFileAtURL(url);
    if (rate == 0) rate = kHDFImageSequenceDefaultFrameRate;
    sequenceOptions.set(kAVMNumericFrameRateKey, AVMFrameRate::numericFrameRateForVideoFrameRate(rate));
    sequenceOptions.set(kAVMDropFrameKey, AVMFrameRate::isDropframe(rate));
  }
  return AVMFoundationFrameSequenceMediaURLReader::mediaFileReaderWithFrameVolume(SequenceVolume(url, *sequence),
                                                                                  &sequenceOptions);
}

// A CinemaDNG clip presented at the rate it records (its sidecar's, else
// its first frame's) when no rate is set; without either the reader settles
// one itself (from its sound, else 25 fps).
std::shared_ptr<AVMMediaReader> CinemaDNGReader(const platform::URL& url, HDFUtility& utility,
                                                const platform::Dictionary& options) {
  platform::Dictionary clipOptions = options;
  if (!clipOptions.contains(kAVMNumericFrameRateKey)) {
    if (const uint64_t rate = utility.videoFrameRateForFileAtURL(url); rate != 0) {
      clipOptions.set(kAVMNumericFrameRateKey, AVMFrameRate::numericFrameRateForVideoFrameRate(rate));
      clipOptions.set(kAVMDropFrameKey, AVMFrameRate::isDropframe(rate));
    }
  }
  return ADBMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url, &clipOptions);
}

template <class Converter>
std::shared_ptr<AVCMediaAssetConverter2> MakeConverter2() {
  return std::make_shared<Converter>();
}

// One row per family, in the order of HDFFormatFamily.
constexpr AVCFormatFamilyFactories kFamilies[] = {
    {.family = HDFFormatFamily::Movie,
     .mediaReader = nullptr,
     .assetConverter = nullptr,
     .assetConverter2 = nullptr,
     .externalAudio = AVCFamilyExternalAudio::None},
    {.family = HDFFormatFamily::ImageSequence,
     .mediaReader = &SequenceReader,
     .assetConverter = &AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL,
     .assetConverter2 = &MakeConverter2<AVCImageSequenceMediaAssetConverter>,
     .externalAudio = AVCFamilyExternalAudio::VolumeAudioFile},
    {.family = HDFFormatFamily::ARRIRaw,
     .mediaReader = &VolumeReader<ARRMediaURLReader>,
     .assetConverter = &AVCMediaAssetConverter::arriRawMediaAssetConverterForMultiMediaFileAtURL,
     .assetConverter2 = &MakeConverter2<AVCARRIRawMediaAssetConverter>,
     .externalAudio = AVCFamilyExternalAudio::VolumeAudioFile},
    // ARRI MXF clips are converted as movies; only the list road has a reader of them.
    {.family = HDFFormatFamily::ArriMXF,
     .mediaReader = &VolumeReader<ARRMxfMediaURLReader>,
     .assetConverter = nullptr,
     .assetConverter2 = nullptr,
     .externalAudio = AVCFamilyExternalAudio::None},
    {.family = HDFFormatFamily::CinemaDNG,
     .mediaReader = &CinemaDNGReader,
     .assetConverter = &AVCMediaAssetConverter::cinemanDNGMediaAssetConverterForMultiMediaFileAtURL,
     .assetConverter2 = &MakeConverter2<AVCCinemaDNGMediaAssetConverter>,
     .externalAudio = AVCFamilyExternalAudio::None},
    {.family = HDFFormatFamily::BlackMagicURSA,
     .mediaReader = &NoReader,
     .assetConverter = &AVCMediaAssetConverter::cinemanDNGMediaAssetConverterForMultiMediaFileAtURL,
     .assetConverter2 = &MakeConverter2<AVCCinemaDNGMediaAssetConverter>,
     .externalAudio = AVCFamilyExternalAudio::None},
    {.family = HDFFormatFamily::Red,
     .mediaReader = &VolumeReader<REDMediaURLReader>,
     .assetConverter = &AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL,
     .assetConverter2 = &MakeConverter2<AVCRedMediaAssetConverter>,
     .externalAudio = AVCFamilyExternalAudio::ClipAudio},
    {.family = HDFFormatFamily::PanasonicP2,
     .mediaReader = nullptr,
     .assetConverter = nullptr,
     .assetConverter2 = nullptr,
     .externalAudio = AVCFamilyExternalAudio::CardAudioFiles},
};

}  // namespace

std::span<const AVCFormatFamilyFactories> AVCFormatFamilyFactoriesTable() { return kFamilies; }

const AVCFormatFamilyFactories& AVCFormatFamilyFactoriesFor(HDFFormatFamily family) {
  for (const auto& row : kFamilies)
    if (row.family == family) return row;
  return kFamilies[0];
}

const AVCFormatFamilyFactories& AVCFormatFamilyFactoriesOf(const HDFUtility* utility) {
  return AVCFormatFamilyFactoriesFor(utility ? utility->formatFamily() : HDFFormatFamily::Movie);
}
