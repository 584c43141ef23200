/*
 * Classifies RED ONE magazine items by path, turning to the platform's movie utility only for
 * proxy movies. The file must exist, but an .R3D name is answered without reading its content.
 * Discovery and playback level give the same answer.
 */
#include "format_detection/HDFRedONEUtility.h"

#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFCardPaths.h"

using namespace hdf_card;

HDFRedONEUtility::HDFRedONEUtility()
    : HDFRedUtility("RED ONE", "RED ONE", kHDFPlaybackEngineVendor, kHDFManufacturerRED, kHDFMediaFileFormatMovie) {}

void HDFRedONEUtility::determineMediaPlaybackLevelOfItemAtURL(const platform::URL& url,
                                                              HDFNodeTypeCompletion completionHandler) {
  if (!completionHandler) return;
  if (!url.isValid() || !IsFile(url.path())) return completionHandler(0);
  const std::string upper = Upper(url.path());
  if (EndsWith(upper, ".R3D")) return completionHandler(137);
  const std::string folder = FolderOf(upper);
  // The movie must lie directly in a clip folder of a magazine: A001.RDM/X.RDC/X_F.mov passes,
  // while A001.RDM/loose.mov has the magazine itself as its parent and gets 0.
  if (!EndsWith(folder, ".RDC") || !EndsWith(FolderOf(folder), ".RDM")) return completionHandler(0);
  HDFAppleAVUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(
      url, [completionHandler](HDFFormatNodeType n) { completionHandler((n & kHDFFormatNodeTypeVideo) ? 513 : 0); });
}

void HDFRedONEUtility::discoverFormatNodeTypeOfItemAtURL(const platform::URL& url,
                                                         HDFNodeTypeCompletion completionHandler) {
  determineMediaPlaybackLevelOfItemAtURL(url, std::move(completionHandler));
}
