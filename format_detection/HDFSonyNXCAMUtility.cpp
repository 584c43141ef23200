/*
 * Accepts a clip as NXCAM by its place on the card and an intact AVF_INFO folder, then leaves the
 * node type to avchdNodeType. Start timecodes are read from the stream's own MDPM data.
 */
#include "format_detection/HDFSonyNXCAMUtility.h"

#include "format_detection/HDFCardPaths.h"

using namespace hdf_card;

HDFSonyNXCAMUtility::HDFSonyNXCAMUtility()
    : HDFAVCHDUtility("Sony NXCAM", "Sony NXCAM", kHDFPlaybackEngineFFmpeg, kHDFManufacturerSony,
                      kHDFMediaFileFormatAVCHD) {}

platform::Data HDFSonyNXCAMUtility::mtsTimecodeHeader() {
  return HDFMTSTimecodeHeader({0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x1F}, 0x02, 0x13);
}

void HDFSonyNXCAMUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                 HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  // The suffix is in capitals, hence the uppercasing. The file must lie directly in STREAM.
  if (!EndsWith(Upper(FolderOf(url.path())), videoDirectorySuffix())) return completionHandler(0);
  if (!avfInfoFolderIsIntactForItemAtURL(url)) return completionHandler(0);
  avchdNodeType(url, completionHandler);
}

uint64_t HDFSonyNXCAMUtility::bcdStartTimecodeFromMTSVideoFile(const platform::URL& url) {
  if (!url.isValid()) return kInvalidBCDTimecode;
  // Only this first stretch of the file is searched, which bounds the read on long clips.
  return HDFMakerMDPMTimecode(HDFMDPMReader::NXCAM, ReadBytes(url.path(), 0, 6000000));
}

uint64_t HDFSonyNXCAMUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  return bcdStartTimecodeFromMTSVideoFile(url);
}
