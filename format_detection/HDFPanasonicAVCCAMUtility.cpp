/*
 * Recognises Panasonic AVCCAM clips and reads their start timecode, leaving most of the work to
 * the AVCHD base class and the shared card helpers. Both timecode entry points end in the same
 * maker reader.
 */
#include "format_detection/HDFPanasonicAVCCAMUtility.h"

#include "format_detection/HDFCardPaths.h"
#include "platform/foundation/file_checks.h"

using namespace hdf_card;

HDFPanasonicAVCCAMUtility::HDFPanasonicAVCCAMUtility()
    : HDFAVCHDUtility("Panasonic AVCCAM", "Panasonic AVCCAM", kHDFPlaybackEngineFFmpeg, kHDFManufacturerPanasonic,
                      kHDFMediaFileFormatAVCHD) {}

platform::Data HDFPanasonicAVCCAMUtility::mtsTimecodeHeader() {
  return HDFMTSTimecodeHeader({0x00, 0x00, 0x01, 0x06, 0x05, 0x47}, 0x0A, 0x13);
}

void HDFPanasonicAVCCAMUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                       HDFNodeTypeCompletion completionHandler) {
  cardWithoutAVFInfoNodeType(url, videoDirectorySuffix(), false, completionHandler);
}

void HDFPanasonicAVCCAMUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                                  HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  // A path where nothing exists is answered with 0 here, before the generic AVCHD check is asked.
  if (!url.isValid() || !platform::Exists(url.path())) return completionHandler(0);
  avchdNodeType(url, completionHandler);
}

uint64_t HDFPanasonicAVCCAMUtility::bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) {
  if (!url.isValid()) return kInvalidBCDTimecode;
  // Searches the first 1,000,000 bytes of the file, so a long recording is not read whole; a
  // message that starts later is not found.
  return HDFMakerMDPMTimecode(HDFMDPMReader::AVCCAM, ReadBytes(url.path(), 0, 1000000));
}

uint64_t HDFPanasonicAVCCAMUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  return bcdStartTimecodeFromMTSVideoFile(url);
}
