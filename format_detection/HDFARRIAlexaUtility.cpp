/*
 * Groups a movie with its siblings by file name and leaves the reading of metadata to
 * HDFAppleAVUtility. A name is split at "_", and what follows its first part is the key the other
 * names must contain.
 */
#include "format_detection/HDFARRIAlexaUtility.h"

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCardPaths.h"

using namespace hdf_card;

HDFARRIAlexaUtility::HDFARRIAlexaUtility()
    : HDFUtility("ARRI Alexa ProRes", "ARRI Alexa ProRes", kHDFPlaybackEngineAVFoundation, kHDFManufacturerARRI,
                 kHDFMediaFileFormatMovie) {}

platform::Dictionary HDFARRIAlexaUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                         const std::vector<std::string>* keysToLoad) {
  return HDFAppleAVUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
}

HDFURLList HDFARRIAlexaUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid() || !EqualsNoCase(ExtensionOf(url.path()), "mov")) return {};
  const std::string name = NameOf(url.path());
  std::vector<std::string> parts;
  size_t start = 0, at = 0;
  while ((at = name.find('_', start)) != std::string::npos) {
    parts.push_back(name.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(name.substr(start));
  // Two parts are too few: "clip_one.mov" and "take_one.mov" would otherwise be grouped by
  // "_one.mov".
  if (parts.size() < 3) return {};
  std::string suffix;
  // The extension stays in the key: A001C003_140101_R1AB.mov gives "_140101_R1AB.mov".
  for (size_t i = 1; i < parts.size(); ++i) suffix += "_" + parts[i];
  const std::string folder = FolderOf(url.path());
  std::vector<std::string> movies;
  for (const auto& entry : SortedEntries(folder)) {
    if (ContainsNoCase(entry, suffix) && IsFile(folder + "/" + entry)) movies.push_back(folder + "/" + entry);
  }
  // A movie without siblings gives an empty list.
  return AtLeastTwo(FileURLs(movies));
}
