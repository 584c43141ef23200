#include "format_detection/HDFDPXUtility.h"

#include "format_detection/HDFCardPaths.h"
#include "platform/foundation/file_checks.h"

using namespace hdf_card;

HDFDPXUtility::HDFDPXUtility()
    : HDFRawImageSequenceUtility("DPX", "DPX", kHDFPlaybackEngineNone, kHDFManufacturerNone,
                                 kHDFMediaFileFormatImageSequence) {}

std::optional<HDFFrameList> HDFDPXUtility::orderedRawImageSequenceFilesAtURL(
    const platform::URL& url, uint64_t limitSequenceToNumberOfImageFrames) {
  HDFFrameList frames;
  if (!url.isValid() || !platform::IsFolder(url.path())) return frames;
  // N_0000000.dpx: the folder's name, "_", seven characters and ".dpx".
  const std::string marker = NameOf(url.path()) + "_";
  const size_t length = marker.size() + 11;
  for (const auto& name : SortedEntries(url.path())) {
    if (frames.size() >= limitSequenceToNumberOfImageFrames) break;
    if (name.size() == length && Contains(name, marker) && ContainsNoCase(name, ".dpx")) {
      frames.push_back(url.path() + "/" + name);
    }
  }
  return frames;
}
