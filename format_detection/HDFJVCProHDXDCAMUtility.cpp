/*
 * Recognises MP4 clips stored below PRIVATE/JVC/BPAV/CLPR and passes questions about them on to
 * other utilities. The path and extension are tested here before FFmpeg is asked for the playback
 * level; sidecar and start timecode come from the XDCAM utility, volumes and spans from the XDCAM
 * EX utility, metadata from FFmpeg. The forwarding methods do not repeat the path test, so the
 * caller gets whatever the other utility answers for that URL.
 */
#include "format_detection/HDFJVCProHDXDCAMUtility.h"

#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFSonyXDCAMExUtility.h"
#include "format_detection/HDFSonyXDCAMUtility.h"

using namespace hdf_card;

HDFJVCProHDXDCAMUtility::HDFJVCProHDXDCAMUtility()
    : HDFJVCProHDUtility("JVC XDCAM Utility", kHDFPlaybackEngineFFmpeg, kHDFMediaFileFormatXDCAMEX) {}

void HDFJVCProHDXDCAMUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                     HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const std::string& path = url.path();
  const std::string clipFolder = NameOf(FolderOf(path));
  // The folder holding the clip must itself appear directly below CLPR: for CLPR/A01/A01.MP4 the
  // pattern ends in CLPR/A01/, while a file lying loose in CLPR would need CLPR/CLPR/ and is
  // refused. Upper lets .mp4 pass too.
  if (!Contains(path, "PRIVATE/JVC/BPAV/CLPR/" + clipFolder + "/") || !EndsWith(Upper(NameOf(path)), ".MP4")) {
    return completionHandler(0);
  }
  HDFFFmpegUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
      url, [completionHandler](HDFFormatNodeType n) { completionHandler(CameraClipNodeType(n)); });
}

platform::URL HDFJVCProHDXDCAMUtility::metadataFileCorrespondingToVideoFile(const platform::URL& url) {
  return HDFSonyXDCAMUtility::sharedInstance()->metadataFileCorrespondingToVideoFile(url);
}

uint64_t HDFJVCProHDXDCAMUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  return HDFSonyXDCAMUtility::sharedInstance()->bcdStartTimecodeForVideoFileAtURL(url);
}

platform::Dictionary HDFJVCProHDXDCAMUtility::metadataDictionaryForFileAtURL(
    const platform::URL& url, const std::vector<std::string>* keysToLoad) {
  return HDFFFmpegUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
}

HDFURLList HDFJVCProHDXDCAMUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  return HDFSonyXDCAMExUtility::sharedInstance()->orderedVolumeURLsForVideoFile(url);
}

HDFURLList HDFJVCProHDXDCAMUtility::orderedSpanURLsForVideoFile(const platform::URL& url) {
  return HDFSonyXDCAMExUtility::sharedInstance()->orderedSpanURLsForVideoFile(url);
}
