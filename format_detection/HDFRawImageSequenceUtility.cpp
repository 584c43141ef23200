/*
 * Decides whether a folder is an image sequence and answers for its frames, rate, timecode,
 * metadata and posters. The file names are picked in numberedFramesAtURL and turned into full
 * paths by the two-argument orderedRawImageSequenceFilesAtURL; playback level, metadata and
 * posters start from that list. Rate and start timecode come from the folder's XML sidecar, so
 * they can be answered for a folder that is no sequence. Nothing is cached, so a repeated query
 * reads the folder again. Completion handlers run before the method that takes them returns.
 */
#include "format_detection/HDFRawImageSequenceUtility.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/file_checks.h"
#include "platform/graphics/bitmap.h"
#include "utilities/ORVXmlUtility.h"

using namespace hdf_card;

namespace {

// The two limits differ by one: 90 JPG files alone fail this one, while the same 90 with one text
// file beside them pass both.
constexpr size_t kMinimumEntries = 91;
constexpr size_t kMinimumFrames = 90;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

platform::ImageRef OpenStill(const std::string& path) {
  auto image = platform::Image::withContentsOfFile(path);
  // A picture with an empty side counts as unreadable, so callers need only test for null.
  if (!image || image->width() == 0 || image->height() == 0) return nullptr;
  return image;
}

}  // namespace

platform::ImageRef HDFProportionalPoster(const platform::ImageRef& picture, uint64_t maximumWidth) {
  // Pictures are never enlarged, and a null picture comes back as null.
  if (!picture || picture->width() <= maximumWidth) return picture;
  const double width = static_cast<double>(maximumWidth);
  // Keeps the proportions: 1920 by 1080 with a maximum of 480 gives a height of 1080 × 480 / 1920
  // = 270.
  const double height = static_cast<double>(picture->height()) * width / static_cast<double>(picture->width());
  auto scaled = AVMImage::imageByScalingProportionallyToSize(platform::Size{width, height}, picture);
  // When scaling fails the full-size picture is returned, so a caller can receive one wider than
  // the maximum.
  return scaled ? scaled : picture;
}

std::optional<platform::Data> HDFTiffData(const platform::ImageRef& picture) {
  // A null picture, one without a bitmap and an encoding that yields no bytes all end as nullopt,
  // which leaves callers one test.
  const auto bitmap = picture ? picture->bitmap() : std::nullopt;
  if (!bitmap) return std::nullopt;
  platform::Data tiff = platform::EncodeTIFF(*bitmap);
  if (tiff.empty()) return std::nullopt;
  return tiff;
}

HDFRawImageSequenceUtility::HDFRawImageSequenceUtility()
    : HDFUtility("Raw Image Sequence", "Image Sequence", kHDFPlaybackEngineNone, kHDFManufacturerNone,
                 kHDFMediaFileFormatImageSequence) {}

// Compares the exact runtime type, so a subclass answers false until it overrides this. A new
// subclass whose frames are ordinary pictures must do so, or numberedFramesAtURL, the metadata and
// the posters here treat it as having no stills.
bool HDFRawImageSequenceUtility::framesAreStills() const { return typeid(*this) == typeid(HDFRawImageSequenceUtility); }

std::vector<std::string> HDFRawImageSequenceUtility::validImageFilesExtensions() const {
  // The first entry is what rawImageFileExtension returns, so an override must not give an empty
  // list.
  return {"JPEG", "JPG", "PNG", "TIF", "TIFF"};
}

std::optional<std::map<std::string, std::map<std::string, platform::URL>>>
HDFRawImageSequenceUtility::rawImageSequenceGroupsAtDirectoryURL(const platform::URL& url,
                                                                 const std::vector<std::string>& imageFilesExtensions) {
  if (!url.isValid() || !platform::IsFolder(url.path())) return std::nullopt;
  std::map<std::string, std::map<std::string, platform::URL>> groups;
  for (const auto& name : SortedEntries(url.path())) {
    const std::string extension = Upper(ExtensionOf(name));
    bool wanted = false;
    // Both sides are put in upper case, so the caller may pass extensions in any case.
    for (const auto& e : imageFilesExtensions) wanted = wanted || Upper(e) == extension;
    if (!wanted) continue;
    std::string letters, digits;
    // Letters and digits are gathered from the whole stem and everything else is dropped: A001_C02
    // goes under letters AC and digits 00102. The cast is needed because the character tests are
    // undefined for negative values, which non-ASCII bytes can have.
    for (const char c : StemOf(name)) {
      if (std::isalpha(static_cast<unsigned char>(c))) letters += c;
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    }
    // Keys are text, so digits 10 sort before 9 unless padded. Of two names that reduce to the
    // same letters and digits, the one later in the listing stays.
    groups[letters][digits] = platform::URL::fileURLWithPath(url.path() + "/" + name);
  }
  return groups;
}

HDFURLList HDFRawImageSequenceUtility::orderedRawImageSequenceFileURLsAtURL(
    const platform::URL& url, const std::vector<std::string>& imageFileExtension) {
  HDFURLList urls;
  if (!url.isValid() || !platform::IsFolder(url.path())) return urls;
  const std::string marker = NameOf(url.path()) + "_";
  for (const auto& name : SortedEntries(url.path())) {
    // The marker may stand anywhere in the name, not only at its start.
    if (!Contains(name, marker)) continue;
    for (const auto& e : imageFileExtension) {
      if (EqualsNoCase(ExtensionOf(name), e)) {
        urls.push_back(platform::URL::fileURLWithPath(url.path() + "/" + name));
        // Leaving at the first match keeps a file from being listed twice when the extensions
        // repeat one in another case.
        break;
      }
    }
  }
  return urls;
}

std::vector<std::string> HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL(
    const platform::URL& url, const std::string& imageFileExtension, uint64_t maximumFramesDesired) {
  std::vector<std::string> names;
  if (!url.isValid() || !platform::IsFolder(url.path())) return names;
  const std::string marker = NameOf(url.path()) + "_";
  for (const auto& name : SortedEntries(url.path())) {
    // Tested before adding, so a maximum of 0 gives an empty list.
    if (names.size() >= maximumFramesDesired) break;
    if (Contains(name, marker) && EqualsNoCase(ExtensionOf(name), imageFileExtension)) names.push_back(name);
  }
  return names;
}

std::optional<HDFNumberedSequence> HDFRawImageSequenceUtility::numberedFramesAtURL(const platform::URL& url) {
  if (!framesAreStills() || !url.isValid() || !platform::IsFolder(url.path())) return std::nullopt;
  const auto entries = SortedEntries(url.path());
  // Counts what the folder listing returns, whatever its type, not just pictures.
  if (entries.size() < kMinimumEntries) return std::nullopt;
  const auto extensions = validImageFilesExtensions();
  // One list per extension, never pooled: 50 JPG and 50 JPEG files are two lists of 50, and
  // neither is long enough.
  std::vector<std::vector<std::string>> lists(extensions.size());
  for (const auto& name : entries) {
    const std::string extension = ExtensionOf(name);
    for (size_t i = 0; i < extensions.size(); ++i) {
      if (EqualsNoCase(extension, extensions[i])) {
        lists[i].push_back(name);
        break;
      }
    }
  }
  for (auto& list : lists) {
    // Of 101 entries, 90 frames fall short of 90.9 and are refused; of 100 they are just enough.
    // Each file is in at most one list, so no two lists can both reach nine tenths and the order
    // of the extensions doesn't affect the answer.
    if (list.size() < kMinimumFrames || static_cast<double>(list.size()) < 0.9 * static_cast<double>(entries.size())) {
      continue;
    }
    // Stills that are all frames of one numbered sequence go in number order.
    auto numbered = HDFFolderSequenceOfNames(list, NameOf(url.path()));
    // The numbering is accepted only if it accounts for every still. With 91 stills of which 90
    // are numbered frames, name order is used for all 91, so none is dropped.
    if (numbered && numbered->framesPresent == list.size()) return numbered;
    HDFNumberedSequence named;
    // The count has to be taken before the list is moved away below.
    named.framesPresent = list.size();
    named.names = std::move(list);
    return named;
  }
  return std::nullopt;
}

std::optional<HDFFrameList> HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL(const platform::URL& url,
                                                                                          uint64_t) {
  const auto sequence = numberedFramesAtURL(url);
  if (!sequence) return std::nullopt;
  HDFFrameList frames;
  frames.reserve(sequence->names.size());
  // A name repeated to fill a gap in the numbering gives a repeated path, so the list can be
  // longer than the number of files.
  for (const auto& name : sequence->names) frames.push_back(url.path() + "/" + name);
  return frames;
}

std::optional<HDFFrameList> HDFRawImageSequenceUtility::orderedRawImageSequenceFilesAtURL(const platform::URL& url) {
  // Goes through the virtual overload, so a subclass's own frame list is used here too. The huge
  // value amounts to no limit for an override that applies one.
  return orderedRawImageSequenceFilesAtURL(url, static_cast<uint64_t>(platform::kNSNotFound));
}

HDFURLList HDFRawImageSequenceUtility::orderedRawImageSequenceURLsAtURL(const platform::URL& url) {
  const auto frames = orderedRawImageSequenceFilesAtURL(url);
  return frames ? FileURLs(*frames) : HDFURLList();
}

HDFFrameList HDFRawImageSequenceUtility::framesWithExtension(const platform::URL& url, const std::string& extension,
                                                             uint64_t limit) {
  HDFFrameList frames;
  if (!url.isValid() || !platform::IsFolder(url.path())) return frames;
  for (const auto& name : SortedEntries(url.path())) {
    // Stops as soon as the limit is met; a limit of 0 gives no frames.
    if (frames.size() >= limit) break;
    if (EqualsNoCase(ExtensionOf(name), extension)) frames.push_back(url.path() + "/" + name);
  }
  return frames;
}

void HDFRawImageSequenceUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                        HDFNodeTypeCompletion completionHandler) {
  // Calling an empty handler would throw, and without one there is nobody to answer.
  if (!completionHandler) return;
  if (!url.isValid() || !platform::Exists(url.path())) return completionHandler(0);
  const bool folder = platform::IsFolder(url.path());
  const std::string look = folder ? url.path() : FolderOf(url.path());
  // Two frames settle the question, so an override that honours the limit can stop early.
  const auto frames = orderedRawImageSequenceFilesAtURL(platform::URL::fileURLWithPath(look), 2);
  // The list is tested before its size is read; no list, an empty list and a single frame all
  // answer 0.
  completionHandler(folder && frames && frames->size() > 1 ? 65544 : 0);
}

void HDFRawImageSequenceUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                                   HDFNodeTypeCompletion completionHandler) {
  // For a sequence the node type and the playback level are the same number.
  determineMediaPlaybackLevelOfItemAtURL(url, std::move(completionHandler));
}

bool HDFRawImageSequenceUtility::fileAtURLHasVideoTrack(const platform::URL& url) {
  // The answer is shared with the handler, so it stays valid if an override keeps the handler
  // beyond this call. The first answer counts, and one that has not arrived by the return below
  // reads as no video.
  auto answer = std::make_shared<std::optional<HDFFormatNodeType>>();
  determineMediaPlaybackLevelOfItemAtURL(url, [answer](HDFFormatNodeType n) {
    if (!*answer) *answer = n;
  });
  return answer->has_value() && HDFormat::nodeTypeConstitutesVideoEssence(**answer);
}

std::optional<std::string> HDFRawImageSequenceUtility::metadataFilePathForVideoFile(const std::string& path) {
  // The sidecar lies inside the folder and bears its name: A001C003 is searched for A001C003.XML.
  auto sidecar = FindNoCase(path, NameOf(path) + ".XML");
  // A folder that happens to have the sidecar's name is turned down.
  if (!sidecar || !IsFile(*sidecar)) return std::nullopt;
  return sidecar;
}

platform::URL HDFRawImageSequenceUtility::metadataFileCorrespondingToVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  const auto sidecar = metadataFilePathForVideoFile(url.path());
  return sidecar ? platform::URL::fileURLWithPath(*sidecar) : platform::URL();
}

uint64_t HDFRawImageSequenceUtility::videoFrameRateForFileAtURL(const platform::URL& url) {
  if (!url.isValid()) return 0;
  const auto sidecar = metadataFilePathForVideoFile(url.path());
  if (!sidecar) return 0;
  auto text = ORVXmlUtility::findXmlTagInfo("<input_rate>", *sidecar);
  // The project rate is read only when the input rate tag is absent. An input rate that is present
  // but holds no number ends in 0 below.
  if (!text) text = ORVXmlUtility::findXmlTagInfo("<project_rate>", *sidecar);
  if (!text) return 0;
  double rate = std::strtod(Trim(*text).c_str(), nullptr);
  // A rate of 0 or below names no rate.
  if (!(rate > 0)) return 0;
  // Rates are passed on in thousandths: 25 becomes 25000 over 1000, while a sidecar value of 24000
  // is taken to be in thousandths already.
  if (rate < 1000) rate *= 1000;
  return AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(
      AVMFramesPerSecondsMake(static_cast<uint64_t>(rate), 1000));
}

uint64_t HDFRawImageSequenceUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  if (!url.isValid()) return kInvalidBCDTimecode;
  const auto sidecar = metadataFilePathForVideoFile(url.path());
  if (!sidecar) return kInvalidBCDTimecode;
  const auto text = ORVXmlUtility::findXmlTagInfo("<start_tc>", *sidecar);
  if (!text) return kInvalidBCDTimecode;
  // The text is trimmed because element text may carry spaces or line breaks. The rate passed
  // along is 0 when the sidecar names none.
  return AVMTimeCode::bcdTimecodeFromTextualTimecode(Trim(*text), videoFrameRateForFileAtURL(url));
}

platform::Dictionary HDFRawImageSequenceUtility::metadataDictionaryForFileAtURL(
    const platform::URL& url, const std::vector<std::string>* keysToLoad) {
  platform::Dictionary d = HDFUtility::metadataDictionaryForFileAtURL(url, keysToLoad);
  // Subclasses whose frames are not stills keep just the base class's values.
  if (!framesAreStills()) return d;
  const auto frames = orderedRawImageSequenceFilesAtURL(url);
  if (!frames || frames->empty()) return d;
  // The rate the sequence is written at: its sidecar's, else the default.
  // A timecode track made at this rate runs with the pictures.
  const uint64_t rate = videoFrameRateForFileAtURL(url);
  d.set(kHDFMediaMetadataFrameRate, platform::Value(rate != 0 ? rate : kHDFImageSequenceDefaultFrameRate));
  // The sidecar's start timecode, which a timecode track and burnt-in
  // timecode of the sequence start at.
  if (const uint64_t start = bcdStartTimecodeForVideoFileAtURL(url); start != kInvalidBCDTimecode) {
    d.set(kHDFMediaMetadataEncodedStartTimecode, platform::Value(start));
    d.set(kHDFMediaMetadataTextualStartTimecode,
          AVMTimeCode::textualTimecodeFromBCDTimecode(start, rate != 0 ? rate : kHDFImageSequenceDefaultFrameRate));
  }
  // The first frame speaks for the whole sequence; the others are not opened. If it can't be read,
  // the base class's dimensions stay.
  if (const auto image = OpenStill(frames->front())) {
    d.set(kHDFMediaMetadataDimensions,
          platform::Value(platform::BoxedValue::valueWithSize(
              platform::Size{static_cast<double>(image->width()), static_cast<double>(image->height())})));
  }
  return d;
}

uint64_t HDFRawImageSequenceUtility::frameIndexForLocation(double location, uint64_t count) {
  // The 0 returned here is no usable index, so callers must check for an empty list before
  // indexing with the result.
  if (count == 0) return 0;
  // The location is narrowed to single precision before multiplying. With 91 frames, 0.5 gives
  // 45.5 and so frame 45.
  const double at = std::trunc(static_cast<double>(static_cast<float>(location)) * static_cast<double>(count));
  // Catches negative locations and values that are not a number before the cast, whose result
  // would be undefined for them.
  if (!(at > 0)) return 0;
  // Location 1.0 over 91 frames gives 91, one past the end, and is held at 90.
  return at >= static_cast<double>(count) ? count - 1 : static_cast<uint64_t>(at);
}

void HDFRawImageSequenceUtility::asynchronuslyCreatePosterImageTiffDataForVideoFileAtURL(
    const platform::URL& url, const std::vector<double>& imageLocationPercentages, uint64_t maximumImageWidth,
    TiffDataCompletion completionHandler) {
  if (!completionHandler) return;
  std::vector<platform::Data> result;
  const auto frames = framesAreStills() ? orderedRawImageSequenceFilesAtURL(url) : std::nullopt;
  if (frames && !frames->empty()) {
    for (const double location : imageLocationPercentages) {
      const auto image = OpenStill((*frames)[frameIndexForLocation(location, frames->size())]);
      // A frame that can't be opened is left out, so the results may be fewer than the locations
      // and must not be matched to them by position.
      if (!image) continue;
      if (auto tiff = HDFTiffData(HDFProportionalPoster(image, maximumImageWidth))) result.push_back(std::move(*tiff));
    }
  }
  // Runs once in every case; a folder that is no sequence gives an empty list.
  completionHandler(result);
}

void HDFRawImageSequenceUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                                 uint64_t maximumImageWidth,
                                                                                 ImageCompletion completionHandler) {
  if (!completionHandler) return;
  const auto frames = framesAreStills() ? orderedRawImageSequenceFilesAtURL(url) : std::nullopt;
  // Having no frames is reported as a null image, the same as a first frame that can't be opened.
  if (!frames || frames->empty()) return completionHandler(nullptr);
  const auto image = OpenStill(frames->front());
  completionHandler(image ? HDFProportionalPoster(image, maximumImageWidth) : nullptr);
}

void HDFRawImageSequenceUtility::asynchronuslyCreatePosterImageForVideoFileAtURL(const platform::URL& url,
                                                                                 ImageCompletion completionHandler) {
  // With so large a maximum no picture is wider, so the poster keeps its full size.
  asynchronuslyCreatePosterImageForVideoFileAtURL(url, static_cast<uint64_t>(platform::kNSNotFound),
                                                  std::move(completionHandler));
}
