/*
 * Answers questions about a CinemaDNG clip folder: its frames, size, rate, start timecode, sound
 * and posters. Rate and timecode are asked of the base class first, which reads the sidecar, and
 * then of the first frame through the DNG decoder in use. Posters go the other way round, from the
 * decoder to the platform engine when nothing was decoded. The base versions are called by
 * qualified name, since the overrides here already include the fallback.
 */
#include "format_detection/HDFAdobeCinemaDNGUtility.h"

#include <chrono>
#include <cmath>
#include <future>

#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"
#include "format_detection/HDFARRIRawUtility.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCameraRawDecoding.h"
#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/file_checks.h"

using namespace hdf_card;

namespace {

// A platform poster that does not come in this time counts as none.
constexpr auto kPlatformPosterWait = std::chrono::seconds(60);

// Gives the scaled picture as TIFF data, or the unscaled one if scaling or its encoding fails. A
// null image or one without area gives no value, so callers can leave it out.
std::optional<platform::Data> Picture(const platform::ImageRef& image, uint64_t maximumWidth) {
  if (!image || image->width() == 0 || image->height() == 0) return std::nullopt;
  if (auto tiff = HDFTiffData(HDFProportionalPoster(image, maximumWidth))) return tiff;
  return HDFTiffData(image);
}

// Turns the engine's callback into a blocking call that gives null on a timeout. The callback may
// still arrive after the wait has ended, so it shares ownership of the promise and the flag
// instead of referring to this function's locals. If it needs the calling thread to run, it cannot
// arrive in time.
platform::ImageRef PlatformPoster(const platform::URL& url, uint64_t maximumWidth) {
  auto promise = std::make_shared<std::promise<platform::ImageRef>>();
  auto once = std::make_shared<std::once_flag>();
  auto future = promise->get_future();
  // A second set_value on the same promise would throw, so call_once lets just the first image
  // through.
  HDFAppleAVUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
      url, maximumWidth,
      [promise, once](const platform::ImageRef& image) { std::call_once(*once, [&] { promise->set_value(image); }); });
  if (future.wait_for(kPlatformPosterWait) != std::future_status::ready) return nullptr;
  return future.get();
}

}  // namespace

HDFAdobeCinemaDNGUtility::HDFAdobeCinemaDNGUtility()
    : HDFRawImageSequenceUtility("Adobe CinemaDNG", "Adobe CinemaDNG", kHDFPlaybackEngineNone, kHDFManufacturerAdobe,
                                 kHDFMediaFileFormatImageSequence) {}

std::optional<HDFFrameList> HDFAdobeCinemaDNGUtility::orderedRawImageSequenceFilesAtURL(
    const platform::URL& url, uint64_t limitSequenceToNumberOfImageFrames) {
  return framesWithExtension(url, "DNG", limitSequenceToNumberOfImageFrames);
}

uint64_t HDFAdobeCinemaDNGUtility::spreadFrameIndex(double location, uint64_t count) {
  if (count == 0) return 0;
  const double at = std::trunc(static_cast<double>(static_cast<float>(location) * static_cast<float>(count - 1)));
  // Written as a negation so that NaN lands here too, along with negative locations; converting
  // either to an unsigned number would be undefined.
  if (!(at > 0)) return 0;
  // A location above 1 ends on the last frame: 2.0 over 10 frames is 18 and becomes 9. The inner
  // limit is applied before the conversion to keep it in range, the outer one covers rounding of
  // very large counts.
  return std::min<uint64_t>(count - 1, static_cast<uint64_t>(std::min(at, static_cast<double>(count - 1))));
}

platform::Dictionary HDFAdobeCinemaDNGUtility::metadataDictionaryForFileAtURL(
    const platform::URL& url, const std::vector<std::string>* keysToLoad) {
  platform::Dictionary d = HDFRawImageSequenceUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
  platform::Array audio;
  for (const auto& file : associatedExternalAudioURLsForVideoFileAtURL(url)) audio.push_back(file);
  // Set even when no WAV file was found, so the key then holds an empty array.
  d.set(kHDFMediaMetadataExternalAudioURLs, std::move(audio));
  const auto decoding = HDFCinemaDNGDecodingInUse();
  const auto frames = decoding->volumeFrameURLs(url, 1);
  if (!frames.empty()) {
    if (const auto size = decoding->frameSizeForDNGFrameAtURL(frames.front())) {
      d.set(kHDFMediaMetadataDimensions, platform::Value(platform::BoxedValue::valueWithSize(*size)));
    }
  }
  // The rate the frames are written at, which the start timecode counts in
  // (the clip's default without one), and the start timecode a timecode
  // track and burnt-in timecode of the clip start at: the sidecar's, else
  // the first frame's own.
  const uint64_t rate = videoFrameRateForFileAtURL(url);
  d.set(kHDFMediaMetadataFrameRate, platform::Value(rate != 0 ? rate : kADBCinemaDNGPresentationFrameRate));
  std::optional<HDFFrameTimecode> start;
  // This class's own bcdStartTimecodeForVideoFileAtURL would also fall back to the first frame,
  // but it returns only the number and would lose the frame's drop-frame flag. The two steps are
  // therefore repeated here, and must keep the same order.
  if (const uint64_t sidecar = HDFRawImageSequenceUtility::bcdStartTimecodeForVideoFileAtURL(url);
      sidecar != kInvalidBCDTimecode) {
    // The sidecar's value comes without a drop-frame flag, so it is taken as non-drop.
    start = HDFFrameTimecode{sidecar, false};
  } else if (!frames.empty()) {
    start = decoding->timecodeForDNGFrameAtURL(frames.front());
  }
  if (start) {
    d.set(kHDFMediaMetadataEncodedStartTimecode, platform::Value(start->bcd));
    d.set(kHDFMediaMetadataTextualStartTimecode,
          platform::Value(AVMTimeCode::textualTimecodeFromBCDTimecode(start->bcd)));
    // The key is written only for drop-frame, so readers must take its absence as non-drop.
    if (start->dropFrame) d.set(kHDFMediaMetadataDropFrame, platform::Value(true));
  }
  return d;
}

uint64_t HDFAdobeCinemaDNGUtility::videoFrameRateForFileAtURL(const platform::URL& url) {
  // A sidecar rate of 0 means there is none and leads on to the first frame.
  if (const uint64_t sidecar = HDFRawImageSequenceUtility::videoFrameRateForFileAtURL(url)) return sidecar;
  const auto decoding = HDFCinemaDNGDecodingInUse();
  const auto frames = decoding->volumeFrameURLs(url, 1);
  return frames.empty() ? 0 : decoding->frameRateForDNGFrameAtURL(frames.front());
}

uint64_t HDFAdobeCinemaDNGUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  if (const uint64_t sidecar = HDFRawImageSequenceUtility::bcdStartTimecodeForVideoFileAtURL(url);
      sidecar != kInvalidBCDTimecode) {
    return sidecar;
  }
  const auto decoding = HDFCinemaDNGDecodingInUse();
  const auto frames = decoding->volumeFrameURLs(url, 1);
  const auto own = frames.empty() ? std::nullopt : decoding->timecodeForDNGFrameAtURL(frames.front());
  return own ? own->bcd : kInvalidBCDTimecode;
}

bool HDFAdobeCinemaDNGUtility::fileAtURLHasVideoTrack(const platform::URL& url) {
  if (!HDFRawImageSequenceUtility::fileAtURLHasVideoTrack(url)) return false;
  // One frame is enough here, which spares listing a long sequence.
  const auto frames = orderedRawImageSequenceFilesAtURL(url, 1).value_or(HDFFrameList());
  return !frames.empty() && HDFCinemaDNGDecodingInUse()->frameURLCanBeRead(platform::URL::fileURLWithPath(frames[0]));
}

bool HDFAdobeCinemaDNGUtility::fileAtURLHasAudioTrack(const platform::URL& url) {
  // WAV files alone do not count: without a readable first frame the answer is false.
  return fileAtURLHasVideoTrack(url) && !associatedExternalAudioURLsForVideoFileAtURL(url).empty();
}

HDFURLList HDFAdobeCinemaDNGUtility::associatedExternalAudioURLsForVideoFileAtURL(const platform::URL& url) {
  if (!url.isValid() || !platform::Exists(url.path())) return {};
  // The URL may name the clip folder or a frame inside it; for a frame, the folder around it is
  // searched.
  return HDFWaveFilesInFolder(platform::IsFolder(url.path()) ? url.path() : FolderOf(url.path()));
}

// Despite its name, this runs on the calling thread and calls the handler before it returns.
// Failed pictures are left out, so the result can be shorter than the list of locations and its
// positions need not match them.
void HDFAdobeCinemaDNGUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const platform::URL& url, const std::vector<double>& imageLocationPercentages, uint64_t maximumImageWidth,
    TiffDataCompletion completionHandler) {
  if (!completionHandler) return;
  std::vector<platform::Data> result;
  const auto decoding = HDFCinemaDNGDecodingInUse();
  // The full list is needed because locations are spread over its length; with a single frame each
  // of them would give index 0.
  const auto volume = decoding->volumeFrameURLs(url, static_cast<uint64_t>(platform::kNSNotFound));
  if (!volume.empty()) {
    for (const double location : imageLocationPercentages) {
      const auto image = decoding->imageForDNGFrameAtURL(volume[spreadFrameIndex(location, volume.size())]);
      if (auto tiff = Picture(image, maximumImageWidth)) result.push_back(std::move(*tiff));
    }
  }
  // One decoded picture is enough to skip the platform engine, even if other locations failed.
  if (!result.empty()) return completionHandler(result);
  // The decoder read nothing: the platform engine's posters of the frame files.
  const auto frames = orderedRawImageSequenceFilesAtURL(url).value_or(HDFFrameList());
  // Without frames the loop gets no locations, as index 0 would lie outside the empty list. The
  // posters are fetched one after another, each waiting up to 60 seconds, so three locations can
  // block for three minutes.
  for (const double location : frames.empty() ? std::vector<double>() : imageLocationPercentages) {
    const auto file = platform::URL::fileURLWithPath(frames[spreadFrameIndex(location, frames.size())]);
    if (auto tiff = Picture(PlatformPoster(file, maximumImageWidth), maximumImageWidth)) {
      result.push_back(std::move(*tiff));
    }
  }
  completionHandler(result);
}

void HDFAdobeCinemaDNGUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                               uint64_t maximumImageWidth,
                                                                               ImageCompletion completionHandler) {
  if (!completionHandler) return;
  const auto decoding = HDFCinemaDNGDecodingInUse();
  const auto volume = decoding->volumeFrameURLs(url, 1);
  // The decoded frame is given at its decoded size.
  if (!volume.empty()) {
    if (const auto image = decoding->imageForDNGFrameAtURL(volume.front())) return completionHandler(image);
  }
  const auto frames = orderedRawImageSequenceFilesAtURL(url, 1).value_or(HDFFrameList());
  if (frames.empty()) return completionHandler(nullptr);
  // Here the handler goes straight to the engine without PlatformPoster's wait, so no time limit
  // applies on this path.
  HDFAppleAVUtility::sharedInstance()->asynchronuslyCreatePosterImageForVideoFileAtURL(
      platform::URL::fileURLWithPath(frames.front()), maximumImageWidth, std::move(completionHandler));
}
