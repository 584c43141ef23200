/*
 * Handles raw clips stored as one file per frame: the frame listing defines the clip, the first
 * frame's header supplies the metadata, and the decoder renders the posters. The metadata and
 * poster methods start from orderedRawImageSequenceFilesAtURL and treat a missing or empty list as
 * no clip. A start timecode has two separate sources: the sidecar's XML for
 * bcdStartTimecodeForVideoFileAtURL, and the header word for the metadata dictionary. Posters are
 * delivered through completion handlers that the decoding callbacks carry with them.
 */
#include "format_detection/HDFARRIRawUtility.h"

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCameraRawDecoding.h"
#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/file_checks.h"
#include "utilities/ORVXmlUtility.h"

using namespace hdf_card;

namespace {

// Header keys that metadataDictionaryForFileAtURL turns into entries of its own. A key newly read
// there belongs here too, or it would also show up in the additional metadata. A listed key stays
// out of that dictionary even when its value could not be used.
constexpr const char* kReadKeys[] = {"Width", "Height", "TimeCode", "tcTimebase", "DropFrameFlag"};

}  // namespace

HDFURLList HDFWaveFilesInFolder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& name : SortedEntries(folder)) {
    if (Contains(name, ".wav")) files.push_back(folder + "/" + name);
  }
  return FileURLs(files);
}

HDFARRIRawUtility::HDFARRIRawUtility()
    : HDFRawImageSequenceUtility("ARRI Alexa Raw", "ARRI Alexa Raw", kHDFPlaybackEngineNone, kHDFManufacturerARRI,
                                 kHDFMediaFileFormatImageSequence) {}

std::optional<HDFFrameList> HDFARRIRawUtility::orderedRawImageSequenceFilesAtURL(
    const platform::URL& url, uint64_t limitSequenceToNumberOfImageFrames) {
  return framesWithExtension(url, "ARI", limitSequenceToNumberOfImageFrames);
}

uint64_t HDFARRIRawUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  if (!url.isValid()) return kInvalidBCDTimecode;
  const auto sidecar = metadataFilePathForVideoFile(url.path());
  // No sidecar and no tag both end as an empty optional, so one test below covers them.
  const auto text = sidecar ? ORVXmlUtility::findXmlTagInfo("<start_tc>", *sidecar) : std::nullopt;
  if (!text || !AVMTimeCode::textualTimecodeHasProperForm(*text)) return kInvalidBCDTimecode;
  return AVMTimeCode::bcdTimecodeFromTextualTimecode(*text);
}

// The requested keys are ignored: the same dictionary is built whatever the caller asks for.
platform::Dictionary HDFARRIRawUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                       const std::vector<std::string>*) {
  platform::Dictionary d;
  const auto frames = orderedRawImageSequenceFilesAtURL(url).value_or(HDFFrameList());
  // Without a frame there is no header to read, so the decoder is not asked.
  if (frames.empty()) return d;
  const auto first = platform::URL::fileURLWithPath(frames.front());
  const platform::Dictionary header = HDFARRIRawDecodingInUse()->metadataForRawVolumeWithSampleFileURL(first);
  // The clip is represented by its folder, not by the frame that was read.
  d.set(kHDFMediaMetadataFileURL, platform::URL::fileURLWithPath(FolderOf(frames.front()), true));
  if (const platform::Value* base = header.find("tcTimebase"); base && base->isNumber()) {
    const uint64_t r = base->unsignedIntegerValue();
    // A time base of 0 names no rate (and no duration).
    if (r != 0) {
      // The time base counts frames per 1000 seconds: 24000 is 24 fps and passes 1000 as the last
      // argument, while 23976 leaves a remainder and passes 1001.
      const AVMFramesPerSeconds fps = AVMFramesPerSecondsMakeWithRealAndNominal(r, 1000, r % 1000 ? 1001 : 1000);
      d.set(kHDFMediaMetadataFrameRate,
            platform::Value(AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(fps)));
      // Needs the unlimited frame list: 240 frames at 24000 last 10 seconds, at 23976 about 10.01.
      d.set(kHDFMediaMetadataDuration,
            static_cast<float>(static_cast<double>(frames.size()) / (static_cast<double>(r) / 1000.0)));
    }
  }
  const platform::Value* width = header.find("Width");
  const platform::Value* height = header.find("Height");
  // One dimension alone sets nothing.
  if (width && height) {
    d.set(kHDFMediaMetadataDimensions,
          platform::Value(platform::BoxedValue::valueWithSize(platform::Size{
              static_cast<double>(width->integerValue()), static_cast<double>(height->integerValue())})));
  }
  if (const platform::Value* word = header.find("TimeCode"); word && word->isNumber()) {
    const uint64_t tc = word->unsignedIntegerValue();
    // One byte per component, hours highest: 0x01020304 gives 1 hour, 2 minutes, 3 seconds and 4
    // frames.
    const uint64_t bcd =
        AVMTimeCode::bcdTimecodeFromHours((tc >> 24) & 0xFF, (tc >> 16) & 0xFF, (tc >> 8) & 0xFF, tc & 0xFF);
    d.set(kHDFMediaMetadataEncodedStartTimecode, platform::Value(bcd));
    d.set(kHDFMediaMetadataTextualStartTimecode, AVMTimeCode::textualTimecodeFromBCDTimecode(bcd));
    // Set only together with a timecode, and passed on as the header holds it.
    if (const platform::Value* drop = header.find("DropFrameFlag")) d.set(kHDFMediaMetadataDropFrame, *drop);
  }
  platform::Dictionary additional;
  for (const auto& [key, value] : header) {
    bool read = false;
    for (const char* k : kReadKeys) read = read || key == k;
    if (!read) additional.set(key, value);
  }
  if (!additional.empty()) d.set(kHDFMediaMetadataAdditionalMetadata, std::move(additional));
  platform::Array audio;
  // Uses the caller's URL, which may be the clip folder or a frame in it; both lead to the same
  // files.
  for (const auto& file : associatedExternalAudioURLsForVideoFileAtURL(url)) audio.push_back(file);
  // Set even when empty, unlike the additional metadata.
  d.set(kHDFMediaMetadataExternalAudioURLs, std::move(audio));
  return d;
}

void HDFARRIRawUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const platform::URL& url, const std::vector<double>& imageLocationPercentages, uint64_t maximumImageWidth,
    TiffDataCompletion completionHandler) {
  if (!completionHandler) return;
  const auto frames = orderedRawImageSequenceFilesAtURL(url).value_or(HDFFrameList());
  // The caller still gets its answer, an empty list.
  if (frames.empty()) return completionHandler({});
  std::vector<platform::URL> wanted;
  for (const double location : imageLocationPercentages) {
    // The early return above guarantees at least one frame to index.
    wanted.push_back(platform::URL::fileURLWithPath(frames[frameIndexForLocation(location, frames.size())]));
  }
  // The handler is captured by value, so it stays valid if decoding ends after this method has
  // returned.
  HDFARRIRawDecodingInUse()->decodeFrameURLs(
      std::move(wanted), [maximumImageWidth, completionHandler](const HDFDecodedFramesByPath& images) {
        std::vector<platform::Data> result;
        for (const auto& [path, image] : images) {  // file-name order, one per frame
          // Pictures that give no TIFF data are skipped, and locations that fall on the same frame
          // share one picture, so results cannot be matched to the percentages by index.
          if (auto tiff = HDFPosterTiffData(image, maximumImageWidth)) result.push_back(std::move(*tiff));
        }
        completionHandler(result);
      });
}

void HDFARRIRawUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                        uint64_t maximumImageWidth,
                                                                        ImageCompletion completionHandler) {
  if (!completionHandler) return;
  // The poster is the first frame, so the listing is limited to one.
  const auto frames = orderedRawImageSequenceFilesAtURL(url, 1).value_or(HDFFrameList());
  if (frames.empty()) return completionHandler(nullptr);
  HDFARRIRawDecodingInUse()->decodeFrameURLs(
      {platform::URL::fileURLWithPath(frames.front())},
      [maximumImageWidth, completionHandler](const HDFDecodedFramesByPath& images) {
        // An empty result means that the frame was not decoded, and is reported as a null image.
        completionHandler(images.empty() ? nullptr : HDFScaledPoster(images.begin()->second, maximumImageWidth));
      });
}

HDFURLList HDFARRIRawUtility::associatedExternalAudioURLsForVideoFileAtURL(const platform::URL& url) {
  if (!url.isValid() || !platform::Exists(url.path())) return {};
  // A folder URL is the clip itself; for a frame file the clip is the folder around it.
  const std::string clip = platform::IsFolder(url.path()) ? url.path() : FolderOf(url.path());
  HDFURLList audio = HDFWaveFilesInFolder(clip);
  // For the clip /card/A001 this looks for /card/wav in any case, such as /card/WAV. The file
  // names inside still need the exact ".wav".
  if (const auto wav = FindNoCase(FolderOf(clip), "wav"); wav && platform::IsFolder(*wav)) {
    const HDFURLList more = HDFWaveFilesInFolder(*wav);
    audio.insert(audio.end(), more.begin(), more.end());
  }
  return audio;
}
