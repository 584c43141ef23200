// The byte readers of camera files: MXF header-metadata properties found by
// tag and length, the AVCHD MDPM timecode readers and the DPX header reader. Every input must give
// a value or nothing, never a read outside the data.
#include <cstddef>
#include <cstdint>

#include "format_detection/HDFAVCHDUtility.h"
#include "format_detection/HDFDPXUtility.h"
#include "format_detection/HDFMXFUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const platform::Data data(bytes, bytes + size);
  for (const char* attribute : {"Start Timecode", "Drop Frame", "Edit Units", "Duration", "MXF UMID",
                                "ORVMXFMediaMetadataRoundedVideoFrameRateKey"}) {
    const auto keySet = HDFMXFUtility::mxfHexadecimalKeysForAttribute(attribute);
    (void)HDFMXFUtility::valueForHexKeySetInData(*keySet, data, true);
    (void)HDFMXFUtility::valueForHexKeySetInData(*keySet, data, false);
  }
  // A key set taken from the input itself: any tag, any declared length.
  if (size >= 4) {
    platform::Dictionary keySet;
    keySet.set("localHex", platform::Data(bytes, bytes + 2));
    keySet.set("hexLength", platform::Data(bytes + 2, bytes + 4));
    (void)HDFMXFUtility::valueForHexKeySetInData(keySet, data, true);
  }
  (void)HDFGenericMDPMTimecodeBytes(data);
  for (const auto reader : {HDFMDPMReader::NXCAM, HDFMDPMReader::AVCCAM, HDFMDPMReader::Canon}) {
    (void)HDFMakerMDPMTimecode(reader, data);
  }
  (void)HDFDPXHeaderFromBytes(bytes, size);
  return 0;
}
