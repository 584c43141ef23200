#include "format_detection/HDFGoProHeroUtility.h"

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCardPaths.h"

using namespace hdf_card;

HDFGoProHeroUtility::HDFGoProHeroUtility()
    : HDFUtility("GoPro Hero", "GoPro Hero", kHDFPlaybackEngineAVFoundation, kHDFManufacturerGoPro,
                 kHDFMediaFileFormatMovie) {}

void HDFGoProHeroUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                 HDFNodeTypeCompletion completionHandler) {
  discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

void HDFGoProHeroUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                            HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!url.isValid() || !IsFile(url.path())) return completionHandler(0);
  const std::string name = NameOf(url.path());
  if (!ContainsNoCase(name, "GO") && !ContainsNoCase(name, "GP")) return completionHandler(0);
  const std::string tail = Upper("/DCIM/" + NameOf(FolderOf(url.path())) + "/" + name);
  if (!EndsWith(Upper(url.path()), tail)) return completionHandler(0);
  HDFAppleAVUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

platform::Dictionary HDFGoProHeroUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                         const std::vector<std::string>* keysToLoad) {
  return HDFAppleAVUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
}

HDFURLList HDFGoProHeroUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  const std::string& path = url.path();
  if (!EqualsNoCase(ExtensionOf(path), "mp4") || !ContainsNoCase(NameOf(path), "gopro")) return {};
  const std::string folder = FolderOf(path);
  if (!ContainsNoCase(folder, "gopro")) return {};
  std::vector<std::string> movies;
  for (const auto& name : SortedEntries(folder)) {
    if (EqualsNoCase(ExtensionOf(name), "mp4") && ContainsNoCase(name, "gopro")) movies.push_back(folder + "/" + name);
  }
  return AtLeastTwo(FileURLs(movies));
}
