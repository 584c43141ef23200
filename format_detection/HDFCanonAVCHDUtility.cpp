#include "format_detection/HDFCanonAVCHDUtility.h"

#include "format_detection/HDFCardPaths.h"

using namespace hdf_card;

HDFCanonAVCHDUtility::HDFCanonAVCHDUtility()
    : HDFAVCHDUtility("Canon AVCHD", "Canon AVCHD", kHDFPlaybackEngineFFmpeg, kHDFManufacturerCanon,
                      kHDFMediaFileFormatAVCHD) {}

void HDFCanonAVCHDUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                  HDFNodeTypeCompletion completionHandler) {
  cardWithoutAVFInfoNodeType(url, videoDirectorySuffix(), true, completionHandler);
}

uint64_t HDFCanonAVCHDUtility::bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) {
  if (!url.isValid()) return kInvalidBCDTimecode;
  return HDFMakerMDPMTimecode(HDFMDPMReader::Canon, ReadBytes(url.path(), 0, 6000000));
}
