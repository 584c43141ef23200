/*
 * Classifies Sony MXF clips by the folder they lie in, lists the clips beside one, and leads from
 * a proxy to its full clip. The work is in free functions, most of them steered by the
 * insideXDROOT flag; the class methods only forward to them, with false where the flag is taken.
 */
#include "format_detection/HDFSonyXDCAMHDUtility.h"

#include <cctype>

#include "format_detection/HDFCardPaths.h"
#include "format_detection/HDFFFmpegUtility.h"
#include "format_detection/HDFMXFUtility.h"

using namespace hdf_card;

// Refusals answer 0 at once; a file that passes the path tests is answered from the MXF utility's
// callback. The flag is compared with the whole path, so XDROOT may stand at any depth above the
// clip.
void HDFSonyMXFCardNodeType(HDFUtility& utility, const platform::URL& url, bool insideXDROOT,
                            HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!utility.itemAtURLExistsAndIsAFile(url)) return completionHandler(0);
  const std::string upper = Upper(url.path());
  if (Contains(upper, "/XDROOT/") != insideXDROOT) return completionHandler(0);
  const std::string folder = NameOf(FolderOf(upper));
  HDFMXFUtility::sharedInstance()->determineMediaPlaybackLevelOfItemAtURL(
      url, [folder, completionHandler](HDFFormatNodeType n) {
        if (!(n & kHDFFormatNodeTypeVideo)) return completionHandler(0);
        // The MXF answer decides only whether there is video and audio; its other bits are dropped
        // and the folder picks the kind.
        const HDFFormatNodeType kind = folder == "CLIP" ? 137 : folder == "SUB" ? 273 : 0;
        completionHandler(kind | (n & kHDFFormatNodeTypeAudio));
      });
}

HDFURLList HDFSonyMXFCardVolume(const platform::URL& url, bool insideXDROOT) {
  if (!url.isValid()) return {};
  const std::string folder = FolderOf(url.path());
  // The file asked about is tested by its path alone and needs no "clip" in its name: C0001.MXF
  // can ask, yet the list holds only names such as Clip0001.MXF.
  if (!EqualsNoCase(ExtensionOf(url.path()), "mxf") || !EqualsNoCase(NameOf(folder), "clip")) return {};
  if (insideXDROOT && !EqualsNoCase(NameOf(FolderOf(folder)), "XDROOT")) return {};
  std::vector<std::string> clips;
  for (const auto& name : SortedEntries(folder)) {
    if (EqualsNoCase(ExtensionOf(name), "mxf") && ContainsNoCase(name, "clip")) clips.push_back(folder + "/" + name);
  }
  return AtLeastTwo(FileURLs(clips));
}

// The MXF dictionary stands first, so its values win and FFmpeg fills only the keys that MXF
// leaves out or "Unknown".
platform::Dictionary HDFSonyMXFCardMetadata(HDFUtility& utility, const platform::URL& url,
                                            const std::vector<std::string>* keysToLoad) {
  return utility.mergeMetadataDictionariesInListOrderedByPriority(
      {HDFMXFUtility().metadataDictionaryForFileAtURL(url, keysToLoad),
       HDFFFmpegUtility().metadataDictionaryForFileAtURL(url, keysToLoad)});
}

HDFSonyXDCAMHDUtility::HDFSonyXDCAMHDUtility()
    : HDFUtility("Sony XDCAM HD", "Sony XDCAM HD", kHDFPlaybackEngineFFmpeg, kHDFManufacturerSony,
                 kHDFMediaFileFormatXDCAMHD) {}

void HDFSonyXDCAMHDUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                                   HDFNodeTypeCompletion completionHandler) {
  HDFSonyMXFCardNodeType(*this, url, false, std::move(completionHandler));
}

platform::Dictionary HDFSonyXDCAMHDUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                           const std::vector<std::string>* keysToLoad) {
  return HDFSonyMXFCardMetadata(*this, url, keysToLoad);
}

HDFURLList HDFSonyXDCAMHDUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  return HDFSonyMXFCardVolume(url, false);
}

platform::URL HDFSonyMXFCardFullClipOfProxy(const platform::URL& url, bool insideXDROOT) {
  if (!url.isValid()) return {};
  const std::string& path = url.path();
  const std::string folder = FolderOf(path);
  if (!EqualsNoCase(NameOf(folder), "sub") || !EqualsNoCase(ExtensionOf(path), "mxf") ||
      Contains(Upper(path), "/XDROOT/") != insideXDROOT) {
    return {};
  }
  if (insideXDROOT && !EqualsNoCase(NameOf(FolderOf(folder)), "XDROOT")) return {};
  const std::string stem = StemOf(path);
  // Clip0001S01 passes: its last three characters are S01, and more than three are needed so that
  // a clip name is left. The casts matter because isdigit is undefined for negative char values.
  const bool proxyName = stem.size() > 3 && (stem[stem.size() - 3] == 'S' || stem[stem.size() - 3] == 's') &&
                         std::isdigit(static_cast<unsigned char>(stem[stem.size() - 2])) &&
                         std::isdigit(static_cast<unsigned char>(stem[stem.size() - 1]));
  if (!proxyName) return {};
  // From Sub/Clip0001S01.MXF this looks for Clip/Clip0001.MXF in the folder above Sub, ignoring
  // case and keeping the proxy's own extension.
  const auto clip =
      ResolveNoCase(FolderOf(folder), {"Clip", stem.substr(0, stem.size() - 3) + "." + ExtensionOf(path)});
  if (!clip || !IsFile(*clip)) return {};
  return platform::URL::fileURLWithPath(*clip);
}

platform::URL HDFSonyXDCAMHDUtility::fullClipURLOfProxyFile(const platform::URL& url) {
  return HDFSonyMXFCardFullClipOfProxy(url, false);
}
