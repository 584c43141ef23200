/*
 * Serves cards whose clips sit in an AVCLIP folder, mostly by passing that folder name to helper
 * functions that work out playback level, node type and volume. Metadata takes a longer path: the
 * MXF reader supplies the base dictionary, then the clip's XML is scanned line by line and its
 * simple elements are attached as one nested dictionary. This class keeps nothing between calls.
 */
#include "format_detection/HDFPanasonicVaricamUtility.h"

#include <sstream>

#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMXFUtility.h"
#include "format_detection/HDFMetadataKeys.h"
#include "format_detection/HDFPanasonicP2Utility.h"

using namespace hdf_card;

namespace {

constexpr uint64_t kClipXMLBudget = 4 * 1024 * 1024;
// The scan stops once the result holds this many entries, so a very long XML gives a partial
// dictionary and not an error.
constexpr size_t kMaximumEntries = 4096;

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

HDFPanasonicVaricamUtility::HDFPanasonicVaricamUtility()
    : HDFUtility("Panasonic VariCam", "Panasonic VariCam", kHDFPlaybackEngineFFmpeg, kHDFManufacturerPanasonic,
                 kHDFMediaFileFormatMXF) {}

void HDFPanasonicVaricamUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                        HDFNodeTypeCompletion completionHandler) {
  HDFPanasonicCardPlaybackLevel(*this, url, "AVCLIP", std::move(completionHandler));
}

void HDFPanasonicVaricamUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                                   HDFNodeTypeCompletion completionHandler) {
  HDFPanasonicCardNodeType(url, "AVCLIP", std::move(completionHandler));
}

platform::Dictionary HDFPanasonicVaricamUtility::metadataDictionaryForFileAtURL(
    const platform::URL& url, const std::vector<std::string>* keysToLoad) {
  // The MXF dictionary is the fallback as well as the base: without a clip XML, or when its text
  // can't be read, it is returned unchanged.
  platform::Dictionary d = HDFMXFUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
  const auto xml = HDFPanasonicClipXML(url, "AVCLIP");
  const auto text = xml ? ReadText(*xml, kClipXMLBudget) : std::nullopt;
  if (!text) return d;
  platform::Dictionary extra;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line) && extra.size() < kMaximumEntries) {
    // An element opened and closed on one line splits into at least three parts at ">".
    std::vector<std::string> parts;
    size_t start = 0, at = 0;
    while ((at = line.find('>', start)) != std::string::npos) {
      parts.push_back(line.substr(start, at - start));
      start = at + 1;
    }
    // The text after the last bracket is added even when empty. An element Codec holding AVC
    // therefore gives three parts: the opening tag, AVC with the start of the closing tag, and an
    // empty tail. A lone opening tag gives two and is skipped.
    parts.push_back(line.substr(start));
    if (parts.size() < 3) continue;
    // Only the bracket and outer spaces go, so attributes written in the opening tag stay part of
    // the key.
    const std::string name = ReplaceAll(Trim(parts[0]), "<", "");
    std::string value = parts[1];
    if (const size_t close = value.find("</"); close != std::string::npos) value = value.substr(0, close);
    extra.set(name, Trim(value));
  }
  // The key is set only when at least one element was found.
  if (!extra.empty()) d.set(kHDFMediaMetadataAdditionalMetadata, std::move(extra));
  return d;
}

HDFURLList HDFPanasonicVaricamUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  return HDFPanasonicCardVolume(url, "AVCLIP");
}
