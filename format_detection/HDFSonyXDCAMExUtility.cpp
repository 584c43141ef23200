/*
 * Recognizes XDCAM EX clips by their BPAV/CLPR path and lets the FFmpeg utility judge the content.
 * Timecode comes from the XDCAM utility, and metadata is merged from both. The volume list is
 * built from the clip folders, and the span list is a filtered copy of it.
 */
#include "format_detection/HDFSonyXDCAMExUtility.h"

#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFSonyXDCAMUtility.h"
#include "platform/foundation/file_checks.h"

using namespace hdf_card;

HDFSonyXDCAMExUtility::HDFSonyXDCAMExUtility()
    : HDFUtility("Sony XDCAM Ex", "Sony XDCAM Ex", kHDFPlaybackEngineFFmpeg, kHDFManufacturerSony,
                 kHDFMediaFileFormatXDCAMEX) {}

void HDFSonyXDCAMExUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                   HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const std::string& path = url.path();
  const std::string clipFolder = NameOf(FolderOf(path));
  // JVC cards use the same layout below PRIVATE/JVC; their utility takes them.
  if (Contains(path, "PRIVATE/JVC/BPAV/CLPR/" + clipFolder + "/")) return completionHandler(0);
  // The searched text is built from the file's own folder name: for /BPAV/CLPR/A/B/x.MP4 it is
  // /BPAV/CLPR/B/, which is not found, so the answer is 0.
  if (!Contains(path, "/BPAV/CLPR/" + clipFolder + "/")) return completionHandler(0);
  if (!EndsWith(Upper(NameOf(path)), ".MP4")) return completionHandler(0);
  HDFFFmpegUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
      url, [completionHandler](HDFFormatNodeType n) { completionHandler(CameraClipNodeType(n)); });
}

uint64_t HDFSonyXDCAMExUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  return HDFSonyXDCAMUtility().bcdStartTimecodeForVideoFileAtURL(url);
}

platform::Dictionary HDFSonyXDCAMExUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                           const std::vector<std::string>* keysToLoad) {
  // The list is in order of priority, so the XDCAM values go before FFmpeg's.
  return mergeMetadataDictionariesInListOrderedByPriority(
      {HDFSonyXDCAMUtility().metadataDictionaryForFileAtURL(url, keysToLoad),
       HDFFFmpegUtility().metadataDictionaryForFileAtURL(url, keysToLoad)});
}

HDFURLList HDFSonyXDCAMExUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  // Up from the file past its clip folder to CLPR.
  const std::string clpr = FolderOf(FolderOf(url.path()));
  if (!EqualsNoCase(NameOf(clpr), "clpr")) return {};
  std::vector<std::string> clips;
  for (const auto& folderName : SortedEntries(clpr)) {
    const std::string folder = clpr + "/" + folderName;
    if (!platform::IsFolder(folder)) continue;
    for (const auto& name : SortedEntries(folder)) {
      // The name must also contain its folder's name, which keeps out unrelated movies.
      if (ContainsNoCase(name, ".MP4") && ContainsNoCase(name, folderName)) clips.push_back(folder + "/" + name);
    }
  }
  return AtLeastTwo(FileURLs(clips));
}

HDFURLList HDFSonyXDCAMExUtility::orderedSpanURLsForVideoFile(const platform::URL& url) {
  const HDFURLList volume = orderedVolumeURLsForVideoFile(url);
  if (volume.size() < 2) return {};
  const std::string base = StemOf(url.path());
  // Shorter names can't fill the 8-character prefix and have no span.
  if (base.size() < 8) return {};
  // 123_4567_01 gives 123_4567, which 123_4567_02 shares and 123_4568_01 does not.
  const std::string prefix = Upper(base.substr(0, 8));
  HDFURLList span;
  for (const auto& clip : volume) {
    if (StartsWith(Upper(StemOf(clip.path())), prefix)) span.push_back(clip);
  }
  return AtLeastTwo(std::move(span));
}
