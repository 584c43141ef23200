/*
 * Answers questions about R3D clips by asking REDDecodeQueue, and finds sibling clips by walking
 * the magazine's folders. The video check goes through the virtual playback level query, so a
 * subclass's answer feeds it, and the audio check builds on the video check. Posters are
 * asynchronous: locations become frame indexes, the queue decodes them and the completion receives
 * the pictures. Span lookup filters the volume list and so takes over its order and path checks.
 */
#include "format_detection/HDFRedUtility.h"

#include <cmath>

#include "camera_raw/red/REDDecodeQueue.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/boxed_value.h"

using namespace hdf_card;

HDFRedUtility::HDFRedUtility()
    : HDFUtility("RED", "RED", kHDFPlaybackEngineVendor, kHDFManufacturerRED, kHDFMediaFileFormatMovie) {}

void HDFRedUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                           HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  // The cheap path tests come first, so the decoder is asked only about existing files whose name
  // fits.
  const bool clip = url.isValid() && IsFile(url.path()) && EndsWith(Upper(NameOf(url.path())), "R3D") &&
                    REDDecodeQueue::canLoadClipFileAtURL(url);
  completionHandler(clip ? kHDFFormatNodeTypeVideo : 0);
}

void HDFRedUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                      HDFNodeTypeCompletion completionHandler) {
  // The qualified call bypasses virtual dispatch: a subclass that overrides only the playback
  // level still gets the decoder's answer from discovery.
  HDFRedUtility::determineMediaPlaybackLevelOfItemAtURL(url, std::move(completionHandler));
}

bool HDFRedUtility::fileAtURLHasVideoTrack(const platform::URL& url) {
  // Only an answer given before the call returns counts.
  auto answer = std::make_shared<std::optional<HDFFormatNodeType>>();
  // The shared holder outlives this call, so a late completion still writes to valid memory. The
  // first answer is kept and later ones are ignored; no answer in time counts as no video.
  determineMediaPlaybackLevelOfItemAtURL(url, [answer](HDFFormatNodeType n) {
    if (!*answer) *answer = n;
  });
  return answer->has_value() && HDFormat::nodeTypeConstitutesVideoEssence(**answer);
}

bool HDFRedUtility::fileAtURLHasAudioTrack(const platform::URL& url) {
  return fileAtURLHasVideoTrack(url) && REDDecodeQueue::clipFileAtURLHasAudio(url);
}

platform::Dictionary HDFRedUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                   const std::vector<std::string>*) {
  platform::Dictionary d = fileSystemMetadataForFileAtURL(url);
  const uint64_t frames = REDDecodeQueue::videoFramesInR3DFileAtURL(url);
  const double rate = REDDecodeQueue::videoFrameRateForR3DFile(url);
  // kNSNotFound means there is no frame count. Rate and duration are then left out as well, even
  // if a rate was read.
  if (frames != static_cast<uint64_t>(platform::kNSNotFound)) {
    d.set(kHDFMediaMetadataTotalFrames, std::to_string(frames));
    if (rate != 0) {
      d.set(kHDFMediaMetadataFrameRate, platform::Value(AVMFrameRate::videoFrameRateFromFloatingPointRate(rate)));
      // Seconds: 10 frames at a rate of 25 give 0.4. The zero test above guards this division and
      // also drops the rate key, while the frame count stays.
      d.set(kHDFMediaMetadataDuration, static_cast<float>(static_cast<double>(frames) / rate));
    }
  }
  // Both timecode keys come from the same text, so they are set together or not at all.
  if (const auto timecode = REDDecodeQueue::textualTimecodeForR3DFileAtURL(url)) {
    d.set(kHDFMediaMetadataTextualStartTimecode, *timecode);
    d.set(kHDFMediaMetadataEncodedStartTimecode,
          platform::Value(AVMTimeCode::bcdTimecodeFromTextualTimecode(*timecode)));
  }
  const platform::Size size = REDDecodeQueue::nativeDimensionsForR3DFile(url);
  if (size.width != 0 && size.height != 0) {
    d.set(kHDFMediaMetadataDimensions, platform::Value(platform::BoxedValue::valueWithSize(size)));
  }
  d.set(kHDFMediaMetadataManufacturer, "RED");
  platform::Dictionary additional;
  if (const auto uuid = REDDecodeQueue::uuidForR3DFileAtURL(url)) additional.set("UUID", *uuid);
  // Set even when empty, so a clip without a UUID still has a dictionary under this key.
  d.set(kHDFMediaMetadataAdditionalMetadata, std::move(additional));
  return d;
}

// Gives one index per location, in the order given and with duplicates kept. Each index is below
// totalFrames.
std::vector<uint64_t> HDFRedUtility::frameIndexesForLocations(const std::vector<double>& locations,
                                                              uint64_t totalFrames) {
  std::vector<uint64_t> indexes;
  // A clip of no frames has no poster frame (and no index total − 1).
  if (totalFrames == 0) return indexes;
  for (const double location : locations) {
    // The fraction is cut, not rounded: 0.5 of 10 frames gives 5, and 0.0001 of 10 is 0.001 and
    // gives 0.
    const double at = std::trunc(static_cast<double>(static_cast<float>(location) * static_cast<float>(totalFrames)));
    // Clamped while still a double, because converting a value beyond the range of uint64_t is
    // undefined. Negative and NaN locations fail the comparison and give 0.
    uint64_t index = at > 0 ? static_cast<uint64_t>(std::min(at, static_cast<double>(totalFrames))) : 0;
    // Location 1.0 of 10 frames is 10, one past the end, and becomes 9. Location 2.0 was cut from
    // 20 to 10 above and ends at 9 too.
    if (index >= totalFrames) index = totalFrames - 1;
    indexes.push_back(index);
  }
  return indexes;
}

// When no queue opens or no index results, the completion runs before this call returns, with an
// empty list.
void HDFRedUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const platform::URL& url, const std::vector<double>& imageLocationPercentages, uint64_t maximumImageWidth,
    TiffDataCompletion completionHandler) {
  if (!completionHandler) return;
  const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url);
  if (!queue) return completionHandler({});
  const auto indexes = frameIndexesForLocations(imageLocationPercentages, queue->totalClipFrames());
  if (indexes.empty()) return completionHandler({});
  // The queue stays alive until its completion has run.
  queue->asynchronuslyDecodeFramesAtIndexes(
      indexes, [queue, maximumImageWidth, completionHandler](const REDDecodedImages& images) {
        std::vector<platform::Data> result;
        // The result has a picture per decoded frame, not per location: 0.0 and 0.0001 of a
        // 10-frame clip share frame 0. Frames without an image or TIFF drop out, so positions in
        // the result can't be matched to positions in the request.
        for (const auto& [index, image] : images) {  // ascending frame order
          if (!image) continue;
          if (auto tiff = HDFPosterTiffData(image->nsImageEquivalent(), maximumImageWidth)) {
            result.push_back(std::move(*tiff));
          }
        }
        completionHandler(result);
      });
}

void HDFRedUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                    uint64_t maximumImageWidth,
                                                                    ImageCompletion completionHandler) {
  if (!completionHandler) return;
  const auto queue = REDDecodeQueue::decodeQueueForRedFileAtURL(url);
  if (!queue || queue->totalClipFrames() == 0) return completionHandler(nullptr);
  queue->asynchronuslyDecodeFramesAtIndexes(
      {0}, [queue, maximumImageWidth, completionHandler](const REDDecodedImages& images) {
        platform::ImageRef poster;
        // Frame 0 is the only one requested, so the first entry is the poster. If it is missing or
        // null, the completion still runs, with a null image.
        if (!images.empty() && images.begin()->second) {
          poster = HDFScaledPoster(images.begin()->second->nsImageEquivalent(), maximumImageWidth);
        }
        completionHandler(poster);
      });
}

void HDFRedUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                    ImageCompletion completionHandler) {
  asynchronuslyCreatePosterImageForVideoFileAtURL(url, static_cast<uint64_t>(platform::kNSNotFound),
                                                  std::move(completionHandler));
}

HDFURLList HDFRedUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid() || !EqualsNoCase(ExtensionOf(url.path()), "r3d")) return {};
  // Two levels up from the file: A001.RDM/X.RDC/X_001.R3D gives A001.RDM.
  const std::string magazine = FolderOf(FolderOf(url.path()));
  if (!ContainsNoCase(NameOf(magazine), ".RDM")) return {};
  std::vector<std::string> clips;
  for (const auto& clipFolder : SortedEntries(magazine)) {
    if (!ContainsNoCase(clipFolder, ".RDC")) continue;
    // Sorted folders, then sorted names within each, fix the order that the span list keeps.
    for (const auto& name : SortedEntries(magazine + "/" + clipFolder)) {
      if (EqualsNoCase(ExtensionOf(name), "r3d")) clips.push_back(magazine + "/" + clipFolder + "/" + name);
    }
  }
  // A magazine with a single clip file gives an empty list, not a list of one.
  return AtLeastTwo(FileURLs(clips));
}

HDFURLList HDFRedUtility::orderedSpanURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid() || !EqualsNoCase(ExtensionOf(url.path()), "r3d")) return {};
  std::string prefix;
  const std::string name = NameOf(url.path());
  size_t start = 0;
  while (true) {
    const size_t underscore = name.find('_', start);
    const std::string part =
        name.substr(start, underscore == std::string::npos ? std::string::npos : underscore - start);
    // The part holding the extension is dropped and the others are joined again:
    // A001_C001_0101AB_001.R3D gives A001_C001_0101AB_. The closing underscore stays, so a name
    // going on with 0101ABC does not match.
    if (!ContainsNoCase(part, ".R3D")) prefix += part + "_";
    if (underscore == std::string::npos) break;
    start = underscore + 1;
  }
  // An empty prefix would match every clip of the volume, so such names have no span.
  if (name.find('_') == std::string::npos || prefix.empty()) return {};
  HDFURLList span;
  for (const auto& clip : orderedVolumeURLsForVideoFile(url)) {
    if (StartsWith(Upper(NameOf(clip.path())), Upper(prefix))) span.push_back(clip);
  }
  return AtLeastTwo(std::move(span));
}
