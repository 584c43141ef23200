/*
 * Turns a CinemaDNG clip into a composition for its asset and develops its frames for the track
 * reader. Configuration stores the volume and options, then builds a set of decode queues that
 * share one group of settings; both ways of reading depend on that state. Scheduled reading hands
 * a frame to the delegate at once and fills in its picture later, while on-demand reading blocks
 * until the picture arrives or time runs out. In both, a frame's index in the volume's ordered URL
 * list is also its position in time.
 */
#include "camera_raw/cinemadng/ADBAssetVolumeIOPipeline.h"

#include <thread>

#include "camera_raw/cinemadng/ADBVideoMediaFrame.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/log.h"

namespace {

// A missing key and a value that is not a size both come back as nullopt, so callers cannot tell
// them apart.
std::optional<platform::Size> SizeOption(const platform::Dictionary& options, const char* key) {
  const auto box = options.objectForKeyAs<platform::BoxedValue>(key);
  if (!box || box->type() != platform::BoxedValue::Type::Size) return std::nullopt;
  return box->sizeValue();
}

}  // namespace

// ---- ADBVideoAssetTrackReader

platform::Dictionary ADBVideoAssetTrackReader::decoderSettingsForFrameSize(
    const std::optional<platform::Size>& frameSize, const platform::Dictionary& options) {
  platform::Dictionary settings;
  if (!frameSize) return settings;
  const platform::Value* scaleValue = options.find(kAVMScaleFactorKey);
  const float scale = scaleValue && scaleValue->isNumber() ? scaleValue->floatValue() : 1.0f;
  // A desired output size overrides the scale factor, which is then ignored. A desired width of
  // 1920 gives maximum 3840, preferred 1920 and minimum 960.
  if (const auto desired = SizeOption(options, kAVMDesiredOutputDimensionsValue)) {
    const double width = desired->width;
    settings.set(kADBMaximumWidth, int64_t(2 * width));
    settings.set(kADBPreferredWidth, float(width));
    settings.set(kADBMinimumWidth, float(width * 0.5));
  } else {
    // Here the frame's own width is the ceiling and the scale only moves the other two. Width 4096
    // at scale 0.5 gives maximum 4096, preferred 2048 and minimum 1024.
    const double width = frameSize->width;
    settings.set(kADBMaximumWidth, int64_t(width));
    settings.set(kADBPreferredWidth, float(scale * width));
    settings.set(kADBMinimumWidth, float(scale * 0.5 * width));
  }
  return settings;
}

void ADBVideoAssetTrackReader::configureReaderWithVolumeAtURL(const platform::URL& url,
                                                              const platform::Dictionary& options,
                                                              AVMPlainBlock completionHandler) {
  std::shared_ptr<ADBCinemaDNGVolume> volume;
  if (url.isValid()) {
    // A volume passed in the options is used before one is looked up from the URL, but only when
    // the URL itself is valid.
    volume = options.objectForKeyAs<ADBCinemaDNGVolume>(kADBCinemaDNGVolumeObjectKey);
    if (!volume) volume = ADBCinemaDNGVolume::volumeForURL(url);
  }
  if (volume) {
    setRawVolume(volume);
    setConfigurationOptions(options);
    // At least one queue: frames without a queue would never get a picture.
    uint64_t count = std::max(1u, std::thread::hardware_concurrency());
    // A numeric option replaces the hardware count, even with a larger number, and 0 is raised to
    // 1. A value that is not a number leaves the hardware count in force.
    if (const platform::Value* processors = options.find(kADBMaximumProcessors); processors && processors->isNumber()) {
      count = std::max<uint64_t>(1, processors->unsignedIntegerValue());
    }
    // "Dimensions" decides when present; a value of another kind is not
    // replaced by "dimensions" but by the measured first frame.
    std::optional<platform::Size> frameSize =
        options.contains("Dimensions") ? SizeOption(options, "Dimensions") : SizeOption(options, "dimensions");
    const AVMURLList frames = volume->orderedFrameURLs();
    // Measuring needs a first frame, so an empty clip without given dimensions ends up with empty
    // decoder settings.
    if (!frameSize && !frames.empty()) frameSize = ADBDecodeQueue::decodeQueue()->frameSizeForDNGFrameAtURL(frames[0]);
    const platform::Dictionary settings = decoderSettingsForFrameSize(frameSize, options);
    const auto transformer = options.objectForKeyAs<platform::Archivable>(kAVMColorTransformerKey);
    ADBDecodeQueueList decoders;
    for (uint64_t i = 0; i < count; ++i) {
      auto decoder = ADBDecodeQueue::decodeQueueWithDecoderSettings(settings);
      if (transformer) decoder->setColorTransformer(transformer);
      decoders.push_back(std::move(decoder));
    }
    setVideoDecoders(std::move(decoders));
    // Set last, once the volume, options and queues are all in place.
    setConfigured(true);
  }
  if (completionHandler) completionHandler();
}

uint64_t ADBVideoAssetTrackReader::frameCount() const {
  const auto volume = rawVolume();
  return volume ? volume->frameCount() : 0;
}

void ADBVideoAssetTrackReader::scheduleFrameAtIndex(uint64_t index) {
  const auto volume = rawVolume();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  const auto decoder = nextDecoder();
  const auto delegate = frameManagementDelegate();
  // Checked before anything is enqueued, because the index is used on the list below and a frame
  // without a decoder would wait for its picture forever.
  if (index >= frames.size() || !decoder || !delegate) return;
  // Frames reach the pipeline in frame order; their pictures follow from
  // the decode queues in whatever order those finish.
  const auto frame = ADBVideoMediaFrame::pendingVideoMediaFrameWithTimeRange(AVMFrameVolumeFrameRange(index));
  delegate->enqueueFrame(frame);
  const platform::URL url = frames[index];
  // The callback may run after this method has returned, so it holds its own copies of the frame
  // pointer and the URL and does not touch the reader.
  decoder->asynchronuslyDecodeFrameURLs(
      {url}, configurationOptions(), [frame, url](const ADBDecodedFrameRegistry& registry) {
        const auto found = registry.find(url);
        // A missing entry and a null image both count as failure; either way the frame is told its
        // outcome.
        if (found == registry.end() || !found->second) {
          platform::Log("CinemaDNG frame %s could not be developed", url.lastPathComponent().c_str());
          frame->markDevelopmentFailed();
        } else {
          frame->deliverImage(found->second);
        }
      });
}

std::optional<AVMMediaFrameList> ADBVideoAssetTrackReader::framesAtIndex(uint64_t index) {
  const auto volume = rawVolume();
  const AVMURLList frames = volume ? volume->orderedFrameURLs() : AVMURLList{};
  // Past the last frame the answer is nullopt, whereas a failed read gives an empty list together
  // with a reading error.
  if (index >= frames.size()) return std::nullopt;
  const ADBDecodeQueueList decoders = videoDecoders();
  if (decoders.empty()) {
    setReadingError("CinemaDNG frame " + frames[index].lastPathComponent() + " has no decode queue");
    return AVMMediaFrameList{};
  }

  // The one URL of this call goes to the first queue; a completion that
  // comes after the wait ran out finds nobody to answer.
  const auto developed = platform::WaitForCallback<const ADBDecodedFrameRegistry&>(
      kADBOnDemandDevelopmentTimeout, [&](std::function<void(const ADBDecodedFrameRegistry&)> reply) {
        decoders.front()->asynchronuslyDecodeFrameURLs({frames[index]}, configurationOptions(), std::move(reply));
      });
  if (!developed) {
    setReadingError("CinemaDNG frame " + frames[index].lastPathComponent() + " did not develop in time");
    return AVMMediaFrameList{};
  }
  AVMMediaFrameList decoded;
  for (const auto& [url, image] : std::get<0>(*developed)) {
    // Results are keyed by URL, so the time range is recovered from the URL's place in the clip:
    // the URL at position 7 gets range (7, 1).
    const auto position = std::find(frames.begin(), frames.end(), url);
    if (position == frames.end() || !image) continue;
    decoded.push_back(AVMVideoMediaFrame::videoMediaFrameWithImage(
        image, AVMFrameVolumeFrameRange(uint64_t(position - frames.begin()))));
  }
  // The empty list ends the pull; the error tells the consumer that the
  // clip was cut short rather than read to its end.
  if (decoded.empty())
    setReadingError("CinemaDNG frame " + frames[index].lastPathComponent() + " could not be developed");
  return decoded;
}

// The count is ignored and the read head does not move.
void ADBVideoAssetTrackReader::advanceReadHeadByNumberOfFrames(int64_t, AVMBoolBlock completionBlock) {
  if (completionBlock) completionBlock(false);
}

// ---- ADBAssetVolumeIOPipeline

std::shared_ptr<AVMMutableComposition> ADBAssetVolumeIOPipeline::assetForMediaVolume(
    const std::shared_ptr<ADBCinemaDNGVolume>& volume) {
  if (!volume || volume->frameCount() == 0) return nullptr;
  const uint64_t code = volume->presentationFrameRate();
  const AVMFramesPerSeconds presented = AVMFramesPerSecondsMakeWithFrameRate(code);
  // 25 frames per second stands in when the volume's rate code is 0 or does not convert to a valid
  // rate.
  float rate = 25.0f;
  if (code != 0 && AVMFramesPerSecondsIsValid(presented)) {
    // Dividing as floats keeps fractional rates: 30000 frames over 1001 seconds gives about 29.97,
    // where integer division would give 29.
    rate = float(presented.frames) / float(presented.nominalSeconds);
  }
  return AVMFrameVolumeComposition(AVMFrameVolumeNaturalRate(rate), volume->frameCount());
}

std::shared_ptr<AVMAsset> ADBAssetVolumeIOPipeline::assetForMediaFileAtURL(const platform::URL& url) {
  // A null volume needs no check here, since assetForMediaVolume answers it with nullptr.
  return assetForMediaVolume(ADBCinemaDNGVolume::volumeForURL(url));
}
