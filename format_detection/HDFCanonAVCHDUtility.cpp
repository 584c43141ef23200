#include "format_detection/HDFCanonAVCHDUtility.h"

#include "format_detection/HDFCardPaths.h"

using namespace hdf_card;

HDFCanonAVCHDUtility::HDFCanonAVCHDUtility()
    : HDFAVCHDUtility("Canon AVCHD", "Canon AVCHD", kHDFPlaybackEngineFFmpeg, kHDFManufacturerCanon,
                      kHDFMediaFileFormatAVCHD) {}

void HDFCanonAVCHDUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                  HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const std::string upperFolder = Upper(FolderOf(url.path()));
  if (!EndsWith(upperFolder, videoDirectorySuffix())) return completionHandler(0);
  if (avfInfoFolderIsIntactForItemAtURL(url)) return completionHandler(0);
  if (!canonFolderExistsForFolder(upperFolder, url.path())) return completionHandler(0);
  avchdNodeType(url, completionHandler);
}

uint64_t HDFCanonAVCHDUtility::bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) {
  if (!url.isValid()) return kInvalidBCDTimecode;
  return HDFMakerMDPMTimecode(HDFMDPMReader::Canon, ReadBytes(url.path(), 0, 6000000));
}
