/*
 * Finds the format utility that claims a file or folder, and holds the class-name lists that set
 * the order of asking. The list methods resolve those names into shared utility objects at each
 * call. Searches ask one utility at a time through completion handlers and move on until one
 * claims the item or none is left. Results kept for later live in a cache that is read and written
 * on its own serial queue only. Apart from these, a synchronous scan goes through paths and
 * folders and lists what the decoders recognise.
 */
#include "format_detection/HDFFormatAggregate.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "format_detection/HDFUtilityRegistry.h"
#include "platform/foundation/file_checks.h"
#include "platform/system/file_tree.h"
#include "utilities/ORVPathText.h"

namespace {

// This order is also the whole precedence chain: the platform's reader is asked first, and FFmpeg
// gets what it does not claim.
const std::vector<std::string> kPlaybackUtilities = {"HDFAppleAVUtility", "HDFFFmpegUtility"};
// The order carries over into results: when several decoders find a video track in a file, they
// are returned in this sequence.
const std::vector<std::string> kVideoFileDecoders = {"HDFRedUtility", "HDFArriMXFUtility", "HDFAppleAVUtility",
                                                     "HDFFFmpegUtility"};
const std::vector<std::string> kImageSequenceDecoders = {"HDFARRIRawUtility", "HDFAdobeCinemaDNGUtility",
                                                         "HDFBlackMagicURSAUtility", "HDFDPXUtility",
                                                         "HDFRawImageSequenceUtility"};
const std::vector<std::string> kMediaDecoderUtilities = {
    "HDFARRIRawUtility", "HDFArriMXFUtility",          "HDFAdobeCinemaDNGUtility", "HDFBlackMagicURSAUtility",
    "HDFRedUtility",     "HDFRawImageSequenceUtility", "HDFAppleAVUtility",        "HDFFFmpegUtility"};
const std::vector<std::string> kMXFUtilities = {
    "HDFCanonXFUtility",     "HDFCanonEOSCinemaUtility", "HDFPanasonicP2Utility", "HDFPanasonicVaricamUtility",
    "HDFSonyXDCAMHDUtility", "HDFSonyXAVCMXFUtility",    "HDFMXFUtility"};
const std::vector<std::string> kAVCHDUtilities = {"HDFSonyNXCAMUtility", "HDFPanasonicAVCCAMUtility",
                                                  "HDFCanonAVCHDUtility", "HDFAVCHDUtility"};
// The same eight classes as in kMediaDecoderUtilities, but with the two general readers first, so
// a core search asks those before the raw decoders.
const std::vector<std::string> kCoreUtilities = {
    "HDFAppleAVUtility",        "HDFFFmpegUtility",         "HDFARRIRawUtility", "HDFArriMXFUtility",
    "HDFAdobeCinemaDNGUtility", "HDFBlackMagicURSAUtility", "HDFRedUtility",     "HDFRawImageSequenceUtility"};

// Folder extensions of packages, whose contents a deep search never enters.
constexpr const char* kPackageExtensions[] = {"app",           "bundle",        "framework", "plugin",
                                              "kext",          "pkg",           "rtfd",      "fcpbundle",
                                              "imovielibrary", "photoslibrary", "fcpxml",    "xcodeproj"};

// A name for which no utility is found is dropped without notice, so the list may be shorter than
// the names. The order is kept.
HDFUtilityList UtilitiesOfClasses(const std::vector<std::string>& classNames) {
  HDFUtilityList list;
  for (const auto& name : classNames) {
    if (auto utility = HDFSharedUtilityOfClass(name)) list.push_back(std::move(utility));
  }
  return list;
}

// Joins lists in the order given and keeps duplicates. Pointers are passed so that the name lists
// are not copied into the initializer list.
std::vector<std::string> Concatenated(std::initializer_list<const std::vector<std::string>*> parts) {
  std::vector<std::string> all;
  for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

std::string Lowered(std::string text) {
  // The parameter is unsigned because tolower is undefined for negative values, which bytes of
  // UTF-8 text above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

using ORVPathText::PathExtension;

// A path as the search compares it: repeated "/" made one and a trailing
// "/" dropped, so "Card/" and "Card" name the same folder.
std::string NormalisedSearchPath(const std::string& path) {
  // "//Card//Clips/" becomes "/Card/Clips". A lone "/" survives, because the trimming stops at one
  // character.
  std::string normalised;
  normalised.reserve(path.size());
  for (char c : path)
    if (c != '/' || normalised.empty() || normalised.back() != '/') normalised.push_back(c);
  while (normalised.size() > 1 && normalised.back() == '/') normalised.pop_back();
  return normalised;
}

// Goes by the extension alone, whatever its case: "Trip.FCPBUNDLE" is a package and a name without
// an extension is not. The caller has to know that the path is a folder.
bool IsPackage(const std::string& path) {
  const std::string extension = Lowered(PathExtension(path));
  return !extension.empty() && std::find(std::begin(kPackageExtensions), std::end(kPackageExtensions), extension) !=
                                   std::end(kPackageExtensions);
}

// Compares text and not path components: "/Card/A0012" begins with "/card/a001" although they are
// different folders.
bool HasPrefixIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Every item below the folder, depth first in name order: hidden items are
// skipped, symbolic links are never followed, package contents not entered.
// False when the visitor asked to stop.
bool WalkBelow(const std::string& folder, const std::function<bool(const std::string& path, bool isDirectory)>& visit) {
  // A folder that cannot be read counts as empty; true lets the walk go on with its neighbours.
  const auto names = platform::SortedDirectoryEntries(folder);
  if (!names) return true;
  for (const auto& name : *names) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = folder + "/" + name;
    struct stat info {};
    // lstat looks at the link itself. With stat a link would pass for its target, and one pointing
    // to a parent folder could make the walk run in circles.
    if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    // Pipes, sockets and devices hold no media, and opening one may wait.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    const bool isDirectory = S_ISDIR(info.st_mode);
    // The item is shown before it is entered, so a package is visited as a folder although its
    // contents are not. A false answer passes up through all levels and ends the whole walk.
    if (!visit(path, isDirectory)) return false;
    // The visitor cannot keep the walk out of a folder without ending it; it has to turn the
    // contents away one by one, as the registry scan below does.
    if (isDirectory && !IsPackage(path) && !WalkBelow(path, visit)) return false;
  }
  return true;
}

}  // namespace

// Built once, on first use. The order matters to a first-match search: the specific formats come
// before the general ones.
const std::vector<std::string>& HDFFormatDiscoveryOrderClassNames() {
  static const std::vector<std::string> order = [] {
    std::vector<std::string> names = {"HDFARRIRawUtility",
                                      "HDFArriMXFUtility",
                                      "HDFAdobeCinemaDNGUtility",
                                      "HDFDPXUtility",
                                      "HDFBlackMagicURSAUtility",
                                      "HDFRedUtility",
                                      "HDFRawImageSequenceUtility",
                                      "HDFCanonEOSConsumerUtility",
                                      "HDFGoProHeroUtility",
                                      "HDFJVCProHDProResUtility",
                                      "HDFSonyXDCAMExUtility",
                                      "HDFJVCProHDXDCAMUtility",
                                      "HDFSonyNXCAMUtility",
                                      "HDFPanasonicAVCCAMUtility",
                                      "HDFCanonAVCHDUtility",
                                      "HDFCanonXFUtility",
                                      "HDFCanonEOSCinemaUtility",
                                      "HDFPanasonicP2Utility",
                                      "HDFPanasonicVaricamUtility",
                                      "HDFSonyXDCAMHDUtility",
                                      "HDFSonyXAVCMXFUtility",
                                      "HDFAVCHDUtility",
                                      "HDFMXFUtility"};
    // The playback readers go last because they open many kinds of files and would otherwise claim
    // items that a specific utility knows better.
    names.insert(names.end(), kPlaybackUtilities.begin(), kPlaybackUtilities.end());
    return names;
  }();
  return order;
}

HDFFormatAggregate::HDFFormatAggregate()
    : discoveryCacheQueue_(platform::DispatchQueue::serial("Discovery Cache Queue")),
      formatSearchQueue_(platform::DispatchQueue::serial("Format Queue")) {
  // Done in the constructor, so registration has happened before any method of this object
  // resolves a class name.
  HDFRegisterFormatUtilities();
}

std::shared_ptr<HDFFormatAggregate> HDFFormatAggregate::sharedInstance() {
  // Never destroyed: a search still running on its queues when the process
  // exits (a stalled analysis) goes on using it while static objects end.
  static const auto* const aggregate = new std::shared_ptr<HDFFormatAggregate>(std::make_shared<HDFFormatAggregate>());
  return *aggregate;
}

// ---- lists

HDFUtilityList HDFFormatAggregate::orderedUtilitiesByFormatDiscoverySpeed() const {
  return UtilitiesOfClasses(HDFFormatDiscoveryOrderClassNames());
}
HDFUtilityList HDFFormatAggregate::playbackUtilities() const { return UtilitiesOfClasses(kPlaybackUtilities); }
// The same two utilities as playbackUtilities. The cache-recording search steps through this list,
// so an entry added here is asked as well.
HDFUtilityList HDFFormatAggregate::formatUtilitiesOrderedByPrecedence() {
  return UtilitiesOfClasses(kPlaybackUtilities);
}
HDFUtilityList HDFFormatAggregate::videoFileDecoders() const { return UtilitiesOfClasses(kVideoFileDecoders); }
HDFUtilityList HDFFormatAggregate::imageSequenceDecoders() const { return UtilitiesOfClasses(kImageSequenceDecoders); }
HDFUtilityList HDFFormatAggregate::videoDecoderUtilities() const {
  return UtilitiesOfClasses(Concatenated({&kVideoFileDecoders, &kImageSequenceDecoders}));
}
HDFUtilityList HDFFormatAggregate::mediaDecoderUtilities() const { return UtilitiesOfClasses(kMediaDecoderUtilities); }
// Takes the discovery order and removes every name found in either decoder list: HDFRedUtility
// goes, HDFCanonXFUtility stays. What remains keeps its sequence.
HDFUtilityList HDFFormatAggregate::orderedNonDecoderUtilitiesByFormatDiscoverySpeed() const {
  const std::vector<std::string> decoders = Concatenated({&kVideoFileDecoders, &kImageSequenceDecoders});
  std::vector<std::string> names;
  for (const auto& name : HDFFormatDiscoveryOrderClassNames()) {
    if (std::find(decoders.begin(), decoders.end(), name) == decoders.end()) names.push_back(name);
  }
  return UtilitiesOfClasses(names);
}
HDFUtilityList HDFFormatAggregate::mxfUtilities() const { return UtilitiesOfClasses(kMXFUtilities); }
HDFUtilityList HDFFormatAggregate::avchdUtilities() const { return UtilitiesOfClasses(kAVCHDUtilities); }
HDFUtilityList HDFFormatAggregate::allUtilities() const {
  static const std::vector<std::string> red = {"HDFRedUtility"};
  return UtilitiesOfClasses(
      Concatenated({&kMXFUtilities, &kPlaybackUtilities, &kAVCHDUtilities, &red, &kImageSequenceDecoders}));
}
HDFUtilityList HDFFormatAggregate::utilitiesFalselyIdenifyingAsAVPlaybackCapable() const {
  return UtilitiesOfClasses({"HDFAVCHDUtility"});
}
HDFUtilityList HDFFormatAggregate::utilitiesFalselyIdenifyingAsFFmpegPlaybackCapable() const {
  return UtilitiesOfClasses({"HDFPanasonicP2Utility", "HDFRedONEUtility"});
}
HDFUtilityList HDFFormatAggregate::utilitiesNeedingOldQuickTimeToPlayback() const {
  return utilitiesFalselyIdenifyingAsFFmpegPlaybackCapable();
}

// Compares the utility's own name() and not the class name used in the lists above. The first
// match in discovery order wins, and null means no match.
HDFUtilityRef HDFFormatAggregate::utilityWithName(const std::string& name) const {
  for (const auto& utility : orderedUtilitiesByFormatDiscoverySpeed()) {
    if (utility->name() == name) return utility;
  }
  return nullptr;
}

// From HDFAppleAVUtility this leads to HDFFFmpegUtility and from there to null. A null utility or
// one outside the precedence list has no successor either.
HDFUtilityRef HDFFormatAggregate::subsequentUtilityInPrecendenceOrderingForUtility(const HDFUtilityRef& utility) const {
  const HDFUtilityList order = formatUtilitiesOrderedByPrecedence();
  for (size_t i = 0; utility && i < order.size(); ++i) {
    if (order[i]->isEqualToUtility(utility.get())) return i + 1 < order.size() ? order[i + 1] : nullptr;
  }
  return nullptr;
}

void HDFFormatAggregate::enumerateDecoderUtilites(const std::function<void(const HDFUtilityRef&, bool*)>& block) const {
  if (!block) return;
  bool stop = false;
  for (const auto& utility : mediaDecoderUtilities()) {
    // The block ends the enumeration by setting the flag, which is looked at after each call, so
    // the utility at hand is always finished.
    block(utility, &stop);
    if (stop) return;
  }
}

void HDFFormatAggregate::enumerateAllUtilities(const std::function<void(const HDFUtilityRef&, bool*)>& block) const {
  if (!block) return;
  bool stop = false;
  // Differs from enumerateDecoderUtilites in its list: the full discovery order, with the decoders
  // in their places.
  for (const auto& utility : orderedUtilitiesByFormatDiscoverySpeed()) {
    block(utility, &stop);
    if (stop) return;
  }
}

// ---- first-match search

void HDFFormatAggregate::discoverFirstMatchingFormatUtilityForItemAtURL(const platform::URL& url,
                                                                        HDFUtilityList utilities,
                                                                        HDFFormatCompletion completionBlock) {
  if (!completionBlock) return;
  // An empty list is also how the recursion below ends: with no utility left, the handler gets
  // null and type 0. These answers come on the calling thread, before the method returns.
  if (!url.isValid() || utilities.empty() || !platform::IsRegularFileOrFolder(url.path())) {
    completionBlock(nullptr, url, 0);
    return;
  }
  const HDFUtilityRef first = utilities.front();
  // A utility that answers twice must not end the search twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The utility may answer at once or later on another thread, so the lambda holds copies of all
  // it needs. It keeps a plain pointer to this object, which suits the shared instance because
  // that is never destroyed.
  first->determineMediaPlaybackLevelOfItemAtURL(
      url, [this, first, url, utilities, completionBlock, answered](HDFFormatNodeType nodeType) mutable {
        if (answered->exchange(true)) return;
        // A nonzero type is not enough here: one that does not count as video essence sends the
        // search on to the next utility.
        if (HDFormat::nodeTypeConstitutesVideoEssence(nodeType)) {
          completionBlock(first, url, nodeType);
          return;
        }
        HDFUtilityList rest;
        // Removes every utility equal to the one just asked, not just the front entry. A duplicate
        // is thus not asked again, and the list shrinks each round until it is empty.
        for (const auto& utility : utilities) {
          if (!utility->isEqualToUtility(first.get())) rest.push_back(utility);
        }
        // Posted to the queue instead of called directly, so the utility's callback can return
        // first and the stack does not grow with the number of utilities.
        formatSearchQueue_->async([this, url, rest = std::move(rest), completionBlock]() mutable {
          discoverFirstMatchingFormatUtilityForItemAtURL(url, std::move(rest), std::move(completionBlock));
        });
      });
}

// ---- cache-recording searches

void HDFFormatAggregate::orderedUtilitiesNodeTypeSearchForItemAtURL(const platform::URL& url,
                                                                    const HDFUtilityRef& startingWithUtility,
                                                                    HDFFormatCompletion completionBlock) {
  // Without a starting utility the handler is never called, so a caller that needs an answer has
  // to check first, as discoverFormatUtilityForItemAtURL does with its empty order.
  if (!startingWithUtility || !completionBlock) return;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  startingWithUtility->discoverFormatNodeTypeOfItemAtURL(
      url, [this, url, startingWithUtility, completionBlock, answered](HDFFormatNodeType nodeType) {
        if (answered->exchange(true)) return;
        if (nodeType != 0) {
          // The write is queued before the handler runs. A handler that calls
          // formatCacheEntryForURL therefore waits behind it on the same serial queue and sees the
          // result.
          if (cacheDiscoveredFormatItems_) addEntryToFormatCacheForURL(url, startingWithUtility, nodeType);
          completionBlock(startingWithUtility, url, nodeType);
          return;
        }
        // The successor comes from the precedence list, whatever the start. A search started with
        // HDFRedUtility, which is not in that list, ends after one question.
        const HDFUtilityRef next = subsequentUtilityInPrecendenceOrderingForUtility(startingWithUtility);
        if (!next) {
          // A failed search leaves no cache entry, so the item is searched again next time.
          completionBlock(nullptr, url, 0);
          return;
        }
        orderedUtilitiesNodeTypeSearchForItemAtURL(url, next, completionBlock);
      });
}

void HDFFormatAggregate::orderedUtilitiesNodeTypeSearchForItemAtURL(const platform::URL& url,
                                                                    std::shared_ptr<HDFUtilityList> inOrderedList,
                                                                    HDFFormatNodeType lookingForNodeType,
                                                                    HDFFormatCompletion completionBlock) {
  if (!completionBlock) return;
  // The list is shared and used up as the search goes on, so an empty one means that each utility
  // has been asked.
  if (!inOrderedList || inOrderedList->empty()) {
    completionBlock(nullptr, url, 0);
    return;
  }
  const HDFUtilityRef first = inOrderedList->front();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  first->discoverFormatNodeTypeOfItemAtURL(url, [=, this](HDFFormatNodeType nodeType) {
    if (answered->exchange(true)) return;
    if (nodeType != 0 && lookingForNodeType != 0) {
      if (cacheDiscoveredFormatItems_) addEntryToFormatCacheForURL(url, first, nodeType);
      completionBlock(first, url, nodeType);
      return;
    }
    // Must come before the next round, or the same utility would be asked forever. The erase
    // changes the list for everyone who holds it; first is a copy of the reference and stays
    // valid.
    std::erase_if(*inOrderedList, [&](const HDFUtilityRef& utility) { return utility->isEqualToUtility(first.get()); });
    orderedUtilitiesNodeTypeSearchForItemAtURL(url, inOrderedList, lookingForNodeType, completionBlock);
  });
}

void HDFFormatAggregate::discoverCoreUtilityForItemAtURL(const platform::URL& url,
                                                         HDFFormatNodeType restrictUtilityMatchesToNodeTypes,
                                                         HDFFormatCompletion completionBlock) {
  // Makes a new list for each call, because the search removes entries from the one it is given.
  orderedUtilitiesNodeTypeSearchForItemAtURL(url, std::make_shared<HDFUtilityList>(UtilitiesOfClasses(kCoreUtilities)),
                                             restrictUtilityMatchesToNodeTypes, std::move(completionBlock));
}

void HDFFormatAggregate::discoverFormatUtilityForItemAtURL(const platform::URL& url, bool rediscoverIfAlreadyAnalyzed,
                                                           HDFFormatCompletion completionBlock) {
  // Works in two hops: the cache is read on its own queue, then the entry is copied out and the
  // work goes to a global queue. A slow look at a file thus does not hold up other users of the
  // cache.
  discoveryCacheQueue_->async([this, url, rediscoverIfAlreadyAnalyzed, completionBlock] {
    std::optional<platform::Dictionary> entry;
    if (const auto found = formatDiscoveryCache_.find(url); found != formatDiscoveryCache_.end()) {
      entry = found->second;
    }
    platform::DispatchQueue::global()->async([this, url, rediscoverIfAlreadyAnalyzed, completionBlock, entry] {
      // A cached answer is given without touching the file, so a change to the item goes unnoticed
      // until the caller asks for rediscovery or the cache is cleared.
      if (entry && !rediscoverIfAlreadyAnalyzed) {
        if (completionBlock) {
          completionBlock(entry->objectForKeyAs<HDFUtility>("cacheVolumeKey"), url,
                          entry->unsignedIntegerForKey("cacheNodeTypeKey"));
        }
        return;
      }
      const HDFUtilityList order = formatUtilitiesOrderedByPrecedence();
      if (order.empty()) {
        if (completionBlock) completionBlock(nullptr, url, 0);
        return;
      }
      // Asks the chain from its front. Whether the outcome replaces an older entry depends on the
      // caching flag, which the search itself looks at.
      orderedUtilitiesNodeTypeSearchForItemAtURL(url, order.front(), completionBlock);
    });
  });
}

void HDFFormatAggregate::addEntryToFormatCacheForURL(const platform::URL& url, const HDFUtilityRef& utility,
                                                     HDFFormatNodeType nodeType) {
  // Returns at once. The values are captured by copy, since the caller's references may be gone by
  // the time the block runs.
  discoveryCacheQueue_->async([this, url, utility, nodeType] {
    platform::Dictionary entry;
    entry.set("cacheURLKey", url);
    if (utility) entry.set("cacheVolumeKey", platform::Value(std::static_pointer_cast<platform::Archivable>(utility)));
    entry.set("cacheNodeTypeKey", uint64_t(nodeType));
    // Replaces an earlier entry for the same URL, so the latest result stands.
    formatDiscoveryCache_[url] = std::move(entry);
  });
}

void HDFFormatAggregate::clearFormatCache() {
  // Takes its turn on the queue: writes queued before it are wiped, later ones survive.
  discoveryCacheQueue_->async([this] { formatDiscoveryCache_.clear(); });
}

std::optional<platform::Dictionary> HDFFormatAggregate::formatCacheEntryForURL(const platform::URL& url) {
  std::optional<platform::Dictionary> entry;
  // Waits for everything queued earlier, which also makes the capture by reference valid. Do not
  // call this from a block on the cache queue, which would then wait for itself.
  discoveryCacheQueue_->sync([&] {
    if (const auto found = formatDiscoveryCache_.find(url); found != formatDiscoveryCache_.end()) entry = found->second;
  });
  return entry;
}

// ---- decoders of an item

HDFUtilityList HDFFormatAggregate::videoDecodersIdentifyingAVideoTrackInFileAtURL(
    const platform::URL& url, const HDFUtilityList& decoderUtilitiesToCheck) const {
  HDFUtilityList found;
  // A decoder would open the item: pipes, sockets and devices are never asked about.
  if (!platform::IsRegularFileOrFolder(url.path())) return found;
  // Every decoder that finds a track is kept, not just the first. Utilities that do not implement
  // HDFDecoderUtility are skipped, so a mixed list may be passed.
  for (const auto& utility : decoderUtilitiesToCheck) {
    auto* decoder = dynamic_cast<HDFDecoderUtility*>(utility.get());
    if (decoder && decoder->fileAtURLHasVideoTrack(url)) found.push_back(utility);
  }
  return found;
}

HDFUtilityList HDFFormatAggregate::audioDecodersIdentifyingAnAudioTrackInFileAtURL(
    const platform::URL& url, const HDFUtilityList& decoderUtilitiesToCheck) const {
  HDFUtilityList found;
  if (!platform::IsRegularFileOrFolder(url.path())) return found;
  // The counterpart for sound: the same filter and order, but a file with video alone yields an
  // empty list.
  for (const auto& utility : decoderUtilitiesToCheck) {
    auto* decoder = dynamic_cast<HDFDecoderUtility*>(utility.get());
    if (decoder && decoder->fileAtURLHasAudioTrack(url)) found.push_back(utility);
  }
  return found;
}

HDFUtilityList HDFFormatAggregate::videoFileDecodersIdentifyingAVideoTrackInFileAtURL(const platform::URL& url) const {
  return videoDecodersIdentifyingAVideoTrackInFileAtURL(url, videoFileDecoders());
}
HDFUtilityList HDFFormatAggregate::videoDirectoryDecodersIdentifyingAVideoTrackInFileAtURL(
    const platform::URL& url) const {
  return videoDecodersIdentifyingAVideoTrackInFileAtURL(url, directoryVolumeDecoders());
}
// Asks the file decoders first and then the image sequence decoders, for callers that do not know
// whether the item is a file or a folder.
HDFUtilityList HDFFormatAggregate::videoDecodersIdentifyingAVideoTrackInFileAtURL(const platform::URL& url) const {
  return videoDecodersIdentifyingAVideoTrackInFileAtURL(url, videoDecoderUtilities());
}

// ---- decodable files

HDFDecodableFileRegistry HDFFormatAggregate::decodableFileRegistryForFileSystemPaths(
    const std::vector<std::string>& paths) {
  // INT64_MAX as the threshold means that the scan is never cut short by the number of results.
  return decodableFileRegistryForFileSystemPaths(paths, uint64_t(INT64_MAX), {});
}

HDFDecodableFileRegistry HDFFormatAggregate::decodableFileRegistryForFileSystemPaths(
    const std::vector<std::string>& paths, uint64_t quitThreshold, const std::vector<std::string>& extensionsToIgnore) {
  const HDFUtilityList fileDecoders = videoFileDecoders();
  const HDFUtilityList folderDecoders = directoryVolumeDecoders();
  // Extensions are brought to one form, without dots and in lower case, so ".MOV" and "mov" ignore
  // the same files.
  std::vector<std::string> ignored;
  for (std::string extension : extensionsToIgnore) {
    std::erase(extension, '.');
    ignored.push_back(Lowered(std::move(extension)));
  }
  const auto isIgnored = [&](const std::string& path) {
    const std::string extension = Lowered(PathExtension(path));
    return std::find(ignored.begin(), ignored.end(), extension) != ignored.end();
  };

  HDFDecodableFileRegistry registry;
  // Folders already listed, whose contents the second pass must not list again. The next list
  // holds the given folders that no decoder claims and that still have to be walked.
  std::vector<std::string> registeredFolders;
  std::vector<std::string> remembered;
  // Tested after an item is added: with a threshold of 2 the scan ends as soon as the second item
  // is listed.
  const auto full = [&] { return uint64_t(registry.size()) >= quitThreshold; };

  std::vector<std::string> searched;
  for (const auto& given : paths) {
    const std::string path = NormalisedSearchPath(given);
    if (path.empty() || path[0] == '.') continue;
    // A path given twice (perhaps once with a trailing "/") is listed once.
    if (std::find(searched.begin(), searched.end(), path) != searched.end()) continue;
    searched.push_back(path);
    struct stat info {};
    // stat follows links, so a link the caller names outright is accepted, while links met during
    // the walk are passed over.
    if (stat(path.c_str(), &info) != 0 || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) continue;
    const bool isDirectory = S_ISDIR(info.st_mode);
    // The ignore list applies to files only; a folder named "Reel.mov" is still examined.
    if (!isDirectory && isIgnored(path)) continue;
    const platform::URL url = platform::URL::fileURLWithPath(path, isDirectory);
    HDFUtilityList decoders =
        videoDecodersIdentifyingAVideoTrackInFileAtURL(url, isDirectory ? folderDecoders : fileDecoders);
    // A file the caller names is listed even when no decoder claims it, with an empty decoder
    // list. A folder has to be claimed as a whole, or it is set aside to be searched.
    if (!decoders.empty() || !isDirectory) {
      registry.emplace_back(path, std::move(decoders));
      if (isDirectory) registeredFolders.push_back(path);
      if (full()) return registry;
    } else {
      remembered.push_back(path);
    }
  }

  // Starts after all given paths have been examined, so the order in which they were given does
  // not matter. With "/Card" and then "/Card/A001", the claimed "/Card/A001" is already known when
  // "/Card" is walked, and its contents are not listed twice.
  for (const auto& folder : remembered) {
    if (full()) break;
    // The file system's root is never walked whole.
    if (ORVPathText::LastPathComponent(folder) == "/" || folder[0] == '.') continue;
    bool done = false;
    WalkBelow(folder, [&](const std::string& path, bool isDirectory) {
      // true means "go on" to the walk, so an item is passed over by returning it early.
      if (!isDirectory && isIgnored(path)) return true;
      // A text prefix, compared without regard to case, as registered folders have always hidden their neighbours.
      for (const auto& registered : registeredFolders) {
        // With "/Card/A001" registered, "/Card/A001/clip.mov" is passed over, and so is
        // "/Card/a0012/clip.mov". The registered folder itself matches too, so it is not added a
        // second time.
        if (HasPrefixIgnoringCase(path, registered)) return true;
      }
      const platform::URL url = platform::URL::fileURLWithPath(path, isDirectory);
      HDFUtilityList decoders =
          videoDecodersIdentifyingAVideoTrackInFileAtURL(url, isDirectory ? folderDecoders : fileDecoders);
      // Unlike the files named by the caller, what the walk finds is listed only if a decoder
      // claims it.
      if (decoders.empty()) return true;
      registry.emplace_back(path, std::move(decoders));
      // Has to be recorded before the visitor returns, because the walk enters this folder next
      // and its contents are turned away by the prefix test.
      if (isDirectory) registeredFolders.push_back(path);
      // Kept outside the lambda so that the loop over the remaining folders can stop as well; the
      // false returned here ends only the current walk.
      done = full();
      return !done;
    });
    if (done) break;
  }
  return registry;
}
