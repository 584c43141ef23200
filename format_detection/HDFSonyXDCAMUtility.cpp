/*
 * Finds the XML file that accompanies a clip and turns the timecode text in it into a BCD start
 * timecode. The metadata method calls the timecode method, which runs the sidecar search and then
 * reads two values from the same file: the timecode and the frame rate needed to interpret its
 * frames field. A missing sidecar or unreadable timecode ends in kInvalidBCDTimecode, and then the
 * dictionary stays empty.
 */
#include "format_detection/HDFSonyXDCAMUtility.h"

#include <cstdlib>

#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/file_checks.h"
#include "utilities/ORVXmlUtility.h"

platform::URL HDFSonyXDCAMUtility::metadataFileCorrespondingToVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  const std::string folder = hdf_card::FolderOf(url.path());
  const std::string base = hdf_card::Lower(hdf_card::StemOf(url.path()));
  if (!platform::IsFolder(folder)) return {};
  for (const auto& name : hdf_card::SortedEntries(folder)) {
    // Hidden names are passed over, so that a file such as ._851_0001_01M01.XML, which also holds
    // the base name, is not taken for the sidecar.
    if (name.empty() || name[0] == '.') continue;
    const std::string lower = hdf_card::Lower(name);
    if (!hdf_card::EndsWith(lower, ".xml") || !hdf_card::Contains(lower, base)) continue;
    const std::string path = folder + "/" + name;
    if (hdf_card::IsFile(path)) return platform::URL::fileURLWithPath(path);
  }
  return {};
}

std::optional<std::string> HDFSonyXDCAMUtility::xmlValueInMetadataFile(const std::string& path, const std::string& tag,
                                                                       const std::string& descriptor,
                                                                       const std::string& valueLine) {
  return ORVXmlUtility::stripValueFromInfo(ORVXmlUtility::findXmlTagInfo(tag, path, descriptor), valueLine);
}

uint64_t HDFSonyXDCAMUtility::bcdStartTimecodeForVideoFileAtURL(const platform::URL& url) {
  const platform::URL sidecar = metadataFileCorrespondingToVideoFile(url);
  if (!sidecar.isValid()) return kInvalidBCDTimecode;
  // The value holds frames, seconds, minutes and hours, two digits each.
  const auto value = xmlValueInMetadataFile(sidecar.path(), "<LtcChange frameCount=", "status=\"increment\"", "value=");
  if (!value) return kInvalidBCDTimecode;
  const auto timecode = AVMTimeCode::reverseTimecodeString(*value);
  if (!timecode) return kInvalidBCDTimecode;
  const auto fpsText = xmlValueInMetadataFile(sidecar.path(), "<LtcChangeTable", "tcFps=", "tcFps=");
  // Without a frame rate this is 0, which keeps the flag correction below from running; the
  // timecode is still returned. The correction covers 29.97 and 30, where a real frame number
  // stays below 30, so 43 is read as 40 for the flag plus frame 3.
  const double fps = fpsText ? std::strtod(fpsText->c_str(), nullptr) : 0;
  uint64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  AVMTimeCode::breakTextualTimecodeIntoComponents(*timecode, &hours, &minutes, &seconds, &frames);
  // At 30 fps the frames field carries the drop-frame flag in its tens digit.
  if (fps > 29 && fps <= 30 && frames >= 40) frames -= 40;
  return AVMTimeCode::bcdTimecodeFromHours(hours, minutes, seconds, frames);
}

// Unlike the base class, this adds no "Unknown" entries, and the list of requested keys is
// ignored.
platform::Dictionary HDFSonyXDCAMUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                         const std::vector<std::string>*) {
  platform::Dictionary d;
  const uint64_t timecode = bcdStartTimecodeForVideoFileAtURL(url);
  if (timecode != kInvalidBCDTimecode) {
    d.set(kHDFMediaMetadataEncodedStartTimecode, platform::Value(timecode));
    d.set(kHDFMediaMetadataTextualStartTimecode, AVMTimeCode::textualTimecodeFromBCDTimecode(timecode));
  }
  return d;
}
