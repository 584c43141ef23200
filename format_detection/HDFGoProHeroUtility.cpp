/*
 * Recognises GoPro movies by name and folder, and leaves playback and metadata to the Apple AV
 * utility. Chapter names are parsed in one method, which both list methods use: the volume takes
 * the folder's GoPro movies in entry order, the span only those of the given file's clip, in
 * chapter order. Both lists read the folder anew on each call.
 */
#include "format_detection/HDFGoProHeroUtility.h"

#include <algorithm>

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
  // Each refusal from here on still calls the handler, with 0, so the caller gets an answer.
  if (!url.isValid() || !IsFile(url.path())) return completionHandler(0);
  const std::string name = NameOf(url.path());
  if (!ContainsNoCase(name, "GO") && !ContainsNoCase(name, "GP")) return completionHandler(0);
  // The tail is rebuilt from the file's own last two path parts, so it matches only when the
  // folder above them is DCIM, as in "/DCIM/100GOPRO/GOPR0001.MP4". Both sides are in upper case,
  // so letter case does not matter.
  const std::string tail = Upper("/DCIM/" + NameOf(FolderOf(url.path())) + "/" + name);
  if (!EndsWith(Upper(url.path()), tail)) return completionHandler(0);
  HDFAppleAVUtility::sharedInstance()->discoverFormatNodeTypeOfItemAtURL(url, std::move(completionHandler));
}

platform::Dictionary HDFGoProHeroUtility::metadataDictionaryForFileAtURL(const platform::URL& url,
                                                                         const std::vector<std::string>* keysToLoad) {
  return HDFAppleAVUtility().metadataDictionaryForFileAtURL(url, keysToLoad);
}

std::optional<HDFGoProChapter> HDFGoProHeroUtility::chapterOfMovieNamed(const std::string& name) {
  if (!EqualsNoCase(ExtensionOf(name), "mp4")) return std::nullopt;
  const std::string stem = Upper(StemOf(name));
  // Exactly eight characters, so the fixed offsets below lie inside the stem.
  if (stem.size() != 8) return std::nullopt;
  // True when everything from this position to the end is a digit; std::stoul would throw on a
  // text that starts with a letter.
  const auto digits = [&](size_t from) {
    return std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(from), stem.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  // GOPRnnnn is the first chapter of clip nnnn, GPccnnnn its chapter cc.
  if (StartsWith(stem, "GOPR") && digits(4)) return HDFGoProChapter{std::stoul(stem.substr(4)), 0};
  if (StartsWith(stem, "GP") && digits(2)) {
    // GP120347 is chapter 12 of clip 347. Chapter 00 is refused, because 0 stands for the GOPR
    // file.
    const unsigned chapter = static_cast<unsigned>(std::stoul(stem.substr(2, 2)));
    if (chapter > 0) return HDFGoProChapter{std::stoul(stem.substr(4)), chapter};
  }
  return std::nullopt;
}

HDFURLList HDFGoProHeroUtility::orderedVolumeURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  const std::string& path = url.path();
  // Wider than a chapter name: "GoPro_0003.MP4" has no chapter but belongs to the volume.
  const auto isGoProMovie = [](const std::string& name) {
    return chapterOfMovieNamed(name) || (EqualsNoCase(ExtensionOf(name), "mp4") && ContainsNoCase(name, "gopro"));
  };
  if (!isGoProMovie(NameOf(path))) return {};
  const std::string folder = FolderOf(path);
  if (!ContainsNoCase(folder, "gopro")) return {};
  std::vector<std::string> movies;
  for (const auto& name : SortedEntries(folder)) {
    if (isGoProMovie(name)) movies.push_back(folder + "/" + name);
  }
  return AtLeastTwo(FileURLs(movies));
}

HDFURLList HDFGoProHeroUtility::orderedSpanURLsForVideoFile(const platform::URL& url) {
  if (!url.isValid()) return {};
  // A movie without a chapter name has no span, even where it is part of the volume.
  const auto own = chapterOfMovieNamed(NameOf(url.path()));
  if (!own) return {};
  const std::string folder = FolderOf(url.path());
  if (!ContainsNoCase(folder, "gopro")) return {};
  // One recording split by the camera: its chapters in chapter order.
  std::vector<std::pair<unsigned, std::string>> chapters;
  for (const auto& name : SortedEntries(folder)) {
    const auto chapter = chapterOfMovieNamed(name);
    // The given file is found again here like the others, so each chapter of a clip leads to the
    // same span.
    if (chapter && chapter->clip == own->clip) chapters.emplace_back(chapter->chapter, folder + "/" + name);
  }
  // Name order can differ from chapter order when letter case is mixed: "gopr0001.mp4" sorts after
  // "GP010001.MP4" by bytes, yet it is chapter 0. Equal chapter numbers keep their entry order.
  std::stable_sort(chapters.begin(), chapters.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> paths;
  for (const auto& [chapter, path] : chapters) paths.push_back(path);
  return AtLeastTwo(FileURLs(paths));
}
