/*
 * Turns folders of camera raw frames, image sequences and R3D clips into pipeline input for the
 * shared asset converter. Initialisation runs the base class first, then opens the format's volume
 * or clip, wraps it in an asset and a pipeline, and hands both to the converter. The folder
 * formats store their volume last, so the later questions about frame duration and video options
 * treat a missing volume as not initialised. The R3D converter stores no volume; it works from the
 * file's URL and from the track reader it remembers when a track pipeline is built.
 */
#include "conversion/AVCVolumeMediaAssetConverter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "camera_raw/arri/ARRAssetIOPipeline.h"
#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/cinemadng/ADBAssetVolumeIOPipeline.h"
#include "camera_raw/red/REDAssetIOPipeline.h"
#include "camera_raw/red/REDDecodeQueue.h"
#include "conversion/AVCMediaTrackConverter.h"
#include "conversion/playback/AVPImageVolumeIOPipeline.h"
#include "format_detection/HDFRawImageSequenceUtility.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/four_char_code.h"

namespace {

// Only the ARRI options below carry this key.
constexpr const char* kNativeFrameDurationKey = "nativeFrameDuration";

// The video options' decoded pixel format; 0 without options.
uint32_t DecodedPixelFormat(const AVCMediaAssetConverter2& converter) {
  // The callers treat 0 differently: the ARRI options replace it with 2vuy, while the RED options
  // pass it on unchanged.
  auto options = converter.conversionOptions();
  auto video = options ? options->videoConversionOptions() : nullptr;
  return video ? video->decodedPixelFormat : 0;
}

// The common last steps: the format's asset and pipeline become the
// converter's pipeline input.
template <class Pipeline>
void SetVolumeInput(AVCMediaAssetConverter2& converter, const std::shared_ptr<AVMAsset>& asset,
                    const platform::URL& url) {
  // The converter must already be owned by a shared pointer, because shared_from_this throws
  // otherwise; this cannot run from a constructor. A null asset gives a null pipeline, and the
  // input is still requested with both null, so the callers that can detect failure return before
  // this point.
  auto pipeline = asset ? AVMAssetIOPipeline::pipelineForAsset<Pipeline>(asset) : nullptr;
  converter.setInternalMediaConverter(
      AVCInternalNonAVMediaAssetConverterInput::internalNonAVMediaAssetConverterForAVMAsset(
          asset, converter.shared_from_this(), pipeline, url));
}

}  // namespace

std::optional<platform::Size> AVCImageVolumeDeliveredSize(const AVPImageVolume& volume, uint32_t pixelFormat) {
  const platform::Size native = volume.nativeSize();
  // The cheap checks come first, because the next step decodes a whole picture. The front of the
  // frame list is also undefined when the list is empty.
  if (native.width == 0 || native.height == 0 || volume.rawFrameURLs().empty()) return std::nullopt;
  auto first = AVMImage::imageFromFileAtURL(volume.rawFrameURLs().front(), 1.0, pixelFormat);
  if (!first) return std::nullopt;
  // The native size serves only as a check. The answer is measured on the decoded picture, which
  // may differ from the size the volume declares.
  const platform::Size delivered = AVPImageVolumeVideoTrackReader::pictureSize(*first);
  if (delivered.width == 0 || delivered.height == 0) return std::nullopt;
  return delivered;
}

platform::MediaTime AVCFrameDurationForRate(double rate) noexcept {
  // Single precision absorbs tiny errors: 24.0000001 becomes exactly 24 and counts as whole.
  // Infinity and NaN must not reach lround, whose result would be unspecified, so they give n = 0
  // and end as 1001 over 0.
  const float r = static_cast<float>(rate);
  const int64_t n = std::isfinite(r) ? static_cast<int64_t>(std::lround(r)) : 0;
  // For 23.976, n is 24 and differs from the rate, so the duration is 1001/24000. For 25 they
  // agree, giving 1000/25000.
  const bool whole = static_cast<float>(n) == r;
  // The product is formed in 64 bits and then limited to what a 32-bit time scale can hold; a
  // negative rate ends at 0.
  return platform::MediaTimeMake(whole ? 1000 : 1001,
                                 static_cast<int32_t>(std::clamp<int64_t>(n * 1000, 0, INT32_MAX)));
}

platform::MediaTime AVCFrameDurationForFrameRateCode(uint64_t code) noexcept {
  // Code 0x4301E has the 0x1000 bit and 0x1E = 30 in its low bits, giving 1001/30000; 0x40019
  // gives 1000/25000. The largest scale is 4095 * 1000, so the cast cannot overflow.
  return platform::MediaTimeMake((code & 0x1000) ? 1001 : 1000, static_cast<int32_t>((code & 0xFFF) * 1000));
}

// ---- ARRI raw

bool AVCARRIRawMediaAssetConverter::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  if (!AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory,
                                                            kAVCKnownPlaybackCapabilityARRIRaw))
    return false;
  // The base class is already initialised when this fails, so a converter that returned false must
  // be dropped, not used.
  auto volume = ARRVolume::volumeForURL(url);
  if (!volume) return false;
  SetVolumeInput<ARRAssetVolumeIOPipeline>(*this, ARRAssetVolumeIOPipeline::assetForMediaVolume(volume), url);
  setArriRawVolume(volume);
  return true;
}

platform::MediaTime AVCARRIRawMediaAssetConverter::nativeFrameDuration() const {
  auto volume = arriRawVolume();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  if (frames.empty()) return platform::kMediaTimeInvalid;
  // The rate comes in thousandths of a frame per second: 23976 becomes 23.976 and then a duration
  // of 1001/24000. The largest int64 value marks a rate that could not be read and is swapped for
  // 25 before the division.
  const uint64_t thousandths = ARRDecodeQueue::projectFPSForRawVolumeWithSampleFileURL(frames.front());
  const float rate =
      thousandths == static_cast<uint64_t>(INT64_MAX) ? 25.0f : static_cast<float>(thousandths) / 1000.0f;
  return AVCFrameDurationForRate(rate);
}

platform::Dictionary AVCARRIRawMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const AVCInputTrack& track) const {
  // The base options come first, so that the values set below replace the general ones for the
  // same keys. The other converters build their options in the same order.
  platform::Dictionary options = AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(track);
  auto volume = arriRawVolume();
  if (!volume) return options;
  options.set(kARRRawVolumeKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume)));
  const uint32_t decoded = DecodedPixelFormat(*this);
  const uint32_t format = decoded ? decoded : platform::FourCharCode("2vuy");
  options.set(kAVMFormatTypeKey, platform::Value(static_cast<int64_t>(format)));
  // Proxy mode with factor 2 is set for every ARRI conversion, whatever pixel format was chosen.
  options.set(kARRProxyModeKey, platform::Value(true));
  options.set(kARRProxyFactorKey, platform::Value(static_cast<int64_t>(2)));
  if (const AVMURLList frames = volume->orderedFrameURLs(); !frames.empty()) {
    // The frame size comes from the first frame's header and stands for the whole volume. Both
    // keys must be present; otherwise any dimensions from the base options stay.
    platform::Dictionary metadata = ARRDecodeQueue::metadataForRawVolumeWithSampleFileURL(frames.front());
    if (metadata.contains("Width") && metadata.contains("Height"))
      options.set(kAVMDecodedVideoFrameDimensionsValue,
                  AVCSizeValue({metadata.floatForKey("Width"), metadata.floatForKey("Height")}));
  }
  // This works out the duration from the first frame again. The key is set even when the volume
  // lists no frames, and then holds the invalid time.
  options.set(kNativeFrameDurationKey, AVCTimeValue(nativeFrameDuration()));
  return options;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVCARRIRawMediaAssetConverter::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  // The options go on as a pointer to the caller's dictionary, which this call does not keep alive
  // afterwards.
  return AVMAssetFileIOPipeline::trackPipelineForAssetTrack<ARRAssetVolumeIOPipeline>(track, multiMediaFileURL(),
                                                                                      &options);
}

// ---- CinemaDNG

bool AVCCinemaDNGMediaAssetConverter::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  if (!AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory,
                                                            kAVCKnownPlaybackCapabilityCinemaDNG))
    return false;
  auto volume = ADBCinemaDNGVolume::volumeForURL(url);
  if (!volume) return false;
  SetVolumeInput<ADBAssetVolumeIOPipeline>(*this, ADBAssetVolumeIOPipeline::assetForMediaVolume(volume), url);
  setCinemaDNGVolume(volume);
  return true;
}

platform::MediaTime AVCCinemaDNGMediaAssetConverter::nativeFrameDuration() const {
  auto volume = cinemaDNGVolume();
  if (!volume) return platform::kMediaTimeInvalid;
  // The volume gives a frame-rate code, not a floating rate, so the code's own NTSC bit decides
  // between 1001 and 1000 and nothing is rounded.
  return AVCFrameDurationForFrameRateCode(volume->presentationFrameRate());
}

platform::Dictionary AVCCinemaDNGMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const AVCInputTrack& track) const {
  platform::Dictionary options = AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(track);
  auto volume = cinemaDNGVolume();
  if (!volume) return options;
  const platform::Size size = volume->nativeDimensions();
  // A size with a zero side is not published, so it cannot overwrite dimensions already in the
  // options.
  if (size.width != 0 && size.height != 0) options.set(kAVMDecodedVideoFrameDimensionsValue, AVCSizeValue(size));
  return options;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVCCinemaDNGMediaAssetConverter::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  return AVMAssetFileIOPipeline::trackPipelineForAssetTrack<ADBAssetVolumeIOPipeline>(track, multiMediaFileURL(),
                                                                                      &options);
}

// ---- image sequence

AVCImageSequenceMediaAssetConverter::AVCImageSequenceMediaAssetConverter(FrameLister frameLister)
    : frameLister_(frameLister ? std::move(frameLister) : FrameLister([](const platform::URL& folder) {
        // This stands in when the caller passes an empty function. The member therefore always
        // holds something callable, and initialisation can call it unchecked.
        return HDFRawImageSequenceUtility::sharedInstance()->orderedRawImageSequenceURLsAtURL(folder);
      })) {}

std::vector<platform::URL> AVCImageSequenceMediaAssetConverter::sortedFrameFilesInFolder(const platform::URL& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened sets the error code and gives an empty loop, so the result is
  // an empty list rather than an exception. Names that begin with a dot are skipped, which keeps
  // hidden files out of the frames.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.front() != '.' && entry.is_regular_file(error)) names.push_back(name);
  }
  // Listings are sorted: an unsorted frame list is corrupted output.
  std::sort(names.begin(), names.end());
  std::vector<platform::URL> urls;
  for (const auto& name : names) urls.push_back(folder.URLByAppendingPathComponent(name));
  return urls;
}

bool AVCImageSequenceMediaAssetConverter::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  if (!AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory,
                                                            kAVCKnownPlaybackCapabilityImageSequence))
    return false;
  // The list is moved into the volume two steps later, so its emptiness has to be tested before
  // that.
  std::vector<platform::URL> frames = frameLister_(url);
  if (frames.empty()) return false;
  auto volume = AVPImageVolume::imageVolumeAtURL(url, std::move(frames), {}, {}, {});
  if (!volume) return false;
  // The sidecar's rate when the folder has one (as detection reports it),
  // else 30 frames per second.
  if (volume->videoFrameRate() == 0)
    volume->setVideoFrameRate(HDFRawImageSequenceUtility::sharedInstance()->videoFrameRateForFileAtURL(url));
  // Three sources are tried in turn: the volume's own rate, the sidecar's, then the default. This
  // is settled before the asset is built from the volume, and it keeps the native frame duration
  // from getting a zero time scale.
  if (volume->videoFrameRate() == 0) volume->setVideoFrameRate(kHDFImageSequenceDefaultFrameRate);
  SetVolumeInput<AVPImageVolumeIOPipeline>(*this, AVPImageVolumeIOPipeline::assetForImageVolume(volume), url);
  setImageVolume(volume);
  return true;
}

platform::MediaTime AVCImageSequenceMediaAssetConverter::nativeFrameDuration() const {
  auto volume = imageVolume();
  if (!volume) return platform::kMediaTimeInvalid;
  return AVCFrameDurationForFrameRateCode(volume->videoFrameRate());
}

platform::Dictionary AVCImageSequenceMediaAssetConverter::videoConversionOptionsForVideoTrack(
    const AVCInputTrack& track) const {
  platform::Dictionary options = AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(track);
  auto volume = imageVolume();
  if (!volume) return options;
  // With a colour transformer in the options the pixel format already chosen is kept; without one
  // it is forced to 2vuy.
  if (!options.contains(kAVMColorTransformerKey))
    options.set(kAVMFormatTypeKey, platform::Value(static_cast<int64_t>(platform::FourCharCode("2vuy"))));
  options.set(kAVPImageVolumeObjectKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume)));
  // Without a scale the reader reads every frame at its own size.
  options.remove(kAVMScaleFactorKey);
  // This must follow the choice of format above, because the size is measured on a frame decoded
  // in that format. The fallback of 0 applies only when a colour transformer is present and no
  // format was given.
  const uint32_t format = static_cast<uint32_t>(options.unsignedIntegerForKey(kAVMFormatTypeKey, 0));
  // The first frame is decoded on each call. If that fails, any dimensions from the base options
  // remain.
  if (auto delivered = AVCImageVolumeDeliveredSize(*volume, format))
    options.set(kAVMDecodedVideoFrameDimensionsValue, AVCSizeValue(*delivered));
  return options;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVCImageSequenceMediaAssetConverter::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  return AVMAssetFileIOPipeline::trackPipelineForAssetTrack<AVPImageVolumeIOPipeline>(track, multiMediaFileURL(),
                                                                                      &options);
}

// ---- RED

bool AVCRedMediaAssetConverter::initWithMultiMediaFileAtURL(
    const platform::URL& url, const std::optional<std::vector<platform::URL>>& additionalAudioFiles,
    const std::string& temporaryDirectory) {
  if (!AVCMediaAssetConverter2::initWithMultiMediaFileAtURL(url, additionalAudioFiles, temporaryDirectory,
                                                            kAVCKnownPlaybackCapabilityRED))
    return false;
  // A clip that does not open leaves no input; the factory refuses it.
  SetVolumeInput<REDAssetIOPipeline>(*this, REDAssetIOPipeline::assetForR3DFileAtURL(url), url);
  return true;
}

std::shared_ptr<AVMAssetTrackIOPipeline> AVCRedMediaAssetConverter::trackPipelineForAssetTrack(
    const std::shared_ptr<AVMAssetTrack>& track, const platform::Dictionary& options) {
  auto pipeline =
      AVMAssetFileIOPipeline::trackPipelineForAssetTrack<REDAssetIOPipeline>(track, multiMediaFileURL(), &options);
  // The reader is remembered so that the video options can use its decode queue instead of opening
  // another. If the pipeline has no RED reader, the one remembered earlier stays.
  if (pipeline)
    if (auto reader = std::dynamic_pointer_cast<REDVideoAssetTrackReader>(pipeline->trackReader()))
      setRedVideoAssetReader(reader);
  return pipeline;
}

platform::MediaTime AVCRedMediaAssetConverter::nativeFrameDuration() const {
  // The rate is read from the file itself, so this works before any track pipeline exists.
  return AVCFrameDurationForRate(REDDecodeQueue::videoFrameRateForR3DFile(multiMediaFileURL()));
}

platform::Dictionary AVCRedMediaAssetConverter::videoConversionOptionsForVideoTrack(const AVCInputTrack& track) const {
  platform::Dictionary options = AVCMediaAssetConverter2::videoConversionOptionsForVideoTrack(track);
  auto reader = redVideoAssetReader();
  // Before a pipeline exists, or after its reader has gone, a temporary reader answers for this
  // call. It is not stored, so a later call makes its own.
  if (!reader && track.avmTrack) reader = std::make_shared<REDVideoAssetTrackReader>(track.avmTrack, nullptr);
  if (!reader) return options;
  options.set(kAVMFormatTypeKey, platform::Value(static_cast<uint64_t>(DecodedPixelFormat(*this))));
  if (auto queue = reader->decodeQueue()) {
    // The dimensions come from the decode queue, so they describe the decoded picture; a zero side
    // is left out.
    const platform::Size size = queue->decodedVideoDimensions();
    if (size.width != 0 && size.height != 0) options.set(kAVMDecodedVideoFrameDimensionsValue, AVCSizeValue(size));
  }
  return options;
}
