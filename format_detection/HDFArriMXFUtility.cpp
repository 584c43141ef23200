/*
 * Answers for ARRI raw MXF clips by putting the ARRI decoder in use on top of the generic MXF
 * utility. Recognition gates the node type: a file the decoder does not recognise answers 0, and
 * for one it does, the platform and FFmpeg utilities only settle whether there is sound. The audio
 * check reads its result out of that same node type. Posters run from locations to frame indexes
 * to decoded frames to TIFF data, and the single poster image is built on the TIFF path. Despite
 * their callback form, the methods here call their completion before they return.
 */
#include "format_detection/HDFArriMXFUtility.h"

#include <chrono>
#include <cmath>
#include <future>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCameraRawDecoding.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFRawImageSequenceUtility.h"

namespace {

// Every wait for another utility's answer is bounded; no answer counts as 0.
constexpr auto kAnswerWait = std::chrono::seconds(60);

// Turns a callback answer into a blocking one. The promise and the once flag are shared with the
// callback, so an answer that arrives after the wait has ended still has a live object to write
// to.
HDFFormatNodeType AskPlaybackLevel(HDFUtility& utility, const platform::URL& url) {
  auto promise = std::make_shared<std::promise<HDFFormatNodeType>>();
  auto once = std::make_shared<std::once_flag>();
  auto future = promise->get_future();
  // A second set_value on a promise throws, so call_once lets only the first answer through if a
  // utility calls back twice.
  utility.determineMediaPlaybackLevelOfItemAtURL(
      url, [promise, once](HDFFormatNodeType n) { std::call_once(*once, [&] { promise->set_value(n); }); });
  if (future.wait_for(kAnswerWait) != std::future_status::ready) return 0;
  return future.get();
}

}  // namespace

HDFArriMXFUtility::HDFArriMXFUtility()
    : HDFMXFUtility("ARRI MXF", "ARRI MXF", kHDFPlaybackEngineNone, kHDFManufacturerARRI, kHDFMediaFileFormatMXF) {}

void HDFArriMXFUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                          HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!HDFARRIRawDecodingInUse()->isAnArriMXFMediaFile(url)) return completionHandler(0);
  // The platform reader usually cannot open the raw essence; when it reports
  // sound without a picture, FFmpeg decides whether the sound is there.
  bool audio = true;
  // Only the audio bit of this answer is used. Without it, also when the answer is 0 after a
  // timeout, FFmpeg is not asked and the clip counts as having sound.
  const HDFFormatNodeType platformAnswer = AskPlaybackLevel(*HDFAppleAVUtility::sharedInstance(), url);
  if (platformAnswer & kHDFFormatNodeTypeAudio) {
    audio = (AskPlaybackLevel(*HDFFFmpegUtility::sharedInstance(), url) & kHDFFormatNodeTypeAudio) != 0;
  }
  // The two numbers differ only in the bit worth 2, and fileAtURLHasAudioTrack reads the sound
  // back from them.
  completionHandler(audio ? 11 : 9);
}

void HDFArriMXFUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                               HDFNodeTypeCompletion completionHandler) {
  discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

bool HDFArriMXFUtility::fileAtURLHasVideoTrack(const platform::URL& url) {
  return HDFARRIRawDecodingInUse()->isAnArriMXFMediaFile(url);
}

bool HDFArriMXFUtility::fileAtURLHasAudioTrack(const platform::URL& url) {
  // Runs the whole recognition again through determineMediaPlaybackLevelOfItemAtURL. Its answer is
  // ready when that call returns, but the waits nested inside can each last the full limit.
  return (AskPlaybackLevel(*this, url) & kHDFFormatNodeTypeAudio) != 0;
}

platform::Dictionary HDFArriMXFUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                       const std::vector<std::string>* keysToLoad) {
  // The key list narrows at most the generic part; the header entries are added whatever keys were
  // asked for.
  platform::Dictionary d = HDFMXFUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
  if (const auto clip = HDFARRIRawDecodingInUse()->openMXFClip(url)) d.addEntriesFromDictionary(clip->headerMetadata());
  return d;
}

std::set<uint64_t> HDFArriMXFUtility::frameIndexesForLocations(const std::vector<double>& locations,
                                                               int64_t frameCount) {
  std::set<uint64_t> indexes;
  // A clip of no frames has no index (never −1 or a wrapped one).
  if (frameCount <= 0) return indexes;
  const uint64_t last = static_cast<uint64_t>(frameCount - 1);
  for (const double location : locations) {
    // Truncation picks the frame at or before the location. With 50 frames, last is 49: 0.02 gives
    // 0.98 and so frame 0, while 1.0 gives 49.
    const double at = std::trunc(static_cast<double>(static_cast<float>(location) * static_cast<float>(last)));
    // Negative and NaN positions fail the comparison and become 0. Larger ones are capped before
    // the cast, because casting a double outside the integer's range is undefined. The set merges
    // locations that share a frame.
    indexes.insert(at > 0 ? std::min<uint64_t>(last, static_cast<uint64_t>(std::min(at, static_cast<double>(last))))
                          : 0);
  }
  return indexes;
}

void HDFArriMXFUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const platform::URL& url, const std::vector<double>& imageLocationPercentages, uint64_t,
    TiffDataCompletion completionHandler) {
  if (!completionHandler) return;
  const auto clip = HDFARRIRawDecodingInUse()->openMXFClip(url);
  if (!clip) return completionHandler({});
  const auto indexes = frameIndexesForLocations(imageLocationPercentages, clip->frameCount());
  std::vector<platform::Data> result;
  if (!indexes.empty()) {
    // Capturing result by reference relies on the clip's promise to call back before returning.
    clip->decodeRawFramesAtIndexes(indexes, [&result](const HDFDecodedFramesByIndex& images) {
      for (const auto& [index, image] : images) {
        // Frames without TIFF data are skipped, so the list can be shorter than the locations and
        // its positions do not match theirs.
        if (auto tiff = HDFTiffData(image)) result.push_back(std::move(*tiff));
      }
    });
  }
  completionHandler(result);
}

void HDFArriMXFUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                        uint64_t maximumImageWidth,
                                                                        ImageCompletion completionHandler) {
  if (!completionHandler) return;
  auto promise = std::make_shared<std::promise<std::vector<platform::Data>>>();
  auto once = std::make_shared<std::once_flag>();
  auto future = promise->get_future();
  asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(url, {0.02}, maximumImageWidth,
                                                          [promise, once](const std::vector<platform::Data>& tiff) {
                                                            std::call_once(*once, [&] { promise->set_value(tiff); });
                                                          });
  platform::ImageRef poster;
  if (future.wait_for(kAnswerWait) == std::future_status::ready) {
    const auto tiff = future.get();
    // On a timeout or an empty list the poster stays null, and the completion below still gets it.
    if (!tiff.empty()) poster = platform::Image::withData(tiff.front().data(), tiff.front().size());
  }
  completionHandler(poster);
}

void HDFArriMXFUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                        ImageCompletion completionHandler) {
  asynchronuslyCreatePosterImageForVideoFileAtURL(url, static_cast<uint64_t>(platform::kNSNotFound),
                                                  std::move(completionHandler));
}
