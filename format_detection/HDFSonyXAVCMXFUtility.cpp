/*
 * Forwards node type, metadata, volume and proxy lookups to functions shared with other Sony MXF
 * cards, so the card rules are not repeated here.
 */
#include "format_detection/HDFSonyXAVCMXFUtility.h"

#include "format_detection/HDFSonyXDCAMHDUtility.h"

HDFSonyXAVCMXFUtility::HDFSonyXAVCMXFUtility()
    : HDFUtility("Sony XAVC", "Sony XAVC", kHDFPlaybackEngineFFmpeg, kHDFManufacturerSony, kHDFMediaFileFormatMXF) {}

void HDFSonyXAVCMXFUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                   HDFNodeTypeCompletion completionHandler) {
  // The node type, volume and proxy calls all pass true; keep them alike, or they would disagree
  // about which card layout applies.
  HDFSonyMXFCardNodeType(*this, url, true, std::move(completionHandler));
}

platform::Dictionary HDFSonyXAVCMXFUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                           const std::vector<std::string>* keysToLoad) {
  return HDFSonyMXFCardMetadata(*this, url, keysToLoad);
}

HDFURLList HDFSonyXAVCMXFUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  return HDFSonyMXFCardVolume(url, true);
}

platform::URL HDFSonyXAVCMXFUtility::fullClipURLOfProxyFile(const platform::URL& url) {
  return HDFSonyMXFCardFullClipOfProxy(url, true);
}
