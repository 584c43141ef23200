/*
 * Ties the shared AVCHD base class to one maker: the stream folder to accept and the MDPM reader
 * that finds the start timecode. Behaviour not overridden in this class comes from the base.
 */
#include "format_detection/HDFCanonAVCHDUtility.h"

#include "format_detection/HDFCardPaths.h"

using namespace hdf_card;

HDFCanonAVCHDUtility::HDFCanonAVCHDUtility()
    : HDFAVCHDUtility("Canon AVCHD", "Canon AVCHD", kHDFPlaybackEngineFFmpeg, kHDFManufacturerCanon,
                      kHDFMediaFileFormatAVCHD) {}

platform::Data HDFCanonAVCHDUtility::mtsTimecodeHeader() {
  return HDFMTSTimecodeHeader({0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x4C}, 0x0B, 0x13);
}

void HDFCanonAVCHDUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                  HDFNodeTypeCompletion completionHandler) {
  cardWithoutAVFInfoNodeType(url, videoDirectorySuffix(), true, completionHandler);
}

uint64_t HDFCanonAVCHDUtility::bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) {
  if (!url.isValid()) return kInvalidBCDTimecode;
  // Only the first 6,000,000 bytes are searched; an unreadable file reaches the parser as empty
  // data.
  return HDFMakerMDPMTimecode(HDFMDPMReader::Canon, ReadBytes(url.path(), 0, 6000000));
}
