/*
 * Accepts files below DCIM whose immediate folder name contains "EOS", then lets the Apple AV
 * utility decide whether they are playable. Volume grouping works from the folder listing alone
 * and does not ask the engine about each movie.
 */
#include "format_detection/HDFCanonEOSConsumerUtility.h"

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCardPaths.h"

using namespace hdf_card;

HDFCanonEOSConsumerUtility::HDFCanonEOSConsumerUtility()
    : HDFCanonEOSUtility("Canon EOS Consumer", "Canon EOS Digital SLR", kHDFPlaybackEngineAVFoundation,
                         kHDFManufacturerCanon, kHDFMediaFileFormatMovie) {}

void HDFCanonEOSConsumerUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                        HDFNodeTypeCompletion completionHandler) {
  // With no handler there is nobody to answer; past this point a rejected file is answered with 0.
  if (!completionHandler) return;
  if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const std::string u = Upper(url.path());
  // The path is already upper-cased, so these literals must stay in capitals.
  // DCIM/100EOS5D/MVI_0001.MOV passes, while DCIM/100CANON/MVI_0100.MOV gets 0.
  if (!Contains(u, "/DCIM/") || !Contains(NameOf(FolderOf(u)), "EOS")) return completionHandler(0);
  HDFAppleAVUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
      url, [completionHandler](HDFFormatNodeType n) { completionHandler(CameraClipNodeType(n)); });
}

platform::Dictionary HDFCanonEOSConsumerUtility::metadataDictionaryForFileAtURL(
    const platform::URL& url, const std::vector<std::string>* keysToLoad) {
  return HDFAppleAVUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
}

HDFURLList HDFCanonEOSConsumerUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  const std::string folder = FolderOf(url.path());
  if (!ContainsNoCase(NameOf(folder), "EOS")) return {};
  std::vector<std::string> movies;
  for (const auto& name : SortedEntries(folder)) {
    // The file check keeps out a folder that is named like a movie.
    if (ContainsNoCase(name, ".mov") && IsFile(folder + "/" + name)) movies.push_back(folder + "/" + name);
  }
  return AtLeastTwo(FileURLs(movies));
}
