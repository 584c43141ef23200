/*
 * Classifies the files of Panasonic cards by the folder they lie in, finds the audio, XML and
 * neighbouring clips that belong to a clip, and builds its metadata. The free functions take the
 * name of the video folder, so that another card type with the same layout can use them; the P2
 * class passes "VIDEO". Node types are delivered through completion handlers: the MXF utility is
 * asked first, and the Apple utility gets its turn for proxy movies that the first did not
 * recognise. Metadata starts from the generic MXF values, to which the audio files and a corrected
 * picture size are added.
 */
#include "format_detection/HDFPanasonicP2Utility.h"

#include <cmath>
#include <cstdlib>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMXFUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "platform/foundation/boxed_value.h"

using namespace hdf_card;

namespace {

constexpr uint64_t kClipXMLBudget = 4 * 1024 * 1024;

// The sibling folder of the clip's card folder (VIDEO or AVCLIP), found
// ignoring case; the clip's own folder when it is in no such folder.
std::optional<std::string> SiblingFolder(const std::string& clipFolder, const std::string& videoFolder,
                                         const std::string& sibling) {
  // Only the clip's path is put in upper case, so `videoFolder` must be passed in upper case.
  // Outside such a folder the result is nullopt, and each caller decides what follows: the audio
  // search falls back to the clip's folder, the XML search gives up.
  if (!EndsWith(Upper(clipFolder), "/CONTENTS/" + videoFolder)) return std::nullopt;
  return FindNoCase(FolderOf(clipFolder), sibling);
}

}  // namespace

// Requires an existing file, then combines what the MXF utility reports with the folder. Without a
// handler nothing is done.
void HDFPanasonicCardPlaybackLevel(HDFUtility& utility, const platform::URL& url, const std::string& videoFolder,
                                   HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!utility.itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const std::string folder = Upper(FolderOf(url.path()));
  // The callback keeps copies of the values it needs and does not capture `utility`, which is a
  // reference and may be gone if the answer comes later.
  HDFMXFUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(url, [url, folder, videoFolder,
                                                                           completionHandler](HDFFormatNodeType n) {
    if (n & (kHDFFormatNodeTypeVideo | kHDFFormatNodeTypeAudio)) {
      HDFFormatNodeType k = 0;
      // Video counts only inside the card's video folder. An MXF with video but no audio in some
      // other folder therefore ends as 0.
      if ((n & kHDFFormatNodeTypeVideo) && EndsWith(folder, "/CONTENTS/" + videoFolder)) k = 137;
      if (n & kHDFFormatNodeTypeAudio) {
        k += kHDFFormatNodeTypeAudio;
        // Assigns instead of adding, so a file in AUDIO gets exactly 2050, whatever was collected
        // before.
        if (EndsWith(folder, "/CONTENTS/AUDIO")) k = 2050;
      }
      return completionHandler(k);
    }
    // Reached when the MXF utility found neither video nor audio; only files directly in PROXY get
    // a second chance as a movie.
    if (!EndsWith(folder, "/CONTENTS/PROXY")) return completionHandler(0);
    HDFAppleAVUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
        url, [completionHandler](HDFFormatNodeType m) { completionHandler((m & kHDFFormatNodeTypeVideo) ? 257 : 0); });
  });
}

// Sorts by path and does not test itself whether the file exists. Appending the file's own name to
// the folder in each comparison means that a file in a deeper subfolder does not match:
// CONTENTS/VIDEO/0001AB.MXF fits, CONTENTS/VIDEO/OLD/0001AB.MXF does not.
void HDFPanasonicCardNodeType(const platform::URL& url, const std::string& videoFolder,
                              HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  const std::string u = Upper(url.path());
  const std::string name = NameOf(u);
  HDFMXFUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(
      url, [url, u, name, videoFolder, completionHandler](HDFFormatNodeType n) {
        if (n != 0) {
          // Any nonzero answer is enough here; the folder alone then chooses between 137 and 2050,
          // and the reported bits are not looked at.
          if (Contains(u, "/CONTENTS/" + videoFolder + "/" + name)) return completionHandler(137);
          if (Contains(u, "/CONTENTS/AUDIO/" + name)) return completionHandler(2050);
          return completionHandler(0);
        }
        // XML files and pictures are judged by folder and extension alone; their contents are not
        // opened here.
        if (Contains(u, "/CONTENTS/CLIP/" + name) && EndsWith(u, ".XML")) return completionHandler(4096);
        if (Contains(u, "/CONTENTS/ICON/" + name)) {
          return completionHandler(EndsWith(u, ".BMP") || EndsWith(u, ".JPEG") || EndsWith(u, ".JPG") ? 1028 : 0);
        }
        if (Contains(u, "/CONTENTS/PROXY/" + name) && (EndsWith(u, ".MOV") || EndsWith(u, ".MP4"))) {
          return HDFAppleAVUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(
              url,
              [completionHandler](HDFFormatNodeType m) { completionHandler((m & kHDFFormatNodeTypeVideo) ? 257 : 0); });
        }
        completionHandler(0);
      });
}

// Lists the MXF clips that share the folder with the given one, the clip itself included, in the
// order of SortedEntries. A clip that is alone on its card gives an empty list.
HDFURLList HDFPanasonicCardVolume(const platform::URL& url, const std::string& videoFolder) {
  if (!url.isValid()) return {};
  const std::string folder = FolderOf(url.path());
  if (!EqualsNoCase(ExtensionOf(url.path()), "mxf") || !EqualsNoCase(NameOf(folder), videoFolder) ||
      !EqualsNoCase(NameOf(FolderOf(folder)), "contents")) {
    return {};
  }
  std::vector<std::string> clips;
  for (const auto& name : SortedEntries(folder)) {
    if (EqualsNoCase(ExtensionOf(name), "mxf")) clips.push_back(folder + "/" + name);
  }
  return AtLeastTwo(FileURLs(clips));
}

// The XML shares the clip's stem: CONTENTS/VIDEO/0001AB.MXF leads to CONTENTS/CLIP/0001AB.XML.
std::optional<std::string> HDFPanasonicClipXML(const platform::URL& url, const std::string& videoFolder) {
  if (!url.isValid()) return std::nullopt;
  const auto clipFolder = SiblingFolder(FolderOf(url.path()), videoFolder, "CLIP");
  if (!clipFolder) return std::nullopt;
  auto xml = FindNoCase(*clipFolder, StemOf(url.path()) + ".xml");
  if (!xml || !IsFile(*xml)) return std::nullopt;
  return xml;
}

HDFPanasonicP2Utility::HDFPanasonicP2Utility()
    : HDFUtility("Panasonic P2", "Panasonic P2", kHDFPlaybackEngineVendor, kHDFManufacturerPanasonic,
                 kHDFMediaFileFormatMXF) {}

void HDFPanasonicP2Utility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                   HDFNodeTypeCompletion completionHandler) {
  HDFPanasonicCardPlaybackLevel(*this, url, "VIDEO", std::move(completionHandler));
}

void HDFPanasonicP2Utility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                              HDFNodeTypeCompletion completionHandler) {
  HDFPanasonicCardNodeType(url, "VIDEO", std::move(completionHandler));
}

HDFURLList HDFPanasonicP2Utility::audioURLsForP2VideoFileURL(const platform::URL& url) {
  if (!url.isValid()) return {};
  const std::string videoFolder = FolderOf(url.path());
  // The clip's own folder is searched when it lies outside CONTENTS/VIDEO or when no AUDIO folder
  // is found, which covers clips copied off the card together with their audio.
  const std::string audioFolder = SiblingFolder(videoFolder, "VIDEO", "AUDIO").value_or(videoFolder);
  const std::string base = StemOf(url.path());
  HDFURLList audio;
  // Cards hold the clip's channels 00 to 03; further channels are not listed.
  for (int channel = 0; channel < 4; ++channel) {
    // Channel 2 of clip 0001AB is looked up as 0001AB02.MXF. A missing channel is skipped without
    // a placeholder, so a position in the list is not a channel number: without 01, the file of
    // channel 02 comes second.
    const auto file = FindNoCase(audioFolder, base + "0" + std::to_string(channel) + ".MXF");
    if (file && IsFile(*file)) audio.push_back(platform::URL::fileURLWithPath(*file));
  }
  return audio;
}

platform::Dictionary HDFPanasonicP2Utility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                           const std::vector<std::string>* keysToLoad) {
  platform::Dictionary d = HDFMXFUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
  platform::Array audio;
  for (const auto& file : audioURLsForP2VideoFileURL(url)) audio.push_back(file);
  d.set(kHDFMediaMetadataExternalAudioURLs, std::move(audio));
  const auto xml = HDFPanasonicClipXML(url, "VIDEO");
  // From here on every early return keeps the coded size from the MXF utility, so a missing or
  // unusable XML costs only the aspect ratio.
  if (!xml) return d;
  const auto text = ReadText(*xml, kClipXMLBudget);
  if (!text) return d;
  const size_t open = text->find("<AspectRatio>");
  const size_t close = text->find("</AspectRatio>");
  if (open == std::string::npos || close == std::string::npos || close < open) return d;
  // 13 is the length of "<AspectRatio>"; the check above keeps the unsigned length from wrapping
  // around.
  const std::string ratio = text->substr(open + 13, close - open - 13);
  const size_t colon = ratio.find(':');
  if (colon == std::string::npos) return d;
  const long w = std::strtol(ratio.substr(0, colon).c_str(), nullptr, 10);
  const long h = std::strtol(ratio.substr(colon + 1).c_str(), nullptr, 10);
  // strtol returns 0 for text without a leading number, so this also rejects unreadable ratios.
  // The division and the loop below both need positive values.
  if (w <= 0 || h <= 0) return d;
  const platform::Value* dimensions = d.find(kHDFMediaMetadataDimensions);
  const auto boxed = dimensions ? dimensions->objectAs<platform::BoxedValue>() : nullptr;
  if (!boxed) return d;
  const platform::Size coded = boxed->sizeValue();
  // The smallest whole multiple of the aspect ratio that covers the coded size.
  double n = std::floor(coded.width / static_cast<double>(w));
  // Starts from the largest multiple that does not exceed the coded width. For 720 × 576 and 16:9,
  // n is 45 and the start is 720 × 405.
  double x = n * static_cast<double>(w), y = n * static_cast<double>(h);
  // Both sides grow by one ratio step at a time, which keeps the ratio exact. In the same example
  // 19 steps raise 405 to 576 and 720 to 1024.
  while (x < coded.width || y < coded.height) {
    x += static_cast<double>(w);
    y += static_cast<double>(h);
  }
  d.set(kHDFMediaMetadataDimensions, platform::Value(platform::BoxedValue::valueWithSize(platform::Size{x, y})));
  return d;
}

HDFURLList HDFPanasonicP2Utility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  return HDFPanasonicCardVolume(url, "VIDEO");
}
