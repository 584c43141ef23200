/*
 * Passes the file and the requested keys to a temporary HDFAppleAVUtility and returns its
 * dictionary unchanged.
 */
#include "format_detection/HDFARRIUDFUtility.h"

#include "format_detection/HDFAppleAVUtility.h"

platform::Dictionary HDFARRIUDFUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                       const std::vector<std::string>* keysToLoad) {
  return HDFAppleAVUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
}
