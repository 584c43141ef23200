/*
 * Recognises Canon clips by path and base name, then lets the MXF utility judge the content. The
 * node type function is shared with the EOS Cinema utility, which passes the opposite flag.
 * Grouping walks the disk: the volume list is built first, and a span is the part of it that lies
 * in one clip folder.
 */
#include "format_detection/HDFCanonXFUtility.h"

#include <algorithm>

#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFMXFUtility.h"
#include "platform/foundation/file_checks.h"

using namespace hdf_card;

void HDFCanonClipsNodeType(HDFUtility& utility, const platform::URL& url, bool wantXF,
                           HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!utility.itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const std::string u = Upper(url.path());
  // There is no closing slash, so numbered folders such as CLIPS001 match as well.
  if (!Contains(u, "/CONTENTS/CLIPS")) return completionHandler(0);
  // The file's own base name decides, not its folders.
  if (Contains(StemOf(u), "XF") != wantXF) return completionHandler(0);
  HDFMXFUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
      url, [completionHandler](HDFFormatNodeType n) { completionHandler(CameraClipNodeType(n)); });
}

HDFCanonXFUtility::HDFCanonXFUtility()
    : HDFUtility("Canon XF", "Canon XF", kHDFPlaybackEngineFFmpeg, kHDFManufacturerCanon, kHDFMediaFileFormatMXF) {}

void HDFCanonXFUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                               HDFNodeTypeCompletion completionHandler) {
  HDFCanonClipsNodeType(*this, url, true, std::move(completionHandler));
}

uint64_t HDFCanonXFUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  return HDFMXFUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(url);
}

platform::Dictionary HDFCanonXFUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                       const std::vector<std::string>* keysToLoad) {
  return mergeMetadataDictionariesInListOrderedByPriority(
      {HDFMXFUtility().metadataDictionaryForFileAtURL(url, keysToLoad),
       HDFFFmpegUtility().metadataDictionaryForFileAtURL(url, keysToLoad)});
}

HDFURLList HDFCanonXFUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  // Two levels up from the file: CONTENTS/CLIPS001/AA0001/AA0001XF01.MXF gives CONTENTS/CLIPS001.
  const std::string clips = FolderOf(FolderOf(url.path()));
  if (!ContainsNoCase(clips, "clips")) return {};
  std::vector<std::string> files;
  for (const auto& folderName : SortedEntries(clips)) {
    const std::string folder = clips + "/" + folderName;
    if (!platform::IsFolder(folder)) continue;
    for (const auto& name : SortedEntries(folder)) {
      // A file must carry its folder's name: AA0001XF01.MXF in AA0001 counts, AB000301.MXF in
      // XF0003 does not.
      if (ContainsNoCase(name, ".MXF") && ContainsNoCase(name, folderName)) files.push_back(folder + "/" + name);
    }
  }
  return AtLeastTwo(FileURLs(files));
}

HDFURLList HDFCanonXFUtility::orderedSpanURLsForVideoFile(const platform::URL& url) {
  const HDFURLList volume = orderedVolumeURLsForVideoFile(url);
  // The URL must equal one rebuilt from the folder listing, so a file that the volume rules left
  // out has no span.
  if (volume.size() < 2 || std::find(volume.begin(), volume.end(), url) == volume.end()) return {};
  const std::string folder = FolderOf(url.path());
  HDFURLList span;
  for (const auto& file : volume) {
    // With two files in AA0001 and one in AA0002, a clip in AA0001 gets a span of two, and the one
    // in AA0002 gets an empty list.
    if (FolderOf(file.path()) == folder) span.push_back(file);
  }
  return AtLeastTwo(std::move(span));
}
