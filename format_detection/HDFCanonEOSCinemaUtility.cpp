/*
 * Accepts MXF clips below CONTENTS/CLIPS whose base name lacks "XF" and hands most other questions
 * on. Timecode, volume and span calls go to the shared Canon XF utility, while metadata is merged
 * from the MXF and FFmpeg utilities. A change to the Canon XF grouping therefore changes the
 * answers here too.
 */
#include "format_detection/HDFCanonEOSCinemaUtility.h"

#include "format_detection/HDFCanonXFUtility.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFMXFUtility.h"

HDFCanonEOSCinemaUtility::HDFCanonEOSCinemaUtility()
    : HDFCanonEOSUtility("Canon EOS Cinema", "Canon EOS Cinema", kHDFPlaybackEngineFFmpeg, kHDFManufacturerCanon,
                         kHDFMediaFileFormatMXF) {}

void HDFCanonEOSCinemaUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                      HDFNodeTypeCompletion completionHandler) {
  // Passing false makes this the complement of the Canon XF test, so no clip is claimed by both.
  HDFCanonClipsNodeType(*this, url, false, std::move(completionHandler));
}

uint64_t HDFCanonEOSCinemaUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  return HDFCanonXFUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(url);
}

platform::Dictionary HDFCanonEOSCinemaUtility::metadataDictionaryForFileAtURL(
    const platform::URL& url, const std::vector<std::string>* keysToLoad) {
  return mergeMetadataDictionariesInListOrderedByPriority(
      {HDFMXFUtility().metadataDictionaryForFileAtURL(url, keysToLoad),
       HDFFFmpegUtility().metadataDictionaryForFileAtURL(url, keysToLoad)});
}

HDFURLList HDFCanonEOSCinemaUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  return HDFCanonXFUtility::sharedInstance()->orderedVolumeURLsForVideoFile(url);
}

HDFURLList HDFCanonEOSCinemaUtility::orderedSpanURLsForVideoFile(const platform::URL& url) {
  return HDFCanonXFUtility::sharedInstance()->orderedSpanURLsForVideoFile(url);
}

// The result is "/CONTENTS/", "CLIPS", "/DCIM/", "EOS", in that order. The base list is
// dereferenced unchecked, so the base must keep returning a value.
std::optional<std::vector<std::string>> HDFCanonEOSCinemaUtility::volumeRootsList() {
  std::vector<std::string> roots = {"/CONTENTS/", "CLIPS"};
  const auto base = HDFCanonEOSUtility::volumeRootsList();
  roots.insert(roots.end(), base->begin(), base->end());
  return roots;
}
