/*
 * Accepts QuickTime clips by their place on a JVC card, reads start timecode and drop frame from
 * the clip's XML, and adds them to the metadata of the Apple AV utility. One method leads from
 * clip to XML, and each query goes through it and reads the file anew, so nothing is kept between
 * calls. Volumes are the MOV files of a CLIP folder, and spans are narrowed from them by name
 * prefix.
 */
#include "format_detection/HDFJVCProHDProResUtility.h"

#include <cctype>

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "utilities/ORVXmlUtility.h"

using namespace hdf_card;

namespace {

// An invalid URL, which is what a clip without an XML yields, gives nullopt, so callers need no
// test of their own.
std::optional<std::string> TimeCodeElement(const platform::URL& xml) {
  if (!xml.isValid()) return std::nullopt;
  return ORVXmlUtility::findXmlTagInfo("<TimeCode startTc=\"", xml.path(), std::string("startTc=\""));
}

// Strips the characters that pass `test` from both ends. The cast is needed because the ctype
// functions are undefined for negative char values.
std::string TrimWhere(std::string text, int (*test)(int)) {
  while (!text.empty() && test(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
  while (!text.empty() && test(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Every ".MOV" in any case becomes ".XML".
std::string XmlName(const std::string& name) {
  std::string result = name;
  const std::string upper = Upper(name);
  // Positions found in the upper-case copy stay valid in `result`, because each replacement is as
  // long as the text it replaces.
  for (size_t at = upper.find(".MOV"); at != std::string::npos; at = upper.find(".MOV", at + 4)) {
    result.replace(at, 4, ".XML");
  }
  return result;
}

}  // namespace

HDFJVCProHDProResUtility::HDFJVCProHDProResUtility()
    : HDFJVCProHDUtility("JVC QuickTime Utility", kHDFPlaybackEngineAVFoundation, kHDFMediaFileFormatMovie) {}

// Accepts a file only where its path holds PRIVATE/JVC/CQAV/CLIP/ followed by its name, in that
// letter case; the volume and XML lookups ignore case.
void HDFJVCProHDProResUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                      HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  // The extension is not tested.
  if (!Contains(url.path(), "PRIVATE/JVC/CQAV/CLIP/" + NameOf(url.path()))) return completionHandler(0);
  // The platform utility's answer passes through CameraClipNodeType before the caller sees it. The
  // handler is captured by value, so the callback does not depend on this call's parameter.
  HDFAppleAVUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
      url, [completionHandler](HDFFormatNodeType n) { completionHandler(CameraClipNodeType(n)); });
}

platform::URL HDFJVCProHDProResUtility::metadataFileCorrespondingToVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  // Built from path components: the clip's CLIP folder becomes its sibling
  // INFO folder; other occurrences of either text in the path stay.
  const std::string clipFolder = FolderOf(url.path());
  if (!EqualsNoCase(NameOf(clipFolder), "CLIP")) return {};
  // For CQAV/CLIP/A0001.mov this looks in CQAV for INFO and then in INFO for A0001.XML, both in
  // any letter case.
  const auto infoFolder = FindNoCase(FolderOf(clipFolder), "INFO");
  if (!infoFolder) return {};
  const auto xml = FindNoCase(*infoFolder, XmlName(NameOf(url.path())));
  if (!xml || !IsFile(*xml)) return {};
  return platform::URL::fileURLWithPath(*xml);
}

// A missing XML, element or value and a malformed text all end in kInvalidBCDTimecode.
uint64_t HDFJVCProHDProResUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  const auto element = TimeCodeElement(metadataFileCorrespondingToVideoFile(url));
  const auto value = ORVXmlUtility::stripValueFromInfo(element, "startTc=");
  if (!value) return kInvalidBCDTimecode;
  // Letters go first, then white space: "T10203004 " becomes "10203004 " and then "10203004". A
  // letter behind leading white space stays and fails the length check.
  const std::string digits = TrimWhere(TrimWhere(*value, std::isalpha), std::isspace);
  if (digits.size() != 8) return kInvalidBCDTimecode;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return kInvalidBCDTimecode;
  }
  // Two digits per field: 10203004 gives 10, 20, 30 and 4. The checks above ensure that std::stoul
  // sees digits only.
  const auto field = [&](size_t at) { return static_cast<uint64_t>(std::stoul(digits.substr(at, 2))); };
  return AVMTimeCode::bcdTimecodeFromHours(field(0), field(2), field(4), field(6));
}

// False also when the XML or its TimeCode element is missing.
bool HDFJVCProHDProResUtility::videoFileIsDropFrame(const platform::URL& url) {
  const auto element = TimeCodeElement(metadataFileCorrespondingToVideoFile(url));
  return element && ContainsNoCase(*element, "dropFrame=\"true\"");
}

platform::Dictionary HDFJVCProHDProResUtility::metadataDictionaryForFileAtURL(
    const platform::URL& url, const std::vector<std::string>* keysToLoad) {
  platform::Dictionary d = HDFAppleAVUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
  const uint64_t timecode = bcdStartTimecodeForVideoFileAtURL(url);
  // Number and text are set from the same value; an invalid timecode leaves the platform's entries
  // as they are.
  if (timecode != kInvalidBCDTimecode) {
    d.set(kHDFMediaMetadataEncodedStartTimecode, platform::Value(timecode));
    d.set(kHDFMediaMetadataTextualStartTimecode, AVMTimeCode::textualTimecodeFromBCDTimecode(timecode));
  }
  const platform::Value* drop = d.find(kHDFMediaMetadataDropFrame);
  // The XML decides only when the platform gave no drop-frame entry or the unknown text; another
  // value stays.
  if (!drop || (drop->isString() && drop->stringValue() == kHDFMetadataValueUnknown)) {
    d.set(kHDFMediaMetadataDropFrame, platform::Value(videoFileIsDropFrame(url)));
  }
  return d;
}

HDFURLList HDFJVCProHDProResUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  const std::string folder = FolderOf(url.path());
  // Only the two nearest folders are tested, so a CQAV folder copied without PRIVATE/JVC above it
  // still forms a volume.
  if (!EqualsNoCase(NameOf(folder), "clip") || !EqualsNoCase(NameOf(FolderOf(folder)), "cqav")) return {};
  std::vector<std::string> clips;
  for (const auto& name : SortedEntries(folder)) {
    if (EqualsNoCase(ExtensionOf(name), "mov")) clips.push_back(folder + "/" + name);
  }
  return AtLeastTwo(FileURLs(clips));
}

HDFURLList HDFJVCProHDProResUtility::orderedSpanURLsForVideoFile(const platform::URL& url) {
  const HDFURLList volume = orderedVolumeURLsForVideoFile(url);
  // The volume is also empty for an invalid URL, so the path below is read only from a valid one.
  if (volume.size() < 2) return {};
  const std::string base = StemOf(url.path());
  const size_t underscore = base.find('_');
  // "A001_0001" gives the prefix "A001". A leading "_" would give an empty prefix, which every
  // clip shares.
  if (underscore == std::string::npos || underscore == 0) return {};
  const std::string prefix = base.substr(0, underscore);
  HDFURLList span;
  // Walking the volume keeps its order, so the span needs no sort.
  for (const auto& clip : volume) {
    if (StartsWith(NameOf(clip.path()), prefix)) span.push_back(clip);
  }
  return AtLeastTwo(std::move(span));
}
